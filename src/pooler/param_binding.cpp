/*
 * Turns request parameters into db values and sets them on a prepared statement, with one binder
 * for each caller. ExecuteValue, InsertValue and AsDataType each map a wire value type onto a db
 * value in their own way. The binders differ in how they match request parameters to markers: by
 * comma-stripped name, by name within the statement's count, by the statement's names, or by exact
 * name. The binders that walk the request list mark each statement parameter they set, and
 * RequireAll fails on the first one left unset.
 */
#include "pooler/param_binding.h"

#include <cctype>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/statement.h"
#include "db/values.h"
#include "wire/dw_params.h"
#include "wire/errors.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"
#include "wire/variant.h"

namespace tolvanor::pooler {
namespace {

using wire::TFieldType;
using wire::TJSONParam;

// The request parameter's name with its first comma removed.
std::string BoundName(std::string_view name) {
  std::string bound(name);
  // Example: "a,b,c" becomes "ab,c". A name without a comma is kept as it is.
  if (const std::size_t comma = bound.find(','); comma != std::string::npos) bound.erase(comma, 1);
  return bound;
}

bool IsSmallIntegerType(TFieldType t) {
  return t == TFieldType::ovSmallint || t == TFieldType::ovInteger || t == TFieldType::ovWord;
}
bool IsLargeIntegerType(TFieldType t) { return t == TFieldType::ovLargeint || t == TFieldType::ovLongWord; }
bool IsNumberType(TFieldType t) {
  return t == TFieldType::ovFloat || t == TFieldType::ovCurrency || t == TFieldType::ovBCD ||
         t == TFieldType::ovFMTBcd || t == TFieldType::ovSingle;
}
bool IsDateTimeType(TFieldType t) {
  return t == TFieldType::ovDate || t == TFieldType::ovTime || t == TFieldType::ovDateTime ||
         t == TFieldType::ovTimeStamp;
}
bool IsStreamType(TFieldType t) {
  using enum wire::TObjectValue;
  return t == ovBytes || t == ovVarBytes || t == ovBlob || t == ovGraphic || t == ovOraBlob || t == ovOraClob;
}
bool IsStringType(TFieldType t) {
  using enum wire::TObjectValue;
  return t == ovString || t == ovMemo || t == ovFmtMemo || t == ovFixedChar || t == ovWideString ||
         t == ovFixedWideChar || t == ovWideMemo;
}

// The value's text as it was sent (decoded when encoded), without its blanks; empty for null.
std::string ValueText(const TJSONParam& p) { return p.Holder().ReadText().value_or(std::string()); }

// A float text of the wire ("1D5") as a number.
double FloatOf(std::string_view text) { return wire::TextToFloat(wire::BuildFloatString(text)); }

// days is the wire's day count. Only ovDate and ovTime have their own constructors; every other
// type, ovDateTime and ovTimeStamp included, becomes a date-time.
db::Value DateValue(TFieldType t, double days) {
  if (t == TFieldType::ovDate) return db::DateFromDays(days);
  if (t == TFieldType::ovTime) return db::TimeFromDays(days);
  return db::DateTimeFromDays(days);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional), kept as its text.
std::string GuidText(const std::string& text) {
  std::string_view t = text;
  // The braces are dropped only for the check; the text that is returned still has them.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  bool valid = t.size() == 36;
  for (std::size_t i = 0; valid && i < t.size(); ++i) {
    // In the 36-character form, positions 8, 13, 18 and 23 must be dashes and every other position
    // must be a hex digit.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    valid = dash ? t[i] == '-' : std::isxdigit(static_cast<unsigned char>(t[i])) != 0;
  }
  if (!valid) throw wire::ConversionError("'" + text + "' is not a valid GUID value");
  return text;
}

// Uses the variant's own kind: a boolean becomes the integer 0 or 1, and any kind not listed here
// becomes null.
db::Value FromVariant(const wire::Variant& v) {
  using Kind = wire::Variant::Kind;
  switch (v.kind()) {
    case Kind::Text:
      return v.text();
    case Kind::Integer:
      return v.ToInteger();
    case Kind::Float:
      return v.ToFloat();
    case Kind::Boolean:
      return std::int64_t{v.ToBoolean() ? 1 : 0};
    case Kind::DateTime:
      return db::DateTimeFromDays(v.ToDateTime());
    case Kind::Bytes:
      return db::Blob{v.text()};
    default:
      return std::monostate{};
  }
}

// The value of one request parameter as ExecuteCommand binds it, by its own value type.
db::Value ExecuteValue(const TJSONParam& p) {
  TFieldType t = p.ObjectValue();
  if (t == TFieldType::ovUnknown) t = TFieldType::ovString;
  // A stream binds its saved bytes. An empty stream binds null, not an empty blob, and this
  // happens before the null check below.
  if (IsStreamType(t)) {
    std::string bytes = p.SaveToStream();
    if (bytes.empty()) return std::monostate{};
    return db::Blob{std::move(bytes)};
  }
  const bool known = IsSmallIntegerType(t) || IsLargeIntegerType(t) || IsNumberType(t) || IsDateTimeType(t) ||
                     IsStringType(t) || t == TFieldType::ovGuid;
  // Types outside these groups, such as ovBoolean, fall back to the variant's own kind.
  if (!known) return FromVariant(p.Value());
  if (p.IsNull()) return std::monostate{};
  // Integers and floats are parsed from the text that was sent, so text that does not parse throws
  // and fails the whole bind.
  if (IsSmallIntegerType(t)) return wire::TextToInteger(ValueText(p), false);
  if (IsLargeIntegerType(t)) return wire::TextToInteger(ValueText(p), true);
  if (IsNumberType(t)) return FloatOf(ValueText(p));
  if (IsDateTimeType(t)) return DateValue(t, p.AsDateTime());
  if (t == TFieldType::ovGuid) return GuidText(p.AsString());
  return p.AsString();
}

// The value InsertMySQLReturnID binds: the statement's parameter takes the request value's type.
db::Value InsertValue(const TJSONParam& p, bool memoAsText = false) {
  TFieldType t = p.ObjectValue();
  if (t == TFieldType::ovUnknown) t = TFieldType::ovString;
  using enum wire::TObjectValue;
  if (t == ovString || t == ovFixedChar || t == ovWideString || t == ovFixedWideChar) {
    return FromVariant(p.Value());  // a parameter made from the text has no size to cut to
  }
  const bool integer =
      IsSmallIntegerType(t) || IsLargeIntegerType(t) || t == ovAutoInc || t == ovShortint || t == ovByte;
  if (integer || IsNumberType(t) || IsDateTimeType(t)) {
    // Blank or null text binds null instead of failing, unlike in ExecuteValue. The date branch
    // still reads AsDateTime, not this text.
    const std::string text = ValueText(p);
    if (text.empty()) return std::monostate{};
    if (IsLargeIntegerType(t)) return wire::TextToInteger(text, true);
    if (integer) return wire::TextToInteger(text, false);
    if (IsNumberType(t)) return FloatOf(text);
    return DateValue(t, p.AsDateTime());
  }
  // memoAsText is true only when the call comes from BindAfterQueryParams.
  if (memoAsText && (t == ovMemo || t == ovFmtMemo || t == ovWideMemo)) return FromVariant(p.Value());
  if (IsStreamType(t) || t == ovMemo || t == ovFmtMemo || t == ovWideMemo) {
    const bool memo = t == ovMemo || t == ovFmtMemo || t == ovWideMemo;
    // A memo binds the bytes of its string and a stream binds its saved bytes. Either one binds
    // null when it is empty.
    std::string bytes = memo ? (p.IsNull() ? std::string() : p.AsString()) : p.SaveToStream();
    if (bytes.empty()) return std::monostate{};
    return db::Blob{std::move(bytes)};
  }
  return FromVariant(p.Value());
}

// A value converted to the data type of a value type, as assigning a variant to a typed
// parameter converts it.
db::Value AsDataType(TFieldType t, const wire::Variant& v) {
  // Null or unassigned binds null, whatever the target type.
  if (v.IsNullOrUnassigned()) return std::monostate{};
  if (IsStringType(t) || t == TFieldType::ovGuid) return v.ToText();
  if (IsSmallIntegerType(t) || IsLargeIntegerType(t) || t == TFieldType::ovAutoInc || t == TFieldType::ovShortint ||
      t == TFieldType::ovByte) {
    return v.ToInteger();
  }
  if (IsNumberType(t) || t == TFieldType::ovExtended) return v.ToFloat();
  if (IsDateTimeType(t)) return DateValue(t, v.ToDateTime());
  if (t == TFieldType::ovBoolean) return std::int64_t{v.ToBoolean() ? 1 : 0};
  if (IsStreamType(t) || t == TFieldType::ovStream) return db::Blob{v.text()};
  return FromVariant(v);
}

// given has one slot per statement parameter. Only the first unset slot is reported.
void RequireAll(const db::Statement& statement, const std::vector<bool>& given) {
  for (std::size_t k = 0; k < given.size(); ++k) {
    if (!given[k]) throw db::Error("Parameter '" + statement.ParamName(k) + "' has no value");
  }
}

}  // namespace

void RequireNoParams(const db::Statement& statement) {
  if (statement.ParamCount() > 0) {
    throw db::Error("Parameter '" + statement.ParamName(0) + "' has no value");
  }
}

void BindExecuteParams(db::Statement& statement, const wire::TDWParams& params) {
  std::vector<bool> given(statement.ParamCount(), false);
  for (int i = 0; i < params.Count(); ++i) {
    const TJSONParam& p = *params.Items(i);
    db::Value value = ExecuteValue(p);  // converted even when no marker uses it
    // Unmatched names are skipped. A later request parameter with the same stripped name
    // overwrites the earlier value.
    const int index = statement.FindParam(BoundName(p.ParamName()));
    if (index < 0) continue;
    statement.ParamAt(static_cast<std::size_t>(index)).Set(std::move(value));
    given[static_cast<std::size_t>(index)] = true;
  }
  RequireAll(statement, given);
}

static void BindMatchedParams(db::Statement& statement, const wire::TDWParams& params, bool memoAsText) {
  std::vector<bool> given(statement.ParamCount(), false);
  // The loop looks at only as many request parameters as the statement has markers, skipped ones
  // included. Example: markers :a and :b with request list x, a, b bind only a, so RequireAll
  // fails on b.
  for (int i = 0; i < params.Count() && static_cast<std::size_t>(i) < statement.ParamCount(); ++i) {
    const TJSONParam& p = *params.Items(i);
    const int index = statement.FindParam(BoundName(p.ParamName()));
    if (index < 0) continue;
    statement.ParamAt(static_cast<std::size_t>(index)).Set(InsertValue(p, memoAsText));
    given[static_cast<std::size_t>(index)] = true;
  }
  RequireAll(statement, given);
}

void BindInsertParams(db::Statement& statement, const wire::TDWParams& params) {
  BindMatchedParams(statement, params, false);
}

void BindAfterQueryParams(db::Statement& statement, const wire::TDWParams& params) {
  BindMatchedParams(statement, params, true);
}

void BindFreeStatementParams(db::Statement& statement, const wire::TDWParams& params) {
  for (std::size_t k = 0; k < statement.ParamCount(); ++k) {
    // Lookup is driven by the statement's names, so request parameters without a marker are
    // ignored and list order does not matter.
    const TJSONParam* p = params.ItemsString(statement.ParamName(k));
    if (p == nullptr) throw db::Error("Parameter '" + statement.ParamName(k) + "' has no value");
    statement.ParamAt(k).Set(ExecuteValue(*p));
  }
}

void BindDatasetParams(db::Statement& statement, const wire::TDWParams& params) {
  std::vector<bool> given(statement.ParamCount(), false);
  for (int i = 0; i < params.Count(); ++i) {
    const TJSONParam& p = *params.Items(i);
    // Unlike in the other binders, the name is used as it is, with no comma removed. A request
    // parameter without a marker is an error here, not skipped.
    const int index = statement.FindParam(p.ParamName());
    if (index < 0) throw db::Error("Parameter '" + p.ParamName() + "' not found");
    // The value is converted by the request parameter's own value type, not by the statement's.
    statement.ParamAt(static_cast<std::size_t>(index)).Set(AsDataType(p.ObjectValue(), p.Value()));
    given[static_cast<std::size_t>(index)] = true;
  }
  RequireAll(statement, given);
}

}  // namespace tolvanor::pooler
