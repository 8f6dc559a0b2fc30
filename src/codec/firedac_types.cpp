/*
 * Maps FireDAC data types to and from their stream identifiers, classifies them for the reader and
 * writer, and translates them into field types and back. Name and FDDataTypeFromName share one
 * table whose position is the enum ordinal, so that table must stay in the enum's declared order.
 * FieldTypeOf and ColumnTypeOf are two separate switches and are not exact inverses. Several field
 * types collapse onto one column type, and some column types have no field type that maps back to
 * them.
 */
#include "codec/firedac_types.h"

#include <array>

#include "codec/firedac_names.h"

namespace tolvanor::codec {
namespace {

// Entry i is the identifier of the enumerator with ordinal i; kFDDataTypeCount fixes its length,
// so adding a type means adding a name here in the same position.
constexpr std::array<std::string_view, kFDDataTypeCount> kNames = {
    "dtUnknown", "dtBoolean", "dtSByte", "dtInt16", "dtInt32", "dtInt64", "dtByte",
    "dtUInt16", "dtUInt32", "dtUInt64", "dtSingle", "dtDouble", "dtExtended", "dtCurrency",
    "dtBCD", "dtFmtBCD", "dtDateTime", "dtTime", "dtDate", "dtDateTimeStamp",
    "dtTimeIntervalFull", "dtTimeIntervalYM", "dtTimeIntervalDS", "dtAnsiString",
    "dtWideString", "dtByteString", "dtBlob", "dtMemo", "dtWideMemo", "dtXML", "dtHBlob",
    "dtHMemo", "dtWideHMemo", "dtHBFile", "dtRowSetRef", "dtCursorRef", "dtRowRef",
    "dtArrayRef", "dtParentRowRef", "dtGUID", "dtObject", "dtDateTimeStampOff"};

}  // namespace

// Indexes the table by ordinal, so t must be one of the declared enumerators.
std::string_view Name(FDDataType t) { return kNames[static_cast<std::size_t>(t)]; }

// Linear scan in declared order that returns the first entry NameEquals accepts. An identifier
// that matches no entry gives nullopt, and the caller decides how to report it.
std::optional<FDDataType> FDDataTypeFromName(std::string_view identifier) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (fds::NameEquals(kNames[i], identifier)) return static_cast<FDDataType>(i);
  }
  return std::nullopt;
}

// These are the types whose row values the writer places after every other value of the row.
bool IsLateType(FDDataType t) {
  switch (t) {
    case FDDataType::dtByteString: case FDDataType::dtBlob: case FDDataType::dtMemo:
    case FDDataType::dtWideMemo: case FDDataType::dtXML: case FDDataType::dtHBlob:
    case FDDataType::dtHMemo: case FDDataType::dtWideHMemo: case FDDataType::dtHBFile:
      return true;
    default:
      return false;
  }
}

// Columns of these types carry no value bytes.
bool HasNoPayload(FDDataType t) {
  switch (t) {
    case FDDataType::dtRowSetRef: case FDDataType::dtCursorRef: case FDDataType::dtRowRef:
    case FDDataType::dtArrayRef: case FDDataType::dtObject:
      return true;
    default:
      return false;
  }
}

// Values of these types are not decoded or encoded here.
bool HasUnsettledLayout(FDDataType t) {
  switch (t) {
    case FDDataType::dtTimeIntervalFull: case FDDataType::dtTimeIntervalYM:
    case FDDataType::dtTimeIntervalDS: case FDDataType::dtDateTimeStampOff:
      return true;
    default:
      return false;
  }
}

// Only these three types get a Size that the writer grows to the longest value.
bool IsSizedStringType(FDDataType t) {
  return t == FDDataType::dtAnsiString || t == FDDataType::dtWideString ||
         t == FDDataType::dtByteString;
}

// Only dtInt32 looks at autoInc, and only the two string types and dtByteString look at fixedLen.
// For example, (dtInt32, false, true) gives ovAutoInc and (dtAnsiString, true, false) gives
// ovFixedChar.
wire::TFieldType FieldTypeOf(FDDataType t, bool fixedLen, bool autoInc) {
  using F = wire::TFieldType;
  switch (t) {
    case FDDataType::dtUnknown: return F::ovUnknown;
    case FDDataType::dtBoolean: return F::ovBoolean;
    case FDDataType::dtSByte: return F::ovShortint;
    case FDDataType::dtInt16: return F::ovSmallint;
    case FDDataType::dtInt32: return autoInc ? F::ovAutoInc : F::ovInteger;
    case FDDataType::dtInt64: return F::ovLargeint;
    case FDDataType::dtByte: return F::ovByte;
    case FDDataType::dtUInt16: return F::ovWord;
    case FDDataType::dtUInt32: return F::ovLongWord;
    // There is no unsigned 64-bit field type, so dtUInt64 shares the signed ovLargeint. A reverse
    // mapping therefore yields dtInt64.
    case FDDataType::dtUInt64: return F::ovLargeint;
    case FDDataType::dtSingle: return F::ovSingle;
    case FDDataType::dtDouble: return F::ovFloat;
    case FDDataType::dtExtended: return F::ovExtended;
    case FDDataType::dtCurrency: return F::ovCurrency;
    case FDDataType::dtBCD: return F::ovBCD;
    case FDDataType::dtFmtBCD: return F::ovFMTBcd;
    case FDDataType::dtDateTime: return F::ovDateTime;
    case FDDataType::dtTime: return F::ovTime;
    case FDDataType::dtDate: return F::ovDate;
    case FDDataType::dtDateTimeStamp: return F::ovTimeStamp;
    case FDDataType::dtTimeIntervalFull:
    case FDDataType::dtTimeIntervalYM:
    // All three interval types share one field type.
    case FDDataType::dtTimeIntervalDS: return F::ovOraInterval;
    case FDDataType::dtAnsiString: return fixedLen ? F::ovFixedChar : F::ovString;
    case FDDataType::dtWideString: return fixedLen ? F::ovFixedWideChar : F::ovWideString;
    case FDDataType::dtByteString: return fixedLen ? F::ovBytes : F::ovVarBytes;
    // The "H" (handle) variants hold the same content as the plain blob and memo types;
    // the server only needs the content.
    case FDDataType::dtBlob:
    case FDDataType::dtHBlob:
    case FDDataType::dtHBFile: return F::ovBlob;
    case FDDataType::dtMemo:
    case FDDataType::dtHMemo: return F::ovMemo;
    case FDDataType::dtWideMemo:
    case FDDataType::dtXML:
    case FDDataType::dtWideHMemo: return F::ovWideMemo;
    case FDDataType::dtRowSetRef: return F::ovDataSet;
    case FDDataType::dtCursorRef: return F::ovCursor;
    case FDDataType::dtRowRef: return F::ovADT;
    case FDDataType::dtArrayRef: return F::ovArray;
    // A parent-row link is surfaced as an unsigned 32-bit field.
    case FDDataType::dtParentRowRef: return F::ovLongWord;
    case FDDataType::dtGUID: return F::ovGuid;
    case FDDataType::dtObject: return F::ovObject;
    case FDDataType::dtDateTimeStampOff: return F::ovTimeStampOffset;
  }
  // Reached only for a value of the enum's underlying byte that names no enumerator, since every
  // declared enumerator returns inside the switch.
  return F::ovUnknown;
}

// Reverse of FieldTypeOf for the types the writer can encode. Field types this switch does not
// list (datasets, intervals, references, objects, offsets) give nullopt, and the writer throws on
// them.
std::optional<FDColumnType> ColumnTypeOf(wire::TFieldType t) {
  using F = wire::TFieldType;
  using D = FDDataType;
  switch (t) {
    case F::ovBoolean: return FDColumnType{D::dtBoolean};
    case F::ovShortint: return FDColumnType{D::dtSByte};
    case F::ovSmallint: return FDColumnType{D::dtInt16};
    case F::ovInteger: return FDColumnType{D::dtInt32};
    // AutoInc becomes dtInt32 with the autoInc flag, so FieldTypeOf(dtInt32, false, true) maps it
    // back to ovAutoInc.
    case F::ovAutoInc: return FDColumnType{D::dtInt32, false, true};
    case F::ovLargeint: return FDColumnType{D::dtInt64};
    case F::ovByte: return FDColumnType{D::dtByte};
    case F::ovWord: return FDColumnType{D::dtUInt16};
    case F::ovLongWord: return FDColumnType{D::dtUInt32};
    case F::ovSingle: return FDColumnType{D::dtSingle};
    case F::ovFloat: return FDColumnType{D::dtDouble};
    case F::ovExtended: return FDColumnType{D::dtExtended};
    case F::ovCurrency: return FDColumnType{D::dtCurrency};
    case F::ovBCD: return FDColumnType{D::dtBCD};
    case F::ovFMTBcd: return FDColumnType{D::dtFmtBCD};
    case F::ovDateTime: return FDColumnType{D::dtDateTime};
    case F::ovTime: return FDColumnType{D::dtTime};
    case F::ovDate: return FDColumnType{D::dtDate};
    case F::ovTimeStamp:
    // Both timestamp kinds become dtDateTimeStamp, so ovOraTimeStamp reads back as ovTimeStamp.
    case F::ovOraTimeStamp: return FDColumnType{D::dtDateTimeStamp};
    case F::ovString: return FDColumnType{D::dtAnsiString};
    case F::ovFixedChar: return FDColumnType{D::dtAnsiString, true};
    case F::ovWideString: return FDColumnType{D::dtWideString};
    case F::ovFixedWideChar: return FDColumnType{D::dtWideString, true};
    // Fixed-length bytes set fixedLen, which makes FieldTypeOf give ovBytes again. Variable bytes
    // leave it clear and get ovVarBytes.
    case F::ovBytes: return FDColumnType{D::dtByteString, true};
    case F::ovVarBytes: return FDColumnType{D::dtByteString};
    case F::ovBlob:
    case F::ovGraphic:
    case F::ovTypedBinary:
    case F::ovOraBlob:
    // Every binary-like field type is written as a plain blob, so it reads back as ovBlob.
    case F::ovStream: return FDColumnType{D::dtBlob};
    case F::ovMemo:
    case F::ovFmtMemo:
    // Formatted and Oracle text also become plain memo, which reads back as ovMemo.
    case F::ovOraClob: return FDColumnType{D::dtMemo};
    case F::ovWideMemo: return FDColumnType{D::dtWideMemo};
    case F::ovGuid: return FDColumnType{D::dtGUID};
    default: return std::nullopt;
  }
}

}  // namespace tolvanor::codec
