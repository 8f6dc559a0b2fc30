// GetNumPed on a TDM_RDW per request with the server's clock set by the test.
#include <gtest/gtest.h>

#include <string>

#include "db/statement.h"
#include "orders/handler_test.h"
#include "orders/server_time.h"
#include "service/status_texts.h"

namespace tolvanor::orders {
namespace {

using testing::Items;
using testing::OrdersHandlerTest;
using testing::EventReply;

const db::Date kToday{2024, 2, 29};
const db::Date kYesterday{2024, 2, 28};

class GetNumPed : public OrdersHandlerTest {
 protected:
  std::int64_t StoreHeader(const std::string& numpedtab, const db::Date& day, int codfunc) {
    db::Statement ins(conn, "insert into pedido (numpedtab, dtpedido, codfunc) values (:n, :d, :f)");
    ins.ParamByName("n").SetText(numpedtab);
    ins.ParamByName("d").SetDate(day);
    ins.ParamByName("f").SetInteger(codfunc);
    return static_cast<std::int64_t>(ins.Execute().lastInsertId);
  }
  static EventReply Ask(TDM_RDW& dm, const db::DateTime& now, const Items& query) {
    dm.Clock = ServerClock([now] { return now; });
    return Call(dm, "GetNumPed", query);
  }
  EventReply Ask(const db::DateTime& now, const Items& query) { return Ask(*Module(), now, query); }
};

// DataSetNumPed as the app reads it: the dataware record of a one-column result "cliente".
std::string DataSetNumPed(const std::string& lines) {
  return "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", "
         "\"ValueType\":\"ovDataSet\", \"cliente\":[{\"fields\":[{\"Field\":\"numped\", \"Type\":\"ftAutoInc\", "
         "\"Primary\":\"S\", \"Required\":\"N\", \"Size\":0, \"Precision\":0, \"ReadOnly\":\"S\", "
         "\"Autogeneration\":\"S\"}], \"buildside\":\"D\"}, {\"lines\":[" + lines + "]}]}";
}

TEST_F(GetNumPed, AnswersTheHighestNumberOfTodaysHeaderOfTheRepresentative) {
  StoreHeader("T-1", kToday, 101);
  const std::int64_t later = StoreHeader("T-1", kToday, 101);
  StoreHeader("T-1", kToday, 102);      // another representative
  StoreHeader("T-1", kYesterday, 101);  // another day
  StoreHeader("T-10", kToday, 101);     // another device number
  // The date the app sends is not what is looked up.
  EventReply r = Ask({kToday, {9, 30, 0}}, {{"numpedtab", "T-1"}, {"codfunc", "101"}, {"dtpedido", "2020-01-01"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.jsonMode, wire::TJsonMode::jmDataware);
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_EQ(r.Value("NumPedido"), std::to_string(later));
  EXPECT_EQ(r.Param("NumPedido").AsInteger(), later);
  EXPECT_EQ(r.Value("DataSetNumPed"), DataSetNumPed("{\"line0\":[" + std::to_string(later) + "]}"));
}

TEST_F(GetNumPed, HeaderOfYesterdayIsNotFoundAfterMidnight) {
  const std::int64_t numped = StoreHeader("T-7", kYesterday, 101);
  const Items query{{"numpedtab", "T-7"}, {"codfunc", "101"}, {"dtpedido", "2024-02-28"}};
  EXPECT_EQ(Ask({kYesterday, {23, 59, 59}}, query).Value("NumPedido"), std::to_string(numped));
  EventReply r = Ask({kToday, {0, 0, 0}}, query);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Value("NumPedido"), "0");
  EXPECT_EQ(r.Value("DataSetNumPed"), DataSetNumPed(""));
}

TEST_F(GetNumPed, WithoutDeviceNumberOrWithAFailingLookupNothingIsWritten) {
  const std::int64_t numped = StoreHeader("T-1", kToday, 101);
  // One instance for all calls: an earlier lookup must not answer a later call.
  auto dm = Module();
  const db::DateTime now{kToday, {10, 0, 0}};
  ASSERT_EQ(Ask(*dm, now, {{"numpedtab", "T-1"}, {"codfunc", "101"}}).Value("NumPedido"), std::to_string(numped));
  struct Case {
    Items query;
    int status;
  } cases[] = {
      {{{"codfunc", "101"}}, 200},                          // no numpedtab at all
      {{{"numpedtab", ""}, {"codfunc", "101"}}, 200},
      {{{"numpedtab", ""}, {"codfunc", "abc"}}, 200},       // codfunc is not read without a number
      {{{"numpedtab", "T-1"}, {"codfunc", "abc"}}, 500},    // and fails the call with one
  };
  for (const Case& c : cases) {
    EventReply r = Ask(*dm, now, c.query);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Value("NumPedido"), "<unwritten>");
    EXPECT_EQ(r.Value("DataSetNumPed"), "<unwritten>");
  }
  // A database failure is swallowed as well.
  Exec("DROP TABLE pedido");
  EventReply r = Ask(*dm, now, {{"numpedtab", "T-1"}, {"codfunc", "101"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, service::kStatusOK);
  EXPECT_EQ(r.Value("NumPedido"), "<unwritten>");
  EXPECT_EQ(r.Value("DataSetNumPed"), "<unwritten>");
}

}  // namespace
}  // namespace tolvanor::orders
