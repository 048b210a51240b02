// What every command wrapper shares, shown on real commands: arguments and states taken in
// order with the framework's texts, `null` for a body that ends with nothing, and the
// spawning shape, whose bodies run on the async runtime while the invoke thread goes on.
// Besides: the log folder, the stock-model cancel and preview commands, large live video
// frames and the pending drains.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/animation/export_commands.h"
#include "commands/deep_links/deep_links.h"
#include "commands/live_video/frame_commands.h"
#include "commands/log_directory.h"
#include "commands/render_commands.h"
#include "commands/stock_model_preview/model_preview_commands.h"
#include "commands/stock_models/model_download.h"
#include "control_input/fake_midi.h"
#include "image/color_management.h"
#include "json/value.h"
#include "shell/control_input_commands.h"
#include "shell/dispatcher.h"
#include "state/animation_export.h"

namespace quorvane::commands {
namespace {

// Two different, well-formed UUIDs, for commands that refuse a request id of another form.
constexpr std::string_view kFirstId = "0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01";
constexpr std::string_view kSecondId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

using Payload = std::variant<std::string, shell::RawBody>;

// Dispatches one call and returns a future of its answer (spawned calls answer later).
std::future<shell::CommandResult> start(shell::Dispatcher& dispatcher, std::string name,
                                        Payload payload) {
  // The promise is shared with the resolver because a spawned body may answer after this function
  // has returned.
  auto done = std::make_shared<std::promise<shell::CommandResult>>();
  auto answer = done->get_future();
  shell::Invoke invoke{std::move(name), "main", std::move(payload),
                       shell::Resolver([done](shell::CommandResult r) { done->set_value(std::move(r)); })};
  EXPECT_TRUE(dispatcher.dispatch_command(invoke));
  return answer;
}

// Blocks until the answer is there. A body that waits for the calling thread to release it must go
// through start() instead, or both would wait for ever.
shell::CommandResult call(shell::Dispatcher& dispatcher, std::string name, Payload payload) {
  return start(dispatcher, std::move(name), std::move(payload)).get();
}

// The body starts without headers; tests that need a capture session header add it themselves.
shell::RawBody raw(std::vector<std::uint8_t> bytes) {
  shell::RawBody body;
  body.bytes = std::move(bytes);
  return body;
}

// A holder of the lock leaves by exception, as a failing task would.
template <class T>
void poison(base::Poisonable<T>& value) {
  // The guard is destroyed while the exception passes, which marks the value as poisoned. The
  // exception ends here, so the test goes on with the lock free and the mark set.
  try {
    auto guard = value.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(CommandWrappers, ArgumentsAndStatesAreTakenInOrderWithTheFrameworksTexts) {
  shell::Dispatcher dispatcher;
  shell::ShellLifecycle lifecycle;
  shell::register_app_exit_commands(dispatcher, lifecycle);
  shell::register_control_input_commands(
      dispatcher,
      std::make_shared<control_input::ControlInputState>(control_input::testing::FakeMidi::make()));
  // The slot belongs to the test and is handed over by pointer, so the commands work on this
  // object and not on one shared with other tests.
  stock_model_preview::ModelPreviewSlot slot;
  stock_model_preview::register_model_preview_commands(dispatcher, {.slot = &slot});
  // A registry without the live video state: its commands cannot take their state.
  live_video::register_live_video_frame_commands(dispatcher,
                                                 std::make_shared<state::StateRegistry>());

  struct Case {
    const char* command;
    Payload payload;
    std::optional<std::string> error;  // none: answers `null`
  };
  // The accepted rows come last. close_stock_model_preview answers null even for an id that is no
  // UUID, so closing does not check the form of its argument, while loading does.
  const Case cases[] = {
      {"set_app_exit_guard_ready", std::string("{}"),
       "invalid args `ready` for command `set_app_exit_guard_ready`: command "
       "set_app_exit_guard_ready missing required key ready"},
      {"set_app_exit_guard_ready", std::string(R"({"ready":"yes"})"),
       "invalid args `ready` for command `set_app_exit_guard_ready`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"stop_control_input", raw({1, 2, 3}),
       "invalid args `sessionId` for command `stop_control_input`: command stop_control_input "
       "expected a value for key sessionId but the IPC call used a bytes payload"},
      // Two arguments missing: only the first in declaration order is reported.
      {"load_bundled_model_preview", std::string(R"({"requestId":"x"})"),
       "invalid args `kind` for command `load_bundled_model_preview`: command "
       "load_bundled_model_preview missing required key kind"},
      {"create_live_video_session", std::string("{}"),
       "state not managed for field `state` on command `create_live_video_session`. Register "
       "the state with `Builder::manage` at start-up, before the command is used"},
      // The argument comes before the state.
      {"stop_live_video", std::string("{}"),
       "invalid args `sessionId` for command `stop_live_video`: command stop_live_video missing "
       "required key sessionId"},
      {"set_app_exit_guard_ready", std::string(R"({"ready":true})"), std::nullopt},
      {"close_stock_model_preview", std::string(R"({"requestId":"anything"})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Read before each call, so a refused row is compared with the value just before it and not
    // with a fixed one.
    const bool was_ready = lifecycle.exit_guard->ready.load();
    auto answer = call(dispatcher, c.command, c.payload);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      EXPECT_EQ(lifecycle.exit_guard->ready.load(), was_ready) << "a refused call changes nothing";
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->json, "null");
    }
  }
  // Only the accepted row with ready set to true can have raised the flag, which shows that the
  // command reached this lifecycle object.
  EXPECT_TRUE(lifecycle.exit_guard->ready.load());
}

TEST(CommandWrappers, EachStateParameterNamesItsOwnKey) {
  auto states = std::make_shared<state::StateRegistry>();
  // The registry gets the live video state but no image state, so creating a session works while
  // pushing a frame lacks its second state.
  ASSERT_TRUE(states->manage(std::make_shared<live_video::LiveVideoState>()));
  shell::Dispatcher dispatcher;
  live_video::register_live_video_frame_commands(dispatcher, states);
  auto id = call(dispatcher, "create_live_video_session", std::string("{}"));
  ASSERT_TRUE(id) << id.error();
  // The live video state is there now; the image state is the one missing.
  shell::RawBody frame = raw({1, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9});
  // The body is a complete frame of one pixel: width 1 and height 1 as little-endian 32-bit
  // numbers, then 4 bytes of RGBA. Neither the frame nor the session can then be the reason for
  // the refusal. The id is parsed first because the answer is a JSON string with quotes around it.
  frame.headers.push_back({"x-capture-session", json::Value::parse(id->json).get<std::string>()});
  auto pushed = call(dispatcher, "push_live_video_frame", frame);
  ASSERT_FALSE(pushed);
  // Only the start is compared. What counts is the key `imageState`: create_live_video_session
  // names its missing state `state`.
  EXPECT_TRUE(pushed.error().starts_with(
      "state not managed for field `imageState` on command `push_live_video_frame`."))
      << pushed.error();
}

// The spawning shape on one of its commands, with a body that waits until released.
TEST(SpawningCommands, OverlappingCallsEachGetTheirOwnAnswerWhileTheInvokeThreadGoesOn) {
  // Two threads are needed, because both bodies block at the same time. With one, the second body
  // would not start and the wait for running == 2 would not end.
  shell::Dispatcher dispatcher({.async_threads = 2});
  image::ImageStateManager images;
  RenderStates render_states;
  register_render_commands(dispatcher, images, render_states);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool released = false;
  std::atomic<int> next{0};
  ASSERT_TRUE(dispatcher.register_spawning("list_audio_input_devices", [&]() -> shell::CommandResult {
    // Each run takes its own number, 1 or 2, so the answers can be told apart later.
    const int mine = ++next;
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the other body enter and lets the test read running.
    // The predicate keeps a wake-up meant for the test from releasing a body early.
    changed.wait(lock, [&] { return released; });
    return shell::Answer::from_value(json::Value(mine));
  }));
  // The refused body would answer null, so the answers 1 and 2 at the end also show that the first
  // registration stayed in force.
  EXPECT_FALSE(dispatcher.register_spawning("list_audio_input_devices", [] {
    return shell::CommandResult(shell::Answer::null());
  })) << "a second body for the same command is refused";

  auto first = start(dispatcher, "list_audio_input_devices", std::string("{}"));
  auto second = start(dispatcher, "list_audio_input_devices", raw({7}));  // arguments unread
  {
    // From here on both bodies are known to be inside, not merely queued, so the calls really
    // overlap.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 2; });
  }
  // Both bodies are held; the dispatcher has returned, and a synchronous command answers.
  auto cancelled = start(dispatcher, "cancel_render", std::string("{}"));
  // A wait of zero seconds grants no extra time: the synchronous command must have answered before
  // dispatch_command returned.
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(cancelled.get()->json, "null");
  // The timeout shows that the spawned call is still open although a later call has been answered.
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  {
    // Set under the mutex, so the change cannot fall between a body's look at the predicate and
    // its going to sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // Compared as a set, because which thread takes number 1 first is open.
  const std::set<std::string> answers{first.get()->json, second.get()->json};
  EXPECT_EQ(answers, (std::set<std::string>{"1", "2"}));
}

TEST(SpawningCommands, AnEscapingExceptionAnswersWithItsText) {
  shell::Dispatcher dispatcher({.async_threads = 1});
  // The exception leaves the body on a runtime thread. It must come back as the call's error with
  // the text of what(); if the call were left unanswered, the get() inside call() would block.
  ASSERT_TRUE(dispatcher.register_spawning("clear_quorvane_temp_data", []() -> shell::CommandResult {
    throw std::runtime_error("temporary folder vanished");
  }));
  auto answer = call(dispatcher, "clear_quorvane_temp_data", std::string("{}"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "temporary folder vanished");
}

TEST(SpawnedQueries, ExportFormatsBeforeAnyEncoderProbeAreOnlyGif) {
  shell::Dispatcher dispatcher({.async_threads = 1});
  image::ImageStateManager images;
  state::AnimationExportState export_state;
  // An encoder cache of its own, which no probe has filled (the process-wide one may have
  // been filled by another test of this binary).
  quorvane::animation::EncoderCapsCache unprobed;
  // The command learns the encoders through the caps function, which here reads the local cache.
  // GIF is listed although nothing has been probed, so it does not depend on a probe.
  animation::register_animation_export_commands(
      dispatcher,
      {.images = images, .state = export_state, .caps = [&unprobed] { return unprobed.get(); }});
  auto formats = call(dispatcher, "get_supported_export_formats", std::string("{}"));
  ASSERT_TRUE(formats) << formats.error();
  EXPECT_EQ(formats->json, R"(["gif"])");
}

TEST(LogDirectory, FollowsTheDataHome) {
  struct Case {
    // The two variables XDG_DATA_HOME and HOME; an empty optional stands for a variable that is
    // not set.
    std::optional<std::string> data_home, home;
    std::string answer;
  };
  // A set data home gets /quorvane/logs appended. If it is unset or not absolute, HOME with
  // /.local/share takes its place: /home/u becomes /home/u/.local/share/quorvane/logs.
  const Case cases[] = {
      {"/srv/data", "/home/u", R"("/srv/data/quorvane/logs")"},
      {std::nullopt, "/home/u", R"("/home/u/.local/share/quorvane/logs")"},
      {"relative/data", "/home/u", R"("/home/u/.local/share/quorvane/logs")"},
      // Bytes that are no UTF-8 are answered as U+FFFD.
      {"/srv/caf\xe9", "/home/u", "\"/srv/caf\xef\xbf\xbd/quorvane/logs\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    shell::Dispatcher dispatcher({.async_threads = 1});
    // The environment is passed in as a function at registration, so each case has a dispatcher of
    // its own and the process environment stays as it is. The case is captured by value, so the
    // function owns the strings it returns.
    register_log_directory_command(dispatcher, [c](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return c.data_home;
      if (name == "HOME") return c.home;
      return std::nullopt;
    });
    auto answer = call(dispatcher, "get_log_directory", std::string("{}"));
    ASSERT_TRUE(answer) << answer.error();
    // The expected text includes the JSON quotes. In the last case the single byte e9 becomes the
    // three bytes ef bf bd.
    EXPECT_EQ(answer->json, c.answer);
  }
}

TEST(StockModelCommands, CancelReachesARunningRequestEvenOnAPoisonedRegistry) {
  shell::Dispatcher dispatcher({.async_threads = 1});
  stock_models::register_model_download_commands(dispatcher, quorvane::assets::new_asset_store());
  // Stands in for a running download: the returned flag is what such a download would watch, and
  // cancelling by the same id must set it.
  auto flag = stock_models::begin_model_download(kFirstId);
  ASSERT_TRUE(flag) << flag.error();
  const std::string other = R"({"requestId":")" + std::string(kSecondId) + "\"}";
  const std::string mine = R"({"requestId":")" + std::string(kFirstId) + "\"}";
  EXPECT_EQ(call(dispatcher, "cancel_stock_model", other)->json, "null");
  EXPECT_FALSE((*flag)->load()) << "an id that is not registered changes nothing";
  // A cancel that gave up on a poisoned registry would leave the download running, so the command
  // has to look up the id in spite of the mark.
  poison(stock_models::model_request_registry());
  EXPECT_EQ(call(dispatcher, "cancel_stock_model", mine)->json, "null");
  EXPECT_TRUE((*flag)->load()) << "the user's cancel is not lost";
  // Leave the registry as the other tests expect it.
  stock_models::model_request_registry().clear_poison();
  // The registry is reached through a function without arguments and outlives this test, so the id
  // begun above is ended here.
  stock_models::end_model_download(kFirstId);
}

TEST(StockModelCommands, BundledPreviewRequestsAndTheCurrentPreview) {
  shell::Dispatcher dispatcher({.async_threads = 1});
  stock_model_preview::ModelPreviewSlot slot;
  stock_model_preview::register_model_preview_commands(dispatcher, {.slot = &slot});
  // The parts are joined into JSON without escaping, so the values passed in must not contain
  // quotes or backslashes.
  auto load = [&](std::string_view kind, std::string_view id, std::string_view request) {
    return call(dispatcher, "load_bundled_model_preview",
                R"({"kind":")" + std::string(kind) + R"(","id":")" + std::string(id) +
                    R"(","requestId":")" + std::string(request) + "\"}");
  };
  auto close = [&](std::string_view request) {
    return call(dispatcher, "close_stock_model_preview",
                R"({"requestId":")" + std::string(request) + "\"}");
  };
  struct Case {
    std::string_view kind, id, request_id, error;
  };
  // Kinds must match to the letter: Logo and shapes are refused, while logo and shape get further.
  // The third row fails on its request id alone. The last passes these checks and fails at the
  // library lookup, hence the different text.
  const Case refused[] = {
      {"Logo", "quorvane", kFirstId, stock_model_preview::kInvalidBuiltinRequest},
      {"shapes", "cube", kFirstId, stock_model_preview::kInvalidBuiltinRequest},
      {"shape", "cube", "abc", stock_model_preview::kInvalidBuiltinRequest},
      {"logo", "no_such_logo", kFirstId, "unknown Scene3D library item logo:no_such_logo"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.request_id));
    auto answer = load(c.kind, c.id, c.request_id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // Closing answers null whether or not the id matches a preview, so the effect has to be read
  // from the sessions, as further down.
  EXPECT_EQ(close(kFirstId)->json, "null") << "no preview is current";
  // Four spellings of one UUID: without hyphens, with hyphens, in braces and as a URN. Loading
  // again under the same id is accepted too.
  for (std::string_view form :
       {"0b5b1d2e7f7a4c8e9d612a4f3e9c1b01", "0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01",
        "{0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01}", "urn:uuid:0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01"}) {
    auto answer = load("shape", "cube", form);
    EXPECT_TRUE(answer && answer->json == "null") << form;
  }

  ASSERT_TRUE(load("shape", "cube", kFirstId));
  // The star unwraps the lookup's result; the session pointer inside can still be null, which the
  // ASSERT checks. The test keeps this handle so that it can ask the session after the slot has
  // moved on to another.
  auto first = *stock_model_preview::find_model_preview_session(slot, kFirstId);
  ASSERT_TRUE(first);
  ASSERT_TRUE(load("shape", "cube", kSecondId));
  EXPECT_TRUE(first->cancelled()) << "the replaced preview is closed";
  // A close that arrives late for the replaced preview must not take the newer one with it, so the
  // slot compares ids before it closes.
  EXPECT_EQ(close(kFirstId)->json, "null");
  auto second = *stock_model_preview::find_model_preview_session(slot, kSecondId);
  ASSERT_TRUE(second) << "closing with the first id changes nothing";
  EXPECT_FALSE(second->cancelled());

  // A poisoned slot still takes the user's close.
  poison(slot);
  EXPECT_EQ(close(kSecondId)->json, "null");
  EXPECT_TRUE(second->cancelled());
  // Read past the poison mark, since the slot was poisoned above. The null shows that closing also
  // empties the slot and does not only cancel the session.
  EXPECT_EQ(*slot.lock_ignoring_poison(), nullptr);
}

TEST(LiveVideoFrames, FullHdFramesAreTakenAtTheirExactLengthAndP3FramesMatchTheColourEngine) {
  image::ImageStateManager images;
  live_video::LiveVideoState state;
  shell::Dispatcher dispatcher({.async_threads = 1});
  live_video::register_live_video_frame_commands(dispatcher, images, state);
  auto id = call(dispatcher, "create_live_video_session", std::string("{}"));
  ASSERT_TRUE(id) << id.error();
  const std::string session = json::Value::parse(id->json).get<std::string>();
  // The first factor is a size_t, so the product is computed in that type: 1920 * 1080 * 4 =
  // 8,294,400 bytes.
  std::vector<std::uint8_t> pixels(std::size_t{1920} * 1080 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // A repeatable pattern that spreads over the byte values, alpha included; the first two bytes
    // are 0 and 187. A uniform picture could hide swapped channels or shifted pixels.
    pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  // Builds a frame with an 8-byte head: 0x0780 is 1920 and 0x0438 is 1080, low byte first. extra
  // then makes the body longer, filled with the value 1, or shorter. The sum is signed because
  // extra can be -1.
  auto frame = [&](std::int64_t extra) {
    shell::RawBody body = raw({0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0});  // 1920, 1080
    body.bytes.insert(body.bytes.end(), pixels.begin(), pixels.end());
    body.bytes.resize(static_cast<std::size_t>(static_cast<std::int64_t>(body.bytes.size()) + extra), 1);
    body.headers.push_back({"x-capture-session", session});
    return body;
  };
  // 8 bytes of head plus 8,294,400 bytes of pixels.
  ASSERT_EQ(frame(0).bytes.size(), 8'294'408u);
  // The canvas matters for its Display P3 colour space, which decides that pushed frames are
  // converted. Its 64 x 48 size differs from the frame's, so the two need not agree.
  ASSERT_TRUE(images.set_blank_canvas(64, 48, image::ColorSpace::DisplayP3, std::nullopt));
  // One byte too many and one too few are both refused: the length must match exactly, without
  // cutting or padding.
  for (std::int64_t extra : {1, -1}) {
    auto answer = call(dispatcher, "push_live_video_frame", frame(extra));
    ASSERT_FALSE(answer) << extra;
    EXPECT_EQ(answer.error(), "Invalid live video frame dimensions or RGBA length.");
  }
  auto pushed = call(dispatcher, "push_live_video_frame", frame(0));
  ASSERT_TRUE(pushed) << pushed.error();
  // The conversion works in place, so it gets a copy and the pushed pixels stay as they were.
  std::vector<std::uint8_t> want = pixels;
  ASSERT_TRUE(image::convert_rgba_between_color_spaces(want, 0, 1));
  auto latest = state.latest_frame(session);
  ASSERT_TRUE(latest);
  // The first accepted frame has number 1, so the two refused ones did not use up a number.
  EXPECT_EQ(latest->sequence, 1u);
  EXPECT_TRUE(*latest->pixels == want) << "the stored pixels are lcms2's transform of the pushed ones";
}

TEST(PendingDrains, QueuedCallbacksComeBackInOrderOnce) {
  shell::Dispatcher dispatcher({.async_threads = 1});
  deep_links::register_deep_link_commands(dispatcher);
  (void)call(dispatcher, "drain_pending_auth_callbacks", std::string("{}"));  // start empty
  // The queue is not handed to the registration, so the commands and this test meet in the same
  // managed state, which also outlives the dispatcher.
  const auto& queue = deep_links::managed_auth_deeplink_state();
  for (const char* url : {"quorvane://auth/callback?n=1", "quorvane://auth/callback?n=2",
                          "quorvane://auth/callback?n=3"}) {
    queue->append({url});
  }
  EXPECT_EQ(call(dispatcher, "drain_pending_auth_callbacks", std::string("{}"))->json,
            R"(["quorvane://auth/callback?n=1","quorvane://auth/callback?n=2",)"
            R"("quorvane://auth/callback?n=3"])");
  // An empty queue answers with an empty array and not with null, so the page can read both
  // answers the same way.
  EXPECT_EQ(call(dispatcher, "drain_pending_auth_callbacks", std::string("{}"))->json, "[]");
}

}  // namespace
}  // namespace quorvane::commands
