// The encoder process: the stderr reader, the raw pipe into Debian's FFmpeg, cancellation,
// the output that replaces the target only on success, and the temporary outputs that exports
// cut off left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "animation/ffmpeg.h"
#include "animation/ffmpeg_fixtures.h"
#include "base/unique_fd.h"
#include "support/read_only_mount.h"

namespace {

using namespace quorvane::animation;
using quorvane::animation::testing::ScratchDir;
using quorvane::project::AnimationCodec;
using quorvane::project::AnimationFormat;
namespace fs = std::filesystem;

TEST(ProgressLine, ParsingRules) {
  ProgressLineParser p{300, 30};
  EXPECT_FALSE(p.parse("Input #0, rawvideo, from 'pipe:0':"));
  EXPECT_FALSE(p.parse("frame=    0 fps=0.0 q=0.0 size=0kB time=00:00:00.00"));
  auto e = p.parse("frame=  120 fps= 48 q=28.0 size=  256kB time=00:00:04.00 bitrate= 1.0kbits/s");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->currentFrame, 120u);
  EXPECT_EQ(e->totalFrames, 300u);
  EXPECT_FLOAT_EQ(e->percentage, 40.0f);
  EXPECT_EQ(e->status, AnimationProgressStatus::encoding);
  EXPECT_EQ(e->message, "Encoding frame 120 of 300 \u00b7 1.6\u00d7 realtime \u00b7 00:00:04.00");
  EXPECT_FALSE(p.parse("frame=120 fps=48"));  // a repeated count
  e = p.parse("frame=+12 fps=0.0");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Encoding frame 12 of 300");
  EXPECT_FALSE(p.parse("frame=-1 fps=3"));
  EXPECT_FALSE(p.parse("frame=4294967296 fps=3"));
  e = p.parse("frame=400 fps=abc");
  ASSERT_TRUE(e);
  EXPECT_FLOAT_EQ(e->percentage, 400.0f / 3.0f);
  EXPECT_FALSE(e->estimatedTimeRemaining);
  ProgressLineParser none{0, 30};
  e = none.parse("frame=5");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->percentage, 0.0f);
  EXPECT_FALSE(e->estimatedTimeRemaining);
}

TEST(ProgressLine, OnlyStatisticsLinesReport) {
  // File names and tags that FFmpeg echoes may hold "frame=" of their own.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Output #0, mp4, to 'file:/home/u/frame=250 fps=9.mp4':", false},
      {"      title           : frame=250 time=00:09:00.00", false},
      {"Input #1, mp3, from 'file:/music/take frame=250 .mp3':", false},
      {"frame=  250 fps= 25 q=28.0 size=  256kB time=00:00:10.00", true},
      {"  frame=251 fps=25", true},
  };
  for (const auto& [line, reports] : cases) {
    ProgressLineParser p{300, 25};
    EXPECT_EQ(p.parse(line).has_value(), reports) << line;
  }
}

TEST(LineSplitter, CarriageReturnEndsALine) {
  LineSplitter s;
  std::vector<std::string> lines;
  s.feed("a\r\nb\rc\n", lines);
  s.feed("d\r", lines);
  s.feed("\ne", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(s.finish(), "e");
}

// Runs the reader over what `script` writes to stderr.
struct ReaderRun {
  StderrCapture capture;
  std::vector<AnimationProgressEvent> events;
};
ReaderRun read_stderr_of(const ScratchDir& dir, const std::string& body, uint32_t total = 100) {
  auto script = dir.script("writer", body);
  auto child = quorvane::platform::spawn_process(
      {script.string()}, {.stdout_mode = quorvane::platform::StreamMode::Null, .search_path = false});
  EXPECT_TRUE(child);
  ReaderRun run;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  run.capture = run_ffmpeg_progress_reader(
      {[&](const AnimationProgressEvent& e) { run.events.push_back(e); }, cancel,
       ::dup(child->stderr_fd()), 25, total});
  (void)child->wait();
  return run;
}

TEST(StderrReader, TailFullTextAndProgressLines) {
  ScratchDir dir;
  auto run = read_stderr_of(
      dir, "i=1; while [ $i -le 81 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"
           "printf 'frame=1 fps=25\\rframe=2 fps=25\\rframe=3 fps=25\\r\\n' >&2\n");
  ASSERT_EQ(run.capture.last_stderr_lines.size(), 80u);
  EXPECT_EQ(run.capture.last_stderr_lines.front(), "line 5");
  EXPECT_EQ(run.capture.last_stderr_lines.back(), "frame=3 fps=25");
  std::istringstream full(run.capture.full_stderr);
  size_t n = 0;
  for (std::string l; std::getline(full, l);) ++n;
  EXPECT_EQ(n, 84u);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[2].currentFrame, 3u);
  EXPECT_EQ(run.events[2].message, "Encoding frame 3 of 100 \u00b7 1.0\u00d7 realtime");
}

TEST(StderrReader, StopsCapturingOnABadLineButDrainsTheRest) {
  ScratchDir dir;
  // 2 MiB after a line that is not UTF-8: the writer only ends if someone keeps reading.
  auto run = read_stderr_of(dir,
                            "echo first >&2\nprintf 'bad \\377\\n' >&2\n"
                            "head -c 2097152 /dev/zero | tr '\\0' 'x' >&2\necho done >&2\n");
  EXPECT_EQ(run.capture.full_stderr, "first\n");
  EXPECT_EQ(run.capture.last_stderr_lines, std::vector<std::string>{"first"});
}

TEST(StderrReader, FullTextIsBounded) {
  ScratchDir dir;
  auto run = read_stderr_of(dir, "i=0; while [ $i -lt 6 ]; do head -c 1048576 /dev/zero | tr '\\0' 'y' >&2; "
                                 "echo >&2; i=$((i+1)); done\necho last >&2\n");
  EXPECT_LE(run.capture.full_stderr.size(), kFullStderrLimit + 64);
  EXPECT_TRUE(run.capture.full_stderr.ends_with(std::string(kStderrCutMarker) + "\n"));
  EXPECT_EQ(run.capture.last_stderr_lines.back(), "last");
  EXPECT_EQ(run.capture.last_stderr_lines.size(), 7u);
}

class Encode : public quorvane::animation::testing::EncoderTest {
protected:
  AnimationExportConfig config(const std::string& name) const {
    AnimationExportConfig c;
    c.outputPath = (dir / name).string();
    c.format = AnimationFormat::mp4;
    c.codec = AnimationCodec::h264;
    c.quality = 60;
    c.frameRate = 24;
    return c;
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Encode, RawPipeOddSizeIntoH264) {
  auto r = raw(config("odd.mp4"));
  std::vector<uint8_t> frame(17 * 13 * 4, 128);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_raw_frame_to_encoder(r, 17, 13, frame));
  EXPECT_TRUE(slot->pid());
  EXPECT_EQ(write_raw_frame_to_encoder(r, 16, 13, frame).error(),
            "Raw-pipe export frame dimensions changed from 17x13 to 16x13");
  EXPECT_TRUE(r.failed);
  auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
  ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome))
      << std::get<EncodeFailure>(outcome).full_stderr;
  EXPECT_FALSE(slot->pid());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"odd.mp4"});
  auto probe = quorvane::platform::run_process(
      {quorvane::animation::testing::kDebianFfprobe, "-v", "error", "-show_entries",
       "stream=codec_name,width,height", "-of", "csv=p=0", (dir / "odd.mp4").string()});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->stdout_text, "h264,16,12\n");
}

TEST_F(Encode, LongestFileNameStillEncodes) {
  // The temporary output beside the target must fit the file-name limit too.
  const std::string name = std::string(251, 'l') + ".mp4";
  auto r = raw(config(name));
  std::vector<uint8_t> frame(16 * 16 * 4, 90);
  ASSERT_TRUE(write_raw_frame_to_encoder(r, 16, 16, frame));
  auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
  ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome))
      << std::get<EncodeFailure>(outcome).message;
  EXPECT_EQ(folder_names(), std::vector<std::string>{name});
}

TEST_F(Encode, FailedEncodeLeavesTheExistingFileAndNoTemporary) {
  std::ofstream(dir / "keep.mp4") << "precious";
  fs::create_directory(dir / "frames");  // no frames: FFmpeg fails
  auto c = config("keep.mp4");
  auto process = start_encoder_process(FramesFolderInput{dir / "frames"}, c, ffmpeg, nullptr, 5,
                                       cancel, slot, caps);
  ASSERT_TRUE(process);
  auto outcome = run_ffmpeg_encode(std::move(*process));
  ASSERT_TRUE(std::holds_alternative<EncodeFailure>(outcome));
  const auto& f = std::get<EncodeFailure>(outcome);
  ASSERT_TRUE(f.exit_code);
  EXPECT_EQ(f.message, "FFmpeg exited with status " + std::to_string(*f.exit_code));
  EXPECT_FALSE(f.last_stderr_lines.empty());
  EXPECT_NE(f.command.find("file:" + (dir / "frames").string() + "/frame_%06d.png"), std::string::npos);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"frames", "keep.mp4"}));
  std::ifstream in(dir / "keep.mp4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

// FFmpeg's GIF muxer ends with status 0 although it could not write the end of the file: the
// export fails and the file the target held stays. Files of FFmpeg stop growing at 1 KiB here,
// as on a full disk (writes past the limit fail with "File too large").
TEST_F(Encode, AnOutputFfmpegCouldNotFinishIsNotKept) {
  std::ofstream(dir / "keep.gif") << "precious";
  auto c = config("keep.gif");
  c.format = AnimationFormat::gif;
  c.quality = 90;
  auto r = raw(c);
  std::vector<uint8_t> frame(64 * 48 * 4);
  uint32_t seed = 7;
  for (auto& v : frame) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  struct rlimit unlimited {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  struct rlimit small = unlimited;
  small.rlim_cur = 1024;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // inherited: the write fails instead
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto first = write_raw_frame_to_encoder(r, 64, 48, frame);  // starts FFmpeg with the limit
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(first) << first.error();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(write_raw_frame_to_encoder(r, 64, 48, frame));
  auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
  ASSERT_TRUE(std::holds_alternative<EncodeFailure>(outcome));
  const auto& f = std::get<EncodeFailure>(outcome);
  EXPECT_EQ(f.message,
            "FFmpeg could not write " + (dir / "keep.gif").string() + ": File too large");
  EXPECT_FALSE(f.exit_code);
  // FFmpeg's last lines end on a run that went well: the message, not they, says what failed.
  EXPECT_TRUE(f.last_stderr_lines.empty());
  EXPECT_NE(f.full_stderr.find("Error writing trailer of "), std::string::npos);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"keep.gif"});
  std::ifstream in(dir / "keep.gif");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

// A target that cannot take the finished file (a folder of that name, a name past the limit)
// fails the export after FFmpeg ended well: the failure names the target and the reason, and
// carries none of FFmpeg's lines, which would read as its cause; no file is left.
TEST_F(Encode, AFinishedEncodeThatCannotTakeItsNameSaysWhy) {
  fs::create_directory(dir / "taken.mp4");
  const std::string too_long = std::string(252, 'n') + ".mp4";
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {{"taken.mp4", "Is a directory"}, {too_long, "File name too long"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto r = raw(config(c.name));
    std::vector<uint8_t> frame(16 * 16 * 4, 90);
    ASSERT_TRUE(write_raw_frame_to_encoder(r, 16, 16, frame));
    auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
    ASSERT_TRUE(std::holds_alternative<EncodeFailure>(outcome));
    const auto& f = std::get<EncodeFailure>(outcome);
    EXPECT_EQ(f.message,
              "Failed to move the encoded file to " + (dir / c.name).string() + ": " + c.reason);
    EXPECT_FALSE(f.exit_code);
    EXPECT_TRUE(f.last_stderr_lines.empty());
    EXPECT_FALSE(f.full_stderr.empty());
    EXPECT_EQ(folder_names(), std::vector<std::string>{"taken.mp4"});
    EXPECT_TRUE(fs::is_empty(dir / "taken.mp4"));
  }
}

// FFmpeg echoes the names of its input and output files; a name that holds the words of its
// write errors does not make a finished encode a failure.
TEST_F(Encode, FileNamesHoldingFfmpegErrorWordsStillEncode) {
  for (const std::string name : {"Error writing trailer of take: one.mp4",
                                 "Error closing file take: two.mp4"}) {
    SCOPED_TRACE(name);
    auto r = raw(config(name));
    std::vector<uint8_t> frame(16 * 16 * 4, 90);
    ASSERT_TRUE(write_raw_frame_to_encoder(r, 16, 16, frame));
    auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
    ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome))
        << std::get<EncodeFailure>(outcome).message;
    EXPECT_TRUE(fs::is_regular_file(dir / name));
  }
}

// The target's name does not choose the container: the file holds the export's format and
// nothing else is written beside it (a "%d" image name would have FFmpeg write a numbered
// picture per frame and leave the target empty; a playlist name, segment files; no
// extension, no file at all).
TEST_F(Encode, TheFormatNotTheNameChoosesTheContainer) {
  struct Case {
    const char* name;
    AnimationFormat format;
    const char* container;  // as ffprobe names it
  };
  const Case cases[] = {
      {"frames%d.png", AnimationFormat::gif, "gif"},
      {"list.m3u8", AnimationFormat::mp4, "mov,mp4,m4a,3gp,3g2,mj2"},
      {"no extension", AnimationFormat::webm, "matroska,webm"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = config(k.name);
    c.format = k.format;
    c.codec = k.format == AnimationFormat::webm ? AnimationCodec::vp9 : AnimationCodec::h264;
    auto r = raw(c);
    std::vector<uint8_t> frame(16 * 16 * 4, 90);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_raw_frame_to_encoder(r, 16, 16, frame));
    auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
    ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome))
        << std::get<EncodeFailure>(outcome).message;
    EXPECT_EQ(folder_names(), std::vector<std::string>{k.name});
    // Probed under a plain name, so ffprobe judges the file by its content alone.
    fs::rename(dir / k.name, dir / "probed");
    auto probe = quorvane::platform::run_process(
        {quorvane::animation::testing::kDebianFfprobe, "-v", "error", "-show_entries",
         "format=format_name", "-of", "default=nw=1:nk=1", (dir / "probed").string()});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->stdout_text, std::string(k.container) + "\n");
    fs::remove(dir / "probed");
  }
}

// The finished file has the permissions a direct write would give it: an existing file keeps
// its own, a new one gets those of the process's umask, and a file without write permission
// is not replaced.
TEST_F(Encode, OutputPermissionsAsADirectWriteLeavesThem) {
  struct Case {
    const char* name;
    std::optional<fs::perms> existing;
    mode_t umask_bits;
    bool written;
    fs::perms after;
  };
  using P = fs::perms;
  const Case cases[] = {
      {"private.mp4", P::owner_read | P::owner_write, 022, true, P::owner_read | P::owner_write},
      {"new.mp4", std::nullopt, 027, true, P::owner_read | P::owner_write | P::group_read},
      {"read_only.mp4", P::owner_read | P::group_read | P::others_read, 022, false,
       P::owner_read | P::group_read | P::others_read},
  };
  std::vector<uint8_t> frame(16 * 16 * 4, 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    if (c.existing) {
      std::ofstream(target) << "precious";
      fs::permissions(target, *c.existing);
    }
    const mode_t old_umask = ::umask(c.umask_bits);
    auto r = raw(config(c.name));
    auto written = write_raw_frame_to_encoder(r, 16, 16, frame);
    ::umask(old_umask);
    EXPECT_EQ(written.has_value(), c.written);
    if (written) {
      auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
      ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome));
    } else {
      EXPECT_EQ(written.error(), "Cannot overwrite " + target.string() + ": Permission denied");
      std::ifstream in(target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    }
    EXPECT_EQ(fs::status(target).permissions(), c.after);
  }
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"new.mp4", "private.mp4", "read_only.mp4"}));
}

// A video export over a file on a read-only mount says the file system is read-only; a file
// there without any write permission bit is still refused for permission. Neither changes.
TEST_F(Encode, OverwritingOnAReadOnlyMountNamesTheReadOnlyFileSystem) {
  struct Case {
    const char* name;
    fs::perms perms;
    const char* reason;
  };
  using P = fs::perms;
  const Case cases[] = {
      {"writable.mp4", P::owner_read | P::owner_write | P::group_read, "Read-only file system"},
      {"read_only.mp4", P::owner_read | P::group_read, "Permission denied"},
  };
  std::string expected;
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << "precious";
    fs::permissions(dir / c.name, c.perms);
    expected += "Cannot overwrite " + (dir / c.name).string() + ": " + c.reason + "\n";
  }
  const std::vector<uint8_t> frame(16 * 16 * 4, 90);
  const auto run = quorvane::testing::run_with_read_only_mount(dir.path(), [&] {
    std::string out;
    for (const Case& c : cases) {
      auto r = raw(config(c.name));
      auto written = write_raw_frame_to_encoder(r, 16, 16, frame);
      out += (written ? std::string("started") : written.error()) + "\n";
    }
    return out;
  });
  if (!run.mounted) GTEST_SKIP() << "no read-only mount can be made here: " << run.text;
  EXPECT_EQ(run.text, expected);
  for (const Case& c : cases) {
    std::ifstream in(dir / c.name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious") << c.name;
  }
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"read_only.mp4", "writable.mp4"}));
}

// An export cut off by the end of the editor (killed, crashed) leaves its hidden temporary
// output beside the target, which no export holds any more: the next export to that target
// removes it. One that a running export holds, and those of other targets, stay.
TEST_F(Encode, AnAbandonedTemporaryOutputIsRemovedByTheNextExportOfItsTarget) {
  const auto make = [&](const std::string& name) { std::ofstream(dir / name) << "partial"; };
  make(".clip.quorvane-Ab12Cd.mp4");  // abandoned
  make(".clip.quorvane-Zz09Qq.mp4");  // held below: an export running in another editor
  make(".other.quorvane-Ab12Cd.mp4");
  make(".clip.quorvane-Ab12Cd.mov");
  make(".clip.quorvane-Ab12.mp4");
  quorvane::base::UniqueFd held(::open((dir / ".clip.quorvane-Zz09Qq.mp4").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  auto r = raw(config("clip.mp4"));
  std::vector<uint8_t> frame(16 * 16 * 4, 90);
  ASSERT_TRUE(write_raw_frame_to_encoder(r, 16, 16, frame));
  // The abandoned file is gone once the export has begun; its own temporary output is held too.
  std::vector<std::string> running;
  for (const auto& name : folder_names()) {
    if (name.starts_with(".clip.quorvane-") && name.ends_with(".mp4") &&
        name != ".clip.quorvane-Zz09Qq.mp4" && name != ".clip.quorvane-Ab12.mp4") {
      running.push_back(name);
    }
  }
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0], ".clip.quorvane-Ab12Cd.mp4");
  quorvane::base::UniqueFd probe(::open((dir / running[0]).c_str(), O_RDONLY));
  EXPECT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);
  auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
  ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome));
  EXPECT_EQ(folder_names(),
            (std::vector<std::string>{".clip.quorvane-Ab12.mp4", ".clip.quorvane-Ab12Cd.mov",
                                      ".clip.quorvane-Zz09Qq.mp4", ".other.quorvane-Ab12Cd.mp4",
                                      "clip.mp4"}));
}

TEST_F(Encode, CancelKillsTheRunningChild) {
  auto r = raw(config("cancel.mp4"));
  std::vector<uint8_t> frame(64 * 64 * 4, 7);
  ASSERT_TRUE(write_raw_frame_to_encoder(r, 64, 64, frame));
  cancel->store(true);
  EXPECT_TRUE(slot->kill_child());
  EXPECT_EQ(write_raw_frame_to_encoder(r, 64, 64, frame).error(), kRenderCancelledMarker);
  auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
  EXPECT_TRUE(std::holds_alternative<EncodeCancelled>(outcome));
  EXPECT_FALSE(slot->kill_child());
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(Encode, CancelRaisedBeforeTheStartKillsAtOnce) {
  cancel->store(true);
  fs::create_directory(dir / "frames");
  auto process = start_encoder_process(FramesFolderInput{dir / "frames"}, config("x.mp4"), ffmpeg,
                                       nullptr, 5, cancel, slot, caps);
  ASSERT_TRUE(process);
  EXPECT_TRUE(std::holds_alternative<EncodeCancelled>(run_ffmpeg_encode(std::move(*process))));
}

TEST_F(Encode, StartFailures) {
  auto c = config("a.mp4");
  auto none = start_encoder_process(RawPipeInput{4, 4}, c, std::nullopt, nullptr, 1, cancel, slot, caps);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Failed to spawn FFmpeg: ffmpeg executable not found");
  auto missing = start_encoder_process(RawPipeInput{4, 4}, c, dir / "nope", nullptr, 1, cancel, slot, caps);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to spawn FFmpeg: "));
  EXPECT_TRUE(folder_names().empty());
  c.codec = AnimationCodec::vp9;
  auto r = raw(c);
  std::vector<uint8_t> frame(16 * 4, 0);
  EXPECT_EQ(write_raw_frame_to_encoder(r, 4, 4, frame).error(), "VP9 codec is for WebM format, not MP4");
  EXPECT_TRUE(r.failed);
  ASSERT_TRUE(r.spawn_failure);
  EXPECT_FALSE(r.spawn_failure->exit_code);
  EXPECT_FALSE(r.started);
}

TEST(VerifyFfmpeg, FirstLineOfTheVersion) {
  ScratchDir dir;
  auto fake = dir.script("ffmpeg", "printf 'ffmpeg version 9\\r\\nsecond\\n'\n");
  EXPECT_EQ(*verify_ffmpeg_available(fake), "ffmpeg version 9");
  EXPECT_EQ(verify_ffmpeg_available(dir.script("bad", "exit 2\n")).error(),
            "FFmpeg is not available or not working");
  EXPECT_EQ(*verify_ffmpeg_available(dir.script("quiet", "exit 0\n")), "Unknown version");
  EXPECT_TRUE(verify_ffmpeg_available(dir / "missing").error().starts_with("Failed to execute FFmpeg: "));
  EXPECT_TRUE(verify_ffmpeg_available(fs::path(quorvane::animation::testing::kDebianFfmpeg))
                  ->starts_with("ffmpeg version"));
}

}  // namespace
