// Authentication settings of the service (its AuthenticationOptions). Only basic
// authentication is ever configured; the other kinds are listed so that a setting can name them.
#pragma once

#include <string>
#include <vector>

namespace tolvanor::service {

enum class TRDWAuthOption { rdwAONone, rdwAOBasic, rdwAOBearer, rdwAOToken };

// The option parameters common to every kind, plus the basic user and password.
struct TRDWAuthOptionBasic {
  std::string Custom404TitleMessage = "(404) The address you are looking for does not exist";
  std::string Custom404BodyMessage = "404";
  std::string Custom404FooterMessage = "Take me back to <a href=\"./\">Home DUDU Vadududi";
  std::string CustomDialogAuthMessage = "Protected Space...";
  bool AuthDialog = true;
  std::vector<std::string> CustomAuthErrorPage;  // lines; when not empty they replace the error page
  std::string Username = "tolvanor";             // compared exactly, case included
  std::string Password = "qolvy";                // a secret: never logged or shown
};

struct TRDWServerAuthOptionParams {
  TRDWAuthOption AuthorizationOption = TRDWAuthOption::rdwAOBasic;
  TRDWAuthOptionBasic OptionParams;
};

}  // namespace tolvanor::service
