// Remote SQL requests over HTTP as the desktop and mobile clients send them: parameter records in
// form fields, and the reply's output parameters read back.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <csignal>
#include <optional>

#include "pooler/pooler_test.h"
#include "service/test_client.h"
#include "support/process.h"
#include "support/server_launcher.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"

namespace tolvanor::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string Record(std::string_view name, wire::TObjectValue type, std::string_view value, bool encoded,
                          wire::TObjectDirection direction = wire::TObjectDirection::odINOUT) {
  wire::TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(direction);
  p.SetObjectValue(type);
  p.SetValue(value, encoded);
  return p.ToJSON();
}
inline std::string Text(std::string_view name, std::string_view value) {
  return Record(name, wire::TObjectValue::ovString, value, true);
}
inline std::string Flag(std::string_view name, bool value) {
  return Record(name, wire::TObjectValue::ovBoolean, value ? "true" : "false", false);
}

// The fields a client sends with every statement method.
inline Fields Frame(Fields more = {}) {
  Fields f{{"Pooler", Text("Pooler", "TDM_RDW.RDWPDB")},
           {"Error", Flag("Error", false)},
           {"MessageError", Text("MessageError", "")},
           {"Result", Record("Result", wire::TObjectValue::ovString, "", true, wire::TObjectDirection::odOUT)},
           {"RowsAffected",
            Record("RowsAffected", wire::TObjectValue::ovInteger, "0", false, wire::TObjectDirection::odOUT)}};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

// The reply's output parameters, read from its PARAMS as a parameter list.
inline wire::TDWParams ReplyParams(const std::string& body) {
  wire::TDWParams params;
  const std::size_t start = body.find("{\"PARAMS\":[");
  const std::size_t end = body.rfind("], \"RESULT\":[");
  if (start != 0 || end == std::string::npos) throw std::runtime_error("not a PARAMS/RESULT reply: " + body);
  params.FromJSON(body.substr(11, end - 11));
  return params;
}

// A database of the test's own (PoolerDatabaseTest) served by the real executable on a free port,
// with `settings` added to the database's; stopped (and its exit checked) after the test.
class PoolerServerTest : public PoolerDatabaseTest {
 protected:
  void StartServer(const std::vector<std::string>& more) {
    port_ = FreePort();
    std::vector<std::string> settings = DatabaseSettings(Settings());
    settings.push_back("TOLVANOR_PORT=" + std::to_string(port_));
    settings.insert(settings.end(), more.begin(), more.end());
    server_.emplace(TOLVANOR_EXE, std::vector<std::string>{"--headless"}, ServerEnvironment(settings));
    ASSERT_TRUE(server_->WaitForLine("listening on port")) << server_->Errors();
  }
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Wait(), 0) << server_->Errors();
    }
    PoolerDatabaseTest::TearDown();
  }

  std::uint16_t port_ = 0;
  std::optional<Process> server_;
};

}  // namespace tolvanor::testing
