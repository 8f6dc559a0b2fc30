// The binary form of a parameter list: a 20-byte header (version 6, record count 0, number
// of records, bytes after the header), then one record per parameter. All integers are
// little-endian; texts are Windows-1252 bytes.
//
// Three points of the format are fixed here for both directions: ovWord travels as 2 bytes,
// ovSingle as an IEEE single, and a null float as the one-byte text "D".
#include <bit>
#include <cstdint>
#include <cstring>

#include "wire/cp1252.h"
#include "wire/dw_params.h"
#include "wire/errors.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

static_assert(std::endian::native == std::endian::little, "the stream is written in host byte order");

constexpr std::uint32_t kVersionNumber = 6;
// Header offsets: version at 0, record count at 4, parameter count at 8, data size (64-bit) at 12,
// making 20 bytes.
constexpr std::size_t kHeaderSize = 20;
// The null float marker written; a lone zero byte (what some clients write) reads as null too.
constexpr std::string_view kNullFloat = "D";

// Values are copied as raw host bytes. The static_assert above makes those bytes little-endian.
class Writer {
 public:
  template <typename T>
  void Put(T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out_.append(raw, sizeof(T));
  }
  void PutBytes(std::string_view bytes) { out_.append(bytes); }
  std::string& Bytes() { return out_; }

 private:
  std::string out_;
};

// Each read checks the remaining length before copying, so a failed read leaves the position
// unchanged.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  T Get(const char* what) {
    Need(sizeof(T), what);
    T value;
    std::memcpy(&value, in_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  std::string_view GetBytes(std::int64_t length, const char* what) {
    if (length < 0) throw StreamReadError(std::string("negative length of ") + what);
    Need(static_cast<std::uint64_t>(length), what);
    std::string_view bytes = in_.substr(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return bytes;
  }

 private:
  // The check is a subtraction from the remaining size rather than pos_ + n, so it cannot
  // overflow, and pos_ never passes in_.size().
  void Need(std::uint64_t n, const char* what) {
    if (n > in_.size() - pos_) throw StreamReadError(std::string("stream ends inside ") + what);
  }
  std::string_view in_;
  std::size_t pos_ = 0;
};

// tdwpxt_IN keeps odIN and odINOUT, tdwpxt_OUT keeps odOUT and odINOUT, and any other filter keeps
// everything.
bool Passes(TObjectDirection d, TDWParamExpType filter) {
  if (filter == TDWParamExpType::tdwpxt_IN) return d != TObjectDirection::odOUT;
  if (filter == TDWParamExpType::tdwpxt_OUT) return d != TObjectDirection::odIN;
  return true;
}

// Values at or beyond count raise StreamReadError instead of being cast to an enum value that does
// not exist.
template <typename E>
E Ordinal(std::uint32_t n, std::uint32_t count, const char* what) {
  if (n >= count) throw StreamReadError(std::string("invalid ") + what + " " + std::to_string(n));
  return static_cast<E>(n);
}

// Null values are written as zero or empty forms, so a null record has the same layout as a filled
// one. Types not listed write nothing after the record header, and ReadValue reads nothing for
// them, so both sides stay in step.
void WriteValue(Writer& w, TJSONParam& p) {
  using enum TObjectValue;
  switch (p.ObjectValue()) {
    case ovString:
    case ovFixedChar:
    case ovWideString:
    case ovObject: {
      // Texts carry a 64-bit length; a null text is written as length 0 with no bytes.
      std::string text = p.IsNull() ? std::string() : Utf8ToCp1252(p.AsString());
      w.Put<std::int64_t>(static_cast<std::int64_t>(text.size()));
      w.PutBytes(text);
      break;
    }
    case ovSmallint:
    case ovInteger:
    case ovAutoInc:
    case ovLongWord:
    // These types all travel as 32-bit integers; ovLargeint below is the only integer with 8
    // bytes.
    case ovShortint: w.Put<std::int32_t>(p.IsNull() ? 0 : p.AsInteger()); break;
    case ovWord: w.Put<std::uint16_t>(p.IsNull() ? 0 : static_cast<std::uint16_t>(p.AsWord())); break;
    case ovLargeint: w.Put<std::int64_t>(p.IsNull() ? 0 : p.AsLargeInt()); break;
    case ovBoolean:
      // Booleans take two bytes, with the second always written as 0.
      w.Put<std::uint8_t>(!p.IsNull() && p.AsBoolean() ? 1 : 0);
      w.Put<std::uint8_t>(0);
      break;
    case ovByte: w.Put<std::uint8_t>(!p.IsNull() && p.AsBoolean() ? 1 : 0); break;
    case ovFloat:
    case ovCurrency:
    case ovBCD:
    case ovFMTBcd:
    case ovExtended: {
      // Float types travel as text with a 32-bit length, not as binary. 1.5 is written as length 3
      // followed by "1D5".
      std::string text = p.IsNull() ? std::string(kNullFloat)
                                    : BuildStringFloat(FloatToText(p.AsFloat()), TJsonMode::jmDataware);
      w.Put<std::int32_t>(static_cast<std::int32_t>(text.size()));
      w.PutBytes(text);
      break;
    }
    case ovSingle: w.Put<float>(p.IsNull() ? 0.0f : p.AsSingle()); break;
    case ovDate:
    case ovTime:
    case ovDateTime:
    case ovTimeStamp:
    case ovTimeStampOffset: w.Put<std::int64_t>(p.IsNull() ? 0 : DateTimeToUnix(p.AsDateTime())); break;
    case ovBytes:
    case ovBlob:
    case ovStream: {
      // The bytes decoded straight into the stream, the length before them filled in after.
      std::string& out = w.Bytes();
      const std::size_t at = out.size();
      // An 8-byte placeholder is written first. If AppendStreamBytes then adds 3 bytes, length
      // becomes out.size() - at - 8 = 3, and it is copied over the placeholder.
      w.Put<std::int64_t>(0);
      p.AppendStreamBytes(out);
      const auto length = static_cast<std::int64_t>(out.size() - at - sizeof(std::int64_t));
      std::memcpy(out.data() + at, &length, sizeof length);
      break;
    }
    default: break;
  }
}

// Each case reads exactly the bytes its WriteValue case writes, so the reader ends at the start of
// the next record.
void ReadValue(Reader& r, TJSONParam& p) {
  using enum TObjectValue;
  switch (p.ObjectValue()) {
    case ovString:
    case ovFixedChar:
    case ovWideString:
    case ovObject: {
      auto length = r.Get<std::int64_t>("a text length");
      // A zero or negative length reads no bytes and leaves the value as it was.
      if (length > 0) p.SetAsString(Cp1252ToUtf8(r.GetBytes(length, "a text")));
      break;
    }
    case ovSmallint:
    case ovInteger:
    case ovAutoInc:
    case ovLongWord:
    case ovShortint: p.SetAsInteger(r.Get<std::int32_t>("an integer")); break;
    case ovWord: p.SetAsWord(r.Get<std::uint16_t>("a word")); break;
    case ovLargeint: p.SetAsLargeInt(r.Get<std::int64_t>("a large integer")); break;
    case ovBoolean: {
      auto b = r.Get<std::uint8_t>("a boolean");
      // The second boolean byte is read and dropped.
      r.Get<std::uint8_t>("a boolean");
      p.SetAsBoolean(b != 0);
      break;
    }
    case ovByte: p.SetAsBoolean(r.Get<std::uint8_t>("a byte") != 0); break;
    case ovFloat:
    case ovCurrency:
    case ovBCD:
    case ovFMTBcd:
    case ovExtended: {
      // A negative float length makes GetBytes raise StreamReadError.
      std::string_view text = r.GetBytes(r.Get<std::int32_t>("a float length"), "a float");
      // An empty text, "D" or a single zero byte leaves the value unset, as written for null.
      if (text.empty() || text == kNullFloat || text == std::string_view("\0", 1)) break;
      p.SetAsCurrency(TextToFloat(BuildFloatString(text)));
      break;
    }
    case ovSingle: p.SetAsSingle(r.Get<float>("a single")); break;
    case ovDate:
    case ovTime:
    case ovDateTime:
    case ovTimeStamp:
    case ovTimeStampOffset: {
      auto seconds = r.Get<std::int64_t>("a date");
      // Zero is what WriteValue writes for a null date, so it leaves the value unset.
      if (seconds != 0) p.SetAsDateTime(UnixToDateTime(seconds));
      break;
    }
    case ovBytes:
    case ovBlob:
    case ovStream: {
      auto length = r.Get<std::int64_t>("a binary length");
      // A zero or negative length reads nothing, as for texts.
      if (length > 0) p.LoadFromStream(r.GetBytes(length, "binary data"));
      break;
    }
    default: break;
  }
}

}  // namespace

// The parameter count and data size are written as zero placeholders and filled in once every
// record has been appended.
std::string TDWParams::SaveToStream(TDWParamExpType filter) {
  Writer w;
  w.Put<std::uint32_t>(kVersionNumber);
  w.Put<std::uint32_t>(0);  // record count: always 0
  w.Put<std::uint32_t>(0);  // parameters, filled in below
  w.Put<std::int64_t>(0);   // data size, filled in below
  std::uint32_t written = 0;
  for (auto& item : items_) {
    // The filter is checked on Item::Direction before building, so a waiting odIN item that
    // tdwpxt_OUT leaves out is never built.
    if (!Passes(item.Direction(), filter)) continue;
    TJSONParam& p = Built(item);
    std::string name = Utf8ToCp1252(p.ParamName());
    w.Put<std::int64_t>(static_cast<std::int64_t>(name.size()));
    w.PutBytes(name);
    w.Put<std::uint32_t>(static_cast<std::uint32_t>(p.ObjectDirection()));
    w.Put<std::uint8_t>(p.Encoded() ? 1 : 0);
    w.Put<std::uint8_t>(0);
    w.Put<std::uint32_t>(static_cast<std::uint32_t>(p.JsonMode()));
    w.Put<std::uint32_t>(static_cast<std::uint32_t>(p.TypeObject()));
    w.Put<std::uint32_t>(static_cast<std::uint32_t>(p.ObjectValue()));
    WriteValue(w, p);
    ++written;
  }
  std::string& out = w.Bytes();
  // dataSize counts everything after the 20-byte header. With records totalling 35 bytes, the
  // output is 55 bytes and dataSize is 35.
  auto dataSize = static_cast<std::int64_t>(out.size() - kHeaderSize);
  std::memcpy(out.data() + 8, &written, sizeof written);
  std::memcpy(out.data() + 12, &dataSize, sizeof dataSize);
  return std::move(out);
}

// The list is not emptied first. Each record updates the item whose name or alias matches, or
// appends a new parameter, so duplicate names in the stream overwrite the same item.
void TDWParams::LoadFromStream(std::string_view stream, TDWParamExpType filter) {
  Reader r(stream);
  r.Get<std::uint32_t>("the header");  // version number
  r.Get<std::uint32_t>("the header");  // record count, ignored
  auto paramsCount = r.Get<std::uint32_t>("the header");
  auto dataSize = r.Get<std::int64_t>("the header");
  // The four header reads come first, so a stream shorter than 20 bytes raises StreamReadError
  // before this subtraction could wrap.
  if (static_cast<std::int64_t>(stream.size() - kHeaderSize) != dataSize) throw InvalidStream();

  for (std::uint32_t i = 0; i < paramsCount; ++i) {
    std::string name = Cp1252ToUtf8(r.GetBytes(r.Get<std::int64_t>("a name length"), "a name"));
    auto direction = Ordinal<TObjectDirection>(r.Get<std::uint32_t>("a direction"), 3, "direction");
    bool encoded = r.Get<std::uint8_t>("the encoded flag") != 0;
    r.Get<std::uint8_t>("the encoded flag");
    auto mode = Ordinal<TJsonMode>(r.Get<std::uint32_t>("a JSON mode"), 3, "JSON mode");
    auto typeObject = Ordinal<TTypeObject>(r.Get<std::uint32_t>("an object type"), 5, "object type");
    auto valueType = Ordinal<TObjectValue>(r.Get<std::uint32_t>("a value type"), kObjectValueCount, "value type");

    TJSONParam* p = ItemsString(name);
    if (p == nullptr) p = &CreateParam(name);
    p->SetParamName(name);
    p->SetObjectDirection(direction);
    p->SetEncoded(encoded);
    p->SetJsonMode(mode);
    p->SetTypeObject(typeObject);
    p->SetObjectValue(valueType);
    // The value is read even when the filter drops the parameter, so the reader stays at the start
    // of the next record.
    ReadValue(r, *p);
    // A parameter the filter leaves out goes again, whatever it held.
    if (!Passes(direction, filter)) Delete(p);
  }
}

}  // namespace tolvanor::wire
