/*
 * Checks the wire type tables: each object-value kind's name and fixed ordinal, reading a name
 * back to its kind, the dataset field-type name each kind maps to, and the group predicates.
 */
#include "wire/types.h"

#include <gtest/gtest.h>

namespace tolvanor::wire {
namespace {

TEST(WireTypes, ObjectValueNamesAndOrdinals) {
  EXPECT_EQ(Name(TObjectValue::ovUnknown), "ovUnknown");
  EXPECT_EQ(Name(TObjectValue::ovDataSet), "ovDataSet");
  EXPECT_EQ(static_cast<int>(TObjectValue::ovDataSet), 29);
  EXPECT_EQ(static_cast<int>(TObjectValue::ovStream), 48);
  EXPECT_EQ(Name(TObjectValue::ovSingle), "ovSingle");
  EXPECT_EQ(static_cast<int>(TObjectValue::ovSingle), 51);
  // Every name reads back to its own ordinal, ignoring case.
  for (int i = 0; i < kObjectValueCount; ++i) {
    auto v = static_cast<TObjectValue>(i);
    std::string upper(Name(v));
    // The names are upper-cased first, so the round trip passes only if the lookup ignores case;
    // the cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ObjectValueFromName(upper), v) << upper;
  }
  EXPECT_FALSE(ObjectValueFromName("ovNothing").has_value());
}

TEST(WireTypes, FieldTypeNamesOfTheDatasetHeader) {
  // Several kinds share one header name: ovString and ovWideString both give ftString.
  EXPECT_EQ(FieldTypeName(TFieldType::ovString), "ftString");
  EXPECT_EQ(FieldTypeName(TFieldType::ovWideString), "ftString");
  EXPECT_EQ(FieldTypeName(TFieldType::ovExtended), "ftFloat");
  EXPECT_EQ(FieldTypeName(TFieldType::ovStream), "ftBlob");
  EXPECT_EQ(FieldTypeName(TFieldType::ovTimeStampOffset), "ftTimeStamp");
  EXPECT_EQ(FieldTypeName(TFieldType::ovFMTBcd), "ftFMTBcd");
}

TEST(WireTypes, Groups) {
  using enum TObjectValue;
  EXPECT_TRUE(IsTextType(ovGuid));
  EXPECT_FALSE(IsTextType(ovObject));
  EXPECT_TRUE(IsIntegerType(ovBoolean));
  // These pairs check where each predicate stops: ovBoolean counts as an integer but ovByte does
  // not, and ovTypedBinary is outside the binary group.
  EXPECT_FALSE(IsIntegerType(ovByte));
  EXPECT_TRUE(IsBinaryType(ovStream));
  EXPECT_FALSE(IsBinaryType(ovTypedBinary));
  EXPECT_TRUE(IsFloatType(ovSingle));
  EXPECT_FALSE(IsDateType(ovOraTimeStamp));
}

}  // namespace
}  // namespace tolvanor::wire
