// What one Configuracao round costs, and where: the server answering over HTTP, the handler
// called in this process on a TDM_RDW, and the same five statements issued straight through the
// MySQL C API (the baseline), each with a new database connection per round (as the server
// works: one connection per request) and with one persistent connection per thread.
//
// Every benchmark runs its threads for a fixed time (TOLVANOR_BENCH_SECONDS, default 10) and
// reports rounds per second as items_per_second. scripts/bench-db sets up the database and
// the server and prints the ratios. Environment:
//   TOLVANOR_DB_SOCKET, TOLVANOR_DB_USER, TOLVANOR_DB_PASSWORD, TOLVANOR_DB_NAME  the database
//   TOLVANOR_BENCH_HTTP   host:port of a running server (the HTTP benchmark skips without it)
//   TOLVANOR_BENCH_AUTH   "user:password" of its basic authentication (default tolvanor:qolvy)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "orders/configuracao.h"
#include "orders/dm_rdw.h"
#include "orders/server_time.h"
#include "pooler/pooler_service_methods.h"
#include "service/request_context.h"
#include "service/service_methods.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/uri_options.h"
#include "wire/value_encoding.h"

namespace {

using namespace tolvanor;
using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "ana.souza@vedaza.example";
constexpr const char* kSenha = "ana2024";
constexpr const char* kIMei = "356938035643809";

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

db::ConnectionSettings DatabaseSettings() {
  db::ConnectionSettings s;
  s.socket = Env("TOLVANOR_DB_SOCKET", "");
  s.host = Env("TOLVANOR_DB_HOST", "localhost");
  s.port = static_cast<unsigned>(std::stoul(Env("TOLVANOR_DB_PORT", "3306")));
  s.user = Env("TOLVANOR_DB_USER", "root");
  s.password = Env("TOLVANOR_DB_PASSWORD", "2046381pd");
  s.database = Env("TOLVANOR_DB_NAME", "vedaza");
  return s;
}

Clock::duration RunTime() {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::stod(Env("TOLVANOR_BENCH_SECONDS", "10"))));
}

// Runs round() on every thread of the benchmark until the run time is over and reports the
// rounds. One benchmark iteration per thread: the time is the bench's own, not Google
// Benchmark's estimate, so every figure covers the same span.
template <typename Round>
void RunRounds(benchmark::State& state, Round&& round) {
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto end = Clock::now() + RunTime();
    try {
      while (Clock::now() < end) {
        round();
        ++rounds;
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.SetItemsProcessed(rounds);
}

// --- The five statements through the MySQL C API -------------------------------------------

[[noreturn]] void Fail(MYSQL* h) { throw std::runtime_error(mysql_error(h)); }
[[noreturn]] void Fail(MYSQL_STMT* s) { throw std::runtime_error(mysql_stmt_error(s)); }

MYSQL* Connect(const db::ConnectionSettings& s) {
  // The client library initialises itself on first use, which threads must not do at once.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* h = mysql_init(nullptr);
  if (!h) throw std::runtime_error("mysql_init");
  const bool socket = !s.socket.empty();
  unsigned protocol = socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  unsigned timeout = s.connectTimeoutSeconds;
  unsigned noLocalInfile = 0;
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, s.charset.c_str());
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
  if (!mysql_real_connect(h, socket ? nullptr : s.host.c_str(), s.user.c_str(), s.password.c_str(),
                          s.database.c_str(), socket ? 0 : s.port, socket ? s.socket.c_str() : nullptr, 0)) {
    std::string message = mysql_error(h);
    mysql_close(h);
    throw std::runtime_error(message);
  }
  return h;
}

struct MysqlCloser {
  void operator()(MYSQL* h) const { mysql_close(h); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// A statement without parameters in one round trip; returns the first column of the first row.
std::string QueryText(MYSQL* h, std::string_view sql) {
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) Fail(h);
  MYSQL_RES* res = mysql_store_result(h);
  if (!res) Fail(h);
  std::string first;
  if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) first = row[0];
  mysql_free_result(res);
  return first;
}

MYSQL_BIND TextBind(const std::string& text, unsigned long& length) {
  MYSQL_BIND b{};
  length = text.size();
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = const_cast<char*>(text.data());
  b.buffer_length = length;
  b.length = &length;
  return b;
}

// The two bound statements, prepared on the server as the handler's are.
struct PreparedStatement {
  PreparedStatement(MYSQL* h, std::string_view sql) : stmt(mysql_stmt_init(h)) {
    if (!stmt) Fail(h);
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) Fail(stmt);
  }
  ~PreparedStatement() { mysql_stmt_close(stmt); }
  MYSQL_STMT* stmt;
};

// The server-side texts: ":name" markers become "?" in the order the names first appear.
std::string Markers(std::string_view sql) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == ':') {
      out += '?';
      while (i + 1 < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) ++i;
    } else {
      out += sql[i];
    }
  }
  return out;
}

const std::string kLoginSql = Markers(orders::configuracao::kLogin);
const std::string kAppendSql = Markers(orders::configuracao::kAppendLog);

// The two bound statements prepared once and run every round, as the server keeps its own.
struct KeptStatements {
  explicit KeptStatements(MYSQL* h) : login(h, kLoginSql), append(h, kAppendSql) {}
  PreparedStatement login, append;
};

// One round; with `kept`, its bound statements are executed alone, else prepared and closed
// around each execute.
void DirectRound(MYSQL* h, KeptStatements* kept = nullptr) {
  using namespace orders::configuracao;
  if (QueryText(h, kSettings).empty()) throw std::runtime_error("no settings row for branch 1");

  std::string nome;
  {
    std::optional<PreparedStatement> own;
    PreparedStatement& login = kept ? kept->login : own.emplace(h, kLoginSql);
    const std::string email = kEmail, senha = kSenha;
    unsigned long lengths[2];
    MYSQL_BIND in[2] = {TextBind(email, lengths[0]), TextBind(senha, lengths[1])};
    if (mysql_stmt_bind_param(login.stmt, in) != 0) Fail(login.stmt);
    if (mysql_stmt_execute(login.stmt) != 0) Fail(login.stmt);
    char cols[3][128];
    unsigned long outLen[3] = {};
    my_bool isNull[3] = {};
    MYSQL_BIND out[3]{};
    for (int i = 0; i < 3; ++i) {
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = cols[i];
      out[i].buffer_length = sizeof cols[i];
      out[i].length = &outLen[i];
      out[i].is_null = &isNull[i];
    }
    if (mysql_stmt_bind_result(login.stmt, out) != 0) Fail(login.stmt);
    if (mysql_stmt_store_result(login.stmt) != 0) Fail(login.stmt);
    if (mysql_stmt_fetch(login.stmt) != 0) throw std::runtime_error("the demo representative did not log in");
    nome.assign(cols[2], outLen[2]);
    mysql_stmt_free_result(login.stmt);
  }

  QueryText(h, kEmptyLog);
  {
    std::optional<PreparedStatement> own;
    PreparedStatement& append = kept ? kept->append : own.emplace(h, kAppendSql);
    const std::string iMei = kIMei;
    const db::DateTime now = orders::LocalNow();
    MYSQL_TIME day{}, stamp{};
    day.year = static_cast<unsigned>(now.date.year);
    day.month = static_cast<unsigned>(now.date.month);
    day.day = static_cast<unsigned>(now.date.day);
    day.time_type = MYSQL_TIMESTAMP_DATE;
    stamp = day;
    stamp.hour = static_cast<unsigned>(now.time.hour);
    stamp.minute = static_cast<unsigned>(now.time.minute);
    stamp.second = static_cast<unsigned>(now.time.second);
    stamp.time_type = MYSQL_TIMESTAMP_DATETIME;
    unsigned long lengths[2];
    MYSQL_BIND in[4] = {TextBind(iMei, lengths[0]), TextBind(nome, lengths[1]), {}, {}};
    in[2].buffer_type = MYSQL_TYPE_DATE;
    in[2].buffer = &day;
    in[3].buffer_type = MYSQL_TYPE_DATETIME;
    in[3].buffer = &stamp;
    if (mysql_stmt_bind_param(append.stmt, in) != 0) Fail(append.stmt);
    if (mysql_stmt_execute(append.stmt) != 0) Fail(append.stmt);
  }

  QueryText(h, kAppSettings);
}

void BM_DirectNewConnectionPerRound(benchmark::State& state) {
  const db::ConnectionSettings settings = DatabaseSettings();
  RunRounds(state, [&] {
    MysqlHandle h(Connect(settings));
    DirectRound(h.get());
  });
}

void BM_DirectPersistentConnection(benchmark::State& state) {
  const db::ConnectionSettings settings = DatabaseSettings();
  MysqlHandle h(Connect(settings));
  RunRounds(state, [&] { DirectRound(h.get()); });
}

// The same with the two bound statements prepared once per connection.
void BM_DirectPersistentPrepared(benchmark::State& state) {
  const db::ConnectionSettings settings = DatabaseSettings();
  MysqlHandle h(Connect(settings));
  KeptStatements kept(h.get());
  RunRounds(state, [&] { DirectRound(h.get(), &kept); });
}

// --- The handler in this process -------------------------------------------------------------

// A request's parameter list as the intake builds it from "?Email=..&Senha=..&iMei=..", then
// dispatch into dm as the service does.
void HandlerRound(orders::TDM_RDW& dm) {
  wire::TDWParams params;
  for (const auto& [name, value] : {std::pair{"Email", kEmail}, {"Senha", kSenha}, {"iMei", kIMei}}) {
    wire::TJSONParam p(params.Encoding);
    p.SetParamName(name);
    p.SetObjectDirection(wire::TObjectDirection::odIN);
    p.SetValue(value, true);
    params.Add(std::move(p));
  }
  wire::TVORADIUriOptions uri;
  uri.EventName = "configuracao";
  service::THeaderList headers;
  service::RequestContext http;
  service::TServiceMethodsCall call;
  call.dataModule = &dm;
  call.request = &http;
  call.headers = &headers;
  call.params = &params;
  call.uri = &uri;
  pooler::TPoolerServiceMethods dispatcher;
  dispatcher.ServiceMethods(call);
  if (call.statusCode != 200 || !call.replyJson.starts_with("{\"versao\":\"")) {
    throw std::runtime_error("Configuracao answered " + std::to_string(call.statusCode) + ": " + call.replyJson);
  }
  if (params.Param("CodFunc").AsString() == "1000") throw std::runtime_error("the demo representative did not log in");
}

void BM_HandlerNewConnectionPerRound(benchmark::State& state) {
  const db::ConnectionSettings settings = DatabaseSettings();
  RunRounds(state, [&] {
    orders::TDM_RDW dm(settings);  // a module per request, as the service builds it
    HandlerRound(dm);
  });
}

void BM_HandlerPersistentConnection(benchmark::State& state) {
  orders::TDM_RDW dm(DatabaseSettings());  // one module per thread: its connection stays open
  RunRounds(state, [&] { HandlerRound(dm); });
}

// --- The server over HTTP --------------------------------------------------------------------

// One keep-alive HTTP/1.1 connection to the server.
class HttpClient {
 public:
  HttpClient(const std::string& hostPort, const std::string& auth) {
    const auto colon = hostPort.rfind(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    if (inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &addr.sin_addr) != 1) {
      throw std::runtime_error("TOLVANOR_BENCH_HTTP must be an IPv4 address and port: " + hostPort);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot connect to " + hostPort);
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    request_ = std::string("GET /Configuracao?Email=ana.souza%40vedaza.example&Senha=") + kSenha + "&iMei=" + kIMei +
               " HTTP/1.1\r\nHost: " + hostPort + "\r\nAuthorization: Basic " +
               wire::EncodeBase64(auth) + "\r\nUser-Agent: tolvanor-bench\r\n\r\n";
  }
  ~HttpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the login request and reads the whole reply (Content-Length framing).
  void Round() {
    for (std::size_t sent = 0; sent < request_.size();) {
      const ssize_t n = ::send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("the server closed the connection");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t headerEnd;
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) Read();
    const std::string_view head(buffer_.data(), headerEnd);
    if (!head.starts_with("HTTP/1.1 200")) throw std::runtime_error("reply: " + std::string(head.substr(0, 40)));
    const auto at = FindIgnoringCase(head, "\r\ncontent-length:");
    if (at == std::string_view::npos) throw std::runtime_error("reply without Content-Length");
    const std::size_t length = std::stoul(std::string(head.substr(at + 17, 12)));
    const std::size_t total = headerEnd + 4 + length;
    while (buffer_.size() < total) Read();
    if (std::string_view(buffer_).substr(headerEnd + 4, 11) != "{\"versao\":\"") {
      throw std::runtime_error("unexpected body: " + buffer_.substr(headerEnd + 4, 80));
    }
    buffer_.erase(0, total);
  }

 private:
  void Read() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("the server closed the connection");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  static std::size_t FindIgnoringCase(std::string_view text, std::string_view lowerNeedle) {
    for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < lowerNeedle.size() && std::tolower(static_cast<unsigned char>(text[i + k])) == lowerNeedle[k]) ++k;
      if (k == lowerNeedle.size()) return i;
    }
    return std::string_view::npos;
  }

  int fd_ = -1;
  std::string request_;
  std::string buffer_;
};

void BM_ServerOverHttp(benchmark::State& state) {
  const std::string target = Env("TOLVANOR_BENCH_HTTP", "");
  if (target.empty()) {
    state.SkipWithError("no server: set TOLVANOR_BENCH_HTTP (scripts/bench-db does)");
    for (auto _ : state) {
    }
    return;
  }
  HttpClient client(target, Env("TOLVANOR_BENCH_AUTH", "tolvanor:qolvy"));
  RunRounds(state, [&] { client.Round(); });
}

constexpr int kThreads = 32;

BENCHMARK(BM_ServerOverHttp)->Threads(kThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerNewConnectionPerRound)->Threads(kThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectNewConnectionPerRound)->Threads(kThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerPersistentConnection)->Threads(kThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPersistentConnection)->Threads(kThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectPersistentPrepared)->Threads(kThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
