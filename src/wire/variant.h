// The value a parameter answers with when it is read untyped: nothing, null, a text, an
// integer, a float, a boolean, a date-time (day count) or bytes. Conversions between them
// follow the wire forms, so a text "12" is the integer 12 and a float 1.5 is the text "1.5".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvanor::wire {

class Variant {
 public:
  enum class Kind : std::uint8_t { Unassigned, Null, Text, Integer, Float, Boolean, DateTime, Bytes };

  Variant() = default;  // unassigned
  static Variant Null() { return Variant(Kind::Null); }
  static Variant Text(std::string text) { Variant v(Kind::Text); v.text_ = std::move(text); return v; }
  static Variant Integer(std::int64_t n) { Variant v(Kind::Integer); v.integer_ = n; return v; }
  static Variant Float(double d) { Variant v(Kind::Float); v.number_ = d; return v; }
  static Variant Boolean(bool b) { Variant v(Kind::Boolean); v.integer_ = b ? 1 : 0; return v; }
  static Variant DateTime(double days) { Variant v(Kind::DateTime); v.number_ = days; return v; }
  static Variant Bytes(std::string bytes) { Variant v(Kind::Bytes); v.text_ = std::move(bytes); return v; }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsUnassigned() const { return kind_ == Kind::Unassigned; }
  bool IsNullOrUnassigned() const { return kind_ == Kind::Null || kind_ == Kind::Unassigned; }
  // The text or bytes of a Text or Bytes value; empty for the others.
  const std::string& text() const { return text_; }

  // Null and unassigned give "", 0, false. A text that is no number raises ConversionError.
  std::string ToText() const&;         // floats as FloatToText, dates as DateTimeToText, booleans "True"/"False"
  std::string ToText() &&;             // the same, a text moved out instead of copied
  std::int64_t ToInteger(bool wide = true) const;  // floats and dates round half to even
  double ToFloat() const;
  bool ToBoolean() const;              // texts: "1" or "true" ignoring case
  double ToDateTime() const;           // texts: TextToDateTime

  bool operator==(const Variant&) const = default;

 private:
  explicit Variant(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Unassigned;
  std::string text_;
  std::int64_t integer_ = 0;
  double number_ = 0;
};

}  // namespace tolvanor::wire
