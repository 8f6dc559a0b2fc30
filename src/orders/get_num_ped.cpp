// GetNumPed. The date the app sends (dtpedido) is not used: headers are stored under the
// server's date, so the lookup uses the server's date too, and a header stored before midnight
// is not found after it.
//
// The lookup is a statement of its own for every call, so nothing of an earlier call on the
// same instance (its text or its values) can take part in this one.
#include "orders/get_num_ped.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "db/statement.h"
#include "orders/dm_rdw.h"
#include "wire/dataset_json.h"
#include "wire/dw_params.h"

namespace tolvanor::orders {

void TDM_RDW::RDWSEVEventsGetNumPedReplyEvent(wire::TDWParams& params, std::string& /*result*/) {
  // Reading codfunc may fail (a value that is no integer); that failure is the caller's, and
  // the dispatcher answers it. It is only read when there is something to look up.
  std::optional<db::Statement> lookup;
  const std::string numpedtab = params.Param("numpedtab").AsString();
  if (!numpedtab.empty()) {
    lookup.emplace(FDConn, get_num_ped::kLookup);
    lookup->ParamByName("numpedtab").SetText(numpedtab);
    lookup->ParamByName("dtpedido").SetDate(Clock.Today());
    lookup->ParamByName("codfunc").SetInteger(params.Param("codfunc").AsInteger());
  }

  // The app calls this right after uploading a header and retries on its own; a failed lookup
  // (no device number, a database error) answers normally, with whatever was written so far.
  // Without a device number there is no statement to run and nothing is written.
  if (!lookup) return;
  try {
    db::ResultSet found = lookup->Open();
    wire::DatasetJsonOptions options;
    options.TableName = get_num_ped::kTableName;
    options.EncodedValue = true;
    options.JsonModeD = params.JsonMode;
    params.Param("DataSetNumPed").SetAsString(wire::DatasetToJSON(found, options));
    found.First();
    params.Param("NumPedido").SetAsInteger(static_cast<std::int32_t>(found.FieldByName("numped").AsInteger()));
  } catch (const std::exception&) {
    // Swallowed on purpose, see above.
  }
}

}  // namespace tolvanor::orders
