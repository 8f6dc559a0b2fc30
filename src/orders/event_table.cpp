#include "orders/event_table.h"

#include <string_view>

#include "service/server_events.h"

namespace tolvanor::orders {

namespace {

using service::TDWEvent;
using service::TDWRoute;
using service::TDWRoutes;
using wire::TJsonMode;
using wire::TObjectDirection;
using wire::TObjectValue;

constexpr TDWRoutes kAll{TDWRoute::crAll};
constexpr TDWRoutes kGet{TDWRoute::crGet};
constexpr TJsonMode kPure = TJsonMode::jmPureJSON;
constexpr TJsonMode kDataware = TJsonMode::jmDataware;
constexpr TObjectValue kString = TObjectValue::ovString;
constexpr TObjectValue kInteger = TObjectValue::ovInteger;
constexpr TObjectValue kDate = TObjectValue::ovDate;
constexpr TObjectValue kTime = TObjectValue::ovTime;
constexpr TObjectValue kStream = TObjectValue::ovStream;

// Declares one event and its parameters in a single expression, so that the table below
// reads like the list the devices were built against.
class Declare {
 public:
  Declare(service::TDWEventList& events, std::string_view name, TDWRoutes routes, TJsonMode mode)
      : event_(events.Add(name)) {
    event_.Routes = routes;
    event_.JsonMode = mode;
  }
  Declare& In(std::string_view name, TObjectValue type = kString, bool encoded = true) {
    return Param(name, TObjectDirection::odIN, type, encoded);
  }
  Declare& Out(std::string_view name, TObjectValue type = kString) {
    return Param(name, TObjectDirection::odOUT, type, true);
  }
  Declare& InOut(std::string_view name, TObjectValue type = kString) {
    return Param(name, TObjectDirection::odINOUT, type, true);
  }

 private:
  Declare& Param(std::string_view name, TObjectDirection direction, TObjectValue type, bool encoded) {
    event_.DWParams.Add(name, direction, type, encoded);
    return *this;
  }
  TDWEvent& event_;
};

}  // namespace

void DeclareOrdersEvents(service::TDWEventList& events) {
  Declare(events, "getClientes", kAll, kPure).In("cod").Out("NomeCliente").Out("DataSetCliente");
  Declare(events, "getProdutos", kGet, kPure).In("id");
  Declare(events, "getCidades", kGet, kPure).In("ibge_uf").In("ibge_cidade");
  Declare(events, "getEstados", kGet, kPure).InOut("ibge_uf").InOut("sigla");
  Declare(events, "getVendedores", kGet, kPure).InOut("id");
  Declare(events, "getPedidos", kGet, kPure).In("id").In("empresa").In("vendedor");
  Declare(events, "getTiposPedido", kGet, kPure);
  Declare(events, "getEmpresas", kGet, kPure).In("id");
  Declare(events, "getCondicoesPagamento", kGet, kPure);
  Declare(events, "getPrazos", kGet, kPure);
  Declare(events, "getGrupos", kGet, kPure);
  Declare(events, "getSubGrupos", kGet, kPure);
  Declare(events, "getRedes", kGet, kPure);
  Declare(events, "getSegmentos", kGet, kPure);
  Declare(events, "getProdutoImagem64", kGet, kPure);
  Declare(events, "GetDados", kAll, kDataware).In("cod").Out("colNome").Out("DataSetDados");
  Declare(events, "NovoCliente", kAll, kDataware).In("CPF_CNPJ").Out("CODCLI");
  Declare(events, "RepInServer", kAll, kDataware)
      .In("DSFromServer", kStream)
      .Out("DSFromClient")
      .In("QtdDias", kInteger)
      .In("Direction");
  Declare(events, "Pedidos", kAll, kDataware).In("DSPedidos", kStream);
  Declare(events, "GetNumPed", kAll, kDataware)
      .In("numpedtab")
      .In("dtpedido", kDate)
      .In("codfunc", kInteger)
      .Out("NumPedido", kInteger)
      .Out("DataSetNumPed");
  // Declared as a string although the handler reads a binary dataset stream from it.
  Declare(events, "PedidosItens", kAll, kDataware).In("DSPedidosItens");
  Declare(events, "Configuracao", kAll, kPure)
      .Out("VersaoAtual")
      .In("iMei")
      .In("Email")
      .InOut("Senha")
      .Out("CodFunc")
      .Out("Liberado")
      .Out("CriticarEstoqueAPP")
      .Out("DescontoProdAPP")
      .Out("TipoTabelaAPP")
      .Out("AlteraPrecoAPP")
      .Out("ExibeEstoque")
      .Out("Espanhol")
      .Out("ImportaCidade")
      .Out("VersaoAtualNuvela");
  Declare(events, "Hora", kAll, kPure);
  // The order number travels as plain text here, unlike every other parameter.
  Declare(events, "ImprimirPedido", kAll, kPure).In("NumPed", kString, false);
  Declare(events, "InserirTratamento", kAll, kDataware)
      .In("codtratamento")
      .In("numsessao")
      .In("dtagendamento", kDate)
      .In("hrsessao", kTime)
      .In("codfunc")
      .In("obs")
      .In("codmaca")
      .In("efetivado")
      .In("iniciado")
      .In("finalizado")
      .In("codprod")
      .In("vltotal")
      .In("percomiss")
      .In("vlcomiss")
      .Out("CodSessao")
      .Out("vltratamento")
      .Out("vlcomissao")
      .In("codcli")
      .In("qtde");
  Declare(events, "ExcluirTratamento", kAll, kDataware)
      .In("CodTratamento1")
      .In("CodSessao1")
      .Out("ValorTotal")
      .Out("ValorComissao")
      .Out("qtSessao");
  Declare(events, "AssumirServico", kAll, kDataware)
      .In("CodSessao")
      .In("CodFunc")
      .In("CodMaca")
      .Out("DeuCerto")
      .Out("Nome")
      .In("CodTratamento");
  // "CodTratameto" is the name the devices send (sic).
  Declare(events, "FinalizarAtendimento", kAll, kDataware).In("CodTratameto");
  Declare(events, "InserirAgenda", kAll, kDataware).Out("CodAgenda").In("CodCliAgenda").In("UsuarioAgenda");
  Declare(events, "InserirAgendaItens", kAll, kDataware)
      .In("CodTratAgenda")
      .In("dtTratAgenda")
      .In("hrTratAgenda")
      .In("codfuncAgenda")
      .In("CodProdAgenda")
      .In("CodCliAgendaItens")
      .In("UsurAgenda")
      .In("QtdeAgenda")
      .In("ComandoServer", kStream)
      .InOut("ComandoSQL");
  Declare(events, "VerificarItens", kAll, kDataware)
      .In("CodTratamentoConsulta")
      .Out("CadTratamento", kStream)
      .Out("CadTratamentoItens", kStream)
      .Out("ComandoTratamento")
      .Out("ComandoItens")
      .Out("Continua");
}

}  // namespace tolvanor::orders
