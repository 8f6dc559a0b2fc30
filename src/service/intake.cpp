#include "service/intake.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/metrics.h"
#include "service/auth.h"
#include "service/auth_throttle.h"
#include "service/home_page.h"
#include "service/http_server.h"
#include "service/server_method_data_module.h"
#include "service/service_methods.h"
#include "service/service_host.h"
#include "service/static_files.h"
#include "wire/ascii.h"
#include "wire/crlf_lines.h"
#include "wire/compression.h"
#include "wire/cp1252.h"
#include "wire/request_params.h"
#include "wire/strict_escape.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {
namespace {

using wire::TJsonMode;

constexpr std::string_view kAssyncReply = "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}";

// The intake's error pair: always status -5.
std::string ErrorPair(std::string_view message) {
  std::string pair = "{\"STATUS\":\"-5\",\"MENSSAGE\":\"";
  pair += message;
  pair += "\"}";
  return pair;
}

bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Neither both braces nor both brackets: not a JSON object or array.
bool LooksLikeJson(std::string_view text) {
  return (Contains(text, '{') && Contains(text, '}')) || (Contains(text, '[') && Contains(text, ']'));
}

TRequestType RequestTypeOf(std::string_view method) {
  if (wire::EqualsIgnoringCase(method, "POST")) return TRequestType::rtPost;
  if (wire::EqualsIgnoringCase(method, "PUT")) return TRequestType::rtPut;
  if (wire::EqualsIgnoringCase(method, "DELETE")) return TRequestType::rtDelete;
  if (wire::EqualsIgnoringCase(method, "PATCH")) return TRequestType::rtPatch;
  return TRequestType::rtGet;  // OPTIONS and HEAD too
}

THeaderList HeaderListOf(std::string_view block) {
  THeaderList list;
  list.lines.reserve(static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) + 1);
  std::string_view line;
  for (wire::CrLfLines lines(block); lines.Next(line);) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      list.lines.emplace_back(std::string(line), std::string());
    } else {
      list.lines.emplace_back(std::string(wire::TrimControlsAndSpaces(line.substr(0, colon))),
                              std::string(wire::TrimControlsAndSpaces(line.substr(colon + 1))));
    }
  }
  return list;
}

// The name of a fallback file: the request path without "../", any leading method word and
// one leading "/", trimmed.
std::string FallbackName(std::string_view url, std::string_view commandLine) {
  std::string path = wire::RemoveBackslashCommands(url);
  if (path.empty()) path = std::string(commandLine);
  for (std::string_view word : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    if (wire::StartsWithIgnoringCase(path, word)) {
      std::size_t slash = path.find('/');
      path.erase(0, slash == std::string::npos ? path.size() : slash);
      break;
    }
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(wire::TrimControlsAndSpaces(path));
}

std::string_view WithoutBom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// One request, from its raw form to its reply.
class TIntake {
 public:
  TIntake(const TVORADIServiceSynPooler& service, RequestContext& context)
      : service_(service),
        ctx_(context),
        parser_(context.url, wire::TRequestParseSettings{service.Encoding, !service.ServerContext().empty(),
                                                         service.DataRouteList().Count() > 0}) {}

  int Run();
  int CheckHeader();

 private:
  void Begin();
  std::optional<std::filesystem::path> EarlyStaticFile();
  std::string EarlyStaticName() const;
  bool ServeEarlyStaticFile();
  void ReadRequest();
  std::optional<TComponentClass> ChooseClass();
  void PrepareModule(TRequestDataModule& module);
  bool CheckCredentials(TRequestDataModule& module);
  void Welcome(TRequestDataModule& module);
  void Dispatch(TRequestDataModule& module);
  bool ServeFallbackFile();
  void ComposeReply();

  wire::TDWParams& Params() { return parser_.EnsureParams(); }
  wire::TVORADIUriOptions& Uri() { return parser_.uri; }
  wire::TRequestControls& Controls() { return parser_.controls; }

  const TVORADIServiceSynPooler& service_;
  RequestContext& ctx_;
  wire::TRequestParser parser_;
  THeaderList headers_;
  std::string commandLine_;
  TRequestType requestType_ = TRequestType::rtGet;

  int status_ = 200;
  std::string errorMessage_;
  std::string replyJson_;
  std::string replyText_;
  TJsonMode jsonMode_ = TJsonMode::jmDataware;
  std::string contentType_;          // of the reply
  std::string dispatchContentType_;  // chosen by the dispatcher
  bool welcomeAccepted_ = true;
  bool homePage_ = false;
  bool bodyFixed_ = false;  // written early: acknowledgement or fallback file
  bool acknowledged_ = false;  // "dwassyncexec": the body is the acknowledgement
  bool metadataRequest_ = false;
};

void TIntake::Begin() {
  commandLine_ = wire::RemoveBackslashCommands(wire::TrimControlsAndSpaces(ctx_.method + " " + ctx_.url));
  headers_ = HeaderListOf(ctx_.headers);
  parser_.ScanHeaders(ctx_.headers);

  if (service_.CORS) {
    std::string lines = CORSHeaderLines(service_.CORS_CustomHeaders());
    if (!lines.empty()) {
      if (!ctx_.outHeaders.empty()) ctx_.outHeaders += "\r\n";
      ctx_.outHeaders += lines;
    }
  }
}

// The request's data-module instance, with what the caller told about itself.
void TIntake::PrepareModule(TRequestDataModule& module) {
  wire::TDWParams& params = Params();
  if (const auto* p = params.ItemsString("dwwelcomemessage")) {
    Controls().welcomeMessage = wire::DecodeStrings(p->AsString());
  }
  if (const auto* p = params.ItemsString("dwaccesstag")) Controls().accessTag = wire::DecodeStrings(p->AsString());
  const std::string* userAgent = headers_.Find("User-Agent");
  module->Throttle = service_.Throttle();
  module->SetClientWelcomeMessage(Controls().welcomeMessage);
  module->SetClientInfo(ctx_.remoteIP, "undefined", 0, Uri().ServerEvent, Uri().EventName,
                        userAgent != nullptr ? std::string_view(*userAgent) : std::string_view());
}

// The same steps as Run up to the credentials, on the header alone (the body is still unread
// and counts as empty). Answers only a request whose credentials are refused, with the same
// reply Run gives it; everything else goes on (0). A data module with its own credential check
// may look at body parameters, so its requests always go on.
//
// A request answered without credentials (an early static file, a refused address, an error
// in its address or headers) reads its body only when that is at most kEarlyBodyLimit bytes,
// and is then answered exactly as ever. A larger body, or a chunked one, is not read: the
// answer is given now from the header alone (parameters of the body are not echoed) and the
// connection closes.
int TIntake::CheckHeader() {
  const bool smallBody = ctx_.bodyLength && *ctx_.bodyLength <= kEarlyBodyLimit;
  try {
    Begin();
    if (wire::StartsWithIgnoringCase(commandLine_, "GET") && EarlyStaticFile()) {
      if (smallBody) return 0;
      return ServeEarlyStaticFile() ? 200 : 0;
    }
    if (service_.AuthenticationOptions.AuthorizationOption == TRDWAuthOption::rdwAONone) return 0;
    requestType_ = RequestTypeOf(ctx_.method);
    ReadRequest();
    std::optional<TComponentClass> cls = ChooseClass();
    if (!cls) {  // refused by address alone
      if (smallBody) return 0;
      ComposeReply();
      return status_;
    }
    TRequestDataModule module(*cls);
    if (module->OnUserBasicAuth) return 0;
    PrepareModule(module);
    return CheckCredentials(module) ? 0 : status_;
  } catch (const std::exception& e) {
    // The header alone cannot be read: the whole request would fail the same way.
    if (smallBody) return 0;
    ctx_.outBody = e.what();
    ctx_.outContentType = "text/plain; charset=utf-8";
    ctx_.outHeaders = TVORADIHTTPServer::kStandardHeaders;
    return 500;
  }
}

int TIntake::Run() {
  Begin();
  if (wire::StartsWithIgnoringCase(commandLine_, "GET") && ServeEarlyStaticFile()) return 200;

  requestType_ = RequestTypeOf(ctx_.method);
  ReadRequest();

  welcomeAccepted_ = true;
  errorMessage_.clear();

  std::optional<TComponentClass> cls = ChooseClass();
  std::optional<TRequestDataModule> module;
  if (cls) {
    module.emplace(*cls);
    PrepareModule(*module);
    if (!CheckCredentials(*module)) return status_;
    Welcome(*module);
  }

  if (service_.OnLastRequest) {
    const std::string* userAgent = headers_.Find("User-Agent");
    service_.OnLastRequest((userAgent != nullptr ? *userAgent : std::string()) + "\r\n" + ctx_.url);
  }

  if (module) {
    Dispatch(*module);
    module->Free();  // before the reply is composed
  }

  if (!bodyFixed_) ComposeReply();
  if (service_.OnLastResponse) service_.OnLastResponse(replyText_);
  // An acknowledged asynchronous request answers 200 whatever its command made of the status.
  return acknowledged_ ? 200 : status_;
}

// A GET for a file under RootPath is served before anything else (no authentication). The
// root "/" serves nothing.
std::optional<std::filesystem::path> TIntake::EarlyStaticFile() {
  const std::string& root = service_.RootPath;
  if (root.empty() || root == "/") return std::nullopt;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec || base == base.root_path()) return std::nullopt;
  return FileInside(base, EarlyStaticName(), service_.NeverServedFiles);
}

std::string TIntake::EarlyStaticName() const {
  std::string name = wire::RemoveBackslashCommands(ctx_.url);
  name = name.substr(0, name.find('?'));
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

bool TIntake::ServeEarlyStaticFile() {
  auto file = EarlyStaticFile();
  if (!file) return false;
  const std::string name = EarlyStaticName();
  ctx_.outBody = ReadFileBytes(*file, name);
  ctx_.outContentType = GetMIMEType(name);
  return true;
}

void TIntake::ReadRequest() {
  using enum TRequestType;
  const bool noHeaders = ctx_.headers.empty();
  const bool bodyRequest = requestType_ == rtPost || requestType_ == rtPut || requestType_ == rtPatch ||
                           ((requestType_ == rtGet || requestType_ == rtDelete) && noHeaders);
  if (bodyRequest) {
    wire::TBodyKind kind = wire::ReadBodyKind(ctx_.headers);
    wire::TBodyLines lines = wire::CreateStrings(ctx_.body, kind.boundary);
    parser_.ScanBody(lines, kind.bodyType, kind.boundary);
    // Every field is copied out: a large body is not held while the request runs.
    if (ctx_.body.size() > (std::size_t{1} << 20)) std::string().swap(ctx_.body);
  } else {
    parser_.ReadControlsFromParams(false);
  }
  // A request whose headers are all control values has not parsed its address yet.
  parser_.EnsureParams();
  ctx_.event = metrics::FindEvent(Uri().EventName);
}

// The address checks: which data-module class serves the request, or the 400/401 pair.
std::optional<TComponentClass> TIntake::ChooseClass() {
  auto refuse = [this](int status, std::string_view message) -> std::optional<TComponentClass> {
    status_ = status;
    replyJson_ = ErrorPair(message);
    return std::nullopt;
  };
  wire::TVORADIUriOptions& uri = Uri();
  const std::string& context = service_.ServerContext();
  const TVORADIDataRouteList& routes = service_.DataRouteList();

  if (!context.empty()) {
    if (uri.BaseServer.empty() && !uri.ServerEvent.empty()) {
      uri.BaseServer = uri.ServerEvent;
      uri.ServerEvent.clear();
    }
    if (uri.BaseServer != context) return refuse(400, "Invalid Server Context");
  } else if (routes.Count() > 0 && (!uri.BaseServer.empty() || !uri.DataUrl.empty())) {
    if (uri.DataUrl.empty() && routes.RouteExists(uri.BaseServer)) uri.DataUrl = uri.BaseServer;
    std::optional<TComponentClass> cls;
    if (!routes.GetServerMethodClass(uri.DataUrl.empty() ? uri.BaseServer : uri.DataUrl, cls) || !cls) {
      return refuse(400, "Invalid Data Context");
    }
    return cls;
  } else if (!uri.BaseServer.empty() && uri.BaseServer != uri.ServerEvent) {
    return refuse(400, "Invalid Server Context");
  }

  const bool chosen = context.empty() ? ((uri.BaseServer.empty() && (uri.DataUrl.empty() || uri.DataUrl == uri.ServerEvent)) ||
                                         (!uri.BaseServer.empty() && uri.BaseServer == uri.ServerEvent))
                                      : true;
  if (chosen && service_.ServerMethodClass()) return service_.ServerMethodClass();
  return refuse(401, "Server Methods Cannot Assigned");
}

// Basic authentication. False when the request ended with a 401 reply (429 for an address
// that is throttled).
bool TIntake::CheckCredentials(TRequestDataModule& module) {
  const TRDWServerAuthOptionParams& auth = service_.AuthenticationOptions;
  if (auth.AuthorizationOption != TRDWAuthOption::rdwAONone) {
    status_ = 401;
    errorMessage_ = "HTTP/1.1 401 Unauthorized";
    TServiceMethods* dispatcher = service_.GetServiceMethods();
    const bool needed = dispatcher == nullptr || dispatcher->NeedAuthorization(*module, Uri().EventName, Uri().ServerEvent);
    bool accepted = !needed;
    AuthThrottle* throttle = needed ? service_.Throttle() : nullptr;
    if (throttle != nullptr) {
      // An address guessing too fast is not checked at all for a while.
      if (auto wait = throttle->BasicThrottled(ctx_.remoteIP)) {
        WriteThrottled(ctx_, *wait);
        status_ = 429;
        module.Free();
        return false;
      }
    }
    if (needed) {
      std::string user;
      std::string password;
      const std::string* header = headers_.Find("Authorization");
      PrepareBasicAuth(header != nullptr ? std::string_view(*header) : std::string_view(), user, password);
      if (module->OnUserBasicAuth) {
        module->OnUserBasicAuth(Controls().welcomeMessage, Controls().accessTag, user, password, Params(), status_,
                                errorMessage_, accepted);
      } else {
        const TRDWAuthOptionBasic& basic = auth.OptionParams;
        // Both compared, so the time taken does not tell which one was wrong.
        const bool userOk = SameCredential(user, basic.Username);
        const bool passwordOk = SameCredential(password, basic.Password);
        accepted = userOk && passwordOk;
        // Remote SQL may have a credential of its own (its methods then refuse the device's).
        if (dispatcher != nullptr) {
          if (auto own = dispatcher->CheckOwnCredential(Uri().EventName, Uri().ServerEvent, user, password)) {
            accepted = own->accepted || (own->serviceAlsoAccepted && accepted);
          }
        }
      }
    }
    if (!accepted) {
      if (throttle != nullptr) throttle->BasicFailed(ctx_.remoteIP);
      status_ = 401;
      WriteAuthFailure(ctx_, auth.OptionParams, errorMessage_);
      module.Free();
      return false;
    }
    status_ = 200;
    errorMessage_.clear();
  }
  return true;
}

// The data module's welcome check, once the caller is accepted.
void TIntake::Welcome(TRequestDataModule& module) {
  if (module->OnWelcomeMessage) {
    module->OnWelcomeMessage(Controls().welcomeMessage, Controls().accessTag, Controls().connectionDefs,
                             welcomeAccepted_, dispatchContentType_, errorMessage_);
  }
}

void TIntake::Dispatch(TRequestDataModule& module) {
  contentType_ = "application/json";
  wire::TVORADIUriOptions& uri = Uri();
  if (uri.EventName.empty() && uri.ServerEvent.empty()) {
    replyText_ = HomePageText(service_);
    status_ = 200;
    contentType_ = "text/html";
    homePage_ = true;
    return;
  }

  wire::TDWParams& params = Params();
  wire::TRequestControls& controls = Controls();
  if (!controls.assyncExec) {
    if (const auto* p = params.ItemsString("dwassyncexec")) controls.assyncExec = p->AsBoolean();
  }
  if (const auto* p = params.ItemsString("dwusecript")) controls.useCript = p->AsBoolean();
  if (controls.assyncExec) {
    // The caller is told the command ran; its own result is discarded.
    ctx_.outBody = controls.dataCompression ? wire::ZCompressStreamSS(kAssyncReply) : std::string(kAssyncReply);
    ctx_.outContentType = contentType_;
    bodyFixed_ = true;
    acknowledged_ = true;
  }
  if (const auto* p = params.ItemsString("MetadataRequest")) metadataRequest_ = p->AsBoolean();
  params.SetCriptOptions(controls.useCript, service_.CriptOptions.Key);

  TServiceMethodsCall call;
  call.dataModule = module.get();
  call.request = &ctx_;
  call.headers = &headers_;
  call.requestType = requestType_;
  call.mark = controls.mark;
  call.welcomeAccepted = welcomeAccepted_;
  call.accessTag = controls.accessTag;
  call.encodeStrings = controls.encodeStrings;
  call.binaryRequest = controls.binaryRequest;
  call.metadataRequest = metadataRequest_;
  call.binaryCompatibleMode = controls.binaryCompatibleMode;
  call.connectionDefs = controls.connectionDefs ? &*controls.connectionDefs : nullptr;
  call.params = &params;
  call.uri = &uri;
  call.statusCode = status_;
  call.jsonMode = jsonMode_;
  call.contentType = dispatchContentType_;

  bool produced = false;
  if (TServiceMethods* dispatcher = service_.GetServiceMethods()) {
    produced = dispatcher->ServiceMethods(call);
  } else {
    // Nobody answers any name: as an unknown name in a data module without events.
    call.jsonMode = TJsonMode::jmPureJSON;
    call.statusCode = 404;
  }
  status_ = call.statusCode;
  jsonMode_ = call.jsonMode;
  replyJson_ = std::move(call.replyJson);
  dispatchContentType_ = std::move(call.contentType);

  if ((!produced || wire::EqualsIgnoringCase(dispatchContentType_, "application/php")) && !acknowledged_) {
    if (ServeFallbackFile()) {
      status_ = 200;
      bodyFixed_ = true;
    }
  }
}

// A file of the files directory named by the request path, sent as text. A ".map" or
// ".webdwpc" request for a file that cannot be served is an error (answered 500).
bool TIntake::ServeFallbackFile() {
  std::string name = FallbackName(ctx_.url, commandLine_);
  // Without a files directory named by the operator there are no fallback files.
  std::optional<std::filesystem::path> file;
  if (!service_.FilesDirectory.empty()) file = FileInside(service_.FilesDirectory, name, service_.NeverServedFiles);
  if (!file) {
    if (commandLine_.find(".map") != std::string::npos || commandLine_.find(".webdwpc") != std::string::npos) {
      throw std::runtime_error("Cannot open file \"" + name + "\"");
    }
    return false;
  }
  std::string text = ReadFileBytes(*file, name);
  ctx_.outBody = wire::Utf8ToCp1252(WithoutBom(text));
  ctx_.outContentType = contentType_;
  return true;
}

void TIntake::ComposeReply() {
  if (!dispatchContentType_.empty()) contentType_ = dispatchContentType_;
  wire::TRequestControls& controls = Controls();
  const bool welcomeError = !welcomeAccepted_ && !errorMessage_.empty();

  if (Uri().EventName.empty()) {
    if (!homePage_) replyText_.clear();
  } else if (jsonMode_ == TJsonMode::jmPureJSON) {
    if (welcomeError) {
      replyText_ = wire::StrictJsonEscape(errorMessage_);
    } else if (wire::TrimControlsAndSpaces(replyJson_).empty() && welcomeAccepted_) {
      replyText_ = "{}";
    } else {
      replyText_ = replyJson_;
    }
  } else {
    std::string json = replyJson_;
    if (!wire::TrimControlsAndSpaces(json).empty() && !LooksLikeJson(json)) {
      if (welcomeError) {
        json = wire::StrictJsonEscape(errorMessage_);
      } else if (!(json.front() == '"' && json.back() == '"')) {
        json = "\"" + json + "\"";
      }
    }
    if (controls.binaryRequest) {
      replyText_ = std::move(json);
      status_ = 200;
    } else if (welcomeError) {
      replyText_ = wire::StrictJsonEscape(errorMessage_);
    } else {
      replyText_ = "{\"PARAMS\":[";
      wire::TakeParamsReturn(replyText_, Params());  // a large value moved in, not copied
      replyText_ += "], \"RESULT\":[" + json + "]}";
    }
  }

  std::string body;
  if (controls.dataCompression) {
    if (status_ == 200) {
      if (controls.binaryRequest) {
        wire::ZCompressStreamD(Params().SaveToStream(wire::TDWParamExpType::tdwpxt_OUT), body);
      } else {
        body = wire::ZCompressStreamSS(replyText_);
      }
    } else {
      body = wire::StrictJsonEscape(replyText_);
    }
  } else if (controls.binaryRequest) {
    body = Params().SaveToStream(wire::TDWParamExpType::tdwpxt_OUT);
  } else if (service_.OnLastResponse) {
    body = wire::Utf8ToCp1252(replyText_);
  } else {
    body = std::move(replyText_);  // converted in place: a large reply is not copied
    wire::Utf8ToCp1252InPlace(body);
  }
  ctx_.outBody = std::move(body);
  ctx_.outContentType = contentType_;
}

}  // namespace

int aCommandGet(const TVORADIServiceSynPooler& service, RequestContext& context) {
  return TIntake(service, context).Run();
}

int aCheckRequestHeader(const TVORADIServiceSynPooler& service, RequestContext& context) {
  return TIntake(service, context).CheckHeader();
}

}  // namespace tolvanor::service
