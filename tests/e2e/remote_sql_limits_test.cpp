// Remote SQL with its own limits, over HTTP against the real executable: its own credential
// (the devices' one refused for it, both good for everything else), its own database account,
// the concurrency cap that keeps workers free for devices, and the audit trail.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "pooler_fields.h"
#include "pooler/audit_log.h"
#include "pooler/pooler_service_methods.h"
#include "pooler/pooler_test.h"
#include "service/test_client.h"
#include "support/process.h"
#include "support/server_launcher.h"
#include "support/upload_requests.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"

namespace tolvanor::testing {
namespace {

constexpr const char* kDevice = "desk:dev-Pw";
constexpr const char* kSql = "backoffice:sql-Pw";

// Every parameter any remote SQL method reads outside its guard, and a statement.
Fields SqlFrame(std::string_view sql, Fields more = {}) {
  Fields f{{"Execute", Flag("Execute", false)}, {"rdwtablename", Text("rdwtablename", "item")}, {"SQL", Text("SQL", sql)}};
  f.insert(f.end(), more.begin(), more.end());
  return Frame(std::move(f));
}

class RemoteSqlLimits : public PoolerServerTest {
 protected:
  void SetUp() override {
    PoolerDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    // Remote SQL's own account: it may read this test's database, nothing more.
    account_ = "t_bo_" + std::to_string(::getpid());
    db::Connection admin(TestDatabaseSettings());
    admin.Execute("DROP USER IF EXISTS '" + account_ + "'@'localhost'");
    admin.Execute("CREATE USER '" + account_ + "'@'localhost' IDENTIFIED BY 'bo-Pw'");
    admin.Execute("GRANT SELECT ON " + Settings().database + ".* TO '" + account_ + "'@'localhost'");
    audit_ = std::filesystem::temp_directory_path() / ("tolvanor-audit-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(audit_);
    StartServer({"TOLVANOR_THREADS=4", "TOLVANOR_AUTH_USER=desk", "TOLVANOR_AUTH_PASSWORD=dev-Pw",
                 "TOLVANOR_POOLER_AUTH_USER=backoffice", "TOLVANOR_POOLER_AUTH_PASSWORD=sql-Pw",
                 "TOLVANOR_POOLER_DB_USER=" + account_, "TOLVANOR_POOLER_DB_PASSWORD=bo-Pw",
                 "TOLVANOR_POOLER_MAX_CONCURRENT=1", "TOLVANOR_AUDIT_LOG=" + audit_.string(),
                 "TOLVANOR_REPLY_BUDGET=1000000"});
  }
  void TearDown() override {
    PoolerServerTest::TearDown();
    db::Connection admin(TestDatabaseSettings());
    if (!account_.empty()) admin.Execute("DROP USER IF EXISTS '" + account_ + "'@'localhost'");
    std::filesystem::remove(audit_);
    std::filesystem::remove(audit_.string() + ".1");
  }

  Reply Post(std::string_view method, std::string_view auth, const Fields& fields) {
    TestConnection c(port_);
    c.Send(upload::PostRequest(method, auth, fields));
    return c.Read();
  }
  // "Error" and the decoded "MessageError" of a 200 reply.
  std::pair<bool, std::string> Outcome(const Reply& r) {
    wire::TDWParams params = ReplyParams(r.body());
    return {params.Param("Error").AsBoolean(), wire::DecodeStrings(params.Param("MessageError").AsString())};
  }
  std::vector<std::string> AuditLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string account_;
  std::filesystem::path audit_;
};

TEST_F(RemoteSqlLimits, EachRemoteSqlMethodTakesItsOwnCredentialOnly) {
  for (const pooler::TPoolerMethod& method : pooler::PoolerMethods()) {
    if (!method.remoteSql) continue;
    SCOPED_TRACE(method.name);
    const Fields fields = SqlFrame("select 1");
    EXPECT_EQ(Post(method.name, kDevice, fields).result_int(), 401);
    EXPECT_EQ(Post(method.name, "backoffice:wrong", fields).result_int(), 401);
    EXPECT_EQ(Post(method.name, kSql, fields).result_int(), 200);
  }
  // Everything else takes both credentials: the method lists, and the devices' events.
  for (const char* name : {"GetPoolerList", "GetServerEventsList", "GetNumPed"}) {
    SCOPED_TRACE(name);
    for (const char* auth : {kDevice, kSql}) EXPECT_NE(Post(name, auth, SqlFrame("")).result_int(), 401) << auth;
    EXPECT_EQ(Post(name, "desk:wrong", SqlFrame("")).result_int(), 401);
  }
}

TEST_F(RemoteSqlLimits, RemoteSqlRunsWithItsOwnAccount) {
  auto [error, message] = Outcome(Post("ExecuteCommandPureJSON", kSql, SqlFrame("select current_user()")));
  EXPECT_FALSE(error) << message;
  const Reply write = Post("ExecuteCommandPureJSON", kSql,
                           SqlFrame("delete from item", {{"Execute", Flag("Execute", true)}}));
  std::tie(error, message) = Outcome(write);
  EXPECT_TRUE(error);
  EXPECT_NE(message.find("DELETE command denied to user '" + account_ + "'"), std::string::npos) << message;
  EXPECT_EQ(Scalar("select count(*) from item"), "2");
}

// One call over the cap waits briefly, then gets the "busy" error; devices' events still find
// a worker meanwhile, and the next call after the running one ended goes through.
TEST_F(RemoteSqlLimits, CallsOverTheConcurrencyCapGetBusy) {
  auto slow = std::async(std::launch::async, [&] { return Post("ExecuteCommandPureJSON", kSql, SqlFrame("select sleep(4)")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto started = std::chrono::steady_clock::now();
  const Reply event = Post("GetNumPed", kDevice, SqlFrame(""));
  EXPECT_NE(event.result_int(), 401);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  auto [error, message] = Outcome(Post("ExecuteCommandPureJSON", kSql, SqlFrame("select 1")));
  EXPECT_TRUE(error);
  EXPECT_EQ(message, pooler::kRemoteSqlBusy);
  std::tie(error, message) = Outcome(slow.get());
  EXPECT_FALSE(error) << message;
  std::tie(error, message) = Outcome(Post("ExecuteCommandPureJSON", kSql, SqlFrame("select 1")));
  EXPECT_FALSE(error) << message;
}

// A reply its client does not take holds the server-wide budget: a new call waits, then fails
// clearly; once that client is gone, calls go through again.
TEST_F(RemoteSqlLimits, RepliesWaitingForSlowReadersHoldTheBudget) {
  // A client that takes the first bytes of its 27 MB reply, then no more.
  const int stuck = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      upload::PostRequest("ExecuteCommandPureJSON", kSql, SqlFrame("select repeat('x', 1000000) from seq_1_to_20"));
  ASSERT_EQ(::send(stuck, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char first[16];
  ASSERT_GT(::recv(stuck, first, sizeof first, 0), 0);  // answered: the reply is being written
  auto [error, message] = Outcome(Post("ExecuteCommandPureJSON", kSql, SqlFrame("select 1")));
  EXPECT_TRUE(error);
  EXPECT_EQ(message, pooler::kRepliesBusy);
  ::close(stuck);  // the client hangs up: its reply is dropped
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::tie(error, message) = Outcome(Post("ExecuteCommandPureJSON", kSql, SqlFrame("select 1")));
  EXPECT_FALSE(error) << message;
}

// One line per call after it ended: a success, a failure with its error, a statement cut at its
// limit; parameter values never appear. SIGHUP opens the file anew after it was moved away.
TEST_F(RemoteSqlLimits, AuditLinesOfSuccessFailureAndHugeStatement) {
  const std::string huge = "select '" + std::string(10000, 'h') + "'";
  const std::string params = ParamsText({{"code", wire::TObjectValue::ovString, "S3cr3t-value", false}});
  Post("ExecuteCommandJSON", kSql, SqlFrame("select :code", {{"Params", Text("Params", params)}}));
  Post("ExecuteCommandPureJSON", kSql, SqlFrame("select * from missing_table"));
  Post("ExecuteCommandPureJSON", kSql, SqlFrame(huge));
  const std::vector<std::string> lines = AuditLines(audit_);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("{\"time\":\"20")) << line;
    EXPECT_NE(line.find("\"client\":\"127.0.0.1\",\"user\":\"backoffice\""), std::string::npos) << line;
    EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
  }
  EXPECT_NE(lines[0].find("\"method\":\"ExecuteCommandJSON\",\"statement\":\"select :code\",\"statement_cut\":false,"
                          "\"rows\":1,"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"outcome\":\"ok\",\"error\":\"\"}"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"outcome\":\"error\",\"error\":\"Table '" + Settings().database +
                          ".missing_table' doesn't exist\"}"),
            std::string::npos)
      << lines[1];
  const std::string cut = huge.substr(0, pooler::kAuditStatementLimit);
  EXPECT_NE(lines[2].find("\"statement\":\"" + cut + "\",\"statement_cut\":true"), std::string::npos);

  // logrotate moves the file away and sends SIGHUP: the next line goes to a new file.
  std::filesystem::rename(audit_, audit_.string() + ".1");
  server_->Signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Post("GetTableNames", kSql, SqlFrame(""));
  EXPECT_EQ(AuditLines(audit_.string() + ".1").size(), 3u);
  const std::vector<std::string> fresh = AuditLines(audit_);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].find("\"method\":\"GetTableNames\""), std::string::npos) << fresh[0];
}

}  // namespace
}  // namespace tolvanor::testing
