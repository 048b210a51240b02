/*
 * Checks the steps between parsed parameters and the two ways of running an effect. Resolving
 * turns percent, pixel and phase inputs into milliseconds, hertz and sample offsets; the resolved
 * record then becomes either an FFmpeg filter string or a block of numbers for the shader. The two
 * outputs scale some values differently, so each is tested with its own expectations. The last
 * test covers the scan plan, which lists the pixels a turned scan visits inside the frame.
 */
#include "effects/sonification/sonification_resolve.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "gpu/sonification/scan_plan.h"

namespace quorvane::effects::sonification {
namespace {

SonificationParameters of(std::string type) {
  SonificationParameters p;
  p.effectType = std::move(type);
  return p;
}

// The expected numbers below depend on this fixed geometry: percent delays are taken of 500, phase
// offsets of a 1000 pixel scan, and the default of 4 samples per pixel links pixels to time at
// 44100 samples per second.
ResolvedSonificationParameters resolved(const SonificationParameters& p, float spp = 4.0f) {
  return resolve_sonification_parameters(p, 1000, 500, spp, false, 1000);
}

// Folds a failure into the returned string, so that filter texts and error messages can be
// compared in the same way.
std::string text(const SonificationParameters& p) {
  auto t = ffmpeg_audio_filter_for_effect(resolved(p));
  return t ? *t : "error: " + t.error();
}

TEST(SonificationFilterText, DefaultsPerEffectType) {
  const struct {
    const char* type;
    const char* text;
  } cases[] = {
      {"echo", "aecho=0.8:0.9:1000:0.3"},
      {"bass", "bass=g=5:f=110"},
      {"treble", "treble=g=5:f=5000"},
      {"phaser", "aphaser=in_gain=0.8:out_gain=0.7:delay=3:decay=0.4"},
      {"chorus", "chorus=0.7:0.9:55:0.4:0.25:2"},
      {"flanger", "flanger=delay=0:depth=2:regen=0:width=71:speed=0.5:shape=0"},
      {"vibrato", "vibrato=f=5:d=0.5"},
      {"tremolo", "tremolo=f=5:d=0.5"},
      {"lowpass", "lowpass=f=5000"},
      {"highpass", "highpass=f=500"},
      {"acrusher", "acrusher=level_in=1:level_out=1:bits=8:mix=1:mode=lin"},
      {"distortion", "aexciter=level_in=1:level_out=1:amount=0.5"},
      {"compressor",
       "acompressor=attack=20:release=250:threshold=-20dB:ratio=2:knee=2.8284202dB:makeup=0dB"},
      {"time_stretch", "atempo=0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(of(c.type)), c.text) << c.type;
  EXPECT_EQ(text(of("Echo")), "error: Unknown FFmpeg effect type: Echo");
}

TEST(SonificationFilterText, ValuesClampsAndConversions) {
  const auto with = [](const char* type, auto set) {
    SonificationParameters p = of(type);
    set(p);
    return text(p);
  };
  // An explicit regen of 0..1 is spread over -95..95, so 0 gives -95, 0.5 gives 0 and 1 gives 95.
  // Leaving it unset yields 0, which is therefore not the same as setting 0.
  EXPECT_EQ(with("flanger", [](auto& p) { p.regen = 0.0f; }),
            "flanger=delay=0:depth=2:regen=-95:width=71:speed=0.5:shape=0");
  EXPECT_NE(with("flanger", [](auto& p) { p.regen = 1.0f; }).find("regen=95:"), std::string::npos);
  EXPECT_NE(with("flanger", [](auto& p) { p.regen = 0.5f; }).find("regen=0:"), std::string::npos);
  EXPECT_NE(with("flanger", [](auto& p) { p.shape = "triangle"; }).find("shape=1"), std::string::npos);
  // Shape names are case sensitive; an unrecognised one falls back to shape 0 without an error.
  EXPECT_NE(with("flanger", [](auto& p) { p.shape = "Triangle"; }).find("shape=0"), std::string::npos);
  // The echo delay is cut to whole milliseconds, not rounded: 12.9 becomes 12.
  EXPECT_EQ(with("echo", [](auto& p) { p.delay = 12.9f; p.delayUnit = "ms"; }), "aecho=0.8:0.9:12:0.3");
  EXPECT_EQ(with("phaser", [](auto& p) { p.delay = 8.0f; p.delayUnit = "ms"; }),
            "aphaser=in_gain=0.8:out_gain=0.7:delay=5:decay=0.4");
  EXPECT_EQ(with("tremolo", [](auto& p) { p.freq = 0.0f; p.freqUnit = "hz"; }), "tremolo=f=0.1:d=0.5");
  // Zero lands at opposite ends depending on the unit. In hertz it is a rate and is raised to 0.1,
  // while in the default percent it is a period, and a period of zero means the fastest rate, held
  // to 20000.
  EXPECT_EQ(with("tremolo", [](auto& p) { p.freq = 0.0f; }), "tremolo=f=20000:d=0.5");
  EXPECT_EQ(with("time_stretch", [](auto& p) { p.tempo = 3.0f; }), "atempo=2");
  // Bits are raised to at least 1, and the text says mix=1 even though mix was set to 0.2. The
  // next check shows that fractional bits are kept.
  EXPECT_EQ(with("acrusher", [](auto& p) { p.bits = 0.0f; p.mix = 0.2f; }),
            "acrusher=level_in=1:level_out=1:bits=1:mix=1:mode=lin");
  EXPECT_EQ(with("acrusher", [](auto& p) { p.bits = 4.5f; }),
            "acrusher=level_in=1:level_out=1:bits=4.5:mix=1:mode=lin");
  // Attack is given in seconds and written in milliseconds, so 0.005 becomes 5.
  EXPECT_EQ(with("compressor", [](auto& p) { p.attack = 0.005f; p.softKnee = 0.5f; }),
            "acompressor=attack=5:release=250:threshold=-20dB:ratio=2:knee=5dB:makeup=0dB");
  // Large values are written out digit by digit without an exponent. The odd digits are the exact
  // value of the float nearest to 1e20.
  EXPECT_EQ(with("bass", [](auto& p) { p.gain = 1e20f; }), "bass=g=100000002004087734272:f=110");
  // Chorus delay and depth in milliseconds, held to 0..90 s.
  const auto chorus_ms = [&](float delay, float depth) {
    return with("chorus", [&](auto& p) {
      p.delayUnit = p.depthUnit = "ms";
      p.delay = delay;
      p.depth = depth;
    });
  };
  EXPECT_EQ(chorus_ms(1e9f, 1e9f), "chorus=0.7:0.9:90000:0.4:0.25:90000");
  EXPECT_EQ(chorus_ms(-5.0f, -1.0f), "chorus=0.7:0.9:0:0.4:0.25:0");
  EXPECT_EQ(chorus_ms(40.0f, 3.0f), "chorus=0.7:0.9:40:0.4:0.25:3");
}

TEST(SonificationResolve, UnitsToMillisecondsAndHertz) {
  SonificationParameters echo = of("echo");
  echo.delay = 10.0f;  // 10 % of 500 = 50 px = 200 samples
  // 200 samples at 44100 per second last about 4.535 ms.
  EXPECT_NEAR(*resolved(echo).delay, 4.535f, 0.001f);
  echo.delayUnit = "ms";
  EXPECT_FLOAT_EQ(*resolved(echo).delay, 10.0f);
  SonificationParameters chorus = of("chorus");
  chorus.speed = 441.0f;
  chorus.speedUnit = "px";
  // A pixel speed is a period: 441 px at 1 sample per pixel is 441 samples, and 44100 / 441 = 100
  // Hz.
  EXPECT_FLOAT_EQ(*resolved(chorus, 1.0f).speed, 100.0f);
  SonificationParameters lowpass = of("lowpass");
  lowpass.frequency = 0.0f;
  lowpass.frequencyUnit = "px";
  // A period of 0 px would divide by zero; the result equals that of a one pixel period, 44100 / 4
  // = 11025 Hz.
  EXPECT_FLOAT_EQ(*resolved(lowpass).frequency, 11025.0f);
  SonificationParameters vibrato = of("vibrato");
  vibrato.depth = 2000.0f;
  vibrato.depthUnit = "px";
  EXPECT_FLOAT_EQ(*resolved(vibrato).depth, 1.0f);
  SonificationParameters tremolo = of("tremolo");
  tremolo.depth = 0.5f;
  tremolo.depthUnit = "px";
  EXPECT_FLOAT_EQ(*resolved(tremolo).depth, 0.5f);
  SonificationParameters bass = of("bass");
  bass.delay = 10.0f;
  // Bass has no delay in its filter, so the value passes through without the percent conversion
  // that echo gets.
  EXPECT_FLOAT_EQ(*resolved(bass).delay, 10.0f);
  // Resolving leaves an unset delay unset; the 1000 ms default appears only once the filter text
  // is built.
  EXPECT_FALSE(resolved(of("echo")).delay);
  SonificationParameters phased = of("echo");
  phased.phase = -0.25f;
  // Phase wraps into 0 up to but not including 1, so a quarter turn back is 0.75 and a full turn
  // is 0.
  EXPECT_FLOAT_EQ(resolved(phased).phaseFraction, 0.75f);
  EXPECT_FLOAT_EQ(resolved(phased).phaseOffset, 4.0f * 1000.0f * 0.75f);
  phased.phase = 1.0f;
  EXPECT_FLOAT_EQ(resolved(phased).phaseFraction, 0.0f);
  // A phase of 1e39 cycles (read as infinity) has no fraction: it scans from the start.
  for (const float turn :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    phased.phase = turn;
    EXPECT_EQ(resolved(phased).phaseFraction, 0.0f) << turn;
    EXPECT_EQ(resolved(phased).phaseOffset, 0.0f) << turn;
    const auto block = prepare_sonification_gpu_params(phased, 10, 8);
    ASSERT_TRUE(block) << block.error();
    EXPECT_EQ(block->phase_offset, 0.0f) << turn;
  }
}

TEST(SonificationGpuBlock, LayoutsValuesAndErrors) {
  SonificationParameters p = of("flanger");
  p.regen = 0.9f;
  p.shape = "triangle";
  auto b = prepare_sonification_gpu_params(p, 10, 8);
  ASSERT_TRUE(b) << b.error();
  // The count follows the layout: 10 x 8 pixels give 320 samples with four interleaved channels,
  // 240 once alpha is left out, and 80 when each channel is a stream of its own.
  EXPECT_EQ(b->sample_count, 320u);
  EXPECT_EQ(b->mode, 4u);
  EXPECT_FLOAT_EQ(b->sample_rate, 44100.0f);
  // The shader receives regen as given, without the -95..95 scaling used in the filter text.
  EXPECT_FLOAT_EQ(b->values[2], 0.9f);
  EXPECT_FLOAT_EQ(b->values[5], 1.0f);
  EXPECT_FLOAT_EQ(b->layout, 0.0f);
  p.ignoreAlpha = true;
  EXPECT_EQ(prepare_sonification_gpu_params(p, 10, 8)->sample_count, 240u);
  EXPECT_FLOAT_EQ(prepare_sonification_gpu_params(p, 10, 8)->layout, 1.0f);
  p.processingMode = "per_channel";
  EXPECT_EQ(prepare_sonification_gpu_params(p, 10, 8)->sample_count, 80u);
  EXPECT_FLOAT_EQ(prepare_sonification_gpu_params(p, 10, 8)->layout, 2.0f);
  SonificationParameters comp = of("compressor");
  const auto c = prepare_sonification_gpu_params(comp, 4, 4);
  // Seconds here, where the filter text has attack=20 in milliseconds for the same default.
  EXPECT_FLOAT_EQ(c->values[0], 0.02f);
  EXPECT_FLOAT_EQ(c->values[4], 2.8284202f);
  SonificationParameters turned = of("echo");
  turned.scanDirection = -90.0f;
  turned.phase = 0.5f;
  const auto t = prepare_sonification_gpu_params(turned, 300, 200);
  EXPECT_FLOAT_EQ(t->scan_angle, 270.0f);
  turned.scanDirection = 45.0f;
  const auto diag = prepare_sonification_gpu_params(turned, 300, 200);
  // The offset uses the width of the turned grid, not the frame: (300 + 200) x 0.7071 is about
  // 353.6, rounded up to 354, so half a turn is 708 samples.
  EXPECT_FLOAT_EQ(diag->phase_offset, 4.0f * 354.0f * 0.5f);
  EXPECT_EQ(prepare_sonification_gpu_params(of("reverb"), 4, 4).error(),
            "Unknown sonification effect type: reverb");
  // 2^32 is one more than a 32-bit count can hold, so it must be refused before it could wrap to
  // 0.
  EXPECT_EQ(build_sonification_gpu_params(resolved(of("echo")), 1ull << 32).error(),
            "Sonification shader input is too large");
  EXPECT_EQ(build_sonification_gpu_params(resolved(of("x")), 4).error(),
            "Unknown shader sonification effect type: x");
}

TEST(SonificationScanPlan, RotatedGeometry) {
  // At 90 degrees the single-precision cosine is not 0: the grid comes out 3 x 4 and only
  // its middle column maps inside the 4 x 2 frame.
  const gpu::SonificationScanPlan p90 = gpu::build_sonification_scan_plan(4, 2, 90.0f);
  EXPECT_EQ(p90.rotated_width, 3u);
  EXPECT_EQ(p90.rotated_height, 4u);
  EXPECT_EQ(p90.stream_length, 4u);
  ASSERT_EQ(p90.rows.size(), 4u + 2u);
  for (uint32_t y = 0; y < 4; ++y) {
    // A row holds its first kept column, the column after its last kept one, and the number of
    // pixels kept before it. With one pixel kept per row, that running total equals y.
    EXPECT_EQ(p90.rows[y][0], 1u);
    EXPECT_EQ(p90.rows[y][1], 2u);
    EXPECT_EQ(p90.rows[y][2], y);
  }
  const gpu::SonificationScanPlan p45 = gpu::build_sonification_scan_plan(50, 50, 45.0f);
  EXPECT_GT(p45.rotated_width, 50u);
  // The turned grid has corners outside the frame, and those are left out of the stream.
  EXPECT_LT(p45.stream_length, p45.rotated_width * p45.rotated_height);
  EXPECT_GT(p45.rows[0][0], 0u);  // a corner row keeps only its middle
  const gpu::SonificationScanPlan empty = gpu::build_sonification_scan_plan(0, 7, 30.0f);
  EXPECT_EQ(empty.stream_length, 0u);
  EXPECT_EQ(gpu::rotated_scan_size(300, 200, 45.0f)[0], 354u);
}

}  // namespace
}  // namespace quorvane::effects::sonification
