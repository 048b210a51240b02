// The viewport update's checks, in their order, with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "native_present/frame_commands.h"
#include "native_present/viewport_validation.h"

namespace quorvane::native_present {
namespace {

// Two tests cover the viewport update: one on the validation alone, one on the whole command call.
// The first starts from a payload that passes, changes it and compares the validator's answer with
// the exact expected text. The second sends JSON through the command and looks in the mailbox to
// see whether an update was posted. Its calls build on each other, since the session and the nonce
// admitted earlier decide what happens to later ones.
NativeViewportPayload valid() {
  NativeViewportPayload p;
  p.surfaceX = 10;
  p.surfaceY = -20;
  p.surfaceWidth = 800;
  p.surfaceHeight = 600;
  // The canvas origin may be negative and fractional, unlike the surface origin, which must hold
  // whole pixels.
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
    // Holds capturing lambdas too: some cases take nan and inf from the enclosing scope.
    std::function<void(NativeViewportPayload&)> change;
    // Empty when the changed payload must still pass.
    std::optional<std::string> error;
  };
  // Limits are tried from both sides: surface x passes at -2147483648 and fails one lower.
  // Negative zero passes because -0.0 < 0 is false. The NaN cases matter because a plain "<= 0"
  // test is false for NaN and would let it through.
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
         // Set first but checked later, so the expected text follows the validator's order and not
         // the order of assignment.
         p.gridLineWidth = -1;
         p.surfaceHeight = 0.5;
       },
       "editor viewport surface height must be a positive integral physical pixel extent"},
  };
  for (const Case& c : cases) {
    // A fresh payload for each case keeps one change from leaking into the next.
    NativeViewportPayload p = valid();
    c.change(p);
    EXPECT_EQ(validate_editor_viewport(p), c.error) << c.what;
  }
}

// The unknown key "extra" must be ignored, as this object is accepted below.
constexpr const char* kObject =
    R"({"surfaceX":1,"surfaceY":2,"surfaceWidth":800,"surfaceHeight":600,"x":-100,"y":-50,)"
    R"("width":400,"height":300,"devicePixelRatio":2,"checkerA":[1,1,1,1],"checkerB":[0,0,0,1],)"
    R"("checkerCell":8,"background":[0,0,0,1],"gridColor":[1,1,1,0.5],"gridSpacing":32,)"
    R"("gridLineWidth":1,"extra":true})";
// The same sixteen fields by position, without names: the fifth element, -100, is x and the ninth
// is devicePixelRatio.
constexpr const char* kArray =
    "[1,2,800,600,-100,-50,400,300,2,[1,1,1,1],[0,0,0,1],8,[0,0,0,1],[1,1,1,0.5],32,1]";

TEST(SetNativePresentViewport, ReadsBothFormsAndPostsOnlyAdmittedUpdates) {
  NativePresentation presentation(std::make_shared<NativePresentMailbox>());
  {
    // The session begins under the lifecycle mutex, and the inner scope releases it before the
    // mailbox is bound.
    std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
    begin_identity_session(presentation.identity, 5);
  }
  ASSERT_TRUE(rebind_native_present_mailbox(presentation, 5));
  // The payload is spliced in as raw JSON, so incomplete or repeated fields reach the command's
  // own parser.
  auto call = [&](std::string payload, int session, int nonce) {
    shell::CommandCall c("set_native_present_viewport", "main",
                         R"({"payload":)" + payload + R"(,"expectedSession":)" +
                             std::to_string(session) + R"(,"handoffNonce":)" +
                             std::to_string(nonce) + "}");
    return set_native_present_viewport_call(presentation, c);
  };
  // A dropped update returns the same value as a posted one, so only the mailbox tells them apart.
  EXPECT_EQ(call(kObject, 6, 1), json::Value());  // another session: dropped
  EXPECT_FALSE(presentation.mailbox()->summary().viewport_pending);
  EXPECT_EQ(call(kObject, 5, 2), json::Value());
  auto work = presentation.mailbox()->take();
  ASSERT_TRUE(work && work->viewport);
  EXPECT_EQ(work->viewport->handoff_nonce, 2u);
  EXPECT_EQ(work->viewport->payload.surfaceWidth, 800);
  EXPECT_EQ(work->viewport->payload.gridColor[3], 0.5f);
  presentation.mailbox()->finish(*work);

  // Nonce 2 again: a repeat of the admitted nonce still posts.
  EXPECT_EQ(call(kArray, 5, 2), json::Value());
  work = presentation.mailbox()->take();
  ASSERT_TRUE(work && work->viewport);
  EXPECT_EQ(work->viewport->payload.x, -100);
  // Nonce 1 is below the admitted 2. The earlier take emptied the slot, so a pending viewport here
  // could only come from this call.
  EXPECT_EQ(call(kObject, 5, 1), json::Value());  // a superseded hand-off
  EXPECT_FALSE(presentation.mailbox()->summary().viewport_pending);

  // Session and nonce are current, so the error comes from the payload. Unlike a dropped update,
  // an unreadable one is reported to the caller.
  const auto missing = call(R"({"surfaceX":1})", 5, 2);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `surfaceY`"), std::string::npos) << missing.error();
  // The other fields are missing as well, yet the repeated key is what gets reported.
  const auto twice = call(R"({"surfaceX":1,"surfaceX":2})", 5, 2);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field"), std::string::npos) << twice.error();
  // Three elements cannot fill the positional form, so a short array is an error too.
  EXPECT_FALSE(call("[1,2,3]", 5, 2));
}

}  // namespace
}  // namespace quorvane::native_present
