// Reply composition: how the intake (intake.h) turns what became of a request into the reply's
// status, content type and body bytes. A pure function of that outcome and of the request's
// controls, so every form a device can ask for is one row of a table (tests/service/
// intake_reply_test.cpp):
//
//   TIntakeOutcome outcome{.kind = TIntakeOutcome::TKind::kDispatched, .replyJson = "abc"};
//   TComposedReply reply = ComposeReply(outcome, {.eventNamed = true}, params);
//   // reply.status 200, reply.body "{\"PARAMS\":[null], \"RESULT\":[\"abc\"]}"
//
// The device contracts it keeps, each with its reason at the line that makes it:
// - a "binaryrequest" reply in the PARAMS/RESULT mode is always sent with status 200;
// - a compressed reply whose status is not 200 goes out uncompressed, strictly escaped;
// - a result that is not a JSON object or array is put between double quotes, not escaped.
#pragma once

#include <string>
#include <string_view>

#include "wire/dw_params.h"
#include "wire/types.h"

namespace tolvanor::service {

// What became of the request once its credentials were accepted (or its address refused).
struct TIntakeOutcome {
  enum class TKind {
    kAddressRefused,  // no data module serves the address: replyJson is the intake's error pair
    kHomePage,        // neither event nor server-events name: replyJson is the page's text
    kDispatched,      // the dispatcher's result
    kAcknowledged,    // "dwassyncexec": the command ran; the caller is told so, not its result
    kFile,            // the dispatcher produced nothing and a fallback file answers: replyJson is its text
  };
  TKind kind = TKind::kDispatched;
  int status = 200;
  wire::TJsonMode jsonMode = wire::TJsonMode::jmDataware;
  std::string replyJson;
  // The content type the dispatcher (or the welcome check) chose; empty: the kind's own.
  std::string contentType;
  // The data module's welcome check; its error message when it refused with one.
  bool welcomeAccepted = true;
  std::string welcomeError;
};

// The request's controls that shape its reply.
struct TReplyControls {
  bool eventNamed = false;  // the address names an event (EventName not empty)
  bool binaryRequest = false;
  bool dataCompression = false;
  // The caller reads the reply's `text` afterwards (OnLastResponse); when not, the body may take
  // the text's storage instead of a copy, and `text` is left empty.
  bool keepText = true;
};

struct TComposedReply {
  int status = 200;
  std::string text;         // the reply text (UTF-8) before the body's form: what OnLastResponse sees
  std::string body;         // the bytes sent
  std::string contentType;  // empty: no Content-Type header
};

// The reply. `params` is the request's parameter list, whose output parameters a PARAMS/RESULT
// or binary reply carries; a PARAMS/RESULT reply moves their values into its text (a large
// result is not copied), leaving them null.
TComposedReply ComposeReply(const TIntakeOutcome& outcome, const TReplyControls& controls, wire::TDWParams& params);

// The reply of a "dwassyncexec" request.
inline constexpr std::string_view kAssyncReply = "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}";

}  // namespace tolvanor::service
