// TJSONParam: one named, typed parameter of a request or reply, with its value holder, its
// JSON record and the typed accessors the event handlers and pooler methods use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/cripto.h"
#include "wire/json_value.h"
#include "wire/types.h"
#include "wire/variant.h"

namespace tolvanor::wire {

// One parameter of the database layer as LoadFromParam reads it.
struct TDBParamValue {
  std::string name;
  TFieldType dataType = TFieldType::ovString;
  bool isNull = true;
  std::string text;      // text of text, memo and number types; raw bytes of binary types
  double dateTime = 0;   // date types: the day count
  bool boolean = false;  // ftBoolean
};

class TJSONParam {
 public:
  explicit TJSONParam(TEncodeSelect encoding = TEncodeSelect::esUtf8);

  // --- Metadata -----------------------------------------------------------------------
  TJsonMode JsonMode() const { return jsonMode_; }
  void SetJsonMode(TJsonMode mode) { jsonMode_ = mode; }
  TEncodeSelect Encoding() const { return encoding_; }
  void SetEncoding(TEncodeSelect encoding) { encoding_ = encoding; }
  TTypeObject TypeObject() const { return typeObject_; }
  void SetTypeObject(TTypeObject t) { typeObject_ = t; }
  TObjectDirection ObjectDirection() const { return direction_; }
  void SetObjectDirection(TObjectDirection d);  // also in the holder
  TObjectValue ObjectValue() const { return objectValue_; }
  void SetObjectValue(TObjectValue v);          // recomputes Binary
  bool Encoded() const { return encoded_; }
  void SetEncoded(bool encoded);                // also in the holder
  bool Binary() const { return binary_; }
  const std::string& ParamName() const { return paramName_; }
  void SetParamName(std::string_view name);     // stored upper-cased; becomes the holder's tag
  std::string Alias;                            // second name ItemsString finds
  std::string FloatDecimalFormat;               // decimal mark of floats in pure mode
  std::string ParamFileName;                    // carried for handlers; no wire form has it
  std::string ParamContentType;                 // likewise
  TCripto& Cripto() { return cripto_; }
  const TCripto& Cripto() const { return cripto_; }
  const TJSONValue& Holder() const { return holder_; }

  // --- Values -------------------------------------------------------------------------
  // The raw writer: Encoded becomes encode; the text is kept as it is when encode is off or
  // the type is binary, else as the Base64 of its UTF-8 bytes. An empty text or "null" on a
  // null parameter keeps it null.
  void SetValue(std::string_view text, bool encode);
  // SetValue for a text already in the form it stores (the Base64 of the text when
  // StoresEncoded(encode), else the text), taking its storage: a large result is never copied.
  // The text a Base64 form stands for must not be "null".
  void SetStoredValue(std::string&& stored, bool encode);
  // Whether SetValue(text, encode) stores the Base64 of the text (not for binary types).
  bool StoresEncoded(bool encode) const;
  // Untyped access by the parameter's own type.
  Variant Value() const;
  void SetValue(const Variant& value);

  std::string AsString() const;
  void SetAsString(std::string_view text);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t n);
  std::int32_t AsSmallInt() const;
  void SetAsSmallInt(std::int32_t n);
  std::int32_t AsShortInt() const;
  void SetAsShortInt(std::int32_t n);
  std::int32_t AsWord() const;
  void SetAsWord(std::int32_t n);
  std::int64_t AsLongWord() const;
  void SetAsLongWord(std::int64_t n);
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t n);
  bool AsBoolean() const;
  void SetAsBoolean(bool b);
  double AsFloat() const;
  void SetAsFloat(double d);
  float AsSingle() const;
  void SetAsSingle(float f);
  double AsCurrency() const;  // rounded to 4 decimals
  void SetAsCurrency(double d);  // rounded to 4 decimals
  double AsBCD() const;       // rounded to 4 decimals
  void SetAsBCD(double d);
  double AsFMTBCD() const;
  void SetAsFMTBCD(double d);
  // Day counts since 1899-12-30. The three setters all make the parameter an ovDateTime of
  // whole seconds; AsDate and AsTime read as AsDateTime does.
  double AsDate() const;
  void SetAsDate(double days);
  double AsTime() const;
  void SetAsTime(double days);
  double AsDateTime() const;
  void SetAsDateTime(double days);
  void SetAsObject(std::string_view json);
  // Base64-decoded AsString.
  std::string AsByteString() const;

  bool IsNull() const { return holder_.IsNull(); }
  bool IsEmpty() const { return holder_.IsNull(); }
  void Clear();

  // Binary values: LoadFromStream makes the parameter an encoded ovBlob holding the Base64 of
  // the bytes; SaveToStream gives the decoded bytes back (empty when null).
  void LoadFromStream(std::string_view bytes);
  std::string SaveToStream() const;
  // SaveToStream appended to `out`, the stored text not copied.
  void AppendStreamBytes(std::string& out) const;

  // --- JSON ---------------------------------------------------------------------------
  // The parameter record (jmDataware), the bare value (jmUndefined), or in jmPureJSON the
  // value alone when it is JSON, else {"NAME" : "value"}.
  std::string ToJSON();
  // ToJSON appended to `out`, the value copied once.
  void AppendJSON(std::string& out);
  // The same for a parameter whose value is no longer needed: a large value may be moved into
  // `out` instead of copied (TJSONValue::TakeJSON), leaving the parameter null.
  void TakeJSON(std::string& out);
  // Reads one parameter record, members by position (never by key). Malformed JSON raises
  // JsonSyntaxError and changes nothing; a text that does not start with "{" or "[", or an
  // object without members, changes nothing either. `donor`, when given, holds `text` and may
  // be taken for the value's storage (see TJSONValue::StoreText).
  void FromJSON(std::string_view text, std::string* donor = nullptr);

  // --- Copies -------------------------------------------------------------------------
  // Both raise InvalidDWParam for a null source.
  void CopyFrom(const TJSONParam* source);
  void Assign(const TJSONParam* source);
  void LoadFromParam(const TDBParamValue& param);

 private:
  // Metadata into the holder before every store and rendering.
  void SyncHolder();
  // The typed setter routine: sets the type for the given one and stores the value's text.
  void SetDataValue(const Variant& value, TObjectValue given);
  // The typed getter for a requested type.
  Variant GetAs(TObjectValue requested) const;

  TJSONValue holder_;
  TJsonMode jsonMode_ = TJsonMode::jmDataware;
  TEncodeSelect encoding_;
  TTypeObject typeObject_ = TTypeObject::toParam;
  TObjectDirection direction_ = TObjectDirection::odINOUT;
  TObjectValue objectValue_ = TObjectValue::ovString;
  TCripto cripto_;
  std::string paramName_;
  bool binary_ = false;
  bool encoded_ = true;
};

// The value cut from a raw parameter record: the text after the first `"ValueType":"` from its
// first ":" on, without the record's closing brace and the slot's quotes. It views the record.
std::string_view CutValue(std::string_view record);

}  // namespace tolvanor::wire
