// TVORADIServiceSynPooler: settings, start and stop, classes, routes and the per-request
// data-module instance.
#include "service/service_host.h"
#include "support/fake_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "service/home_page.h"
#include "service/server_method_data_module.h"
#include "service/test_client.h"

namespace tolvanor::service {
namespace {

using testing::TestConnection;

// An intake for testing the host alone (the request intake has its own tests): builds and
// frees the request's data module with the client's address and user agent, as every request
// does, and answers with the home page.
int PlainIntake(const TVORADIServiceSynPooler& service, RequestContext& context) {
  // A data module is built only when a class is set. It is freed explicitly before the reply is
  // written, so the host test can see no live instance by the time the reply arrives. The version
  // is always "undefined" and the port 0; a missing User-Agent becomes an empty string.
  if (const auto& cls = service.ServerMethodClass()) {
    TRequestDataModule module(*cls);
    module->SetClientInfo(context.remoteIP, "undefined", 0, "", "",
                          FindHeader(context.headers, "User-Agent").value_or(""));
    module.Free();
  }
  context.outBody = HomePageText(service);
  context.outContentType = "text/html";
  return 200;
}

// What the test data modules report about their instances.
struct Journal {
  // Instances are built and destroyed on worker threads, so every field is read and written under
  // m. created counts constructions, live counts instances not yet destroyed, threads records each
  // constructing thread, and freedWith the ClientInfo each instance held when destroyed.
  std::mutex m;
  int created = 0;
  int live = 0;
  std::vector<std::thread::id> threads;
  std::vector<TVORADIClientInfo> freedWith;
};

class TTestModule : public testing::RegisteredModule<TTestModule> {
 public:
  static constexpr std::string_view kClassName = "TTestModule";

  TTestModule(Journal& j, bool failOnFree) : journal_(j), failOnFree_(failOnFree) {
    std::lock_guard lock(j.m);
    ++j.created;
    ++j.live;
    j.threads.push_back(std::this_thread::get_id());
  }
  ~TTestModule() override {
    std::lock_guard lock(journal_.m);
    --journal_.live;
    journal_.freedWith.push_back(ClientInfo);
  }
  // Throws during freeing when asked, to show that such a failure does not alter the reply.
  void BeforeDestruction() override {
    if (failOnFree_) throw std::runtime_error("connection lost while closing");
  }

 private:
  Journal& journal_;
  bool failOnFree_;
};

// Derived once more, as the orders data module derives from the base.
class TTestModuleChild : public testing::RegisteredModule<TTestModuleChild, TTestModule> {
 public:
  using RegisteredModule::RegisteredModule;
  static constexpr std::string_view kClassName = "TTestModuleChild";
};

// The factory captures the journal by reference, so the journal must outlive the class and every
// instance it builds.
TComponentClass ModuleClass(Journal& j, bool failOnFree = false) {
  return TComponentClass::Of<TTestModule>([&j, failOnFree] { return std::make_unique<TTestModule>(j, failOnFree); });
}

TEST(ServiceHost, DefaultsOfTheComponent) {
  TVORADIServiceSynPooler s;
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.ServicePort, 8082);
  EXPECT_EQ(s.ServerThreadPoolCount, 32);
  EXPECT_EQ(s.RequestTimeout, -1);
  EXPECT_FALSE(s.UseSSL);
  EXPECT_FALSE(s.CORS);
  EXPECT_EQ(s.CORS_CustomHeaders(),
            (std::vector<std::string>{
                "Access-Control-Allow-Origin=*", "Access-Control-Allow-Methods=GET, POST, PATCH, PUT, DELETE, OPTIONS",
                "Access-Control-Allow-Headers=Content-Type, Origin, Accept, Authorization, X-CUSTOM-HEADER"}));
  EXPECT_TRUE(s.DefaultPage().empty());
  EXPECT_EQ(s.ProxyOptions.Port, 8888);
  EXPECT_EQ(s.AuthenticationOptions.AuthorizationOption, TRDWAuthOption::rdwAOBasic);
  // No class is set at first, so PlainIntake builds no module until SetServerMethod is called.
  EXPECT_FALSE(s.ServerMethodClass().has_value());
  EXPECT_EQ(s.ServerContext(), "");
  EXPECT_EQ(s.RootPath, "/");
  EXPECT_EQ(s.RootUser, "root");
  EXPECT_EQ(s.Encoding, wire::TEncodeSelect::esUtf8);
  EXPECT_FALSE(s.ForceWelcomeAccess);
  EXPECT_FALSE(s.MultiCORE);
  EXPECT_FALSE(s.CriptOptions.Use);
  EXPECT_EQ(s.BodyLimit, 64u * 1024 * 1024);
}

// A second SetActive(true) adds no listener, which ListenerCount confirms from the system table. A
// second stop is harmless, connecting after the stop is refused, and a restart binds the same port
// again.
TEST(ServiceHost, StartTwiceOneListenerStopTwiceHarmlessRestartSamePort) {
  TVORADIServiceSynPooler s;
  s.SetRequestIntake(PlainIntake);
  s.ServicePort = testing::FreePort();
  s.ServerThreadPoolCount = 2;
  const auto port = static_cast<std::uint16_t>(s.ServicePort);
  s.SetActive(true);
  s.SetActive(true);
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(s.ListeningPort(), port);
  EXPECT_EQ(testing::ListenerCount(port), 1);
  EXPECT_EQ(testing::Get(port, "/").result_int(), 200);

  s.SetActive(false);
  s.SetActive(false);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(testing::ListenerCount(port), 0);
  EXPECT_THROW(TestConnection{port}, std::runtime_error);  // refused

  s.SetActive(true);
  EXPECT_EQ(s.ListeningPort(), port);
  EXPECT_EQ(testing::Get(port, "/").result_int(), 200);
}

TEST(ServiceHost, PortInUseFailsWithTheLibraryMessageAndStaysInactive) {
  boost::asio::io_context ioc;
  // Binding port 0 makes the system choose a port, which this acceptor then holds.
  boost::asio::ip::tcp::acceptor taken(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
  TVORADIServiceSynPooler s;
  s.ServicePort = taken.local_endpoint().port();
  try {
    s.SetActive(true);
    FAIL() << "started on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(s.Active());
  taken.close();
  // Once the port is free, the start succeeds, so the failed start left no socket or state behind.
  s.SetActive(true);  // the failed start left nothing behind
  EXPECT_TRUE(s.Active());
}

// UseSSL with nothing else configured here, and a pool of zero threads, each make the start throw,
// and neither leaves the service active.
TEST(ServiceHost, OtherStartFailuresLeaveItInactive) {
  TVORADIServiceSynPooler s;
  s.ServicePort = 0;
  s.UseSSL = true;
  EXPECT_THROW(s.SetActive(true), std::runtime_error);
  EXPECT_FALSE(s.Active());
  s.UseSSL = false;
  s.ServerThreadPoolCount = 0;
  EXPECT_THROW(s.SetActive(true), std::runtime_error);
  EXPECT_FALSE(s.Active());
}

// Classes that are not accepted are ignored without a throw, keeping the previous class. The
// service component and plain TDataModule are refused; TTestModule, its child and
// TServerMethodDataModule replace the class.
TEST(ServiceHost, OnlyDataModuleClassesAreAccepted) {
  Journal j;
  TVORADIServiceSynPooler s;
  auto module = ModuleClass(j);
  s.SetServerMethod(module);
  ASSERT_TRUE(s.ServerMethodClass().has_value());
  EXPECT_EQ(s.ServerMethodClass()->ClassName(), "TTestModule");

  // Components that are not data modules leave the previous class in place.
  s.SetServerMethod(TComponentClass::Of<TVORADIServiceSynPooler>([] { return std::make_unique<TVORADIServiceSynPooler>(); }));
  s.SetServerMethod(TComponentClass::Of<TDataModule>([] { return std::make_unique<TDataModule>(); }));
  EXPECT_EQ(s.ServerMethodClass()->ClassName(), "TTestModule");

  s.SetServerMethod(TComponentClass::Of<TTestModuleChild>([&j] { return std::make_unique<TTestModuleChild>(j, false); }));
  EXPECT_EQ(s.ServerMethodClass()->ClassName(), "TTestModuleChild");
  s.SetServerMethod(TComponentClass::Of<TServerMethodDataModule>([] { return std::make_unique<TServerMethodDataModule>(); }));
  EXPECT_EQ(s.ServerMethodClass()->ClassName(), "TServerMethodDataModule");
}

// The context is stored lower-cased. Default-page lines are joined with CRLF after each line, and
// an empty list falls back to the built-in page. Route names match ignoring case; both routes
// named "vendas" are kept and the first one wins. A missed lookup resets the optional, and
// ClearDataRoute removes every route.
TEST(ServiceHost, ContextListsAndRoutes) {
  Journal j;
  TVORADIServiceSynPooler s;
  s.SetServerContext("MyContext/API");
  EXPECT_EQ(s.ServerContext(), "mycontext/api");
  s.SetDefaultPage({"<html>", "hi</html>"});
  EXPECT_EQ(HomePageText(s), "<html>\r\nhi</html>\r\n");
  s.SetDefaultPage({});
  EXPECT_EQ(HomePageText(s), kBuiltInHomePage);

  s.AddDataRoute("Vendas", ModuleClass(j));
  s.AddDataRoute("vendas", TComponentClass::Of<TTestModuleChild>([&j] { return std::make_unique<TTestModuleChild>(j, false); }));
  EXPECT_TRUE(s.DataRouteList().RouteExists("VENDAS"));
  EXPECT_FALSE(s.DataRouteList().RouteExists("compras"));
  std::optional<TComponentClass> cls;
  ASSERT_TRUE(s.DataRouteList().GetServerMethodClass("vEnDaS", cls));
  EXPECT_EQ(cls->ClassName(), "TTestModule");  // the first route of that name
  EXPECT_FALSE(s.DataRouteList().GetServerMethodClass("compras", cls));
  EXPECT_FALSE(cls.has_value());
  s.ClearDataRoute();
  EXPECT_FALSE(s.DataRouteList().RouteExists("vendas"));
}

TEST(ServiceHost, ClientInfoDefaultsAndTrimming) {
  TVORADIClientInfo info;
  EXPECT_EQ(info.ip, "0.0.0.0");
  EXPECT_EQ(info.UserAgent, "Undefined");
  EXPECT_EQ(info.port, 0);
  TServerMethodDataModule module;
  EXPECT_EQ(module.Encoding, wire::TEncodeSelect::esUtf8);
  EXPECT_FALSE(module.ServerAuthOptions.has_value());
  // Only ip, version and user agent are trimmed, including the tab; the request name keeps its
  // spaces.
  module.SetClientInfo(" 10.0.0.7 ", " undefined ", 5, " Pedidos ", "RDWSEV", "\tokhttp/4.9 ");
  EXPECT_EQ(module.ClientInfo.ip, "10.0.0.7");
  EXPECT_EQ(module.ClientInfo.ipVersion, "undefined");
  EXPECT_EQ(module.ClientInfo.port, 5);
  EXPECT_EQ(module.ClientInfo.Request, " Pedidos ");  // only ip, version and user agent are trimmed
  EXPECT_EQ(module.ClientInfo.BaseRequest, "RDWSEV");
  EXPECT_EQ(module.ClientInfo.UserAgent, "okhttp/4.9");
  module.SetClientWelcomeMessage("ola");
  EXPECT_EQ(module.ClientWelcomeMessage, "ola");
}

// Each of three GETs builds one instance on a worker thread, never the test thread, and frees it
// before the reply, even though freeing throws. The User-Agent arrives padded with spaces and is
// recorded trimmed; the address is the loopback one the client used.
TEST(ServiceHost, EachRequestGetsItsOwnInstanceOnItsWorkerFreedBeforeTheReply) {
  Journal j;
  TVORADIServiceSynPooler s;
  s.ServicePort = 0;
  s.ServerThreadPoolCount = 4;
  s.SetServerMethod(ModuleClass(j, /*failOnFree=*/true));
  s.SetRequestIntake(PlainIntake);
  s.SetActive(true);
  for (int i = 0; i < 3; ++i) {
    auto reply = testing::Get(s.ListeningPort(), "/", "User-Agent:  app/1.0 \r\n");
    EXPECT_EQ(reply.result_int(), 200);  // a failure while freeing changes nothing
    EXPECT_EQ(reply[boost::beast::http::field::content_type], "text/html");
    EXPECT_EQ(reply.body(), kBuiltInHomePage);
    std::lock_guard lock(j.m);
    EXPECT_EQ(j.live, 0);  // gone before the reply was sent
  }
  std::lock_guard lock(j.m);
  EXPECT_EQ(j.created, 3);
  for (auto id : j.threads) EXPECT_NE(id, std::this_thread::get_id());
  ASSERT_EQ(j.freedWith.size(), 3u);
  EXPECT_EQ(j.freedWith[0].ip, "127.0.0.1");
  EXPECT_EQ(j.freedWith[0].ipVersion, "undefined");
  EXPECT_EQ(j.freedWith[0].UserAgent, "app/1.0");
}

TEST(ServiceHost, AnInstalledIntakeSeesTheServiceAndAClassThatCannotBeBuiltGives500) {
  TVORADIServiceSynPooler s;
  s.ServicePort = 0;
  s.ServerThreadPoolCount = 2;
  // The factory throws, so building the per-request module fails; the reply is 500 and its body
  // carries the exception's message.
  s.SetServerMethod(TComponentClass::Of<TServerMethodDataModule>(
      []() -> std::unique_ptr<TServerMethodDataModule> { throw std::runtime_error("cannot connect"); }));
  s.SetActive(true);
  auto reply = testing::Get(s.ListeningPort(), "/");
  EXPECT_EQ(reply.result_int(), 500);
  EXPECT_NE(reply.body().find("cannot connect"), std::string::npos);

  s.SetActive(false);
  s.RootPath = "/srv/files";
  // The intake receives the service itself, so it can read settings such as RootPath and the
  // chosen class.
  s.SetRequestIntake([](const TVORADIServiceSynPooler& service, RequestContext& c) {
    c.outBody = service.RootPath + " " + std::string(service.ServerMethodClass()->ClassName());
    return 200;
  });
  s.SetActive(true);
  EXPECT_EQ(testing::Get(s.ListeningPort(), "/").body(), "/srv/files TServerMethodDataModule");
}


// A stop ends within the shutdown timeout and a moment even when a request is stuck, wherever
// it is stuck (the handler, or the check before its body); the port is free again at once and
// the stuck request finishes on its own later.
TEST(ServiceHost, AStopEndsInTimeWhileARequestIsStuck) {
  // One case blocks in the request handler, the other in the check that runs before the body,
  // passed as the second argument of SetRequestIntake.
  struct Case {
    const char* name;
    bool inHeaderCheck;
  } cases[] = {{"in the handler", false}, {"in the header check", true}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    std::mutex m;
    std::condition_variable changed;
    bool entered = false, release = false, finished = false;
    // The first caller marks itself entered, wakes the test and waits until release is set. Every
    // later caller returns at once, so the second service can still answer.
    auto block = [&](const TVORADIServiceSynPooler&, RequestContext&) {
      std::unique_lock lock(m);
      if (entered) return 0;  // only the first request gets stuck
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });  // as long as it takes
      finished = true;
      return 0;
    };
    auto answer = [](const TVORADIServiceSynPooler&, RequestContext&) { return 200; };
    {
      TVORADIServiceSynPooler s;
      s.ServicePort = testing::FreePort();
      s.ServerThreadPoolCount = 2;
      s.ShutdownTimeout = std::chrono::milliseconds(300);
      if (t.inHeaderCheck) {
        s.SetRequestIntake(answer, block);
      } else {
        // Adding 200 makes requests that are not stuck answer 200.
        s.SetRequestIntake([&](const TVORADIServiceSynPooler& svc, RequestContext& c) { return block(svc, c) + 200; });
      }
      s.SetActive(true);
      const auto port = s.ListeningPort();
      TestConnection stuck(port);
      // In the header-check case no body byte is sent, so the request stays in the check;
      // otherwise the one declared byte lets the handler run.
      stuck.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\n" + std::string(t.inHeaderCheck ? "" : "x"));
      {
        std::unique_lock lock(m);
        // Stopping before the request is stuck would test nothing; kPatience bounds the wait.
        ASSERT_TRUE(changed.wait_for(lock, testing::kPatience, [&] { return entered; }));
      }
      // An open connection with no request on it; the stop must close it from the server side.
      TestConnection idle(port);
      // The stop runs on another thread so its duration can be bounded at 5 s against the 300 ms
      // shutdown timeout.
      auto stop = std::async(std::launch::async, [&] { s.SetActive(false); });
      const bool stoppedInTime = stop.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      EXPECT_TRUE(stoppedInTime);
      if (stoppedInTime) {
        EXPECT_FALSE(s.Active());
        // The stop returned while the stuck request is still running, the port is already
        // released, and a restart on it works beside the stuck request.
        EXPECT_TRUE(s.RequestsLeftRunning());
        EXPECT_EQ(testing::ListenerCount(port), 0);
        EXPECT_TRUE(idle.ServerCloses());
        s.SetActive(true);  // the same port again, beside the stuck request
        EXPECT_EQ(testing::Get(s.ListeningPort(), "/").result_int(), 200);
      }
      {
        // Release before stop.wait and before the end of the block: the stop thread refers to s,
        // and the service's destructor waits for the stuck request, which only this release ends.
        std::lock_guard lock(m);
        release = true;
      }
      changed.notify_all();
      stop.wait();
    }  // the service waits for the stuck request before it goes
    EXPECT_TRUE(finished);
  }
}

}  // namespace
}  // namespace tolvanor::service
