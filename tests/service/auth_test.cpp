// Credentials, error page, CORS lines and content types: the pieces the intake composes.
#include "service/auth.h"

#include <gtest/gtest.h>

#include "service/error_page.h"
#include "service/static_files.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {
namespace {

TEST(PrepareBasicAuth, SchemeWordAnyCaseSplitAtTheFirstColon) {
  struct Case {
    std::string header, user, password;
  };
  const std::vector<Case> cases = {
      {"Basic " + wire::EncodeStrings("ana:s3cret"), "ana", "s3cret"},
      {"BASIC " + wire::EncodeStrings("ana:a:b:"), "ana", "a:b:"},
      {"  bAsIc\t" + wire::EncodeStrings("ana:") + " ", "ana", ""},
      {"Basic " + wire::EncodeStrings("nocolon"), "", "nocolon"},
      {"Basic " + wire::EncodeStrings("jos\xC3\xA9:\xC3\xA9"), "jos\xC3\xA9", "\xC3\xA9"},
      {"Bearer " + wire::EncodeStrings("ana:s3cret"), "", ""},
      {"basicBasic" + wire::EncodeStrings("ab:cd") + "BASIC", "ab", "cd"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string user = "stale", password = "stale";
    PrepareBasicAuth(c.header, user, password);
    EXPECT_EQ(user, c.user) << c.header;
    EXPECT_EQ(password, c.password) << c.header;
  }
  EXPECT_TRUE(SameCredential("qolvy", "qolvy"));
  EXPECT_FALSE(SameCredential("Qolvy", "qolvy"));
  EXPECT_FALSE(SameCredential("qolvy", "qolvyy"));
  EXPECT_FALSE(SameCredential("x", ""));
  EXPECT_TRUE(SameCredential("", ""));
}

TEST(ErrorPage, TheThreeTextsInTheirPlacesAndTheDefaults) {
  const std::string page = Get404Error("T", "B", "F");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html><html><head>  <meta charset=\"utf-8\">  <meta http-equiv=\"X-UA-Compatible\" "
                               "content=\"IE=edge\">  <title>T</title>  <style type=\"text/css\">"));
  EXPECT_TRUE(page.ends_with("  </style></head><body><div class=\"error-container\">  <h1>B</h1>  <p class=\"return\">F"
                             "</a></p></div></body></html>"));
  EXPECT_NE(page.find("#2D72D9"), std::string::npos);
  EXPECT_EQ(Get404Error("", "", ""), Get404Error("(404) The address you are looking for does not exist", "404",
                                                 "Take me back to <a href=\"./\">Home DUDU Vadududi"));
}

TEST(WriteError, HeaderLineAndBody) {
  RequestContext ctx;
  ctx.outHeaders = "X-Frame-Options: DENY";
  std::string error = "HTTP/1.1 401 Unauthorized";
  WriteError(ctx, error, "", "página");
  EXPECT_EQ(ctx.outHeaders, "X-Frame-Options: DENY");
  EXPECT_EQ(ctx.outBody, "p\xE1gina");  // Windows-1252
  WriteError(ctx, error, "WWW-Authenticate: x", "t");
  EXPECT_EQ(error, "WWW-Authenticate: x");
  EXPECT_EQ(ctx.outHeaders, "WWW-Authenticate: x");
  EXPECT_EQ(AuthDialogHeader("Protected Space..."),
            "WWW-Authenticate: Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
}

TEST(CORS, LinesFromNameValueSettings) {
  EXPECT_EQ(CORSHeaderLines({}), "Access-Control-Allow-Origin: *");
  EXPECT_EQ(CORSHeaderLines({"A=1", "broken", "B=x=y"}), "A: 1\r\nB: x=y");
}

TEST(GetMIMEType, FirstTableInOrderThenTheStandardOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html"},   {"a.PHP", "text/php"},          {"logo.png", "image/png"},
      {"favicon.ico", "image/ico"},  {"x.jpg", "image/jpg"},         {"app.js", "application/javascript"},
      {"data.json", "application/javascript"},  // ".JS" comes first
      {"doc.pdf", "application/pdf"}, {"s.css", "text/css"},         {"a.html.zip", "text/html"},
      {"notes.txt", "text/plain"},   {"p.jpeg", "image/jpeg"},       {"x.unknownext", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(GetMIMEType(name), type) << name;
}

}  // namespace
}  // namespace tolvanor::service
