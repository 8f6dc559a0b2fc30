#include "wire/request_params.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "wire/cp1252.h"
#include "wire/crlf_lines.h"
#include "wire/json_reader.h"
#include "wire/utf8.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

// Header and field values that hold a parameter record start like one written by the devices.
constexpr std::string_view kRecordMarker = "{\"ObjectType\":\"toParam\", \"Direction\":\"";

// Texts stored in the URI options are lower case; ServerEvent and EventName lose one leading "/".
std::string UriText(std::string_view text, bool dropSlash) {
  if (dropSlash && !text.empty() && text.front() == '/') text.remove_prefix(1);
  return LowerAscii(text);
}

void RemoveAll(std::string& text, std::string_view what) {
  if (what.empty() || text.find(what) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(what, pos)) != std::string::npos; pos = at + what.size()) {
    out.append(text, pos, at - pos);
  }
  out.append(text, pos);
  text = std::move(out);
}

std::string InCharset(std::string_view bytes, TEncodeSelect charset) {
  if (charset == TEncodeSelect::esUtf8) return ValidUtf8(bytes);
  std::string out(bytes);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- Body types ---------------------------------------------------------------------------

int BodyTypeOf(std::string_view mediaType) {
  std::string m = LowerAscii(mediaType);
  if (m.find("form-data") != std::string::npos) return kBodyFormData;
  if (m.find("byteranges") != std::string::npos) return kBodyByteRanges;
  if (m.find("x-www-form-urlencoded") != std::string::npos) return kBodyUrlEncoded;
  if (m.find("octet-stream") != std::string::npos) return kBodyOctetStream;
  if (m.find("raw") != std::string::npos) return kBodyRaw;
  return kBodyOther;
}

TBodyKind ReadBodyKind(std::string_view headerBlock) {
  TBodyKind kind;
  std::string_view raw;
  for (CrLfLines lines(headerBlock); lines.Next(raw);) {
    std::string line = LowerAscii(raw);
    if (line.find("content-type") == std::string::npos) continue;
    // The value starts at the second character after the first ":" (past "Name: ").
    std::size_t colon = line.find(':');
    std::string_view value;
    if (colon != std::string::npos && colon + 2 <= line.size()) value = std::string_view(line).substr(colon + 2);
    std::size_t semi = value.find(';');
    kind.bodyType = BodyTypeOf(value.substr(0, semi));
    if (semi != std::string_view::npos) {
      std::string_view rest = value.substr(semi + 1);
      std::size_t eq = rest.find('=');
      if (eq != std::string_view::npos) {
        rest.remove_prefix(eq + 1);
        kind.boundary = std::string(rest.substr(0, rest.find(';')));
      }
    }
    break;  // later content-type lines are ignored
  }
  return kind;
}

// --- Texts --------------------------------------------------------------------------------

std::string RemoveBackslashCommands(std::string_view text) {
  std::string out(text);
  RemoveAll(out, "../");
  return out;
}

std::string PercentDecode(std::string_view text, TEncodeSelect charset) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexDigit(text[i + 1]);
      int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return InCharset(bytes, charset);
}

std::string RecordText(std::string_view value) {
  if (value.empty() || (value.front() != '{' && value.front() != '[')) return {};
  if (ReadRootMembers(value).empty()) return {};  // also checks the whole text is JSON
  std::string cut = CopyValue(value);
  if (cut.empty() || EqualsIgnoringCase(cut, "null")) return {};
  return DecodeStrings(cut);
}

TBoundaryFinder::TBoundaryFinder(std::string_view boundary) : pattern_(LowerAscii(boundary)) {
  // Knuth-Morris-Pratt: the search never steps back in the text, so a hostile body cannot make
  // it quadratic.
  fallback_.assign(pattern_.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
    while (k > 0 && pattern_[i] != pattern_[k]) k = fallback_[k - 1];
    if (pattern_[i] == pattern_[k]) ++k;
    fallback_[i] = k;
  }
}

std::size_t TBoundaryFinder::Find(std::string_view text, std::size_t from) const {
  if (pattern_.empty()) return std::string_view::npos;
  for (std::size_t i = from, k = 0; i < text.size(); ++i) {
    char c = LowerAsciiChar(text[i]);
    while (k > 0 && c != pattern_[k]) k = fallback_[k - 1];
    if (c == pattern_[k]) ++k;
    if (k == pattern_.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

// --- Body lines ---------------------------------------------------------------------------

TBodyLines CreateStrings(std::string_view body, std::string_view boundary) {
  constexpr std::string_view kTransferEncoding = "content-transfer-encoding:";
  TBodyLines lines;
  TBoundaryFinder finder(boundary);
  auto append = [&lines](std::string_view line) {
    if (lines.size() >= kMaxBodyLines) throw RequestLimitError("Too many lines in the request body");
    lines.push_back(line);
  };
  bool binary = false;
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (binary) {
      binary = false;
      std::size_t at = finder.Find(body, pos);
      if (at == std::string_view::npos) at = body.size();
      std::string_view item = body.substr(pos, at - pos);
      pos = at;
      while (!item.empty() && item.back() == '-') item.remove_suffix(1);
      if (item.size() >= 2 && item.substr(item.size() - 2) == "\r\n") item.remove_suffix(2);
      if (item.size() >= 2 && item.substr(0, 2) == "\r\n") item.remove_prefix(2);
      append(item);
      continue;
    }
    std::size_t end = body.find("\r\n", pos);
    std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = body.size();
      if (TrimControlsAndSpaces(line).empty()) break;  // text after the last CR LF counts when not blank
    } else {
      pos = end + 2;
    }
    if (StartsWithIgnoringCase(line, kTransferEncoding)) {
      binary = LowerAscii(TrimControlsAndSpaces(line.substr(kTransferEncoding.size()))).find("binary") != std::string::npos;
      continue;
    }
    append(line);
  }
  return lines;
}

TMultipartField ReadParams(const TBodyLines& lines, std::size_t start, std::string_view boundary, int bodyType) {
  TBoundaryFinder finder(boundary);
  TMultipartField field;
  field.bodyType = bodyType;
  std::size_t i = start;
  while (i < lines.size() && !finder.In(lines[i])) ++i;
  if (i >= lines.size()) {
    field.next = lines.empty() ? 0 : lines.size() - 1;
    return field;
  }
  bool named = false;
  for (++i; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (ContainsIgnoringCase(line, "Content-Disposition")) {
      std::size_t at = line.find("name=");
      field.name = at == std::string_view::npos ? std::string() : std::string(line.substr(at + 5));
      field.name.erase(std::remove(field.name.begin(), field.name.end(), '"'), field.name.end());
      named = true;
      continue;
    }
    if (named && ContainsIgnoringCase(line, "content-type")) {
      std::size_t colon = line.find(':');
      field.bodyType = BodyTypeOf(colon == std::string_view::npos ? line : line.substr(colon + 1));
      continue;
    }
    if (named && ContainsIgnoringCase(line, "content-transfer-encoding")) continue;
    if (finder.In(line)) break;
    // A value line. A "=" at the end of what came before is a soft line break.
    if (!field.value.empty() && field.value.back() == '=') field.value.pop_back();
    if (field.bodyType == kBodyOctetStream) {
      field.value.assign(line);
    } else {
      field.value.append(line);
    }
  }
  field.next = i - 1;
  std::string value;
  value.reserve(field.value.size());
  for (std::size_t k = 0; k < field.value.size(); ++k) {
    if (field.value.compare(k, 3, "=3D") == 0) {
      value += '=';
      k += 2;
    } else {
      value += field.value[k];
    }
  }
  field.value = std::move(value);
  return field;
}

// --- The address --------------------------------------------------------------------------

void ParseRESTURL(std::string_view url, TEncodeSelect charset, int addressParamCount,
                  std::unique_ptr<TDWParams>& params, TVORADIUriOptions& uri, std::string& mark) {
  uri = TVORADIUriOptions{};
  std::string_view query;
  std::size_t q = url.find('?');
  std::string path(url.substr(0, q));
  if (q != std::string_view::npos) query = url.substr(q + 1);
  if (!path.empty() && path.back() != '/') path += '/';
  if (!params) {
    params = std::make_unique<TDWParams>();
    params->Encoding = charset;
  }
  if (std::count(path.begin(), path.end(), '/') <= 1) return;
  if (path.front() == '/') {
    path.erase(0, 1);
  } else {
    path.insert(0, 1, '/');
  }

  int positional = 0;
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < path.size(); ++index) {
    std::size_t end = path.find('/', pos);
    std::string segment = PercentDecode(std::string_view(path).substr(pos, end - pos), charset);
    pos = end + 1;
    if (index <= static_cast<std::size_t>(addressParamCount)) {
      if (segment.empty()) continue;
      if (uri.ServerEvent.empty()) {
        uri.ServerEvent = UriText(segment, true);
      } else {
        uri.EventName = UriText(segment, true);
      }
      continue;
    }
    std::string name = std::to_string(positional++);
    TJSONParam* p = params->ItemsString(name);
    if (p == nullptr) {
      if (params->Count() >= kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
      TJSONParam fresh(params->Encoding);
      fresh.SetParamName(name);
      fresh.SetObjectDirection(TObjectDirection::odIN);
      fresh.SetAsString(segment);
      params->Add(std::move(fresh));
    } else {
      p->SetObjectDirection(TObjectDirection::odIN);
      p->SetAsString(segment);
    }
  }
  if (!uri.ServerEvent.empty() && uri.EventName.empty()) {
    uri.EventName = std::move(uri.ServerEvent);
    uri.ServerEvent.clear();
  }

  if (query.empty()) return;
  constexpr std::string_view kMark = "dwmark:";
  for (std::size_t pos = 0; pos <= query.size();) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(pos, end - pos);
    pos = end + 1;
    if (std::size_t at = item.find(kMark); at != std::string_view::npos) {
      mark = std::string(item.substr(at + kMark.size()));
      continue;
    }
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Items without a name all land in one parameter "undefined"; the last one wins.
      TJSONParam* p = params->ItemsString("undefined");
      if (p != nullptr) {
        p->SetObjectDirection(TObjectDirection::odIN);
        p->SetValue(InCharset(item, charset), true);
        continue;
      }
      if (params->Count() >= kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
      TJSONParam fresh(params->Encoding);
      fresh.SetParamName("undefined");
      fresh.SetObjectDirection(TObjectDirection::odIN);
      fresh.SetValue(InCharset(item, charset), true);
      params->Add(std::move(fresh));
      continue;
    }
    if (params->Count() >= kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
    TJSONParam fresh(params->Encoding);
    fresh.SetParamName(InCharset(item.substr(0, eq), charset));
    fresh.SetObjectDirection(TObjectDirection::odIN);
    fresh.SetValue(PercentDecode(item.substr(eq + 1), charset), true);
    params->Add(std::move(fresh));
  }
}

// --- The request --------------------------------------------------------------------------

TRequestParser::TRequestParser(std::string_view url, const TRequestParseSettings& settings)
    : url_(url), settings_(settings) {}

void TRequestParser::ParseRESTURL() {
  wire::ParseRESTURL(url_, settings_.charset, settings_.AddressParamCount(), params, uri, controls.mark);
}

TDWParams& TRequestParser::EnsureParams() {
  if (!params) ParseRESTURL();
  return *params;
}

void TRequestParser::AddParam(TJSONParam param) {
  if (params->Count() >= kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
  params->Add(std::move(param));
}

void TRequestParser::UriAdjust() {
  if (uri.BaseServer.empty() && uri.DataUrl.empty() && !uri.ServerEvent.empty()) {
    uri.BaseServer = uri.ServerEvent;
  } else if (!uri.BaseServer.empty() && uri.DataUrl.empty() && !uri.ServerEvent.empty() &&
             !settings_.serverContext) {
    uri.DataUrl = uri.BaseServer;
    uri.BaseServer = uri.ServerEvent;
  }
}

void TRequestParser::SetServerEventName(std::string_view text) {
  UriAdjust();
  std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    controls.serverEventUnit = std::string(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  uri.ServerEvent = UriText(text, true);
}

bool TRequestParser::ReadControl(std::string_view name, std::string_view value) {
  auto has = [name](std::string_view keyword) { return name.find(keyword) != std::string_view::npos; };
  if (has("dwwelcomemessage")) {
    controls.welcomeMessage = DecodeStrings(value);
  } else if (has("dwaccesstag")) {
    controls.accessTag = DecodeStrings(value);
  } else if (has("datacompression")) {
    controls.dataCompression = StringToBoolean(value);
  } else if (has("dwencodestrings")) {
    controls.encodeStrings = StringToBoolean(value);
  } else if (has("dwusecript")) {
    controls.useCript = StringToBoolean(value);
  } else if (has("dwassyncexec") && !controls.assyncExec) {
    controls.assyncExec = StringToBoolean(value);
  } else if (has("binaryrequest")) {
    controls.binaryRequest = StringToBoolean(value);
  } else if (has("binarycompatiblemode")) {
    controls.binaryCompatibleMode = StringToBoolean(value);
  } else if (has("dwconnectiondefs")) {
    std::string json = RecordText(value);
    if (TrimControlsAndSpaces(json).empty()) {
      controls.connectionDefs.reset();
    } else {
      controls.connectionDefs = TConnectionDefs::FromJSON(json);
    }
  } else if (has("dwservereventname")) {
    SetServerEventName(RecordText(value));
  } else {
    return false;
  }
  return true;
}

void TRequestParser::ScanHeaders(std::string_view headerBlock) {
  std::string_view line;
  for (CrLfLines lines(headerBlock); lines.Next(line);) {
    std::size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view{} : TrimControlsAndSpaces(line.substr(0, colon));
    std::string_view value = TrimControlsAndSpaces(colon == std::string_view::npos ? line : line.substr(colon + 1));
    std::string lowerName = LowerAscii(name);
    if (ReadControl(lowerName, value)) continue;
    if (name.empty() && TrimControlsAndSpaces(line).empty()) continue;

    EnsureParams();
    // The value is the line without the header's name and colon, wherever they occur in it.
    std::string text = ValidUtf8(line);
    RemoveAll(text, std::string(name) + ":");
    std::string_view trimmed = TrimControlsAndSpaces(text);
    TJSONParam param(params->Encoding);
    param.SetObjectDirection(TObjectDirection::odIN);
    param.SetParamName(ValidUtf8(lowerName));
    if (ContainsIgnoringCase(trimmed, kRecordMarker)) {
      param.FromJSON(trimmed);
    } else {
      param.SetAsString(trimmed);
    }
    AddParam(std::move(param));
  }
}

void TRequestParser::ReadControlsFromParams(bool bodyRequest) {
  if (!params) return;
  TDWParams& list = *params;
  auto text = [&list](std::string_view name) -> std::optional<std::string> {
    const TJSONParam* p = list.ItemsString(name);
    if (p == nullptr) return std::nullopt;
    return p->AsString();
  };
  if (auto v = text("dwwelcomemessage")) controls.welcomeMessage = DecodeStrings(*v);
  if (auto v = text("dwaccesstag")) controls.accessTag = DecodeStrings(*v);
  if (auto v = text("datacompression")) controls.dataCompression = StringToBoolean(*v);
  if (auto v = text("dwencodestrings")) controls.encodeStrings = StringToBoolean(*v);
  if (auto v = text("dwusecript")) controls.useCript = StringToBoolean(*v);
  if (bodyRequest && !controls.assyncExec) {
    if (auto v = text("dwassyncexec")) controls.assyncExec = StringToBoolean(*v);
  }
  if (const TJSONParam* p = list.ItemsString("BinaryCompatibleMode")) {
    controls.binaryCompatibleMode = bodyRequest ? StringToBoolean(p->AsString()) : p->AsBoolean();
  }
  if (const TJSONParam* p = list.ItemsString("dwservereventname"); p != nullptr && (bodyRequest || !p->IsNull())) {
    std::string name = p->AsString();
    std::size_t dot = name.find('.');
    std::string compared = LowerAscii(dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1));
    if (compared != uri.ServerEvent) {
      UriAdjust();
      uri.ServerEvent = UriText(bodyRequest ? name : DecodeStrings(name), true);
    }
  }
}

void TRequestParser::AddBodyField(std::string_view rawName, std::string_view rawValue) {
  EnsureParams();
  // The body is single-byte text in the devices' code page.
  std::string name = LowerAscii(Cp1252ToUtf8(rawName));
  std::string value = Cp1252ToUtf8(rawValue);
  TJSONParam* existing = name.empty() ? nullptr : params->ItemsString(name);
  TJSONParam fresh(params->Encoding);
  TJSONParam& p = existing != nullptr ? *existing : fresh;
  p.SetObjectDirection(TObjectDirection::odIN);
  p.SetParamName(name);
  if (ContainsIgnoringCase(value, kRecordMarker)) {
    p.FromJSON(value);
  } else {
    p.SetAsString(value);
  }
  if (existing == nullptr) AddParam(std::move(fresh));
}

void TRequestParser::ScanBody(const TBodyLines& lines, int bodyType, std::string_view boundary) {
  const std::string serverEventBefore = uri.ServerEvent;
  ReadControlsFromParams(true);

  // "name:value" lines are looked up by name (the first line of a name wins, names compared
  // ignoring case); the index is built once, on first use.
  std::unordered_map<std::string, std::size_t> firstOfName;
  bool indexed = false;
  auto valueOf = [&](std::string_view name) -> std::string_view {
    if (!indexed) {
      indexed = true;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        std::size_t c = lines[k].find(':');
        if (c != std::string_view::npos && c > 0) firstOfName.try_emplace(LowerAscii(lines[k].substr(0, c)), k);
      }
    }
    std::size_t k = firstOfName.at(LowerAscii(name));
    return lines[k].substr(lines[k].find(':') + 1);
  };

  // The last line is never examined: in a multipart body it is the closing delimiter.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    std::string name;
    std::string value;
    int fieldType = bodyType;
    if (colon != std::string_view::npos && colon > 0) {
      name = std::string(line.substr(0, colon));
      value = std::string(valueOf(name));
    } else {
      TMultipartField field = ReadParams(lines, i, boundary, bodyType);
      name = std::move(field.name);
      value = std::move(field.value);
      fieldType = field.bodyType;
      i = std::max(i, field.next);
    }

    if (EqualsIgnoringCase(name, "binarydata") && fieldType == kBodyOctetStream) {
      if (value.size() >= 12) {  // the record count of the stream's header
        std::uint32_t count = 0;
        std::memcpy(&count, value.data() + 8, sizeof count);
        if (count > static_cast<std::uint32_t>(kMaxRequestParams)) {
          throw RequestLimitError("Too many parameters in the request");
        }
      }
      EnsureParams().LoadFromStream(value);
      if (params->Count() > kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
      ReadControlsFromParams(true);
      continue;
    }
    if (ReadControl(LowerAscii(name), value)) continue;
    if (name.empty() && value.empty()) {
      if (TrimControlsAndSpaces(line).empty()) continue;
      value = std::string(line);
    }
    AddBodyField(name, value);
  }
  if (uri.ServerEvent.empty()) uri.ServerEvent = serverEventBefore;
}

}  // namespace tolvanor::wire
