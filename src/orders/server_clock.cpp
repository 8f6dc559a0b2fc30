#include "orders/server_clock.h"

#include <ctime>

namespace tolvanor::orders {

db::Date ServerDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return db::Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tolvanor::orders
