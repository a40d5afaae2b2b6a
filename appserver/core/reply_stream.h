#pragma once

#include <string>

namespace appserver {

// A reply sent in parts while the call still runs (HTTP chunked), for a client that takes one.
// The first part sends the reply's head; parts go out in order, on the connection's I/O thread,
// without holding the caller for the client to read them.
class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    virtual void replyPart(std::string part) = 0;
    // The last part: the reply ends with it.
    virtual void replyEnd(std::string last) = 0;
};

} // namespace appserver
