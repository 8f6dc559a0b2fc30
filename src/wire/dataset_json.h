// Result sets as devices read them: dataset JSON in the dataware shape (field definitions,
// then rows of bare values) or the pure shape (one JSON object per row, keyed by field name).
//
// Dataware shape, with the header entries and the lines joined by ", ":
//   {"fields":[{"Field":"ID", "Type":"ftInteger", "Primary":"S", ...}], "buildside":"D"},
//   {"lines":[{"line0":[7, "QU5B"]}, {"line1":[8, "Qk9C"]}]}
// Pure shape:
//   {"cliente": [{"ID": 7, "NOME": "ANA"}]}        or, without a table name,   [{...}]
//
// A value holder (TJSONValue::LoadFromDataset) keeps the rendered text together with the tag
// of DatasetTagname; its ToJSON then wraps a dataware text as the parameter record that
// DatasetRecordJSON writes, and hands a pure text on unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "wire/dataset.h"
#include "wire/types.h"

namespace tolvanor::wire {

struct DatasetJsonOptions {
  // Name of the result; lower-cased it is the tag of the record (dataware) or of the row
  // array (pure). In dataware mode an empty or blank name becomes "zazovada".
  std::string TableName;
  // String cells travel Base64-encoded (dataware) or escaped and then encoded (pure); also
  // the record's "Encoded" text.
  bool EncodedValue = false;
  // jmUndefined is laid out as jmDataware; only its float cells differ.
  TJsonMode JsonModeD = TJsonMode::jmDataware;
  // Format pattern for date and time cells (see date_time_format.h); empty writes whole
  // seconds since 1899-12-30. The service itself never sets one.
  std::string DateTimeFormat;
  // Decimal mark for float cells in pure mode.
  std::string DelimiterFormat;
  // In pure mode, keep float cells bare even with a decimal mark other than ".".
  bool DataType = false;
  // Lower-cases the whole header (dataware) or the field names (pure).
  bool HeaderLowercase = false;
};

// Renders every row of the dataset. The cursor is rewound before the first row and rewound
// again afterwards. Errors of the dataset (and a date-time format that cannot be written)
// propagate.
std::string RenderDatasetJSON(Dataset& dataset, const DatasetJsonOptions& options);

// The holder's tag for these options: the lower-cased table name, or "zazovada" for an empty
// or blank name in dataware mode.
std::string DatasetTagname(const DatasetJsonOptions& options);

// The dataware parameter record of a dataset holder: its value in a bracketed slot,
//   {"ObjectType":"toDataset", "Direction":"odINOUT", "Encoded":"true", "ValueType":"ovDataSet", "cliente":[...]}
std::string DatasetRecordJSON(std::string_view tagname, bool encoded, std::string_view rendered);

// What ToJSON of a holder loaded with these options gives: the record above in dataware mode,
// the rendered text itself in the other modes.
std::string DatasetToJSON(Dataset& dataset, const DatasetJsonOptions& options);

// The same texts written step by step, as the rows of a forward-only dataset arrive (a result
// read from the database row by row): Begin, Row for each row the dataset stands on, End. With
// `record`, the text is what DatasetToJSON gives, else what RenderDatasetJSON gives. The writer
// never moves the cursor and appends only to the text it is handed.
class DatasetJsonWriter {
 public:
  DatasetJsonWriter(const Dataset& dataset, const DatasetJsonOptions& options, bool record);
  ~DatasetJsonWriter();
  DatasetJsonWriter(const DatasetJsonWriter&) = delete;
  DatasetJsonWriter& operator=(const DatasetJsonWriter&) = delete;

  void Begin(std::string& out);
  void Row(std::string& out);  // the dataset's current row
  void End(std::string& out);

 private:
  struct Layout;
  const Dataset& dataset_;
  std::unique_ptr<Layout> layout_;
};

}  // namespace tolvanor::wire
