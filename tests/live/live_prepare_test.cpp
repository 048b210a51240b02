// Preparing a live render pump run: reading the request, validation in order, the lane, the
// source image, the GPU checks, the transport choice, registration and supersession.
#include "live/live_prepare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logging/writer.h"

namespace quorvane::live {
namespace {

namespace qj = quorvane::json;
using shell::LivePumpPhase;
using shell::LivePumpStopReason;

// Tests either alter the parsed request or append members to this text, which therefore has to end
// with the closing brace of the outer object.
constexpr const char* kRequest = R"({
  "project": {"id": "p", "name": "n", "duration": 10, "frameRate": 30, "frameStep": 1,
              "tracks": [], "createdAt": "", "updatedAt": ""},
  "effects": [],
  "scale": 1,
  "startTimeSeconds": 0,
  "targetFps": 30,
  "windowsSharedFrameDocumentGeneration": "doc"
})";

PrepareLiveRenderPumpRequest base_request() {
  auto request = qj::from_text<PrepareLiveRenderPumpRequest>(kRequest);
  EXPECT_TRUE(request.has_value()) << request.error();
  return *request;
}

// The parameters are an empty object, since the type is what decides the lane in these tests.
renderer::StackItem effect(std::string type, std::string id = "e1") {
  renderer::EffectDescriptor e;
  e.id = std::move(id);
  e.type = std::move(type);
  e.enabled = true;
  e.parameters = qj::Value::object();
  return renderer::StackItem{e};
}

// The default limits are 2^40 bytes, far above what the tests ask for, so a refusal comes from
// other rules unless a test passes smaller limits.
LiveGpuResults working_gpu(renderer::ResidentDeviceLimits limits = {1ull << 40, 1ull << 40}) {
  LiveGpuResults gpu;
  gpu.device = [limits]() -> std::expected<renderer::ResidentDeviceLimits, std::string> {
    return limits;
  };
  gpu.pipelines = []() -> std::expected<void, std::string> { return {}; };
  return gpu;
}

// Both functions fail with the same text, so the prefix of the final error shows which of them was
// asked first.
LiveGpuResults disabled_gpu() {
  LiveGpuResults gpu;
  gpu.device = []() -> std::expected<renderer::ResidentDeviceLimits, std::string> {
    return std::unexpected(std::string("GPU is disabled for this process"));
  };
  gpu.pipelines = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("GPU is disabled for this process"));
  };
  return gpu;
}

// Each test gets a new fixture and so its own runtime state; run ids start at 1 again, which the
// expected answers rely on.
struct PrepareFixture : ::testing::Test {
  shell::LiveRenderPumpRuntimeState state;
  image::ImageStateManager images;
  LivePrepareServices services;
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();

  PrepareFixture() {
    // Debug events must pass the filter, since the tests read the reason for a refusal from them.
    logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
    services.images = &images;
    services.gpu = working_gpu();
    // Any non-empty document generation counts as installed here; LaneSourceAndTransportRows
    // narrows this to "doc".
    services.shared_frame_document_matches = [](std::string_view doc) { return !doc.empty(); };
    // One native identity is current: session 5, epoch 0, nonce 9. The transport rows change one
    // number at a time to have it refused.
    services.native_identity_is_current = [](std::uint64_t s, std::uint64_t e, std::uint64_t n) {
      return s == 5 && e == 0 && n == 9;
    };
    load(64, 48);
  }

  void load(std::uint32_t w, std::uint32_t h) {
    ASSERT_TRUE(images.set_blank_canvas(w, h, image::ColorSpace::DisplayP3, std::nullopt));
  }

  std::expected<PrepareLiveRenderPumpResponse, std::string> prepare(
      PrepareLiveRenderPumpRequest request, std::string_view window = "main") {
    return prepare_live_render_pump(state, services, std::move(request), window);
  }
  // Turns both outcomes into one string, so a table row can expect either a JSON answer or an
  // error, told apart by the "error: " prefix.
  std::string answer(PrepareLiveRenderPumpRequest request) {
    auto response = prepare(std::move(request));
    if (!response) return "error: " + response.error();
    return write_prepare_response(*response);
  }
  // The id of the newest registered run, or 0 before the first. Comparing it before and after a
  // call shows whether that call registered a run.
  std::uint64_t token() { return state.current_generation->current.load(); }
};

// Null is taken for nativePresentEpoch but refused for temporalPreroll, an unknown member is
// passed over, and a repeated one is an error.
TEST(PrepareRequestReading, RulesOfTheReader) {
  struct Row {
    const char* change;  // appended to the base request's members
    std::optional<std::string> error_part;
  };
  const Row rows[] = {
      {R"(,"temporalPreroll":true,"nativePresentEpoch":null,"unknown":1)", std::nullopt},
      {R"(,"nativePresentSession":-1)", "invalid value: integer `-1`"},
      {R"(,"nativePresentSession":1.5)", "invalid type: floating point `1.5`"},
      {R"(,"temporalPreroll":null)", "invalid type: null"},
      {R"(,"scale":1)", "duplicate field `scale`"},
  };
  const std::string base = kRequest;
  for (const Row& row : rows) {
    // Cuts the base text at its last brace, adds the row's members, which start with a comma, and
    // closes the object again.
    const std::string text = base.substr(0, base.rfind('}')) + row.change + "}";
    auto request = qj::from_text<PrepareLiveRenderPumpRequest>(text);
    if (!row.error_part) {
      EXPECT_TRUE(request.has_value()) << row.change << ": " << request.error();
    } else {
      ASSERT_FALSE(request.has_value()) << row.change;
      EXPECT_NE(request.error().find(*row.error_part), std::string::npos) << request.error();
    }
  }
  auto missing = qj::from_text<PrepareLiveRenderPumpRequest>(R"({"project":{}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field"), std::string::npos) << missing.error();
  // Integer forms are read for the float members.
  EXPECT_EQ(base_request().scale, 1.0f);
}

TEST_F(PrepareFixture, ValidationFailuresRegisterNothing) {
  // A prepared run that must survive every refused request.
  auto first = prepare(base_request());
  ASSERT_TRUE(first && first->prepared);
  const std::uint64_t running = token();

  using Edit = std::function<void(PrepareLiveRenderPumpRequest&)>;
  struct Row {
    const char* name;
    Edit edit;
    std::optional<std::string> error;  // none: the request is prepared
  };
  const std::string scale_text = "Live render pump scale must be finite and in (0, 1], got ";
  const std::string fps_text =
      "Live render pump target FPS must be finite and between 1 and 120, got ";
  // Many rows sit right at a limit. The literal 1.0000001f becomes the next float above 1, which
  // is 1 + 2^-23, so it is the smallest scale that is too large. Negative zero depends on the
  // field: a scale of -0 is refused like 0, with the sign kept in the message, while a start time
  // of -0 is accepted.
  const Row rows[] = {
      {"scale 1", [](auto& r) { r.scale = 1.0f; }, std::nullopt},
      {"scale 0", [](auto& r) { r.scale = 0.0f; }, scale_text + "0"},
      {"scale -0", [](auto& r) { r.scale = -0.0f; }, scale_text + "-0"},
      {"scale negative", [](auto& r) { r.scale = -0.5f; }, scale_text + "-0.5"},
      {"scale NaN", [](auto& r) { r.scale = std::nanf(""); }, scale_text + "nan"},
      {"scale above 1", [](auto& r) { r.scale = 1.0000001f; }, scale_text + "1.0000001"},
      {"fps 1", [](auto& r) { r.targetFps = 1; }, std::nullopt},
      {"fps 120", [](auto& r) { r.targetFps = 120; }, std::nullopt},
      {"fps 0.5", [](auto& r) { r.targetFps = 0.5; }, fps_text + "0.5"},
      {"fps 120.5", [](auto& r) { r.targetFps = 120.5; }, fps_text + "120.5"},
      {"fps inf", [](auto& r) { r.targetFps = std::numeric_limits<double>::infinity(); },
       fps_text + "inf"},
      {"start at the duration", [](auto& r) { r.startTimeSeconds = 10; },
       "Live render pump start time must be within [0, 10), got 10"},
      // Numbers are written as plain decimals, never with an exponent.
      {"fps 1e21", [](auto& r) { r.targetFps = 1e21; }, fps_text + "1000000000000000000000"},
      {"scale -1e-7", [](auto& r) { r.scale = -1e-7f; }, scale_text + "-0.0000001"},
      {"start 1e20", [](auto& r) { r.startTimeSeconds = 1e20; },
       "Live render pump start time must be within [0, 10), got 100000000000000000000"},
      {"duration -2.5e-8", [](auto& r) { r.project.duration = -2.5e-8; },
       "Live render pump timeline duration must be finite and positive, got -0.000000025"},
      {"start -0", [](auto& r) { r.startTimeSeconds = -0.0; }, std::nullopt},
      {"300 frames", [](auto& r) { r.project.frameRate = 30; }, std::nullopt},
      {"too many frames",
       [](auto& r) {
         // 4294967295 s at 1.5 fps make 6442450942.5 frames. Both values are finite and positive,
         // so they pass the checks of their own and the frame count is what fails.
         r.project.duration = 4294967295.0;
         r.project.frameRate = 1.5;
         r.startTimeSeconds = 0;
       },
       "Live render pump authored frame count is out of range"},
      {"duration 0", [](auto& r) { r.project.duration = 0; },
       "Live render pump timeline duration must be finite and positive, got 0"},
      {"frame rate NaN", [](auto& r) { r.project.frameRate = std::nan(""); },
       "Live render pump authored frame rate must be finite and positive, got nan"},
      {"session 5 epoch 0 nonce 9",
       [](auto& r) {
         r.nativePresentSession = 5;
         r.nativePresentEpoch = 0;
         r.nativePresentHandoffNonce = 9;
       },
       std::nullopt},
      {"session 0",
       [](auto& r) {
         r.nativePresentSession = 0;
         r.nativePresentEpoch = 0;
         r.nativePresentHandoffNonce = 9;
       },
       "Live render pump native presenter identities must be positive"},
      {"nonce 0",
       [](auto& r) {
         r.nativePresentSession = 5;
         r.nativePresentEpoch = 0;
         r.nativePresentHandoffNonce = 0;
       },
       "Live render pump native presenter identities must be positive"},
      {"no epoch",
       [](auto& r) {
         // Leaving the epoch out is not the same as epoch 0, which is valid. An identity with a
         // part missing is refused instead of falling back to the shared buffer, although the
         // request also names a document.
         r.nativePresentSession = 5;
         r.nativePresentHandoffNonce = 9;
       },
       "Live render pump native presenter identity must include session, epoch, and handoff"},
      {"document of 128 bytes",
       [](auto& r) { r.windowsSharedFrameDocumentGeneration = std::string(128, 'd'); },
       std::nullopt},
      {"document of 129 bytes",
       [](auto& r) { r.windowsSharedFrameDocumentGeneration = std::string(129, 'd'); },
       "Live render pump Windows document generation must contain 1 to 128 bytes"},
      {"empty document", [](auto& r) { r.windowsSharedFrameDocumentGeneration = ""; },
       "Live render pump Windows document generation must contain 1 to 128 bytes"},
      {"live audio without a session",
       [](auto& r) { r.liveAudioProgram = NativeLiveAudioProgram{}; },
       "Native Live audio program requires NativePresent transport"},
  };
  // Accepted rows register a new run that replaces the one before, so the token expected of a
  // refused row moves along with them.
  std::uint64_t expected_token = running;
  for (const Row& row : rows) {
    PrepareLiveRenderPumpRequest request = base_request();
    row.edit(request);
    const auto response = prepare(std::move(request));
    if (!row.error) {
      ASSERT_TRUE(response.has_value()) << row.name << ": " << response.error();
      EXPECT_TRUE(response->prepared) << row.name << " " << write_prepare_response(*response);
      expected_token = token();
      continue;
    }
    ASSERT_FALSE(response.has_value()) << row.name;
    EXPECT_EQ(response.error(), *row.error) << row.name;
    EXPECT_EQ(token(), expected_token) << row.name << " registered a run";
    // The last prepared run must still be there and still be prepared; a refused request that had
    // stopped it first would show here.
    auto snapshot = shell::live_render_pump_status_snapshot(state);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->phase, LivePumpPhase::prepared) << row.name;
  }

  auto other_window = prepare(base_request(), "realtime-output");
  ASSERT_FALSE(other_window.has_value());
  EXPECT_EQ(other_window.error(),
            "Live render pump commands require the main window, got realtime-output");
}

TEST_F(PrepareFixture, LaneSourceAndTransportRows) {
  using Edit = std::function<void(PrepareLiveRenderPumpRequest&)>;
  struct Row {
    const char* name;
    std::uint32_t width, height;  // 0: no image loaded
    Edit edit;
    std::string answer;
  };
  // Returns an edit that sets all three identity parts. The numbers are captured by value, since
  // the edit runs after with_session has returned.
  const auto with_session = [](std::uint64_t s, std::uint64_t e, std::uint64_t n) {
    return [=](PrepareLiveRenderPumpRequest& r) {
      r.nativePresentSession = s;
      r.nativePresentEpoch = e;
      r.nativePresentHandoffNonce = n;
    };
  };
  // The rows also show the order of the checks: crop without an image answers ineligible rather
  // than the error for a missing source, so the lane is checked before the image. The runId of 1
  // in the last row proves that no row above it registered a run.
  const Row rows[] = {
      {"crop", 64, 48, [](auto& r) { r.effects = {effect("crop")}; },
       R"({"prepared":false,"reason":"ineligible"})"},
      {"unknown temporal type", 64, 48, [](auto& r) { r.effects = {effect("temporal_wobble")}; },
       R"({"prepared":false,"reason":"ineligible"})"},
      {"crop without an image", 0, 0, [](auto& r) { r.effects = {effect("crop")}; },
       R"({"prepared":false,"reason":"ineligible"})"},
      {"no image", 0, 0, [](auto&) {}, "error: Live render pump requires a loaded canvas source"},
      {"4096 x 3072", 4096, 3072, [](auto&) {},
       R"({"prepared":false,"reason":"transportUnavailable"})"},
      {"4096 x 3071 without a ring", 4096, 3071,
       [](auto& r) { r.windowsSharedFrameDocumentGeneration = "not-installed"; },
       R"({"prepared":false,"reason":"transportNotReady"})"},
      {"no document generation", 64, 48,
       [](auto& r) { r.windowsSharedFrameDocumentGeneration.reset(); },
       R"({"prepared":false,"reason":"transportNotReady"})"},
      {"other session", 64, 48, with_session(6, 0, 9),
       R"({"prepared":false,"reason":"transportUnavailable"})"},
      {"other epoch", 64, 48, with_session(5, 1, 9),
       R"({"prepared":false,"reason":"transportUnavailable"})"},
      {"other nonce", 64, 48, with_session(5, 0, 8),
       R"({"prepared":false,"reason":"transportUnavailable"})"},
      {"installed identity", 4096, 3072, with_session(5, 0, 9),
       R"({"prepared":true,"runId":1,"transport":"nativePresent"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.width == 0) {
      images.clear();
    } else {
      load(row.width, row.height);
    }
    auto request = base_request();
    row.edit(request);
    // With "doc" as the one match, the row naming "not-installed" is refused for its document and
    // not for its size.
    services.shared_frame_document_matches = [](std::string_view doc) { return doc == "doc"; };
    EXPECT_EQ(answer(std::move(request)), row.answer);
  }

  // The debug events name what refused the request.
  const auto lane =
      log->with_message("Live render pump request is outside the first portable lane");
  ASSERT_EQ(lane.size(), 3u);
  EXPECT_EQ(lane[0].field("exclusions"), "dimensionChanging");
  EXPECT_EQ(lane[1].field("exclusions"), "temporalFrames");
  const auto slot =
      log->with_message("Live render pump frame exceeds the Windows SharedBuffer slot");
  // One event, although two rows use 4096 x 3072: the row with the installed native identity does
  // not go through the slot, so the slot's size does not limit it.
  ASSERT_EQ(slot.size(), 1u);
  EXPECT_EQ(slot[0].field("width"), "4096");
  EXPECT_EQ(slot[0].field("height"), "3072");
  // 4096 x 3072 at 4 bytes per pixel is exactly 50331648, the whole capacity, and the 24 further
  // bytes required push it over. One line less needs 50315264 + 24 = 50315288 and fits, which is
  // why the 4096 x 3071 row gets as far as transportNotReady.
  EXPECT_EQ(slot[0].field("required"), "50331672");
  EXPECT_EQ(slot[0].field("capacity"), "50331648");

  // Without any presenter installed every session is refused.
  services.native_identity_is_current = nullptr;
  auto request = base_request();
  with_session(5, 0, 9)(request);
  EXPECT_EQ(answer(std::move(request)), R"({"prepared":false,"reason":"transportUnavailable"})");
}

TEST(LiveRenderSize, FloorsWithAFloorOfOneAndSaturates) {
  EXPECT_EQ(live_render_size(1920, 1080, 0.5f).width, 960u);
  EXPECT_EQ(live_render_size(3, 3, 0.1f).width, 1u);
  // A float cannot hold 4294967295; the nearest one is 2^32, which does not fit a 32-bit width, so
  // the result has to stop at the largest value instead of wrapping to 0.
  EXPECT_EQ(live_render_size(4294967295u, 7, 1.0f).width, 4294967295u);
  // The pixel count alone, (2^32 - 1)^2, still fits 64 bits; with four bytes per pixel it does
  // not. Such a frame must be refused as too large and not wrap to a small size that seems to fit.
  EXPECT_EQ(check_shared_buffer_transport({4294967295u, 4294967295u}, "doc", {}),
            "transportUnavailable");  // the product overflows
}

TEST(ResidentBudget, Rows) {
  const auto sites = [](std::size_t n, std::uint32_t w, std::uint32_t h) {
    std::vector<renderer::TemporalSite> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({"s" + std::to_string(i), w, h, true});
    return out;
  };
  const LiveGpuResults gpu = working_gpu({1ull << 40, 1ull << 40});
  // A site takes 64 bytes per pixel, which is 132710400 bytes at 1920 x 1080. Eight need
  // 1061683200 and stay under the budget of 1073741824; the ninth brings the sum to 1194393600.
  EXPECT_TRUE(check_resident_temporal_budget(sites(8, 1920, 1080), gpu).has_value());
  auto nine = check_resident_temporal_budget(sites(9, 1920, 1080), gpu);
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(nine.error(),
            "Resident temporal sites require 1194393600 GPU bytes, exceeding the Live history "
            "budget of 1073741824 bytes");
  EXPECT_TRUE(check_resident_temporal_budget({}, gpu).has_value());

  const LiveGpuResults small = working_gpu({1ull << 30, 1ull << 27});
  // One 3840 x 2160 site needs 530841600 bytes. That is below the 2^30 buffer limit but above the
  // 2^27 binding limit, so it is enough that one of the two is too small.
  auto limits = check_resident_temporal_budget(sites(1, 3840, 2160), small);
  ASSERT_FALSE(limits.has_value());
  EXPECT_EQ(limits.error(),
            "Resident temporal site s0 requires 530841600 GPU bytes at 3840x2160, exceeding "
            "device limits (buffer 1073741824, storage binding 134217728)");

  // 65536 x 65536 x 64 is 2^38 bytes: far over the budget, but well within 64 bits. The refusal
  // must therefore be for the size and not for an overflow.
  auto huge = check_resident_temporal_budget(sites(1, 65536, 65536), gpu);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().find("overflowed"), std::string::npos) << huge.error();

  // Even with no sites the device is asked for, so an unavailable GPU is reported for an empty
  // list too.
  for (const auto& error : {check_resident_temporal_budget({}, disabled_gpu()),
                            check_resident_video_compositor(disabled_gpu())}) {
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "GPU context initialization failed: GPU is disabled for this process");
  }
  LiveGpuResults no_pipelines = working_gpu();
  // The device works and the pipelines fail, which singles out the second stage: its error has a
  // different prefix for each of the two checks.
  no_pipelines.pipelines = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("no programs"));
  };
  EXPECT_EQ(check_resident_video_compositor(no_pipelines).error(),
            "GPU video compositor initialization failed: no programs");
  EXPECT_EQ(check_resident_temporal_budget({}, no_pipelines).error(),
            "GPU temporal pipeline initialization failed: no programs");
}

// A GPU failure here is an answer and not an error: the caller gets ineligible, the cause goes to
// the log, and no run is registered, hence the token of 0.
TEST_F(PrepareFixture, ATemporalStackWithoutAGpuIsIneligible) {
  services.gpu = disabled_gpu();
  auto request = base_request();
  request.effects = {effect("temporal_frame_echo")};
  EXPECT_EQ(answer(std::move(request)), R"({"prepared":false,"reason":"ineligible"})");
  const auto events =
      log->with_message("Live render pump resident temporal history is unavailable");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("error"),
            "GPU context initialization failed: GPU is disabled for this process");
  EXPECT_EQ(token(), 0u);
}

TEST_F(PrepareFixture, ANewPrepareDrainsAndFinalisesTheRunningRun) {
  auto first = prepare(base_request());
  ASSERT_TRUE(first && first->prepared);
  EXPECT_EQ(first->runId, 1u);
  EXPECT_EQ(first->transport, "windowsSharedBuffer");
  // Arm stand-in: the run is running with a worker.
  std::shared_ptr<shell::LivePumpRun> run;
  {
    // The block releases the registry lock before the second prepare, which has to register its
    // run there. With current_run emptied, the old run is no longer a waiting prepared run.
    auto registry = state.registry.lock_ignoring_poison();
    run = registry->current_run->run;
    registry->current_run.reset();
  }
  // The latch stands for the worker and is set once the worker has left. The second prepare must
  // find it in the run and hand it to drain.
  auto latch = std::make_shared<shell::PresentationLatch>();
  *run->completion_latch.lock_ignoring_poison() = latch;
  {
    std::lock_guard lock(run->status().mutex);
    run->status().status.phase = LivePumpPhase::running;
  }

  std::vector<shell::PresentationLatchHandle> waited;
  // Takes the place of the blocking wait. Setting the latches here is what lets the old run be
  // finalised; DrainFailuresAndUnfinalisableRuns shows the error when a drain returns with one
  // still unset.
  services.drain =
      [&](std::vector<shell::PresentationLatchHandle> latches) -> std::expected<void, std::string> {
    EXPECT_TRUE(run->stop_event.is_signalled());  // told to stop before the wait
    waited = latches;
    for (auto& l : latches) l->set();  // the worker leaves
    return {};
  };
  std::vector<std::uint64_t> discarded;
  services.discard_canvas_output_frames = [&](std::uint64_t id) { discarded.push_back(id); };
  auto second = prepare(base_request());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(write_prepare_response(*second),
            R"({"prepared":true,"runId":2,"transport":"windowsSharedBuffer"})");
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(waited[0], latch);
  EXPECT_EQ(discarded, std::vector<std::uint64_t>{1});
  EXPECT_EQ(shell::read_live_pump_run_status(*run).stopReason, LivePumpStopReason::superseded);
  auto registry = state.registry.lock_ignoring_poison();
  // Finalising moves the id from runs to finalized_run_ids, so both sides are checked.
  EXPECT_EQ(std::vector<std::uint64_t>(registry->finalized_run_ids.begin(),
                                       registry->finalized_run_ids.end()),
            std::vector<std::uint64_t>{1});
  EXPECT_EQ(registry->runs.count(1), 0u);
}

TEST_F(PrepareFixture, DrainFailuresAndUnfinalisableRuns) {
  ASSERT_TRUE(prepare(base_request()).has_value());
  auto run = state.registry.lock_ignoring_poison()->current_run->run;
  *run->completion_latch.lock_ignoring_poison() = std::make_shared<shell::PresentationLatch>();
  services.drain =
      [](std::vector<shell::PresentationLatchHandle>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("task panicked"));
  };
  // Registration comes before the drain, so a failed drain gives an error and yet leaves run 2 in
  // place.
  auto failed = prepare(base_request());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Live render pump prepare drain task failed: task panicked");
  EXPECT_EQ(token(), 2u);  // the new run stays the current prepared run

  // A drain that returns while the worker has not left: the run cannot be finalised.
  services.drain =
      [](std::vector<shell::PresentationLatchHandle>) -> std::expected<void, std::string> {
    return {};
  };
  // The error names run 1 although this prepare supersedes run 2: run 1 is the one whose latch
  // stays unset.
  auto unsettled = prepare(base_request());
  ASSERT_FALSE(unsettled.has_value());
  EXPECT_EQ(unsettled.error(), "could not finalize superseded Live render pump run 1");
}

TEST_F(PrepareFixture, TwoRacingPreparesTheFirstIsSuperseded) {
  std::optional<std::expected<PrepareLiveRenderPumpResponse, std::string>> second;
  // The hook is called within the first prepare, once run 1 is registered. Starting the second
  // prepare from there gives the overlap in a fixed order, without threads.
  services.registered = [&](std::uint64_t id) {
    if (id != 1) return;
    LivePrepareServices inner = services;
    inner.registered = nullptr;
    second = prepare_live_render_pump(state, inner, base_request(), "main");
  };
  auto first = prepare(base_request());
  ASSERT_TRUE(first.has_value()) << first.error();
  // Losing the race is an ordinary answer with a reason, not an error, and it carries no run id.
  EXPECT_EQ(write_prepare_response(*first), R"({"prepared":false,"reason":"superseded"})");
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(write_prepare_response(**second),
            R"({"prepared":true,"runId":2,"transport":"windowsSharedBuffer"})");
}

TEST_F(PrepareFixture, AnIdentityGoneBeforeTheAnswerStopsAndFinalisesTheRun) {
  int asked = 0;
  // Current at the first question, when the transport is chosen, and gone at the next, which is
  // asked before the answer is given.
  services.native_identity_is_current = [&](std::uint64_t, std::uint64_t, std::uint64_t) {
    return ++asked == 1;
  };
  auto request = base_request();
  request.nativePresentSession = 5;
  request.nativePresentEpoch = 0;
  request.nativePresentHandoffNonce = 9;
  EXPECT_EQ(answer(std::move(request)), R"({"prepared":false,"reason":"transportUnavailable"})");
  auto snapshot = shell::live_render_pump_status_snapshot(state);
  ASSERT_TRUE(snapshot.has_value());
  // The run was already registered at the second question, so it has to be taken back: it is
  // stopped as requested, since no newer run superseded it.
  EXPECT_EQ(snapshot->stopReason, LivePumpStopReason::requested);
  auto registry = state.registry.lock_ignoring_poison();
  EXPECT_FALSE(registry->current_run.has_value());
  EXPECT_TRUE(registry->runs.empty());
  EXPECT_EQ(registry->finalized_run_ids.size(), 1u);
}

}  // namespace
}  // namespace quorvane::live
