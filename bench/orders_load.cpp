// Load of devices uploading orders over HTTP against a running server: every client keeps one
// connection and repeats the upload cycle of the app (headers with Pedidos, the central number
// with GetNumPed, the items with PedidosItens) until the time is up. Before it, the same clients
// ask the handlerless event Hora for a baseline of what HTTP, authentication and dispatch cost
// on their own. Prints orders/s, items/s and the latency percentiles of PedidosItens.
//
//   orders_load PORT USER PASSWORD [CLIENTS=32] [SECONDS=30] [BASELINE_SECONDS=10]
//               [ITEMS=20] [FIRST_PRODUCT=9001] [PRODUCTS=50]
//
// With ORDERS_LOAD_JOURNAL=FILE (fault campaigns) every upload goes into FILE with the time its
// answer came and its status, so that a checker can hold the database against what the devices
// were told; a failed call is not retried (the client waits 100 ms after a failed header upload
// and goes on with a new order), and a client whose connection breaks connects again.
// With ORDERS_LOAD_RESEND=1 as well, a client does what a device does after a failed call or
// none answered: it sends the same upload again (the same orders, the same items) until it is
// answered OK or the time is up.
// With ORDERS_LOAD_FIRST_REPRESENTATIVE=N, client c uploads as representative N + c (one device
// per representative, as in the field; the rows must exist in cadfunc); else every client is
// representative 101, so that their header uploads also queue on one representative's row.
// Each header upload then carries two orders (the second without items), to show that a header
// upload is stored whole or not at all. Journal lines ("ms" since the epoch when the answer came,
// status 0 for no answer; "sent" when the request went):
//   H ms status PED_COD PED_COD2 sent=ms
//   N ms status PED_COD [nonumber] sent=ms           (GetNumPed; "nonumber": answered without one)
//   I ms status numped product:quantity,... [maybe] sent=ms   ("maybe": the server could not tell
//                                                     whether the failed upload was stored)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>  // before Asio: Boost 1.74 misses it for std::exchange under C++20
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/upload_requests.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

class Connection {
 public:
  explicit Connection(unsigned short port) {
    stream_.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream_.socket().set_option(net::ip::tcp::no_delay(true));
  }
  // Sends the raw request, returns status and body.
  std::pair<unsigned, std::string> Call(const std::string& raw) {
    net::write(stream_.socket(), net::buffer(raw));
    http::response<http::string_body> reply;
    http::read(stream_, buffer_, reply);
    return {reply.result_int(), std::move(reply.body())};
  }

 private:
  net::io_context ioc_;
  beast::tcp_stream stream_{ioc_};
  beast::flat_buffer buffer_;
};

struct Stats {
  std::mutex mutex;
  std::vector<double> latenciesMs;
  std::uint64_t cycles = 0;
  std::uint64_t items = 0;
  std::uint64_t failures = 0;
  std::string firstFailure;
  std::map<std::string, std::uint64_t> kinds;  // failures by their first words

  void Fail(const std::string& what) {
    std::lock_guard lock(mutex);
    if (failures++ == 0) firstFailure = what;
    // Digits (codes, counts, times) blanked, so that one kind of failure counts as one.
    std::string kind = what.substr(0, 160);
    std::replace_if(kind.begin(), kind.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
    ++kinds[kind];
  }
};

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The campaign record of every upload, in the order the answers came.
class Journal {
 public:
  explicit Journal(const char* path) {
    if (path != nullptr && *path != 0) out_ = std::make_unique<std::ofstream>(path);
  }
  bool On() const { return out_ != nullptr; }
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void Write(const std::string& kind, unsigned status, const std::string& rest, long long sent) {
    if (!out_) return;
    const long long ms = Now();
    std::lock_guard lock(mutex_);
    *out_ << kind << ' ' << ms << ' ' << status << ' ' << rest << " sent=" << sent << '\n';
    out_->flush();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<std::ofstream> out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: orders_load PORT USER PASSWORD [CLIENTS] [SECONDS] [BASELINE_SECONDS] [ITEMS] "
                 "[FIRST_PRODUCT] [PRODUCTS]\n");
    return 2;
  }
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string authorization = std::string(argv[2]) + ":" + argv[3];
  const int clients = arg(4, 32), seconds = arg(5, 30), baselineSeconds = arg(6, 10), itemsPerOrder = arg(7, 20);
  const int firstProduct = arg(8, 9001), products = arg(9, 50);
  const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
  Journal journal(std::getenv("ORDERS_LOAD_JOURNAL"));
  const bool resend = journal.On() && std::getenv("ORDERS_LOAD_RESEND") != nullptr;
  const char* firstRepresentative = std::getenv("ORDERS_LOAD_FIRST_REPRESENTATIVE");
  const std::int64_t representative0 = firstRepresentative != nullptr ? std::atoll(firstRepresentative) : 101;
  const std::int64_t representativeStep = firstRepresentative != nullptr ? 1 : 0;

  // Baseline: the handlerless event, same clients, same connections.
  Stats baseline;
  if (baselineSeconds > 0) {
    const std::string hora = "GET /Hora HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                             tolvanor::wire::EncodeBase64(authorization) + "\r\n\r\n";
    const auto end = Clock::now() + std::chrono::seconds(baselineSeconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        std::vector<double> mine;
        try {
          Connection conn(port);
          while (Clock::now() < end) {
            const auto t0 = Clock::now();
            auto [status, body] = conn.Call(hora);
            if (status != 200) baseline.Fail("Hora: " + std::to_string(status) + " " + body);
            mine.push_back(Ms(Clock::now() - t0));
          }
        } catch (const std::exception& e) {
          baseline.Fail(e.what());
        }
        std::lock_guard lock(baseline.mutex);
        baseline.cycles += mine.size();
        baseline.latenciesMs.insert(baseline.latenciesMs.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : threads) t.join();
  }

  Stats orders;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 17u);
      const std::int64_t representative = representative0 + representativeStep * c;
      std::uniform_int_distribution<int> product(firstProduct, firstProduct + products - 1);
      std::vector<double> mine;
      std::uint64_t cycles = 0, items = 0;
      std::unique_ptr<Connection> conn;
      // Where the client is in its cycle: the headers of order n, its central number, its items.
      enum { kHeaders, kNumber, kItems } stage = kHeaders;
      std::string pedCod, numped, sent, itemsRequest;
      // A failed step: with re-sends, the same step again (the same order); else the next order.
      auto failed = [&](int& n) {
        if (!resend) {
          stage = kHeaders;
          ++n;
        }
      };
      for (int n = 0; Clock::now() < end;) {
        std::string inFlight;  // the journal line of the upload under way, should its call fail
        long long sentAt = 0;  // when the call under way went
        try {
          if (!conn) conn = std::make_unique<Connection>(port);
          if (stage == kHeaders) {
            pedCod = "B" + run + "-" + std::to_string(c) + "-" + std::to_string(n);
            std::vector<tolvanor::upload::Header> headers = {{.PED_COD = pedCod, .VDD_COD = representative, .TOTAL = 100}};
            if (journal.On()) headers.push_back({.PED_COD = pedCod + "b", .VDD_COD = representative, .TOTAL = 100});
            inFlight = "H " + pedCod + " " + pedCod + "b";
            sentAt = Journal::Now();
            auto [s1, b1] = conn->Call(tolvanor::upload::PedidosRequest(authorization, headers));
            journal.Write("H", s1, pedCod + " " + pedCod + "b", sentAt);
            inFlight.clear();
            if (s1 != 200) {
              orders.Fail("Pedidos: " + std::to_string(s1) + " " + b1);
              if (journal.On()) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // as a device would
              failed(n);
              continue;
            }
            stage = kNumber;
          }
          if (stage == kNumber) {
            inFlight = "N " + pedCod;
            sentAt = Journal::Now();
            auto [s2, b2] = conn->Call(tolvanor::upload::GetNumPedRequest(authorization, pedCod, static_cast<std::int32_t>(representative)));
            numped = tolvanor::upload::NumPedidoOf(b2);
            inFlight.clear();
            journal.Write("N", s2, numped.empty() || numped == "0" ? pedCod + " nonumber" : pedCod, sentAt);
            if (s2 != 200 || numped.empty() || numped == "0") {
              orders.Fail("GetNumPed: " + std::to_string(s2) + " " + b2);
              if (resend) std::this_thread::sleep_for(std::chrono::milliseconds(100));
              failed(n);
              continue;
            }
            std::vector<tolvanor::upload::Item> list;
            for (int i = 1; i <= itemsPerOrder; ++i) {
              list.push_back({.PED_COD_CENTRAL = numped,
                              .PRO_COD = product(random),
                              .ITM_QUANTIDADE = static_cast<double>(1 + i % 3),
                              .ITM_PRECO_UNITARIO = 10.5,
                              .ITM_COD = i,
                              .VDD_COD = representative});
            }
            sent = numped + " ";
            for (const auto& item : list) {
              if (sent.back() != ' ') sent += ',';
              sent += std::to_string(item.PRO_COD) + ":" + std::to_string(static_cast<int>(item.ITM_QUANTIDADE));
            }
            itemsRequest = tolvanor::upload::PedidosItensRequest(authorization, list);
            stage = kItems;
          }
          inFlight = "I " + sent;
          sentAt = Journal::Now();
          const auto t0 = Clock::now();
          auto [s3, b3] = conn->Call(itemsRequest);
          const double ms = Ms(Clock::now() - t0);
          // An upload whose commit lost the database may be stored: the server says so.
          journal.Write("I", s3, b3.find("may be stored") == std::string::npos ? sent : sent + " maybe", sentAt);
          inFlight.clear();
          if (s3 != 200) {
            orders.Fail("PedidosItens: " + std::to_string(s3) + " " + b3);
            if (resend) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            failed(n);
            continue;
          }
          mine.push_back(ms);
          ++cycles;
          items += static_cast<std::uint64_t>(itemsPerOrder);
          stage = kHeaders;
          ++n;
        } catch (const std::exception& e) {
          orders.Fail(e.what());
          if (!journal.On()) break;
          if (!inFlight.empty()) journal.Write(inFlight.substr(0, 1), 0, inFlight.substr(2), sentAt);
          conn.reset();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          failed(n);
        }
      }
      std::lock_guard lock(orders.mutex);
      orders.cycles += cycles;
      orders.items += items;
      orders.latenciesMs.insert(orders.latenciesMs.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("clients %d, %d items per order\n", clients, itemsPerOrder);
  std::printf("baseline Hora:   %10.0f requests/s   p50 %7.2f ms   p99 %7.2f ms   (%d s, %llu failures)\n",
              static_cast<double>(baseline.cycles) / std::max(1, baselineSeconds), Percentile(baseline.latenciesMs, 0.50),
              Percentile(baseline.latenciesMs, 0.99), baselineSeconds,
              static_cast<unsigned long long>(baseline.failures));
  std::printf("order cycle:     %10.1f orders/s     %10.1f items/s\n", static_cast<double>(orders.cycles) / elapsed,
              static_cast<double>(orders.items) / elapsed);
  std::printf("PedidosItens:    p50 %7.2f ms   p99 %7.2f ms   (%llu orders in %.1f s, %llu failures)\n",
              Percentile(orders.latenciesMs, 0.50), Percentile(orders.latenciesMs, 0.99),
              static_cast<unsigned long long>(orders.cycles), elapsed,
              static_cast<unsigned long long>(orders.failures));
  if (baseline.failures + orders.failures > 0) {
    std::printf("first failure: %s\n",
                (orders.failures ? orders.firstFailure : baseline.firstFailure).substr(0, 300).c_str());
    for (const auto& [kind, count] : orders.kinds) {
      std::printf("failures: %llu x %s\n", static_cast<unsigned long long>(count), kind.c_str());
    }
  }
  return orders.failures == 0 && orders.cycles > 0 ? 0 : 1;
}
