#include "wire/variant.h"

#include <cmath>
#include <limits>

#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

std::int64_t RoundToInteger(double d) {
  double r = std::nearbyint(d);  // the default rounding mode: halves to even
  if (!(r >= -9.2e18 && r <= 9.2e18)) throw ConversionError("'" + FloatToText(d) + "' is not a valid integer value");
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::string Variant::ToText() && {
  if (kind_ == Kind::Text || kind_ == Kind::Bytes) return std::move(text_);
  return static_cast<const Variant&>(*this).ToText();
}

std::string Variant::ToText() const& {
  switch (kind_) {
    case Kind::Unassigned:
    case Kind::Null: return {};
    case Kind::Text:
    case Kind::Bytes: return text_;
    case Kind::Integer: return std::to_string(integer_);
    case Kind::Float: return FloatToText(number_);
    case Kind::Boolean: return integer_ != 0 ? "True" : "False";
    case Kind::DateTime: return DateTimeToText(number_);
  }
  return {};
}

std::int64_t Variant::ToInteger(bool wide) const {
  std::int64_t n = 0;
  switch (kind_) {
    case Kind::Unassigned:
    case Kind::Null: return 0;
    case Kind::Text:
    case Kind::Bytes: return TextToInteger(text_, wide);
    case Kind::Integer:
    case Kind::Boolean: n = integer_; break;
    case Kind::Float:
    case Kind::DateTime: n = RoundToInteger(number_); break;
  }
  if (!wide && (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())) {
    throw ConversionError("'" + std::to_string(n) + "' is not a valid integer value");
  }
  return n;
}

double Variant::ToFloat() const {
  switch (kind_) {
    case Kind::Unassigned:
    case Kind::Null: return 0;
    case Kind::Text:
    case Kind::Bytes: return TextToFloat(text_);
    case Kind::Integer:
    case Kind::Boolean: return static_cast<double>(integer_);
    case Kind::Float:
    case Kind::DateTime: return number_;
  }
  return 0;
}

bool Variant::ToBoolean() const {
  switch (kind_) {
    case Kind::Unassigned:
    case Kind::Null: return false;
    case Kind::Text:
    case Kind::Bytes: return ReadBooleanText(TrimControlsAndSpaces(text_));
    case Kind::Integer:
    case Kind::Boolean: return integer_ != 0;
    case Kind::Float:
    case Kind::DateTime: return number_ != 0;
  }
  return false;
}

double Variant::ToDateTime() const {
  switch (kind_) {
    case Kind::Text:
    case Kind::Bytes: return TextToDateTime(text_);
    default: return ToFloat();
  }
}

}  // namespace tolvanor::wire
