// The GPU sorts of the pixel sort against the CPU stable sort, on the software Vulkan driver.
#include "gpu/pixel_sort/pixel_sort_gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "effects/pixel_sort/antialias.h"
#include "effects/pixel_sort/pixel_sort.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane;

#define QV_NEED_GPU()                                                         \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU on this machine"

// Keys drawn from a small range so that many are equal; values are the element numbers,
// so the order of equal keys shows.
struct Input {
  std::vector<int32_t> keys;
  std::vector<uint32_t> values;
  std::vector<uint32_t> offsets{0};
};

Input make_input(const std::vector<uint32_t>& lengths, uint32_t seed) {
  std::mt19937 gen(seed);
  Input in;
  for (uint32_t len : lengths) {
    for (uint32_t i = 0; i < len; ++i) {
      in.keys.push_back(static_cast<int32_t>(gen() % 21) - 10);
      in.values.push_back(static_cast<uint32_t>(in.values.size()));
    }
    in.offsets.push_back(static_cast<uint32_t>(in.values.size()));
  }
  in.keys.push_back(INT32_MIN);  // into the last segment: sorts before everything
  in.values.push_back(static_cast<uint32_t>(in.values.size()));
  ++in.offsets.back();
  return in;
}

std::vector<uint32_t> cpu_stable(const Input& in) {
  std::vector<uint32_t> out = in.values;
  for (size_t s = 0; s + 1 < in.offsets.size(); ++s) {
    std::stable_sort(out.begin() + in.offsets[s], out.begin() + in.offsets[s + 1],
                     [&](uint32_t a, uint32_t b) { return in.keys[a] < in.keys[b]; });
  }
  return out;
}

// Every row one interval, sorted by brightness, without antialiasing: the record as the
// dispatch leaves it.
effects::PixelSortParameters whole_rows(uint32_t w, uint32_t h, const char* order) {
  effects::PixelSortParameters p;
  p.pathMode = "linear";
  p.intervalMode = "all";
  p.maxLength = 100;
  p.pathAntialias = 0;
  p.quantity = 100;
  p.order = order;
  effects::complete_pixel_sort_parameters(p, static_cast<int32_t>(w), static_cast<int32_t>(h));
  return p;
}

// The effect with a switch set (to `value`) and without it.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> with_and_without(const char* name, const char* value,
                                                                       const std::vector<uint8_t>& frame,
                                                                       const effects::PixelSortParameters& p) {
  setenv(name, value, 1);
  auto with = effects::apply_pixel_sort(frame, p);
  unsetenv(name);
  return {std::move(with), effects::apply_pixel_sort(frame, p)};
}

TEST(PixelSortGpu, SegmentedSortEqualsCpuStableSort) {
  QV_NEED_GPU();
  const Input in = make_input({1, 2, 300, 1023, 57, 1000}, 1);
  const auto got = gpu::dispatch_segmented_kv_sort(in.keys, in.values, in.offsets);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, cpu_stable(in));
  const std::vector<uint32_t> none = {0};
  EXPECT_EQ(*gpu::dispatch_segmented_kv_sort(in.keys, in.values, none), in.values);
  EXPECT_EQ(gpu::dispatch_segmented_kv_sort(in.keys, std::vector<uint32_t>{1}, in.offsets).error(),
            "dispatch_segmented_kv_sort: length mismatch — keys=2384 values=1");
}

// The index-emitting program: segment-local indices of the stable order; a segment above
// the workgroup limit (1025 and 2000 here) is sorted by the host instead of coming back as
// zeros.
TEST(PixelSortGpu, IndexSortGivesTheStableOrderAsSegmentLocalIndices) {
  QV_NEED_GPU();
  const Input in = make_input({1, 0, 5, 1024, 1025, 300, 2000}, 5);
  std::vector<uint32_t> want = cpu_stable(in);
  for (size_t s = 0; s + 1 < in.offsets.size(); ++s) {
    for (uint32_t i = in.offsets[s]; i < in.offsets[s + 1]; ++i) want[i] -= in.offsets[s];
  }
  const auto got = gpu::dispatch_segmented_sort(in.keys, in.offsets);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, want);
  EXPECT_TRUE(gpu::dispatch_segmented_sort({}, in.offsets)->empty());
  const std::vector<int32_t> three = {3, 1, 2};
  EXPECT_EQ(*gpu::dispatch_segmented_sort(three, {}), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(PixelSortGpu, IndexSortRefusesOffsetsThatDoNotTileTheKeys) {
  const std::vector<int32_t> keys(5, 0);
  const std::vector<std::vector<uint32_t>> bad = {{0, 3}, {1, 5}, {0, 4, 2, 5}, {0, 6}};
  for (const auto& offsets : bad) {
    const auto got = gpu::dispatch_segmented_sort(keys, offsets);
    ASSERT_FALSE(got.has_value()) << offsets.size();
    EXPECT_EQ(got.error(), "segmented_sort: the " + std::to_string(offsets.size()) + " offsets do not tile the 5 keys");
  }
  // One workgroup a segment along one dispatch row: 65536 segments do not fit.
  const std::vector<int32_t> many(65536, 1);
  std::vector<uint32_t> offsets(65537);
  std::iota(offsets.begin(), offsets.end(), 0u);
  EXPECT_EQ(gpu::dispatch_segmented_sort(many, offsets).error(),
            "segmented_sort: 65536 segments exceed the 65535 workgroups of one dispatch row");
}

TEST(PixelSortGpu, LongSegmentsGoThroughTheIterativeSort) {
  QV_NEED_GPU();
  // A segment above the workgroup limit must come back sorted, not as zeros.
  const Input in = make_input({1025, 300, 2000}, 2);
  const auto got = gpu::sort_segments_gpu(in.keys, in.values, in.offsets);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, cpu_stable(in));
  const Input too_long = make_input({gpu::kIterativeSortLimit + 1}, 3);
  EXPECT_FALSE(gpu::sort_segments_gpu(too_long.keys, too_long.values, too_long.offsets).has_value());
}

TEST(PixelSortGpu, IterativeChainsKeepTheMultisetWhereChainsConverge) {
  QV_NEED_GPU();
  // 0 -> 1 -> 2 and 3 -> 1: pixel 1 names only 0 as its predecessor, so 3 never swaps.
  const std::vector<int32_t> keys = {5, 4, 3, 1};
  const std::vector<uint32_t> values = {50, 40, 30, 10};
  const std::vector<gpu::PartnerField> field = {{1, 0, 0, 1}, {2, 0, 1, 1}, {2, 1, 2, 1}, {1, 3, 0, 1}};
  const auto got = gpu::dispatch_iterative_sort(keys, values, field, 8);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (std::vector<uint32_t>{30, 40, 50, 10}));
  EXPECT_TRUE(gpu::dispatch_iterative_sort({}, values, field, 8)->empty());
}

TEST(PixelSortGpu, EffectLaneEqualsCpuSort) {
  QV_NEED_GPU();
  // 300 rows of 300 pixels: 90000 pixels in runs of 256 to 1024 go to the GPU lane.
  const uint32_t w = 300, h = 300;
  std::mt19937 gen(4);
  std::vector<uint8_t> frame(w * h * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(gen() % 8 * 32);
  for (const char* order : {"ascending", "descending"}) {
    const auto [on_cpu, on_gpu] = with_and_without("TROSSENIK_DISABLE_GPU_SORT", "", frame, whole_rows(w, h, order));
    EXPECT_EQ(on_gpu, on_cpu) << order;
    EXPECT_NE(on_gpu, frame);
  }
}

// Runs of 512 pixels whose keys together (4 bytes a pixel) exceed the device's largest
// storage binding: the sort lanes decline and the CPU sorts, where the segmented program
// used to run through a bind group the device rejects and hand back zeros, so every sorted
// row came out transparent black.
TEST(PixelSortGpu, KeysBeyondTheLargestBindingSortOnTheCpu) {
  QV_NEED_GPU();
  const uint64_t limit = gpu::largest_storage_binding(**gpu::shared_gpu_context());
  const uint32_t w = 512;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 29)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  uint32_t state = 7;
  for (size_t i = 0; i < frame.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>((state >> 24) % 8 * 32);
  }
  const auto [on_cpu, on_gpu] =
      with_and_without("TROSSENIK_DISABLE_GPU_SORT", "", frame, whole_rows(w, h, "ascending"));
  ASSERT_EQ(on_gpu.size(), frame.size());
  size_t transparent = 0;
  for (size_t i = 3; i < on_gpu.size(); i += 4) transparent += on_gpu[i] == 0;
  EXPECT_EQ(transparent, 0u);
  EXPECT_TRUE(on_gpu == on_cpu);
  EXPECT_FALSE(on_gpu == frame);

  // The sorts themselves refuse such inputs with the limit, for the callers' CPU paths.
  const size_t n = limit / 4 + 1;
  const std::vector<int32_t> keys(n, 1);
  const std::vector<uint32_t> values(n, 2);
  const std::vector<uint32_t> offsets = {0, 500, static_cast<uint32_t>(n)};
  const auto segmented = gpu::dispatch_segmented_kv_sort(keys, values, offsets);
  ASSERT_FALSE(segmented.has_value());
  EXPECT_NE(segmented.error().find("exceeds the GPU's largest storage binding"), std::string::npos)
      << segmented.error();
  const auto indices = gpu::dispatch_segmented_sort(keys, offsets);
  ASSERT_FALSE(indices.has_value());
  EXPECT_NE(indices.error().find("exceeds the GPU's largest storage binding"), std::string::npos)
      << indices.error();
  const std::vector<gpu::PartnerField> field(limit / 16 + 1, gpu::PartnerField{0, 0, 0, 0});
  const auto iterative =
      gpu::dispatch_iterative_sort(std::span(keys).first(field.size()), std::span(values).first(field.size()),
                                   field, 4);
  ASSERT_FALSE(iterative.has_value());
  EXPECT_NE(iterative.error().find("exceeds the GPU's largest storage binding"), std::string::npos)
      << iterative.error();
}

}  // namespace

namespace {

TEST(PixelSortGpu, AntialiasPassMatchesTheCpuPass) {
  QV_NEED_GPU();
  const uint32_t w = 37, h = 29;
  std::mt19937 gen(9);
  std::vector<uint8_t> src(w * h * 4), sorted(w * h * 4);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<uint8_t>(gen());
    sorted[i] = (i / 4) % 3 == 0 ? static_cast<uint8_t>(gen()) : src[i];
  }
  const auto context = *gpu::shared_gpu_context();
  for (float percent : {0.0f, 40.0f, 250.0f}) {
    const auto cpu = effects::antialias_sorted_paths_cpu(src, sorted, w, h, percent);
    const gpu::LayerBuffer a = gpu::upload_layer_buffer(*context, src);
    const gpu::LayerBuffer b = gpu::upload_layer_buffer(*context, sorted);
    const auto out = gpu::encode_pixel_sort_antialias(a, b, w, h, percent / 100.0f);
    ASSERT_TRUE(out.has_value()) << out.error();
    const auto bytes = gpu::download_layer_buffer(*context, *out, w * h * 4, w, h);
    ASSERT_TRUE(bytes.has_value());
    int worst = 0;
    for (size_t i = 0; i < cpu.size(); ++i) worst = std::max(worst, std::abs(int(cpu[i]) - int((*bytes)[i])));
    // Single-precision arithmetic in another order: at most one step apart.
    EXPECT_LE(worst, 1) << percent;
    if (percent == 0.0f) EXPECT_EQ(*bytes, sorted);
  }
}

}  // namespace

namespace {

TEST(PixelSortGpu, OptInLaneEqualsCpuSort) {
  QV_NEED_GPU();
  // Rows of 200 take the segmented sort; rows of 1030 switch the lane to the iterative sort.
  for (uint32_t w : {200u, 1030u}) {
    const uint32_t h = 3;
    std::mt19937 gen(w);
    std::vector<uint8_t> frame(w * h * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(gen() % 6 * 40);
    const auto [on_gpu, on_cpu] =
        with_and_without("TROSSENIK_ENABLE_GPU_ITERATIVE", "0", frame, whole_rows(w, h, "descending"));
    EXPECT_EQ(on_gpu, on_cpu) << w;
    EXPECT_NE(on_gpu, frame);
  }
}

}  // namespace
