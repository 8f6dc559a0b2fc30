// The program's settings: compiled-in defaults, overridden by a TOML file, overridden by
// environment variables. Every setting has one environment name (TOLVANOR_PORT) and one file
// key (port): the name without the prefix, in lower case.
//
// Config file: --config FILE, else $TOLVANOR_CONFIG, else tolvanor.toml beside the executable
// when that exists. A named file that does not exist, a file that is not valid TOML, an unknown
// key or a bad value stop the program (exit status 2) with a message naming the setting.
// Secrets (passwords, the cipher key) never appear in a message.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvanor::app {

struct Settings {
  int port = 8082;                    // TOLVANOR_PORT, 1..65535
  int threads = 32;                   // TOLVANOR_THREADS, 1..1024 worker threads
  std::string authUser = "tolvanor";  // TOLVANOR_AUTH_USER
  std::string authPassword = "qolvy"; // TOLVANOR_AUTH_PASSWORD (secret)
  std::string dbHost = "localhost";   // TOLVANOR_DB_HOST
  int dbPort = 3306;                  // TOLVANOR_DB_PORT, 1..65535
  std::string dbSocket;               // TOLVANOR_DB_SOCKET: when set, used instead of host and port
  std::string dbName = "vedaza";      // TOLVANOR_DB_NAME
  std::string dbUser = "root";        // TOLVANOR_DB_USER
  std::string dbPassword = "2046381pd";  // TOLVANOR_DB_PASSWORD (secret)
  int dbTimeout = 30;                 // TOLVANOR_DB_TIMEOUT, seconds a database read or write may take
  // TOLVANOR_DB_POOL_SIZE, 0..1024 database connections kept open between requests; unset: the
  // number of worker threads; 0: a new connection for every request.
  std::optional<int> dbPoolSize;
  std::string cryptKey;               // TOLVANOR_CRYPT_KEY (secret): key text of the payload cipher
  std::string filesDir;               // TOLVANOR_FILES_DIR; empty: no fallback files are served
  std::string rootPath = "/";         // TOLVANOR_ROOT_PATH
  bool cors = false;                  // TOLVANOR_CORS
  std::size_t bodyLimit = 64 * 1024 * 1024;  // TOLVANOR_BODY_LIMIT, bytes
  std::size_t headerLimit = 16 * 1024;       // TOLVANOR_HEADER_LIMIT, bytes
  int readTimeout = 30;               // TOLVANOR_READ_TIMEOUT, seconds
  int shutdownTimeout = 10;           // TOLVANOR_SHUTDOWN_TIMEOUT, seconds
  std::size_t maxConnections = 10000; // TOLVANOR_MAX_CONNECTIONS, 1..1000000 open connections
  // TOLVANOR_TLS_CERT and TOLVANOR_TLS_KEY: readable PEM files, both or neither; both turn TLS
  // on for the service port.
  std::string tlsCert;
  std::string tlsKey;
  bool accessLog = false;             // TOLVANOR_ACCESS_LOG: one line per request on stderr
  int adminPort = 8083;               // TOLVANOR_ADMIN_PORT, 0..65535: /live, /ready, /metrics; 0 turns it off
  std::string adminAddress = "127.0.0.1";  // TOLVANOR_ADMIN_ADDRESS: an IPv4 or IPv6 address
  std::string address;                // TOLVANOR_ADDRESS: the service port's one address; empty: every interface
  // Throttling of password guessing; 0 switches a limit off.
  int authFailuresPerMinute = 600;         // TOLVANOR_AUTH_FAILURES_PER_MINUTE: failed basic-auth checks from one address
  int loginFailuresPerHour = 100;          // TOLVANOR_LOGIN_FAILURES_PER_HOUR: failed logins on one representative's account
  int loginAddressFailuresPerHour = 1000;  // TOLVANOR_LOGIN_ADDRESS_FAILURES_PER_HOUR: failed logins from one address
  int authMaxDelay = 3600;                 // TOLVANOR_AUTH_MAX_DELAY: seconds a throttled client waits at most
  // TOLVANOR_TRUSTED_PROXIES: addresses and CIDR ranges that may name the client (PROXY protocol,
  // X-Forwarded-For); empty: none.
  std::string trustedProxies;
  // Not a setting: the settings file read (when one was) and tolvanor.toml beside the
  // executable. They hold passwords, so they are never served as files.
  std::vector<std::string> settingsFiles;
  // TOLVANOR_CONNDEFS_HOSTS: hosts a remote SQL request's connection definitions may name;
  // empty admits any host.
  std::vector<std::string> connDefsHosts;
  // Remote SQL (the pooler methods that run statements). TOLVANOR_POOLER_AUTH_USER and
  // TOLVANOR_POOLER_AUTH_PASSWORD (secret): its own basic-auth credential, set together; unset
  // (or empty): the device credential.
  std::optional<std::string> poolerAuthUser;
  std::optional<std::string> poolerAuthPassword;
  // TOLVANOR_POOLER_DB_USER and TOLVANOR_POOLER_DB_PASSWORD (secret): its own database account,
  // in a connection pool of its own; unset (or empty): the main account.
  std::optional<std::string> poolerDbUser;
  std::optional<std::string> poolerDbPassword;
  bool poolerReadOnly = false;        // TOLVANOR_POOLER_READ_ONLY: read-only transactions
  // TOLVANOR_POOLER_MAX_CONCURRENT, 1..1024 remote SQL calls at once; unset: three quarters of
  // TOLVANOR_THREADS (at least 1, and below it from 2 threads on).
  std::optional<int> poolerMaxConcurrent;
  // TOLVANOR_RESULT_LIMIT: bytes of one remote SQL result (its rendered reply).
  std::size_t resultLimit = std::size_t{1} << 30;
  // TOLVANOR_REPLY_BUDGET: bytes of replies waiting for slow readers, server-wide, past which
  // remote SQL calls wait (then fail); 0 turns it off.
  std::size_t replyBudget = std::size_t{2} << 30;
  // TOLVANOR_AUDIT_LOG: empty (off), "stderr", or a file path appended to.
  std::string auditLog;

  bool operator==(const Settings&) const = default;
};

class SettingsError : public std::runtime_error {
 public:
  SettingsError(std::string setting, const std::string& message)
      : std::runtime_error(message), setting_(std::move(setting)) {}
  // The environment name of the setting at fault, or empty for a problem with the file itself.
  const std::string& setting() const { return setting_; }

 private:
  std::string setting_;
};

// Looks a variable up; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment ProcessEnvironment();

// The file key of every setting ("port", "db_socket"...), in no particular order.
std::vector<std::string> SettingKeys();

// Every setting the status page shows, by its file key and value as shown there: secrets
// (passwords, the cipher key) only as "(set, not shown)" or "(empty)".
std::vector<std::pair<std::string, std::string>> SettingsShown(const Settings& settings);

// Directory of the running executable.
std::string ExecutableDirectory();

// Defaults < file < environment. `configFile` is the --config argument. Throws SettingsError.
Settings LoadSettings(const std::optional<std::string>& configFile, const Environment& env,
                      const std::string& executableDir);

// The cap on remote SQL calls at once: TOLVANOR_POOLER_MAX_CONCURRENT, or its default.
int PoolerMaxConcurrent(const Settings& s);

}  // namespace tolvanor::app
