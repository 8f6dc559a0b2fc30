// Basic authentication of a request and the CORS reply headers.
//
// Every request that addresses a data module is checked before anything is dispatched. The
// credentials come from the "Authorization" header; the comparison is exact (case included)
// and the reply to a failure never tells which part was wrong. Nothing here logs anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/auth_options.h"
#include "service/request_context.h"

namespace tolvanor::service {

// Credentials from the value of an "Authorization" header. When the value contains "basic"
// (any case), every "basic" is removed, the rest trimmed and Base64-decoded; the user name is
// what comes before the first ":" and the password all after it (a text without ":" is all
// password). Any other value (a bearer token, for example) leaves both empty.
void PrepareBasicAuth(std::string_view authentication, std::string& user, std::string& password);

// Exact comparison of a credential, in time that depends only on the lengths.
bool SameCredential(std::string_view given, std::string_view expected);

// The extra reply header line of a refused request: "WWW-Authenticate: Basic realm="<realm>",
// charset="UTF-8"" with two blanks before "charset", as devices expect it.
std::string AuthDialogHeader(std::string_view realm);

// Writes the 401 reply of a refused request into the context as the options ask for: with
// AuthDialog, the header line above as the only extra header line and the error page (or the
// custom page); without it, the custom page or the text "HTTP/1.1 401 Unauthorized". The
// error message becomes the header line when one is sent. No content type is set.
void WriteAuthFailure(RequestContext& context, const TRDWAuthOptionBasic& options, std::string& errorMessage);

// The CORS reply header lines ("Name: value" joined by CR LF) from the service's lines of the
// form name=value; "Access-Control-Allow-Origin: *" when there are none.
std::string CORSHeaderLines(const std::vector<std::string>& customHeaders);

}  // namespace tolvanor::service
