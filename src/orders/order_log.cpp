#include "orders/order_log.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "wire/log_line.h"

namespace tolvanor::orders {

void LogOrderEvent(std::string_view message) {
  std::string line = wire::UtcLogTime(std::chrono::system_clock::now(), false) + " tolvanor: ";
  for (char c : message) line += static_cast<unsigned char>(c) < ' ' || c == 0x7f ? '?' : c;
  line += '\n';
  wire::WriteLogLine(STDERR_FILENO, line);
}

}  // namespace tolvanor::orders
