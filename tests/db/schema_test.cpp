// The demo database (db/schema.sql, db/demo.sql, loaded by scripts/test) against the statements
// the order server's handlers run: every table and column they name must be there, and the demo
// data must let a device log in, find a customer and order products at once.
#include <gtest/gtest.h>

#include "db/catalog.h"
#include "db/error.h"
#include "db/statement.h"
#include "support/test_database.h"

namespace tolvanor::db {
namespace {

using testing::DatabaseTest;

// Statements as the handlers write them (lines joined with CR LF); values the handlers paste
// into the text are written as literals.
const char* const kHandlerStatements[] = {
    "SELECT * FROM paramgerais where CodFilial=1",
    "SELECT codfunc,ativo,nome FROM cadfunc\r\nwhere Email=:Email\r\nand SenhaVendedor=:Senha",
    "select* from log_tavrin\r\nwhere id=0",
    "insert into log_tavrin (iMei,usuario,DtConexao,HrConexao) values (:iMei,:usuario,:DtConexao,:HrConexao)",
    "select CriticarEstoqueAPP,AlteraPrecoAPP,DescontoProdAPP,TipoTabelaAPP\r\n from paramgerais \r\n WHERE CodFilial=1",
    "select numped from pedido where numpedtab=:numpedtab\r\nand dtpedido=:dtpedido\r\nand codfunc=:codfunc\r\n"
    "order by numped desc\r\nlimit 1",
    "select CODCLI from cadcliente where cpf=:cpf\r\nor cnpj=:cpf",
    "select  EspanholAPP from paramgerais where CodFilial=1",
    "select PedidosOrcamentoAPP from paramgerais where CodFilial=1",
    "insert into pedido \r\n(dtpedido,hrpedido,CodForma,CodMoeda,vlliquido,vltotal,numpedtab,codfunc,codclitab,codcli,"
    "tipopedido,Estatistica,obs2,codtab)\r\nvalues\r\n(:dtpedido,:hrpedido,:CodForma,:CodMoeda,:vlliquido,:vltotal,"
    ":numpedtab,:codfunc,:codclitab,:codcli,:tipopedido,:Estatistica,:obs2,:codtab)",
    "select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais",
    "insert into pedidoitens\r\n(codcli,numped,dtpedido,codprod,codfunc,qt,punit,vlliq,numitem,promocao)\r\n values \r\n"
    "(:codcli,:numped,:dtpedido,:codprod,:codfunc,:qt,:punit,:vlliq,:numitem,:promocao)",
    "select * from pedidoitens\r\nwhere numped in (1,2)",
    "select codprod,qtestoque,pcusto from cadprod\r\n where codprod=:codprod",
    "update pedidoitens set \r\npercomissao=round(5,2)\r\n,pcusto='6.00'\r\n,vllucro= round(10.5,2)\r\n"
    ",perlucro= round(35,2)\r\n,vllucroreal=round(12,2)\r\n,perlucroreal=round(40,2)\r\n,vlcomissao=round(0.5,2)\r\n"
    "where coditem=1",
    "update cadprod set \r\nqtestoque=qtestoque-5\r\nwhere codprod=1001",
    "delete from pedidoitens \r\nwhere coditem=1",
    "update pedidoitens set \r\nqt=2,\r\nvlliq=round(2*10.00,2),\r\npercomissao=round(5,2)\r\n,pcusto='6.00'\r\n"
    ",vlcusto=6.00*2\r\n,vllucro= round(1,2)\r\n,perlucro= round(1,2)\r\n,vllucroreal=round(1,2)\r\n"
    ",perlucroreal=round(1,2)\r\n,vlcomissao=round(1,2)\r\nwhere coditem=1",
    "INSERT INTO ruptura (\r\n CodFilial\r\n,CodProd\r\n,CodCli\r\n,Qt\r\n,Data\r\n,Hora\r\n,CodUsur\r\n,Usuario\r\n"
    ",NumPed\r\n,VLUNIT\r\n) VALUES (\r\n1,\r\n1001,\r\n2,\r\n3,\r\nCURRENT_DATE,\r\nCURRENT_TIME,\r\n0,\r\n"
    "'TAVRIN',\r\n0,\r\n10.00)",
    "select * from cadprod where codprod=1001",
    "select * from cadfunc where codfunc=101",
    "select * from pedido\r\nwhere numped in (1,2)",
    " SELECT sum(pedidoitens.qt),\r\n ifnull((pedido.vldesconto),0) Desconto,\r\n"
    " ifnull(sum(pedidoitens.vlliq),0) TotalReal,\r\n"
    " ifnull(sum(pedidoitens.vlliq),0) - (ifnull((pedido.vldesconto),0)) TotalLiquido    ,\r\n"
    " ifnull(SUM(pedidoitens.vlcusto),0) vlcusto,\r\n ifnull(SUM(pedidoitens.vlcomissao),0) vlcomissao,\r\n"
    " ifnull(SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)),0) VLPCUSTOVENDA,\r\n"
    " ifnull(round( (((SUM(pedidoitens.vlliq))-SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)))*100)"
    "/(SUM(pedidoitens.vlliq)),3),0) PERLUCRO,\r\n"
    " ifnull(SUM(pedidoitens.PCUSTO*pedidoitens.qt),0) VLPCUSTOVENDAREAL,\r\n"
    " IFNULL(SUM(pedidoitens.VLLUCROREAL)-pedido.vldesconto*100/SUM(pedidoitens.vlliq),0) PERLUCROREAL\r\n"
    " FROM pedidoitens,pedido\r\n where pedido.numped=pedidoitens.numped\r\n and pedido.numped=1\r\n"
    " group by pedido.numped",
    "delete from pedido  \r\n WHERE numped=      1",
    "UPDATE pedido SET   \r\n vltotal=           1\r\n,vlliquido=         1\r\n,vlorigin=          1\r\n"
    ",vldesconto=        0\r\n,vlcusto=           1\r\n,vlcomissao=        1\r\n,PercComiss=        (1*100)/1\r\n"
    ",perlucro=          1\r\n,perlucroreal =     1\r\n,vlpcustovenda=     1\r\n,vlpcustovendareal= 1\r\n"
    " WHERE numped=      1",
};

TEST_F(DatabaseTest, SchemaHasEveryTableAndColumnTheHandlersUse) {
  for (const char* sql : kHandlerStatements) {
    Statement s(conn, sql);
    EXPECT_NO_THROW(s.Prepare()) << sql;
  }
  // Columns read from "select *" results.
  const std::pair<const char*, std::vector<const char*>> starColumns[] = {
      {"paramgerais",
       {"VersaoAppNuvela", "VersaoApp", "ExibeEstoqueAPP", "EspanholAPP", "ImportaCidadesAPP"}},
      {"cadprod",
       {"prconcorrente", "percomis", "PerComissExt", "iss", "perinss", "percsll", "perirpj", "percofins",
        "percdebpiscofins", "percustoop", "vlcustooperacional", "percdebicms", "vldebicms", "pcusto"}},
      {"cadfunc", {"tipovendedor"}},
      {"pedidoitens", {"codprod", "punit", "qt", "codfunc", "coditem", "codcli", "PUNIT"}},
      {"pedido", {"NUMPED"}},
  };
  for (const auto& [table, columns] : starColumns) {
    ResultSet rs = conn.Query(std::string("select * from ") + table + " where 1=0");
    for (const char* c : columns) EXPECT_GE(rs.FieldIndex(c), 0) << table << "." << c;
  }
  std::vector<std::string> tables = TableNames(conn);
  for (const char* t : {"paramgerais", "cadfunc", "log_tavrin", "cadcliente", "pedido", "pedidoitens",
                        "cadprod", "ruptura"}) {
    EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end()) << t;
  }
}

TEST_F(DatabaseTest, GeneratedKeysAndDecimalMoney) {
  for (const char* table : {"pedido", "pedidoitens", "log_tavrin"}) {
    ResultSet rs = conn.Query(std::string("select * from ") + table + " where 1=0");
    const wire::TFieldDef& key = rs.Fields()[0];
    EXPECT_TRUE(key.autoIncrement && key.inKey) << table << "." << key.name;
  }
  ResultSet rs = conn.Query("select vltotal, qt, punit from pedido, pedidoitens where 1=0");
  for (const wire::TFieldDef& f : rs.Fields()) {
    EXPECT_EQ(f.type, wire::TFieldType::ovFMTBcd) << f.name;
    EXPECT_EQ(f.size, 2) << f.name;
  }
}

TEST_F(DatabaseTest, DemoDataLetsADeviceStartAtOnce) {
  // Settings of branch 1 with an app version.
  ResultSet settings = conn.Query("SELECT * FROM paramgerais where CodFilial=1");
  ASSERT_TRUE(settings.Next());
  EXPECT_FALSE(settings.FieldByName("VersaoApp").AsString().empty());
  EXPECT_EQ(settings.FieldByName("EspanholAPP").AsString(), "N");

  // An active representative logs in with e-mail and password; the password compares exactly.
  Statement login(conn, "SELECT codfunc,ativo,nome FROM cadfunc\r\nwhere Email=:Email\r\nand SenhaVendedor=:Senha");
  login.ParamByName("Email").SetText("ana.souza@vedaza.example");
  login.ParamByName("Senha").SetText("ana2024");
  ResultSet rep = login.Open();
  ASSERT_TRUE(rep.Next());
  EXPECT_EQ(rep.FieldByName("ativo").AsString(), "S");
  login.ParamByName("Senha").SetText("ANA2024");
  EXPECT_EQ(login.Open().RowCount(), 0u);

  // Customers are found by their formatted tax ids, persons and companies.
  Statement customer(conn, "select CODCLI from cadcliente where cpf=:cpf\r\nor cnpj=:cpf");
  for (const char* id : {"123.456.789-09", "11.222.333/0001-81"}) {
    customer.ParamByName("cpf").SetText(id);
    EXPECT_EQ(customer.Open().RowCount(), 1u) << id;
  }

  // Products in stock with a purchase cost, some with taxes.
  ResultSet products = conn.Query(
      "select count(*), sum(iss is not null or percofins is not null or percdebicms is not null)"
      " from cadprod where qtestoque > 0 and pcusto is not null and prconcorrente is not null");
  ASSERT_TRUE(products.Next());
  EXPECT_GE(products.AsInteger(0), 3);
  EXPECT_GE(products.AsInteger(1), 1);
}

}  // namespace
}  // namespace tolvanor::db
