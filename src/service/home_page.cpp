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

int HomePageIntake(const TVORADIServiceSynPooler& service, RequestContext& context) {
  if (const auto& cls = service.ServerMethodClass()) {
    TRequestDataModule module(*cls);
    module->SetClientInfo(context.remoteIP, "undefined", 0, "", "",
                          FindHeader(context.headers, "User-Agent").value_or(""));
    module.Free();
  }
  context.outBody = HomePageText(service);
  context.outContentType = "text/html";
  return 200;
}

}  // namespace tolvanor::service
