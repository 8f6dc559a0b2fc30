// GetNumPed: the central order number under which an order header the device uploaded was
// stored, found by the device's order number, today's date on the server and the
// representative. The handler is TDM_RDW::RDWSEVEventsGetNumPedReplyEvent (get_num_ped.cpp).
#pragma once

namespace tolvanor::orders::get_num_ped {

// The highest number wins: a header stored twice on one day by one representative answers with
// the later one.
inline constexpr const char* kLookup =
    "select numped from pedido where numpedtab=:numpedtab\r\n"
    "and dtpedido=:dtpedido\r\n"
    "and codfunc=:codfunc\r\n"
    "order by numped desc\r\n"
    "limit 1";

// The name the result set travels under in DataSetNumPed.
inline constexpr const char* kTableName = "cliente";

}  // namespace tolvanor::orders::get_num_ped
