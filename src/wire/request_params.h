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
//   if (body request) parser.ScanBody(CreateStrings(body, kind.boundary), kind.bodyType, kind.boundary);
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
#include <vector>

#include "wire/connection_defs.h"
#include "wire/dw_params.h"
#include "wire/errors.h"
#include "wire/types.h"
#include "wire/uri_options.h"

namespace tolvanor::wire {

// --- Body types ---------------------------------------------------------------------------

// Kinds of body (and of multipart field), from the media type of a Content-Type.
inline constexpr int kBodyUrlEncoded = 0;
inline constexpr int kBodyFormData = 1;
inline constexpr int kBodyByteRanges = 2;
inline constexpr int kBodyOctetStream = 3;  // the only kind that changes what is done
inline constexpr int kBodyRaw = 5;
inline constexpr int kBodyOther = 6;

// The first kind whose keyword the (lower-case) media type contains: "form-data",
// "byteranges", "x-www-form-urlencoded", "octet-stream", "raw"; kBodyOther for none.
int BodyTypeOf(std::string_view mediaType);

struct TBodyKind {
  int bodyType = kBodyOther;
  std::string boundary;  // lower case, as the header line is lower-cased before it is read
};
// From the first header line whose lower-cased text contains "content-type": the media type
// is the value up to the first ";", the boundary the text after the first "=" of what follows
// that ";", up to the next ";".
TBodyKind ReadBodyKind(std::string_view headerBlock);

// --- Limits -------------------------------------------------------------------------------

inline constexpr int kMaxRequestParams = 10000;
inline constexpr std::size_t kMaxBodyLines = 262144;

class RequestLimitError : public WireError {
 public:
  using WireError::WireError;
};

// --- Texts --------------------------------------------------------------------------------

// The text with every "../" removed (one pass, as the request path is cleaned).
std::string RemoveBackslashCommands(std::string_view text);

// "%" and two hexadecimal digits become that byte; anything else ("+" included) stays. The
// bytes are read in the charset: UTF-8 for esUtf8 (a byte sequence that is not UTF-8 becomes
// U+FFFD), 7-bit ASCII otherwise (other bytes become "?").
std::string PercentDecode(std::string_view text, TEncodeSelect charset);

// The text of a parameter record sent as a header or field value, read with Encoded forced
// on: the value cut out of the record and Base64-decoded. A value that is not a record
// ("{" or "[" first) gives empty text; malformed JSON raises JsonSyntaxError.
std::string RecordText(std::string_view value);

// Finds a multipart boundary in body text, ignoring the case of ASCII letters (the boundary
// arrives lower-cased from the header line), in time linear in the text. An empty boundary is
// never found.
class TBoundaryFinder {
 public:
  explicit TBoundaryFinder(std::string_view boundary);
  std::size_t Find(std::string_view text, std::size_t from = 0) const;  // npos when absent
  bool In(std::string_view text) const { return Find(text) != std::string_view::npos; }
  std::size_t size() const { return pattern_.size(); }

 private:
  std::string pattern_;               // lower case
  std::vector<std::size_t> fallback_;  // longest proper border of each prefix
};

// --- Body lines ---------------------------------------------------------------------------

// Lines of a body, viewing into the body (which must outlive them). The body is taken as
// single-byte text: one character per byte, Windows-1252.
using TBodyLines = std::vector<std::string_view>;

// Cuts the body at every CR LF; text after the last CR LF counts when it is not blank. A line
// beginning with "content-transfer-encoding:" is left out, and when its value says "binary"
// the next item is everything up to the boundary in one piece (its line breaks kept; trailing
// "-" then one CR LF at its end and one at its start removed). Raises RequestLimitError beyond
// kMaxBodyLines lines.
TBodyLines CreateStrings(std::string_view body, std::string_view boundary);

struct TMultipartField {
  std::string name;   // what follows the first "name=" of the disposition, without double quotes
  std::string value;  // soft line breaks removed, "=3D" turned into "="; raw bytes
  int bodyType = kBodyOther;
  std::size_t next = 0;  // the line before the boundary that ended the field
};
// Reads one multipart field from line `start` on: skips to a boundary line, then reads the
// disposition, content type and value lines up to the next boundary line. `bodyType` is the
// field's kind until a content-type line says otherwise.
TMultipartField ReadParams(const TBodyLines& lines, std::size_t start, std::string_view boundary, int bodyType);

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

// The address parse: clears the URI options, creates the list when missing, fills ServerEvent
// and EventName from the leading segments, adds positional parameters "0", "1", ... and the
// query items, and takes the mark.
void ParseRESTURL(std::string_view url, TEncodeSelect charset, int addressParamCount,
                  std::unique_ptr<TDWParams>& params, TVORADIUriOptions& uri, std::string& mark);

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
  // The body lines of a POST, PUT or PATCH (or of a GET or DELETE without headers): control
  // values, fields as parameters, a "binarydata" stream loaded into the list.
  void ScanBody(const TBodyLines& lines, int bodyType, std::string_view boundary);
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
  void AddParam(TJSONParam param);
  void AddBodyField(std::string_view name, std::string value);

  std::string url_;
  TRequestParseSettings settings_;
};

}  // namespace tolvanor::wire
