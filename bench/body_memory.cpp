// Peak memory of one authenticated request with a large body, through the HTTP layer and the
// request intake (no handler: the name is answered like an unknown one). For each body form it
// resets the process's peak RSS (/proc/self/clear_refs), sends the request from this process
// over loopback, and prints how far the peak rose above the resident size before the request,
// as a multiple of the body size.
//   body_memory [MIB]   (default 20)
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>  // before Asio: Boost 1.74 misses it for std::exchange under C++20

#include <boost/asio.hpp>

#include "support/upload_requests.h"
#include "service/server_method_data_module.h"
#include "service/service_host.h"
#include "wire/value_encoding.h"

namespace {

using namespace tolvanor;
namespace net = boost::asio;

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sends the whole request and reads the reply's status line (the rest is dropped).
std::string Exchange(std::uint16_t port, const std::string& request) {
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  net::write(socket, net::buffer(request));
  socket.shutdown(net::ip::tcp::socket::shutdown_send);
  std::string reply;
  boost::system::error_code ec;
  net::read(socket, net::dynamic_buffer(reply), ec);
  return reply.substr(0, reply.find("\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const auto files = std::filesystem::temp_directory_path() / ("tolvanor-body-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(files);

  service::TVORADIServiceSynPooler service;
  service.ServicePort = 0;
  service.ServerThreadPoolCount = 2;
  service.BodyLimit = 4 * mib * 1024 * 1024;
  service.FilesDirectory = files.string();
  service.AuthenticationOptions.OptionParams.Username = "bench";
  service.AuthenticationOptions.OptionParams.Password = "bench";
  service.SetServerMethod(service::TComponentClass::Of<service::TServerMethodDataModule>(
      [] { return std::make_unique<service::TServerMethodDataModule>(); }));
  service.SetActive(true);
  const std::uint16_t port = service.ListeningPort();

  // A device upload: one multipart field holding a stream parameter whose Base64 text is about
  // the body size.
  std::string stream(mib * 1024 * 1024 * 3 / 4, '\0');
  std::mt19937 random(7);
  for (char& c : stream) c = static_cast<char>(random());
  const std::string record = upload::StreamRecord("Dados", stream);
  stream.clear();
  stream.shrink_to_fit();
  const std::string body = upload::MultipartBody({{"Dados", record}});
  const std::string auth = "Authorization: Basic " + wire::EncodeBase64("bench:bench") + "\r\n";
  const std::string head = "POST /PedidosItens HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                           "Content-Type: multipart/form-data; boundary=" + std::string(upload::kBoundary) + "\r\n";
  std::string chunked;
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    chunked += size;
    chunked.append(body, at, n);
    chunked += "\r\n";
  }
  chunked += "0\r\n\r\n";

  const std::pair<const char*, std::string> requests[] = {
      {"Content-Length", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
  };
  std::printf("body %.1f MiB (multipart, one stream parameter)\n", static_cast<double>(body.size()) / (1 << 20));
  for (const auto& [name, request] : requests) {
    Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Connection: close\r\n\r\n");  // warm up
    ResetPeak();
    const long before = StatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const std::string status = Exchange(port, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = StatusKiB("VmHWM:");
    const double rise = static_cast<double>(peak - before) * 1024;
    std::printf("  %-15s %s  peak +%.1f MiB = %.2f x the body, %.2f s\n", name, status.c_str(), rise / (1 << 20),
                rise / static_cast<double>(body.size()), seconds);
  }
  service.SetActive(false);
  std::filesystem::remove_all(files);
}
