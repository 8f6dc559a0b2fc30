// The bounds every request is read within: beyond them it is refused with RequestLimitError.
#pragma once

#include <cstddef>

#include "wire/errors.h"

namespace tolvanor::wire {

inline constexpr int kMaxRequestParams = 10000;
inline constexpr std::size_t kMaxBodyLines = 262144;

class RequestLimitError : public WireError {
 public:
  using WireError::WireError;
};

}  // namespace tolvanor::wire
