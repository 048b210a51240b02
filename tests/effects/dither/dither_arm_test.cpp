/*
 * Sends dither and gradient map requests through dispatch_effect to show that the effect type, and
 * for "texture" the effectType inside the parameters, leads to the right code. A 2 x 1 frame is
 * enough: 127 and 128 lie on either side of the midpoint, and the alphas 9 and 200 must come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/dither/dither.h"
#include "effects/dispatch/effect_dispatch.h"
#include "json/record.h"

namespace quorvane::effects {
namespace {

// The editor's arm table reaches the dither as a sub-kind of "texture" and the gradient map
// as an effect type of its own; the record errors carry the effect's prefix.
TEST(DitherArms, ReachedThroughTheDispatchTable) {
  // The first hook answers false and the other two are null, so the expected bytes are those of a
  // run without a GPU.
  const DitherGpuHooks none{[] { return false; }, nullptr, nullptr};
  set_dither_gpu_hooks(&none);
  const std::vector<uint8_t> px = {127, 128, 0, 9, 255, 255, 255, 200};
  const struct {
    const char* type;
    const char* params;
    std::vector<uint8_t> want;
    const char* error;
  } cases[] = {
      {"texture", R"({"effectType":"dither","method":"none"})", {0, 255, 0, 9, 255, 255, 255, 200}, ""},
      {"texture", R"({"effectType":"dither","method":"Ordered"})", {}, "Unknown dither method: Ordered"},
      {"texture", R"({"effectType":"dither","levels":"many"})", {}, "Invalid dither parameters: "},
      {"gradient_map", R"({"preset":"duotone","colorSpace":"rgb"})", {119, 119, 119, 9, 255, 255, 255, 200}, ""},
      {"gradient_map", R"({"strength":"full"})", {}, "Invalid gradient map parameters: "},
  };
  for (const auto& c : cases) {
    const auto params = json::parse(c.params).value();
    DispatchRequest req;
    req.effect_type = c.type;
    req.pixels = px;
    req.width = 2;
    req.height = 1;
    req.canvas_width = 2;
    req.canvas_height = 1;
    req.parameters = &params;
    const auto out = dispatch_effect(req);
    // An empty want marks a row that must fail.
    if (c.want.empty()) {
      ASSERT_FALSE(out) << c.params;
      // Only the start is compared, since what follows the prefix is the record reader's own
      // wording; rfind from position 0 tests exactly that.
      EXPECT_EQ(out.error().rfind(c.error, 0), 0u) << out.error();
    } else {
      ASSERT_TRUE(out) << c.params << " " << out.error();
      EXPECT_EQ(out->pixels, c.want) << c.params;
    }
  }
  set_dither_gpu_hooks(nullptr);
}

}  // namespace
}  // namespace quorvane::effects
