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
#include "service/intake_reply.h"
#include "service/server_method_data_module.h"
#include "service/service_methods.h"
#include "service/service_host.h"
#include "service/static_files.h"
#include "wire/ascii.h"
#include "wire/crlf_lines.h"
#include "wire/request_params.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {
namespace {

using wire::TJsonMode;
using TKind = TIntakeOutcome::TKind;

// The intake's error pair: always status -5.
std::string ErrorPair(std::string_view message) {
  std::string pair = "{\"STATUS\":\"-5\",\"MENSSAGE\":\"";
  pair += message;
  pair += "\"}";
  return pair;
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

// Where the steps up to the credential check leave a request.
enum class TGate {
  kEarlyFile,       // a GET for a file under RootPath: served before anything else
  kAddressRefused,  // no data module serves the address: the 400/401 pair is the reply
  kCallerRefused,   // the credentials were refused: the reply (401, or 429) is written
  kUndecided,       // header check only: the header alone cannot decide; the request goes on
  kIn,              // the data module is built and the caller accepted
};

struct TAdmission {
  explicit TAdmission(TGate g, int status = 0) : gate(g), refusedStatus(status) {}
  TGate gate;
  int refusedStatus;           // kCallerRefused: 401, or 429 for a throttled address
  std::filesystem::path file;  // kEarlyFile: the file
  TIntakeOutcome refusal;      // kAddressRefused: what the reply is composed from
};

// What the welcome check made of the caller.
struct TWelcome {
  bool accepted = true;
  std::string contentType;
  std::string error;
};

// One request, from its raw form to its reply. Its fields are the request as read; what
// becomes of it travels from step to step as values (TAdmission, TWelcome, TIntakeOutcome).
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
  TAdmission Admit(bool headerOnly, std::optional<TRequestDataModule>& module);
  void Begin();
  std::optional<std::filesystem::path> EarlyStaticFile();
  std::string EarlyStaticName() const;
  void ServeEarlyStaticFile(const std::filesystem::path& file);
  void ReadRequest();
  std::optional<TComponentClass> ChooseClass(TIntakeOutcome& refusal);
  void PrepareModule(TRequestDataModule& module);
  std::string CheckedFor();
  TAdmission CheckCredentials(TRequestDataModule& module, bool headerOnly);
  TWelcome Welcome(TRequestDataModule& module);
  TIntakeOutcome Dispatch(TRequestDataModule& module, TWelcome welcome);
  std::optional<std::string> FallbackFileText();
  TComposedReply Compose(const TIntakeOutcome& outcome);

  wire::TDWParams& Params() { return parser_.EnsureParams(); }
  wire::TVORADIUriOptions& Uri() { return parser_.uri; }
  wire::TRequestControls& Controls() { return parser_.controls; }

  const TVORADIServiceSynPooler& service_;
  RequestContext& ctx_;
  wire::TRequestParser parser_;
  THeaderList headers_;
  std::string commandLine_;
  TRequestType requestType_ = TRequestType::rtGet;
};

// The steps every request takes up to its credentials: for the full intake, and for the
// header check on the header alone (the body is still unread and counts as empty). One list,
// so the two cannot drift apart; `headerOnly` marks the two places where the header alone
// cannot decide.
TAdmission TIntake::Admit(bool headerOnly, std::optional<TRequestDataModule>& module) {
  Begin();
  if (wire::StartsWithIgnoringCase(commandLine_, "GET")) {
    if (auto file = EarlyStaticFile()) {
      TAdmission early(TGate::kEarlyFile);
      early.file = std::move(*file);
      return early;
    }
  }
  const bool noCredentials = service_.AuthenticationOptions.AuthorizationOption == TRDWAuthOption::rdwAONone;
  if (headerOnly && noCredentials) return TAdmission(TGate::kUndecided);

  requestType_ = RequestTypeOf(ctx_.method);
  ReadRequest();
  TAdmission refused(TGate::kAddressRefused);
  std::optional<TComponentClass> cls = ChooseClass(refused.refusal);
  if (!cls) return refused;
  module.emplace(*cls);
  // A data module with its own credential check may look at body parameters.
  if (headerOnly && (*module)->OnUserBasicAuth) return TAdmission(TGate::kUndecided);
  PrepareModule(*module);
  return CheckCredentials(*module, headerOnly);
}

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

// Answers only a request whose credentials are refused, with the same reply Run gives it;
// everything else goes on (0).
//
// A request answered without credentials (an early static file, a refused address, an error
// in its address or headers) reads its body only when that is at most kEarlyBodyLimit bytes,
// and is then answered exactly as ever. A larger body, or a chunked one, is not read: the
// answer is given now from the header alone (parameters of the body are not echoed) and the
// connection closes.
int TIntake::CheckHeader() {
  const bool smallBody = ctx_.bodyLength && *ctx_.bodyLength <= kEarlyBodyLimit;
  try {
    std::optional<TRequestDataModule> module;
    TAdmission admission = Admit(true, module);
    switch (admission.gate) {
      case TGate::kEarlyFile:
        if (smallBody) return 0;
        ServeEarlyStaticFile(admission.file);
        return 200;
      case TGate::kAddressRefused: {
        if (smallBody) return 0;
        TComposedReply reply = Compose(admission.refusal);
        return reply.status;
      }
      case TGate::kCallerRefused:
        return admission.refusedStatus;
      case TGate::kUndecided:
      case TGate::kIn:
        return 0;
    }
    return 0;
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
  std::optional<TRequestDataModule> module;
  TAdmission admission = Admit(false, module);
  switch (admission.gate) {
    case TGate::kEarlyFile:
      ServeEarlyStaticFile(admission.file);
      return 200;
    case TGate::kCallerRefused:
      return admission.refusedStatus;
    case TGate::kAddressRefused:
    case TGate::kUndecided:  // never without headerOnly
    case TGate::kIn:
      break;
  }

  TWelcome welcome;
  if (module) welcome = Welcome(*module);
  if (service_.OnLastRequest) {
    const std::string* userAgent = headers_.Find("User-Agent");
    service_.OnLastRequest((userAgent != nullptr ? *userAgent : std::string()) + "\r\n" + ctx_.url);
  }

  TIntakeOutcome outcome = std::move(admission.refusal);
  if (module) {
    outcome = Dispatch(*module, std::move(welcome));
    module->Free();  // before the reply is composed
  }
  TComposedReply reply = Compose(outcome);
  if (service_.OnLastResponse) service_.OnLastResponse(reply.text);
  return reply.status;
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

void TIntake::ServeEarlyStaticFile(const std::filesystem::path& file) {
  const std::string name = EarlyStaticName();
  ctx_.outBody = ReadFileBytes(file, name);
  ctx_.outContentType = GetMIMEType(name);
}

void TIntake::ReadRequest() {
  using enum TRequestType;
  const bool noHeaders = ctx_.headers.empty();
  const bool bodyRequest = requestType_ == rtPost || requestType_ == rtPut || requestType_ == rtPatch ||
                           ((requestType_ == rtGet || requestType_ == rtDelete) && noHeaders);
  if (bodyRequest) {
    wire::TBodyKind kind = wire::ReadBodyKind(ctx_.headers);
    parser_.ScanBody(std::move(ctx_.body), kind.bodyType, kind.boundary);
  } else {
    parser_.ReadControlsFromParams(false);
  }
  // A request whose headers are all control values has not parsed its address yet.
  parser_.EnsureParams();
  ctx_.event = metrics::FindEvent(Uri().EventName);
}

// The address checks: which data-module class serves the request, or (nothing, and) the
// 400/401 pair in `refusal`.
std::optional<TComponentClass> TIntake::ChooseClass(TIntakeOutcome& refusal) {
  auto refuse = [&refusal](int status, std::string_view message) -> std::optional<TComponentClass> {
    refusal.kind = TKind::kAddressRefused;
    refusal.status = status;
    refusal.replyJson = ErrorPair(message);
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

// What a credential check holds for: the address (everything that picks the data module, the
// event and the credential that apply) and the credentials given. The body may still rename
// the server event, so the header check's verdict counts for the full intake only while this
// stays the same. Each part is prefixed by its length, so no two give the same text.
std::string TIntake::CheckedFor() {
  const wire::TVORADIUriOptions& uri = Uri();
  const std::string* authorization = headers_.Find("Authorization");
  const std::string none;
  std::string checked;
  for (const std::string* part : {&uri.BaseServer, &uri.DataUrl, &uri.ServerEvent, &uri.EventName,
                                  authorization != nullptr ? authorization : &none}) {
    checked += std::to_string(part->size());
    checked += ':';
    checked += *part;
  }
  return checked;
}

// Basic authentication, once per request: a caller the header check accepted is not checked
// again when the body has come, unless the body changed what the check held for. A refusal frees the module and writes the 401
// reply (429 for an address that is throttled).
TAdmission TIntake::CheckCredentials(TRequestDataModule& module, bool headerOnly) {
  const TRDWServerAuthOptionParams& auth = service_.AuthenticationOptions;
  if (auth.AuthorizationOption == TRDWAuthOption::rdwAONone) return TAdmission(TGate::kIn);
  const std::string checkedFor = CheckedFor();
  if (!headerOnly && ctx_.headerCheckNote == checkedFor) return TAdmission(TGate::kIn);

  std::string errorMessage = "HTTP/1.1 401 Unauthorized";
  TServiceMethods* dispatcher = service_.GetServiceMethods();
  const bool needed = dispatcher == nullptr || dispatcher->NeedAuthorization(*module, Uri().EventName, Uri().ServerEvent);
  bool accepted = !needed;
  AuthThrottle* throttle = needed ? service_.Throttle() : nullptr;
  if (throttle != nullptr) {
    // An address guessing too fast is not checked at all for a while.
    if (auto wait = throttle->BasicThrottled(ctx_.remoteIP)) {
      WriteThrottled(ctx_, *wait);
      module.Free();
      return TAdmission(TGate::kCallerRefused, 429);
    }
  }
  if (needed) {
    std::string user;
    std::string password;
    const std::string* header = headers_.Find("Authorization");
    PrepareBasicAuth(header != nullptr ? std::string_view(*header) : std::string_view(), user, password);
    if (module->OnUserBasicAuth) {
      int status = 401;  // a refusal is answered 401 whatever the check sets
      module->OnUserBasicAuth(Controls().welcomeMessage, Controls().accessTag, user, password, Params(), status,
                              errorMessage, accepted);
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
    WriteAuthFailure(ctx_, auth.OptionParams, errorMessage);
    module.Free();
    return TAdmission(TGate::kCallerRefused, 401);
  }
  if (headerOnly) ctx_.headerCheckNote = checkedFor;
  return TAdmission(TGate::kIn);
}

// The data module's welcome check, once the caller is accepted.
TWelcome TIntake::Welcome(TRequestDataModule& module) {
  TWelcome welcome;
  if (module->OnWelcomeMessage) {
    module->OnWelcomeMessage(Controls().welcomeMessage, Controls().accessTag, Controls().connectionDefs,
                             welcome.accepted, welcome.contentType, welcome.error);
  }
  return welcome;
}

TIntakeOutcome TIntake::Dispatch(TRequestDataModule& module, TWelcome welcome) {
  TIntakeOutcome outcome;
  outcome.welcomeAccepted = welcome.accepted;
  outcome.welcomeError = std::move(welcome.error);
  wire::TVORADIUriOptions& uri = Uri();
  if (uri.EventName.empty() && uri.ServerEvent.empty()) {
    outcome.kind = TKind::kHomePage;
    outcome.replyJson = HomePageText(service_);
    outcome.contentType = std::move(welcome.contentType);
    return outcome;
  }

  wire::TDWParams& params = Params();
  wire::TRequestControls& controls = Controls();
  if (!controls.assyncExec) {
    if (const auto* p = params.ItemsString("dwassyncexec")) controls.assyncExec = p->AsBoolean();
  }
  if (const auto* p = params.ItemsString("dwusecript")) controls.useCript = p->AsBoolean();
  bool metadataRequest = false;
  if (const auto* p = params.ItemsString("MetadataRequest")) metadataRequest = p->AsBoolean();
  params.SetCriptOptions(controls.useCript, service_.CriptOptions.Key);

  TServiceMethodsCall call;
  call.dataModule = module.get();
  call.request = &ctx_;
  call.headers = &headers_;
  call.requestType = requestType_;
  call.mark = controls.mark;
  call.welcomeAccepted = welcome.accepted;
  call.accessTag = controls.accessTag;
  call.encodeStrings = controls.encodeStrings;
  call.binaryRequest = controls.binaryRequest;
  call.metadataRequest = metadataRequest;
  call.binaryCompatibleMode = controls.binaryCompatibleMode;
  call.connectionDefs = controls.connectionDefs ? &*controls.connectionDefs : nullptr;
  call.params = &params;
  call.uri = &uri;
  call.statusCode = 200;
  call.jsonMode = TJsonMode::jmDataware;
  call.contentType = std::move(welcome.contentType);

  bool produced = false;
  if (TServiceMethods* dispatcher = service_.GetServiceMethods()) {
    produced = dispatcher->ServiceMethods(call);
  } else {
    // Nobody answers any name: as an unknown name in a data module without events.
    call.jsonMode = TJsonMode::jmPureJSON;
    call.statusCode = 404;
  }
  outcome.status = call.statusCode;
  outcome.jsonMode = call.jsonMode;
  outcome.replyJson = std::move(call.replyJson);
  outcome.contentType = std::move(call.contentType);

  // The caller is told the command ran; its own result is discarded.
  if (controls.assyncExec) {
    outcome.kind = TKind::kAcknowledged;
  } else if (!produced || wire::EqualsIgnoringCase(outcome.contentType, "application/php")) {
    if (auto text = FallbackFileText()) {
      outcome.kind = TKind::kFile;
      outcome.replyJson = std::move(*text);
    }
  }
  return outcome;
}

// The text of the file of the files directory named by the request path. A ".map" or
// ".webdwpc" request for a file that cannot be served is an error (answered 500).
std::optional<std::string> TIntake::FallbackFileText() {
  std::string name = FallbackName(ctx_.url, commandLine_);
  // Without a files directory named by the operator there are no fallback files.
  std::optional<std::filesystem::path> file;
  if (!service_.FilesDirectory.empty()) file = FileInside(service_.FilesDirectory, name, service_.NeverServedFiles);
  if (!file) {
    if (commandLine_.find(".map") != std::string::npos || commandLine_.find(".webdwpc") != std::string::npos) {
      throw std::runtime_error("Cannot open file \"" + name + "\"");
    }
    return std::nullopt;
  }
  return ReadFileBytes(*file, name);
}

// The reply of `outcome` in the form the request's controls ask for, written to the context.
TComposedReply TIntake::Compose(const TIntakeOutcome& outcome) {
  const wire::TRequestControls& controls = Controls();
  TComposedReply reply = ComposeReply(
      outcome,
      TReplyControls{.eventNamed = !Uri().EventName.empty(), .binaryRequest = controls.binaryRequest,
                     .dataCompression = controls.dataCompression,
                     .keepText = static_cast<bool>(service_.OnLastResponse)},
      Params());
  ctx_.outBody = std::move(reply.body);
  ctx_.outContentType = reply.contentType;
  return reply;
}

}  // namespace

int aCommandGet(const TVORADIServiceSynPooler& service, RequestContext& context) {
  return TIntake(service, context).Run();
}

int aCheckRequestHeader(const TVORADIServiceSynPooler& service, RequestContext& context) {
  return TIntake(service, context).CheckHeader();
}

}  // namespace tolvanor::service
