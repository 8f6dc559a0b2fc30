// Order totals: the last stage of the items intake. Every order named in an upload gets its
// header totals recomputed from its item rows, or is deleted when its items are worth nothing.
#pragma once

#include <string_view>

#include "db/connection.h"

namespace tolvanor::orders {

// `Pedidos` is the comma-separated list of central order numbers of the upload (validated
// integers; duplicates allowed). For each order found: the sums of its items; an order left
// without items (all cut away) is deleted, and one whose items total 0 or less fails with
// OrderError (the caller's transaction then stores nothing); otherwise vltotal,
// vlliquido, vlorigin, vldesconto, vlcusto, vlcomissao, PercComiss, perlucro, perlucroreal,
// vlpcustovenda and vlpcustovendareal are rewritten. A net total of 0 (a discount equal to the
// items total) gives PercComiss and perlucroreal 0, and the order is still updated.
// Throws db::Error when a statement fails. Numbers go into the statements as SqlNumber.
void RecalculaTotais(db::Connection& FDConn, std::string_view Pedidos);

}  // namespace tolvanor::orders
