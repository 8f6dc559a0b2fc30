#include "service/error_page.h"

#include "wire/cp1252.h"

namespace tolvanor::service {
namespace {

constexpr std::string_view kDefaultTitle = "(404) The address you are looking for does not exist";
constexpr std::string_view kDefaultBody = "404";
constexpr std::string_view kDefaultFooter = "Take me back to <a href=\"./\">Home DUDU Vadududi";

// Blue page, white text, the big heading centred; the footer line sits near the bottom on
// screens from 480 pixels wide, the heading grows from 768 pixels.
constexpr std::string_view kStyle =
    "  <style type=\"text/css\">"
    "html, body {margin: 0; padding: 0; height: 100%;}"
    " body {font-family: sans-serif; background-color: #2D72D9; color: #fff;}"
    " .error-container {text-align: center; height: 100%;}"
    " h1 {margin: 0; font-size: 130px; line-height: 130px; font-weight: 300;}"
    " @media (min-width: 480px) {"
    ".error-container {position: relative; top: 50%; height: initial; transform: translateY(-50%);}"
    " .return {position: absolute; width: 100%; bottom: 30px;}}"
    " @media (min-width: 768px) {h1 {font-size: 220px; line-height: 220px;}}"
    " .return {color: rgba(255, 255, 255, 0.6); font-weight: 400; letter-spacing: -0.04em; margin: 0;}"
    " a {color: #fff; text-decoration: none; border-bottom: 1px solid rgba(255, 255, 255, 0.6);"
    " transition: border-color 0.1s;}"
    " a:hover {border-bottom-color: #fff;}"
    "  </style></head>";

}  // namespace

std::string Get404Error(std::string_view title, std::string_view body, std::string_view footer) {
  if (title.empty()) title = kDefaultTitle;
  if (body.empty()) body = kDefaultBody;
  if (footer.empty()) footer = kDefaultFooter;
  std::string page;
  page.reserve(kStyle.size() + 512);
  page += "<!DOCTYPE html><html><head>  <meta charset=\"utf-8\">  <meta http-equiv=\"X-UA-Compatible\" "
          "content=\"IE=edge\">  <title>";
  page += title;
  page += "</title>";
  page += kStyle;
  page += "<body><div class=\"error-container\">  <h1>";
  page += body;
  page += "</h1>  <p class=\"return\">";
  page += footer;
  page += "</a></p></div></body></html>";
  return page;
}

void WriteError(RequestContext& context, const std::string& errorMessage, std::string_view title,
                std::string_view body, std::string_view footer) {
  context.outHeaders = errorMessage;
  context.outBody = wire::Utf8ToCp1252(Get404Error(title, body, footer));
}

void WriteError(RequestContext& context, std::string& errorMessage, std::string_view headerLine,
                std::string_view text) {
  if (!headerLine.empty()) {
    errorMessage = headerLine;
    context.outHeaders = errorMessage;
  }
  context.outBody = wire::Utf8ToCp1252(text);
}

}  // namespace tolvanor::service
