// The resident arms of the warps through execute_effect_resident, against the CPU-visible
// dispatch of the same effects (which runs the same GPU program first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "core_test_frames.h"
#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/texture_displacement/texture_displacement.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/compositor/compositor.h"
#include "gpu/layer/resident_batch.h"
#include "gpu/liquify/liquify_pass.h"
#include "gpu/pipeline_registry.h"
#include "gpu/pixel_stretch/pixel_stretch_pass.h"
#include "gpu/puppet_warp/puppet_warp_pass.h"
#include "gpu/refraction/refraction_pass.h"
#include "gpu/warp/warp_pass.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using testing::ramp_frame;

// Uploads a ramp frame to a GPU buffer, runs an effect on it through execute_effect_resident and
// reads the result back for comparison with dispatch_effect or with another resident run. The
// outcome kind decides what may follow: a frame carries a buffer to read, unchanged hands back the
// input, and not_resident leaves the work to the other path. When a request carries a
// ResidentBatch the passes are recorded there, and the batch has to be submitted before the
// readback. The pipeline test checks the shared programs behind these arms.
TEST(WarpResidentArms, ResidentWarpsMatchTheDispatchedOnes) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 33, h = 21;
  const auto frame = ramp_frame(w, h);
  // The request type stays "distortion" for all of these; effectType inside the parameters picks
  // the warp. The last entry asks for an asset map but gives no id and no app handle, so the
  // displacement reads the frame's own channel.
  for (const char* text : {R"({"effectType":"swirl","swirlAngle":90})",
                           R"({"effectType":"distortion","distortionType":"kaleidoscope"})",
                           R"({"effectType":"mirror_tile","mirrorMode":"quad"})",
                           R"({"effectType":"tiny_planet","edgeMode":"mirror"})",
                           R"({"effectType":"droste"})",
                           R"({"effectType":"texture_displacement","mapSource":"procedural","procScale":8})",
                           R"({"effectType":"texture_displacement","mapSource":"asset","strength":5})"}) {
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    req.effect_type = "distortion";
    // The uploaded buffer is handed over in a shared pointer, so the frame in the request keeps it
    // alive while the effect runs.
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    // This has to hold before the buffer is taken from the outcome, since the other kinds do not
    // promise a newly rendered frame.
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame) << text;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(resident.has_value());
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = "distortion";
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    // Both routes run the same GPU program, so the bytes must be equal with no tolerance.
    EXPECT_EQ(*resident, visible->pixels) << text;
    // Without this check, an effect that did nothing on both routes would pass the comparison
    // above.
    EXPECT_NE(*resident, frame) << text;
  }
}

// These arms may change the frame size or differ slightly from the dispatched path, so each case
// states its output size and the level difference it allows.
TEST(WarpResidentArms, MeshScanLineQuadAndCropArmsMatchTheDispatchedOnes) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  struct Case {
    const char* type;
    const char* params;
    uint32_t out_w, out_h;
    int tolerance;  // liquify's and translate's dispatched paths are the CPU kernels
  };
  // The crop case scales 40x30 by 0.5 and 0.4 to 20x12, and cw90 then swaps the sides to 12x20.
  // The resolution cases multiply both sides: 0.5 gives 20x15 and 1.5 gives 60x45.
  const Case cases[] = {
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"id":"a","restX":0.5,"restY":0.5,"x":0.6,"y":0.5}]})", 40, 30, 0},
      {"distortion", R"({"effectType":"refraction"})", 40, 30, 0},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"twirl","x":0.5,"y":0.5,"radius":20,"strength":2}]})", 40, 30, 1},
      {"pixel_stretch", R"({})", 40, 30, 0},
      {"distortion", R"({"effectType":"directional_stretch","stretchAngle":30,"stretchMode":"bidirectional"})", 40, 30, 0},
      {"translate", R"({"transform":{"translate":{"x":0.6,"y":0.4},"rotate":25,"scale":{"x":0.8,"y":0.8},"anchor":{"x":0.5,"y":0.5}},"boundary":"mirror"})", 40, 30, 1},
      {"crop", R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":20,"scale":{"x":0.5,"y":0.4},"anchor":{"x":0.5,"y":0.5}},"canvasRotate":"cw90"})", 12, 20, 0},
      {"resolution", R"({"percentage":0.5,"filter":"nearest"})", 20, 15, 0},
      {"resolution", R"({"percentage":1.5,"filter":"triangle"})", 60, 45, 1}};
  for (const Case& c : cases) {
    const json::Value params = json::parse(c.params).value();
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame) << c.params;
    // The size is checked before the readback, which is told to read c.out_w by c.out_h pixels.
    ASSERT_EQ(out->frame.width, c.out_w) << c.params;
    ASSERT_EQ(out->frame.height, c.out_h) << c.params;
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), c.out_w, c.out_h);
    ASSERT_TRUE(resident.has_value());
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = c.type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    // The loop below indexes both vectors with one counter, so their lengths have to agree first.
    ASSERT_EQ(visible->pixels.size(), resident->size()) << c.params;
    size_t off = 0;
    for (size_t i = 0; i < resident->size(); ++i) {
      off += std::abs(int((*resident)[i]) - int(visible->pixels[i])) > c.tolerance;
    }
    // One byte in 500 may exceed the tolerance, rounded down: a 40x30 result has 4800 bytes and
    // allows 9, the 12x20 crop has 960 and allows 1. This applies to the cases with tolerance 0 as
    // well.
    EXPECT_LE(off, resident->size() / 500) << c.params;
  }
}

// The geometry arms hand back the input for a map that changes nothing and leave the cases
// the GPU programs do not take to the CPU path.
TEST(WarpResidentArms, GeometryArmsKeepOrDeclineWhatTheyDoNotChange) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 24, h = 16;
  const auto frame = ramp_frame(w, h);
  using Kind = effects::ResidentOutcomeKind;
  // Unchanged and not_resident are different answers: the first means the input already is the
  // result, the second that the caller must take the CPU path. For resolution the choice depends
  // on more than the filter name: nearest is declined when fitToSize is false or the mode is
  // "original", and bilinear is declined at 0.5 although the batch test below renders it at 2.
  const std::tuple<const char*, const char*, Kind> cases[] = {
      {"resolution", R"({"percentage":1,"filter":"nearest"})", Kind::unchanged},
      {"resolution", R"({"percentage":0.5,"filter":"bilinear"})", Kind::not_resident},
      {"resolution", R"({"percentage":2,"filter":"lanczos3"})", Kind::not_resident},
      {"resolution", R"({"percentage":2,"fitToSize":false,"filter":"nearest"})", Kind::not_resident},
      {"resolution", R"({"mode":"original","percentage":2,"filter":"nearest"})", Kind::not_resident},
      {"translate", R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}}})", Kind::unchanged},
      {"distortion", R"({"effectType":"directional_stretch","stretchDistance":0})", Kind::unchanged}};
  for (const auto& [type, text, kind] : cases) {
    SCOPED_TRACE(text);
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    req.effect_type = type;
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->kind, kind);
    // The comparison is between buffer handles, not pixels: an unchanged outcome must pass on the
    // very buffer it was given, without a copy.
    if (kind == Kind::unchanged) EXPECT_EQ(out->frame.buffer, req.input.buffer);
  }
}

// Each warp program has to be known in three places under one key: as a row of the effect group
// table, as a group of the registry, and as a program that its shared getter returns.
TEST(WarpResidentArms, WarpProgramsAreRowsOfThePipelineTable) {
  ASSERT_TRUE(testing::require_context());
  auto registry = shared_gpu_pipelines();
  ASSERT_TRUE(registry.has_value()) << registry.error();
  using Getter = std::expected<std::shared_ptr<const PassPipeline>, std::string> (*)();
  const std::pair<std::string_view, Getter> programs[] = {
      {"warp", shared_warp_pipeline},
      {"texture_displacement", shared_texture_displacement_pipeline},
      {"liquify", shared_liquify_pipeline},
      {"puppet_warp", shared_puppet_warp_pipeline},
      {"refraction", shared_refraction_pipeline},
      {"pixel_stretch", shared_pixel_stretch_pipeline}};
  const auto table = effect_group_table();
  for (const auto& [key, get] : programs) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [&](const EffectGroupRow& row) { return row.key == key; }));
    EXPECT_EQ((*registry)->group_error(key), "");
    auto program = get();
    ASSERT_TRUE(program) << program.error();
    // The key must be present before the next line dereferences the result of find.
    ASSERT_TRUE((*registry)->pass_programs.contains(key));
    // Comparing the raw pointers proves that the getter shares the registry's program instead of
    // building a second one.
    EXPECT_EQ(program->get(), (*registry)->pass_programs.find(key)->second.get());
  }
}

// Given the walk's open batch, each warp arm records exactly one pass into it and submits
// nothing; once the batch is submitted the frame equals the arm's own standalone run.
TEST(WarpResidentArms, ArmsRecordOnePassIntoTheOpenBatch) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  const std::pair<const char*, const char*> cases[] = {
      {"distortion", R"({"effectType":"swirl","swirlAngle":90})"},
      {"distortion", R"({"effectType":"texture_displacement","mapSource":"procedural","procScale":8})"},
      {"distortion", R"({"effectType":"puppet_warp","pins":[{"id":"a","restX":0.5,"restY":0.5,"x":0.6,"y":0.5}]})"},
      {"distortion", R"({"effectType":"refraction"})"},
      {"distortion", R"({"effectType":"liquify","anchors":[{"kind":"twirl","x":0.5,"y":0.5,"radius":20,"strength":2}]})"},
      {"pixel_stretch", R"({})"},
      {"distortion", R"({"effectType":"directional_stretch","stretchAngle":30})"},
      {"translate", R"({"transform":{"translate":{"x":0.6,"y":0.4},"rotate":25,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}}})"},
      {"crop", R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":20,"scale":{"x":0.5,"y":0.4},"anchor":{"x":0.5,"y":0.5}}})"},
      {"resolution", R"({"percentage":2,"filter":"bilinear"})"}};
  for (const auto& [type, text] : cases) {
    SCOPED_TRACE(text);
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    req.effect_type = type;
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    // No batch is set yet, so this run submits its own work and gives the reference result.
    auto alone = effects::execute_effect_resident(req);
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(alone->kind, effects::ResidentOutcomeKind::frame);

    // The same request is used again with nothing changed but the batch, so a difference in the
    // pixels can come only from recording into it.
    ResidentBatch batch;
    req.batch = &batch;
    auto batched = effects::execute_effect_resident(req);
    ASSERT_TRUE(batched) << batched.error();
    ASSERT_EQ(batched->kind, effects::ResidentOutcomeKind::frame);
    // Together the three checks describe a pass that is recorded but still waiting: one pass
    // counted, no submission made, and an encoder left open for whoever owns the batch.
    EXPECT_EQ(batch.pass_count, 1u);
    EXPECT_EQ(batch.submissions, 0u);
    EXPECT_TRUE(batch.encoder);
    // Until this call the output buffer exists but the pass that fills it has not run, so a
    // readback placed earlier would not see the warp.
    submit_resident_batch(*ctx, batch);

    const uint32_t ow = alone->frame.width, oh = alone->frame.height;
    ASSERT_EQ(batched->frame.width, ow);
    ASSERT_EQ(batched->frame.height, oh);
    const LayerBuffer* a = effects::layer_buffer_of(alone->frame);
    const LayerBuffer* b = effects::layer_buffer_of(batched->frame);
    auto want = read_back_layer_buffer(*ctx, *a, a->size(), ow, oh);
    auto got = read_back_layer_buffer(*ctx, *b, b->size(), ow, oh);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(*got, *want);
  }
}

// A region field limits the warp on the resident path as on the CPU-visible one: where the
// field is 0 the input shows through, where it is full the warp, between them a blend.
TEST(WarpResidentArms, TheRegionFieldBlendsTheWarpOverItsInput) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  std::vector<uint8_t> field(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    // The field has three vertical bands: columns 0 to 13 are 0, columns 14 to 25 are 128, which
    // is about 0.502 once divided by 255, and the rest are full.
    for (uint32_t x = 0; x < w; ++x) field[size_t{y} * w + x] = x < 14 ? 0 : x < 26 ? 128 : 255;
  }
  // The resident path takes the field as floats from 0 to 1 in a GPU buffer, while the dispatched
  // path takes the bytes with their width and height. Both are made from the same array so that
  // the two results can be compared.
  std::vector<float> values(field.size());
  for (size_t i = 0; i < field.size(); ++i) values[i] = field[i] / 255.0f;
  struct Case {
    const char* type;
    const char* kind;
    const char* params;
  };
  const Case cases[] = {{"distortion", "swirl", R"({"effectType":"swirl","swirlAngle":120})"},
                        {"pixel_stretch", "pixel_stretch", R"({})"}};
  for (const Case& c : cases) {
    const json::Value params = json::parse(c.params).value();
    effects::ResolvedResidentEffectFields resident_fields;
    // The plan names the warp the fields belong to, which for the distortion case is the kind
    // "swirl" and not the request type. The same plan is copied to the CPU-visible fields below.
    resident_fields.plan.kind = c.kind;
    resident_fields.fields["regionField"] = effects::ResidentEffectField{
        std::make_shared<const LayerBuffer>(upload_scalar_field(*ctx, values))};
    effects::ResolvedEffectFields cpu_fields;
    cpu_fields.plan = resident_fields.plan;
    cpu_fields.fields["regionField"] = effects::ResolvedEffectField{field, w, h};

    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = c.type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    cpu_req.resolved_fields = &cpu_fields;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();

    // The dispatched result is computed once and serves as the reference for both resident runs,
    // the one that submits itself and the one that goes through a batch.
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (batched ? " into the open batch" : " alone"));
      effects::ResidentRequest req;
      req.effect_type = c.type;
      req.input = effects::resident_frame_of(
          std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
      req.parameters = &params;
      req.resolved_fields = &resident_fields;
      ResidentBatch batch;
      // The batch is declared in either case but attached only for the second run; left
      // unattached, it stays empty and is not submitted.
      if (batched) req.batch = &batch;
      auto out = effects::execute_effect_resident(req);
      ASSERT_TRUE(out) << out.error();
      ASSERT_EQ(out->kind, effects::ResidentOutcomeKind::frame);
      if (batched) submit_resident_batch(*ctx, batch);
      const LayerBuffer* b = effects::layer_buffer_of(out->frame);
      auto got = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), frame.size());
      size_t changed = 0;
      for (size_t i = 0; i < got->size(); ++i) {
        // Four bytes make a pixel, and the remainder by the width gives its column: byte 220
        // belongs to pixel 55, which is column 15 of row 1.
        const uint32_t x = static_cast<uint32_t>(i / 4 % w);
        if (x < 14) {
          // Where the field is 0 the input has to come through exactly, with no rounding from the
          // blend.
          ASSERT_EQ((*got)[i], frame[i]) << "byte " << i;
        }
        // Elsewhere the blend may round differently on the two routes, so one level of difference
        // is accepted.
        ASSERT_NEAR((*got)[i], visible->pixels[i], 1) << "byte " << i;
        if ((*got)[i] != frame[i]) ++changed;
      }
      // At least one byte must differ from the input, or a field that switched the warp off
      // everywhere would pass.
      EXPECT_GT(changed, 0u);
    }
  }
}

// An uploaded map reaches texture displacement through the application's asset lookup: the
// resident pass and the dispatched effect read the same map and agree; an id the store does
// not hold, or no lookup at all, reads the frame's own channel instead.
TEST(WarpResidentArms, TextureDisplacementReadsTheUploadedMapOfTheAssetStore) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  auto map = std::make_shared<image::RgbaFrame>();
  map->width = 7;
  map->height = 5;
  // The map is 7x5, unlike the 40x30 frame it displaces. Its values jump from pixel to pixel: i =
  // 5 gives 265 % 256 = 9, stored as 9, 246, 9 and an alpha of 255.
  for (uint32_t i = 0; i < map->width * map->height; ++i) {
    const uint8_t v = static_cast<uint8_t>((i * 53) % 256);
    map->pixels.insert(map->pixels.end(), {v, static_cast<uint8_t>(255 - v), v, 255});
  }
  // The lookup captures the shared pointer by value, so the map lives as long as the handle, and
  // answers any id but "map-1" with null.
  effects::AppHandle app({}, [map](std::string_view id) -> std::shared_ptr<const image::RgbaFrame> {
    return id == "map-1" ? map : nullptr;
  });
  // Runs one parameter text on both routes with the same handle, checks that they agree and
  // returns the resident pixels for comparison between runs. It uses EXPECT because the ASSERT
  // macros return without a value, which a lambda that returns a vector cannot do.
  auto run = [&](const char* text, effects::AppHandle* handle) {
    const json::Value params = json::parse(text).value();
    effects::ResidentRequest req;
    req.effect_type = "distortion";
    req.app = handle;
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    EXPECT_TRUE(out && out->kind == effects::ResidentOutcomeKind::frame) << text;
    std::vector<uint8_t> resident;
    if (out && out->kind == effects::ResidentOutcomeKind::frame) {
      const LayerBuffer* b = effects::layer_buffer_of(out->frame);
      // A failed readback becomes an empty vector, which then fails the comparison with the
      // dispatched pixels instead of throwing here.
      resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h).value_or(std::vector<uint8_t>{});
    }
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = "distortion";
    cpu_req.app = handle;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    EXPECT_TRUE(visible) << (visible ? "" : visible.error());
    EXPECT_EQ(resident, visible ? visible->pixels : std::vector<uint8_t>{}) << text;
    return resident;
  };
  const char* with_map =
      R"({"effectType":"texture_displacement","mapSource":"asset","assetId":"map-1","strength":9})";
  const char* unknown_map =
      R"({"effectType":"texture_displacement","mapSource":"asset","assetId":"other","strength":9})";
  const auto mapped = run(with_map, &app);
  // The parameters still name "map-1", but without a handle there is nothing to look it up in, so
  // this is the reference for the fallback to the frame's own channel.
  const auto own_channel = run(with_map, nullptr);
  EXPECT_NE(mapped, own_channel);
  EXPECT_NE(mapped, frame);
  // An id the lookup does not know must give the same pixels as having no lookup, so the two
  // fallbacks are one.
  EXPECT_EQ(run(unknown_map, &app), own_channel);
}

// An uploaded map beyond one storage binding: the resident arm declines and the dispatched
// effect displaces with the CPU kernel, where the resident pass used to bind the map through
// a bind group the device rejects and answer a transparent frame.
TEST(WarpResidentArms, TextureDisplacementMapBeyondTheLargestBindingLeavesTheGpu) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = largest_storage_binding(*ctx);
  const uint32_t mw = 4096;
  // This is the smallest row count whose bytes exceed the limit. A row takes 4096 * 4 = 16384
  // bytes, so a limit of 134217728 gives 8192 + 1 = 8193 rows, one row too many.
  const uint64_t rows = limit / (uint64_t{mw} * 4) + 1;
  // The map is held in ordinary memory, so the test is skipped on devices whose limit would
  // require more than 2^29 bytes, or 512 MiB.
  if (rows * mw * 4 > (uint64_t{1} << 29)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a map";
  }
  auto map = std::make_shared<image::RgbaFrame>();
  map->width = mw;
  map->height = static_cast<uint32_t>(rows);
  map->pixels.resize(size_t{map->width} * map->height * 4);
  for (size_t i = 0; i < map->pixels.size(); ++i) {
    // Alpha is 255 and the colour bytes vary with both pixel and channel: for i = 5, pixel 1 and
    // channel 1, the value is 37 + 91 = 128.
    map->pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((i / 4 * 37 + i % 4 * 91) % 256);
  }
  effects::AppHandle app({}, [map](std::string_view id) -> std::shared_ptr<const image::RgbaFrame> {
    return id == "map-1" ? map : nullptr;
  });
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  const json::Value params =
      json::parse(
          R"({"effectType":"texture_displacement","mapSource":"asset","assetId":"map-1","strength":9})")
          .value();
  effects::ResidentRequest req;
  req.effect_type = "distortion";
  req.app = &app;
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
  req.parameters = &params;
  auto resident = effects::execute_effect_resident(req);
  ASSERT_TRUE(resident) << resident.error();
  // Declining is a successful outcome of another kind, not an error, which is why the result
  // itself is asserted first.
  EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);

  effects::DispatchRequest cpu_req;
  cpu_req.effect_type = "distortion";
  cpu_req.app = &app;
  cpu_req.pixels = frame;
  cpu_req.width = w;
  cpu_req.height = h;
  cpu_req.parameters = &params;
  auto visible = effects::dispatch_effect(cpu_req);
  ASSERT_TRUE(visible) << visible.error();
  // The struct repeats the three values given in the JSON and leaves the others at their defaults,
  // so the direct kernel call below works from the same settings as the dispatched effect.
  effects::TextureDisplacementParameters p;
  p.mapSource = "asset";
  p.assetId = "map-1";
  p.strength = 9;
  const auto r = effects::resolve_texture_displacement_params(p, w, h).value();
  const effects::DisplacementMap view{map->width, map->height, map->pixels};
  std::vector<uint8_t> want(frame.size());
  for (uint32_t y = 0; y < h; ++y) {
    // The kernel fills one output row per call, so it gets the slice of w * 4 bytes that starts at
    // row y, while the source and the map are passed whole.
    effects::texture_displacement_kernel(
        y, std::span(want).subspan(size_t{y} * w * 4, size_t{w} * 4), frame, w, h, r, view);
  }
  // The expected picture must itself be displaced; otherwise an effect that returned its input
  // would match it.
  ASSERT_NE(want, frame);
  EXPECT_EQ(visible->pixels, want);
}

// An arm that submits an encoder of its own, given the walk's batch with a pass still
// recorded that writes its input, sees that pass's output: the batch goes first.
TEST(WarpResidentArms, AnArmWithItsOwnEncoderReadsWhatTheOpenBatchWrites) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 40, h = 30;
  const auto frame = ramp_frame(w, h);
  const json::Value swirl = json::parse(R"({"effectType":"swirl","swirlAngle":90})").value();
  const json::Value pixelate =
      json::parse(R"({"effectType":"pixelate","blockWidth":4,"blockHeight":4})").value();
  // Runs one effect on a resident frame and returns the output frame, so that calls can be
  // chained. A null batch lets the effect submit its own work; an outcome without a value gives an
  // empty frame after the failed expectation.
  auto run = [&](const char* type, const json::Value& params, const effects::ResidentFrame& in,
                 ResidentBatch* batch) {
    effects::ResidentRequest req;
    req.effect_type = type;
    req.input = in;
    req.parameters = &params;
    req.batch = batch;
    auto out = effects::execute_effect_resident(req);
    EXPECT_TRUE(out && out->kind == effects::ResidentOutcomeKind::frame) << type;
    return out ? out->frame : effects::ResidentFrame{};
  };
  const auto input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), w, h);
  // The reference chain uses no batch: the inner swirl is finished and submitted before the
  // pixelate arm is called with its output.
  const auto apart =
      run("data_corruption", pixelate, run("distortion", swirl, input, nullptr), nullptr);
  ResidentBatch batch;
  const auto swirled = run("distortion", swirl, input, &batch);
  ASSERT_TRUE(batch.encoder);  // the swirl is recorded, not yet submitted
  // The input of this call is a buffer that the recorded swirl has yet to fill. If the arm
  // submitted its own encoder ahead of the batch, it would pixelate a buffer without the swirl in
  // it, and the comparison at the end would fail.
  const auto together = run("data_corruption", pixelate, swirled, &batch);
  // Anything still recorded in the batch has to run before the two results are read back.
  submit_resident_batch(*ctx, batch);
  const LayerBuffer* a = effects::layer_buffer_of(apart);
  const LayerBuffer* b = effects::layer_buffer_of(together);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  auto want = read_back_layer_buffer(*ctx, *a, a->size(), w, h);
  auto got = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
  ASSERT_TRUE(want && got);
  EXPECT_EQ(*got, *want);
}

}  // namespace
}  // namespace quorvane::gpu
