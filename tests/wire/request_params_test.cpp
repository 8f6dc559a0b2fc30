/*
 * Exercises request parsing. ParseRESTURL splits a path into a server-events segment, an event
 * name, and positional or query parameters. TRequestParser scans headers and a body into one
 * TDWParams list plus a set of control values, while helpers split bodies into lines, read
 * multipart fields and encode connection definitions. The parser tests follow its call order: the
 * constructor stores the address, ScanHeaders parses it at the first ordinary header, and ScanBody
 * or ReadControlsFromParams add to the same list. Dump expects every parameter to have direction
 * odIN while it flattens the list.
 */
#include "wire/request_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

// Name, value (AsString) and direction of every parameter, in list order.
std::vector<std::pair<std::string, std::string>> Dump(const TDWParams* params) {
  std::vector<std::pair<std::string, std::string>> out;
  // A parser that never created a list compares equal to an empty expectation.
  if (params == nullptr) return out;
  for (int i = 0; i < params->Count(); ++i) {
    const TJSONParam* p = params->Items(i);
    EXPECT_EQ(p->ObjectDirection(), TObjectDirection::odIN) << p->ParamName();
    // Null values print as <null> so they differ from empty strings in the comparisons.
    out.emplace_back(p->ParamName(), p->IsNull() ? "<null>" : p->AsString());
  }
  return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// A parameter record as devices write it, value Base64 of `text`.
std::string Record(std::string_view name, std::string_view text) {
  // The record's own key becomes the parameter name, lower-cased by the parser, as the header and
  // body tests show.
  return "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", \"" +
         std::string(name) + "\":\"" + EncodeStrings(text) + "\"}";
}

TEST(ParseRESTURL, SegmentsPositionalAndQueryItems) {
  struct Case {
    std::string url;
    std::string serverEvent, eventName, mark;
    Params params;
  };
  // Query parameter names come back upper case and positional ones are numbered from 0, while path
  // segments are lower-cased. With two segments the first is the server event and the second the
  // event name. For example, /A/B/x/y/ gives a, b and positional x and y, and the trailing slash
  // adds nothing.
  const std::vector<Case> cases = {
      {"/Configuracao?iMei=1&Email=a%2Bb", "", "configuracao", "", {{"IMEI", "1"}, {"EMAIL", "a+b"}}},
      {"/", "", "", "", {}},
      {"/?a=1", "", "", "", {}},  // a path with one "/" reads neither segments nor query
      {"/A/B", "a", "b", "", {}},
      {"/A/B/x/y/", "a", "b", "", {{"0", "x"}, {"1", "y"}}},
      // The empty segment fills nothing; B is the third segment and so a positional one.
      {"/A//B", "", "a", "", {{"0", "B"}}},
      {"/S/E/caf%C3%A9/%zz/a+b", "s", "e", "", {{"0", "café"}, {"1", "%zz"}, {"2", "a+b"}}},
      {"/S/%45/%FF", "s", "e", "", {{"0", "\xEF\xBF\xBD"}}},
      // Items without "=" share one parameter "undefined": the last one wins, undecoded.
      {"/E?flag&other%21", "", "e", "", {{"UNDEFINED", "other%21"}}},
      {"/E?dwmark:m1&a=&b=x=y", "", "e", "m1", {{"A", "<null>"}, {"B", "x=y"}}},
      {"/E?a=1&a=2", "", "e", "", {{"A", "1"}, {"A", "2"}}},  // query names are not merged
      {"/E?", "", "e", "", {}},
      {"", "", "", "", {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TDWParams> params;
    TVORADIUriOptions uri;
    // BaseServer is preset so the assertion below shows that each call clears it.
    uri.BaseServer = "stale";
    std::string mark;
    ParseRESTURL(c.url, TEncodeSelect::esUtf8, 1, params, uri, mark);
    // The list is created even for an empty URL.
    ASSERT_NE(params, nullptr) << c.url;
    EXPECT_EQ(uri.BaseServer, "") << c.url;
    EXPECT_EQ(uri.ServerEvent, c.serverEvent) << c.url;
    EXPECT_EQ(uri.EventName, c.eventName) << c.url;
    EXPECT_EQ(mark, c.mark) << c.url;
    EXPECT_EQ(Dump(params.get()), c.params) << c.url;
  }
}

TEST(ParseRESTURL, ReusesPositionalParametersOfTheSameName) {
  std::unique_ptr<TDWParams> params = std::make_unique<TDWParams>();
  // The positional value replaces the value of the existing parameter 0 instead of adding a second
  // entry, so Count stays 1.
  params->CreateParam("0", "old");
  TVORADIUriOptions uri;
  std::string mark;
  ParseRESTURL("/A/B/new", TEncodeSelect::esASCII, 1, params, uri, mark);
  EXPECT_EQ(params->Count(), 1);
  EXPECT_EQ(params->Items(0)->AsString(), "new");
}

TEST(ParseRESTURL, RefusesMoreParametersThanTheLimit) {
  std::string url = "/E?";
  // The loop adds kMaxRequestParams + 1 query items, one more than allowed, which makes the parse
  // throw RequestLimitError.
  for (int i = 0; i <= kMaxRequestParams; ++i) url += "a=1&";
  std::unique_ptr<TDWParams> params;
  TVORADIUriOptions uri;
  std::string mark;
  EXPECT_THROW(ParseRESTURL(url, TEncodeSelect::esUtf8, 1, params, uri, mark), RequestLimitError);
}

TEST(HeaderScan, ControlValuesAndOneParameterPerOtherHeader) {
  TRequestParser parser("/Configuracao?iMei=1", {});
  // The last header has no CR LF. Its two X-Odd names on one line are both removed, leaving " a
  // b" with two spaces before trimming.
  parser.ScanHeaders(
      "Host: localhost:8082\r\n"
      "dwaccesstag: YWJj\r\n"
      "X-DwWelcomeMessage: b2zDoQ==\r\n"
      "datacompression:  True \r\n"
      "dwencodestrings: 1\r\n"
      "dwusecript: yes\r\n"
      "dwassyncexec: true\r\n"
      "dwassyncexec: false\r\n"
      "binaryrequest: true\r\n"
      "BinaryCompatibleMode: true\r\n"
      "Authorization: Basic dTpw\r\n"
      "X-Odd: a X-Odd: b");
  // Control headers are not listed as parameters, and the access tag and welcome message are
  // Base64-decoded. A boolean is true only for the text true, in any case and with spaces trimmed,
  // so 1 and yes leave it false.
  const auto& c = parser.controls;
  EXPECT_EQ(c.accessTag, "abc");
  EXPECT_EQ(c.welcomeMessage, "olá");
  EXPECT_TRUE(c.dataCompression);
  EXPECT_FALSE(c.encodeStrings);  // only "true" counts
  EXPECT_FALSE(c.useCript);
  EXPECT_TRUE(c.assyncExec);
  EXPECT_TRUE(c.binaryRequest);
  EXPECT_TRUE(c.binaryCompatibleMode);
  EXPECT_EQ(parser.uri.EventName, "configuracao");
  // The address comes first (parsed at the first ordinary header); a second dwassyncexec
  // header, met while the value is on, is an ordinary one.
  EXPECT_EQ(Dump(parser.params.get()), (Params{{"IMEI", "1"},
                                               {"HOST", "localhost:8082"},
                                               {"DWASSYNCEXEC", "false"},
                                               {"AUTHORIZATION", "Basic dTpw"},
                                               {"X-ODD", "a  b"}}));
}

TEST(HeaderScan, OnlyControlHeadersLeaveTheAddressUnparsed) {
  TRequestParser parser("/Configuracao", {});
  parser.ScanHeaders("dwaccesstag: YWJj");
  // No ordinary header was seen, so neither the list nor the URI fields exist yet.
  EXPECT_EQ(parser.params, nullptr);
  EXPECT_EQ(parser.uri.EventName, "");
  // EnsureParams runs the deferred address parse, which a caller needs before reading uri or
  // params after such a scan.
  parser.EnsureParams();
  EXPECT_EQ(parser.uri.EventName, "configuracao");
}

TEST(HeaderScan, ServerEventNameAndConnectionDefinitionsTravelAsRecords) {
  TConnectionDefs defs;
  defs.databasename = "vedaza";
  defs.password = "s3cr:et";
  defs.dbPort = 3307;
  defs.databasetype = TDatabaseType::dbtMySQL;

  TRequestParser parser("/Configuracao", {});
  // Both headers carry parameter records. TDM_RDW.RDWSEV splits at the dot into a unit kept as
  // written and a server event that is lower-cased, and dwconnectiondefs carries the ToJSON text
  // of defs.
  parser.ScanHeaders("Host: h\r\ndwservereventname: " + Record("dwservereventname", "TDM_RDW.RDWSEV") +
                     "\r\ndwconnectiondefs: " + Record("dwconnectiondefs", defs.ToJSON()));
  EXPECT_EQ(parser.controls.serverEventUnit, "TDM_RDW");
  EXPECT_EQ(parser.uri.ServerEvent, "rdwsev");
  EXPECT_EQ(parser.uri.EventName, "configuracao");
  EXPECT_EQ(parser.uri.BaseServer, "");
  ASSERT_TRUE(parser.controls.connectionDefs);
  EXPECT_EQ(parser.controls.connectionDefs->databasename, "vedaza");
  // A colon inside the password does not cut the value.
  EXPECT_EQ(parser.controls.connectionDefs->password, "s3cr:et");
  EXPECT_EQ(parser.controls.connectionDefs->dbPort, 3307);
  EXPECT_EQ(parser.controls.connectionDefs->databasetype, TDatabaseType::dbtMySQL);

  // With a server-events segment already in the path, that segment moves to BaseServer.
  TRequestParser twoSegments("/A/Configuracao", {});
  // The record's key is x here, so the header name, not the record key, selects the control.
  twoSegments.ScanHeaders("Host: h\r\ndwservereventname: " + Record("x", "TDM_RDW.RDWSEV"));
  EXPECT_EQ(twoSegments.uri.BaseServer, "a");
  EXPECT_EQ(twoSegments.uri.ServerEvent, "rdwsev");

  // A value that is not a record names nothing; one that is malformed JSON is an error.
  TRequestParser plain("/E", {});
  plain.ScanHeaders("dwservereventname: RDWSEV");
  EXPECT_EQ(plain.uri.ServerEvent, "");
  TRequestParser broken("/E", {});
  // A value that starts like a record is parsed as JSON, so a truncated one raises
  // JsonSyntaxError.
  EXPECT_THROW(broken.ScanHeaders("dwconnectiondefs: {\"ObjectType\":"), JsonSyntaxError);
}

TEST(HeaderScan, AHeaderHoldingAParameterRecordIsReadAsOne) {
  TRequestParser parser("/E", {});
  parser.ScanHeaders("X-Param: " + Record("Email", "a@b"));
  // The header name X-Param is dropped, and the record becomes a single parameter.
  ASSERT_EQ(parser.params->Count(), 1);
  EXPECT_EQ(parser.params->Items(0)->ParamName(), "email");  // the record's own key, lower case
  EXPECT_EQ(parser.params->Items(0)->AsString(), "a@b");
}

TEST(ReadBodyKind, FirstContentTypeLineGivesKindAndLowerCaseBoundary) {
  struct Case {
    std::string headers;
    int bodyType;
    std::string boundary;
  };
  // Only the first Content-Type line counts. The boundary is lower-cased, keeps any quotes and
  // ends at a following semicolon. With no Content-Type the kind is kBodyOther.
  const std::vector<Case> cases = {
      {"Host: h\r\nContent-Type: multipart/form-data; boundary=----AbC\r\nContent-Type: text/plain",
       kBodyFormData, "----abc"},
      {"Content-Type: multipart/form-data; boundary=\"q\"; charset=x", kBodyFormData, "\"q\""},
      {"content-type: application/octet-stream", kBodyOctetStream, ""},
      {"Content-Type: application/x-www-form-urlencoded", kBodyUrlEncoded, ""},
      {"Content-Type: text/plain", kBodyOther, ""},
      {"Host: h", kBodyOther, ""},
  };
  for (const auto& c : cases) {
    TBodyKind kind = ReadBodyKind(c.headers);
    EXPECT_EQ(kind.bodyType, c.bodyType) << c.headers;
    EXPECT_EQ(kind.boundary, c.boundary) << c.headers;
  }
}

TEST(CreateStrings, LinesAndOneBinaryItem) {
  EXPECT_EQ(CreateStrings("a:1\r\nb:2\r\n", ""), (TBodyLines{"a:1", "b:2"}));
  // An empty line in the middle is kept. A trailing CR LF adds no empty last line, and a last line
  // of only spaces is dropped.
  EXPECT_EQ(CreateStrings("a:1\r\n\r\nb:2", ""), (TBodyLines{"a:1", "", "b:2"}));
  EXPECT_EQ(CreateStrings("a:1\r\n  ", ""), (TBodyLines{"a:1"}));
  EXPECT_EQ(CreateStrings("", ""), TBodyLines{});

  // Eight bytes holding a CR LF, a -=3D sequence and a NUL, to show that the binary item keeps
  // them all as they are.
  const std::string bytes("\x01\r\n\x02-=3D\x00", 8);
  const std::string body = "--xyz\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
                           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                           bytes + "\r\n--XYZ--\r\n";
  // The boundary is passed in lower case but written upper case in the closing line, and the
  // closing line is still recognised.
  TBodyLines lines = CreateStrings(body, "xyz");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], bytes);  // line breaks kept, the CR LF around it and the dashes gone
  EXPECT_EQ(lines[4], "XYZ--");
  // Without a boundary the binary item is the rest of the body.
  EXPECT_EQ(CreateStrings("Content-Transfer-Encoding: binary\r\n\r\nab\r\ncd", ""), (TBodyLines{"ab\r\ncd"}));
}

TEST(CreateStrings, RefusesMoreLinesThanTheLimit) {
  std::string body;
  // kMaxBodyLines + 1 line breaks exceed the limit.
  for (std::size_t i = 0; i <= kMaxBodyLines; ++i) body += "\r\n";
  EXPECT_THROW(CreateStrings(body, ""), RequestLimitError);
}

TEST(ReadParams, SoftBreaksQuotedEqualsFileNamesAndContinuation) {
  // A trailing = joins the next line without a break, and =3D becomes =, giving abcdef=ghi.
  const TBodyLines lines = {"--zz9",
                            "Content-Disposition: form-data; name=\"text\"",
                            "Content-Type: text/plain",
                            "",
                            "abc=",
                            "def=3Dghi",
                            "--zz9",
                            "Content-Disposition: form-data; name=\"up\"; filename=\"f.bin\"",
                            "Content-Type: application/octet-stream",
                            "",
                            "line1",
                            "line2",
                            "--ZZ9--"};
  std::string scratch;
  // ReadParams reads one part starting at the given line. next is the index of the part's last
  // value line (5 here), so the following part starts one line later, at 6. scratch receives
  // values joined from several lines.
  TMultipartField f = ReadParams(lines, 0, "zz9", kBodyFormData, scratch);
  EXPECT_EQ(f.name, "text");
  EXPECT_EQ(f.value, "abcdef=ghi");
  // A text/plain part reports kBodyOther.
  EXPECT_EQ(f.bodyType, kBodyOther);
  EXPECT_EQ(f.next, 5u);

  f = ReadParams(lines, 6, "zz9", kBodyFormData, scratch);
  // The file name is folded into the name with its quotes removed.
  EXPECT_EQ(f.name, "up; filename=f.bin");
  EXPECT_EQ(f.value, "line2");  // an octet-stream value is its last line
  EXPECT_EQ(f.value.data(), lines[11].data());  // a value of one line is not copied
  EXPECT_EQ(f.bodyType, kBodyOctetStream);
  EXPECT_EQ(f.next, 11u);

  f = ReadParams(lines, 0, "", kBodyFormData, scratch);  // no boundary: nothing is read
  EXPECT_EQ(f.name, "");
  // With no boundary, next is the last line index, 12 here.
  EXPECT_EQ(f.next, lines.size() - 1);
}

// A multipart body as curl -F writes it.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view boundary) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Each field is one part with only a Content-Disposition header and an empty line before the
    // value.
    body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  return body + "--" + std::string(boundary) + "--\r\n";
}

TEST(BodyScan, MultipartFieldsControlValuesAndQueryParametersUpdatedInPlace) {
  const std::string boundary = "------------------------d74496d66958873e";
  TRequestParser parser("/Pedidos?email=first&x=1", {});
  // The ordinary Host header triggers the address parse, so EMAIL and X are listed before the body
  // is scanned.
  parser.ScanHeaders("Host: h");
  const std::string body = Multipart({{"email", "second"},
                                      {"dwaccesstag", "YWJj"},
                                      {"datacompression", "true"},
                                      {"nome", "Jos\xE9"},
                                      {"rec", Record("Fone", "123")},
                                      {"binarydata", "not a stream"}},
                                     boundary);
  // A body field whose name is already listed updates that entry in place, so EMAIL keeps its
  // first position with the new value. Control fields set controls and are not listed.
  parser.ScanBody(body, kBodyFormData, boundary);
  EXPECT_EQ(parser.controls.accessTag, "abc");
  EXPECT_TRUE(parser.controls.dataCompression);
  // A record field is listed under its own lower-case key. A binarydata field that is plain text
  // stays an ordinary parameter.
  EXPECT_EQ(Dump(parser.params.get()), (Params{{"EMAIL", "second"},
                                               {"X", "1"},
                                               {"HOST", "h"},
                                               {"NOME", "José"},  // the body is Windows-1252 text
                                               {"fone", "123"},
                                               {"BINARYDATA", "not a stream"}}));
}

TEST(BodyScan, NameValueLinesLoseTheirLastLine) {
  TRequestParser parser("/E", {});
  parser.ScanHeaders("Host: h");
  // The last line c:4 is not read, and the repeated a:3 leaves A at its first value 1.
  parser.ScanBody("a:1\r\nb:2\r\na:3\r\nc:4\r\n", kBodyOther, "");
  EXPECT_EQ(Dump(parser.params.get()), (Params{{"HOST", "h"}, {"A", "1"}, {"B", "2"}}));
}

TEST(BodyScan, BinaryDataStreamIsLoadedAndItsControlValuesRead) {
  TDWParams sent;
  sent.CreateParam("codcli", "12").SetObjectDirection(TObjectDirection::odIN);
  sent.CreateParam("dwaccesstag", "YWJj").SetObjectDirection(TObjectDirection::odIN);
  // SaveToStream writes the list, and the body carries that stream as a binarydata part with
  // binary transfer encoding.
  std::string stream = sent.SaveToStream();
  const std::string boundary = "--------0123456789";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
                           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                           stream + "\r\n--" + boundary + "--\r\n";
  TRequestParser parser("/E", {});
  parser.ScanHeaders("Host: h");
  parser.ScanBody(body, kBodyFormData, boundary);
  // The stream's parameters follow HOST. dwaccesstag from the stream stays listed and also sets
  // the access tag.
  EXPECT_EQ(Dump(parser.params.get()), (Params{{"HOST", "h"}, {"CODCLI", "12"}, {"DWACCESSTAG", "YWJj"}}));
  EXPECT_EQ(parser.controls.accessTag, "abc");

  // A damaged stream is refused as a whole.
  stream[12] ^= 1;
  const std::string damaged = "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
                              "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                              stream + "\r\n--" + boundary + "--\r\n";
  TRequestParser refused("/E", {});
  // ScanBody runs here without ScanHeaders first and still throws on the damaged stream.
  EXPECT_THROW(refused.ScanBody(damaged, kBodyFormData, boundary), InvalidStream);
}

TEST(ControlsFromParameters, ReadingRulesOfBodyAndGetRequests) {
  for (bool bodyRequest : {true, false}) {
    TRequestParser parser(
        "/E?dwaccesstag=YWJj&datacompression=true&dwassyncexec=true&BinaryCompatibleMode=1&binaryrequest=true", {});
    // The list is filled from the query before control values are read from it.
    parser.ParseRESTURL();
    // bodyRequest switches the rules: dwassyncexec counts only for body requests, and
    // BinaryCompatibleMode only for the other kind.
    parser.ReadControlsFromParams(bodyRequest);
    const auto& c = parser.controls;
    EXPECT_EQ(c.accessTag, "abc");
    EXPECT_TRUE(c.dataCompression);
    EXPECT_FALSE(c.binaryRequest);  // never read from parameters
    EXPECT_EQ(c.assyncExec, bodyRequest);
    // "1" is true as a value, not as a boolean text.
    EXPECT_EQ(c.binaryCompatibleMode, !bodyRequest);
  }
}

TEST(ConnectionDefs, JsonByPositionAndWriter) {
  TConnectionDefs defs;
  defs.databasename = "vedaza";
  defs.hostname = "db.local";
  defs.username = "root";
  defs.password = "p";
  defs.dbPort = 3306;
  defs.databasetype = TDatabaseType::dbtPostgreSQL;
  defs.driverID = "MySQL";
  // Every field but dbPort is a string, empty ones stay empty, and the eleven keys come in a fixed
  // order because FromJSON reads by position.
  EXPECT_EQ(defs.ToJSON(),
            "{\"databasename\":\"dmVkYXph\",\"hostname\":\"ZGIubG9jYWw=\",\"username\":\"cm9vdA==\",\"password\":\"cA==\","
            "\"dbPort\":3306,\"otherDetails\":\"\",\"charset\":\"\",\"databasetype\":\"ZGJ0UG9zdGdyZVNRTA==\","
            "\"protocol\":\"\",\"driverID\":\"TXlTUUw=\",\"datasource\":\"\"}");
  TConnectionDefs back = TConnectionDefs::FromJSON(defs.ToJSON());
  EXPECT_EQ(back.hostname, "db.local");
  EXPECT_EQ(back.databasetype, TDatabaseType::dbtPostgreSQL);
  EXPECT_EQ(back.driverID, "MySQL");

  // Keys are not read; positions are. An empty port is -1; type names ignore case.
  TConnectionDefs other = TConnectionDefs::FromJSON(
      "{\"x\":\"YQ==\",\"y\":\"\",\"z\":\"\",\"w\":\"\",\"p\":\"\",\"o\":\"\",\"c\":\"\",\"t\":\"DBTMYSQL\"}");
  EXPECT_EQ(other.databasename, "a");
  EXPECT_EQ(other.dbPort, -1);
  EXPECT_EQ(other.databasetype, TDatabaseType::dbtMySQL);
  // The value x at the port position, the fifth member, raises ConversionError.
  EXPECT_THROW(TConnectionDefs::FromJSON("{\"a\":\"\",\"b\":\"\",\"c\":\"\",\"d\":\"\",\"p\":\"x\"}"), ConversionError);
  EXPECT_THROW(TConnectionDefs::FromJSON("{"), JsonSyntaxError);
}

// Every occurrence of the original text goes, in one left-to-right pass without overlaps; the
// header scan takes a header's value this way ("Name:" removed wherever it occurs in the line).
TEST(Texts, RemoveAllRemovesEachOccurrenceOfTheOriginalOnce) {
  struct Case {
    std::string text;
    std::string_view what;
    std::string expected;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:8080", "Host:", " 127.0.0.1:8080"},
      {"X-A: 1 X-A:2X-A:", "X-A:", " 1 2"},
      {"aaaaa", "aa", "a"},             // non-overlapping, from the left
      {"abab", "ab", ""},               // nothing left
      {"aabb", "ab", "ab"},             // what the removal joins is not removed again
      {"no match here", "Host:", "no match here"},
      {"keep", "", "keep"},
      {"", "x", ""},
  };
  for (const Case& c : cases) {
    // RemoveAll edits the string in place, so each case works on a copy.
    std::string text = c.text;
    RemoveAll(text, c.what);
    EXPECT_EQ(text, c.expected) << "text " << c.text << ", removing " << c.what;
  }
}

TEST(Texts, RemoveBackslashCommandsAndBoundaryFinder) {
  // Each ../ is removed rather than resolved, so the segments before it stay.
  EXPECT_EQ(RemoveBackslashCommands("GET /a/../b/../../c"), "GET /a/b/c");
  // Removing the ../ that starts at the third character joins .. and /x into a new ../, which
  // stays.
  EXPECT_EQ(RemoveBackslashCommands("....//x"), "../x");  // one pass
  TBoundaryFinder finder("--ab");
  // Matching ignores case and returns where the boundary starts, so the match in x---AB- starts at
  // index 2. In --a-b the characters are not contiguous, so there is no match.
  EXPECT_EQ(finder.Find("x---AB-"), 2u);
  EXPECT_EQ(finder.Find("--a-b"), std::string_view::npos);
  // An empty boundary is found in no text.
  EXPECT_FALSE(TBoundaryFinder("").In("anything"));
}

}  // namespace
}  // namespace tolvanor::wire
