#include "wire/request_address.h"

#include <algorithm>

#include "wire/ascii.h"
#include "wire/request_limits.h"
#include "wire/utf8.h"

namespace tolvanor::wire {
namespace {

std::string InCharset(std::string_view bytes, TEncodeSelect charset) {
  if (charset == TEncodeSelect::esUtf8) return ValidUtf8(bytes);
  std::string out(bytes);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

}  // namespace

std::string UriText(std::string_view text, bool dropSlash) {
  if (dropSlash && !text.empty() && text.front() == '/') text.remove_prefix(1);
  return LowerAscii(text);
}

void RemoveAll(std::string& text, std::string_view what) {
  if (what.empty()) return;
  std::size_t at = text.find(what);
  if (at == std::string::npos) return;
  // In place: what follows each occurrence moves left over it; the search goes on in the part
  // not yet moved, so only occurrences of the original text are removed.
  std::size_t write = at;
  for (std::size_t read = at + what.size();; read = at + what.size()) {
    at = text.find(what, read);
    std::size_t end = at == std::string::npos ? text.size() : at;
    std::char_traits<char>::move(text.data() + write, text.data() + read, end - read);
    write += end - read;
    if (at == std::string::npos) break;
  }
  text.resize(write);
}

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
      int hi = HexDigitValue(text[i + 1]);
      int lo = HexDigitValue(text[i + 2]);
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

}  // namespace tolvanor::wire
