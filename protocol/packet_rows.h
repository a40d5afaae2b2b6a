#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "datacore/datapacket.h"
#include "protocol/json_writer.h"

namespace protocol {

// Takes the lines of a streamed packet as they fill up.
class LineBlockSink {
public:
    virtual ~LineBlockSink() = default;
    // One or more whole lines; the sink may take the string's contents (it is cleared after).
    virtual void block(std::string& text) = 0;
};

// A packet written row by row by its writer: into one packet text (writePacket's form) or, with
// a block sink, as the lines of a streamed reply, handed on in blocks of about blockBytes so
// that the reader can take the first rows while the last are still being written. The writer
// writes each row's cells between row() and rowEnd(), with commas between them.
class PacketRows {
public:
    static constexpr size_t kBlockBytes = 128u << 10;

    explicit PacketRows(JsonWriter& w) : w_(w) {}
    PacketRows(JsonWriter& w, LineBlockSink& sink, size_t blockBytes = kBlockBytes)
        : w_(w), sink_(&sink), blockBytes_(blockBytes)
    {
    }
    PacketRows(const PacketRows&) = delete;
    PacketRows& operator=(const PacketRows&) = delete;

    // The fields, once, before any row; kinds receives each field's column kind.
    void begin(const std::vector<datacore::DataPacketField>& fields, std::vector<quint16>& kinds);
    JsonWriter& row()
    {
        w_.raw(inBlock_ ? ",[" : "[");
        inBlock_ = true;
        ++count_;
        return w_;
    }
    void rowEnd()
    {
        w_.ch(']');
        if (sink_ && w_.out().size() >= blockBytes_)
            flush();
    }
    // After the last row: the count and the end.
    void end();
    size_t count() const { return count_; }
    bool streamed() const { return sink_ != nullptr; }

private:
    void flush();

    JsonWriter& w_;
    LineBlockSink* sink_ = nullptr;
    size_t blockBytes_ = kBlockBytes;
    size_t count_ = 0;
    bool inBlock_ = false; // a row went into the block (or the rows array) being written
};

} // namespace protocol
