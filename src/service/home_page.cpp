#include "service/home_page.h"

#include "service/server_method_data_module.h"
#include "service/service_host.h"

namespace tolvanor::service {

std::string HomePageText(const TVORADIServiceSynPooler& service) {
  if (service.DefaultPage().empty()) return std::string(kBuiltInHomePage);
  std::string text;
  for (const auto& line : service.DefaultPage()) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace tolvanor::service
