// Configuracao, the first call of the sales app: the installation's settings and app versions,
// the representative's login, and one row of the connection log per device call.
// The handler is TDM_RDW::RDWSEVEventsConfiguracaoReplyEvent (configuracao.cpp).
#pragma once

namespace tolvanor::orders::configuracao {

// The five statements of one call, in the order they run; lines joined with CR LF as the
// back office's own tools write them. E-mail and password are bound, never pasted into the
// text: a quote in either would otherwise end the literal.
inline constexpr const char* kSettings = "SELECT * FROM paramgerais where CodFilial=1";
inline constexpr const char* kLogin =
    "SELECT codfunc,ativo,nome FROM cadfunc\r\n"
    "where Email=:Email\r\n"
    "and SenhaVendedor=:Senha";
// An empty row set of the log: its columns are what the new row is appended with.
inline constexpr const char* kEmptyLog = "select* from log_tavrin\r\nwhere id=0";
inline constexpr const char* kAppendLog =
    "insert into log_tavrin (iMei,usuario,DtConexao,HrConexao) values (:iMei,:usuario,:DtConexao,:HrConexao)";
inline constexpr const char* kAppSettings =
    "select CriticarEstoqueAPP,AlteraPrecoAPP,DescontoProdAPP,TipoTabelaAPP\r\n"
    " from paramgerais \r\n"
    " WHERE CodFilial=1";

// Values shorter than this many characters (after trimming) are no login and no device.
inline constexpr unsigned kMinLength = 6;

// What a failed login answers.
inline constexpr const char* kUnknownCodFunc = "1000";
inline constexpr const char* kNotReleased = "N";

}  // namespace tolvanor::orders::configuracao
