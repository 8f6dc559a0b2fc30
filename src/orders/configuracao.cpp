// Configuracao: settings, login and connection log on the instance's own connection. Every
// statement commits on its own; a failing one ends the handler and whatever ran before stays
// (a log row already written remains even when the last settings read fails). The log row that
// lost a conflict with a concurrent write is written again.
#include "orders/configuracao.h"

#include <optional>
#include <string>
#include <string_view>

#include "db/retry.h"
#include "db/statement.h"
#include "orders/char_count.h"
#include "orders/dm_rdw.h"
#include "service/auth_throttle.h"
#include "wire/dw_params.h"
#include "wire/value_encoding.h"

namespace tolvanor::orders {

namespace {

// A read of the handler's own that every call runs: kept prepared with the connection.
db::ResultSet QueryKept(db::Connection& connection, std::string_view sql) {
  db::Statement statement(connection, sql);
  statement.KeepPrepared();
  return statement.OpenOnce();
}

// Long enough, once blanks and control characters are off both ends, to count.
bool LongEnough(std::string_view text) {
  return Utf16Length(wire::TrimControlsAndSpaces(text)) >= configuracao::kMinLength;
}

}  // namespace

void TDM_RDW::RDWSEVEventsConfiguracaoReplyEvent(wire::TDWParams& params, std::string& result) {
  using namespace configuracao;
  auto write = [&params](const char* name, const std::string& value) { params.Param(name).SetAsString(value); };
  // Fixed reads and one log row that commits on its own: a pooled connection needs no reset
  // after them. Every statement is kept prepared with the connection, so that the next call
  // on it runs each with one execute.
  db::SessionKept kept(FDConn);

  // Settings of branch 1 and the app versions. Without a row every field reads empty.
  db::ResultSet settings = QueryKept(FDConn, kSettings);
  const bool haveSettings = settings.First();
  write("VersaoAtualNuvela", settings.FieldByName("VersaoAppNuvela").AsString());
  write("VersaoAtual", settings.FieldByName("VersaoApp").AsString());
  write("ExibeEstoque", settings.FieldByName("ExibeEstoqueAPP").AsString());
  write("Espanhol", settings.FieldByName("EspanholAPP").AsString());
  write("ImportaCidade", settings.FieldByName("ImportaCidadesAPP").AsString());
  // Devices rely on this text as it is: the version goes out exactly as stored, unescaped, the
  // bytes they have always received. A stored version holding a quote or backslash therefore
  // gives a reply that is not valid JSON; keeping such characters out of VersaoApp is the back
  // office's part, escaping them would change the reply.
  result = haveSettings ? "{\"versao\":\"" + settings.FieldByName("VersaoApp").AsString() + "\"}"
                        : std::string("{\"versao\":0}");

  // Login: the length is judged on the trimmed e-mail, the database compares what was sent.
  std::string representative;
  const std::string email = params.Param("Email").AsString();
  if (LongEnough(email)) {
    // An account or address guessing too fast gets the failed login without a check.
    bool found = false;
    std::optional<service::AuthThrottle::LoginAttempt> attempt;
    if (Throttle != nullptr) attempt.emplace(Throttle->BeginLogin(email, ClientInfo.ip));
    if (!attempt || attempt->Admitted()) {
      db::Statement login(FDConn, kLogin);
      login.KeepPrepared();
      login.ParamByName("Email").SetText(email);
      login.ParamByName("Senha").SetText(params.Param("Senha").AsString());
      db::ResultSet rep = login.OpenOnce();
      found = rep.First();
      if (found) {
        write("CodFunc", rep.FieldByName("codfunc").AsString());
        write("Liberado", rep.FieldByName("ativo").AsString());
        representative = rep.FieldByName("nome").AsString();
      } else if (attempt) {
        attempt->Failed();
      }
    }
    if (!found) {
      write("CodFunc", kUnknownCodFunc);
      write("Liberado", kNotReleased);
    }
  }

  // One log row per call of a device with an id, whether or not the login succeeded.
  const std::string iMei = params.Param("iMei").AsString();
  if (LongEnough(iMei)) {
    QueryKept(FDConn, kEmptyLog);
    const db::DateTime now = Clock.Now();
    db::Statement append(FDConn, kAppendLog);
    append.KeepPrepared();
    append.ParamByName("iMei").SetText(iMei);
    append.ParamByName("usuario").SetText(representative);
    append.ParamByName("DtConexao").SetDate(now.date);
    append.ParamByName("HrConexao").SetDateTime(now);
    db::RunWithRetries(FDConn, db::kWriteConflictRetry, [&] { append.ExecuteOnce(); });
  }

  db::ResultSet app = QueryKept(FDConn, kAppSettings);
  app.First();
  write("CriticarEstoqueAPP", app.FieldByName("CriticarEstoqueAPP").AsString());
  write("AlteraPrecoAPP", app.FieldByName("AlteraPrecoAPP").AsString());
  write("DescontoProdAPP", app.FieldByName("DescontoProdAPP").AsString());
  write("TipoTabelaAPP", app.FieldByName("TipoTabelaAPP").AsString());
}

}  // namespace tolvanor::orders
