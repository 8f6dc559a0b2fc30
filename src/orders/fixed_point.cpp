#include "orders/fixed_point.h"

#include <cmath>
#include <string>

#include "orders/order_error.h"
#include "wire/ascii.h"

namespace tolvanor::orders {
namespace {

// 2^63 as an extended value: scaled results must lie in [-2^63, 2^63).
constexpr long double kLimit = 9223372036854775808.0L;

using wire::IsAsciiDigit;
using wire::IsSpaceOrTab;

}  // namespace

Fixed4 Fixed4::FromScaled(long double tenThousandths) {
  if (!std::isfinite(tenThousandths)) throw OrderError("Arithmetic error: the result is not a number");
  // Ties to even, independent of the thread's rounding mode.
  const long double r = roundevenl(tenThousandths);
  if (r < -kLimit || r >= kLimit) throw OrderError("Arithmetic error: the result is out of range");
  return Fixed4(static_cast<std::int64_t>(r));
}

Fixed4 Fixed4::FromFloat(long double x) { return FromScaled(x * static_cast<long double>(kScale)); }

std::optional<Fixed4> Fixed4::Parse(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsSpaceOrTab(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';

  std::string digits;  // every mantissa digit, leading zeros dropped
  int pointShift = 0;  // digits seen after the decimal point
  bool anyDigit = false;
  for (; i < n && IsAsciiDigit(text[i]); ++i) {
    anyDigit = true;
    if (!digits.empty() || text[i] != '0') digits.push_back(text[i]);
  }
  if (i < n && text[i] == '.') {
    for (++i; i < n && IsAsciiDigit(text[i]); ++i) {
      anyDigit = true;
      ++pointShift;
      if (!digits.empty() || text[i] != '0') digits.push_back(text[i]);
    }
  }
  if (!anyDigit) return std::nullopt;

  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) expNegative = text[i++] == '-';
    if (i >= n || !IsAsciiDigit(text[i])) return std::nullopt;
    for (; i < n && IsAsciiDigit(text[i]); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  while (i < n && IsSpaceOrTab(text[i])) ++i;
  if (i != n) return std::nullopt;
  if (digits.empty()) return Fixed4(0);

  // value = digits × 10^(exponent - pointShift); we want value × 10^4.
  const long shift = exponent - pointShift + 4;
  if (shift > 19) return std::nullopt;  // a non-zero mantissa times at least 10^20
  std::string whole = digits;
  std::string dropped;
  if (shift >= 0) {
    whole.append(static_cast<std::size_t>(shift), '0');
  } else {
    const std::size_t cut = static_cast<std::size_t>(-shift);
    if (cut >= whole.size()) {
      dropped = std::string(cut - whole.size(), '0') + whole;
      whole.clear();
    } else {
      dropped = whole.substr(whole.size() - cut);
      whole.resize(whole.size() - cut);
    }
  }
  if (whole.size() > 19) return std::nullopt;

  std::uint64_t magnitude = 0;
  for (char c : whole) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  if (!dropped.empty()) {
    const bool aboveHalf =
        dropped[0] > '5' || (dropped[0] == '5' && dropped.find_first_not_of('0', 1) != std::string::npos);
    const bool half = dropped[0] == '5' && dropped.find_first_not_of('0', 1) == std::string::npos;
    if (aboveHalf || (half && magnitude % 2 == 1)) ++magnitude;
  }
  constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return Fixed4(magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
  return Fixed4(static_cast<std::int64_t>(magnitude));
}

Fixed4 Fixed4::operator+(Fixed4 other) const {
  std::int64_t r = 0;
  if (__builtin_add_overflow(raw_, other.raw_, &r)) throw OrderError("Arithmetic error: overflow");
  return Fixed4(r);
}

Fixed4 Fixed4::operator-(Fixed4 other) const {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(raw_, other.raw_, &r)) throw OrderError("Arithmetic error: overflow");
  return Fixed4(r);
}

}  // namespace tolvanor::orders
