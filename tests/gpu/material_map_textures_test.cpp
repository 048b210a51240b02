// Material maps as textures, read back through the maps module: the neutral slots, colour
// maps decoded from sRGB, every mip level uploaded and chosen by the screen-space steps, and
// anisotropic filtering along a long, thin footprint in a fragment stage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/context/readback.h"
#include "gpu/material/material_map_textures.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using namespace wgpu;
using V4 = std::array<float, 4>;

// Per case two vectors: uv with the map index in z, then the uv steps along x and y.
constexpr std::string_view kProbe = R"(
@group(0) @binding(0) var<storage, read> src: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read_write> dst: array<vec4<f32>>;
@group(1) @binding(0) var base_color_map: texture_2d<f32>;
@group(1) @binding(1) var normal_map: texture_2d<f32>;
@group(1) @binding(2) var orm_map: texture_2d<f32>;
@group(1) @binding(3) var emissive_map: texture_2d<f32>;
@group(1) @binding(4) var material_map_sampler: sampler;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let a = src[2u * id.x];
  let b = src[2u * id.x + 1u];
  dst[id.x] = material_map_sample(u32(a.z), a.xy, b.xy, b.zw);
}
)";

// One sample to take: `map` is the slot in binding order (base colour, normal, ORM, emissive), and
// the steps are how far uv moves per pixel along x and y.
struct MapCase {
  uint32_t map;
  std::array<float, 2> uv;
  std::array<float, 2> step_x, step_y;
};

// Samples the maps in a compute shader and returns one colour per case. A compute stage has no
// screen-space derivatives, so the steps that choose the mip level are passed in as data. The map
// bind group sits at group 1, behind the kernel's own source and destination buffers at group 0.
std::vector<V4> probe(const GpuContext& ctx, const MaterialMapBindings& shared,
                      wgpu::WGPUBindGroup maps, const std::vector<MapCase>& cases) {
  const std::string wgsl = std::string(material_maps_wgsl()) + std::string(kProbe);
  ComputeKernel kernel;
  // Creation errors come back as text, so an empty string means that the shader and the pipeline
  // were accepted.
  const std::string error = watch_gpu_creation(
      ctx, [&] { kernel = make_in_out_kernel(ctx, wgsl, "main", {shared.compute_layout.get()}); });
  EXPECT_EQ(error, "");
  std::vector<V4> in;
  for (const MapCase& c : cases) {
    // Two vectors per case, in the order the shader reads them at 2i and 2i + 1. The map index
    // travels as a float and is cast back there.
    in.push_back({c.uv[0], c.uv[1], float(c.map), 0});
    in.push_back({c.step_x[0], c.step_x[1], c.step_y[0], c.step_y[1]});
  }
  const uint64_t out_size = cases.size() * 16;
  auto src = make_buffer(ctx, in.size() * 16, BufferUsage::Storage | BufferUsage::CopyDst);
  auto dst = make_buffer(ctx, out_size, BufferUsage::Storage | BufferUsage::CopySrc);
  // WebGPU allows a mappable read buffer no use besides copy destination, so the shader writes to
  // `dst` and the result is copied here.
  auto staging = make_buffer(ctx, out_size, BufferUsage::MapRead | BufferUsage::CopyDst);
  api().QueueWriteBuffer(ctx.queue.get(), src.get(), 0, in.data(), in.size() * 16);
  auto enc = make_encoder(ctx);
  // The workgroup size is 1, so one group per case makes the invocation id the case index. The
  // copy is recorded after it in the same encoder and sees the finished results.
  record_dispatch(ctx, enc.get(), kernel, src.get(), dst.get(), uint32_t(cases.size()), nullptr, {maps});
  api().CommandEncoderCopyBufferToBuffer(enc.get(), dst.get(), 0, staging.get(), 0, out_size);
  submit(ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(ctx, staging.get(), out_size, "material_map_textures_test");
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
  std::vector<V4> out(cases.size());
  if (bytes) std::memcpy(out.data(), bytes->data(), out_size);
  return out;
}

// The multiplication repeats the byte in the three low bytes and the top byte is opaque alpha: 188
// (0xBC) becomes 0xFFBCBCBC.
uint32_t grey(uint8_t v) { return uint32_t(v) * 0x010101u | 0xFF000000u; }

// A map whose every level is one grey: 4 x 4 of 188, 2 x 2 of 64, 1 x 1 of 255.
MaterialMapTexels level_greys() {
  // The levels lie back to back from the largest down, 16 + 4 + 1 = 21 texels for three levels.
  MaterialMapTexels map{4, 4, 3, {}};
  map.texels.insert(map.texels.end(), 16, grey(188));
  map.texels.insert(map.texels.end(), 4, grey(64));
  map.texels.push_back(grey(255));
  return map;
}

// The standard sRGB curve. 188 / 255 = 0.737 decodes to about 0.503 and 64 / 255 = 0.251 to about
// 0.051, far enough apart that sampling in the wrong colour space exceeds the tolerance below.
float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

TEST(MaterialMapTextures, SlotsLevelsAndColourSpaces) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto shared = shared_material_map_bindings();
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ((*shared)->max_anisotropy, ctx->supports_anisotropic_filtering ? 8 : 1);
  const MaterialMapTexels greys = level_greys();
  MaterialMapTexels broken = greys;
  // Leaves 20 texels where three levels need 21; the upload must refuse it rather than read past
  // the end.
  broken.texels.pop_back();
  EXPECT_FALSE(upload_material_map_texture(*ctx, broken, false, "orm"));

  // Only a colour map in the base slot and a data map in the ORM slot.
  auto textures = upload_material_map_textures(*ctx, {&greys, nullptr, &greys, nullptr});
  ASSERT_TRUE(textures) << textures.error();
  BindGroupHandle group = bind_material_maps(*ctx, **shared, (*shared)->compute_layout.get(), textures->get());
  // With no textures at all, the four slots must read as neutral.
  BindGroupHandle neutral = bind_material_maps(*ctx, **shared, (*shared)->compute_layout.get(), nullptr);

  // Steps of one texel of level 0, 1 and 2 pick that level.
  const std::array<float, 2> at{0.4f, 0.6f};
  std::vector<MapCase> cases;
  for (uint32_t k = 0; k < 4; ++k) {
    // A step of 0.25 is one texel of the 4-wide level, 0.5 spans two of them (level 1) and 1.0
    // spans four (level 2). Three steps per map make i % 3 the level. The position in uv does not
    // matter, since a level is one flat grey.
    for (float step : {0.25f, 0.5f, 1.0f}) cases.push_back({k, at, {step, 0}, {0, step}});
  }
  const float lin[3] = {srgb_decode(188 / 255.0f), srgb_decode(64 / 255.0f), 1.0f};
  const float raw[3] = {188 / 255.0f, 64 / 255.0f, 1.0f};
  const std::vector<V4> got = probe(*ctx, **shared, group.get(), cases);
  const std::vector<V4> none = probe(*ctx, **shared, neutral.get(), cases);
  ASSERT_EQ(got.size(), cases.size());
  ASSERT_EQ(none.size(), cases.size());
  // Unset slots read as white, except the normal map: there 128 / 255 = 0.502 stands for a
  // sideways tilt of nearly zero, with z at full.
  const V4 white{1, 1, 1, 1}, flat{128 / 255.0f, 128 / 255.0f, 1, 1};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t k = cases[i].map;
    const size_t level = i % 3;
    const V4 neutral_value = k == 1 ? flat : white;
    // The same greys sit in two slots: the base slot must return them decoded from sRGB, the ORM
    // slot as stored.
    const V4 want = k == 0   ? V4{lin[level], lin[level], lin[level], 1}
                    : k == 2 ? V4{raw[level], raw[level], raw[level], 1}
                             : neutral_value;
    for (int c = 0; c < 4; ++c) {
      // 0.004 is about one step of an 8-bit channel.
      EXPECT_NEAR(got[i][c], want[c], 0.004f) << c;
      EXPECT_NEAR(none[i][c], neutral_value[c], 0.004f) << c;
    }
  }
}

// The maps sampled in a fragment stage at uv = (x / 64, 8 y / 64): one texel
// of the map across each pixel in x, eight in y.
constexpr std::string_view kFootprint = R"(
@group(0) @binding(0) var base_color_map: texture_2d<f32>;
@group(0) @binding(1) var normal_map: texture_2d<f32>;
@group(0) @binding(2) var orm_map: texture_2d<f32>;
@group(0) @binding(3) var emissive_map: texture_2d<f32>;
@group(0) @binding(4) var material_map_sampler: sampler;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  let uv = vec2f(pos.x / 64.0, pos.y * 8.0 / 64.0);
  return vec4f(material_map_sample_fragment(2u, uv).rgb, 1.0);
}
)";

// The red bytes of an 8 x 4 frame of the ORM map drawn with `sampler`.
std::vector<uint8_t> draw_footprint(const GpuContext& ctx, const MaterialMapBindings& s, const MaterialMapTextures& t,
                                    wgpu::WGPUSampler sampler) {
  const std::string wgsl = std::string(material_maps_wgsl()) + std::string(kFootprint);
  const WGPUBindGroupLayout layouts[] = {s.fragment_layout.get()};
  RenderProgram program;
  program.wgsl = wgsl;
  program.bind_group_layouts = layouts;
  auto pipeline = build_render_pipeline(ctx, "test.footprint", program);
  EXPECT_TRUE(pipeline.has_value()) << pipeline.error();
  auto target = make_color_target(ctx, 8, 4, ColorTargetFormat::Rgba8, 1, "test.footprint");
  EXPECT_TRUE(target.has_value()) << target.error();
  // The expectations above do not stop the function, so it leaves before using a missing object.
  // The empty result fails the caller's size check.
  if (!pipeline || !target) return {};
  // Only the ORM slot holds the map under test, which is the one the shader samples; the others
  // get fallbacks because the layout needs all of them bound. The sampler is the one thing that
  // varies between two calls.
  BindGroupHandle group = make_render_bind_group(
      ctx, s.fragment_layout.get(), "quorvane.gpu.test.footprint.bg",
      {{0, nullptr, s.base_emissive_fallback.view.get(), nullptr}, {1, nullptr, s.normal_fallback.view.get(), nullptr},
       {2, nullptr, t.maps[2].view.get(), nullptr}, {3, nullptr, s.base_emissive_fallback.view.get(), nullptr},
       {4, nullptr, nullptr, sampler}});
  auto encoder = make_encoder(ctx);
  record_render_pass(encoder.get(), "quorvane.gpu.test.footprint.pass", *target, nullptr, {},
                     [&](WGPURenderPassEncoder pass) {
                       api().RenderPassEncoderSetPipeline(pass, pipeline->get());
                       api().RenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
                       // Three vertices make a single triangle that reaches beyond the target and
                       // covers all its pixels.
                       api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
                     });
  submit(ctx, std::move(encoder));
  auto pixels = read_back_rgba8_target(ctx, *target);
  EXPECT_TRUE(pixels.has_value()) << pixels.error();
  std::vector<uint8_t> red;
  if (pixels) {
    // Red is the lowest byte of a pixel word. The bytes come out row by row, 8 to a row.
    for (uint32_t p : *pixels) red.push_back(uint8_t(p & 0xFF));
  }
  return red;
}

TEST(MaterialMapTextures, LongFootprintsFilterAnisotropically) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto shared = shared_material_map_bindings();
  ASSERT_TRUE(shared) << shared.error();
  // The footprint is 8 texels long and 1 wide, so a limit below 8 could not keep the stripes
  // apart.
  if ((*shared)->max_anisotropy < 8) GTEST_SKIP() << "no anisotropic filtering";
  // Columns alternately black and white; every smaller level their mean.
  MaterialMapTexels stripes{64, 64, 7, {}};
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) stripes.texels.push_back(grey(x % 2 ? 255 : 0));
  }
  // Adds the levels from 32 down to 1, six of them, which with the first makes seven. Halving 1
  // gives 0 and ends the loop. The mean of 0 and 255 is 127.5, stored as 128.
  for (uint32_t side = 32; side >= 1; side /= 2) stripes.texels.insert(stripes.texels.end(), side * side, grey(128));
  auto textures = upload_material_map_textures(*ctx, {nullptr, nullptr, &stripes, nullptr});
  ASSERT_TRUE(textures) << textures.error();
  // The same maps through a sampler that does not filter anisotropically.
  WGPUSamplerDescriptor desc{};
  desc.addressModeU = desc.addressModeV = desc.addressModeW = AddressMode::Repeat;
  desc.magFilter = desc.minFilter = FilterMode::Linear;
  desc.mipmapFilter = MipmapFilterMode::Linear;
  // The zeroed descriptor would clamp sampling to level 0, and the blurred case needs to reach
  // level 3.
  desc.lodMaxClamp = 32.0f;
  // Zero is not a valid value here; 1 turns anisotropic filtering off.
  desc.maxAnisotropy = 1;
  SamplerHandle isotropic(api().DeviceCreateSampler(ctx->device.get(), &desc));
  const std::vector<uint8_t> sharp = draw_footprint(*ctx, **shared, **textures, (*shared)->sampler.get());
  const std::vector<uint8_t> blurred = draw_footprint(*ctx, **shared, **textures, isotropic.get());
  ASSERT_EQ(sharp.size(), 32u);
  ASSERT_EQ(blurred.size(), 32u);
  for (size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    // Without anisotropy the footprint's long side picks level 3, the stripes' mean; with it
    // the stripes stay apart.
    EXPECT_NEAR(blurred[i], 128, 3);
    // A row has 8 pixels, so the parity of i is the parity of the column. Pixel centres fall on
    // texel centres in x, so odd columns hit white and even ones black. The limits leave some room
    // for filtering but stay far from the mean of 128.
    if (i % 2) {
      EXPECT_GT(sharp[i], 220);
    } else {
      EXPECT_LT(sharp[i], 35);
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
