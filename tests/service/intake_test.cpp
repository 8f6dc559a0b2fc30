// The request intake over real HTTP: a service on a free port with a small dispatcher and
// data module of the tests, called through libcurl as devices and tools call it.
#include "service/intake.h"
#include "support/fake_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "metrics/metrics.h"
#include "service/curl_client.h"
#include "service/error_page.h"
#include "service/home_page.h"
#include "service/server_method_data_module.h"
#include "service/service_methods.h"
#include "service/service_host.h"
#include "service/test_client.h"
#include "support/test_certificate.h"
#include "wire/compression.h"
#include "wire/dw_params.h"
#include "wire/strict_escape.h"
#include "wire/uri_options.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {
namespace {

namespace fs = std::filesystem;
using testing::BasicAuth;
using testing::FormPart;
using testing::HttpReply;
using testing::HttpRequest;
using testing::MakeTestCertificate;
using testing::SendAll;
using testing::TestCertificate;
using wire::TJsonMode;
using Params = std::vector<std::pair<std::string, std::string>>;

// The handlerless event's reply. RepliesByJsonMode expects it inside RESULT exactly as it stands,
// double space included.
constexpr std::string_view kOk = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

// Counts data-module instances. created only grows and live drops on destruction, so live 0 at the
// end of a test means every instance was destroyed.
struct Journal {
  std::atomic<int> created{0};
  std::atomic<int> live{0};
};

// The data module built through the factory set in SetUp. RepliesByJsonMode shows one is created
// for each dispatched request.
class TFakeModule : public testing::RegisteredModule<TFakeModule> {
 public:
  static constexpr std::string_view kClassName = "TFakeModule";
  explicit TFakeModule(Journal& j) : journal_(j) {
    ++j.created;
    ++j.live;
  }
  ~TFakeModule() override { --journal_.live; }

 private:
  Journal& journal_;
};

// What the dispatcher saw of the last request.
struct Seen {
  std::string eventName, serverEvent, accessTag, mark, userAgent;
  TRequestType requestType = TRequestType::rtGet;
  bool binaryRequest = false, encodeStrings = false, welcomeAccepted = true, hasConnectionDefs = false;
  // The value of journal.live while the event runs. A value of 1 shows that the request's own
  // module is alive during dispatch.
  int liveModules = 0;
  Params params;
};

// Answers a few names the way the real dispatcher answers pooler methods and events.
class TFakeDispatcher : public TServiceMethods {
 public:
  explicit TFakeDispatcher(Journal& j) : journal_(j) {}

  // Records the call under the mutex, then answers by event name. Any other name, open included,
  // gets a pure-mode 404 with "Event not found..." and a return value of false.
  bool ServiceMethods(TServiceMethodsCall& call) override {
    // Counted outside the lock. Tests compare runs to tell whether a request reached the
    // dispatcher at all.
    ++runs;
    {
      std::lock_guard lock(mutex);
      // Reset first, so fields a request lacks do not carry over from the previous one.
      seen = Seen{};
      seen.eventName = call.uri->EventName;
      seen.serverEvent = call.uri->ServerEvent;
      seen.accessTag = call.accessTag;
      seen.mark = call.mark;
      seen.requestType = call.requestType;
      seen.binaryRequest = call.binaryRequest;
      seen.encodeStrings = call.encodeStrings;
      seen.welcomeAccepted = call.welcomeAccepted;
      seen.hasConnectionDefs = call.connectionDefs != nullptr;
      // Read during dispatch, so the count includes the request's own module.
      seen.liveModules = journal_.live;
      // The header is sent as User-Agent and found under the lower-case name.
      if (const std::string* ua = call.headers->Find("user-agent")) seen.userAgent = *ua;
      // Every parameter the intake built, in list order, recorded before the handler adds its
      // outputs.
      for (int i = 0; i < call.params->Count(); ++i) {
        const wire::TJSONParam* p = call.params->Items(i);
        seen.params.emplace_back(p->ParamName(), p->AsString());
      }
    }
    const std::string& name = call.uri->EventName;
    // Only parameters marked odOUT come back in PARAMS and in a binary stream.
    auto out = [&call](std::string_view pname, std::string_view value) {
      wire::TJSONParam& p = call.params->CreateParam(pname, value);
      p.SetObjectDirection(wire::TObjectDirection::odOUT);
    };
    // One output parameter and a plain-text result, which the intake quotes inside RESULT.
    if (name == "echo") {
      out("ECHO", "olá");
      call.replyJson = "abc";
      return true;
    }
    // A result that is already quoted. RESULT holds it with one pair of quotes, not two.
    if (name == "quoted") {
      call.replyJson = "\"q\"";
      return true;
    }
    if (name == "handlerless") {
      call.replyJson = std::string(kOk);
      return true;
    }
    // Pure mode sends the result as it stands. The blank result, whitespace only, comes out as {}.
    if (name == "pure" || name == "blank") {
      call.jsonMode = TJsonMode::jmPureJSON;
      call.replyJson = name == "pure" ? "{\"nome\":\"José\"}" : "  ";
      return true;
    }
    // A pure-mode failure. Its text has braces and a colon, which compressed error replies must
    // escape.
    if (name == "fail") {
      call.jsonMode = TJsonMode::jmPureJSON;
      call.statusCode = 500;
      call.replyJson = "boom {x}: y";
      return true;
    }
    // application/PHP is the content type that makes the intake send the file of that name from
    // the files directory, when that file exists.
    if (name.ends_with(".php")) {
      call.contentType = "application/PHP";
      call.replyJson = "ignored";
      return true;
    }
    // The fallback for any other name. This 404 is also the reply a file request gets when no file
    // is served.
    call.jsonMode = TJsonMode::jmPureJSON;
    call.statusCode = 404;
    call.replyJson = "Event not found...";
    return false;
  }

  // Only the open event skips authorization.
  bool NeedAuthorization(TServerMethodDataModule&, std::string_view eventName, std::string_view) override {
    return eventName != "open";
  }

  // No credential of its own; counts how often credentials are checked.
  std::optional<TOwnCredential> CheckOwnCredential(std::string_view, std::string_view, std::string_view,
                                                   std::string_view) override {
    ++credentialChecks;
    return std::nullopt;
  }

  // A copy taken under the lock, so a test never reads a record halfway through an update.
  Seen Last() {
    std::lock_guard lock(mutex);
    return seen;
  }

  std::atomic<int> runs{0};
  std::atomic<int> credentialChecks{0};
  std::mutex mutex;
  Seen seen;

 private:
  Journal& journal_;
};

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process and test name, so concurrent runs and separate tests never share
    // files.
    dir = fs::temp_directory_path() / ("tolvanor-intake-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same pid and test name left behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "files" / "sub");
    fs::create_directories(dir / "outside");
    // Text with a non-ASCII letter, preceded by extra leading bytes. The fallback-file case
    // expects the body to differ from these bytes.
    Write(dir / "files" / "readme.txt", "\xEF\xBB\xBFol\xC3\xA1\n");
    Write(dir / "files" / "sub" / "x.txt", "sub");
    Write(dir / "outside" / "secret.txt", "secret");
    // Both links sit inside the files directory but point outside it. The fallback-file cases
    // expect each to be refused.
    fs::create_symlink(dir / "outside" / "secret.txt", dir / "files" / "link.txt");
    fs::create_directory_symlink(dir / "outside", dir / "files" / "out");

    // Port 0 lets the system pick a free port. ListeningPort reports it once the service is
    // active.
    service.ServicePort = 0;
    service.ServerThreadPoolCount = 4;
    service.FilesDirectory = (dir / "files").string();
    // The password contains a colon, so the user:password pair must be split at its first colon.
    service.AuthenticationOptions.OptionParams.Password = "q:olvy";
    // Every data module the service creates comes from this factory and is counted in the journal.
    service.SetServerMethod(TComponentClass::Of<TFakeModule>([this] { return std::make_unique<TFakeModule>(journal); }));
    service.SetServiceMethods(dispatcher);
  }
  void TearDown() override {
    // The service stops before the files it serves are removed.
    service.SetActive(false);
    fs::remove_all(dir);
  }

  static void Write(const fs::path& file, std::string_view bytes) {
    // Binary mode keeps the bytes exactly as written.
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::uint16_t Start() {
    service.SetActive(true);
    return service.ListeningPort();
  }

  // Adds the basic-auth header for the configured user unless credentials is false. Tests that
  // restart the service call Start again before using this.
  HttpReply Call(HttpRequest request, bool credentials = true) {
    if (credentials) request.headers.push_back(BasicAuth("tolvanor", "q:olvy"));
    return testing::Send(service.ListeningPort(), request);
  }

  fs::path dir;
  Journal journal;
  // Declared after journal, which it holds by reference, so the journal is built first.
  std::shared_ptr<TFakeDispatcher> dispatcher = std::make_shared<TFakeDispatcher>(journal);
  // Declared last, so it is destroyed first, before the dispatcher and the journal it uses.
  TVORADIServiceSynPooler service;
};

// A text parameter in the string-record form devices send (Base64-encoded).
std::string Record(std::string_view text) {
  // The same record layout the intake produces for an output parameter, but with Direction odIN
  // and the name n.
  return "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
         "\"n\":\"" + wire::EncodeStrings(text) + "\"}";
}

// The payload of a compressed reply (after its 8-byte length).
std::string Inflate(std::string_view body) {
  std::string out;
  wire::ZDecompressStream(body, out);
  return out;
}

TEST_F(IntakeTest, BasicAuthenticationOfTheHomePage) {
  Start();
  // The built-in page is what an accepted caller gets when the path names no event.
  const std::string page(kBuiltInHomePage);
  struct Case {
    std::string authorization;
    long status;
  };
  // Accepted: the scheme name in any letter case, and blanks around the encoded part. Refused: a
  // case change in user or password, a trailing blank, a pair without a colon, or another scheme.
  const std::vector<Case> cases = {
      {BasicAuth("tolvanor", "q:olvy"), 200},  // the password holds a colon: split at the first
      {"Authorization: BASIC " + wire::EncodeStrings("tolvanor:q:olvy"), 200},
      {"Authorization: basic   " + wire::EncodeStrings("tolvanor:q:olvy") + "  ", 200},
      {"", 401},
      {BasicAuth("tolvanor", "Q:OLVY"), 401},   // letter case counts
      {BasicAuth("Tolvanor", "q:olvy"), 401},
      {BasicAuth("tolvanor", "q:olvy "), 401},
      {"Authorization: Basic " + wire::EncodeStrings("tolvanorq:olvy"), 401},
      {"Authorization: Bearer " + wire::EncodeStrings("tolvanor:q:olvy"), 401},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    // An empty entry sends no Authorization header at all.
    if (!c.authorization.empty()) request.headers.push_back(c.authorization);
    HttpReply reply = Call(request, false);
    EXPECT_EQ(reply.status, c.status) << c.authorization;
    if (c.status == 200) {
      EXPECT_EQ(reply.Header("Content-Type"), "text/html");
      EXPECT_EQ(reply.body, page);
    } else {
      // One extra header line, built by the devices' format (two blanks before "charset").
      EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
      // This refusal has neither X-Frame-Options nor a content type. The refusal with AuthDialog
      // off, in RefusalFormsAndAHomePageOfItsOwn, keeps X-Frame-Options.
      EXPECT_FALSE(reply.Has("X-Frame-Options"));
      EXPECT_FALSE(reply.Has("Content-Type"));
      // The 401 body is the 404 error page built with empty arguments.
      EXPECT_EQ(reply.body, Get404Error("", "", ""));
      EXPECT_NE(reply.body.find("<h1>404</h1>"), std::string::npos);
    }
  }
  EXPECT_EQ(dispatcher->runs, 0);  // nothing is dispatched for the home page or a refusal
  EXPECT_EQ(journal.live, 0);
}

// A body is only read for a caller whose credentials are accepted: a refused one gets the very
// 401 reply a request without a body gets (the connection then closes, the body unread), and
// "Expect: 100-continue" is granted only to accepted callers.
TEST_F(IntakeTest, RefusedCredentialsAreAnsweredBeforeTheBodyIsRead) {
  service.ReadTimeout = std::chrono::seconds(3);  // a server waiting for the body gives up soon
  const auto port = Start();
  const std::string good = BasicAuth("tolvanor", "q:olvy") + "\r\n";
  const std::string bad = BasicAuth("tolvanor", "wrong") + "\r\n";
  // Header pairs of a reply, without Date and Connection. Date changes with time, and Connection
  // may differ when the server closes.
  auto fields = [](const testing::Reply& r) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& f : r) {
      if (f.name() == boost::beast::http::field::date || f.name() == boost::beast::http::field::connection) continue;
      list.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    return list;
  };
  // A refused request without a body. Its reply is the reference that every body-carrying case
  // below must match.
  testing::Reply reference = testing::Get(port, "/echo", bad);
  ASSERT_EQ(reference.result_int(), 401);

  // Each head declares a body, by length or by chunking, that is never sent.
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"no credentials", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 20971520\r\n\r\n"},
      {"wrong password", "POST /echo HTTP/1.1\r\nHost: h\r\n" + bad + "Content-Length: 20971520\r\n\r\n"},
      {"chunked", "PUT /echo HTTP/1.1\r\nHost: h\r\n" + bad + "Transfer-Encoding: chunked\r\n\r\n"},
      {"asking to continue",
       "POST /echo HTTP/1.1\r\nHost: h\r\n" + bad + "Expect: 100-continue\r\nContent-Length: 20971520\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestConnection conn(port);
    conn.Send(c.head);  // the body never comes
    testing::Reply reply = conn.Read();
    // The same 401 arrives even though the declared body never comes, so the server answered
    // without reading it.
    EXPECT_EQ(reply.result_int(), 401);
    EXPECT_EQ(reply.body(), reference.body());
    EXPECT_EQ(fields(reply), fields(reference));
    // The reply announces the close, and the server then closes instead of waiting for the unread
    // body.
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(conn.ServerCloses());
  }
  EXPECT_EQ(dispatcher->runs, 0);
  EXPECT_EQ(journal.live, 0);

  // Accepted callers, and events that need no credentials, are granted the body.
  for (const std::string& head : {"POST /echo HTTP/1.1\r\nHost: h\r\n" + good, std::string("POST /open HTTP/1.1\r\nHost: h\r\n")}) {
    SCOPED_TRACE(head);
    testing::TestConnection conn(port);
    conn.Send(head + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(conn.Read().result_int(), 100);
    conn.Send("x:abc");
    EXPECT_NE(conn.Read().result_int(), 401);
  }
  // Only these two requests reached the dispatcher.
  EXPECT_EQ(dispatcher->runs, 2);
}

// Credentials are checked once per request: a caller the header check let in is not checked
// again once the body has come, unless the body renames the server event (and so perhaps the
// event and the credential that apply). Nothing of it carries over to the next request on the
// same connection.
TEST_F(IntakeTest, CredentialsAreCheckedOncePerRequest) {
  const auto port = Start();
  const std::string good = BasicAuth("tolvanor", "q:olvy") + "\r\n";
  auto post = [&good](std::string_view body) {
    return "POST /echo HTTP/1.1\r\nHost: h\r\n" + good + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  };
  // How often the credentials of each request are checked. ("--": a body's last line is never read.)
  struct Case {
    const char* name;
    int checks;
    std::string request;
  } cases[] = {
      {"without a body", 1, "GET /echo HTTP/1.1\r\nHost: h\r\n" + good + "\r\n"},
      {"with a body", 1, post("x:abc")},
      {"with a body that renames the server event", 2, post("dwservereventname:" + Record("TDM_RDW.RDWSEV") + "\r\n--")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestConnection conn(port);
    // Counted around one request, so checks made by other traffic do not count.
    const int before = dispatcher->credentialChecks;
    conn.Send(c.request);
    EXPECT_EQ(conn.Read().result_int(), 200);
    // One check at the header, plus a second only when the body's dwservereventname record changes
    // the server event.
    EXPECT_EQ(dispatcher->credentialChecks - before, c.checks);
    // The next request on the connection, without credentials, is refused.
    conn.Send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(conn.Read().result_int(), 401);
  }
  // The third case's record is renamed to its part after the dot, in lower case.
  EXPECT_EQ(dispatcher->Last().serverEvent, "rdwsev");
}

// Answers given before any credential is checked (a refused address, an early static file, a
// header that cannot be read) read a body only when it is small, and are then given as ever on a
// connection that stays open. A larger body, or a chunked one, is never read: the same answer
// comes at once and the connection closes.
TEST_F(IntakeTest, AnswersWithoutCredentialsReadNoLargeBody) {
  service.ReadTimeout = std::chrono::seconds(3);
  fs::create_directories(dir / "www");
  Write(dir / "www" / "index.html", "<p>hi</p>");
  service.RootPath = (dir / "www").string();
  const auto port = Start();
  // A server-events name that disagrees with the /A segment, which makes the first case a refused
  // address.
  const std::string otherContext = "dwservereventname: " + Record("TDM.RDWSEV") + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"refused address", "POST /A/echo HTTP/1.1\r\nHost: h\r\n" + otherContext, 400},
      {"early static file", "GET /index.html HTTP/1.1\r\nHost: h\r\n", 200},
      {"unreadable header", "POST /echo HTTP/1.1\r\nHost: h\r\ndwconnectiondefs: {\"ObjectType\":\r\n", 500},
  };
  // 4096 bytes: the start of a long body, and exactly one chunk of the announced size 1000 hex.
  const std::string some(4096, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Small: read, answered, and the connection serves the next request.
    testing::TestConnection small(port);
    // Five bytes announced and sent. The body is read and the connection is kept.
    small.Send(c.head + "Content-Length: 5\r\n\r\nx=abc");
    testing::Reply first = small.Read();
    EXPECT_EQ(first.result_int(), c.status);
    EXPECT_TRUE(first.keep_alive());
    small.Send(c.head + "Content-Length: 5\r\n\r\nx=abc");
    // The second request on the same connection gets the same body as the first.
    EXPECT_EQ(small.Read().body(), first.body());

    // A declared length far above the bytes sent, and a chunked body that never ends. Both must be
    // answered at once.
    for (const std::string& large : {"Content-Length: 62914560\r\n\r\n" + some,
                                     "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + some + "\r\n"}) {
      testing::TestConnection conn(port);
      conn.Send(c.head + large);  // the rest never comes
      testing::Reply reply = conn.Read();
      EXPECT_EQ(reply.result_int(), c.status);
      EXPECT_EQ(reply.body(), first.body());
      EXPECT_FALSE(reply.keep_alive());
      EXPECT_TRUE(conn.ServerCloses());
    }
  }
  EXPECT_EQ(dispatcher->runs, 0);
  EXPECT_EQ(journal.live, 0);
}

// An address that fails the basic-auth check too often is answered 429 with Retry-After,
// without its credentials being checked, right ones included; other addresses go on. Below the
// limit a device that gets its password right gets in.
TEST_F(IntakeTest, GuessingTheDevicePasswordIsThrottledByAddress) {
  // Three failures within 60 seconds from one address start the throttling.
  service.AuthThrottling.basicPerAddress = {3, std::chrono::seconds(60)};
  Start();
  // The first failure: no credentials.
  EXPECT_EQ(Call({.target = "/echo"}, false).status, 401);
  EXPECT_EQ(Call({.target = "/echo", .headers = {BasicAuth("tolvanor", "nope")}}, false).status, 401);
  // Right credentials after two failures still get in, and successes never move the count.
  EXPECT_EQ(Call({.target = "/echo"}).status, 200);  // after two mistakes
  EXPECT_EQ(Call({.target = "/echo"}).status, 200);  // successes never count
  const auto throttledBefore = metrics::AuthThrottled(metrics::AuthKind::basic).Value();
  // The third failure reaches the limit. This reply is still 401; the next requests are throttled.
  EXPECT_EQ(Call({.target = "/echo", .headers = {BasicAuth("x", "y")}}, false).status, 401);  // the third
  // With and without credentials alike, each throttled reply adds one to the metric, two in all.
  for (bool credentials : {false, true}) {
    HttpReply reply = Call({.target = "/echo"}, credentials);
    EXPECT_EQ(reply.status, 429);
    const int retryAfter = std::stoi(reply.Header("Retry-After"));  // the rest of a minute
    EXPECT_GE(retryAfter, 50);
    EXPECT_LE(retryAfter, 60);
    EXPECT_EQ(reply.body, "Too Many Requests");
  }
  EXPECT_EQ(metrics::AuthThrottled(metrics::AuthKind::basic).Value() - throttledBefore, 2u);
  // With a body, the header check answers alike and the body is not read.
  testing::TestConnection conn(service.ListeningPort());
  // Right credentials and a large declared body. The answer is 429 at the header, and the server
  // closes without reading the body.
  conn.Send("POST /echo HTTP/1.1\r\nHost: h\r\n" + BasicAuth("tolvanor", "q:olvy") + "\r\nContent-Length: 9000000\r\n\r\n");
  EXPECT_EQ(conn.Read().result_int(), 429);
  EXPECT_TRUE(conn.ServerCloses());
  // The two earlier successes. No throttled request reached the dispatcher.
  EXPECT_EQ(dispatcher->runs, 2);

  service.SetActive(false);
  service.AuthThrottling.basicPerAddress.failures = 0;  // off
  Start();
  // With throttling off, five failures in a row still leave a right caller let in.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call({.target = "/echo"}, false).status, 401);
  EXPECT_EQ(Call({.target = "/echo"}).status, 200);
}

TEST_F(IntakeTest, RefusalFormsAndAHomePageOfItsOwn) {
  // Each line of the default page ends with CRLF in the body.
  service.SetDefaultPage({"<html>", "hi</html>"});
  // Without the auth dialog, the 401 body is the status-line text and no WWW-Authenticate is sent.
  service.AuthenticationOptions.OptionParams.AuthDialog = false;
  Start();
  HttpReply reply = Call({}, false);
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, "HTTP/1.1 401 Unauthorized");
  EXPECT_FALSE(reply.Has("WWW-Authenticate"));
  EXPECT_TRUE(reply.Has("X-Frame-Options"));  // the layer's own lines stay

  reply = Call({});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<html>\r\nhi</html>\r\n");

  service.SetActive(false);
  service.AuthenticationOptions.OptionParams.AuthDialog = true;
  // A custom error page replaces the 401 body, with CRLF after each line, while the dialog header
  // returns.
  service.AuthenticationOptions.OptionParams.CustomAuthErrorPage = {"<p>no</p>"};
  Start();
  reply = Call({}, false);
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, "<p>no</p>\r\n");
  EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
}

TEST_F(IntakeTest, AnEventThatNeedsNoAuthorizationIsServedWithoutCredentials) {
  Start();
  HttpReply reply = Call({.target = "/open"}, false);
  // 404 is the dispatcher's answer to an unknown event, which shows the request got past
  // authorization without credentials.
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(dispatcher->Last().eventName, "open");
}

TEST_F(IntakeTest, AddressChecksAnswer400And401Pairs) {
  Start();
  // A server-events name that differs from the path's server-events segment.
  HttpReply reply = Call({.target = "/A/Configuracao", .headers = {"dwservereventname: " + Record("TDM.RDWSEV")}});
  EXPECT_EQ(reply.status, 400);
  // 400, with the invalid-context result in the envelope, PARAMS null, and no content type.
  EXPECT_EQ(reply.body, "{\"PARAMS\":[null], \"RESULT\":[{\"STATUS\":\"-5\",\"MENSSAGE\":\"Invalid Server Context\"}]}");
  EXPECT_FALSE(reply.Has("Content-Type"));
  // Without an event name the body is empty.
  reply = Call({.headers = {"dwservereventname: " + Record("a.one"), "dwservereventname: " + Record("a.two")}}, false);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "");
  // No data module is created for a refused address.
  EXPECT_EQ(journal.created, 0);  // no data module for a refused address

  // Both names agree: the same event as the path alone.
  reply = Call({.target = "/RDWSEV/echo", .headers = {"dwservereventname: " + Record("TDM_RDW.RDWSEV")}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(dispatcher->Last().serverEvent, "rdwsev");

  service.SetActive(false);
  // With no data-module class, the service answers 401 with its own message, the same envelope as
  // the address refusals.
  TVORADIServiceSynPooler bare;  // no data-module class
  bare.ServicePort = 0;
  bare.ServerThreadPoolCount = 2;
  bare.SetActive(true);
  reply = testing::Send(bare.ListeningPort(), {.target = "/Configuracao"});
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body,
            "{\"PARAMS\":[null], \"RESULT\":[{\"STATUS\":\"-5\",\"MENSSAGE\":\"Server Methods Cannot Assigned\"}]}");
}

TEST_F(IntakeTest, RepliesByJsonMode) {
  Start();
  struct Case {
    std::string target;
    long status;
    std::string body;
    std::string contentType;
  };
  const std::string echoParam =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
      "\"ECHO\":\"b2zDoQ==\"}";
  // PARAMS is null when the handler wrote no output parameter. Pure results go out as they stand,
  // a blank one as {}, and errors keep their status.
  const std::vector<Case> cases = {
      {"/echo", 200, "{\"PARAMS\":[" + echoParam + "], \"RESULT\":[\"abc\"]}", "application/json"},
      {"/quoted", 200, "{\"PARAMS\":[null], \"RESULT\":[\"q\"]}", "application/json"},
      {"/handlerless", 200, "{\"PARAMS\":[null], \"RESULT\":[" + std::string(kOk) + "]}", "application/json"},
      {"/pure", 200, "{\"nome\":\"Jos\xE9\"}", "application/json"},  // Windows-1252 on the wire
      {"/blank", 200, "{}", "application/json"},
      {"/fail", 500, "boom {x}: y", "application/json"},
      {"/nosuchevent", 404, "Event not found...", "application/json"},
  };
  for (const auto& c : cases) {
    HttpReply reply = Call({.target = c.target});
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(reply.Header("Content-Type"), c.contentType) << c.target;
    EXPECT_EQ(dispatcher->Last().liveModules, 1) << c.target;  // the request's own instance
  }
  EXPECT_EQ(journal.live, 0);
  // One module per request, each destroyed after its reply.
  EXPECT_EQ(journal.created, static_cast<int>(cases.size()));
}

TEST_F(IntakeTest, MethodsAndTheRequestTypesTheyGive) {
  Start();
  // OPTIONS and HEAD give rtGet, and every method still reaches the echo event with 200.
  const std::vector<std::pair<std::string, TRequestType>> cases = {
      {"GET", TRequestType::rtGet},     {"POST", TRequestType::rtPost},   {"PUT", TRequestType::rtPut},
      {"PATCH", TRequestType::rtPatch}, {"DELETE", TRequestType::rtDelete}, {"OPTIONS", TRequestType::rtGet},
      {"HEAD", TRequestType::rtGet},
  };
  for (const auto& [method, type] : cases) {
    HttpReply reply = Call({.method = method, .target = "/echo", .headers = {"User-Agent: app/2"}});
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(dispatcher->Last().requestType, type) << method;
    EXPECT_EQ(dispatcher->Last().userAgent, "app/2");
  }
}

TEST_F(IntakeTest, PositionalQueryHeaderAndMultipartParameters) {
  Start();
  // Segments after the event become positional parameters 0 and 1, percent-decoded. Query names
  // are upper-cased and values decoded, so a%2Bb becomes a+b. dwmark:m7 sets the mark, and a bare
  // flag becomes UNDEFINED.
  HttpReply reply = Call({.target = "/RDWSEV/echo/x%20y/Z?iMei=1&Email=a%2Bb&dwmark:m7&flag",
                          .headers = {"X-Extra: v", "dwaccesstag: " + wire::EncodeStrings("tag")}});
  EXPECT_EQ(reply.status, 200);
  Seen seen = dispatcher->Last();
  EXPECT_EQ(seen.serverEvent, "rdwsev");
  EXPECT_EQ(seen.eventName, "echo");
  // The dwaccesstag header arrives Base64-encoded and reaches the call decoded.
  EXPECT_EQ(seen.accessTag, "tag");
  EXPECT_EQ(seen.mark, "m7");
  // The first five parameters, in this order. Other headers such as X-Extra follow as parameters
  // too.
  const Params first(seen.params.begin(), seen.params.begin() + 5);
  EXPECT_EQ(first, (Params{{"0", "x y"}, {"1", "Z"}, {"IMEI", "1"}, {"EMAIL", "a+b"}, {"UNDEFINED", "flag"}}));
  EXPECT_NE(std::find(seen.params.begin(), seen.params.end(), std::pair<std::string, std::string>{"X-EXTRA", "v"}),
            seen.params.end());

  // curl -F: one field per part; the query parameter of the same name is updated in place.
  reply = Call({.method = "POST",
                .target = "/echo?nome=old",
                .form = {{.name = "nome", .data = "Ana"},
                         {.name = "dwencodestrings", .data = "true"},
                         {.name = "codcli", .data = "42"},
                         {.name = "last", .data = "kept"}}});
  EXPECT_EQ(reply.status, 200);
  seen = dispatcher->Last();
  // dwencodestrings as a form field switches string encoding on.
  EXPECT_TRUE(seen.encodeStrings);
  // NOME keeps the first place the query gave it but holds the form's value.
  EXPECT_EQ(seen.params.front(), (std::pair<std::string, std::string>{"NOME", "Ana"}));
  for (const char* name : {"CODCLI", "LAST"}) {
    EXPECT_NE(std::find_if(seen.params.begin(), seen.params.end(), [&](const auto& p) { return p.first == name; }),
              seen.params.end())
        << name;
  }
}

TEST_F(IntakeTest, CompressionOn200AndEscapingOnErrors) {
  Start();
  HttpReply reply = Call({.target = "/quoted", .headers = {"datacompression: true"}});
  EXPECT_EQ(reply.status, 200);
  // A 200 reply with datacompression is zlib.
  EXPECT_EQ(Inflate(reply.body), "{\"PARAMS\":[null], \"RESULT\":[\"q\"]}");

  reply = Call({.target = "/pure", .headers = {"datacompression: true"}});
  EXPECT_EQ(Inflate(reply.body), "{\"nome\":\"José\"}");  // UTF-8 inside the payload

  // An error status is not compressed; the body is escaped instead.
  reply = Call({.target = "/fail", .headers = {"datacompression: true"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "boom \\u007Bx\\u007D\\u003A y");
  EXPECT_EQ(reply.body, wire::StrictJsonEscape("boom {x}: y"));

  reply = Call({.target = "/quoted?datacompression=yes"});
  EXPECT_EQ(reply.body, "{\"PARAMS\":[null], \"RESULT\":[\"q\"]}");  // only "true" switches it on
}

TEST_F(IntakeTest, BinaryRequestRepliesWithTheOutputParametersAsAStream) {
  Start();
  for (bool compressed : {false, true}) {
    // binaryrequest replaces the JSON envelope with the output-parameter stream, compressed or
    // not.
    HttpRequest request{.target = "/echo", .headers = {"binaryrequest: true"}};
    if (compressed) request.headers.push_back("datacompression: true");
    HttpReply reply = Call(request);
    EXPECT_EQ(reply.status, 200);
    std::string stream = compressed ? Inflate(reply.body) : reply.body;
    wire::TDWParams back;
    back.LoadFromStream(stream);
    ASSERT_EQ(back.Count(), 1) << compressed;  // the output parameters only
    EXPECT_EQ(back.Items(0)->ParamName(), "ECHO");
    EXPECT_EQ(back.Items(0)->AsString(), "olá");
    EXPECT_TRUE(dispatcher->Last().binaryRequest);
  }
}

// The same requests get the same replies over TLS as over plain HTTP, all on one kept-alive
// connection; a plain HTTP request to the TLS port gets nothing.
TEST_F(IntakeTest, EveryReplyFormOverTlsOnOneConnection) {
  const TestCertificate cert = MakeTestCertificate(dir);
  const std::string auth = BasicAuth("tolvanor", "q:olvy");
  wire::TDWParams upload;
  // A value holding CRLF and a pair of dashes, carried inside a binary form part.
  upload.CreateParam("codcli", "12\r\n--x").SetObjectDirection(wire::TObjectDirection::odIN);
  // A query login, compressed text, a compressed stream, a binary upload, an error and a refusal,
  // all sent in order.
  std::vector<HttpRequest> requests = {
      {.target = "/echo?email=a%40b&password=x", .headers = {auth}},  // a login sends its password in the query
      {.target = "/quoted", .headers = {auth, "datacompression: true"}},
      {.target = "/echo", .headers = {auth, "binaryrequest: true", "datacompression: true"}},
      {.method = "POST",
       .target = "/echo",
       .headers = {auth},
       .form = {{.name = "binarydata", .data = upload.SaveToStream(), .type = "application/octet-stream"}}},
      {.target = "/fail", .headers = {auth}},
      {.target = "/echo"},  // no credentials
  };
  Start();
  // The replies over plain HTTP are the reference for the TLS ones.
  const std::vector<HttpReply> plain = SendAll(service.ListeningPort(), requests);
  service.SetActive(false);

  service.UseSSL = true;
  service.TLSCertFile = cert.cert.string();
  service.TLSKeyFile = cert.key.string();
  const std::uint16_t port = Start();
  // The client trusts the test certificate.
  for (auto& request : requests) request.caFile = cert.cert.string();
  long connections = 0;
  const std::vector<HttpReply> tls = SendAll(port, requests, &connections);
  EXPECT_EQ(connections, 1);  // keep-alive
  ASSERT_EQ(tls.size(), plain.size());
  for (std::size_t i = 0; i < tls.size(); ++i) {
    SCOPED_TRACE(requests[i].target);
    EXPECT_EQ(tls[i].status, plain[i].status);
    EXPECT_EQ(tls[i].body, plain[i].body);
    EXPECT_EQ(tls[i].Header("Content-Type"), plain[i].Header("Content-Type"));
  }
  EXPECT_EQ(plain[0].status, 200);
  // The last request, without credentials, is refused on both transports.
  EXPECT_EQ(plain[5].status, 401);
  wire::TDWParams back;
  back.LoadFromStream(Inflate(tls[2].body));
  EXPECT_EQ(back.Count(), 1);  // the binary reply decodes

  // A plain request to the TLS port fails in the client.
  EXPECT_THROW(testing::Send(port, {.target = "/echo", .headers = {auth}}), std::runtime_error);
  EXPECT_EQ(testing::Send(port, requests[0]).status, 200);  // the port still serves TLS
}

TEST_F(IntakeTest, TlsWithoutAKeyOrWithABadCertificateDoesNotStart) {
  Write(dir / "junk.pem", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
  const TestCertificate cert = MakeTestCertificate(dir);
  struct Case {
    // Each case names the text the start error must mention: the missing key or the offending
    // file.
    std::string certFile, keyFile, mentions;
  } cases[] = {
      {cert.cert.string(), "", "private key"},
      {(dir / "junk.pem").string(), cert.key.string(), "junk.pem"},
      {cert.cert.string(), (dir / "junk.pem").string(), "junk.pem"},
      {(dir / "none.pem").string(), cert.key.string(), "none.pem"},
  };
  service.UseSSL = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mentions);
    service.TLSCertFile = c.certFile;
    service.TLSKeyFile = c.keyFile;
    try {
      service.SetActive(true);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
    // A failed start leaves no listening port.
    EXPECT_EQ(service.ListeningPort(), 0);
  }
}

TEST_F(IntakeTest, ABinaryParameterStreamAsTheRequestBody) {
  Start();
  wire::TDWParams sent;
  // CRLF and dashes inside the value pass through the binary stream unchanged.
  sent.CreateParam("codcli", "12\r\n--x").SetObjectDirection(wire::TObjectDirection::odIN);
  // dwaccesstag inside the stream reaches the call's access tag, decoded like the header form.
  sent.CreateParam("dwaccesstag", wire::EncodeStrings("t")).SetObjectDirection(wire::TObjectDirection::odIN);
  HttpReply reply = Call({.method = "POST",
                          .target = "/echo",
                          .form = {{.name = "binarydata",
                                    .data = sent.SaveToStream(),
                                    .type = "application/octet-stream",
                                    .headers = {"Content-Transfer-Encoding: binary"}}}});
  EXPECT_EQ(reply.status, 200);
  Seen seen = dispatcher->Last();
  EXPECT_EQ(seen.accessTag, "t");
  EXPECT_NE(std::find(seen.params.begin(), seen.params.end(), std::pair<std::string, std::string>{"CODCLI", "12\r\n--x"}),
            seen.params.end());
}

TEST_F(IntakeTest, AsynchronousExecutionIsAcknowledgedAfterTheCommandRan) {
  Start();
  // The acknowledgement body. It comes with 200 even for the failing event and for an unknown one.
  const std::string ack = "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}";
  HttpReply reply = Call({.target = "/fail", .headers = {"dwassyncexec: true"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, ack);
  // runs is already 1 when the reply arrives, so the command ran before the acknowledgement.
  EXPECT_EQ(dispatcher->runs, 1);

  // dwassyncexec in the query works too, and the acknowledgement is compressed when asked.
  reply = Call({.target = "/nosuchevent?dwassyncexec=true", .headers = {"datacompression: true"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Inflate(reply.body), ack);
  EXPECT_EQ(dispatcher->runs, 2);
}

TEST_F(IntakeTest, FallbackFilesOnlyFromInsideTheFilesDirectory) {
  Start();
  struct Case {
    std::string target;
    long status;
    std::string body;
  };
  // Every attempt to leave the directory, by dots, encoded slashes, an absolute path or a link,
  // gets the event-not-found reply. A name without its extension is not matched.
  const std::vector<Case> cases = {
      {"/readme.txt", 200, "ol\xE1\n"},  // read as UTF-8 text, sent in Windows-1252
      {"/sub/x.txt", 200, "sub"},
      {"/readme", 404, "Event not found..."},
      {"/../outside/secret.txt", 404, "Event not found..."},
      {"/....//outside/secret.txt", 404, "Event not found..."},
      {"/sub/../../outside/secret.txt", 404, "Event not found..."},
      {"/..%2Foutside%2Fsecret.txt", 404, "Event not found..."},
      {"//" + (dir / "outside" / "secret.txt").string().substr(1), 404, "Event not found..."},
      {"/link.txt", 404, "Event not found..."},
      {"/out/secret.txt", 404, "Event not found..."},
  };
  for (const auto& c : cases) {
    HttpReply reply = Call({.target = c.target});
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    // Fallback files and refusals alike come as application/json.
    EXPECT_EQ(reply.Header("Content-Type"), "application/json") << c.target;
  }
  // A reply of content type "application/php" sends the file instead, when there is one.
  Write(dir / "files" / "page.php", "<?php");
  // page.php exists, so the file is sent, under application/json rather than the handler's type.
  HttpReply reply = Call({.target = "/page.php"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<?php");
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  // none.php has no file, so the handler's reply and content type stay.
  reply = Call({.target = "/none.php"});
  EXPECT_EQ(reply.body, "{\"PARAMS\":[null], \"RESULT\":[\"ignored\"]}");
  EXPECT_EQ(reply.Header("Content-Type"), "application/PHP");

  // A ".map" that cannot be served is an error.
  reply = Call({.target = "/missing.map"});
  // A missing .map gets 500, and the body holds no server path.
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.find(dir.string()), std::string::npos);  // no server path in the reply
}

TEST_F(IntakeTest, EarlyStaticFilesUnderARootPathOtherThanSlash) {
  fs::create_directories(dir / "www");
  Write(dir / "www" / "index.html", "<p>hi</p>");
  Write(dir / "www" / "app.json", "{}");
  Write(dir / "www" / "settings.toml", "db_password = \"x\"");
  service.RootPath = (dir / "www").string();
  // A file under the root that is never served, not even before authentication.
  service.NeverServedFiles = {(dir / "www" / "settings.toml").string()};
  Start();
  // Static files under RootPath are served before authentication, and the query plays no part in
  // finding the file.
  HttpReply reply = Call({.target = "/index.html?v=1"}, false);  // before authentication
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<p>hi</p>");
  EXPECT_EQ(reply.Header("Content-Type"), "text/html");
  // A .json file is served as application/javascript.
  EXPECT_EQ(Call({.target = "/app.json"}, false).Header("Content-Type"), "application/javascript");
  // Paths leaving the root, never-served files and a POST fall through to authentication, hence
  // 401.
  EXPECT_EQ(Call({.target = "/../outside/secret.txt"}, false).status, 401);
  EXPECT_EQ(Call({.target = "/settings.toml"}, false).status, 401);  // the settings file: never served
  EXPECT_EQ(Call({.method = "POST", .target = "/index.html"}, false).status, 401);
  EXPECT_EQ(dispatcher->runs, 0);

  service.SetActive(false);
  service.RootPath = "/";
  Start();
  // With RootPath set to /, an absolute path to a real file is still not served early.
  EXPECT_EQ(Call({.target = (dir / "www" / "index.html").string()}, false).status, 401);
}

TEST_F(IntakeTest, UnreadableRequestsGetAnErrorAndTheWorkersGoOn) {
  // One worker, so the final 200 shows that this worker survived each bad request.
  service.ServerThreadPoolCount = 1;
  Start();
  // An unterminated connection-defs header, a binary part of junk bytes, and a truncated parameter
  // record.
  const std::vector<HttpRequest> bad = {
      {.target = "/echo", .headers = {"dwconnectiondefs: {\"ObjectType\":"}},
      {.method = "POST",
       .target = "/echo",
       .form = {{.name = "binarydata",
                 .data = std::string(20, '\x07'),
                 .type = "application/octet-stream",
                 .headers = {"Content-Transfer-Encoding: binary"}}}},
      {.method = "POST", .target = "/echo", .form = {{.name = "p", .data = "{\"ObjectType\":\"toParam\", \"Direction\":\"x"}}},
  };
  for (const auto& request : bad) {
    HttpReply reply = Call(request);
    EXPECT_EQ(reply.status, 500) << request.target;
    EXPECT_FALSE(reply.body.empty());
  }
  EXPECT_EQ(Call({.target = "/echo"}).status, 200);
  // Every module created for a bad request was destroyed.
  EXPECT_EQ(journal.live, 0);
}

TEST_F(IntakeTest, CorsHeadersOnlyWhenSwitchedOn) {
  Start();
  EXPECT_FALSE(Call({.target = "/echo"}).Has("Access-Control-Allow-Origin"));
  service.SetActive(false);
  // Switched on between two runs of the service; the first run sends no CORS header.
  service.CORS = true;
  Start();
  HttpReply reply = Call({.target = "/echo"});
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, PATCH, PUT, DELETE, OPTIONS");
  EXPECT_TRUE(reply.Has("X-Frame-Options"));
}

// Accepts only the welcome text "let me in". Any other text is refused with an error that quotes
// it.
class TWelcomeModule : public TServerMethodDataModule {
 public:
  TWelcomeModule() {
    OnWelcomeMessage = [](std::string_view welcome, std::string_view, std::optional<wire::TConnectionDefs>&,
                          bool& accept, std::string&, std::string& error) {
      accept = welcome == "let me in";
      if (!accept) error = "Refused: \"" + std::string(welcome) + "\"";
    };
  }
};

TEST_F(IntakeTest, ARefusedWelcomeMessageIsTheReply) {
  // Replaces the counting module, so the journal is not involved here.
  service.SetServerMethod(TComponentClass::Of<TServerMethodDataModule>([] { return std::make_unique<TWelcomeModule>(); }));
  Start();
  HttpReply reply = Call({.target = "/echo", .headers = {"dwwelcomemessage: " + wire::EncodeStrings("hi")}});
  // The escaped refusal is the whole body, and the event still ran, with welcomeAccepted false.
  EXPECT_EQ(reply.body, wire::StrictJsonEscape("Refused: \"hi\""));
  EXPECT_FALSE(dispatcher->Last().welcomeAccepted);
  reply = Call({.target = "/echo", .headers = {"dwwelcomemessage: " + wire::EncodeStrings("let me in")}});
  // An accepted welcome gets the normal PARAMS/RESULT envelope.
  EXPECT_EQ(reply.body.substr(0, 11), "{\"PARAMS\":[");
}

}  // namespace
}  // namespace tolvanor::service
