// The object and property names of FireDAC dataset streams. Values carry no type tag, so a
// reader must know the encoding of every property name to step over it.
#pragma once

#include <string_view>

namespace tolvanor::codec::fds {

enum class PropertyKind { unknown, boolean, integer, longWord, string, enumeration };

enum class ObjectKind {
  unknown,
  manager,
  tableList,
  table,
  columnList,
  column,
  rowList,     // "RowList", or "TableRowList" up to version 9
  row,
  rowVersion,  // "Original", "Current", "Proposed": column values, not properties
  other,       // every other object of a dataset stream; read generically and ignored
};

// FireDAC compares names ignoring (ASCII) case when it reads; so do these.
bool NameEquals(std::string_view a, std::string_view b);
PropertyKind PropertyKindOf(std::string_view name);
ObjectKind ObjectKindOf(std::string_view name);
bool IsRowState(std::string_view identifier);  // "rsUnchanged", "rsDeleted", ...

}  // namespace tolvanor::codec::fds
