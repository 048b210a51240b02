// The GPU dither and gradient map passes against their CPU twins on the software driver.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "json/record.h"
#include "effects/dither/dither.h"
#include "effects/dither/dither_gpu.h"
#include "effects/gradient_map/gradient_map.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/dither/cell_resize_pass.h"
#include "gpu/context/readback.h"
#include "gpu/gradient_map/gradient_map_pass.h"
#include "gpu/layer/resident_batch.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using effects::DitherParameters;

// Keeps a test's frames on the CPU path while it lives.
struct CpuOnly {
  // The first hook answers false and the two null entries offer no runner, so a dither that
  // consults this table has nothing to run on the GPU.
  effects::DitherGpuHooks none{[] { return false; }, nullptr, nullptr};
  effects::GradientMapGpuFn no_map;
  // The setters receive the addresses of this object's own members, so the guard must stay alive
  // and in place for as long as the effects under test run. It is meant to be a named local; a
  // copy would clear the hooks when it was destroyed.
  CpuOnly() {
    effects::set_dither_gpu_hooks(&none);
    effects::set_gradient_map_gpu(&no_map);
  }
  // Puts back null, not whatever was installed before. Guards therefore do not nest: the end of an
  // inner one also takes away the hooks of the outer one.
  ~CpuOnly() {
    effects::set_dither_gpu_hooks(nullptr);
    effects::set_gradient_map_gpu(nullptr);
  }
};

// The reference side of the comparisons. The guard is destroyed only after the returned vector has
// been built, so the whole dither runs under it, and the hooks are back to null by the time the
// caller goes on.
std::vector<uint8_t> cpu_dither(std::span<const uint8_t> px, uint32_t w, uint32_t h, const DitherParameters& p) {
  CpuOnly guard;
  return effects::apply_dither(px, w, h, p).value();
}

// Counts RGBA pixels, not bytes: a pixel with one wrong channel and a pixel with four both add 1.
// Only the common length is compared, so a difference in size goes uncounted; buffers of 16 and 8
// bytes are compared over two pixels.
size_t differing_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  // Written as i + 3 < size because size - 3 would wrap round to a huge unsigned value on an empty
  // buffer.
  for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
    if (!std::equal(&a[i], &a[i] + 4, &b[i])) ++n;
  }
  return n;
}

// Runs every row at every twin size, calling the screen pass directly so that an error from the
// GPU fails the test instead of being replaced by CPU bytes.
TEST(DitherTwin, ScreenMethodsMatchTheCpu) {
  ASSERT_TRUE(require_context());
  const struct {
    const char* method;
    const char* pattern;
    const char* quant;
    const char* distance;
    const char* band;
    float dot, gamma, gate, cycle;
    const char* scale;
    // An absolute count per frame, not a share of its area. A 0 demands identical bytes; the oklab
    // row and the gamma 2.2 row have the same allowance of 8 as the procedural ones.
    size_t tolerance;  // pixels the transcendental rounding of the procedural field may flip
  } cases[] = {
      {"ordered", "bayer8", "levels", "rgb", "even", 1, 1, 0, 0, "downsample", 0},
      {"ordered", "blue_noise", "palette", "weighted", "even", 3, 1, 0, 0.3f, "downsample", 0},
      {"none", "bayer4", "palette", "luminance", "even", 1, 1, 0.2f, 0, "downsample", 0},
      {"ordered", "clustered_dot_8", "palette", "rgb", "luminance", 2, 1, 0, 0, "coarsen", 0},
      {"ordered", "bayer2", "palette", "oklab", "even", 1, 1, 0, 0, "downsample", 8},
      {"ordered", "bayer4", "levels", "rgb", "even", 1, 2.2f, 0, 0, "downsample", 8},
      {"procedural", "", "levels", "rgb", "even", 2, 1, 0, 0, "downsample", 8},
      {"procedural", "", "palette", "rgb", "even", 1, 1, 0, 0, "coarsen", 8},
  };
  for (auto [w, h] : kTwinSizes) {
    const auto px = ramp_frame(w, h);
    for (const auto& c : cases) {
      DitherParameters p;
      p.method = c.method;
      p.pattern = c.pattern;
      p.quantMode = c.quant;
      p.distanceMode = c.distance;
      p.paletteBandMode = c.band;
      p.palette = "pico8";
      p.dotSize = c.dot;
      p.gamma = c.gamma;
      p.luminanceThreshold = c.gate;
      p.paletteCycle = c.cycle;
      p.scaleMode = c.scale;
      // The field settings are the same for every row, so the two procedural rows share one
      // cellular field with an edge warp and differ in quantiser, dot size and scale mode.
      p.fieldPattern = "cellular";
      p.fieldWarpSource = "edge";
      p.fieldWarpAmount = 0.4f;
      p.fieldBlendMode = "add";
      auto gpu = effects::gpu_screen_dither(px, w, h, p);
      ASSERT_TRUE(gpu) << gpu.error();
      // The comparison covers all four bytes of a pixel, so the source alpha is put back first;
      // without this step a difference in alpha alone would count as a flipped pixel.
      effects::restore_alpha(*gpu, px);
      EXPECT_LE(differing_pixels(*gpu, cpu_dither(px, w, h, p)), c.tolerance)
          << c.method << " " << c.pattern << " " << c.quant << " " << c.distance << " " << w << "x" << h;
    }
  }
}

// The spiral and vortex fields turn with the pixel's angle about the frame's centre, which on an
// even frame is a pixel itself: its angle is 0 on both paths (the GPU's arctangent of (0, 0) is
// left undefined), so that pixel dithers as on the CPU.
TEST(DitherTwin, PolarFieldsDitherTheCentrePixelLikeTheCpu) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 48;
  const auto px = ramp_frame(w, h);
  // Byte offset of pixel (w/2, h/2): for 64 x 48 that is (24 * 64 + 32) * 4 = 6272. The size_t
  // operand keeps the arithmetic out of 32 bits.
  const size_t centre = (size_t{h / 2} * w + w / 2) * 4;
  for (const char* pattern : {"spiral", "vortex"}) {
    for (const float phase : {0.0f, 0.3f}) {
      DitherParameters p;
      p.method = "procedural";
      p.quantMode = "levels";
      p.fieldPattern = pattern;
      p.fieldPhase = phase;
      auto gpu = effects::gpu_screen_dither(px, w, h, p);
      ASSERT_TRUE(gpu) << gpu.error();
      effects::restore_alpha(*gpu, px);
      const auto cpu = cpu_dither(px, w, h, p);
      // Holds just the four bytes of the centre pixel to equality. Differences elsewhere in the
      // frame do not fail this test.
      EXPECT_TRUE(std::equal(&(*gpu)[centre], &(*gpu)[centre] + 4, &cpu[centre]))
          << pattern << " phase " << phase;
    }
  }
}

TEST(DitherTwin, WeightedDistanceHoldsTheRedMeanOnBothPaths) {
  // Bright reds under the screen bias of a two-colour step reach past 255, where the red mean
  // of the weighted distance is held at 255 by both passes: magenta against yellow then turns
  // on the blue weight.
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 64;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = &px[(size_t{y} * w + x) * 4];
      // Red climbs from 200 to 255 over x = 0 to 55 and starts again at 200 at x = 56. Green and
      // blue go up in steps of 4 to 63 * 4 = 252, so none of these casts wraps.
      q[0] = static_cast<uint8_t>(200 + x % 56);
      q[1] = static_cast<uint8_t>(y * 4);
      q[2] = static_cast<uint8_t>(x * 4);
      q[3] = 255;
    }
  }
  DitherParameters p;
  p.method = "ordered";
  p.pattern = "bayer8";
  p.quantMode = "palette";
  p.palette = "custom";
  p.paletteCount = 2;
  // Both colours have red at 255 and differ only in green and blue, so the nearest one is decided
  // by how the distance weighs those two channels against each other.
  p.stops = {{0.0f, "#ff00ff", {}, {}}, {1.0f, "#ffff00", {}, {}}};
  p.distanceMode = "weighted";
  auto gpu = effects::gpu_screen_dither(px, w, h, p);
  ASSERT_TRUE(gpu) << gpu.error();
  effects::restore_alpha(*gpu, px);
  // No tolerance here: one pixel that picks the other colour fails the test.
  EXPECT_EQ(differing_pixels(*gpu, cpu_dither(px, w, h, p)), 0u);
}

TEST(DitherTwin, RandomSourceUsesItsOwnHashAndKeepsAlpha) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 20, h = 9;
  const auto px = ramp_frame(w, h);
  DitherParameters p;
  p.method = "random";
  // The seed is wider than 32 bits, so a path that dropped its upper part would be working from a
  // different seed.
  p.seed = 0x123456789ull;
  // The plan is built without pixels and must come back without them. The random method reads no
  // threshold matrix, hence the expected matrix size of 0.
  const auto plan = effects::build_dither_gpu(std::nullopt, w, h, p).value();
  EXPECT_TRUE(plan.pixels.empty());
  EXPECT_EQ(plan.matrix_size, 0u);
  // No CpuOnly guard is used here: the output is checked against gpu_random_threshold below, not
  // against the CPU dither.
  const auto out = effects::apply_dither(px, w, h, p).value();
  for (size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(out[i], px[i]);
  // Each output channel is black or white; its hash matches the pass's own definition.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = (size_t{y} * w + x) * 4;
      // Centres the threshold on zero and scales it to byte range. A threshold of 0.75 gives a
      // bias of 63.75, so a value of 100 becomes 163.75 and turns white; 0.25 gives -63.75, so the
      // same value becomes 36.25 and turns black.
      const float bias = (effects::gpu_random_threshold(x, y, p.seed) - 0.5f) * 255.0f;
      // Index i is the red byte, so the hash is checked on red alone. The comparison is strict: a
      // sum of exactly 127.5 stays black.
      EXPECT_EQ(out[i], px[i] + bias > 127.5f ? 255 : 0) << x << "," << y;
    }
  }
  p.method = "error_diffusion";
  // Error diffusion must be refused by name, not planned as some other method.
  EXPECT_EQ(effects::build_dither_gpu(std::nullopt, w, h, p).error(),
            "build_dither_gpu: unsupported method error_diffusion");
}

TEST(DitherTwin, DispatchShapeAndSizeCheck) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  DitherParameters p;
  p.method = "ordered";
  const auto plan = effects::build_dither_gpu(std::nullopt, 17, 16, p).value();
  auto pipeline = shared_dither_pipeline();
  ASSERT_TRUE(pipeline) << pipeline.error();
  (void)encode_dither_pass(**pipeline, *ctx, effects::dither_params_block(plan, 17, 16),
                           upload_layer_buffer(*ctx, ramp_frame(17, 16)), plan.matrix, plan.pal_adj, plan.pal_orig);
  // The group count has to round up: 17 columns take two groups across while 16 rows fit in one.
  // Rounding down would leave the last columns without a dispatch.
  EXPECT_EQ(last_dispatch_shape().x, 2u);
  EXPECT_EQ(last_dispatch_shape().y, 1u);
  // A 2 x 2 frame needs 4 pixels * 4 bytes = 16, so 12 bytes is one pixel short. The runner must
  // answer with an error that gives both the actual and the expected size.
  EXPECT_EQ(gpu_dither(effects::dither_params_block(plan, 2, 2), std::vector<uint8_t>(12), plan.matrix,
                       plan.pal_adj, plan.pal_orig)
                .error(),
            "gpu_dither: input 12 != 4*4");
}

TEST(GradientMapTwin, PassMatchesTheCpuRule) {
  ASSERT_TRUE(require_context());
  const std::vector<effects::ColorStop> stops = {
      {0.0f, "#ff0000", 0.0f, {}}, {0.4f, "#20a0ff", 0.6f, {}}, {1.0f, "#ffe000", {}, std::string("step")}};
  for (auto [w, h] : kTwinSizes) {
    const auto px = ramp_frame(w, h);
    for (const char* mode : {"opacity", "cutout"}) {
      for (float s : {1.0f, 0.55f}) {
        effects::GradientMapParameters p;
        p.preset = "custom";
        p.stops = stops;
        p.alphaMode = mode;
        p.strength = s;
        // One table is built and handed to both paths, so a mismatch below comes from how the
        // table is applied and not from how it was built.
        const auto table = effects::gradient::build_gradient_lut(effects::gradient::gradient_map_stops(p),
                                                                 effects::gradient::gradient_lut_params(p));
        auto gpu = gpu_gradient_map(px, w, h, table, s, std::string_view(mode) == "cutout");
        ASSERT_TRUE(gpu) << gpu.error();
        // Whole buffers are compared, alpha included and with no tolerance, which is why
        // restore_alpha is not called first.
        EXPECT_EQ(*gpu, effects::gradient_map_cpu(px, table, std::string_view(mode) == "cutout", s))
            << mode << " " << s << " " << w << "x" << h;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

// Compares the GPU march with the CPU one over shallow, steep, vertical and negative angles, both
// channel modes and both quantisers, with the wave, smoothing and contrast settings switched on in
// some rows.
TEST(DitherTwin, ModulatedDiffuseMatchesTheCpuMarch) {
  ASSERT_TRUE(testing::require_context());
  const struct {
    float angle;
    const char* quant;
    const char* channels;
    float dot, wave, smoothing;
    bool aware;
  } cases[] = {{0, "levels", "rgb", 1, 0, 0, false},      {30, "levels", "mono", 1, 0.5f, 0.3f, true},
               {90, "palette", "rgb", 2, 0, 0, false},    {200, "levels", "rgb", 3, 1, 0, false},
               {45, "palette", "mono", 1, 0, 0.5f, true}, {-60, "levels", "rgb", 1, 0, 0, false}};
  for (auto [w, h] : testing::kTwinSizes) {
    const auto px = testing::ramp_frame(w, h);
    for (const auto& c : cases) {
      DitherParameters p;
      p.method = "modulated_diffuse";
      p.diffuseAngle = c.angle;
      p.quantMode = c.quant;
      p.channels = c.channels;
      p.palette = "gameboy";
      p.levels = 7;
      p.dotSize = c.dot;
      p.waveAmplitude = c.wave;
      p.waveCycles = 2;
      p.smoothing = c.smoothing;
      p.contrastAware = c.aware;
      p.luminanceThreshold = 0.05f;
      auto gpu = effects::gpu_modulated_diffuse_frame(px, w, h, p);
      ASSERT_TRUE(gpu) << gpu.error();
      effects::restore_alpha(*gpu, px);
      // The wave weight goes through cos, whose last bit may differ on the GPU; a flipped
      // level then changes the carry of the rest of its line.
      const size_t allowed = c.wave > 0 ? size_t{w} * h / 20 : 0;
      // With a wave, up to a twentieth of the frame may differ, rounded down: 3072 / 20 = 153
      // pixels at 64 x 48. Without one the allowance is 0 and the bytes must match exactly.
      EXPECT_LE(differing_pixels(*gpu, cpu_dither(px, w, h, p)), allowed)
          << c.angle << " " << c.quant << " " << w << "x" << h;
    }
  }
  // Diffuse angle 30 on 100 x 50: 58 extra lines, offset 58.
  const auto block = effects::modulated_diffuse_block(
      effects::resolve_modulated_diffuse_config(DitherParameters{.diffuseAngle = 30}, 100, 50), 100, 50);
  // The numbers agree with 100 * tan(30 degrees) = 57.7, rounded up to 58 lines, added to the 50
  // rows: 108 in all. The offset is the same 58.
  EXPECT_EQ(block.n_lines, 108u);
  EXPECT_EQ(block.line_off, 58.0f);
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

// The resident runners with a cell straddle give the bytes of the CPU path.
TEST(DitherTwin, ResidentRunnersMatchTheCpuPath) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // With a dot size of 3, 17 x 13 leaves partial cells on both edges (remainders 2 and 1), while
  // 64 x 48 leaves one only on the right.
  for (auto [w, h] : {testing::FrameSize{17, 13}, testing::FrameSize{64, 48}}) {
    const auto px = testing::ramp_frame(w, h);
    const LayerBuffer source = upload_layer_buffer(*ctx, px);
    DitherParameters p;
    p.method = "ordered";
    p.pattern = "bayer8";
    p.dotSize = 3;
    const auto plan = effects::build_dither_gpu(std::nullopt, w, h, p).value();
    ResidentBatch batch;
    auto out = dither_pass_resident(batch, effects::dither_params_block(plan, w, h), plan.cell, source, source,
                                    plan.matrix, plan.pal_adj, plan.pal_orig);
    EXPECT_EQ(batch.pass_count, 3u);  // reduce, dither, broadcast: recorded, not yet submitted
    EXPECT_EQ(batch.submissions, 0u);
    // The runner has only recorded its passes, so the buffer behind out holds no result until this
    // call; the read back must stay after it.
    submit_resident_batch(*ctx, batch);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(read_back_layer_buffer(*ctx, *out, out->size(), w, h).value(), cpu_dither(px, w, h, p));

    // p still has a dot size of 3 from above, so the march runs inside a cell straddle as well.
    // The batch that has just been submitted is used again for it.
    p.method = "modulated_diffuse";
    p.diffuseAngle = 20;
    const auto setup = effects::modulated_diffuse_setup(effects::resolve_modulated_diffuse_config(p, w, h));
    auto md = modulated_diffuse_resident(batch, w, h, setup, source);
    submit_resident_batch(*ctx, batch);
    ASSERT_TRUE(md) << md.error();
    EXPECT_EQ(read_back_layer_buffer(*ctx, *md, md->size(), w, h).value(), cpu_dither(px, w, h, p));
  }
}

// Cells at the ends of their range, over white frames: a dot size so large that the cell
// saturates at the largest 32-bit count still covers the frame with one block. (A block of
// more pixels than 32-bit channel sums can hold, 4200 x 4100 at dot size 5000, also matches
// the CPU's 64-bit sums, but takes seconds on the software driver and is left out.)
TEST(DitherTwin, ResidentCellStraddleAtExtremeCells) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // Both dot sizes exceed 4294967295, the largest uint32_t. A plain conversion from float would be
  // undefined for them, so the cell has to be clamped before it becomes an integer.
  const struct {
    uint32_t w, h;
    float dot_size;
  } cases[] = {
      {17, 13, 1e10f},
      {1, 1, 1e30f},
  };
  for (const auto& c : cases) {
    // Every byte is 255, so the mean of a block is 255 in each channel however many pixels it
    // covers, and the single block needs no special reference value.
    const std::vector<uint8_t> px(size_t{c.w} * c.h * 4, 255);
    const LayerBuffer source = upload_layer_buffer(*ctx, px);
    DitherParameters p;
    p.method = "ordered";
    p.pattern = "bayer2";
    p.dotSize = c.dot_size;
    const auto plan = effects::build_dither_gpu(std::nullopt, c.w, c.h, p).value();
    ResidentBatch batch;
    auto out = dither_pass_resident(batch, effects::dither_params_block(plan, c.w, c.h), plan.cell,
                                    source, source, plan.matrix, plan.pal_adj, plan.pal_orig);
    submit_resident_batch(*ctx, batch);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(read_back_layer_buffer(*ctx, *out, out->size(), c.w, c.h).value(),
              cpu_dither(px, c.w, c.h, p))
        << c.w << "x" << c.h << " dot size " << c.dot_size;

    // The huge dot size carries over in p, which puts the march through the same saturated cell.
    p.method = "modulated_diffuse";
    const auto setup =
        effects::modulated_diffuse_setup(effects::resolve_modulated_diffuse_config(p, c.w, c.h));
    auto md = modulated_diffuse_resident(batch, c.w, c.h, setup, source);
    submit_resident_batch(*ctx, batch);
    ASSERT_TRUE(md) << md.error();
    EXPECT_EQ(read_back_layer_buffer(*ctx, *md, md->size(), c.w, c.h).value(),
              cpu_dither(px, c.w, c.h, p))
        << c.w << "x" << c.h << " dot size " << c.dot_size << " (modulated diffuse)";
  }
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

// Through execute_effect_resident: the eligible dither methods and the gradient map give the
// bytes of the CPU-visible dispatch (mono levels through the grey pre-pass, pixel art through
// the dither pass); error diffusion stays off the GPU.
TEST(DitherTwin, ResidentArmsThroughTheExecutor) {
  // Runs each row three ways: resident without a batch, resident with the caller's batch, and
  // through the CPU dispatch. All three must give the same bytes.
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 19, h = 11;
  const auto px = testing::ramp_frame(w, h);
  const struct {
    const char* type;
    const char* params;
    bool resident;
    // The counts add up from parts: one for the effect's own pass, two more for reduce and
    // broadcast when the cell is larger than 1, and one for the grey pre-pass of mono levels. The
    // ordered mono row with dot size 3 therefore expects 1 + 2 + 1 = 4. The row that is not
    // resident leaves it at 0, which is never compared.
    uint32_t passes = 0;  // recorded into the walk's batch
  } cases[] = {
      {"texture", R"({"effectType":"dither","method":"ordered","pattern":"bayer8","dotSize":2})", true, 3},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","diffuseAngle":15})", true, 1},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","dotSize":3})", true, 3},
      {"texture", R"({"effectType":"dither","method":"ordered","quantMode":"palette","palette":"c64"})", true, 1},
      {"texture", R"({"effectType":"dither","method":"ordered","channels":"mono"})", true, 2},
      {"texture", R"({"effectType":"dither","method":"ordered","pattern":"bayer8","channels":"mono","dotSize":3,"levels":3})", true, 4},
      {"texture", R"({"effectType":"dither","method":"modulated_diffuse","channels":"mono","diffuseAngle":30})", true, 2},
      {"texture", R"({"effectType":"pixel_art","pixelSize":3,"pixelSizeUnit":"px","ditherPattern":"bayer2"})", true, 3},
      {"texture", R"({"effectType":"pixel_art","pixelSize":1,"pixelSizeUnit":"px","dither":false})", true, 1},
      {"texture", R"({"effectType":"dither"})", false},
      {"gradient_map", R"({"preset":"sunset","alphaMode":"cutout","strength":0.7})", true, 1},
  };
  for (const auto& c : cases) {
    const auto params = json::parse(c.params).value();
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, px)), w, h);
    // The request holds a pointer, so params has to outlive both executor calls made with it.
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    if (!c.resident) {
      // Staying off the GPU is an ordinary outcome with its own kind, not an error, so the
      // assertion on out above holds for this row too.
      EXPECT_EQ(out->kind, effects::ResidentOutcomeKind::not_resident) << c.params;
      continue;
    }
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame) << c.params;
    // With the walk's open batch the arm records into it and submits nothing itself.
    ResidentBatch batch;
    // The same request is run again with a batch attached; the frame from the first run is kept in
    // out for the comparison.
    req.batch = &batch;
    auto batched = effects::execute_effect_resident(req);
    ASSERT_TRUE(batched && batched->kind == effects::ResidentOutcomeKind::frame) << c.params;
    EXPECT_EQ(batch.pass_count, c.passes) << c.params;
    EXPECT_EQ(batch.submissions, 0u) << c.params;
    // From here on the batched frame can be read. The first run had no batch, so its frame needs
    // no submit from the test.
    submit_resident_batch(*ctx, batch);
    const LayerBuffer* bb = effects::layer_buffer_of(batched->frame);
    const auto batched_bytes = read_back_layer_buffer(*ctx, *bb, bb->size(), w, h).value();
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    EXPECT_EQ(read_back_layer_buffer(*ctx, *b, b->size(), w, h).value(), batched_bytes) << c.params;
    effects::DispatchRequest cpu;
    cpu.effect_type = c.type;
    cpu.pixels = px;
    cpu.width = w;
    cpu.height = h;
    cpu.parameters = &params;
    // Installed after both resident runs and gone at the end of the iteration, so of the three
    // runs only the dispatch below goes without the GPU hooks.
    CpuOnly guard;
    EXPECT_EQ(read_back_layer_buffer(*ctx, *b, b->size(), w, h).value(), effects::dispatch_effect(cpu)->pixels)
        << c.params;
  }
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

// The flag is global, so it is cleared by a destructor: a failed ASSERT returns early from the
// test, and a flag left set would reach the tests that follow.
struct LostFlagReset {
  ~LostFlagReset() { gpu_device_lost.store(false); }
};

// A 5 x 5 frame with cell 2 reduces to 3 x 3 with truncating means (edge blocks of 2 or 1
// pixels), and the broadcast restores every source alpha exactly.
TEST(DitherTwin, CellStraddleReducesWithTruncatingMeans) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  std::vector<uint8_t> px(5 * 5 * 4);
  // 37 is odd, so the 100 bytes all have different values and a byte read from the wrong place
  // shows up. Byte 0 is 11, and byte 7 is 270 % 256 = 14.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
  const LayerBuffer source = upload_layer_buffer(*ctx, px);
  ResidentBatch batch;
  auto small = encode_cell_downsample(*ctx, batch, source, 5, 5, 2);
  ASSERT_TRUE(small) << small.error();
  // Takes the reduced buffer before it has any contents. That works because both passes go into
  // one batch in this order, reduce first, and run at the submit below.
  auto back = encode_cell_upsample(*ctx, batch, *small, source, 5, 5, 2);
  ASSERT_TRUE(back) << back.error();
  submit_resident_batch(*ctx, batch);
  const auto reduced = read_back_layer_buffer(*ctx, *small, small->size(), 3, 3).value();
  for (uint32_t by = 0; by < 3; ++by) {
    for (uint32_t bx = 0; bx < 3; ++bx) {
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0, n = 0;
        for (uint32_t y = by * 2; y < std::min(by * 2 + 2, 5u); ++y) {
          // n counts the pixels really covered, so the divisor is 4 inside, 2 on an edge and 1 in
          // the corner. Block (2, 2) holds pixel (4, 4) alone.
          for (uint32_t x = bx * 2; x < std::min(bx * 2 + 2, 5u); ++x, ++n) sum += px[(y * 5 + x) * 4 + c];
        }
        // For block (0, 0), channel 0, the bytes are 11, 159, 239 and 131: the sum is 540 and the
        // mean 135. Alpha is averaged in the reduced frame like the colours.
        EXPECT_EQ(reduced[(by * 3 + bx) * 4 + c], sum / n) << bx << "," << by << " channel " << c;
      }
    }
  }
  const auto full = read_back_layer_buffer(*ctx, *back, back->size(), 5, 5).value();
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      const size_t i = (y * 5 + x) * 4;
      EXPECT_EQ(full[i + 3], px[i + 3]);
      // Colour comes from the pixel's block and alpha, checked above, from the source. Pixel (4,
      // 3) lies in block (2, 1), which is entry 1 * 3 + 2 = 5 of the reduced frame.
      EXPECT_TRUE(std::equal(&full[i], &full[i] + 3, &reduced[((y / 2) * 3 + x / 2) * 4]));
    }
  }
}

// Builds the parameter block for a 6 x 4 frame and appends the matching colour ladder to the
// argument. Pass an empty vector, since existing entries are kept, and use the two results
// together.
ModulatedDiffuseParams small_block(std::vector<Vec4f>& ladder) {
  DitherParameters p;
  p.method = "modulated_diffuse";
  const auto config = effects::resolve_modulated_diffuse_config(p, 6, 4);
  for (const auto& e : config.ladder) ladder.push_back({e.t, e.r, e.g, e.b});
  return effects::modulated_diffuse_block(config, 6, 4);
}

// A failed readback is the runner's error after one fallback event, and the effect answers
// its CPU march; a readback failure thrown inside becomes the runner's error.
TEST(DitherTwin, ModulatedDiffuseReadbackFailures) {
  ASSERT_TRUE(testing::require_context());
  std::vector<Vec4f> ladder;
  const ModulatedDiffuseParams block = small_block(ladder);
  const auto px = testing::ramp_frame(6, 4);
  {
    // Declared before the flag is raised, so the flag is cleared on every way out of this block, a
    // failed ASSERT included.
    LostFlagReset reset;
    gpu_device_lost.store(true);
    testing::LogCapture log;
    auto out = gpu_modulated_diffuse(px, block, ladder);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "device lost before modulated_diffuse.readback readback");
    auto events = log.with_message("GPU readback fallback used");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("operation"), "modulated_diffuse.readback");
    DitherParameters p;
    p.method = "modulated_diffuse";
    // The reference is computed with the flag clear. It is then raised again so that apply_dither
    // meets the lost device and still has to answer with the CPU's bytes.
    gpu_device_lost.store(false);
    const auto cpu = cpu_dither(px, 6, 4, p);
    gpu_device_lost.store(true);
    EXPECT_EQ(effects::apply_dither(px, 6, 4, p).value(), cpu);
  }
  {
    // The hook is global too. Removing it in a destructor keeps it from throwing in the run below
    // or in later tests.
    struct HookReset {
      ~HookReset() { set_gpu_readback_after_wait_hook(nullptr); }
    } reset;
    // Makes the readback throw after its wait. The runner must catch the exception and return its
    // text as an error, behind a prefix that names the runner.
    set_gpu_readback_after_wait_hook([] { throw std::runtime_error("map failed: injected"); });
    testing::LogCapture log;
    auto out = gpu_modulated_diffuse(px, block, ladder);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "GPU readback failed in gpu_modulated_diffuse: panic: map failed: injected");
    EXPECT_EQ(log.with_message("GPU readback panic converted to recoverable error").size(), 1u);
  }
  // The same block and ladder succeed once the flag and the hook are reset, so neither failure
  // leaves lasting state. Comparing with px rules out a runner that hands its input straight back.
  auto ok = gpu_modulated_diffuse(px, block, ladder);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(*ok, px);
  // The block describes 6 * 4 = 24 pixels, so 96 bytes are expected and 8 are refused.
  EXPECT_EQ(gpu_modulated_diffuse(std::vector<uint8_t>(8), block, ladder).error(),
            "gpu_modulated_diffuse: input 8 != 24*4");
}

// The screen dither and the gradient map report a failed readback, so the effects answer the
// CPU path's bytes rather than a black frame.
TEST(DitherTwin, FailedReadbackTakesTheCpuPath) {
  ASSERT_TRUE(testing::require_context());
  const uint32_t w = 12, h = 7;
  const auto px = testing::ramp_frame(w, h);
  DitherParameters p;
  p.method = "ordered";
  p.pattern = "bayer4";
  effects::GradientMapParameters g;
  g.preset = "sunset";
  const auto table = effects::gradient::build_gradient_lut(effects::gradient::gradient_map_stops(g),
                                                           effects::gradient::gradient_lut_params(g));
  // The lambda is called on the spot so that its guard ends here. If the guard lived on, the calls
  // below would run without GPU hooks and the fallback would not be exercised.
  const auto cpu_map = [&] {
    CpuOnly guard;
    return effects::apply_gradient_map(px, w, h, g).value();
  }();
  LostFlagReset reset;
  gpu_device_lost.store(true);
  // The direct runners have no fallback of their own: they must report the failure, since that is
  // what lets the effects below switch to the CPU.
  EXPECT_FALSE(effects::gpu_screen_dither(px, w, h, p));
  EXPECT_FALSE(gpu_gradient_map(px, w, h, table, 1.0f, false));
  EXPECT_EQ(effects::apply_dither(px, w, h, p).value(), cpu_dither(px, w, h, p));
  EXPECT_EQ(effects::apply_gradient_map(px, w, h, g).value(), cpu_map);
}

}  // namespace
}  // namespace quorvane::gpu
