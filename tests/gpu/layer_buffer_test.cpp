/*
 * Tests how layer pixels travel between CPU bytes and GPU buffers: upload, readback, the pool of
 * staging buffers behind it, and frames that live on either side. A readback that cannot be done
 * gives an error, or a zero frame when the caller asks for a preview; exports get the error. The
 * staging pool and the device-lost flag are shared by the tests of one process, so tests compare
 * counters with an earlier value and put the flag back.
 */
#include "gpu/layer/layer_buffer.h"

#include <gtest/gtest.h>

#include <thread>

#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Clears the shared flag when the scope ends, also when a failed ASSERT leaves the test early;
// otherwise later tests would find the device lost.
struct LostFlagReset {
  ~LostFlagReset() { gpu_device_lost.store(false); }
};

// The first term repeats after 256 bytes, so the shifted index is mixed in to tell blocks of 512
// bytes apart: byte 0 is 7, byte 512 is 7 ^ 1 = 6. A block read from the wrong offset therefore
// shows.
Bytes pattern_bytes(uint32_t width, uint32_t height) {
  // Widening the first factor makes the whole product size_t, so it cannot wrap at 32 bits.
  Bytes b(size_t{width} * height * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 9));
  return b;
}

TEST(LayerBuffer, UploadThenReadBackIsByteExact) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  struct Size {
    uint32_t w, h;
  };
  // Covers a single pixel of 4 bytes, an odd size, and a full frame of 8,294,400 bytes.
  for (Size s : {Size{1, 1}, Size{17, 13}, Size{1920, 1080}}) {
    const Bytes src = pattern_bytes(s.w, s.h);
    LayerBuffer buffer = upload_layer_buffer(*ctx, src);
    EXPECT_EQ(buffer.size(), src.size());
    auto back = read_back_layer_buffer(*ctx, buffer, buffer.size(), s.w, s.h);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, src) << s.w << "x" << s.h;
  }
}

TEST(LayerBuffer, EmptyFramesTouchNoGpuAndEmptyUploadIsFourBytes) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  LayerBuffer empty = upload_layer_buffer(*ctx, {});
  EXPECT_EQ(empty.size(), 4u);
  // The counter is read before the empty readbacks; an equal value afterwards shows that they
  // created no staging buffer.
  const uint64_t created = readback_staging_created();
  // One side is zero in each pair, and the available size passed is 0 too. That is a success with
  // no bytes, not a buffer that is too small.
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    auto back = read_back_layer_buffer(*ctx, empty, 0, w, h);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->empty());
  }
  EXPECT_EQ(readback_staging_created(), created);
}

TEST(LayerBuffer, ShortBufferFailsOrFallsBackToZeros) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const Bytes src = pattern_bytes(4, 2);
  // The upload holds 4 * 2 * 4 = 32 bytes, but the frame claims three rows, which need 48.
  LayerFrame frame = layer_frame_from_buffer(upload_layer_buffer(*ctx, src), 4, 3);
  auto strict = ensure_cpu_bytes(frame, *ctx);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error(),
            "GPU readback buffer too small for 4x3: 32 bytes available, 48 bytes required");

  LogCapture log;
  auto preview = frame_into_cpu_bytes(frame, *ctx);
  ASSERT_TRUE(preview.has_value());
  // The zero frame has the size the frame claims, not that of the short buffer.
  EXPECT_EQ(**preview, Bytes(48, 0));
  auto events = log.with_message("GPU readback fallback used");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "quorvane::gpu");
  // This field holds the 48 bytes required, not the 32 available.
  EXPECT_EQ(events[0].field("buffer_size"), "48");

  // An export must not receive black frames for a failed readback.
  auto exported = frame_into_cpu_bytes(frame, *ctx, FrameUse::export_frame);
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error(), strict.error());
}

TEST(LayerBuffer, LargerBufferReadsOnlyTheFrame) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const Bytes src = pattern_bytes(8, 8);
  // The buffer holds 256 bytes and the frame needs the first 96; the surplus is neither an error
  // nor part of the result.
  auto back = read_back_layer_buffer(*ctx, upload_layer_buffer(*ctx, src), src.size(), 8, 3);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Bytes(src.begin(), src.begin() + 8 * 3 * 4));
}

TEST(LayerBuffer, StagingBuffersAreReusedAndAtMostTwoStayIdle) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 37, h = 3;  // a size no other test reads
  const uint64_t bytes = uint64_t{w} * h * 4;
  LayerBuffer buffer = upload_layer_buffer(*ctx, pattern_bytes(w, h));
  // Other tests may have created staging buffers already, so just the increase counts. The unusual
  // size, 37 * 3 * 4 = 444 bytes, keeps their idle buffers out of the count by size.
  const uint64_t before = readback_staging_created();
  ASSERT_TRUE(read_back_layer_buffer(*ctx, buffer, buffer.size(), w, h));
  ASSERT_TRUE(read_back_layer_buffer(*ctx, buffer, buffer.size(), w, h));
  // Two readbacks in a row and one new buffer: the second took the one the first had returned.
  EXPECT_EQ(readback_staging_created(), before + 1);
  EXPECT_EQ(readback_staging_idle(bytes), 1u);

  // Hold three at once, as three concurrent readbacks do, then give them all back.
  std::vector<BufferHandle> held;
  for (int i = 0; i < 3; ++i) held.push_back(take_readback_staging(*ctx, bytes));
  // The pool takes ownership of each handle; beyond the limit it must drop the handle instead of
  // keeping it.
  for (auto& s : held) return_readback_staging(bytes, std::move(s));
  EXPECT_EQ(readback_staging_idle(bytes), kMaxIdleStagingPerSize);
}

TEST(LayerBuffer, ReadbacksFromSeveralThreadsAtOnceAreExact) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 64, h = 48;
  const Bytes src = pattern_bytes(w, h);
  // Sized before the threads start, so the strings do not move, and each thread writes its own
  // slot without a lock.
  std::vector<std::string> failures(3);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds since the threads are joined before those locals end.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        LayerBuffer buffer = upload_layer_buffer(*ctx, src);
        auto back = read_back_layer_buffer(*ctx, buffer, buffer.size(), w, h);
        if (!back) failures[t] = back.error();
        else if (*back != src) failures[t] = "bytes differ";
        // Stops at the first failure, so a later round cannot overwrite its message.
        if (!failures[t].empty()) return;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

TEST(LayerBuffer, AfterDeviceLossReadbacksFailAndPreviewsGetZeros) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const Bytes src = pattern_bytes(5, 4);
  LayerBuffer buffer = upload_layer_buffer(*ctx, src);
  // The upload above runs while the device still counts as present, so the readback is what fails.
  // The guard stands before the store so that no exit can leave the flag set.
  LostFlagReset reset;
  gpu_device_lost.store(true);
  LogCapture log;
  auto back = read_back_layer_buffer(*ctx, buffer, buffer.size(), 5, 4);
  ASSERT_FALSE(back.has_value());
  const std::string prefix = "GPU readback failed for 5x4 (80 bytes) on " +
                             ctx->adapter_info.name + " " +
                             std::string(gpu_backend_name(ctx->adapter_info.backend)) + ": ";
  EXPECT_EQ(back.error(), prefix + "device lost before layer-buffer readback");
  auto warned = log.with_message("GPU readback failed");
  // One failed readback must log one warning, not one for each layer it passes through.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logging::Level::warn);

  auto zeros = download_layer_buffer(*ctx, buffer, buffer.size(), 5, 4);
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(*zeros, Bytes(80, 0));
  // The same failure seen by an export: an error in place of the 80 zero bytes a preview gets.
  EXPECT_FALSE(download_layer_buffer(*ctx, buffer, buffer.size(), 5, 4, FrameUse::export_frame));
}

TEST(LayerBuffer, HugeFailedReadbackReportsInsteadOfAllocatingItsZeroFrame) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  LayerBuffer small = upload_layer_buffer(*ctx, pattern_bytes(1, 1));
  // 2^40 pixels: its zero frame would be 4 TiB.
  auto huge = download_layer_buffer(*ctx, small, small.size(), 1u << 20, 1u << 20);
  ASSERT_FALSE(huge.has_value());
  // Here even a preview gets an error, as the zero frame it would fall back to is too large to
  // allocate.
  EXPECT_NE(huge.error().find("exceeds the largest GPU buffer"), std::string::npos)
      << huge.error();

  // The pixel count, (2^32 - 1) squared, still fits in 64 bits, but four times that does not. The
  // overflow check must therefore cover the bytes per pixel as well.
  auto overflow = read_back_layer_buffer(*ctx, small, small.size(), 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(),
            "GPU readback dimensions overflow byte size calculation: 4294967295x4294967295");
}

TEST(LayerFrame, ResidencyConversions) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto bytes = std::make_shared<const Bytes>(pattern_bytes(3, 2));
  LayerFrame cpu = layer_frame_from_cpu_pixels(bytes, 3, 2);
  EXPECT_EQ(frame_residency_name(cpu.residency), "cpuBytes");
  LayerBuffer a = ensure_gpu_resident(cpu, *ctx);
  LayerBuffer b = ensure_gpu_resident(cpu, *ctx);
  EXPECT_FALSE(a.same_buffer(b));  // a CPU frame uploads on every call

  LayerFrame gpu = layer_frame_from_buffer(a, 3, 2);
  EXPECT_EQ(frame_residency_name(gpu.residency), "gpuResident");
  // A frame that already lives on the GPU hands out its own buffer, without a new upload.
  EXPECT_TRUE(ensure_gpu_resident(gpu, *ctx).same_buffer(a));
  auto own = ensure_cpu_bytes(cpu, *ctx);
  ASSERT_TRUE(own.has_value());
  // Compares addresses, not contents: equal bytes in a new allocation would fail.
  EXPECT_EQ(own->get(), bytes.get());  // the same bytes, no copy
  auto back = ensure_cpu_bytes(gpu, *ctx);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, *bytes);
}

}  // namespace
}  // namespace quorvane::gpu
