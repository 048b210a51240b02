// The viewport update's checks, in their order, with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "native_present/viewport_validation.h"

namespace quorvane::native_present {
namespace {

NativeViewportPayload valid() {
  NativeViewportPayload p;
  p.surfaceX = 10;
  p.surfaceY = -20;
  p.surfaceWidth = 800;
  p.surfaceHeight = 600;
  p.x = -100.5;
  p.y = -50;
  p.width = 400;
  p.height = 300;
  p.checkerA = {1, 1, 1, 1};
  p.checkerB = {0.8f, 0.8f, 0.8f, 1};
  p.checkerCell = 8;
  p.background = {0.1f, 0.1f, 0.1f, 1};
  p.gridColor = {1, 1, 1, 0.2f};
  p.gridSpacing = 32;
  p.gridLineWidth = 1;
  return p;
}

TEST(EditorViewportValidation, EachFieldWithItsText) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::function<void(NativeViewportPayload&)> change;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"valid", [](auto&) {}, std::nullopt},
      {"x min", [](auto& p) { p.surfaceX = -2147483648.0; }, std::nullopt},
      {"x below i32", [](auto& p) { p.surfaceX = -2147483649.0; },
       "editor viewport surface x must be an integral i32 physical pixel"},
      {"y fraction", [](auto& p) { p.surfaceY = 0.5; },
       "editor viewport surface y must be an integral i32 physical pixel"},
      {"width fraction", [](auto& p) { p.surfaceWidth = 1920.5; },
       "editor viewport surface width must be a positive integral physical pixel extent"},
      {"height 0", [](auto& p) { p.surfaceHeight = 0; },
       "editor viewport surface height must be a positive integral physical pixel extent"},
      {"height above i32", [](auto& p) { p.surfaceHeight = 2147483648.0; },
       "editor viewport surface height must be a positive integral physical pixel extent"},
      {"canvas x", [&](auto& p) { p.x = nan; }, "editor viewport canvas x must be finite"},
      {"canvas height", [&](auto& p) { p.height = inf; }, "editor viewport canvas height must be finite"},
      {"canvas extent", [](auto& p) { p.width = 0; }, "editor viewport canvas extent must be positive"},
      {"checker cell", [](auto& p) { p.checkerCell = 0; }, "editor viewport checker cell must be positive"},
      {"grid spacing", [&](auto& p) { p.gridSpacing = nan; },
       "editor viewport grid spacing must be positive"},
      {"line -0", [](auto& p) { p.gridLineWidth = -0.0; }, std::nullopt},
      {"line 0", [](auto& p) { p.gridLineWidth = 0; }, std::nullopt},
      {"line negative", [](auto& p) { p.gridLineWidth = -0.001; },
       "editor viewport grid line width must be non-negative"},
      {"checker A alpha", [](auto& p) { p.checkerA[3] = 1.0001f; },
       "editor viewport checker A color components must be within [0, 1]"},
      {"checker B -0", [](auto& p) { p.checkerB[0] = -0.0f; }, std::nullopt},
      {"background", [](auto& p) { p.background[1] = -0.01f; },
       "editor viewport background color components must be within [0, 1]"},
      {"grid nan", [](auto& p) { p.gridColor[2] = std::nanf(""); },
       "editor viewport grid color components must be within [0, 1]"},
      // The first failure in the checks' order is the answer.
      {"order", [](auto& p) {
         p.gridLineWidth = -1;
         p.surfaceHeight = 0.5;
       },
       "editor viewport surface height must be a positive integral physical pixel extent"},
  };
  for (const Case& c : cases) {
    NativeViewportPayload p = valid();
    c.change(p);
    EXPECT_EQ(validate_editor_viewport(p), c.error) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::native_present
