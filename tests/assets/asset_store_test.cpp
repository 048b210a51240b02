/*
 * Exercises the asset store through its free functions: inserting, looking up, decoding,
 * retaining, committing and clearing. Entries are keyed by an id that store_asset_bytes derives
 * from the content and insert_asset takes from the caller. Every test makes its own stores, so the
 * tests do not depend on each other. Many entries hold a single byte in place of a picture, which
 * works as long as the test never decodes them.
 */
#include <gtest/gtest.h>

#include "assets/asset_decode.h"
#include "assets/asset_fixtures.h"
#include "assets/asset_import.h"
#include "assets/asset_store.h"

namespace quorvane::assets {
namespace {

namespace qj = quorvane::json;
using testing::png_bytes;
using testing::poison;

// Counts under the store's own lock. A store whose lock cannot be taken also gives 0, so a count
// of 0 means empty only for a store that is not poisoned.
size_t entry_count(const AssetStore& store) {
  auto map = store.lock_map("poisoned");
  return map ? (**map).size() : 0;
}

TEST(AssetStore, ContentIdIsSha256AndIdenticalBytesGiveOneEntry) {
  // The well-known SHA-256 of "abc" fixes both prefix and digest. Despite its name, the function
  // is given the content here and hashes it itself.
  EXPECT_EQ(asset_id_for_digest(testing::text_bytes("abc")),
            "asset-sha256-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  AssetStore store = new_asset_store();
  auto a = store_asset_bytes(store, png_bytes(3, 2), "first.png");
  auto b = store_asset_bytes(store, png_bytes(3, 2), "second.png");
  // Picks the error of whichever call failed, because error() may only be read from a result
  // without a value.
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_EQ(a->assetId, b->assetId);
  // 13 characters of "asset-sha256-" and 64 hexadecimal digits make 77.
  EXPECT_EQ(a->assetId.size(), 77u);
  EXPECT_EQ(entry_count(store), 1u);
  // The answer describes the call; the stored entry keeps the first file name.
  EXPECT_EQ(b->filename, "second.png");
  EXPECT_EQ(lookup_asset_meta(store, a->assetId)->filename, "first.png");
  // The digest is the hexadecimal tail of the content id.
  auto digest = asset_store_peek(store, a->assetId);
  ASSERT_TRUE(digest);
  EXPECT_EQ("asset-sha256-" + digest_hex(*digest), a->assetId);
  EXPECT_FALSE(asset_store_peek(store, "asset-sha256-missing"));
}

TEST(AssetStore, IdsAreKeysExactlyAsGiven) {
  AssetStore store = new_asset_store();
  // An id of another form, with 32 digits and no sha256 part. insert_asset takes it as given and
  // does not compare it with the bytes.
  const std::string legacy = "asset-0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(insert_asset(store, legacy, png_bytes(2, 2), "old.png", "image/png", 2, 2, false,
                           std::nullopt));
  auto got = asset_store_get(store, legacy);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->filename, "old.png");
  EXPECT_EQ(*got->bytes, png_bytes(2, 2));

  auto meta = store_asset_bytes(store, png_bytes(4, 4), "new.png");
  ASSERT_TRUE(meta);
  std::string upper = meta->assetId;
  // The same id in upper case is another key, since lookups do not fold case. The cast to unsigned
  // char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(asset_store_get(store, upper));
  EXPECT_TRUE(asset_store_get(store, meta->assetId));
}

TEST(AssetStore, RasterSizeLimitIs67108864Pixels) {
  AssetStore store = new_asset_store();
  // 8192 x 8192 is 67108864, exactly the limit, and passes. One more column gives 67117056 and is
  // refused. The single byte is no PNG, so the check works on the dimensions passed in, without
  // decoding.
  EXPECT_TRUE(insert_asset(store, "a", {1}, "a.png", "image/png", 8192, 8192, false, {}));
  auto big = insert_asset(store, "b", {1}, "b.png", "image/png", 8193, 8192, false, {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Image dimensions exceed the 67 megapixel decode limit");
  EXPECT_FALSE(asset_store_get(store, "b"));
}

TEST(AssetStore, PoisonedStoreReadsEmptyAndRefusesWrites) {
  AssetStore store = new_asset_store();
  // Stored before the poisoning, so the empty answers below come from the poisoned state and not
  // from a missing entry.
  ASSERT_TRUE(insert_asset(store, "a", png_bytes(2, 2), "a.png", "image/png", 2, 2, false, {}));
  poison(store);
  EXPECT_EQ(insert_asset(store, "b", {1}, "b.png", "image/png", 1, 1, false, {}).error(),
            "asset store poisoned");
  // The plain lookups answer a poisoned store as they answer an unknown id. Only the calls that
  // return an error text tell the two apart.
  EXPECT_FALSE(asset_store_get(store, "a"));
  EXPECT_FALSE(asset_store_peek(store, "a"));
  EXPECT_FALSE(lookup_asset_meta(store, "a"));
  EXPECT_FALSE(get_decoded_asset_image(store, "a"));
  EXPECT_EQ(try_decode_asset_image(store, "a", image::ColorSpace::Srgb).error(),
            "asset store poisoned");
  clear_assets(store);  // does nothing, fails nothing
  EXPECT_EQ(retain_only_asset(store, "a").error(), "Asset store poisoned");

  AssetStore healthy = new_asset_store();
  ASSERT_TRUE(insert_asset(healthy, "h", {1}, "h.png", "image/png", 1, 1, false, {}));
  // The target comes first and the staged store second, and the message says which of them is
  // poisoned. The failed commit leaves the entry of the target in place.
  EXPECT_EQ(commit_staged_assets(healthy, store).error(), "staged asset store poisoned");
  EXPECT_TRUE(asset_store_get(healthy, "h"));
  EXPECT_EQ(commit_staged_assets(store, healthy).error(), "asset store poisoned");
}

TEST(AssetStore, RetainOnlyAssetKeepsOneOrFailsWithoutChange) {
  AssetStore store = new_asset_store();
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(insert_asset(store, id, {1}, "x.png", "image/png", 1, 1, false, {}));
  }
  // The id is looked for before anything is removed, so all three entries survive the failure.
  EXPECT_EQ(retain_only_asset(store, "zzz").error(), "Staged image asset is missing");
  EXPECT_EQ(entry_count(store), 3u);
  ASSERT_TRUE(retain_only_asset(store, "b"));
  EXPECT_EQ(entry_count(store), 1u);
  EXPECT_TRUE(asset_store_get(store, "b"));
  EXPECT_EQ(retain_only_asset(new_asset_store(), "b").error(), "Staged image asset is missing");
}

TEST(AssetStore, CommitReplacesTheLiveContentAndResetsTheClock) {
  AssetStore live = new_asset_store();
  ASSERT_TRUE(store_asset_bytes(live, png_bytes(2, 2), "live.png"));
  auto live_id = store_asset_bytes(live, png_bytes(3, 3), "live2.png")->assetId;
  (void)get_decoded_asset_image(live, live_id);
  // The clock has to be above 0 here, or the check for 0 after the commit would prove nothing.
  EXPECT_GT(live.clock(), 0u);

  AssetStore staged = new_asset_store();
  auto staged_meta = store_asset_bytes(staged, png_bytes(5, 5), "staged.png");
  ASSERT_TRUE(staged_meta);
  // Decoded before the commit, so that the staged entry has a cached image to carry over.
  auto decoded = get_decoded_asset_image(staged, staged_meta->assetId);
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(commit_staged_assets(live, staged));
  EXPECT_EQ(entry_count(live), 1u);
  EXPECT_FALSE(asset_store_get(live, live_id));
  EXPECT_EQ(live.clock(), 0u);
  // Caches travel with the commit: the same shared image, no second decode.
  EXPECT_EQ(get_decoded_asset_image(live, staged_meta->assetId), decoded);
  // The staged store keeps its entry: a commit does not empty its source.
  EXPECT_EQ(entry_count(staged), 1u);

  // An empty staged store is a valid commit. It replaces the content instead of merging, so the
  // live store ends up empty.
  ASSERT_TRUE(commit_staged_assets(live, new_asset_store()));
  EXPECT_EQ(entry_count(live), 0u);
}

TEST(AssetStore, ClearReportsWhatItRemoved) {
  auto log = testing::LogCapture::install();
  AssetStore store = new_asset_store();
  // Clearing an empty store logs nothing.
  clear_assets(store);
  EXPECT_TRUE(log->events("asset store cleared").empty());
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(insert_asset(store, id, {1}, "x.png", "image/png", 1, 1, false, {}));
  }
  EXPECT_EQ(log->events("asset registered").size(), 3u);
  clear_assets(store);
  auto events = log->events("asset store cleared");
  // One event covers the whole clear and carries the count, unlike registering, which logs one
  // event per entry.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].fields.find("cleared=3"), std::string::npos);
  EXPECT_EQ(entry_count(store), 0u);
}

TEST(AssetStore, ReplacingAnEntryKeepsHandedOutDecodesAlive) {
  AssetStore store = new_asset_store();
  // The third argument of png_bytes comes back as pixels[2] of the decoded image, so 1, 2 and 3
  // tell the three versions apart.
  ASSERT_TRUE(insert_asset(store, "id", png_bytes(2, 2, 1), "a.png", "image/png", 2, 2, false, {}));
  SharedImage old_image = get_decoded_asset_image(store, "id");
  ASSERT_TRUE(old_image);
  // Without replace_existing the stored entry stays, caches included.
  ASSERT_TRUE(insert_asset(store, "id", png_bytes(2, 2, 2), "b.png", "image/png", 2, 2, false, {}));
  EXPECT_EQ(get_decoded_asset_image(store, "id"), old_image);
  ASSERT_TRUE(insert_asset(store, "id", png_bytes(2, 2, 3), "c.png", "image/png", 2, 2, true, {}));
  // The replaced entry is gone from the store, but the shared pointer held here keeps its pixels
  // readable and unchanged.
  EXPECT_EQ(old_image->pixels[2], 1);
  SharedImage new_image = get_decoded_asset_image(store, "id");
  ASSERT_TRUE(new_image);
  EXPECT_NE(new_image, old_image);
  EXPECT_EQ(new_image->pixels[2], 3);
}

TEST(AssetStore, StoredMetaHasNoModelListsAndWritesSixMembers) {
  AssetStore store = new_asset_store();
  // The three bytes are no glTF file, yet the import succeeds and records a model type, zero
  // dimensions and a byteLen of 3.
  ASSERT_TRUE(import_typed_asset_bytes(store, "m", {1, 2, 3}, "chair.glb"));
  auto meta = lookup_asset_meta(store, "m");
  ASSERT_TRUE(meta);
  EXPECT_EQ(qj::to_text(*meta),
            R"({"assetId":"m","filename":"chair.glb","mime":"model/gltf-binary","width":0,)"
            R"("height":0,"byteLen":3})");
}

}  // namespace
}  // namespace quorvane::assets
