// The capture data path without a device: conversions and down-mix, the lock-free ring,
// the linear resampler and the bounded queue of pending samples.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "audio/capture/resampler.h"
#include "audio/capture/sample_convert.h"
#include "audio/capture/sample_ring.h"

namespace quorvane::audio::capture {
namespace {

template <typename T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

template <typename T>
float convert_one(SampleFormat format, T value) {
  return sample_to_f32(format, bytes_of<T>({value}).data());
}

TEST(SampleConvert, EachFormatMapsItsRangeToPlusMinusOne) {
  struct Case {
    SampleFormat format;
    float got;
    float want;
  };
  const Case cases[] = {
      {SampleFormat::U8, convert_one<uint8_t>(SampleFormat::U8, 128), 0.0f},
      {SampleFormat::U8, convert_one<uint8_t>(SampleFormat::U8, 0), -1.0f},
      {SampleFormat::U8, convert_one<uint8_t>(SampleFormat::U8, 192), 0.5f},
      {SampleFormat::U16, convert_one<uint16_t>(SampleFormat::U16, 32768), 0.0f},
      {SampleFormat::U16, convert_one<uint16_t>(SampleFormat::U16, 0), -1.0f},
      {SampleFormat::I8, convert_one<int8_t>(SampleFormat::I8, -128), -1.0f},
      {SampleFormat::I16, convert_one<int16_t>(SampleFormat::I16, -32768), -1.0f},
      {SampleFormat::I16, convert_one<int16_t>(SampleFormat::I16, 16384), 0.5f},
      {SampleFormat::I24, convert_one<int32_t>(SampleFormat::I24, 4194304), 0.5f},
      {SampleFormat::I24, convert_one<int32_t>(SampleFormat::I24, -8388608), -1.0f},
      // The high byte of the word carries nothing: the sample is bits 0 to 23.
      {SampleFormat::I24, convert_one<uint32_t>(SampleFormat::I24, 0xAB400000u), 0.5f},
      {SampleFormat::I24, convert_one<uint32_t>(SampleFormat::I24, 0x00C00000u), -0.5f},
      {SampleFormat::I32, convert_one<int32_t>(SampleFormat::I32, INT32_MIN), -1.0f},
      {SampleFormat::I32, convert_one<int32_t>(SampleFormat::I32, 1073741824), 0.5f},
      {SampleFormat::F32, convert_one<float>(SampleFormat::F32, -0.25f), -0.25f},
      {SampleFormat::F64, convert_one<double>(SampleFormat::F64, 0.1), 0.1f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << sample_format_name(c.format) << " want " << c.want;
  }
  for (const char* name : {"I8", "I16", "I24", "I32", "U8", "U16", "F32", "F64"}) {
    auto format = sample_format_from_name(name);
    ASSERT_TRUE(format) << name;
    EXPECT_EQ(sample_format_name(*format), name);
  }
  EXPECT_FALSE(sample_format_from_name("U24"));
}

TEST(SampleConvert, DownMixAveragesWholeFramesAndIgnoresTheRest) {
  std::vector<float> mono;
  // Stereo I16, 7 samples: three frames, the seventh sample ignored.
  auto stereo = bytes_of<int16_t>({16384, 0, -32768, 0, 8192, 8192, 32767});
  MonoBlock block = downmix_to_mono(SampleFormat::I16, stereo, 2, mono);
  EXPECT_EQ(block.samples, 7u);
  ASSERT_EQ(block.mono, 3u);
  EXPECT_EQ(mono[0], 0.25f);
  EXPECT_EQ(mono[1], -0.5f);
  EXPECT_EQ(mono[2], 0.25f);

  // Zero channels count as one; a trailing partial sample is not a sample; the reusable list
  // keeps its size when a smaller block comes.
  auto odd_bytes = bytes_of<int16_t>({-16384, 16384});
  odd_bytes.pop_back();
  block = downmix_to_mono(SampleFormat::I16, odd_bytes, 0, mono);
  EXPECT_EQ(block.samples, 1u);
  ASSERT_EQ(block.mono, 1u);
  EXPECT_EQ(mono[0], -0.5f);
  EXPECT_EQ(mono.size(), 3u);

  auto six = bytes_of<float>({0.3f, 0.6f, 0.9f, -0.3f, -0.6f, -0.9f, 1.0f});
  block = downmix_to_mono(SampleFormat::F32, six, 3, mono);
  ASSERT_EQ(block.mono, 2u);
  EXPECT_FLOAT_EQ(mono[0], 0.6f);
  EXPECT_FLOAT_EQ(mono[1], -0.6f);
}

std::vector<float> ramp(float from, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

TEST(SampleRing, FullAndEmptyDifferAcrossManyWrapsAndOverflowDropsTheNewest) {
  auto [producer, consumer] = make_sample_ring(5);
  std::vector<float> out;
  float next = 0;
  // Fill exactly, drain, repeatedly, with fills that start at every slot.
  for (int round = 0; round < 23; ++round) {
    const size_t n = 1 + static_cast<size_t>(round) % 5;
    EXPECT_EQ(producer.push(ramp(next, n)), n);
    out.clear();
    EXPECT_EQ(consumer.pop_all(out), n);
    EXPECT_EQ(out, ramp(next, n));
    next += static_cast<float>(n);
  }
  EXPECT_EQ(producer.push(ramp(100, 4)), 4u);
  EXPECT_EQ(producer.push(ramp(104, 3)), 1u);  // room for one more
  EXPECT_EQ(producer.push(ramp(107, 1)), 0u);  // full: nothing overwritten
  out.clear();
  EXPECT_EQ(consumer.pop_all(out), 5u);
  EXPECT_EQ(out, ramp(100, 5));
  out.clear();
  EXPECT_EQ(consumer.pop_all(out), 0u);
}

TEST(SampleRing, InputBlockCountsWhatTheFullRingDropped) {
  auto [producer, consumer] = make_sample_ring(4);
  std::vector<float> mono;
  auto stereo = bytes_of<int16_t>({0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5});
  InputBlockCounts counts = capture_input_block(SampleFormat::I16, stereo, 2, mono, producer);
  EXPECT_EQ(counts.samples, 12u);
  EXPECT_EQ(counts.mono, 6u);
  EXPECT_EQ(counts.pushed, 4u);
  EXPECT_EQ(counts.drops(), 2u);
  std::vector<float> out;
  consumer.pop_all(out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3], 3.0f / 32768.0f);  // the oldest kept, the last two frames dropped
}

// A producer and a consumer thread pass 10 million samples through the real-size ring in
// blocks of varying length; the producer waits for room, so nothing overflows, and every
// sample arrives once and in order.
TEST(SampleRing, TwoThreadsPassTenMillionSamplesWithoutLossOrReordering) {
  constexpr size_t kTotal = 10'000'000;  // below 2^24: every index is exact as a float
  auto [producer, consumer] = make_sample_ring();
  std::thread writer([&producer] {
    std::vector<float> block;
    std::mt19937 rng(7);
    size_t sent = 0;
    while (sent < kTotal) {
      const size_t n = std::min<size_t>(1 + rng() % 1200, kTotal - sent);
      block = ramp(static_cast<float>(sent), n);
      size_t done = 0;
      while (done < n) {
        done += producer.push(std::span<const float>(block).subspan(done));
        if (done < n) std::this_thread::yield();
      }
      sent += n;
    }
  });
  std::vector<float> out;
  out.reserve(kSampleRingCapacity);
  size_t received = 0;
  size_t misplaced = 0;
  while (received < kTotal) {
    out.clear();
    if (consumer.pop_all(out) == 0) std::this_thread::yield();
    for (float v : out) misplaced += v != static_cast<float>(received++);
  }
  writer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(misplaced, 0u);
  out.clear();
  EXPECT_EQ(consumer.pop_all(out), 0u);
}

TEST(LinearResampler, FortyEightKilohertzGives441Per480ForEverySplit) {
  std::vector<float> input(48000);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& v : input) v = dist(rng);

  // Ten-millisecond blocks, as the device delivers them.
  LinearResampler r = make_linear_resampler(48000, 44100);
  std::vector<float> reference;
  for (size_t at = 0; at < input.size(); at += 480) {
    const size_t before = reference.size();
    resample_linear(r, std::span<const float>(input).subspan(at, 480), reference);
    const size_t made = reference.size() - before;
    EXPECT_GE(made, 440u);
    EXPECT_LE(made, 442u);
    // Over time: every output whose two neighbours have arrived, no more, no less.
    const size_t arrived = at + 480;
    EXPECT_EQ(reference.size(), ((arrived - 1) * 44100 + 47999) / 48000);
  }
  EXPECT_NEAR(static_cast<double>(reference.size()), 44100.0, 1.0);

  // Other splits, including empty and one-sample blocks, give the same samples exactly.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 split(seed);
    LinearResampler other = make_linear_resampler(48000, 44100);
    std::vector<float> got;
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min<size_t>(split() % (seed == 1 ? 3 : 2000), input.size() - at);
      resample_linear(other, std::span<const float>(input).subspan(at, n), got);
      at += n;
    }
    EXPECT_EQ(got, reference) << "split seed " << seed;
  }
  // The whole signal at once too.
  LinearResampler whole = make_linear_resampler(48000, 44100);
  std::vector<float> got;
  resample_linear(whole, input, got);
  EXPECT_EQ(got, reference);
}

TEST(LinearResampler, InterpolatesAtTheExactInputPositionInBothDirections) {
  // On a ramp x(i) = i, output j reads j * in / out (a rate of 0 counting as 1).
  const std::vector<float> input = ramp(0, 2000);
  struct Case {
    uint64_t in, out;
  };
  for (Case c : {Case{48000, 44100}, Case{44100, 48000}, Case{22050, 44100}, Case{0, 3}}) {
    LinearResampler r = make_linear_resampler(c.in, c.out);
    std::vector<float> got;
    for (size_t at = 0; at < input.size(); at += 97) {
      resample_linear(r, std::span<const float>(input).subspan(at, std::min<size_t>(97, 2000 - at)),
                      got);
    }
    ASSERT_FALSE(got.empty());
    const double in = c.in == 0 ? 1 : static_cast<double>(c.in);
    for (size_t j = 0; j < got.size(); ++j) {
      ASSERT_NEAR(got[j], static_cast<double>(j) * in / static_cast<double>(c.out), 1e-3)
          << c.in << " -> " << c.out << " at " << j;
    }
  }
}

TEST(BoundedSampleQueue, PushBoundedKeepsTheNewest) {
  BoundedSampleQueue q(4410);
  std::vector<float> out(5000);
  // More than the limit at once: the last 4410.
  push_bounded(q, ramp(0, 5000));
  ASSERT_EQ(q.pop_into(out), 4410u);
  EXPECT_EQ(out[0], 590.0f);
  EXPECT_EQ(out[4409], 4999.0f);

  // Overflow by pushes: the oldest queued samples give way, the order stays.
  push_bounded(q, ramp(0, 3000));
  EXPECT_EQ(q.pop_into(std::span<float>(out).first(1000)), 1000u);
  push_bounded(q, ramp(3000, 2500));  // 2000 queued + 2500 > 4410: 90 oldest dropped
  ASSERT_EQ(q.size(), 4410u);
  ASSERT_EQ(q.pop_into(out), 4410u);
  for (size_t i = 0; i < 4410; ++i) ASSERT_EQ(out[i], static_cast<float>(1090 + i)) << i;
  push_bounded(q, {});
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
}  // namespace quorvane::audio::capture
