// NovoCliente: reads only; CODCLI is written when a customer is found and left as it came
// otherwise.
#include "orders/novo_cliente.h"

#include <algorithm>
#include <string>

#include "db/statement.h"
#include "orders/char_count.h"
#include "orders/dm_rdw.h"
#include "orders/text_cleanup.h"
#include "wire/dw_params.h"
#include "wire/value_encoding.h"

namespace tolvanor::orders {

namespace novo_cliente {
namespace {

// Characters first..last (counted from 1) of digits, cut short at the end: ASCII only.
std::string_view Group(std::string_view digits, std::size_t first, std::size_t last) {
  if (first > digits.size()) return {};
  return digits.substr(first - 1, last - first + 1);
}

std::string PersonForm(std::string_view d) {
  std::string out;
  ((((out += Group(d, 1, 3)) += '.') += Group(d, 4, 6)) += '.') += Group(d, 7, 9);
  (out += '-') += Group(d, 10, 11);
  return out;
}

std::string CompanyForm(std::string_view d) {
  std::string out;
  ((((out += Group(d, 1, 2)) += '.') += Group(d, 3, 5)) += '.') += Group(d, 6, 8);
  ((((out += '/') += Group(d, 9, 12)) += '-') += Group(d, 13, 14));
  return out;
}

}  // namespace

std::string SearchValue(std::string_view cpfCnpj, bool spanish) {
  const std::string_view id = wire::TrimControlsAndSpaces(cpfCnpj);
  if (spanish) return std::string(id);
  const auto sent = std::count_if(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::string digits = SoNumeros(id);
  if (sent == 11) return PersonForm(digits);
  if (sent == 14) return CompanyForm(digits);
  return Utf16Length(id) > 12 ? CompanyForm(digits) : PersonForm(digits);
}

}  // namespace novo_cliente

void TDM_RDW::RDWSEVEventsNovoClienteReplyEvent(wire::TDWParams& params, std::string& /*result*/) {
  db::Statement customer(FDConn, novo_cliente::kCustomer);
  db::ResultSet settings = FDConn.Query(novo_cliente::kSpanish);
  settings.First();
  const bool spanish = settings.FieldByName("EspanholAPP").AsString() == "S";

  customer.ParamByName("cpf").SetText(novo_cliente::SearchValue(params.Param("CPF_CNPJ").AsString(), spanish));
  db::ResultSet found = customer.Open();
  if (found.First()) params.Param("CODCLI").SetAsString(found.FieldByName("CODCLI").AsString());
}

}  // namespace tolvanor::orders
