// The failure of a business rule of the orders service: a value that is not a number, a
// product that does not exist, an order number that is not one. Its message goes to the
// device as the reason the request failed, so it says what was wrong in plain words.
#pragma once

#include <stdexcept>

namespace tolvanor::orders {

class OrderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tolvanor::orders
