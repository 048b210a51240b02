/*
 * Checks the text-bounds event: the fingerprint of the parameters, the JSON payload with sizes
 * relative to the frame, and the emit call that builds that payload and hands it to a sender. A
 * missing measurement still gives a payload, with zeros and an empty fingerprint.
 */
#include "effects/text/text_bounds.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace quorvane::effects;

// Sets only three fields; the other values in the fingerprint are the record's defaults.
TextParameters hi() {
  TextParameters p;
  p.text = "Hi";
  p.fontFamily = "DejaVu Sans";
  p.fontSizePx = 32.0f;
  return p;
}

TEST(TextBounds, PayloadTable) {
  const std::string fp =
      "Hi\tDejaVu Sans\t32.0000\tpx\t0.0000\tfalse\t400\t1.2000\tnone\tleft\tfalse\tfalse\t0.0000";
  EXPECT_EQ(text_params_fingerprint(hi()), fp);
  // Width and height are divided by the frame's, the baseline by the text height: 1000/500 = 2,
  // 50/100 = 0.5, 40/50 = 0.8. In the third row 2500/500 = 5 is cut to 4, and a zero text height
  // gives baseline 0. In the last, 0.3/0.1 is cut to 1.
  struct Case {
    uint32_t w, h;
    std::optional<TextMeasurement> m;
    std::string numbers;
  } cases[] = {
      {500, 100, std::nullopt,
       R"("contentWidthNorm":0,"contentHeightNorm":0,"baselineNorm":0,"hasMeasurement":false,"paramsFingerprint":"")"},
      {500, 100, TextMeasurement{1000, 50, 40},
       R"("contentWidthNorm":2,"contentHeightNorm":0.5,"baselineNorm":0.8,"hasMeasurement":true,"paramsFingerprint":")" +
           std::string("Hi\\tDejaVu "
                       "Sans\\t32.0000\\tpx\\t0.0000\\tfalse\\t400\\t1."
                       "2000\\tnone\\tleft\\tfalse\\tfalse\\t0.0000\"")},
      {500, 0, TextMeasurement{2500, 0, 3},  // clamped; a zero height counts as 1
       R"("contentWidthNorm":4,"contentHeightNorm":0,"baselineNorm":0,"hasMeasurement":true,"paramsFingerprint":")" +
           std::string("Hi\\tDejaVu "
                       "Sans\\t32.0000\\tpx\\t0.0000\\tfalse\\t400\\t1."
                       "2000\\tnone\\tleft\\tfalse\\tfalse\\t0.0000\"")},
      {3, 3, TextMeasurement{1, 0.1f, 0.3f},
       R"("contentWidthNorm":0.33333334,"contentHeightNorm":0.033333335,"baselineNorm":1,"hasMeasurement":true,"paramsFingerprint":")" +
           std::string("Hi\\tDejaVu "
                       "Sans\\t32.0000\\tpx\\t0.0000\\tfalse\\t400\\t1."
                       "2000\\tnone\\tleft\\tfalse\\tfalse\\t0.0000\"")},
  };
  for (const auto& c : cases) {
    // The quote in the id checks that it is escaped.
    EXPECT_EQ(text_bounds_payload("fx\"1", c.w, c.h, hi(), c.m),
              "{\"effectId\":\"fx\\\"1\"," + c.numbers + "}");
  }
}

TEST(TextBounds, EmitsOnceAndSwallowsFailures) {
  std::string event, payload;
  emit_text_bounds(
      [&](std::string_view e, std::string_view p) {
        event = e;
        payload = p;
      },
      "fx", 10, 10, hi(), std::nullopt);
  EXPECT_EQ(event, "quorvane:text-bounds");
  EXPECT_NE(payload.find("\"hasMeasurement\":false"), std::string::npos);
  emit_text_bounds([](std::string_view, std::string_view) { throw std::runtime_error("gone"); },
                   "fx", 10, 10, hi(), std::nullopt);  // dropped silently
}

}  // namespace
