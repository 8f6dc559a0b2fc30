// The orders event table: all 31 events with their routes, reply modes and parameters, as the
// devices call them.
#include "orders/event_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orders/dm_rdw.h"
#include "service/server_events.h"

namespace tolvanor::orders {
namespace {

using service::TDWEvent;
using service::TDWRoute;
using service::TDWRoutes;

std::string Short(wire::TObjectDirection d) {
  switch (d) {
    case wire::TObjectDirection::odIN: return "in";
    case wire::TObjectDirection::odOUT: return "out";
    case wire::TObjectDirection::odINOUT: return "inout";
  }
  return "?";
}

std::string Short(wire::TObjectValue v) {
  std::string name(wire::Name(v));
  name.erase(0, 2);  // "ovString" -> "string"
  name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

// "name routes mode: param:direction:type ..." with anything unusual spelled out.
std::string Signature(const TDWEvent& e) {
  std::string s = e.Name();
  s += e.Routes == TDWRoutes{TDWRoute::crAll} ? " All" : e.Routes == TDWRoutes{TDWRoute::crGet} ? " GET" : " ?";
  s += e.JsonMode == wire::TJsonMode::jmPureJSON ? " pure:" : e.JsonMode == wire::TJsonMode::jmDataware ? " dataware:" : " ?:";
  for (const service::TDWParamMethod& p : e.DWParams) {
    s += " " + p.ParamName() + ":" + Short(p.ObjectDirection) + ":" + Short(p.ObjectValue);
    if (!p.Encoded) s += ":plain";
    if (p.TypeObject != wire::TTypeObject::toParam) s += ":not-a-param";
    if (!p.Alias.empty() || !p.DefaultValue.empty()) s += ":alias-or-default";
  }
  if (!e.NeedAuthorization) s += " [no auth]";
  if (e.OnlyPreDefinedParams) s += " [predefined only]";
  if (e.EventName != e.Name()) s += " [EventName " + e.EventName + "]";
  if (e.OnReplyEvent || e.OnReplyEventByType || e.OnAuthRequest || e.OnBeforeExecute) s += " [handler]";
  return s;
}

TEST(OrdersEventTable, DeclaresTheThirtyOneEventsOfTheDevices) {
  const std::vector<std::string> expected = {
      "getClientes All pure: cod:in:string NomeCliente:out:string DataSetCliente:out:string",
      "getProdutos GET pure: id:in:string",
      "getCidades GET pure: ibge_uf:in:string ibge_cidade:in:string",
      "getEstados GET pure: ibge_uf:inout:string sigla:inout:string",
      "getVendedores GET pure: id:inout:string",
      "getPedidos GET pure: id:in:string empresa:in:string vendedor:in:string",
      "getTiposPedido GET pure:",
      "getEmpresas GET pure: id:in:string",
      "getCondicoesPagamento GET pure:",
      "getPrazos GET pure:",
      "getGrupos GET pure:",
      "getSubGrupos GET pure:",
      "getRedes GET pure:",
      "getSegmentos GET pure:",
      "getProdutoImagem64 GET pure:",
      "GetDados All dataware: cod:in:string colNome:out:string DataSetDados:out:string",
      "NovoCliente All dataware: CPF_CNPJ:in:string CODCLI:out:string [handler]",
      "RepInServer All dataware: DSFromServer:in:stream DSFromClient:out:string QtdDias:in:integer "
      "Direction:in:string",
      "Pedidos All dataware: DSPedidos:in:stream [handler]",
      "GetNumPed All dataware: numpedtab:in:string dtpedido:in:date codfunc:in:integer NumPedido:out:integer "
      "DataSetNumPed:out:string [handler]",
      "PedidosItens All dataware: DSPedidosItens:in:string [handler]",
      "Configuracao All pure: VersaoAtual:out:string iMei:in:string Email:in:string Senha:inout:string "
      "CodFunc:out:string Liberado:out:string CriticarEstoqueAPP:out:string DescontoProdAPP:out:string "
      "TipoTabelaAPP:out:string AlteraPrecoAPP:out:string ExibeEstoque:out:string Espanhol:out:string "
      "ImportaCidade:out:string VersaoAtualNuvela:out:string [handler]",
      "Hora All pure:",
      "ImprimirPedido All pure: NumPed:in:string:plain",
      "InserirTratamento All dataware: codtratamento:in:string numsessao:in:string dtagendamento:in:date "
      "hrsessao:in:time codfunc:in:string obs:in:string codmaca:in:string efetivado:in:string "
      "iniciado:in:string finalizado:in:string codprod:in:string vltotal:in:string percomiss:in:string "
      "vlcomiss:in:string CodSessao:out:string vltratamento:out:string vlcomissao:out:string "
      "codcli:in:string qtde:in:string",
      "ExcluirTratamento All dataware: CodTratamento1:in:string CodSessao1:in:string ValorTotal:out:string "
      "ValorComissao:out:string qtSessao:out:string",
      "AssumirServico All dataware: CodSessao:in:string CodFunc:in:string CodMaca:in:string "
      "DeuCerto:out:string Nome:out:string CodTratamento:in:string",
      "FinalizarAtendimento All dataware: CodTratameto:in:string",
      "InserirAgenda All dataware: CodAgenda:out:string CodCliAgenda:in:string UsuarioAgenda:in:string",
      "InserirAgendaItens All dataware: CodTratAgenda:in:string dtTratAgenda:in:string hrTratAgenda:in:string "
      "codfuncAgenda:in:string CodProdAgenda:in:string CodCliAgendaItens:in:string UsurAgenda:in:string "
      "QtdeAgenda:in:string ComandoServer:in:stream ComandoSQL:inout:string",
      "VerificarItens All dataware: CodTratamentoConsulta:in:string CadTratamento:out:stream "
      "CadTratamentoItens:out:stream ComandoTratamento:out:string ComandoItens:out:string Continua:out:string",
  };
  TDM_RDW dm;
  // As a request reaches them: the instance binds its handlers then.
  service::TDWEventList& events = dm.RDWSEV.Events;
  std::vector<std::string> actual;
  for (int i = 0; i < events.Count(); ++i) actual.push_back(Signature(events.Items(i)));
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace tolvanor::orders
