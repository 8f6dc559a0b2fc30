#include "app/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tolvanor::app {

std::string NotifyServiceManager(std::string_view socketName, std::string_view state) {
  if (socketName.empty()) return {};
  if (socketName.front() != '/' && socketName.front() != '@') {
    return "NOTIFY_SOCKET is neither a path nor an abstract socket name";
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketName.size() > sizeof(address.sun_path) - 1) return "NOTIFY_SOCKET is too long";
  std::memcpy(address.sun_path, socketName.data(), socketName.size());
  // An abstract name starts with a zero byte and is exactly as long as given; a path is a C text.
  if (socketName.front() == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size() +
                                             (socketName.front() == '/' ? 1 : 0));

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot open a socket: ") + std::strerror(errno);
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  const int error = errno;
  ::close(fd);
  if (sent < 0) return std::string(socketName) + ": " + std::strerror(error);
  if (static_cast<std::size_t>(sent) != state.size()) return std::string(socketName) + ": the notice was cut short";
  return {};
}

std::string NotifyServiceManager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return NotifyServiceManager(name != nullptr ? name : "", state);
}

}  // namespace tolvanor::app
