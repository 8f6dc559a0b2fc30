// Server events: declarations, addressing of components, the dispatch steps (access tag, routes,
// admission, handlers and their failures), completing the parameter list, and the listing.
#include "service/server_events.h"
#include "support/fake_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "service/server_event_dispatch.h"
#include "service/server_method_data_module.h"
#include "service/status_texts.h"
#include "wire/dw_params.h"
#include "wire/errors.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"

namespace tolvanor::service {
namespace {

using wire::TDWParams;
using wire::TJsonMode;
using wire::TObjectDirection;
using wire::TObjectValue;

// Two server-events components: SEVA without a context name, SEVB with the context "ctx".
// Both publish "ping", whose handler answers with the name of the component that ran it.
class TTwoEvents : public testing::RegisteredModule<TTwoEvents> {
 public:
  // The class name is the first part of the qualified address; the addressing cases below write it
  // lower-cased, as "ttwoevents.sevb".
  static constexpr std::string_view kClassName = "TTwoEvents";

  // Both components publish "ping", but only B gets "only_b". Because B has a context name, an
  // empty segment never reaches it, so "only_b" is found only through a segment that names B.
  TTwoEvents() {
    A.Name = "SEVA";
    B.Name = "SEVB";
    B.ContextName = "ctx";
    for (TDWServerEvents* c : {&A, &B}) {
      TDWEvent& ping = c->Events.Add("ping");
      // The handler captures the component's address, not a copy of its name, so it reads c->Name
      // when it runs. It points into this module object, which must outlive every dispatch that
      // can call it.
      ping.OnReplyEvent = [c](TDWParams&, std::string& result) { result = "{\"from\":\"" + c->Name + "\"}"; };
    }
    B.Events.Add("only_b");
    RegisterComponent(A);
    RegisterComponent(B);
  }

  TDWServerEvents A;
  TDWServerEvents B;
};

// A request against a module: what ReturnEvent reads and writes.
struct Dispatch {
  // The defaults (GET, status 200, jmDataware, empty content type) are the state a request has
  // before ReturnEvent. Each test compares the fields against them afterwards to see what dispatch
  // changed.
  explicit Dispatch(TServerMethodDataModule* m) : module(m) {}
  TServerMethodDataModule* module;
  TDWParams params;
  THeaderList headers;
  TRequestType type = TRequestType::rtGet;
  std::string accessTag;
  std::string contentType;
  int status = 200;
  TJsonMode mode = TJsonMode::jmDataware;
  std::string result;

  // Copies the fields into a TServiceMethodsCall and calls ReturnEvent. It then copies back
  // content type, status, JSON mode and reply, so a test reads the outcome from this object.
  // Params and headers are passed by address, so handlers work on these very objects. The return
  // value is ReturnEvent's own.
  bool Run(std::string_view eventName, std::string_view serverEvent = {}) {
    TServiceMethodsCall call;
    call.dataModule = module;
    call.headers = &headers;
    call.requestType = type;
    call.accessTag = accessTag;
    call.params = &params;
    call.contentType = contentType;
    call.statusCode = status;
    call.jsonMode = mode;
    // The event name always reaches ReturnEvent upper-cased, so finding the event declared as
    // lower-case "ping" depends on a lookup that ignores case.
    const bool handled = ReturnEvent(call, wire::UpperAscii(eventName), serverEvent);
    contentType = call.contentType;
    status = call.statusCode;
    mode = call.jsonMode;
    result = call.replyJson;
    return handled;
  }
};

// Unnamed events are numbered "dwevent0", "dwevent1". A blank name throws TDWDeclarationError, and
// the count stays at 2, so a refused Add appends nothing.
TEST(ServerEventsDeclarations, BlankNamesAreRefusedAndDefaultsAreNumbered) {
  TDWEventList events;
  EXPECT_EQ(events.Add().Name(), "dwevent0");
  EXPECT_EQ(events.Add().Name(), "dwevent1");
  // The inner try checks the message and rethrows, so EXPECT_THROW still sees the exception's
  // type.
  EXPECT_THROW(
      {
        try {
          events.Add("  ");
        } catch (const TDWDeclarationError& e) {
          EXPECT_STREQ(e.what(), "Invalid Event Name");
          throw;
        }
      },
      TDWDeclarationError);
  EXPECT_EQ(events.Count(), 2);

  // EventName is kept apart from Name() and starts empty. SetName fills it only while it is empty:
  // "Hora" is taken, and the later "Minuto" leaves it as "Hora".
  TDWEvent& e = events.Items(0);
  EXPECT_EQ(e.EventName, "");
  e.SetName("Hora");
  EXPECT_EQ(e.EventName, "Hora");  // taken while it was empty
  e.SetName("Minuto");
  EXPECT_EQ(e.EventName, "Hora");

  // Parameters follow the same rules. An unnamed one becomes "dwparam0", a blank name throws
  // "Invalid Param Name", and the count stays at 1 after the refusal.
  EXPECT_EQ(e.DWParams.Add().ParamName(), "dwparam0");
  try {
    e.DWParams.Add("", TObjectDirection::odIN, TObjectValue::ovString);
    FAIL() << "a blank parameter name was accepted";
  } catch (const TDWDeclarationError& err) {
    EXPECT_STREQ(err.what(), "Invalid Param Name");
  }
  EXPECT_EQ(e.DWParams.Count(), 1);
}

// Instances started from one frozen list share its events until they change them; what one
// instance changes (the event, its declarations, its handler) no other instance sees.
TEST(ServerEventsDeclarations, InstancesOfAFrozenListChangeOnlyTheirOwnCopies) {
  TDWEventList declared;
  declared.Add("Hora").DWParams.Add("cod", TObjectDirection::odIN, TObjectValue::ovString);
  declared.Add("Outro");
  // Freeze takes the list by move and returns it as shared and const. SharedFrom builds lists that
  // read through to it.
  const std::shared_ptr<const TDWEventList> frozen = TDWEventList::Freeze(std::move(declared));

  TDWEventList a = TDWEventList::SharedFrom(frozen);
  TDWEventList b = TDWEventList::SharedFrom(frozen);
  // std::as_const selects the const Items overload, which hands out the frozen event itself. The
  // non-const access below does not.
  EXPECT_EQ(&std::as_const(a).Items(0), &frozen->Items(0));  // reading shares

  // Find ignores case. On a shared list it returns a private copy rather than the frozen event,
  // and a second Find returns the same address, so the copy is made once and pointers to it stay
  // usable.
  TDWEvent* mine = a.Find("hora");
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(mine, &frozen->Items(0));
  EXPECT_EQ(a.Find("HORA"), mine);  // the copy is made once and stays put
  // Every change below is checked afterwards against the frozen list and against b: routes, the
  // authorization flag, the handler, a parameter default, an alias, an added parameter, and a
  // rename through non-const Items.
  mine->Routes = {TDWRoute::crPost};
  mine->NeedAuthorization = false;
  mine->OnReplyEvent = [](TDWParams&, std::string& result) { result = "a"; };
  mine->DWParams.Items(0).DefaultValue = "1";
  mine->DWParams.Find("COD")->Alias = "codigo";
  mine->DWParams.Add("extra", TObjectDirection::odOUT, TObjectValue::ovInteger);
  a.Items(1).SetName("Renamed");

  // Both the frozen list and b must still show the declared state: routes crAll, authorization
  // needed, no handler, one parameter with an empty default and an empty alias, and the second
  // event still named "Outro".
  for (const TDWEventList* other : {frozen.get(), static_cast<const TDWEventList*>(&b)}) {
    const TDWEvent& hora = other->Items(0);
    EXPECT_EQ(hora.Routes, TDWRoutes{TDWRoute::crAll});
    EXPECT_TRUE(hora.NeedAuthorization);
    EXPECT_FALSE(hora.OnReplyEvent);
    ASSERT_EQ(hora.DWParams.Count(), 1);
    EXPECT_EQ(hora.DWParams.Items(0).DefaultValue, "");
    EXPECT_EQ(hora.DWParams.Items(0).Alias, "");
    EXPECT_EQ(other->Items(1).Name(), "Outro");
  }
  EXPECT_EQ(mine->DWParams.Count(), 2);
  EXPECT_EQ(mine->DWParams.Items(0).Alias, "codigo");
  EXPECT_EQ(a.Items(1).Name(), "Renamed");
  // ToJSON gives the same text on each call. After the changes it tells a apart from b, while b
  // still writes the same text as the frozen list.
  EXPECT_EQ(a.ToJSON(), a.ToJSON());
  EXPECT_NE(a.ToJSON(), b.ToJSON());
  EXPECT_EQ(b.ToJSON(), frozen->ToJSON());

  // A plain copy of a list of declarations that was never frozen is a copy, not a share.
  TDWParamsMethods own;
  // own was never frozen, so copy assignment duplicates its parameters. A change through cod, a
  // reference into own, is therefore invisible in copy.
  TDWParamMethod& cod = own.Add("cod", TObjectDirection::odIN, TObjectValue::ovString);
  TDWParamsMethods copy = own;
  cod.Alias = "changed";
  EXPECT_EQ(copy.Items(0).Alias, "");
}

// A segment finds a component by its context name, its name, or the class name and component name
// joined by a dot; an empty segment finds only components without a context name. Each row builds
// a fresh module. ReturnEventValidation must agree with dispatch on whether the event exists.
TEST(ServerEventsDispatch, ComponentsAreAddressedByContextNameNameOrQualifiedName) {
  struct Case {
    const char* serverEvent;
    const char* event;
    bool found;
    const char* from;
  } cases[] = {
      {"", "ping", true, "SEVA"},                // no segment: components without a context name
      {"", "PING", true, "SEVA"},                // event names ignore case
      {"seva", "ping", true, "SEVA"},
      {"sevb", "ping", true, "SEVB"},
      {"ctx", "ping", true, "SEVB"},
      {"ttwoevents.sevb", "ping", true, "SEVB"},  // as the intake lower-cases it
      {"", "only_b", false, ""},                 // SEVB has a context name, so it needs a segment
      {"ctx", "only_b", true, ""},
      {"nosuch", "ping", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serverEvent) + "/" + c.event);
    TTwoEvents module;
    Dispatch d(&module);
    EXPECT_EQ(d.Run(c.event, c.serverEvent), c.found);
    EXPECT_EQ(ReturnEventValidation(&module, c.event, c.serverEvent) != nullptr, c.found);
    // Rows whose "from" is empty address "only_b" or an unknown segment; "only_b" has no handler,
    // so for those rows only whether the event was found is checked.
    if (!c.found) {
      EXPECT_EQ(d.status, 404);
      EXPECT_EQ(d.result, "Event not found...");
    } else if (*c.from != '\0') {
      EXPECT_EQ(d.status, 200);
      EXPECT_EQ(d.result, std::string("{\"from\":\"") + c.from + "\"}");
    }
  }
}

// A module with no server-events component returns false with 404, but the result stays empty,
// unlike an unknown event, which gets the not-found text.
TEST(ServerEventsDispatch, ModuleWithoutServerEventsLeavesTheResultEmpty) {
  TServerMethodDataModule module;
  Dispatch d(&module);
  EXPECT_FALSE(d.Run("ping"));
  EXPECT_EQ(d.result, "");
  EXPECT_EQ(d.status, 404);
}

// The 403 text lists POST before DELETE although the routes were declared as DELETE, POST. The
// default GET is refused with pure JSON mode, yet Run still returns true because the event exists.
// With no routes even a POST gets 500.
TEST(ServerEventsDispatch, RoutesListTheAcceptedMethodsInFixedOrder) {
  TTwoEvents module;
  TDWEvent& ping = *module.A.Events.Find("ping");
  ping.Routes = {TDWRoute::crDelete, TDWRoute::crPost};

  Dispatch refused(&module);
  EXPECT_TRUE(refused.Run("ping"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.result, "Request rejected. Acceptable HTTP methods: POST, DELETE");
  EXPECT_EQ(refused.mode, TJsonMode::jmPureJSON);

  Dispatch accepted(&module);
  accepted.type = TRequestType::rtDelete;
  EXPECT_TRUE(accepted.Run("ping"));
  EXPECT_EQ(accepted.status, 200);

  ping.Routes = {};
  Dispatch none(&module);
  none.type = TRequestType::rtPost;
  EXPECT_TRUE(none.Run("ping"));
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.result, "Acceptable HTTP methods not defined on server");
}

TEST(ServerEventsDispatch, AccessTagOfTheComponentIsComparedExactly) {
  TTwoEvents module;
  module.A.AccessTag = "Secret";
  // The comparison is exact: an empty tag, a different case and a trailing space each give 401.
  for (const char* tag : {"", "secret", "Secret "}) {
    Dispatch d(&module);
    d.accessTag = tag;
    EXPECT_TRUE(d.Run("ping"));
    EXPECT_EQ(d.status, 401);
    EXPECT_EQ(d.result, "Invalid Access tag...");
  }
  Dispatch encoded(&module);
  // The parameter's presence is enough to encode the error text, even with the value "false".
  encoded.params.CreateParam("dwencodestrings", "false");  // its presence is what counts
  encoded.Run("ping");
  EXPECT_EQ(encoded.result, wire::EncodeStrings("Invalid Access tag..."));

  Dispatch admitted(&module);
  admitted.accessTag = "Secret";
  EXPECT_TRUE(admitted.Run("ping"));
  EXPECT_EQ(admitted.status, 200);
}

// A rejecting OnAuthRequest stops the reply handler. A status of 200 or 0 becomes 401, while the
// 429 row keeps 429. Non-empty text is the reply with content type text/html; empty text gives the
// fixed message and leaves the content type untouched. Every row switches to pure JSON.
TEST(ServerEventsDispatch, AuthRequestRejectsWithItsTextOrTheFixedOne) {
  struct Case {
    const char* text;
    int statusSet;
    int status;
    const char* result;
    const char* contentType;
  } cases[] = {
      {"<p>no</p>", 200, 401, "<p>no</p>", "text/html"},
      {"", 200, 401, "The Requested URL was Rejected", ""},
      {"", 0, 401, "The Requested URL was Rejected", ""},
      {"", 429, 429, "The Requested URL was Rejected", ""},
  };
  for (const Case& c : cases) {
    TTwoEvents module;
    TDWEvent& ping = *module.A.Events.Find("ping");
    bool ran = false;
    ping.OnReplyEvent = [&ran](TDWParams&, std::string&) { ran = true; };
    ping.OnAuthRequest = [&c](TDWParams&, bool& rejected, std::string& error, int& status, const THeaderList&) {
      rejected = true;
      error = c.text;
      status = c.statusSet;
    };
    Dispatch d(&module);
    EXPECT_TRUE(d.Run("ping"));
    EXPECT_FALSE(ran);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.contentType, c.contentType);
    EXPECT_EQ(d.mode, TJsonMode::jmPureJSON);
  }
}

// OnBeforeExecute runs first and receives the event. OnReplyEventByType then gets the request type
// and headers and may set the status (201 here). The event's jmDataware mode survives a successful
// call.
TEST(ServerEventsDispatch, HandlersRunInOrderAndFailuresBecome500) {
  TTwoEvents module;
  TDWEvent& ping = *module.A.Events.Find("ping");
  ping.JsonMode = TJsonMode::jmDataware;
  std::vector<std::string> calls;
  ping.OnBeforeExecute = [&calls](TDWEvent& e) { calls.push_back("before " + e.Name()); };
  ping.OnReplyEventByType = [&calls](TDWParams&, std::string& result, TRequestType type, int& status,
                                     const THeaderList& headers) {
    calls.push_back("by type");
    EXPECT_EQ(type, TRequestType::rtPut);
    // A failing ASSERT inside this void lambda leaves only the lambda, not the test.
    ASSERT_NE(headers.lines.size(), 0u);
    result = headers.lines[0].second;
    status = 201;
  };
  // With OnReplyEventByType assigned, OnReplyEvent does not run.
  ping.OnReplyEvent = [&calls](TDWParams&, std::string&) { calls.push_back("reply"); };

  Dispatch d(&module);
  d.type = TRequestType::rtPut;
  d.headers.lines = {{"X-Test", "abc"}};
  EXPECT_TRUE(d.Run("ping"));
  EXPECT_EQ(calls, (std::vector<std::string>{"before ping", "by type"}));
  EXPECT_EQ(d.status, 201);
  EXPECT_EQ(d.result, "abc");
  EXPECT_EQ(d.mode, TJsonMode::jmDataware);

  // A failing handler: its message, plain or Base64, status 500 unless it chose another.
  struct Case {
    int statusSet;
    bool encode;
    int status;
  } cases[] = {{200, false, 500}, {200, true, 500}, {409, false, 409}};
  // Clearing OnReplyEvent leaves OnReplyEventByType as the only handler in each case.
  ping.OnReplyEvent = nullptr;
  for (const Case& c : cases) {
    ping.OnReplyEventByType = [&c](TDWParams&, std::string& result, TRequestType, int& status,
                                   const THeaderList&) {
      result = "partial";
      status = c.statusSet;
      throw std::runtime_error("Código inválido");
    };
    Dispatch f(&module);
    if (c.encode) f.params.CreateParam("dwencodestrings", "true");
    EXPECT_TRUE(f.Run("ping"));
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.result, c.encode ? wire::EncodeStrings("Código inválido") : "Código inválido");
    EXPECT_EQ(f.mode, TJsonMode::jmPureJSON);
  }
}

// A result of only spaces counts as blank and is replaced by kStatusOK with status 200.
TEST(ServerEventsDispatch, HandlerWithBlankResultAnswersTheOkText) {
  TTwoEvents module;
  module.A.Events.Find("ping")->OnReplyEvent = [](TDWParams&, std::string& result) { result = "  "; };
  Dispatch d(&module);
  EXPECT_TRUE(d.Run("ping"));
  EXPECT_EQ(d.result, kStatusOK);
  EXPECT_EQ(d.status, 200);
}

// CreateDWParams finds the event ignoring case and copies its JSON mode into the params. A request
// parameter matching an alias or a declared name, in any case, takes the declared name and alias,
// keeps its position and keeps its direction. Undeclared ones stay in place. Declarations with no
// match are appended in order with their direction, type, encoding flag and default: 3 request
// parameters plus Qtde and Nota make 5.
TEST(ServerEventsParams, CreateDWParamsRenamesAliasesAndAppendsWhatIsMissing) {
  TDWServerEvents component;
  TDWEvent& e = component.Events.Add("Calc");
  e.JsonMode = TJsonMode::jmPureJSON;
  e.DWParams.Add("Codigo", TObjectDirection::odIN, TObjectValue::ovString).Alias = "cod";
  e.DWParams.Add("Email", TObjectDirection::odIN, TObjectValue::ovString).Alias = "mail";
  // The fourth argument false turns encoding off for this parameter. Nota omits it and ends up
  // encoded, as the listing test shows for DS as well.
  TDWParamMethod& qty = e.DWParams.Add("Qtde", TObjectDirection::odOUT, TObjectValue::ovInteger, false);
  qty.DefaultValue = "7";
  TDWParamMethod& note = e.DWParams.Add("Nota", TObjectDirection::odINOUT, TObjectValue::ovString);
  note.DefaultValue = "sem nota";
  note.Alias = "obs";

  TDWParams params;
  params.CreateParam("host", "localhost");  // undeclared: stays in its place
  params.CreateParam("COD", "42");          // the alias, in another case
  params.CreateParam("email", "a@b");       // the declared name

  ASSERT_TRUE(component.CreateDWParams("calc", params));
  EXPECT_EQ(params.JsonMode, TJsonMode::jmPureJSON);
  ASSERT_EQ(params.Count(), 5);
  // Names are stored upper-cased, so "host" reads back as "HOST".
  EXPECT_EQ(params.Items(0)->ParamName(), "HOST");
  EXPECT_EQ(params.Items(1)->ParamName(), "CODIGO");
  EXPECT_EQ(params.Items(1)->Alias, "cod");
  EXPECT_EQ(params.Items(1)->AsString(), "42");
  EXPECT_EQ(params.Items(2)->ParamName(), "EMAIL");
  EXPECT_EQ(params.Items(2)->Alias, "mail");  // given although it was found by name
  EXPECT_EQ(params.Items(2)->ObjectDirection(), TObjectDirection::odINOUT);  // as the request made it

  const wire::TJSONParam& q = *params.Items(3);
  EXPECT_EQ(q.ParamName(), "QTDE");
  EXPECT_EQ(q.ObjectDirection(), TObjectDirection::odOUT);
  EXPECT_EQ(q.ObjectValue(), TObjectValue::ovInteger);
  EXPECT_FALSE(q.Encoded());
  EXPECT_EQ(q.AsInteger(), 7);
  const wire::TJSONParam& n = *params.Items(4);
  EXPECT_EQ(n.Alias, "obs");
  EXPECT_EQ(n.AsString(), "sem nota");
  EXPECT_TRUE(n.Encoded());

  // Completing again finds everything and appends nothing.
  ASSERT_TRUE(component.CreateDWParams("Calc", params));
  EXPECT_EQ(params.Count(), 5);
  EXPECT_FALSE(component.CreateDWParams("other", params));
  EXPECT_EQ(params.Count(), 5);
}

// CompareParams does nothing while OnlyPreDefinedParams is off. When it is on, it drops every
// parameter that matches no declaration by name or alias; "cod" survives through its alias. An
// event with no declarations drops them all.
TEST(ServerEventsParams, CompareParamsKeepsOnlyDeclaredParameters) {
  TDWEvent e(0);
  e.DWParams.Add("Codigo", TObjectDirection::odIN, TObjectValue::ovString).Alias = "cod";
  TDWParams params;
  params.CreateParam("host", "x");
  params.CreateParam("cod", "1");
  params.CreateParam("user-agent", "y");

  e.CompareParams(params);  // off: nothing happens
  EXPECT_EQ(params.Count(), 3);

  e.OnlyPreDefinedParams = true;
  e.CompareParams(params);
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Items(0)->ParamName(), "COD");

  TDWEvent bare(1);
  bare.OnlyPreDefinedParams = true;
  bare.CompareParams(params);
  EXPECT_EQ(params.Count(), 0);
}

// Events are written in insertion order, with fields in a fixed order and booleans as quoted
// strings. Defaults are jmDataware and needauth "true". Parameter names keep their declared case,
// a default is written in encoded form, and an empty default is an empty string.
TEST(ServerEventsListing, ToJSONWritesEveryEventAndParameter) {
  TDWEventList events;
  TDWEvent& a = events.Add("Hora");
  a.JsonMode = TJsonMode::jmPureJSON;
  TDWEvent& b = events.Add("Calc");
  b.NeedAuthorization = false;
  b.OnlyPreDefinedParams = true;
  b.DWParams.Add("cod", TObjectDirection::odIN, TObjectValue::ovInteger, false).DefaultValue = "12";
  b.DWParams.Add("DS", TObjectDirection::odOUT, TObjectValue::ovStream);

  EXPECT_EQ(events.ToJSON(),
            "{\"serverevents\":["
            "{\"eventname\":\"Hora\", \"jsonmode\":\"jmPureJSON\", \"params\":[], "
            "\"needauth\":\"true\", \"onlypredefparams\":\"false\"}, "
            "{\"eventname\":\"Calc\", \"jsonmode\":\"jmDataware\", \"params\":["
            "{\"typeobject\":\"toParam\", \"objectdirection\":\"odIN\", \"objectvalue\":\"ovInteger\", "
            "\"paramname\":\"cod\", \"encoded\":\"false\", \"default\":\"MTI=\"}, "
            "{\"typeobject\":\"toParam\", \"objectdirection\":\"odOUT\", \"objectvalue\":\"ovStream\", "
            "\"paramname\":\"DS\", \"encoded\":\"true\", \"default\":\"\"}], "
            "\"needauth\":\"false\", \"onlypredefparams\":\"true\"}]}");
}

// GetEvents reports through the Error, MessageError and Result parameters, so each call gets a
// fresh set from listParams.
TEST(ServerEventsListing, GetEventsExplainsWhyNothingWasListed) {
  auto listParams = [] {
    TDWParams p;
    for (const char* name : {"Error", "MessageError", "Result"}) p.CreateParam(name);
    return p;
  };
  TTwoEvents two;
  TDWParams p = listParams();
  std::string result;
  // With two components, an unknown name sets Error and the "more than one ServerEvent" message,
  // leaves Result null and the result string empty.
  GetEvents(&two, result, p, "nosuch");
  EXPECT_TRUE(p.Param("Error").AsBoolean());
  EXPECT_EQ(p.Param("MessageError").AsString(),
            "There is more than one ServerEvent.\r\nChoose the desired ServerEvent in the ServerEventName property.");
  EXPECT_TRUE(p.Param("Result").IsNull());
  EXPECT_EQ(result, "");

  p = listParams();
  // "ctx" selects B. Result gets B's listing inside brackets, and the result string gets the
  // listing alone.
  GetEvents(&two, result, p, "ctx");
  EXPECT_FALSE(p.Param("Error").AsBoolean());
  EXPECT_EQ(p.Param("Result").AsString(), "[" + two.B.Events.ToJSON() + "]");
  EXPECT_EQ(result, two.B.Events.ToJSON());

  TServerMethodDataModule none;
  p = listParams();
  GetEvents(&none, result, p, "");
  EXPECT_EQ(p.Param("MessageError").AsString(), "Event Not Found");

  TDWParams missing;
  // Without the three report parameters, GetEvents throws InvalidDWParam.
  EXPECT_THROW(GetEvents(&two, result, missing, ""), wire::InvalidDWParam);
}

}  // namespace
}  // namespace tolvanor::service
