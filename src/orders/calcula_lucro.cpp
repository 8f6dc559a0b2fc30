#include "orders/calcula_lucro.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "db/result_set.h"
#include "db/statement.h"
#include "orders/order_error.h"
#include "orders/text_cleanup.h"

namespace tolvanor::orders {
namespace {

Fixed4 ParseArgument(std::string_view text, std::string_view what) {
  std::optional<Fixed4> v = Fixed4::Parse(text);
  if (!v) throw OrderError("'" + std::string(text) + "' is not a valid " + std::string(what));
  return *v;
}

// A column read into fixed point; NULL cannot be converted.
Fixed4 ColumnFixed(const db::ResultSet& row, std::string_view column, const std::string& product) {
  const db::Field f = row.FieldByName(column);
  if (f.IsNull()) {
    throw OrderError("Product " + product + " has no value in " + std::string(column));
  }
  std::optional<Fixed4> v = Fixed4::Parse(f.AsString());
  if (!v) throw OrderError("Product " + product + ": " + std::string(column) + " is not a number");
  return *v;
}

bool IsEmpty(const db::ResultSet& row, std::string_view column) { return row.FieldByName(column).AsString().empty(); }

// percentage % of base, both scaled: round((percentage~ / 100) × base~ / 10000).
Fixed4 PercentOf(Fixed4 percentage, Fixed4 base) {
  return Fixed4::FromScaled(percentage.Scaled() / 100 * base.Scaled() / Fixed4::kScale);
}

}  // namespace

LucroRows::LucroRows(db::Connection& FDConn)
    : FDConn_(FDConn),
      product_{db::Statement(FDConn, "select * from cadprod where codprod=:codigo"), "select * from cadprod where codprod=", {}},
      func_{db::Statement(FDConn, "select * from cadfunc where codfunc=:codigo"), "select * from cadfunc where codfunc=", {}} {}

db::ResultSet& LucroRows::Product(const std::string& digits) { return Read(product_, digits); }
db::ResultSet& LucroRows::Func(const std::string& digits) { return Read(func_, digits); }

// The code compares with the integer column as the literal digits would: bound as that
// integer, or written out when it has too many digits for one.
db::ResultSet& LucroRows::Read(Lookup& lookup, const std::string& digits) {
  auto found = lookup.read.find(digits);
  if (found == lookup.read.end()) {
    std::int64_t code = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, code);
    db::ResultSet rs;
    if (ec == std::errc() && ptr == end) {
      lookup.byCode.ParamByName("codigo").SetInteger(code);
      rs = lookup.byCode.OpenOnce();
    } else {
      rs = FDConn_.Query(lookup.literal + digits);
    }
    found = lookup.read.emplace(digits, std::move(rs)).first;
  }
  found->second.First();
  return found->second;
}

void LucroRows::ReadProducts(const std::vector<std::string>& digits) {
  std::map<std::int64_t, std::set<std::string>> wanted;  // the digits asked for, by the code they name
  for (const std::string& d : digits) {
    std::int64_t code = 0;
    const char* end = d.data() + d.size();
    const auto [ptr, ec] = std::from_chars(d.data(), end, code);
    if (ec == std::errc() && ptr == end && !product_.read.contains(d)) wanted[code].insert(d);
  }
  if (wanted.size() < 2) return;  // one lookup reads it just as well
  // In statements of at most this many codes, well within a statement's parameters.
  constexpr std::size_t kCodesPerStatement = 1000;
  for (auto first = wanted.begin(); first != wanted.end();) {
    auto last = first;
    std::string sql = "select * from cadprod where codprod in (";
    for (std::size_t n = 0; last != wanted.end() && n < kCodesPerStatement; ++last, ++n) sql += n == 0 ? "?" : ",?";
    sql += ")";
    db::Statement some(FDConn_, sql);
    std::size_t k = 0;
    for (auto it = first; it != last; ++it) some.ParamAt(k++).SetInteger(it->first);
    db::ResultSet rs = some.OpenOnce();
    const int column = rs.FieldIndex("codprod");
    if (column < 0) return;
    std::map<std::int64_t, std::vector<std::vector<db::Value>>> rowsOf;
    for (const std::vector<db::Value>& row : rs.Rows()) {
      const auto* code = std::get_if<std::int64_t>(&row[static_cast<std::size_t>(column)]);
      if (code == nullptr) return;  // not an integer column: each code is looked up alone
      rowsOf[*code].push_back(row);
    }
    for (auto it = first; it != last; ++it) {
      const auto found = rowsOf.find(it->first);
      for (const std::string& d : it->second) {
        product_.read.emplace(d, db::ResultSet(rs.Fields(), found == rowsOf.end()
                                                                ? std::vector<std::vector<db::Value>>()
                                                                : found->second));
      }
    }
    first = last;
  }
}

TLucro CalculaLucro(db::Connection& FDConn, std::string_view CodigoProduto, std::string_view Punitario,
                    std::string_view Qt, std::string_view CodFunc) {
  LucroRows rows(FDConn);
  return CalculaLucro(rows, CodigoProduto, Punitario, Qt, CodFunc);
}

TLucro CalculaLucro(LucroRows& rows, std::string_view CodigoProduto, std::string_view Punitario, std::string_view Qt,
                    std::string_view CodFunc) {
  const std::string product = SoNumeros(CodigoProduto);
  const db::ResultSet& prod = rows.Product(product);
  const bool productFound = prod.HasRow();
  const db::ResultSet& func = rows.Func(SoNumeros(CodFunc));

  const Fixed4 PrecoInterno = ParseArgument(Punitario, "unit price");
  const Fixed4 PrecoConcorrente = Fixed4::FromFloat(prod.FieldByName("prconcorrente").AsFloat());
  const Fixed4 qtde = ParseArgument(Qt, "quantity");

  TLucro r;
  // A commission that cannot be read (NULL for this kind of representative) is no commission;
  // the item is still priced.
  try {
    const bool internal = func.FieldByName("tipovendedor").AsString() == "I";
    r.percomis = ColumnFixed(prod, internal ? "percomis" : "PerComissExt", product);
    r.vlcomis = PercentOf(r.percomis, PrecoInterno);
  } catch (const std::exception&) {  // anything in the block, as a missing column
    r.percomis = Fixed4();
    r.vlcomis = Fixed4();
  }

  // Taxes: percentages of the reference price, not of the sale price.
  Fixed4 taxes;
  for (std::string_view column : {"iss", "perinss", "percsll", "perirpj", "percofins", "percdebpiscofins"}) {
    if (IsEmpty(prod, column)) continue;
    taxes = taxes + PercentOf(ColumnFixed(prod, column, product), PrecoConcorrente);
  }
  // Operational cost and ICMS are amounts per unit, present when their percentage is.
  const Fixed4 vloperacional =
      IsEmpty(prod, "percustoop") ? Fixed4() : ColumnFixed(prod, "vlcustooperacional", product);
  const Fixed4 vlicms = IsEmpty(prod, "percdebicms") ? Fixed4() : ColumnFixed(prod, "vldebicms", product);
  const Fixed4 vlcustocompra = IsEmpty(prod, "pcusto") ? Fixed4() : ColumnFixed(prod, "pcusto", product);

  r.vlcusto = vlcustocompra + vlicms + taxes + r.vlcomis + vloperacional;
  if (!productFound) throw OrderError("Product " + product + " not found");
  r.vlcustoreal = ColumnFixed(prod, "pcusto", product);

  const long double P = PrecoInterno.Scaled();
  const long double Q = qtde.Scaled();
  const long double custo = r.vlcusto.Scaled();
  const long double custoReal = r.vlcustoreal.Scaled();
  r.vllucro = Fixed4::FromScaled((P * Q - custo * Q) / Fixed4::kScale);
  r.vllucroreal = Fixed4::FromScaled((P * Q - custoReal * Q) / Fixed4::kScale);
  if (PrecoInterno.Raw() != 0) {
    r.perclucro = Fixed4::FromScaled((P - custo) * 100 / P * Fixed4::kScale);
    r.perclucroreal = Fixed4::FromScaled((P - custoReal) * 100 / P * Fixed4::kScale);
  }
  return r;
}

}  // namespace tolvanor::orders
