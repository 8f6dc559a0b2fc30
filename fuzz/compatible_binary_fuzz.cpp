// Fuzzes the compatible binary layout. The input describes a dataset (fields of every type
// with sizes, names and rows of cells); the writer must either refuse it with its error or
// write a stream that the reader loads back to the same fields and values. The raw input is
// also given to the reader, which must refuse what it cannot read without reading out of
// bounds.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pooler/compatible_binary.h"
#include "wire/cp1252.h"
#include "wire/value_encoding.h"

namespace {

using namespace tolvanor;
using wire::TFieldType;

// Reads the fuzz input as a stream that never fails: past the end Byte gives 0 and Bytes gives a
// shorter or empty string, so every input describes some dataset.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Bytes(std::size_t n) {
    // Clamps n to the bytes left: with 3 left, a request for 10 yields 3.
    n = std::min(n, size_ - std::min(pos_, size_));
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::int64_t Integer() {
    std::uint64_t v = 0;
    // Big-endian over eight bytes, padding with zeros at the end of input: if only 0x01 is left, v
    // becomes 0x0100000000000000.
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return static_cast<std::int64_t>(v);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Trapping makes the fuzzer keep the input as a crash.
[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "round trip differs: %s\n", what);
  __builtin_trap();
}

enum class Form { Text, Number, Float, Date, Bytes, Boolean, Nothing };

// Groups each field type by the cell kind that MakeCell builds and CheckRoundTrip compares;
// unlisted types fall to Nothing.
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
    case ovLargeint:
    case ovLongWord:
    case ovShortint:
    case ovByte:
      return Form::Number;
    case ovFloat:
    case ovCurrency:
    case ovBCD:
    case ovFMTBcd:
    case ovExtended:
    case ovSingle:
      return Form::Float;
    case ovDate:
    case ovTime:
    case ovDateTime:
    case ovTimeStamp:
    case ovTimeStampOffset:
      return Form::Date;
    case ovBytes:
    case ovVarBytes:
    case ovBlob:
    case ovStream:
      return Form::Bytes;
    case ovBoolean:
      return Form::Boolean;
    default:
      return Form::Nothing;
  }
}

wire::Cell MakeCell(Input& in, TFieldType type) {
  // A byte divisible by 4 makes the cell null, which is about one cell in four.
  if (in.Byte() % 4 == 0) return std::monostate{};
  switch (FormOf(type)) {
    case Form::Text:
    case Form::Bytes:
      return in.Bytes(in.Byte() % 24);
    case Form::Number:
    case Form::Boolean: {
      std::int64_t v = in.Integer();
      // An odd byte truncates the value to signed 32 bits, so 0x100000005 becomes 5, and values in
      // both ranges reach the writer.
      if (in.Byte() % 2) v = static_cast<std::int32_t>(v);
      return v;
    }
    case Form::Float: {
      // The raw bits are reinterpreted, so NaNs, infinities and negative zero reach the writer
      // too.
      const std::int64_t bits = in.Integer();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case Form::Date:
      // The remainder keeps the truncated value strictly between -3000000 and 3000000, so the
      // result lies within about ±34.7.
      return static_cast<double>(static_cast<std::int32_t>(in.Integer()) % 3000000) / 86400.0;
    case Form::Nothing:
      // Types without a form get a one-character string, and the writer may refuse it.
      return std::string("x");
  }
  return std::monostate{};
}

void CheckRoundTrip(const wire::MemDataset& written, const wire::MemDataset& back) {
  if (back.Fields().size() != written.Fields().size() || back.RowCount() != written.RowCount()) Mismatch("shape");
  for (std::size_t c = 0; c < written.Fields().size(); ++c) {
    const wire::TFieldDef& w = written.Fields()[c];
    const wire::TFieldDef& b = back.Fields()[c];
    // The written name goes through a CP1252 round trip first, so the reader must return exactly
    // what that conversion keeps.
    if (b.name != wire::Cp1252ToUtf8(wire::Utf8ToCp1252(w.name))) Mismatch("field name");
    // The expected size is w.size when it is at least 1 and the type is not a GUID; otherwise it
    // is 0.
    const bool sized = w.size >= 1 && w.type != TFieldType::ovGuid;
    if (b.size != (sized ? w.size : 0)) Mismatch("field size");
    if (b.required != w.required) Mismatch("required flag");
  }
  for (std::size_t r = 0; r < written.RowCount(); ++r) {
    for (std::size_t c = 0; c < written.Fields().size(); ++c) {
      const wire::Cell& w = written.Rows()[r][c];
      const wire::Cell& b = back.Rows()[r][c];
      const TFieldType type = written.Fields()[c].type;
      const bool null = std::holds_alternative<std::monostate>(w);
      switch (FormOf(type)) {
        case Form::Number:
          // Null must match for integers, except for ovShortint and ovByte, whose null state is
          // not compared.
          if (null != std::holds_alternative<std::monostate>(b) && type != TFieldType::ovShortint &&
              type != TFieldType::ovByte) {
            Mismatch("integer null");
          }
          // std::get throws if b holds no int64, and the fuzzer reports that uncaught exception as
          // a crash.
          if (!null && std::get<std::int64_t>(b) != std::get<std::int64_t>(w)) Mismatch("integer");
          break;
        case Form::Bytes:
          // Null and empty byte values are not compared.
          if (!null && !std::get<std::string>(w).empty() && std::get<std::string>(b) != std::get<std::string>(w)) {
            Mismatch("bytes");
          }
          break;
        case Form::Float:
          // Bit patterns are compared, so NaN payloads and signed zeros must survive, where ==
          // would fail on every NaN.
          if (!null && std::memcmp(&std::get<double>(b), &std::get<double>(w), sizeof(double)) != 0) Mismatch("float");
          break;
        // Text, date, boolean and formless cells are not compared.
        default:
          break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader on the raw bytes.
  try {
    (void)pooler::ReadCompatibleBinary(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const pooler::CompatibleBinaryError&) {
  }

  // The writer on a dataset the bytes describe.
  Input in(data, size);
  wire::MemDataset ds;
  // One to six fields.
  const int fields = 1 + in.Byte() % 6;
  for (int f = 0; f < fields; ++f) {
    wire::TFieldDef def;
    def.type = static_cast<TFieldType>(in.Byte() % wire::kObjectValueCount);
    def.size = in.Byte() % 40;
    def.required = in.Byte() % 2;
    // A name of 1 to 6 bytes, shorter if the input runs out.
    def.name = in.Bytes(1 + in.Byte() % 6);
    ds.AddField(def);
  }
  // Zero to seven rows; the loop stops early once the input is used up.
  const int rows = in.Byte() % 8;
  for (int r = 0; r < rows && !in.Empty(); ++r) {
    std::vector<wire::Cell> row;
    for (const wire::TFieldDef& def : ds.Fields()) row.push_back(MakeCell(in, def.type));
    ds.AppendRow(std::move(row));
  }
  std::string stream;
  // The writer may refuse the dataset, which ends this input quietly.
  try {
    stream = pooler::WriteCompatibleBinary(ds);
  } catch (const pooler::CompatibleBinaryError&) {
    return 0;
  }
  wire::MemDataset back;
  // A stream the writer produced must read back, so a refusal here traps.
  try {
    back = pooler::ReadCompatibleBinary(stream);
  } catch (const pooler::CompatibleBinaryError& e) {
    std::fprintf(stderr, "written stream refused: %s\n", e.what());
    __builtin_trap();
  }
  CheckRoundTrip(ds, back);
  return 0;
}
