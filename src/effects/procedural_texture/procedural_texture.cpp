/*
 * Generates a texture on the GPU from a built-in pattern or four channel expressions.
 * run_procedural checks and uploads the frame, hands it to procedural_texture_resident and reads
 * the result back. The resident step gives the pass a parameter block, a key made of the
 * expression texts, and a callback that compiles them when the pass asks for it.
 */
#include "effects/procedural_texture/procedural_texture.h"

#include <cmath>

#include <fmt/format.h>

#include "effects/procedural_texture/texture_expression.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

// The id is the position in kNames plus one, so reordering the table changes the ids: "moire" at
// index 1 gives 2.
uint32_t procedural_kernel_id(std::string_view preset) {
  constexpr std::string_view kNames[] = {"interference", "moire",     "radialRings", "lumaThreshold",
                                         "noiseWarp",    "scanlines", "polarSwirl"};
  for (uint32_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == preset) return i + 1;
  }
  return 0;
}

gpu::ProceduralTextureBlock procedural_texture_block(const ProceduralTextureParameters& p,
                                                     uint32_t width, uint32_t height) {
  gpu::ProceduralTextureBlock b;
  b.width = width;
  b.height = height;
  b.seed = p.seed;
  b.kernel_id = procedural_kernel_id(p.preset);
  if (p.proceduralColorMode == "color") {
    b.output_mode = 1;
  } else if (b.kernel_id == 0 && trim_texture_expression(p.exprR) == trim_texture_expression(p.exprG) &&
             trim_texture_expression(p.exprR) == trim_texture_expression(p.exprB)) {
    // Reached only without a built-in pattern, when R, G and B have the same text after trimming.
    // The comparison is textual, so "x+y" and "x + y" count as different.
    b.output_mode = 2;
  }
  b.scale = p.scale;
  // Wraps the phase into [0, 1). fmod keeps the sign, so -0.25 stays -0.25 here and becomes 0.75
  // on the next line.
  float phase = std::isfinite(p.phase) ? std::fmod(p.phase, 1.0f) : 0.0f;
  if (phase < 0.0f) phase += 1.0f;
  // A tiny negative phase such as -1e-9 plus 1 rounds to exactly 1, which is the same point as 0.
  if (phase >= 1.0f) phase = 0.0f;
  b.phase = phase;
  b.amount = p.amount;
  return b;
}

std::expected<gpu::ProceduralPrograms, std::string> compile_procedural_programs(
    const ProceduralTextureParameters& p) {
  const std::string_view texts[4] = {p.exprR, p.exprG, p.exprB, p.exprA};
  const std::string_view channels[4] = {"R", "G", "B", "A"};
  gpu::ProceduralPrograms out;
  for (size_t c = 0; c < 4; ++c) {
    auto program = compile_texture_expression(texts[c], channels[c]);
    if (!program) return std::unexpected(program.error());
    for (const TextureGpuOp& op : texture_gpu_ops(*program)) {
      out[c].push_back({op.opcode, op.arg, op.value, 0});
    }
  }
  return out;
}

std::expected<gpu::LayerBuffer, std::string> procedural_texture_resident(
    const ProceduralTextureParameters& p, uint32_t width, uint32_t height,
    const gpu::LayerBuffer& source) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  // Trimmed as the compiler trims, so texts that differ only in outer spaces give equal keys and
  // equal programs.
  const gpu::ProceduralKey key = {std::string(trim_texture_expression(p.exprR)),
                                  std::string(trim_texture_expression(p.exprG)),
                                  std::string(trim_texture_expression(p.exprB)),
                                  std::string(trim_texture_expression(p.exprA))};
  // The callback refers to p by reference and is valid only during this call.
  return gpu::encode_procedural_texture(**context, procedural_texture_block(p, width, height), key,
                                        [&] { return compile_procedural_programs(p); }, source);
}

std::expected<std::vector<uint8_t>, std::string> run_procedural(std::span<const uint8_t> frame,
                                                                uint32_t width, uint32_t height,
                                                                const ProceduralTextureParameters& p) {
  // Precedes the length check, so a frame without pixels gives an empty result whatever its byte
  // count.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  const uint64_t expected = uint64_t{width} * height * 4;
  if (frame.size() != expected) {
    return std::unexpected(fmt::format("gpu_procedural_texture: input {} bytes does not match {}x{} RGBA ({} bytes)",
                                       frame.size(), width, height, expected));
  }
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  gpu::LayerBuffer source = gpu::upload_layer_buffer(**context, frame);
  auto out = procedural_texture_resident(p, width, height, source);
  if (!out) return std::unexpected(out.error());
  return gpu::read_back_layer_buffer(**context, *out, out->size(), width, height);
}

}  // namespace quorvane::effects
