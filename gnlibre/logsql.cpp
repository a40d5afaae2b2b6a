/*
 * Builds the SQL that looks up a program in GN_PROGR and that counts, selects, adds and extends
 * rows of GN_DLOGE. The functions keep no state; the caller binds parameters by the names written
 * here. In direct mode the count decides between insert and update, so both count and update must
 * filter on the same five key columns. Database differences are handled either by {IF ...}{fi}
 * blocks in the text or by a driver identifier passed in.
 */
#include "gnlibre/logsql.h"

namespace gnlibre {

QStringList sqlGnProgr()
{
    // InicLog keeps the trimmed COD_PROG of the row found, so the master's spelling replaces the
    // caller's; no row leaves the program code empty.
    return {QStringLiteral("SELECT COD_PROG"), QStringLiteral("FROM GN_PROGR"),
            QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)")};
}

QStringList sqlGnDlogeCount()
{
    // RTRIM drops the column's trailing blanks, because GrabarEntradaDirecta binds user and
    // program already trimmed.
    return {QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO"),
            QStringLiteral("FROM GN_DLOGE"),
            QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
            QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
            QStringLiteral("  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)"),
            QStringLiteral("  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)"),
            QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")};
}

QStringList sqlInsGnDloge()
{
    return {
        QStringLiteral("SELECT *"),
        QStringLiteral("FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}"),
        QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
        QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
        QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"),
        QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"),
        QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")};
}

QStringList sqlInsGnDlogeCache()
{
    // The false condition yields the columns without rows, giving GrabarEntradaCache something to
    // append to. InicLogCache fetches these columns by name, so one removed here must go there
    // too.
    return {QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,"),
            QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA,"),
            QStringLiteral("COD_PROG, FEC_PROC, RMT_ERRO,"),
            QStringLiteral("RMT_THRD, TXT_ERRO"),
            QStringLiteral("FROM GN_DLOGE"),
            QStringLiteral("WHERE 1 = 0")};
}

QStringList sqlUpdGnDlogeStored()
{
    // Unlike sqlUpdGnDloge, this form also matches FEC_PROC and compares the codes with LIKE.
    return {
        QStringLiteral("UPDATE GN_DLOGE"),
        QStringLiteral("SET"),
        QStringLiteral("TXT_ERRO = {IF MSSQL}CAST(TXT_ERRO AS NVARCHAR(MAX)) +CHAR(13)+CHAR(10) + "
                       "{fi}"),
        QStringLiteral("           {IF ORA}TXT_ERRO || CHR(13)||CHR(10) || {fi} :PST_TXT_ERRO"),
        QStringLiteral("WHERE (COD_EMPR = :PSM_COD_EMPR)"),
        QStringLiteral("  AND (RMT_LOGP = :PIN_RMT_LOGP)"),
        QStringLiteral("  AND (UPPER (COD_USUA) LIKE UPPER (:PST_COD_USUA))"),
        QStringLiteral("  AND (UPPER (COD_PROG) LIKE UPPER (:PST_COD_PROG))"),
        QStringLiteral("  AND (FEC_PROC = :PDT_FEC_PROC)"),
        QStringLiteral("  AND (RMT_THRD = :PIN_RMT_THRD)")};
}

QStringList sqlUpdGnDloge(const QString& driverId)
{
    QStringList sql;
    sql << QStringLiteral(" UPDATE GN_DLOGE SET ");
    // Stored "A" plus entry "B" becomes "A", CR, LF, "B". SQL Server joins with + after a cast to
    // NVARCHAR(MAX); other drivers take the || form.
    if (driverId == u"MSSQL")
        sql << QStringLiteral(" TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10)"
                              " + :PST_TXT_ERRO ");
    else
        sql << QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO ");
    sql << QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR ")
        << QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP ")
        << QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) ")
        << QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) ")
        << QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD ");
    return sql;
}

QStringList sqlGnDlogeIns(const QString& driverId)
{
    // Both tests of this flag must agree: Oracle gets 11 columns and 11 values, the rest 10 and
    // 10. BindSessionColumns composes most parameter names from type prefix and column name, so
    // renaming one here breaks the binding.
    const bool ora = driverId == u"ORA";
    QStringList sql;
    sql << QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, ")
        << QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, ")
        << QStringLiteral("                       COD_PROG, FEC_PROC, ")
        << QStringLiteral("                       RMT_THRD, TXT_ERRO  ");
    if (ora)
        sql << QStringLiteral(", RMT_ERRO ");
    sql << QStringLiteral(") ")
        << QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, ")
        << QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, ")
        << QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, ")
        << QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  ");
    if (ora)
        sql << QStringLiteral(", :PIN_RMT_ERRO ");
    sql << QStringLiteral(") ");
    return sql;
}

} // namespace gnlibre
