/*
 * Checks how stored assets are decoded and which results their entries keep. Tests put a file
 * built in memory into a fresh store, decode it through the plain, working-frame or environment
 * call, and several then read the entry's cache fields through cache_state. Files that an import
 * would refuse go in through insert_asset, so that the decoder itself has to deal with them. The
 * eviction test needs no store and works on bare maps, while the last test decodes and replaces
 * the same entries from seven threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "assets/asset_decode.h"
#include "assets/asset_fixtures.h"
#include "assets/asset_import.h"

namespace quorvane::assets {
namespace {

using testing::png_bytes;
using image::ColorSpace;

// A copy of one entry's cache fields, so that checks run after the lock is released. An empty
// `working` means that no working frame is cached.
struct CacheState {
  bool rgba = false;
  std::optional<ColorSpace> working;
  bool environment = false;
  uint64_t last_used = 0;
};

// Holds the map lock for the whole read, so the fields belong to one moment. The id has to be in
// the map, since the entry is read without a null check. The read takes no stamp from the access
// clock, which the stamp test relies on.
CacheState cache_state(const AssetStore& store, const std::string& id) {
  auto map = store.lock_map("poisoned");
  const AssetEntry* e = lookup_asset_entry(**map, id);
  CacheState s;
  s.rgba = e->rgba_image != nullptr;
  if (e->working_frame) s.working = e->working_frame->color_space;
  s.environment = e->environment != nullptr;
  s.last_used = e->last_used;
  return s;
}

TEST(AssetDecode, RasterIsDecodedOnceAndShared) {
  AssetStore store = new_asset_store();
  auto meta = store_asset_bytes(store, png_bytes(6, 4), "p.png");
  ASSERT_TRUE(meta);
  SharedImage first = get_decoded_asset_image(store, meta->assetId);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 6u);
  EXPECT_EQ(first->height, 4u);
  // Pixel (5, 3) as stored: no colour conversion.
  EXPECT_EQ(first->pixels[(3 * 6 + 5) * 4 + 0], 5);
  // The pixel starts at byte (3 * 6 + 5) * 4 = 92. The fixture writes x into red and y into green,
  // so swapped axes or channels would show here.
  EXPECT_EQ(first->pixels[(3 * 6 + 5) * 4 + 1], 3);
  // The handles are compared, not the pixels: the second call has to return the very object that
  // the first one cached.
  EXPECT_EQ(get_decoded_asset_image(store, meta->assetId), first);
  EXPECT_FALSE(get_decoded_asset_image(store, "asset-sha256-none"));
}

TEST(AssetDecode, NonRasterAssetsAnswerNothingAndCorruptBytesWarnEveryTime) {
  auto log = testing::LogCapture::install();
  AssetStore store = new_asset_store();
  const char* kWarning = "asset decode failed; rendering will skip this Image effect";
  for (const char* mime : {"image/svg+xml", "image/vnd.radiance", "model/obj"}) {
    // The mime type doubles as the id. Two bytes could not decode as a picture, so the empty log
    // below shows that the mime type settles the answer before a decode can fail.
    ASSERT_TRUE(insert_asset(store, mime, {1, 2}, "x", mime, 1, 1, false, {}));
    EXPECT_FALSE(get_decoded_asset_image(store, mime)) << mime;
  }
  EXPECT_TRUE(log->events(kWarning).empty());

  std::vector<uint8_t> corrupt = png_bytes(4, 4);
  // The PNG signature (8 bytes) and the IHDR chunk (25) end at byte 33, so 40 bytes keep the size
  // readable and leave 7 bytes of what follows.
  corrupt.resize(40);  // header kept, pixels lost
  ASSERT_TRUE(insert_asset(store, "broken", corrupt, "b.png", "image/png", 4, 4, false, {}));
  EXPECT_FALSE(get_decoded_asset_image(store, "broken"));
  EXPECT_FALSE(get_decoded_asset_image(store, "broken"));
  auto warnings = log->events(kWarning);
  // One warning for each of the two calls: a failure is not remembered as an answer, so the second
  // lookup reports it again.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].fields.find("asset_id=broken"), std::string::npos);
  EXPECT_FALSE(cache_state(store, "broken").rgba);
}

TEST(AssetDecode, WorkingFrameIsKeptForOneColourSpace) {
  AssetStore store = new_asset_store();
  auto id = store_asset_bytes(store, png_bytes(8, 8), "p.png")->assetId;
  auto srgb = try_decode_asset_image(store, id, ColorSpace::Srgb);
  ASSERT_TRUE(srgb && *srgb);
  EXPECT_EQ(cache_state(store, id).working, ColorSpace::Srgb);
  auto again = try_decode_asset_image(store, id, ColorSpace::Srgb);
  EXPECT_EQ(**again, **srgb);  // the cached frame
  auto p3 = try_decode_asset_image(store, id, ColorSpace::DisplayP3);
  ASSERT_TRUE(p3 && *p3);
  // `srgb` still holds the first frame, so the new frame cannot reuse its address and a different
  // handle proves a new decode.
  EXPECT_NE(**p3, **srgb);
  EXPECT_EQ(cache_state(store, id).working, ColorSpace::DisplayP3);
  // The plain decode replaces the working frame, and the other way round.
  ASSERT_TRUE(get_decoded_asset_image(store, id));
  CacheState s = cache_state(store, id);
  // An entry keeps one kind of decoded picture at a time: caching the plain image drops the
  // working frame, and the decode below drops the plain image in turn.
  EXPECT_TRUE(s.rgba);
  EXPECT_FALSE(s.working);
  ASSERT_TRUE(try_decode_asset_image(store, id, ColorSpace::Srgb));
  EXPECT_FALSE(cache_state(store, id).rgba);
}

TEST(AssetDecode, TryDecodeAnswersNothingErrorsAndLimits) {
  AssetStore store = new_asset_store();
  // The result has three outcomes: an error, a value that is empty because the id is unknown, and
  // a value that holds a frame. Hence the check of the outer result before the inner one.
  auto missing = try_decode_asset_image(store, "nope", ColorSpace::Srgb);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(insert_asset(store, "svg", {1}, "a.svg", "image/svg+xml", 1, 1, false, {}));
  EXPECT_EQ(try_decode_asset_image(store, "svg", ColorSpace::Srgb).error(),
            "This asset is not a raster image");
  ASSERT_TRUE(insert_asset(store, "text", testing::text_bytes("hello"), "a.png", "image/png", 1, 1,
                           false, {}));
  EXPECT_EQ(try_decode_asset_image(store, "text", ColorSpace::Srgb).error(),
            "Unknown image format");
  // 16385 pixels wide: beyond the working-frame edge limit, within the codec's own limit.
  auto wide = store_asset_bytes(store, png_bytes(16385, 1), "wide.png");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(try_decode_asset_image(store, wide->assetId, ColorSpace::Srgb).error(),
            "Image dimensions exceed maximum edge of 16384 px");
  // The edge limit belongs to the working frame alone, so the plain decode still accepts the same
  // asset.
  EXPECT_TRUE(get_decoded_asset_image(store, wide->assetId));
}

// Entries with caches of given counted sizes (the pixels are not needed for counting).
void add_cached(AssetMap& map, const std::string& id, uint32_t mib, uint64_t stamp) {
  auto frame = std::make_shared<image::RgbaFrame>();
  frame->width = 1024;
  frame->height = mib * 256;  // 1024 x 256 x 4 bytes = 1 MiB
  AssetEntry e;
  e.rgba_image = frame;
  e.last_used = stamp;
  map.emplace(id, std::move(e));
}

TEST(AssetDecode, EvictionTrimsLeastRecentlyUsedOthersUnderTheBudget) {
  AssetMap map;
  add_cached(map, "old", 100, 1);
  add_cached(map, "mid", 100, 2);
  add_cached(map, "new", 100, 3);
  // The three entries count 300 MiB against a budget of 256. Dropping "old", which has the lowest
  // stamp, leaves 200, so the trimming stops before "mid".
  evict_decoded_assets(map, "new");
  EXPECT_FALSE(map["old"].rgba_image);
  EXPECT_TRUE(map["mid"].rgba_image);
  EXPECT_TRUE(map["new"].rgba_image);

  // The kept id stays cached even above the budget on its own; all others go.
  AssetMap big;
  add_cached(big, "huge", 300, 9);
  add_cached(big, "a", 1, 1);
  add_cached(big, "b", 1, 2);
  // The total goes from 302 to 301 to 300 MiB and is still over the budget, but only the kept id
  // is left.
  evict_decoded_assets(big, "huge");
  EXPECT_TRUE(big["huge"].rgba_image);
  EXPECT_FALSE(big["a"].rgba_image);
  EXPECT_FALSE(big["b"].rgba_image);

  // Exactly at the budget nothing is trimmed.
  AssetMap exact;
  add_cached(exact, "x", 128, 1);
  add_cached(exact, "y", 128, 2);
  // 128 + 128 = 256 MiB: the budget is an inclusive limit.
  evict_decoded_assets(exact, "y");
  EXPECT_TRUE(exact["x"].rgba_image);
}

TEST(AssetDecode, LookupsStampEntriesFromTheAccessClock) {
  AssetStore store = new_asset_store();
  auto a = store_asset_bytes(store, png_bytes(2, 2, 1), "a.png")->assetId;
  auto b = store_asset_bytes(store, png_bytes(2, 2, 2), "b.png")->assetId;
  EXPECT_EQ(cache_state(store, a).last_used, 0u);
  (void)get_decoded_asset_image(store, a);  // stamps 0, then 1 when cached
  (void)get_decoded_asset_image(store, b);  // 2, then 3
  EXPECT_EQ(cache_state(store, a).last_used, 1u);
  EXPECT_EQ(cache_state(store, b).last_used, 3u);
  (void)get_decoded_asset_image(store, a);  // a hit: one stamp
  // Four stamps, 0 to 3, were taken before, so the hit gets 4. A cache_state call that took stamps
  // would push this number up.
  EXPECT_EQ(cache_state(store, a).last_used, 4u);
}

TEST(AssetDecode, EnvironmentTexelsAreFloatRgbWithOne) {
  AssetStore store = new_asset_store();
  auto meta = import_environment_asset(store, testing::hdr_bytes(4, 2), "sky.hdr");
  ASSERT_TRUE(meta) << meta.error();
  SharedEnvironment env = decode_environment_asset(store, meta->assetId);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->width, 4u);
  EXPECT_EQ(env->height, 2u);
  ASSERT_EQ(env->texels.size(), 4u * 2 * 4);
  // RGBE (128, 64, 32, 129) has the exponent 129 - 128 = 1, so red is 128 / 256 * 2 = 1.0, green
  // 0.5 and blue 0.25. The fourth float is a constant 1, not the exponent byte.
  EXPECT_FLOAT_EQ(env->texels[0], 1.0f);
  EXPECT_FLOAT_EQ(env->texels[1], 0.5f);
  EXPECT_FLOAT_EQ(env->texels[2], 0.25f);
  EXPECT_FLOAT_EQ(env->texels[3], 1.0f);
  EXPECT_EQ(decode_environment_asset(store, meta->assetId), env);
  EXPECT_TRUE(cache_state(store, meta->assetId).environment);
  ASSERT_TRUE(insert_asset(store, "png", png_bytes(2, 2), "p.png", "image/png", 2, 2, false, {}));
  EXPECT_FALSE(decode_environment_asset(store, "png"));
}

// A Radiance file of one row of 8 pixels in run-length form, every pixel (128, 64, 32, 129):
// per channel either one run or one literal dump of 8 bytes.
std::vector<uint8_t> rle_hdr_row(bool dump) {
  std::vector<uint8_t> out = testing::hdr_bytes(8, 1);
  out.resize(out.size() - 8 * 4);  // keep the header only
  // The row marker: 2, 2, then the width with its high byte first (0 * 256 + 8). Eight is the
  // smallest width that Radiance allows in this form.
  out.insert(out.end(), {2, 2, 0, 8});
  for (uint8_t value : {128, 64, 32, 129}) {
    // A count up to 128 announces that many literal bytes; a higher one means a run of count -
    // 128, so 136 repeats its value 8 times.
    if (dump) {
      out.push_back(8);
      out.insert(out.end(), 8, value);
    } else {
      out.insert(out.end(), {128 + 8, value});
    }
  }
  return out;
}

TEST(AssetDecode, EnvironmentPixelDataThatEndsEarlyDecodesToNothing) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t cut;  // bytes removed from the end
    bool decodes;
  };
  // A row of runs takes 4 + 4 * 2 = 12 bytes: cutting 1 loses the last value, 2 the whole last
  // run, and 8 leaves just the marker. A row of dumps takes 4 + 4 * 9 = 40 bytes.
  const Case cases[] = {
      {"run-length runs", rle_hdr_row(false), 0, true},
      {"run-length dumps", rle_hdr_row(true), 0, true},
      {"flat", testing::hdr_bytes(4, 2), 0, true},
      {"flat without its last pixel", testing::hdr_bytes(4, 2), 4, false},
      {"flat without one byte", testing::hdr_bytes(4, 2), 1, false},
      {"run without its value", rle_hdr_row(false), 1, false},
      {"run-length row ending before a run", rle_hdr_row(false), 2, false},
      {"dump without its last byte", rle_hdr_row(true), 1, false},
      {"run-length row ending after its header", rle_hdr_row(false), 8, false},
  };
  for (const Case& c : cases) {
    AssetStore store = new_asset_store();
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(bytes.size() - c.cut);
    // Stored as it is (the import refuses the cut files), so the decoder meets them.
    auto meta = insert_asset(store, asset_id_for_digest(bytes), bytes, "sky.hdr",
                             "image/vnd.radiance", 0, 0, false, std::nullopt);
    ASSERT_TRUE(meta) << c.name << ": " << meta.error();
    EXPECT_EQ(import_environment_asset(store, bytes, "sky.hdr").has_value(), c.decodes) << c.name;
    SharedEnvironment env = decode_environment_asset(store, meta->assetId);
    EXPECT_EQ(env != nullptr, c.decodes) << c.name;
    if (env && c.decodes) {
      ASSERT_EQ(env->texels.size(), size_t{env->width} * env->height * 4) << c.name;
      // Run-length rows store the channels one after another; red and blue in their places show
      // that they were woven back into pixels.
      for (size_t i = 0; i < env->texels.size(); i += 4) {
        EXPECT_FLOAT_EQ(env->texels[i], 1.0f) << c.name;
        EXPECT_FLOAT_EQ(env->texels[i + 2], 0.25f) << c.name;
      }
    }
    if (!c.decodes) {
      EXPECT_FALSE(cache_state(store, meta->assetId).environment) << c.name;
    }
  }
}

TEST(AssetDecode, ConcurrentLookupsReplacementsAndClearsStayConsistent) {
  AssetStore store = new_asset_store();
  std::vector<std::string> ids;
  for (uint8_t i = 0; i < 4; ++i)
    ids.push_back(store_asset_bytes(store, png_bytes(16, 16, i), "p.png")->assetId);
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Threads 0 to 3 start at different ids, while 4 and 5 start at the same ones as 0 and 1,
        // so entries are also decoded by two threads at once.
        const std::string& id = ids[(t + i) % ids.size()];
        if (t % 2 == 0) {
          SharedImage img = get_decoded_asset_image(store, id);
          // An empty answer is allowed here; only an image of the wrong size counts as a failure.
          if (img && (img->width != 16 || img->pixels.size() != 16 * 16 * 4)) wrong = true;
        } else {
          auto frame =
              try_decode_asset_image(store, id, t % 3 ? ColorSpace::Srgb : ColorSpace::DisplayP3);
          // A replacement during the decode is reported, never a torn frame.
          if (!frame && frame.error() != "The image asset changed while it was being decoded")
            wrong = true;
          if (frame && *frame && (**frame)->width != 16) wrong = true;
        }
      }
    });
  }
  threads.emplace_back([&] {
    // Seeds 100 to 149 differ from the first seeds 0 to 3, so the bytes under an id really change.
    // Each id is replaced 25 times.
    for (int i = 0; i < 100; ++i) {
      (void)insert_asset(store, ids[i % ids.size()],
                         png_bytes(16, 16, static_cast<uint8_t>(100 + i % 50)), "r.png",
                         "image/png", 16, 16, true, {});
    }
  });
  // The threads use the locals by reference, so they have to end before the flag is read and the
  // locals go away.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong);
  for (const auto& id : ids) EXPECT_TRUE(asset_store_get(store, id));
}

}  // namespace
}  // namespace quorvane::assets
