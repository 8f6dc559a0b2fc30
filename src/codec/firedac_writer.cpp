/*
 * Writes a dataset as a FireDAC binary stream in two phases. First every row is encoded into one
 * buffer, so that each string column's Size can be raised to its longest value. Then ObjectWriter
 * emits the object tree: Manager, TableList/Table with columns and rows, RelationList, and an
 * empty UpdatesJournal. Object, property and enumeration names are written as 16-bit indexes into
 * a Dictionary that assigns them in first-use order. Finish appends the dictionary at the end and
 * patches its offset into the header.
 */
#include "codec/firedac_writer.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "codec/firedac_datetime.h"
#include "codec/firedac_field.h"
#include "codec/firedac_number.h"
#include "codec/firedac_text.h"
#include "wire/cp1252.h"

namespace tolvanor::codec {
namespace {

// Written into the header; the reader applies version-15 rules to it.
constexpr std::uint16_t kStreamVersion = 15;
// A string column whose final Size exceeds this gets BlobData set.
constexpr int kInlineDataSize = 1000;  // longer strings are kept out of line (BlobData)

// Least significant byte first; bytes of v beyond the count are dropped. For example, 0x1234 with
// 2 bytes gives 0x34 then 0x12.
void PutLittle(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The names of the stream, indexed in first-use order as FireDAC assigns them.
class Dictionary {
 public:
  // A name already seen keeps its first index, so every later use of "Column" writes the same two
  // bytes.
  std::uint16_t Index(std::string_view name) {
    if (auto it = index_.find(std::string(name)); it != index_.end()) return it->second;
    // 0xFE and 0xFF as a low byte would read as object markers; fill those slots.
    if ((names_.size() & 0xFF) == 0xFE) {
      // For example, at 254 names the fillers take indexes 254 and 255 and the new name gets 256.
      // At 510 names the same happens again.
      Add("<end>");
      Add("<begin>");
    }
    return Add(name);
  }

  // Each name is a 2-byte length counting UTF-16 bytes rather than characters, followed by those
  // bytes, in index order.
  void AppendTo(std::string& out) const {
    for (const std::string& name : names_) {
      const std::string utf16 = fds::Utf8ToUtf16Le(name);
      PutLittle(out, utf16.size(), 2);
      out += utf16;
    }
  }

 private:
  std::uint16_t Add(std::string_view name) {
    // Indexes are 16 bits wide, so the count stops at 0xFFFF.
    if (names_.size() >= 0xFFFF) throw FireDACWriteError("more than 65535 names in one stream");
    const auto index = static_cast<std::uint16_t>(names_.size());
    names_.emplace_back(name);
    index_.emplace(std::string(name), index);
    return index;
  }

  // A name's position in this vector is its index; index_ maps each name back to that position for
  // lookup.
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint16_t> index_;
};

// Builds the whole stream in out_. A Begin opens an object, each property writes its name index
// and then its value, and an End closes the object. Begin and End calls must pair up, and Finish
// is called once at the end.
class ObjectWriter {
 public:
  void Begin(std::string_view object) {
    const std::uint16_t index = dictionary_.Index(object);
    // The object's index is written in one byte, and bytes 254 and 255 are the end and begin
    // markers, so only indexes 0 to 253 can name an object.
    if (index > 253) throw FireDACWriteError("object name '" + std::string(object) + "' got an index above 253");
    out_.push_back(static_cast<char>(0xFF));
    out_.push_back(static_cast<char>(index));
  }
  void End() { out_.push_back(static_cast<char>(0xFE)); }

  void Boolean(std::string_view name, bool v) {
    Property(name);
    // One byte, either 1 or 0.
    out_.push_back(v ? 1 : 0);
  }
  void Integer(std::string_view name, std::int32_t v) {
    Property(name);
    // Written as the 32-bit two's complement; -1 becomes four 0xFF bytes.
    PutLittle(out_, static_cast<std::uint32_t>(v), 4);
  }
  void LongWord(std::string_view name, std::uint32_t v) {
    Property(name);
    PutLittle(out_, v, 4);
  }
  void String(std::string_view name, std::string_view utf8) {
    Property(name);
    const std::string utf16 = fds::Utf8ToUtf16Le(utf8);
    // The 4-byte length counts UTF-16 bytes, so "ab" is stored with length 4.
    PutLittle(out_, utf16.size(), 4);
    out_ += utf16;
  }
  // FireDAC registers the value's identifier before the property's name.
  void Enumeration(std::string_view name, std::string_view identifier) {
    // The identifier is indexed before Property indexes the name. When both are new, swapping the
    // two steps would swap the indexes they receive.
    const std::uint16_t value = dictionary_.Index(identifier);
    Property(name);
    PutLittle(out_, value, 2);
  }
  // Appends bytes that are already encoded, such as a row's cells, without any name or length.
  void Raw(std::string_view bytes) { out_ += bytes; }
  void Reserve(std::size_t more) { out_.reserve(out_.size() + more); }
  void ColumnNumber(std::size_t column) { PutLittle(out_, column, 2); }

  // The stream: the header, the objects written, the dictionary. The objects are not copied.
  std::string Finish() {
    // The objects end here, so this offset is where the dictionary will start.
    const std::size_t dictionaryOffset = out_.size();
    if (dictionaryOffset > 0xFFFFFFFFu) throw FireDACWriteError("the stream would exceed 4 GiB");
    std::string offset;
    PutLittle(offset, dictionaryOffset, 4);
    // Header bytes 8 to 11 hold the offset, after the 4-byte signature, the 2-byte version and the
    // 2 zero bytes.
    out_.replace(8, 4, offset);
    dictionary_.AppendTo(out_);
    if (out_.size() > 0xFFFFFFFFu) throw FireDACWriteError("the stream would exceed 4 GiB");
    // out_ is moved out, so the writer holds no stream after this call.
    return std::move(out_);
  }

 private:
  // Every property starts with the 2-byte index of its name.
  void Property(std::string_view name) { PutLittle(out_, dictionary_.Index(name), 2); }

  Dictionary dictionary_;
  // The stream starts as the 12-byte header, so objects are appended right after it.
  std::string out_ = Header();

  // "ADBS", the version, two zero bytes, and the dictionary's offset (filled in by Finish).
  static std::string Header() {
    std::string header = "ADBS";
    PutLittle(header, kStreamVersion, 2);
    PutLittle(header, 0, 2);
    PutLittle(header, 0, 4);
    return header;
  }
};

// One column's encoding decisions. def points into the caller's fields vector, so that vector must
// outlive the plan. size and blobData can still change while the rows are encoded.
struct ColumnPlan {
  const wire::TFieldDef* def;
  FDColumnType type;
  int size = 0;  // Size for the string types
  bool blobData = false;
};

[[noreturn]] void OutOfRange(const wire::TFieldDef& def, FDDataType type, const std::string& value) {
  throw FireDACWriteError("value " + value + " of field '" + def.name + "' does not fit " + std::string(Name(type)));
}

// The range and byte width are chosen by type, and dtInt64 and any other type fall back to the
// full 64-bit range in 8 bytes. For example, 70000 for dtUInt16 throws, -1 for dtInt16 gives 0xFF
// 0xFF, and 4294967295 for dtUInt32 gives four 0xFF bytes.
std::string IntegerBytes(const wire::TFieldDef& def, FDDataType type, std::int64_t v) {
  struct Range {
    std::int64_t min, max;
    std::size_t bytes;
  };
  Range r{};
  switch (type) {
    case FDDataType::dtSByte: r = {-128, 127, 1}; break;
    case FDDataType::dtInt16: r = {-32768, 32767, 2}; break;
    case FDDataType::dtInt32: r = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 4}; break;
    case FDDataType::dtByte: r = {0, 255, 1}; break;
    case FDDataType::dtUInt16: r = {0, 65535, 2}; break;
    case FDDataType::dtUInt32: r = {0, 4294967295LL, 4}; break;
    default: r = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 8}; break;
  }
  if (v < r.min || v > r.max) OutOfRange(def, type, std::to_string(v));
  std::string out;
  PutLittle(out, static_cast<std::uint64_t>(v), r.bytes);
  return out;
}

// A 4-byte length followed by the bytes. StoredLength relies on this prefix.
std::string CountedBytes(std::string_view bytes) {
  std::string out;
  PutLittle(out, bytes.size(), 4);
  out += bytes;
  return out;
}

fds::TimeStamp SplitOrThrow(const wire::TFieldDef& def, FDDataType type, double dateTime) {
  const auto ts = fds::SplitDateTime(dateTime);
  // A value SplitDateTime cannot split is reported with its decimal text.
  if (!ts) OutOfRange(def, type, fds::FloatToText(dateTime));
  return *ts;
}

std::string GuidBytes(const wire::TFieldDef& def, const std::string& text) {
  // "{00112233-4455-6677-8899-AABBCCDDEEFF}": the first three groups little-endian.
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  std::string_view t = text;
  // Accepts 38 characters inside braces, or the 36 bare characters.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  std::string hex;
  std::size_t pos = 0;
  // With exactly 36 characters and every group checked, pos stays inside t.
  bool valid = t.size() == 36;
  for (int g = 0; valid && g < 5; ++g) {
    for (int k = 0; k < kGroups[g]; ++k, ++pos) {
      if (!std::isxdigit(static_cast<unsigned char>(t[pos]))) valid = false;
      hex.push_back(t[pos]);
    }
    // Dashes must follow the first four groups, at positions 8, 13, 18 and 23.
    if (g < 4 && valid) valid = t[pos++] == '-';
  }
  if (!valid) throw FireDACWriteError("'" + text + "' of field '" + def.name + "' is not a GUID");
  // Byte i is hex digits 2i and 2i+1 of the 32 digits collected.
  auto byteAt = [&](std::size_t i) { return static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)); };
  std::string out;
  // The 4-byte group is reversed and each 2-byte group is swapped, so "A1B2C3D4" becomes D4 C3 B2
  // A1. The last 8 bytes follow in text order.
  for (std::size_t i : {3, 2, 1, 0, 5, 4, 7, 6}) out.push_back(byteAt(i));
  for (std::size_t i = 8; i < 16; ++i) out.push_back(byteAt(i));
  return out;
}

// The value bytes (after the column number) of a non-NULL cell.
std::string ValueBytes(const ColumnPlan& plan, const MemField& field) {
  const wire::TFieldDef& def = *plan.def;
  const FDDataType type = plan.type.type;
  switch (type) {
    case FDDataType::dtBoolean: {
      std::string out;
      // Two bytes, 0xFFFF for true and 0 for false.
      PutLittle(out, field.AsBoolean() ? 0xFFFF : 0, 2);  // WordBool true, as the app's platform writes it
      return out;
    }
    case FDDataType::dtSByte: case FDDataType::dtInt16: case FDDataType::dtInt32: case FDDataType::dtInt64:
    case FDDataType::dtByte: case FDDataType::dtUInt16: case FDDataType::dtUInt32:
      // The 64-bit value is range-checked against the column's width there.
      return IntegerBytes(def, type, field.AsLargeInt());
    case FDDataType::dtSingle: {
      const double v = field.AsFloat();
      // A finite value beyond the float range, such as 1e39, throws. Infinities and NaN pass
      // through the cast.
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) OutOfRange(def, type, fds::FloatToText(v));
      const auto f = static_cast<float>(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      std::string out;
      PutLittle(out, bits, 4);
      return out;
    }
    case FDDataType::dtDouble: {
      const double v = field.AsFloat();
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      std::string out;
      PutLittle(out, bits, 8);
      return out;
    }
    case FDDataType::dtExtended: {
      unsigned char bytes[10];
      // Stored as the 10-byte 80-bit extended format.
      fds::DoubleToExt80(field.AsFloat(), bytes);
      return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    case FDDataType::dtCurrency: {
      std::string out;
      // The 64-bit value AsCurrency returns is stored as it is, in 8 bytes.
      PutLittle(out, static_cast<std::uint64_t>(field.AsCurrency()), 8);
      return out;
    }
    case FDDataType::dtBCD:
    case FDDataType::dtFmtBCD: {
      const std::string text = field.AsString();  // the exact decimal
      // Text that does not parse as a decimal, or a decimal EncodeBcd rejects with
      // invalid_argument, is reported as out of range. OutOfRange never returns, so neither
      // failure falls into the next case.
      const auto d = fds::ParseDecimal(text);
      if (!d) OutOfRange(def, type, text);
      try {
        return fds::EncodeBcd(*d);
      } catch (const std::invalid_argument&) {
        OutOfRange(def, type, text);
      }
    }
    case FDDataType::dtDateTime: {
      const fds::TimeStamp ts = SplitOrThrow(def, type, field.AsDateTime());
      // The value is the total number of milliseconds from day 0, day * kMsPerDay + ms, stored as
      // the bits of a double.
      const double ms = static_cast<double>(ts.day * fds::kMsPerDay + ts.ms);
      std::uint64_t bits;
      std::memcpy(&bits, &ms, sizeof bits);
      std::string out;
      PutLittle(out, bits, 8);
      return out;
    }
    case FDDataType::dtDate: {
      std::string out;
      // Only the day count is stored, in 4 bytes; the time of day is dropped.
      PutLittle(out, static_cast<std::uint64_t>(SplitOrThrow(def, type, field.AsDateTime()).day), 4);
      return out;
    }
    case FDDataType::dtTime: {
      // Times keep their sign and any whole days (database TIME values may have both).
      const double v = field.AsDateTime();
      // Rounded half to even. A value with no result, or one outside the 32-bit range, throws. A
      // negative time is stored as its two's complement.
      const auto ms = fds::RoundHalfEven(static_cast<long double>(v) * fds::kMsPerDay);
      if (!ms || *ms < std::numeric_limits<std::int32_t>::min() || *ms > std::numeric_limits<std::int32_t>::max()) {
        OutOfRange(def, type, fds::FloatToText(v));
      }
      std::string out;
      PutLittle(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(*ms)), 4);
      return out;
    }
    case FDDataType::dtDateTimeStamp: {
      const fds::TimeStamp ts = SplitOrThrow(def, type, field.AsDateTime());
      int year = 0, month = 0, day = 0;
      fds::CivilDate(ts.day, year, month, day);
      std::string out;
      // Year, month and day come from CivilDate, and hour, minute and second come from ts.ms, each
      // in 2 bytes. For example, ms 45296789 gives 12 hours, 754 % 60 = 34 minutes and 45296 % 60
      // = 56 seconds.
      for (std::int64_t part : {std::int64_t{year}, std::int64_t{month}, std::int64_t{day}, ts.ms / 3600000,
                                ts.ms / 60000 % 60, ts.ms / 1000 % 60}) {
        PutLittle(out, static_cast<std::uint64_t>(part), 2);
      }
      // The leftover milliseconds go in 4 bytes; 789 in the example above.
      PutLittle(out, static_cast<std::uint64_t>(ts.ms % 1000), 4);
      return out;
    }
    case FDDataType::dtAnsiString:
    case FDDataType::dtMemo:
      // UTF-8 is converted to Windows-1252 bytes before they are counted.
      return CountedBytes(wire::Utf8ToCp1252(field.AsString()));
    case FDDataType::dtWideString:
    case FDDataType::dtWideMemo:
      // The count is in bytes, two for each UTF-16 unit.
      return CountedBytes(fds::Utf8ToUtf16Le(field.AsString()));
    case FDDataType::dtByteString:
    case FDDataType::dtBlob:
      // The cell's bytes are written unchanged.
      return CountedBytes(field.AsString());
    case FDDataType::dtGUID:
      return GuidBytes(def, field.AsString());
    default:
      break;
  }
  throw FireDACWriteError("field '" + def.name + "' has no stream encoding");
}

// The length FireDAC checks against a string column's Size: characters for text, bytes for
// byte strings.
std::size_t StoredLength(FDDataType type, std::string_view valueBytes) {
  // The first 4 bytes are the length prefix. For a wide string, "ab" gives 8 value bytes, a count
  // of 4 and a length of 2 characters.
  const std::size_t count = valueBytes.size() - 4;
  return type == FDDataType::dtWideString ? count / 2 : count;
}

// Only these types write Precision and Scale. The writer uses def.size as their Scale.
bool IsScaledType(FDDataType t) {
  return t == FDDataType::dtBCD || t == FDDataType::dtFmtBCD || t == FDDataType::dtCurrency ||
         t == FDDataType::dtSingle || t == FDDataType::dtDouble || t == FDDataType::dtExtended;
}

// Writes one column's properties in a fixed order, each only when it applies. sourceMetadata adds
// the source properties; SourceID is 1-based, so column 0 gets 1.
void WriteColumn(ObjectWriter& w, const ColumnPlan& plan, std::size_t position, bool sourceMetadata) {
  const wire::TFieldDef& def = *plan.def;
  const FDDataType type = plan.type.type;
  const bool nullable = !def.required;
  const bool searchable = !IsLateType(type);
  w.Begin("Column");
  // Name is left out when the column's name is "Column".
  if (def.name != "Column") w.String("Name", def.name);
  if (sourceMetadata) {
    w.String("SourceName", def.name);
    w.Integer("SourceID", static_cast<std::int32_t>(position + 1));
  }
  w.Enumeration("DataType", Name(type));
  if (IsScaledType(type)) {
    if (def.precision != 0) w.Integer("Precision", def.precision);
    if (def.size != 0) w.Integer("Scale", def.size);
  }
  if (plan.size != 0) w.Integer("Size", plan.size);
  if (sourceMetadata && searchable) w.Boolean("Searchable", true);
  // A column that is not required writes both AllowNull and OAllowNull.
  if (nullable) w.Boolean("AllowNull", true);
  if (plan.type.fixedLen) w.Boolean("FixedLen", true);
  if (plan.blobData) w.Boolean("BlobData", true);
  if (def.readOnly) w.Boolean("ReadOnly", true);
  // The AutoInc flag can come from either the field type or the definition.
  if (plan.type.autoInc || def.autoIncrement) w.Boolean("AutoInc", true);
  if (sourceMetadata) w.Boolean("Base", true);
  if (nullable) w.Boolean("OAllowNull", true);
  if (def.readOnly) w.Boolean("OReadOnly", true);
  if (sourceMetadata && !def.readOnly) w.Boolean("OInUpdate", true);
  if (sourceMetadata) w.Boolean("OInWhere", true);
  if (def.inKey) w.Boolean("OInKey", true);
  if (sourceMetadata) w.String("OriginColName", def.name);
  w.End();
}

}  // namespace

// Runs nextRow until it returns null, encoding each row as soon as it arrives. The tree is written
// only after the last row, because column Sizes must be known first. grown, when set, receives the
// encoded size so far after each row.
std::string WriteFireDACStream(const std::vector<wire::TFieldDef>& fields, const FireDACRowSource& nextRow,
                               const FireDACWriteOptions& options, const std::function<void(std::size_t)>& grown) {
  std::vector<ColumnPlan> plans;
  plans.reserve(fields.size());
  for (const wire::TFieldDef& def : fields) {
    // Any field without a stream encoding stops the write before any row is read.
    const auto type = ColumnTypeOf(def.type);
    if (!type) {
      throw FireDACWriteError("field '" + def.name + "' of type " + std::string(wire::Name(def.type)) +
                              " has no FireDAC stream encoding");
    }
    ColumnPlan plan{&def, *type};
    // The declared size is kept as the lower bound of Size.
    if (IsSizedStringType(type->type)) plan.size = def.size;
    plan.blobData = IsLateType(type->type);
    plans.push_back(plan);
  }

  // Encode every row first: string columns must declare a Size of at least their longest
  // value, or FireDAC refuses to load them. Each row's cells go into one text in the order the
  // row writes them (column number, then value); rowEnds marks where each row's cells end.
  std::string cellBytes;
  std::vector<std::size_t> rowEnds;
  // A per-column scratch slot, reused for every row.
  std::vector<std::optional<std::string>> encoded(fields.size());
  for (std::size_t r = 0;; ++r) {
    const std::vector<wire::Cell>* row = nextRow();
    if (row == nullptr) break;
    const std::vector<wire::Cell>& cells = *row;
    if (cells.size() != fields.size()) {
      throw FireDACWriteError("row " + std::to_string(r) + " has " + std::to_string(cells.size()) +
                              " cells for " + std::to_string(fields.size()) + " fields");
    }
    for (std::size_t c = 0; c < fields.size(); ++c) {
      // Cleared first, so a NULL cell does not reuse the previous row's value.
      encoded[c].reset();
      const MemField field(fields[c], cells[c]);
      // A NULL cell writes nothing at all, not even its column number.
      if (field.IsNull()) continue;
      encoded[c] = ValueBytes(plans[c], field);
      ColumnPlan& plan = plans[c];
      if (IsSizedStringType(plan.type.type)) {
        const std::size_t length = StoredLength(plan.type.type, *encoded[c]);
        // Size is written as a 32-bit Integer, so a longer value throws.
        if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
          OutOfRange(fields[c], plan.type.type, "of " + std::to_string(length) + " characters");
        }
        plan.size = std::max(plan.size, static_cast<int>(length));
      }
    }
    // FireDAC's loader expects blob and byte-string values after all the others.
    for (bool late : {false, true}) {
      for (std::size_t c = 0; c < plans.size(); ++c) {
        if (IsLateType(plans[c].type.type) != late || !encoded[c]) continue;
        PutLittle(cellBytes, c, 2);
        cellBytes += *encoded[c];
      }
    }
    // rowEnds holds cumulative end offsets, so row r spans from rowEnds[r-1] (or 0) to rowEnds[r].
    rowEnds.push_back(cellBytes.size());
    if (grown) grown(cellBytes.size());
  }
  for (ColumnPlan& plan : plans) {
    if (!IsSizedStringType(plan.type.type)) continue;
    // Size is at least 1, even when every value of the column is NULL or empty.
    plan.size = std::max(plan.size, 1);
    if (plan.size > kInlineDataSize) plan.blobData = true;
  }

  ObjectWriter w;
  w.Begin("Manager");
  w.Boolean("UpdatesRegistry", true);
  w.Begin("TableList");
  w.Begin("Table");
  if (options.tableName != "Table") w.String("Name", options.tableName);
  // The single table is written with TabID 0.
  w.Integer("TabID", 0);
  w.Begin("ColumnList");
  for (std::size_t c = 0; c < plans.size(); ++c) WriteColumn(w, plans[c], c, options.sourceMetadata);
  w.End();
  // The constraint and view lists are written empty.
  w.Begin("ConstraintList");
  w.End();
  w.Begin("ViewList");
  w.End();
  w.Begin("RowList");
  // Reserved once so that appending the rows does not keep reallocating.
  w.Reserve(cellBytes.size() + rowEnds.size() * 16 + 256);
  std::size_t rowStart = 0;
  for (std::size_t r = 0; r < rowEnds.size(); ++r) {
    w.Begin("Row");
    // RowIDs count from 0 in row order.
    w.LongWord("RowID", static_cast<std::uint32_t>(r));
    // Each row is written with an Original version only and no other version.
    w.Begin("Original");
    w.Raw(std::string_view(cellBytes).substr(rowStart, rowEnds[r] - rowStart));
    rowStart = rowEnds[r];
    w.End();
    w.End();
  }
  // Frees the cell buffer before Finish appends the dictionary, so both copies of the rows are not
  // held at once.
  std::string().swap(cellBytes);
  w.End();  // RowList
  w.End();  // Table
  w.End();  // TableList
  w.Begin("RelationList");
  w.End();
  // The changes journal is empty.
  w.Begin("UpdatesJournal");
  w.Begin("Changes");
  w.End();
  w.End();
  w.End();  // Manager
  return w.Finish();
}

// Adapts a dataset to the row-source form. next, captured by reference, walks the rows by index,
// and no growth callback is passed.
std::string WriteFireDACStream(const wire::MemDataset& data, const FireDACWriteOptions& options) {
  std::size_t next = 0;
  return WriteFireDACStream(
      data.Fields(),
      [&]() -> const std::vector<wire::Cell>* { return next < data.RowCount() ? &data.Rows()[next++] : nullptr; },
      options);
}

}  // namespace tolvanor::codec
