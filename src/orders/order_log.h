// What the orders handlers tell the operator: one line on the server's log (standard error) for
// each thing an upload did that the device is not told about, such as an order deleted.
#pragma once

#include <string_view>

namespace tolvanor::orders {

// Writes "<UTC time> tolvanor: <message>" as one line, in one write, so that lines of concurrent
// requests do not interleave. Control characters of the message are written as '?'.
void LogOrderEvent(std::string_view message);

}  // namespace tolvanor::orders
