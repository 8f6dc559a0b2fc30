// The real executable: exit statuses, headless start and stop, what it prints.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <array>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/server_launcher.h"
#include "service/curl_client.h"
#include "service/test_client.h"
#include "support/test_certificate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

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

// A password left at its built-in value is named at start when the port listens beyond loopback.
TEST(Executable, BuiltInPasswordsOnAPortBeyondLoopbackAreNamedAtStart) {
  struct Case {
    std::vector<std::string> settings;
    bool device, database;
  } cases[] = {
      {{}, true, true},
      {{"TOLVANOR_AUTH_PASSWORD=Auth-Secret-2"}, false, true},
      {{"TOLVANOR_DB_PASSWORD=Db-Secret-1", "TOLVANOR_ADDRESS=0.0.0.0"}, true, false},
      {{"TOLVANOR_ADDRESS=127.0.0.1"}, false, false},
      {{"TOLVANOR_ADDRESS=::1"}, false, false},
  };
  for (const auto& c : cases) {
    const auto port = FreePort();
    std::vector<std::string> settings = c.settings;
    settings.push_back("TOLVANOR_PORT=" + std::to_string(port));
    SCOPED_TRACE(settings.front());
    Process p(TOLVANOR_EXE, {"--headless"}, BaseEnv(settings));
    ASSERT_TRUE(p.WaitForLine("listening on port " + std::to_string(port))) << p.Errors();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Errors();
    const std::string& out = p.Errors();
    EXPECT_EQ(out.find("warning: TOLVANOR_AUTH_PASSWORD is the built-in") != std::string::npos, c.device) << out;
    EXPECT_EQ(out.find("warning: TOLVANOR_DB_PASSWORD is the built-in") != std::string::npos, c.database) << out;
    EXPECT_EQ(out.find("qolvy"), std::string::npos);
    EXPECT_EQ(out.find("2046381pd"), std::string::npos);
  }
}

TEST(Executable, VersionIsTheProjects) {
  Process p("/bin/sh", {"-c", std::string("exec '") + TOLVANOR_EXE + "' --version 1>&2"}, BaseEnv());
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Errors(), "tolvanor " TOLVANOR_PROJECT_VERSION "\n");
}

// A TLS connection to 127.0.0.1:port that trusts anything (the test compares certificates
// itself), for requests one after another on the same connection.
class TlsConnection {
 public:
  explicit TlsConnection(std::uint16_t port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake");
  }
  ~TlsConnection() {
    SSL_free(ssl_);
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  // Whether the server showed the certificate in `pem`.
  bool Shows(const std::filesystem::path& pem) const {
    std::FILE* f = std::fopen(pem.c_str(), "r");
    X509* expected = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    X509* peer = SSL_get1_peer_certificate(ssl_);
    const bool same = expected && peer && X509_cmp(expected, peer) == 0;
    X509_free(peer);
    X509_free(expected);
    return same;
  }
  // Sends a GET of / with `auth` and reads the reply's head and body; the status line.
  std::string Get(const std::string& auth) {
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n\r\n";
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return "write failed";
    std::string in;
    char buf[4096];
    std::size_t length = std::string::npos;
    while (length == std::string::npos || in.size() < length) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return "read failed";
      in.append(buf, static_cast<std::size_t>(n));
      const std::size_t head = in.find("\r\n\r\n");
      if (length == std::string::npos && head != std::string::npos) {
        const std::size_t cl = in.find("Content-Length: ");
        length = head + 4 + (cl < head ? std::stoul(in.substr(cl + 16)) : 0);
      }
    }
    return in.substr(0, in.find("\r\n"));
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

// SIGHUP reads the TLS pair again: a new connection gets the new certificate while one opened
// before goes on with the old; a pair that does not load or belong together is refused with a
// log line, and the pair in force stays.
TEST(Executable, SighupReloadsTheTlsPair) {
  const auto dir = std::filesystem::temp_directory_path() / ("tolvanor-exe-hup-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  for (const char* sub : {"a", "b"}) std::filesystem::create_directories(dir / sub);
  const TestCertificate a = MakeTestCertificate(dir / "a"), b = MakeTestCertificate(dir / "b");
  const auto cert = dir / "server.crt", key = dir / "server.key";
  auto install = [&](const std::filesystem::path& c, const std::filesystem::path& k) {
    std::filesystem::copy_file(c, cert, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(k, key, std::filesystem::copy_options::overwrite_existing);
  };
  install(a.cert, a.key);
  const auto port = FreePort();
  Process p(TOLVANOR_EXE, {"--headless"},
            BaseEnv({"TOLVANOR_PORT=" + std::to_string(port), "TOLVANOR_AUTH_PASSWORD=Auth-Secret-2",
                     "TOLVANOR_TLS_CERT=" + cert.string(), "TOLVANOR_TLS_KEY=" + key.string()}));
  ASSERT_TRUE(p.WaitForLine("listening on port " + std::to_string(port))) << p.Errors();
  const std::string auth = BasicAuth("tolvanor", "Auth-Secret-2");
  TlsConnection old(port);
  EXPECT_TRUE(old.Shows(a.cert));
  EXPECT_EQ(old.Get(auth), "HTTP/1.1 200 OK");

  install(b.cert, b.key);
  p.Signal(SIGHUP);
  ASSERT_TRUE(p.WaitForLine("reloaded the TLS certificate and key")) << p.Errors();
  TlsConnection renewed(port);
  EXPECT_TRUE(renewed.Shows(b.cert));
  EXPECT_EQ(renewed.Get(auth), "HTTP/1.1 200 OK");
  EXPECT_EQ(old.Get(auth), "HTTP/1.1 200 OK");  // the connection opened before goes on
  EXPECT_TRUE(old.Shows(a.cert));

  struct Broken {
    const char* what;
    std::function<void()> make;
    const char* logged;
  } broken[] = {
      {"a key of another certificate", [&] { install(a.cert, b.key); }, "key values mismatch"},
      {"a certificate that is not PEM", [&] { std::ofstream(cert) << "not a certificate\n"; }, "cannot be loaded"},
  };
  for (const Broken& bad : broken) {
    SCOPED_TRACE(bad.what);
    bad.make();
    p.Signal(SIGHUP);
    const auto line = p.WaitForLine("cannot reload the TLS certificate and key");
    ASSERT_TRUE(line) << p.Errors();
    EXPECT_NE(line->find(bad.logged), std::string::npos) << *line;
    TlsConnection later(port);
    EXPECT_TRUE(later.Shows(b.cert));  // the pair in force stays
    EXPECT_EQ(later.Get(auth), "HTTP/1.1 200 OK");
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Errors();
  std::filesystem::remove_all(dir);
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
  std::vector<std::string> authLines;
  std::istringstream in(p.Errors());
  for (std::string line; std::getline(in, line);) {
    if (line.find(" auth ") != std::string::npos) {
      authLines.push_back(line);
    } else if (!line.starts_with("tolvanor:")) {
      lines.push_back(line);
    }
  }
  // The request without credentials: one line for fail2ban.
  ASSERT_EQ(authLines.size(), 1u) << p.Errors();
  EXPECT_TRUE(std::regex_match(authLines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z auth failure kind=basic client=127\.0\.0\.1)")))
      << authLines[0];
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

// What systemd does for a unit of Type=notify: a datagram socket named in NOTIFY_SOCKET, a path
// or an abstract name ("@..."), that receives the service's notices.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name.front() == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      throw std::runtime_error("cannot bind " + name);
    }
  }
  ~NotifySocket() {
    close(fd_);
    if (name_.front() == '/') unlink(name_.c_str());
  }
  // The next notice, or nothing when none comes while the test is patient.
  std::optional<std::string> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST(Executable, HeadlessTellsSystemdWhenItListensAndWhenItStops) {
  const std::string id = std::to_string(getpid());
  const std::string names[] = {(std::filesystem::temp_directory_path() / ("tolvanor-notify-" + id)).string(),
                               "@tolvanor-notify-" + id};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    const auto port = FreePort();
    Process p(TOLVANOR_EXE, {"--headless"}, BaseEnv({"TOLVANOR_PORT=" + std::to_string(port), "NOTIFY_SOCKET=" + name}));
    ASSERT_EQ(manager.Receive(), "READY=1") << p.Errors();
    EXPECT_EQ(Get(port, "/").result_int(), 401);  // ready means the port takes connections
    p.Signal(SIGTERM);
    EXPECT_EQ(manager.Receive(), "STOPPING=1") << p.Errors();
    EXPECT_EQ(p.Wait(), 0) << p.Errors();
    EXPECT_EQ(p.Errors().find("service manager"), std::string::npos) << p.Errors();
  }
}

// A notify socket that cannot be reached is reported and does not stop the service.
TEST(Executable, UnreachableNotifySocketIsReportedAndTheServiceRuns) {
  const auto port = FreePort();
  const std::string name = (std::filesystem::temp_directory_path() / ("tolvanor-no-notify-" + std::to_string(getpid()))).string();
  Process p(TOLVANOR_EXE, {"--headless"}, BaseEnv({"TOLVANOR_PORT=" + std::to_string(port), "NOTIFY_SOCKET=" + name}));
  ASSERT_TRUE(p.WaitForLine("cannot tell the service manager READY=1: " + name)) << p.Errors();
  EXPECT_EQ(Get(port, "/").result_int(), 401);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Errors();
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
