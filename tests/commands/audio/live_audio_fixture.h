#pragma once
// The live-audio commands over a fresh state, with a capture thread body that stands in for
// the devices: it reports (or not), records the commands it receives, answers listening
// switches, and runs until its stop request.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/capture/live_capture_shared.h"
#include "commands/audio/live_audio_commands.h"
#include "commands/audio/live_take_commands.h"
#include "json/nlohmann.h"
#include "shell/dispatcher.h"
#include "shell/lifecycle_fakes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quorvane::commands::audio::testing {

namespace capture = quorvane::audio::capture;
namespace la = state::live_audio;

enum class CaptureMode { reports, never_reports, fails, ends_after_report };

struct FakeCapture {
  CaptureMode mode = CaptureMode::reports;
  std::string failure = "Mic: audio input device not found: Mic";
  std::atomic<bool> hold_report{false};  // the report waits while set
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::mutex mutex;
  std::vector<size_t> received;  // the tags of the commands, in order
  std::string thread_name;       // of the last capture thread
  std::optional<project::LiveBeatControls> controls;  // of the last beat-controls command

  std::vector<size_t> tags() {
    std::lock_guard lock(mutex);
    return received;
  }
  int running() const { return started.load() - ended.load(); }
};

inline la::LiveCaptureBody fake_capture_body(std::shared_ptr<FakeCapture> fake) {
  return [fake](capture::LiveCaptureConfig arguments) {
    {
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      std::lock_guard lock(fake->mutex);
      fake->thread_name = name;
    }
    ++fake->started;
    // Counted as ended once the configuration, with its end of the command channel, is gone
    // (it is destroyed first, being declared after): from then on a command sent to the
    // capture finds it stopped, as it does once a real capture thread has ended.
    struct Ended {
      FakeCapture& f;
      ~Ended() { ++f.ended; }
    } ended{*fake};
    capture::LiveCaptureConfig config = std::move(arguments);
    switch (fake->mode) {
      case CaptureMode::fails:
        config.ready.set_value(std::unexpected(fake->failure));
        return;
      case CaptureMode::ends_after_report:
        config.ready.set_value({});
        return;
      case CaptureMode::reports:
        while (fake->hold_report.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        config.ready.set_value({});
        break;
      case CaptureMode::never_reports:
        break;
    }
    while (!config.shared->stop_requested.load()) {
      while (auto command = config.commands.try_receive()) {
        {
          std::lock_guard lock(fake->mutex);
          fake->received.push_back(command->index());
        }
        if (auto* beat = std::get_if<capture::SetBeatControls>(&*command)) {
          std::lock_guard lock(fake->mutex);
          fake->controls = beat->controls;
        }
        if (auto* monitor = std::get_if<capture::SetMonitorPlayback>(&*command)) {
          config.shared->monitor_active.store(monitor->enabled);
          monitor->reply.set_value({});
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
}

struct LiveAudioCommands : ::testing::Test {
  quorvane::testing::TempDir resources;
  quorvane::testing::TempDir app_data;
  std::shared_ptr<la::LiveAudioState> state = std::make_shared<la::LiveAudioState>();
  std::shared_ptr<FakeCapture> fake = std::make_shared<FakeCapture>();
  std::shared_ptr<shell::testing::FakeFramework> events =
      std::make_shared<shell::testing::FakeFramework>();
  shell::Dispatcher dispatcher;

  void SetUp() override {
    std::filesystem::create_directories(resources.path() / "models" / "beat-this");
    std::ofstream(model_path()) << "model";
    LiveAudioServices services{.state = state, .events = events, .capture = fake_capture_body(fake)};
    services.sidecars.resource_dir = resources.path();
    register_live_audio_commands(dispatcher, std::move(services));
    register_live_take_commands(dispatcher, {.state = state, .app_data_dir = [this] {
                                               return std::expected<std::filesystem::path, std::string>(
                                                   app_data.path());
                                             }});
  }
  void TearDown() override {
    la::stop_live_audio_session(*state, std::nullopt);
    // Threads left to end by themselves end at their next check.
    EXPECT_TRUE(quorvane::test_support::eventually([&] { return fake->running() == 0; }));
  }

  std::filesystem::path model_path() const {
    return resources.path() / "models" / "beat-this" / "beat-this-small1.onnx";
  }

  shell::CommandResult call(const std::string& name, std::string arguments = "{}") {
    std::promise<shell::CommandResult> done;
    shell::Invoke invoke{name, "main", std::move(arguments),
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    return done.get_future().get();
  }
  // The answer's JSON text, or "error: <text>".
  std::string answer(const std::string& name, std::string arguments = "{}") {
    auto r = call(name, std::move(arguments));
    return r ? r->json : "error: " + r.error();
  }
  nlohmann::json status() {
    return nlohmann::json::parse(answer("get_live_audio_performance_snapshot"));
  }

  static std::string input(const std::string& device, const std::string& id,
                           const std::string& gain = "1") {
    return R"({"deviceId":")" + device + R"(","id":")" + id + R"(","gain":)" + gain +
           R"(,"muted":false})";
  }
  static std::string start_args(const std::vector<std::string>& inputs,
                                const std::string& token = "T1",
                                const std::vector<std::string>& files = {},
                                bool grid = false) {
    auto list = [](const std::vector<std::string>& items) {
      std::string s = "[";
      for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
      return s + "]";
    };
    return R"({"inputs":)" + list(inputs) + R"(,"files":)" + list(files) +
           R"(,"sessionToken":")" + token + R"(","tempoGridEnabled":)" +
           (grid ? "true" : "false") + R"(,"controls":{}})";
  }
  std::string start(const std::string& token = "T1", bool grid = false) {
    return answer("start_live_audio", start_args({input("Mic", "a")}, token, {}, grid));
  }
  // The running session's shared block, as the capture thread sees it.
  std::shared_ptr<capture::LiveCaptureShared> shared() {
    auto handle = la::live_audio_capture_handle(*state);
    return handle ? handle->shared : nullptr;
  }
};

}  // namespace quorvane::commands::audio::testing
