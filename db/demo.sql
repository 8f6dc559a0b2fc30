-- A small demo installation: settings for branch 1 (and a second branch), representatives who
-- can log in, customers with formatted tax ids, and products with stock, costs and taxes, so
-- that a device can log in, find a customer and upload an order right away.
-- Demo passwords only: the back-office system keeps representatives' passwords as they are.

SET NAMES utf8mb4;

INSERT INTO paramgerais (CodFilial, VersaoAppNuvela, VersaoApp, ExibeEstoqueAPP, EspanholAPP,
                         ImportaCidadesAPP, CriticarEstoqueAPP, AlteraPrecoAPP, DescontoProdAPP,
                         TipoTabelaAPP, PedidosOrcamentoAPP, CortarEstoqueAPP) VALUES
  (1, '1.4.0', '3.2.7', 'S', 'N', 'S', 'S', 'N', 'S', 'P', 'N', 'S'),
  (2, '1.4.0', '3.2.7', 'N', 'N', 'N', 'N', 'S', 'N', 'A', 'S', 'N');

-- Log in with ana.souza@vedaza.example / ana2024 (internal representative, codfunc 101) or
-- bruno.lima@vedaza.example / bruno2024 (external, 102). Carla's access is switched off.
INSERT INTO cadfunc (codfunc, nome, Email, SenhaVendedor, ativo, tipovendedor) VALUES
  (1,   'Escritório Central', NULL,                        NULL,        'S', NULL),
  (101, 'Ana Souza',          'ana.souza@vedaza.example',  'ana2024',   'S', 'I'),
  (102, 'Bruno Lima',         'bruno.lima@vedaza.example', 'bruno2024', 'S', 'E'),
  (103, 'Carla Dias',         'carla.dias@vedaza.example', 'carla2024', 'N', 'E');

-- Tax ids with valid check digits, stored formatted as the back office keeps them.
INSERT INTO cadcliente (CODCLI, nome, cpf, cnpj, cidade, uf) VALUES
  (1, 'Mercearia Boa Vista Ltda',     NULL,             '11.222.333/0001-81', 'Campinas',       'SP'),
  (2, 'João Pereira',                 '123.456.789-09', NULL,                 'Ribeirão Preto', 'SP'),
  (3, 'Supermercado Sol Nascente SA', NULL,             '45.278.369/0001-07', 'Uberlândia',     'MG'),
  (4, 'Maria Oliveira',               '529.982.247-25', NULL,                 'Londrina',       'PR'),
  (5, 'Padaria Estrela do Sul',       NULL,             '04.812.345/0001-09', 'Curitiba',       'PR');

-- Products: plain ones (no taxes), taxed ones, one out of stock, one with little stock, one
-- with an operational cost and ICMS value.
INSERT INTO cadprod (codprod, descricao, unidade, qtestoque, pcusto, prconcorrente, percomis,
                     PerComissExt, iss, perinss, percsll, perirpj, percofins, percdebpiscofins,
                     percustoop, vlcustooperacional, percdebicms, vldebicms) VALUES
  (1001, 'Arroz tipo 1 5 kg',        'PCT', 120.00, 18.50, 24.90, 3.00, 5.00, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (1002, 'Feijão carioca 1 kg',      'PCT',  80.00,  6.20,  8.99, 3.00, 4.00, NULL, NULL, 1.00, 1.20, 3.00, 0.65, NULL, NULL, NULL, NULL),
  (1003, 'Café torrado 500 g',       'PCT',  15.00, 11.40, 16.50, 2.50, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 12.00, 1.98),
  (1004, 'Óleo de soja 900 ml',      'UN',    0.00,  5.10,  7.49, 3.00, 5.00, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (1005, 'Açúcar cristal 2 kg',      'PCT',   2.00,  7.80, 10.90, 3.00, 5.00, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (1006, 'Entrega programada',       'SV',  999.00,  6.00, 50.00, 5.00, NULL, 2.00, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (1007, 'Detergente neutro 500 ml', 'UN',  300.00,  1.75,  2.79, 4.00, 6.00, NULL, 0.50, NULL, NULL, NULL, NULL, 1.50, 0.30, 18.00, 0.50);
