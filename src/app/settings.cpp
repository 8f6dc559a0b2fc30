#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "service/trusted_proxies.h"
#include "wire/ascii.h"

namespace tolvanor::app {

namespace {

// Why a text was refused; the caller adds which setting and where it came from.
struct BadValue {
  std::string why;
};

long long ParseWhole(std::string_view text, long long min, long long max, std::string_view unit = "") {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    std::string why = "is not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    if (!unit.empty()) why += " (" + std::string(unit) + ")";
    throw BadValue{why};
  }
  return value;
}

bool ParseSwitch(std::string_view text) {
  const std::string t = wire::LowerAscii(text);
  if (t == "true" || t == "1" || t == "yes" || t == "on") return true;
  if (t == "false" || t == "0" || t == "no" || t == "off") return false;
  throw BadValue{"is not true or false"};
}

// A comma-separated list of host names or addresses; blanks around each are ignored.
std::vector<std::string> ParseHostList(std::string_view text) {
  std::vector<std::string> hosts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view host = text.substr(start, comma - start);
    while (!host.empty() && host.front() == ' ') host.remove_prefix(1);
    while (!host.empty() && host.back() == ' ') host.remove_suffix(1);
    if (!host.empty()) {
      for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && c != ':') {
          throw BadValue{"is not a comma-separated list of host names and addresses"};
        }
      }
      hosts.emplace_back(host);
    }
    start = comma + 1;
  }
  return hosts;
}

// A path to a file this process can open for reading; empty stays empty (not set).
std::string ReadableFile(std::string_view text) {
  std::string path(text);
  if (path.empty()) return path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw BadValue{"is not a file"};
  if (::access(path.c_str(), R_OK) != 0) throw BadValue{"is not readable by this process"};
  return path;
}

// A numeric IPv4 or IPv6 address to listen on (no host names: nothing is looked up at start).
std::string ListenAddress(std::string_view text) {
  std::string address(text);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1 && inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
    throw BadValue{"is not an IPv4 or IPv6 address"};
  }
  return address;
}

// A text whose empty value means "not set".
std::optional<std::string> Optional(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A value as the status page shows it; empty when it is not set.
std::string Shown(int value) { return std::to_string(value); }
std::string Shown(std::size_t value) { return std::to_string(value); }
std::string Shown(bool value) { return value ? "true" : "false"; }
std::string Shown(const std::string& value) { return value; }
std::string Shown(const std::optional<std::string>& value) { return value.value_or(""); }
std::string Shown(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : ",") + item;
  return out;
}
template <auto Field>
std::string ShownField(const Settings& s) {
  return Shown(s.*Field);
}

// One setting: its names, how a text becomes its value, and how the status page shows it.
struct SettingDef {
  const char* env;
  const char* key;
  bool secret;  // never in a message; on the status page only whether it is set
  void (*apply)(Settings&, std::string_view);
  // The value as the status page shows it (empty: not set); a null function: not shown.
  std::string (*show)(const Settings&);
  // What the status page shows for a value that is empty (or not set); null: the empty value.
  const char* unset;
};

const SettingDef kSettings[] = {
    {"TOLVANOR_PORT", "port", false, [](Settings& s, std::string_view t) { s.port = static_cast<int>(ParseWhole(t, 1, 65535)); },
     ShownField<&Settings::port>, nullptr},
    {"TOLVANOR_ADDRESS", "address", false,
     [](Settings& s, std::string_view t) { s.address = t.empty() ? std::string() : ListenAddress(t); },
     ShownField<&Settings::address>, "(every interface)"},
    {"TOLVANOR_THREADS", "threads", false, [](Settings& s, std::string_view t) { s.threads = static_cast<int>(ParseWhole(t, 1, 1024)); },
     ShownField<&Settings::threads>, nullptr},
    {"TOLVANOR_AUTH_USER", "auth_user", false, [](Settings& s, std::string_view t) { s.authUser = t; },
     ShownField<&Settings::authUser>, nullptr},
    {"TOLVANOR_AUTH_PASSWORD", "auth_password", true, [](Settings& s, std::string_view t) { s.authPassword = t; },
     ShownField<&Settings::authPassword>, "(empty)"},
    {"TOLVANOR_DB_HOST", "db_host", false, [](Settings& s, std::string_view t) { s.dbHost = t; },
     ShownField<&Settings::dbHost>, nullptr},
    {"TOLVANOR_DB_PORT", "db_port", false, [](Settings& s, std::string_view t) { s.dbPort = static_cast<int>(ParseWhole(t, 1, 65535)); },
     ShownField<&Settings::dbPort>, nullptr},
    {"TOLVANOR_DB_SOCKET", "db_socket", false, [](Settings& s, std::string_view t) { s.dbSocket = t; },
     ShownField<&Settings::dbSocket>, nullptr},
    {"TOLVANOR_DB_NAME", "db_name", false, [](Settings& s, std::string_view t) { s.dbName = t; },
     ShownField<&Settings::dbName>, nullptr},
    {"TOLVANOR_DB_USER", "db_user", false, [](Settings& s, std::string_view t) { s.dbUser = t; },
     ShownField<&Settings::dbUser>, nullptr},
    {"TOLVANOR_DB_PASSWORD", "db_password", true, [](Settings& s, std::string_view t) { s.dbPassword = t; },
     ShownField<&Settings::dbPassword>, "(empty)"},
    {"TOLVANOR_DB_TIMEOUT", "db_timeout", false,
     [](Settings& s, std::string_view t) { s.dbTimeout = static_cast<int>(ParseWhole(t, 1, 3600, "seconds")); },
     ShownField<&Settings::dbTimeout>, nullptr},
    {"TOLVANOR_DB_POOL_SIZE", "db_pool_size", false,
     [](Settings& s, std::string_view t) { s.dbPoolSize = static_cast<int>(ParseWhole(t, 0, 1024, "connections")); },
     [](const Settings& s) { return Shown(s.dbPoolSize.value_or(s.threads)); }, nullptr},
    {"TOLVANOR_CRYPT_KEY", "crypt_key", true, [](Settings& s, std::string_view t) { s.cryptKey = t; },
     ShownField<&Settings::cryptKey>, "(empty)"},
    {"TOLVANOR_FILES_DIR", "files_dir", false, [](Settings& s, std::string_view t) { s.filesDir = t; },
     ShownField<&Settings::filesDir>, nullptr},
    {"TOLVANOR_ROOT_PATH", "root_path", false, [](Settings& s, std::string_view t) { s.rootPath = t; },
     ShownField<&Settings::rootPath>, nullptr},
    {"TOLVANOR_CORS", "cors", false, [](Settings& s, std::string_view t) { s.cors = ParseSwitch(t); },
     ShownField<&Settings::cors>, nullptr},
    {"TOLVANOR_BODY_LIMIT", "body_limit", false,
     [](Settings& s, std::string_view t) { s.bodyLimit = static_cast<std::size_t>(ParseWhole(t, 1, 1LL << 32, "bytes")); },
     ShownField<&Settings::bodyLimit>, nullptr},
    {"TOLVANOR_HEADER_LIMIT", "header_limit", false,
     [](Settings& s, std::string_view t) { s.headerLimit = static_cast<std::size_t>(ParseWhole(t, 1024, 1 << 20, "bytes")); },
     ShownField<&Settings::headerLimit>, nullptr},
    {"TOLVANOR_READ_TIMEOUT", "read_timeout", false,
     [](Settings& s, std::string_view t) { s.readTimeout = static_cast<int>(ParseWhole(t, 1, 3600, "seconds")); },
     ShownField<&Settings::readTimeout>, nullptr},
    {"TOLVANOR_SHUTDOWN_TIMEOUT", "shutdown_timeout", false,
     [](Settings& s, std::string_view t) { s.shutdownTimeout = static_cast<int>(ParseWhole(t, 0, 3600, "seconds")); },
     ShownField<&Settings::shutdownTimeout>, nullptr},
    {"TOLVANOR_MAX_CONNECTIONS", "max_connections", false,
     [](Settings& s, std::string_view t) { s.maxConnections = static_cast<std::size_t>(ParseWhole(t, 1, 1000000, "connections")); },
     ShownField<&Settings::maxConnections>, nullptr},
    {"TOLVANOR_CONNDEFS_HOSTS", "conndefs_hosts", false,
     [](Settings& s, std::string_view t) { s.connDefsHosts = ParseHostList(t); },
     ShownField<&Settings::connDefsHosts>, nullptr},
    {"TOLVANOR_TLS_CERT", "tls_cert", false, [](Settings& s, std::string_view t) { s.tlsCert = ReadableFile(t); },
     ShownField<&Settings::tlsCert>, nullptr},
    {"TOLVANOR_TLS_KEY", "tls_key", false, [](Settings& s, std::string_view t) { s.tlsKey = ReadableFile(t); },
     ShownField<&Settings::tlsKey>, nullptr},
    {"TOLVANOR_ACCESS_LOG", "access_log", false, [](Settings& s, std::string_view t) { s.accessLog = ParseSwitch(t); },
     ShownField<&Settings::accessLog>, nullptr},
    {"TOLVANOR_ADMIN_PORT", "admin_port", false,
     [](Settings& s, std::string_view t) { s.adminPort = static_cast<int>(ParseWhole(t, 0, 65535)); },
     ShownField<&Settings::adminPort>, nullptr},
    {"TOLVANOR_ADMIN_ADDRESS", "admin_address", false,
     [](Settings& s, std::string_view t) { s.adminAddress = ListenAddress(t); },
     ShownField<&Settings::adminAddress>, nullptr},
    {"TOLVANOR_AUTH_FAILURES_PER_MINUTE", "auth_failures_per_minute", false,
     [](Settings& s, std::string_view t) { s.authFailuresPerMinute = static_cast<int>(ParseWhole(t, 0, 1000000, "failures")); },
     ShownField<&Settings::authFailuresPerMinute>, nullptr},
    {"TOLVANOR_LOGIN_FAILURES_PER_HOUR", "login_failures_per_hour", false,
     [](Settings& s, std::string_view t) { s.loginFailuresPerHour = static_cast<int>(ParseWhole(t, 0, 1000000, "failures")); },
     ShownField<&Settings::loginFailuresPerHour>, nullptr},
    {"TOLVANOR_LOGIN_ADDRESS_FAILURES_PER_HOUR", "login_address_failures_per_hour", false,
     [](Settings& s, std::string_view t) {
       s.loginAddressFailuresPerHour = static_cast<int>(ParseWhole(t, 0, 1000000, "failures"));
     },
     ShownField<&Settings::loginAddressFailuresPerHour>, nullptr},
    {"TOLVANOR_AUTH_MAX_DELAY", "auth_max_delay", false,
     [](Settings& s, std::string_view t) { s.authMaxDelay = static_cast<int>(ParseWhole(t, 1, 86400, "seconds")); },
     ShownField<&Settings::authMaxDelay>, nullptr},
    {"TOLVANOR_TRUSTED_PROXIES", "trusted_proxies", false,
     [](Settings& s, std::string_view t) {
       try {
         service::TrustedProxies::Parse(t);
       } catch (const std::invalid_argument& e) {
         throw BadValue{"is not a list of addresses and CIDR ranges: " + std::string(e.what())};
       }
       s.trustedProxies = t;
     },
     ShownField<&Settings::trustedProxies>, nullptr},
    {"TOLVANOR_POOLER_AUTH_USER", "pooler_auth_user", false, [](Settings& s, std::string_view t) { s.poolerAuthUser = Optional(t); },
     ShownField<&Settings::poolerAuthUser>, "(the devices' user)"},
    {"TOLVANOR_POOLER_AUTH_PASSWORD", "pooler_auth_password", true,
     [](Settings& s, std::string_view t) { s.poolerAuthPassword = Optional(t); },
     ShownField<&Settings::poolerAuthPassword>, "(the devices' password)"},
    {"TOLVANOR_POOLER_DB_USER", "pooler_db_user", false, [](Settings& s, std::string_view t) { s.poolerDbUser = Optional(t); },
     ShownField<&Settings::poolerDbUser>, "(db_user)"},
    {"TOLVANOR_POOLER_DB_PASSWORD", "pooler_db_password", true,
     [](Settings& s, std::string_view t) { s.poolerDbPassword = Optional(t); },
     ShownField<&Settings::poolerDbPassword>, "(db_password)"},
    {"TOLVANOR_POOLER_READ_ONLY", "pooler_read_only", false, [](Settings& s, std::string_view t) { s.poolerReadOnly = ParseSwitch(t); },
     ShownField<&Settings::poolerReadOnly>, nullptr},
    {"TOLVANOR_POOLER_MAX_CONCURRENT", "pooler_max_concurrent", false,
     [](Settings& s, std::string_view t) { s.poolerMaxConcurrent = static_cast<int>(ParseWhole(t, 1, 1024, "calls")); },
     [](const Settings& s) { return Shown(PoolerMaxConcurrent(s)); }, nullptr},
    {"TOLVANOR_RESULT_LIMIT", "result_limit", false,
     [](Settings& s, std::string_view t) { s.resultLimit = static_cast<std::size_t>(ParseWhole(t, 1024, 1LL << 40, "bytes")); },
     ShownField<&Settings::resultLimit>, nullptr},
    {"TOLVANOR_REPLY_BUDGET", "reply_budget", false,
     [](Settings& s, std::string_view t) { s.replyBudget = static_cast<std::size_t>(ParseWhole(t, 0, 1LL << 40, "bytes")); },
     ShownField<&Settings::replyBudget>, nullptr},
    {"TOLVANOR_AUDIT_LOG", "audit_log", false, [](Settings& s, std::string_view t) { s.auditLog = t; },
     ShownField<&Settings::auditLog>, "(off)"},
};

void Apply(const SettingDef& def, Settings& s, std::string_view text, const std::string& source) {
  try {
    def.apply(s, text);
  } catch (const BadValue& bad) {
    std::string shown = def.secret ? "the value" : "\"" + std::string(text) + "\"";
    throw SettingsError(def.env, "bad value for setting " + source + ": " + shown + " " + bad.why);
  }
}

void ApplyFile(Settings& s, const std::string& path) {
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    throw SettingsError("", "config file " + path + ", line " + std::to_string(e.source().begin.line) + ": " +
                                std::string(e.description()));
  }
  for (const auto& [key, node] : table) {
    const SettingDef* def = nullptr;
    for (const auto& d : kSettings) {
      if (key.str() == d.key) def = &d;
    }
    if (def == nullptr) {
      throw SettingsError("", "config file " + path + ": unknown setting \"" + std::string(key.str()) + "\"");
    }
    std::string source = std::string(def->key) + " in " + path + " (" + def->env + ")";
    std::string text;
    if (auto v = node.as_string()) {
      text = v->get();
    } else if (auto i = node.as_integer()) {
      text = std::to_string(i->get());
    } else if (auto b = node.as_boolean()) {
      text = b->get() ? "true" : "false";
    } else {
      throw SettingsError(def->env, "bad value for setting " + source + ": expected text, a whole number or true/false");
    }
    Apply(*def, s, text, source);
  }
}

}  // namespace

Environment ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const auto& def : kSettings) keys.emplace_back(def.key);
  return keys;
}

std::vector<std::pair<std::string, std::string>> SettingsShown(const Settings& s) {
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& def : kSettings) {
    if (def.show == nullptr) continue;
    std::string value = def.show(s);
    if (value.empty() && def.unset != nullptr) {
      value = def.unset;
    } else if (def.secret) {
      value = "(set, not shown)";
    }
    shown.emplace_back(def.key, std::move(value));
  }
  return shown;
}

std::string ExecutableDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string();
  return exe.parent_path().string();
}

Settings LoadSettings(const std::optional<std::string>& configFile, const Environment& env,
                      const std::string& executableDir) {
  Settings s;
  const std::string beside = (std::filesystem::path(executableDir) / "tolvanor.toml").string();
  s.settingsFiles.push_back(beside);

  std::optional<std::string> path = configFile;
  if (!path) path = env("TOLVANOR_CONFIG");
  if (path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
      throw SettingsError("TOLVANOR_CONFIG", "config file " + *path + " does not exist or is not a file");
    }
  } else {
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside, ec)) path = beside;
  }
  if (path) {
    if (*path != beside) s.settingsFiles.push_back(*path);
    ApplyFile(s, *path);
  }

  for (const auto& def : kSettings) {
    if (auto value = env(def.env)) Apply(def, s, *value, def.env);
  }
  if (s.tlsCert.empty() != s.tlsKey.empty()) {
    const char* missing = s.tlsCert.empty() ? "TOLVANOR_TLS_CERT" : "TOLVANOR_TLS_KEY";
    throw SettingsError(missing, std::string("setting ") + missing +
                                     " is missing: TLS needs both TOLVANOR_TLS_CERT and TOLVANOR_TLS_KEY");
  }
  if (s.poolerAuthUser.has_value() != s.poolerAuthPassword.has_value()) {
    const char* missing = s.poolerAuthUser ? "TOLVANOR_POOLER_AUTH_PASSWORD" : "TOLVANOR_POOLER_AUTH_USER";
    throw SettingsError(missing, std::string("setting ") + missing +
                                     " is missing: remote SQL's own credential needs both TOLVANOR_POOLER_AUTH_USER "
                                     "and TOLVANOR_POOLER_AUTH_PASSWORD");
  }
  if (s.poolerDbPassword && !s.poolerDbUser) {
    throw SettingsError("TOLVANOR_POOLER_DB_USER",
                        "setting TOLVANOR_POOLER_DB_USER is missing: TOLVANOR_POOLER_DB_PASSWORD is the password of "
                        "that account");
  }
  return s;
}

int PoolerMaxConcurrent(const Settings& s) {
  if (s.poolerMaxConcurrent) return *s.poolerMaxConcurrent;
  return s.threads < 2 ? 1 : std::max(1, s.threads - std::max(1, s.threads / 4));
}

}  // namespace tolvanor::app
