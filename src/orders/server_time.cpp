#include "orders/server_time.h"

#include <ctime>

namespace tolvanor::orders {

db::DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  db::DateTime dt;
  dt.date = db::Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  dt.time = db::Time{local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0, false};
  return dt;
}

db::DateTime ServerClock::Now() const { return source_ ? source_() : LocalNow(); }

}  // namespace tolvanor::orders
