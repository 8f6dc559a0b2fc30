// The home page of the service.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::service {

class TVORADIServiceSynPooler;

inline constexpr std::string_view kBuiltInHomePage =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"/><title>DUDU Vadududi - CORE</title></head>"
    "<body><h1>DUDU Vadududi - CORE</h1><h2>Server Status - Online</h2></body></html>";

// The service's DefaultPage lines, each ended by CR LF, when it has any; else the built-in page.
std::string HomePageText(const TVORADIServiceSynPooler& service);

}  // namespace tolvanor::service
