// Everything a caller sends, gathered before a request is routed: the parameter list, the four
// parts of the address (URI options) and the control values that steer the rest of the request.
//
// Parameters come from the address (path segments and query string), the request headers and,
// for requests with a body, the body lines (name:value lines, multipart form fields, or one
// whole binary parameter stream in a field "binarydata"). Every parameter read here has
// direction odIN. The request intake drives the steps in a fixed order:
//
//   TRequestParser parser(url, settings);
//   parser.ScanHeaders(headerBlock);           // runs ParseRESTURL at the first ordinary header
//   TBodyKind kind = ReadBodyKind(headerBlock);
//   if (body request) parser.ScanBody(std::move(body), kind.bodyType, kind.boundary);
//   else parser.ReadControlsFromParams(false);
//
// Nothing here is shared between requests. Work and memory stay proportional to the request's
// size, and bounded: a request with more than kMaxRequestParams parameters or a body of more
// than kMaxBodyLines lines is refused with RequestLimitError.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wire/connection_defs.h"
#include "wire/dw_params.h"
#include "wire/multipart.h"
#include "wire/request_address.h"
#include "wire/request_limits.h"
#include "wire/types.h"
#include "wire/uri_options.h"

namespace tolvanor::wire {

// The text of a parameter record sent as a header or field value, read with Encoded forced
// on: the value cut out of the record and Base64-decoded. A value that is not a record
// ("{" or "[" first) gives empty text; malformed JSON raises JsonSyntaxError.
std::string RecordText(std::string_view value);

// --- The request --------------------------------------------------------------------------

// Control values of one request, all off or empty at the start.
struct TRequestControls {
  std::string welcomeMessage;   // "dwwelcomemessage", decoded
  std::string accessTag;        // "dwaccesstag", decoded
  bool dataCompression = false;  // "datacompression"
  bool encodeStrings = false;    // "dwencodestrings"
  bool useCript = false;         // "dwusecript"
  bool assyncExec = false;       // "dwassyncexec"
  bool binaryRequest = false;    // "binaryrequest"
  bool binaryCompatibleMode = false;  // "binarycompatiblemode"
  std::optional<TConnectionDefs> connectionDefs;  // "dwconnectiondefs"
  std::string serverEventUnit;  // the part of "dwservereventname" before its first "."
  std::string mark;             // query item "dwmark:"
};

// The service's settings that parsing reads.
struct TRequestParseSettings {
  TEncodeSelect charset = TEncodeSelect::esUtf8;
  bool serverContext = false;  // a server context is configured
  bool dataRoutes = false;     // data routes exist
  // How many leading path segments name the target before the rest become positional.
  int AddressParamCount() const { return 1 + (serverContext ? 1 : 0) + (dataRoutes ? 1 : 0); }
};

class TRequestParser {
 public:
  TRequestParser(std::string_view url, const TRequestParseSettings& settings);

  // The results. The list exists once a step needed it (normally the first ordinary header).
  std::unique_ptr<TDWParams> params;
  TVORADIUriOptions uri;
  TRequestControls controls;

  void ParseRESTURL();
  // The header block ("Name: value" lines joined by CR LF): control values, and one parameter
  // per other header.
  void ScanHeaders(std::string_view headerBlock);
  // The body of a POST, PUT or PATCH (or of a GET or DELETE without headers), cut into lines
  // (CreateStrings): control values, fields as parameters, a "binarydata" stream loaded into
  // the list. A field value of one line is read where it lies in the body, not copied; the
  // body is taken, so that the last field (a device's upload) may keep its room for its value.
  void ScanBody(std::string body, BodyKind bodyType, std::string_view boundary);
  // Control values from parameters that carry their names; bodyRequest picks the reading rules
  // of body requests, else those of GET and DELETE requests with headers.
  void ReadControlsFromParams(bool bodyRequest);
  // The list, made by ParseRESTURL when it does not exist yet.
  TDWParams& EnsureParams();

 private:
  // Before a server-events name is stored: moves ServerEvent into BaseServer (and BaseServer
  // into DataUrl) as routing expects.
  void UriAdjust();
  void SetServerEventName(std::string_view text);
  // Sets the control value whose keyword `lowerName` contains; false when it names none.
  bool ReadControl(std::string_view lowerName, std::string_view value);
  // Raises RequestLimitError when the list is full.
  void CheckRoomForParam() const;
  void AddParam(TJSONParam param);
  // `body`, when given, holds `value` and may be taken for its storage.
  void AddBodyField(std::string_view name, std::string_view value, std::string* body);

  std::string url_;
  TRequestParseSettings settings_;
};

}  // namespace tolvanor::wire
