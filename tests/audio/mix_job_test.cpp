#include "audio/file_mix/mix_job.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "platform/process.h"
#include "support/audio_cache_home.h"
#include "support/temp_dir.h"

namespace quorvane::audio::file_mix {
namespace {

namespace fs = std::filesystem;
namespace tp = timeline_playback;

// A test folder holding the application cache folder, sources made by FFmpeg, an FFmpeg
// that counts its starts, and the folder the mixes go to.
class MixJobFixture : public ::testing::Test {
protected:
  MixJobFixture() {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(mixes());
    testing::write_counting_ffmpeg(dir_ / "bin" / "ffmpeg", dir_ / "starts");
  }

  fs::path mixes() const { return dir_ / "mixes"; }
  std::string tone(const std::string& name, double secs) {
    return testing::make_tone(dir_ / name, secs);
  }
  std::size_t ffmpeg_starts() const { return testing::line_count(dir_ / "starts"); }

  static FileInput input(const std::string& path, double offset = 0) {
    FileInput in;
    in.path = path;
    in.offsetSec = offset;
    in.level.id = "a";
    in.level.gain = 1;
    return in;
  }

  // The job as the command makes it, with the mix named by the inputs' key.
  AudioMixJob job(std::vector<FileInput> inputs, const fs::path& ffprobe = "/usr/bin/ffprobe") {
    std::vector<std::string> paths;
    for (const auto& in : inputs) paths.push_back(in.path);
    AudioMixJob j;
    j.sources = tp::collect_audio_source_cache_entries(paths).value();
    j.final_path = audio_mix_file(mixes(), audio_mix_key(inputs).value());
    j.temp_path = tp::timeline_audio_temp_path(mixes(), j.final_path);
    j.inputs = std::move(inputs);
    j.ffprobe_path = ffprobe;
    j.ffmpeg_path = dir_ / "bin" / "ffmpeg";
    j.state = state_;
    return j;
  }

  std::vector<std::string> mix_folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mixes())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  testing::CacheHome cache_home_{dir_ / "cache"};
  std::shared_ptr<tp::TimelineAudioPreparationState> state_ =
      std::make_shared<tp::TimelineAudioPreparationState>();
};

// Python's own WAV reader: "channels width rate frames" and the largest magnitude among the
// first `samples` samples.
std::string read_back_with_python(const fs::path& path, int samples) {
  auto r = platform::run_process(
      {"/usr/bin/python3", "-c",
       "import wave,sys,array\nw=wave.open(sys.argv[1])\n"
       "a=array.array('h',w.readframes(w.getnframes()))\n"
       "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),"
       "max(map(abs,a[:int(sys.argv[2])]),default=0))",
       path.string(), std::to_string(samples)});
  if (!r || r->exit_code != 0) return "unreadable";
  std::string out = r->stdout_text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(MixJobFixture, KeyIsTheInputsThenEachFilesSizeAndModificationTime) {
  EXPECT_EQ(audio_mix_key({}).value(), "[]");
  const auto path = (dir_ / "a.bin").string();
  std::ofstream(path) << "12345";
  struct Case {
    timespec mtime;
    std::string facts;
  };
  for (const Case& c :
       {Case{{1'500'000'000, 7}, "|5:1500000000000000007"}, Case{{-86'400, 0}, "|5:0"},
        // Past 2262 the nanoseconds need more than 64 bits.
        Case{{10'413'792'000, 5}, "|5:10413792000000000005"}}) {
    const timespec times[2] = {c.mtime, c.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FileInput first = input(path, -1.5);
    FileInput second = input(path);
    second.level.id = "b";
    std::string settings = "[";
    serialize_file_input(first, settings);
    settings += ',';
    serialize_file_input(second, settings);
    settings += ']';
    EXPECT_EQ(audio_mix_key(std::vector{first, second}).value(), settings + c.facts + c.facts);
  }
  EXPECT_EQ(audio_mix_key(std::vector{input(path), input("concat:a.wav|b.wav")}).error(),
            "audio file not found: concat:a.wav|b.wav");
  EXPECT_EQ(audio_mix_file(mixes(), "[]"),
            mixes() / "d751713988987e9331980363e24189ce.wav");  // MD5 of "[]"
}

TEST_F(MixJobFixture, MixLastsUntilTheLastInputEnds) {
  const auto ten = tone("ten.flac", 10.0);
  struct Case {
    const char* what;
    double offset;
    std::optional<double> clip_end;
    std::optional<int> frames;  // none: no playable samples
    int silent_samples;         // leading samples that must be silent
  };
  const Case cases[] = {
      {"offset -5", -5, {}, 661500, 2 * 5 * 44100},
      {"clip end 3", 0, 3.0, 132300, 0},
      {"offset 12", 12, {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileInput in = input(ten, c.offset);
    in.clipEndSec = c.clip_end;
    const AudioMixJob j = job({in});
    auto built = build_audio_mix(j);
    if (!c.frames) {
      EXPECT_EQ(built.error(), "Audio inputs have no playable samples");
      EXPECT_FALSE(fs::exists(j.final_path));
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(read_back_with_python(j.final_path, c.silent_samples),
              "2 2 44100 " + std::to_string(*c.frames) + " 0");
  }
  // One decode served every job, and nothing but finished mixes is left in the mix folder.
  EXPECT_EQ(ffmpeg_starts(), 1u);
  EXPECT_EQ(mix_folder_names().size(), 2u);
}

TEST_F(MixJobFixture, TwoInputsOfOneSourceDecodeItOnce) {
  const auto src = tone("two.wav", 2.0);
  FileInput late = input(src, -3);
  late.level.id = "b";
  const AudioMixJob j = job({input(src), late});
  ASSERT_TRUE(build_audio_mix(j).has_value());
  EXPECT_EQ(ffmpeg_starts(), 1u);
  EXPECT_EQ(read_back_with_python(j.final_path, 0), "2 2 44100 220500 0");
}

TEST_F(MixJobFixture, FailuresLeaveNoMixFile) {
  const auto src = tone("one.wav", 1.0);
  {  // The install: the mix's folder is gone, so the rename fails after a complete write.
    AudioMixJob j = job({input(src)});
    j.final_path = mixes() / "gone" / "mix.wav";
    EXPECT_EQ(build_audio_mix(j).error(), "No such file or directory");
  }
  {  // A source without audio fails with FFmpeg's text before any mix is written.
    const auto silent = (dir_ / "video.mp4").string();
    auto made = platform::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                       "-i", "testsrc2=size=32x32:duration=0.2", silent});
    ASSERT_TRUE(made.has_value() && made->exit_code == 0);
    const AudioMixJob j = job({input(src), input(silent)});
    EXPECT_EQ(build_audio_mix(j).error(), "no audio stream in video.mp4");
    EXPECT_FALSE(fs::exists(j.sources[1].path));
  }
  {  // An input above four hours is refused before anything is decoded.
    const auto report = dir_ / "report.json";
    std::ofstream(report) << R"({"streams":[{"codec_type":"audio","duration":"14400.5"}],)"
                          << R"("format":{}})";
    testing::write_script(dir_ / "bin" / "ffprobe", "cat '" + report.string() + "'\n");
    const auto before = ffmpeg_starts();
    EXPECT_EQ(
        build_audio_mix(job({input(tone("other.wav", 0.5))}, dir_ / "bin" / "ffprobe")).error(),
        "Audio input exceeds four hours");
    EXPECT_EQ(ffmpeg_starts(), before);
  }
  EXPECT_EQ(mix_folder_names(), std::vector<std::string>{});
}

// The temporary files of mixes that the program's end cut off (a crash, a kill) go with the
// next mix into the folder; one that another mix holds stays, and so does every file that only
// looks like a mix's temporary file.
TEST_F(MixJobFixture, AMixRemovesWhatCutOffMixesLeftAndKeepsOneInProgress) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const std::string outer = hex + ".999999.1799088588.tmp.wav";
  const std::vector<std::string> left_behind = {outer, outer + ".999999.123456-0.tmp.wav"};
  const std::vector<std::string> kept = {
      hex + ".wav",  // a finished mix
      hex + ".12.x.tmp.wav",
      "0123456789ABCDEF0123456789ABCDEF.12.34.tmp.wav",
      "audio-" + hex + ".12.34.tmp.wav",
      outer + ".12.34.tmp.wav",  // no count
      "notes.tmp.wav",
  };
  for (const auto& name : left_behind) std::ofstream(mixes() / name) << "cut off";
  for (const auto& name : kept) std::ofstream(mixes() / name) << "kept";
  const std::string in_progress = hex + ".7.8.tmp.wav.7.9-0.tmp.wav";
  const base::UniqueFd held(
      ::open((mixes() / in_progress).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  const AudioMixJob j = job({input(tone("one.wav", 0.5))});
  ASSERT_TRUE(build_audio_mix(j).has_value());

  std::vector<std::string> expected = kept;
  expected.push_back(in_progress);
  expected.push_back(j.final_path.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(mix_folder_names(), expected);
}

}  // namespace
}  // namespace quorvane::audio::file_mix
