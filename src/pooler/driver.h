// The SQL execution adapter of a pooler (its RESTDriver): the settings a pooler method copies
// into it for each request, and, for TVORADIDriverFD, the database connection it works on.
//
// Only the settings exist so far; the operations (ExecuteCommand, OpenDatasets, ApplyUpdates,
// the catalogue lists, PrepareConnection, ...) arrive with the remote SQL methods, which the
// dispatcher's method table then calls (pooler_service_methods.cpp).
#pragma once

#include "service/component_class.h"
#include "wire/types.h"

namespace tolvanor::db {
class Connection;
}

namespace tolvanor::pooler {

class TVORADIDriver : public service::TComponent {
 public:
  static const service::TClassInfo& StaticClassInfo();
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // Copied from the pooler for each request.
  bool StrsTrim = false;
  bool StrsEmpty2Null = false;
  bool StrsTrim2Len = false;
  wire::TEncodeSelect Encoding = wire::TEncodeSelect::esASCII;
  // Set for each request from the request's "dwencodestrings".
  bool EncodeStrings = false;
  // The adapter's own settings.
  bool Compression = false;
  int CommitRecords = 100;  // batch size of apply-updates
  bool ParamCreate = false;
};

class TVORADIDriverFD : public TVORADIDriver {
 public:
  static const service::TClassInfo& StaticClassInfo();
  const service::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // The data module's connection; not owned. It stays unopened until a statement needs it.
  db::Connection* Connection = nullptr;
};

}  // namespace tolvanor::pooler
