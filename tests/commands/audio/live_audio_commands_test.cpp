/*
 * Sends the live-audio commands through the dispatcher as JSON text and compares the JSON or error
 * text that comes back. A start launches a fake capture thread; later commands reach it over its
 * channel or through the shared block, and the fake's counters and lists show what arrived. What
 * that thread does on its own time is awaited with eventually, while what a command must have
 * finished before answering is asserted at once. Calls within a test build on each other, since
 * the running session, its token and the used revisions carry over.
 */
#include <chrono>
#include <string>
#include <vector>

#include "live_audio_fixture.h"

namespace quorvane::commands::audio::testing {
namespace {

using quorvane::test_support::eventually;

// A file entry that start accepts; the refused one in the first test differs from it only in its
// empty path.
const std::string kFile = R"({"path":"/music/a.wav","offsetSec":0,"id":"f","gain":1,"muted":false})";

// Puts n into both the path and the id, so entries with different n never clash: 2 gives
// /music/2.wav with id f2.
std::string file_input(int n) {
  return R"({"path":"/music/)" + std::to_string(n) + R"(.wav","offsetSec":0,"id":"f)" +
         std::to_string(n) + R"(","gain":1,"muted":false})";
}

// Device names and ids are all distinct and the gain is valid, so a list from here can only be
// refused for its length.
std::vector<std::string> inputs(int count) {
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    list.push_back(LiveAudioCommands::input("Mic " + std::to_string(i), "in" + std::to_string(i)));
  }
  return list;
}

// All cases run on one state: an accepted start leaves a session that the next case replaces, and
// a refused one leaves none. The eight-input case has to stay last, because the device label read
// after the loop belongs to its session.
TEST_F(LiveAudioCommands, StartChecksTheRequestInOrder) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> files;
    std::string answer;
  };
  // Five inputs alone are within 1 to 8, so that case is refused because of the four files added
  // to them, nine sources in all.
  std::vector<std::string> four_files;
  for (int i = 0; i < 4; ++i) four_files.push_back(file_input(i));
  // Gain is accepted at both ends, 0 and 1, and -0 passes because it compares equal to 0. The
  // value 1e39 is valid JSON but larger than a float can hold, and it must be refused like 1.5
  // rather than fail in some other way.
  const std::vector<Case> cases = {
      {{}, {}, "error: Select between 1 and 8 audio inputs"},
      {inputs(9), {}, "error: Select between 1 and 8 audio inputs"},
      {inputs(5), four_files, "error: Too many audio inputs"},
      {{input("Mic", "a"), input("Mic", "b")}, {}, "error: Invalid or duplicate audio input"},
      {{input("Mic", "a"), input("Line", "a")}, {}, "error: Invalid or duplicate audio input"},
      {{input("Mic", "")}, {}, "error: Invalid or duplicate audio input"},
      {{input("", "a")}, {}, "error: Invalid or duplicate audio input"},
      {{input("Mic", "a", "1.5")}, {}, "error: Invalid or duplicate audio input"},
      {{input("Mic", "a", "-0.1")}, {}, "error: Invalid or duplicate audio input"},
      {{input("Mic", "a", "1e39")}, {}, "error: Invalid or duplicate audio input"},
      {{input("Mic", "a")}, {R"({"path":"","offsetSec":0,"id":"f","gain":1,"muted":false})"},
       "error: Invalid audio mix input"},
      // A device id may equal another input's id: the two are separate sets.
      {{input("Mic", "Line"), input("Line", "Mic")}, {}, "null"},
      {{input("Mic", "a", "0")}, {}, "null"},
      {{input("Mic", "a", "-0")}, {}, "null"},
      {{input("Mic", "a", "1")}, {kFile}, "null"},
      {inputs(8), {}, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("start_live_audio", start_args(c.inputs, "T1", c.files)), c.answer)
        << ::testing::PrintToString(c.inputs);
    // Ties the state to the answer: a session exists exactly when the start answered null, even if
    // the case before had left one running.
    EXPECT_EQ(status()["active"], c.answer == "null");
  }
  EXPECT_EQ(status()["deviceId"], "Mic 0 + Mic 1 + Mic 2 + Mic 3 + Mic 4 + Mic 5 + Mic 6 + Mic 7");
}

TEST_F(LiveAudioCommands, TheBeatModelIsCheckedFirstAndAnEmptyTokenLeavesTheSessionRunning) {
  ASSERT_EQ(start("T1"), "null");
  // The inputs are valid here, so the token is the only fault, and it is found before the running
  // session is touched.
  EXPECT_EQ(answer("start_live_audio", start_args(inputs(2), "")),
            "error: live audio session token must not be empty");
  EXPECT_EQ(status()["sessionToken"], "T1");
  EXPECT_EQ(fake->running(), 1);

  std::filesystem::remove(model_path());
  // Three faults at once, no model, nine inputs and an empty token; the answer names the model,
  // which shows that it is looked at first.
  EXPECT_EQ(answer("start_live_audio", start_args(inputs(9), "")),
            "error: Live beat model is missing");
  std::filesystem::create_directory(model_path());  // a folder is no model either
  EXPECT_EQ(answer("start_live_audio", start_args(inputs(1), "T2")),
            "error: Live beat model is missing");
  EXPECT_EQ(status()["sessionToken"], "T1");
}

TEST_F(LiveAudioCommands, AStartReplacesTheRunningSessionAndAnInvalidOneLeavesNone) {
  ASSERT_EQ(start("T1"), "null");
  ASSERT_EQ(start("T2"), "null");
  EXPECT_EQ(fake->started.load(), 2);
  EXPECT_EQ(fake->ended.load(), 1);  // joined before the new one started
  EXPECT_EQ(fake->thread_name, "live-audio-capt");  // the system keeps 15 characters
  EXPECT_EQ(status()["sessionToken"], "T2");

  // The input count is checked only after the running session has been ended, so this refused
  // start costs T2 its session. An empty token or a missing model is refused earlier and leaves
  // the session alone.
  EXPECT_EQ(answer("start_live_audio", start_args(inputs(9), "T3")),
            "error: Select between 1 and 8 audio inputs");
  EXPECT_EQ(fake->ended.load(), 2);
  EXPECT_EQ(status()["active"], false);
}

TEST_F(LiveAudioCommands, StopComparesTheTokenOnlyWhenOneIsGiven) {
  EXPECT_EQ(answer("stop_live_audio"), "null");  // no session
  ASSERT_EQ(start("T1"), "null");
  // A stop that doesn't match still answers null, so only the status tells whether it took effect.
  // An empty string counts as a given token, not as an absent one, and "T1 " shows that the
  // comparison is exact, without trimming.
  for (const char* keeps : {R"({"sessionToken":"T2"})", R"({"sessionToken":""})",
                            R"({"sessionToken":"T1 "})"}) {
    EXPECT_EQ(answer("stop_live_audio", keeps), "null");
    EXPECT_EQ(status()["active"], true) << keeps;
  }
  EXPECT_EQ(answer("stop_live_audio", R"({"sessionToken":"T1"})"), "null");
  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(fake->running(), 0);  // joined before the answer

  // An absent token and a null one mean the same: stop whatever runs, here T9, which the request
  // doesn't name.
  for (const char* stops : {"{}", R"({"sessionToken":null})"}) {
    ASSERT_EQ(start("T9"), "null");
    EXPECT_EQ(answer("stop_live_audio", stops), "null");
    EXPECT_EQ(status()["active"], false) << stops;
  }
}

TEST_F(LiveAudioCommands, AStopDuringAStartWaitsAndStopsTheNewSession) {
  // Has to be set before the start is launched, or the capture thread could report at once and
  // leave nothing to overlap with.
  fake->hold_report = true;
  auto starting = std::async(std::launch::async, [&] { return start("T1"); });
  // Once the capture body runs, the start is already waiting for its report. A stop sent earlier
  // could get in first, find no session and answer at once.
  ASSERT_TRUE(eventually([&] { return fake->started.load() == 1; }));
  auto stopping = std::async(std::launch::async, [&] { return answer("stop_live_audio"); });
  // The stop waits for the start's lifecycle lock; the session lock stays free meanwhile.
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // That this call returns at all shows the session lock is free; it reads inactive because a
  // session is stored only after the capture has reported.
  EXPECT_EQ(status()["active"], false);
  // Must come well within the start's five-second limit, otherwise the start would answer with the
  // timeout error instead of null.
  fake->hold_report = false;
  EXPECT_EQ(starting.get(), "null");
  EXPECT_EQ(stopping.get(), "null");
  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(fake->running(), 0);
}

TEST_F(LiveAudioCommands, AStartFailureReportIsTheAnswerAndStoresNoSession) {
  // The fake puts its failure text into the ready promise; the command passes it on unchanged, and
  // the fixture's answer adds the "error: " in front.
  fake->mode = CaptureMode::fails;
  EXPECT_EQ(start(), "error: Mic: audio input device not found: Mic");
  // Checked without waiting, so the failed thread must have ended before the start answered.
  EXPECT_EQ(fake->running(), 0);
  EXPECT_EQ(status()["active"], false);
}

TEST_F(LiveAudioCommands, ACaptureThatNeverReportsTimesOutAndEndsByItself) {
  fake->mode = CaptureMode::never_reports;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(start(), "error: audio capture did not start in time");
  // The test really spends these five seconds. The steady clock keeps the measurement independent
  // of changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(status()["active"], false);
  // The start gives up without joining, so the end is awaited. The fake leaves its loop only when
  // a stop is requested, which means the timeout must have requested one.
  EXPECT_TRUE(eventually([&] { return fake->ended.load() == 1; }));
}

TEST_F(LiveAudioCommands, GatesAdmitOnlyNewRevisionsOfTheSessionsOwnToken) {
  auto levels = [&](const std::string& token, int revision) {
    return answer("set_live_audio_input_levels",
                  R"({"sessionToken":")" + token + R"(","revision":)" + std::to_string(revision) +
                      R"(,"levels":[["a",0.5,false]]})");
  };
  auto transport = [&](int revision, const std::string& time) {
    return answer("set_live_audio_file_transport",
                  R"({"sessionToken":"T1","revision":)" + std::to_string(revision) +
                      R"(,"timeSecs":)" + time + R"(,"playing":true})");
  };
  EXPECT_EQ(levels("T1", 1), "false");  // no session
  ASSERT_EQ(start("T1"), "null");
  // A new session begins with 0 as its last used revision, and a revision must be greater than the
  // last one, so 1 is the lowest that can pass.
  EXPECT_EQ(levels("T1", 0), "false");
  EXPECT_EQ(levels("T2", 5), "false");  // a foreign token leaves 5 unused
  EXPECT_EQ(levels("T1", 5), "true");
  EXPECT_EQ(levels("T1", 3), "false");
  EXPECT_EQ(levels("T1", 5), "false");
  EXPECT_EQ(levels("T1", 7), "true");
  // The families are independent.
  EXPECT_EQ(transport(1, "0"), "true");
  EXPECT_EQ(transport(2, "-1"), "error: Invalid audio transport time");
  EXPECT_EQ(transport(2, "3"), "false");   // the revision stays used
  EXPECT_EQ(transport(1, "-1"), "false");  // stale: not an error
  // Revision 1 passes here although levels are at 7 and transport at 2, because the tempo grid
  // counts its own revisions.
  EXPECT_EQ(answer("set_live_audio_tempo_grid_enabled",
                   R"({"sessionToken":"T1","revision":1,"enabled":true})"),
            "true");
  EXPECT_EQ(answer("set_live_audio_beat_controls",
                   R"({"sessionToken":"T1","revision":1,"controls":[]})"),
            "true");
  EXPECT_EQ(answer("set_live_audio_beat_controls",
                   R"({"sessionToken":"T1","revision":1,"controls":{}})"),
            "false");
  // The capture thread receives levels, transport and beat controls in the order admitted.
  EXPECT_TRUE(eventually([&] { return fake->tags().size() == 4; }));
  // Tags are positions in the command variant: levels 5 and 7 give 0 and 0, transport gives 1,
  // beat controls give 2. Refused calls add nothing, and neither does the accepted tempo grid
  // switch.
  EXPECT_EQ(fake->tags(), (std::vector<size_t>{0, 0, 1, 2}));
}

TEST_F(LiveAudioCommands, LevelsAreCheckedBeforeTheSession) {
  // Repeated ids are accepted further down, so it is the count of nine that makes this list
  // invalid.
  const std::string nine =
      R"([["a",1,false],["a",1,false],["a",1,false],["a",1,false],["a",1,false],)"
      R"(["a",1,false],["a",1,false],["a",1,false],["a",1,false]])";
  // No session runs yet, so a check of the session first would answer "false" instead of the
  // error. The two short lists also show that a level may be written as an object or as an array.
  for (const std::string& levels :
       {nine, std::string(R"([{"id":"a","gain":1.0001,"muted":false}])"),
        std::string(R"([["a",-0.5,true]])")}) {
    EXPECT_EQ(answer("set_live_audio_input_levels",
                     R"({"sessionToken":"T1","revision":1,"levels":)" + levels + "}"),
              "error: Invalid input levels");
  }
  ASSERT_EQ(start("T1"), "null");
  // Unlike the inputs of a start, levels may have empty and repeated ids; -0 again counts as 0.
  EXPECT_EQ(answer("set_live_audio_input_levels",
                   R"({"sessionToken":"T1","revision":1,"levels":[["",-0,true],["",0,true]]})"),
            "true");
  EXPECT_EQ(answer("set_live_audio_input_levels", R"({"sessionToken":"T1","revision":2,"levels":[]})"),
            "true");
}

TEST_F(LiveAudioCommands, AfterTheCaptureThreadEndedSendsFailAndRevisionsStayUsed) {
  fake->mode = CaptureMode::ends_after_report;
  ASSERT_EQ(start("T1"), "null");
  // The fake counts itself as ended only after its end of the channel is destroyed, so from here
  // on each send is certain to fail.
  ASSERT_TRUE(eventually([&] { return fake->ended.load() == 1; }));
  struct Case {
    std::string command;
    std::string arguments;
    std::string gone;
  };
  const std::vector<Case> cases = {
      {"set_live_audio_input_levels", R"("levels":[])", "error: audio capture has stopped"},
      {"set_live_audio_file_transport", R"("timeSecs":1,"playing":false)",
       "error: audio capture has stopped"},
      {"set_live_audio_beat_controls", R"("controls":{})",
       "error: audio capture session is not running"},
  };
  // Each command has its own revision family, so 4 is new to all three. The first call uses it up
  // and then fails to send; the repeat is therefore stale and answers "false", not the error
  // again.
  for (const auto& c : cases) {
    const std::string args = R"({"sessionToken":"T1","revision":4,)" + c.arguments + "}";
    EXPECT_EQ(answer(c.command, args), c.gone) << c.command;
    EXPECT_EQ(answer(c.command, args), "false") << c.command;
  }
  EXPECT_EQ(answer("set_live_audio_monitor_playback", R"({"enabled":true})"),
            "error: audio capture session is not running");
  EXPECT_EQ(status()["active"], true);  // the session stays until stopped
}

TEST_F(LiveAudioCommands, MonitorPlaybackWaitsForTheCaptureThreadsAnswer) {
  EXPECT_EQ(answer("set_live_audio_monitor_playback", R"({"enabled":true})"), "null");
  ASSERT_EQ(start("T1"), "null");
  EXPECT_EQ(answer("set_live_audio_monitor_playback", R"({"enabled":true})"), "null");
  // Needs no wait: the fake stores the flag before it replies, and the command answers only after
  // that reply.
  EXPECT_EQ(status()["monitorPlaybackEnabled"], true);
  EXPECT_EQ(answer("set_live_audio_monitor_playback", R"({"enabled":false})"), "null");
  EXPECT_EQ(status()["monitorPlaybackEnabled"], false);
}

TEST_F(LiveAudioCommands, BeatControlsAreReadBeforeTheSessionIsLookedAt) {
  for (const char* controls : {R"([{},"jazz",0])", "5", R"({"category":"HipHop"})",
                               R"({"category":"rock","category":"pop"})"}) {
    // There is no session, so a well-formed request would answer "false"; getting an error shows
    // that the controls are read first.
    auto r = call("set_live_audio_beat_controls",
                  std::string(R"({"sessionToken":"T1","revision":1,"controls":)") + controls + "}");
    ASSERT_FALSE(r.has_value()) << controls;
    EXPECT_NE(r.error().find("invalid args `controls` for command `set_live_audio_beat_controls`"),
              std::string::npos)
        << r.error();
  }
  // Absent members take their defaults; the array form reads in member order.
  ASSERT_EQ(start("T1"), "null");
  struct Case {
    std::string controls;
    project::LiveBeatControls sent;
  };
  project::LiveBeatControls jazz;
  jazz.settings.bpm = 90;
  jazz.category = effects::MusicCategory::jazz;
  const std::vector<Case> cases = {{"{}", {}}, {"[]", {}}, {R"([{"bpm":90},"jazz"])", jazz}};
  int revision = 0;
  for (const auto& c : cases) {
    // The first two cases send equal values, so without this reset the wait below could be
    // satisfied by the previous command's controls. Nothing is in flight at this point, as the
    // earlier value has already been seen.
    fake->controls.reset();
    EXPECT_EQ(answer("set_live_audio_beat_controls",
                     R"({"sessionToken":"T1","revision":)" + std::to_string(++revision) +
                         R"(,"controls":)" + c.controls + "}"),
              "true");
    ASSERT_TRUE(eventually([&] {
      // Held for one poll only, so the capture thread can store the controls between polls.
      std::lock_guard lock(fake->mutex);
      return fake->controls.has_value();
    }));
    std::lock_guard lock(fake->mutex);
    EXPECT_TRUE(*fake->controls == c.sent) << c.controls;
  }
}

// Both commands read `controls` as its parsed value reads (members in key order, that
// reader's texts); a member written twice, which only the argument text still shows, fails.
TEST_F(LiveAudioCommands, BeatControlFaultsAreTheValuesOrAMemberWrittenTwice) {
  // In the first two cases both members are faulty and category is reported, since it sorts before
  // settings. The second also shows that a wrong value wins over a member written twice.
  const struct {
    std::string controls;
    std::string error;
  } cases[] = {
      {R"({"settings":{"bpm":"x"},"category":3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"settings":{},"settings":{},"category":5})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"category":{}})", "invalid value: map, expected map with a single key"},
      {R"([{},"jazz",0])", "invalid length 3, expected fewer elements in array"},
      {R"({"settings":{},"settings":{}})", "duplicate field `settings`"},
      {R"({"category":"rock","category":"pop"})", "duplicate field `category`"},
      {R"({"settings":{"bpm":90,"bpm":120}})", "duplicate field `bpm`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.controls);
    EXPECT_EQ(
        answer("set_live_audio_beat_controls",
               R"({"sessionToken":"T1","revision":1,"controls":)" + c.controls + "}"),
        "error: invalid args `controls` for command `set_live_audio_beat_controls`: " + c.error);
    std::string args = start_args({input("Mic", "a")});
    // The controls are the last member that start_args writes, so the last "{}" in the text is
    // theirs.
    args.replace(args.rfind("{}"), 2, c.controls);
    EXPECT_EQ(answer("start_live_audio", args),
              "error: invalid args `controls` for command `start_live_audio`: " + c.error);
  }
  EXPECT_EQ(status()["active"], false);
}

TEST_F(LiveAudioCommands, FramePollsCopyTheFrameAndTakeTheErrorOnce) {
  EXPECT_EQ(answer("get_live_audio_frame"), R"({"frame":null,"error":null})");
  ASSERT_EQ(start("T1"), "null");
  EXPECT_EQ(answer("get_live_audio_frame"), R"({"frame":null,"error":null})");
  // The fake produces no frames, so the test writes the frame and the error into the shared block
  // itself, in place of the capture thread.
  auto block = shared();
  records::LiveAudioFrame frame;
  frame.rms = 0.25f;
  frame.tMs = 12.5;
  frame.analysisTimeSecs = 0.04643991;
  **block->latest_frame.lock() = frame;
  **block->session_error.lock() = "Audio file input: gone";
  const auto first = nlohmann::json::parse(answer("get_live_audio_frame"));
  const auto second = nlohmann::json::parse(answer("get_live_audio_frame"));
  EXPECT_EQ(first["frame"]["tMs"], 12.5);
  // The frame is copied and stays for the next poll, while the error is moved out, so only the
  // first poll reports it.
  EXPECT_EQ(first["frame"], second["frame"]);
  EXPECT_EQ(first["error"], "Audio file input: gone");
  EXPECT_TRUE(second["error"].is_null());
}

TEST_F(LiveAudioCommands, TheFrameSinkEmitsTheUpdateToEveryWebView) {
  // A body that sends one update, then runs like the fake.
  shell::Dispatcher own;
  // Shares the fixture's state, so its TearDown also stops the session started here.
  LiveAudioServices services{.state = state, .events = events};
  services.sidecars.resource_dir = resources.path();
  services.capture = [body = fake_capture_body(fake)](capture::LiveCaptureConfig config) {
    // Sent before the body reports ready. As the start answers only after that report, the event
    // is already recorded when it is checked below, without waiting.
    config.frame_sink({.frame = std::nullopt, .error = std::string("x")});
    body(std::move(config));
  };
  register_live_audio_commands(own, std::move(services));
  std::promise<shell::CommandResult> done;
  shell::Invoke invoke{"start_live_audio", "main", start_args({input("Mic", "a")}),
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(own.dispatch_command(invoke));
  ASSERT_TRUE(done.get_future().get().has_value());
  EXPECT_EQ(events->sent(),
            std::vector<std::string>{R"(quorvane:live-audio-frame {"frame":null,"error":"x"} -> *)"});
}

}  // namespace
}  // namespace quorvane::commands::audio::testing
