#include "pooler/result_forms.h"

#include <limits>
#include <variant>

#include "codec/firedac_writer.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "pooler/driver_rules.h"
#include "pooler/compatible_binary.h"
#include "wire/dataset.h"
#include "wire/dataset_json.h"
#include "wire/json_value.h"
#include "wire/value_encoding.h"

namespace tolvanor::pooler {
namespace {

using wire::TFieldType;

// The fixed-length and varying string fields that the fetch options apply to.
bool IsStringField(TFieldType t) {
  return t == TFieldType::ovString || t == TFieldType::ovFixedChar || t == TFieldType::ovWideString ||
         t == TFieldType::ovFixedWideChar;
}

bool IsMemoField(TFieldType t) {
  return t == TFieldType::ovMemo || t == TFieldType::ovFmtMemo || t == TFieldType::ovWideMemo;
}

// Cuts UTF-8 text after `characters` characters.
void CutToCharacters(std::string& text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen++ == characters) {
      text.resize(i);
      return;
    }
  }
}

bool AnyOption(const TStringFetchOptions& o) { return o.StrsTrim || o.StrsEmpty2Null || o.StrsTrim2Len; }

// The options on one row of a result with these fields.
void AdjustRow(const std::vector<wire::TFieldDef>& fields, std::vector<db::Value>& row,
               const TStringFetchOptions& options) {
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const bool string = IsStringField(fields[c].type);
    if (!string && !(IsMemoField(fields[c].type) && options.StrsEmpty2Null)) continue;
    auto* text = std::get_if<std::string>(&row[c]);
    if (text == nullptr) continue;
    const auto size = static_cast<std::size_t>(fields[c].size);
    if (string && options.StrsTrim2Len && size > 0) CutToCharacters(*text, size);
    if (string && options.StrsTrim) {
      const std::size_t end = text->find_last_not_of(' ');
      text->resize(end == std::string::npos ? 0 : end + 1);
    }
    if (options.StrsEmpty2Null && text->empty()) row[c] = std::monostate{};
  }
}

wire::DatasetJsonOptions ResultDataOptions(bool encodeStrings) {
  wire::DatasetJsonOptions options;
  options.TableName = "RESULTDATA";
  options.EncodedValue = encodeStrings;
  options.JsonModeD = wire::TJsonMode::jmDataware;
  return options;
}

}  // namespace

std::string EncodedValueText(std::string_view text) {
  wire::TJSONValue holder;  // TAGJSON, toObject, odINOUT, ovString
  holder.Encoded = true;
  holder.StoreText(wire::EncodeStrings(text));
  return holder.ToJSON();
}

std::string ErrorPair(std::string_view message) {
  std::string pair = "{\"STATUS\":\"NOK\",\"MENSSAGE\":\"";
  pair += message;
  pair += "\"}";
  return pair;
}

void ApplyStringFetchOptions(db::ResultSet& rs, const TStringFetchOptions& options) {
  if (!AnyOption(options)) return;
  for (auto& row : rs.Rows()) AdjustRow(rs.Fields(), row, options);
}

void TResultText::Append(std::string_view rendered) {
  rendered_ += rendered.size();
  CheckResultSize(rendered_, limit_);
  if (encode_) {
    base64_.Append(text_, rendered);
  } else {
    text_ += rendered;
  }
}

std::string TResultText::Take() {
  if (encode_) base64_.Finish(text_);
  // Spare room for what goes around the text in place later: its quote pair in the parameter,
  // and the reply's other parameters when the reply takes it (TJSONValue::TakeJSON).
  text_.reserve(text_.size() + 64 * 1024);
  return std::move(text_);
}

namespace {

// Rows of the stream adjusted by the options as they are read.
void AdjustEachRow(db::RowStream& rows, const TStringFetchOptions& options) {
  if (!AnyOption(options)) return;
  rows.SetAdjust([&options, &fields = rows.Fields()](std::vector<db::Value>& row) { AdjustRow(fields, row, options); });
}

}  // namespace

std::size_t StreamResultDataJSON(db::Statement& query, bool encodeStrings, const TStringFetchOptions& options,
                                 TResultText& text) {
  return query.OpenStream([&](db::RowStream& rows) {
    AdjustEachRow(rows, options);
    // The text goes on in pieces of about this size, each then Base64-encoded on the way.
    constexpr std::size_t kPiece = 64 * 1024;
    const wire::DatasetJsonOptions json = ResultDataOptions(encodeStrings);
    wire::DatasetJsonWriter writer(rows, json, true);
    std::string piece;
    writer.Begin(piece);
    while (rows.Next()) {
      writer.Row(piece);
      if (piece.size() >= kPiece) {
        text.Append(piece);
        piece.clear();
      }
    }
    writer.End(piece);
    text.Append(piece);
  });
}

std::string StreamBinaryResult(db::Statement& query, const TStringFetchOptions& options, bool compatibleMode,
                               std::size_t limit, std::size_t& rows) {
  std::string bytes;
  rows = query.OpenStream([&](db::RowStream& stream) {
    AdjustEachRow(stream, options);
    if (compatibleMode) {
      bytes = WriteCompatibleBinary(stream, [limit](std::size_t written) { CheckResultSize(written, limit); });
    } else {
      std::vector<wire::Cell> cells;
      const auto next = [&]() -> const std::vector<wire::Cell>* {
        if (!stream.Next()) return nullptr;
        CellsOf(stream, cells);
        return &cells;
      };
      bytes = codec::WriteFireDACStream(stream.Fields(), next, {},
                                     [limit](std::size_t written) { CheckResultSize(written, limit); });
    }
  });
  CheckResultSize(bytes.size(), limit);
  return bytes;
}

std::string ResultDataJSON(db::ResultSet& rs, bool encodeStrings) {
  const wire::DatasetJsonOptions options = ResultDataOptions(encodeStrings);
  // What a value holder loaded from the result renders (its charset changes nothing there), made
  // in one pass: the holder's own ToJSON would copy the whole text twice more.
  return wire::DatasetToJSON(rs, options);
}

wire::Cell ToCell(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> wire::Cell {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::monostate{};
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          if (x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(x);
          }
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, db::Blob>) {
          return x.bytes;
        } else if constexpr (std::is_same_v<T, db::Decimal>) {
          return x.text;
        } else {  // Date, Time, DateTime
          return db::ToDays(x);
        }
      },
      v);
}

void CellsOf(const db::ValueRows& rows, std::vector<wire::Cell>& cells) {
  cells.resize(rows.Fields().size());
  for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = ToCell(rows.Cell(c));
}

wire::MemDataset ToMemDataset(const db::ResultSet& rs) {
  wire::MemDataset mem(rs.Fields());
  mem.Rows().reserve(rs.RowCount());
  for (const auto& row : rs.Rows()) {
    std::vector<wire::Cell> cells;
    cells.reserve(row.size());
    for (const db::Value& v : row) cells.push_back(ToCell(v));
    mem.AppendRow(std::move(cells));
  }
  return mem;
}

std::string BinaryResult(db::ResultSet& rs, bool compatibleMode) {
  if (compatibleMode) return WriteCompatibleBinary(rs);
  return codec::WriteFireDACStream(ToMemDataset(rs));
}

}  // namespace tolvanor::pooler
