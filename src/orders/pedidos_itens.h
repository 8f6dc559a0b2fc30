// Order items intake (the PedidosItens event): the items of orders whose headers the device
// stored before, priced, checked against stock, and the orders' totals recomputed.
#pragma once

#include <chrono>
#include <string_view>

#include "db/connection.h"
#include "db/values.h"
#include "orders/lock_wait.h"
#include "wire/dataset.h"

namespace tolvanor::orders {

// Loads `stream` (a FireDAC binary dataset of order items) into memPedidoItens and stores it.
//
// Every row is inserted into `pedidoitens`, dated `today`, by one array insert (a row whose fields
// cannot all be read is still stored, with the unread values NULL; sent in one round trip, each
// row with its own semantics). Then every item of the orders named (those of earlier uploads too)
// is priced with CalculaLucro (their products read by one statement, their profit columns written
// by one array update). When the first settings row of
// `paramgerais` has PedidosOrcamentoAPP "N", the items stored by this upload take their quantity
// from stock; an item the stock does not cover stays as ordered, or, with CortarEstoqueAPP "S", is
// cut down to the stock (deleted when none is left) and the shortfall is recorded in `ruptura`.
// The stock is compared and followed exactly (quantities to four decimals, as the columns hold
// them), item by item in item order from the locked rows; what the items take is one array update.
// Items of earlier uploads never take stock again. Finally every order's totals are recomputed
// (RecalculaTotais).
//
// Orders worth nothing: an order whose items total 0 or less (a free item, credit lines) loses
// the items this upload stored for it again, and the stock they took is given back; left
// without items it is deleted, like an order whose items were all cut away. The other orders of
// the upload are stored as usual and the upload answers as any other. Rows that name an order
// without a header (never stored, or deleted since) are not stored and take no stock. Each of
// these is written to the server's log once the upload is committed.
//
// Money-safe: everything after the upload was read runs in one transaction, so a request that fails
// stores nothing, and one that succeeds stores everything; a retry after a failure is safe. The
// orders named are locked first (uploads for the same order run one after the other); after the
// items are priced, the products whose stock the upload may lower are locked in ascending code
// order (so two uploads never wait for each other crosswise, and the locks are held for the stock
// handling only: the totals are worked out before, and again after only when an item was cut);
// the stock is read under that lock and lowered by the database on its current value, so
// concurrent uploads neither oversell nor lose a decrement. A transaction the
// database aborts for a deadlock or a lock timeout (another writer), or that loses its connection,
// is run again until `limits.deadline` has passed; each attempt waits for another session's locks
// at most `limits.lockWait`.
//
// Re-sends: a row whose order and device item number (numped, numitem) are stored already is a
// re-send of that item (the device did not get the answer): it is not stored again and takes no
// stock, and the upload answers as any other; an upload of re-sends only changes nothing at all.
// Decided under the order lock, so that concurrent
// re-sends store the item once; a run again after a commit whose answer was lost stores nothing
// more either. Rows without a readable ITM_COD are always stored.
//
// Fails, storing nothing, with OrderError for a PED_COD_CENTRAL that is not an integer, an
// ITM_QUANTIDADE that is negative, NaN or infinite, an item that cannot be priced, or an upload
// that could not get through before the deadline; and with the
// reader's or the database's error otherwise. An upload without rows stores nothing. The one
// exception: when the database went away during the commit and did not come back before the
// deadline, the upload may be stored whole; the error says so and asks for the upload again.
struct UploadLimits {
  std::chrono::seconds lockWait = kUploadLockWait;
  std::chrono::milliseconds deadline{20000};
};
void StorePedidosItens(db::Connection& FDConn, wire::MemDataset& memPedidoItens, std::string_view stream,
                       const db::Date& today, const UploadLimits& limits);

}  // namespace tolvanor::orders
