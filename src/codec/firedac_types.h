// The data types of FireDAC's binary dataset streams (TFDDataType), how they map onto the
// field types of our datasets, and the error types of the stream reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wire/types.h"

namespace tolvanor::codec {

// A stream that is not a FireDAC binary dataset this reader understands: wrong signature,
// truncated data, an index or length out of range, an unknown name or data type.
class FireDACFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dataset that cannot be written as a FireDAC binary stream (a field type without a stream
// encoding, a value out of its type's range).
class FireDACWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// TFDDataType in its declared order; streams of version 5 and later store the identifier
// ("dtInt32"), so the ordinals below never appear in a stream.
enum class FDDataType : std::uint8_t {
  dtUnknown, dtBoolean, dtSByte, dtInt16, dtInt32, dtInt64, dtByte, dtUInt16, dtUInt32,
  dtUInt64, dtSingle, dtDouble, dtExtended, dtCurrency, dtBCD, dtFmtBCD, dtDateTime, dtTime,
  dtDate, dtDateTimeStamp, dtTimeIntervalFull, dtTimeIntervalYM, dtTimeIntervalDS,
  dtAnsiString, dtWideString, dtByteString, dtBlob, dtMemo, dtWideMemo, dtXML, dtHBlob,
  dtHMemo, dtWideHMemo, dtHBFile, dtRowSetRef, dtCursorRef, dtRowRef, dtArrayRef,
  dtParentRowRef, dtGUID, dtObject, dtDateTimeStampOff
};
inline constexpr int kFDDataTypeCount = 42;

std::string_view Name(FDDataType t);
// Identifier look-up ignoring case, as FireDAC compares names when it reads.
std::optional<FDDataType> FDDataTypeFromName(std::string_view identifier);

// Blob, memo and byte-string values are stored after all other values of a row.
bool IsLateType(FDDataType t);
// Nested-dataset links and objects: the column number is stored, no value bytes.
bool HasNoPayload(FDDataType t);
// Types whose values this implementation does not decode because their byte layout is not
// settled (time intervals, time stamps with offset).
bool HasUnsettledLayout(FDDataType t);
// Text columns whose Size counts characters and whose values FireDAC checks against it.
bool IsSizedStringType(FDDataType t);

// The field type a dataset gives a column of this type with FireDAC's default mapping.
// fixedLen (CHAR / BINARY columns) and autoInc refine the string, byte-string and Int32 cases.
wire::TFieldType FieldTypeOf(FDDataType t, bool fixedLen, bool autoInc);

// The column type the writer uses for a field type, or nothing for a field type without a
// stream encoding. fixedLen is set for the fixed-length string and byte types.
struct FDColumnType {
  FDDataType type;
  bool fixedLen = false;
  bool autoInc = false;
};
std::optional<FDColumnType> ColumnTypeOf(wire::TFieldType t);

}  // namespace tolvanor::codec
