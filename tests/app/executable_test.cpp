// The real executable: exit statuses, headless start and stop, what it prints.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <array>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/server_launcher.h"
#include "service/curl_client.h"
#include "service/test_client.h"
#include "support/test_certificate.h"

namespace tolvanor::testing {
namespace {

// The environment of every run: nothing of the test's own, no display.
std::vector<std::string> BaseEnv(std::vector<std::string> extra = {}) { return ServerEnvironment(extra); }

TEST(Executable, BadSettingsAndArgumentsExitWithStatus2) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvanor-exe-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bad.toml") << "threads = \"many\"\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* mentions;
  } cases[] = {
      {{"--headless"}, {"TOLVANOR_PORT=abc"}, "TOLVANOR_PORT"},
      {{"--headless"}, {"TOLVANOR_PORT=70000"}, "TOLVANOR_PORT"},
      {{"--headless"}, {"TOLVANOR_CORS=perhaps"}, "TOLVANOR_CORS"},
      {{"--headless", "--config", (dir / "bad.toml").string()}, {}, "TOLVANOR_THREADS"},
      {{"--headless", "--config", (dir / "none.toml").string()}, {}, "none.toml"},
      {{"--no-such-option"}, {}, "--no-such-option"},
      {{"--headless"}, {"TOLVANOR_TLS_CERT=" + (dir / "bad.toml").string()}, "TOLVANOR_TLS_KEY"},
      {{"--headless"}, {"TOLVANOR_TLS_KEY=" + (dir / "bad.toml").string()}, "TOLVANOR_TLS_CERT"},
      {{"--headless"},
       {"TOLVANOR_TLS_CERT=" + (dir / "none.pem").string(), "TOLVANOR_TLS_KEY=" + (dir / "bad.toml").string()},
       "TOLVANOR_TLS_CERT"},
      {{"--headless"}, {"TOLVANOR_ADMIN_PORT=8o83"}, "TOLVANOR_ADMIN_PORT"},
      {{"--headless"}, {"TOLVANOR_ADMIN_PORT=1", "TOLVANOR_ADMIN_ADDRESS=admin.example"}, "TOLVANOR_ADMIN_ADDRESS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mentions);
    Process p(TOLVANOR_EXE, c.args, BaseEnv(c.env));
    EXPECT_EQ(p.Wait(), 2);
    EXPECT_NE(p.Errors().find(c.mentions), std::string::npos) << p.Errors();
  }
  std::filesystem::remove_all(dir);
}

TEST(Executable, HeadlessServesAndStopsCleanlyOnSigintAndSigterm) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const auto port = FreePort();
    // No display and no --headless: it says so once and runs headless.
    Process p(TOLVANOR_EXE, {}, BaseEnv({"TOLVANOR_PORT=" + std::to_string(port), "TOLVANOR_DB_PASSWORD=Db-Secret-1",
                                         "TOLVANOR_AUTH_PASSWORD=Auth-Secret-2", "TOLVANOR_CRYPT_KEY=Key-Secret-3"}));
    ASSERT_TRUE(p.WaitForLine("listening on port " + std::to_string(port))) << p.Errors();
    EXPECT_EQ(Get(port, "/").result_int(), 401);  // every request is authenticated
    // "tolvanor:Auth-Secret-2"
    auto reply = Get(port, "/", "Authorization: Basic dG9sdmFub3I6QXV0aC1TZWNyZXQtMg==\r\n");
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply[boost::beast::http::field::content_type], "text/html");
    EXPECT_NE(reply.body().find("Server Status - Online"), std::string::npos);
    TestConnection idle(port);  // an open keep-alive connection does not hold the stop up
    p.Signal(signal);
    EXPECT_EQ(p.Wait(), 0) << p.Errors();
    EXPECT_TRUE(idle.ServerCloses());
    const std::string& out = p.Errors();
    auto first = out.find("no display");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("no display", first + 1), std::string::npos);
    EXPECT_EQ(out.find("Secret"), std::string::npos) << out;
  }
}

// TLS from the settings, and the access log: one line per request, never a query or a header.
TEST(Executable, TlsAndTheAccessLogFromTheSettings) {
  auto dir = std::filesystem::temp_directory_path() / ("tolvanor-exe-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const TestCertificate cert = MakeTestCertificate(dir);
  const auto port = FreePort();
  Process p(TOLVANOR_EXE, {"--headless"},
            BaseEnv({"TOLVANOR_PORT=" + std::to_string(port), "TOLVANOR_AUTH_PASSWORD=Auth-Secret-2",
                     "TOLVANOR_TLS_CERT=" + cert.cert.string(), "TOLVANOR_TLS_KEY=" + cert.key.string(),
                     "TOLVANOR_ACCESS_LOG=true"}));
  ASSERT_TRUE(p.WaitForLine("listening on port " + std::to_string(port))) << p.Errors();
  const std::string auth = BasicAuth("tolvanor", "Auth-Secret-2");
  const std::string ca = cert.cert.string();
  long connections = 0;
  auto replies = SendAll(port,
                         {{.target = "/", .headers = {auth}, .caFile = ca},
                          {.target = "/nosuchname?password=Query-Secret-4&x=1", .headers = {auth}, .caFile = ca},
                          {.method = "HEAD", .target = "/", .headers = {auth}, .caFile = ca}},
                         &connections);
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_NE(replies[0].body.find("Server Status - Online"), std::string::npos);
  EXPECT_EQ(replies[2].status, 200);
  EXPECT_THROW(Send(port, {.target = "/", .headers = {auth}}), std::runtime_error);  // plain HTTP
  EXPECT_EQ(Send(port, {.target = "/", .caFile = ca}).status, 401);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Errors();

  std::vector<std::string> lines;
  std::istringstream in(p.Errors());
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("tolvanor:")) lines.push_back(line);
  }
  const std::string size = std::to_string(replies[0].body.size());
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 (\S+) (\S+) (\d{3}) (\d+) \d+\.\d{3})");
  const std::vector<std::array<std::string, 4>> expected = {
      {"GET", "/", "200", size}, {"GET", "/nosuchname", std::to_string(replies[1].status), std::to_string(replies[1].body.size())},
      {"HEAD", "/", "200", "0"}, {"GET", "/", "401", "-"}};
  ASSERT_EQ(lines.size(), expected.size()) << p.Errors();  // the plain HTTP attempt never became a request
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[1], expected[i][0]) << lines[i];
    EXPECT_EQ(m[2], expected[i][1]) << lines[i];
    EXPECT_EQ(m[3], expected[i][2]) << lines[i];
    if (expected[i][3] != "-") {
      EXPECT_EQ(m[4], expected[i][3]) << lines[i];
    }
  }
  EXPECT_EQ(p.Errors().find("Secret"), std::string::npos) << p.Errors();
  EXPECT_EQ(p.Errors().find("Authorization"), std::string::npos) << p.Errors();
  std::filesystem::remove_all(dir);
}

TEST(Executable, HeadlessWithThePortTakenExitsWithTheError) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
  Process p(TOLVANOR_EXE, {"--headless"},
            BaseEnv({"TOLVANOR_PORT=" + std::to_string(taken.local_endpoint().port())}));
  auto status = p.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(p.Errors().find("Address already in use"), std::string::npos) << p.Errors();
}

}  // namespace
}  // namespace tolvanor::testing
