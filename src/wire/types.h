// The small enumerations that travel on the wire as their exact enumerator names
// (and, in the binary parameter stream, as their ordinals), with the value-type groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvanor::wire {

enum class TTypeObject : std::uint8_t { toDataset, toParam, toMassive, toVariable, toObject };
enum class TObjectDirection : std::uint8_t { odIN, odOUT, odINOUT };
enum class TJsonMode : std::uint8_t { jmDataware, jmPureJSON, jmUndefined };
enum class TEncodeSelect : std::uint8_t { esASCII, esUtf8, esANSI };
// Direction filter of the binary parameter stream.
enum class TDWParamExpType : std::uint8_t { tdwpxt_All, tdwpxt_IN, tdwpxt_OUT, tdwpxt_INOUT };

// 52 value types. Ordinal n mirrors the database field type of ordinal n, which is how
// parameters convert to and from database parameters and dataset fields.
enum class TObjectValue : std::uint8_t {
  ovUnknown, ovString, ovSmallint, ovInteger, ovWord, ovBoolean, ovFloat, ovCurrency, ovBCD,
  ovDate, ovTime, ovDateTime, ovBytes, ovVarBytes, ovAutoInc, ovBlob, ovMemo, ovGraphic,
  ovFmtMemo, ovParadoxOle, ovDBaseOle, ovTypedBinary, ovCursor, ovFixedChar, ovWideString,
  ovLargeint, ovADT, ovArray, ovReference, ovDataSet, ovOraBlob, ovOraClob, ovVariant,
  ovInterface, ovIDispatch, ovGuid, ovTimeStamp, ovFMTBcd, ovFixedWideChar, ovWideMemo,
  ovOraTimeStamp, ovOraInterval, ovLongWord, ovShortint, ovByte, ovExtended, ovConnection,
  ovParams, ovStream, ovTimeStampOffset, ovObject, ovSingle
};
inline constexpr int kObjectValueCount = 52;

// Database field types share the ordinals of TObjectValue; the dataset JSON header names
// them with "ft" in place of "ov" (see FieldTypeName).
using TFieldType = TObjectValue;

std::string_view Name(TTypeObject v);
std::string_view Name(TObjectDirection v);
std::string_view Name(TJsonMode v);
std::string_view Name(TEncodeSelect v);
std::string_view Name(TObjectValue v);

// Exact-name look-ups, ignoring case. They return nothing for an unknown text; the wire
// readers then apply their own defaults.
std::optional<TTypeObject> TypeObjectFromName(std::string_view text);
std::optional<TObjectDirection> DirectionFromName(std::string_view text);
std::optional<TJsonMode> JsonModeFromName(std::string_view text);
std::optional<TObjectValue> ObjectValueFromName(std::string_view text);

// "ftString", "ftInteger", ... as the dataset JSON header writes a field type: the
// enumerator name with "ft" for "ov", except ftWideString -> "ftString",
// ftExtended -> "ftFloat", ftStream -> "ftBlob", ftTimeStampOffset -> "ftTimeStamp".
std::string_view FieldTypeName(TFieldType t);

bool IsTextType(TObjectValue v);     // ovString ovMemo ovFmtMemo ovFixedChar ovWideString ovFixedWideChar ovGuid ovWideMemo
bool IsDateType(TObjectValue v);     // ovDate ovTime ovDateTime ovTimeStamp
bool IsFloatType(TObjectValue v);    // ovFloat ovCurrency ovBCD ovFMTBcd ovExtended ovSingle
bool IsIntegerType(TObjectValue v);  // ovSmallint ovInteger ovWord ovBoolean ovAutoInc ovLargeint ovOraInterval ovLongWord ovShortint
bool IsBinaryType(TObjectValue v);   // ovBytes ovVarBytes ovBlob ovGraphic ovOraBlob ovOraClob ovStream

}  // namespace tolvanor::wire
