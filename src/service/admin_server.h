// The admin port: a second, small HTTP listener for machines (a load balancer, Prometheus) and
// for the people who run the server, apart from the devices' port. No authentication; it
// serves only
//   GET /live           200 "ok" while the process serves
//   GET /ready          200 "ok" when the readiness check passes, else 503 with its one-line reason
//   GET /metrics        the process's metrics in the Prometheus text format (metrics/exposition.h)
//   GET / and /status   the status page: the last hour's charts and the current figures
//                       (status_page.h)
// (HEAD as GET, a query is ignored); any other path gets 404, another method on these 405.
//
// It has its own io_context and two worker threads, so a service port whose workers are all
// busy never holds it up; it keeps few connections, small headers, no bodies, short timeouts.
// A thread of its own takes a point of the counters' history every historyStep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "metrics/history.h"
#include "service/request_context.h"

namespace tolvanor::service {

class TVORADIHTTPServer;

struct TAdminOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address
  std::uint16_t port = 8083;          // 0 picks a free port (see Port())
  std::chrono::milliseconds historyStep{std::chrono::seconds(10)};
  std::size_t historyPoints = 360;    // an hour of 10-second points
};

// Empty when the service is ready to take requests; otherwise why it is not, in one line.
using TReadinessCheck = std::function<std::string()>;
// Families /metrics shows after the process's own (Prometheus text format), e.g. the database's.
using TMoreMetrics = std::function<std::string()>;

// What the status page shows beside the charts and the readiness.
struct TStatusSource {
  bool tls = false;
  std::vector<std::pair<std::string, std::string>> settings;  // secrets masked by the caller
  std::function<std::string()> databaseVersion;               // as the readiness check last saw it
};

// Answers one request of the admin port; `ready` runs for /ready (and the status page) only,
// `more` for /metrics only, `page` for the status page only.
int AnswerAdminRequest(RequestContext& context, const TReadinessCheck& ready, const TMoreMetrics& more = {},
                       const std::function<std::string()>& page = {});

class TAdminServer {
 public:
  // Listens at once; throws std::runtime_error as TVORADIHTTPServer does when it cannot.
  TAdminServer(const TAdminOptions& options, TReadinessCheck ready, TMoreMetrics more = {},
               TStatusSource status = {});
  TAdminServer(const TAdminServer&) = delete;
  TAdminServer& operator=(const TAdminServer&) = delete;
  // Stops listening; returns once no readiness check runs any more.
  ~TAdminServer();

  std::uint16_t Port() const;

 private:
  // One check runs at a time (it may wait up to about a second for the database); a /ready
  // that comes while one runs answers with the last result instead of waiting, so that the
  // workers stay free for /live and /metrics.
  std::string Readiness();
  std::string StatusPage();
  void TakePoints();

  TReadinessCheck ready_;
  TMoreMetrics more_;
  TStatusSource status_;
  std::mutex checking_;
  std::mutex lastMutex_;
  std::string last_ = "readiness is being checked";

  metrics::History history_;
  std::chrono::milliseconds historyStep_;
  std::mutex samplerMutex_;
  std::condition_variable samplerWake_;
  bool stopping_ = false;
  std::thread sampler_;

  std::unique_ptr<TVORADIHTTPServer> server_;
};

}  // namespace tolvanor::service
