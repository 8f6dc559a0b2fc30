// The blue error page of refused requests, and the two writers of error replies.
#pragma once

#include <string>
#include <string_view>

#include "service/request_context.h"

namespace tolvanor::service {

// The page with the three texts; an empty title, body or footer takes the built-in one
// ("(404) The address you are looking for does not exist", "404", and the link home).
std::string Get404Error(std::string_view title, std::string_view body, std::string_view footer);

// Reply body = the error page of the three texts; the extra reply header lines become the
// current error message (replacing the layer's own lines).
void WriteError(RequestContext& context, const std::string& errorMessage, std::string_view title,
                std::string_view body, std::string_view footer);

// Reply body = the text. A header line that is not empty becomes the error message and the
// extra reply header lines; an empty one leaves both as they are.
void WriteError(RequestContext& context, std::string& errorMessage, std::string_view headerLine, std::string_view text);

}  // namespace tolvanor::service
