-- CBpDecom database, SQLite. Applied by the application server and the tests; every statement
-- can run again on an existing database. Date-times are written by the data-access layer.

-- Program master.
CREATE TABLE IF NOT EXISTS GN_PROGR (
    COD_PROG CHAR(8)      NOT NULL PRIMARY KEY,
    NOM_PROG VARCHAR(60)  NOT NULL,
    ACT_USUA VARCHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1)
);

-- Companies.
CREATE TABLE IF NOT EXISTS GN_EMPRE (
    COD_EMPR SMALLINT     NOT NULL PRIMARY KEY,
    NOM_EMPR VARCHAR(80)  NOT NULL,
    NIT_EMPR VARCHAR(20),
    PAI_EMPR SMALLINT,
    BMP_REPO BLOB,
    ACT_USUA VARCHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1)
);

-- Users who may sign in; HAS_CLAV holds the argon2id hash string, never the password.
CREATE TABLE IF NOT EXISTS GN_USUAR (
    COD_USUA CHAR(8)      NOT NULL PRIMARY KEY,
    NOM_USUA VARCHAR(60)  NOT NULL,
    HAS_CLAV VARCHAR(255) NOT NULL,
    TIP_USUA CHAR(1)      NOT NULL DEFAULT 'U',
    EST_USUA CHAR(1)      NOT NULL DEFAULT 'A',
    ACT_USUA VARCHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1)
);

-- Companies granted to each user.
CREATE TABLE IF NOT EXISTS GN_USEMP (
    COD_USUA CHAR(8)      NOT NULL REFERENCES GN_USUAR (COD_USUA),
    COD_EMPR SMALLINT     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    ACT_USUA VARCHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1),
    PRIMARY KEY (COD_USUA, COD_EMPR)
);

-- Employees.
CREATE TABLE IF NOT EXISTS BI_EMPLE (
    COD_EMPR SMALLINT     NOT NULL,
    COD_EMPL DOUBLE PRECISION NOT NULL,
    NOM_EMPL VARCHAR(40),
    APE_EMPL VARCHAR(40),
    ACT_USUA VARCHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1),
    PRIMARY KEY (COD_EMPR, COD_EMPL)
);

-- Loans.
CREATE TABLE IF NOT EXISTS BP_EMPRE (
    COD_EMPR SMALLINT     NOT NULL,
    RMT_PRES INTEGER      NOT NULL,
    RMT_SOLI INTEGER,
    COD_EMPL DOUBLE PRECISION NOT NULL,
    NRO_CONT VARCHAR(12),
    COD_TERC DOUBLE PRECISION,
    COD_PRES SMALLINT,
    FEC_DESE TIMESTAMP,
    FEC_DESC TIMESTAMP,
    FEC_EXT1 TIMESTAMP,
    FEC_EXT2 TIMESTAMP,
    FEC_EXT3 TIMESTAMP,
    FEC_PROC TIMESTAMP,
    FEC_CAPI TIMESTAMP,
    MOD_PRES CHAR(1),
    TIP_COMB CHAR(1),
    VAL_PRES DOUBLE PRECISION,
    PLZ_PRES SMALLINT,
    NUM_CUOT SMALLINT,
    VAL_CUOT DOUBLE PRECISION,
    VAL_EXT1 DOUBLE PRECISION,
    VAL_EXT2 DOUBLE PRECISION,
    VAL_EXT3 DOUBLE PRECISION,
    VAL_SEVI DOUBLE PRECISION,
    VAL_SINI DOUBLE PRECISION,
    VAL_OTRO DOUBLE PRECISION,
    CAP_PAGA DOUBLE PRECISION,
    INT_PAGA DOUBLE PRECISION,
    SEV_PAGA DOUBLE PRECISION,
    SIN_PAGA DOUBLE PRECISION,
    INM_PAGA DOUBLE PRECISION,
    OTR_PAGA DOUBLE PRECISION,
    CUO_PAGA DOUBLE PRECISION,
    PER_PAGO SMALLINT,
    SAL_PRES DOUBLE PRECISION,
    SAL_CAPI DOUBLE PRECISION,
    EST_PRES CHAR(1)      NOT NULL DEFAULT 'A',
    TMV_DECI DOUBLE PRECISION,
    TQV_DECI DOUBLE PRECISION,
    TSV_DECI DOUBLE PRECISION,
    TAD_DECI DOUBLE PRECISION,
    ACT_USUA CHAR(8)      NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL,
    RMT_RELI INTEGER,
    PRIMARY KEY (COD_EMPR, RMT_PRES)
);
CREATE INDEX IF NOT EXISTS BP_EMPRE_ESTA ON BP_EMPRE (COD_EMPR, EST_PRES);

-- Disbursement movements: one row per loan and run; RMT_MOVI is numbered by the database, so
-- two runs of one session on the same loan keep both rows.
CREATE TABLE IF NOT EXISTS BP_MVDES (
    RMT_MOVI INTEGER      PRIMARY KEY,
    COD_EMPR SMALLINT     NOT NULL,
    RMT_PRES INTEGER      NOT NULL,
    RMT_IPRO INTEGER      NOT NULL,
    FEC_PROC TIMESTAMP    NOT NULL,
    VAL_DESE DOUBLE PRECISION NOT NULL,
    SAL_ANTE DOUBLE PRECISION NOT NULL,
    SAL_NUEV DOUBLE PRECISION NOT NULL,
    ACT_USUA CHAR(8)      NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL,
    RMT_DESE INTEGER,
    EST_MOVI CHAR(1)      NOT NULL DEFAULT 'V',
    -- Before and after, each column the run changes on the loan (VAL_PRES, SAL_PRES,
    -- SAL_CAPI, VAL_CUOT, FEC_PROC), so that a reversal sets the loan back exactly; NULL after
    -- values: a movement recorded before they were kept. EST_MOVI: 'V' standing, 'R' reversed,
    -- 'X' a reversal (of RMT_MORI).
    VPR_ANTE DOUBLE PRECISION,
    VPR_NUEV DOUBLE PRECISION,
    SPR_ANTE DOUBLE PRECISION,
    SPR_NUEV DOUBLE PRECISION,
    SCA_ANTE DOUBLE PRECISION,
    SCA_NUEV DOUBLE PRECISION,
    VCU_ANTE DOUBLE PRECISION,
    VCU_NUEV DOUBLE PRECISION,
    FPR_ANTE TIMESTAMP,
    FPR_NUEV TIMESTAMP,
    RMT_MORI INTEGER,
    FOREIGN KEY (COD_EMPR, RMT_PRES) REFERENCES BP_EMPRE (COD_EMPR, RMT_PRES)
);
CREATE INDEX IF NOT EXISTS BP_MVDES_PRES ON BP_MVDES (COD_EMPR, RMT_PRES);
CREATE INDEX IF NOT EXISTS BP_MVDES_IPRO ON BP_MVDES (COD_EMPR, RMT_IPRO);
CREATE INDEX IF NOT EXISTS BP_MVDES_DESE ON BP_MVDES (RMT_DESE, RMT_PRES);
-- At most one standing movement per loan and process date (EST_MOVI 'V'); a reversed one
-- frees the date.
CREATE UNIQUE INDEX IF NOT EXISTS BP_MVDES_VIGE ON BP_MVDES (COD_EMPR, RMT_PRES, FEC_PROC)
    WHERE EST_MOVI = 'V';

-- Disbursements: one row per identity (company, process date, amount, normalized selection;
-- HAS_IDEN is its hash). EST_DESE: 'P' running, 'T' done, 'E' done with errors, 'I'
-- interrupted, 'R' refused (a repeat of RMT_DORI), 'X' reversed. TIP_DESE: 'D' a disbursement,
-- 'V' the reversal of RMT_DORI. A running one holds a lease (FEC_LEAS, in
-- the database's clock, and TOK_LEAS, its holder) that its run renews with every batch. LIS_PRES:
-- the loans selected at its start (ascending, each as its distance from the one before).
CREATE TABLE IF NOT EXISTS BP_DESEM (
    RMT_DESE INTEGER      PRIMARY KEY AUTOINCREMENT,
    COD_EMPR SMALLINT     NOT NULL,
    FEC_PROC TIMESTAMP    NOT NULL,
    VAL_DESE DOUBLE PRECISION NOT NULL,
    TXT_SELE TEXT         NOT NULL,
    HAS_IDEN CHAR(32)     NOT NULL,
    RMT_IPRO INTEGER      NOT NULL,
    RMT_IPRU INTEGER      NOT NULL,
    COD_USUA CHAR(8)      NOT NULL,
    COD_USUE CHAR(8)      NOT NULL,
    COD_PROG CHAR(8)      NOT NULL,
    HOR_INIC TIMESTAMP    NOT NULL,
    HOR_FINA TIMESTAMP,
    EST_DESE CHAR(1)      NOT NULL,
    TIP_DESE CHAR(1)      NOT NULL DEFAULT 'D',
    NRO_SELE INTEGER      NOT NULL DEFAULT 0,
    NRO_APLI INTEGER      NOT NULL DEFAULT 0,
    NRO_ERRO INTEGER      NOT NULL DEFAULT 0,
    FEC_LEAS TIMESTAMP,
    TOK_LEAS VARCHAR(32),
    RMT_DORI INTEGER,
    DES_RESU VARCHAR(1024),
    LIS_PRES TEXT,
    ACT_USUA CHAR(8)      NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS BP_DESEM_IDEN ON BP_DESEM (COD_EMPR, HAS_IDEN)
    WHERE EST_DESE NOT IN ('R', 'X');
CREATE INDEX IF NOT EXISTS BP_DESEM_EMPR ON BP_DESEM (COD_EMPR, RMT_DESE);
CREATE INDEX IF NOT EXISTS BP_DESEM_LEAS ON BP_DESEM (FEC_LEAS) WHERE EST_DESE = 'P';

-- Process registry: one row per run, written by the server as the run advances (NRO_ERRO: loans
-- that failed so far, IND_FINA: 'S' once the run has ended).
CREATE TABLE IF NOT EXISTS GN_RGPRO (
    COD_EMPR SMALLINT     NOT NULL,
    RMT_IPRO INTEGER      NOT NULL,
    COD_USUA CHAR(8)      NOT NULL,
    COD_PROG CHAR(8)      NOT NULL,
    COD_EMPL DOUBLE PRECISION,
    NOM_EMPL VARCHAR(100),
    NUM_RGPR INTEGER,
    NRO_REGI INTEGER,
    DES_RGPR VARCHAR(100),
    NRO_ERRO INTEGER,
    IND_FINA CHAR(1),
    ACT_USUA CHAR(8)      NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL,
    PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG)
);

-- Run numbers (the session number a sign-in hands out) and the user each was handed to: the
-- database numbers them, so that no two sign-ins share one, across restarts and servers.
CREATE TABLE IF NOT EXISTS GN_SESIO (
    RMT_SESI INTEGER      PRIMARY KEY AUTOINCREMENT,
    COD_USUA CHAR(8)      NOT NULL,
    COD_EMPR SMALLINT     NOT NULL,
    ACT_USUA CHAR(8)      NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL
);

-- Server object instances of the servers sharing the database, so that any of them answers any
-- call: keyed by a hash of the instance's token (the token itself is never stored), with the
-- sign-in's identity and the last use in the database's clock (idle instances are ended by any
-- server).
CREATE TABLE IF NOT EXISTS GN_INSTA (
    HAS_TOKE CHAR(64)      NOT NULL PRIMARY KEY,
    CLA_INST VARCHAR(64)   NOT NULL,
    PRG_INST VARCHAR(64)   NOT NULL,
    DIR_PEER VARCHAR(64)   NOT NULL,
    IND_FIRM CHAR(1)       NOT NULL,
    ALI_USUA VARCHAR(100),
    COD_USUA VARCHAR(30),
    TIP_USUA VARCHAR(30),
    COD_EMPR INTEGER,
    COD_PROG VARCHAR(30),
    DIR_CLIE VARCHAR(100),
    PRO_CLIE VARCHAR(30),
    LIS_EMPR VARCHAR(2000),
    RMT_SESI INTEGER,
    FEC_ULTI TIMESTAMP     NOT NULL,
    ACT_USUA VARCHAR(30)   NOT NULL,
    ACT_HORA TIMESTAMP     NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL
);

-- Failed sign-ins of the servers sharing the database, by client address and user, so that
-- the sign-in throttle counts them across servers; rows older than the throttle remembers are
-- deleted by any server.
CREATE TABLE IF NOT EXISTS GN_FALIN (
    DIR_CLIE VARCHAR(64)   NOT NULL,
    COD_USUA VARCHAR(30)   NOT NULL,
    FEC_FALL TIMESTAMP     NOT NULL
);
CREATE INDEX IF NOT EXISTS GN_FALIN_DIRE ON GN_FALIN (DIR_CLIE, FEC_FALL);

-- Error log header of a run.
CREATE TABLE IF NOT EXISTS GN_LOGPR (
    COD_EMPR SMALLINT     NOT NULL,
    RMT_LOGP INTEGER      NOT NULL,
    COD_USUA CHAR(8)      NOT NULL,
    COD_PROG CHAR(8)      NOT NULL,
    FEC_PROC TIMESTAMP,
    HOR_INIC TIMESTAMP,
    HOR_FINA TIMESTAMP,
    IND_ERRO CHAR(1),
    ACT_USUA VARCHAR(8)   NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL,
    PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG)
);

-- Error log detail. RMT_ERRO is the rowid, numbered by SQLite when the insert leaves it out;
-- the run key with it stays unique.
CREATE TABLE IF NOT EXISTS GN_DLOGE (
    ACT_USUA VARCHAR(8)   NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL,
    COD_EMPR SMALLINT     NOT NULL,
    RMT_LOGP INTEGER      NOT NULL,
    COD_USUA CHAR(8)      NOT NULL,
    COD_PROG CHAR(8)      NOT NULL,
    FEC_PROC TIMESTAMP    NOT NULL,
    RMT_ERRO INTEGER      NOT NULL PRIMARY KEY,
    RMT_THRD INTEGER      NOT NULL,
    TXT_ERRO TEXT,
    UNIQUE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD)
);
CREATE INDEX IF NOT EXISTS GN_DLOGE_RUN ON GN_DLOGE (COD_EMPR, RMT_LOGP, RMT_THRD);

-- Flag log: one row per flag, numbered per company through GN_CORMT.
CREATE TABLE IF NOT EXISTS GN_DLOGF (
    ACT_USUA VARCHAR(8)   NOT NULL,
    ACT_HORA TIMESTAMP    NOT NULL,
    ACT_ESTA CHAR(1)      NOT NULL,
    COD_EMPR SMALLINT     NOT NULL,
    RMT_LOGP INTEGER      NOT NULL,
    COD_USUA CHAR(8)      NOT NULL,
    COD_PROG CHAR(8)      NOT NULL,
    FEC_PROC TIMESTAMP    NOT NULL,
    RMT_FLAG INTEGER      NOT NULL,
    TXT_FLAG VARCHAR(1024),
    PRIMARY KEY (COD_EMPR, RMT_FLAG)
);
CREATE INDEX IF NOT EXISTS GN_DLOGF_LOGP ON GN_DLOGF (COD_EMPR, RMT_LOGP);

-- Sequence counters: exactly these three columns, in this order (the insert lists none).
CREATE TABLE IF NOT EXISTS GN_CORMT (
    COD_EMPR SMALLINT     NOT NULL,
    NOM_TABL VARCHAR(30)  NOT NULL,
    RMT_MAXI INTEGER      NOT NULL,
    PRIMARY KEY (COD_EMPR, NOM_TABL)
);

-- Countries.
CREATE TABLE IF NOT EXISTS gn_paise (
    cod_pais SMALLINT     NOT NULL PRIMARY KEY,
    nom_pais VARCHAR(40)  NOT NULL,
    abr_pais VARCHAR(8),
    ind_pais INTEGER,
    cod_mone SMALLINT,
    act_usua VARCHAR(8),
    act_hora TIMESTAMP,
    act_esta VARCHAR(1)
);

-- Political divisions: departments (cod_mpio 0), municipalities (cod_loca 0) and localities.
CREATE TABLE IF NOT EXISTS gn_divip (
    cod_pais SMALLINT     NOT NULL REFERENCES gn_paise (cod_pais),
    cod_dpto SMALLINT     NOT NULL,
    cod_mpio SMALLINT     NOT NULL DEFAULT 0,
    cod_loca SMALLINT     NOT NULL DEFAULT 0,
    nom_mpio VARCHAR(30)  NOT NULL,
    act_usua VARCHAR(8),
    act_hora TIMESTAMP,
    act_esta VARCHAR(1),
    PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca)
);
