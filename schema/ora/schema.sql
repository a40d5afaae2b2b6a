-- CBpDecom database, Oracle, for deployment (sqlplus @schema.sql). Run it once on an empty
-- schema. DATE holds the date and the time of day.

-- Program master.
CREATE TABLE GN_PROGR (
    COD_PROG CHAR(8)       NOT NULL PRIMARY KEY,
    NOM_PROG VARCHAR2(60)  NOT NULL,
    ACT_USUA VARCHAR2(8),
    ACT_HORA DATE,
    ACT_ESTA CHAR(1)
);

-- Companies.
CREATE TABLE GN_EMPRE (
    COD_EMPR NUMBER(5)     NOT NULL PRIMARY KEY,
    NOM_EMPR VARCHAR2(80)  NOT NULL,
    NIT_EMPR VARCHAR2(20),
    PAI_EMPR NUMBER(5),
    BMP_REPO BLOB,
    ACT_USUA VARCHAR2(8),
    ACT_HORA DATE,
    ACT_ESTA CHAR(1)
);

-- Users who may sign in; HAS_CLAV holds the argon2id hash string, never the password.
CREATE TABLE GN_USUAR (
    COD_USUA CHAR(8)       NOT NULL PRIMARY KEY,
    NOM_USUA VARCHAR2(60)  NOT NULL,
    HAS_CLAV VARCHAR2(255) NOT NULL,
    TIP_USUA CHAR(1)       DEFAULT 'U' NOT NULL,
    EST_USUA CHAR(1)       DEFAULT 'A' NOT NULL,
    ACT_USUA VARCHAR2(8),
    ACT_HORA DATE,
    ACT_ESTA CHAR(1)
);

-- Companies granted to each user.
CREATE TABLE GN_USEMP (
    COD_USUA CHAR(8)       NOT NULL REFERENCES GN_USUAR (COD_USUA),
    COD_EMPR NUMBER(5)     NOT NULL REFERENCES GN_EMPRE (COD_EMPR),
    ACT_USUA VARCHAR2(8),
    ACT_HORA DATE,
    ACT_ESTA CHAR(1),
    PRIMARY KEY (COD_USUA, COD_EMPR)
);

-- Employees.
CREATE TABLE BI_EMPLE (
    COD_EMPR NUMBER(5)     NOT NULL,
    COD_EMPL NUMBER        NOT NULL,
    NOM_EMPL VARCHAR2(40),
    APE_EMPL VARCHAR2(40),
    ACT_USUA VARCHAR2(8),
    ACT_HORA DATE,
    ACT_ESTA CHAR(1),
    PRIMARY KEY (COD_EMPR, COD_EMPL)
);

-- Loans.
CREATE TABLE BP_EMPRE (
    COD_EMPR NUMBER(5)     NOT NULL,
    RMT_PRES NUMBER(10)    NOT NULL,
    RMT_SOLI NUMBER(10),
    COD_EMPL NUMBER        NOT NULL,
    NRO_CONT VARCHAR2(12),
    COD_TERC NUMBER,
    COD_PRES NUMBER(5),
    FEC_DESE DATE,
    FEC_DESC DATE,
    FEC_EXT1 DATE,
    FEC_EXT2 DATE,
    FEC_EXT3 DATE,
    FEC_PROC DATE,
    FEC_CAPI DATE,
    MOD_PRES CHAR(1),
    TIP_COMB CHAR(1),
    VAL_PRES NUMBER,
    PLZ_PRES NUMBER(5),
    NUM_CUOT NUMBER(5),
    VAL_CUOT NUMBER,
    VAL_EXT1 NUMBER,
    VAL_EXT2 NUMBER,
    VAL_EXT3 NUMBER,
    VAL_SEVI NUMBER,
    VAL_SINI NUMBER,
    VAL_OTRO NUMBER,
    CAP_PAGA NUMBER,
    INT_PAGA NUMBER,
    SEV_PAGA NUMBER,
    SIN_PAGA NUMBER,
    INM_PAGA NUMBER,
    OTR_PAGA NUMBER,
    CUO_PAGA NUMBER,
    PER_PAGO NUMBER(5),
    SAL_PRES NUMBER,
    SAL_CAPI NUMBER,
    EST_PRES CHAR(1)       DEFAULT 'A' NOT NULL,
    TMV_DECI NUMBER,
    TQV_DECI NUMBER,
    TSV_DECI NUMBER,
    TAD_DECI NUMBER,
    ACT_USUA CHAR(8)       NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL,
    RMT_RELI NUMBER(10),
    PRIMARY KEY (COD_EMPR, RMT_PRES)
);
CREATE INDEX BP_EMPRE_ESTA ON BP_EMPRE (COD_EMPR, EST_PRES);

-- Disbursement movements: one row per loan and run; RMT_MOVI is numbered by the database (a
-- sequence through a trigger), so two runs of one session on the same loan keep both rows.
CREATE TABLE BP_MVDES (
    RMT_MOVI NUMBER(10)    NOT NULL PRIMARY KEY,
    COD_EMPR NUMBER(5)     NOT NULL,
    RMT_PRES NUMBER(10)    NOT NULL,
    RMT_IPRO NUMBER(10)    NOT NULL,
    FEC_PROC DATE          NOT NULL,
    VAL_DESE NUMBER        NOT NULL,
    SAL_ANTE NUMBER        NOT NULL,
    SAL_NUEV NUMBER        NOT NULL,
    ACT_USUA CHAR(8)       NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL,
    RMT_DESE NUMBER(10),
    EST_MOVI CHAR(1)       DEFAULT 'V' NOT NULL,
    -- Before and after, each column the run changes on the loan (VAL_PRES, SAL_PRES,
    -- SAL_CAPI, VAL_CUOT, FEC_PROC), so that a reversal sets the loan back exactly; NULL after
    -- values: a movement recorded before they were kept. EST_MOVI: 'V' standing, 'R' reversed,
    -- 'X' a reversal (of RMT_MORI).
    VPR_ANTE NUMBER,
    VPR_NUEV NUMBER,
    SPR_ANTE NUMBER,
    SPR_NUEV NUMBER,
    SCA_ANTE NUMBER,
    SCA_NUEV NUMBER,
    VCU_ANTE NUMBER,
    VCU_NUEV NUMBER,
    FPR_ANTE DATE,
    FPR_NUEV DATE,
    RMT_MORI NUMBER(10),
    FOREIGN KEY (COD_EMPR, RMT_PRES) REFERENCES BP_EMPRE (COD_EMPR, RMT_PRES)
);
CREATE INDEX BP_MVDES_PRES ON BP_MVDES (COD_EMPR, RMT_PRES);
CREATE INDEX BP_MVDES_IPRO ON BP_MVDES (COD_EMPR, RMT_IPRO);
CREATE INDEX BP_MVDES_DESE ON BP_MVDES (RMT_DESE, RMT_PRES);
-- At most one standing movement per loan and process date: the key is null (not indexed) for
-- a reversed movement, which frees the date.
CREATE UNIQUE INDEX BP_MVDES_VIGE ON BP_MVDES (
    CASE WHEN EST_MOVI = 'V' THEN COD_EMPR END,
    CASE WHEN EST_MOVI = 'V' THEN RMT_PRES END,
    CASE WHEN EST_MOVI = 'V' THEN FEC_PROC END);

-- Disbursements: one row per identity; EST_DESE 'P' running, 'T' done, 'E' done with errors,
-- 'I' interrupted, 'R' refused (a repeat of RMT_DORI), 'X' reversed; TIP_DESE 'D' a disbursement,
-- 'V' the reversal of RMT_DORI; a running one holds a lease. LIS_PRES:
-- the loans selected at its start (ascending, each as its distance from the one before).
CREATE TABLE BP_DESEM (
    RMT_DESE NUMBER(10)    GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    COD_EMPR NUMBER(5)     NOT NULL,
    FEC_PROC DATE          NOT NULL,
    VAL_DESE NUMBER        NOT NULL,
    TXT_SELE CLOB          NOT NULL,
    HAS_IDEN CHAR(32)      NOT NULL,
    RMT_IPRO NUMBER(10)    NOT NULL,
    RMT_IPRU NUMBER(10)    NOT NULL,
    COD_USUA CHAR(8)       NOT NULL,
    COD_USUE CHAR(8)       NOT NULL,
    COD_PROG CHAR(8)       NOT NULL,
    HOR_INIC DATE          NOT NULL,
    HOR_FINA DATE,
    EST_DESE CHAR(1)       NOT NULL,
    TIP_DESE CHAR(1)       DEFAULT 'D' NOT NULL,
    NRO_SELE NUMBER(10)    DEFAULT 0 NOT NULL,
    NRO_APLI NUMBER(10)    DEFAULT 0 NOT NULL,
    NRO_ERRO NUMBER(10)    DEFAULT 0 NOT NULL,
    FEC_LEAS DATE,
    TOK_LEAS VARCHAR2(32),
    RMT_DORI NUMBER(10),
    DES_RESU VARCHAR2(1024),
    LIS_PRES CLOB,
    ACT_USUA CHAR(8)       NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL
);
CREATE UNIQUE INDEX BP_DESEM_IDEN ON BP_DESEM (
    CASE WHEN EST_DESE NOT IN ('R', 'X') THEN COD_EMPR END,
    CASE WHEN EST_DESE NOT IN ('R', 'X') THEN HAS_IDEN END);
CREATE INDEX BP_DESEM_EMPR ON BP_DESEM (COD_EMPR, RMT_DESE);


-- Process registry: one row per run, written by the server as the run advances (NRO_ERRO: loans
-- that failed so far, IND_FINA: 'S' once the run has ended).
CREATE TABLE GN_RGPRO (
    COD_EMPR NUMBER(5)     NOT NULL,
    RMT_IPRO NUMBER(10)    NOT NULL,
    COD_USUA CHAR(8)       NOT NULL,
    COD_PROG CHAR(8)       NOT NULL,
    COD_EMPL NUMBER,
    NOM_EMPL VARCHAR2(100),
    NUM_RGPR NUMBER(10),
    NRO_REGI NUMBER(10),
    DES_RGPR VARCHAR2(100),
    NRO_ERRO NUMBER(10),
    IND_FINA CHAR(1),
    ACT_USUA CHAR(8)       NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL,
    PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG)
);

-- Run numbers (the session number a sign-in hands out) and the user each was handed to: the
-- database numbers them, so that no two sign-ins share one, across restarts and servers.
CREATE TABLE GN_SESIO (
    RMT_SESI NUMBER(10)    GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    COD_USUA CHAR(8)       NOT NULL,
    COD_EMPR NUMBER(5)     NOT NULL,
    ACT_USUA CHAR(8)       NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL
);

-- Server object instances of the servers sharing the database, so that any of them answers any
-- call: keyed by a hash of the instance's token (the token itself is never stored), with the
-- sign-in's identity and the last use in the database's clock (idle instances are ended by any
-- server).
CREATE TABLE GN_INSTA (
    HAS_TOKE CHAR(64)      NOT NULL PRIMARY KEY,
    CLA_INST VARCHAR2(64)   NOT NULL,
    PRG_INST VARCHAR2(64)   NOT NULL,
    DIR_PEER VARCHAR2(64)   NOT NULL,
    IND_FIRM CHAR(1)       NOT NULL,
    ALI_USUA VARCHAR2(100),
    COD_USUA VARCHAR2(30),
    TIP_USUA VARCHAR2(30),
    COD_EMPR NUMBER(10),
    COD_PROG VARCHAR2(30),
    DIR_CLIE VARCHAR2(100),
    PRO_CLIE VARCHAR2(30),
    LIS_EMPR VARCHAR2(2000),
    RMT_SESI NUMBER(10),
    FEC_ULTI DATE     NOT NULL,
    ACT_USUA VARCHAR2(30)   NOT NULL,
    ACT_HORA DATE     NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL
);

-- Failed sign-ins of the servers sharing the database, by client address and user, so that
-- the sign-in throttle counts them across servers; rows older than the throttle remembers are
-- deleted by any server.
CREATE TABLE GN_FALIN (
    DIR_CLIE VARCHAR2(64)   NOT NULL,
    COD_USUA VARCHAR2(30)   NOT NULL,
    FEC_FALL DATE     NOT NULL
);
CREATE INDEX GN_FALIN_DIRE ON GN_FALIN (DIR_CLIE, FEC_FALL);

-- Error log header of a run.
CREATE TABLE GN_LOGPR (
    COD_EMPR NUMBER(5)     NOT NULL,
    RMT_LOGP NUMBER(10)    NOT NULL,
    COD_USUA CHAR(8)       NOT NULL,
    COD_PROG CHAR(8)       NOT NULL,
    FEC_PROC DATE,
    HOR_INIC DATE,
    HOR_FINA DATE,
    IND_ERRO CHAR(1),
    ACT_USUA VARCHAR2(8)   NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL,
    PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG)
);

-- Error log detail. The client writes RMT_ERRO as 0 on Oracle; the trigger at the end replaces
-- 0 (or null) by the next number of GN_DLOGE_SEQ, so that the rows of one run key that the
-- cached mode writes (one per entry) stay apart under the key.
CREATE TABLE GN_DLOGE (
    ACT_USUA VARCHAR2(8)   NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL,
    COD_EMPR NUMBER(5)     NOT NULL,
    RMT_LOGP NUMBER(10)    NOT NULL,
    COD_USUA CHAR(8)       NOT NULL,
    COD_PROG CHAR(8)       NOT NULL,
    FEC_PROC DATE          NOT NULL,
    RMT_ERRO NUMBER(10)    NOT NULL,
    RMT_THRD NUMBER(10)    NOT NULL,
    TXT_ERRO CLOB,
    PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD)
);
CREATE INDEX GN_DLOGE_RUN ON GN_DLOGE (COD_EMPR, RMT_LOGP, RMT_THRD);

-- Flag log: one row per flag, numbered per company through GN_CORMT.
CREATE TABLE GN_DLOGF (
    ACT_USUA VARCHAR2(8)   NOT NULL,
    ACT_HORA DATE          NOT NULL,
    ACT_ESTA CHAR(1)       NOT NULL,
    COD_EMPR NUMBER(5)     NOT NULL,
    RMT_LOGP NUMBER(10)    NOT NULL,
    COD_USUA CHAR(8)       NOT NULL,
    COD_PROG CHAR(8)       NOT NULL,
    FEC_PROC DATE          NOT NULL,
    RMT_FLAG NUMBER(10)    NOT NULL,
    TXT_FLAG VARCHAR2(1024),
    PRIMARY KEY (COD_EMPR, RMT_FLAG)
);
CREATE INDEX GN_DLOGF_LOGP ON GN_DLOGF (COD_EMPR, RMT_LOGP);

-- Sequence counters: exactly these three columns, in this order (the insert lists none).
CREATE TABLE GN_CORMT (
    COD_EMPR NUMBER(5)     NOT NULL,
    NOM_TABL VARCHAR2(30)  NOT NULL,
    RMT_MAXI NUMBER(10)    NOT NULL,
    PRIMARY KEY (COD_EMPR, NOM_TABL)
);

-- Countries.
CREATE TABLE gn_paise (
    cod_pais NUMBER(5)     NOT NULL PRIMARY KEY,
    nom_pais VARCHAR2(40)  NOT NULL,
    abr_pais VARCHAR2(8),
    ind_pais NUMBER(10),
    cod_mone NUMBER(5),
    act_usua VARCHAR2(8),
    act_hora DATE,
    act_esta VARCHAR2(1)
);

-- Political divisions: departments (cod_mpio 0), municipalities (cod_loca 0) and localities.
CREATE TABLE gn_divip (
    cod_pais NUMBER(5)     NOT NULL REFERENCES gn_paise (cod_pais),
    cod_dpto NUMBER(5)     NOT NULL,
    cod_mpio NUMBER(5)     DEFAULT 0 NOT NULL,
    cod_loca NUMBER(5)     DEFAULT 0 NOT NULL,
    nom_mpio VARCHAR2(30)  NOT NULL,
    act_usua VARCHAR2(8),
    act_hora DATE,
    act_esta VARCHAR2(1),
    PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca)
);

CREATE SEQUENCE GN_DLOGE_SEQ START WITH 1 INCREMENT BY 1 CACHE 50;

CREATE OR REPLACE TRIGGER GN_DLOGE_RMT
BEFORE INSERT ON GN_DLOGE
FOR EACH ROW
BEGIN
    IF :NEW.RMT_ERRO IS NULL OR :NEW.RMT_ERRO = 0 THEN
        :NEW.RMT_ERRO := GN_DLOGE_SEQ.NEXTVAL;
    END IF;
END;
/

CREATE SEQUENCE BP_MVDES_SEQ START WITH 1 INCREMENT BY 1 CACHE 50;

CREATE OR REPLACE TRIGGER BP_MVDES_RMT
BEFORE INSERT ON BP_MVDES
FOR EACH ROW
BEGIN
    IF :NEW.RMT_MOVI IS NULL OR :NEW.RMT_MOVI = 0 THEN
        :NEW.RMT_MOVI := BP_MVDES_SEQ.NEXTVAL;
    END IF;
END;
/
