/*
 * Writes connection definitions as a JSON object and reads them back by member position. ToJSON
 * emits the members in a fixed order with every text Base64-encoded and dbPort as a bare number.
 * FromJSON maps the nth member to the nth field in that same order and ignores the keys. The two
 * methods must therefore keep the same order.
 */
#include "wire/connection_defs.h"

#include <array>
#include <optional>

#include "wire/errors.h"
#include "wire/json_reader.h"
#include "wire/value_encoding.h"

namespace tolvanor::wire {
namespace {

// Listed in enumerator order, so an index converts directly to TDatabaseType and back.
constexpr std::array<std::string_view, 13> kDatabaseTypeNames = {
    "dbtUndefined", "dbtAccess", "dbtDbase",  "dbtFirebird",   "dbtInterbase", "dbtMySQL", "dbtSQLLite",
    "dbtOracle",    "dbtMsSQL",  "dbtODBC",   "dbtParadox",    "dbtPostgreSQL", "dbtAdo"};

std::optional<TDatabaseType> DatabaseTypeOf(std::string_view name) {
  for (std::size_t i = 0; i < kDatabaseTypeNames.size(); ++i) {
    if (EqualsIgnoringCase(name, kDatabaseTypeNames[i])) return static_cast<TDatabaseType>(i);
  }
  return std::nullopt;
}

// A null or blank port gives -1, matching the field's default; other text goes through
// TextToInteger.
int PortOf(const JsonMember& member) {
  std::string_view text = TrimControlsAndSpaces(member.text);
  if (member.isNull || text.empty()) return -1;
  return static_cast<int>(TextToInteger(text, false));
}

}  // namespace

std::string_view DatabaseTypeName(TDatabaseType type) { return kDatabaseTypeNames[static_cast<std::size_t>(type)]; }

std::string TConnectionDefs::ToJSON() const {
  std::string out;
  out.reserve(256);
  // `first` suppresses the leading comma for the opening member only.
  auto text = [&out](std::string_view key, std::string_view value, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    out += EncodeStrings(value);
    out += '"';
  };
  out += '{';
  text("databasename", databasename, true);
  text("hostname", hostname);
  text("username", username);
  text("password", password);
  out += ",\"dbPort\":";
  out += std::to_string(dbPort);
  text("otherDetails", otherDetails);
  text("charset", charset);
  // The type name is Base64-encoded like every other text member.
  text("databasetype", DatabaseTypeName(databasetype));
  text("protocol", protocol);
  text("driverID", driverID);
  text("datasource", datasource);
  out += '}';
  return out;
}

TConnectionDefs TConnectionDefs::FromJSON(std::string_view json) {
  JsonMembers members = ReadRootMembers(json);
  TConnectionDefs defs;
  // Members by position, as the devices write them; their keys are not looked at.
  std::string* texts[] = {&defs.databasename, &defs.hostname, &defs.username, &defs.password};
  // Members after the eleventh are ignored; if fewer are present, the later fields keep their
  // defaults.
  for (std::size_t i = 0; i < members.size() && i < 11; ++i) {
    const JsonMember& m = members[i];
    switch (i) {
      case 0: case 1: case 2: case 3: *texts[i] = DecodeStrings(m.text); break;
      case 4: defs.dbPort = PortOf(m); break;
      case 5: defs.otherDetails = DecodeStrings(m.text); break;
      case 6: defs.charset = DecodeStrings(m.text); break;
      case 7: {
        // Written Base64 like the other texts; a bare type name is understood as well.
        auto type = DatabaseTypeOf(DecodeStrings(m.text));
        // When the decoded text names no type, the raw member text is matched instead.
        if (!type) type = DatabaseTypeOf(m.text);
        defs.databasetype = type.value_or(TDatabaseType::dbtUndefined);
        break;
      }
      case 8: defs.protocol = DecodeStrings(m.text); break;
      case 9: defs.driverID = DecodeStrings(m.text); break;
      case 10: defs.datasource = DecodeStrings(m.text); break;
    }
  }
  return defs;
}

}  // namespace tolvanor::wire
