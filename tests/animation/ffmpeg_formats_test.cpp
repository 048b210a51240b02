// Every container and codec the export offers, encoded by Debian's FFmpeg from the command
// line the export builds, and read back with ffprobe; surround audio into Opus, and GIFs at
// frame rates above what a GIF can play.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <span>

#include "animation/ffmpeg.h"
#include "animation/ffmpeg_fixtures.h"
#include "image/color_management.h"
#include "video/decode.h"

namespace {

using namespace quorvane::animation;
using quorvane::animation::testing::ScratchDir;
using quorvane::project::AnimationCodec;
using quorvane::project::AnimationFormat;
using quorvane::project::AudioExportConfig;
namespace fs = std::filesystem;

std::string probe_streams(const fs::path& file) {
  auto run = quorvane::platform::run_process(
      {quorvane::animation::testing::kDebianFfprobe, "-v", "error", "-show_entries",
       "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
  return run ? run->stdout_text : run.error();
}

struct FormatCase {
  const char* name;
  AnimationFormat format;
  AnimationCodec codec;
  uint8_t quality;
  uint32_t width, height;  // the frames
  std::tuple<uint32_t, uint32_t> resolution;
  bool audio;
  const char* streams;          // ffprobe's answer
  bool from_folder = false;     // PNG frames in a folder instead of the raw pipe
  const char* layout = "mono";  // the channel layout of the audio
  bool padded = false;          // the audio padded to an output duration (a filter chain)
};

class EncodeFormats : public quorvane::animation::testing::EncoderTest {
protected:
  // A one-second tone in a file whose name begins with a dash and holds a space, with the
  // channel layout `layout`.
  fs::path tone(const std::string& layout) {
    fs::path wav = dir / ("-tone a " + layout + ".wav");
    if (!fs::exists(wav)) {
      auto made = quorvane::platform::run_process(
          {*ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1", "-af",
           "aformat=channel_layouts=" + layout, "file:" + wav.string()});
      EXPECT_TRUE(made && made->exit_code == 0);
    }
    return wav;
  }

  std::string encode(const FormatCase& k) {
    AnimationExportConfig c;
    c.outputPath = (dir / k.name).string();
    c.format = k.format;
    c.codec = k.codec;
    c.quality = k.quality;
    c.frameRate = 24;
    c.resolution = k.resolution;
    if (k.audio) {
      c.audio = AudioExportConfig{.sourcePath = tone(k.layout).string(), .enabled = true};
      if (k.padded) c.audio->outputDurationSecs = 1.0;
    }
    if (k.from_folder) return encode_folder(k, c);
    RawPipeEncoder r = raw(c);
    std::vector<uint8_t> frame(size_t{k.width} * k.height * 4, 100);
    for (int i = 0; i < 3; ++i) {
      auto wrote = write_raw_frame_to_encoder(r, k.width, k.height, frame);
      if (!wrote) return "write: " + wrote.error();
    }
    auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
    if (auto* f = std::get_if<EncodeFailure>(&outcome)) return "failed: " + f->full_stderr;
    return probe_streams(c.outputPath);
  }

  // Three PNG frames in a folder whose name FFmpeg could misread: a leading dash, a space,
  // a percent sign, pattern and glob characters.
  std::string encode_folder(const FormatCase& k, const AnimationExportConfig& c) {
    const fs::path frames = dir / "-fr ames%d%*[1]";
    fs::create_directories(frames);
    const std::string first = (frames / "frame_000000.png").string();
    auto made = quorvane::platform::run_process(
        {*ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=red:s=" + std::to_string(k.width) + "x" + std::to_string(k.height), "-frames:v",
         "1", "-update", "1", "file:" + first});
    if (!made || made->exit_code != 0) return "no frame";
    for (const char* n : {"frame_000001.png", "frame_000002.png"}) {
      fs::copy_file(first, frames / n, fs::copy_options::overwrite_existing);
    }
    auto process =
        start_encoder_process(FramesFolderInput{frames}, c, ffmpeg, nullptr, 3, cancel, slot, caps);
    if (!process) return "start: " + process.error().message;
    auto outcome = run_ffmpeg_encode(std::move(*process));
    if (auto* f = std::get_if<EncodeFailure>(&outcome)) return "failed: " + f->full_stderr;
    return probe_streams(c.outputPath);
  }
};

TEST_F(EncodeFormats, EveryOfferedContainerAndCodec) {
  // clang-format off
  const FormatCase cases[] = {
      {"a.mp4", AnimationFormat::mp4, AnimationCodec::h264, 60, 17, 13, {}, false, "h264,16,12\n"},
      {"b.mp4", AnimationFormat::mp4, AnimationCodec::h265, 60, 65, 33, {}, true, "hevc,64,32\naac\n"},
      {"c.mov", AnimationFormat::mov, AnimationCodec::h264, 90, 16, 16, {33, 19}, true, "h264,32,18\naac\n"},
      {"d.mov", AnimationFormat::mov, AnimationCodec::h265, 10, 64, 64, {}, false, "hevc,64,64\n"},
      {"e.mov", AnimationFormat::mov, AnimationCodec::prores, 85, 7, 5, {}, true, "prores,7,5\naac\n"},
      {"f.webm", AnimationFormat::webm, AnimationCodec::vp9, 50, 7, 5, {}, true, "vp9,7,5\nopus\n"},
      {"g.gif", AnimationFormat::gif, AnimationCodec::h264, 50, 9, 7, {}, true, "gif,4,3\n"},
      {"h.gif", AnimationFormat::gif, AnimationCodec::h264, 100, 9, 7, {5, 3}, false, "gif,5,3\n"},
      {"-i x.mp4", AnimationFormat::mp4, AnimationCodec::h264, 60, 9, 7, {}, true, "h264,8,6\naac\n", true},
      {"-i x.gif", AnimationFormat::gif, AnimationCodec::h264, 50, 9, 7, {}, false, "gif,4,3\n", true},
      // Surround layouts that Opus has no channel mapping for.
      {"i.webm", AnimationFormat::webm, AnimationCodec::vp9, 50, 7, 5, {}, true, "vp9,7,5\nopus\n", false, "5.1(side)"},
      {"j.webm", AnimationFormat::webm, AnimationCodec::vp9, 50, 7, 5, {}, true, "vp9,6,4\nopus\n", true, "4.0", true},
      {"k.mp4", AnimationFormat::mp4, AnimationCodec::h264, 60, 8, 8, {}, true, "h264,8,8\naac\n", false, "5.1(side)", true},
  };
  // clang-format on
  for (const auto& k : cases) EXPECT_EQ(encode(k), k.streams) << k.name;
}

// A GIF frame lasts whole hundredths of a second, and players show one of less than two for a
// tenth: one second of frames at any rate still plays for one second.
TEST_F(EncodeFormats, GifPlaysForItsDurationAtEveryRate) {
  for (const double rate : {30.0, 50.0, 60.0, 120.0}) {
    SCOPED_TRACE(rate);
    AnimationExportConfig c;
    c.outputPath = (dir / "rate.gif").string();
    c.format = AnimationFormat::gif;
    c.quality = 100;
    c.frameRate = rate;
    RawPipeEncoder r = raw(c);
    std::vector<uint8_t> frame(8 * 8 * 4, 100);
    for (int i = 0; i < static_cast<int>(rate); ++i) {
      ASSERT_TRUE(write_raw_frame_to_encoder(r, 8, 8, frame));
    }
    auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
    ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome));
    auto run = quorvane::platform::run_process({quorvane::animation::testing::kDebianFfprobe, "-v",
                                                "error", "-show_entries", "format=duration", "-of",
                                                "csv=p=0", c.outputPath});
    ASSERT_TRUE(run && run->exit_code == 0);
    EXPECT_NEAR(std::stod(run->stdout_text), 1.0, 0.05);
  }
}

// A GIF above the rate a GIF plays at is written with fewer frames than were rendered: its
// encode progress still counts the rendered frames, up to all of them.
TEST_F(EncodeFormats, GifProgressReachesEveryRenderedFrameAtEveryRate) {
  const fs::path frames = dir / "frames";
  fs::create_directories(frames);
  const std::string first = (frames / "frame_000000.png").string();
  auto made = quorvane::platform::run_process({*ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "color=c=red:s=8x8", "-frames:v", "1", "-update",
                                               "1", "file:" + first});
  ASSERT_TRUE(made && made->exit_code == 0);
  for (int i = 1; i < 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", i);
    fs::copy_file(first, frames / name, fs::copy_options::overwrite_existing);
  }
  // The highest rate first: each rate keeps the folder's first second of frames.
  for (const double rate : {120.0, 60.0, 50.0, 30.0}) {
    SCOPED_TRACE(rate);
    const auto total = static_cast<uint32_t>(rate);
    for (uint32_t i = total; i < 120; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06u.png", i);
      fs::remove(frames / name);
    }
    AnimationExportConfig c;
    c.outputPath = (dir / "progress.gif").string();
    c.format = AnimationFormat::gif;
    c.quality = 100;
    c.frameRate = rate;
    std::vector<AnimationProgressEvent> events;
    auto process = start_encoder_process(
        FramesFolderInput{frames}, c, ffmpeg,
        [&](const AnimationProgressEvent& e) { events.push_back(e); }, total, cancel, slot, caps);
    ASSERT_TRUE(process);
    ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(run_ffmpeg_encode(std::move(*process))));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().currentFrame, total);
    EXPECT_EQ(events.back().totalFrames, total);
    EXPECT_FLOAT_EQ(events.back().percentage, 100.0f);
    for (const auto& e : events) EXPECT_LE(e.currentFrame, total);
  }
}

// An animation whose length is not a whole number of frames renders the frame that starts
// before its end; with audio the output length is that length, and the file still holds
// every rendered frame in each container.
TEST_F(EncodeFormats, AudioKeepsTheLastFrameOfAFractionalLength) {
  struct LengthCase {
    const char* name;
    AnimationFormat format;
    AnimationCodec codec;
    double seconds, rate;
    int frames;  // ceil(seconds x rate)
  };
  const LengthCase cases[] = {
      {"short.mp4", AnimationFormat::mp4, AnimationCodec::h264, 0.51, 24, 13},
      {"short.mov", AnimationFormat::mov, AnimationCodec::prores, 1.01, 25, 26},
      {"short.webm", AnimationFormat::webm, AnimationCodec::vp9, 0.51, 24, 13},
      {"whole.mp4", AnimationFormat::mp4, AnimationCodec::h264, 0.5, 24, 12},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AnimationExportConfig c;
    c.outputPath = (dir / k.name).string();
    c.format = k.format;
    c.codec = k.codec;
    c.quality = 60;
    c.frameRate = k.rate;
    c.audio = AudioExportConfig{
        .sourcePath = tone("mono").string(), .outputDurationSecs = k.seconds, .enabled = true};
    RawPipeEncoder r = raw(c);
    r.total_frames = static_cast<uint32_t>(k.frames);
    std::vector<uint8_t> frame(size_t{16} * 16 * 4, 100);
    for (int i = 0; i < k.frames; ++i) ASSERT_TRUE(write_raw_frame_to_encoder(r, 16, 16, frame));
    auto outcome = run_ffmpeg_encode(std::move(*r.encoder));
    ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(outcome));
    auto run = quorvane::platform::run_process({quorvane::animation::testing::kDebianFfprobe, "-v",
                                                "error", "-count_frames", "-select_streams", "v:0",
                                                "-show_entries", "stream=nb_read_frames", "-of",
                                                "csv=p=0", c.outputPath});
    ASSERT_TRUE(run && run->exit_code == 0);
    EXPECT_EQ(run->stdout_text, std::to_string(k.frames) + "\n");
  }
}

// Bands of pure red, green and blue, a mid grey and a skin tone, exported and read back at
// each band's centre: by a reader that takes the matrix, range, primaries and curve from the
// file's tags and refuses a file without them (zimg), by FFmpeg's own conversion, and by the
// video decode, whose frames are Display P3.
TEST_F(EncodeFormats, ColoursReadBackThroughTagHonouringReaders) {
  using Rgb = std::array<uint8_t, 3>;
  const Rgb bands[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {224, 172, 138}};
  constexpr size_t kBands = std::size(bands);
  struct ColourCase {
    const char* name;
    AnimationFormat format;
    AnimationCodec codec;
    uint32_t width, height;
  };
  const ColourCase cases[] = {
      {"hd.mp4", AnimationFormat::mp4, AnimationCodec::h264, 1920, 1080},
      {"sd.mp4", AnimationFormat::mp4, AnimationCodec::h265, 320, 240},
      {"hd.mov", AnimationFormat::mov, AnimationCodec::h264, 1280, 720},
      {"sd.mov", AnimationFormat::mov, AnimationCodec::prores, 320, 240},
      {"hd.webm", AnimationFormat::webm, AnimationCodec::vp9, 1920, 1080},
  };
  const std::vector<uint8_t>* table = quorvane::image::srgb_to_display_p3_table();
  ASSERT_NE(table, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t w = k.width, h = k.height;
    std::vector<uint8_t> frame(w * h * 4);
    for (size_t x = 0; x < w; ++x) {
      const Rgb& c = bands[std::min(x * kBands / w, kBands - 1)];
      for (size_t y = 0; y < h; ++y) {
        std::copy(c.begin(), c.end(), frame.begin() + static_cast<long>((y * w + x) * 4));
        frame[(y * w + x) * 4 + 3] = 255;
      }
    }
    AnimationExportConfig c;
    c.outputPath = (dir / k.name).string();
    c.format = k.format;
    c.codec = k.codec;
    c.quality = 90;
    c.frameRate = 24;
    RawPipeEncoder r = raw(c);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(write_raw_frame_to_encoder(r, k.width, k.height, frame));
    }
    ASSERT_TRUE(std::holds_alternative<EncodeCompleted>(run_ffmpeg_encode(std::move(*r.encoder))));

    // The colour of each band's centre in an RGBA picture of the frame's size.
    auto centres = [&](std::string_view pixels) {
      std::vector<Rgb> out;
      if (pixels.size() != w * h * 4) return out;
      for (size_t i = 0; i < kBands; ++i) {
        const size_t at = ((h / 2) * w + (2 * i + 1) * w / (2 * kBands)) * 4;
        out.push_back({static_cast<uint8_t>(pixels[at]), static_cast<uint8_t>(pixels[at + 1]),
                       static_cast<uint8_t>(pixels[at + 2])});
      }
      return out;
    };
    auto expect_near = [&](const std::vector<Rgb>& got, std::span<const Rgb> want,
                           const char* reader) {
      ASSERT_EQ(got.size(), want.size()) << reader;
      for (size_t i = 0; i < want.size(); ++i) {
        for (size_t ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(got[i][ch], want[i][ch], 3) << reader << ", band " << i << ", channel " << ch;
        }
      }
    };
    auto ffmpeg_read = [&](const std::string& filter) {
      auto run = quorvane::platform::run_process(
          {*ffmpeg, "-v", "error", "-i", c.outputPath, "-frames:v", "1", "-vf", filter, "-f",
           "rawvideo", "-pix_fmt", "rgba", "-"});
      EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
      return centres(run ? run->stdout_text : std::string());
    };
    expect_near(ffmpeg_read("zscale=dither=none,format=gbrp"), bands, "zimg");
    expect_near(ffmpeg_read("scale"), bands, "FFmpeg");

    std::vector<uint8_t> p3(kBands * 4, 255);
    for (size_t i = 0; i < kBands; ++i) std::copy(bands[i].begin(), bands[i].end(), &p3[i * 4]);
    quorvane::image::convert_rgba_color_space(*table, p3);
    std::vector<Rgb> p3_bands;
    for (size_t i = 0; i < kBands; ++i) {
      p3_bands.push_back({p3[i * 4], p3[i * 4 + 1], p3[i * 4 + 2]});
    }
    quorvane::video::VideoDecodeRequest request;
    request.ffmpeg_path = *ffmpeg;
    request.video_path = c.outputPath;
    request.frame_rate = 24;
    request.frame_count = 1;
    request.width = k.width;
    request.height = k.height;
    auto decoded = quorvane::video::decode_video_frames(request, false);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), 1u);
    const auto& pixels = decoded->front();
    expect_near(centres({reinterpret_cast<const char*>(pixels.data()), pixels.size()}), p3_bands,
                "video decode");
  }
}

}  // namespace
