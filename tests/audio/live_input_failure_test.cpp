// A failed input stream ends the live capture, so that the session's steering finds the
// capture stopped; a buffer under- or overrun does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/live_capture.h"
#include "audio/capture/live_input_stream.h"
#include "support/eventually.h"
#include "support/pulse_fixture.h"
#include "test_paths.h"

namespace quorvane::audio::capture {
namespace {

using quorvane::test_support::eventually;
using quorvane::testing::PulseFixture;

// The error handler is called directly, with no device or thread. A failure must set both the stop
// request and the ended flag; an xrun must leave both unset.
TEST(LiveInputFailure, AStreamFailureAsksTheCaptureThreadToEnd) {
  struct Case {
    InputStreamErrorKind kind;
    bool ends;
  };
  const std::vector<Case> cases = {{InputStreamErrorKind::xrun, false},
                                   {InputStreamErrorKind::failure, true}};
  for (const auto& c : cases) {
    LiveCaptureShared shared;
    on_input_stream_error(shared, c.kind, "Entity killed");
    EXPECT_EQ(shared.stop_requested.load(), c.ends) << static_cast<int>(c.kind);
    EXPECT_EQ(**shared.capture_ended.lock(), c.ends);
  }
}

TEST(LiveInputFailure, ADeviceThatGoesAwayEndsTheCaptureThread) {
  PulseFixture pulse({{"Test Input"}});
  auto shared = std::make_shared<LiveCaptureShared>();
  auto [sender, receiver] = make_live_capture_channel();
  LiveCaptureConfig config;
  // The future has to be taken before config is moved into the thread below.
  auto report = config.ready.get_future();
  config.commands = std::move(receiver);
  config.inputs = {{"Test Input", "in", 1.0f, false}};
  config.beat_model_path =
      std::filesystem::path(QV_BINARY_DIR) / "src/app/models/beat-this/beat-this-small1.onnx";
  config.shared = shared;
  std::thread capture(run_live_audio_capture, std::move(config));
  // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
  // terminates the program. This guard is declared after the thread, so it runs first; it asks for
  // the stop before joining, as the join could otherwise wait without end.
  struct Joined {
    std::shared_ptr<LiveCaptureShared> shared;
    std::thread& thread;
    ~Joined() {
      request_capture_stop(*shared);
      thread.join();
    }
  } joined{shared, capture};
  // Blocks until the capture thread has reported its start, so the device is removed only from a
  // running capture.
  ASSERT_TRUE(report.get().has_value());
  // This send must succeed, so that a failing send later can only mean the receiver has gone
  // since.
  ASSERT_TRUE(sender.send(SetFileTransport{}));

  auto modules = pulse.run_tool({"pactl", "list", "short", "modules"});
  std::istringstream lines(modules.output);
  std::string module;
  for (std::string line; std::getline(lines, line);) {
    // The trailing space keeps a source name from matching a longer one that begins with it. The
    // module's index is the text before the line's first tab.
    if (line.find("source_name=" + PulseFixture::pipe_source_name(0) + " ") != std::string::npos) {
      module = line.substr(0, line.find('\t'));
    }
  }
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(pulse.run_tool({"pactl", "unload-module", module}).exit_code, 0);
  // The thread ends by itself and lets go of its end of the command channel.
  EXPECT_TRUE(eventually([&] { return !sender.send(SetFileTransport{}); }));
  // The ended flag must already be set by the time the channel is found closed.
  EXPECT_TRUE(**shared->capture_ended.lock());
}

}  // namespace
}  // namespace quorvane::audio::capture
