// Connection definitions a caller may send ("dwconnectiondefs") to point a request's remote SQL
// at another database. They travel as a JSON object read by member position; every member but
// dbPort is Base64 text.
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::wire {

enum class TDatabaseType {
  dbtUndefined, dbtAccess, dbtDbase, dbtFirebird, dbtInterbase, dbtMySQL, dbtSQLLite, dbtOracle,
  dbtMsSQL, dbtODBC, dbtParadox, dbtPostgreSQL, dbtAdo
};

struct TConnectionDefs {
  std::string databasename;
  std::string hostname;
  std::string username;
  std::string password;  // a secret: never logged or shown
  int dbPort = -1;       // an empty value reads as -1
  std::string otherDetails;
  std::string charset;
  TDatabaseType databasetype = TDatabaseType::dbtUndefined;
  std::string protocol;
  std::string driverID;
  std::string datasource;

  // The JSON text, members in the fixed order, texts Base64-encoded.
  std::string ToJSON() const;
  // Reads members by position; raises the JSON reader's error (JsonSyntaxError) on malformed
  // text and ConversionError for a dbPort that is not an integer. An unknown database type
  // reads as dbtUndefined.
  static TConnectionDefs FromJSON(std::string_view json);
};

// "dbtMySQL", ... the enumerator name.
std::string_view DatabaseTypeName(TDatabaseType type);

}  // namespace tolvanor::wire
