/*
 * Converts the wire enumerations to and from their names through tables indexed by ordinal, and
 * sorts value types into groups. Each table's order must match its enum's declaration. Name and
 * FieldTypeName index a table by the enum value, and the look-ups turn a table position back into
 * that enum. Look-ups scan the table in order and ignore case.
 */
#include "wire/types.h"

#include <array>
#include <cstddef>

#include "wire/ascii.h"

namespace tolvanor::wire {
namespace {

constexpr std::array<std::string_view, 5> kTypeObjectNames{
    "toDataset", "toParam", "toMassive", "toVariable", "toObject"};
constexpr std::array<std::string_view, 3> kDirectionNames{"odIN", "odOUT", "odINOUT"};
constexpr std::array<std::string_view, 3> kJsonModeNames{"jmDataware", "jmPureJSON", "jmUndefined"};
constexpr std::array<std::string_view, 3> kEncodeNames{"esASCII", "esUtf8", "esANSI"};
// The array's size is fixed by kObjectValueCount, so a list shorter than the enum still compiles
// and leaves empty entries at the end. The entries must stay in declaration order.
constexpr std::array<std::string_view, kObjectValueCount> kObjectValueNames{
    "ovUnknown", "ovString", "ovSmallint", "ovInteger", "ovWord", "ovBoolean", "ovFloat",
    "ovCurrency", "ovBCD", "ovDate", "ovTime", "ovDateTime", "ovBytes", "ovVarBytes",
    "ovAutoInc", "ovBlob", "ovMemo", "ovGraphic", "ovFmtMemo", "ovParadoxOle", "ovDBaseOle",
    "ovTypedBinary", "ovCursor", "ovFixedChar", "ovWideString", "ovLargeint", "ovADT",
    "ovArray", "ovReference", "ovDataSet", "ovOraBlob", "ovOraClob", "ovVariant",
    "ovInterface", "ovIDispatch", "ovGuid", "ovTimeStamp", "ovFMTBcd", "ovFixedWideChar",
    "ovWideMemo", "ovOraTimeStamp", "ovOraInterval", "ovLongWord", "ovShortint", "ovByte",
    "ovExtended", "ovConnection", "ovParams", "ovStream", "ovTimeStampOffset", "ovObject",
    "ovSingle"};
// Four entries name another type, so this mapping is not one-to-one: ovString and ovWideString
// both write "ftString". No look-up by these names is provided here.
constexpr std::array<std::string_view, kObjectValueCount> kFieldTypeNames{
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
    "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar", "ftString" /* ftWideString */, "ftLargeint",
    "ftADT", "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar",
    "ftWideMemo", "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint", "ftByte",
    "ftFloat" /* ftExtended */, "ftConnection", "ftParams", "ftBlob" /* ftStream */,
    "ftTimeStamp" /* ftTimeStampOffset */, "ftObject", "ftSingle"};

template <typename E, std::size_t N>
std::optional<E> FindIgnoringCase(const std::array<std::string_view, N>& names, std::string_view text) {
  // The first matching position wins, so "odout" gives odOUT. A text that matches no entry yields
  // nullopt.
  for (std::size_t i = 0; i < N; ++i) {
    if (EqualsIgnoringCase(names[i], text)) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

// Each Name indexes the table directly by the ordinal, so it can only be passed declared enum
// values.
std::string_view Name(TTypeObject v) { return kTypeObjectNames[static_cast<std::size_t>(v)]; }
std::string_view Name(TObjectDirection v) { return kDirectionNames[static_cast<std::size_t>(v)]; }
std::string_view Name(TJsonMode v) { return kJsonModeNames[static_cast<std::size_t>(v)]; }
std::string_view Name(TEncodeSelect v) { return kEncodeNames[static_cast<std::size_t>(v)]; }
std::string_view Name(TObjectValue v) { return kObjectValueNames[static_cast<std::size_t>(v)]; }
std::string_view FieldTypeName(TFieldType t) { return kFieldTypeNames[static_cast<std::size_t>(t)]; }

std::optional<TTypeObject> TypeObjectFromName(std::string_view text) {
  return FindIgnoringCase<TTypeObject>(kTypeObjectNames, text);
}
std::optional<TObjectDirection> DirectionFromName(std::string_view text) {
  return FindIgnoringCase<TObjectDirection>(kDirectionNames, text);
}
std::optional<TJsonMode> JsonModeFromName(std::string_view text) {
  return FindIgnoringCase<TJsonMode>(kJsonModeNames, text);
}
std::optional<TObjectValue> ObjectValueFromName(std::string_view text) {
  return FindIgnoringCase<TObjectValue>(kObjectValueNames, text);
}

// The groups do not cover every type: ovBoolean counts as an integer, ovGuid as text and ovOraClob
// as binary, while ovVariant and ovByte belong to no group.
bool IsTextType(TObjectValue v) {
  using enum TObjectValue;
  return v == ovString || v == ovMemo || v == ovFmtMemo || v == ovFixedChar || v == ovWideString ||
         v == ovFixedWideChar || v == ovGuid || v == ovWideMemo;
}
bool IsDateType(TObjectValue v) {
  using enum TObjectValue;
  return v == ovDate || v == ovTime || v == ovDateTime || v == ovTimeStamp;
}
bool IsFloatType(TObjectValue v) {
  using enum TObjectValue;
  return v == ovFloat || v == ovCurrency || v == ovBCD || v == ovFMTBcd || v == ovExtended ||
         v == ovSingle;
}
bool IsIntegerType(TObjectValue v) {
  using enum TObjectValue;
  return v == ovSmallint || v == ovInteger || v == ovWord || v == ovBoolean || v == ovAutoInc ||
         v == ovLargeint || v == ovOraInterval || v == ovLongWord || v == ovShortint;
}
bool IsBinaryType(TObjectValue v) {
  using enum TObjectValue;
  return v == ovBytes || v == ovVarBytes || v == ovBlob || v == ovGraphic || v == ovOraBlob ||
         v == ovOraClob || v == ovStream;
}

}  // namespace tolvanor::wire
