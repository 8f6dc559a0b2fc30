// Finding the addressed pooler of a data module, the access check, and the component lists.
#include "pooler/pooler_lookup.h"

#include <gtest/gtest.h>

#include "pooler/metadata_methods.h"
#include "pooler/pooler_db.h"
#include "service/server_events.h"
#include "service/server_method_data_module.h"
#include "support/fake_module.h"
#include "wire/dw_params.h"
#include "wire/errors.h"
#include "wire/json_param.h"

namespace tolvanor::pooler {
namespace {

// Two poolers around a server-events component, in this creation order.
class TTwoPoolers : public testing::RegisteredModule<TTwoPoolers> {
 public:
  static constexpr std::string_view kClassName = "TTwoPoolers";

  TTwoPoolers() {
    First.Name = "PoolA";
    Events.Name = "Sev";
    Second.Name = "PoolB";
    RegisterComponent(First);
    RegisterComponent(Events);
    RegisterComponent(Second);
  }
  TVORADIPoolerDB First;
  service::TDWServerEvents Events;
  TVORADIPoolerDB Second;
};

TEST(PoolerLookup, FindsThePoolerByQualifiedNameIgnoringCase) {
  TTwoPoolers dm;
  EXPECT_EQ(FindPooler(&dm, "TTwoPoolers.PoolA"), &dm.First);
  EXPECT_EQ(FindPooler(&dm, "ttwopoolers.poolb"), &dm.Second);
  EXPECT_EQ(FindPooler(&dm, "TTwoPoolers.Sev"), nullptr);  // not a pooler
  EXPECT_EQ(FindPooler(&dm, "PoolA"), nullptr);
  EXPECT_EQ(FindPooler(nullptr, "TTwoPoolers.PoolA"), nullptr);
}

TEST(PoolerLookup, AccessCheckWritesTheRefusalIntoTheReplyParameters) {
  TVORADIPoolerDB pooler;
  wire::TDWParams params;
  EXPECT_TRUE(CheckPoolerAccess(pooler, "anything", params));  // no tag admits all, touches nothing

  pooler.AccessTag = "   ";
  EXPECT_TRUE(CheckPoolerAccess(pooler, "", params));

  pooler.AccessTag = "Tag";
  EXPECT_THROW(CheckPoolerAccess(pooler, "tag", params), wire::InvalidDWParam);  // no Error/MessageError

  params.CreateParam("Error", "false");
  params.CreateParam("MessageError");
  EXPECT_TRUE(CheckPoolerAccess(pooler, "Tag", params));
  EXPECT_FALSE(params.Param("Error").AsBoolean());
  EXPECT_FALSE(CheckPoolerAccess(pooler, "tag", params));
  EXPECT_TRUE(params.Param("Error").AsBoolean());
  EXPECT_EQ(params.Param("MessageError").AsString(), "Invalid Access tag...");
}

TEST(PoolerLookup, ListsFollowCreationOrderAndAccessTags) {
  TTwoPoolers dm;
  EXPECT_EQ(GetPoolerList(&dm, ""), "TTwoPoolers.PoolA|TTwoPoolers.PoolB");
  EXPECT_EQ(GetServerEventsList(&dm, ""), "TTwoPoolers.Sev");
  dm.First.AccessTag = "a";
  EXPECT_EQ(GetPoolerList(&dm, ""), "TTwoPoolers.PoolB");
  EXPECT_EQ(GetPoolerList(&dm, "a"), "TTwoPoolers.PoolA|TTwoPoolers.PoolB");
  EXPECT_EQ(GetPoolerList(nullptr, ""), "");
}

}  // namespace
}  // namespace tolvanor::pooler
