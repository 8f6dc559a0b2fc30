// The server's current date and time, as the handlers stamp them on what they store and look
// up (connection log, order date). Local time of the machine, like the back office that reads
// the same rows; tests give an instance a clock of their own to cross midnight.
#pragma once

#include <functional>
#include <utility>

#include "db/values.h"

namespace tolvanor::orders {

class ServerClock {
 public:
  using Source = std::function<db::DateTime()>;

  ServerClock() = default;  // the machine's local time
  explicit ServerClock(Source source) : source_(std::move(source)) {}

  // Whole seconds: the log and order columns keep no fraction.
  db::DateTime Now() const;
  db::Date Today() const { return Now().date; }

 private:
  Source source_;
};

// The machine's local date and time, to the second.
db::DateTime LocalNow();

}  // namespace tolvanor::orders
