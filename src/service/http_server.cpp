#include "service/http_server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>
#include <utility>

#include "metrics/metrics.h"
#include "service/http_server_impl.h"
#include "service/http_session.h"

namespace tolvanor::service {

using namespace http_detail;

const char* const TVORADIHTTPServer::kStandardHeaders =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store";

namespace {

// Most connections closed at once to make room.
constexpr std::size_t kCloseBatch = 32;
// A stop waits this much beyond the shutdown timeout for the workers to leave.
constexpr std::chrono::milliseconds kStopGrace{500};
// Lanes (threads that read and write connections): one per core, up to this many.
constexpr std::size_t kMostLanes = 8;
// A lane whose thread has been inside a handler this long goes to a spare thread.
constexpr std::chrono::milliseconds kHandOverAfter{1};
constexpr std::chrono::milliseconds kMonitorTick{1};
constexpr std::chrono::milliseconds kMonitorIdleTick{20};

// Descriptors the process needs beside its connections: the listener, database connections
// of the workers, files, the window.
std::size_t DescriptorReserve(int threads) { return 64 + 2 * static_cast<std::size_t>(std::max(threads, 0)); }

// Raises the soft descriptor limit (up to the hard one) so that the cap fits under it, and
// returns the cap that does fit.
std::size_t FitConnectionCap(std::size_t wanted, int threads) {
  const std::size_t reserve = DescriptorReserve(threads);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = static_cast<rlim_t>(wanted + reserve);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
  return limit.rlim_cur > reserve + 1 ? static_cast<std::size_t>(limit.rlim_cur) - reserve : 1;
}

}  // namespace

// TLS 1.2 and 1.3 only, in the server's order of ciphers (for 1.2 only ones with forward
// secrecy and authenticated encryption; 1.3 has no others), no renegotiation, no compression.
std::shared_ptr<net::ssl::context> TVORADIHTTPServer::Impl::LoadTls() const {
  const bool cert = !options.tlsCertFile.empty();
  const bool key = !options.tlsKeyFile.empty();
  if (!cert && !key) return nullptr;
  if (cert != key) throw std::runtime_error("TLS needs both a certificate and a private key file");
  auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  auto& ctx = *tls;
  SSL_CTX* native = ctx.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_cipher_list(native,
                          "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  auto load = [](std::string_view what, const std::string& path, auto&& call) {
    error_code ec;
    call(ec);
    if (ec) {
      throw std::runtime_error("TLS " + std::string(what) + " " + path + " cannot be loaded: " + ec.message());
    }
  };
  load("certificate", options.tlsCertFile, [&](error_code& ec) { ctx.use_certificate_chain_file(options.tlsCertFile, ec); });
  load("private key", options.tlsKeyFile,
       [&](error_code& ec) { ctx.use_private_key_file(options.tlsKeyFile, net::ssl::context::pem, ec); });
  if (SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("TLS private key " + options.tlsKeyFile + " does not belong to the certificate " +
                             options.tlsCertFile);
  }
  return tls;
}

void TVORADIHTTPServer::Impl::Listen() {
  auto fail = [](std::string_view what, const error_code& ec) {
    throw std::runtime_error(std::string(what) + ": " + ec.message());
  };
  error_code ec;
  auto& acceptor = *this->acceptor;
  tcp::endpoint endpoint;
  if (!options.address.empty()) {
    endpoint = tcp::endpoint(net::ip::make_address(options.address, ec), options.port);
    if (ec) fail("address " + options.address, ec);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) fail("open", ec);
  } else {
    endpoint = tcp::endpoint(net::ip::address_v6::any(), options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {  // a kernel without IPv6: listen on IPv4 only
      endpoint = tcp::endpoint(net::ip::address_v4::any(), options.port);
      acceptor.open(endpoint.protocol(), ec);
      if (ec) fail("open", ec);
    } else {
      acceptor.set_option(net::ip::v6_only(false), ec);  // dual stack: IPv4 clients too
    }
  }
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) fail("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) fail("listen", ec);
  port = acceptor.local_endpoint().port();
}

// On the acceptor's lane (the first one). Below the cap, accept; at the cap, make room first.
void TVORADIHTTPServer::Impl::DoAccept() {
  if (stopping) return;
  std::size_t live;
  {
    std::lock_guard lock(mutex);
    live = sessions.size();
  }
  if (live >= maxConnections) return MakeRoom();
  // Connections go round the lanes.
  net::io_context& home = lanes[nextLane]->ioc;
  nextLane = (nextLane + 1) % lanes.size();
  acceptor->async_accept(home, [this](const error_code& ec, TcpSocket socket) { OnAccept(ec, std::move(socket)); });
}

void TVORADIHTTPServer::Impl::OnAccept(const error_code& ec, TcpSocket socket) {
  if (ec == net::error::operation_aborted || !acceptor->is_open() || stopping) return;
  if (ec) {
    // Out of descriptors or memory: try again shortly instead of spinning.
    acceptRetry->expires_after(std::chrono::milliseconds(100));
    acceptRetry->async_wait([this](const error_code& e) {
      if (!e) DoAccept();
    });
    return;
  }
  std::uint64_t id;
  {
    std::lock_guard lock(mutex);
    id = ++lastSessionId;
  }
  std::make_shared<Session>(std::move(socket), *this)->Start(id);
  DoAccept();
}

// At the cap: once a new connection is waiting, the connections that have waited longest for
// their client (idle keep-alive ones, and ones still sending a request) are closed to make
// room for it. When none can be closed, accepting pauses until a connection ends (or the
// sweeper looks again).
void TVORADIHTTPServer::Impl::MakeRoom() {
  acceptor->async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (ec || stopping) return;
    std::size_t excess;
    {
      std::lock_guard lock(mutex);
      excess = sessions.size() >= maxConnections ? sessions.size() - maxConnections + 1 : 0;
    }
    if (excess > 0) CloseLongestIdle(std::min(excess, kCloseBatch));
    std::lock_guard lock(mutex);
    if (sessions.size() < maxConnections) {
      net::post(acceptor->get_executor(), [this] { DoAccept(); });
    } else {
      acceptPaused = true;  // resumed when a connection ends (Unregister) or by the sweeper
    }
  });
}

std::vector<std::shared_ptr<Session>> TVORADIHTTPServer::Impl::LiveSessions() {
  std::vector<std::shared_ptr<Session>> live;
  std::lock_guard lock(mutex);
  live.reserve(sessions.size());
  for (auto& [id, weak] : sessions) {
    if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  return live;
}

void TVORADIHTTPServer::Impl::CloseLongestIdle(std::size_t count) {
  std::vector<std::pair<Clock::rep, std::shared_ptr<Session>>> waiting;
  {
    std::vector<std::shared_ptr<Session>> live = LiveSessions();
    waiting.reserve(live.size());
    for (auto& s : live) {
      if (Clock::rep since = s->WaitingSince(); since != 0) waiting.emplace_back(since, std::move(s));
    }
  }
  const std::size_t n = std::min(count, waiting.size());
  std::nth_element(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n), waiting.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < n; ++i) {
    auto s = std::move(waiting[i].second);
    net::post(s->Executor(), [s] { s->CloseIfWaiting(); });
  }
  waiting.clear();  // outside the lock: a session that goes away here unregisters itself
}

// Closes connections whose client has kept them waiting past their deadline, and gives a
// paused accept another chance. Runs a few times per read timeout, never less often than
// every quarter second.
void TVORADIHTTPServer::Impl::Sweep() {
  auto tick = std::clamp(options.readTimeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  sweeper->expires_after(tick);
  sweeper->async_wait([this](const error_code& ec) {
    if (ec || stopping) return;
    const auto now = Clock::now().time_since_epoch().count();
    {
      std::vector<std::shared_ptr<Session>> live = LiveSessions();
      for (auto& s : live) {
        if (s->Overdue(now)) net::post(s->Executor(), [s] { s->OnDeadline(); });
      }
    }  // outside the lock: a session that goes away here unregisters itself
    bool resume = false;
    std::uint64_t activity = lastRequestId.load(std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex);
      resume = std::exchange(acceptPaused, false);
      activity += lastSessionId;
    }
    if (resume) net::post(acceptor->get_executor(), [this] { DoAccept(); });
    // What a burst of connections and requests freed stays in the threads' malloc arenas
    // unless given back: once no connection came and no request was read for a whole tick.
    if (activity != sweptActivity) {
      sweptActivity = activity;
      trimDue = true;
    } else if (std::exchange(trimDue, false)) {
      malloc_trim(0);
    }
    Sweep();
  });
}

bool TVORADIHTTPServer::Impl::Register(std::uint64_t id, const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  sessions.emplace(id, session);
  if (options.countMetrics) metrics::ConnectionsOpen().Add(1);
  return true;
}

void TVORADIHTTPServer::Impl::Unregister(std::uint64_t id) {
  std::lock_guard lock(mutex);
  sessions.erase(id);
  if (options.countMetrics) metrics::ConnectionsOpen().Add(-1);
  if (sessions.empty()) allClosed.notify_all();
  if (acceptPaused && sessions.size() < maxConnections && !stopping) {
    acceptPaused = false;
    net::post(acceptor->get_executor(), [this] { DoAccept(); });
  }
}

namespace {
// The lane the calling thread runs (none on a spare thread), and whether the monitor has given
// it to another thread while this one was inside a handler.
thread_local TVORADIHTTPServer::Impl::Lane* tLane = nullptr;
thread_local bool tLaneTaken = false;
}  // namespace

void TVORADIHTTPServer::Impl::CheckOwner([[maybe_unused]] const Lane& lane) {
  assert(lane.owner.load() == std::this_thread::get_id() && "a lane's step runs on a thread that does not own it");
}

void TVORADIHTTPServer::Impl::CheckSlots() const {
  assert(handling >= 0 && handling <= options.threads && "more requests in handlers than there are slots");
  assert((queued.empty() || handling == options.threads) && "a request waits while a slot is free");
}

void TVORADIHTTPServer::Impl::Dispatch(const std::shared_ptr<Session>& session) {
  {
    std::lock_guard lock(jobsMutex);
    if (workersStop) return;  // the stop drops it (and with it the connection)
    if (handling >= options.threads || !queued.empty()) {
      queued.push_back(session);
      CheckSlots();
      return;
    }
    ++handling;
    CheckSlots();
  }
  Lane* lane = tLane;  // every step of a connection runs on its lane's thread
  if (lane != nullptr) CheckOwner(*lane);
  const Clock::rep since = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
  if (lane != nullptr) lane->handlerSince.store(since);
  session->Work();
  // This thread's handler slot goes to the requests that wait for one, in their order.
  for (auto next = NextQueued(); next; next = NextQueued()) {
    next->Work();
    next->Finish();
  }
  Clock::rep expected = since;
  if (lane != nullptr && lane->handlerSince.compare_exchange_strong(expected, 0) && !threadsStop) {
    CheckOwner(*lane);     // the monitor clears the owner only after taking the lane
    session->AfterWork();  // still the lane's thread
  } else {
    session->Finish();  // the lane has another thread now; this one becomes a spare
    tLaneTaken = true;
  }
}

// The next request waiting for a handler slot, which the caller's slot passes to; none frees the slot.
std::shared_ptr<TVORADIHTTPServer::Impl::Session> TVORADIHTTPServer::Impl::NextQueued() {
  std::shared_ptr<Session> next;
  std::lock_guard lock(jobsMutex);
  if (!queued.empty() && !workersStop) {
    next = std::move(queued.front());
    queued.pop_front();
  } else {
    --handling;
  }
  CheckSlots();
  return next;
}

void TVORADIHTTPServer::Impl::RunLane(Lane& lane) {
  [[maybe_unused]] const std::thread::id before = lane.owner.exchange(std::this_thread::get_id());
  assert(before == std::thread::id() && "a lane was taken while another thread owned it");
  tLane = &lane;
  tLaneTaken = false;
  while (!threadsStop && !tLaneTaken) {
    try {
      lane.ioc.run_one();
    } catch (...) {
      // Every step catches what it raises; keep the lane running whatever slipped through.
    }
    if (!tLaneTaken) CheckOwner(lane);
  }
  // A lane taken over has its owner cleared by the monitor (and maybe set by a spare already).
  if (!tLaneTaken) lane.owner.store(std::thread::id());
  tLane = nullptr;
  tLaneTaken = false;
}

// A spare thread: runs the lanes the monitor gives it until their handlers keep it.
void TVORADIHTTPServer::Impl::RunThread() {
  std::unique_lock lock(jobsMutex);
  for (;;) {
    spareWanted.wait(lock, [this] { return workersStop || !orphanLanes.empty(); });
    if (workersStop) return;
    Lane* lane = orphanLanes.front();
    orphanLanes.pop_front();
    lock.unlock();
    RunLane(*lane);
    lock.lock();
  }
}

// Gives a lane whose thread has been inside a handler for longer than kHandOverAfter to a
// spare thread. Looks every millisecond while handlers run, less often when the server idles.
void TVORADIHTTPServer::Impl::Monitor() {
  std::unique_lock lock(jobsMutex);
  bool busy = false;
  while (!workersStop) {
    monitorWake.wait_for(lock, busy ? kMonitorTick : kMonitorIdleTick, [this] { return workersStop; });
    if (workersStop) break;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep limit = std::chrono::duration_cast<Clock::duration>(kHandOverAfter).count();
    busy = false;
    for (auto& lane : lanes) {
      Clock::rep since = lane->handlerSince.load();
      if (since <= 0) continue;
      busy = true;
      if (now - since >= limit && lane->handlerSince.compare_exchange_strong(since, kTakenOver)) {
        lane->owner.store(std::thread::id());  // its thread is inside a handler and never touches it again
        orphanLanes.push_back(lane.get());
        spareWanted.notify_one();
      }
    }
  }
}

void TVORADIHTTPServer::Impl::Stop() {
  if (stopped) return;
  stopped = true;
  const auto deadline = Clock::now() + options.shutdownTimeout;
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  std::vector<std::shared_ptr<Session>> live = LiveSessions();
  net::post(acceptor->get_executor(), [this] {
    error_code ignored;
    acceptor->close(ignored);
    acceptRetry->cancel();
    sweeper->cancel();
  });
  for (auto& s : live) net::post(s->Executor(), [s] { s->BeginShutdown(); });
  live.clear();
  {
    std::unique_lock lock(mutex);
    allClosed.wait_until(lock, deadline, [this] { return sessions.empty(); });
  }
  // Requests still waiting for a handler slot are dropped with their connections; threads
  // leave as soon as the handler they run returns.
  std::deque<std::shared_ptr<Session>> dropped;
  {
    std::lock_guard lock(jobsMutex);
    workersStop = true;
    dropped.swap(queued);
  }
  threadsStop = true;
  spareWanted.notify_all();
  monitorWake.notify_all();
  dropped.clear();
  work.clear();
  for (auto& lane : lanes) lane->ioc.stop();
  if (monitor.joinable()) monitor.join();
  // One thread stuck in a handler (a database call that does not come back) is left behind
  // after a short grace: the stop must end.
  bool allLeft;
  {
    std::unique_lock lock(workersMutex);
    allLeft = workersDone.wait_until(lock, std::max(deadline, Clock::now()) + kStopGrace,
                                     [this] { return runningWorkers == 0; });
  }
  for (auto& t : threads) {
    if (allLeft) {
      t.join();
    } else {
      t.detach();  // it holds the server's state until it ends
    }
  }
  threads.clear();
  // No thread runs the remaining connections any more: close them from here, except those a
  // stuck worker is still inside.
  error_code ignored;
  acceptor->close(ignored);
  live = LiveSessions();
  for (auto& s : live) {
    if (!s->InHandler()) s->ForceClose();
  }
  live.clear();  // outside the lock: a session that goes away here unregisters itself
}

namespace {

// Blocks of a request body or reply of 1 MiB or more are mapped on their own, and so given back
// as soon as they are freed. (By default the threshold follows the largest block freed so far,
// up to 32 MiB, and a large upload then leaves its blocks in the arenas.)
void MapLargeBlocks() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

}  // namespace

TVORADIHTTPServer::TVORADIHTTPServer(const THTTPServerOptions& options, RequestHandler handler)
    : impl_(std::make_shared<Impl>(options, std::move(handler))) {
  MapLargeBlocks();
  if (options.threads < 1) throw std::runtime_error("the server needs at least one worker thread");
  if (!impl_->handler) throw std::runtime_error("no request handler");
  if (options.maxConnections < 1) throw std::runtime_error("the server needs room for at least one connection");
  impl_->maxConnections = FitConnectionCap(options.maxConnections, options.threads);
  impl_->tls = impl_->LoadTls();
  const std::size_t lanes = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostLanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    impl_->lanes.push_back(std::make_unique<Impl::Lane>());
    impl_->work.emplace_back(impl_->lanes.back()->ioc.get_executor());
  }
  net::io_context& first = impl_->lanes.front()->ioc;
  impl_->acceptor.emplace(first);
  impl_->acceptRetry.emplace(first);
  impl_->sweeper.emplace(first);
  impl_->Listen();
  net::post(first, [impl = impl_.get()] { impl->DoAccept(); });
  impl_->Sweep();
  try {
    impl_->StartThreads();
  } catch (...) {
    impl_->Stop();
    throw;
  }
}

// A thread per lane, and as many spares as there can be threads inside handlers: whenever a
// lane is taken from its thread, that thread holds a handler slot, so a spare is free.
void TVORADIHTTPServer::Impl::StartThreads() {
  auto start = [this](auto&& body) {
    {
      std::lock_guard lock(workersMutex);
      ++runningWorkers;
    }
    // The threads hold the server's state: one left behind by Stop keeps it alive.
    threads.emplace_back([impl = shared_from_this(), body] {
      body(*impl);
      std::lock_guard lock(impl->workersMutex);
      if (--impl->runningWorkers == 0) impl->workersDone.notify_all();
    });
  };
  for (auto& lane : lanes) {
    start([lane = lane.get()](Impl& impl) {
      impl.RunLane(*lane);
      impl.RunThread();  // once the lane went to another thread
    });
  }
  for (int i = 0; i < options.threads; ++i) start([](Impl& impl) { impl.RunThread(); });
  monitor = std::thread([this] { Monitor(); });
}

TVORADIHTTPServer::~TVORADIHTTPServer() { impl_->Stop(); }

std::uint16_t TVORADIHTTPServer::Port() const { return impl_->port; }

std::size_t TVORADIHTTPServer::MaxConnections() const { return impl_->maxConnections; }

bool TVORADIHTTPServer::ReloadTls() {
  if (!impl_->CurrentTls()) return false;
  auto fresh = impl_->LoadTls();  // throws, leaving the pair in force, when the files fail
  std::lock_guard lock(impl_->tlsMutex);
  impl_->tls = std::move(fresh);
  return true;
}

std::size_t TVORADIHTTPServer::Waiting() const {
  std::lock_guard lock(impl_->jobsMutex);
  return impl_->queued.size();
}

void TVORADIHTTPServer::Stop() { impl_->Stop(); }

bool TVORADIHTTPServer::Finished() const {
  std::lock_guard lock(impl_->workersMutex);
  return impl_->runningWorkers == 0;
}

void TVORADIHTTPServer::WaitFinished() const {
  std::unique_lock lock(impl_->workersMutex);
  impl_->workersDone.wait(lock, [this] { return impl_->runningWorkers == 0; });
}

}  // namespace tolvanor::service
