// The header scan and the address parse read what any client sends before it is
// authenticated: they must answer every input with a result or a WireError, quickly.
//
// Input: the first line is the request target, the rest the header block (lines joined by
// CR LF, as the HTTP layer hands them over).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/request_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvanor::wire;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string_view url = input.substr(0, nl);
  std::string_view headers = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  for (bool utf8 : {true, false}) {
    TRequestParseSettings settings;
    settings.charset = utf8 ? TEncodeSelect::esUtf8 : TEncodeSelect::esASCII;
    settings.dataRoutes = !utf8;
    TRequestParser parser(url, settings);
    try {
      parser.ScanHeaders(headers);
      parser.ReadControlsFromParams(false);
      TDWParams& params = parser.EnsureParams();
      (void)params.ToJSON();
      (void)GetParamsReturn(params);
    } catch (const WireError&) {
      // A clear refusal is a valid answer.
    }
    (void)ReadBodyKind(headers);
  }
  (void)RemoveBackslashCommands(url);
  return 0;
}
