#include "wire/dataset_json.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "wire/errors.h"
#include "wire/json_value.h"

namespace tolvanor::wire {
namespace {

using enum TObjectValue;

constexpr double kJan1st2000 = 36526.0;       // 2000-01-01 00:00
constexpr double kMarch5 = 45356.29732690972;  // 2024-03-05 07:08:09.045

std::string Strip(const std::string& text, std::string_view prefix, std::string_view suffix) {
  if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    ADD_FAILURE() << "unexpected shape: " << text;
    return text;
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// The cell text of a one-field, one-row dataset, cut out of the rendered text so that the
// shape around it is checked as well.
std::string RenderCell(TFieldType type, Cell value, DatasetJsonOptions options) {
  MemDataset ds({{.name = "F", .type = type}});
  ds.AppendRow({std::move(value)});
  std::string text = RenderDatasetJSON(ds, options);
  if (options.JsonModeD == TJsonMode::jmPureJSON) return Strip(text, "[{\"F\": ", "}]");
  std::string lines = text.substr(text.find("{\"lines\":["));
  return Strip(lines, "{\"lines\":[{\"line0\":[", "]}]}");
}

DatasetJsonOptions Mode(TJsonMode mode, bool encoded = false) {
  DatasetJsonOptions o;
  o.JsonModeD = mode;
  o.EncodedValue = encoded;
  return o;
}

struct CellCase {
  TFieldType type;
  Cell value;
  bool encoded;
  std::string dataware;
  std::string pure;
};

TEST(DatasetJson, CellsByFieldTypeInBothShapes) {
  const std::string kBytes("\x00\xFF", 2);
  const CellCase cases[] = {
      {ovInteger, std::int64_t{7}, false, "7", "7"},
      {ovLargeint, std::int64_t{9007199254740993}, false, "9007199254740993", "9007199254740993"},
      {ovAutoInc, std::int64_t{-3}, false, "-3", "-3"},
      {ovSmallint, std::int64_t{-5}, false, "-5", "-5"},
      {ovShortint, std::int64_t{0x100000005}, false, "5", "5"},  // written as a 32-bit integer
      {ovBoolean, std::int64_t{1}, false, "true", "true"},
      {ovBoolean, std::int64_t{0}, true, "false", "false"},
      // Every other type: the field's text, quoted and not escaped.
      {ovWord, std::int64_t{5}, false, "\"5\"", "\"5\""},
      {ovLongWord, std::int64_t{4000000000}, true, "\"4000000000\"", "\"4000000000\""},
      {ovGuid, std::string("{A,B}"), true, "\"{A,B}\"", "\"{A,B}\""},
      {ovFixedWideChar, std::string("a,b"), false, "\"a,b\"", "\"a,b\""},
      // Plain strings: the strict escaper in both shapes.
      {ovString, std::string("ANA"), false, "\"ANA\"", "\"ANA\""},
      {ovString, std::string("a,b"), false, "\"a\\u002Cb\"", "\"a\\u002Cb\""},
      {ovString, std::string("x/y"), false, "\"x/y\"", "\"x/y\""},
      {ovFixedChar, std::string("Jos\xC3\xA9\t"), false, "\"Jos\\u00E9\\t\"", "\"Jos\\u00E9\\t\""},
      {ovWideString, std::string(""), false, "\"\"", "\"\""},
      // Encoded strings: Base64 of the text (dataware), of the basic-escaped text (pure).
      {ovString, std::string("ANA"), true, "\"QU5B\"", "\"QU5B\""},
      {ovString, std::string("a\"b/c"), true, "\"YSJiL2M=\"", "\"YVwiYlwvYw==\""},
      {ovWideString, std::string(""), true, "\"\"", "\"\""},
      // Memos are always encoded in the dataware shape; in the pure shape they are strings.
      {ovMemo, std::string("a,b"), false, "\"YSxi\"", "\"a\\u002Cb\""},
      {ovWideMemo, std::string("a\"b/c"), true, "\"YSJiL2M=\"", "\"YVwiYlwvYw==\""},
      {ovFmtMemo, std::string("Jos\xC3\xA9"), false, "\"Sm9zw6k=\"", "\"Jos\\u00E9\""},
      // Binary fields: Base64 of the bytes, encoded or not.
      {ovBlob, kBytes, false, "\"AP8=\"", "\"AP8=\""},
      {ovVarBytes, kBytes, true, "\"AP8=\"", "\"AP8=\""},
      {ovGraphic, std::string(), false, "\"\"", "\"\""},
      // Floats: "D" in the dataware shape, a bare number in the pure shape.
      {ovFloat, 2.5, false, "\"2D5\"", "2.5"},
      {ovBCD, 1234.5, false, "\"1234D5\"", "1234.5"},
      {ovCurrency, 0.1, true, "\"0D1\"", "0.1"},
      {ovExtended, -7.0, false, "\"-7\"", "-7"},
      {ovFMTBcd, 1.5e20, false, "\"1D5E20\"", "1.5E20"},
      {ovSingle, 1.0 / 3.0, false, "\"0D333333333333333\"", "0.333333333333333"},
      // Dates: whole seconds since 1899-12-30, quoted.
      {ovDate, kJan1st2000, false, "\"3155846400\"", "\"3155846400\""},
      {ovTime, 0.5, false, "\"43200\"", "\"43200\""},
      {ovDateTime, kJan1st2000 + 0.5, false, "\"3155889600\"", "\"3155889600\""},
      {ovTimeStamp, -1.25, false, "\"-108000\"", "\"-108000\""},
      // Nulls of every kind.
      {ovInteger, std::monostate{}, false, "null", "null"},
      {ovString, std::monostate{}, true, "null", "null"},
      {ovFloat, std::monostate{}, false, "null", "null"},
      {ovDate, std::monostate{}, false, "null", "null"},
      {ovBlob, std::monostate{}, false, "null", "null"},
      {ovWord, std::monostate{}, false, "null", "null"},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.type)) + (c.encoded ? " encoded" : ""));
    EXPECT_EQ(RenderCell(c.type, c.value, Mode(TJsonMode::jmDataware, c.encoded)), c.dataware);
    EXPECT_EQ(RenderCell(c.type, c.value, Mode(TJsonMode::jmPureJSON, c.encoded)), c.pure);
  }
}

TEST(DatasetJson, FloatCellsFollowModeDecimalMarkAndDataType) {
  struct Case {
    TJsonMode mode;
    const char* delimiter;
    bool dataType;
    const char* cell;
  };
  const Case cases[] = {
      {TJsonMode::jmDataware, "", false, "\"2D5\""},
      {TJsonMode::jmDataware, ",", false, "\"2D5\""},  // the dataware form ignores the mark
      {TJsonMode::jmPureJSON, "", false, "2.5"},
      {TJsonMode::jmPureJSON, ".", false, "2.5"},
      {TJsonMode::jmPureJSON, ",", false, "\"2,5\""},
      {TJsonMode::jmPureJSON, ",", true, "2,5"},
      {TJsonMode::jmUndefined, "", false, "2D5"},
      {TJsonMode::jmUndefined, ",", false, "\"2D5\""},
      {TJsonMode::jmUndefined, ",", true, "2D5"},
  };
  for (const Case& c : cases) {
    DatasetJsonOptions o = Mode(c.mode);
    o.DelimiterFormat = c.delimiter;
    o.DataType = c.dataType;
    EXPECT_EQ(RenderCell(ovFloat, 2.5, o), c.cell)
        << Name(c.mode) << " '" << c.delimiter << "' " << c.dataType;
  }
}

TEST(DatasetJson, DateCellsWithAFormat) {
  struct Case {
    TFieldType type;
    const char* format;
    double value;
    const char* cell;
  };
  const Case cases[] = {
      {ovDateTime, "dd/mm/yyyy hh:mm:ss", kMarch5, "\"05/03/2024 07:08:09\""},
      {ovTimeStamp, "yyyy-mm-dd hh:nn", kMarch5, "\"2024-03-05 07:08\""},
      {ovDate, "dd/mm/yyyy hh:mm:ss", kMarch5, "\"05/03/2024\""},
      {ovTime, "dd/mm/yyyy hh:mm:ss", kMarch5, "\"07:08:09\""},
      {ovTime, "hh:nn", kMarch5, "\"07:08\""},
      {ovDate, "yyyy-mm-dd", kMarch5, "\"2024-03-05\""},
      // Nothing of the format is left for the cell: whole seconds instead.
      {ovTime, "yyyy-mm-dd", kJan1st2000 + 0.5, "\"3155889600\""},
      {ovDate, "hh:mm", kJan1st2000, "\"3155846400\""},
  };
  for (const Case& c : cases) {
    DatasetJsonOptions o;
    o.DateTimeFormat = c.format;
    EXPECT_EQ(RenderCell(c.type, c.value, o), c.cell) << Name(c.type) << " " << c.format;
    o.JsonModeD = TJsonMode::jmPureJSON;
    EXPECT_EQ(RenderCell(c.type, c.value, o), c.cell) << Name(c.type) << " " << c.format;
  }
  DatasetJsonOptions o;
  o.DateTimeFormat = "dd/mmm/yyyy";
  EXPECT_THROW(RenderCell(ovDateTime, kMarch5, o), WireError);
}

MemDataset Clientes() {
  MemDataset ds({{.name = "ID", .type = ovInteger, .inKey = true, .required = true, .autoIncrement = true},
                 {.name = "NOME", .type = ovString, .size = 40}});
  ds.AppendRow({std::int64_t{7}, std::string("ANA")});
  ds.AppendRow({std::int64_t{8}, std::monostate{}});
  return ds;
}

constexpr std::string_view kClientesHeader =
    "{\"Field\":\"ID\", \"Type\":\"ftInteger\", \"Primary\":\"S\", \"Required\":\"S\", \"Size\":0, "
    "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"S\"}, "
    "{\"Field\":\"NOME\", \"Type\":\"ftString\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":40, "
    "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}";

TEST(DatasetJson, WholeTextsOfBothShapes) {
  MemDataset ds = Clientes();
  DatasetJsonOptions o;
  o.TableName = "Cliente";
  o.EncodedValue = true;
  const std::string dataware = "{\"fields\":[" + std::string(kClientesHeader) +
                               "], \"buildside\":\"D\"}, {\"lines\":[{\"line0\":[7, \"QU5B\"]}, "
                               "{\"line1\":[8, null]}]}";
  EXPECT_EQ(RenderDatasetJSON(ds, o), dataware);
  EXPECT_EQ(DatasetToJSON(ds, o),
            "{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"true\", "
            "\"ValueType\":\"ovDataSet\", \"cliente\":[" + dataware + "]}");

  o.EncodedValue = false;
  o.JsonModeD = TJsonMode::jmPureJSON;
  EXPECT_EQ(DatasetToJSON(ds, o), "{\"cliente\": [{\"ID\": 7, \"NOME\": \"ANA\"}, {\"ID\": 8, \"NOME\": null}]}");
  o.TableName = "";
  EXPECT_EQ(RenderDatasetJSON(ds, o), "[{\"ID\": 7, \"NOME\": \"ANA\"}, {\"ID\": 8, \"NOME\": null}]");

  // jmUndefined is laid out as the dataware shape, and its holder hands it on unwrapped.
  o.JsonModeD = TJsonMode::jmUndefined;
  EXPECT_EQ(DatasetToJSON(ds, o), "{\"fields\":[" + std::string(kClientesHeader) +
                                      "], \"buildside\":\"D\"}, {\"lines\":[{\"line0\":[7, \"ANA\"]}, "
                                      "{\"line1\":[8, null]}]}");
}

TEST(DatasetJson, EmptyDatasets) {
  MemDataset ds = Clientes();
  ds.Rows().clear();
  DatasetJsonOptions o;
  EXPECT_EQ(RenderDatasetJSON(ds, o),
            "{\"fields\":[" + std::string(kClientesHeader) + "], \"buildside\":\"D\"}, {\"lines\":[]}");
  o.JsonModeD = TJsonMode::jmPureJSON;
  EXPECT_EQ(RenderDatasetJSON(ds, o), "[]");
  o.TableName = "Name";
  EXPECT_EQ(RenderDatasetJSON(ds, o), "{\"name\": []}");

  MemDataset none;
  none.AppendRow({});
  EXPECT_EQ(RenderDatasetJSON(none, {}),
            "{\"fields\":[], \"buildside\":\"D\"}, {\"lines\":[{\"line0\":[]}]}");
}

TEST(DatasetJson, HeaderTypeNamesSizesAndLowercase) {
  MemDataset ds({{.name = "Valor", .type = ovBCD, .size = 2, .precision = 10},
                 {.name = "Taxa", .type = ovExtended, .size = 4, .precision = 18, .readOnly = true},
                 {.name = "Obs", .type = ovWideString, .size = 100},
                 {.name = "Foto", .type = ovStream},
                 {.name = "Quando", .type = ovTimeStampOffset},
                 {.name = "Chave", .type = ovGuid, .size = 38, .precision = 5, .inKey = true}});
  DatasetJsonOptions o;
  const std::string header =
      "{\"Field\":\"Valor\", \"Type\":\"ftBCD\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":10, "
      "\"Precision\":2, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"Taxa\", \"Type\":\"ftFloat\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":18, "
      "\"Precision\":4, \"ReadOnly\":\"S\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"Obs\", \"Type\":\"ftString\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":100, "
      "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"Foto\", \"Type\":\"ftBlob\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":0, "
      "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"Quando\", \"Type\":\"ftTimeStamp\", \"Primary\":\"N\", \"Required\":\"N\", \"Size\":0, "
      "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}, "
      "{\"Field\":\"Chave\", \"Type\":\"ftGuid\", \"Primary\":\"S\", \"Required\":\"N\", \"Size\":38, "
      "\"Precision\":0, \"ReadOnly\":\"N\", \"Autogeneration\":\"N\"}";
  EXPECT_EQ(RenderDatasetJSON(ds, o), "{\"fields\":[" + header + "], \"buildside\":\"D\"}, {\"lines\":[]}");

  o.HeaderLowercase = true;
  std::string lower = header;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("\"primary\":\"s\""), std::string::npos);
  EXPECT_EQ(RenderDatasetJSON(ds, o), "{\"fields\":[" + lower + "], \"buildside\":\"D\"}, {\"lines\":[]}");

  // In the pure shape the lower-casing applies to the field names before each cell.
  MemDataset rows = Clientes();
  o.JsonModeD = TJsonMode::jmPureJSON;
  EXPECT_EQ(RenderDatasetJSON(rows, o), "[{\"id\": 7, \"nome\": \"ANA\"}, {\"id\": 8, \"nome\": null}]");
}

TEST(DatasetJson, TagnameOfTheRecord) {
  struct Case {
    const char* tableName;
    TJsonMode mode;
    const char* tag;
  };
  const Case cases[] = {
      {"Cliente", TJsonMode::jmDataware, "cliente"},
      {"", TJsonMode::jmDataware, "zazovada"},
      {"   ", TJsonMode::jmDataware, "zazovada"},
      {"", TJsonMode::jmPureJSON, ""},
      {"PRODUTOS", TJsonMode::jmPureJSON, "produtos"},
  };
  for (const Case& c : cases) {
    DatasetJsonOptions o;
    o.TableName = c.tableName;
    o.JsonModeD = c.mode;
    EXPECT_EQ(DatasetTagname(o), c.tag) << "'" << c.tableName << "'";
  }
  MemDataset ds = Clientes();
  DatasetJsonOptions o;
  o.TableName = "  ";
  std::string record = DatasetToJSON(ds, o);
  EXPECT_EQ(record.rfind("{\"ObjectType\":\"toDataset\", \"Direction\":\"odINOUT\", \"Encoded\":\"false\", "
                         "\"ValueType\":\"ovDataSet\", \"zazovada\":[{\"fields\":[", 0),
            0u)
      << record;
}

TEST(DatasetJson, CursorIsRewoundAfterRenderingAndAfterAFailure) {
  MemDataset ds = Clientes();
  ASSERT_TRUE(ds.Next());
  ASSERT_TRUE(ds.Next());  // the renderer must start from the first row wherever the cursor is
  const std::string first = RenderDatasetJSON(ds, {});
  EXPECT_NE(first.find("\"line0\":[7, \"ANA\"]"), std::string::npos);
  ASSERT_TRUE(ds.Next());
  EXPECT_EQ(ds.AsInteger(0), 7);

  ds.AppendRow({std::string("x"), std::string("BAD")});  // not an integer
  EXPECT_THROW(RenderDatasetJSON(ds, {}), std::invalid_argument);
  ASSERT_TRUE(ds.Next());
  EXPECT_EQ(ds.AsInteger(0), 7);
}

// The value holder keeps the rendered text under the same tag and gives, through its own
// ToJSON, exactly the text that DatasetToJSON writes.
TEST(DatasetJson, HolderLoadedFromTheDatasetGivesTheSameJson) {
  MemDataset ds = Clientes();
  for (TJsonMode mode : {TJsonMode::jmDataware, TJsonMode::jmPureJSON, TJsonMode::jmUndefined}) {
    for (const char* name : {"Cliente", "", " "}) {
      DatasetJsonOptions o;
      o.TableName = name;
      o.JsonModeD = mode;
      o.EncodedValue = mode != TJsonMode::jmUndefined;
      TJSONValue holder;
      holder.LoadFromDataset(ds, o);
      EXPECT_EQ(holder.Tagname, DatasetTagname(o)) << Name(mode) << " '" << name << "'";
      EXPECT_EQ(holder.ToJSON(), DatasetToJSON(ds, o)) << Name(mode) << " '" << name << "'";
    }
  }
}

}  // namespace
}  // namespace tolvanor::wire
