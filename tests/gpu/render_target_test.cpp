// Render targets and render passes on the software adapter: clear, draw triangles with a
// depth test into RGBA8 and RGBA16F targets with one and four samples, read back, check.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/render/render_target.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace wgpu;

// Depth passes straight through with w fixed at 1, so a vertex's z is the value the depth test
// compares. The attribute locations, 0 for position and 1 for colour, must match those
// render_scene declares.
constexpr char kProgram[] = R"(
struct VOut { @builtin(position) pos: vec4f, @location(0) color: vec4f };
@vertex fn vs_main(@location(0) p: vec3f, @location(1) c: vec4f) -> VOut {
  return VOut(vec4f(p, 1.0), c);
}
@fragment fn fs_main(v: VOut) -> @location(0) vec4f { return v.color; }
)";

constexpr uint32_t kSize = 32;

// Uploaded as raw bytes, so field order and packing are part of the vertex layout: position at
// byte 0, colour at byte 12, stride 28.
struct Vertex {
  float x, y, z, r, g, b, a;
};

// Pixel corner (px, py) of the 32 x 32 frame (y down) as a clip-space vertex.
Vertex at(float px, float py, float z, float r, float g, float b) {
  // The y axis flips because clip space points up: (0, 0) gives (-1, 1), (32, 32) gives (1, -1)
  // and (16, 8) gives (0, 0.5).
  return {px / kSize * 2.0f - 1.0f, 1.0f - py / kSize * 2.0f, z, r, g, b, 1.0f};
}

// Drawn in this order: a near green triangle, the red lower-left half (its long edge is the
// frame's diagonal), then a far yellow triangle inside the red half.
std::vector<Vertex> scene() {
  // Draw order and depth order disagree on purpose, so neither "last drawn wins" nor "first drawn
  // wins" gives the expected picture. Green and yellow wind clockwise on screen and red
  // counter-clockwise, so a pipeline that culled either face would lose a colour.
  return {
      at(2, 20, 0.25f, 0, 1, 0),  at(12, 20, 0.25f, 0, 1, 0), at(2, 30, 0.25f, 0, 1, 0),
      at(0, 0, 0.5f, 1, 0, 0),    at(0, 32, 0.5f, 1, 0, 0),   at(32, 32, 0.5f, 1, 0, 0),
      at(14, 24, 0.75f, 1, 1, 0), at(24, 30, 0.75f, 1, 1, 0), at(14, 30, 0.75f, 1, 1, 0),
  };
}

// Common form for both readbacks, so the same expectations serve 8-bit and half-float targets.
struct Rgba {
  float r, g, b, a;
};

struct Case {
  ColorTargetFormat format;
  uint32_t samples;
};

class RenderTargetTest : public ::testing::TestWithParam<Case> {};

// Renders the scene and returns every pixel as floats in 0..1.
std::vector<Rgba> render_scene(const GpuContext& ctx, const Case& c) {
  // Each entry is the chain pointer, format, byte offset and shader location. The layout below
  // keeps a raw pointer to this array, so both must live until the pipeline is built.
  const WGPUVertexAttribute attributes[] = {
      {nullptr, VertexFormat::Float32x3, 0, 0},
      {nullptr, VertexFormat::Float32x4, 12, 1},
  };
  const WGPUVertexBufferLayout buffers[] = {
      {nullptr, VertexStepMode::Vertex, sizeof(Vertex), 2, attributes}};
  RenderProgram program;
  program.wgsl = kProgram;
  program.vertex_buffers = buffers;
  program.color_format = c.format;
  program.depth_test = true;
  // WebGPU requires the pipeline, the colour target and the depth target of a pass to have the
  // same sample count, so all three take c.samples.
  program.samples = c.samples;
  auto pipeline = build_render_pipeline(ctx, "test.render", program);
  // ASSERT macros need a function that returns void, so failures are recorded with EXPECT and an
  // empty vector is returned; the caller's size check then ends the test.
  EXPECT_TRUE(pipeline.has_value()) << pipeline.error();
  auto target = make_color_target(ctx, kSize, kSize, c.format, c.samples, "test.render");
  auto depth = make_depth_target(ctx, kSize, kSize, c.samples, "test.render");
  EXPECT_TRUE(target.has_value() && depth.has_value());
  if (!pipeline || !target || !depth) return {};
  const std::vector<Vertex> vertices = scene();
  BufferHandle vertex_buffer = make_gpu_buffer_with(
      ctx,
      std::span(reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(Vertex)),
      BufferUsage::Vertex | BufferUsage::CopyDst, "quorvane.gpu.test.render.vertices");
  CommandEncoderHandle encoder = make_encoder(ctx, "quorvane.gpu.test.render.enc");
  RenderPassStart start;
  // Opaque blue is used by no triangle, so a blue pixel shows that nothing was drawn there.
  start.color = {0.0, 0.0, 1.0, 1.0};
  record_render_pass(encoder.get(), "quorvane.gpu.test.render.pass", *target, &*depth, start,
                     [&](WGPURenderPassEncoder pass) {
                       api().RenderPassEncoderSetPipeline(pass, pipeline->get());
                       api().RenderPassEncoderSetVertexBuffer(pass, 0, vertex_buffer.get(), 0,
                                                              WGPU_WHOLE_SIZE);
                       // Nine vertices are the three triangles of scene(); a triangle added there
                       // needs this count raised by three.
                       api().RenderPassEncoderDraw(pass, 9, 1, 0, 0);
                     });
  submit_encoder(ctx, std::move(encoder));
  std::vector<Rgba> out;
  if (c.format == ColorTargetFormat::Rgba8) {
    auto pixels = read_back_rgba8_target(ctx, *target);
    EXPECT_TRUE(pixels.has_value()) << pixels.error();
    if (!pixels) return {};
    for (uint32_t p : *pixels) {
      // Red sits in the lowest byte and alpha in the highest: 0xFF0000FF unpacks to {1, 0, 0, 1}.
      out.push_back({(p & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, ((p >> 16) & 0xFF) / 255.0f,
                     (p >> 24) / 255.0f});
    }
  } else {
    auto pixels = read_back_rgba16f_target(ctx, *target);
    EXPECT_TRUE(pixels.has_value()) << pixels.error();
    if (!pixels) return {};
    // Four floats make one pixel; the i + 3 bound keeps a short trailing group from being read
    // past the end.
    for (size_t i = 0; i + 3 < pixels->size(); i += 4) {
      out.push_back({(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2], (*pixels)[i + 3]});
    }
  }
  return out;
}

void expect_pixel(const std::vector<Rgba>& pixels, uint32_t x, uint32_t y, Rgba want,
                  float tolerance) {
  // Rows are tightly packed from the top: pixel (28, 4) is element 4 * 32 + 28 = 156. Nothing
  // checks the index here, so callers must have confirmed the vector's size.
  const Rgba got = pixels[size_t{y} * kSize + x];
  EXPECT_NEAR(got.r, want.r, tolerance) << "red at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, tolerance) << "green at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, tolerance) << "blue at " << x << "," << y;
  EXPECT_NEAR(got.a, want.a, tolerance) << "alpha at " << x << "," << y;
}

TEST_P(RenderTargetTest, ClearDrawDepthOrderAndResolvedEdges) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  const Case c = GetParam();
  const std::vector<Rgba> pixels = render_scene(*ctx, c);
  ASSERT_EQ(pixels.size(), size_t{kSize} * kSize);
  const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  expect_pixel(pixels, 28, 4, blue, 0.0f);   // outside every triangle: the clear colour
  expect_pixel(pixels, 20, 28, red, 0.0f);   // the red half only
  expect_pixel(pixels, 4, 22, green, 0.0f);  // near green drawn first stays in front of red
  expect_pixel(pixels, 16, 28, red, 0.0f);   // far yellow drawn last stays behind red
  // The diagonal runs through the centres of pixels (i, i). With four samples two of them
  // lie inside the red half: the resolved colour is halfway between red and blue. With one
  // sample the pixel is wholly one or the other.
  for (uint32_t i = 3; i < 29; i += 5) {
    const Rgba got = pixels[size_t{i} * kSize + i];
    if (c.samples == 4) {
      // The tolerance covers 8-bit rounding: half of 255 is 127.5, stored as 127 or 128, which
      // reads back as about 0.498 or 0.502.
      EXPECT_NEAR(got.r, 0.5f, 0.02f) << "diagonal " << i;
      EXPECT_NEAR(got.b, 0.5f, 0.02f) << "diagonal " << i;
    } else {
      // The single sample lies exactly on the edge, so either side is accepted, but never a blend.
      EXPECT_TRUE((got.r == 1.0f && got.b == 0.0f) || (got.r == 0.0f && got.b == 1.0f))
          << "diagonal " << i << ": " << got.r << " " << got.b;
    }
    EXPECT_EQ(got.a, 1.0f);
    // Just off the diagonal every sample agrees.
    expect_pixel(pixels, i + 1, i, blue, 0.0f);
    expect_pixel(pixels, i, i + 1, red, 0.0f);
  }
}

// Both formats run with and without multisampling, so each readback branch is checked on resolved
// and on plain targets.
INSTANTIATE_TEST_SUITE_P(Targets, RenderTargetTest,
                         ::testing::Values(Case{ColorTargetFormat::Rgba8, 1},
                                           Case{ColorTargetFormat::Rgba8, 4},
                                           Case{ColorTargetFormat::Rgba16Float, 1},
                                           Case{ColorTargetFormat::Rgba16Float, 4}));

TEST(RenderTarget, UploadedTextureIsSampledBackExactly) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  // A full-frame triangle samples a 5 x 3 texture with nearest filtering into a 5 x 3 target.
  constexpr char program_text[] = R"(
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var smp: sampler;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  return textureSample(tex, smp, pos.xy / vec2f(textureDimensions(tex)));
}
)";
  constexpr uint32_t w = 5, h = 3;
  std::vector<uint32_t> source(w * h);
  // Every texel differs, which exposes swapped rows or columns. The largest product, 14 *
  // 0x00112233 = 0x00EFDECA, stays below the alpha byte, so alpha remains 0xFF.
  for (uint32_t i = 0; i < source.size(); ++i) source[i] = 0xFF000000u | (i * 0x00112233u);
  // List position gives the binding number: texture 0 and sampler 1, as in the shader and the bind
  // group below.
  const RenderBinding bindings[] = {RenderBinding::FloatTexture, RenderBinding::FilteringSampler};
  auto layout = make_render_bind_group_layout(*ctx, "quorvane.gpu.test.sample.bgl", bindings);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  const WGPUBindGroupLayout layouts[] = {layout->get()};
  RenderProgram program;
  program.wgsl = program_text;
  program.bind_group_layouts = layouts;
  auto pipeline = build_render_pipeline(*ctx, "test.sample", program);
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
  auto texture = upload_rgba8_texture(*ctx, w, h, source, "test.sample");
  ASSERT_TRUE(texture.has_value()) << texture.error();
  SamplerHandle sampler = make_sampler(*ctx, false, "quorvane.gpu.test.sample.sampler");
  BindGroupHandle group = make_render_bind_group(
      *ctx, layout->get(), "quorvane.gpu.test.sample.bg",
      {{.binding = 0, .view = texture->view.get()}, {.binding = 1, .sampler = sampler.get()}});
  auto target = make_color_target(*ctx, w, h, ColorTargetFormat::Rgba8, 1, "test.sample");
  ASSERT_TRUE(target.has_value()) << target.error();
  CommandEncoderHandle encoder = make_encoder(*ctx, "quorvane.gpu.test.sample.enc");
  record_render_pass(encoder.get(), "quorvane.gpu.test.sample.pass", *target, nullptr, {},
                     [&](WGPURenderPassEncoder pass) {
                       api().RenderPassEncoderSetPipeline(pass, pipeline->get());
                       api().RenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
                       // No vertex buffer is bound: the shader picks its corners by vertex index.
                       // Fragment positions are pixel centres, so pixel (2, 1) samples (2.5 / 5,
                       // 1.5 / 3) = (0.5, 0.5), the centre of texel (2, 1).
                       api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
                     });
  submit_encoder(*ctx, std::move(encoder));
  auto pixels = read_back_rgba8_target(*ctx, *target);
  ASSERT_TRUE(pixels.has_value()) << pixels.error();
  // Also requires tightly packed rows: a row here is 20 bytes, while WebGPU texture-to-buffer
  // copies use row strides in multiples of 256, so leftover padding would fail the comparison.
  EXPECT_EQ(*pixels, source);
}

TEST(RenderTarget, RejectedRequestsGiveTheirReason) {
  auto ctx = testing::require_context();
  if (!ctx) return;
  struct Bad {
    uint32_t width, height, samples;
    const char* text;
  };
  // The first text stops at "1.." so that the test does not depend on the upper size limit.
  for (const Bad& bad : {Bad{0, 4, 1, "render target of 0x4 is outside 1.."},
                         Bad{4, 4, 2, "render target sample count 2 is not 1 or 4"}}) {
    auto target = make_color_target(*ctx, bad.width, bad.height, ColorTargetFormat::Rgba8,
                                    bad.samples, "test.bad");
    ASSERT_FALSE(target.has_value());
    EXPECT_NE(target.error().find(bad.text), std::string::npos) << target.error();
  }
  RenderProgram program;
  // The undeclared name makes shader compilation fail; the error must carry the shader's label,
  // built from the name passed in.
  program.wgsl = "@vertex fn vs_main() -> @builtin(position) vec4f { return nope; }";
  auto pipeline = build_render_pipeline(*ctx, "test.bad", program);
  ASSERT_FALSE(pipeline.has_value());
  EXPECT_NE(pipeline.error().find("quorvane.gpu.test.bad.shader: "), std::string::npos)
      << pipeline.error();
  // Creating this target is valid; only reading its 8-byte pixels through the 4-byte RGBA8 path
  // must be refused.
  auto wrong = make_color_target(*ctx, 2, 2, ColorTargetFormat::Rgba16Float, 1, "test.bad");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(read_back_rgba8_target(*ctx, *wrong).has_value());
}

TEST(RenderTarget, HalfFloatsConvertExactly) {
  struct Row {
    uint16_t half;
    float value;
  };
  // The rows include the edges of the format: 0x7BFF is the largest finite half, 0x0001 the
  // smallest subnormal (2^-24) and 0x03FF the largest (1023 * 2^-24).
  for (const Row& row : {Row{0x0000, 0.0f}, Row{0x3C00, 1.0f}, Row{0xC000, -2.0f},
                         Row{0x3800, 0.5f}, Row{0x7BFF, 65504.0f}, Row{0x0001, 5.9604645e-8f},
                         Row{0x03FF, 6.0975552e-5f}, Row{0x7C00, INFINITY}}) {
    EXPECT_EQ(half_to_float(row.half), row.value) << std::hex << row.half;
  }
  // NaN is unequal even to itself and -0.0 equals 0.0, so an equality row could check neither;
  // hence isnan and signbit.
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

}  // namespace
}  // namespace quorvane::gpu
