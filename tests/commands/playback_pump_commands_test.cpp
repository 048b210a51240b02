// The playback pump's start and stop commands through the dispatcher: on counters, an editor
// ring and a source image of the test's own, workers on threads of the test; and the
// process's own registration, whose ring is never bound.
#include "commands/playback_pump_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared_frames/in_process_buffers.h"
#include "shell/framework.h"
#include "support/eventually.h"

namespace quorvane::commands {
namespace {

using test_support::eventually;

// The arguments are joined as plain text, so document must hold nothing that needs JSON escaping.
// std::to_string writes 60 as 60.000000, which is still a valid JSON number.
std::string start_args(std::string_view document, double rate = 60) {
  return R"({"project":{"id":"p","name":"p","duration":1,"frameRate":)" + std::to_string(rate) +
         R"(,"frameStep":1,"tracks":[],"createdAt":"","updatedAt":""},"items":[],)"
         R"("previewScale":1,"startFrame":0,"dropFrames":true,"documentGeneration":")" +
         std::string(document) + R"("})";
}

// Sends one command and blocks until its resolver is called, so an answer from another thread is
// awaited as well. A command that is dispatched but never answers would hang the test here.
shell::CommandResult invoke(shell::Dispatcher& dispatcher, std::string name, std::string args) {
  std::promise<shell::CommandResult> done;
  auto answered = done.get_future();
  shell::Invoke call{std::move(name), "main", std::move(args),
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  EXPECT_TRUE(dispatcher.dispatch_command(call));
  return answered.get();
}

// Workers run on real threads and reach the fixture through raw pointers and captured this, so
// each must be joined before the members are destroyed. A new fixture is built for every test,
// which is why run ids start again at 1.
class PlaybackPumpCommands : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(images_.set_blank_canvas(8, 8, image::ColorSpace::Srgb,
                                         image::RgbaColor{1, 2, 3, 255}));
    auto services = std::make_shared<PlaybackPumpCommandServices>();
    services->worker.counters = &counters_;
    services->worker.editor_ring = &rings_.editor;
    services->worker.images = &images_;
    services->worker.render = {{&app_, nullptr}, nullptr};
    // Called from worker threads, hence the lock. Whatever is not the stopped event is parsed as a
    // frame event, so a third kind of event would need its own branch here.
    services->worker.emit = [this](std::string_view event, std::string_view payload)
        -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      if (event == live::kPlaybackStoppedEvent) {
        stopped_.push_back(*qj::from_text<live::WindowsPlaybackStoppedEvent>(payload));
      } else {
        frames_.push_back(*qj::from_text<live::WindowsPlaybackFrameEvent>(payload));
      }
      return {};
    };
    // The thread starts as soon as it is added, so a worker may emit before the start command has
    // answered.
    services->spawn = [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      workers_.emplace_back(std::move(task));
    };
    register_playback_pump_commands(dispatcher_, std::move(services));
  }
  // The counter has to move before the joins, or they would wait on a run that is still current.
  // Skipping a join would end the process, as destroying a joinable std::thread calls
  // std::terminate.
  void TearDown() override {
    counters_.run.fetch_add(1);  // every worker ends at its next check
    for (auto& worker : workers_) worker.join();
  }

  // Installs an editor ring for the given document generation, the same string the tests then pass
  // to start. The assertion at the end leaves only this helper, so a failed binding is recorded
  // but the test body goes on.
  void bind_ring(std::string document) {
    shared_frames::SharedFrameRingRequest request;
    request.rings = &rings_;
    request.editor_revision = shared_frames::take_ring_init_revision(rings_.editor_init_revision);
    request.document_generation = std::move(document);
    shared_frames::install_shared_frame_ring(std::move(request), host_);
    ASSERT_TRUE(rings_.editor.lock_ignoring_poison()->has_value());
  }

  std::size_t frames_of(std::uint64_t run_id) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& f : frames_) n += f.runId == run_id;
    return n;
  }
  // Returns a copy made under the lock, so callers can index it while workers keep adding events.
  std::vector<live::WindowsPlaybackStoppedEvent> stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  image::ImageStateManager images_;
  effects::AppHandle app_;
  live::PlaybackPumpCounters counters_;
  shared_frames::SharedFrameRings rings_;
  shared_frames::InProcessSharedBufferHost host_{{.buffer_bytes = 1024}};
  shell::Dispatcher dispatcher_;
  // Guards frames_, stopped_ and additions to workers_.
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<live::WindowsPlaybackFrameEvent> frames_;
  std::vector<live::WindowsPlaybackStoppedEvent> stopped_;
};

TEST_F(PlaybackPumpCommands, DocumentGenerationsAreCheckedBeforeTheRing) {
  // Lengths 0 and 129 lie just outside the accepted range, and 128 is accepted below. No ring is
  // bound yet, so getting this error instead of started:false shows that the generation is checked
  // first.
  for (const std::string document : {std::string(), std::string(129, 'd')}) {
    auto answer = invoke(dispatcher_, "start_windows_shared_playback_pump", start_args(document));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid Windows shared-frame document generation");
  }
  // An unbound ring: nothing starts and the counter stays.
  auto unbound = invoke(dispatcher_, "start_windows_shared_playback_pump", start_args("doc"));
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_EQ(unbound->json, R"({"started":false,"runId":0})");
  EXPECT_EQ(counters_.run.load(), 0u);

  const std::string longest(128, 'd');
  bind_ring(longest);
  auto started = invoke(dispatcher_, "start_windows_shared_playback_pump", start_args(longest));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->json, R"({"started":true,"runId":1})");
  // The start answers without waiting for a frame, so the first one has to be polled for.
  EXPECT_TRUE(eventually([&] { return frames_of(1) > 0; }));

  // The error must name the missing member, even with a ring bound and a run already started.
  auto missing = invoke(dispatcher_, "start_windows_shared_playback_pump", R"({"items":[]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("project"), std::string::npos) << missing.error();
}

TEST_F(PlaybackPumpCommands, ANewStartEndsTheRunningOneAndStopsNameTheirRun) {
  bind_ring("doc");
  ASSERT_EQ(invoke(dispatcher_, "start_windows_shared_playback_pump", start_args("doc"))->json,
            R"({"started":true,"runId":1})");
  // Waiting for a frame of run 1 makes sure it is really playing when the second start replaces
  // it.
  ASSERT_TRUE(eventually([&] { return frames_of(1) > 0; }));
  ASSERT_EQ(invoke(dispatcher_, "start_windows_shared_playback_pump", start_args("doc"))->json,
            R"({"started":true,"runId":2})");
  // Run 1 only notices the raised counter at its next check, so its stopped event may come after
  // the second start has answered.
  ASSERT_TRUE(eventually([&] { return !stopped().empty(); }));
  EXPECT_EQ(stopped()[0], (live::WindowsPlaybackStoppedEvent{1, "stopped", std::nullopt}));
  ASSERT_TRUE(eventually([&] { return frames_of(2) > 0; }));

  // An older id changes nothing; the current one stops its run.
  EXPECT_EQ(invoke(dispatcher_, "stop_windows_shared_playback_pump", R"({"runId":1})")->json,
            "false");
  EXPECT_EQ(counters_.run.load(), 2u);
  EXPECT_EQ(invoke(dispatcher_, "stop_windows_shared_playback_pump", R"({"runId":2})")->json,
            "true");
  ASSERT_TRUE(eventually([&] { return stopped().size() == 2; }));
  EXPECT_EQ(stopped()[1], (live::WindowsPlaybackStoppedEvent{2, "stopped", std::nullopt}));

  // Without an id the counter moves on even though nothing plays.
  EXPECT_EQ(invoke(dispatcher_, "stop_windows_shared_playback_pump", "{}")->json, "true");
  // The starts took 1 and 2, the stop naming run 2 moved the counter to 3 and the stop without an
  // id to 4, so this start gets 5. The refused stop for run 1 used no number.
  EXPECT_EQ(invoke(dispatcher_, "start_windows_shared_playback_pump", start_args("doc"))->json,
            R"({"started":true,"runId":5})");
}

TEST(ProductPlaybackPump, NeverStartsForWantOfASharedRing) {
  // Static, so a reference kept by the registered commands outlives this test.
  static image::ImageStateManager images;
  shell::Dispatcher dispatcher;
  register_product_playback_pump_commands(dispatcher, images);
  // This counter belongs to the whole process and other tests may have moved it, so the checks
  // compare with its value here, not with 0.
  const std::uint64_t before = live::playback_run_counter().load();
  auto answer = invoke(dispatcher, "start_windows_shared_playback_pump", start_args("doc-1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->json, R"({"started":false,"runId":0})");
  EXPECT_EQ(live::playback_run_counter().load(), before);

  // A new main document raises the counter.
  shell::StartupConfig config;
  install_playback_pump_page_load(config);
  ASSERT_TRUE(config.page_load.stop_playback_pump);
  shell::App app(shell::Builder{}, shell::build_app_context());
  config.page_load.stop_playback_pump(app);
  // The refused start left the counter at before, so the single step comes from the page load
  // hook.
  EXPECT_EQ(live::playback_run_counter().load(), before + 1);
}

}  // namespace
}  // namespace quorvane::commands
