// The home page of the service, and the interim request intake that answers every request
// with it (replaced by the real request intake once that exists).
#pragma once

#include <string>
#include <string_view>

#include "service/request_context.h"

namespace tolvanor::service {

class TVORADIServiceSynPooler;

inline constexpr std::string_view kBuiltInHomePage =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"/><title>DUDU Vadududi - CORE</title></head>"
    "<body><h1>DUDU Vadududi - CORE</h1><h2>Server Status - Online</h2></body></html>";

// The service's DefaultPage lines, each ended by CR LF, when it has any; else the built-in page.
std::string HomePageText(const TVORADIServiceSynPooler& service);

// Builds (when a ServerMethodClass is set) and frees this request's data module with the
// client's address and user agent, as every request does, then answers 200 "text/html" with
// the home page.
int HomePageIntake(const TVORADIServiceSynPooler& service, RequestContext& context);

}  // namespace tolvanor::service
