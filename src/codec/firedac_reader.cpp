/*
 * Reads a FireDAC binary dataset stream with the "ADBS" signature into a wire::MemDataset.
 * StreamReader first reads the 12-byte header and the UTF-16 name dictionary stored after the
 * object data. It then walks the object tree from the root Manager through TableList, Table,
 * ColumnList, RowList and Row, using ParseBody as the single loop that tells properties from child
 * objects and Skip to step over objects it does not use. Name indexes resolve through the
 * dictionary, and each name's property kind decides how many bytes its value takes. Tables are
 * collected while parsing; TakeTable converts the chosen one at the end, and the checks report a
 * malformed stream as FireDACFormatError giving the offset.
 */
#include "codec/firedac_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "codec/firedac_datetime.h"
#include "codec/firedac_names.h"
#include "codec/firedac_number.h"
#include "codec/firedac_text.h"
#include "wire/cp1252.h"

namespace tolvanor::codec {
namespace {

using fds::ObjectKind;
using fds::PropertyKind;

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kFirstSupportedVersion = 5;
// Objects nest about eight deep in a real stream (Manager, TableList, Table, RowList, Row,
// Exception, DBErrors, DBError); the limit keeps a hostile stream from exhausting the stack.
constexpr int kMaxDepth = 32;
// The format reaches 65,278 columns (0xFEFE and above read as an end marker); no table we
// are sent comes near that. 4,096 is the most a MySQL table has; the order streams have about
// forty.
constexpr std::size_t kMaxColumns = 4096;
// Names are reached by 16-bit indexes (properties, enumeration values) and 8-bit ones
// (objects): a longer dictionary holds names no stream can use, and costs memory per entry.
constexpr std::size_t kMaxNames = std::size_t{1} << 16;
// Cells: every row version, and every row kept without one, holds a cell per column in
// memory (about 40 bytes each) while it costs as little as three bytes in the stream. The cells
// a stream may make us allocate grow with its size: 65,536 plus 8 per byte (a row of NULLs as
// FireDAC writes it takes 12 bytes, so 96 columns of them fit), and never more than 4,194,304
// (about 170 MB).
constexpr std::size_t kCellsAlways = std::size_t{1} << 16;
// A 1,000-byte stream may allocate 65,536 + 8,000 = 73,536 cells. The cap below is reached at
// 516,096 bytes, because (4,194,304 − 65,536) / 8 = 516,096.
constexpr std::size_t kCellsPerByte = 8;
constexpr std::size_t kMaxCells = std::size_t{1} << 22;

// The property and object kinds are worked out once per dictionary entry, so parsing looks them up
// by index instead of comparing strings again.
struct Name {
  std::string text;  // UTF-8
  PropertyKind property = PropertyKind::unknown;
  ObjectKind object = ObjectKind::unknown;
};

// Only the member that matches the name's property kind is filled. A handler that reads another
// member sees false, 0 or an empty string.
struct PropertyValue {
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;  // strings, and the identifier of an enumeration value
};

// A column that has no Name property keeps the name "Column".
struct Column {
  std::string name = "Column";
  std::string dataType;  // identifier as stored
  FDDataType type = FDDataType::dtUnknown;
  int size = 0, precision = 0, scale = 0;
  bool fixedLen = false, blobData = false, readOnly = false;
  bool autoInc = false, optionAllowNull = false, optionReadOnly = false, optionInKey = false;
};

// storedRows counts every Row object read, including deleted ones, while rows holds only the rows
// that are kept; inlineDataSize keeps 1000 unless a Table or ColumnList property sets it.
struct Table {
  std::string name = "Table";
  bool nested = false;
  std::int64_t inlineDataSize = 1000;
  bool hasColumns = false;
  bool hasRows = false;
  std::vector<Column> columns;
  std::unordered_set<std::string> columnNames;  // lower case, to refuse duplicates
  std::vector<std::vector<wire::Cell>> rows;
  std::size_t storedRows = 0;
  std::size_t deletedRows = 0;
};

// Only A–Z are folded, which matches the ASCII case rule of NameEquals, so "ID" and "id" count as
// the same column.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Single-use parser over one byte buffer. The view must outlive the reader, and Read is meant to
// be called once, since it fills names_ and tables_ and counts cells without resetting them.
class StreamReader {
 public:
  // The cell budget is fixed here from the stream's total size, dictionary included.
  explicit StreamReader(std::string_view bytes)
      : data_(bytes), cellBudget_(std::min(kMaxCells, kCellsAlways + kCellsPerByte * bytes.size())) {}

  // The dictionary must be read before any object, because object and property names are indexes
  // into it; ReadDictionary leaves end_ at the dictionary offset. The object data starts right
  // after the header with a 0xFF begin marker and an 8-bit name index.
  wire::MemDataset Read(FireDACStreamInfo* info) {
    ReadHeader();
    ReadDictionary();
    pos_ = kHeaderSize;
    if (U8() != 0xFF) Fail("the object data does not begin with an object");
    const Name& root = ObjectName(U8());
    if (root.object != ObjectKind::manager) Fail("the root object is '" + root.text + "', not 'Manager'");
    ParseManager();
    // Everything between the Manager's end marker and the dictionary must be consumed; leftover
    // bytes fail here.
    if (pos_ != end_) {
      Fail(std::to_string(end_ - pos_) + " bytes follow the Manager object before the name dictionary");
    }
    return TakeTable(info);
  }

 private:
  // --- errors and bounded reads ---------------------------------------------------------

  [[noreturn]] void Fail(const std::string& what) const {
    // The offset reported is pos_, which is why callers move pos_ back to the start of the
    // offending value before calling Fail.
    char where[32];
    std::snprintf(where, sizeof where, " (offset 0x%zX)", pos_);
    throw FireDACFormatError("invalid FireDAC binary stream: " + what + where);
  }

  void Need(std::size_t n) const {
    // The check is written as end_ − pos_ < n so that pos_ + n cannot overflow; it relies on pos_
    // never passing end_.
    if (end_ - pos_ < n) {
      Fail("the data ends inside a value of " + std::to_string(n) + " bytes; " +
           std::to_string(end_ - pos_) + " bytes are left before the name dictionary");
    }
  }

  std::string_view Bytes(std::size_t n) {
    Need(n);
    const std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  // Bytes are combined from the last to the first, giving a little-endian value regardless of the
  // host's byte order: 34 12 reads as 0x1234.
  template <class T>
  T Little() {
    const std::string_view b = Bytes(sizeof(T));
    std::uint64_t v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return static_cast<T>(v);
  }
  std::uint8_t U8() { return Little<std::uint8_t>(); }
  std::uint16_t U16() { return Little<std::uint16_t>(); }
  std::uint32_t U32() { return Little<std::uint32_t>(); }
  std::uint64_t U64() { return Little<std::uint64_t>(); }

  // A u32 byte count and that many bytes: the value of `owner` (a property or column name).
  std::string_view CountedBytes(std::string_view owner) {
    const std::uint32_t n = U32();
    // The count is checked before Bytes so the error can name the owner; pos_ is moved back by 4
    // so the offset points at the count.
    if (n > end_ - pos_) {
      pos_ -= 4;
      Fail("a value of " + std::to_string(n) + " bytes for '" + std::string(owner) +
           "' runs past the end of the object data");
    }
    return Bytes(n);
  }

  std::string WideText(std::string_view owner) {
    const std::size_t at = pos_;
    const std::string_view bytes = CountedBytes(owner);
    // UTF-16 units are two bytes, so an odd count cannot be converted; pos_ goes back to the count
    // for the error.
    if (bytes.size() % 2 != 0) {
      pos_ = at;
      Fail("the UTF-16 value of '" + std::string(owner) + "' has an odd byte count " + std::to_string(bytes.size()));
    }
    return fds::Utf16LeToUtf8(bytes);
  }

  // --- container ---------------------------------------------------------------------------

  void ReadHeader() {
    if (data_.size() < kHeaderSize) {
      throw FireDACFormatError("invalid FireDAC binary stream: " + std::to_string(data_.size()) +
                               " bytes are fewer than the 12-byte header");
    }
    if (data_.substr(0, 4) != "ADBS") {
      throw FireDACFormatError("invalid FireDAC binary stream: the signature is not \"ADBS\"");
    }
    // end_ covers the whole stream while the header is read, so the bounded reads work there.
    end_ = data_.size();
    pos_ = 4;
    version_ = U16();
    // Bytes 6 and 7 are not read.
    pos_ = 8;
    const std::uint32_t dictionary = U32();
    if (version_ < kFirstSupportedVersion) {
      pos_ = 4;
      Fail("stream version " + std::to_string(version_) + " is not supported (versions " +
           std::to_string(kFirstSupportedVersion) + " and later are)");
    }
    // An offset equal to the stream size is allowed and means an empty dictionary.
    if (dictionary < kHeaderSize || dictionary > data_.size()) {
      pos_ = 8;
      Fail("the name dictionary offset " + std::to_string(dictionary) + " lies outside the stream of " +
           std::to_string(data_.size()) + " bytes");
    }
    dictionaryOffset_ = dictionary;
  }

  void ReadDictionary() {
    pos_ = dictionaryOffset_;
    end_ = data_.size();
    // Each entry is a u16 byte length followed by that many UTF-16LE bytes, and its position in
    // names_ is its index. The loop runs while a length still fits, so a single leftover byte
    // fails below.
    while (end_ - pos_ >= 2) {
      const std::uint16_t length = U16();
      if (length % 2 != 0) {
        pos_ -= 2;
        Fail("dictionary entry " + std::to_string(names_.size()) + " has an odd length " + std::to_string(length));
      }
      if (length > end_ - pos_) {
        pos_ -= 2;
        Fail("dictionary entry " + std::to_string(names_.size()) + " of " + std::to_string(length) +
             " bytes runs past the end of the stream");
      }
      if (names_.size() == kMaxNames) {
        pos_ -= 2;
        Fail("the name dictionary holds more than " + std::to_string(kMaxNames) +
             " names, more than its 16-bit indexes reach");
      }
      Name name;
      name.text = fds::Utf16LeToUtf8(Bytes(length));
      name.property = fds::PropertyKindOf(name.text);
      name.object = fds::ObjectKindOf(name.text);
      names_.push_back(std::move(name));
    }
    if (pos_ != end_) Fail("a stray byte follows the name dictionary");
    // From here on, reads stop at the dictionary, so object parsing cannot run into it.
    end_ = dictionaryOffset_;
  }

  const Name& NameAt(std::size_t index, std::string_view use) const {
    if (index >= names_.size()) {
      Fail(std::string(use) + " index " + std::to_string(index) + " is outside the dictionary of " +
           std::to_string(names_.size()) + " names");
    }
    return names_[index];
  }

  // Object names are 8-bit indexes, so only the first 256 entries can name objects. pos_ is moved
  // back by one so the error points at the index.
  const Name& ObjectName(std::size_t index) {
    const Name& name = NameAt(index, "object name");
    if (name.object == ObjectKind::unknown) {
      pos_ -= 1;
      Fail("unknown object '" + name.text + "'");
    }
    return name;
  }

  PropertyValue ReadProperty(const Name& name) {
    PropertyValue v;
    switch (name.property) {
      case PropertyKind::boolean: v.boolean = U8() != 0; break;
      // Integer properties are sign-extended from 32 bits, while longWord properties stay
      // unsigned.
      case PropertyKind::integer: v.integer = static_cast<std::int32_t>(U32()); break;
      case PropertyKind::longWord: v.integer = U32(); break;
      case PropertyKind::string: v.text = WideText(name.text); break;
      // An enumeration value is a u16 dictionary index whose text is the identifier, such as a row
      // state.
      case PropertyKind::enumeration: v.text = NameAt(U16(), "enumeration value").text; break;
      case PropertyKind::unknown: Fail("unknown property '" + name.text + "'");
    }
    return v;
  }

  // Walks one object body after its begin marker: properties go to onProperty, children
  // (after their begin marker) to onChild, which must consume them up to their end marker.
  template <class OnProperty, class OnChild>
  void ParseBody(OnProperty onProperty, OnChild onChild) {
    // Each byte at the start of a step is read as a marker: 0xFE ends the object, 0xFF begins a
    // child followed by its 8-bit name index, and anything else begins a u16 property name index.
    // So a property index whose low byte is 0xFE or 0xFF is taken as a marker. When Fail throws,
    // depth_ is not restored, which only matters because the reader is then abandoned.
    if (++depth_ > kMaxDepth) Fail("objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
    for (;;) {
      Need(1);
      const auto marker = static_cast<unsigned char>(data_[pos_]);
      if (marker == 0xFE) {
        ++pos_;
        break;
      }
      if (marker == 0xFF) {
        ++pos_;
        onChild(ObjectName(U8()));
        continue;
      }
      const std::size_t at = pos_;
      const Name& name = NameAt(U16(), "property name");
      if (name.property == PropertyKind::unknown) {
        pos_ = at;
        Fail("unknown property '" + name.text + "'");
      }
      onProperty(name, ReadProperty(name));
    }
    --depth_;
  }

  // Steps over an object this reader has no use for (after its begin marker).
  void Skip(const Name& object) {
    // Row values are not in property form, so they cannot be walked generically and are refused
    // outside a Row.
    if (object.object == ObjectKind::rowVersion) Fail("row values ('" + object.text + "') outside a row");
    // Skipping recurses through ParseBody, so the depth limit also bounds skipped subtrees.
    ParseBody([](const Name&, const PropertyValue&) {}, [this](const Name& child) { Skip(child); });
  }

  // --- dataset objects ---------------------------------------------------------------------

  void ParseManager() {
    // The Manager's properties are ignored. Every TableList child is parsed, and the tables from
    // all of them collect in tables_.
    ParseBody([](const Name&, const PropertyValue&) {},
              [this](const Name& child) {
                if (child.object == ObjectKind::tableList) {
                  ParseTableList();
                } else {
                  Skip(child);
                }
              });
  }

  void ParseTableList() {
    ParseBody([](const Name&, const PropertyValue&) {},
              [this](const Name& child) {
                if (child.object == ObjectKind::table) {
                  Table table;
                  ParseTable(table);
                  // Only the first table, or the first one that is not nested, is ever loaded:
                  // the others are read (and checked) but not kept.
                  const bool haveTopLevel = std::any_of(tables_.begin(), tables_.end(),
                                                        [](const Table& t) { return !t.nested; });
                  // With tables nested A, nested B, top-level C and top-level D, A is kept because
                  // the list is empty, B is dropped, C is kept as the first top-level table and D
                  // is dropped. TakeTable then picks C.
                  if (tables_.empty() || (!table.nested && !haveTopLevel)) tables_.push_back(std::move(table));
                } else {
                  Skip(child);
                }
              });
  }

  // The property checks are not chained, so each one compares every name. A property that appears
  // twice keeps its last value.
  void ParseTable(Table& table) {
    ParseBody(
        [&](const Name& name, const PropertyValue& v) {
          if (fds::NameEquals(name.text, "Name")) table.name = v.text;
          if (fds::NameEquals(name.text, "Nested")) table.nested = v.boolean;
          if (fds::NameEquals(name.text, "InlineDataSize")) table.inlineDataSize = v.integer;
        },
        [&](const Name& child) {
          if (child.object == ObjectKind::columnList) {
            if (table.hasColumns) Fail("table '" + table.name + "' has a second column list");
            table.hasColumns = true;
            ParseColumnList(table);
          } else if (child.object == ObjectKind::rowList) {
            // The row values are decoded by column type, so the row list must come after the
            // column list.
            if (!table.hasColumns) Fail("the rows of table '" + table.name + "' come before its columns");
            if (table.hasRows) Fail("table '" + table.name + "' has a second row list");
            table.hasRows = true;
            ParseRowList(table);
          } else {
            Skip(child);
          }
        });
  }

  void ParseColumnList(Table& table) {
    ParseBody(
        [&](const Name& name, const PropertyValue& v) {
          // Streams before version 12 keep the inline size here.
          if (fds::NameEquals(name.text, "InlineDataSize")) table.inlineDataSize = v.integer;
        },
        [&](const Name& child) {
          if (child.object == ObjectKind::column) {
            ParseColumn(table);
          } else {
            Skip(child);
          }
        });
  }

  void ParseColumn(Table& table) {
    // The start of the column is remembered so that the checks after its body report where the
    // column begins; pos_ is then restored to the column's end.
    const std::size_t at = pos_;
    Column column;
    ParseBody(
        [&](const Name& name, const PropertyValue& v) {
          const std::string& p = name.text;
          if (fds::NameEquals(p, "Name")) column.name = v.text;
          else if (fds::NameEquals(p, "DataType")) column.dataType = v.text;
          else if (fds::NameEquals(p, "Size")) column.size = static_cast<int>(v.integer);
          else if (fds::NameEquals(p, "Precision")) column.precision = static_cast<int>(v.integer);
          else if (fds::NameEquals(p, "Scale")) column.scale = static_cast<int>(v.integer);
          else if (fds::NameEquals(p, "FixedLen")) column.fixedLen = v.boolean;
          else if (fds::NameEquals(p, "BlobData")) column.blobData = v.boolean;
          else if (fds::NameEquals(p, "ReadOnly")) column.readOnly = v.boolean;
          else if (fds::NameEquals(p, "AutoInc")) column.autoInc = v.boolean;
          else if (fds::NameEquals(p, "OAllowNull")) column.optionAllowNull = v.boolean;
          else if (fds::NameEquals(p, "OReadOnly")) column.optionReadOnly = v.boolean;
          else if (fds::NameEquals(p, "OInKey")) column.optionInKey = v.boolean;
        },
        [this](const Name& child) { Skip(child); });

    const std::size_t end = pos_;
    pos_ = at;  // report column errors where the column begins
    if (column.dataType.empty()) Fail("column '" + column.name + "' has no data type");
    const auto type = FDDataTypeFromName(column.dataType);
    if (!type) Fail("unknown data type '" + column.dataType + "' of column '" + column.name + "'");
    if (*type == FDDataType::dtUnknown) Fail("column '" + column.name + "' has data type dtUnknown");
    column.type = *type;
    // Names are compared in lower case, so "Id" after "ID" is refused; the name enters the set
    // before the count check.
    if (!table.columnNames.insert(LowerAscii(column.name)).second) {
      Fail("duplicate column name '" + column.name + "'");
    }
    // The check runs before the push, so the 4,097th column fails.
    if (table.columns.size() >= kMaxColumns) {
      Fail("table '" + table.name + "' has more than " + std::to_string(kMaxColumns) + " columns");
    }
    pos_ = end;
    table.columns.push_back(std::move(column));
  }

  void ParseRowList(Table& table) {
    ParseBody([](const Name&, const PropertyValue&) {},
              [&](const Name& child) {
                if (child.object == ObjectKind::row) {
                  ParseRow(table);
                } else {
                  Skip(child);
                }
              });
  }

  // Counts cells about to be allocated against the stream's budget.
  void Allot(std::size_t cells) {
    cells_ += std::max<std::size_t>(cells, 1);
    if (cells_ > cellBudget_) {
      Fail("the rows need more than " + std::to_string(cellBudget_) + " values, the most a stream of " +
           std::to_string(data_.size()) + " bytes may hold");
    }
  }

  void ParseRow(Table& table) {
    bool deleted = false;
    std::optional<std::vector<wire::Cell>> original, current, proposed;
    ParseBody(
        [&](const Name& name, const PropertyValue& v) {
          // Only the RowState property matters here, and the last one wins. Every state other than
          // rsDeleted keeps the row.
          if (!fds::NameEquals(name.text, "RowState")) return;
          if (!fds::IsRowState(v.text)) Fail("unknown row state '" + v.text + "'");
          deleted = fds::NameEquals(v.text, "rsDeleted");
        },
        [&](const Name& child) {
          if (child.object != ObjectKind::rowVersion) {
            Skip(child);
            return;
          }
          // Any row-version object that is neither Original nor Current is stored as proposed.
          auto& version = fds::NameEquals(child.text, "Original")  ? original
                          : fds::NameEquals(child.text, "Current") ? current
                                                                      : proposed;
          if (version) Fail("a row has a second '" + child.text + "' version");
          Allot(table.columns.size());
          // Each version starts with one default cell per column; columns that have no value in
          // the stream keep that default.
          version.emplace(table.columns.size());
          ParseValues(table, *version);
        });
    ++table.storedRows;
    // The values of a deleted row are still parsed and checked, then dropped; only the counters
    // record it.
    if (deleted) {
      ++table.deletedRows;
      return;
    }
    // The row that is kept is Current if present, else Original, else a row of default cells; a
    // Proposed version is read but never kept.
    if (current) {
      table.rows.push_back(std::move(*current));
    } else if (original) {
      table.rows.push_back(std::move(*original));
    } else {
      Allot(table.columns.size());
      table.rows.emplace_back(table.columns.size());
    }
  }

  // The values of one row version: u16 column number + value, NULL by absence, until the
  // version's end marker. A column number whose low byte is 0xFE is told from the end marker
  // by the byte after it: an end marker is always followed by another marker.
  void ParseValues(const Table& table, std::vector<wire::Cell>& cells) {
    // This loop shares depth_ with ParseBody, so a row version counts as one level.
    if (++depth_ > kMaxDepth) Fail("objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
    std::vector<bool> seen(table.columns.size());
    for (;;) {
      Need(1);
      // Column 510 is written FE 01, and the byte after the FE is 01, which is neither marker, so
      // it is read as a column number. A version's end is followed by the Row's own FE or a next
      // child's FF. A lone FE in the last byte is read as a u16, and Need then fails.
      if (static_cast<unsigned char>(data_[pos_]) == 0xFE && end_ - pos_ >= 2) {
        const auto next = static_cast<unsigned char>(data_[pos_ + 1]);
        if (next == 0xFE || next == 0xFF) {
          ++pos_;
          break;
        }
      }
      const std::size_t at = pos_;
      const std::uint16_t number = U16();
      if (number >= table.columns.size()) {
        pos_ = at;
        Fail("a value for column number " + std::to_string(number) + ", table '" + table.name + "' has " +
             std::to_string(table.columns.size()) + " columns");
      }
      // seen refuses a second value for the same column within one version; different versions
      // each have their own.
      if (seen[number]) {
        pos_ = at;
        Fail("a second value for column '" + table.columns[number].name + "' in one row version");
      }
      seen[number] = true;
      cells[number] = ReadCell(table, table.columns[number]);
    }
    --depth_;
  }

  // The length is in bytes for ANSI and byte strings, and in UTF-16 units for wide strings. Size
  // 10 with inline size 1000 and length 11 fails; the same value in a blob column, or in a column
  // larger than the inline size, passes.
  void CheckLength(const Table& table, const Column& column, std::size_t length, std::size_t at) {
    // FireDAC refuses a string longer than its column unless the column is kept out of line.
    if (!IsSizedStringType(column.type) || column.blobData || column.size <= 0 ||
        column.size > table.inlineDataSize || length <= static_cast<std::size_t>(column.size)) {
      return;
    }
    pos_ = at;
    Fail("a value of " + std::to_string(length) + " characters in column '" + column.name + "' of size " +
         std::to_string(column.size));
  }

  wire::Cell ReadCell(const Table& table, const Column& column) {
    // at is the value's start offset, used to rewind pos_ before any error about this value.
    const std::size_t at = pos_;
    switch (column.type) {
      // A boolean takes two bytes and any non-zero value is true.
      case FDDataType::dtBoolean: return std::int64_t{U16() != 0};
      case FDDataType::dtSByte: return std::int64_t{static_cast<std::int8_t>(U8())};
      case FDDataType::dtInt16: return std::int64_t{static_cast<std::int16_t>(U16())};
      case FDDataType::dtInt32: return std::int64_t{static_cast<std::int32_t>(U32())};
      case FDDataType::dtInt64: return static_cast<std::int64_t>(U64());
      case FDDataType::dtByte: return std::int64_t{U8()};
      case FDDataType::dtUInt16: return std::int64_t{U16()};
      case FDDataType::dtUInt32:
      case FDDataType::dtParentRowRef: return std::int64_t{U32()};
      case FDDataType::dtUInt64: {
        const std::uint64_t v = U64();
        // Above the signed range the exact value is kept as text.
        if (v > 0x7FFFFFFFFFFFFFFFull) return std::to_string(v);
        return static_cast<std::int64_t>(v);
      }
      case FDDataType::dtSingle: {
        const std::uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return static_cast<double>(f);
      }
      case FDDataType::dtDouble: return Double();
      case FDDataType::dtExtended: {
        const std::string_view b = Bytes(10);
        return fds::Ext80ToDouble(reinterpret_cast<const unsigned char*>(b.data()));
      }
      case FDDataType::dtCurrency:
        // The eight bytes count ten-thousandths: 125000 becomes "12.5".
        return fds::ToText(fds::FromScaled4(static_cast<std::int64_t>(U64())));
      case FDDataType::dtBCD:
      case FDDataType::dtFmtBCD: {
        // A BCD value is one length byte followed by that many bytes, which DecodeBcd checks
        // against the precision stored inside them.
        const std::uint8_t length = U8();
        const std::string_view bcd = Bytes(length);
        try {
          return fds::ToText(fds::DecodeBcd(bcd));
        } catch (const std::invalid_argument& e) {
          // Fail does not return, so this case cannot fall through into the next one.
          pos_ = at;
          Fail("column '" + column.name + "': " + e.what());
        }
      }
      case FDDataType::dtDateTime: {
        const double ms = Double();
        constexpr auto kFirst = static_cast<double>(fds::kMsPerDay);
        constexpr auto kPastLast = static_cast<double>((fds::kMaxDayNumber + 1) * fds::kMsPerDay);
        // The comparison is negated so that NaN, for which both comparisons are false, is refused
        // as well; the accepted range is day numbers 1 through kMaxDayNumber.
        if (!(ms >= kFirst && ms < kPastLast)) {
          pos_ = at;
          Fail("date-time value of column '" + column.name + "' lies outside 0001-01-01..9999-12-31");
        }
        // The value splits into a whole day number and the milliseconds left within that day.
        const double day = std::floor(ms / static_cast<double>(fds::kMsPerDay));
        return fds::ComposeDateTime(static_cast<std::int64_t>(day), ms - day * static_cast<double>(fds::kMsPerDay));
      }
      case FDDataType::dtTime:
        // A signed 32-bit count divided by kMsPerDay gives the time as a fraction of a day.
        return static_cast<double>(static_cast<std::int32_t>(U32())) / static_cast<double>(fds::kMsPerDay);
      case FDDataType::dtDate: {
        const auto day = static_cast<std::int32_t>(U32());
        if (day < 1 || day > fds::kMaxDayNumber) {
          pos_ = at;
          Fail("date value " + std::to_string(day) + " of column '" + column.name + "' is not a day of 0001..9999");
        }
        // The day number is checked against 1..kMaxDayNumber and then shifted by kDateDelta.
        return static_cast<double>(day - fds::kDateDelta);
      }
      case FDDataType::dtDateTimeStamp: return TimeStampCell(column, at);
      case FDDataType::dtAnsiString:
      case FDDataType::dtMemo:
      case FDDataType::dtHMemo: {
        const std::string_view bytes = CountedBytes(column.name);
        CheckLength(table, column, bytes.size(), at);
        return wire::Cp1252ToUtf8(bytes);
      }
      case FDDataType::dtWideString:
      case FDDataType::dtWideMemo:
      case FDDataType::dtXML:
      case FDDataType::dtWideHMemo: {
        const std::string text = WideText(column.name);
        // The four bytes of the count are excluded, and the rest is halved: this is the number of
        // UTF-16 units, not the length of the UTF-8 result.
        const std::size_t units = (pos_ - at - 4) / 2;
        CheckLength(table, column, units, at);
        return text;
      }
      case FDDataType::dtByteString:
      case FDDataType::dtBlob:
      case FDDataType::dtHBlob:
      case FDDataType::dtHBFile: {
        const std::string_view bytes = CountedBytes(column.name);
        CheckLength(table, column, bytes.size(), at);
        return std::string(bytes);
      }
      case FDDataType::dtGUID: return GuidCell();
      case FDDataType::dtRowSetRef:
      case FDDataType::dtCursorRef:
      case FDDataType::dtRowRef:
      case FDDataType::dtArrayRef:
      // These types read no bytes and give an empty cell.
      case FDDataType::dtObject: return std::monostate{};
      case FDDataType::dtUnknown:
      case FDDataType::dtTimeIntervalFull:
      case FDDataType::dtTimeIntervalYM:
      case FDDataType::dtTimeIntervalDS:
      case FDDataType::dtDateTimeStampOff: break;
    }
    // Types whose value layout is not handled above end here, and so does any type value the
    // switch does not name.
    Fail("values of column '" + column.name + "' (" + std::string(codec::Name(column.type)) +
         ") cannot be read: the byte layout of that type is not known");
  }

  double Double() {
    const std::uint64_t bits = U64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // Six u16 fields and a u32 fraction, 16 bytes in all. 12:30:15 with fraction 250 gives ((12 × 60
  // + 30) × 60 + 15) × 1000 + 250 = 45,015,250 ms.
  wire::Cell TimeStampCell(const Column& column, std::size_t at) {
    std::array<std::uint16_t, 6> f{};  // year, month, day, hour, minute, second
    for (auto& v : f) v = U16();
    const std::uint32_t fractions = U32();
    // All-zero fields mean a blank time stamp and give 0.0 before any validation.
    if (f == std::array<std::uint16_t, 6>{} && fractions == 0) return 0.0;  // a blank time stamp
    if (!fds::IsValidDate(f[0], f[1], f[2]) || f[3] > 23 || f[4] > 59 || f[5] > 59 || fractions > 999) {
      pos_ = at;
      Fail("time stamp value of column '" + column.name + "' is not a valid date and time");
    }
    const double ms = ((f[3] * 60.0 + f[4]) * 60.0 + f[5]) * 1000.0 + fractions;
    return fds::ComposeDateTime(fds::DayNumber(f[0], f[1], f[2]), ms);
  }

  // The first three groups are little-endian fields and are printed byte-reversed, while the last
  // eight bytes are printed in order: bytes 00 01 … 0F give
  // "{03020100-0504-0706-0809-0A0B0C0D0E0F}".
  std::string GuidCell() {
    const std::string_view b = Bytes(16);
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  byte(3), byte(2), byte(1), byte(0), byte(5), byte(4), byte(7), byte(6), byte(8), byte(9),
                  byte(10), byte(11), byte(12), byte(13), byte(14), byte(15));
    return text;
  }

  wire::MemDataset TakeTable(FireDACStreamInfo* info) {
    if (tables_.empty()) Fail("the stream holds no table");
    // The first table that is not nested is chosen, else the first table, which matches the rule
    // ParseTableList uses to keep tables.
    Table* chosen = &tables_.front();
    for (Table& t : tables_) {
      if (!t.nested) {
        chosen = &t;
        break;
      }
    }
    if (!chosen->hasColumns) Fail("table '" + chosen->name + "' has no column list");
    if (!chosen->hasRows) Fail("table '" + chosen->name + "' has no row list");

    std::vector<wire::TFieldDef> fields;
    fields.reserve(chosen->columns.size());
    for (const Column& c : chosen->columns) {
      wire::TFieldDef def;
      def.name = c.name;
      def.type = FieldTypeOf(c.type, c.fixedLen, c.autoInc);
      const bool scaled = c.type == FDDataType::dtBCD || c.type == FDDataType::dtFmtBCD ||
                          c.type == FDDataType::dtCurrency || c.type == FDDataType::dtSingle ||
                          c.type == FDDataType::dtDouble || c.type == FDDataType::dtExtended;
      // For BCD, currency and float types the field size carries the column's scale; for other
      // types it carries the column size.
      def.size = scaled ? c.scale : c.size;
      def.precision = c.precision;
      def.required = !c.optionAllowNull;
      def.inKey = c.optionInKey;
      def.readOnly = c.optionReadOnly || c.readOnly;
      def.autoIncrement = c.autoInc;
      fields.push_back(std::move(def));
    }
    wire::MemDataset out(std::move(fields));
    // The rows are moved out, so chosen->rows is left with moved-from rows after this.
    for (auto& row : chosen->rows) out.AppendRow(std::move(row));
    // info is optional; a null pointer skips the summary.
    if (info) {
      info->version = version_;
      info->tableName = chosen->name;
      info->storedRows = chosen->storedRows;
      info->deletedRows = chosen->deletedRows;
    }
    return out;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;  // reads stop here: the dictionary offset while objects are parsed
  std::size_t dictionaryOffset_ = 0;
  std::uint16_t version_ = 0;
  std::vector<Name> names_;
  std::vector<Table> tables_;
  int depth_ = 0;
  std::size_t cellBudget_;
  std::size_t cells_ = 0;  // allotted so far
};

}  // namespace

// Each call builds a fresh reader, and errors in the stream come back as FireDACFormatError.
wire::MemDataset ReadFireDACStream(std::string_view bytes, FireDACStreamInfo* info) {
  return StreamReader(bytes).Read(info);
}

}  // namespace tolvanor::codec
