/*
 * Checks texture generation at three levels: the parameter blocks packed for the GPU, the frames
 * that run_texture draws from them, and the generative arms that read JSON and choose a generator.
 * Small helpers build parameters of one type, reinterpret packed blocks and address pixels. Block
 * and parsing checks need no adapter; tests that draw ask for one first and are skipped without
 * it. The arm tests compare their output with run_texture or with a second render, so they rely on
 * the generator rules tested before them.
 */
#include "effects/texture/texture_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "gpu/context/gpu_context.h"
#include "gpu/texture/texture_passes.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using P = TextureParameters;

// Sets only the type, so whatever a test leaves alone stays at the defaults of the parameter
// struct.
P of(const char* type) {
  P p;
  p.effectType = type;
  return p;
}

// Packs the parameters and copies the raw bytes into a typed block. The caller has to name the
// block type that belongs to the effect type, since the bytes carry no type of their own. Copying
// avoids reading the byte storage through a pointer of another type.
template <class Block>
Block block_as(const P& p, uint32_t w, uint32_t h) {
  auto b = texture_block(p, w, h);
  EXPECT_TRUE(b.has_value());
  Block out{};
  std::memcpy(&out, b->bytes.data(), sizeof(Block));
  return out;
}

TEST(TextureEffect, ResolvesBlocksAndColours) {
  // An unknown type must be reported by name on a machine without an adapter too, as this test
  // does not ask for one.
  EXPECT_EQ(run_texture(4, 4, of("stripes")).error(), "Unknown texture sub-type: stripes");
  P perlin = of("perlin");
  perlin.featureSize = 0.2f;
  perlin.featureSizeUnit = "px";
  perlin.octaves = 0;
  auto b = block_as<gpu::PerlinTextureBlock>(perlin, 400, 300);
  // Low values are raised: a feature of 0.2 px becomes 1 px, and 0 octaves become 1.
  EXPECT_EQ(b.feature_size, 1.0f);
  EXPECT_EQ(b.octaves, 1u);
  perlin.octaves = 12;
  perlin.featureSize = 50.0f;
  perlin.featureSizeUnit = "%";
  perlin.phase = 2.25f;
  b = block_as<gpu::PerlinTextureBlock>(perlin, 400, 300);
  EXPECT_EQ(b.octaves, 8u);
  // Percentages refer to the shorter side: 50% of 400 x 300 is 150 px. Octaves are capped at 8,
  // and of the phase 2.25 only the fraction 0.25 remains.
  EXPECT_EQ(b.feature_size, 150.0f);
  EXPECT_EQ(b.phase, 0.25f);
  EXPECT_EQ(b.flow_off_x, 0.0f);
  perlin.flowDepth = 300.0f;
  perlin.flowDepthUnit = "px";
  perlin.flow = 1.25f;
  b = block_as<gpu::PerlinTextureBlock>(perlin, 400, 300);
  // The drift is a point on a circle measured in features: 300 px over 150 px gives radius 2, and
  // flow 1.25 is a quarter turn past a whole one, hence (0, 2). The tolerance absorbs a cosine
  // that is not exactly zero.
  EXPECT_NEAR(b.flow_off_x, 0.0f, 1e-6f);
  EXPECT_NEAR(b.flow_off_y, 2.0f, 1e-6f);
  P worley = of("worley");
  worley.worleyMode = "F2";
  // A mode name that is not recognised falls back to mode 0 instead of failing.
  EXPECT_EQ(block_as<gpu::WorleyTextureBlock>(worley, 4, 4).mode, 0u);
  worley.worleyMode = "f2MinusF1";
  EXPECT_EQ(block_as<gpu::WorleyTextureBlock>(worley, 4, 4).mode, 1u);
  P noise = of("whiteNoise");
  noise.brightnessMin = 0.8f;
  noise.brightnessMax = 0.2f;
  const auto n = block_as<gpu::WhiteNoiseTextureBlock>(noise, 4, 4);
  // A reversed brightness range is put in order, so the block holds min <= max.
  EXPECT_EQ(n.brightness_min, 0.2f);
  EXPECT_EQ(n.brightness_max, 0.8f);
  const std::array<float, 3> grey{0.5f, 0.5f, 0.5f};
  // Repeated leading hash signs are accepted. A wrong digit count, a non-hex digit or a missing
  // colour gives the fallback, which is grey here so that it cannot be confused with a parsed
  // result.
  EXPECT_EQ(parse_texture_color("##ff0000", grey), (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(parse_texture_color("#ff00", grey), grey);
  EXPECT_EQ(parse_texture_color("#gg0000", grey), grey);
  EXPECT_EQ(parse_texture_color(std::nullopt, grey), grey);
  P radial = of("gradient");
  radial.gradientMode = "radial";
  const auto g = texture_gradient_params(radial);
  EXPECT_EQ(g.mode, 1u);
  // With no points given, the radial gradient has its centre at (0.5, 0.5) and its edge at (1.0,
  // 0.5), as fractions of the frame. The masks below drop the top byte, so only the three colour
  // bytes are compared.
  EXPECT_EQ(g.points, (std::array<float, 4>{0.5f, 0.5f, 1.0f, 0.5f}));
  EXPECT_EQ(g.lut[0] & 0xFFFFFFu, 0u);          // colorA black ...
  EXPECT_EQ(g.lut[255] & 0xFFFFFFu, 0xFFFFFFu);  // ... to colorB white
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would go on.
#define REQUIRE_GPU() \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter"

// The result points into the given frame and is valid only while that vector is alive and
// unchanged. In a frame 64 wide, pixel (13, 1) starts at byte (64 + 13) * 4 = 308.
const uint8_t* px(const std::vector<uint8_t>& f, uint32_t w, uint32_t x, uint32_t y) {
  return &f[(static_cast<size_t>(y) * w + x) * 4];
}

TEST(TextureEffectGpu, EveryGeneratorLoopsItsPhaseAndIsOpaque) {
  REQUIRE_GPU();
  for (const char* type : {"perlin", "plasma", "worley", "voronoi", "checker", "gradient", "whiteNoise"}) {
    P p = of(type);
    p.seed = 5;
    p.phase = 0.25f;
    auto a = run_texture(37, 21, p);
    ASSERT_TRUE(a.has_value()) << type << ": " << a.error();
    // 0.25 and 2.25 lie two whole turns apart and are both exact in binary, so the frames can be
    // compared byte for byte.
    p.phase = 2.25f;
    auto b = run_texture(37, 21, p);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*a, *b) << type;
    // A generator that painted one flat colour would pass the loop check, so at least one pixel
    // must differ from the first in red or green.
    bool varied = false;
    for (size_t i = 0; i < a->size(); i += 4) {
      ASSERT_EQ((*a)[i + 3], 255) << type;
      varied |= (*a)[i] != (*a)[0] || (*a)[i + 1] != (*a)[1];
    }
    EXPECT_TRUE(varied) << type;
  }
  // A frame with a zero side is a success with no bytes, not an error.
  auto empty = run_texture(0, 5, of("perlin"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// A frame larger than one storage binding cannot be bound by a generator: the runner fails
// with the size instead of handing back a frame the GPU never wrote.
TEST(TextureEffectGpu, FramesBeyondOneStorageBindingFailWithTheSize) {
  REQUIRE_GPU();
  auto ctx = gpu::shared_gpu_context();
  ASSERT_TRUE(ctx) << ctx.error();
  const uint64_t limit = (*ctx)->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  // Rounds down to the rows that fit in one binding and adds one. With a limit of 128 MiB,
  // 134217728 / 16384 = 8192, so h is 8193 and the frame is just over.
  const auto h = static_cast<uint32_t>(limit / (uint64_t{4} * w) + 1);
  // The frame must still fit in one buffer, or it could fail for a reason other than the binding.
  // Limits above 256 MiB are passed over, which bounds the memory the test can ask for.
  if (uint64_t{w} * h * 4 > (*ctx)->limits().maxBufferSize || limit > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's storage binding of " << limit << " bytes is too large";
  }
  const std::string size_text = "frame of " + std::to_string(w) + "x" + std::to_string(h);
  for (const char* type : {"perlin", "gradient", "whiteNoise"}) {
    auto out = run_texture(w, h, of(type));
    if (out) {
      ADD_FAILURE() << type << " gave a frame of " << out->size() << " bytes";
    } else {
      EXPECT_NE(out.error().find(size_text), std::string::npos) << type << ": " << out.error();
    }
  }
}

TEST(TextureEffectGpu, CheckerGradientAndNoiseRules) {
  REQUIRE_GPU();
  P checker = of("checker");
  checker.tileSize = 2.0f;
  checker.tileSizeUnit = "px";
  checker.colorA = "#ff0000";
  checker.colorB = "#0000ff";
  auto c = run_texture(8, 8, checker);
  ASSERT_TRUE(c.has_value());
  // (0, 0): rx = -4, ry = -4, cells (-2, -2): colour A; (2, 0): cells (-1, -2): colour B.
  EXPECT_EQ(px(*c, 8, 0, 0)[0], 255);
  EXPECT_EQ(px(*c, 8, 2, 0)[2], 255);
  // Both cell indices are now -1, an even sum, so the colour is A again.
  EXPECT_EQ(px(*c, 8, 2, 2)[0], 255);
  checker.patternMode = "stripes";
  auto s = run_texture(8, 8, checker);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(px(*s, 8, 2, 0)[2], 255);
  EXPECT_EQ(px(*s, 8, 2, 2)[2], 255);  // stripes ignore the row

  // A linear ramp from black to white along the middle row.
  P ramp = of("gradient");
  ramp.startX = 0.0f;
  ramp.endX = 1.0f;
  auto g = run_texture(64, 4, ramp);
  ASSERT_TRUE(g.has_value());
  const auto table = texture_gradient_params(ramp).lut;
  for (uint32_t x : {0u, 13u, 32u, 63u}) {
    const float t = std::clamp(static_cast<float>(x) / 64.0f, 0.0f, 1.0f);
    // Entries are picked by rounding, from x / 64 without a half-pixel shift: x = 13 gives 51.8
    // and entry 52, while x = 32 gives exactly 127.5, which the default rounding mode takes to the
    // even entry 128.
    const uint32_t want = table[static_cast<uint32_t>(std::nearbyint(t * 255.0f))];
    EXPECT_EQ(px(*g, 64, x, 1)[0], want & 0xFF) << x;
  }

  P noise = of("whiteNoise");
  noise.brightnessMin = 0.25f;
  noise.brightnessMax = 0.5f;
  auto n = run_texture(16, 16, noise);
  ASSERT_TRUE(n.has_value());
  for (size_t i = 0; i < n->size(); i += 4) {
    // 0.25 * 255 = 63.75 and 0.5 * 255 = 127.5, so the bounds 63 and 128 admit both truncation and
    // rounding to bytes.
    ASSERT_GE((*n)[i], 63);
    ASSERT_LE((*n)[i], 128);
    ASSERT_EQ((*n)[i], (*n)[i + 1]);
  }
  noise.colorMode = "rgb";
  auto rgb = run_texture(16, 16, noise);
  ASSERT_TRUE(rgb.has_value());
  // The parameters differ only in colour mode, so a changed frame shows that the mode takes
  // effect.
  EXPECT_NE(*rgb, *n);
}

// Endless sizes and drifts (1e39 in a project reads as infinity) draw as the farthest finite
// ones, 2^24 px, where the Worley cells, the checker and a drifting Perlin field turned black.
TEST(TextureEffectGpu, EndlessSizesDrawAsTheFarthest) {
  REQUIRE_GPU();
  const float inf = std::numeric_limits<float>::infinity(), farthest = 16777216.0f;
  // Member pointers let one loop set a different size and unit field for each row; held is the
  // finite value that the endless one must match.
  const struct {
    const char* type;
    std::optional<float> P::*size;
    std::string P::*unit;
    float value, held;
  } cases[] = {
      {"perlin", &P::flowDepth, &P::flowDepthUnit, inf, farthest},
      {"perlin", &P::flowDepth, &P::flowDepthUnit, -inf, -farthest},
      {"worley", &P::cellSize, &P::cellSizeUnit, inf, farthest},
      {"checker", &P::tileSize, &P::tileSizeUnit, inf, farthest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
    P far = of(c.type);
    far.seed = 3;
    far.*c.unit = "px";
    // Copied after the unit and seed are set but before the size, so the two parameter sets differ
    // in the size alone.
    P endless = far;
    far.*c.size = c.held;
    endless.*c.size = c.value;
    const auto want = run_texture(23, 17, far);
    ASSERT_TRUE(want.has_value()) << want.error();
    const auto got = run_texture(23, 17, endless);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *want);
  }
}

// The reference hash for the full search below. Its arithmetic is unsigned and wraps at 32 bits,
// which gives a defined result for large products and for negative cell indices cast to unsigned.
uint32_t lattice_hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// Worley F1 at phase 0 on a full 5 x 5 neighbourhood: the pass's ring test must not miss a
// nearer point two cells away.
TEST(TextureEffectGpu, WorleyNearestPointMatchesAFullSearch) {
  REQUIRE_GPU();
  P p = of("worley");
  p.cellSize = 7.0f;
  p.cellSizeUnit = "px";
  p.seed = 11;
  const uint32_t w = 45, h = 33;
  auto out = run_texture(w, h, p);
  ASSERT_TRUE(out.has_value());
  const float cell = 7.0f;
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int cx = static_cast<int>(std::floor(x / cell));
      const int cy = static_cast<int>(std::floor(y / cell));
      float best = 1e20f;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const int nx = cx + dx, ny = cy + dy;
          // Maps the hash to 0..1. The seed literal 11 has to match p.seed, and the vertical
          // offset uses an altered seed so that the two coordinates of a point do not coincide.
          const auto u = [&](uint32_t seed) {
            return static_cast<float>(lattice_hash(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny), seed)) /
                   4294967295.0f;
          };
          // The half-cell terms place the point between the near and the far edge of its cell, for
          // u = 0 and u = 1.
          const float fx = (nx + 0.5f + (u(11) - 0.5f)) * cell;
          const float fy = (ny + 0.5f + (u(11 ^ 0x9E3779B9u) - 0.5f)) * cell;
          best = std::min(best, (x - fx) * (x - fx) + (y - fy) * (y - fy));
        }
      }
      // Distance is measured in cells and truncated to a byte: 3.5 px / 7 = 0.5 gives 127, and one
      // cell or more gives 255. The final check leaves one step for float differences on the GPU.
      const auto want = static_cast<int>(std::clamp(std::sqrt(best) / cell, 0.0f, 1.0f) * 255.0f);
      worst = std::max(worst, std::abs(px(*out, w, x, y)[0] - want));
    }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace

#include "effects/dispatch/effect_dispatch.h"

namespace quorvane::effects {
// Declared by hand so that the test can call the arm directly instead of through dispatch_effect;
// name and parameters must match the definition, or the test will not link.
std::expected<CpuArmResult, std::string> run_generative_arm(const CpuArmCall& call);
}

namespace {

TEST(GenerativeArm, ModeChoosesProceduralOrThePatternGenerator) {
  const std::vector<uint8_t> input(6 * 4 * 4, 100);
  const auto run = [&](const char* text) {
    const auto params = quorvane::json::parse(text);
    DispatchRequest req;
    req.effect_type = "generative";
    req.pixels = input;
    req.width = 6;
    req.height = 4;
    return run_generative_arm(CpuArmCall{req, *params, "generative", nullptr});
  };
  // Without a mode the pattern generator is chosen, and patternType wins over effectType: the
  // error names stripes although perlin is a known type.
  EXPECT_EQ(run(R"({"patternType":"stripes","effectType":"perlin"})").error(),
            "Unknown texture sub-type: stripes");
  // Finding the prefix at position 0 checks only how the message begins. The two prefixes tell
  // which of the two parameter readers was chosen.
  EXPECT_EQ(run(R"({"mode":"generative","patternType":"worley","seed":"x"})").error().rfind("Invalid texture parameters: ", 0),
            0u);
  EXPECT_EQ(run(R"({"mode":"procedural","scale":"big"})").error().rfind("Invalid procedural texture parameters: ", 0),
            0u);
  // Returns instead of skipping, so the checks above still count as a pass where no adapter
  // exists.
  if (!gpu::gpu_context_available()) return;
  EXPECT_EQ(run(R"({"mode":"procedural","exprR":""})").error(), "Procedural Texture: R expression is empty");
  auto worley = run(R"({"patternType":"worley","effectType":"stripes"})");
  ASSERT_TRUE(worley.has_value()) << worley.error();
  P p = of("worley");
  // The arm must add nothing of its own: its pixels equal a direct run with default parameters at
  // the same 6 x 4 size.
  EXPECT_EQ(worley->frame.pixels, *run_texture(6, 4, p));
  auto procedural = run(R"({"mode":"procedural","exprR":"1","exprG":"0","exprB":"0","proceduralColorMode":"color"})");
  ASSERT_TRUE(procedural.has_value()) << procedural.error();
  EXPECT_EQ(procedural->frame.pixels[0], 255);
  EXPECT_EQ(procedural->frame.pixels[1], 0);
}

}  // namespace

#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {
// The counterpart for frames that stay on the GPU, declared here for the same direct call.
ResidentResult run_generative_resident_arm(const ResidentArmCall& call);
}

namespace {

// A reduced render draws sizes given in pixels at the render's scale, on both paths: a
// checker of 8 px tiles at scale 0.5 is the checker of 4 px tiles at full scale, while sizes
// in percent (already relative to the frame) and scales above 1 change nothing.
TEST(GenerativeArmGpu, PixelSizesFollowTheRenderScale) {
  REQUIRE_GPU();
  const uint32_t w = 32, h = 16;
  const std::vector<uint8_t> input(static_cast<size_t>(w) * h * 4, 90);
  auto ctx = gpu::shared_gpu_context();
  ASSERT_TRUE(ctx.has_value());
  const GpuHandles handles{*ctx, nullptr};
  // Converting to a pointer to void keeps shared ownership, so the buffer lives as long as a
  // holder remains.
  const auto input_buffer = std::shared_ptr<const void>(
      std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**ctx, input)));
  const auto cpu = [&](const std::string& text, float scale) {
    const auto params = quorvane::json::parse(text);
    DispatchRequest req;
    req.effect_type = "generative";
    req.pixels = input;
    req.width = w;
    req.height = h;
    req.render_scale = scale;
    auto out = run_generative_arm(CpuArmCall{req, *params, "generative", nullptr});
    EXPECT_TRUE(out.has_value()) << out.error();
    // A failed run yields an empty vector, which the size check on the first result then catches.
    return out ? out->frame.pixels : std::vector<uint8_t>{};
  };
  const auto resident = [&](const std::string& text, float scale) {
    const auto params = quorvane::json::parse(text);
    ResidentRequest req;
    req.effect_type = "generative";
    req.input = ResidentFrame{w, h, nullptr, input_buffer};
    req.parameters = &*params;
    req.render_scale = scale;
    auto out = run_generative_resident_arm(
        ResidentArmCall{req, *params, "generative", nullptr, handles, input_buffer});
    EXPECT_TRUE(out.has_value()) << out.error();
    // An unchanged outcome also counts as no frame; reading it back would only return the flat
    // input.
    if (!out || out->kind != ResidentOutcomeKind::frame) return std::vector<uint8_t>{};
    const gpu::LayerBuffer* b = layer_buffer_of(out->frame);
    auto bytes = gpu::read_back_layer_buffer(**ctx, *b, b->size(), w, h);
    return bytes ? *bytes : std::vector<uint8_t>{};
  };
  const auto checker = [](const char* size, const char* unit) {
    return std::string(
               R"({"patternType":"checker","colorA":"#ff0000","colorB":"#0000ff","tileSize":)") +
           size + R"(,"tileSizeUnit":")" + unit + R"("})";
  };
  // The two lambdas have different types, so both are wrapped in the same function type to share
  // one list.
  for (const auto& run :
       {std::function<std::vector<uint8_t>(const std::string&, float)>(cpu),
        std::function<std::vector<uint8_t>(const std::string&, float)>(resident)}) {
    const auto full4 = run(checker("4", "px"), 1.0f);
    // Rules out empty results before the comparisons, where two failed runs would otherwise look
    // equal.
    ASSERT_EQ(full4.size(), input.size());
    EXPECT_EQ(run(checker("8", "px"), 0.5f), full4);
    EXPECT_EQ(run(checker("8", "PX"), 0.5f), full4);
    // The control: at full scale 8 px tiles must differ from 4 px ones, or the equalities above
    // would prove nothing.
    EXPECT_NE(run(checker("8", "px"), 1.0f), full4);
    // A scale of 2 counts as 1; otherwise the tiles would grow to 8 px.
    EXPECT_EQ(run(checker("4", "px"), 2.0f), full4);
    EXPECT_EQ(run(checker("25", "%"), 0.5f), run(checker("25", "%"), 1.0f));
  }
}

}  // namespace
