/*
 * Compares the GPU pixel sort along vector fields with a CPU model of the same steps. A field pass
 * writes one Record a pixel, linking it to a partner ahead and one behind. A compare-swap then
 * moves pixels along those links by key. cpu_partner models the first stage and cpu_compare_swap
 * the second, so either can be checked alone. The remaining tests cover the derived parameters,
 * the environment settings and the inputs for which the lane gives no result. Tests that need an
 * adapter skip without one.
 */
#include "effects/pixel_sort/field_lane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/pixel_sort/pixel_sort.h"
#include "effects/pixel_sort/sort_keys.h"
#include "effects/pixel_sort/streamlines.h"
#include "effects/pixel_sort/vector_field.h"
#include "gpu/context/gpu_context.h"
#include "gpu/pixel_sort/pixel_sort_gpu.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using Record = std::array<uint32_t, 4>;  // next, prev, parity, enable

// A frame with colour and brightness changing across it, one packed word a pixel.
std::vector<uint32_t> test_frame(uint32_t w, uint32_t h) {
  std::vector<uint32_t> px(w * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The products wrap at 256, so neighbouring pixels differ sharply and a sort has something
      // to move. Alpha is 255 throughout.
      const uint32_t r = (x * 37 + y * 11) % 256, g = (x * 5 + y * 23) % 256, b = (x * y * 7) % 256;
      px[y * w + x] = r | (g << 8) | (b << 16) | 0xFF000000u;
    }
  }
  return px;
}

// The span does not own its bytes, so the vector must outlive each use of it.
std::span<const uint8_t> bytes_of(const std::vector<uint32_t>& v) {
  return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * 4};
}

PixelSortParameters lane_record(const char* mode, uint32_t w, uint32_t h) {
  PixelSortParameters p;
  p.pathMode = mode;
  p.image_width = static_cast<int32_t>(w);
  p.image_height = static_cast<int32_t>(h);
  p.sortBy = "brightness";
  p.trigger = "brightness";
  p.karmanSpacing = 0.25f;
  p.karmanRadius = 0.08f;
  p.karmanStrength = 1.5f;
  p.obstacleX = 0.5f;
  p.obstacleY = 0.5f;
  p.obstacleRadius = 0.15f;
  p.dipoleAX = 0.3f;
  p.dipoleAY = 0.5f;
  p.dipoleBX = 0.7f;
  p.dipoleBY = 0.5f;
  p.curveSmoothness = 0.0f;  // one sub-step of one pixel
  p.pathAntialias = 0.0f;
  p.intervalMode = "all";  // whole paths, every pixel: what the lane's gate accepts
  p.intervalLength = 100.0f;
  p.intervalLengthUnit = "%";
  p.quantity = 100.0f;
  return p;
}

std::vector<Record> read_field(const gpu::LayerBuffer& field, uint32_t n) {
  auto ctx = gpu::shared_gpu_context();
  // A record is four 32-bit words, so n records are read back as an n x 4 image of 4-byte pixels,
  // 16 * n bytes in all.
  auto bytes = gpu::read_back_layer_buffer(**ctx, field, field.size(), n, 4);
  // A failed read-back marks the test as failed but still returns n zeroed records, so callers can
  // index the result.
  EXPECT_TRUE(bytes.has_value());
  std::vector<Record> out(n);
  if (bytes) std::memcpy(out.data(), bytes->data(), n * 16);
  return out;
}

std::vector<uint32_t> read_frame(const gpu::LayerBuffer& buffer, uint32_t w, uint32_t h) {
  auto ctx = gpu::shared_gpu_context();
  auto bytes = gpu::read_back_layer_buffer(**ctx, buffer, buffer.size(), w, h);
  EXPECT_TRUE(bytes.has_value());
  std::vector<uint32_t> out(w * h);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

// The partner record of pixel (x, y) walked on the CPU: Euler sub-steps from the centre, the
// end taken to the pixel whose centre is nearest, ties to even.
Record cpu_partner(const VectorField& f, const FieldLaneWalk& walk, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                   uint32_t colour) {
  // A link to the pixel itself means "no partner". Both links start that way and stay so if the
  // walk ends outside the frame.
  const uint32_t own = y * w + x;
  Record r{own, own, (x + y) & 1, 0};
  for (int dir = 0; dir < 2; ++dir) {
    float px = x + 0.5f, py = y + 0.5f;
    const float s = dir == 0 ? walk.substep_size : -walk.substep_size;
    for (uint32_t k = 0; k < walk.substep_count; ++k) {
      const FieldVector v = sample(f, px, py, w, h);
      px += v.x * s;
      py += v.y * s;
    }
    // Pixel centres lie at .5, so subtracting 0.5 gives a pixel index. An end at px = 3.0 gives
    // 2.5 and rounds to 2, while px = 4.0 gives 3.5 and rounds to 4. std::round would turn the
    // first into 3 and pick another partner.
    const float cx = std::nearbyint(px - 0.5f), cy = std::nearbyint(py - 0.5f);
    if (cx >= 0 && cy >= 0 && cx < w && cy < h) r[dir] = static_cast<uint32_t>(cy) * w + static_cast<uint32_t>(cx);
  }
  const FieldVector seed = sample(f, x + 0.5f, y + 0.5f, w, h);
  // A pixel takes part when its packed word is not zero and the field at its centre has a
  // direction.
  r[3] = (colour != 0 && !(seed.x == 0.0f && seed.y == 0.0f)) ? 1 : 0;
  return r;
}

// The odd-even compare-swap along the partner links on the CPU, pass for pass as the GPU
// program runs it (a quiet pair of passes is a fixed point, as the GPU's stop rule assumes).
std::vector<uint32_t> cpu_compare_swap(const std::vector<Record>& f, std::vector<int32_t> keys,
                                       std::vector<uint32_t> values, uint32_t limit) {
  const uint32_t passes = std::min<uint32_t>(limit + 2, 4096);
  // Two quiet passes in a row are needed because one pass tests just one parity of links; the next
  // may still find a swap.
  int quiet = 0;
  for (uint32_t pass = 0; pass < passes && quiet < 2; ++pass) {
    // Writes go to copies, so both ends of a link decide from the same state. Updating in place
    // would let the second end read a key the first had already replaced.
    std::vector<int32_t> k2 = keys;
    std::vector<uint32_t> v2 = values;
    bool swapped = false;
    for (uint32_t i = 0; i < f.size(); ++i) {
      if (f[i][3] != 1) continue;
      const uint32_t pos = f[i][2];
      if (pos % 2 == pass % 2) {
        const uint32_t j = f[i][0];
        // Walks from two pixels need not agree, so a link counts only if the partner points back,
        // is enabled and has the other parity. With keys 9 at i and 4 at j, i takes 4 here and j
        // takes 9 in the branch below. The comparison is strict, so equal keys stay put and the
        // passes can become quiet.
        if (j != i && f[j][3] == 1 && f[j][1] == i && (f[j][2] & 1) == ((pos + 1) & 1) && keys[i] > keys[j]) {
          k2[i] = keys[j], v2[i] = values[j], swapped = true;
        }
      } else {
        // The other end of the link looks back through prev and applies the mirrored test. Both
        // tests must stay in step, or one value would be duplicated and the other lost.
        const uint32_t j = f[i][1];
        if (j != i && f[j][3] == 1 && f[j][0] == i && ((f[j][2] + 1) & 1) == (pos & 1) && keys[j] > keys[i]) {
          k2[i] = keys[j], v2[i] = values[j], swapped = true;
        }
      }
    }
    keys.swap(k2);
    values.swap(v2);
    quiet = swapped ? 0 : quiet + 1;
  }
  return values;
}

TEST(FieldLane, WalkAndBlockValues) {
  PixelSortParameters p = lane_record("magnetic_dipole", 200, 100);
  p.curveSmoothness = 0.5f;
  EXPECT_EQ(field_lane_walk(p).substep_count, 1u);
  EXPECT_FLOAT_EQ(field_lane_walk(p).substep_size, 1.0f);
  // Smoothness 50 gives 16 sub-steps of 0.25, a walk of up to 4 pixels for unit vectors, against
  // one sub-step of 1 at 0.5.
  p.curveSmoothness = 50.0f;
  EXPECT_EQ(field_lane_walk(p).substep_count, 16u);
  EXPECT_FLOAT_EQ(field_lane_walk(p).substep_size, 0.25f);
  // The threshold is stored as int32, and 1e10 lies outside that range, so it saturates.
  p.thresholdLower = 1e10f;
  p.target = "inclusive";
  EXPECT_EQ(field_lane_walk(p).threshold_lower, INT32_MAX);
  EXPECT_EQ(field_lane_walk(p).target_mode, 1u);
  struct Case {
    const char* sign;
    uint32_t code;
  };
  // Sign names match case-sensitively; "Same" and the empty string fall back to code 0.
  for (const Case c : {Case{"same", 1}, Case{"Same", 0}, Case{"both_attract", 2}, Case{"", 0}}) {
    p.dipoleSign = c.sign;
    EXPECT_EQ(field_lane_eval_params(p, 200, 100)->dipole_sign, c.code) << c.sign;
  }
  // Five percent of a 200 x 100 frame comes out as 5, so the percentage is taken of 100 and not of
  // 200. A negative blur becomes 0.
  p.sourceBlur = 5.0f;
  p.sourceBlurUnit = "%";
  EXPECT_FLOAT_EQ(field_lane_blur_sigma(p, 200, 100), 5.0f);
  p.sourceBlur = -3.0f;
  EXPECT_FLOAT_EQ(field_lane_blur_sigma(p, 200, 100), 0.0f);
  p.pathMode = "spiral";
  EXPECT_FALSE(field_lane_eval_params(p, 200, 100).has_value());
}

TEST(FieldLane, IterationLimitFromTheEnvironment) {
  struct Case {
    const char* text;
    uint32_t limit;
  };
  // Parsed numbers are clamped to 2..4096, so 1 becomes 2 and 100000 becomes 4096. Negative,
  // empty, non-numeric and out-of-range text (4294967296 is one past uint32) gives the default of
  // 256.
  for (const Case c : {Case{"1", 2}, Case{"100000", 4096}, Case{"+300", 300}, Case{"-5", 256}, Case{"", 256},
                       Case{"abc", 256}, Case{"4294967296", 256}}) {
    setenv("TROSSENIK_PIXEL_SORT_GPU_TRACE_MAX_ITER", c.text, 1);
    EXPECT_EQ(gpu_trace_max_iterations(), c.limit) << c.text;
  }
  // The environment belongs to the whole process, so the variable is removed to keep "4294967296"
  // from reaching later tests.
  unsetenv("TROSSENIK_PIXEL_SORT_GPU_TRACE_MAX_ITER");
  EXPECT_EQ(gpu_trace_max_iterations(), 256u);
}

TEST(FieldLane, PartnerFieldMatchesTheCpuWalk) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 48, h = 32;
  std::vector<uint32_t> frame = test_frame(w, h);
  frame[5] = 0;  // transparent black: never enabled
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(**gpu::shared_gpu_context(), bytes_of(frame));
  for (const char* mode : {"karman", "flow_obstacle", "magnetic_dipole"}) {
    PixelSortParameters p = lane_record(mode, w, h);
    p.curveSmoothness = 40.0f;
    const auto block = field_lane_eval_params(p, w, h);
    const auto field = analytic_field_for_mode(p);
    ASSERT_TRUE(block && field);
    auto gpu_field = gpu::dispatch_analytical_field_eval(*block, input);
    ASSERT_TRUE(gpu_field.has_value()) << gpu_field.error();
    const std::vector<Record> got = read_field(*gpu_field, w * h);
    const FieldLaneWalk walk = field_lane_walk(p);
    uint32_t same = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) same += got[y * w + x] == cpu_partner(*field, walk, w, h, x, y, frame[y * w + x]);
    }
    // 48 * 32 * 99 / 100 is 1520 of 1536, so at most 16 records may differ through float rounding
    // near a pixel edge.
    EXPECT_GE(same, w * h * 99 / 100) << mode;
    // Pixel (5, 0) is checked separately, since one wrong record would pass within the tolerance
    // above.
    EXPECT_EQ(got[5][3], 0u) << mode;
  }
}

TEST(FieldLane, SortsAlongTheFieldLikeTheCpuCompareSwap) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 40, h = 24;
  const std::vector<uint32_t> frame = test_frame(w, h);
  auto ctx = gpu::shared_gpu_context();
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(**ctx, bytes_of(frame));
  struct Case {
    const char* mode;
    const char* sort_by;
    const char* order;
  };
  for (const Case c : {Case{"flow_obstacle", "brightness", "ascending"}, Case{"karman", "hue", "descending"},
                       Case{"magnetic_dipole", "saturation", ""}, Case{"perlin", "red", ""}}) {
    PixelSortParameters p = lane_record(c.mode, w, h);
    p.sortBy = c.sort_by;
    p.order = c.order;
    p.fieldScale = 12.0f;
    const PixelSortParameters r = resolve_pixel_sort_parameters(p);
    const int32_t dir = pixel_sort_direction(r);
    const uint32_t code = static_cast<uint32_t>(parse_sort_key(r.sortBy));
    auto keys = gpu::encode_pixel_sort_keys(input, w * h, static_cast<int32_t>(code), dir);
    ASSERT_TRUE(keys.has_value()) << keys.error();
    std::vector<int32_t> cpu_keys(w * h);
    // The direction is multiplied into the key, so cpu_compare_swap needs one comparison for both
    // orders.
    for (size_t i = 0; i < frame.size(); ++i) cpu_keys[i] = dir * sort_key_value(code, frame[i]);
    const std::vector<uint32_t> key_words = read_frame(*keys, w, h);
    EXPECT_EQ(0, std::memcmp(key_words.data(), cpu_keys.data(), cpu_keys.size() * 4)) << c.mode;

    auto field = gpu::dispatch_analytical_field_eval(*field_lane_eval_params(r, w, h), input);
    ASSERT_TRUE(field.has_value());
    // The model takes the partner records from the GPU and not from cpu_partner. Rounding
    // differences in the walk therefore cannot reach this stage, and the frames can be compared
    // exactly.
    const std::vector<uint32_t> expected = cpu_compare_swap(read_field(*field, w * h), cpu_keys, frame, 256);
    auto sorted = run_field_pixel_sort_gpu(r, input, w, h, std::nullopt);
    ASSERT_TRUE(sorted.has_value()) << c.mode;
    const std::vector<uint32_t> got = read_frame(*sorted, w, h);
    EXPECT_EQ(got, expected) << c.mode;
    // Guards against a sort that returns its input, which would match a model that swapped
    // nothing.
    EXPECT_NE(got, frame) << c.mode;
    // The resident entry without antialiasing answers the lane's frame.
    auto resident = run_pixel_sort_resident(p, input, w, h);
    ASSERT_TRUE(resident.has_value());
    EXPECT_EQ(read_frame(*resident, w, h), expected) << c.mode;
  }
}

TEST(FieldLane, AnswersNothingWhereItCannotRun) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const std::vector<uint32_t> frame = test_frame(8, 8);
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(**gpu::shared_gpu_context(), bytes_of(frame));
  // Three inputs without a result: a frame of zero width, a mode that needs the image's pixels on
  // the CPU, and a path mode that has no field block.
  EXPECT_FALSE(run_pixel_sort_resident(lane_record("karman", 0, 8), input, 0, 8));
  EXPECT_FALSE(run_pixel_sort_resident(lane_record("image_gradient", 8, 8), input, 8, 8));
  EXPECT_FALSE(run_pixel_sort_resident(lane_record("spiral", 8, 8), input, 8, 8));
  // With the CPU pixels the image-derived modes run.
  PixelSortParameters p = lane_record("image_isophote", 8, 8);
  EXPECT_TRUE(run_field_pixel_sort_gpu(resolve_pixel_sort_parameters(p), input, 8, 8, bytes_of(frame)));
}

TEST(FieldLane, DriverTakesTheLaneWhenOptedIn) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU adapter";
  const uint32_t w = 32, h = 20;
  const std::vector<uint32_t> frame = test_frame(w, h);
  PixelSortParameters p = lane_record("flow_obstacle", w, h);
  p.pathAntialias = 40.0f;
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(**gpu::shared_gpu_context(), bytes_of(frame));
  auto resident = run_pixel_sort_resident(p, input, w, h);
  ASSERT_TRUE(resident.has_value());
  const std::vector<uint32_t> lane = read_frame(*resident, w, h);
  // The variable must be absent for the first call, which gives the frame to compare the opted-in
  // one with.
  unsetenv("TROSSENIK_ENABLE_GPU_FULL_IMAGE");
  const std::vector<uint8_t> cpu = apply_pixel_sort(bytes_of(frame), p);
  // Setting the variable to "0" still opts in: the output below equals the resident lane's frame,
  // antialiasing included.
  setenv("TROSSENIK_ENABLE_GPU_FULL_IMAGE", "0", 1);
  const std::vector<uint8_t> gpu_out = apply_pixel_sort(bytes_of(frame), p);
  unsetenv("TROSSENIK_ENABLE_GPU_FULL_IMAGE");
  ASSERT_EQ(gpu_out.size(), frame.size() * 4);
  EXPECT_EQ(0, std::memcmp(gpu_out.data(), lane.data(), gpu_out.size()));
  // The two routes give different frames for this input, so the match above shows which route ran.
  EXPECT_NE(cpu, gpu_out);
}

}  // namespace
