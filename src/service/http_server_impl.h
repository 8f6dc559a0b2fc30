// Internals of the HTTP listener shared by http_server.cpp (listener, accept loop, connection
// cap, stop) and http_session.cpp (one connection). Not for use outside the HTTP layer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>  // before Asio: Boost 1.74 misses it for std::exchange under C++20
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>

#include "service/http_server.h"

namespace tolvanor::service {

namespace http_detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

class Session;

}  // namespace http_detail

struct TVORADIHTTPServer::Impl : std::enable_shared_from_this<TVORADIHTTPServer::Impl> {
  using Session = http_detail::Session;
  using tcp = http_detail::tcp;
  using error_code = http_detail::error_code;
  using Clock = http_detail::Clock;

  Impl(const THTTPServerOptions& o, RequestHandler h) : options(o), handler(std::move(h)) {}

  void LoadTls();
  void Listen();
  void StartThreads();
  void DoAccept();
  void OnAccept(const error_code& ec, tcp::socket socket);
  void MakeRoom();
  void CloseLongestIdle(std::size_t count);
  void Sweep();
  bool Register(std::uint64_t id, const std::shared_ptr<Session>& session);
  void Unregister(std::uint64_t id);
  // Queues a session whose request (or header check) is due for a worker (Session::Work).
  void Submit(std::shared_ptr<Session> session);
  void RunWorker();
  void Stop();

  const THTTPServerOptions options;
  const RequestHandler handler;
  std::size_t maxConnections = 0;  // the cap in force (options.maxConnections, lowered to fit the descriptor limit)
  std::atomic<std::uint64_t> lastRequestId{0};
  std::atomic<bool> stopping{false};

  // Live connections, so that Stop() can close them and the cap can find idle ones. Declared
  // before the io_contexts: sessions still queued in them unregister themselves when they are
  // destroyed.
  std::mutex mutex;
  std::condition_variable allClosed;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t lastSessionId = 0;
  bool acceptPaused = false;  // under mutex: at the cap with nothing to close; resumed on a close or by the sweeper

  // Worker threads still running (they leave when the server stops; one stuck in a handler
  // leaves later).
  std::mutex workersMutex;
  std::condition_variable workersDone;
  int runningWorkers = 0;

  // Set when the port speaks TLS.
  std::optional<boost::asio::ssl::context> tls;

  // One io_context per I/O thread, each run by that thread alone: a connection lives on one
  // of them, so its steps never run at once and need no strand. The first one also runs the
  // acceptor and the sweeper.
  std::vector<std::unique_ptr<boost::asio::io_context>> ioContexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::size_t nextContext = 0;  // on the acceptor's thread: where the next connection goes
  std::optional<tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> acceptRetry;
  std::optional<boost::asio::steady_timer> sweeper;
  std::uint16_t port = 0;
  std::vector<std::thread> ioThreads;

  // Requests waiting for a worker. A sleeping worker is woken only when no other wake-up is
  // on its way; the one woken wakes the next if work is left. So a burst of cheap requests is
  // taken by the few workers already running instead of waking one thread per request, while
  // a request never waits behind busy workers when another worker is idle.
  // Declared after the io_contexts: the sessions queued here close their sockets first.
  std::mutex jobsMutex;
  std::condition_variable jobsReady;
  std::deque<std::shared_ptr<Session>> jobs;
  int idleWorkers = 0;
  int wakeUps = 0;  // notifications sent and not yet taken up by a worker
  bool workersStop = false;
  std::vector<std::thread> workers;
  bool stopped = false;
};

}  // namespace tolvanor::service
