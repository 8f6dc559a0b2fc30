// Internals of the HTTP listener shared by http_server.cpp (listener, accept loop, connection
// cap, stop) and http_session.cpp (one connection). Not for use outside the HTTP layer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

struct TVORADIHTTPServer::Impl {
  using Session = http_detail::Session;
  using tcp = http_detail::tcp;
  using error_code = http_detail::error_code;
  using Clock = http_detail::Clock;

  Impl(const THTTPServerOptions& o, RequestHandler h) : options(o), handler(std::move(h)) {}

  void LoadTls();
  void Listen();
  void DoAccept();
  void OnAccept(const error_code& ec, tcp::socket socket);
  void MakeRoom();
  void CloseLongestIdle(std::size_t count);
  void Sweep();
  bool Register(std::uint64_t id, const std::shared_ptr<Session>& session);
  void Unregister(std::uint64_t id);
  void Stop();

  const THTTPServerOptions options;
  const RequestHandler handler;
  std::size_t maxConnections = 0;  // the cap in force (options.maxConnections, lowered to fit the descriptor limit)
  std::atomic<std::uint64_t> lastRequestId{0};
  std::atomic<bool> stopping{false};

  // Live connections, so that Stop() can close them and the cap can find idle ones. Declared
  // before the io_context: sessions still queued in it unregister themselves when it is
  // destroyed.
  std::mutex mutex;
  std::condition_variable allClosed;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t lastSessionId = 0;
  bool acceptPaused = false;  // under mutex: at the cap with nothing to close; resumed on a close or by the sweeper

  // Worker threads still running (they leave ioc.run() when the server stops; one stuck in a
  // handler leaves later).
  std::mutex workersMutex;
  std::condition_variable workersDone;
  int runningWorkers = 0;

  // Set when the port speaks TLS.
  std::optional<boost::asio::ssl::context> tls;

  boost::asio::io_context ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{boost::asio::make_strand(ioc)};
  boost::asio::steady_timer acceptRetry{acceptor.get_executor()};
  boost::asio::steady_timer sweeper{boost::asio::make_strand(ioc)};
  std::uint16_t port = 0;
  std::vector<std::thread> workers;
  bool stopped = false;
};

}  // namespace tolvanor::service
