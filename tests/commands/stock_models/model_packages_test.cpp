/*
 * Checks how a library file listing becomes a download plan: the glTF file first, then its
 * included files, with limits on paths, URLs, sizes, checksums and the number of files. The plan
 * tests build listings in memory with the helpers here and check them against the built-in
 * settings, so they send no request. The last test fetches its listings from a fake library and
 * shows which resolutions are offered, which rests on the same planning.
 */
#include <gtest/gtest.h>

#include "commands/stock_models/fake_model_library.h"
#include "commands/stock_models/model_packages.h"

namespace quorvane::commands::stock_models {
namespace {

using json::Value;

// Built on the first call and then shared. The tests only read it, so they do not affect each
// other.
const ModelLibrarySettings& library() {
  static const ModelLibrarySettings s = built_in_model_library();
  return s;
}

// Valid unless the caller changes something: an allowed URL, a size above zero and 32 hex digits
// in mixed case. A test that breaks one part can thus tell which rule refused it. The checksum
// needs only the right form, since planning reads no file contents.
Value file_entry(const std::string& name, uint64_t size = 10,
                 const std::string& md5 = "0123456789abcdef0123456789ABCDEF") {
  return Value{{"url", "https://dl.polyhaven.org/file/ph-assets/Models/" + name},
               {"size", size},
               {"md5", md5}};
}

// A listing whose resolutions each hold a glTF file of `size` bytes and the given includes.
Value listing(std::initializer_list<std::string> resolutions, Value include = Value::object(),
              uint64_t size = 10) {
  Value gltf = Value::object();
  for (const auto& r : resolutions) {
    Value main = file_entry(r + "/model.gltf", size);
    // Without includes the key is left out, so such a listing also covers a glTF entry that has no
    // "include" at all.
    if (!include.empty()) main["include"] = include;
    // The fbx file, like the blend section below, is there to be passed over. If it were planned,
    // the counts and byte totals in the tests would be too high.
    gltf[r] = Value{{"gltf", main}, {"fbx", file_entry("x.fbx")}};
  }
  return Value{{"gltf", gltf}, {"blend", Value::object()}};
}

// Returns "" when the plan is accepted, otherwise the error text. The resolution is always 1k and
// the glTF file always weighs 10 bytes, which the size tests count on.
std::string plan_error(const Value& include) {
  auto plan = plan_model_download(listing({"1k"}, include), "1k", library());
  return plan ? std::string() : plan.error();
}

TEST(ModelPackagePlan, GltfFirstThenIncludesInByteOrderWithTheirSizes) {
  // The include under "textures" is written first but expected last, as "buffers/..." sorts before
  // it.
  Value include{{"textures/wood.jpg", file_entry("t/wood.jpg", 5)},
                {"buffers/model.bin", file_entry("b/model.bin", 7)}};
  auto plan = plan_model_download(listing({"2k"}, include), "2k", library());
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[0].path, "model.gltf");
  EXPECT_EQ((*plan)[1].path, "buffers/model.bin");
  EXPECT_EQ((*plan)[2].path, "textures/wood.jpg");
  EXPECT_EQ((*plan)[2].md5, "0123456789abcdef0123456789ABCDEF") << "kept as listed";
  // 10 for the glTF file, 5 for the texture and 7 for the buffer. The variant below must report
  // the same sum.
  EXPECT_EQ(plan_total_bytes(*plan), 22u);
  // Siblings in byte order, whatever order the listing gives them in.
  auto siblings = plan_model_download(
      listing({"1k"}, Value{{"textures/b.jpg", file_entry("b")}, {"textures/a.jpg", file_entry("a")}}), "1k",
      library());
  ASSERT_TRUE(siblings) << siblings.error();
  EXPECT_EQ((*siblings)[1].path, "textures/a.jpg");
  EXPECT_EQ((*siblings)[2].path, "textures/b.jpg");
  auto variant = stock_model_variant(listing({"2k"}, include), "2k", library());
  ASSERT_TRUE(variant);
  EXPECT_EQ(*variant, (Value{{"resolution", "2k"}, {"bytes", 22}}));
}

TEST(ModelPackagePlan, IncludedPathsMustBeSafe) {
  // A space inside a name and a leading dot are both fine; the rules below are about how a part
  // ends.
  for (const char* good : {"textures/wood.jpg", "buffers/model.bin", "a b/c.png", ".hidden/x"}) {
    EXPECT_EQ(plan_error(Value{{good, file_entry("x")}}), "") << good;
  }
  // Refused are empty, "." and ".." parts, parts that end in a dot or a space, and a backslash,
  // colon or percent sign anywhere. One bad part is enough, even in a folder name such as
  // "a./b.png".
  for (const char* bad : {"../x.png", "/x.png", "a//b.png", "a./b.png", "a /b.png", "c:\\x.png",
                          "100%.png", "x/", "./x.png", "a/../b.png", "x.png.", "a\\b.png", "a/b.",
                          "a/b ", "c:x", "a%20b", "../x", "a/./b", "a//b", "/a", "a/", "a\\b"}) {
    EXPECT_EQ(plan_error(Value{{bad, file_entry("x")}}), "Unsafe model file path or URL.") << bad;
  }
  // 240 characters is the longest path that passes.
  EXPECT_EQ(plan_error(Value{{std::string(240, 'a'), file_entry("x")}}), "");
  EXPECT_EQ(plan_error(Value{{std::string(241, 'a'), file_entry("x")}}),
            "Unsafe model file path or URL.");
  // A harmless path in itself, but the plan already uses "model.gltf" for the main file, and two
  // entries may not share a path.
  EXPECT_EQ(plan_error(Value{{"model.gltf", file_entry("x")}}), "Duplicate model path.");
}

TEST(ModelPackagePlan, FileEntriesAreCheckedInOrder) {
  const std::string models = "https://dl.polyhaven.org/file/ph-assets/Models/x";
  const std::string md5(32, 'a');
  // Rows with several faults pin the order of the checks: "no url" with size 0 and no checksum is
  // reported as a bad URL, so the URL is parsed before the size is looked at. A missing, zero,
  // negative or fractional size gets the same text as one above 536870912 bytes (512 MiB). The
  // last row shows that a file must come from the file host; the API host does not do, even with
  // the right path.
  const struct {
    Value entry;
    const char* error;
  } cases[] = {
      {Value{{"size", 1}, {"md5", md5}}, "Missing model URL."},
      {Value{{"url", 5}}, "Missing model URL."},
      {Value("not an object"), "Missing model URL."},
      {Value{{"url", "no url"}, {"size", 0}}, "Invalid model URL."},
      {Value{{"url", models}, {"md5", md5}}, "Model file exceeds the download limit."},
      {Value{{"url", models}, {"size", 0}, {"md5", md5}}, "Model file exceeds the download limit."},
      {Value{{"url", models}, {"size", -1}, {"md5", md5}}, "Model file exceeds the download limit."},
      {Value{{"url", models}, {"size", 1.5}, {"md5", md5}}, "Model file exceeds the download limit."},
      {Value{{"url", models}, {"size", 536870913}, {"md5", md5}}, "Model file exceeds the download limit."},
      {Value{{"url", models}, {"size", 536870912}, {"md5", md5}}, ""},
      {Value{{"url", models}, {"size", 1}, {"md5", std::string(31, 'a')}}, "Missing model checksum."},
      {Value{{"url", models}, {"size", 1}, {"md5", std::string(33, 'a')}}, "Missing model checksum."},
      {Value{{"url", models}, {"size", 1}, {"md5", std::string(31, 'a') + "g"}}, "Missing model checksum."},
      {Value{{"url", models}, {"size", 1}, {"md5", std::string(32, 'F')}}, ""},
      {Value{{"url", "https://dl.polyhaven.org/file/ph-assets/HDRIs/x"}, {"size", 1}, {"md5", md5}}, "Unsafe model file path or URL."},
      {Value{{"url", "http://dl.polyhaven.org/file/ph-assets/Models/x"}, {"size", 1}, {"md5", md5}}, "Unsafe model file path or URL."},
      {Value{{"url", "https://dl.polyhaven.org:444/file/ph-assets/Models/x"}, {"size", 1}, {"md5", md5}}, "Unsafe model file path or URL."},
      {Value{{"url", "https://dl.polyhaven.org:8443/file/ph-assets/Models/x"}, {"size", 1}, {"md5", md5}}, "Unsafe model file path or URL."},
      {Value{{"url", "https://dl.polyhaven.org:443/file/ph-assets/Models/x"}, {"size", 1}, {"md5", md5}}, ""},
      {Value{{"url", "https://me@dl.polyhaven.org/file/ph-assets/Models/x"}, {"size", 1}, {"md5", md5}}, "Unsafe model file path or URL."},
      {Value{{"url", "https://api.polyhaven.com/file/ph-assets/Models/x"}, {"size", 1}, {"md5", md5}}, "Unsafe model file path or URL."},
  };
  for (const auto& c : cases) {
    auto entry = parse_model_file_entry("x.bin", c.entry, library());
    EXPECT_EQ(entry ? std::string() : entry.error(), c.error) << c.entry.dump();
  }
}

TEST(ModelPackagePlan, CountAndSizeLimits) {
  Value many = Value::object();
  // One byte each, 266 with the glTF file, so the size limit stays out of play and only the count
  // matters.
  for (int i = 0; i < 256; ++i) many["f" + std::to_string(i)] = file_entry("x", 1);
  EXPECT_EQ(plan_error(many), "") << "256 included files, 257 in all";
  many["f256"] = file_entry("x", 1);
  EXPECT_EQ(plan_error(many), "Too many model files.");
  // The count is checked before any member is read.
  many["f0"] = Value("broken");
  EXPECT_EQ(plan_error(many), "Too many model files.");

  // The glTF file of the listing weighs 10 bytes.
  EXPECT_EQ(plan_error(Value{{"a", file_entry("a", 536870902)}}), "") << "exactly 512 MiB";
  EXPECT_EQ(plan_error(Value{{"a", file_entry("a", 536870903)}}), "Model package exceeds 512 MiB.");
  // Two files each under the limit, together over it.
  constexpr uint64_t k300MiB = 300ull << 20;
  EXPECT_EQ(plan_error(Value{{"a", file_entry("a", k300MiB)}, {"b", file_entry("b", k300MiB)}}),
            "Model package exceeds 512 MiB.");
}

TEST(ModelPackagePlan, ResolutionsAndMissingPackages) {
  const Value all = listing({"1k", "2k", "4k", "8k"});
  // Resolution names are matched exactly, so "1K" is as unknown as "16k". A known resolution that
  // the listing lacks gets a different error, "Missing model URL.".
  EXPECT_EQ(plan_model_download(all, "16k", library()).error(), "Unsupported texture resolution.");
  EXPECT_EQ(plan_model_download(all, "1K", library()).error(), "Unsupported texture resolution.");
  EXPECT_EQ(plan_model_download(listing({"1k"}), "2k", library()).error(), "Missing model URL.");
  EXPECT_EQ(plan_model_download(Value::object(), "1k", library()).error(), "Missing model URL.");
}

TEST(ModelPackageVariants, OnlyResolutionsWithAValidPlanAreListedInOrder) {
  testing::FakeModelLibrary fake;
  const std::string model(100, 'm');
  Value listed = Value::object();
  // Listed from largest to smallest, while the variants are expected from 1k upwards.
  for (const char* r : {"8k", "4k", "2k", "1k"}) {
    listed[r] = Value{{"gltf", fake.file(std::string(r) + "/model.gltf", model)}};
  }
  // A broken checksum makes the 2k plan fail. That resolution is left out without a word and the
  // others are still offered.
  listed["2k"]["gltf"]["md5"] = "missing";
  // The six bytes of "pixels" raise the 4k package from 100 to 106.
  listed["4k"]["gltf"]["include"] = Value{{"t.png", fake.file("4k/t.png", "pixels")}};
  fake.json("/api/files/chair_01", Value{{"gltf", listed}});
  fake.json("/api/files/no_gltf", Value{{"fbx", Value::object()}});
  auto variants = stock_model_variants(fake.settings(), "chair_01");
  ASSERT_TRUE(variants) << variants.error();
  EXPECT_EQ(*variants, Value::array({Value{{"resolution", "1k"}, {"bytes", 100}},
                                     Value{{"resolution", "4k"}, {"bytes", 106}},
                                     Value{{"resolution", "8k"}, {"bytes", 100}}}));
  // A model without any glTF files has no variants, which is an empty list and not an error.
  EXPECT_EQ(stock_model_variants(fake.settings(), "no_gltf"), Value::array());
  for (const char* bad : {"", "chair-01", "../x"}) {
    EXPECT_EQ(stock_model_variants(fake.settings(), bad).error(), "Invalid model id.") << bad;
  }
  EXPECT_TRUE(stock_model_variants(fake.settings(), std::string(128, 'a')).error() ==
              "Poly Haven is unavailable. Try again later.") << "128 letters is an id; the fake has no listing";
  EXPECT_EQ(stock_model_variants(fake.settings(), std::string(129, 'a')).error(), "Invalid model id.");
}

}  // namespace
}  // namespace quorvane::commands::stock_models
