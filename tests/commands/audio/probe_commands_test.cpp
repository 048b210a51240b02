/*
 * Sends probe_audio_source through a dispatcher and checks the exact answer for a generated tone,
 * then the error texts. Each probe call registers the command anew with locations from
 * only_resource_dir, so the resource folder alone decides whether an ffprobe is found.
 */
#include "commands/audio/probe_commands.h"

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "shell/dispatcher.h"
#include "support/temp_dir.h"

namespace quorvane::commands::audio {
namespace {

// Locations whose only candidate is `resource_dir` (none: no candidate at all).
quorvane::video::SidecarLocations only_resource_dir(std::optional<std::filesystem::path> resource_dir) {
  quorvane::video::SidecarLocations l;
  l.resource_dir = std::move(resource_dir);
  // The other lookups are made to fail, so an ffprobe installed on the machine cannot be picked up
  // by accident.
  l.current_executable = [] { return std::optional<std::filesystem::path>(); };
  l.configured_ffmpeg = "/nonexistent/ffmpeg";
  l.configured_ffprobe = "/nonexistent/ffprobe";
  return l;
}

shell::CommandResult probe(quorvane::video::SidecarLocations locations, std::string payload) {
  shell::Dispatcher dispatcher;
  register_audio_probe_commands(dispatcher, std::move(locations));
  std::promise<shell::CommandResult> done;
  // The resolver refers to the local promise, which stays alive because get() below waits until
  // the result has been set.
  shell::Invoke call{"probe_audio_source", "main", std::move(payload),
                     shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
  EXPECT_TRUE(dispatcher.dispatch_command(call));
  return done.get_future().get();
}

TEST(ProbeAudioSource, AnswersTheProbeOfTheResolvedFfprobe) {
  testing::TempDir dir;
  const auto wav = (dir / "tone.wav").string();
  auto made = platform::run_process({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=sample_rate=44100:duration=1.5", "-metadata",
                                     "genre=Ambient", wav});
  ASSERT_TRUE(made.has_value() && made->exit_code == 0);
  // The real ffprobe, found in the resource folder.
  std::filesystem::create_directory(dir / "resources");
  std::filesystem::create_symlink("/usr/bin/ffprobe", dir / "resources" / "ffprobe");
  auto answer = probe(only_resource_dir(dir / "resources"), R"({"path":")" + wav + R"("})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The whole text is compared, so the order of the members is checked along with their values.
  EXPECT_EQ(answer->json,
            R"({"durationSecs":1.5,"codec":"pcm_s16le","sampleRate":44100,"channels":1,)"
            R"("filename":"tone.wav","genre":"Ambient"})");

  // Its errors come back unchanged.
  auto missing = probe(only_resource_dir(dir / "resources"), R"({"path":"-f"})");
  ASSERT_FALSE(missing.has_value());
  // Only the start is compared, as the rest of the message is ffprobe's own output.
  EXPECT_TRUE(missing.error().starts_with("ffprobe failed (exit Some(1)): ")) << missing.error();
  auto folder = probe(only_resource_dir(dir / "resources"), R"({"path":")" + dir.path().string() + R"("})");
  ASSERT_FALSE(folder.has_value());
  // A folder exists on disk but still gets the "not found" answer.
  EXPECT_EQ(folder.error(), "audio file not found: " + dir.path().string());
}

TEST(ProbeAudioSource, FailsWithoutAnFfprobeLocationOrAPath) {
  auto none = probe(only_resource_dir(std::nullopt), R"({"path":"/tmp/a.wav"})");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "bundled ffprobe not found");
  // No ffprobe can be found here either, yet the error names the path: the arguments are checked
  // before ffprobe is looked up.
  auto no_path = probe(only_resource_dir(std::nullopt), "{}");
  ASSERT_FALSE(no_path.has_value());
  EXPECT_NE(no_path.error().find("path"), std::string::npos) << no_path.error();
}

}  // namespace
}  // namespace quorvane::commands::audio
