/*
 * Renders a Dataset as dataset JSON, in either the dataware shape or the pure shape.
 * DatasetJsonWriter builds a Layout once from the options and the field list. Its CellWriter
 * decides, column by column, how cells are written. Begin, then Row for each current row, then End
 * append the text piece by piece. RenderDatasetJSON and DatasetToJSON drive that writer over the
 * whole cursor and rewind the cursor before and after. DatasetRecordJSON wraps an already rendered
 * text in the same record that record mode emits. Between calls the only state kept is the
 * Layout's per-column entries and its row counter.
 */
#include "wire/dataset_json.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

#include "wire/date_time_format.h"
#include "wire/strict_escape.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

// How a column's cells are written, decided once per column from its field type.
enum class CellKind : std::uint8_t {
  kInt32,     // ftSmallint ftShortint
  kInt64,     // ftInteger ftAutoInc ftLargeint
  kFloat,     // the float types
  kBlob,      // binary fields: Base64 of the bytes
  kString,    // ftString ftFixedChar ftWideString
  kMemo,      // ftMemo ftFmtMemo ftWideMemo
  kDate,
  kTime,
  kDateTime,  // ftDateTime ftTimeStamp
  kBoolean,
  kText,      // everything else: the field's text, quoted as it stands
};

// Any field type not listed falls to kText, so it still renders as its display text in quotes.
CellKind KindOf(TFieldType t) {
  using enum TObjectValue;
  switch (t) {
    case ovSmallint: case ovShortint: return CellKind::kInt32;
    case ovInteger: case ovAutoInc: case ovLargeint: return CellKind::kInt64;
    case ovFloat: case ovCurrency: case ovBCD: case ovFMTBcd: case ovExtended: case ovSingle:
      return CellKind::kFloat;
    case ovBytes: case ovVarBytes: case ovBlob: case ovGraphic: case ovOraBlob: case ovOraClob:
      return CellKind::kBlob;
    case ovString: case ovFixedChar: case ovWideString: return CellKind::kString;
    case ovMemo: case ovFmtMemo: case ovWideMemo: return CellKind::kMemo;
    case ovDate: return CellKind::kDate;
    case ovTime: return CellKind::kTime;
    case ovDateTime: case ovTimeStamp: return CellKind::kDateTime;
    case ovBoolean: return CellKind::kBoolean;
    default: return CellKind::kText;
  }
}

void AppendInteger(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void AppendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  out.append(value);
  out.push_back('"');
}

const char* Flag(bool on) { return on ? "S" : "N"; }

// Builds the field entries of the dataware header, joined by ", ". With lowercase the whole text
// is lower-cased, keys such as "Field" and the type names included, not just the field names.
// Example: a float field kept with size 2 and precision 10 is written "Size":10, "Precision":2.
std::string FieldHeader(const std::vector<TFieldDef>& fields, bool lowercase) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldDef& f = fields[i];
    // Float fields describe themselves as total digits (Size) and digits after the point
    // (Precision), the other way round from how the field keeps them.
    const bool isFloat = IsFloatType(f.type);
    if (i > 0) out += ", ";
    out += "{\"Field\":\"";
    out += f.name;
    out += "\", \"Type\":\"";
    out += FieldTypeName(f.type);
    out += "\", \"Primary\":\"";
    out += Flag(f.inKey);
    out += "\", \"Required\":\"";
    out += Flag(f.required);
    out += "\", \"Size\":";
    AppendInteger(out, isFloat ? f.precision : f.size);
    out += ", \"Precision\":";
    AppendInteger(out, isFloat ? f.size : 0);
    out += ", \"ReadOnly\":\"";
    out += Flag(f.readOnly);
    out += "\", \"Autogeneration\":\"";
    out += Flag(f.autoIncrement);
    out += "\"}";
  }
  return lowercase ? LowerAscii(out) : out;
}

// Per-column facts worked out before the first row.
struct Column {
  CellKind kind;
  std::string prefix;      // "\"NAME\": " in pure mode, empty in the dataware shape
  std::string dateFormat;  // the (reduced) format of a date cell; empty writes seconds
};

class CellWriter {
 public:
  // quoteFloats_ only affects pure and undefined mode, because WriteFloat quotes dataware floats
  // in any case. DataType set, or a mark of "." or empty, keeps float cells bare.
  CellWriter(const DatasetJsonOptions& options)
      : options_(options),
        pure_(options.JsonModeD == TJsonMode::jmPureJSON),
        // A custom decimal mark quotes pure and undefined float cells, unless DataType keeps
        // them bare.
        quoteFloats_(!options.DataType && !options.DelimiterFormat.empty() &&
                     options.DelimiterFormat != ".") {}

  bool pure() const { return pure_; }

  // Called once per field, in field order, by the DatasetJsonWriter constructor, so columns[i]
  // always matches dataset column i. Date and time columns get only their own part of
  // DateTimeFormat. When that part is empty, the cell falls back to seconds.
  Column Prepare(const TFieldDef& field) const {
    Column c{KindOf(field.type), {}, {}};
    if (pure_) {
      c.prefix = "\"" + (options_.HeaderLowercase ? LowerAscii(field.name) : field.name) + "\": ";
    }
    const std::string& format = options_.DateTimeFormat;
    if (!format.empty()) {
      switch (c.kind) {
        case CellKind::kDateTime: c.dateFormat = format; break;
        case CellKind::kTime: c.dateFormat = TimePartOfFormat(format); break;
        case CellKind::kDate: c.dateFormat = DatePartOfFormat(format); break;
        default: break;
      }
    }
    return c;
  }

  // The null test comes before the typed accessors, so they are reached only for non-null cells,
  // as Dataset requires. In pure mode the name prefix is written before a null too.
  void Write(std::string& out, const Dataset& ds, std::size_t i, const Column& col) const {
    out += col.prefix;
    if (ds.IsNull(i)) {
      out += "null";
      return;
    }
    switch (col.kind) {
      case CellKind::kInt32:
        // Small integer types are narrowed to 32 bits before printing.
        AppendInteger(out, static_cast<std::int32_t>(ds.AsInteger(i)));
        return;
      case CellKind::kInt64:
        AppendInteger(out, ds.AsInteger(i));
        return;
      case CellKind::kBoolean:
        out += ds.AsBoolean(i) ? "true" : "false";
        return;
      case CellKind::kFloat:
        WriteFloat(out, ds.AsFloat(i));
        return;
      case CellKind::kBlob:
        // AsText hands over the raw bytes of a binary field, and those go out as Base64.
        AppendQuoted(out, EncodeBase64(ds.AsText(i)));
        return;
      case CellKind::kMemo:
        // Memos always travel encoded in the dataware shape.
        if (!pure_) {
          AppendQuoted(out, EncodeStrings(ds.AsText(i)));
          return;
        }
        // In pure mode a memo is written exactly like a string.
        [[fallthrough]];
      case CellKind::kString:
        WriteString(out, ds.AsText(i));
        return;
      case CellKind::kDate:
      case CellKind::kTime:
      case CellKind::kDateTime: {
        double value = ds.AsDateTime(i);
        // Without a format the value goes out as quoted whole seconds: a cell of 0.5 days becomes
        // "43200".
        if (col.dateFormat.empty()) {
          out.push_back('"');
          AppendInteger(out, DateTimeToUnix(value));
          out.push_back('"');
        } else {
          AppendQuoted(out, FormatDateTime(col.dateFormat, value));
        }
        return;
      }
      case CellKind::kText:
        AppendQuoted(out, ds.AsText(i));
        return;
    }
  }

 private:
  // Without EncodedValue the text is escaped and quoted. With it, pure mode first escapes the text
  // as a JSON string and then encodes it, while the dataware shape encodes the raw text.
  void WriteString(std::string& out, const std::string& text) const {
    if (!options_.EncodedValue) {
      out.push_back('"');
      AppendStrictJsonEscape(out, text);
      out.push_back('"');
    } else if (pure_) {
      AppendQuoted(out, EncodeStrings(StringToJsonString(text)));
    } else {
      AppendQuoted(out, EncodeStrings(text));
    }
  }

  // Dataware floats are always quoted and ignore DelimiterFormat. Pure floats take
  // DelimiterFormat, and undefined-mode floats are converted with no mark. Only these last two
  // honour quoteFloats_.
  void WriteFloat(std::string& out, double value) const {
    std::string text = FloatToText(value);
    switch (options_.JsonModeD) {
      case TJsonMode::jmDataware:
        // "1D5" on every host, whatever decimal mark was asked for.
        AppendQuoted(out, BuildStringFloat(text, TJsonMode::jmDataware));
        return;
      case TJsonMode::jmPureJSON:
        text = BuildStringFloat(text, TJsonMode::jmPureJSON, options_.DelimiterFormat);
        break;
      case TJsonMode::jmUndefined:
        text = BuildStringFloat(text, TJsonMode::jmUndefined);
        break;
    }
    if (quoteFloats_) {
      AppendQuoted(out, text);
    } else {
      out += text;
    }
  }

  // Bound to the options held by Layout, which outlive this writer.
  const DatasetJsonOptions& options_;
  bool pure_;
  bool quoteFloats_;
};

// Rewinds the cursor however rendering ends.
class RewindOnExit {
 public:
  explicit RewindOnExit(Dataset& ds) : ds_(ds) {}
  ~RewindOnExit() { ds_.Rewind(); }
  RewindOnExit(const RewindOnExit&) = delete;
  RewindOnExit& operator=(const RewindOnExit&) = delete;

 private:
  Dataset& ds_;
};

}  // namespace

// Only dataware mode replaces an empty or blank name. In pure mode an empty name gives an empty
// tag, and Begin then writes a bare array.
std::string DatasetTagname(const DatasetJsonOptions& options) {
  if (options.JsonModeD == TJsonMode::jmDataware && TrimControlsAndSpaces(options.TableName).empty()) {
    return "zazovada";
  }
  return LowerAscii(options.TableName);
}

namespace {

// Sizes the output once from the first row, when the dataset knows how many rows follow:
// growing a text of many megabytes step by step costs more than rendering it.
void ReserveForRows(std::string& out, std::size_t firstRowBytes, std::size_t rows) {
  constexpr std::size_t kMaxReserve = std::size_t{256} << 20;  // an estimate, not a promise
  // With 0 or 1 rows (0 also meaning the count is unknown), nothing more is reserved.
  if (rows < 2) return;
  // The first row's size plus an eighth and 8 bytes is the estimate per row. Example: a first row
  // of 80 bytes with 1000 rows gives perRow 98 and reserves 98 * 999 = 97902 more bytes.
  std::size_t perRow = firstRowBytes + firstRowBytes / 8 + 8;
  // Testing by division keeps perRow * (rows - 1) from overflowing, and such sizes are capped at
  // 256 MiB.
  std::size_t more = rows - 1 > kMaxReserve / perRow ? kMaxReserve : perRow * (rows - 1);
  out.reserve(out.size() + more + 16);
}

// Opens the record. End or DatasetRecordJSON writes its closing "]}".
void AppendRecordStart(std::string& out, std::string_view tagname, bool encoded) {
  out += "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"";
  out += encoded ? "true" : "false";
  out += "\", \"ValueType\":\"ovDataSet\", \"";
  out += tagname;
  out += "\":[";
}

}  // namespace

// options is declared before writer, so it is built first. The writer keeps a reference to it, and
// because Layout lives on the heap that address does not change.
struct DatasetJsonWriter::Layout {
  explicit Layout(const DatasetJsonOptions& o) : options(o), writer(options) {}
  DatasetJsonOptions options;
  CellWriter writer;  // refers to options above
  std::vector<Column> columns;
  std::string tag;    // pure shape: the row array's tag
  // rows counts the rows written. It tells Row whether a separator is needed and numbers the
  // dataware lines.
  bool record = false;
  std::int64_t rows = 0;
};

DatasetJsonWriter::DatasetJsonWriter(const Dataset& dataset, const DatasetJsonOptions& options, bool record)
    : dataset_(dataset), layout_(std::make_unique<Layout>(options)) {
  Layout& l = *layout_;
  // Only dataware mode wraps the rows in a record. With jmUndefined, record still gives the plain
  // rendered text.
  l.record = record && options.JsonModeD == TJsonMode::jmDataware;
  l.columns.reserve(dataset.Fields().size());
  for (const TFieldDef& f : dataset.Fields()) l.columns.push_back(l.writer.Prepare(f));
}

DatasetJsonWriter::~DatasetJsonWriter() = default;

void DatasetJsonWriter::Begin(std::string& out) {
  Layout& l = *layout_;
  // In record mode the record opens first, and the dataware shape follows inside its bracketed
  // slot.
  if (l.record) AppendRecordStart(out, DatasetTagname(l.options), l.options.EncodedValue);
  if (l.writer.pure()) {
    // The tag is kept because End needs to know whether an object or a bare array was opened.
    l.tag = DatasetTagname(l.options);
    if (!l.tag.empty()) {
      out += "{\"";
      out += l.tag;
      out += "\": [";
    } else {
      out += "[";
    }
  } else {
    out += "{\"fields\":[";
    out += FieldHeader(dataset_.Fields(), l.options.HeaderLowercase);
    out += "], \"buildside\":\"D\"}, {\"lines\":[";
  }
}

void DatasetJsonWriter::Row(std::string& out) {
  Layout& l = *layout_;
  const std::size_t start = out.size();
  if (l.rows > 0) out += ", ";
  if (l.writer.pure()) {
    out += '{';
  } else {
    // Dataware lines are named by their index: line0, line1 and so on.
    out += "{\"line";
    AppendInteger(out, l.rows);
    out += "\":[";
  }
  for (std::size_t i = 0; i < l.columns.size(); ++i) {
    if (i > 0) out += ", ";
    l.writer.Write(out, dataset_, i, l.columns[i]);
  }
  out += l.writer.pure() ? "}" : "]}";
  // Runs only after the first row, whose size serves as the estimate for the rest.
  if (l.rows == 0) ReserveForRows(out, out.size() - start, dataset_.RowCountHint());
  ++l.rows;
}

// Closes in the reverse order of Begin, so the record's "]}" comes last.
void DatasetJsonWriter::End(std::string& out) {
  Layout& l = *layout_;
  if (l.writer.pure()) {
    out += l.tag.empty() ? "]" : "]}";
  } else {
    out += "]}";
  }
  if (l.record) out += "]}";
}

namespace {

// Appends the rendered dataset (or the record around it) to `out`.
void AppendDatasetJSON(std::string& out, Dataset& dataset, const DatasetJsonOptions& options, bool record) {
  DatasetJsonWriter writer(dataset, options, record);
  // The guard rewinds the cursor when this function leaves, also when a cell accessor or date
  // format throws.
  RewindOnExit rewind(dataset);
  // Rewinding first means rows the caller has already stepped past are still rendered.
  dataset.Rewind();
  writer.Begin(out);
  while (dataset.Next()) writer.Row(out);
  writer.End(out);
}

}  // namespace

std::string RenderDatasetJSON(Dataset& dataset, const DatasetJsonOptions& options) {
  std::string out;
  AppendDatasetJSON(out, dataset, options, false);
  return out;
}

// The extra 100 bytes are room for the fixed record text around the tag.
std::string DatasetRecordJSON(std::string_view tagname, bool encoded, std::string_view rendered) {
  std::string out;
  out.reserve(rendered.size() + tagname.size() + 100);
  AppendRecordStart(out, tagname, encoded);
  out += rendered;
  out += "]}";
  return out;
}

// In dataware mode the record wraps the rows. In the other modes the text equals what
// RenderDatasetJSON gives.
std::string DatasetToJSON(Dataset& dataset, const DatasetJsonOptions& options) {
  std::string out;
  AppendDatasetJSON(out, dataset, options, true);
  return out;
}

}  // namespace tolvanor::wire
