#include "audio/decode/probe.h"

#include <cmath>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/media_tool_standin.h"

using namespace quorvane::audio::decode;
using quorvane::testing::MediaToolStandin;
using quorvane::testing::TempDir;

namespace {

// A report with one stream before `stream` (a video one) and the given format members.
std::string report(const std::string& stream, const std::string& format = R"({"duration":"9.5"})") {
  // The leading video stream has its own codec and a duration of 1.0, so a probe that took the
  // first stream of any kind would show h264 or 1.0 in the results. The stream text is pasted in
  // unchecked, which lets a case pass two objects separated by a comma.
  return R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264","duration":"1.0"},)" +
         stream + R"(],"format":)" + format + "}";
}

}  // namespace

TEST(AudioProbe, ReadsTheFirstAudioStreamOfTheReport) {
  TempDir dir;
  MediaToolStandin ffprobe(dir, "ffprobe");
  const std::string media = (dir / "song.flac").string();
  struct Case {
    std::string name;
    std::string json;
    AudioSourceProbe expected;
  };
  const auto probe = [](double d, std::string codec, std::uint32_t rate, std::uint32_t ch,
                        std::optional<std::string> genre) {
    return AudioSourceProbe{d, std::move(codec), rate, ch, "song.flac", std::move(genre)};
  };
  // Unusable fields fall back to 0 or to no genre instead of failing the probe. The sample rate
  // counts only as text holding a whole number that fits 32 bits: "+44100" is read, while
  // 4294967296 (2^32) and the bare number 48000 give 0. Channels are a JSON number reduced modulo
  // 2^32, so 4294967298 gives 2. A lead is the stream's start minus the container's: 3.25 + (0.5 -
  // 0.0) = 3.75, but 1.7 - 1.7 adds nothing. Genre keys match in any letter case, are tried in
  // byte order with capitals first, and blank values are passed over.
  const Case cases[] = {
      {"whole stream",
       report(R"({"codec_type":"audio","codec_name":"flac","sample_rate":"44100","channels":2,"duration":"3.25"})"),
       probe(3.25, "flac", 44100, 2, std::nullopt)},
      // The decoded source runs from the file's start, so a stream that starts later lasts
      // its lead longer; the container's duration already runs from the file's start.
      {"a stream that starts after the file adds its lead",
       report(R"({"codec_type":"audio","start_time":"0.500000","duration":"3.25"})",
              R"({"start_time":"0.000000","duration":"9.5"})"),
       probe(3.75, "", 0, 0, std::nullopt)},
      {"a stream that starts with the file adds nothing",
       report(R"({"codec_type":"audio","start_time":"1.700000","duration":"3.25"})",
              R"({"start_time":"1.700000","duration":"9.5"})"),
       probe(3.25, "", 0, 0, std::nullopt)},
      {"the container's duration has no lead added",
       report(R"({"codec_type":"audio","start_time":"0.5","duration":"N/A"})",
              R"({"start_time":"0","duration":"9.5"})"),
       probe(9.5, "", 0, 0, std::nullopt)},
      {"duration N/A takes the container's",
       report(R"({"codec_type":"audio","duration":"N/A"})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"no duration anywhere reads 0",
       report(R"({"codec_type":"audio","duration":"N/A"})", R"({"duration":"N/A"})"),
       probe(0, "", 0, 0, std::nullopt)},
      {"no format member", R"({"streams":[{"codec_type":"audio","duration":4}]})",
       probe(0, "", 0, 0, std::nullopt)},
      {"second audio stream ignored",
       report(R"({"codec_type":"audio","codec_name":"aac"},{"codec_type":"audio","codec_name":"mp3"})"),
       probe(9.5, "aac", 0, 0, std::nullopt)},
      {"plus sign", report(R"({"codec_type":"audio","sample_rate":"+44100"})"), probe(9.5, "", 44100, 0, std::nullopt)},
      {"negative rate", report(R"({"codec_type":"audio","sample_rate":"-1"})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"decimal rate", report(R"({"codec_type":"audio","sample_rate":"44100.0"})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"rate with unit", report(R"({"codec_type":"audio","sample_rate":"44.1k"})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"rate above 32 bits", report(R"({"codec_type":"audio","sample_rate":"4294967296"})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"rate as a number", report(R"({"codec_type":"audio","sample_rate":48000})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"channels modulo 2^32", report(R"({"codec_type":"audio","channels":4294967298})"), probe(9.5, "", 0, 2, std::nullopt)},
      {"negative channels", report(R"({"codec_type":"audio","channels":-2})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"fractional channels", report(R"({"codec_type":"audio","channels":2.5})"), probe(9.5, "", 0, 0, std::nullopt)},
      {"GENRE sorts before genre",
       report(R"({"codec_type":"audio","tags":{"genre":"Jazz","GENRE":"Rock"}})"), probe(9.5, "", 0, 0, "Rock")},
      {"blank GENRE gives way",
       report(R"({"codec_type":"audio","tags":{"genre":" Jazz\t","GENRE":"   "}})"), probe(9.5, "", 0, 0, "Jazz")},
      {"blank stream genre falls back to the container",
       report(R"({"codec_type":"audio","tags":{"Genre":" "}})", R"({"tags":{"genre":"Hip Hop "}})"),
       probe(0, "", 0, 0, "Hip Hop")},
      {"other keys and non-text values do not count",
       report(R"({"codec_type":"audio","tags":{"genres":"Pop","genre":5}})", R"({"tags":[]})"),
       probe(0, "", 0, 0, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ffprobe.plan({"stdout " + ffprobe.file("report.json", c.json)});
    auto got = probe_audio_file(ffprobe.path().string(), media);
    // Ends the whole test on an error, since the lines below read the value through got. Later
    // cases then do not run.
    ASSERT_TRUE(got.has_value()) << got.error();
    // Exact comparison holds because 3.25, 3.75 and 9.5 have exact binary forms.
    EXPECT_EQ(got->duration_secs, c.expected.duration_secs);
    EXPECT_EQ(got->codec, c.expected.codec);
    EXPECT_EQ(got->sample_rate, c.expected.sample_rate);
    EXPECT_EQ(got->channels, c.expected.channels);
    EXPECT_EQ(got->filename, c.expected.filename);
    EXPECT_EQ(got->genre, c.expected.genre);
  }
  // The whole text is compared, which fixes the key names and their order, the escaping of quotes
  // in the file name, and that an absent genre is written as null instead of being left out.
  AudioSourceProbe p{2.5, "mp3", 44100, 2, "a \"b\".mp3", std::nullopt};
  EXPECT_EQ(audio_source_probe_json(p),
            R"({"durationSecs":2.5,"codec":"mp3","sampleRate":44100,"channels":2,"filename":"a \"b\".mp3","genre":null})");
  p.genre = "Rock";
  EXPECT_NE(audio_source_probe_json(p).find(R"("genre":"Rock")"), std::string::npos);
}

TEST(AudioProbe, FailuresAreTexts) {
  TempDir dir;
  MediaToolStandin ffprobe(dir, "ffprobe");
  const std::string media = (dir / "clips" / "take.mov").string();
  // The line break and the spaces around the message must be gone from the expected error, which
  // shows that the tool's error output is trimmed before use.
  const auto words = ffprobe.file("words.txt", "\n  take.mov: Invalid data found when processing input \n");
  int reports = 0;
  // Each report gets its own file (r1.json, r2.json and so on) because the table below is built
  // completely before its first case runs. With one shared name, the earlier plans would point at
  // the last report written.
  const auto out = [&](const std::string& json) {
    return "stdout " + ffprobe.file("r" + std::to_string(++reports) + ".json", json);
  };
  struct Case {
    std::vector<std::string> plan;
    std::string error;
  };
  // The exit status is judged before the output: the case ended by signal 9 has printed a usable
  // report and still fails, with None because a signal leaves no exit code. A report that parses
  // but has an object under streams, or an array at the top, gets the text about the streams
  // array, not the parse error.
  const Case cases[] = {
      {{"stderr " + words, "exit 1"},
       "ffprobe failed (exit Some(1)): take.mov: Invalid data found when processing input"},
      {{"exit 1"}, "ffprobe failed (exit Some(1)): "},
      {{out(report(R"({"codec_type":"audio"})")), "signal 9"}, "ffprobe failed (exit None): "},
      {{out(R"({"streams":[{"codec_type":"video"},{"codec_type":"data"}]})")}, "no audio stream in take.mov"},
      {{out(R"({"streams":{}})")}, "ffprobe output had no streams array"},
      {{out(R"([1,2])")}, "ffprobe output had no streams array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ffprobe.plan(c.plan);
    auto got = probe_audio_file(ffprobe.path().string(), media);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  // Empty output from a run that succeeded counts as a parse error too. Only the start of the
  // message is compared, so the wording after it may change.
  for (const std::string bad : {"", "{\"streams\":[", "not json"}) {
    ffprobe.plan({out(bad)});
    auto got = probe_audio_file(ffprobe.path().string(), media);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("ffprobe JSON parse error: ")) << got.error();
  }
  auto missing = probe_audio_file((dir / "no-ffprobe").string(), media);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to spawn ffprobe: ")) << missing.error();
  // Covers all runs above, including the one ended by a signal and the one that could not start:
  // none may leave a child process behind.
  EXPECT_TRUE(quorvane::testing::no_child_left());
}

TEST(AudioProbe, ReportIsReadUpTo16MiBAndErrorOutputUpTo64KiB) {
  TempDir dir;
  MediaToolStandin ffprobe(dir, "ffprobe");
  const std::string media = (dir / "a.wav").string();
  // Builds a valid report of exactly the given size. The 2 bytes subtracted are the closing quote
  // and brace, so the limit can be tested to the byte.
  const auto sized = [](std::size_t total) {
    const std::string head = R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s16le"}],"pad":")";
    return head + std::string(total - head.size() - 2, 'p') + "\"}";
  };
  ffprobe.plan({"stdout " + ffprobe.file("fits.json", sized(kProbeReportMaxBytes))});
  auto fits = probe_audio_file(ffprobe.path().string(), media);
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->codec, "pcm_s16le");

  // One byte over the limit. The last byte is the closing brace, so a report cut at the limit
  // would no longer be complete JSON.
  ffprobe.plan({"stdout " + ffprobe.file("long.json", sized(kProbeReportMaxBytes + 1))});
  auto too_long = probe_audio_file(ffprobe.path().string(), media);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().starts_with("ffprobe JSON parse error: ")) << too_long.error();

  ffprobe.plan({"stderr_flood 5000000", "exit 1"});
  auto flood = probe_audio_file(ffprobe.path().string(), media);
  ASSERT_FALSE(flood.has_value());
  // Of the 5,000,000 bytes only the first 65,536 are kept, yet exit code 1 is still reported. The
  // rest therefore has to be read and dropped, or the child could not finish writing and reach its
  // exit step.
  EXPECT_EQ(flood.error(), "ffprobe failed (exit Some(1)): " + std::string(64 * 1024, 'e'));
}

TEST(AudioProbe, InputIsAFilePathAndOtherKindsOfPathAreRefused) {
  TempDir dir;
  MediaToolStandin ffprobe(dir, "ffprobe");
  const auto args = (dir / "args").string();
  ffprobe.plan({"args " + args});
  const std::string cwd = std::filesystem::current_path().string();
  (void)probe_audio_file(ffprobe.path().string(), "concat:a.wav|b.wav");
  // The relative path is made absolute and prefixed with file:, so that ffprobe does not take
  // "concat:" for a protocol. The result of the call is ignored because this plan prints no
  // report; only the recorded arguments count.
  const std::vector<std::string> expected = {"-v", "error", "-print_format", "json", "-show_format",
                                             "-show_streams", "-protocol_whitelist", "file",
                                             "file:" + cwd + "/concat:a.wav|b.wav"};
  EXPECT_EQ(MediaToolStandin::lines_of(args), expected);

  const auto pid_file = (dir / "pid").string();
  ffprobe.plan({"pid " + pid_file});
  const auto fifo = (dir / "in.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "album");
  // These paths exist but are not regular files. Opening a FIFO without a writer would block, and
  // /dev/zero never ends, so they must be refused before anything reads them.
  for (const auto& path : std::vector<std::string>{(dir / "album").string(), fifo, "/dev/zero"}) {
    auto got = probe_audio_file(ffprobe.path().string(), path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "audio file not found: " + path);
  }
  EXPECT_FALSE(std::filesystem::exists(pid_file));
}

TEST(AudioProbe, FileNameIsTheLastComponent) {
  // A trailing slash or "." is skipped, while a path ending in ".." or consisting of the root has
  // no name to give and comes back whole. The byte 0xff is not valid UTF-8 and becomes U+FFFD,
  // written here as its three bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"/music/a.mp3", "a.mp3"},      {"a.mp3", "a.mp3"}, {"/music/album/", "album"},
      {"/music/./", "music"},         {"/music/..", "/music/.."}, {"/", "/"},
      {"x/\xff.wav", "\xef\xbf\xbd.wav"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(probe_file_name(path), name) << path;
}

TEST(AudioProbe, RealFfprobeOnGeneratedFiles) {
  TempDir dir;
  const auto tagged = (dir / "tagged.flac").string();
  const auto movie = (dir / "movie.nut").string();
  const auto silent = (dir / "silent.nut").string();
  // The sine source has one channel, so "-ac 2" is what makes the expected count 2. The spaces
  // around the genre check trimming on a tag that has passed through a real container.
  quorvane::testing::make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                                       "-ac", "2", "-metadata", "genre=  Drum and Bass ", tagged});
  // The video stream comes first in the file.
  quorvane::testing::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-f",
                                       "lavfi", "-i", "sine=sample_rate=22050:duration=1", "-map", "0:v",
                                       "-map", "1:a", "-c:v", "rawvideo", "-c:a", "pcm_s16le", movie});
  quorvane::testing::make_with_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=1", "-c:v", "rawvideo", silent});

  auto flac = probe_audio_file("/usr/bin/ffprobe", tagged);
  ASSERT_TRUE(flac.has_value()) << flac.error();
  EXPECT_EQ(flac->codec, "flac");
  EXPECT_EQ(flac->sample_rate, 48000u);
  EXPECT_EQ(flac->channels, 2u);
  EXPECT_NEAR(flac->duration_secs, 2.0, 0.01);
  EXPECT_EQ(flac->filename, "tagged.flac");
  EXPECT_EQ(flac->genre, "Drum and Bass");

  auto nut = probe_audio_file("/usr/bin/ffprobe", movie);
  ASSERT_TRUE(nut.has_value()) << nut.error();
  EXPECT_EQ(nut->codec, "pcm_s16le");
  EXPECT_EQ(nut->sample_rate, 22050u);
  EXPECT_EQ(nut->channels, 1u);
  EXPECT_NEAR(nut->duration_secs, 1.0, 0.05);
  EXPECT_EQ(nut->genre, std::nullopt);

  auto none = probe_audio_file("/usr/bin/ffprobe", silent);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no audio stream in silent.nut");

  // With the real tool, each of these must be looked up as a plain file: "-f" must not act as an
  // option, nor "concat:" as a protocol. Paths where nothing exists do reach ffprobe, unlike
  // directories and FIFOs, so the error carries its own words.
  const std::vector<std::string> missing = {"concat:a.wav|b.wav", "-f", (dir / "gone.wav").string()};
  for (const auto& path : missing) {
    auto got = probe_audio_file("/usr/bin/ffprobe", path);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("ffprobe failed (exit Some(1)): ")) << got.error();
    EXPECT_NE(got.error().find("No such file or directory"), std::string::npos) << got.error();
  }
  EXPECT_TRUE(quorvane::testing::no_child_left());
}
