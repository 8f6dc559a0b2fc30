-- The tables of the back-office database "vedaza" that the order server reads and writes, with
-- the columns it uses (and a few descriptive ones beside them). The back-office system owns the
-- real schema; this one lets the server run and be tested against a real database.
-- Money and quantities are DECIMAL(15,2); percentages DECIMAL(15,4) where the server stores
-- computed ratios. Flags are the texts 'S' and 'N'.

SET NAMES utf8mb4;

-- General settings, one row per branch (CodFilial).
CREATE TABLE paramgerais (
  CodFilial           INT          NOT NULL,
  VersaoAppNuvela     VARCHAR(20)  NULL,
  VersaoApp           VARCHAR(20)  NULL,
  ExibeEstoqueAPP     CHAR(1)      NULL,
  EspanholAPP         CHAR(1)      NULL,
  ImportaCidadesAPP   CHAR(1)      NULL,
  CriticarEstoqueAPP  CHAR(1)      NULL,
  AlteraPrecoAPP      CHAR(1)      NULL,
  DescontoProdAPP     CHAR(1)      NULL,
  TipoTabelaAPP       VARCHAR(10)  NULL,
  PedidosOrcamentoAPP CHAR(1)      NULL,
  CortarEstoqueAPP    CHAR(1)      NULL,
  PRIMARY KEY (CodFilial)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Staff, sales representatives among them. The e-mail compares without case; the password
-- column is binary-collated so that the login compares it exactly.
CREATE TABLE cadfunc (
  codfunc       INT          NOT NULL AUTO_INCREMENT,
  nome          VARCHAR(60)  NOT NULL DEFAULT '',
  Email         VARCHAR(120) NULL,
  SenhaVendedor VARCHAR(60)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL,
  ativo         CHAR(1)      NOT NULL DEFAULT 'S',
  tipovendedor  CHAR(1)      NULL COMMENT 'I = internal representative, anything else external',
  PRIMARY KEY (codfunc),
  KEY cadfunc_email (Email)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Connection log: one row per login attempt of a device.
CREATE TABLE log_tavrin (
  id        INT          NOT NULL AUTO_INCREMENT,
  iMei      VARCHAR(255) NULL,
  usuario   VARCHAR(60)  NULL,
  DtConexao DATE         NULL,
  HrConexao DATETIME     NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Customers. Tax ids are stored formatted: cpf as 000.000.000-00, cnpj as 00.000.000/0000-00.
CREATE TABLE cadcliente (
  CODCLI  INT          NOT NULL AUTO_INCREMENT,
  nome    VARCHAR(80)  NOT NULL DEFAULT '',
  cpf     VARCHAR(20)  NULL,
  cnpj    VARCHAR(20)  NULL,
  cidade  VARCHAR(60)  NULL,
  uf      CHAR(2)      NULL,
  PRIMARY KEY (CODCLI),
  KEY cadcliente_cpf (cpf),
  KEY cadcliente_cnpj (cnpj)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Products, with stock, purchase cost, reference price, commission and tax percentages.
CREATE TABLE cadprod (
  codprod            INT           NOT NULL,
  descricao          VARCHAR(100)  NOT NULL DEFAULT '',
  unidade            VARCHAR(6)    NULL,
  qtestoque          DECIMAL(15,2) NOT NULL DEFAULT 0,
  pcusto             DECIMAL(15,2) NULL,
  prconcorrente      DECIMAL(15,2) NULL,
  percomis           DECIMAL(15,2) NULL,
  PerComissExt       DECIMAL(15,2) NULL,
  iss                DECIMAL(15,2) NULL,
  perinss            DECIMAL(15,2) NULL,
  percsll            DECIMAL(15,2) NULL,
  perirpj            DECIMAL(15,2) NULL,
  percofins          DECIMAL(15,2) NULL,
  percdebpiscofins   DECIMAL(15,2) NULL,
  percustoop         DECIMAL(15,2) NULL,
  vlcustooperacional DECIMAL(15,2) NULL,
  percdebicms        DECIMAL(15,2) NULL,
  vldebicms          DECIMAL(15,2) NULL,
  PRIMARY KEY (codprod)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Order headers; numped is the central order number the database assigns.
CREATE TABLE pedido (
  numped            INT           NOT NULL AUTO_INCREMENT,
  numpedtab         VARCHAR(30)   NULL COMMENT 'the order number on the device',
  dtpedido          DATE          NULL,
  hrpedido          TIME          NULL,
  CodForma          INT           NULL,
  CodMoeda          INT           NULL,
  vltotal           DECIMAL(15,2) NULL,
  vlliquido         DECIMAL(15,2) NULL,
  codfunc           INT           NULL,
  codclitab         VARCHAR(30)   NULL,
  codcli            INT           NULL,
  tipopedido        CHAR(1)       NULL COMMENT 'O budget, E or B by the device order type',
  Estatistica       CHAR(1)       NULL,
  obs2              TEXT          NULL,
  codtab            VARCHAR(30)   NULL,
  vldesconto        DECIMAL(15,2) NULL,
  vlorigin          DECIMAL(15,2) NULL,
  vlcusto           DECIMAL(15,2) NULL,
  vlcomissao        DECIMAL(15,2) NULL,
  PercComiss        DECIMAL(15,4) NULL,
  perlucro          DECIMAL(15,4) NULL,
  perlucroreal      DECIMAL(15,4) NULL,
  vlpcustovenda     DECIMAL(15,2) NULL,
  vlpcustovendareal DECIMAL(15,2) NULL,
  PRIMARY KEY (numped),
  KEY pedido_device (numpedtab, dtpedido, codfunc)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Order items; coditem is assigned by the database.
CREATE TABLE pedidoitens (
  coditem      INT           NOT NULL AUTO_INCREMENT,
  numped       INT           NULL,
  codcli       INT           NULL,
  dtpedido     DATE          NULL,
  codprod      INT           NULL,
  codfunc      INT           NULL,
  qt           DECIMAL(15,2) NULL,
  punit        DECIMAL(15,2) NULL,
  vlliq        DECIMAL(15,2) NULL,
  numitem      INT           NULL,
  promocao     VARCHAR(10)   NULL,
  percomissao  DECIMAL(15,2) NULL,
  pcusto       DECIMAL(15,2) NULL,
  vlcusto      DECIMAL(15,2) NULL,
  vllucro      DECIMAL(15,2) NULL,
  perlucro     DECIMAL(15,2) NULL,
  vllucroreal  DECIMAL(15,2) NULL,
  perlucroreal DECIMAL(15,2) NULL,
  vlcomissao   DECIMAL(15,2) NULL,
  PRIMARY KEY (coditem),
  KEY pedidoitens_numped (numped)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Stock shortages: what could not be supplied when items were cut down to the stock.
CREATE TABLE ruptura (
  CodRuptura INT           NOT NULL AUTO_INCREMENT,
  CodFilial  INT           NULL,
  CodProd    INT           NULL,
  CodCli     INT           NULL,
  Qt         DECIMAL(15,2) NULL,
  Data       DATE          NULL,
  Hora       TIME          NULL,
  CodUsur    INT           NULL,
  Usuario    VARCHAR(30)   NULL,
  NumPed     INT           NULL,
  VLUNIT     DECIMAL(15,2) NULL,
  PRIMARY KEY (CodRuptura)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
