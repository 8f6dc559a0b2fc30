// Four-decimal fixed point: the money and percentage type of the profit calculation. A value
// is a signed 64-bit count of ten-thousandths (12.5 is 125000). Every conversion into it
// rounds once, to the nearest ten-thousandth with ties to even, so that the figures stored
// for an item are the same whichever path computed them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvanor::orders {

class Fixed4 {
 public:
  static constexpr std::int64_t kScale = 10000;

  constexpr Fixed4() = default;
  static constexpr Fixed4 FromRaw(std::int64_t tenThousandths) { return Fixed4(tenThousandths); }
  static constexpr Fixed4 FromInteger(std::int64_t units) { return Fixed4(units * kScale); }

  // x × 10000 evaluated in extended precision and rounded half to even. Throws OrderError for
  // NaN, infinities and values outside the 64-bit range.
  static Fixed4 FromFloat(long double x);
  // A count of ten-thousandths computed by a formula (already scaled), rounded half to even;
  // the same failures as FromFloat.
  static Fixed4 FromScaled(long double tenThousandths);
  // A decimal number text ("-12.5", "0.0005", "3", "1e2", blanks around allowed), read exactly
  // and rounded half to even below the fourth decimal. Nothing for any other text, the empty
  // one included, or a value outside the range.
  static std::optional<Fixed4> Parse(std::string_view text);

  constexpr std::int64_t Raw() const { return raw_; }
  // The exact binary value of Raw() in extended precision (a 64-bit significand holds any
  // 64-bit integer), for the formulas that work on the scaled integers.
  long double Scaled() const { return static_cast<long double>(raw_); }

  // Exact sums; throw OrderError on overflow.
  Fixed4 operator+(Fixed4 other) const;
  Fixed4 operator-(Fixed4 other) const;

  constexpr auto operator<=>(const Fixed4&) const = default;

 private:
  constexpr explicit Fixed4(std::int64_t raw) : raw_(raw) {}
  std::int64_t raw_ = 0;
};

}  // namespace tolvanor::orders
