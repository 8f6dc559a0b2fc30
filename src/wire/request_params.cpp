/*
 * Gathers one request's parameters, address parts and control values into a TRequestParser. Header
 * lines and body lines are each matched first against the control names in ReadControl. Lines that
 * are not controls become odIN parameters in the list, which EnsureParams creates through
 * ParseRESTURL on first need. Parameters reach the list through AddParam, AddText or
 * LoadFromStream, and each route is checked against kMaxRequestParams. The server-events name is
 * written through UriAdjust, which reshuffles the address parts before a new name is stored, and
 * ScanBody restores the earlier name if the body leaves it empty.
 */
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

}  // namespace

std::string RecordText(std::string_view value) {
  // Only text starting with "{" or "[" is treated as a record; anything else, an empty value
  // included, gives empty text without any parsing.
  if (value.empty() || (value.front() != '{' && value.front() != '[')) return {};
  if (ReadRootMembers(value).empty()) return {};  // also checks the whole text is JSON
  std::string_view cut = CutValue(value);
  // A cut value that is empty or the literal null, in any case, also gives empty text, so callers
  // see an absent value and a null one alike.
  if (cut.empty() || EqualsIgnoringCase(cut, "null")) return {};
  return DecodeStrings(cut);
}

// --- The request --------------------------------------------------------------------------

TRequestParser::TRequestParser(std::string_view url, const TRequestParseSettings& settings)
    : url_(url), settings_(settings) {}

void TRequestParser::ParseRESTURL() {
  // The address parameter count comes from the settings: with a server context and no data routes
  // it is 1 + 1 + 0 = 2.
  wire::ParseRESTURL(url_, settings_.charset, settings_.AddressParamCount(), params, uri, controls.mark);
}

TDWParams& TRequestParser::EnsureParams() {
  // The address is parsed once, the first time any step needs the list; later calls return that
  // same list.
  if (!params) ParseRESTURL();
  return *params;
}

void TRequestParser::CheckRoomForParam() const {
  // At 10000 items the next addition throws, so the list cannot pass kMaxRequestParams this way;
  // the list must already exist when this is called.
  if (params->Count() >= kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
}

void TRequestParser::AddParam(TJSONParam param) {
  CheckRoomForParam();
  params->Add(std::move(param));
}

void TRequestParser::UriAdjust() {
  // Case one: with no base server or data URL yet, the current server-events name becomes the base
  // server. Case two, only without a server context: BaseServer "a" and ServerEvent "b" give
  // DataUrl "a" and BaseServer "b". ServerEvent itself is left for the caller to overwrite.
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
  // Only the first dot splits: "u.ev.x" gives the unit "u" and the name "ev.x". Without a dot the
  // stored unit is left as it was.
  std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    controls.serverEventUnit = std::string(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  uri.ServerEvent = UriText(text, true);
}

bool TRequestParser::ReadControl(std::string_view name, std::string_view value) {
  auto has = [name](std::string_view keyword) { return name.find(keyword) != std::string_view::npos; };
  // Every control name below contains one of these: ordinary headers are passed over with
  // three searches instead of ten.
  if (!has("dw") && !has("datacompression") && !has("binary")) return false;
  // Keywords are searched anywhere in the name, so the first branch whose keyword occurs wins; a
  // name containing two keywords is read by the earlier branch.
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
    // A value that is not a record, is null or holds only blanks clears any earlier connection
    // definitions instead of being parsed.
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
  // These buffers are reused from line to line, so that each header does not allocate its own.
  std::string lowerName;
  std::string nameAndColon;
  for (CrLfLines lines(headerBlock); lines.Next(line);) {
    std::size_t colon = line.find(':');
    // A line without a colon has an empty name, and the whole line is its value.
    std::string_view name = colon == std::string_view::npos ? std::string_view{} : TrimControlsAndSpaces(line.substr(0, colon));
    std::string_view value = TrimControlsAndSpaces(colon == std::string_view::npos ? line : line.substr(colon + 1));
    lowerName.assign(name);
    for (char& c : lowerName) c = LowerAsciiChar(c);
    if (ReadControl(lowerName, value)) continue;
    // Blank lines add nothing. A non-blank line without a colon goes on to become a parameter with
    // an empty name.
    if (name.empty() && TrimControlsAndSpaces(line).empty()) continue;

    EnsureParams();
    // The value is the line without the header's name and colon, wherever they occur in it.
    std::string text = ValidUtf8(line);
    nameAndColon.assign(name).push_back(':');
    // For "X-Id: 42" the text "X-Id:" is removed, leaving " 42", which is then trimmed to "42".
    RemoveAll(text, nameAndColon);
    std::string_view trimmed = TrimControlsAndSpaces(text);
    if (!ContainsIgnoringCase(trimmed, kRecordMarker)) {
      // A plain text: built only if something reads it.
      CheckRoomForParam();
      // The tail is cut before the head: erasing the head first would shift the characters that
      // trimmed's offsets are measured against.
      text.erase(static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
      text.erase(0, static_cast<std::size_t>(trimmed.data() - text.data()));
      params->AddText(ValidUtf8(lowerName), std::move(text));
      continue;
    }
    // A value shaped like a record is parsed into a full parameter under the lower-cased header
    // name.
    TJSONParam param(params->Encoding);
    param.SetObjectDirection(TObjectDirection::odIN);
    param.SetParamName(ValidUtf8(lowerName));
    param.FromJSON(trimmed);
    AddParam(std::move(param));
  }
}

void TRequestParser::ReadControlsFromParams(bool bodyRequest) {
  // When no step has made the list yet, there are no parameters to read controls from.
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
  // dwassyncexec counts only for body requests, and only while it is still off.
  if (bodyRequest && !controls.assyncExec) {
    if (auto v = text("dwassyncexec")) controls.assyncExec = StringToBoolean(*v);
  }
  if (const TJSONParam* p = list.ItemsString("BinaryCompatibleMode")) {
    // Body requests read the flag from its text; other requests use the parameter's own boolean
    // value.
    controls.binaryCompatibleMode = bodyRequest ? StringToBoolean(p->AsString()) : p->AsBoolean();
  }
  // In GET and DELETE requests a null parameter leaves the name unchanged; body requests take it
  // regardless.
  if (const TJSONParam* p = list.ItemsString("dwservereventname"); p != nullptr && (bodyRequest || !p->IsNull())) {
    std::string name = p->AsString();
    std::size_t dot = name.find('.');
    std::string compared = LowerAscii(dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1));
    // Only the part after the first dot, lower-cased, is compared: "Unit1.Ping" against a stored
    // "ping" matches and leaves the address untouched.
    if (compared != uri.ServerEvent) {
      UriAdjust();
      uri.ServerEvent = UriText(bodyRequest ? name : DecodeStrings(name), true);
    }
  }
}

void TRequestParser::AddBodyField(std::string_view rawName, std::string_view rawValue, std::string* body) {
  EnsureParams();
  // The body is single-byte text in the devices' code page (plain ASCII, the usual case, is
  // the same in UTF-8 and is kept as it is).
  std::string name = LowerAscii(Cp1252ToUtf8(rawName));
  // Pure ASCII reads the same in the code page and in UTF-8, so the value is used where it lies
  // and `body` still holds it.
  const bool ascii = std::all_of(rawValue.begin(), rawValue.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string converted;
  if (!ascii) {
    converted = Cp1252ToUtf8(rawValue);
    // A converted value no longer lies in the body, so the storage FromJSON may take becomes the
    // converted copy.
    body = &converted;
  }
  const std::string_view value = ascii ? rawValue : std::string_view(converted);
  // A named field that repeats an existing parameter overwrites it in place instead of adding one,
  // so repeats do not count against the limit. A field with an empty name always adds a parameter.
  TJSONParam* existing = name.empty() ? nullptr : params->ItemsString(name);
  TJSONParam fresh(params->Encoding);
  TJSONParam& p = existing != nullptr ? *existing : fresh;
  p.SetObjectDirection(TObjectDirection::odIN);
  p.SetParamName(name);
  if (ContainsIgnoringCase(value, kRecordMarker)) {
    p.FromJSON(value, body);
  } else {
    p.SetAsString(value);
  }
  if (existing == nullptr) AddParam(std::move(fresh));
}

void TRequestParser::ScanBody(std::string body, BodyKind bodyType, std::string_view boundary) {
  // The lines view the body's text, so the body stays untouched until the last field's value may
  // take its storage.
  const TBodyLines lines = CreateStrings(body, boundary);
  const std::string serverEventBefore = uri.ServerEvent;
  // Controls already in the list from the address and the headers are read first, under the body
  // rules.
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
    // Every name passed here came from a line with a colon past position 0, so the look-up always
    // finds an entry.
    std::size_t k = firstOfName.at(LowerAscii(name));
    return lines[k].substr(lines[k].find(':') + 1);
  };

  std::string scratch;  // a field value of several lines
  // The last line is never examined: in a multipart body it is the closing delimiter.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    std::string name;
    std::string_view value;  // in the body or in `scratch`
    BodyKind fieldType = bodyType;
    if (colon != std::string_view::npos && colon > 0) {
      name = std::string(line.substr(0, colon));
      value = valueOf(name);
    } else {
      // Any other line starts a multipart field, which ReadParams reads from line i onward; its
      // value may lie in `scratch` instead of the body.
      TMultipartField field = ReadParams(lines, i, boundary, bodyType, scratch);
      name = std::move(field.name);
      value = field.value;
      fieldType = field.bodyType;
      // The index only moves forward, and the loop's ++i then starts the next pass at field.next +
      // 1.
      i = std::max(i, field.next);
    }

    if (EqualsIgnoringCase(name, "binarydata") && fieldType == kBodyOctetStream) {
      // The count sits in bytes 8 to 11 and is read in host byte order. A count above
      // kMaxRequestParams is refused before anything is loaded.
      if (value.size() >= 12) {  // the record count of the stream's header
        std::uint32_t count = 0;
        std::memcpy(&count, value.data() + 8, sizeof count);
        if (count > static_cast<std::uint32_t>(kMaxRequestParams)) {
          throw RequestLimitError("Too many parameters in the request");
        }
      }
      EnsureParams().LoadFromStream(value);
      // The count is checked again after loading, because the list may already hold parameters
      // from the address and the headers.
      if (params->Count() > kMaxRequestParams) throw RequestLimitError("Too many parameters in the request");
      // Controls carried inside the stream are read the same way as those of other parameters.
      ReadControlsFromParams(true);
      continue;
    }
    if (ReadControl(LowerAscii(name), value)) continue;
    // For a field with neither name nor value, a blank line is skipped; otherwise the raw line
    // becomes the value of a parameter with no name.
    if (name.empty() && value.empty()) {
      if (TrimControlsAndSpaces(line).empty()) continue;
      value = line;
    }
    // The last field read may take the body's room for its value: nothing reads the body after
    // it (the body's lines view it no longer then).
    const bool last = i + 2 >= lines.size();
    AddBodyField(name, value, last ? &body : nullptr);
  }
  // A body that clears the server-events name gets back the name that was set before the body was
  // read.
  if (uri.ServerEvent.empty()) uri.ServerEvent = serverEventBefore;
}

}  // namespace tolvanor::wire
