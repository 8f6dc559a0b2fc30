// Order header intake (the Pedidos event): the headers a device uploads, stored as new rows of
// `pedido`, whose central order numbers the database assigns.
#pragma once

#include <string_view>

#include "db/connection.h"
#include "db/values.h"
#include "wire/dataset.h"

namespace tolvanor::orders {

// Loads `stream` (a FireDAC binary dataset of order headers) into memPedido and stores every
// row, dated `today`, as a firm order, or as a budget ("O") when branch 1's PedidosOrcamentoAPP is "S". A
// firm order's `tipopedido` follows TPD_COD: 1 "E", 2 "B", another number NULL, and "E" when
// the field is missing or is not a number.
//
// All rows are prepared first and stored by one array insert (one round trip) in one
// transaction: a stream that cannot be read, a field missing or not readable in its
// type, or a failing insert stores no header of the upload. An upload without rows stores
// nothing. Throws the reader's, the field reader's or the database's error.
//
// Re-sends: a header whose device order number (PED_COD), representative (VDD_COD) and day are
// stored already is the same order sent again (the device did not get the answer): it is not
// stored again, takes nothing, and the upload answers as any other; the server's log says so.
// The stored header is left as it is even when other fields of the re-send differ (its totals
// are the items' by then, and GetNumPed finds the order by the same three values). Concurrent
// re-sends of a header wait for each other on the representative's row and store it once.
void StorePedidos(db::Connection& FDConn, wire::MemDataset& memPedido, std::string_view stream, const db::Date& today);

}  // namespace tolvanor::orders
