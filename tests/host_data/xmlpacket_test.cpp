// Client-dataset XML data packets: loading packets as client datasets write them (types,
// entities, memo line breaks, dates, RowState), malformed packets, and the writer's round trip.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "host/data/datapacketxml.h"
#include "host/data/sclientdataset.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace {

// Later tests derive their broken or altered packets from this text by replacing exact substrings
// such as 19960616, EventNo="2" and Outdoor. QString::replace changes nothing when the substring
// is absent, so rewording the sample can quietly turn a malformed case back into a valid packet.
// The first row leaves out Ticket_price to give the null case.
const char* kSample = R"(<?xml version="1.0" standalone="yes"?>
<DATAPACKET Version="2.0">
  <METADATA>
    <FIELDS>
      <FIELD attrname="EventNo" fieldtype="i4" readonly="true" SUBTYPE="Autoinc"/>
      <FIELD attrname="Event_Date" fieldtype="date"/>
      <FIELD attrname="Event_Description" fieldtype="bin.hex" SUBTYPE="Text" WIDTH="100"/>
      <FIELD attrname="Ticket_price" fieldtype="r8" SUBTYPE="Money"/>
    </FIELDS>
    <PARAMS DEFAULT_ORDER="1" PRIMARY_KEY="1" LCID="1033"/>
  </METADATA>
  <ROWDATA>
    <ROW EventNo="1" Event_Date="19960615" Event_Description="Outdoor arena, one of ..."/>
    <ROW EventNo="2" Event_Date="19960616" Event_Description="L&#237;nea 1&#13;&#10;&apos;dos&apos; &amp; &lt;tres&gt; &quot;q&quot;" Ticket_price="12.5"/>
  </ROWDATA>
</DATAPACKET>)";

// No call to first() is made: the checks read row 1 straight after the load, so loading must leave
// the cursor on the first record.
TEST(XmlPacket, LoadsThePacketAsClientDatasetsWriteIt)
{
    SClientDataSet cds;
    cds.setXmlData(QString::fromUtf8(kSample));
    ASSERT_EQ(cds.recordCount(), 2);
    // SUBTYPE decides between types that share a fieldtype: i4 with Autoinc gives ftAutoInc where
    // a bare i4 gives ftInteger, and r8 with Money gives ftCurrency where a bare r8 gives ftFloat.
    EXPECT_EQ(cds.fieldByName("EventNo")->dataType(), ftAutoInc);
    EXPECT_EQ(cds.fieldByName("Event_Date")->dataType(), ftDate);
    EXPECT_EQ(cds.fieldByName("Event_Description")->dataType(), ftMemo);
    EXPECT_EQ(cds.fieldByName("Ticket_price")->dataType(), ftCurrency);
    EXPECT_EQ(cds.fieldByName("EventNo")->asInteger(), 1);
    // Dates are eight digits, year first: 19960615 is 1996, month 6, day 15.
    EXPECT_EQ(cds.fieldByName("Event_Date")->asDateTime(), rtl::encodeDate(1996, 6, 15));
    // An attribute missing from a ROW loads as null, not as zero.
    EXPECT_TRUE(cds.fieldByName("Ticket_price")->isNull());
    cds.next();
    // The line break survives because the packet writes it as the references &#13;&#10;. An XML
    // parser turns a literal line break inside an attribute value into a space.
    EXPECT_EQ(cds.fieldByName("Event_Description")->asString(),
              QString::fromUtf8("Línea 1\r\n'dos' & <tres> \"q\""));
    // Currency counts ten-thousandths, so 12.5 is 12.5 x 10000 = 125000. The comparison is exact,
    // with no floating-point tolerance.
    EXPECT_EQ(cds.fieldByName("Ticket_price")->asCurrency(), rtl::Currency::fromScaled(125000));
}

// Builds a whole packet around the given FIELD and ROW elements. Both strings go in as they are,
// so callers must pass well-formed XML with their own escaping.
QString packet(const QString& fields, const QString& rows)
{
    // The two-argument arg() fills both places in one pass, so a %2 inside the field text would
    // stay as text. Two chained arg() calls would replace it.
    return QString("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
                   "<METADATA><FIELDS>%1</FIELDS><PARAMS/></METADATA><ROWDATA>%2</ROWDATA>"
                   "</DATAPACKET>")
        .arg(fields, rows);
}

TEST(XmlPacket, FieldTypesAndValues)
{
    // The attributes are spelled both width and WIDTH, subtype and SUBTYPE, and the checks below
    // need both read: the size of S comes from the lower-case form, the type of F from the
    // upper-case one. The unsigned values lie beyond the signed range of the same width: 200 is
    // over 127, 60000 over 32767 and 4000000000 over 2147483647, so a reader that parses them as
    // signed cannot hold them.
    const QString xml = packet(
        "<FIELD attrname=\"S\" fieldtype=\"string\" width=\"5\" required=\"true\"/>"
        "<FIELD attrname=\"U\" fieldtype=\"string.uni\" WIDTH=\"10\"/>"
        "<FIELD attrname=\"F\" fieldtype=\"string\" SUBTYPE=\"FixedChar\" WIDTH=\"1\"/>"
        "<FIELD attrname=\"B8\" fieldtype=\"i1\"/><FIELD attrname=\"U8\" fieldtype=\"ui1\"/>"
        "<FIELD attrname=\"I2\" fieldtype=\"i2\"/><FIELD attrname=\"W2\" fieldtype=\"ui2\"/>"
        "<FIELD attrname=\"I4\" fieldtype=\"i4\"/><FIELD attrname=\"W4\" fieldtype=\"ui4\"/>"
        "<FIELD attrname=\"I8\" fieldtype=\"i8\"/><FIELD attrname=\"R4\" fieldtype=\"r4\"/>"
        "<FIELD attrname=\"R8\" fieldtype=\"r8\"/><FIELD attrname=\"BC\" fieldtype=\"fixed\"/>"
        "<FIELD attrname=\"BO\" fieldtype=\"boolean\"/><FIELD attrname=\"T\" fieldtype=\"time\"/>"
        "<FIELD attrname=\"DT\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"SQ\" fieldtype=\"SQLdateTime\"/>"
        "<FIELD attrname=\"WM\" fieldtype=\"bin.hex\" subtype=\"WideText\"/>"
        "<FIELD attrname=\"BI\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>",
        "<ROW S=\"abc\" U=\"ñandú\" F=\"A\" B8=\"-5\" U8=\"200\" I2=\"-300\" W2=\"60000\" "
        "I4=\"123456\" W4=\"4000000000\" I8=\"9000000000\" R4=\"1.5\" R8=\"2.25\" BC=\"10.75\" "
        "BO=\"TRUE\" T=\"10:00:00500\" DT=\"20240305T10:20:30456\" SQ=\"20240305\" "
        "WM=\"x&#10;y\" BI=\"AAEC/w==\"/>");
    SClientDataSet cds;
    cds.setXmlData(xml);
    struct Case {
        const char* name;
        TFieldType type;
    };
    // One entry for each FIELD above. dateTime and SQLdateTime both load as ftDateTime, so the
    // target type does not tell which spelling the packet used.
    const Case types[] = {{"S", ftString},    {"U", ftWideString}, {"F", ftFixedChar},
                          {"B8", ftShortint}, {"U8", ftByte},      {"I2", ftSmallint},
                          {"W2", ftWord},     {"I4", ftInteger},   {"W4", ftLongWord},
                          {"I8", ftLargeint}, {"R4", ftSingle},    {"R8", ftFloat},
                          {"BC", ftBCD},      {"BO", ftBoolean},   {"T", ftTime},
                          {"DT", ftDateTime}, {"SQ", ftDateTime},  {"WM", ftWideMemo},
                          {"BI", ftBlob}};
    for (const auto& c : types)
        EXPECT_EQ(cds.fieldByName(c.name)->dataType(), c.type) << c.name;
    EXPECT_EQ(cds.fieldByName("S")->size(), 5);
    EXPECT_TRUE(cds.fieldByName("S")->required());
    EXPECT_EQ(cds.fieldByName("U")->asString(), QString::fromUtf8("ñandú"));
    EXPECT_EQ(cds.fieldByName("B8")->asInteger(), -5);
    // Read through asLargeInt because 4000000000 does not fit a signed 32-bit integer.
    EXPECT_EQ(cds.fieldByName("W4")->asLargeInt(), 4000000000LL);
    EXPECT_EQ(cds.fieldByName("I8")->asLargeInt(), 9000000000LL);
    EXPECT_DOUBLE_EQ(cds.fieldByName("BC")->asFloat(), 10.75);
    EXPECT_TRUE(cds.fieldByName("BO")->asBoolean());
    // The milliseconds follow the seconds with no separator: 10:00:00500 is 10:00:00 plus 500 ms.
    // DT has the same form after its T, where 30456 is 30 s and 456 ms.
    EXPECT_DOUBLE_EQ(cds.fieldByName("T")->asDateTime(), rtl::encodeTime(10, 0, 0, 500));
    EXPECT_DOUBLE_EQ(cds.fieldByName("DT")->asDateTime(),
                     rtl::encodeDate(2024, 3, 5) + rtl::encodeTime(10, 20, 30, 456));
    // A date-time value may stop after the date; the time is then midnight, so the result equals
    // the bare encodeDate value.
    EXPECT_DOUBLE_EQ(cds.fieldByName("SQ")->asDateTime(), rtl::encodeDate(2024, 3, 5));
    EXPECT_EQ(cds.fieldByName("WM")->asString(), QString("x\ny"));
    // Despite the fieldtype name bin.hex, the value is base64: AAEC gives 00 01 02 and /w== gives
    // FF. The explicit length 4 is needed because the data starts with a zero byte, which would
    // otherwise end the literal at length 0.
    EXPECT_EQ(cds.fieldByName("BI")->asBytes(), QByteArray("\x00\x01\x02\xff", 4));
}

TEST(XmlPacket, RowStatesSkipDeletedAndMergeModified)
{
    // Five ROW elements give three records. The row with state 8 changes the state 1 row before
    // it: it carries V alone, so K stays 1 and V becomes UNO. The state 2 row is dropped, the
    // state 4 row is kept, and a row without RowState loads as a plain record.
    const QString xml = packet(
        "<FIELD attrname=\"K\" fieldtype=\"i4\"/><FIELD attrname=\"V\" fieldtype=\"string\" WIDTH=\"9\"/>",
        "<ROW RowState=\"1\" K=\"1\" V=\"uno\"/><ROW RowState=\"8\" V=\"UNO\"/>"
        "<ROW RowState=\"2\" K=\"2\" V=\"dos\"/><ROW RowState=\"4\" K=\"3\" V=\"tres\"/>"
        "<ROW K=\"4\"/>");
    SClientDataSet cds;
    cds.setXmlData(xml);
    ASSERT_EQ(cds.recordCount(), 3);
    QStringList seen;
    for (cds.first(); !cds.eof(); cds.next())
        seen << cds.fieldByName("K")->asString() + "=" + cds.fieldByName("V")->asString();
    // The last record has no V attribute, and a null string field reads as empty text, hence "4="
    // with nothing after it.
    EXPECT_EQ(seen, QStringList({"1=UNO", "3=tres", "4="}));
}

TEST(XmlPacket, MalformedPacketsRaiseAndKeepTheRows)
{
    const QString good = QString::fromUtf8(kSample);
    // Replacing DATAPACKET changes the opening and closing tags alike, so that case stays
    // well-formed XML and must fail on the root name. 19961332 has eight digits but asks for month
    // 13 and day 32. The bad date and the bad integer are both in the second row, so they come up
    // after a good row has already been read.
    const QString cases[] = {
        good.left(good.size() / 2),                                         // truncated
        QString(good).replace("DATAPACKET", "DATASET"),                     // wrong root
        QString(good).replace("fieldtype=\"date\"", "fieldtype=\"datum\""), // unknown type
        QString(good).replace("19960616", "19961332"),                      // bad date
        QString(good).replace("EventNo=\"2\"", "EventNo=\"dos\""),          // bad integer
        QString(good).replace("<ROWDATA>", "<ROWDATA><ROW/><ROW").replace("</ROWDATA>", "x"),
        QString(good).replace("</ROWDATA>", "</ROWDATA><METADATA><FIELDS><FIELD attrname=\"X\" "
                                            "fieldtype=\"i4\"/></FIELDS></METADATA>"), // twice
        "not xml at all",
        "",
    };
    // The dataset starts with its own field and row, unlike anything in the packets. A load that
    // replaced fields or rows before the whole packet had been accepted would lose them.
    SClientDataSet cds;
    cds.addFieldDef("OLD", ftString, 10);
    cds.createDataSet();
    cds.append();
    cds.fieldByName("OLD")->setAsString("keep me");
    cds.post();
    // The same dataset goes through all the cases, so each refused load must also leave it fit for
    // the next one.
    for (const QString& xml : cases) {
        try {
            cds.setXmlData(xml);
            ADD_FAILURE() << "accepted: " << xml.left(80).toStdString();
        } catch (const rtl::EDatabaseError& e) {
            // The prefix is fixed and the rest of the message depends on the fault, so the prefix
            // alone is compared. An exception of another type is not caught here and fails the
            // test.
            EXPECT_TRUE(e.message()
                            .startsWith(QString::fromUtf8("Paquete de datos XML no válido: ")))
                << e.message().toStdString();
        }
        // These two are assertions because a closed or changed dataset would make the field read
        // below, and the cases after it, meaningless.
        ASSERT_TRUE(cds.active());
        ASSERT_EQ(cds.recordCount(), 1);
        EXPECT_EQ(cds.fieldByName("OLD")->asString(), QString("keep me"));
    }
}

// UTF-16 bytes may hold a lone surrogate, which is no character: refused, not kept as a value
// that could not be written back.
TEST(XmlPacket, ALoneSurrogateInUtf16IsRefused)
{
    // The first value is a low surrogate with no high one before it; the second ends in a high
    // surrogate, and the character after it in the sample is a space, not a low surrogate.
    const QString values[] = {QString(QChar(0xDFDF)) + "uno", "uno" + QString(QChar(0xD800))};
    for (const QString& value : values) {
        // FF FE marks little-endian UTF-16. utf16() gives the units in the machine's own byte
        // order, so mark and data agree on a little-endian host. Each unit takes two bytes, hence
        // size() * 2.
        QByteArray bytes("\xFF\xFE", 2);
        const QString t = QString::fromUtf8(kSample).replace("Outdoor", value);
        bytes.append(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
        try {
            // The result is dropped: returning at all means that the packet was accepted.
            hostfw::readXmlDataPacketBytes(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_TRUE(e.message()
                            .startsWith(QString::fromUtf8("Paquete de datos XML no válido: ")))
                << e.message().toStdString();
        }
    }
}

// Writes a dataset to XML, loads the text into a second dataset and compares the two field by
// field. The values are those that a writer loses easily: markup characters, line breaks, zero
// bytes, and zero or false next to null.
TEST(XmlPacket, WriterRoundTrip)
{
    SClientDataSet src;
    src.addFieldDef("TXT", ftString, 20);
    src.addFieldDef("FIX", ftFixedChar, 3);
    src.addFieldDef("SM", ftSmallint);
    src.addFieldDef("IN", ftInteger);
    src.addFieldDef("FL", ftFloat);
    src.addFieldDef("CU", ftCurrency);
    src.addFieldDef("DA", ftDate);
    src.addFieldDef("DT", ftDateTime);
    src.addFieldDef("BO", ftBoolean);
    src.addFieldDef("ME", ftMemo);
    src.addFieldDef("BL", ftBlob);
    src.createDataSet();
    const TDateTime when = rtl::encodeDate(2024, 2, 29) + rtl::encodeTime(23, 59, 58, 7);
    src.append();
    src.fieldByName("TXT")->setAsString(QString::fromUtf8("a&b <c> \"d\" 'e' ñ"));
    src.fieldByName("FIX")->setAsString("AB");
    src.fieldByName("SM")->setAsInteger(-7);
    src.fieldByName("IN")->setAsInteger(123456789);
    src.fieldByName("FL")->setAsFloat(0.1);
    // Scaled by 10000 this is -1.2345, which uses all four decimals that a Currency holds.
    src.fieldByName("CU")->setAsCurrency(rtl::Currency::fromScaled(-12345));
    // 30 December 1899 is day zero of TDateTime, so the stored number is 0. It must come back as a
    // date and not as null.
    src.fieldByName("DA")->setAsDateTime(rtl::encodeDate(1899, 12, 30));
    src.fieldByName("DT")->setAsDateTime(when);
    src.fieldByName("BO")->setAsBoolean(false);
    // The carriage return, line feed and tab must be written as character references, or the
    // parser would hand them back as spaces.
    src.fieldByName("ME")->setAsString("l1\r\nl2\tx");
    src.fieldByName("BL")->setAsBytes(QByteArray("\x00\xfe", 2));
    src.post();
    // Nine of the eleven fields stay unset here, so this row covers the nulls and the first one
    // the values.
    src.append();
    src.fieldByName("TXT")->setAsString("second");
    src.fieldByName("DT")->setAsDateTime(rtl::encodeDate(2024, 1, 1));
    src.post();

    const QString xml = src.xmlData();
    EXPECT_TRUE(xml.contains("DT=\"20240101\"")) << xml.toStdString(); // midnight: date alone
    SClientDataSet dst;
    dst.setXmlData(xml);
    ASSERT_EQ(dst.recordCount(), 2);
    ASSERT_EQ(dst.fieldCount(), src.fieldCount());
    // src still stands on the row it posted last; it must go back to the start so that both
    // cursors move through the rows in step.
    src.first();
    for (dst.first(); !dst.eof(); dst.next(), src.next())
        for (int i = 0; i < src.fieldCount(); ++i) {
            EXPECT_EQ(dst.field(i)->dataType(), src.field(i)->dataType());
            // Compared apart from the text because a null and an empty string both read as empty
            // through asString.
            EXPECT_EQ(dst.field(i)->asVariant().isNull(), src.field(i)->asVariant().isNull())
                << src.field(i)->fieldName().toStdString();
            EXPECT_EQ(dst.field(i)->asString(), src.field(i)->asString())
                << src.field(i)->fieldName().toStdString();
        }
    // Equal values would not show a lost width, so the declared size is checked by itself.
    EXPECT_EQ(dst.fieldByName("TXT")->size(), 20);
}

} // namespace

namespace {

// Packet files are decoded as their byte-order mark or declaration says, and what the writer
// gives (characters beyond ASCII as they are) declares UTF-8.
TEST(XmlPacket, FilesDecodedAsDeclared)
{
    // The body has no XML declaration, so each case can put its own in front. The field name holds
    // a Ñ too: a wrong decoding breaks the lookup by name as well as the value.
    const QString body = QString::fromUtf8(
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"AÑO\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS></METADATA>"
        "<ROWDATA><ROW AÑO=\"Añú&#13;&#10;€\"/></ROWDATA></DATAPACKET>");
    const QString expected = QString::fromUtf8("Añú\r\n€");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // In the last case toLatin1 stands in for windows-1252, as both give the accented letters here
    // the same bytes. The euro sign is not in Latin-1, so it is first replaced by its reference:
    // 0x20AC is 8364.
    const Case cases[] = {
        {"utf-8, no declaration", body.toUtf8()},
        {"utf-8 with BOM", QByteArray("\xEF\xBB\xBF") + body.toUtf8()},
        {"utf-16 with BOM",
         [&] {
             QByteArray b("\xFF\xFE", 2);
             const QString t = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
             b.append(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
             return b;
         }()},
        {"windows-1252 declared", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
                                      QString(body).replace(QChar(0x20AC), "&#8364;").toLatin1()},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        const QString path = dir.filePath("packet.xml");
        QFile f(path);
        // All cases write to the same path, so Truncate keeps the tail of a longer earlier packet
        // out of a shorter one. The close() below flushes the data before the dataset reads the
        // file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        SClientDataSet cds;
        cds.loadFromFile(path);
        ASSERT_EQ(cds.recordCount(), 1) << c.name;
        EXPECT_EQ(cds.fieldByName(QString::fromUtf8("AÑO"))->asString(), expected) << c.name;
    }

    SClientDataSet src;
    src.setXmlData(body);
    const QString xml = src.xmlData();
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << xml.toStdString();
    // Reading back through UTF-8 bytes, not the QString, makes the reader decode them, so the
    // written declaration has to agree with the real encoding.
    const hostfw::DataPacket back = hostfw::readXmlDataPacketBytes(xml.toUtf8());
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0][0].toString(), expected);
}

} // namespace
