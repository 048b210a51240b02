// The particle, sonification and AI media rows of the CPU-visible dispatch.
#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

// Builds a 4 x 4 frame of 64 equal bytes and sends it through dispatch_effect. The request holds a
// pointer to the local JSON value, so it must not be kept after the call.
std::expected<CpuFrame, std::string> dispatch(std::string_view type, const char* params) {
  static const std::vector<uint8_t> pixels(4 * 4 * 4, 90);
  const json::Value value = json::Value::parse(params);
  DispatchRequest req;
  req.effect_type = type;
  req.pixels = pixels;
  req.width = 4;
  req.height = 4;
  req.parameters = &value;
  return dispatch_effect(req);
}

TEST(ParticleArms, RowsReachTheirModules) {
  // Two rows fail on the mode name, four on reading the parameters, and the pyro row only after
  // parsing, for lack of a GPU, so it expects a process without one.
  const struct {
    const char* type;
    const char* params;
    const char* error_start;
  } cases[] = {
      {"particle", R"({"effectType":"Scatter"})", "Unknown particle sub-mode: Scatter"},
      {"particle", R"({"density":"thick"})", "Invalid particle parameters: "},
      {"particle", R"({"effectType":"pyro"})", "Pyro requires a GPU adapter: "},
      {"sonification", R"({"effectType":"reverb"})", "Unknown effect type: reverb"},
      {"sonification", R"({})", "Invalid sonification parameters: "},
      {"ai_image", R"({"sourceKind":7})", "Invalid AI media parameters: "},
      {"ai_video", R"({"sourceKind":"film"})", "Invalid AI media parameters: "},
  };
  // Only the start is compared because the tail carries details from the reader or the GPU
  // context.
  for (const auto& c : cases) {
    const auto out = dispatch(c.type, c.params);
    ASSERT_FALSE(out) << c.type << " " << c.params;
    EXPECT_TRUE(out.error().starts_with(c.error_start)) << c.type << ": " << out.error();
  }
  // Without an effectType the particle row falls back to scatter, and a zero throw returns the
  // source bytes.
  const auto scattered = dispatch("particle", R"({"scatterAmount":0})");
  ASSERT_TRUE(scattered) << scattered.error();
  EXPECT_EQ(scattered->pixels, std::vector<uint8_t>(64, 90));
}

}  // namespace
}  // namespace quorvane::effects
