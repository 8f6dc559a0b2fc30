// Narrower value-type groups that the parameter code needs beside those of types.h.
#pragma once

#include "wire/types.h"

namespace tolvanor::wire {

// Binary values that carry the Binary flag on their own and are never escaped when rendered.
inline bool IsBlobValue(TObjectValue v) {
  using enum TObjectValue;
  return v == ovBlob || v == ovGraphic || v == ovOraBlob || v == ovOraClob || v == ovStream;
}

// Date types together with the two timestamp types that are stored and read like them.
inline bool IsDateLike(TObjectValue v) {
  return IsDateType(v) || v == TObjectValue::ovOraTimeStamp || v == TObjectValue::ovTimeStampOffset;
}

// Types whose value may be an empty, non-null text.
inline bool KeepsEmptyText(TObjectValue v) {
  using enum TObjectValue;
  return v == ovString || v == ovMemo || v == ovFmtMemo || v == ovGuid || v == ovWideMemo;
}

// A text that holds both braces or both brackets is taken for JSON and left as it is.
inline bool LooksLikeJson(std::string_view text) {
  auto has = [&](char c) { return text.find(c) != std::string_view::npos; };
  return (has('{') && has('}')) || (has('[') && has(']'));
}

}  // namespace tolvanor::wire
