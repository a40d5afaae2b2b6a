#pragma once

#include <string_view>
#include <vector>

#include <QString>

#include "datacore/fieldtype.h"
#include "datacore/params.h"
#include "rtl/export.h"
#include "rtl/variant.h"

namespace datacore {

// Field metadata of a data packet.
struct DataPacketField {
    QString name;
    TFieldType type = ftString;
    int size = 0; // string width; 0 when it has none
    bool required = false;
    bool readOnly = false;
};

// A dataset in transit: field metadata and rows of values in field order. Values carry the
// field's variant kind (string, varSmallint, varInteger, varDouble, varCurrency, varDate,
// varBoolean, varInt64); Null for a missing value; blobs as varString holding the bytes as Latin-1.
struct CBP_EXPORT DataPacket {
    std::vector<DataPacketField> fields;
    std::vector<std::vector<rtl::Variant>> rows;

    int fieldIndex(const QString& name) const; // letter case ignored; -1 when absent
};

// A cell as a reader gives it before it is a variant: type is the variant type it stands for
// (varSmallint, varInteger: integer; varDouble, varDate: number; varUString: text as valid
// UTF-8; varNull: Null), varEmpty for a cell given as a variant instead.
struct CBP_EXPORT PlainCell {
    quint16 type = rtl::varEmpty;
    qint64 integer = 0;
    double number = 0;
    std::string_view text;

    rtl::Variant toVariant() const;
};

// Takes a packet's rows as they are read, instead of one DataPacket holding them all.
class CBP_EXPORT PacketSink {
public:
    virtual ~PacketSink();
    // The fields, once, before any row. rowHint: the rows announced (0 when unknown).
    virtual void begin(const std::vector<DataPacketField>& fields, size_t rowHint) = 0;
    // One row, a value per field; the sink may move the values out.
    virtual void row(std::vector<rtl::Variant>& values) = 0;
    // One row whose common cells come in their plain form (plain[i].type set, values[i] then
    // unused), so that a sink keeping typed columns need not build a variant per cell. By
    // default they become values and row() takes them.
    virtual void rowPlain(std::vector<rtl::Variant>& values, const std::vector<PlainCell>& plain);
    // A reader's guess of the rows there are in all, made from the bytes read so far (it may
    // come more than once, and be wrong): a sink may make room for them. By default nothing.
    virtual void expect(size_t rows);
};

// What a remote client dataset fetches its rows from: a provider of the application server.
// The remote connection implements it; open() of a remote SClientDataSet calls fetch().
// Failures raise an rtl::Exception (EDatabaseError or EOleError) carrying the server's text.
class CBP_EXPORT IProviderSource {
public:
    virtual ~IProviderSource();
    virtual DataPacket fetch(const QString& providerName, const QString& commandText,
                             const TParams& params) = 0;
    // The same rows handed to the sink as they arrive. By default fetch() then each row.
    virtual void fetchInto(const QString& providerName, const QString& commandText,
                           const TParams& params, PacketSink& sink);
};

} // namespace datacore
