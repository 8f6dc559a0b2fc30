#include "service/intake_reply.h"

#include "wire/ascii.h"
#include "wire/compression.h"
#include "wire/cp1252.h"
#include "wire/strict_escape.h"

namespace tolvanor::service {
namespace {

using wire::TJsonMode;
using TKind = TIntakeOutcome::TKind;

bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Both braces or both brackets: a JSON object or array, as far as the reply is concerned.
bool LooksLikeJson(std::string_view text) {
  return (Contains(text, '{') && Contains(text, '}')) || (Contains(text, '[') && Contains(text, ']'));
}

bool Blank(std::string_view text) { return wire::TrimControlsAndSpaces(text).empty(); }

std::string_view WithoutBom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::string DefaultContentType(TKind kind) {
  switch (kind) {
    case TKind::kAddressRefused: return {};  // no Content-Type header
    case TKind::kHomePage: return "text/html";
    default: return "application/json";
  }
}

// The reply text of a request that names an event, by JSON mode; may set the status.
std::string EventReplyText(const TIntakeOutcome& outcome, const TReplyControls& controls, wire::TDWParams& params,
                           int& status) {
  const bool welcomeError = !outcome.welcomeAccepted && !outcome.welcomeError.empty();
  if (outcome.jsonMode == TJsonMode::jmPureJSON) {
    if (welcomeError) return wire::StrictJsonEscape(outcome.welcomeError);
    if (Blank(outcome.replyJson) && outcome.welcomeAccepted) return "{}";
    return outcome.replyJson;
  }
  // PARAMS/RESULT (jmDataware, jmUndefined): RESULT holds one JSON value.
  std::string json = outcome.replyJson;
  if (!Blank(json) && !LooksLikeJson(json)) {
    if (welcomeError) {
      json = wire::StrictJsonEscape(outcome.welcomeError);
    } else if (!(json.front() == '"' && json.back() == '"')) {
      // Devices read the text between the quotes as it stands: a plain result is quoted, never
      // escaped (an escape would change what they read); one already in quotes stays as it is.
      json = "\"" + json + "\"";
    }
  }
  if (controls.binaryRequest) {
    // Devices that ask for the binary form take every answer from the stream, errors included
    // (its Error and MessageError parameters), so it always goes with 200.
    status = 200;
    return json;
  }
  if (welcomeError) return wire::StrictJsonEscape(outcome.welcomeError);
  std::string text = "{\"PARAMS\":[";
  wire::TakeParamsReturn(text, params);  // a large value moved in, not copied
  text += "], \"RESULT\":[" + json + "]}";
  return text;
}

}  // namespace

TComposedReply ComposeReply(const TIntakeOutcome& outcome, const TReplyControls& controls, wire::TDWParams& params) {
  TComposedReply reply;
  switch (outcome.kind) {
    case TKind::kAcknowledged:
      // Status 200 whatever the command made of it; compressed as any 200 reply.
      reply.body = controls.dataCompression ? wire::ZCompressStreamSS(kAssyncReply) : std::string(kAssyncReply);
      reply.contentType = DefaultContentType(outcome.kind);
      return reply;
    case TKind::kFile:
      // A file goes out as text in the devices' code page, whatever the request's controls.
      reply.body = wire::Utf8ToCp1252(WithoutBom(outcome.replyJson));
      reply.contentType = DefaultContentType(outcome.kind);
      return reply;
    default:
      break;
  }

  reply.status = outcome.status;
  reply.contentType = outcome.contentType.empty() ? DefaultContentType(outcome.kind) : outcome.contentType;
  if (controls.eventNamed) {
    reply.text = EventReplyText(outcome, controls, params, reply.status);
  } else if (outcome.kind == TKind::kHomePage) {
    reply.text = outcome.replyJson;
  }  // else no event, no result: an empty text

  if (controls.dataCompression) {
    if (reply.status == 200) {
      if (controls.binaryRequest) {
        wire::ZCompressStreamD(params.SaveToStream(wire::TDWParamExpType::tdwpxt_OUT), reply.body);
      } else {
        reply.body = wire::ZCompressStreamSS(reply.text);
      }
    } else {
      // Devices inflate only a 200 reply and show any other as text: it goes out uncompressed,
      // strictly escaped, which leaves plain ASCII whatever the code page.
      reply.body = wire::StrictJsonEscape(reply.text);
    }
  } else if (controls.binaryRequest) {
    reply.body = params.SaveToStream(wire::TDWParamExpType::tdwpxt_OUT);
  } else if (controls.keepText) {
    // Devices read replies in their Windows code page (Windows-1252).
    reply.body = wire::Utf8ToCp1252(reply.text);
  } else {
    // The same, converted in place: a large reply is not copied.
    reply.body = std::move(reply.text);
    reply.text.clear();
    wire::Utf8ToCp1252InPlace(reply.body);
  }
  return reply;
}

}  // namespace tolvanor::service
