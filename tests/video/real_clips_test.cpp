// The probe, the keyframe probe and the batch decode against Debian's ffprobe and FFmpeg on
// small clips made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "image/color_management.h"
#include "support/temp_dir.h"
#include "video/decode.h"
#include "video/keyframes.h"
#include "video/opening.h"
#include "video/probe.h"
#include "video_test_support.h"

using namespace quorvane::video;
using quorvane::testing::make_clip;
using quorvane::testing::TempDir;

namespace {

// Fixed paths, so that the opening test can also compare them with what the default lookup finds.
const std::filesystem::path kFfprobe = "/usr/bin/ffprobe";
const std::filesystem::path kFfmpeg = "/usr/bin/ffmpeg";

// Gives only the input half of an FFmpeg command. The caller adds the codec options and the output
// file. Rate times seconds is the frame count: 25 fps for 2 s gives 50 frames.
std::vector<std::string> testsrc(const std::string& size, int rate, int seconds) {
  return {"-f", "lavfi", "-i",
          "testsrc=size=" + size + ":rate=" + std::to_string(rate) +
              ":duration=" + std::to_string(seconds)};
}

// The left list is taken by value and the copy is extended, so a list shared by several clips is
// left unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes a 90-degree display matrix into the first track header of an MP4 file.
void rotate_mp4_track(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first match is the header of the first track, which is the video in a clip with a single
  // stream. The matrix is overwritten in place, so the file's size and its offsets stay valid.
  const auto at = bytes.find("tkhd");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes[at + 4], 0);  // version 0 header: the matrix is 40 bytes after the type
  // Row by row, 0x10000 is 1.0 and 0xffff0000 is −1.0 in 16.16 fixed point. The last column has 30
  // fraction bits, so its 1.0 is 0x40000000.
  const std::uint32_t matrix[9] = {0, 0x10000, 0, 0xffff0000u, 0, 0, 0, 0, 0x40000000};
  for (int k = 0; k < 9; ++k) {
    for (int i = 0; i < 4; ++i) {
      // MP4 stores numbers with the high byte first, so the shifts run 24, 16, 8, 0 and 0x10000 is
      // written as 00 01 00 00. The 44 is the four bytes of the type plus the 40 up to the matrix.
      bytes[at + 44 + 4 * k + i] = static_cast<char>(matrix[k] >> (24 - 8 * i));
    }
  }
  quorvane::testing::write_file(path, bytes);
}

}  // namespace

// Four clips that differ in one property each, so that a wrong member points at its cause.
TEST(RealClips, ProbeReadsTheStreams) {
  TempDir dir;
  const std::string h264 = (dir / "h264.mp4").string();
  const std::string rotated = (dir / "rotated.mp4").string();
  const std::string deep = (dir / "ten.mp4").string();
  const std::string sound = (dir / "sound.mp4").string();
  make_clip(testsrc("64x48", 25, 2) +
            std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12", h264});
  make_clip(testsrc("64x48", 25, 1) +
            std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", rotated});
  // The matrix is patched in after the encode and before the probe, without asking FFmpeg to write
  // a rotation.
  rotate_mp4_track(rotated);
  make_clip(testsrc("64x48", 25, 1) +
            std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p10le", deep});
  make_clip(testsrc("64x48", 25, 1) +
            std::vector<std::string>{"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", sound});

  auto plain = parse_ffprobe_output(kFfprobe, h264);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->width, 64u);
  EXPECT_EQ(plain->height, 48u);
  EXPECT_EQ(plain->display_width, 64u);
  EXPECT_EQ(plain->avg_frame_rate, 25.0);
  EXPECT_EQ(plain->r_frame_rate, 25.0);
  // 25 fps × 2 s. MP4 lists its samples, so the count comes from the file and is not derived.
  EXPECT_EQ(plain->nb_frames, 50u);
  EXPECT_FALSE(plain->nb_frames_derived);
  EXPECT_EQ(plain->duration_secs, 2.0);
  EXPECT_EQ(plain->video_codec, "h264");
  EXPECT_EQ(plain->pix_fmt, "yuv420p");
  EXPECT_EQ(plain->bit_depth, 8);
  EXPECT_FALSE(plain->has_audio);
  // With no preference given, 8-bit H.264 goes to the hardware mode. The 10-bit clip below gets
  // the software mode.
  EXPECT_EQ(select_video_decode_backend(*plain, std::nullopt), VideoDecodeMode::SidecarD3d11va);
  // Keyframes every 12 frames at 25 fps.
  EXPECT_DOUBLE_EQ(probe_keyframe_interval(kFfprobe, h264).value_or(0), 0.48);

  auto turned = parse_ffprobe_output(kFfprobe, rotated);
  ASSERT_TRUE(turned.has_value()) << turned.error();
  // ffprobe reports this matrix as −90, which the probe turns into 270. The coded size stays 64x48
  // and only the display size is swapped.
  EXPECT_EQ(turned->rotation, 270u);
  EXPECT_EQ(turned->display_width, 48u);
  EXPECT_EQ(turned->display_height, 64u);

  auto ten = parse_ffprobe_output(kFfprobe, deep);
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->bit_depth, 10);
  EXPECT_EQ(ten->bits_per_raw_sample, 10);
  EXPECT_EQ(select_video_decode_backend(*ten, std::nullopt), VideoDecodeMode::SidecarSoftware);

  auto audio = parse_ffprobe_output(kFfprobe, sound);
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_TRUE(audio->has_audio);
  EXPECT_EQ(audio->audio_codec, "aac");

  // A missing file passes the path check, so the error is the one from ffprobe itself. It must end
  // with the system's text, with no line end after it.
  auto missing = parse_ffprobe_output(kFfprobe, (dir / "missing.mp4").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("ffprobe failed (exit Some(1)): ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("No such file or directory")) << missing.error();
}

// Follows the whole opening: finding the tools, probing, the keyframe interval and the values a
// later decode needs.
TEST(RealClips, OpeningFindsTheDebianExecutables) {
  TempDir dir;
  const std::string clip = (dir / "clip.mp4").string();
  make_clip(testsrc("64x48", 30, 2) +
            std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", clip});
  SidecarLocations locations = default_sidecar_locations();
  auto opened = prepare_video_source(locations, clip);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->ffprobe_path, kFfprobe);
  EXPECT_EQ(opened->ffmpeg_path, kFfmpeg);
  // A keyframe every 30 frames at 30 fps is one second.
  EXPECT_EQ(opened->info.keyframe_interval_secs, 1.0);
  // The pad is longer than the keyframe interval, so going back by it from a wanted frame passes
  // at least one keyframe from which decoding can begin.
  EXPECT_EQ(opened->pre_seek_pad_secs, 1.25);
  EXPECT_EQ(opened->frame_rate, 30.0);
  // The id is made from the path and the size, so the same file opened again gets the same id.
  EXPECT_EQ(opened->id, video_source_id(clip, std::filesystem::file_size(clip)));
}

// A WebM written as a live stream (a browser's recording is one) has no duration and no index:
// the opening counts its frames.
TEST(RealClips, OpeningCountsTheFramesOfAVideoOfUnknownLength) {
  TempDir dir;
  const std::filesystem::path clip = dir / "recorded.webm";
  // Output to a pipe cannot be rewound, so the muxer has no way to go back and fill in the
  // duration once it is known. Writing straight to a file would give the clip a length and miss
  // the point of the test.
  auto streamed = quorvane::platform::run_process(
      {kFfmpeg.string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       "testsrc=size=64x48:rate=25:duration=2", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-f",
       "webm", "pipe:1"});
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  ASSERT_EQ(streamed->exit_code, 0) << streamed->stderr_text;
  // stdout_text holds the raw WebM bytes and is written out unchanged.
  quorvane::testing::write_file(clip, streamed->stdout_text);

  auto probed = parse_ffprobe_output(kFfprobe, clip.string());
  ASSERT_TRUE(probed.has_value()) << probed.error();
  // A precondition: if the clip had a length, the count below could come from duration times rate
  // and would prove nothing.
  ASSERT_EQ(probed->duration_secs, 0.0);  // nothing tells the length
  auto opened = prepare_video_source(default_sidecar_locations(), clip.string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // 25 fps × 2 s. The probe alone has neither a count nor a duration to work from, so the 50 must
  // come from counting, and the derived flag says that it is not from the header.
  EXPECT_EQ(opened->info.nb_frames, 50u);
  EXPECT_TRUE(opened->info.nb_frames_derived);
}

// A lossless RGB clip whose frame n has red 4n and green 255 − 4n, with B-frames and a
// keyframe every 12 frames, so every seek has to land on the exact frame.
TEST(RealClips, BatchDecodeReturnsExactlyTheFramesAsked) {
  TempDir dir;
  const std::string clip = (dir / "identity.mkv").string();
  // Quantiser 0 in RGB keeps the colours exact, so a frame's number can be read from its pixels.
  // At 30 fps for 2 s the frames run from 0 to 59, and 4 × 59 = 236 still fits a byte.
  make_clip({"-f", "lavfi", "-i",
             "color=c=black:s=64x48:r=30:d=2,format=rgb24,geq=r='N*4':g='255-N*4':b=128", "-c:v",
             "libx264rgb", "-qp", "0", "-g", "12", "-bf", "2", clip});
  const auto* table = video_color_table();
  ASSERT_NE(table, nullptr);
  const auto expected = [&](std::uint64_t n) {
    // The table holds three output bytes for every RGB triple, ordered by red, then green, then
    // blue. Frame 1 is (4, 251, 128), so its entry begins at (262144 + 64256 + 128) × 3 = 979584.
    // Alpha is not in the table and is 255.
    const std::size_t at = ((4 * n) * 65536 + (255 - 4 * n) * 256 + 128) * 3;
    return std::array<std::uint8_t, 4>{(*table)[at], (*table)[at + 1], (*table)[at + 2], 255};
  };
  // The starts lie on and off the keyframes at multiples of 12, and 13 to 24 and 47 to 51 run
  // across one. The pads go from shorter than a keyframe interval (0.4 s) to longer than the time
  // before the start, where the run begins at the clip's start.
  struct Case {
    std::uint64_t start;
    std::uint32_t count;
    double pad;
    std::size_t frames;
  } cases[] = {
      {0, 4, 2.0, 4},  {5, 3, 0.5, 3},  {13, 12, 2.0, 12},
      {29, 2, 0.1, 2}, {47, 5, 1.0, 5}, {58, 8, 2.0, 2},  // the clip ends after frame 59
  };
  for (const auto& c : cases) {
    VideoDecodeRequest request{
        kFfmpeg, clip, c.start, 30.0, c.pad, c.count, 64, 48, VideoDecodeMode::SidecarSoftware};
    auto frames = decode_video_frames_with_fallback(request);
    ASSERT_TRUE(frames.has_value()) << frames.error();
    // The last case asks for 8 frames from 58 on, but only 58 and 59 exist. A run past the end
    // gives a shorter list and no error.
    ASSERT_EQ(frames->size(), c.frames) << "start " << c.start;
    for (std::size_t i = 0; i < frames->size(); ++i) {
      const auto& f = (*frames)[i];
      ASSERT_EQ(f.size(), 64u * 48 * 4);
      const auto want = expected(c.start + i);
      // The picture is one flat colour, so the first pixel, the last and one between stand for the
      // whole frame.
      for (std::size_t px : {std::size_t{0}, std::size_t{64 * 48 - 1}, std::size_t{1000}}) {
        // No tolerance here: neighbouring frames differ by only 4 in red and green before the
        // conversion, so a loose comparison could accept a frame that is off by one.
        ASSERT_TRUE(std::equal(want.begin(), want.end(), f.begin() + px * 4))
            << "start " << c.start << " frame " << c.start + i << " pixel " << px << ": "
            << int(f[px * 4]) << "," << int(f[px * 4 + 1]) << "," << int(f[px * 4 + 2]);
      }
    }
  }
}

// Asks for the hardware mode and expects frames all the same, since the fallback must not pass a
// failed hardware run on to its caller.
TEST(RealClips, HardwareRequestWithoutVaapiEndsInSoftwareFrames) {
  TempDir dir;
  const std::string clip = (dir / "clip.mp4").string();
  make_clip(testsrc("64x48", 25, 1) +
            std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p", clip});
  // Frames 3 to 6, scaled from 64x48 down to 32x24. Only success and the count are checked, not
  // the pixels.
  VideoDecodeRequest request{
      kFfmpeg, clip, 3, 25.0, 2.0, 4, 32, 24, VideoDecodeMode::SidecarD3d11va};
  auto frames = decode_video_frames_with_fallback(request);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(frames->size(), 4u);
}

// An MPEG-4 Part 2 AVI with B-frames, as older cameras and encoders wrote them. FFmpeg cannot
// seek such a file to its very start ("could not seek to position 0.000") and goes on from
// the packet after the first keyframe, so a seek to 0 decodes the first pictures without
// their keyframe. A run from the start reads the file from its start instead, and gives
// FFmpeg's own pictures of an unseeked decode.
TEST(RealClips, ARunFromTheStartOfAnAviWithBFramesShowsItsFirstPictures) {
  TempDir dir;
  const std::string clip = (dir / "camera.avi").string();
  // A keyframe distance of 50 covers the clip's 50 frames, so pictures decoded without the first
  // keyframe have no other one close by to recover from.
  make_clip(testsrc("96x54", 25, 2) +
            std::vector<std::string>{"-c:v", "mpeg4", "-q:v", "3", "-bf", "2", "-g", "50", clip});
  // The reference run has no seek and writes 12 raw RGBA frames to its standard output, at the
  // clip's own size so that no scaling gets into the comparison.
  auto plain = quorvane::platform::run_process({kFfmpeg.string(), "-hide_banner", "-loglevel",
                                                "error", "-i", clip, "-frames:v", "12", "-f",
                                                "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_EQ(plain->exit_code, 0) << plain->stderr_text;
  const std::size_t frame_bytes = 96 * 54 * 4;
  // 96 × 54 × 4 = 20736 bytes a frame, 248832 in all. The slices below depend on this size being
  // exact.
  ASSERT_EQ(plain->stdout_text.size(), 12 * frame_bytes);
  const auto* table = video_color_table();
  ASSERT_NE(table, nullptr);
  VideoDecodeRequest request{
      kFfmpeg, clip, 0, 25.0, 2.0, 12, 96, 54, VideoDecodeMode::SidecarSoftware};
  auto frames = decode_video_frames_with_fallback(request);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 12u);
  for (std::size_t i = 0; i < frames->size(); ++i) {
    std::vector<std::uint8_t> want(plain->stdout_text.begin() + i * frame_bytes,
                                   plain->stdout_text.begin() + (i + 1) * frame_bytes);
    // The decode returns frames already converted through the colour table, so the plain FFmpeg
    // pictures must go through the same table before they can be compared.
    quorvane::image::convert_rgba_color_space(*table, want);
    const auto& got = (*frames)[i];
    ASSERT_EQ(got.size(), frame_bytes);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < frame_bytes; ++k) sum += std::abs(int(got[k]) - int(want[k]));
    // The mean difference per byte must stay under 1. That leaves room for rounding in the
    // conversions, while a picture decoded without its keyframe would be far off.
    EXPECT_LT(static_cast<double>(sum) / frame_bytes, 1.0) << "frame " << i;
  }
}

// WebM keeps the alpha of VP8 and VP9 in a side channel that FFmpeg's own decoders drop: a
// transparent overlay exported as WebM must come back transparent, through the libvpx decoders.
TEST(RealClips, WebmAlphaIsDecodedWithItsAlphaPlane) {
  TempDir dir;
  // Left half opaque, right half transparent.
  const std::vector<std::string> half = {
      "-f", "lavfi", "-i",
      "testsrc2=size=64x48:rate=25:duration=1,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':"
      "cr='cr(X,Y)':a='if(lt(X,32),255,0)'"};
  struct Case {
    std::string file;
    std::vector<std::string> codec;
    std::string decoder;  // what the probe names
  } cases[] = {
      {"vp9.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p"}, "libvpx-vp9"},
      {"vp8.webm", {"-c:v", "libvpx", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"}, "libvpx"},
      {"opaque.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p"}, ""},
  };
  for (const auto& c : cases) {
    const std::string clip = (dir / c.file).string();
    // The source has an alpha plane in all three cases. The pixel format of the codec options
    // decides whether it reaches the file, so opaque.webm is the control that must name no special
    // decoder.
    make_clip(half + c.codec + std::vector<std::string>{clip});
    auto meta = parse_ffprobe_output(kFfprobe, clip);
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(meta->alpha_decoder, c.decoder) << c.file;
    // The JSON form of the probe is unchanged.
    EXPECT_EQ(video_metadata_json(*meta).size(), 23u);
    if (c.decoder.empty()) continue;
    // The named libvpx decoders run on the CPU, so a clip with alpha must not be given the
    // hardware mode.
    EXPECT_EQ(select_video_decode_backend(*meta, std::nullopt), VideoDecodeMode::SidecarSoftware);
    VideoDecodeRequest request{kFfmpeg, clip, 5, 25.0, 2.0, 2, 64, 48,
                               VideoDecodeMode::SidecarSoftware};
    // The request does not look for alpha by itself: the caller has to hand on the decoder that
    // the probe named. Left empty, the frames would come back opaque.
    request.decoder = meta->alpha_decoder;
    auto frames = decode_video_frames_with_fallback(request);
    ASSERT_TRUE(frames.has_value()) << frames.error();
    ASSERT_EQ(frames->size(), 2u);
    for (const auto& f : *frames) {
      // The edge between the halves is at x = 32. Columns 4 and 60 lie 28 pixels from it on either
      // side, away from any smearing by the lossy codec, so exact values can be asked for. Alpha
      // is the fourth byte of a pixel: for row 2, column 4 that is (2 × 64 + 4) × 4 + 3 = 531.
      for (std::size_t y : {std::size_t{2}, std::size_t{24}, std::size_t{45}}) {
        EXPECT_EQ(f[(y * 64 + 4) * 4 + 3], 255) << c.file << " opaque side, row " << y;
        EXPECT_EQ(f[(y * 64 + 60) * 4 + 3], 0) << c.file << " transparent side, row " << y;
      }
    }
  }
}
