// Writer of FireDAC binary dataset streams: what TFDQuery.SaveToStream(stream, sfBinary)
// gives, loadable by the reader here and, by the stream description, by FireDAC's
// LoadFromStream on the devices.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "codec/firedac_types.h"
#include "wire/dataset.h"

namespace tolvanor::codec {

struct FireDACWriteOptions {
  std::string tableName = "Table";
  // Also write the column metadata FireDAC writes for its own query results (source name and
  // position, Searchable, Base, OInUpdate, OInWhere, OriginColName), so that a device that
  // edits the rows and sends them back generates the same SQL as with its own tables.
  // Without it, only what the loader needs is written.
  bool sourceMetadata = true;
};

// A version-15 stream with one table: a column per field (types as ColumnTypeOf maps them;
// text columns sized to at least their longest value) and every row as an unchanged row.
// Text cells are UTF-8: wide columns store UTF-16, 8-bit columns Windows-1252 ("?" for a
// character the code page lacks). Throws FireDACWriteError for a field type without a
// stream encoding, a row whose cell count differs from the field count, or a value that its
// column type cannot hold; a cell that cannot be read as its field's type throws FieldError.
std::string WriteFireDACStream(const wire::MemDataset& data, const FireDACWriteOptions& options = {});

// The same for rows that arrive one at a time (a result read from the database as the server
// sends it): `nextRow` answers the cells of the next row, null after the last. The
// rows are never held, only their encoded values until the column sizes are known; `grown`
// (when given) hears the bytes encoded so far after each row, and may throw to stop.
using FireDACRowSource = std::function<const std::vector<wire::Cell>*()>;
std::string WriteFireDACStream(const std::vector<wire::TFieldDef>& fields, const FireDACRowSource& nextRow,
                               const FireDACWriteOptions& options = {},
                               const std::function<void(std::size_t)>& grown = {});

}  // namespace tolvanor::codec
