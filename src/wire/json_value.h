// TJSONValue: the value holder inside every parameter. It keeps one value as bytes in its
// charset, with the metadata that decides how the value is stored, read back and rendered.
// A holder also carries a rendered result set (dataset JSON) for the replies that send one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/types.h"
#include "wire/variant.h"

namespace tolvanor::wire {

class Dataset;
struct DatasetJsonOptions;

class TJSONValue {
 public:
  TJsonMode JsonMode = TJsonMode::jmDataware;
  bool Binary = false;
  bool Encoded = false;
  std::string FloatDecimalFormat;
  std::string Tagname = "TAGJSON";  // the key the value is rendered under
  TTypeObject TypeObject = TTypeObject::toObject;
  TObjectDirection ObjectDirection = TObjectDirection::odINOUT;
  TObjectValue ObjectValue = TObjectValue::ovString;
  TEncodeSelect Encoding = TEncodeSelect::esUtf8;

  bool IsNull() const { return null_; }
  // The stored bytes, with the internal quote pair of quoted types.
  const std::string& Bytes() const { return bytes_; }

  // Store step. A null value clears the bytes. An empty text or "null" makes the value null,
  // except for ovString, ovMemo, ovFmtMemo, ovGuid and ovWideMemo, which keep an empty,
  // non-null value. Any other text is kept in the holder's charset; texts of strings, memos,
  // GUIDs, datasets, encoded objects, dates and floats inside one pair of double quotes.
  void StoreNull();
  // `donor`, when given, holds `text` (a large one) and may be taken for the stored bytes
  // instead of a copy; it is left empty then.
  void StoreText(std::string_view text, std::string* donor = nullptr);
  // StoreText taking the text's storage instead of copying it (a large result).
  void StoreTaken(std::string&& text);

  // Read step up to the text: nothing when null; quotes and blanks off; Base64-decoded when
  // Encoded (binary values stay in their Base64 form).
  std::optional<std::string> ReadText() const;
  // The stored text without its quote pair and blanks, never decoded: the Base64 form of a
  // binary value.
  std::string RawText() const;
  std::string_view RawTextView() const;  // the same, within the stored bytes
  // The whole read step: the text converted by the holder's type (floats, dates, integers
  // and booleans become numbers; a date text with "/" or "-" stays text). A text that is
  // no number raises ConversionError.
  Variant ReadValue() const;

  // The holder's JSON: in jmDataware the parameter record, in the other modes the bare
  // (formatted) value. A holder that would render `"TAGJSON":}` renders nothing.
  std::string ToJSON() const;
  // ToJSON appended to `out`, the value copied once.
  void AppendJSON(std::string& out) const;
  // The same for a holder that is no longer needed: a large encoded text is moved into `out`
  // instead of copied (`out` before it moved in front of it), and the holder is null afterwards.
  // False, changing nothing, where the record is not the stored bytes as they are.
  bool TakeJSON(std::string& out);

  // Holds a rendered result set (dataset JSON) for sending: the record becomes toDataset /
  // ovDataSet / odINOUT with the table name lower-cased as tag ("zazovada" when empty or
  // blank in dataware mode), Encoded and JsonMode as given; null exactly when the text is
  // empty. ToJSON then wraps the text in the bracketed slot (dataware) or gives it unchanged.
  void LoadDatasetText(std::string_view tableName, std::string renderedText, bool encodedValue,
                       TJsonMode jsonModeD);
  // Renders all rows of the dataset (dataset_json.h) and holds the text as LoadDatasetText does.
  void LoadFromDataset(Dataset& dataset, const DatasetJsonOptions& options);

 private:
  bool StoredInQuotes() const;

  bool null_ = true;
  std::string bytes_;
};

}  // namespace tolvanor::wire
