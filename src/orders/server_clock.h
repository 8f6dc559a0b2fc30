// The server's own calendar date, which the intake stores as the date of an order and its items.
#pragma once

#include "db/values.h"

namespace tolvanor::orders {

// Today in the server's local time zone.
db::Date ServerDate();

}  // namespace tolvanor::orders
