// DtsPTemporal: only the four political-division lists of the library module, recognised by
// their statement text. DiviPol: the names of a country and its divisions in one call.
#include "appserver/services/common/provider_util.h"
#include "appserver/services/common/service_sql.h"
#include "appserver/services/services.h"

namespace appserver {

namespace {

struct KnownStatement {
    const char* text; // as the client sends it, blanks collapsed
    const char* sql;  // what the server runs for it
    std::vector<datacore::DataPacketField> fields;
};

// Keeps the accepted statements in one list that is built on first use. A new entry needs its text
// exactly as collapseBlanks leaves it, or it will never match, and its fields in the order of its
// SELECT.
const std::vector<KnownStatement>& knownStatements()
{
    static const std::vector<KnownStatement> list{
        {"select * from gn_paise",
         "SELECT cod_pais, nom_pais, abr_pais, ind_pais, cod_mone, act_usua, act_hora, act_esta "
         "FROM gn_paise ORDER BY cod_pais",
         {field("cod_pais", ftSmallint), field("nom_pais", ftString, 40),
          field("abr_pais", ftString, 8), field("ind_pais", ftInteger),
          field("cod_mone", ftSmallint), field("act_usua", ftString, 8),
          field("act_hora", ftDateTime), field("act_esta", ftString, 1)}},
        {"select cod_pais,cod_dpto,nom_mpio from gn_divip where cod_mpio = 0",
         "SELECT cod_pais, cod_dpto, nom_mpio FROM gn_divip WHERE cod_mpio = 0 "
         "ORDER BY cod_pais, cod_dpto",
         {field("cod_pais", ftSmallint), field("cod_dpto", ftSmallint),
          field("nom_mpio", ftString, 30)}},
        {"select cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where cod_mpio > 0 and "
         "cod_loca = 0",
         "SELECT cod_pais, cod_dpto, cod_mpio, nom_mpio FROM gn_divip "
         "WHERE cod_mpio > 0 AND cod_loca = 0 ORDER BY cod_pais, cod_dpto, cod_mpio",
         {field("cod_pais", ftSmallint), field("cod_dpto", ftSmallint),
          field("cod_mpio", ftSmallint), field("nom_mpio", ftString, 30)}},
        {"select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0",
         "SELECT cod_pais, cod_dpto, cod_mpio, cod_loca, nom_mpio FROM gn_divip "
         "WHERE cod_loca > 0 ORDER BY cod_pais, cod_dpto, cod_mpio, cod_loca",
         {field("cod_pais", ftSmallint), field("cod_dpto", ftSmallint),
          field("cod_mpio", ftSmallint), field("cod_loca", ftSmallint),
          field("nom_mpio", ftString, 30)}},
    };
    return list;
}

datacore::DataPacket temporalProvider(appserver::Session& session, const QString& commandText,
                                      const appserver::ProviderParams&)
{
    requireSignedIn(session);
    // Only runs of blanks are evened out here by intent of the comparison below, which takes the
    // whole text: a statement with one more condition matches no entry.
    const QString text = collapseBlanks(commandText);
    for (const auto& k : knownStatements()) {
        if (text == QLatin1String(k.text)) {
            ServiceSql sql(session.database());
            // The client's text serves only as a key. What runs is the server's own statement,
            // which names its columns and adds an order, so the rows come in the same sequence
            // each time.
            return sql.select(QLatin1String(k.sql), {}, k.fields);
        }
    }
    // Reached when no entry matched; the database has not been touched by then.
    throw rtl::EDatabaseError(QStringLiteral("Consulta no permitida en DtsPTemporal"));
}

// One level of the division below a country: the statement and how many codes its key has.
struct Level {
    // The statement uses the markers :K1 up to :K followed by keys, so the two members must agree.
    const char* sql;
    int keys;
};
// Indexed by the position of a code in the call. A division's own row has 0 in the code below it:
// the department is the row with cod_mpio = 0, the municipality the one with cod_loca = 0. Without
// those conditions a query would also match the places inside the division.
const Level kLevels[] = {
    {"SELECT nom_pais FROM gn_paise WHERE cod_pais = :K1", 1},
    {"SELECT nom_mpio FROM gn_divip WHERE cod_pais = :K1 AND cod_dpto = :K2 AND cod_mpio = 0", 2},
    {"SELECT nom_mpio FROM gn_divip WHERE cod_pais = :K1 AND cod_dpto = :K2 "
     "AND cod_mpio = :K3 AND cod_loca = 0",
     3},
    {"SELECT nom_mpio FROM gn_divip WHERE cod_pais = :K1 AND cod_dpto = :K2 "
     "AND cod_mpio = :K3 AND cod_loca = :K4",
     4},
};

// Codes in the order country, department, municipality, locality (one to four of them); one
// name per code. A code that does not exist gives "NO EXISTE"; a division code 0 (none given)
// gives an empty name.
rtl::Variant diviPol(appserver::Session& session, rtl::VariantList& args)
{
    requireSignedIn(session);
    // Comes before any use of args: the codes are read from args[0], and the results go to args[1]
    // and args[2].
    requireArgCount(args, 3, "DiviPol");
    const rtl::Variant& codes = args[0];
    // The upper limit equals the number of entries in kLevels, which is indexed by code position
    // further down.
    if (!codes.isArray() || codes.arraySize() < 1 || codes.arraySize() > 4)
        return refuseCall(args, QStringLiteral("DiviPol espera de uno a cuatro códigos: país, "
                                               "departamento, municipio y localidad"));
    std::vector<qint16> keys;
    try {
        // Runs over the array's own bounds, since a variant array need not start at 0; keys itself
        // counts from 0. All codes are converted before the first query, so a bad last code costs
        // no database work.
        for (int i = codes.arrayLowBound(); i <= codes.arrayHighBound(); ++i) {
            const rtl::Variant& c = codes.at(i);
            keys.push_back(c.isEmptyOrNull() ? qint16(0) : c.toSmallint());
        }
    } catch (const rtl::Exception&) {
        return refuseCall(args, QStringLiteral("Código de división política no válido"));
    }
    ServiceSql sql(session.database());
    rtl::VariantList names;
    try {
        for (size_t level = 0; level < keys.size(); ++level) {
            // The country is exempt: a country code 0 is looked up like any other. Codes 1, 5, 0
            // query the country and department 5 of country 1, then give an empty third name. A 0
            // in the middle does not stop the loop, so the next level is still queried with 0 as
            // its parent.
            if (level > 0 && keys[level] == 0) {
                names.emplace_back(QString());
                continue;
            }
            SqlParams params;
            // Each level binds its own code and all those above it: level 2 binds K1, K2 and K3
            // from keys 0 to 2. This is what tells municipality 3 of one department from
            // municipality 3 of another.
            for (int k = 0; k < kLevels[level].keys; ++k)
                params.push_back({QStringLiteral("K%1").arg(k + 1),
                                  rtl::Variant::fromSmallint(keys[size_t(k)])});
            datacore::DataPacket found = sql.select(QLatin1String(kLevels[level].sql), params,
                                                    {field(level == 0 ? "nom_pais" : "nom_mpio",
                                                           ftString, 40)});
            // A row whose name is null gives an empty name, so the fixed text stands only for a
            // missing row.
            names.emplace_back(found.rows.empty() ? QStringLiteral("NO EXISTE")
                                                  : found.rows[0][0].toStringOrEmpty());
        }
    } catch (const rtl::Exception& e) {
        return refuseCall(args, e.message());
    }
    // Set only once every level has been read, so a failure halfway leaves no partial list of
    // names.
    args[1] = rtl::Variant::array(names);
    args[2] = rtl::Variant(QString());
    return rtl::Variant(0);
}

} // namespace

void registerLookups(appserver::Registry& registry)
{
    registry.addProvider(QStringLiteral("DtsPTemporal"), temporalProvider);
    registry.addMethod(QStringLiteral("DiviPol"), diviPol);
}

} // namespace appserver
