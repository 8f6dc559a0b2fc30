#include "pooler/compatible_binary.h"

#include <cstring>
#include <limits>

#include "wire/cp1252.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using wire::TFieldType;

// How the values of a type code travel.
enum class Form { Text, Int32, Boolean, Double, Date, Bytes, Int64, PlainInt32, Nothing };

Form FormOf(TFieldType t) {
  using enum wire::TObjectValue;
  switch (t) {
    case ovString:
    case ovMemo:
    case ovFmtMemo:
    case ovFixedChar:
    case ovWideString:
    case ovWideMemo:
    case ovVariant:
    case ovInterface:
    case ovIDispatch:
    case ovGuid:
      return Form::Text;
    case ovSmallint:
    case ovInteger:
    case ovWord:
    case ovAutoInc:
      return Form::Int32;
    case ovBoolean:
      return Form::Boolean;
    case ovFloat:
    case ovCurrency:
    case ovBCD:
    case ovFMTBcd:
    case ovExtended:
    case ovSingle:
      return Form::Double;
    case ovDate:
    case ovTime:
    case ovDateTime:
    case ovTimeStamp:
    case ovTimeStampOffset:
      return Form::Date;
    case ovBytes:
    case ovBlob:
    case ovStream:
      return Form::Bytes;
    case ovLargeint:
    case ovLongWord:
      return Form::Int64;
    case ovShortint:
    case ovByte:
      return Form::PlainInt32;
    default:
      return Form::Nothing;
  }
}

// The type a field travels as.
TFieldType WrittenType(TFieldType t) { return t == TFieldType::ovVarBytes ? TFieldType::ovBytes : t; }

void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutDouble(std::string& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  Put(out, bits, 8);
}

void PutCounted(std::string& out, std::string_view bytes) {
  Put(out, bytes.size(), 8);
  out += bytes;
}

std::int32_t Int32Of(const wire::TFieldDef& def, std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw CompatibleBinaryError("value " + std::to_string(v) + " of field '" + def.name + "' does not fit 32 bits");
  }
  return static_cast<std::int32_t>(v);
}

std::string FieldLine(const wire::TFieldDef& def) {
  if (def.name.find_first_of("\r\n") != std::string::npos) {
    throw CompatibleBinaryError("field name '" + def.name + "' has a line break, which the layout cannot carry");
  }
  const TFieldType type = WrittenType(def.type);
  std::string line = def.name + "=" + std::string(wire::FieldTypeName(type));
  if (def.size >= 1 && type != TFieldType::ovGuid) {
    line += "," + std::to_string(def.size);
    if (def.required) line += ":nn";
  } else if (def.required) {
    line += ",nn";
  }
  return line + "\r\n";
}

void PutValue(std::string& out, wire::Dataset& ds, std::size_t c, const wire::TFieldDef& def) {
  const TFieldType type = WrittenType(def.type);
  Put(out, static_cast<std::uint32_t>(type), 4);
  const bool null = ds.IsNull(c);
  switch (FormOf(type)) {
    case Form::Text: {
      if (null) return Put(out, 0, 8);
      std::string ansi = wire::Utf8ToCp1252(ds.AsText(c));
      if ((type == TFieldType::ovString || type == TFieldType::ovFixedChar) && def.size > 0 &&
          ansi.size() > static_cast<std::size_t>(def.size)) {
        ansi.resize(static_cast<std::size_t>(def.size));
      }
      return PutCounted(out, wire::Cp1252ToUtf8(ansi));
    }
    case Form::Int32:
      out.push_back(null ? 1 : 0);
      if (!null) Put(out, static_cast<std::uint32_t>(Int32Of(def, ds.AsInteger(c))), 4);
      return;
    case Form::Boolean:
      out.push_back(!null && ds.AsBoolean(c) ? 1 : 0);
      return;
    case Form::Double:
      out.push_back(null ? 1 : 0);
      if (!null) PutDouble(out, ds.AsFloat(c));
      return;
    case Form::Date:
      return Put(out, null ? 0 : static_cast<std::uint64_t>(wire::DateTimeToUnix(ds.AsDateTime(c))), 8);
    case Form::Bytes:
      if (null) return Put(out, 0, 8);
      return PutCounted(out, ds.AsText(c));
    case Form::Int64:
      out.push_back(null ? 1 : 0);
      if (!null) Put(out, static_cast<std::uint64_t>(ds.AsInteger(c)), 8);
      return;
    case Form::PlainInt32:
      return Put(out, static_cast<std::uint32_t>(null ? 0 : Int32Of(def, ds.AsInteger(c))), 4);
    case Form::Nothing:
      return;
  }
}

// --- Reading -------------------------------------------------------------------------------

class Cursor {
 public:
  explicit Cursor(std::string_view in) : in_(in) {}
  std::size_t Left() const { return in_.size() - pos_; }
  std::string_view Take(std::uint64_t n, const char* what) {
    if (n > Left()) Fail(std::string("the stream ends inside ") + what);
    std::string_view s = in_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  std::uint64_t Unsigned(int bytes, const char* what) {
    std::string_view s = Take(static_cast<std::uint64_t>(bytes), what);
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    return v;
  }
  std::int32_t Int32(const char* what) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Unsigned(4, what)));
  }
  std::int64_t Int64(const char* what) { return static_cast<std::int64_t>(Unsigned(8, what)); }
  std::uint8_t Byte(const char* what) { return static_cast<std::uint8_t>(Unsigned(1, what)); }
  [[noreturn]] void Fail(const std::string& message) const {
    throw CompatibleBinaryError(message + " (offset " + std::to_string(pos_) + ")");
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

wire::TFieldDef ParseFieldLine(std::string_view line, const Cursor& at) {
  const std::size_t eq = line.rfind('=');  // type and size never hold one; a name may
  if (eq == std::string_view::npos) at.Fail("a field line without '='");
  wire::TFieldDef def;
  def.name = wire::Cp1252ToUtf8(line.substr(0, eq));
  std::string_view rest = line.substr(eq + 1);
  const std::size_t comma = rest.find(',');
  std::string_view typeText = rest.substr(0, comma);
  if (const std::size_t colon = typeText.find(':'); colon != std::string_view::npos)
    typeText = typeText.substr(0, colon);
  if (typeText.size() < 3 || typeText.substr(0, 2) != "ft") at.Fail("a field type that is not a type name");
  const auto type = wire::ObjectValueFromName("ov" + std::string(typeText.substr(2)));
  if (!type) at.Fail("an unknown field type '" + std::string(typeText) + "'");
  def.type = *type;
  if (comma != std::string_view::npos) {
    std::string_view size = rest.substr(comma + 1);
    if (size == "nn") {
      def.required = true;
    } else {
      if (size.size() > 3 && size.substr(size.size() - 3) == ":nn") {
        def.required = true;
        size.remove_suffix(3);
      }
      if (size.empty() || size.size() > 9 || size.find_first_not_of("0123456789") != std::string_view::npos) {
        at.Fail("a field size that is not a number");
      }
      def.size = std::stoi(std::string(size));
    }
  }
  return def;
}

wire::Cell ReadValue(Cursor& in, TFieldType code) {
  switch (FormOf(code)) {
    case Form::Text: {
      const std::uint64_t n = in.Unsigned(8, "a text length");
      if (n == 0) return std::monostate{};
      return std::string(in.Take(n, "a text"));
    }
    case Form::Bytes: {
      const std::uint64_t n = in.Unsigned(8, "a byte length");
      if (n == 0) return std::monostate{};
      return std::string(in.Take(n, "bytes"));
    }
    case Form::Int32:
      if (in.Byte("a null flag") != 0) return std::monostate{};
      return std::int64_t{in.Int32("an integer")};
    case Form::Boolean:
      return std::int64_t{in.Byte("a boolean") != 0 ? 1 : 0};
    case Form::Double: {
      if (in.Byte("a null flag") != 0) return std::monostate{};
      const std::uint64_t bits = in.Unsigned(8, "a float");
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case Form::Date: {
      const std::int64_t seconds = in.Int64("a date");
      if (seconds == 0) return std::monostate{};
      return wire::UnixToDateTime(seconds);
    }
    case Form::Int64:
      if (in.Byte("a null flag") != 0) return std::monostate{};
      return in.Int64("an integer");
    case Form::PlainInt32:
      return std::int64_t{in.Int32("an integer")};
    case Form::Nothing:
      return std::monostate{};
  }
  return std::monostate{};
}

}  // namespace

std::string WriteCompatibleBinary(wire::Dataset& dataset, const std::function<void(std::size_t)>& grown) {
  const auto& fields = dataset.Fields();
  std::string out;
  out.reserve(64 + dataset.RowCountHint() * fields.size() * 16);
  Put(out, static_cast<std::uint32_t>(kCompatibleLayoutVersion), 4);
  Put(out, 0, 4);  // record count, rewritten at the end
  Put(out, fields.size(), 4);
  Put(out, 0, 8);  // byte count, rewritten at the end

  std::string lines;
  for (const wire::TFieldDef& def : fields) lines += FieldLine(def);
  const std::string ansi = wire::Utf8ToCp1252(lines);
  Put(out, ansi.size(), 4);
  out += ansi;

  std::uint32_t records = 0;
  dataset.Rewind();
  while (dataset.Next()) {
    for (std::size_t c = 0; c < fields.size(); ++c) PutValue(out, dataset, c, fields[c]);
    ++records;
    if (grown) grown(out.size());
  }
  dataset.Rewind();

  std::string header;
  Put(header, static_cast<std::uint32_t>(kCompatibleLayoutVersion), 4);
  Put(header, records, 4);
  Put(header, fields.size(), 4);
  Put(header, out.size() - 20, 8);
  out.replace(0, header.size(), header);
  return out;
}

wire::MemDataset ReadCompatibleBinary(std::string_view stream) {
  Cursor in(stream);
  if (in.Int32("the header") != kCompatibleLayoutVersion) in.Fail("not a version 6 compatible binary dataset");
  const std::int32_t records = in.Int32("the header");
  const std::int32_t fieldCount = in.Int32("the header");
  const std::uint64_t byteCount = in.Unsigned(8, "the header");
  if (records < 0 || fieldCount < 0) in.Fail("a negative count");
  if (byteCount != in.Left()) in.Fail("a byte count that differs from the data after the header");

  const auto lineBytes = static_cast<std::uint32_t>(in.Int32("the field definitions' length"));
  std::string_view text = in.Take(lineBytes, "the field definitions");
  wire::MemDataset table;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) in.Fail("a field line without CR LF");
    table.AddField(ParseFieldLine(text.substr(0, end), in));
    text.remove_prefix(end + 2);
  }
  if (table.Fields().size() != static_cast<std::size_t>(fieldCount))
    in.Fail("a field count that differs from the lines");
  if (table.Fields().empty() && records > 0) in.Fail("records without fields");

  for (std::int32_t r = 0; r < records; ++r) {
    std::vector<wire::Cell> row;
    row.reserve(table.Fields().size());
    for (std::size_t c = 0; c < table.Fields().size(); ++c) {
      const std::int32_t code = in.Int32("a type code");
      if (code < 0 || code >= wire::kObjectValueCount) in.Fail("an unknown type code " + std::to_string(code));
      row.push_back(ReadValue(in, static_cast<TFieldType>(code)));
    }
    table.AppendRow(std::move(row));
  }
  if (in.Left() != 0) in.Fail("bytes after the last record");
  return table;
}

}  // namespace tolvanor::pooler
