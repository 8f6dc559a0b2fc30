// The installation's own files are never served as fallback files: by default none are (the
// executable's folder holds the settings file with its passwords, and in a build tree
// CMakeCache.txt), and the settings file is refused even inside the folder the operator names.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "service/curl_client.h"
#include "service/test_client.h"

namespace tolvanor::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPasswordInFile = "toml-secret-7";

struct Served {
  std::string target;
  long status;
};

class SecretFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the installation in a folder of its own: the executable (a hard link, so that
    // it finds its settings beside it), its settings file and a file meant for devices.
    const fs::path exe(TOLVANOR_EXE);
    dir_ = exe.parent_path() / ("secret-files-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::error_code ec;
    fs::create_hard_link(exe, dir_ / "tolvanor", ec);
    if (ec) fs::copy_file(exe, dir_ / "tolvanor");
    std::ofstream(dir_ / "tolvanor.toml") << "db_password = \"" << kPasswordInFile << "\"\n";
    std::ofstream(dir_ / "other.toml") << "auth_user = \"device\"\ndb_password = \"" << kPasswordInFile << "\"\n";
    std::ofstream(dir_ / "readme.txt") << "for devices\n";
    fs::create_hard_link(dir_ / "other.toml", dir_ / "hard.toml", ec);
    fs::create_symlink(dir_ / "other.toml", dir_ / "soft.toml");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts `exe` with `args` and the extra environment, asks for every target with valid
  // credentials and checks the status; no refused reply may carry the file's contents.
  void Check(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
             const std::vector<Served>& cases) {
    const std::uint16_t port = FreePort();
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "TOLVANOR_THREADS=2", "TOLVANOR_ADMIN_PORT=0",
                                 "TOLVANOR_PORT=" + std::to_string(port),
                                 "TOLVANOR_AUTH_USER=device", "TOLVANOR_AUTH_PASSWORD=pw"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<std::string> all{"--headless"};
    all.insert(all.end(), args.begin(), args.end());
    Process server(exe.string(), all, env);
    ASSERT_TRUE(server.WaitForLine("listening on port " + std::to_string(port))) << server.Errors();
    for (const Served& c : cases) {
      HttpReply reply = Send(port, HttpRequest{.target = c.target, .headers = {BasicAuth("device", "pw")}});
      EXPECT_EQ(reply.status, c.status) << c.target;
      if (c.status != 200) {
        EXPECT_EQ(reply.body.find(kPasswordInFile), std::string::npos) << c.target;
        EXPECT_EQ(reply.body.find("CMAKE_"), std::string::npos) << c.target;
      }
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Errors();
  }

  fs::path dir_;
};

TEST_F(SecretFiles, NoFallbackFilesWithoutAFolderNamedForThem) {
  // The build tree's executable: CMakeCache.txt lies beside it.
  ASSERT_TRUE(fs::exists(fs::path(TOLVANOR_EXE).parent_path() / "CMakeCache.txt"));
  Check(TOLVANOR_EXE, {}, {}, {{"/CMakeCache.txt", 404}, {"/CTestTestfile.cmake", 404}});
  // An installation whose settings file lies beside the executable (and is read from there).
  Check(dir_ / "tolvanor", {}, {}, {{"/tolvanor.toml", 404}, {"/other.toml", 404}, {"/readme.txt", 404}});
}

TEST_F(SecretFiles, TheSettingsFileIsNeverServedFromTheFilesFolder) {
  const std::string files = "TOLVANOR_FILES_DIR=" + dir_.string();
  // Settings read from beside the executable.
  Check(dir_ / "tolvanor", {}, {files}, {{"/readme.txt", 200}, {"/tolvanor.toml", 404}, {"/other.toml", 200}});
  // Settings named on the command line: that file, links to it and the one beside the
  // executable are all refused; the folder's other files are served.
  Check(dir_ / "tolvanor", {"--config", (dir_ / "other.toml").string()}, {files},
        {{"/readme.txt", 200},
         {"/other.toml", 404},
         {"/hard.toml", 404},
         {"/soft.toml", 404},
         {"/tolvanor.toml", 404}});
}

}  // namespace
}  // namespace tolvanor::testing
