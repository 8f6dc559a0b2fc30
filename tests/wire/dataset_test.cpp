/*
 * Exercises an in-memory dataset: rows appended as typed cells are walked with Rewind and Next,
 * read by column index with conversion between text and integers, and located by a field name
 * matched without regard to case.
 */
#include "wire/dataset.h"

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

TEST(MemDataset, WalksRowsAndConvertsCells) {
  MemDataset ds({{.name = "ID", .type = TFieldType::ovInteger},
                 {.name = "NOME", .type = TFieldType::ovString}});
  ds.AppendRow({std::int64_t{7}, std::string("ANA")});
  ds.AppendRow({std::monostate{}, std::string("12")});
  EXPECT_EQ(ds.FieldIndex("nome"), 1);
  EXPECT_EQ(ds.FieldIndex("x"), -1);

  ds.Rewind();
  ASSERT_TRUE(ds.Next());
  EXPECT_EQ(ds.AsInteger(0), 7);
  EXPECT_EQ(ds.AsText(1), "ANA");
  EXPECT_THROW(ds.AsInteger(1), std::invalid_argument);
  ASSERT_TRUE(ds.Next());
  EXPECT_TRUE(ds.IsNull(0));
  EXPECT_EQ(ds.AsInteger(1), 12);
  EXPECT_FALSE(ds.Next());
  // Once Next has returned false there is no current row, so even a null check throws.
  EXPECT_THROW(ds.IsNull(0), std::out_of_range);
}

}  // namespace
}  // namespace tolvanor::wire
