#include "db/sql_params.h"

#include <gtest/gtest.h>

namespace tolvanor::db {
namespace {

struct Case {
  const char* sql;
  const char* text;
  std::vector<std::string> names;
  std::vector<std::size_t> markers;
};

class TranslateParamsTest : public ::testing::TestWithParam<Case> {};

TEST_P(TranslateParamsTest, ReplacesOnlyRealMarkers) {
  const Case& c = GetParam();
  TranslatedSql t = TranslateParams(c.sql);
  EXPECT_EQ(t.text, c.text);
  EXPECT_EQ(t.names, c.names);
  EXPECT_EQ(t.markers, c.markers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslateParamsTest,
    ::testing::Values(
        // One name used twice, compared without case, is one parameter bound twice.
        Case{"select CODCLI from cadcliente where cpf=:cpf\r\nor cnpj=:CPF",
             "select CODCLI from cadcliente where cpf=?\r\nor cnpj=?", {"cpf"}, {0, 0}},
        Case{"insert into t (a,b) values (:b,:a)", "insert into t (a,b) values (?,?)", {"b", "a"}, {0, 1}},
        // Quoted texts and identifiers, with their escapes, hide markers.
        Case{"select ':x', \":y\", `:z`, :w", "select ':x', \":y\", `:z`, ?", {"w"}, {0}},
        Case{"select 'it''s :x', 'a\\':x', :y", "select 'it''s :x', 'a\\':x', ?", {"y"}, {0}},
        Case{"select `a``:x`, :y", "select `a``:x`, ?", {"y"}, {0}},
        Case{"select ':a", "select ':a", {}, {}},  // unterminated: left for the server to refuse
        // Comments hide markers up to their end.
        Case{"select 1 -- :x\n, :y", "select 1 -- :x\n, ?", {"y"}, {0}},
        Case{"select 1 # :x\r\n, :y", "select 1 # :x\r\n, ?", {"y"}, {0}},
        Case{"select /* :x */ :y /* :z", "select /* :x */ ? /* :z", {"y"}, {0}},
        Case{"select 5--:x", "select 5--?", {"x"}, {0}},  // "--" without a blank is two minus signs
        // "::", ":=" and a lone colon stay.
        Case{"select a::int, @v:=1, 'x' :", "select a::int, @v:=1, 'x' :", {}, {}},
        // A bare "?" is an unnamed parameter of its own.
        Case{"select ?, :a, ?", "select ?, ?, ?", {"", "a", ""}, {0, 1, 2}},
        Case{"select :n_1$, :descrição;", "select ?, ?;", {"n_1$", "descrição"}, {0, 1}}));

}  // namespace
}  // namespace tolvanor::db
