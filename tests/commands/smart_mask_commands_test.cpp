// The six smart-mask commands through the dispatcher, on the tiny stand-in models (the
// workers themselves are tested in tests/smart_mask).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/assets/asset_commands.h"
#include "commands/smart_mask_commands.h"
#include "json/record.h"
#include "smart_mask/test_models.h"

namespace quorvane::smart_mask {
namespace {

namespace qj = quorvane::json;

// One app on the test models with its commands registered. Members are built in the order they
// stand: the folder before the app that takes its path, and the app before the dispatcher. They
// are destroyed in reverse, so the folder outlives the app.
struct Commands {
  testing::TempDir dev;
  SmartMaskApp app = test::test_app(dev.path());
  shell::Dispatcher dispatcher;
  Commands() { commands::register_smart_mask_commands(dispatcher, app); }

  // The answer's JSON text, or the error text prefixed with "error: ".
  std::string call(const std::string& name, const std::string& args) {
    // The promise is a local that the resolver refers to; waiting on the future before returning
    // keeps it alive until the answer has come.
    std::promise<shell::CommandResult> done;
    auto answer = done.get_future();
    shell::Invoke invoke{name, "main", args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    auto r = answer.get();
    return r ? r->json : "error: " + r.error();
  }
};

// A 16 x 8 PNG: left half white, right half black.
std::string half_white_png() {
  // All bytes start at 255, which is opaque white. The loop clears three of the four bytes of each
  // right-hand pixel, so alpha stays 255. For x = 8, y = 1 the offset is (16 + 8) * 4 = 96.
  std::vector<uint8_t> rgba(16 * 8 * 4, 255);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) std::fill_n(&rgba[(y * 16 + x) * 4], 3, 0);
  return commands::assets::base64_encode(*commands::assets::encode_rgba_png(rgba, 16, 8));
}

// Pastes the request in as JSON text, so callers can pass the object form, the array form or
// malformed members.
std::string generate_args(const std::string& request) { return R"({"request":)" + request + "}"; }

TEST(SmartMaskCommands, GenerateStoresTheMatte) {
  Commands c;
  const std::string image = half_white_png();
  // The same request in both accepted forms. The array leaves out its fourth member, the request
  // id, and must still be read, while the object gives that id as null.
  for (const std::string& request :
       {R"({"modelId":"birefnet-lite-v1","imageB64":")" + image + R"(","cacheKey":"k1","requestId":null})",
        R"(["birefnet-lite-v1",")" + image + R"(","k1"])"}) {
    const std::string text = c.call("smart_mask_generate", generate_args(request));
    const auto obj = qj::Value::parse(text, nullptr, false);
    ASSERT_TRUE(obj.is_object()) << text;
    EXPECT_EQ(obj.at("cacheKey").get<std::string>(), "k1");
    EXPECT_EQ(obj.at("modelId").get<std::string>(), "birefnet-lite-v1");
    const std::string id = obj.at("assetId").get<std::string>();
    EXPECT_EQ(obj.at("assetMeta").at("assetId").get<std::string>(), id);
    EXPECT_EQ(obj.at("assetMeta").at("width").get<int>(), 16);
    // The answer names an asset, so the matte must be found under that id in the app's own store.
    auto stored = quorvane::assets::asset_store_get(c.app.assets, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->filename.rfind("smart-mask-", 0), 0u);
    // The name carries the time of the run, so only its length is compared with a sample of the
    // same pattern.
    EXPECT_EQ(stored->filename.size(), std::string("smart-mask-20261220-101010.png").size());
  }
}

// Each case goes wrong at one stage, and the expected text shows which check answers first.
// Arguments are read before the model id is looked at, and the pins are checked before the
// embedding cache: key `k` was never prepared either, yet the empty pin list is what gets
// reported.
TEST(SmartMaskCommands, ArgumentAndModelChecks) {
  Commands c;
  struct Case {
    std::string name;
    std::string args;
    std::string answer_start;
  };
  // The array form may drop its last member only. Three of four members are accepted for generate
  // in the test above, two are not; predict goes on with four of five and stops at three.
  const Case cases[] = {
      {"smart_mask_generate", generate_args(R"(["birefnet-lite-v1","x"])"),
       "error: invalid args `request` for command `smart_mask_generate`: invalid length 2, "
       "expected struct SmartMaskGenerateRequest with 4 elements"},
      {"smart_mask_generate",
       generate_args(R"({"modelId":"birefnet-lite-v1","imageB64":"x","cacheKey":"k","requestId":-1})"),
       "error: invalid args `request` for command `smart_mask_generate`:"},
      {"smart_mask_generate",
       generate_args(R"({"modelId":"a","modelId":"birefnet-lite-v1","imageB64":"x","cacheKey":"k"})"),
       "error: invalid args `request` for command `smart_mask_generate`: duplicate field `modelId`"},
      {"smart_mask_generate",
       generate_args(R"({"modelId":"BiRefNet-lite-v1","imageB64":"x","cacheKey":"k","requestId":5})"),
       "error: SMART_MASK_UNSUPPORTED:unknown Smart Mask model id BiRefNet-lite-v1"},
      {"smart_mask_generate",
       generate_args(R"({"modelId":"birefnet-lite-v1","imageB64":"!!","cacheKey":"k"})"),
       "error: SMART_MASK_INPUT:invalid base64 image: "},
      {"smart_mask_sam_prepare", generate_args(R"(["birefnet-lite-v1","x","k",1])"),
       "error: SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id birefnet-lite-v1"},
      {"smart_mask_sam_prepare", generate_args(R"(["efficientsam-ti-v1"])"),
       "error: invalid args `request` for command `smart_mask_sam_prepare`: invalid length 1, "
       "expected struct SmartMaskSamPrepareRequest with 4 elements"},
      {"smart_mask_sam_predict", generate_args(R"(["efficientsam-ti-v1","k","a"])"),
       "error: invalid args `request` for command `smart_mask_sam_predict`: invalid length 3, "
       "expected struct SmartMaskSamPredictRequest with 5 elements"},
      {"smart_mask_sam_predict", generate_args(R"(["efficientsam-ti-v1","k","a",[]])"),
       "error: SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin"},
      {"smart_mask_sam_predict",
       generate_args(R"(["efficientsam-ti-v1","never","a",[{"id":"p","op":"add","x":0,"y":0}]])"),
       "error: SMART_MASK_SAM_CACHE:SAM embedding is missing or out of date; prepare first"},
      {"cancel_smart_mask_request", R"({"requestId":"5"})",
       "error: invalid args `requestId` for command `cancel_smart_mask_request`:"},
      {"cancel_smart_mask_request", R"({"requestId":5})", "false"},
  };
  for (const auto& k : cases) {
    // Only the start is compared, since some cases leave the end of the message open. rfind with
    // position 0 can match nowhere but at the start.
    const std::string answer = c.call(k.name, k.args);
    EXPECT_EQ(answer.rfind(k.answer_start, 0), 0u) << k.name << " " << k.args << "\n" << answer;
  }
  // A request with a wrong model id was never registered.
  EXPECT_FALSE(c.app.cancellations->contains(5));
}

// Registers an entry directly, without running a model, so the cancel command is tested alone. The
// first cancel answers true and marks the entry; the second finds nothing left to cancel under
// that id and answers false.
TEST(SmartMaskCommands, CancelReachesARegisteredRequestOnce) {
  Commands c;
  auto reg = register_smart_mask_cancellation(*c.app.cancellations, 8);
  EXPECT_EQ(c.call("cancel_smart_mask_request", R"({"requestId":8})"), "true");
  // The registration still holds the entry, so its flag can be read after the cancel.
  EXPECT_TRUE(smart_mask_cancelled(reg.entry.get()));
  EXPECT_EQ(c.call("cancel_smart_mask_request", R"({"requestId":8})"), "false");
}

// Two requests share id 5 while both are alive. The second entry takes the place of the first
// under that id, so the end of the first must not remove it, and a later cancel must reach the
// second alone.
TEST(SmartMaskCommands, SecondRequestUnderOneIdStaysCancellableAfterTheFirstFinishes) {
  Commands c;
  const std::string image = half_white_png();
  // Both model locks are held, so each request waits at its own lock once registered.
  auto matte_lock = c.app.runtime->session().lock();
  auto sam_lock = c.app.sam_runtime->sessions().lock();
  ASSERT_TRUE(matte_lock && sam_lock);
  // Spins until id 5 has an entry other than `before`. With nullptr the first entry to appear is
  // enough; with the first entry it waits for the second request to replace it. Without this wait
  // the lock could be let go before the second request is registered.
  auto wait_for_entry_other_than = [&](const SharedCancellationEntry& before) {
    for (;;) {
      auto now = c.app.cancellations->entry_of(5);
      if (now && now != before) return now;
      std::this_thread::yield();
    }
  };
  auto first = std::async(std::launch::async, [&] {
    return c.call("smart_mask_generate",
                  generate_args(R"(["birefnet-lite-v1",")" + image + R"(","k",5])"));
  });
  const auto first_entry = wait_for_entry_other_than(nullptr);
  auto second = std::async(std::launch::async, [&] {
    return c.call("smart_mask_sam_prepare",
                  generate_args(R"(["efficientsam-ti-v1",")" + image + R"(","k",5])"));
  });
  const auto second_entry = wait_for_entry_other_than(first_entry);
  // The first finishes (its model lock is let go) and removes only its own entry.
  { auto release = std::move(*matte_lock); }
  // A normal answer shows that the first request ran to its end and was not cancelled by the
  // second one's arrival.
  const std::string answer = first.get();
  EXPECT_EQ(answer.rfind(R"({"assetId":")", 0), 0u) << answer;
  EXPECT_EQ(c.app.cancellations->entry_of(5), second_entry);
  // A cancel of the id reaches the second, still waiting.
  EXPECT_EQ(c.call("cancel_smart_mask_request", R"({"requestId":5})"), "true");
  // `sam_lock` is still held here, so the cancelled request has to answer while it waits for the
  // lock, without ever getting it.
  EXPECT_EQ(second.get(), "error: SMART_MASK_CANCELLED:request cancelled");
  // The cancel went by id, and the entry of the finished request was not touched by it.
  EXPECT_FALSE(smart_mask_cancelled(first_entry.get()));
  EXPECT_EQ(c.call("cancel_smart_mask_request", R"({"requestId":5})"), "false");
}

TEST(SmartMaskCommands, StatusAnswers) {
  Commands c;
  const auto dir = test::test_model_folder() / "models";
  // The whole JSON text is compared, so the order of the members counts as well as their values.
  EXPECT_EQ(c.call("smart_mask_status", "{}"),
            R"({"available":true,"modelInstalled":true,"modelId":"birefnet-lite-v1",)"
            R"("providers":["cpu"],"modelPath":")" + (dir / "birefnet/matte.onnx").string() +
                R"(","message":null})");
  // Both folders given to this app are empty, so no model can be found. It needs a dispatcher of
  // its own, because the helper above sets up an app on the test models.
  testing::TempDir empty;
  SmartMaskApp none = new_smart_mask_app({empty.path(), empty.path()}, quorvane::assets::new_asset_store());
  shell::Dispatcher d;
  commands::register_smart_mask_commands(d, none);
  std::promise<shell::CommandResult> done;
  auto answer = done.get_future();
  shell::Invoke invoke{"smart_mask_sam_status", "main", std::string("{}"),
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  d.dispatch_command(invoke);
  // A model that is not installed is reported inside a successful answer, with a null path and the
  // reason in `message`.
  EXPECT_EQ(answer.get()->json,
            R"({"available":false,"modelInstalled":false,"modelId":"efficientsam-ti-v1",)"
            R"("providers":["cpu"],"modelPath":null,"message":"SMART_MASK_SAM_MODEL:EfficientSAM manifest missing )"
            R"(from models/efficientsam"})");
}

}  // namespace
}  // namespace quorvane::smart_mask
