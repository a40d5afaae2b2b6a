#pragma once

#include <chrono>

namespace appserver {

class CallSeries;

// Raised by a method that must not run yet (a sign-in slowed down, the password checks all
// busy): the transport answers nothing now, waits on a timer that holds no worker and runs the
// same request again with CallContext::delayServed set.
struct DeferCall {
    std::chrono::milliseconds after;
};

// What the worker running a request knows about it.
struct CallContext {
    bool delayServed = false;     // the request already waited once for its slow-down
    CallSeries* series = nullptr; // where the metrics count the request, once its kind is known
};

inline CallContext& currentCall()
{
    thread_local CallContext context;
    return context;
}

} // namespace appserver
