// The HTTP layer on its own, with handlers written for each test.
#include "service/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "service/test_client.h"

namespace tolvanor::service {
namespace {

using testing::kPatience;
using testing::TestConnection;
namespace http = boost::beast::http;

THTTPServerOptions Options(int threads = 4) {
  THTTPServerOptions o;
  o.port = 0;
  o.threads = threads;
  return o;
}

TEST(HttpServer, HandsTheRequestAsSentAndSendsTheReplyAsLeft) {
  std::mutex m;
  std::vector<RequestContext> seen;
  TVORADIHTTPServer server(Options(), [&](RequestContext& c) {
    std::lock_guard lock(m);
    seen.push_back(c);
    c.outBody = "made:" + c.body;
    c.outContentType = "application/json";
    c.outHeaders += "\r\nX-One: 1\r\nno colon here\r\nContent-Length: 999\r\nX-Two: 2";
    return 201;
  });
  TestConnection c(server.Port());
  c.Send("POST /Pedidos/x?dwmark=a&b=%20c HTTP/1.1\r\nHost: h\r\nX-Test:  v w \r\n"
         "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  auto reply = c.Read();
  EXPECT_EQ(reply.result_int(), 201);
  EXPECT_EQ(reply.body(), "made:hello");
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply["X-One"], "1");
  EXPECT_EQ(reply["X-Two"], "2");
  EXPECT_EQ(reply[http::field::content_length], "10");
  EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(reply[http::field::cache_control], "no-store");
  EXPECT_FALSE(reply[http::field::date].empty());

  c.Send("GET /second HTTP/1.1\r\nHost: h\r\n\r\n");
  c.Read();
  ASSERT_EQ(seen.size(), 2u);
  const RequestContext& r = seen[0];
  EXPECT_EQ(r.url, "/Pedidos/x?dwmark=a&b=%20c");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers, "Host: h\r\nX-Test: v w\r\nContent-Type: text/plain\r\nContent-Length: 5");
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.contentType, "text/plain");
  EXPECT_EQ(r.remoteIP, "127.0.0.1");  // through the dual-stack listener, not "::ffff:127.0.0.1"
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].contentType, "");
  EXPECT_NE(r.requestId, seen[1].requestId);
}

TEST(HttpServer, AssignedHeaderLinesReplaceTheStandardOnesAndNoContentTypeWhenEmpty) {
  TVORADIHTTPServer server(Options(), [](RequestContext& c) {
    c.outHeaders = "WWW-Authenticate: Basic realm=\"Protected Space...\",  charset=\"UTF-8\"";
    c.outBody = "page";
    return 401;
  });
  auto reply = testing::Get(server.Port(), "/");
  EXPECT_EQ(reply.result_int(), 401);
  EXPECT_EQ(reply[http::field::www_authenticate], "Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
  EXPECT_EQ(reply.count("X-Content-Type-Options"), 0u);
  EXPECT_EQ(reply.count(http::field::content_type), 0u);
  EXPECT_EQ(reply.body(), "page");
}

// The exact bytes of reply heads: field order (a name already present keeps its lines together),
// the Connection tokens, reason phrases, bodies dropped for HEAD and 204.
TEST(HttpServer, ReplyHeadsGoOutByteForByte) {
  struct Case {
    const char* request;
    int status;
    const char* contentType;
    const char* headers;  // nullptr: the layer's own lines stay
    const char* body;
    std::string expected;  // <DATE> stands for the first Date value
  };
  const std::string kLongLines = "X-Long: " + std::string(1100, 'v') + "\r\nBad Name: x";
  const Case cases[] = {
      {"GET /dup HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "  text/plain \t",
       "Set-Cookie: a=1\r\nX-A:  1 \r\nset-cookie: b=2\r\ncontent-type: extra\r\nDate: fake\r\nX-A: 2", "hi",
       "HTTP/1.1 200 OK\r\nDate: <DATE>\r\nDate: fake\r\nContent-Type: text/plain\r\ncontent-type: extra\r\n"
       "Set-Cookie: a=1\r\nset-cookie: b=2\r\nX-A: 1\r\nX-A: 2\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi"},
      {"GET /conn HTTP/1.1\r\nConnection: close\r\n\r\n", 299, "",
       "Connection: keep-alive, Upgrade\r\nX-B: b\r\nConnection: other", "",
       "HTTP/1.1 299 <unknown-status>\r\nDate: <DATE>\r\nX-B: b\r\nConnection: Upgrade, close\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"GET /old HTTP/1.0\r\n\r\n", 204, "", "Connection: close", "dropped",
       "HTTP/1.0 204 No Content\r\nDate: <DATE>\r\nContent-Length: 0\r\n\r\n"},
      {"HEAD /head HTTP/1.1\r\nConnection: close\r\n\r\n", 404, "text/html", nullptr, "12345",
       "HTTP/1.1 404 Not Found\r\nDate: <DATE>\r\nContent-Type: text/html\r\nX-Content-Type-Options: nosniff\r\n"
       "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\nCache-Control: no-store\r\nConnection: close\r\n"
       "Content-Length: 5\r\n\r\n"},
      {"GET /ka HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /ka HTTP/1.0\r\n\r\n", 200, "", "", "k",
       "HTTP/1.0 200 OK\r\nDate: <DATE>\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nk"
       "HTTP/1.0 200 OK\r\nDate: <DATE>\r\nContent-Length: 1\r\n\r\nk"},
      // Long lines, then the lines of the first case again.
      {"GET /long HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "", kLongLines.c_str(), "",
       ("HTTP/1.1 200 OK\r\nDate: <DATE>\r\nX-Long: " + std::string(1100, 'v') +
        "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")},
      {"GET /dup HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "",
       "Set-Cookie: a=1\r\nX-A:  1 \r\nset-cookie: b=2\r\ncontent-type: extra\r\nDate: fake\r\nX-A: 2", "",
       "HTTP/1.1 200 OK\r\nDate: <DATE>\r\nDate: fake\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-A: 1\r\n"
       "X-A: 2\r\ncontent-type: extra\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
  };
  const Case* current = nullptr;
  TVORADIHTTPServer server(Options(), [&](RequestContext& c) {
    c.outContentType = current->contentType;
    if (current->headers != nullptr) c.outHeaders = current->headers;
    c.outBody = current->body;
    return current->status;
  });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    current = &k;
    TestConnection c(server.Port());
    c.Send(k.request);
    std::string bytes = c.ReadUntilClosed();
    // Every reply's own Date value becomes the placeholder; a handler's second Date line stays.
    for (std::size_t at = 0; (at = bytes.find("HTTP/1.", at)) != std::string::npos;) {
      const std::size_t value = bytes.find("\r\nDate: ", at) + 8;
      bytes.replace(value, bytes.find("\r\n", value) - value, "<DATE>");
      at = value;
    }
    EXPECT_EQ(bytes, k.expected);
  }
}

TEST(HttpServer, HandlerErrorIsAnswered500WithItsMessage) {
  TVORADIHTTPServer server(Options(), [](RequestContext& c) -> int {
    if (c.url == "/status") return 42;  // not a reply status
    throw std::runtime_error("Invalid Stream...");
  });
  TestConnection c(server.Port());
  c.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  auto reply = c.Read();
  EXPECT_EQ(reply.result_int(), 500);
  EXPECT_NE(reply.body().find("Invalid Stream..."), std::string::npos);
  // The connection and the server go on.
  c.Send("GET /status HTTP/1.1\r\nHost: h\r\n\r\n");
  reply = c.Read();
  EXPECT_EQ(reply.result_int(), 500);
  EXPECT_NE(reply.body().find("42"), std::string::npos);
}

TEST(HttpServer, HeadGetsTheLengthWithoutTheBody) {
  TVORADIHTTPServer server(Options(), [](RequestContext& c) {
    c.outBody = "0123456789";
    return 200;
  });
  TestConnection c(server.Port());
  c.Send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto head = c.Read(true);
  EXPECT_EQ(head[http::field::content_length], "10");
  EXPECT_EQ(c.Read().body(), "0123456789");  // nothing of a body was sent before it
}

// Requests the layer refuses before the handler sees them; the connection ends afterwards.
TEST(HttpServer, RefusesOversizeAndMalformedRequests) {
  int calls = 0;
  auto options = Options();
  options.headerLimit = 1024;
  options.bodyLimit = 100;
  TVORADIHTTPServer server(options, [&](RequestContext&) {
    ++calls;
    return 200;
  });
  const std::string big(2000, 'a');
  const std::string body(101, 'b');
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
  } cases[] = {
      {"header block over the limit", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"long request line", "GET /" + big + " HTTP/1.1\r\nHost: h\r\n\r\n", 431},
      {"declared body over the limit", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n" + body, 413},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n50\r\n" + std::string(80, 'c') +
           "\r\n50\r\n" + std::string(80, 'c') + "\r\n0\r\n\r\n",
       413},
      {"malformed request line", "GET/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"malformed header", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    TestConnection c(server.Port());
    c.Send(t.request);
    auto reply = c.Read();
    EXPECT_EQ(reply.result_int(), t.status);
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(c.ServerCloses());
  }
  EXPECT_EQ(calls, 0);
  // A body right at the limit is fine.
  TestConnection c(server.Port());
  c.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'));
  EXPECT_EQ(c.Read().result_int(), 200);
}

// Whatever a client sends, a connection buffers about the header limit at most: chunk-size
// lines (with their extensions), the last chunk and trailers that never end are refused
// instead of growing the read buffer until the read timeout.
TEST(HttpServer, BuffersAtMostAboutTheHeaderLimitPerConnection) {
  int calls = 0;
  auto options = Options();
  options.headerLimit = 1024;
  options.readTimeout = std::chrono::seconds(3);  // a server that keeps buffering gives up, silently
  TVORADIHTTPServer server(options, [&](RequestContext&) {
    ++calls;
    return 200;
  });
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string endless(256 * 1024, 'a');  // no CR LF anywhere
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"chunk extension", head + "5;ext=" + endless},
      {"chunk-size digits", head + std::string(256 * 1024, '0')},
      {"last-chunk extension", head + "5\r\nhello\r\n0;x=" + endless},
      {"trailer", head + "5\r\nhello\r\n0\r\nX-Trailer: " + endless},
      {"many trailers", head + "0\r\n" + [] {
         std::string t;
         while (t.size() < 256 * 1024) t += "X-T: v\r\n";
         return t;
       }()},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    TestConnection c(server.Port());
    c.Send(t.request);
    auto [ec, reply] = c.TryRead();
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(reply.result_int(), 413);
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(c.ServerCloses());
  }
  EXPECT_EQ(calls, 0);
  // Chunk lines and trailers that fit are fine.
  TestConnection c(server.Port());
  c.Send(head + "5;name=value\r\nhello\r\n0\r\nX-Trailer: " + std::string(900, 't') + "\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 200);
}

// The header check sees a request with a body before the body is read. Refused, its reply
// goes out at once and the connection closes unread; let through, the body is read (and a
// 100 Continue granted) and the handler runs.
TEST(HttpServer, HeaderCheckAnswersBeforeTheBody) {
  std::atomic<int> checks{0}, calls{0};
  auto options = Options();
  options.readTimeout = std::chrono::seconds(3);
  options.headerCheck = [&](RequestContext& c) {
    ++checks;
    EXPECT_TRUE(c.body.empty());
    if (!FindHeader(c.headers, "X-Let-In")) {
      c.outBody = "refused " + c.url;
      c.outHeaders += "\r\nWWW-Authenticate: Basic";
      return 401;
    }
    return 0;
  };
  TVORADIHTTPServer server(options, [&](RequestContext& c) {
    ++calls;
    c.outBody = c.body;
    return 200;
  });
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"declared length", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 50000000\r\n\r\n"},
      {"chunked", "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"asking to continue", "POST /a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    TestConnection c(server.Port());
    c.Send(t.head);
    auto reply = c.Read();
    EXPECT_EQ(reply.result_int(), 401);
    EXPECT_EQ(reply.body(), "refused /a");
    EXPECT_EQ(reply["WWW-Authenticate"], "Basic");
    EXPECT_EQ(reply["X-Frame-Options"], "DENY");
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(c.ServerCloses());
  }
  EXPECT_EQ(calls, 0);
  // Let in: continue, body, handler; a request without a body is not checked.
  TestConnection c(server.Port());
  c.Send("POST /b HTTP/1.1\r\nHost: h\r\nX-Let-In: 1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 100);
  c.Send("data");
  EXPECT_EQ(c.Read().body(), "data");
  const int checked = checks;
  c.Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 200);
  EXPECT_EQ(checks, checked);
  EXPECT_EQ(calls, 2);
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBody) {
  TVORADIHTTPServer server(Options(), [](RequestContext& c) {
    c.outBody = c.body;
    return 200;
  });
  TestConnection c(server.Port());
  c.Send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 100);
  c.Send("data");
  auto reply = c.Read();
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_EQ(reply.body(), "data");
}

TEST(HttpServer, KeepAliveAndPipelining) {
  TVORADIHTTPServer server(Options(), [](RequestContext& c) {
    c.outBody = c.url;
    return 200;
  });
  {
    TestConnection c(server.Port());
    c.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n"
           "POST /3 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxyGET /4 HTTP/1.1\r\nHost: h\r\n\r\n");
    for (const char* url : {"/1", "/2", "/3", "/4"}) {
      auto reply = c.Read();
      EXPECT_EQ(reply.body(), url);
      EXPECT_TRUE(reply.keep_alive());
    }
    c.Send("GET /5 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.Read().body(), "/5");
    EXPECT_TRUE(c.ServerCloses());
  }
  {
    TestConnection c(server.Port());
    c.Send("GET /old HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.Read().body(), "/old");
    EXPECT_TRUE(c.ServerCloses());
  }
}

TEST(HttpServer, IdleAndSlowClientsAreDisconnected) {
  auto options = Options();
  options.readTimeout = std::chrono::milliseconds(300);
  TVORADIHTTPServer server(options, [](RequestContext&) { return 200; });
  TestConnection idle(server.Port());
  TestConnection slow(server.Port());
  slow.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Half");  // never finishes its header
  TestConnection kept(server.Port());
  kept.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(kept.Read().result_int(), 200);
  EXPECT_TRUE(idle.ServerCloses());
  EXPECT_TRUE(slow.ServerCloses());
  EXPECT_TRUE(kept.ServerCloses());  // idle after its reply
}

// Every worker can be inside the handler at once, each on its own thread, and a request
// beyond that waits for a free worker instead of failing.
TEST(HttpServer, AllWorkersHandleRequestsAtOnceAndOneMoreWaits) {
  constexpr int kWorkers = 32;
  std::mutex m;
  std::condition_variable changed;
  std::set<std::thread::id> threads;
  int inside = 0, mostInside = 0, arrived = 0;
  bool release = false;
  TVORADIHTTPServer server(Options(kWorkers), [&](RequestContext& c) {
    std::unique_lock lock(m);
    threads.insert(std::this_thread::get_id());
    ++arrived;
    mostInside = std::max(mostInside, ++inside);
    changed.notify_all();
    bool released = changed.wait_for(lock, kPatience, [&] { return release; });
    --inside;
    c.outBody = released ? "released" : "gave up";
    return released ? 200 : 503;
  });

  std::vector<std::unique_ptr<TestConnection>> clients;
  for (int i = 0; i < kWorkers; ++i) {
    clients.push_back(std::make_unique<TestConnection>(server.Port()));
    clients.back()->Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return arrived == kWorkers; }));
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
  // The 33rd is sent while every worker is busy: once the server has it waiting for a slot, it
  // must not have started.
  clients.push_back(std::make_unique<TestConnection>(server.Port()));
  clients.back()->Send("GET /extra HTTP/1.1\r\nHost: h\r\n\r\n");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (server.Waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(server.Waiting(), 1u);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(arrived, kWorkers);
    release = true;
  }
  changed.notify_all();
  for (auto& c : clients) {
    auto reply = c->Read();
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), "released");
  }
  EXPECT_EQ(arrived, kWorkers + 1);
  EXPECT_EQ(mostInside, kWorkers);  // the extra one never ran beside the 32
}

// Connections share a few threads that also run the requests. One stuck in its handler
// (a database call) must not hold up the connections that share its thread: they are all
// answered while it is still inside.
TEST(HttpServer, AHandlerThatBlocksHoldsUpNoOtherConnection) {
  std::mutex m;
  std::condition_variable changed;
  bool blocked = false, release = false;
  TVORADIHTTPServer server(Options(2), [&](RequestContext& c) {
    if (c.url != "/block") {
      c.outBody = c.url;
      return 200;
    }
    std::unique_lock lock(m);
    blocked = true;
    changed.notify_all();
    changed.wait_for(lock, kPatience, [&] { return release; });
    blocked = false;
    return 200;
  });
  TestConnection stuck(server.Port());
  stuck.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return blocked; }));
  }
  // Connections are spread over the threads in turn: some of these share the stuck one's.
  std::vector<std::unique_ptr<TestConnection>> others;
  for (int i = 0; i < 16; ++i) {
    others.push_back(std::make_unique<TestConnection>(server.Port()));
    others.back()->Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(others[i]->Read().body(), "/" + std::to_string(i));
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(blocked);  // answered while the stuck one was still inside, not after it gave up
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(stuck.Read().result_int(), 200);
}

// At the connection cap a new connection is still served: the connections that have waited
// longest for their client are closed to make room, whichever way they wait.
TEST(HttpServer, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  auto options = Options();
  options.maxConnections = 3;
  TVORADIHTTPServer server(options, [](RequestContext& c) {
    c.outBody = c.url;
    return 200;
  });
  ASSERT_EQ(server.MaxConnections(), 3u);
  struct Case {
    const char* name;
    std::string sent;  // by the oldest connection
    bool answered;
  } cases[] = {
      {"idle keep-alive", "GET /old HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"half a request", "GET /old HTTP/1.1\r\nHost: h\r\nX-Ha", false},
      {"nothing yet", "", false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    TestConnection oldest(server.Port());
    if (!t.sent.empty()) oldest.Send(t.sent);
    if (t.answered) {
      EXPECT_EQ(oldest.Read().body(), "/old");
    }
    std::vector<std::unique_ptr<TestConnection>> younger;
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // distinct waiting times
      younger.push_back(std::make_unique<TestConnection>(server.Port()));
      younger.back()->Send("GET /kept HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(younger.back()->Read().body(), "/kept");
    }
    TestConnection device(server.Port());
    device.Send("GET /new HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(device.Read().body(), "/new");
    EXPECT_TRUE(oldest.ServerCloses());
    for (auto& c : younger) {  // the younger ones are still served
      c->Send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(c->Read().body(), "/again");
    }
  }
}

// When every connection at the cap is inside the handler, nothing can be closed: accepting
// pauses (the new connection waits in the listen queue) and resumes when one ends.
TEST(HttpServer, AtTheCapWithEveryConnectionBusyAcceptingPauses) {
  std::mutex m;
  std::condition_variable changed;
  int inside = 0, mostInside = 0, arrived = 0;
  bool release = false;
  auto options = Options(8);  // workers to spare: only the cap holds the new one back
  options.maxConnections = 3;
  TVORADIHTTPServer server(options, [&](RequestContext& c) {
    std::unique_lock lock(m);
    ++arrived;
    mostInside = std::max(mostInside, ++inside);
    changed.notify_all();
    changed.wait_for(lock, kPatience, [&] { return release; });
    --inside;
    c.outBody = c.url;
    return 200;
  });
  std::vector<std::unique_ptr<TestConnection>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<TestConnection>(server.Port()));
    busy.back()->Send("GET /busy HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return arrived == 3; }));
  }
  TestConnection device(server.Port());  // connects: the kernel's listen queue takes it
  device.Send("GET /new HTTP/1.1\r\nHost: h\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a wrong server to take it
  {
    std::lock_guard lock(m);
    EXPECT_EQ(arrived, 3);
    release = true;
  }
  changed.notify_all();
  for (auto& c : busy) EXPECT_EQ(c->Read().body(), "/busy");
  EXPECT_EQ(device.Read().body(), "/new");
  EXPECT_EQ(mostInside, 3);
}

TEST(HttpServer, StopLetsTheRequestInProgressFinishAndClosesIdleConnections) {
  std::mutex m;
  std::condition_variable changed;
  bool entered = false, release = false;
  TVORADIHTTPServer server(Options(), [&](RequestContext& c) {
    std::unique_lock lock(m);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, kPatience, [&] { return release; });
    c.outBody = "finished";
    return 200;
  });
  const auto port = server.Port();
  TestConnection idle(port);
  TestConnection busy(port);
  busy.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return entered; }));
  }
  std::thread stopper([&] { server.Stop(); });
  EXPECT_TRUE(idle.ServerCloses());
  {
    std::lock_guard lock(m);
    release = true;
  }
  changed.notify_all();
  auto reply = busy.Read();
  EXPECT_EQ(reply.body(), "finished");
  EXPECT_FALSE(reply.keep_alive());
  stopper.join();
  EXPECT_EQ(testing::ListenerCount(port), 0);
  server.Stop();  // again: harmless
}

}  // namespace
}  // namespace tolvanor::service
