// Order totals: the last stage of the items intake. Every order named in an upload gets its
// header totals recomputed from its item rows, or is deleted when its items are worth nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace tolvanor::orders {

// An order as the server's log names it: central number and representative (codfunc).
struct OrderRef {
  std::string numped;
  std::string codfunc;
};

// What RecalculaTotais left to its caller.
struct TotalsOutcome {
  std::vector<OrderRef> emptied;    // deleted: no item left (all cut away for lack of stock)
  std::vector<OrderRef> worthless;  // items total 0 or less: left untouched, the caller decides
};

// `Pedidos` is the comma-separated list of central order numbers of the upload (validated
// integers; duplicates allowed). For each order found: the sums of its items; an order left
// without items (all cut away) is deleted, and one whose items total 0 or less is left as it is
// and named in the outcome (the items intake deletes it with its items); otherwise vltotal,
// vlliquido, vlorigin, vldesconto, vlcusto, vlcomissao, PercComiss, perlucro, perlucroreal,
// vlpcustovenda and vlpcustovendareal are rewritten. A net total of 0 (a discount equal to the
// items total) gives PercComiss and perlucroreal 0, and the order is still updated.
// Throws db::Error when a statement fails. Numbers go into the statements as SqlNumber.
TotalsOutcome RecalculaTotais(db::Connection& FDConn, std::string_view Pedidos);

}  // namespace tolvanor::orders
