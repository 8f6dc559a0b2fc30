#include "app/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tolvanor::app {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tolvanor-settings-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  Environment Env() {
    return [this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
  }
  Settings Load(std::optional<std::string> config = std::nullopt) { return LoadSettings(config, Env(), dir_.string()); }
  // The error of a load that must fail.
  SettingsError LoadError(std::optional<std::string> config = std::nullopt) {
    try {
      Load(config);
    } catch (const SettingsError& e) {
      return e;
    }
    ADD_FAILURE() << "loaded without error";
    return SettingsError("", "");
  }

  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
};

// The defaults are pinned against the packaged settings file (below), which shows every one but
// the two built-in passwords and the unset pool size: those are pinned here.
TEST_F(SettingsTest, DefaultsTheSettingsFileCannotShow) {
  Settings s = Load();
  EXPECT_EQ(s.authPassword, "qolvy");
  EXPECT_EQ(s.dbPassword, "2046381pd");
  EXPECT_FALSE(s.dbPoolSize.has_value());  // as many as there are worker threads
}

TEST_F(SettingsTest, FileOverridesDefaultsAndEnvironmentOverridesFile) {
  std::string file = WriteFile("a.toml",
                               "port = 9000\nthreads = 8\ndb_name = \"vendas\"\ncors = true\n"
                               "db_password = \"from-file\"\nbody_limit = 1024\ndb_timeout = 5\ndb_pool_size = 0\n"
                               "admin_port = 0\nadmin_address = \"::1\"\naddress = \"127.0.0.1\"\n");
  env_ = {{"TOLVANOR_PORT", "9100"}, {"TOLVANOR_DB_PASSWORD", "from-env"}, {"TOLVANOR_DB_SOCKET", "/run/db.sock"}};
  Settings s = Load(file);
  EXPECT_EQ(s.port, 9100);             // environment
  EXPECT_EQ(s.threads, 8);             // file
  EXPECT_EQ(s.dbName, "vendas");       // file
  EXPECT_TRUE(s.cors);                 // file
  EXPECT_EQ(s.dbPassword, "from-env"); // environment
  EXPECT_EQ(s.dbSocket, "/run/db.sock");
  EXPECT_EQ(s.bodyLimit, 1024u);
  EXPECT_EQ(s.dbTimeout, 5);
  EXPECT_EQ(s.dbPoolSize, 0);          // file: a new connection per request
  EXPECT_EQ(s.adminPort, 0);           // file: the admin port is off
  EXPECT_EQ(s.adminAddress, "::1");    // file
  EXPECT_EQ(s.address, "127.0.0.1");   // file: the service port on loopback only
  EXPECT_EQ(s.dbUser, "root");         // default
  EXPECT_TRUE(s.connDefsHosts.empty());  // default: connection definitions may name any host
  env_ = {{"TOLVANOR_TRUSTED_PROXIES", "127.0.0.1, 10.0.0.0/8 fd00::/8"}};
  EXPECT_EQ(Load(file).trustedProxies, "127.0.0.1, 10.0.0.0/8 fd00::/8");
  env_ = {{"TOLVANOR_CONNDEFS_HOSTS", " db1.example,,127.0.0.1 , ::1"}};
  EXPECT_EQ(Load(file).connDefsHosts, (std::vector<std::string>{"db1.example", "127.0.0.1", "::1"}));
}

TEST_F(SettingsTest, WhichFileIsRead) {
  WriteFile("tolvanor.toml", "threads = 3\n");
  std::string named = WriteFile("named.toml", "threads = 5\n");
  std::string fromEnv = WriteFile("env.toml", "threads = 7\n");
  EXPECT_EQ(Load().threads, 3);  // beside the executable
  env_["TOLVANOR_CONFIG"] = fromEnv;
  EXPECT_EQ(Load().threads, 7);
  EXPECT_EQ(Load(named).threads, 5);  // --config wins
}

TEST_F(SettingsTest, BadValuesNameTheSetting) {
  struct Case {
    const char* variable;
    const char* value;
  } cases[] = {
      {"TOLVANOR_PORT", "abc"},         {"TOLVANOR_PORT", "70000"},      {"TOLVANOR_PORT", "0"},
      {"TOLVANOR_PORT", "80 80"},       {"TOLVANOR_PORT", ""},           {"TOLVANOR_THREADS", "-1"},
      {"TOLVANOR_DB_PORT", "3306x"},    {"TOLVANOR_CORS", "maybe"},      {"TOLVANOR_BODY_LIMIT", "64MiB"},
      {"TOLVANOR_HEADER_LIMIT", "10"},  {"TOLVANOR_READ_TIMEOUT", "0"},  {"TOLVANOR_SHUTDOWN_TIMEOUT", "1.5"},
      {"TOLVANOR_MAX_CONNECTIONS", "0"},
      {"TOLVANOR_DB_TIMEOUT", "0"},      {"TOLVANOR_DB_POOL_SIZE", "-1"},  {"TOLVANOR_DB_POOL_SIZE", "1025"},
      {"TOLVANOR_CONNDEFS_HOSTS", "db.example, a b"},  {"TOLVANOR_CONNDEFS_HOSTS", "db/1"},
      {"TOLVANOR_ADMIN_PORT", "-1"},    {"TOLVANOR_ADMIN_PORT", "65536"}, {"TOLVANOR_ADMIN_PORT", "off"},
      {"TOLVANOR_ADMIN_ADDRESS", "localhost"},  {"TOLVANOR_ADMIN_ADDRESS", "127.0.0.256"},
      {"TOLVANOR_ADMIN_ADDRESS", ""},           {"TOLVANOR_ADDRESS", "localhost"},
      {"TOLVANOR_ADDRESS", "0.0.0.0:8082"},
      {"TOLVANOR_TRUSTED_PROXIES", "haproxy.example"},  {"TOLVANOR_TRUSTED_PROXIES", "10.0.0.0/33"},
      {"TOLVANOR_AUTH_FAILURES_PER_MINUTE", "-1"},  {"TOLVANOR_LOGIN_FAILURES_PER_HOUR", "many"},
      {"TOLVANOR_LOGIN_ADDRESS_FAILURES_PER_HOUR", "1e3"},  {"TOLVANOR_AUTH_MAX_DELAY", "0"},
      {"TOLVANOR_POOLER_READ_ONLY", "maybe"}, {"TOLVANOR_POOLER_MAX_CONCURRENT", "0"},
      {"TOLVANOR_RESULT_LIMIT", "10"},         {"TOLVANOR_RESULT_LIMIT", "1GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    env_ = {{c.variable, c.value}};
    SettingsError e = LoadError();
    EXPECT_EQ(e.setting(), c.variable);
    EXPECT_NE(std::string(e.what()).find(c.variable), std::string::npos) << e.what();
  }
}

// Remote SQL's own credential is a pair; its concurrency cap stays below the worker count.
TEST_F(SettingsTest, RemoteSqlCredentialPairAndConcurrencyDefault) {
  env_ = {{"TOLVANOR_POOLER_AUTH_USER", "backoffice"}};
  EXPECT_EQ(LoadError().setting(), "TOLVANOR_POOLER_AUTH_PASSWORD");
  env_ = {{"TOLVANOR_POOLER_AUTH_PASSWORD", "Hunter2-secret"}};
  SettingsError e = LoadError();
  EXPECT_EQ(e.setting(), "TOLVANOR_POOLER_AUTH_USER");
  EXPECT_EQ(std::string(e.what()).find("Hunter2"), std::string::npos) << e.what();
  env_ = {{"TOLVANOR_POOLER_DB_PASSWORD", "x"}};
  EXPECT_EQ(LoadError().setting(), "TOLVANOR_POOLER_DB_USER");

  for (auto [threads, cap] : {std::pair{1, 1}, {2, 1}, {3, 2}, {4, 3}, {32, 24}, {1024, 768}}) {
    env_ = {{"TOLVANOR_THREADS", std::to_string(threads)}};
    EXPECT_EQ(PoolerMaxConcurrent(Load()), cap) << threads;
  }
  env_ = {{"TOLVANOR_THREADS", "4"}, {"TOLVANOR_POOLER_MAX_CONCURRENT", "9"}};
  EXPECT_EQ(PoolerMaxConcurrent(Load()), 9);
}

TEST_F(SettingsTest, FileProblems) {
  struct Case {
    const char* text;
    const char* setting;
    const char* mentions;
  } cases[] = {
      {"port = \"abc\"\n", "TOLVANOR_PORT", "port in "},
      {"port = 1.5\n", "TOLVANOR_PORT", "port in "},
      {"prot = 8082\n", "", "unknown setting \"prot\""},
      {"port = \n", "", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsError e = LoadError(WriteFile("bad.toml", c.text));
    EXPECT_EQ(e.setting(), c.setting);
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
  SettingsError missing = LoadError((dir_ / "missing.toml").string());
  EXPECT_NE(std::string(missing.what()).find("missing.toml"), std::string::npos);
}

TEST_F(SettingsTest, SecretsNeverAppearInMessages) {
  std::string file = WriteFile("s.toml", "db_password = [\"Hunter2-secret\"]\n");
  SettingsError e = LoadError(file);
  EXPECT_EQ(e.setting(), "TOLVANOR_DB_PASSWORD");
  EXPECT_EQ(std::string(e.what()).find("Hunter2"), std::string::npos);
  // A bad non-secret value next to secrets: the message shows the bad value only.
  env_ = {{"TOLVANOR_AUTH_PASSWORD", "Hunter2-secret"}, {"TOLVANOR_CRYPT_KEY", "Key-secret"}, {"TOLVANOR_THREADS", "x"}};
  e = LoadError();
  EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
}

// The settings file the package installs: every setting, commented out, with its built-in
// default; no password of its own, and none of the built-in ones.
TEST_F(SettingsTest, PackagedSettingsFileListsEverySettingWithItsDefault) {
  std::ifstream in(TOLVANOR_SOURCE_DIR "/packaging/tolvanor.toml");
  std::stringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  ASSERT_FALSE(file.empty());
  Settings defaults = Load();
  auto withoutFileNames = [](Settings s) {
    s.settingsFiles.clear();
    return s;
  };
  EXPECT_TRUE(withoutFileNames(Load(WriteFile("shipped.toml", file))) == withoutFileNames(defaults))
      << "a setting is active in the shipped file";
  EXPECT_EQ(file.find(defaults.authPassword), std::string::npos);
  EXPECT_EQ(file.find(defaults.dbPassword), std::string::npos);

  const std::vector<std::string> known = SettingKeys();
  std::set<std::string> listed;
  std::istringstream lines(file);
  const std::regex commented(R"(#([a-z_]+) = .*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, commented)) continue;
    const std::string key = m[1];
    listed.insert(key);
    // The file may list settings this build does not have yet; those it has must load as shown.
    if (std::find(known.begin(), known.end(), key) == known.end()) continue;
    SCOPED_TRACE(line);
    Settings uncommented = Load(WriteFile(key + ".toml", line.substr(1) + "\n"));
    // The operator sets the passwords: their lines show none.
    if (key == "auth_password") {
      EXPECT_EQ(uncommented.authPassword, "");
    } else if (key == "db_password") {
      EXPECT_EQ(uncommented.dbPassword, "");
    } else if (key == "db_pool_size") {
      // Unset means "as many as there are threads": the line shows that number.
      EXPECT_EQ(uncommented.dbPoolSize, std::optional<int>(defaults.threads));
    } else if (key == "pooler_max_concurrent") {
      // Unset means "three quarters of the threads": the line shows that number.
      EXPECT_EQ(uncommented.poolerMaxConcurrent, std::optional<int>(PoolerMaxConcurrent(defaults)));
    } else {
      EXPECT_TRUE(withoutFileNames(uncommented) == withoutFileNames(defaults)) << "the line is not the default";
    }
  }
  for (const std::string& key : known) EXPECT_TRUE(listed.contains(key)) << key << " is not in the file";
}

}  // namespace
}  // namespace tolvanor::app
