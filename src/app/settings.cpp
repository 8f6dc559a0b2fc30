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
  // The value as the status page shows it (empty: not set); a null function: not shown.
  std::string (*show)(const Settings&);
  // What the status page shows for a value that is empty (or not set); null: the empty value.
  const char* unset;
  void (*apply)(Settings&, std::string_view);
};

const SettingDef kSettings[] = {
    {"TOLVANOR_PORT", "port", false, ShownField<&Settings::port>, nullptr,
     [](Settings& s, std::string_view t) { s.port = static_cast<int>(ParseWhole(t, 1, 65535)); }},
    {"TOLVANOR_ADDRESS", "address", false, ShownField<&Settings::address>, "(every interface)",
     [](Settings& s, std::string_view t) { s.address = t.empty() ? std::string() : ListenAddress(t); }},
    {"TOLVANOR_THREADS", "threads", false, ShownField<&Settings::threads>, nullptr,
     [](Settings& s, std::string_view t) { s.threads = static_cast<int>(ParseWhole(t, 1, 1024)); }},
    {"TOLVANOR_AUTH_USER", "auth_user", false, ShownField<&Settings::authUser>, nullptr,
     [](Settings& s, std::string_view t) { s.authUser = t; }},
    {"TOLVANOR_AUTH_PASSWORD", "auth_password", true, ShownField<&Settings::authPassword>, "(empty)",
     [](Settings& s, std::string_view t) { s.authPassword = t; }},
    {"TOLVANOR_DB_HOST", "db_host", false, ShownField<&Settings::dbHost>, nullptr,
     [](Settings& s, std::string_view t) { s.dbHost = t; }},
    {"TOLVANOR_DB_PORT", "db_port", false, ShownField<&Settings::dbPort>, nullptr,
     [](Settings& s, std::string_view t) { s.dbPort = static_cast<int>(ParseWhole(t, 1, 65535)); }},
    {"TOLVANOR_DB_SOCKET", "db_socket", false, ShownField<&Settings::dbSocket>, nullptr,
     [](Settings& s, std::string_view t) { s.dbSocket = t; }},
    {"TOLVANOR_DB_NAME", "db_name", false, ShownField<&Settings::dbName>, nullptr,
     [](Settings& s, std::string_view t) { s.dbName = t; }},
    {"TOLVANOR_DB_USER", "db_user", false, ShownField<&Settings::dbUser>, nullptr,
     [](Settings& s, std::string_view t) { s.dbUser = t; }},
    {"TOLVANOR_DB_PASSWORD", "db_password", true, ShownField<&Settings::dbPassword>, "(empty)",
     [](Settings& s, std::string_view t) { s.dbPassword = t; }},
    {"TOLVANOR_DB_TIMEOUT", "db_timeout", false, ShownField<&Settings::dbTimeout>, nullptr,
     [](Settings& s, std::string_view t) { s.dbTimeout = static_cast<int>(ParseWhole(t, 1, 3600, "seconds")); }},
    {"TOLVANOR_DB_POOL_SIZE", "db_pool_size", false, [](const Settings& s) { return Shown(s.dbPoolSize.value_or(s.threads)); }, nullptr,
     [](Settings& s, std::string_view t) { s.dbPoolSize = static_cast<int>(ParseWhole(t, 0, 1024, "connections")); }},
    {"TOLVANOR_CRYPT_KEY", "crypt_key", true, ShownField<&Settings::cryptKey>, "(empty)",
     [](Settings& s, std::string_view t) { s.cryptKey = t; }},
    {"TOLVANOR_FILES_DIR", "files_dir", false, ShownField<&Settings::filesDir>, nullptr,
     [](Settings& s, std::string_view t) { s.filesDir = t; }},
    {"TOLVANOR_ROOT_PATH", "root_path", false, ShownField<&Settings::rootPath>, nullptr,
     [](Settings& s, std::string_view t) { s.rootPath = t; }},
    {"TOLVANOR_CORS", "cors", false, ShownField<&Settings::cors>, nullptr,
     [](Settings& s, std::string_view t) { s.cors = ParseSwitch(t); }},
    {"TOLVANOR_BODY_LIMIT", "body_limit", false, ShownField<&Settings::bodyLimit>, nullptr,
     [](Settings& s, std::string_view t) { s.bodyLimit = static_cast<std::size_t>(ParseWhole(t, 1, 1LL << 32, "bytes")); }},
    {"TOLVANOR_HEADER_LIMIT", "header_limit", false, ShownField<&Settings::headerLimit>, nullptr,
     [](Settings& s, std::string_view t) { s.headerLimit = static_cast<std::size_t>(ParseWhole(t, 1024, 1 << 20, "bytes")); }},
    {"TOLVANOR_READ_TIMEOUT", "read_timeout", false, ShownField<&Settings::readTimeout>, nullptr,
     [](Settings& s, std::string_view t) { s.readTimeout = static_cast<int>(ParseWhole(t, 1, 3600, "seconds")); }},
    {"TOLVANOR_SHUTDOWN_TIMEOUT", "shutdown_timeout", false, ShownField<&Settings::shutdownTimeout>, nullptr,
     [](Settings& s, std::string_view t) { s.shutdownTimeout = static_cast<int>(ParseWhole(t, 0, 3600, "seconds")); }},
    {"TOLVANOR_MAX_CONNECTIONS", "max_connections", false, ShownField<&Settings::maxConnections>, nullptr,
     [](Settings& s, std::string_view t) { s.maxConnections = static_cast<std::size_t>(ParseWhole(t, 1, 1000000, "connections")); }},
    {"TOLVANOR_CONNDEFS_HOSTS", "conndefs_hosts", false, ShownField<&Settings::connDefsHosts>, nullptr,
     [](Settings& s, std::string_view t) { s.connDefsHosts = ParseHostList(t); }},
    {"TOLVANOR_TLS_CERT", "tls_cert", false, ShownField<&Settings::tlsCert>, nullptr,
     [](Settings& s, std::string_view t) { s.tlsCert = ReadableFile(t); }},
    {"TOLVANOR_TLS_KEY", "tls_key", false, ShownField<&Settings::tlsKey>, nullptr,
     [](Settings& s, std::string_view t) { s.tlsKey = ReadableFile(t); }},
    {"TOLVANOR_ACCESS_LOG", "access_log", false, ShownField<&Settings::accessLog>, nullptr,
     [](Settings& s, std::string_view t) { s.accessLog = ParseSwitch(t); }},
    {"TOLVANOR_ADMIN_PORT", "admin_port", false, ShownField<&Settings::adminPort>, nullptr,
     [](Settings& s, std::string_view t) { s.adminPort = static_cast<int>(ParseWhole(t, 0, 65535)); }},
    {"TOLVANOR_ADMIN_ADDRESS", "admin_address", false, ShownField<&Settings::adminAddress>, nullptr,
     [](Settings& s, std::string_view t) { s.adminAddress = ListenAddress(t); }},
    {"TOLVANOR_AUTH_FAILURES_PER_MINUTE", "auth_failures_per_minute", false, ShownField<&Settings::authFailuresPerMinute>, nullptr,
     [](Settings& s, std::string_view t) { s.authFailuresPerMinute = static_cast<int>(ParseWhole(t, 0, 1000000, "failures")); }},
    {"TOLVANOR_LOGIN_FAILURES_PER_HOUR", "login_failures_per_hour", false, ShownField<&Settings::loginFailuresPerHour>, nullptr,
     [](Settings& s, std::string_view t) { s.loginFailuresPerHour = static_cast<int>(ParseWhole(t, 0, 1000000, "failures")); }},
    {"TOLVANOR_LOGIN_ADDRESS_FAILURES_PER_HOUR", "login_address_failures_per_hour", false, ShownField<&Settings::loginAddressFailuresPerHour>, nullptr,
     [](Settings& s, std::string_view t) {
       s.loginAddressFailuresPerHour = static_cast<int>(ParseWhole(t, 0, 1000000, "failures"));
     }},
    {"TOLVANOR_AUTH_MAX_DELAY", "auth_max_delay", false, ShownField<&Settings::authMaxDelay>, nullptr,
     [](Settings& s, std::string_view t) { s.authMaxDelay = static_cast<int>(ParseWhole(t, 1, 86400, "seconds")); }},
    {"TOLVANOR_TRUSTED_PROXIES", "trusted_proxies", false, ShownField<&Settings::trustedProxies>, nullptr,
     [](Settings& s, std::string_view t) {
       try {
         service::TrustedProxies::Parse(t);
       } catch (const std::invalid_argument& e) {
         throw BadValue{"is not a list of addresses and CIDR ranges: " + std::string(e.what())};
       }
       s.trustedProxies = t;
     }},
    {"TOLVANOR_POOLER_AUTH_USER", "pooler_auth_user", false, ShownField<&Settings::poolerAuthUser>, "(the devices' user)",
     [](Settings& s, std::string_view t) { s.poolerAuthUser = Optional(t); }},
    {"TOLVANOR_POOLER_AUTH_PASSWORD", "pooler_auth_password", true, ShownField<&Settings::poolerAuthPassword>, "(the devices' password)",
     [](Settings& s, std::string_view t) { s.poolerAuthPassword = Optional(t); }},
    {"TOLVANOR_POOLER_DB_USER", "pooler_db_user", false, ShownField<&Settings::poolerDbUser>, "(db_user)",
     [](Settings& s, std::string_view t) { s.poolerDbUser = Optional(t); }},
    {"TOLVANOR_POOLER_DB_PASSWORD", "pooler_db_password", true, ShownField<&Settings::poolerDbPassword>, "(db_password)",
     [](Settings& s, std::string_view t) { s.poolerDbPassword = Optional(t); }},
    {"TOLVANOR_POOLER_READ_ONLY", "pooler_read_only", false, ShownField<&Settings::poolerReadOnly>, nullptr,
     [](Settings& s, std::string_view t) { s.poolerReadOnly = ParseSwitch(t); }},
    {"TOLVANOR_POOLER_MAX_CONCURRENT", "pooler_max_concurrent", false, [](const Settings& s) { return Shown(PoolerMaxConcurrent(s)); }, nullptr,
     [](Settings& s, std::string_view t) { s.poolerMaxConcurrent = static_cast<int>(ParseWhole(t, 1, 1024, "calls")); }},
    {"TOLVANOR_RESULT_LIMIT", "result_limit", false, ShownField<&Settings::resultLimit>, nullptr,
     [](Settings& s, std::string_view t) { s.resultLimit = static_cast<std::size_t>(ParseWhole(t, 1024, 1LL << 40, "bytes")); }},
    {"TOLVANOR_REPLY_BUDGET", "reply_budget", false, ShownField<&Settings::replyBudget>, nullptr,
     [](Settings& s, std::string_view t) { s.replyBudget = static_cast<std::size_t>(ParseWhole(t, 0, 1LL << 40, "bytes")); }},
    {"TOLVANOR_AUDIT_LOG", "audit_log", false, ShownField<&Settings::auditLog>, "(off)",
     [](Settings& s, std::string_view t) { s.auditLog = t; }},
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
