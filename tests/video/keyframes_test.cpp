/*
 * Checks what is learnt about a video before decoding: its keyframe spacing, frame count, id and
 * executables. Text listings go straight into the parsers, while the probe and opening tests run a
 * fake ffprobe that prints the file named in QV_FAKE_STDOUT. The last test joins these steps
 * through prepare_video_source.
 */
#include "video/keyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/temp_dir.h"
#include "video/opening.h"
#include "video_test_support.h"

using namespace quorvane::video;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

TEST(Keyframes, PacketLines) {
  // The first field is the time and the second the flags, where a capital K may stand at any
  // place. A K in a third field does not count, and neither do times that are missing, infinite,
  // NaN or too large for a double, such as 1e400.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1.5,K_", 1.5}, {"1.5 , K", 1.5}, {"0.000000,K__", 0.0}, {" 2e0,_K_,x", 2.0}, {"N/A,K_", {}},
      {"1.5", {}},     {"1.5,__,K", {}}, {"0.033367,___", {}},  {"inf,K_", {}},      {"nan,K", {}},
      {"1.5,k_", {}},  {"1e400,K", {}},  {"+1.5,K", 1.5},       {",K", {}},
  };
  for (const auto& [line, time] : cases) {
    EXPECT_EQ(parse_keyframe_packet_line(line), time) << line;
  }
}

TEST(Keyframes, IntervalIsTheLargestGapAndSetsThePad) {
  // Times are put in order before the gaps are taken, so 4, 0, 2 gives 2, and a repeated time adds
  // no gap. The pad is the interval plus 0.25 s, at most 2: an interval of 1 gives 1.25, while 2
  // stays 2. Fewer than two keyframes give no interval and the full pad of 2.
  struct Case {
    const char* listing;
    std::optional<double> interval;
    double pad;
  } cases[] = {
      {"0.0,K_\n2.0,K_\n4.0,K_\n6.0,K_\n", 2.0, 2.0},
      {"0.0,K_\n0.5,K_\n0.1,__\n1.5,K_\n", 1.0, 1.25},
      {"4.0,K\r\n0.0,K\r\n2.0,K\r\n", 2.0, 2.0},
      {"3.0,K_\n3.0,K_\n3.5,K_", 0.5, 0.75},
      {"1.0,K_\n1.5,__\n", std::nullopt, 2.0},
      {"", std::nullopt, 2.0},
  };
  for (const auto& c : cases) {
    auto interval = keyframe_interval_from_packets(c.listing);
    EXPECT_EQ(interval, c.interval) << c.listing;
    EXPECT_EQ(pre_seek_pad_secs(interval), c.pad) << c.listing;
  }
  EXPECT_EQ(pre_seek_pad_secs(std::nan("")), 2.0);
  EXPECT_EQ(pre_seek_pad_secs(-1.0), 2.0);
}

TEST(Keyframes, FailedProbeHasNoInterval) {
  TempDir dir;
  quorvane::testing::write_file(dir / "packets", "0.0,K_\n1.0,K_\n");
  ScopedEnv env({{"QV_FAKE_STDOUT", (dir / "packets").string()}});
  const auto fake = quorvane::testing::video_fakes_dir() / "ffprobe";
  EXPECT_EQ(probe_keyframe_interval(fake, "/clips/a.mp4"), 1.0);
  // The output is still the valid listing that gave 1.0 above; a failing exit code discards it.
  env.set("QV_FAKE_EXIT", "1");
  EXPECT_EQ(probe_keyframe_interval(fake, "/clips/a.mp4"), std::nullopt);
  EXPECT_EQ(probe_keyframe_interval("/nonexistent/ffprobe", "/clips/a.mp4"), std::nullopt);
}

TEST(VideoOpening, FrameCountFromPackets) {
  // The count is the time from the earliest picture to the end of the latest, times the rate. In
  // the second row that is 10.12 + 0.04 − 10.00 = 0.16 s, at 25 a second 4 frames. A lead of 0.2 s
  // adds 5 to the 2 listed.
  struct Case {
    const char* listing;
    double lead;
    std::optional<std::uint64_t> frames;
  } cases[] = {
      {"0.000000,0.040000\n0.040000,0.040000\n0.080000,0.040000\n", 0.0, 3},
      // Pictures in decoding order, the stream starting at 10 s.
      {"10.00,0.04\n10.12,0.04\n10.04,0.04\n10.08,0.04\n", 0.0, 4},
      // No durations: each picture is shown for one frame.
      {"0.0,N/A\n0.04\n0.08,N/A\n", 0.0, 3},
      // A video that starts 0.2 s after the container has 5 more frames.
      {"0.2,0.04\n0.24,0.04\n", 0.2, 7},
      {"N/A,0.04\n", 0.0, std::nullopt},
      {"", 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_frame_count_from_packets(c.listing, 25.0, c.lead), c.frames) << c.listing;
  }
}

TEST(VideoSourceId, IsMd5OfPathAndSize) {
  EXPECT_EQ(video_source_id("D:\\clips\\a.mp4", 1048576), "video-bf329e32cc1548cd1b06e109bcc44591");
  EXPECT_EQ(video_source_id_for_file("/clips/a.mp4"),
            "video-fa22d601b6581efe7312a3d57fc5b7b1");  // unreadable: size 0

  TempDir dir;
  const std::string path = (dir / "clip.mp4").string();
  quorvane::testing::write_file(path, "12345");
  const std::string first = video_source_id_for_file(path);
  EXPECT_EQ(first, video_source_id(path, 5));
  EXPECT_EQ(video_source_id_for_file(path), first);
  // The temporary stream closes at the end of this statement, so the file has 6 bytes when the id
  // is taken again. The path is unchanged; the size alone makes a new id.
  std::ofstream(path, std::ios::app) << "6";
  EXPECT_NE(video_source_id_for_file(path), first);
}

TEST(VideoOpening, MissingExecutablesAreNamed) {
  TempDir dir;
  SidecarLocations none;
  none.configured_ffmpeg = dir / "ffmpeg";
  none.configured_ffprobe = dir / "ffprobe";
  auto opened = prepare_video_source(none, "/clips/a.mp4");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "bundled ffprobe not found");
  // An empty file is enough for ffprobe to count as found, so the error moves on to ffmpeg, which
  // is looked for second.
  quorvane::testing::write_file(dir / "ffprobe", "");
  opened = prepare_video_source(none, "/clips/a.mp4");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "bundled ffmpeg not found");
}

TEST(VideoOpening, FakeSidecarsGiveTheEntry) {
  TempDir dir;
  // All probes print the same reply; as a packet listing it names no keyframe and no packet.
  SidecarLocations fakes;
  fakes.resource_dir = quorvane::testing::video_fakes_dir();
  quorvane::testing::write_file(
      dir / "reply.json",
      R"({"streams":[{"codec_type":"video","codec_name":"h264","width":64,"height":48,)"
      R"("avg_frame_rate":"0/0","r_frame_rate":"0/0","pix_fmt":"yuv420p"}]})");
  // H264 would get hardware by default, so the software mode expected below shows that this
  // variable reaches the opened entry.
  ScopedEnv env({{"QV_FAKE_STDOUT", (dir / "reply.json").string()},
                 {"QV_FAKE_LOG", (dir / "log").string()},
                 {"QUORVANE_VIDEO_BACKEND", "software"}});
  const std::string clip = (dir / "clip.mp4").string();
  quorvane::testing::write_file(clip, "abc");
  auto opened = prepare_video_source(fakes, clip);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->ffprobe_path, quorvane::testing::video_fakes_dir() / "ffprobe");
  EXPECT_EQ(opened->ffmpeg_path, quorvane::testing::video_fakes_dir() / "ffmpeg");
  EXPECT_EQ(opened->id, video_source_id(clip, 3));
  // Both rates in the reply are 0/0, which gives no usable value, so 30 is taken.
  EXPECT_EQ(opened->frame_rate, 30.0);
  EXPECT_EQ(opened->info.keyframe_interval_secs, std::nullopt);  // JSON is no packet listing
  EXPECT_EQ(opened->pre_seek_pad_secs, 2.0);
  EXPECT_EQ(opened->mode, VideoDecodeMode::SidecarSoftware);
  // The stream probe, the keyframe probe and, for a video of unknown length, the packet count.
  EXPECT_EQ(opened->info.nb_frames, 1u);
  EXPECT_EQ(quorvane::testing::fake_starts(dir / "log").size(), 3u);
}
