/*
 * Tests the parameter list as a whole. Its JSON text joins items with commas after imposing the
 * list's mode on each, while the reply text takes only outputs, each in its own mode, in a copying
 * form and a form that moves large values out. Lookups go by name, alias or index, and copies and
 * cipher settings pass between lists and items. Parameters added as raw text are built only when
 * first read, and JSON is read back by member position.
 */
#include "wire/dw_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "wire/base64.h"
#include "wire/errors.h"

namespace tolvanor::wire {
namespace {

using enum TObjectValue;
using enum TObjectDirection;

// A parameter left without a setter renders as an encoded ovString slot holding null.
TJSONParam& AddParam(TDWParams& list, std::string_view name, TObjectDirection dir) {
  TJSONParam& p = list.CreateParam(name);
  p.SetObjectDirection(dir);
  return p;
}

TEST(TDWParamsText, NullSkipsUnknownAndJoins) {
  TDWParams list;
  // An empty list renders as the word null, and so does one whose only item has an unknown type,
  // since such items are skipped.
  EXPECT_EQ(list.ToJSON(), "null");
  AddParam(list, "u", odIN).SetObjectValue(ovUnknown);
  EXPECT_EQ(list.ToJSON(), "null");

  AddParam(list, "email", odIN).SetAsString("abc");
  AddParam(list, "codfunc", odOUT);
  // Items are joined with a comma and a blank, without brackets, and the encoded abc appears as
  // Base64.
  const std::string expected =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
      "\"EMAIL\":\"YWJj\"}, {\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"CODFUNC\":null}";
  EXPECT_EQ(list.ToJSON(), expected);

  // The list's mode is pressed on every item when the list renders.
  list.JsonMode = TJsonMode::jmPureJSON;
  // In pure mode each item shrinks to its tag and a quoted value, so even null becomes quoted
  // text.
  EXPECT_EQ(list.ToJSON(), "{\"EMAIL\" : \"YWJj\"}, {\"CODFUNC\" : \"null\"}");
}

TEST(TDWParamsText, ReplyListHoldsOutputsInTheirOwnMode) {
  TDWParams list;
  // Only odOUT and odINOUT parameters enter the reply; with none the text is null.
  EXPECT_EQ(GetParamsReturn(list), "null");
  AddParam(list, "in", odIN).SetAsInteger(1);
  EXPECT_EQ(GetParamsReturn(list), "null");
  AddParam(list, "out", odOUT).SetAsInteger(2);
  TJSONParam& both = AddParam(list, "both", odINOUT);
  both.SetAsInteger(3);
  both.SetJsonMode(TJsonMode::jmPureJSON);
  // Unlike ToJSON, each output keeps its own mode: OUT stays in Dataware form with a bare integer,
  // while BOTH, set to pure, renders in pure form.
  EXPECT_EQ(GetParamsReturn(list),
            "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"false\", \"ValueType\":\"ovInteger\", "
            "\"OUT\":2}, {\"BOTH\" : \"3\"}");
  // Both counts include odINOUT: the inputs are in and both, the outputs out and both.
  EXPECT_EQ(list.CountInParams(), 2);
  EXPECT_EQ(list.CountOutParams(), 2);
  EXPECT_TRUE(list.ParamsReturn());
}

// Composing a reply may move a large value into the reply instead of copying it; the text must
// be the one the copying form gives, whatever the value's kind and mode, and the parameters a
// taken value leaves behind must still join as before.
TEST(TDWParamsText, TakingTheReplyListGivesTheCopyingText) {
  // A mebibyte of text followed by a quote, a backslash, a blank and a two-byte UTF-8 letter, so
  // escaping and encoding are both exercised.
  const std::string big = std::string(1 << 20, 'x') + "\"\\ \xC3\xA9 end";
  struct Case {
    const char* name;
    std::function<void(TJSONParam&)> fill;
    TJsonMode mode;
    // Whether the value is expected to be moved out, which leaves the source parameter null.
    bool taken;
  } cases[] = {
      {"encoded text", [&](TJSONParam& p) { p.SetValue(big, true); }, TJsonMode::jmDataware, true},
      {"encoded text stored as made", [&](TJSONParam& p) { p.SetStoredValue(EncodeStrings(big), true); },
       TJsonMode::jmDataware, true},
      {"plain text", [&](TJSONParam& p) { p.SetValue(big, false); }, TJsonMode::jmDataware, false},
      {"JSON text", [&](TJSONParam& p) { p.SetValue("{\"a\":\"" + big + "\"}", false); }, TJsonMode::jmDataware, false},
      {"bytes", [&](TJSONParam& p) { p.LoadFromStream(big); }, TJsonMode::jmDataware, false},
      {"encoded memo", [&](TJSONParam& p) { p.SetObjectValue(ovMemo); p.SetValue(big, true); }, TJsonMode::jmDataware, true},
      {"encoded text, pure mode", [&](TJSONParam& p) { p.SetValue(big, true); }, TJsonMode::jmPureJSON, false},
      {"encoded text, undefined mode", [&](TJSONParam& p) { p.SetValue(big, true); }, TJsonMode::jmUndefined, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists get the same five parameters; only Result carries the case's value and mode, and
    // SQL, an input, stays out of either reply.
    auto make = [&](TDWParams& list) {
      list.JsonMode = c.mode;
      AddParam(list, "Pooler", odINOUT).SetAsString("TDM_RDW.RDWPDB");
      AddParam(list, "Error", odINOUT).SetAsBoolean(false);
      TJSONParam& value = AddParam(list, "Result", odOUT);
      value.SetJsonMode(c.mode);
      c.fill(value);
      AddParam(list, "RowsAffected", odOUT).SetAsInteger(7);
      AddParam(list, "SQL", odIN).SetAsString("select 1");
    };
    TDWParams copied, taken;
    make(copied);
    make(taken);
    std::string text = "{\"PARAMS\":[";
    // TakeParamsReturn appends to the text it is given, so both sides start from the same prefix.
    TakeParamsReturn(text, taken);
    EXPECT_TRUE(text == "{\"PARAMS\":[" + GetParamsReturn(copied));  // (not printed: a megabyte)
    // Only encoded text or memo values in Dataware mode are moved; plain, JSON and byte values,
    // and other modes, are copied and stay in place.
    EXPECT_EQ(taken.ItemsString("Result")->IsNull(), c.taken);
  }
}

TEST(TDWParamsItems, LookupsAddAndDelete) {
  TDWParams list;
  list.Encoding = TEncodeSelect::esASCII;
  list.JsonMode = TJsonMode::jmPureJSON;
  // CreateParam upper-cases the name and hands the list's encoding and JSON mode to the new item.
  TJSONParam& p = list.CreateParam("cpf_cnpj", "1");
  EXPECT_EQ(p.ParamName(), "CPF_CNPJ");
  EXPECT_EQ(p.Encoding(), TEncodeSelect::esASCII);
  EXPECT_EQ(p.JsonMode(), TJsonMode::jmPureJSON);
  // ItemsString compares without regard to case and also matches an alias; an empty or unknown
  // name gives nullptr rather than throwing.
  EXPECT_EQ(list.ItemsString("cpf_cnpj"), &p);
  EXPECT_EQ(list.ItemsString("Cpf_Cnpj"), &p);
  TJSONParam& q = list.CreateParam("other");
  q.Alias = "apelido";
  EXPECT_EQ(list.ItemsString("APELIDO"), &q);
  EXPECT_EQ(list.ItemsString(""), nullptr);
  EXPECT_EQ(list.ItemsString("none"), nullptr);
  EXPECT_EQ(list.Items(1), &q);
  // Index lookup gives nullptr outside 0..Count-1, whereas Param throws InvalidDWParam for an
  // unknown name or index.
  EXPECT_EQ(list.Items(2), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
  EXPECT_THROW(list.Param("none"), InvalidDWParam);
  EXPECT_THROW(list.Param(5), InvalidDWParam);
  EXPECT_EQ(&list.Param("other"), &q);

  TJSONParam stranger;
  // Deleting a parameter the list does not hold, or an index past the end, is ignored.
  list.Delete(&stranger);
  list.Delete(7);
  EXPECT_EQ(list.Count(), 2);
  list.Delete(&p);
  EXPECT_EQ(list.Items(0), &q);  // references to the others stay valid
  list.ClearList();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TDWParamsItems, CopyFromAndCipherOptions) {
  TDWParams src;
  AddParam(src, "a", odIN).SetAsString("olá");
  AddParam(src, "n", odOUT).SetAsInteger(9);
  TDWParams dst;
  dst.CreateParam("gone");
  // CopyFrom replaces the destination's items, so gone is dropped and the two lists render alike.
  dst.CopyFrom(src);
  EXPECT_EQ(dst.Count(), 2);
  EXPECT_EQ(dst.ToJSON(), src.ToJSON());

  TCripto cripto{true, "k"};
  dst.Param("a").SetAsString(cripto.Encrypt("segredo"));
  // SetCriptOptions hands the cipher to the items already present, so the stored ciphertext reads
  // back decrypted; items created later do not get it.
  dst.SetCriptOptions(true, "k");
  EXPECT_EQ(dst.Param("a").AsString(), "segredo");
  EXPECT_FALSE(dst.Cripto.Use);  // the list's own settings are left alone
  TJSONParam& later = dst.CreateParam("later");
  EXPECT_FALSE(later.Cripto().Use);
}

// A parameter added as text is built only when read; every reader must see what a parameter
// built at once would have given, whichever reader comes first.
TEST(TDWParamsItems, TextParametersReadLikeBuiltOnes) {
  // A plain text, one with a UTF-8 letter and blanks, and an empty one, which a built parameter
  // stores as null.
  const std::pair<std::string, std::string> texts[] = {{"host", "h:1"}, {"x-note", "\xC3\xA9 a b"}, {"empty", ""}};
  // Builds equal lists either through AddText or by building each parameter at once with the
  // list's encoding, odIN, the name and the text; the cipher comes last, so deferred items must
  // take it up too.
  auto make = [&](bool deferred, std::string_view cipherKey) {
    auto list = std::make_unique<TDWParams>();
    list->Encoding = TEncodeSelect::esUtf8;
    AddParam(*list, "first", odINOUT).SetAsString("f");
    for (const auto& [name, text] : texts) {
      if (deferred) {
        list->AddText(name, text);
      } else {
        TJSONParam p(list->Encoding);
        p.SetObjectDirection(odIN);
        p.SetParamName(name);
        p.SetAsString(text);
        list->Add(std::move(p));
      }
    }
    AddParam(*list, "out", odOUT).SetAsInteger(7);
    if (!cipherKey.empty()) list->SetCriptOptions(true, cipherKey);
    return list;
  };
  using Reader = std::function<std::string(TDWParams&)>;
  // Each reader enters the list by a different path; fresh lists per reader let each be the first
  // to touch the deferred items.
  const std::pair<const char*, Reader> readers[] = {
      {"counts", [](TDWParams& l) {
         return std::to_string(l.Count()) + "/" + std::to_string(l.CountInParams()) + "/" +
                std::to_string(l.CountOutParams());
       }},
      {"by name", [](TDWParams& l) {
         const TJSONParam* p = l.ItemsString("X-NOTE");
         return p->ParamName() + "=" + p->AsString() + (l.ItemsString("nothing") == nullptr ? "" : "!");
       }},
      {"by index", [](TDWParams& l) {
         std::string out;
         for (int i = 0; i < l.Count(); ++i) {
           const TJSONParam* p = l.Items(i);
           out += p->ParamName() + ":" + p->AsString() + ":" + (p->Cripto().Use ? p->Cripto().Key : "-") + ";";
         }
         return out;
       }},
      {"list text", [](TDWParams& l) { return l.ToJSON(); }},
      {"pure list text", [](TDWParams& l) {
         l.JsonMode = TJsonMode::jmPureJSON;
         return l.ToJSON();
       }},
      {"reply list", [](TDWParams& l) { return GetParamsReturn(l) + "|" + l.ToJSON(); }},
      {"streams", [](TDWParams& l) {
         return l.SaveToStream(TDWParamExpType::tdwpxt_OUT) + "|" + l.SaveToStream(TDWParamExpType::tdwpxt_All);
       }},
      {"copy", [](TDWParams& l) {
         TDWParams copy;
         copy.CopyFrom(l);
         return copy.ToJSON();
       }},
      {"delete", [](TDWParams& l) {
         // The null pointer is ignored, then index 1 removes host, the first text parameter.
         l.Delete(static_cast<const TJSONParam*>(nullptr));
         l.Delete(1);
         return l.ToJSON();
       }},
  };
  for (std::string_view key : {"", "k3y"}) {
    for (const auto& [what, read] : readers) {
      SCOPED_TRACE(std::string(what) + " key " + std::string(key));
      auto built = make(false, key);
      auto deferred = make(true, key);
      EXPECT_EQ(read(*deferred), read(*built));
      // After the reader has run, the whole list must still match, so what it built and what it
      // left deferred must agree.
      EXPECT_EQ(deferred->ToJSON(), built->ToJSON());  // and all of it after that reader
    }
  }
}

TEST(TDWParamsReader, ReadsWhatItWrites) {
  TDWParams src;
  AddParam(src, "email", odIN).SetAsString("a/b é");
  AddParam(src, "plain", odIN).SetEncoded(false);
  src.Param("plain").SetAsString("x\"y\\z\t");
  AddParam(src, "n", odOUT).SetAsLargeInt(-7);
  AddParam(src, "f", odINOUT).SetAsFloat(2.25);
  AddParam(src, "d", odIN).SetAsDateTime(36526.5);
  AddParam(src, "b", odIN).SetAsBoolean(false);
  AddParam(src, "blob", odIN).LoadFromStream(std::string("\0\1\2", 3));
  AddParam(src, "nul", odOUT).SetObjectValue(ovInteger);
  AddParam(src, "obj", odIN).SetEncoded(false);
  src.Param("obj").SetAsObject("{\"k\":[1,{\"z\":null}]}");
  const std::string text = src.ToJSON();

  TDWParams dst;
  dst.FromJSON(text);
  ASSERT_EQ(dst.Count(), src.Count());
  // Reading and writing again yields the same text byte for byte.
  EXPECT_EQ(dst.ToJSON(), text);
  EXPECT_EQ(dst.Param("email").AsString(), "a/b é");
  EXPECT_EQ(dst.Param("plain").AsString(), "x\"y\\z");  // trailing blank trimmed: unencoded
  EXPECT_EQ(dst.Param("n").AsLargeInt(), -7);
  EXPECT_DOUBLE_EQ(dst.Param("f").AsFloat(), 2.25);
  EXPECT_DOUBLE_EQ(dst.Param("d").AsDateTime(), 36526.5);
  EXPECT_EQ(dst.Param("blob").SaveToStream(), std::string("\0\1\2", 3));
  EXPECT_TRUE(dst.Param("nul").IsNull());
  // An unencoded object is read back as raw JSON text, nested brackets and null included.
  EXPECT_EQ(dst.Param("obj").AsString(), "{\"k\":[1,{\"z\":null}]}");
  EXPECT_EQ(dst.Param("email").TypeObject(), TTypeObject::toParam);
}

TEST(TDWParamsReader, PositionsDuplicatesAndOddElements) {
  TDWParams list;
  list.FromJSON(
      "{\"ObjectType\":\"toDataset\", \"Direction\":\"odIN\", \"Encoded\":\"false\", \"ValueType\":\"ovInteger\", "
      "\"Qtd\":\"5\", \"Direction\":\"odINOUT\"}, null, "
      "{\"ObjectType\":\"x\", \"Direction\":\"in\", \"Encoded\":\"TRUE\", \"ValueType\":\"ovString\", "
      "\"s\":\"YWJj\"}, {\"a\":1}");
  // Every array element becomes a parameter, even null and a record too short to read.
  ASSERT_EQ(list.Count(), 4);
  TJSONParam& qtd = *list.Items(0);
  EXPECT_EQ(qtd.ParamName(), "QTD");
  EXPECT_EQ(qtd.ObjectDirection(), odINOUT);  // first position, last value
  EXPECT_EQ(qtd.TypeObject(), TTypeObject::toParam);  // member 0 is never read
  EXPECT_EQ(qtd.AsInteger(), 5);

  TJSONParam& odd = *list.Items(1);  // null element
  EXPECT_EQ(odd.ParamName(), "");
  // A null element gets the reader's defaults: no name, odOUT, ovSingle, not encoded and a null
  // value.
  EXPECT_EQ(odd.ObjectDirection(), odOUT);
  EXPECT_EQ(odd.ObjectValue(), ovSingle);
  EXPECT_FALSE(odd.Encoded());
  EXPECT_TRUE(odd.IsNull());

  // The unknown direction in falls back to odOUT, and Encoded written as TRUE in capitals is read
  // as true.
  EXPECT_EQ(list.Items(2)->ObjectDirection(), odOUT);
  EXPECT_TRUE(list.Items(2)->Encoded());
  EXPECT_EQ(list.Items(2)->AsString(), "abc");
  EXPECT_EQ(list.Items(3)->ParamName(), "");  // fewer than five members
}

TEST(TDWParamsReader, NothingFromEmptyOrMalformedText) {
  TDWParams list;
  list.CreateParam("keep");
  for (std::string_view text : {"", "null", "NULL"}) {
    // Empty text and null in either case leave the list as it was.
    list.FromJSON(text);
    EXPECT_EQ(list.Count(), 1) << text;
  }
  for (std::string_view bad : {"{\"a\":1}, {", "{\"a\":1}]}, {\"b\":[", "}", "{\"a\":1} x"}) {
    // Malformed text throws before the list changes, so the existing item remains alone.
    EXPECT_THROW(list.FromJSON(bad), JsonSyntaxError) << bad;
    EXPECT_EQ(list.Count(), 1) << bad;
  }
  // With the second argument true, a single object is refused with a WireError and the list again
  // stays as it was.
  EXPECT_THROW(list.FromJSON("{\"a\":1}", true), WireError);
  EXPECT_EQ(list.Count(), 1);
}

TEST(TDWParamsCopies, LoadFromDatabaseParameters) {
  TDWParams list;
  list.CreateParam("old");
  // LoadFromParams replaces the items: old is dropped, names keep their case, and a parameter
  // flagged null stays null.
  list.LoadFromParams({{"Nome", ovString, false, "abc"}, {"Qtd", ovInteger, true, ""}});
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->ParamName(), "Nome");
  EXPECT_EQ(list.Items(0)->AsString(), "abc");
  EXPECT_TRUE(list.Items(1)->IsNull());
}

}  // namespace
}  // namespace tolvanor::wire
