#include "gpu/context/readback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "gpu/readback_guard.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using namespace wgpu;

// Restores the process-wide lost flag that a test sets on purpose.
struct LostFlagReset {
  ~LostFlagReset() { gpu_device_lost.store(false); }
};

std::vector<uint32_t> pattern(size_t n) {
  std::vector<uint32_t> px(n);
  for (size_t i = 0; i < n; ++i) px[i] = static_cast<uint32_t>(i * 2654435761u) ^ 0x5a000000u;
  return px;
}

// Uploads `pixels`, runs the inversion into a storage buffer and copies it to a staging
// buffer of `staging_size` bytes (at least the frame).
BufferHandle run_inversion(const GpuContext& ctx, const std::vector<uint32_t>& pixels,
                           uint64_t staging_size) {
  const uint64_t bytes = pixels.size() * 4;
  auto in = make_buffer(ctx, bytes, BufferUsage::Storage | BufferUsage::CopyDst);
  auto out = make_buffer(ctx, bytes, BufferUsage::Storage | BufferUsage::CopySrc);
  auto staging = make_buffer(ctx, staging_size, BufferUsage::MapRead | BufferUsage::CopyDst,
                             "quorvane.gpu.test.staging");
  api().QueueWriteBuffer(ctx.queue.get(), in.get(), 0, pixels.data(), bytes);
  static thread_local const GpuContext* cached_for = nullptr;
  static thread_local ComputeKernel kernel;
  if (cached_for != &ctx) {
    kernel = make_in_out_kernel(ctx, kInvertWgsl, "main");
    cached_for = &ctx;
  }
  auto enc = make_encoder(ctx);
  record_dispatch(ctx, enc.get(), kernel, in.get(), out.get(),
                  static_cast<uint32_t>((pixels.size() + 63) / 64));
  api().CommandEncoderCopyBufferToBuffer(enc.get(), out.get(), 0, staging.get(), 0, bytes);
  submit(ctx, std::move(enc));
  return staging;
}

TEST(GpuReadback, InvertedFrameOf17x13ReadsBackExactly) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const auto px = pattern(17 * 13);
  auto staging = run_inversion(*ctx, px, px.size() * 4);
  auto bytes = read_back_gpu_buffer(*ctx, staging.get(), px.size() * 4, "per_pixel.readback");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  ASSERT_EQ(bytes->size(), px.size() * 4);
  std::vector<uint32_t> got(px.size());
  std::memcpy(got.data(), bytes->data(), bytes->size());
  for (size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(got[i], px[i] ^ 0x00ffffffu) << "pixel " << i;
  }
}

TEST(GpuReadback, ByteCountsAtAndBeyondTheBufferSize) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const auto px = pattern(16);
  auto staging = run_inversion(*ctx, px, 64);
  // One byte more than the buffer: the range error names both sizes, and nothing is mapped.
  auto too_many = read_back_gpu_buffer(*ctx, staging.get(), 65, "modulation.readback");
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(),
            "readback range for modulation.readback is larger than buffer: requested 65 bytes, "
            "buffer has 64 bytes");
  EXPECT_FALSE(is_gpu_readback_error(too_many.error()));
  // A byte count that is no multiple of four still reads exactly that many bytes.
  auto odd = read_back_gpu_buffer(*ctx, staging.get(), 7, "modulation.readback");
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_EQ(odd->size(), 7u);
  uint32_t first = 0;
  std::memcpy(&first, odd->data(), 4);
  EXPECT_EQ(first, px[0] ^ 0x00ffffffu);
  // The whole buffer (the previous read unmapped it again).
  auto all = read_back_gpu_buffer(*ctx, staging.get(), 64, "modulation.readback");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->size(), 64u);
}

TEST(GpuReadback, ZeroBytesCostNothingEvenOnALostDevice) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  LostFlagReset reset;
  gpu_device_lost.store(true);
  auto bytes = read_back_gpu_buffer(*ctx, nullptr, 0, "sonification.readback");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
}

TEST(GpuReadback, ForcedMappingFailureIsAReadbackError) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  // A buffer without map-read usage: the device rejects the mapping.
  auto storage = make_buffer(*ctx, 64, BufferUsage::Storage | BufferUsage::CopySrc);
  auto failed = read_back_gpu_buffer(*ctx, storage.get(), 64, "refraction.readback");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("map failed during refraction.readback: "))
      << failed.error();
  EXPECT_TRUE(is_gpu_readback_error(failed.error()));

  // A destroyed buffer fails the same way.
  auto staging = make_buffer(*ctx, 64, BufferUsage::MapRead | BufferUsage::CopyDst);
  api().BufferDestroy(staging.get());
  auto destroyed = read_back_gpu_buffer(*ctx, staging.get(), 64, "refraction.readback");
  ASSERT_FALSE(destroyed.has_value());
  EXPECT_TRUE(destroyed.error().starts_with("map failed during refraction.readback: "))
      << destroyed.error();

  // The pass's report of the fallback: one error event and one diagnostic.
  LogCapture log;
  std::vector<std::pair<std::string, std::string>> diagnostics;
  install_gpu_diagnostic_sink([&](std::string_view t, std::string_view m) {
    diagnostics.emplace_back(std::string(t), std::string(m));
  });
  log_gpu_readback_fallback("refraction.readback", failed.error());
  install_gpu_diagnostic_sink({});
  auto events = log.with_message("GPU readback fallback used");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::error);
  EXPECT_EQ(events[0].field("operation"), "refraction.readback");
  EXPECT_EQ(events[0].field("error"), failed.error());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].first, "quorvane::gpu::readback");
  EXPECT_EQ(diagnostics[0].second, "GPU readback failed in refraction.readback: " + failed.error());
}

TEST(GpuReadback, LossWhileMappingUnmapsAndFails) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  LostFlagReset reset;
  const auto px = pattern(16);
  auto staging = run_inversion(*ctx, px, 64);
  set_gpu_readback_after_wait_hook([] { gpu_device_lost.store(true); });
  auto lost = read_back_gpu_buffer(*ctx, staging.get(), 64, "per_pixel.readback");
  set_gpu_readback_after_wait_hook(nullptr);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), "device lost before per_pixel.readback mapped range read");
  EXPECT_FALSE(is_gpu_readback_error(lost.error()));
  // The buffer was unmapped: it maps again once the device is back in service.
  gpu_device_lost.store(false);
  auto again = read_back_gpu_buffer(*ctx, staging.get(), 64, "per_pixel.readback");
  EXPECT_TRUE(again.has_value()) << again.error();
}

TEST(GpuReadback, AMappingThatDoesNotCompleteInTimeEndsInAPollError) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  // Enough work that the copy cannot be finished within a nanosecond.
  const auto px = pattern(1 << 20);
  auto staging = run_inversion(*ctx, px, px.size() * 4);
  const auto saved = gpu_readback_wait_limit();
  set_gpu_readback_wait_limit(std::chrono::nanoseconds(1));
  auto late = read_back_gpu_buffer(*ctx, staging.get(), px.size() * 4, "segmented_sort.readback");
  set_gpu_readback_wait_limit(saved);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(),
            "device poll failed while waiting for segmented_sort.readback: timed out after 0 ms");
  EXPECT_TRUE(is_gpu_readback_error(late.error()));
  // The late mapping was withdrawn: a caller that keeps its staging buffer from frame to frame
  // reads it again, with the frame the copy wrote, instead of failing on the mapping left
  // pending (and later left mapped) by the slow one.
  auto again = read_back_gpu_buffer(*ctx, staging.get(), px.size() * 4, "segmented_sort.readback");
  ASSERT_TRUE(again.has_value()) << again.error();
  std::vector<uint32_t> got(px.size());
  std::memcpy(got.data(), again->data(), again->size());
  size_t wrong = 0;
  for (size_t i = 0; i < px.size(); ++i) wrong += got[i] != (px[i] ^ 0x00ffffffu);
  EXPECT_EQ(wrong, 0u);
  // Work still in flight at exit trips LeakSanitizer's thread walk: let the device finish.
  auto drain = run_inversion(*ctx, pattern(16), 64);
  EXPECT_TRUE(read_back_gpu_buffer(*ctx, drain.get(), 64, "drain").has_value());
}

// Copies the upload buffer into a new staging buffer and submits the copy; the staging buffer
// is returned for reading back.
BufferHandle copy_to_staging(const GpuContext& ctx, WGPUBuffer upload, uint64_t bytes) {
  auto staging = make_buffer(ctx, bytes, BufferUsage::MapRead | BufferUsage::CopyDst);
  auto enc = make_encoder(ctx);
  api().CommandEncoderCopyBufferToBuffer(enc.get(), upload, 0, staging.get(), 0, bytes);
  submit(ctx, std::move(enc));
  return staging;
}

std::vector<uint32_t> read_words(const GpuContext& ctx, WGPUBuffer staging, size_t words) {
  auto bytes = read_back_gpu_buffer(ctx, staging, words * 4, "upload.check");
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  std::vector<uint32_t> got(words);
  if (bytes) std::memcpy(got.data(), bytes->data(), words * 4);
  return got;
}

TEST(GpuUpload, MappedWritesLandInOrderAndTheBufferMapsAgain) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  constexpr size_t kWords = 1 << 18;  // 1 MiB: a copy that takes the device a moment
  auto upload = make_buffer(*ctx, kWords * 4, BufferUsage::MapWrite | BufferUsage::CopySrc);
  // Each write waits for the copy submitted before it, so each copy holds its own value.
  std::vector<BufferHandle> copies;
  for (uint32_t value : {0x11111111u, 0x22222222u}) {
    auto written = write_gpu_buffer_mapped(*ctx, upload.get(), kWords * 4, "present.upload",
                                           [value](std::span<uint8_t> to) {
                                             ASSERT_EQ(to.size(), kWords * 4);
                                             std::vector<uint32_t> words(kWords, value);
                                             std::memcpy(to.data(), words.data(), to.size());
                                           });
    ASSERT_TRUE(written.has_value()) << written.error();
    copies.push_back(copy_to_staging(*ctx, upload.get(), kWords * 4));
  }
  EXPECT_EQ(read_words(*ctx, copies[0].get(), kWords), std::vector<uint32_t>(kWords, 0x11111111u));
  EXPECT_EQ(read_words(*ctx, copies[1].get(), kWords), std::vector<uint32_t>(kWords, 0x22222222u));
}

TEST(GpuUpload, WritesBeyondTheBufferOrOnALostDeviceFailUnfilled) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto upload = make_buffer(*ctx, 64, BufferUsage::MapWrite | BufferUsage::CopySrc);
  const auto never = [](std::span<uint8_t>) { FAIL() << "filled"; };
  auto too_many = write_gpu_buffer_mapped(*ctx, upload.get(), 65, "present.upload", never);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(),
            "upload range for present.upload is larger than buffer: requested 65 bytes, buffer "
            "has 64 bytes");
  // 62 bytes map as 64 (whole words) and fill exactly 62.
  auto odd = write_gpu_buffer_mapped(*ctx, upload.get(), 62, "present.upload",
                                     [](std::span<uint8_t> to) { EXPECT_EQ(to.size(), 62u); });
  EXPECT_TRUE(odd.has_value()) << odd.error();
  {
    LostFlagReset reset;
    gpu_device_lost.store(true);
    auto lost = write_gpu_buffer_mapped(*ctx, upload.get(), 64, "present.upload", never);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), "device lost before present.upload upload");
  }
  // Lost while mapping: unmapped again, so the buffer maps once the device is back.
  {
    LostFlagReset reset;
    set_gpu_readback_after_wait_hook([] { gpu_device_lost.store(true); });
    auto lost = write_gpu_buffer_mapped(*ctx, upload.get(), 64, "present.upload", never);
    set_gpu_readback_after_wait_hook(nullptr);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), "device lost before present.upload mapped range write");
  }
  auto again = write_gpu_buffer_mapped(*ctx, upload.get(), 64, "present.upload",
                                       [](std::span<uint8_t> to) { to[0] = 1; });
  EXPECT_TRUE(again.has_value()) << again.error();
}

TEST(GpuReadback, ClassificationOfFailureTexts) {
  struct Case {
    const char* text;
    bool readback;
  };
  const Case cases[] = {
      {"GPU readback failed in modulation.readback: boom", true},
      {"DEVICE POLL failed while waiting for x: wait failed", true},
      {"gPu ReAdBaCk", true},
      {"map failed during x: MapAsyncStatus::Error: e", true},
      {"called `Result::unwrap()` on an `Err` value: MapAsyncStatus::Aborted", true},
      {"map_async sender dropped before x completed", true},
      {"out of memory", false},
      {"device lost before per_pixel.readback readback", false},
      {"device lost before per_pixel.readback mapped range read", false},
      {"readback range for x is larger than buffer: requested 2 bytes, buffer has 1 bytes", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_gpu_readback_error(c.text), c.readback) << c.text;
}

TEST(GpuReadbackGuard, ConvertsOnlyReadbackPanics) {
  using Result = std::expected<int, std::string>;
  LogCapture log;
  std::vector<std::string> diagnostics;
  install_gpu_diagnostic_sink(
      [&](std::string_view, std::string_view m) { diagnostics.emplace_back(m); });

  // A value, error values included, passes through unchanged.
  EXPECT_EQ(convert_gpu_readback_panic("modulation.readback", [] { return Result(7); }), Result(7));
  auto value_error = convert_gpu_readback_panic(
      "modulation.readback", [] { return Result(std::unexpected(std::string("map failed x"))); });
  EXPECT_EQ(value_error.error(), "map failed x");
  EXPECT_TRUE(log.events().empty());

  auto converted = convert_gpu_readback_panic("modulation.readback", []() -> Result {
    throw std::runtime_error("map failed during modulation.readback: MapAsyncStatus::Error: x");
  });
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error(),
            "GPU readback failed in modulation.readback: panic: map failed during "
            "modulation.readback: MapAsyncStatus::Error: x");
  EXPECT_EQ(log.with_message("GPU readback panic converted to recoverable error").size(), 1u);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0], converted.error());

  // A thrown number has no message: "unknown panic" is no readback failure, so it unwinds.
  EXPECT_THROW(convert_gpu_readback_panic("modulation.readback", []() -> Result { throw 42; }),
               int);
  EXPECT_THROW(convert_gpu_readback_panic("modulation.readback",
                                          []() -> Result { throw std::string("out of memory"); }),
               std::string);
  install_gpu_diagnostic_sink({});
}

TEST(GpuReadbackGuard, PanicPayloadMessages) {
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr("static text")), "static text");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(std::logic_error("what"))), "what");
  EXPECT_EQ(panic_payload_message(std::make_exception_ptr(3.5)), "unknown panic");
}

}  // namespace
}  // namespace quorvane::gpu
