/*
 * Drives the cancel and clear commands through a real dispatcher against a store the test also
 * holds, so their effect is read straight from the claims and the cache. A claim is registered for
 * a key and a path and yields a shared flag, which turns true once that analysis should stop. A
 * result enters the cache by publishing with the claim's token, after which the claim is released.
 */
#include "commands/audio/analysis_store_commands.h"

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::commands::audio {
namespace {

namespace store_ops = state::audio_analysis;

struct StoreCommands : ::testing::Test {
  std::shared_ptr<store_ops::AudioAnalysisStore> store =
      std::make_shared<store_ops::AudioAnalysisStore>();
  shell::Dispatcher dispatcher;

  void SetUp() override { register_audio_analysis_store_commands(dispatcher, store); }

  // Blocks until the command resolves. The resolver captures the local promise by reference, which
  // holds because get() waits for the answer before this frame ends.
  shell::CommandResult call(const std::string& name, std::string arguments) {
    std::promise<shell::CommandResult> done;
    shell::Invoke invoke{name, "main", std::move(arguments),
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    return done.get_future().get();
  }

  // Takes a default-made result through claim, publish and release in that order, so the cache has
  // an entry while no claim on the path remains.
  store_ops::SharedAudioAnalysis cache(const std::string& key, const std::string& path) {
    auto token = store_ops::register_audio_analysis_claim(*store, key, path);
    auto shared = store_ops::publish_audio_analysis(*store, key, token, {});
    store_ops::release_audio_analysis_claim(*store, key, token);
    return shared;
  }
};

TEST_F(StoreCommands, CancelStopsOnlyTheExactPathAndAnswersNull) {
  ASSERT_TRUE(cache("hp|Auto", "/Music/Song.wav"));
  auto song = store_ops::register_audio_analysis_claim(*store, "fp|Rock", "/Music/Song.wav");
  auto other = store_ops::register_audio_analysis_claim(*store, "gp|Auto", "/Music/Other.wav");
  // Each differs from the claimed path in one way: case, separator (JSON decodes the doubled
  // backslashes to single ones) or a doubled slash. Paths are compared as given, so the flag stays
  // false.
  for (const char* near : {R"(/music/song.wav)", R"(\\Music\\Song.wav)", R"(/Music//Song.wav)"}) {
    auto answer = call("cancel_audio_analysis", std::string(R"({"path":")") + near + R"("})");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->json, "null");
    EXPECT_FALSE(song->load()) << near;
  }
  auto answer = call("cancel_audio_analysis", R"({"path":"/Music/Song.wav"})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(song->load());
  EXPECT_FALSE(other->load());
  // The cache is left alone.
  EXPECT_TRUE(store_ops::lookup_audio_analysis(*store, "hp|Auto"));
}

TEST_F(StoreCommands, CancelWithoutATextPathIsAnArgumentErrorAndStopsNothing) {
  auto song = store_ops::register_audio_analysis_claim(*store, "fp|Rock", "/song.wav");
  for (const char* arguments : {"{}", R"({"path":7})", R"({"path":null})"}) {
    auto answer = call("cancel_audio_analysis", arguments);
    ASSERT_FALSE(answer.has_value()) << arguments;
    EXPECT_NE(answer.error().find("path"), std::string::npos) << answer.error();
  }
  EXPECT_FALSE(song->load());
}

TEST_F(StoreCommands, ClearStopsEveryAnalysisAndForgetsEveryResult) {
  auto empty = call("clear_audio_analyses", "{}");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->json, "null");

  auto held = cache("A", "/a.wav");
  auto running = store_ops::register_audio_analysis_claim(*store, "B", "/b.wav");
  auto answer = call("clear_audio_analyses", "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(running->load());
  // The clear withdrew this claim, so a worker that finishes late with the old token cannot put
  // its result back.
  EXPECT_FALSE(store_ops::publish_audio_analysis(*store, "B", running, {}));
  EXPECT_FALSE(store_ops::lookup_audio_analysis(*store, "A"));
  EXPECT_TRUE(store->order.lock_ignoring_poison()->empty());
  EXPECT_TRUE(held);  // a result held elsewhere lives on
}

}  // namespace
}  // namespace quorvane::commands::audio
