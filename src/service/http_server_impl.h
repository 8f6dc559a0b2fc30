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
// A connection's socket, bound to its lane's io_context by type: no type-erased executor to
// copy and compare on every operation.
using TcpSocket = net::basic_stream_socket<tcp, net::io_context::executor_type>;

class Session;

}  // namespace http_detail

struct TVORADIHTTPServer::Impl : std::enable_shared_from_this<TVORADIHTTPServer::Impl> {
  using Session = http_detail::Session;
  using tcp = http_detail::tcp;
  using TcpSocket = http_detail::TcpSocket;
  using error_code = http_detail::error_code;
  using Clock = http_detail::Clock;

  Impl(const THTTPServerOptions& o, RequestHandler h) : options(o), handler(std::move(h)) {}

  // One I/O thread's io_context and what the monitor needs to know of it.
  struct Lane {
    boost::asio::io_context ioc;
    // Since when (steady-clock ticks) the thread running the lane has been inside a handler;
    // 0 while it is not, kTakenOver once the monitor has given the lane to another thread.
    std::atomic<Clock::rep> handlerSince{0};
  };
  static constexpr Clock::rep kTakenOver = -1;

  // A TLS context from options' files, or nothing when TLS is off; throws when they fail.
  std::shared_ptr<boost::asio::ssl::context> LoadTls() const;
  void Listen();
  void StartThreads();
  void DoAccept();
  void OnAccept(const error_code& ec, TcpSocket socket);
  void MakeRoom();
  void CloseLongestIdle(std::size_t count);
  void Sweep();
  // Every registered session still alive, held (taken under `mutex`). The caller lets go of
  // them outside it: dropping the last reference ends the session, which unregisters itself
  // and so takes `mutex`.
  std::vector<std::shared_ptr<Session>> LiveSessions();
  bool Register(std::uint64_t id, const std::shared_ptr<Session>& session);
  void Unregister(std::uint64_t id);
  // On a lane's thread: runs the session's header check or handler there and then (its reply
  // going out from there too) when fewer than options.threads requests are being handled;
  // queues it otherwise.
  void Dispatch(const std::shared_ptr<Session>& session);
  std::shared_ptr<Session> NextQueued();
  void RunLane(Lane& lane);
  void RunThread();
  void Monitor();
  void Stop();

  const THTTPServerOptions options;
  const RequestHandler handler;
  std::size_t maxConnections = 0;  // the cap in force (options.maxConnections, lowered to fit the descriptor limit)
  std::atomic<std::uint64_t> lastRequestId{0};
  std::atomic<bool> stopping{false};

  // Live connections, so that Stop() can close them and the cap can find idle ones. Declared
  // before the lanes: sessions still queued in them unregister themselves when they are
  // destroyed.
  std::mutex mutex;
  std::condition_variable allClosed;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t lastSessionId = 0;
  bool acceptPaused = false;  // under mutex: at the cap with nothing to close; resumed on a close or by the sweeper

  // Threads still running (they leave when the server stops; one stuck in a handler leaves
  // later).
  std::mutex workersMutex;
  std::condition_variable workersDone;
  int runningWorkers = 0;

  // Set when the port speaks TLS; a reload puts a new one in its place (under tlsMutex) for
  // the connections that come after it.
  std::shared_ptr<boost::asio::ssl::context> tls;
  mutable std::mutex tlsMutex;
  std::shared_ptr<boost::asio::ssl::context> CurrentTls() const {
    std::lock_guard lock(tlsMutex);
    return tls;
  }

  // Threads and lanes. There is one lane (an io_context) per core; connections are spread
  // over them. Each lane is run by one thread at a time, which reads and writes its
  // connections and handles their requests itself: most take microseconds, and a hand-over to
  // another thread would cost more than the request. A handler that keeps the thread longer
  // (a database call) is noticed by the monitor, which gives the lane to a spare thread; the
  // old one finishes its request and becomes a spare. So a lane's steps never run at once
  // (no strands), a slow request never holds up the other connections for long, and the
  // threads inside handlers are at most options.threads: a request beyond that waits in
  // `queued` for a handler to end; the thread that ends it takes the next one.
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::size_t nextLane = 0;  // on the acceptor's thread: where the next connection goes
  std::optional<tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> acceptRetry;
  std::optional<boost::asio::steady_timer> sweeper;
  std::uint16_t port = 0;

  // Declared after the lanes: the sessions queued here close their sockets first.
  std::mutex jobsMutex;
  std::condition_variable spareWanted;  // lanes given up by their thread, or the stop
  std::deque<std::shared_ptr<Session>> queued;  // requests waiting for a handler to end
  int handling = 0;                             // requests in a header check or handler
  std::deque<Lane*> orphanLanes;                // lanes waiting for a spare thread
  bool workersStop = false;
  std::atomic<bool> threadsStop{false};
  std::condition_variable monitorWake;  // under jobsMutex: the stop
  std::thread monitor;
  std::vector<std::thread> threads;
  bool stopped = false;
};

}  // namespace tolvanor::service
