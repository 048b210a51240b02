// The effect cache (expiry, budgets, switch) and its keys.
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "appconfig/perfect_hash.h"
#include "base/sip_hasher.h"
#include "render_test_support.h"
#include "renderer/cache/effect_cache.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::renderer {
namespace {

using namespace test;

// Pins how the effect cache ages, evicts and counts its frames, and which inputs change the text
// keys that address them. The expiry and budget tests inject a clock they move by hand and frames
// whose size is either real bytes or only reported, so limits are reached without waiting or large
// allocations. The key tests hash a stack item into a SipHasher, combine that state with further
// values into a text key, and compare such keys with each other instead of with stored text.
TEST(CacheSipHasher, MatchesOneShotSipHash13AcrossSplitWrites) {
  // SipHash works on eight-byte words, so the lengths 0, 1, 7, 8 and 104 sit around that boundary.
  // With pieces of three, the piece at bytes 6 to 8 of the long string straddles two words.
  for (std::string s : {std::string(), std::string("a"), std::string("abcdefg"),
                        std::string("abcdefgh"), std::string(100, 'x') + "tail"}) {
    base::SipHasher h;
    // Feed in uneven pieces: the stream must not depend on how it was cut.
    for (size_t i = 0; i < s.size(); i += 3)
      h.write(s.data() + i, std::min<size_t>(3, s.size() - i));
    const auto ref = appconfig::siphash<1, 3>(s, 0, 0, false);
    EXPECT_EQ(h.finish(), ref.low) << s;
  }
}

TEST(CacheSipHasher, KeyTextHasNoLeadingZeros) {
  EXPECT_EQ(base::hex_key(0x00000abcULL), "abc");
  // Stripping every leading zero would leave nothing here; one digit has to remain.
  EXPECT_EQ(base::hex_key(0), "0");
  EXPECT_EQ(base::hex_key16(0xabcULL), "0000000000000abc");
}

CachedFrame bytes_frame(size_t n) {
  return CachedFrame{std::make_shared<const std::vector<uint8_t>>(n, 7), nullptr, 1, 1};
}

// A GPU-resident entry that reports a size without allocating it.
struct FakeGpuBuffer : GpuResidentBuffer {
  explicit FakeGpuBuffer(uint64_t n) : n_(n) {}
  uint64_t byte_size() const override { return n_; }
  std::expected<std::vector<uint8_t>, std::string> read_back() const override {
    return std::unexpected(std::string("no device"));
  }
  uint64_t n_;
};

// With no CPU bytes in the frame, the size the cache counts can only come from the buffer's
// byte_size().
CachedFrame gpu_frame(uint64_t n) {
  return CachedFrame{nullptr, std::make_shared<FakeGpuBuffer>(n), 1, 1};
}

struct FakeClock {
  uint64_t now = 1'000'000;
  CacheClock fn() {
    // The closure keeps a pointer to this object, so the clock must outlive the cache; the tests
    // declare it first, and it is destroyed last.
    return [this] { return now; };
  }
};

// A wall clock before 1970 stops the caller (a render, whose guard answers it) by a throw,
// not the whole process.
TEST(CacheEffectCache, AClockBefore1970ThrowsInsteadOfEndingTheProcess) {
  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(clock_ms_since_1970(epoch), 0u);
  EXPECT_EQ(clock_ms_since_1970(epoch + milliseconds(1234)), 1234u);
  // One millisecond before the epoch has no unsigned value; a plain conversion would wrap to a
  // time far in the future.
  EXPECT_THROW(clock_ms_since_1970(epoch - milliseconds(1)), std::runtime_error);
}

TEST(CacheEffectCache, IdleLimitIsInclusive) {
  FakeClock clock;
  EffectCache cache(clock.fn());
  cache.insert("a", bytes_frame(4));
  cache.insert("b", bytes_frame(4));
  // Both entries are now exactly 300000 ms idle, the last age that still gets an answer.
  clock.now += 300000;
  EXPECT_TRUE(cache.get("a").has_value());  // refreshes a
  clock.now += 1;
  EXPECT_FALSE(cache.get("b").has_value());  // 300001 ms idle: removed
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_EQ(cache.total_bytes(), 4u);
  EXPECT_TRUE(cache.get("a").has_value());  // a was used 1 ms ago
}

TEST(CacheEffectCache, EntryLastUsedInTheClockFutureIsDropped) {
  FakeClock clock;
  EffectCache cache(clock.fn());
  cache.insert("a", bytes_frame(4));
  // The entry's last use now lies 1 ms ahead of the clock, where an unsigned subtraction would
  // wrap. Such an entry is removed, not merely missed.
  clock.now -= 1;
  EXPECT_FALSE(cache.get("a").has_value());
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(CacheEffectCache, EntryBudgetEvictsLeastRecentlyUsed) {
  FakeClock clock;
  EffectCache cache(clock.fn());
  // Fills the cache to exactly 512 entries. The tick after each insert gives every entry its own
  // last-use time, so the eviction order is unambiguous, and 512 ms in total stay far below the
  // idle limit.
  for (int i = 0; i < 512; ++i) {
    cache.insert("k" + std::to_string(i), bytes_frame(1));
    clock.now += 1;
  }
  ASSERT_TRUE(cache.get("k0").has_value());  // k0 becomes the most recent; k1 the oldest
  clock.now += 1;
  cache.insert("k512", bytes_frame(1));
  EXPECT_EQ(cache.entry_count(), 512u);
  EXPECT_FALSE(cache.contains("k1"));
  EXPECT_TRUE(cache.contains("k0"));
  // k2 is next in line; its presence shows that eviction stopped after one entry.
  EXPECT_TRUE(cache.contains("k2"));
}

TEST(CacheEffectCache, ByteBudgetEvictsUntilTheNewEntryFits) {
  FakeClock clock;
  EffectCache cache(clock.fn());
  const uint64_t mib = 1024 * 1024;
  cache.insert("a", gpu_frame(200 * mib));
  clock.now += 1;
  cache.insert("b", gpu_frame(200 * mib));
  clock.now += 1;
  cache.insert("c", gpu_frame(200 * mib));  // 600 MiB > 512 MiB: a goes
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_TRUE(cache.contains("b"));
  EXPECT_EQ(cache.total_bytes(), 400 * mib);
  clock.now += 1;
  // Evicting b takes the total from 1000 to 800 MiB and evicting c to 600. Nothing is left to
  // evict, and the frame is kept although it exceeds 512.
  cache.insert("huge", gpu_frame(600 * mib));  // larger than the budget: stored alone
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 600 * mib);
}

TEST(CacheEffectCache, ReplacingAKeyAdjustsTotalBytes) {
  EffectCache cache;
  cache.insert("a", bytes_frame(10));
  cache.insert("a", bytes_frame(3));
  EXPECT_EQ(cache.entry_count(), 1u);
  // The old 10 bytes must come off when the new 3 are counted; otherwise the total would be 13.
  EXPECT_EQ(cache.total_bytes(), 3u);
}

TEST(CacheEffectCache, DisabledCacheNeitherAnswersNorStores) {
  EffectCache cache;
  cache.insert("a", bytes_frame(10));
  // Switching off hides the stored entry without dropping it: a answers again once the cache is
  // back on, while b, inserted in between, is not stored.
  cache.set_enabled(false);
  EXPECT_FALSE(cache.get("a").has_value());
  cache.insert("b", bytes_frame(10));
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 10u);
  cache.set_enabled(true);
  EXPECT_TRUE(cache.get("a").has_value());
}

std::string key_of(const StackItem& item) {
  base::SipHasher h;
  hash_stack_item(item, h);
  return prefix_cache_key(h, 1, 2, 3, 1.0f, 4);
}

TEST(CacheKeys, NamesLockAndCollapseDoNotChangeKeysButContentDoes) {
  StackItem base = fill("e", 1, 2, 3);
  const std::string k = key_of(base);

  StackItem renamed = base;
  as_effect(renamed).name = "Another name";
  as_effect(renamed).locked = true;
  EXPECT_EQ(key_of(renamed), k);

  GroupDescriptor g;
  g.id = "g";
  g.enabled = true;
  g.children = {base};
  GroupDescriptor g2 = g;
  g2.name = "renamed";
  g2.collapsed = true;
  g2.locked = true;
  EXPECT_EQ(key_of(StackItem{g}), key_of(StackItem{g2}));

  std::vector<std::function<void(EffectDescriptor&)>> changes = {
      [](EffectDescriptor& e) { e.parameters["r"] = 9; },
      [](EffectDescriptor& e) { e.enabled = false; },
      [](EffectDescriptor& e) { e.order = 1; },
      [](EffectDescriptor& e) { e.blendMode = "multiply"; },
      [](EffectDescriptor& e) { e.opacity = 0.5f; },
      [](EffectDescriptor& e) {
        e.channelOpacity = pixel::ChannelOpacity{1, 1, 1, 0.5f};
      },
      [](EffectDescriptor& e) { e.mask = MaskGroup{"m", {}, {}, {}, {}, false, false}; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // A fresh copy per change keeps the edits from adding up, so a failure points to the one field
    // that did not reach the key.
    StackItem changed = base;
    changes[i](as_effect(changed));
    EXPECT_NE(key_of(changed), k) << "change " << i;
  }
  StackItem masked = base;
  as_effect(masked).mask = MaskGroup{"m", {}, {}, {}, {}, false, false};
  StackItem inverted = masked;
  as_effect(inverted).mask->invert = true;
  EXPECT_NE(key_of(masked), key_of(inverted));
}

// A 3D scene's settings beyond the float range read as endless values, which render at
// opposite ends of their limits (an exposure of -5 or 5): the two must not share a key, while
// an equal scene keeps its key.
TEST(CacheKeys, SceneSettingsAtOppositeEndlessValuesDoNotShareAKey) {
  const auto scene = [](std::string_view member, std::string_view value) {
    std::string text = R"([{"kind":"scene3d","id":"s","name":"Scene","enabled":true,"order":0,)"
                       R"("cameraId":"cam",)" +
                       std::string(member) + "}]";
    // Each member text carries one '@' for the value. Without it find() gives npos and replace()
    // throws.
    text.replace(text.find('@'), 1, value);
    auto items = stack_items_from_text(text);
    EXPECT_TRUE(items) << items.error();
    return items ? key_of(items->front()) : std::string();
  };
  struct Case {
    std::string_view name, member;
  };
  const Case cases[] = {
      {"exposure", R"("render":{"exposure":@})"},
      {"ambient intensity", R"("environment":{"ambientIntensity":@})"},
      {"ground height", R"("environment":{"groundHeight":@})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1e39 is above the largest float, about 3.4e38, so both values overflow to infinity and only
    // the sign tells them apart.
    EXPECT_NE(scene(c.member, "1e39"), scene(c.member, "-1e39"));
    EXPECT_EQ(scene(c.member, "1e39"), scene(c.member, "1e39"));
    EXPECT_NE(scene(c.member, "2"), scene(c.member, "3"));
  }
}

TEST(CacheKeys, PrefixKeyFeedsEveryValue) {
  base::SipHasher h;
  hash_stack_item(fill("e", 1, 2, 3), h);
  const std::string k = prefix_cache_key(h, 1, 2, 3, 1.0f, 4);
  // If taking a key changed the hasher, the inequalities below could hold for that reason alone;
  // this equality rules it out.
  EXPECT_EQ(prefix_cache_key(h, 1, 2, 3, 1.0f, 4), k);  // the state stays usable
  EXPECT_NE(prefix_cache_key(h, 9, 2, 3, 1.0f, 4), k);
  EXPECT_NE(prefix_cache_key(h, 1, 9, 3, 1.0f, 4), k);
  EXPECT_NE(prefix_cache_key(h, 1, 2, 9, 1.0f, 4), k);
  EXPECT_NE(prefix_cache_key(h, 1, 2, 3, 0.5f, 4), k);
  EXPECT_NE(prefix_cache_key(h, 1, 2, 3, 1.0f, 9), k);
}

// A .cube file rewritten under the same path must not answer the picture of its old
// content: the key of a custom lookup table follows the file's size and modification time.
TEST(CacheKeys, CustomCubeFileRewrittenUnderItsPathChangesTheKey) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qv-cube-key-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path cube = dir / "look.cube";
  // The stream is a temporary, closed at the end of its statement, before the time is set. Were it
  // still open, a later flush could replace the chosen time.
  const auto write_cube = [&](const std::string& text, fs::file_time_type when) {
    std::ofstream(cube, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(cube, when);
  };
  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::string inverting =
      "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";
  const std::string identity =
      "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  // Equal lengths are needed for the first case, where the time alone must reveal the rewrite.
  ASSERT_EQ(inverting.size(), identity.size());

  const auto lut = [&](const char* preset) {
    qj::Value p = qj::Value::object();
    p["preset"] = preset;
    p["customPath"] = cube.string();
    p["strength"] = 1.0;
    return effect("grade", "lut", p);
  };
  const auto keys = [&] {
    return std::array<std::string, 3>{key_of(lut("custom")), key_of(group("g", {lut("custom")})),
                                      key_of(lut("kodakPortra400"))};
  };
  write_cube(inverting, t0);
  const auto first = keys();
  EXPECT_EQ(keys(), first) << "an unchanged file keeps its keys";

  struct Case {
    const char* what;
    std::string text;
    fs::file_time_type when;
  };
  const Case cases[] = {
      {"same size, new time", identity, t0 + std::chrono::seconds(1)},
      {"new size, same time", identity + "\n", t0},
  };
  // Both cases are compared with the first write, not with each other: the second returns to t0
  // and is one byte longer, so its size alone must change the key.
  for (const Case& c : cases) {
    write_cube(c.text, c.when);
    const auto now = keys();
    EXPECT_NE(now[0], first[0]) << c.what;
    EXPECT_NE(now[1], first[1]) << c.what << " (inside a group)";
    EXPECT_EQ(now[2], first[2]) << c.what << ": a built-in table does not read the file";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::renderer
