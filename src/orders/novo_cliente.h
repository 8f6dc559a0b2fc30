// NovoCliente: a customer's code found by tax id. The back office stores a person's id (CPF,
// 11 digits) as 000.000.000-00 and a company's (CNPJ, 14 digits) as 00.000.000/0000-00; the
// handler puts the id the app sends into that form before searching, except in Spanish mode,
// where ids are searched as sent. The handler is TDM_RDW::RDWSEVEventsNovoClienteReplyEvent
// (novo_cliente.cpp).
#pragma once

#include <string>
#include <string_view>

namespace tolvanor::orders::novo_cliente {

inline constexpr const char* kCustomer = "select CODCLI from cadcliente where cpf=:cpf\r\nor cnpj=:cpf";
inline constexpr const char* kSpanish = "select  EspanholAPP from paramgerais where CodFilial=1";

// The value searched for an id as the app sent it (blanks and control characters at either
// end are dropped first):
// - Spanish mode: the trimmed id itself.
// - An id with exactly 11 digits: the person form of its digits; exactly 14: the company form.
//   Whatever else the id holds (points, slashes, blanks) does not matter.
// - Otherwise the length of the trimmed id decides, as the app has always been answered: more
//   than 12 characters the company form, else the person form, of its digits (eleven zeros when
//   it has none); groups past the end of the digits come out short or empty.
std::string SearchValue(std::string_view cpfCnpj, bool spanish);

}  // namespace tolvanor::orders::novo_cliente
