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
  //
  // Ownership: at any moment at most one thread owns a lane, and only the owner runs the lane's
  // steps (its io_context's handlers: reads, writes, timers and the requests they start), so a
  // lane's steps never run at once and need no strand. The first thread takes its lane when it
  // starts. The monitor takes a lane away from an owner that has been inside a handler too long
  // (handlerSince goes to kTakenOver, then `owner` is cleared, both before the lane is queued in
  // orphanLanes); the spare thread that picks it from there becomes the owner. The old thread
  // finishes the request it is in without touching the lane again. Checked by assertions in
  // debug and test builds (CheckOwner).
  struct Lane {
    boost::asio::io_context ioc;
    // Atomic: written by the owner, read and taken over by the monitor. Since when
    // (steady-clock ticks) the owner has been inside a handler; 0 while it is not, kTakenOver
    // once the monitor has given the lane to another thread.
    std::atomic<Clock::rep> handlerSince{0};
    // Atomic: the owning thread; empty while the lane waits in orphanLanes for a spare.
    std::atomic<std::thread::id> owner{};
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

  // The lane ownership invariants (see Lane); no-ops unless assertions are on (no NDEBUG).
  static void CheckOwner(const Lane& lane);
  void CheckSlots() const;  // under jobsMutex

  // Set before the threads start and only read afterwards: options, handler, maxConnections,
  // tls, lanes (the vector), port.
  const THTTPServerOptions options;
  const RequestHandler handler;
  std::size_t maxConnections = 0;  // the cap in force (options.maxConnections, lowered to fit the descriptor limit)
  std::atomic<std::uint64_t> lastRequestId{0};  // atomic
  std::atomic<bool> stopping{false};  // atomic; set under `mutex`, so that Register never adds after Stop's look

  // Live connections, so that Stop() can close them and the cap can find idle ones. Declared
  // before the lanes: sessions still queued in them unregister themselves when they are
  // destroyed.
  std::mutex mutex;
  std::condition_variable allClosed;                                   // with `mutex`: sessions empty
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;  // under `mutex`
  std::uint64_t lastSessionId = 0;                                     // under `mutex`
  bool acceptPaused = false;  // under `mutex`: at the cap with nothing to close; resumed on a close or by the sweeper

  // Threads still running (they leave when the server stops; one stuck in a handler leaves
  // later).
  std::mutex workersMutex;
  std::condition_variable workersDone;  // with `workersMutex`: runningWorkers reached 0
  int runningWorkers = 0;               // under `workersMutex`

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
  // Made before the threads start, cleared by Stop only.
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  // The acceptor, its timers and nextLane belong to the first lane: only its owner touches them
  // (their handlers are steps of that lane; others post to it), and Stop once no thread runs.
  std::size_t nextLane = 0;  // where the next connection goes
  std::optional<tcp::acceptor> acceptor;
  std::optional<boost::asio::steady_timer> acceptRetry;
  std::optional<boost::asio::steady_timer> sweeper;
  std::uint64_t sweptActivity = 0;  // the sweeper's: requests and connections counted at its last tick
  bool trimDue = false;             // the sweeper's: memory to give back once the server is quiet
  std::uint16_t port = 0;

  // Declared after the lanes: the sessions queued here close their sockets first.
  // Invariants (CheckSlots): 0 <= handling <= options.threads, and a request waits in `queued`
  // only while all options.threads slots are taken.
  std::mutex jobsMutex;
  std::condition_variable spareWanted;  // with `jobsMutex`: lanes given up by their thread, or the stop
  std::deque<std::shared_ptr<Session>> queued;  // under `jobsMutex`: requests waiting for a handler to end
  int handling = 0;                             // under `jobsMutex`: requests in a header check or handler
  std::deque<Lane*> orphanLanes;                // under `jobsMutex`: lanes waiting for a spare thread
  bool workersStop = false;                     // under `jobsMutex`
  std::atomic<bool> threadsStop{false};         // atomic: read by every lane's loop
  std::condition_variable monitorWake;  // with `jobsMutex`: the stop
  // The thread that constructs the server and calls Stop (never a server thread): monitor,
  // threads, stopped.
  std::thread monitor;
  std::vector<std::thread> threads;
  bool stopped = false;
};

}  // namespace tolvanor::service
