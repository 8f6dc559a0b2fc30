// Requests of a device's upload cycle as the app sends them over HTTP: order headers
// (Pedidos), the central number lookup (GetNumPed) and the items (PedidosItens), each
// parameter as its dataware record in a multipart form field, with basic authentication.
// Shared by the order benchmark, the handler tests and the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/firedac_writer.h"
#include "wire/dataset.h"
#include "wire/dw_params.h"
#include "wire/json_param.h"
#include "wire/value_encoding.h"

namespace tolvanor::upload {

struct Header {
  std::string PED_COD;  // the device's order number
  std::int64_t VDD_COD = 101;
  std::int64_t CLI_COD = 2;
  double TOTAL = 0;
  std::int64_t TPD_COD = 1;
  double PED_DATA_ATUALIZA = 45366.5;  // a date-time: 2024-03-15 12:00
};

struct Item {
  std::string PED_COD_CENTRAL;
  std::int64_t PRO_COD = 0;
  double ITM_QUANTIDADE = 0;
  double ITM_PRECO_UNITARIO = 0;
  std::int64_t ITM_COD = 1;
  std::int64_t CLI_COD = 2;
  std::int64_t VDD_COD = 101;
  std::string PROMOCAO = "N";
};

inline std::string HeadersStream(const std::vector<Header>& headers) {
  using wire::TFieldType;
  wire::MemDataset data({{.name = "PED_DATA_ATUALIZA", .type = TFieldType::ovDateTime},
                         {.name = "PRZ_COD", .type = TFieldType::ovInteger},
                         {.name = "FPG_COD", .type = TFieldType::ovInteger},
                         {.name = "TOTAL", .type = TFieldType::ovFloat},
                         {.name = "PED_COD", .type = TFieldType::ovWideString, .size = 20},
                         {.name = "VDD_COD", .type = TFieldType::ovInteger},
                         {.name = "CODTABLET", .type = TFieldType::ovWideString, .size = 20},
                         {.name = "CLI_COD", .type = TFieldType::ovInteger},
                         {.name = "PED_NOTAS", .type = TFieldType::ovWideMemo},
                         {.name = "CODTAB", .type = TFieldType::ovWideString, .size = 20},
                         {.name = "TPD_COD", .type = TFieldType::ovInteger}});
  for (const Header& h : headers) {
    data.AppendRow({h.PED_DATA_ATUALIZA, std::int64_t{30}, std::int64_t{1}, h.TOTAL, h.PED_COD, h.VDD_COD,
                    std::string("TAB-1"), h.CLI_COD, std::string("Entrega pela manhã"), std::string("001"), h.TPD_COD});
  }
  return codec::WriteFireDACStream(data, {.tableName = "Pedidos", .sourceMetadata = false});
}

inline wire::MemDataset ItemsTable(const std::vector<Item>& items) {
  using wire::TFieldType;
  wire::MemDataset data({{.name = "CLI_COD", .type = TFieldType::ovInteger},
                         {.name = "PED_COD_CENTRAL", .type = TFieldType::ovWideString, .size = 20},
                         {.name = "PRO_COD", .type = TFieldType::ovInteger},
                         {.name = "VDD_COD", .type = TFieldType::ovInteger},
                         {.name = "ITM_QUANTIDADE", .type = TFieldType::ovFloat},
                         {.name = "ITM_PRECO_UNITARIO", .type = TFieldType::ovFloat},
                         {.name = "ITM_TOTAL_LIQUIDO", .type = TFieldType::ovFloat},
                         {.name = "ITM_COD", .type = TFieldType::ovInteger},
                         {.name = "PROMOCAO", .type = TFieldType::ovWideString, .size = 1}});
  for (const Item& i : items) {
    data.AppendRow({i.CLI_COD, i.PED_COD_CENTRAL, i.PRO_COD, i.VDD_COD, i.ITM_QUANTIDADE, i.ITM_PRECO_UNITARIO,
                    i.ITM_QUANTIDADE * i.ITM_PRECO_UNITARIO, i.ITM_COD, i.PROMOCAO});
  }
  return data;
}
inline std::string ItemsStream(const wire::MemDataset& items) {
  return codec::WriteFireDACStream(items, {.tableName = "Itens", .sourceMetadata = false});
}
inline std::string ItemsStream(const std::vector<Item>& items) { return ItemsStream(ItemsTable(items)); }

// Dataware records of input parameters.
inline std::string StreamRecord(std::string_view name, std::string_view bytes) {
  wire::TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(wire::TObjectDirection::odIN);
  p.LoadFromStream(bytes);
  return p.ToJSON();
}
// A stream sent in a parameter declared as a string: the Base64 of the bytes as its value.
inline std::string StreamAsStringRecord(std::string_view name, std::string_view bytes) {
  wire::TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(wire::TObjectDirection::odIN);
  p.SetObjectValue(wire::TObjectValue::ovString);
  p.SetValue(wire::EncodeBase64(bytes), false);
  p.SetEncoded(true);
  return p.ToJSON();
}
inline std::string TextRecord(std::string_view name, std::string_view text) {
  wire::TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(wire::TObjectDirection::odIN);
  p.SetAsString(text);
  return p.ToJSON();
}
inline std::string IntegerRecord(std::string_view name, std::int32_t value) {
  wire::TJSONParam p;
  p.SetParamName(name);
  p.SetObjectDirection(wire::TObjectDirection::odIN);
  p.SetAsInteger(value);
  return p.ToJSON();
}

inline constexpr std::string_view kBoundary = "----TolvanorUploadBoundary7MA4YWxk";

// A multipart/form-data body with one field per (name, record). The field "binarydata" is sent
// as the app sends a binary parameter stream: octet-stream, binary transfer encoding.
inline std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--";
    body += kBoundary;
    body += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n";
    if (name == "binarydata") body += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n";
    body += "\r\n";
    body += value;
    body += "\r\n";
  }
  body += "--";
  body += kBoundary;
  body += "--\r\n";
  return body;
}

// The raw HTTP request: POST /<event> with the form body and basic authentication.
inline std::string PostRequest(std::string_view event, std::string_view authorization,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string body = MultipartBody(fields);
  std::string req = "POST /" + std::string(event) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  req += "Authorization: Basic " + wire::EncodeBase64(authorization) + "\r\n";
  req += "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  return req;
}

inline std::string PedidosRequest(std::string_view authorization, const std::vector<Header>& headers) {
  return PostRequest("Pedidos", authorization, {{"DSPedidos", StreamRecord("DSPedidos", HeadersStream(headers))}});
}
inline std::string GetNumPedRequest(std::string_view authorization, std::string_view numpedtab, std::int32_t codfunc) {
  return PostRequest(
      "GetNumPed", authorization,
      {{"numpedtab", TextRecord("numpedtab", numpedtab)}, {"codfunc", IntegerRecord("codfunc", codfunc)}});
}
// How a device may send the items' stream: a record declared as a string (the app's form), a
// record holding a stream, or the whole parameter list as one binary parameter stream.
enum class ItemsForm { stringRecord, streamRecord, binaryParams };
inline std::string PedidosItensRequest(std::string_view authorization, const std::vector<Item>& items,
                                       ItemsForm form = ItemsForm::stringRecord) {
  const std::string stream = ItemsStream(items);
  if (form == ItemsForm::binaryParams) {
    wire::TDWParams params;
    params.CreateParam("DSPedidosItens").LoadFromStream(stream);
    params.Param("DSPedidosItens").SetObjectDirection(wire::TObjectDirection::odIN);
    return PostRequest("PedidosItens", authorization, {{"binarydata", params.SaveToStream()}});
  }
  return PostRequest("PedidosItens", authorization,
                     {{"DSPedidosItens", form == ItemsForm::streamRecord ? StreamRecord("DSPedidosItens", stream)
                                                                        : StreamAsStringRecord("DSPedidosItens", stream)}});
}

// NumPedido of a GetNumPed reply ("NUMPEDIDO":123 in its PARAMS); empty when absent.
inline std::string NumPedidoOf(std::string_view reply) {
  const std::string_view key = "\"NUMPEDIDO\":";
  std::size_t at = reply.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '"')) ++at;
  std::size_t end = at;
  while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
  return std::string(reply.substr(at, end - at));
}

}  // namespace tolvanor::upload
