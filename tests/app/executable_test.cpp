// The real executable: exit statuses, headless start and stop, what it prints.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/process.h"
#include "support/server_launcher.h"
#include "service/test_client.h"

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
