// CalculaLucro: commission, unit cost and profit of one order item, from the product and the
// representative as the business database holds them. It reads and writes nothing else, and
// every call returns its own record.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/result_set.h"
#include "db/statement.h"
#include "orders/fixed_point.h"

namespace tolvanor::orders {

struct TLucro {
  Fixed4 percomis;       // commission percentage that applies
  Fixed4 vlcomis;        // commission on one unit
  Fixed4 vlcusto;        // full cost of one unit (purchase cost, taxes, operational cost, commission)
  Fixed4 vlcustoreal;    // purchase cost of one unit
  Fixed4 vllucro;        // profit of the line against the full cost
  Fixed4 perclucro;      // profit percentage against the full cost
  Fixed4 vllucroreal;    // profit of the line against the purchase cost
  Fixed4 perclucroreal;  // profit percentage against the purchase cost
};

// The arguments are texts as a stored item row gives them: product code, unit price,
// quantity, representative's staff code. Codes are reduced to their digits; price and quantity
// must be decimal numbers with "." as separator.
//
// Amounts are four-decimal fixed point; each formula is evaluated in extended precision on the
// scaled integers and rounded once (half to even) when stored. The commission comes from
// `percomis` of the product for an internal representative (`tipovendedor` "I") and from
// `PerComissExt` otherwise; when it cannot be read (NULL) there is none. Taxes are percentages
// of the product's reference price `prconcorrente`. A unit price of 0 gives percentages of 0
// (there is no margin on a free item) rather than a division by zero.
//
// Throws OrderError when the price or quantity is not a number, the product does not exist,
// it has no purchase cost, an operational cost or ICMS percentage comes without its value, or a
// result is out of range; db::Error when a query fails.
TLucro CalculaLucro(db::Connection& FDConn, std::string_view CodigoProduto, std::string_view Punitario,
                    std::string_view Qt, std::string_view CodFunc);

// The product and representative rows CalculaLucro reads, each read once for any number of
// items (within one transaction they read the same anyway): `select * from cadprod where
// codprod=…` and `select * from cadfunc where codfunc=…`, by the digits of the code.
class LucroRows {
 public:
  explicit LucroRows(db::Connection& FDConn);
  // The result of the lookup of that code, on its row (no row when there is none).
  db::ResultSet& Product(const std::string& digits);
  // Reads the rows of these products (codes as digits) in one statement, `select * from cadprod
  // where codprod in (…)`, for the lookups to come: each code then finds the rows the lookup of
  // that code alone would have found. Codes beyond an integer, or a code column that does not
  // read as integers, are left to their own lookups.
  void ReadProducts(const std::vector<std::string>& digits);
  db::ResultSet& Func(const std::string& digits);

 private:
  struct Lookup {
    db::Statement byCode;
    std::string literal;  // the statement text up to the code, for codes beyond an integer
    std::map<std::string, db::ResultSet> read;
  };
  db::ResultSet& Read(Lookup& lookup, const std::string& digits);

  db::Connection& FDConn_;
  Lookup product_, func_;
};

// CalculaLucro with its rows from `rows`.
TLucro CalculaLucro(LucroRows& rows, std::string_view CodigoProduto, std::string_view Punitario, std::string_view Qt,
                    std::string_view CodFunc);

}  // namespace tolvanor::orders
