// Reply composition as a table: what became of a request (its kind, status, JSON mode, result,
// welcome check) and the controls it sent (event named, "binaryrequest", "datacompression")
// against the status, content type and body bytes devices get.
#include "service/intake_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/compression.h"
#include "wire/strict_escape.h"

namespace tolvanor::service {
namespace {

using wire::TJsonMode;
using TKind = TIntakeOutcome::TKind;

// How the body carries the reply.
enum class TForm {
  kText,              // the bytes as they stand (the text in the devices' code page)
  kCompressedText,    // zlib payload of the text in UTF-8
  kEscapedText,       // the text strictly escaped, uncompressed
  kStream,            // the binary stream of the output parameters
  kCompressedStream,  // that stream compressed
};

// Builds a dispatched or other outcome from the four fields every row varies; the welcome fields
// and the content type keep the struct's defaults unless one of the helpers below sets them.
TIntakeOutcome Outcome(TKind kind, TJsonMode mode, int status, std::string json) {
  TIntakeOutcome outcome;
  outcome.kind = kind;
  outcome.jsonMode = mode;
  outcome.status = status;
  outcome.replyJson = std::move(json);
  return outcome;
}
// The two JSON modes of a dispatched request: Dataware wraps the result in the PARAMS/RESULT
// envelope, and Pure sends it as it stands.
TIntakeOutcome Dataware(int status, std::string json) { return Outcome(TKind::kDispatched, TJsonMode::jmDataware, status, std::move(json)); }
TIntakeOutcome Pure(int status, std::string json) { return Outcome(TKind::kDispatched, TJsonMode::jmPureJSON, status, std::move(json)); }
// The error holds quotes and a colon, so the strictly escaped refusal in the table shows both
// kinds of escape.
TIntakeOutcome WelcomeRefused(TIntakeOutcome outcome) {
  outcome.welcomeAccepted = false;
  outcome.welcomeError = "Refused: \"hi\"";
  return outcome;
}
// A content type set by the dispatcher. The table expects it kept for a dispatched pure reply and
// replaced by application/json for an acknowledged one.
TIntakeOutcome WithContentType(TIntakeOutcome outcome, std::string type) {
  outcome.contentType = std::move(type);
  return outcome;
}
// The three controls in table order: event named, binaryrequest, datacompression. keepText keeps
// its default here, and the loop below compares that default against false.
TReplyControls Controls(bool eventNamed, bool binary, bool compressed) {
  return {.eventNamed = eventNamed, .binaryRequest = binary, .dataCompression = compressed};
}

// Undoes the zlib compression of a body. The result is either compared with the row's text or
// loaded as a parameter stream.
std::string Inflate(std::string_view body) {
  std::string out;
  wire::ZDecompressStream(body, out);
  return out;
}

// Each row is composed twice, once keeping the text and once letting the body take it. The checks
// cover status, content type and, by the row's form, the body bytes.
TEST(IntakeReply, EveryFormByModeBinaryCompressionAndError) {
  // The request's list: one parameter it sent, one the handler wrote back.
  auto makeParams = [] {
    // Each call to ComposeReply gets a fresh list, so neither composition depends on what the
    // other did to its list.
    wire::TDWParams params;
    // An input parameter. The stream cases expect it left out, since the decoded stream holds one
    // parameter.
    params.CreateParam("codcli", "42").SetObjectDirection(wire::TObjectDirection::odIN);
    // The output parameter, with a non-ASCII letter in its value. The stream cases read it back
    // unchanged.
    params.CreateParam("ECHO", "olá").SetObjectDirection(wire::TObjectDirection::odOUT);
    return params;
  };
  // The output parameter as PARAMS carries it: the string-record form with the value
  // Base64-encoded. The input parameter has no entry.
  const std::string echo =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
      "\"ECHO\":\"b2zDoQ==\"}";
  // The caller passes the result already in its final form, quoted text or raw JSON. For example,
  // the plain result abc is passed as "abc".
  auto paramsResult = [&echo](std::string_view result) {
    return "{\"PARAMS\":[" + echo + "], \"RESULT\":[" + std::string(result) + "]}";
  };
  const std::string refusal = "Refused\\u003A \\\"hi\\\"";  // the welcome error, strictly escaped
  // The content type of every row except the home page (text/html), a refused address (none) and a
  // dispatcher's own type.
  const std::string json = "application/json";
  // A result that is not JSON, with quotes of its own: quoted, not escaped.
  const std::string failed = "fail: \"x\"";
  // One pair of quotes is added around the failure text, and its inner quotes stay bare.
  const std::string failedText = paramsResult("\"fail: \"x\"\"");

  // One row: the input outcome and controls, then the expected status, body form, text and content
  // type. The text is empty for the stream forms.
  struct Case {
    const char* name;
    TIntakeOutcome outcome;
    TReplyControls controls;
    int status;
    TForm form;
    std::string text;  // kText: the exact body
    std::string contentType;
  };
  // Dataware binary replies come back 200 whatever the handler said (500 or 403 become 200). Pure
  // binary keeps 500 or 401. A compressed reply with a status other than 200 is escaped text, not
  // zlib. The row "dataware error binary compressed" stays a compressed stream because its status
  // is already 200. Acknowledged and file outcomes ignore the binary and compression controls
  // where the table shows it.
  const std::vector<Case> cases = {
      // PARAMS/RESULT mode x binary x compression x (no error, error status, refused welcome).
      {"dataware", Dataware(200, "abc"), Controls(true, false, false), 200, TForm::kText, paramsResult("\"abc\""), json},
      {"dataware compressed", Dataware(200, "abc"), Controls(true, false, true), 200, TForm::kCompressedText, paramsResult("\"abc\""), json},
      {"dataware binary", Dataware(200, "abc"), Controls(true, true, false), 200, TForm::kStream, "", json},
      {"dataware binary compressed", Dataware(200, "abc"), Controls(true, true, true), 200, TForm::kCompressedStream, "", json},
      {"dataware error", Dataware(500, failed), Controls(true, false, false), 500, TForm::kText, failedText, json},
      {"dataware error compressed", Dataware(500, failed), Controls(true, false, true), 500, TForm::kEscapedText, failedText, json},
      {"dataware error binary: 200", Dataware(500, failed), Controls(true, true, false), 200, TForm::kStream, "", json},
      {"dataware error binary compressed: 200", Dataware(500, failed), Controls(true, true, true), 200, TForm::kCompressedStream, "", json},
      {"dataware welcome refused", WelcomeRefused(Dataware(200, "no")), Controls(true, false, false), 200, TForm::kText, refusal, json},
      {"dataware welcome refused compressed", WelcomeRefused(Dataware(200, "no")), Controls(true, false, true), 200, TForm::kCompressedText, refusal, json},
      {"dataware welcome refused binary", WelcomeRefused(Dataware(403, "no")), Controls(true, true, false), 200, TForm::kStream, "", json},
      {"dataware welcome refused binary compressed", WelcomeRefused(Dataware(403, "no")), Controls(true, true, true), 200, TForm::kCompressedStream, "", json},
      // Pure JSON mode: the result as it is; binary keeps the handler's status.
      {"pure", Pure(200, "{\"nome\":\"José\"}"), Controls(true, false, false), 200, TForm::kText, "{\"nome\":\"Jos\xE9\"}", json},
      {"pure compressed", Pure(200, "{\"nome\":\"José\"}"), Controls(true, false, true), 200, TForm::kCompressedText, "{\"nome\":\"José\"}", json},
      {"pure binary", Pure(200, "{}"), Controls(true, true, false), 200, TForm::kStream, "", json},
      {"pure binary compressed", Pure(200, "{}"), Controls(true, true, true), 200, TForm::kCompressedStream, "", json},
      {"pure error", Pure(500, "boom {x}: y"), Controls(true, false, false), 500, TForm::kText, "boom {x}: y", json},
      {"pure error compressed", Pure(500, "boom {x}: y"), Controls(true, false, true), 500, TForm::kEscapedText, "boom {x}: y", json},
      {"pure error binary", Pure(500, "boom {x}: y"), Controls(true, true, false), 500, TForm::kStream, "", json},
      {"pure error binary compressed", Pure(500, "boom {x}: y"), Controls(true, true, true), 500, TForm::kEscapedText, "boom {x}: y", json},
      {"pure welcome refused", WelcomeRefused(Pure(200, "")), Controls(true, false, false), 200, TForm::kText, refusal, json},
      {"pure welcome refused compressed", WelcomeRefused(Pure(200, "")), Controls(true, false, true), 200, TForm::kCompressedText, refusal, json},
      {"pure welcome refused binary", WelcomeRefused(Pure(200, "")), Controls(true, true, false), 200, TForm::kStream, "", json},
      {"pure welcome refused binary compressed", WelcomeRefused(Pure(401, "")), Controls(true, true, true), 401, TForm::kEscapedText, refusal, json},
      // The texts around them.
      {"a quoted result is not quoted twice", Dataware(200, "\"q\""), Controls(true, false, false), 200, TForm::kText, paramsResult("\"q\""), json},
      {"an object result goes in as it is", Dataware(200, "{\"a\":1}"), Controls(true, false, false), 200, TForm::kText, paramsResult("{\"a\":1}"), json},
      {"a blank pure result is an empty object", Pure(200, " "), Controls(true, false, false), 200, TForm::kText, "{}", json},
      {"a dispatcher's content type", WithContentType(Pure(200, "x"), "text/plain"), Controls(true, false, false), 200, TForm::kText, "x", "text/plain"},
      {"no event: no text", Dataware(404, "Event not found..."), Controls(false, false, false), 404, TForm::kText, "", json},
      {"no event, compressed error", Dataware(404, "Event not found..."), Controls(false, false, true), 404, TForm::kEscapedText, "", json},
      {"home page", Outcome(TKind::kHomePage, TJsonMode::jmDataware, 200, "<p>hi</p>"), Controls(false, false, false), 200, TForm::kText, "<p>hi</p>", "text/html"},
      {"home page compressed", Outcome(TKind::kHomePage, TJsonMode::jmDataware, 200, "<p>hi</p>"), Controls(false, false, true), 200, TForm::kCompressedText, "<p>hi</p>", "text/html"},
      {"refused address: no content type", Outcome(TKind::kAddressRefused, TJsonMode::jmDataware, 400, "{\"STATUS\":\"-5\"}"), Controls(true, false, false), 400, TForm::kText, paramsResult("{\"STATUS\":\"-5\"}"), ""},
      {"refused address, binary: 200", Outcome(TKind::kAddressRefused, TJsonMode::jmDataware, 400, "{\"STATUS\":\"-5\"}"), Controls(true, true, false), 200, TForm::kStream, "", ""},
      {"refused address without an event", Outcome(TKind::kAddressRefused, TJsonMode::jmDataware, 400, "{\"STATUS\":\"-5\"}"), Controls(false, false, false), 400, TForm::kText, "", ""},
      // Bodies fixed before composition: 200 and application/json whatever the handler set.
      {"acknowledged", WithContentType(Outcome(TKind::kAcknowledged, TJsonMode::jmDataware, 500, "x"), "text/plain"), Controls(true, false, false), 200, TForm::kText, std::string(kAssyncReply), json},
      {"acknowledged compressed", Outcome(TKind::kAcknowledged, TJsonMode::jmPureJSON, 500, "x"), Controls(true, true, true), 200, TForm::kCompressedText, std::string(kAssyncReply), json},
      {"fallback file", Outcome(TKind::kFile, TJsonMode::jmPureJSON, 404, "\xEF\xBB\xBFol\xC3\xA1"), Controls(true, true, true), 200, TForm::kText, "ol\xE1", json},
  };
  // Every row runs through both compositions and then through the form-specific body check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::TDWParams params = makeParams();
    const TComposedReply reply = ComposeReply(c.outcome, c.controls, params);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, c.contentType);
    // Without a caller that reads the text afterwards, the body takes the text's storage: the
    // same bytes.
    TReplyControls taking = c.controls;
    taking.keepText = false;
    wire::TDWParams params2 = makeParams();
    // A second fresh list, so this composition does not see the first one's changes.
    const TComposedReply taken = ComposeReply(c.outcome, taking, params2);
    EXPECT_EQ(taken.status, reply.status);
    // Because the bodies are equal, the form checks below need only look at the first reply.
    EXPECT_EQ(taken.body, reply.body);
    // kEscapedText compares the body with StrictJsonEscape of the row's text, so the row holds
    // unescaped text. In the dataware error rows, the whole envelope is escaped, not only the
    // failure.
    switch (c.form) {
      case TForm::kText: EXPECT_EQ(reply.body, c.text); break;
      case TForm::kCompressedText: EXPECT_EQ(Inflate(reply.body), c.text); break;
      case TForm::kEscapedText: EXPECT_EQ(reply.body, wire::StrictJsonEscape(c.text)); break;
      case TForm::kStream:
      case TForm::kCompressedStream: {
        wire::TDWParams back;
        // The plain stream is read straight from the body; the compressed one is inflated first.
        back.LoadFromStream(c.form == TForm::kStream ? reply.body : Inflate(reply.body));
        ASSERT_EQ(back.Count(), 1);  // the output parameters only
        EXPECT_EQ(back.Items(0)->ParamName(), "ECHO");
        EXPECT_EQ(back.Items(0)->AsString(), "olá");
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tolvanor::service
