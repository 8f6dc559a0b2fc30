#include "service/auth.h"

#include "service/error_page.h"
#include "wire/ascii.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {
namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

void PrepareBasicAuth(std::string_view authentication, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  // Every "basic" (any case) is cut out, wherever it stands; without one there is nothing.
  // The usual header ("Basic " and the token) is read where it lies.
  std::string rest;
  std::size_t runStart = 0;
  std::size_t found = 0;
  std::string_view before;
  for (std::size_t i = 0; i + 5 <= authentication.size();) {
    if (wire::LowerAsciiChar(authentication[i]) == 'b' && wire::EqualsIgnoringCase(authentication.substr(i, 5), "basic")) {
      if (found == 0) before = authentication.substr(0, i);
      if (found > 0 || !wire::TrimControlsAndSpaces(before).empty()) rest.append(authentication.substr(runStart, i - runStart));
      i += 5;
      runStart = i;
      ++found;
    } else {
      ++i;
    }
  }
  if (found == 0) return;
  std::string_view token;
  if (found == 1 && wire::TrimControlsAndSpaces(before).empty()) {
    token = wire::TrimControlsAndSpaces(authentication.substr(runStart));  // blanks before "basic" are trimmed anyway
  } else {
    rest.append(authentication.substr(runStart));
    token = wire::TrimControlsAndSpaces(rest);
  }
  std::string decoded = wire::DecodeStrings(token);
  std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    password = std::move(decoded);
    return;
  }
  user.assign(decoded, 0, colon);
  password.assign(decoded, colon + 1);
}

bool SameCredential(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    char e = expected.empty() ? '\0' : expected[i % expected.size()];
    diff |= static_cast<unsigned char>(given[i] ^ e);
  }
  return diff == 0;
}

std::string AuthDialogHeader(std::string_view realm) {
  // "WWW-Authenticate: %s realm="%s", %s charset="UTF-8"" with "Basic", the realm and "".
  std::string line = "WWW-Authenticate: Basic realm=\"";
  line += realm;
  line += "\",  charset=\"UTF-8\"";
  return line;
}

void WriteAuthFailure(RequestContext& context, const TRDWAuthOptionBasic& options, std::string& errorMessage) {
  const std::string customPage = JoinLines(options.CustomAuthErrorPage);
  if (options.AuthDialog) {
    errorMessage = AuthDialogHeader(options.CustomDialogAuthMessage);
    if (!customPage.empty()) {
      WriteError(context, errorMessage, errorMessage, customPage);
    } else {
      WriteError(context, errorMessage, options.Custom404TitleMessage, options.Custom404BodyMessage,
                 options.Custom404FooterMessage);
    }
    return;
  }
  WriteError(context, errorMessage, "", customPage.empty() ? "HTTP/1.1 401 Unauthorized" : customPage);
}

std::string CORSHeaderLines(const std::vector<std::string>& customHeaders) {
  if (customHeaders.empty()) return "Access-Control-Allow-Origin: *";
  std::string lines;
  for (const auto& entry : customHeaders) {
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (!lines.empty()) lines += "\r\n";
    lines += entry.substr(0, eq);
    lines += ": ";
    lines += entry.substr(eq + 1);
  }
  return lines;
}

}  // namespace tolvanor::service
