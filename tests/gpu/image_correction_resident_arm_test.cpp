// The image-correction effect through execute_effect_resident on lavapipe, against the
// CPU-visible dispatch of the same parameters: every stage the GPU program runs, alone and
// all together, and the cases the arm declines or hands back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using testing::kTwinSizes;
using testing::ramp_frame;

// The bytes stay empty unless the outcome is a frame, so a test must look at the outcome before it
// compares them.
struct Resident {
  effects::ResidentResult outcome;
  std::vector<uint8_t> bytes;  // the new frame, read back
};

// Uploads the frame into a layer buffer, runs the effect on it and reads back what it drew. The
// request holds a pointer to the parameters, so they must live until the call returns; a temporary
// passed as the argument does.
Resident run_resident(const GpuContext& ctx, const json::Value& params,
                      const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
  effects::ResidentRequest req;
  req.effect_type = "image_correction";
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(ctx, frame)), w, h);
  req.parameters = &params;
  Resident run{effects::execute_effect_resident(req), {}};
  // The outcome is tested for an error first, since its kind can be read only on success. Results
  // that draw nothing new are not read back.
  if (run.outcome && run.outcome->kind == effects::ResidentOutcomeKind::frame) {
    const LayerBuffer* b = effects::layer_buffer_of(run.outcome->frame);
    auto bytes = read_back_layer_buffer(ctx, *b, b->size(), w, h);
    // A failed readback marks the test as failed but does not stop it; the bytes then stay empty
    // and the size check in the caller ends the test.
    EXPECT_TRUE(bytes) << bytes.error();
    if (bytes) run.bytes = std::move(*bytes);
  }
  return run;
}

// Sends the same parameter object through the dispatch that takes and returns pixels. On failure
// it records the error and returns an empty frame, which cannot match a drawn one in size.
std::vector<uint8_t> run_cpu(const json::Value& params, const std::vector<uint8_t>& frame,
                             uint32_t w, uint32_t h) {
  effects::DispatchRequest req;
  req.effect_type = "image_correction";
  req.pixels = frame;
  req.width = w;
  req.height = h;
  req.parameters = &params;
  auto out = effects::dispatch_effect(req);
  EXPECT_TRUE(out) << out.error();
  return out ? out->pixels : std::vector<uint8_t>{};
}

// Text that does not parse fails the test but still yields a default value, so the caller goes on
// and may report a second failure that follows from the first.
json::Value params_of(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Uses the JSON form of the settings, so parsing and clamping are compared along with the pixel
// work, at each of the shared test sizes.
TEST(ImageCorrectionResidentArm, EveryStageMatchesTheCpuPath) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // One stage at a time: the GPU's pow and reordered sums move a value by at most one step
  // before its rounding. Every stage at once: such a step taken early grows through the
  // later stages' gains (contrast, levels, saturation) to at most two.
  struct Case {
    const char* params;
    // Applies to the cases that give no number; just the combined case at the end of the table
    // sets 2.
    int tolerance = 1;
  };
  // Some records are there for their edges: brightness -150, levels with black 200 above white 100
  // and gamma 0, and a straight curve from 0,0 to 255,255. That curve changes nothing, so it must
  // not keep the contrast beside it off the GPU. The last record is one JSON object split over
  // adjacent literals, which the compiler joins, so the commas at their ends belong to the JSON.
  const Case cases[] = {
      {R"({"brightnessContrast":{"brightness":30,"contrast":40}})"},
      {R"({"brightnessContrast":{"brightness":-150,"contrast":-60}})"},
      {R"({"exposure":{"exposure":0.7,"offset":12}})"},
      {R"({"exposure":{"exposure":-1.5,"offset":0}})"},
      {R"({"levels":{"channel":"rgb","inBlack":20,"inWhite":230,"gamma":1.6,"outBlack":10,"outWhite":240}})"},
      {R"({"levels":{"channel":"g","inBlack":40,"inWhite":200,"gamma":0.8,"outBlack":0,"outWhite":255}})"},
      {R"({"levels":{"channel":"b","inBlack":200,"inWhite":100,"gamma":0}})"},
      {R"({"shadowsHighlights":{"shadows":60,"highlights":-40}})"},
      {R"({"channelMixer":{"outputRed":{"red":80,"green":30,"blue":-10,"constant":5}}})"},
      {R"({"channelMixer":{"monochrome":true,"outputMono":{"red":30,"green":50,"blue":20,"constant":-4}}})"},
      {R"({"blackAndWhite":{"reds":70,"blues":5}})"},
      {R"({"blackAndWhite":{"tintRed":200,"tintGreen":150,"tintBlue":90,"tintStrength":0.6}})"},
      {R"({"hueSaturation":{"hue":40,"saturation":30,"lightness":-20}})"},
      {R"({"hueSaturation":{"band":"reds","hue":-120,"saturation":-100,"lightness":50}})"},
      {R"({"colorBalance":{"midtones":{"cyanRed":30,"magentaGreen":-20,"yellowBlue":10}}})"},
      {R"({"colorBalance":{"shadows":{"cyanRed":-50},"highlights":{"yellowBlue":40},"preserveLuminosity":false}})"},
      {R"({"selectiveColor":{"reds":{"cyan":-40,"magenta":20,"yellow":10,"black":5},"neutrals":{"cyan":10,"yellow":-10},"blacks":{"black":30},"whites":{"magenta":-20}}})"},
      {R"({"vibrance":{"vibrance":60}})"},
      {R"({"vibrance":{"vibrance":-40,"saturation":25}})"},
      {R"({"photoFilter":{"density":50}})"},
      {R"({"photoFilter":{"density":80,"tintRed":20,"tintGreen":120,"tintBlue":250,"preserveLuminosity":false}})"},
      {R"({"curves":{"channel":"rgb","points":[{"x":0,"y":0},{"x":255,"y":255}]},"brightnessContrast":{"contrast":20}})"},
      // Every stage at once.
      {R"({"exposure":{"exposure":0.3,"offset":4},"levels":{"inBlack":10,"inWhite":245,"gamma":1.1},)"
      R"("brightnessContrast":{"brightness":10,"contrast":15},"shadowsHighlights":{"shadows":20,"highlights":-10},)"
      R"("channelMixer":{"outputGreen":{"red":10,"green":90,"blue":0,"constant":0}},)"
      R"("hueSaturation":{"hue":15,"saturation":10},"colorBalance":{"midtones":{"cyanRed":10}},)"
      R"("selectiveColor":{"blues":{"cyan":20}},"vibrance":{"vibrance":20},"photoFilter":{"density":25}})",
       2},
  };
  for (testing::FrameSize s : kTwinSizes) {
    const auto frame = ramp_frame(s.width, s.height);
    for (const Case& c : cases) {
      const char* text = c.params;
      const json::Value params = params_of(text);
      const Resident r = run_resident(*ctx, params, frame, s.width, s.height);
      ASSERT_TRUE(r.outcome) << text << ": " << r.outcome.error();
      // A declined or unchanged result would leave no bytes to compare, so each record in the
      // table has to draw.
      ASSERT_EQ(r.outcome->kind, effects::ResidentOutcomeKind::frame) << text;
      const auto want = run_cpu(params, frame, s.width, s.height);
      // Must come before the loops, which index the resident bytes by the length of the CPU
      // result.
      ASSERT_EQ(r.bytes.size(), want.size()) << text;
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        // Widened to int so that a difference such as 3 - 5 gives -2 before the absolute value is
        // taken.
        worst = std::max(worst, std::abs(int(want[i]) - int(r.bytes[i])));
      }
      EXPECT_LE(worst, c.tolerance) << text << " at " << s.width << "x" << s.height;
      // Checked against the input frame and without tolerance: no stage may touch alpha.
      for (size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(r.bytes[i], frame[i]) << "alpha";
    }
  }
}

// Tells apart three ways of not drawing: declined, nothing to do, and an error.
TEST(ImageCorrectionResidentArm, CurvesDeclineNeutralRecordsPassThroughBadRecordsFail) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const auto frame = ramp_frame(8, 8);
  struct Case {
    const char* params;
    effects::ResidentOutcomeKind kind;
  };
  // A curve that leaves the diagonal is declined, be it at a middle point (128 to 160) or at the
  // end (255 to 250), and it takes the brightness stage beside it along. An empty record and one
  // with brightness 0.0001 count as no change.
  const Case cases[] = {
      {R"({"curves":{"points":[{"x":0,"y":0},{"x":128,"y":160},{"x":255,"y":255}]}})",
       effects::ResidentOutcomeKind::not_resident},
      {R"({"curves":{"points":[{"x":0,"y":0},{"x":255,"y":250}]},"brightnessContrast":{"brightness":5}})",
       effects::ResidentOutcomeKind::not_resident},
      {"{}", effects::ResidentOutcomeKind::unchanged},
      {R"({"brightnessContrast":{"brightness":0.0001,"contrast":0},"photoFilter":{"density":0}})",
       effects::ResidentOutcomeKind::unchanged},
  };
  for (const Case& c : cases) {
    const Resident r = run_resident(*ctx, params_of(c.params), frame, 8, 8);
    // Declining is a successful outcome with its own kind, not an error.
    ASSERT_TRUE(r.outcome) << c.params << ": " << r.outcome.error();
    EXPECT_EQ(r.outcome->kind, c.kind) << c.params;
  }
  // A string in place of a number has to fail the whole call, not fall back to a default or to the
  // CPU path.
  const Resident bad =
      run_resident(*ctx, params_of(R"({"brightnessContrast":{"brightness":"x"}})"), frame, 8, 8);
  ASSERT_FALSE(bad.outcome);
  // Compares just the start of the message, so the detail after it may change.
  EXPECT_TRUE(bad.outcome.error().starts_with("Invalid image correction parameters: "))
      << bad.outcome.error();
}

}  // namespace
}  // namespace quorvane::gpu
