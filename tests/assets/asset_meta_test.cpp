/*
 * Pins the JSON form of AssetMeta and its nested model records in both directions: to_text writes,
 * from_text and from_value read. The tests build records by hand and compare the whole text, or
 * feed in short JSON texts with members missing, null or unknown. No store takes part, so a
 * failure here points at the record definitions or the JSON layer.
 */
#include <gtest/gtest.h>

#include <limits>

#include "assets/asset_store.h"
#include "json/record.h"

namespace quorvane::assets {
namespace {

namespace qj = quorvane::json;
using records::ModelAnimationMeta;
using records::ModelMaterialMeta;

TEST(AssetMetaRecord, WritesOptionalMembersOnlyWhenSet) {
  // The four trailing braces leave the warning and the three lists empty, and none of them shows
  // in the text. Width and height are written although they are 0.
  AssetMeta m{"asset-1", "chair.glb", "model/gltf-binary", 0, 0, 12, {}, {}, {}, {}};
  EXPECT_EQ(qj::to_text(m),
            R"({"assetId":"asset-1","filename":"chair.glb","mime":"model/gltf-binary",)"
            R"("width":0,"height":0,"byteLen":12})");
  m.warning = "note";
  m.relatedAssetIds = {"asset-2"};
  m.modelMaterials = {ModelMaterialMeta{0, "wood"}, ModelMaterialMeta{1, "steel"}};
  // JSON has no infinity, so the duration is written as null while its key stays.
  m.modelAnimations = {ModelAnimationMeta{0, "spin", std::numeric_limits<float>::infinity()}};
  EXPECT_EQ(qj::to_text(m),
            R"({"assetId":"asset-1","filename":"chair.glb","mime":"model/gltf-binary",)"
            R"("width":0,"height":0,"byteLen":12,"warning":"note","relatedAssetIds":["asset-2"],)"
            R"("modelMaterials":[{"index":0,"name":"wood"},{"index":1,"name":"steel"}],)"
            R"("modelAnimations":[{"index":0,"name":"spin","duration":null}]})");
}

TEST(AssetMetaRecord, AnInfiniteDurationReadsBackAsWritten) {
  AssetMeta m{"asset-1", "clip.glb", "model/gltf-binary", 0, 0, 12, {}, {}, {}, {}};
  m.modelAnimations = {ModelAnimationMeta{0, "spin", std::numeric_limits<float>::infinity()},
                       ModelAnimationMeta{1, "walk", 2.5f}};
  const std::string text = qj::to_text(m);
  // Reads once straight from the text and once through a parsed value; both must give the same
  // record.
  for (const auto& read :
       {qj::from_text<AssetMeta>(text), qj::from_value<AssetMeta>(*qj::parse(text))}) {
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->modelAnimations.size(), 2u);
    EXPECT_EQ(read->modelAnimations[0].duration, std::numeric_limits<float>::infinity());
    EXPECT_EQ(read->modelAnimations[1].duration, 2.5f);
    EXPECT_EQ(qj::to_text(*read), text);
  }
  // Only null stands for a duration that is not a number.
  auto text_duration =
      qj::from_value<ModelAnimationMeta>(*qj::parse(R"({"index":0,"name":"spin","duration":"2"})"));
  ASSERT_FALSE(text_duration);
  EXPECT_NE(text_duration.error().find("expected f32"), std::string::npos) << text_duration.error();
}

TEST(AssetMetaRecord, ReadsTheSixRequiredMembers) {
  // A null warning reads as unset, and the unknown key `extra` is skipped without an error.
  auto six = qj::from_text<AssetMeta>(
      R"({"assetId":"a","filename":"f","mime":"image/png","width":1,"height":2,"byteLen":3,)"
      R"("warning":null,"extra":true})");
  ASSERT_TRUE(six) << six.error();
  EXPECT_FALSE(six->warning);
  EXPECT_TRUE(six->relatedAssetIds.empty());
  EXPECT_TRUE(six->modelMaterials.empty());

  auto no_len = qj::from_value<AssetMeta>(
      *qj::parse(R"({"assetId":"a","filename":"f","mime":"m","width":1,"height":2})"));
  ASSERT_FALSE(no_len);
  EXPECT_EQ(no_len.error(), "missing field `byteLen`");
  // An array gives the members by position. Five elements stop before byteLen and are refused; the
  // message counts all 10 members, although six are enough, as the next case shows.
  auto short_array = qj::from_value<AssetMeta>(*qj::parse(R"(["a","f","m",1,2])"));
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().find("struct AssetMeta with 10 elements"), std::string::npos)
      << short_array.error();
  auto array = qj::from_value<AssetMeta>(*qj::parse(R"(["a","f","m",1,2,3])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->byteLen, 3u);
  auto material = qj::from_value<ModelMaterialMeta>(*qj::parse(R"({"index":0})"));
  EXPECT_EQ(material.error(), "missing field `name`");
}

}  // namespace
}  // namespace quorvane::assets
