// The short status texts that dispatch leaves as a request's reply JSON. Devices compare them
// byte for byte, blanks included (the OK text has two blanks after its comma, the others one).
#pragma once

#include <string_view>

namespace tolvanor::service {

inline constexpr std::string_view kStatusOK = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";
inline constexpr std::string_view kStatusNOK = "{\"MESSAGE\":\"NOK\", \"RESULT\":\"NOK\"}";
inline constexpr std::string_view kStatusInvalidAccessTag =
    "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Access tag...\"}";
inline constexpr std::string_view kStatusInvalidPoolerName =
    "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid Pooler Name...\"}";
inline constexpr std::string_view kStatusInvalidWelcomeMessage =
    "{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid welcomemessage...\"}";

}  // namespace tolvanor::service
