// The export encode's argument lists, checked whole.
#include <gtest/gtest.h>

#include "animation/ffmpeg.h"

namespace {

using namespace quorvane::animation;
using quorvane::project::AnimationCodec;
using quorvane::project::AnimationFormat;
using quorvane::project::AudioExportConfig;
using Args = std::vector<std::string>;

// The rows fit a straight line from 51 at quality 1 down to 1 at quality 100, rounded to the
// nearest whole number. Quality 75 gives 51 - 74 x 50 / 99 = 13.6, so 14. A lower number means a
// better picture.
TEST(HardwareEncoderArgs, QualityMapsToQp) {
  const std::pair<int, int> rows[] = {{1, 51},  {2, 50},  {10, 46}, {25, 39}, {50, 26}, {60, 21},
                                      {75, 14}, {80, 11}, {90, 6},  {99, 2},  {100, 1}};
  for (auto [q, qp] : rows) EXPECT_EQ(hardware_qp(q), qp) << q;
}

TEST(HardwareEncoderArgs, FamilyRateControl) {
  struct Case {
    const char* name;
    int quality;
    Args args;
  };
  // Most families get the mapped value under their own option, so 75 becomes 14 for both nvenc's
  // -cq and x264's -crf. VideoToolbox takes the quality itself, since its scale rises with
  // quality. An encoder of an unknown family gets no rate control at all, only the pixel format.
  const Case cases[] = {
      {"h264_nvenc", 75, {"-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "14", "-b:v", "0", "-pix_fmt", "yuv420p"}},
      {"hevc_amf", 100, {"-c:v", "hevc_amf", "-rc", "cqp", "-qp_i", "1", "-qp_p", "1", "-qp_b", "1", "-pix_fmt", "yuv420p"}},
      {"h264_qsv", 50, {"-c:v", "h264_qsv", "-global_quality", "26", "-look_ahead", "0", "-pix_fmt", "yuv420p"}},
      {"h264_vaapi", 50, {"-c:v", "h264_vaapi", "-rc_mode", "CQP", "-qp", "26", "-pix_fmt", "yuv420p"}},
      {"h264_videotoolbox", 60, {"-c:v", "h264_videotoolbox", "-q:v", "60", "-pix_fmt", "yuv420p"}},
      {"h264_mystery", 60, {"-c:v", "h264_mystery", "-pix_fmt", "yuv420p"}},
      {"libx264", 75, {"-c:v", "libx264", "-crf", "14", "-pix_fmt", "yuv420p"}},
      {"libx265", 1, {"-c:v", "libx265", "-crf", "51", "-pix_fmt", "yuv420p"}},
  };
  for (const auto& c : cases) {
    Args args;
    push_hardware_encoder_args(args, c.name, c.quality);
    EXPECT_EQ(args, c.args) << c.name;
  }
}

// Exponents are written out in digits at both ends of the range. The float case must be printed as
// a float: widened to double first, 0.79f would come out as 0.7900000095367432.
TEST(FfmpegNumber, ShortestFixedForm) {
  EXPECT_EQ(ffmpeg_number(30.0), "30");
  EXPECT_EQ(ffmpeg_number(29.97), "29.97");
  EXPECT_EQ(ffmpeg_number(0.5), "0.5");
  EXPECT_EQ(ffmpeg_number(1e-7), "0.0000001");
  EXPECT_EQ(ffmpeg_number(1e21), "1000000000000000000000");
  EXPECT_EQ(ffmpeg_number(0.79f), "0.79");
}

// googletest builds a new fixture for each test, so a test may change `caps` without touching the
// others.
class EncodeCommand : public ::testing::Test {
protected:
  EncoderCapabilities caps{"h264_nvenc", "hevc_amf", true, true};
  // The base that tests alter one field at a time. It sets neither a resolution nor audio, so both
  // stay at their defaults.
  AnimationExportConfig config() const {
    AnimationExportConfig c;
    c.outputPath = "/out/clip.mp4";
    c.format = AnimationFormat::mp4;
    c.codec = AnimationCodec::h264;
    c.quality = 75;
    c.frameRate = 30;
    return c;
  }
  // A refused command is recorded as a failure with its message and comes back as an empty list,
  // so the test runs on. Check the size before taking positions from the result.
  Args build(const EncodeInput& input, const AnimationExportConfig& c) const {
    auto cmd = build_ffmpeg_encode_command(input, c, std::filesystem::path("/usr/bin/ffmpeg"), caps,
                                           c.outputPath);
    EXPECT_TRUE(cmd.has_value()) << (cmd ? "" : cmd.error().message);
    return cmd ? cmd->args : Args{};
  }
  // An accepted command gives the text "built", so a refusal that does not happen shows up as a
  // plain mismatch of messages.
  std::string error(const AnimationExportConfig& c) const {
    auto cmd = build_ffmpeg_encode_command(RawPipeInput{4, 4}, c, std::filesystem::path("/usr/bin/ffmpeg"),
                                           caps, c.outputPath);
    return cmd ? std::string("built") : cmd.error().message;
  }
};

TEST_F(EncodeCommand, RawPipeNvencExample) {
  auto cmd = build_ffmpeg_encode_command(RawPipeInput{1920, 1080}, config(),
                                         std::filesystem::path("/usr/bin/ffmpeg"), caps, "/out/clip.mp4");
  ASSERT_TRUE(cmd);
  // Order matters, because FFmpeg applies options to the next file named. The first -pix_fmt, the
  // size and the rate describe the raw frames, which carry no header; the second -pix_fmt is for
  // the encoded video. The crop rounds odd sizes down, 1921 to 1920, because yuv420p halves the
  // colour planes both ways.
  const Args expected = {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", "1920x1080",
                         "-framerate", "30", "-protocol_whitelist", "file,pipe", "-i", "pipe:0",
                         "-y", "-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "14", "-b:v", "0",
                         "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_primaries",
                         "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf",
                         "crop=trunc(iw/2)*2:trunc(ih/2)*2,setsar=1", "file:/out/clip.mp4"};
  EXPECT_EQ(cmd->args, expected);
  EXPECT_EQ(cmd->program, "/usr/bin/ffmpeg");
  // The text is the program and its arguments joined by single spaces. The parentheses of the
  // filter stay unquoted, so it is for reading and not for pasting into a shell.
  std::string text = "/usr/bin/ffmpeg";
  for (const auto& a : expected) text += " " + a;
  EXPECT_EQ(cmd->text, text);
}

TEST_F(EncodeCommand, GifScalesHeadThePaletteGraph) {
  // A GIF takes neither the configured codec nor the audio: the expected list has no -c:v, no
  // second input and no mapping. A % in the folder name is doubled because FFmpeg reads the path
  // as a number pattern. The frames are split because one copy makes the palette and the other is
  // painted with it.
  auto c = config();
  c.format = AnimationFormat::gif;
  c.outputPath = "/out/a.gif";
  c.quality = 79;
  c.resolution = {640, 360};
  c.audio = AudioExportConfig{.sourcePath = "/music/a.wav", .enabled = true};
  EXPECT_EQ(build(FramesFolderInput{"/tmp/fr%ames"}, c),
            (Args{"-framerate", "30", "-protocol_whitelist", "file,pipe", "-i",
                  "file:/tmp/fr%%ames/frame_%06d.png", "-y", "-filter_complex",
                  "[0:v] scale=iw*0.79:-1,scale=640:360,split [a][b];[a] palettegen [p];[b][p] paletteuse",
                  "file:/out/a.gif"}));
  // 80 is the first quality without a shrinking scale, where 79 still gave iw*0.79. A resolution
  // of 0 x 0 adds no scale either, so the graph starts at the split.
  c.quality = 80;
  c.resolution = {0, 0};
  EXPECT_EQ(build(FramesFolderInput{"/f"}, c),
            (Args{"-framerate", "30", "-protocol_whitelist", "file,pipe", "-i",
                  "file:/f/frame_%06d.png", "-y", "-filter_complex",
                  "[0:v] split [a][b];[a] palettegen [p];[b][p] paletteuse", "file:/out/a.gif"}));
}

TEST_F(EncodeCommand, ContainersAndCodecs) {
  struct Case {
    AnimationFormat format;
    // WebM ignores this field and is encoded as VP9 even when it says h264.
    AnimationCodec codec;
    // Values outside the range are held to its ends: 0 still gives a QP of 51, and 200 gives 1, as
    // 100 does.
    uint8_t quality;
    Args encode;  // from after "-y" to before the output
  };
  // ProRes turns quality into a profile, here 1, 2 and 3 for 0, 60 and 200. VP9's -crf falls from
  // 42 through 32 to 22 as quality goes from 0 through 50 to 100. The formats with an alpha plane
  // are not cropped to even sizes, and of the ProRes rows only those in MOV get +faststart.
  const Case cases[] = {
      {AnimationFormat::mov, AnimationCodec::prores, 60,
       {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuva444p10le", "-movflags", "+faststart", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "setsar=1,format=yuva444p10le,setparams=range=tv:color_primaries=bt709:color_trc=iec61966-2-1:colorspace=smpte170m"}},
      {AnimationFormat::mp4, AnimationCodec::prores, 0,
       {"-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuva444p10le", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "setsar=1,format=yuva444p10le,setparams=range=tv:color_primaries=bt709:color_trc=iec61966-2-1:colorspace=smpte170m"}},
      {AnimationFormat::mov, AnimationCodec::prores, 200,
       {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuva444p10le", "-movflags", "+faststart", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "setsar=1,format=yuva444p10le,setparams=range=tv:color_primaries=bt709:color_trc=iec61966-2-1:colorspace=smpte170m"}},
      {AnimationFormat::mp4, AnimationCodec::h264, 0,
       {"-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "51", "-b:v", "0", "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2,setsar=1"}},
      {AnimationFormat::mp4, AnimationCodec::h265, 200,
       {"-c:v", "hevc_amf", "-rc", "cqp", "-qp_i", "1", "-qp_p", "1", "-qp_b", "1", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2,setsar=1"}},
      {AnimationFormat::webm, AnimationCodec::h264, 0,
       {"-c:v", "libvpx-vp9", "-crf", "42", "-b:v", "0", "-pix_fmt", "yuva420p", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "setsar=1"}},
      {AnimationFormat::webm, AnimationCodec::vp9, 50,
       {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-pix_fmt", "yuva420p", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "setsar=1"}},
      {AnimationFormat::webm, AnimationCodec::vp9, 100,
       {"-c:v", "libvpx-vp9", "-crf", "22", "-b:v", "0", "-pix_fmt", "yuva420p", "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv", "-vf", "setsar=1"}},
  };
  for (const auto& k : cases) {
    auto c = config();
    c.format = k.format;
    c.codec = k.codec;
    c.quality = k.quality;
    Args args = build(RawPipeInput{8, 6}, c);
    // Six input options with their values and "-y" make 13 arguments, and the output path is the
    // last. With at least 14 the range below cannot run backwards, even after a failed build.
    ASSERT_GE(args.size(), 14u);
    Args encode(args.begin() + 13, args.end() - 1);
    EXPECT_EQ(encode, k.encode) << static_cast<int>(k.format) << "/" << static_cast<int>(k.codec);
  }
  auto c = config();
  c.resolution = {1280, 720};
  c.codec = AnimationCodec::prores;
  Args args = build(RawPipeInput{8, 6}, c);
  // Without audio the filter chain is the last argument before the output path. The scale has to
  // stand at its head, so that the later steps work on the final size.
  EXPECT_EQ(args[args.size() - 2],
            "scale=1280:720,setsar=1,format=yuva444p10le,setparams=range=tv:color_primaries=bt709:"
            "color_trc=iec61966-2-1:colorspace=smpte170m");
}

TEST_F(EncodeCommand, Refusals) {
  auto c = config();
  // The fixture's capabilities include VP9, so it is the pairing with MP4 that is refused here and
  // not a lacking encoder.
  c.codec = AnimationCodec::vp9;
  EXPECT_EQ(error(c), "VP9 codec is for WebM format, not MP4");
  caps = {};
  c.codec = AnimationCodec::h264;
  EXPECT_EQ(error(c),
            "No H.264 encoder available. The bundled FFmpeg couldn't initialize an NVIDIA, Intel, "
            "or AMD hardware encoder on this system \u2014 try WebM (VP9) or ProRes instead.");
  c.codec = AnimationCodec::prores;
  EXPECT_EQ(error(c), "ProRes encoder (prores_ks) is not available in the bundled FFmpeg build.");
  // The codec is still ProRes, yet the message names VP9, because the container decides for WebM.
  c.format = AnimationFormat::webm;
  EXPECT_EQ(error(c), "VP9 encoder (libvpx-vp9) is not available in the bundled FFmpeg build.");
  // ProRes is switched back on so that the call gets past the encoder check and fails on the
  // relative path.
  caps.prores = true;
  c.format = AnimationFormat::mov;
  c.outputPath = "clip.mov";
  EXPECT_EQ(error(c), "Output path must be absolute: clip.mov");
  // The byte 0xff cannot occur in UTF-8. No H.264 encoder is available at this point either, so
  // the message also shows that the program path is checked before the encoder. The command text
  // is a placeholder, as the path cannot be shown.
  auto bad = build_ffmpeg_encode_command(RawPipeInput{4, 4}, config(),
                                         std::filesystem::path("/opt/\xff/ffmpeg"), caps, "/out/a.mp4");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid FFmpeg path");
  EXPECT_EQ(bad.error().command_text, "<invalid ffmpeg path>");
}

TEST_F(EncodeCommand, AudioTrack) {
  struct Case {
    AudioExportConfig audio;
    Args input;   // between "-y" and the video encoder
    Args output;  // between "-vf" value and the output path
  };
  const std::string src = "file:/music/song.wav";
  // With a start offset the source is shifted by offset minus trim-in, 2 - 1 = 1 second, so its
  // seconds 1 to 4 play at 2 to 5, which is what atrim keeps. Without an offset the trim is done
  // on the input, as -ss 1 and -t 4 - 1 = 3. A volume of 1.5 adds no filter, and a known output
  // length replaces -shortest with padding and -t.
  const Case cases[] = {
      {{.sourcePath = "/music/song.wav", .trimInSecs = 1, .trimOutSecs = 4, .startOffsetSecs = 2, .enabled = true},
       {"-itsoffset", "1", "-protocol_whitelist", "file,pipe", "-i", src},
       {"-filter_complex", "[1:a]atrim=start=2:end=5[aout]", "-map", "0:v", "-map", "[aout]", "-c:a", "aac", "-shortest"}},
      {{.sourcePath = "/music/song.wav", .trimInSecs = 1, .trimOutSecs = 4, .volume = 0.5, .enabled = true},
       {"-ss", "1", "-t", "3", "-protocol_whitelist", "file,pipe", "-i", src},
       {"-filter_complex", "[1:a]volume=0.5[aout]", "-map", "0:v", "-map", "[aout]", "-c:a", "aac", "-shortest"}},
      {{.sourcePath = "/music/song.wav", .volume = 1.5, .enabled = true},
       {"-ss", "0", "-protocol_whitelist", "file,pipe", "-i", src},
       {"-map", "0:v", "-map", "1:a?", "-c:a", "aac", "-shortest"}},
      {{.sourcePath = "/music/song.wav", .outputDurationSecs = 10, .enabled = true},
       {"-ss", "0", "-protocol_whitelist", "file,pipe", "-i", src},
       {"-filter_complex", "[1:a]apad=whole_dur=10[aout]", "-map", "0:v", "-map", "[aout]", "-c:a", "aac", "-t", "10"}},
      {{.sourcePath = "/music/song.wav", .trimInSecs = 1, .trimOutSecs = 4, .enabled = false}, {}, {}},
  };
  for (const auto& k : cases) {
    auto c = config();
    c.codec = AnimationCodec::prores;
    c.audio = k.audio;
    Args args = build(RawPipeInput{8, 6}, c);
    // The audio input stands between "-y" and the video encoder, and its filters and mapping
    // follow the value of "-vf". These three marks therefore cut out the two audio parts.
    auto y = std::find(args.begin(), args.end(), "-y");
    auto cv = std::find(args.begin(), args.end(), "-c:v");
    auto vf = std::find(args.begin(), args.end(), "-vf");
    ASSERT_NE(vf, args.end());
    EXPECT_EQ(Args(y + 1, cv), k.input);
    EXPECT_EQ(Args(vf + 2, args.end() - 1), k.output);
  }
  auto c = config();
  // WebM cannot hold AAC, so the audio encoder changes with the container.
  c.format = AnimationFormat::webm;
  c.audio = AudioExportConfig{.sourcePath = "/a.ogg", .enabled = true};
  Args args = build(RawPipeInput{8, 6}, c);
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-c:a") + 1), "libopus");
  // Opus is handed a channel layout it has a mapping for, in the chain when there is one.
  const std::string layouts = "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";
  auto after_vf = [](const Args& a) {
    return Args(std::find(a.begin(), a.end(), "-vf") + 2, a.end() - 1);
  };
  // With a plain mapping the layouts go into -af. Once there is a filter graph they must join its
  // chain, because FFmpeg does not allow -af on a stream that comes out of a complex graph.
  EXPECT_EQ(after_vf(args),
            (Args{"-map", "0:v", "-map", "1:a?", "-c:a", "libopus", "-af", layouts, "-shortest"}));
  c.audio->outputDurationSecs = 10;
  EXPECT_EQ(after_vf(build(RawPipeInput{8, 6}, c)),
            (Args{"-filter_complex", "[1:a]apad=whole_dur=10," + layouts + "[aout]", "-map", "0:v",
                  "-map", "[aout]", "-c:a", "libopus", "-t", "10"}));
  // A relative name that starts with a dash could be taken for an option. It is refused for not
  // being absolute.
  c.audio->sourcePath = "-i.wav";
  EXPECT_EQ(error(c), "Audio source path must be absolute: -i.wav");
}

// With audio the output ends on the frame boundary after the animation's last frame: a length
// that ends inside a frame is rounded up to it, and one that ends on a boundary, though its
// product with the rate comes out a rounding error above the whole count (2.2 s x 25 =
// 55.00000000000001, 4.4 s x 25 = 110.00000000000001), keeps its length: the render counts no
// frame that starts at the end.
TEST_F(EncodeCommand, AudioLengthEndsOnTheLastRenderedFrame) {
  struct LengthCase {
    double seconds, rate;
    const char* t;
  };
  // 1.01 s x 25 = 25.25 frames, rounded up to 26, and 26 / 25 = 1.04. In the same way 0.51 s x 24
  // = 12.24 becomes 13 frames, or 0.5416666666666666 s. Rounding 2.2 s x 25 up without a tolerance
  // would give 56 frames and 2.24 s.
  const LengthCase cases[] = {
      {1.01, 25, "1.04"},
      {2.2, 25, "2.2"},
      {4.4, 25, "4.4"},
      {2, 30, "2"},
      {0.51, 24, "0.5416666666666666"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.t);
    auto c = config();
    c.frameRate = k.rate;
    c.audio =
        AudioExportConfig{.sourcePath = "/a.wav", .outputDurationSecs = k.seconds, .enabled = true};
    Args args = build(RawPipeInput{8, 6}, c);
    // The search runs from the back because a trimmed audio input can bring a "-t" of its own
    // further forward. In a reverse iterator one step back is one argument further on, so t - 1 is
    // the value that follows "-t".
    auto t = std::find(args.rbegin(), args.rend(), "-t");
    ASSERT_NE(t, args.rend());
    EXPECT_EQ(*(t - 1), k.t);
  }
}

}  // namespace
