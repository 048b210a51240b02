/*
 * Holds the GPU program for per-pixel glitches to the bytes of the CPU kernels, with a tolerance
 * of 0 or 1 per case. Each case resolves its parameters once and takes both the CPU picture and
 * the parameter block from those values, so a mismatch points at the drawing or the block and not
 * at two different resolves. The test first computes every CPU result for every size, then builds
 * one pipeline and draws each stored block with it. It judges a case by its largest byte
 * difference.
 */
#include "gpu/glitch/glitch_pixel_pass.h"

#include <gtest/gtest.h>

#include <functional>

#include "core_test_frames.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_resolve.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;
// The per-pixel block as the effects fill it (the GPU side has a struct of the same name).
using RuntimeBlock = effects::runtime::PerPixelParams;

// One kind: its CPU result and its per-pixel block on one frame, and how far the GPU bytes
// may lie from the CPU bytes (0: the same bytes; 1: the YCbCr and HSV round trips).
struct TwinCase {
  // Only a label for the trace, and not unique: `mix` and `freeze` each name both a broken scan
  // and a glitch block case, and all five stride cases share one name.
  const char* name;
  int tolerance;
  // Takes the frame and its size because many kinds resolve their lengths against the width and
  // height, so the work is redone for each size.
  std::function<std::pair<Bytes, RuntimeBlock>(const Bytes&, uint32_t, uint32_t)> run;
};

// The type of `v` decides which parameter block is built, so a new kind needs a `per_pixel_block`
// that accepts its resolved values as well as a kernel with this argument order.
template <class Values, class Kernel>
std::pair<Bytes, RuntimeBlock> twin(const Bytes& src, uint32_t w, uint32_t h, const Values& v,
                                      Kernel kernel) {
  return {kernel(src, w, h, v), glitch::per_pixel_block(v, w, h)};
}

std::vector<TwinCase> twin_cases() {
  std::vector<TwinCase> cases;
  auto add = [&](const char* name, int tolerance, auto make) {
    // The callables outlive this function, so the lambdas capture by value. The captured mode
    // pointers refer to string literals, which live as long as the program.
    cases.push_back({name, tolerance, make});
  };
  for (const char* mode : {"slice", "invert", "clear", "gray", "reverse"}) {
    add(mode, 0, [mode](const Bytes& s, uint32_t w, uint32_t h) {
      effects::BitPlaneParameters p;
      p.bitPlaneMode = mode;
      p.plane = 3;
      return twin(s, w, h, glitch::resolve_bit_plane(p), glitch::bit_plane_kernel);
    });
  }
  for (float contour : {0.0f, 0.7f}) {
    add("posterize", 0, [contour](const Bytes& s, uint32_t w, uint32_t h) {
      effects::PosterizeGlitchParameters p;
      // The three channels get different level counts, so a program that mixed them up would not
      // go unnoticed.
      p.rLevels = 3;
      p.gLevels = 5;
      p.bLevels = 9;
      p.bandShift = 0.4f;
      p.contour = contour;
      return twin(s, w, h, glitch::resolve_posterize_glitch(p), glitch::posterize_glitch_kernel);
    });
  }
  // The two huge errors saturate to the ends of the 32-bit range: every pixel then reads the
  // last pixel of the frame, or the first.
  for (auto [mode, error] :
       {std::pair{"waterfall", 7.0f}, std::pair{"waterfall", -9.25f}, std::pair{"waterfall", 1e12f},
        std::pair{"waterfall", -1e12f}, std::pair{"rgb565", 0.0f}}) {
    // Both signs, a fractional length and a zero error are covered. The pairs in the list must all
    // have one type, hence the `f` suffix on each number.
    add("byte stride", 0, [mode, error](const Bytes& s, uint32_t w, uint32_t h) {
      effects::ByteStrideParameters p;
      p.strideMode = mode;
      p.strideError = error;
      p.strideErrorUnit = "px";
      p.bitFormat = "r3g3b2";
      return twin(s, w, h, glitch::resolve_byte_stride(p, w, h), glitch::byte_stride_kernel);
    });
  }
  for (const char* mode : {"mix", "shear", "row_theft", "freeze"}) {
    add(mode, 0, [mode](const Bytes& s, uint32_t w, uint32_t h) {
      effects::BrokenScanParameters p;
      p.scanMode = mode;
      p.scanBandSize = 3;
      p.scanBandSizeUnit = "px";
      p.intensity = 0.7f;
      p.shear = 0.6f;
      p.syncSeams = 0.4f;
      // A fixed seed makes the run repeatable. With a tolerance of 0, the CPU and the GPU must
      // turn it into the same random choices.
      p.seed = 5;
      return twin(s, w, h, glitch::resolve_broken_scan(p, w, h), glitch::broken_scan_kernel);
    });
  }
  add("rgb shift", 0, [](const Bytes& s, uint32_t w, uint32_t h) {
    effects::RgbShiftParameters p;
    p.redOffsetX = 3;
    p.redOffsetXUnit = "px";
    // No unit is given here, so this offset uses the default unit of the parameters, while the red
    // one is in pixels.
    p.blueOffsetY = -20;
    return twin(s, w, h, glitch::resolve_rgb_shift(p, w, h), glitch::rgb_shift_kernel);
  });
  // Offsets that saturate to the ends of the 32-bit range: every tap lies far outside the
  // frame and reads its clamped edge, as on the CPU (the GPU sum must not wrap around).
  add("rgb shift saturated", 0, [](const Bytes& s, uint32_t w, uint32_t h) {
    effects::RgbShiftParameters p;
    p.redOffsetX = -1e12f;
    p.redOffsetXUnit = "px";
    p.greenOffsetY = 1e12f;
    p.greenOffsetYUnit = "px";
    // Unlike the 1e12 values, this one fits into 32 bits. As a float it is -2147483008, which is
    // 640 above the lowest integer, so it tests an offset close to the end that needs no clamping.
    p.blueOffsetX = -2147483000.0f;
    p.blueOffsetXUnit = "px";
    p.blueOffsetY = -1e12f;
    p.blueOffsetYUnit = "px";
    return twin(s, w, h, glitch::resolve_rgb_shift(p, w, h), glitch::rgb_shift_kernel);
  });
  for (const char* mode : {"truncate", "round"}) {
    add("bit crush", 0, [mode](const Bytes& s, uint32_t w, uint32_t h) {
      effects::BitCrushParameters p;
      p.crushMode = mode;
      p.redBits = 3;
      p.greenBits = 5;
      p.blueBits = 2;
      p.dither = 0.8f;
      p.bitErrorRate = 0.3f;
      p.seed = 9;
      return twin(s, w, h, glitch::resolve_bit_crush(p), glitch::bit_crush_kernel);
    });
  }
  for (const char* mode : {"mix", "displace", "dc_fill", "channel_shift", "freeze", "noise"}) {
    add(mode, 0, [mode](const Bytes& s, uint32_t w, uint32_t h) {
      effects::GlitchBlocksParameters p;
      p.blockMode = mode;
      p.glitchBlockSize = 4;
      p.glitchBlockSizeUnit = "px";
      p.intensity = 0.8f;
      p.coherence = 0.3f;
      p.displacement = 0.7f;
      p.seed = 2;
      return twin(s, w, h, glitch::resolve_glitch_blocks(p, w, h), glitch::glitch_blocks_kernel);
    });
  }
  for (const char* orientation : {"horizontal", "vertical", "blocks"}) {
    add(orientation, 0, [orientation](const Bytes& s, uint32_t w, uint32_t h) {
      effects::ChannelSwapParameters p;
      p.bandOrientation = orientation;
      p.bandSize = 3;
      p.bandSizeUnit = "px";
      p.intensity = 0.8f;
      p.channelOffset = 0.9f;
      p.seed = 4;
      return twin(s, w, h, glitch::resolve_channel_swap(p, w, h), glitch::channel_swap_kernel);
    });
  }
  // The same kernel has to match exactly in the bit crush cases above. Only the other colour space
  // earns the tolerance of 1 here, so those cases should stay at 0.
  add("bit crush ycbcr", 1, [](const Bytes& s, uint32_t w, uint32_t h) {
    effects::BitCrushParameters p;
    p.colorSpace = "ycbcr";
    p.dither = 0.5f;
    return twin(s, w, h, glitch::resolve_bit_crush(p), glitch::bit_crush_kernel);
  });
  add("channel swap ycbcr", 1, [](const Bytes& s, uint32_t w, uint32_t h) {
    effects::ChannelSwapParameters p;
    p.colorSpace = "ycbcr";
    p.intensity = 1;
    return twin(s, w, h, glitch::resolve_channel_swap(p, w, h), glitch::channel_swap_kernel);
  });
  // Block and shift far beyond the frame: the sample column lies past the right edge and
  // reads the last column.
  for (auto [block, shift] : {std::pair{3.0f, 2.0f}, std::pair{1e12f, 1e12f}}) {
    add("chroma crush", 1, [block, shift](const Bytes& s, uint32_t w, uint32_t h) {
      effects::ChromaCrushParameters p;
      p.chromaBlock = block;
      p.chromaBlockUnit = "px";
      p.chromaShift = shift;
      p.chromaShiftUnit = "px";
      return twin(s, w, h, glitch::resolve_chroma_crush(p, w, h), glitch::chroma_crush_kernel);
    });
  }
  add("hsv desync", 1, [](const Bytes& s, uint32_t w, uint32_t h) {
    effects::HsvDesyncParameters p;
    p.hueShift = 77;
    p.satScale = 1.4f;
    p.valLevels = 5;
    p.hueSweep = 0.5f;
    return twin(s, w, h, glitch::resolve_hsv_desync(p, w), glitch::hsv_desync_kernel);
  });
  return cases;
}

TEST(GlitchPixelPass, MatchesTheCpuKernels) {
  // The CPU results first (frames this small run on the calling thread).
  struct Prepared {
    std::string name;
    int tolerance;
    FrameSize size;
    Bytes src, cpu;
    // Stored by value, since the GPU loop reads it long after the case that made it has returned.
    RuntimeBlock block;
  };
  std::vector<Prepared> prepared;
  for (const TwinCase& c : twin_cases()) {
    for (FrameSize s : kTwinSizes) {
      Bytes src = ramp_frame(s.width, s.height);
      auto [cpu, block] = c.run(src, s.width, s.height);
      // The kernel must have run before this line, because `src` is moved away here. The source is
      // kept for the later upload, so both sides start from the same bytes.
      prepared.push_back({c.name, c.tolerance, s, std::move(src), std::move(cpu), block});
    }
  }
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  // One pipeline serves all cases; what changes from draw to draw is the block, the size and the
  // input buffer.
  auto pipeline = build_glitch_pixel_pipeline(*ctx);
  ASSERT_TRUE(pipeline) << pipeline.error();
  for (const Prepared& p : prepared) {
    SCOPED_TRACE(p.name + " " + std::to_string(p.size.width) + "x" + std::to_string(p.size.height));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p.block);
    // The block is passed as raw bytes, so its memory layout is what the program reads. The span
    // has a fixed extent, and the count 160 must equal `kGlitchPixelBlockSize`, otherwise the
    // behaviour is undefined. Change the two together.
    LayerBuffer out = encode_glitch_pixel_pass(
        *pipeline, *ctx, std::span<const uint8_t, kGlitchPixelBlockSize>(bytes, 160), p.size.width,
        p.size.height, upload_layer_buffer(*ctx, p.src));
    auto gpu = read_back_layer_buffer(*ctx, out, out.size(), p.size.width, p.size.height);
    ASSERT_TRUE(gpu) << gpu.error();
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < gpu->size(); ++i) {
      const int d = std::abs(int((*gpu)[i]) - int(p.cpu[i]));
      // The strict comparison keeps the first byte that reaches the largest difference. Dividing
      // by 4 gives the pixel: byte 150 is pixel 37, and the remainder 2 is its third channel.
      if (d > worst) worst = d, at = i;
    }
    // An expectation and not an assert, so one mismatch still lets the remaining cases and sizes
    // be compared.
    EXPECT_LE(worst, p.tolerance) << "byte " << at << " (pixel " << at / 4 << ")";
  }
}

}  // namespace
}  // namespace quorvane::gpu
