// In-memory and remote client datasets: field sizes, required fields, locate on several
// fields, the simple filter forms, calculated fields computed lazily, events, empty tests.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/data/sclientdataset.h"
#include "protocol/datapacket_json.h"
#include "rtl/errors.h"

namespace {

using rtl::Variant;

// Political divisions as the lookup datasets hold them.
hostfw::DataPacket divisions()
{
    // No single number column identifies a row: 57 occurs three times in cod_pais, and 5 occurs in
    // cod_dpto under both 57 and 58. One row has zero in both columns. The record counts,
    // positions and names expected by the tests below are worked out from these five rows in this
    // order, so a change here reaches all of them.
    hostfw::DataPacket p;
    p.fields = {{"cod_pais", ftSmallint}, {"cod_dpto", ftSmallint}, {"nom_mpio", ftString, 30}};
    const struct {
        int pais, dpto;
        const char* name;
    } rows[] = {{57, 0, "COLOMBIA"},
                {57, 5, "ANTIOQUIA"},
                {57, 11, "BOGOTA"},
                {58, 5, "OTRO PAIS"},
                {0, 0, "SIN PAIS"}};
    for (const auto& r : rows)
        p.rows.push_back({Variant::fromSmallint(r.pais), Variant::fromSmallint(r.dpto),
                          Variant(r.name)});
    return p;
}

TEST(ClientDataSet, StringFieldCutAtItsSize)
{
    SClientDataSet cds;
    cds.addFieldDef("TXT_ERRO", ftString, 5);
    cds.createDataSet();
    EXPECT_TRUE(cds.isEmpty());
    cds.append();
    // Eight characters go into a field of size 5: the excess is dropped without an error.
    cds.fieldByName("TXT_ERRO")->setAsString("abcdefgh");
    cds.post();
    EXPECT_EQ(cds.recordCount(), 1);
    EXPECT_EQ(cds.fieldByName("TXT_ERRO")->asString(), QString("abcde"));
    // Removes the rows but leaves the dataset open, unlike close().
    cds.emptyDataSet();
    EXPECT_TRUE(cds.isEmpty());
    EXPECT_TRUE(cds.active());
}

TEST(ClientDataSet, RequiredFieldAndStateErrors)
{
    SClientDataSet cds;
    cds.addFieldDef("A", ftInteger, 0, true);
    cds.addFieldDef("B", ftString, 10);
    EXPECT_THROW(cds.append(), rtl::EDatabaseError); // closed
    cds.createDataSet();
    // createDataSet leaves the dataset browsing, and a field can be written only after append() or
    // edit().
    EXPECT_THROW(cds.fieldByName("A")->setAsInteger(1), rtl::EDatabaseError); // browse
    cds.append();
    cds.fieldByName("B")->setAsString("x");
    try {
        cds.post();
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QString("Field 'A' must have a value"));
    }
    // The refused post leaves the new record pending, so the missing value can be filled in and
    // posted without another append.
    cds.fieldByName("A")->setAsString("42"); // converted to the field's type
    cds.post();
    EXPECT_EQ(cds.fieldByName("A")->asVariant().baseType(), rtl::varInteger);
    try {
        cds.fieldByName("C");
        FAIL();
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QString("Field 'C' not found"));
    }
}

TEST(ClientDataSet, LocateOnSeveralFields)
{
    SClientDataSet cds;
    cds.setData(divisions());
    struct Case {
        const char* fields;
        rtl::VariantList values;
        bool found;
        const char* name;
    };
    // Field names match in either letter case and may have a blank after the semicolon. Numbers
    // compare by value, so 5.0 and the text "11" match smallint cells. A null key matches none of
    // these rows, and text is case-sensitive unless an option says otherwise.
    const Case cases[] = {
        {"cod_pais;cod_dpto", {Variant(57), Variant(5)}, true, "ANTIOQUIA"},
        {"COD_PAIS; COD_DPTO", {Variant(58), Variant(5.0)}, true, "OTRO PAIS"},
        {"cod_pais;cod_dpto", {Variant(57), Variant("11")}, true, "BOGOTA"},
        {"cod_pais;cod_dpto", {Variant(59), Variant(5)}, false, nullptr},
        {"cod_pais;cod_dpto", {Variant(57), Variant::null()}, false, nullptr},
        {"nom_mpio", {Variant("bogota")}, false, nullptr},
    };
    for (const auto& c : cases) {
        // Starts each case from record 1, so that recNo() still being 1 after a miss shows that a
        // failed search does not move the cursor.
        cds.first();
        EXPECT_EQ(cds.locate(c.fields, c.values), c.found) << c.fields;
        if (c.found)
            EXPECT_EQ(cds.fieldByName("nom_mpio")->asString(), QString(c.name));
        else
            EXPECT_EQ(cds.recNo(), 1); // position kept
    }
    // The same key found nothing in the loop above; only the option makes it match BOGOTA.
    EXPECT_TRUE(cds.locate("nom_mpio", Variant("bogota"), loCaseInsensitive));
    EXPECT_TRUE(cds.locate("nom_mpio", Variant("ANTI"), loPartialKey));
    EXPECT_EQ(cds.fieldByName("cod_dpto")->asInteger(), 5);
    // One variant holding an array is spread over the fields like a list of values.
    EXPECT_TRUE(cds.locate("cod_pais;cod_dpto", Variant::arrayOf({Variant(57), Variant(0)})));
    // One value for two fields is an error, not a miss, and so is an unknown field name.
    EXPECT_THROW(cds.locate("cod_pais;cod_dpto", Variant(57)), rtl::EDatabaseError);
    EXPECT_THROW(cds.locate("nope", Variant(57)), rtl::EDatabaseError);
}

TEST(ClientDataSet, FilterOfTheSimpleForms)
{
    SClientDataSet cds;
    cds.setData(divisions());
    struct Case {
        const char* filter;
        int count;
    };
    // The counts come from the five rows of divisions(). For example, cod_dpto <= 5 keeps the
    // values 0, 5, 5 and 0, which is four rows, and the three-part condition keeps the two rows
    // with cod_dpto 5 and a nonzero cod_pais. In the last case the doubled quotes stand for one
    // quote inside the value, so the whole text is a single comparison that no name equals.
    const Case cases[] = {
        {"cod_pais > 0", 4},
        {"cod_dpto > 0", 3},
        {"cod_pais = 57", 3},
        {"cod_pais >= 58", 1},
        {"cod_pais < 57", 1},
        {"cod_dpto <= 5", 4},
        {"cod_pais <> 57", 2},
        {"nom_mpio = 'BOGOTA'", 1},
        {"cod_pais = 57 and cod_dpto > 0", 2},
        {"nom_mpio <> 'A and B'", 5}, // AND inside a quoted value joins nothing
        {"cod_pais > 0 AND nom_mpio <> 'X AND Y' and cod_dpto = 5", 2},
        {"nom_mpio = 'BOGOTA and ''x'''", 0},
    };
    // Filtering is switched on first, so every setFilter in the loop has to take effect at once on
    // the open dataset.
    cds.setFiltered(true);
    for (const auto& c : cases) {
        cds.setFilter(c.filter);
        EXPECT_EQ(cds.recordCount(), c.count) << c.filter;
    }
    cds.setFilter("cod_pais > 0");
    EXPECT_FALSE(cds.locate("cod_pais", Variant(0))); // hidden rows are not found
    cds.setFiltered(false);
    EXPECT_EQ(cds.recordCount(), 5);
    EXPECT_TRUE(cds.locate("cod_pais", Variant(0)));
    // A malformed condition is refused when it is set, even though filtering is off at this point.
    EXPECT_THROW(cds.setFilter("cod_pais >"), rtl::EDatabaseError);
}

TEST(ClientDataSet, FilterStoredBeforeOpenAppliesAtOpen)
{
    SClientDataSet cds;
    // The dataset has no fields yet, so the name cod_dpto can be resolved only when the data
    // arrives.
    cds.setFilter("cod_dpto > 0");
    cds.setFiltered(true);
    cds.setData(divisions());
    EXPECT_EQ(cds.recordCount(), 3);
    // The first visible record is the second of the packet, because COLOMBIA has cod_dpto 0 and is
    // hidden.
    cds.first();
    EXPECT_EQ(cds.fieldByName("nom_mpio")->asString(), QString("ANTIOQUIA"));
}

TEST(ClientDataSet, CalculatedFieldsComputedOnlyWhenAsked)
{
    SClientDataSet cds;
    // A calculated field is added before the data and stands beside the packet's own fields: three
    // from the packet plus this one give the four counted below.
    TField* name = cds.addCalculatedField("DtfNmbEmpl", ftString, 80);
    name->setDisplayLabel("Nombre");
    int calls = 0;
    // The counter is what makes the laziness visible: each run of the handler adds one, so the
    // expected numbers fix exactly which reads compute and which reuse a kept value.
    cds.setOnCalcFields([&](TDataSet& ds) {
        ++calls;
        ds.fieldByName("DtfNmbEmpl")->setAsString(ds.fieldByName("nom_mpio")->asString() + "!");
    });
    cds.setData(divisions());
    EXPECT_EQ(cds.fieldCount(), 4);
    EXPECT_EQ(calls, 0); // nothing computed at open
    EXPECT_EQ(cds.recordCount(), 5);
    EXPECT_EQ(calls, 0);
    // The first read computes the value and the second takes the kept one, so two reads cost one
    // call.
    EXPECT_EQ(name->asString(), QString("COLOMBIA!"));
    EXPECT_EQ(name->asString(), QString("COLOMBIA!"));
    EXPECT_EQ(calls, 1);
    cds.next();
    EXPECT_EQ(calls, 1); // moving alone computes nothing
    EXPECT_EQ(name->asString(), QString("ANTIOQUIA!"));
    EXPECT_EQ(calls, 2);
    // Posting a change discards the kept value of this record; otherwise the name would still read
    // ANTIOQUIA!.
    cds.edit();
    cds.fieldByName("nom_mpio")->setAsString("MEDELLIN");
    cds.post();
    EXPECT_EQ(name->asString(), QString("MEDELLIN!")); // recomputed after the change
    EXPECT_EQ(calls, 3);
    // Records are numbered from zero here, so 2 is BOGOTA, while the cursor was last on record 1.
    // That row has not been computed yet, which costs the fourth call.
    EXPECT_EQ(cds.recordText(2, name->index()), QString("BOGOTA!"));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(name->displayLabel(), QString("Nombre"));
    EXPECT_THROW(name->setAsString("x"), rtl::EDatabaseError); // outside OnCalcFields
}

TEST(ClientDataSet, EventsAndClosedCountsAsEmpty)
{
    SClientDataSet cds;
    QStringList events;
    // The handler reads the record count, so "open 5" also shows that the event fires after the
    // rows are in place.
    cds.setAfterOpen([&](TDataSet& ds) { events << QString("open %1").arg(ds.recordCount()); });
    cds.setAfterClose([&](TDataSet&) { events << "close"; });
    // On a closed dataset these three queries answer as for an empty one, whereas append() throws.
    EXPECT_TRUE(cds.isEmpty());
    EXPECT_EQ(cds.recordCount(), 0);
    EXPECT_TRUE(cds.eof());
    cds.setData(divisions());
    cds.close();
    EXPECT_TRUE(cds.isEmpty());
    EXPECT_EQ(events, QStringList({"open 5", "close"}));
}

class FakeProvider : public hostfw::IProviderSource {
public:
    hostfw::DataPacket fetch(const QString& provider, const QString& commandText,
                             const TParams& params) override
    {
        // The call is noted before the provider name is tested, so a refused request is in the
        // list as well.
        calls << provider + "|" + commandText;
        // Keeps a copy, so the test can examine the parameters after open() has returned.
        lastParams = params;
        if (provider == "DtsPRoto")
            throw rtl::EOleError("Provider not found");
        return divisions();
    }
    QStringList calls;
    TParams lastParams;
};

TEST(ClientDataSet, RemoteModeFetchesFromTheProvider)
{
    FakeProvider server;
    SClientDataSet cds;
    cds.setProviderName("DtsPBiemple");
    cds.setRemoteServer(&server);
    // The trailing line break is there to be lost: the provider must receive the text without it,
    // and sql() must show a single line.
    cds.setCommandText("select * from gn_divip\n");
    cds.params().createParam(ftSmallint, "COD_EMPR", ptInput);
    cds.params().createParam(ftFloat, "COD_EMPL", ptInput);
    cds.params().paramByName("COD_EMPR").setAsSmallInt(1);
    cds.params().paramByName("COD_EMPL").setAsFloat(80012345);
    cds.open();
    EXPECT_EQ(cds.recordCount(), 5);
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0], QString("DtsPBiemple|select * from gn_divip"));
    EXPECT_EQ(cds.sql(), QStringList({"select * from gn_divip"}));
    // The parameter was created as COD_EMPL, so this lookup also shows that names ignore letter
    // case.
    EXPECT_EQ(server.lastParams.paramByName("cod_empl").asFloat(), 80012345.0);
    EXPECT_EQ(server.lastParams[0].dataType(), ftSmallint);

    // An error raised by the provider passes through open() with its own type and leaves the
    // dataset closed. With neither data nor a server, open() fails with the dataset's own error
    // instead.
    SClientDataSet broken;
    broken.setProviderName("DtsPRoto");
    broken.setRemoteServer(&server);
    EXPECT_THROW(broken.open(), rtl::EOleError);
    EXPECT_FALSE(broken.active());
    SClientDataSet none;
    EXPECT_THROW(none.open(), rtl::EDatabaseError);
}

// A source that hands its rows over as they arrive, and can fail after some of them.
class StreamingProvider : public hostfw::IProviderSource {
public:
    hostfw::DataPacket fetch(const QString&, const QString&, const TParams&) override
    {
        // Opening must take the streaming path; falling back on the whole-packet call is reported
        // as a failure.
        ADD_FAILURE() << "fetch instead of fetchInto";
        return {};
    }
    void fetchInto(const QString&, const QString&, const TParams&,
                   hostfw::PacketSink& sink) override
    {
        hostfw::DataPacket p = divisions();
        // Zero means that the count is unknown, so the receiver must not take it for an empty
        // result.
        sink.begin(p.fields, 0); // no row count announced
        for (size_t i = 0; i < p.rows.size(); ++i) {
            // With failAfter at 3, rows 0, 1 and 2 are delivered and the error comes in place of
            // the fourth. The default of -1 equals no index, so all rows go through.
            if (int(i) == failAfter)
                throw rtl::EOleError("Conexión perdida");
            sink.row(p.rows[i]);
        }
    }
    int failAfter = -1;
};

TEST(ClientDataSet, RemoteRowsFilledAsTheyArriveAndAFailureLeavesItClosed)
{
    StreamingProvider server;
    SClientDataSet cds;
    cds.setProviderName("DtsPDivip");
    cds.setRemoteServer(&server);
    // The handler below keeps this pointer across the failed open and the next one, so the field
    // object has to survive both.
    TField* label = cds.addCalculatedField("ETIQUETA", ftString, 40);
    cds.setOnCalcFields([&](TDataSet& ds) {
        label->setAsString(ds.fieldByName("nom_mpio")->asString().toLower());
    });
    server.failAfter = 3;
    EXPECT_THROW(cds.open(), rtl::EOleError);
    EXPECT_FALSE(cds.active());
    // The three fields announced by the packet go away together with the rows already received.
    EXPECT_EQ(cds.fieldCount(), 1); // only the persistent field is left
    server.failAfter = -1;
    // Reopening starts from nothing: rows left over from the failed attempt would give 8 records
    // instead of 5.
    cds.open();
    ASSERT_EQ(cds.recordCount(), 5);
    EXPECT_EQ(cds.fieldCount(), 4);
    ASSERT_TRUE(cds.locate("cod_pais;cod_dpto", rtl::VariantList{Variant(57), Variant(11)}));
    EXPECT_EQ(cds.fieldByName("nom_mpio")->asString(), QString("BOGOTA"));
    EXPECT_EQ(label->asString(), QString("bogota"));
    EXPECT_EQ(cds.fieldByName("cod_dpto")->asVariant().type(), rtl::varSmallint);
}

// A reply text read by the client's packet reader, either handing the sink its text cells as
// UTF-8 (the streamed open) or as a whole packet first (the plain fetch).
class ReplyTextProvider : public hostfw::IProviderSource {
public:
    explicit ReplyTextProvider(std::string text, bool streamed)
        : text_(std::move(text)), streamed_(streamed)
    {
    }
    hostfw::DataPacket fetch(const QString&, const QString&, const TParams&) override
    {
        return protocol::readPacketReply(std::string_view(text_)).packet;
    }
    void fetchInto(const QString& provider, const QString& command, const TParams& params,
                   hostfw::PacketSink& sink) override
    {
        // The inherited version goes through fetch(), which gives the comparison path: the same
        // text, but read into a packet first.
        if (!streamed_)
            return IProviderSource::fetchInto(provider, command, params, sink);
        // Works on a copy, so text_ stays as it was given whatever the reader does with its
        // buffer.
        std::string body = text_;
        protocol::readPacketReply(body, sink);
    }

private:
    std::string text_;
    bool streamed_;
};

TEST(ClientDataSet, TextCellsStreamedAsUtf8ReadAsThePacketGivesThem)
{
    // NOM: size 3 in UTF-16 units. DES: no size. NUM keeps the row's other cells in step.
    const std::string reply =
        R"({"jsonrpc":"2.0","id":1,"result":{"packet":{"fields":[)"
        R"({"name":"NOM","type":"ftString","kind":"ustr","size":3},)"
        R"({"name":"DES","type":"ftMemo","kind":"ustr"},)"
        R"({"name":"NUM","type":"ftInteger","kind":"i4"}],"rows":[)"
        R"(["abc","",1],)"
        R"(["abcd","largo",2],)"
        "[\"\xc3\xb1\xc3\xb1\xc3\xb1\",\"\xc3\xb1\",3],"  // 6 bytes, 3 units: kept
        "[\"\xc3\xb1\xc3\xb1\xc3\xb1x\",null,4],"         // 4 units: cut
        "[\"a\xf0\x9f\x98\x80\",\"\xf0\x9f\x98\x80\",5]," // 3 units: kept
        "[\"ab\xf0\x9f\x98\x80\",\"x\\u00f1\\n\",6],"     // 4 units: cut in the pair
        R"([null,"z",7]]}}})";
    // Opens a dataset on the reply by one of the two paths and copies out every cell, so the
    // results can be compared after the dataset and its provider are gone.
    auto read = [&](bool streamed) {
        ReplyTextProvider server(reply, streamed);
        auto cds = std::make_unique<SClientDataSet>();
        cds->setProviderName("DtsPTexto");
        cds->setRemoteServer(&server);
        cds->open();
        std::vector<std::vector<Variant>> rows;
        for (cds->first(); !cds->eof(); cds->next()) {
            std::vector<Variant> row;
            for (int i = 0; i < cds->fieldCount(); ++i)
                row.push_back(cds->field(i)->asVariant());
            rows.push_back(row);
        }
        return rows;
    };
    // The reader does hand the common cells over in their plain form.
    struct CountingSink : hostfw::PacketSink {
        void begin(const std::vector<hostfw::DataPacketField>&, size_t) override {}
        void row(std::vector<Variant>&) override { ++rows; }
        // Counts the plain cells by type, then hands the row to the inherited version, which ends
        // in row(). Without that last call the row counter would stay at 0.
        void rowPlain(std::vector<Variant>& values,
                      const std::vector<hostfw::PlainCell>& plain) override
        {
            for (const auto& p : plain) {
                texts += p.type == rtl::varUString;
                integers += p.type == rtl::varInteger;
            }
            PacketSink::rowPlain(values, plain);
        }
        int rows = 0, texts = 0, integers = 0;
    } counting;
    std::string body = reply;
    protocol::readPacketReply(body, counting);
    EXPECT_EQ(counting.rows, 7);
    // Seven rows with two text columns make 14 cells, and the two nulls are not handed over as
    // text. The cell with escapes and the empty one are among the 12.
    EXPECT_EQ(counting.texts, 12);
    EXPECT_EQ(counting.integers, 7);
    const auto streamed = read(true), whole = read(false);
    // Stops here on a wrong count, because the lines below index the rows directly.
    ASSERT_EQ(streamed.size(), 7u);
    ASSERT_EQ(whole.size(), 7u);
    for (size_t r = 0; r < whole.size(); ++r)
        for (size_t c = 0; c < whole[r].size(); ++c) {
            // The type is compared apart from the text, because a null and an empty string both
            // read as empty text.
            EXPECT_EQ(streamed[r][c].type(), whole[r][c].type()) << r << ',' << c;
            EXPECT_EQ(streamed[r][c].toStringOrEmpty(), whole[r][c].toStringOrEmpty())
                << r << ',' << c;
        }
    EXPECT_EQ(streamed[1][0].toString(), QString("abc"));
    EXPECT_EQ(streamed[2][0].toString(), QString::fromUtf8("\xc3\xb1\xc3\xb1\xc3\xb1"));
    EXPECT_EQ(streamed[3][0].toString(), QString::fromUtf8("\xc3\xb1\xc3\xb1\xc3\xb1"));
    // One letter plus a surrogate pair is 3 UTF-16 units, though 5 bytes in UTF-8; a size counted
    // in bytes would have cut it.
    EXPECT_EQ(streamed[4][0].toString(), QString::fromUtf8("a\xf0\x9f\x98\x80"));
    EXPECT_EQ(streamed[5][1].toString(), QString::fromUtf8("x\xc3\xb1\n"));
    // An empty text stays a text value and does not turn into null, unlike the real null checked
    // next.
    EXPECT_TRUE(streamed[0][1].type() == rtl::varUString && streamed[0][1].toString().isEmpty());
    EXPECT_TRUE(streamed[3][1].isNull());
    EXPECT_TRUE(streamed[6][0].isNull());
    EXPECT_EQ(streamed[6][2].toInt(), 7);
}

TEST(ClientDataSet, NumberCellsStreamedReadAsThePacketGivesThem)
{
    // Each column's cells go in as they are when the field keeps them, else converted: a date
    // field cuts the time off, a float field of integer cells makes doubles of them.
    const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"packet":{"fields":[)"
                              R"({"name":"SMA","type":"ftSmallint","kind":"i2"},)"
                              R"({"name":"ENT","type":"ftInteger","kind":"i4"},)"
                              R"({"name":"AUT","type":"ftAutoInc","kind":"i4"},)"
                              R"({"name":"FLO","type":"ftFloat","kind":"r8"},)"
                              R"({"name":"FDI","type":"ftFloat","kind":"i4"},)"
                              R"({"name":"FEC","type":"ftDate","kind":"date"},)"
                              R"({"name":"FDT","type":"ftDateTime","kind":"date"}],"rows":[)"
                              R"([1,100000,7,1.5,3,45000.75,45000.75],)"
                              R"([-32768,-2147483648,8,-0.25,-4,45001,45001.5],)"
                              R"([null,null,null,null,null,null,null]]}}})";
    // Same comparison as in the text test: one reply, read cell by cell or through a packet, has
    // to give identical variants.
    auto read = [&](bool streamed) {
        ReplyTextProvider server(reply, streamed);
        SClientDataSet cds;
        cds.setProviderName("DtsPNumeros");
        cds.setRemoteServer(&server);
        cds.open();
        std::vector<std::vector<Variant>> rows;
        for (cds.first(); !cds.eof(); cds.next()) {
            std::vector<Variant> row;
            for (int i = 0; i < cds.fieldCount(); ++i)
                row.push_back(cds.field(i)->asVariant());
            rows.push_back(row);
        }
        return rows;
    };
    const auto streamed = read(true), whole = read(false);
    ASSERT_EQ(streamed.size(), 3u);
    ASSERT_EQ(whole.size(), 3u);
    for (size_t r = 0; r < whole.size(); ++r)
        for (size_t c = 0; c < whole[r].size(); ++c) {
            EXPECT_EQ(streamed[r][c].type(), whole[r][c].type()) << r << ',' << c;
            EXPECT_EQ(streamed[r][c].toStringOrEmpty(), whole[r][c].toStringOrEmpty())
                << r << ',' << c;
        }
    // The extremes of both integer types must come through with their sign and without being
    // widened to another type.
    EXPECT_EQ(streamed[1][0].type(), rtl::varSmallint);
    EXPECT_EQ(streamed[1][0].toInt(), -32768);
    EXPECT_EQ(streamed[1][1].toInt(), std::numeric_limits<qint32>::min());
    EXPECT_EQ(streamed[0][2].type(), rtl::varInteger);
    EXPECT_EQ(streamed[1][3].toDouble(), -0.25);
    // The packet sends the integer 3, but the field is a float, so the stored cell must be a
    // double.
    EXPECT_EQ(streamed[0][4].type(), rtl::varDouble);
    EXPECT_EQ(streamed[1][4].toDouble(), -4.0);
    // Both columns received 45000.75: the date field keeps the whole day 45000, and the date-time
    // field keeps the fraction, which is 18:00.
    EXPECT_EQ(streamed[0][5].toDate(), 45000.0);
    EXPECT_EQ(streamed[0][6].toDate(), 45000.75);
    // The null row covers the converting columns too: a null must not become 0 or a date.
    for (const Variant& v : streamed[2])
        EXPECT_TRUE(v.isNull());
}

TEST(ClientDataSet, PersistentFieldsBindByNameAndKeepLabels)
{
    FakeProvider server;
    SClientDataSet cds;
    cds.setProviderName("DtsPTemporal");
    cds.setRemoteServer(&server);
    // Added first although the packet has it third: the fields keep the order in which they were
    // added and find their column by name.
    cds.addField("nom_mpio", ftString, 30)->setDisplayLabel("Nombre Departamento");
    cds.addField("cod_pais", ftSmallint);
    cds.open();
    ASSERT_EQ(cds.fieldCount(), 2);
    EXPECT_EQ(cds.field(0)->fieldName(), QString("nom_mpio"));
    EXPECT_EQ(cds.field(0)->displayLabel(), QString("Nombre Departamento"));
    // Once data fields are declared, a packet column without one is left out, so cod_dpto is not
    // reachable.
    EXPECT_EQ(cds.findField("cod_dpto"), nullptr);
    cds.close();
    EXPECT_EQ(cds.fieldCount(), 2); // persistent fields stay
    // The packet has no such column, so the declared field cannot be bound and the open fails as a
    // whole.
    cds.addField("cod_loca", ftSmallint);
    EXPECT_THROW(cds.open(), rtl::EDatabaseError);
    EXPECT_FALSE(cds.active());
}

TEST(Params, TypedSettersAndPositions)
{
    TParams ps;
    ps.createParam(ftUnknown, "A", ptInput);
    ps.createParam(ftUnknown, "B", ptInput);
    // Only the low 16 bits are kept: 70000 - 65536 = 4464. The setter also fixes the type, which
    // was unknown until now.
    ps[0].setAsSmallInt(70000);
    EXPECT_EQ(ps[0].dataType(), ftSmallint);
    EXPECT_EQ(ps[0].value().toInt(), 4464);
    // The general setter takes the parameter's type from the value, and a typed setter afterwards
    // replaces it.
    ps[1].setValue(Variant("x"));
    EXPECT_EQ(ps[1].dataType(), ftString);
    ps[1].setAsDateTime(45000.5);
    EXPECT_EQ(ps[1].dataType(), ftDateTime);
    EXPECT_THROW(ps[2], rtl::EListError);
    // A copy is independent: changing its first parameter leaves the original at 4464.
    TParams copy = ps;
    copy[0].setAsInteger(1);
    EXPECT_EQ(ps[0].value().toInt(), 4464);
    // Names are matched without regard to case, so "b" repeats "B" and two parameters result. B
    // keeps its type, C is new and has no value yet, and A is dropped because it is not listed.
    ps.rebuild({"B", "C", "b"});
    ASSERT_EQ(ps.count(), 2);
    EXPECT_EQ(ps[0].dataType(), ftDateTime); // kept
    EXPECT_FALSE(ps[1].bound());
}

} // namespace
