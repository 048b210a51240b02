// The CPU path of sonification through the real FFmpeg (Debian's /usr/bin/ffmpeg).
#include "effects/sonification/sonification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "effects/runtime/module_frame.h"
#include "effects/sonification/sonification_parameters.h"
#include "effects/sonification/sonification_resolve.h"
#include "json/record.h"
#include "video/sidecar.h"

namespace quorvane::effects::sonification {
namespace {

namespace fs = std::filesystem;

fs::path ffmpeg() {
  return video::configured_ffmpeg_path();
}

Bytes frame(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
  return px;
}

SonificationParameters of(std::string type) {
  SonificationParameters p;
  p.effectType = std::move(type);
  return p;
}

// Waits (bounded) until the pool holds a process, as the background start finishes.
bool wait_for_warm(const FfmpegPool& pool) {
  for (int i = 0; i < 500; ++i) {
    if (pool.warm_pid() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Bytes samples_of(const Bytes& bytes) {
  return bytes_to_samples(bytes, false).samples;
}

TEST(SonificationSamples, RoundTripsAndFits) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const SampleStream s = bytes_to_samples(all, false);
  float first, last;
  std::memcpy(&first, s.samples.data(), 4);
  std::memcpy(&last, s.samples.data() + 255 * 4, 4);
  EXPECT_FLOAT_EQ(first, -1.0f);
  EXPECT_FLOAT_EQ(last, 1.0f);
  EXPECT_EQ(samples_to_bytes(s.samples, 256, std::nullopt), all);
  // Alpha set aside and put back; a short result is filled with zeros, a long one cut.
  const Bytes px = {1, 2, 3, 40, 5, 6, 7, 80, 9};
  const SampleStream split = bytes_to_samples(px, true);
  EXPECT_EQ(split.samples.size(), 6u * 4);
  EXPECT_EQ(*split.alpha, (Bytes{40, 80}));
  EXPECT_EQ(samples_to_bytes(split.samples, 10, split.alpha), (Bytes{1, 2, 3, 40, 5, 6, 7, 80, 0, 0}));
  EXPECT_EQ(samples_to_bytes(split.samples, 3, split.alpha), (Bytes{1, 2, 3}));
  const Bytes nan_sample = {0, 0, 0xC0, 0x7F};
  EXPECT_EQ(samples_to_bytes(nan_sample, 1, std::nullopt), Bytes{0});
}

TEST(SonificationRotation, IdentityAndEdges) {
  const Bytes px = frame(5, 3);
  const RotatedPlane same = rotate_scan_plane(px, 5, 3, 5, 3, 0.0f);
  EXPECT_EQ(same.rgba, px);
  EXPECT_EQ(same.mask, Bytes(15, 1));
  // A larger grid: the border maps outside and stays transparent with mask 0.
  const RotatedPlane wide = rotate_scan_plane(px, 5, 3, 7, 3, 0.0f);
  EXPECT_EQ(wide.mask[0], 0);
  EXPECT_EQ(wide.mask[6], 0);
  EXPECT_EQ(wide.mask[1], 1);
  EXPECT_EQ(0, std::memcmp(&wide.rgba[4], &px[0], 4));
}

TEST(SonificationEffect, InputChecks) {
  EXPECT_EQ(apply_sonification_effect(frame(2, 2), 2, 2, of("reverb"), ffmpeg(), nullptr).error(),
            "Unknown effect type: reverb");
  EXPECT_TRUE(apply_sonification_effect({}, 10, 10, of("echo"), ffmpeg(), nullptr)->empty());
  EXPECT_TRUE(apply_sonification_effect(frame(2, 2), -2, 2, of("echo"), ffmpeg(), nullptr)->empty());
  EXPECT_EQ(apply_sonification_effect(Bytes(399), 10, 10, of("echo"), ffmpeg(), nullptr).error(),
            "Sonification input dimensions do not match its RGBA buffer");
  const auto no_ffmpeg = apply_sonification_effect(frame(2, 2), 2, 2, of("echo"), std::nullopt, nullptr);
  ASSERT_FALSE(no_ffmpeg);
  EXPECT_EQ(no_ffmpeg.error(),
            "GPU sonification failed (GPU disabled by QUORVANE_DISABLE_GPU); FFmpeg path not "
            "provided for fallback");
}

TEST(SonificationEffect, ThroughFfmpegWithAndWithoutPool) {
  const Bytes px = frame(16, 8);
  SonificationParameters low = of("lowpass");
  low.frequency = 20000.0f;
  low.frequencyUnit = "hz";
  FfmpegPool pool;
  const auto pooled = apply_sonification_effect(px, 16, 8, low, ffmpeg(), &pool);
  ASSERT_TRUE(pooled) << pooled.error();
  const auto own = apply_sonification_effect(px, 16, 8, low, ffmpeg(), nullptr);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*pooled, *own);
  EXPECT_EQ(pooled->size(), px.size());
  EXPECT_NE(*pooled, px);
}

// The ends of the panel's echo, compressor, flanger and vibrato controls are values FFmpeg's
// filters accept: a zero echo delay in any unit or a zero decay, a zero attack or release, a
// ratio below 1, a threshold above 0 dB, a flanger delay, depth or speed past the filter's
// range and a vibrato period of 0 (a rate above 20 kHz) each render instead of failing.
TEST(SonificationEffect, PanelEndValuesRunThroughFfmpeg) {
  const struct {
    const char* name;
    const char* parameters;
  } cases[] = {
      {"echo delay 0 %", R"({"effectType":"echo","delay":0})"},
      {"echo delay 0 px", R"({"effectType":"echo","delay":0,"delayUnit":"px"})"},
      {"echo delay 0 ms", R"({"effectType":"echo","delay":0,"delayUnit":"ms"})"},
      {"echo delay 6 % of a small frame", R"({"effectType":"echo","delay":6})"},
      {"echo decay 0", R"({"effectType":"echo","decay":0})"},
      {"compressor attack 0", R"({"effectType":"compressor","attack":0})"},
      {"compressor decay 0", R"({"effectType":"compressor","decay":0})"},
      {"compressor ratio 0", R"({"effectType":"compressor","ratio":0})"},
      {"compressor ratio 0.5", R"({"effectType":"compressor","ratio":0.5})"},
      {"compressor threshold 1", R"({"effectType":"compressor","threshold":1})"},
      {"flanger delay 5000 ms", R"({"effectType":"flanger","delay":5000,"delayUnit":"ms"})"},
      {"flanger depth 500 px", R"({"effectType":"flanger","depth":500,"depthUnit":"px"})"},
      {"flanger speed 100 %", R"({"effectType":"flanger","speed":100})"},
      {"vibrato freq 0 %", R"({"effectType":"vibrato","freq":0})"},
  };
  const Bytes px = frame(16, 8);
  for (const auto& c : cases) {
    const auto value = quorvane::json::parse(c.parameters);
    ASSERT_TRUE(value) << c.name;
    const auto p = parse_sonification_parameters(*value);
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    const auto out = apply_sonification_effect(px, 16, 8, *p, ffmpeg(), nullptr);
    EXPECT_TRUE(out) << c.name << ": " << (out ? "" : out.error());
    if (out) EXPECT_EQ(out->size(), px.size()) << c.name;
  }
}

// FFmpeg's chorus keeps a buffer of delay + depth: a delay or depth far past the panel's
// range (from a project file) made it allocate gigabytes or fail; held to 90 s, they render.
TEST(SonificationEffect, ChorusTimesFarPastThePanelRenderThroughFfmpeg) {
  const struct {
    const char* name;
    const char* parameters;
  } cases[] = {
      {"delay 1e12 %", R"({"effectType":"chorus","delay":1e12})"},
      {"depth 1e12 %", R"({"effectType":"chorus","depth":1e12})"},
      {"delay 3e7 ms", R"({"effectType":"chorus","delay":3e7,"delayUnit":"ms"})"},
      {"delay -5 ms", R"({"effectType":"chorus","delay":-5,"delayUnit":"ms"})"},
  };
  const Bytes px = frame(16, 8);
  for (const auto& c : cases) {
    const auto p = json::from_text<SonificationParameters>(c.parameters);
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    const auto out = apply_sonification_effect(px, 16, 8, *p, ffmpeg(), nullptr);
    EXPECT_TRUE(out) << c.name << ": " << (out ? "" : out.error());
    if (out) EXPECT_EQ(out->size(), px.size()) << c.name;
  }
}

TEST(SonificationEffect, LayoutsKeepAlphaAndTempoLeavesZeroTail) {
  const Bytes px = frame(12, 6);
  FfmpegPool pool;
  SonificationParameters per_channel = of("echo");
  per_channel.processingMode = "per_channel";
  per_channel.ignoreAlpha = true;
  const auto pc = apply_sonification_effect(px, 12, 6, per_channel, ffmpeg(), &pool);
  ASSERT_TRUE(pc) << pc.error();
  SonificationParameters split = of("bass");
  split.ignoreAlpha = true;
  const auto sp = apply_sonification_effect(px, 12, 6, split, ffmpeg(), &pool);
  ASSERT_TRUE(sp) << sp.error();
  for (size_t i = 3; i < px.size(); i += 4) {
    EXPECT_EQ((*pc)[i], px[i]);
    EXPECT_EQ((*sp)[i], px[i]);
  }
  SonificationParameters fast = of("time_stretch");
  fast.tempo = 2.0f;
  const auto ts = apply_sonification_effect(px, 12, 6, fast, ffmpeg(), &pool);
  ASSERT_TRUE(ts) << ts.error();
  EXPECT_EQ(ts->size(), px.size());
  EXPECT_EQ(ts->back(), 0);
  EXPECT_EQ((*ts)[px.size() - 5], 0);
}

TEST(SonificationEffect, TurnedScanKeepsSizeAndFullTurnsMatchZero) {
  const Bytes px = frame(10, 6);
  FfmpegPool pool;
  SonificationParameters p = of("treble");
  const auto zero = apply_sonification_effect(px, 10, 6, p, ffmpeg(), &pool);
  p.scanDirection = 720.0f;
  const auto full = apply_sonification_effect(px, 10, 6, p, ffmpeg(), &pool);
  ASSERT_TRUE(zero && full);
  EXPECT_EQ(*zero, *full);
  p.scanDirection = 30.0f;
  const auto turned = apply_sonification_effect(px, 10, 6, p, ffmpeg(), &pool);
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(turned->size(), px.size());
}

// A direction beyond the f32 range reads as an infinity, which has no remainder by 360: the
// scan runs along the rows as for 0, and the frame is not wiped by a turn of NaN degrees.
TEST(SonificationEffect, DirectionsBeyondTheFloatRangeScanLikeZero) {
  const Bytes px = frame(10, 6);
  FfmpegPool pool;
  const auto zero = apply_sonification_effect(px, 10, 6, of("treble"), ffmpeg(), &pool);
  ASSERT_TRUE(zero) << zero.error();
  for (const char* text : {R"({"effectType":"treble","scanDirection":1e39})",
                           R"({"effectType":"treble","scanDirection":-1e39})"}) {
    const auto p = json::from_text<SonificationParameters>(text);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(std::isinf(*p->scanDirection)) << text;
    EXPECT_EQ(scan_angle(*p), 0.0f) << text;
    // The GPU block scans the unturned frame too: every pixel once.
    const auto block = prepare_sonification_gpu_params(*p, 10, 6);
    ASSERT_TRUE(block) << block.error();
    EXPECT_EQ(block->scan_angle, 0.0f) << text;
    EXPECT_EQ(block->sample_count, 10u * 6u * 4u) << text;
    const auto out = apply_sonification_effect(px, 10, 6, *p, ffmpeg(), &pool);
    ASSERT_TRUE(out) << text << ": " << out.error();
    EXPECT_EQ(*out, *zero) << text;
  }
}

TEST(FfmpegPool, WarmProcessServesTheNextEqualChain) {
  FfmpegPool pool;
  const std::string chain = "volume=1";
  const Bytes samples = samples_of(frame(8, 8));
  EXPECT_EQ(run_ffmpeg_audio_filter(pool, chain, samples).error(),
            "FFmpeg path not configured for warm pool");
  EXPECT_EQ(pool.warm_pid(), -1);
  pool.set_configured_ffmpeg_path(ffmpeg());
  const auto first = run_ffmpeg_audio_filter(pool, chain, samples);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, samples);
  ASSERT_TRUE(wait_for_warm(pool));
  const int warm = pool.warm_pid();
  const uint64_t started = ffmpeg_processes_started();
  const auto second = run_ffmpeg_audio_filter(pool, chain, samples);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, samples);
  ASSERT_TRUE(wait_for_warm(pool));
  EXPECT_NE(pool.warm_pid(), warm);
  // Only the next pre-start: the call itself started nothing.
  EXPECT_EQ(ffmpeg_processes_started(), started + 1);
  EXPECT_EQ(pool.warm_filter(), chain);
  // Another chain retires the held process; the slot ends up with the new chain.
  ASSERT_TRUE(run_ffmpeg_audio_filter(pool, "volume=0.5", samples));
  ASSERT_TRUE(wait_for_warm(pool));
  EXPECT_EQ(pool.warm_filter(), "volume=0.5");
  // The same path written differently keeps the process; another path retires it.
  const int held = pool.warm_pid();
  pool.set_configured_ffmpeg_path(ffmpeg().parent_path() / "" / ffmpeg().filename());
  EXPECT_EQ(pool.warm_pid(), held);
  pool.set_configured_ffmpeg_path("/nonexistent/ffmpeg");
  EXPECT_EQ(pool.warm_pid(), -1);
  const auto missing = run_ffmpeg_audio_filter(pool, "volume=0.5", samples);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to spawn FFmpeg: ")) << missing.error();
}

TEST(FfmpegPool, FailuresAndCancellation) {
  FfmpegPool pool;
  pool.set_configured_ffmpeg_path(ffmpeg());
  const Bytes small = samples_of(frame(4, 4));
  const auto rejected = run_ffmpeg_audio_filter(pool, "nosuchfilter=1", small);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().starts_with("FFmpeg failed with exit code: Some(") ||
              rejected.error().starts_with("FFmpeg rejected input (write failed: "))
      << rejected.error();
  EXPECT_NE(rejected.error().find("Filter: nosuchfilter=1"), std::string::npos);
  // A large input to a process that quits at once: the write fails and stderr explains.
  const Bytes large(8 << 20, 0);
  const auto broken = run_ffmpeg_audio_filter(pool, "nosuchfilter=2", large);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("FFmpeg rejected input (write failed: ")) << broken.error();
  EXPECT_NE(broken.error().find("\u2014 exit Some("), std::string::npos);
  // Empty input: nothing written, the outcome is FFmpeg's.
  const auto empty = run_ffmpeg_audio_filter(pool, "volume=1", {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  namespace rt = runtime;
  rt::reset_render_watermarks_for_tests();
  {
    rt::RenderGenerationScope scope(9, false);
    rt::raise_cancel_watermark(9);
    EXPECT_EQ(run_ffmpeg_audio_filter(pool, "volume=1", small).error(),
              "RENDER_CANCELLED:sonification cancelled");
    SonificationParameters p = of("echo");
    const auto effect = apply_sonification_effect(frame(4, 4), 4, 4, p, ffmpeg(), &pool);
    ASSERT_FALSE(effect);
    EXPECT_TRUE(effect.error().ends_with("FFmpeg fallback failed: RENDER_CANCELLED:sonification cancelled"))
        << effect.error();
  }
  rt::reset_render_watermarks_for_tests();
}

}  // namespace
}  // namespace quorvane::effects::sonification
