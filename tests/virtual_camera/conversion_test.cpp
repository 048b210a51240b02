// The camera image of frames of every shape: exact pass-through of the camera's own size,
// the fit with its centring, compositing over black, the error texts, and the resident
// frame's readback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "virtual_camera/frame/camera_frame.h"

namespace quorvane::virtual_camera {
namespace {

// Feeds RGBA frames to convert_camera_frame and checks the packed BGR image or the exact error
// text that comes back. Most inputs are one flat colour from filled(), so the expected value of a
// pixel follows from its position alone; convert() unwraps the result and bgr_at() reads one pixel
// of it. Refusals call convert_camera_frame directly, because convert() counts an error as a test
// failure. The last two tests give the frame as a GPU buffer instead of bytes, and only the final
// one needs a working GPU.
struct Rgba {
  uint8_t r, g, b, a;
};

// The width is widened to size_t before multiplying, so the byte count is not computed in 32 bits.
std::vector<uint8_t> filled(uint32_t width, uint32_t height, Rgba colour) {
  std::vector<uint8_t> bytes(size_t{width} * height * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = colour.r;
    bytes[i + 1] = colour.g;
    bytes[i + 2] = colour.b;
    bytes[i + 3] = colour.a;
  }
  return bytes;
}

// Suits sRGB frames only, as it passes no colour transform. An error is recorded without ending
// the test, and a default CameraImage comes back.
CameraImage convert(std::vector<uint8_t> bytes, uint32_t width, uint32_t height) {
  auto image = convert_camera_frame({std::move(bytes), width, height, kColorSpaceSrgb}, nullptr);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : CameraImage{};
}

// Rows are packed top row first with three bytes a pixel: (960, 540) starts at (540 * 1920 + 960)
// * 3 = 3113280. The position must lie inside the image.
std::array<uint8_t, 3> bgr_at(const CameraImage& image, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * kCameraWidth + x) * 3;
  return {image[at], image[at + 1], image[at + 2]};
}

TEST(CameraFrameConversion, CameraSizedOpaqueFramePassesPixelForPixelInBgrOrder) {
  // The fixed seed gives the same bytes on every run, so a failing pixel can be reproduced. Alpha
  // stays 255, which keeps compositing from changing the colours.
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(size_t{kCameraWidth} * kCameraHeight * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 4 == 3) ? 255 : random() & 0xff;
  // Copied before the move below gives the bytes away.
  const std::vector<uint8_t> source = bytes;
  const CameraImage image = convert(std::move(bytes), kCameraWidth, kCameraHeight);
  ASSERT_EQ(image.size(), kCameraImageBytes);
  for (size_t p = 0; p < size_t{kCameraWidth} * kCameraHeight; ++p) {
    // An assertion rather than an expectation: a wrong channel order would otherwise report up to
    // two million pixels.
    ASSERT_EQ(image[p * 3], source[p * 4 + 2]) << "pixel " << p;
    ASSERT_EQ(image[p * 3 + 1], source[p * 4 + 1]) << "pixel " << p;
    ASSERT_EQ(image[p * 3 + 2], source[p * 4]) << "pixel " << p;
  }
}

// Each frame is one colour: the image holds it exactly inside the fitted rectangle and black
// around it.
TEST(CameraFrameConversion, FitsInsideTheCameraImageCentredBetweenBlackBars) {
  struct Row {
    uint32_t width, height;
    uint32_t fit_width, fit_height, x0, y0;
  };
  // The smaller of the two side ratios sets the scale, and half the space left over is the offset.
  // For 4000 x 3000 the ratios are 0.48 and 0.36, so the fit is 1440 x 1080 and x0 is (1920 -
  // 1440) / 2 = 240.
  const Row rows[] = {
      {1280, 720, 1920, 1080, 0, 0},     // scaled by 1.5
      {1080, 1920, 608, 1080, 656, 0},   // 607.5 rounds away from zero
      {4000, 3000, 1440, 1080, 240, 0},
      {1, 1, 1080, 1080, 420, 0},
      {1920, 540, 1920, 540, 0, 270},    // no scaling, bars above and below
      {3841, 1080, 1920, 540, 0, 270},   // 539.86 rounds to 540
  };
  // Three different non-zero channels, so that swapped channels and pixels spilling into a bar
  // both show up.
  const Rgba colour{200, 100, 50, 255};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
    const CameraFit fit = fit_camera_frame(row.width, row.height);
    EXPECT_EQ(fit.width, row.fit_width);
    EXPECT_EQ(fit.height, row.fit_height);
    const CameraImage image = convert(filled(row.width, row.height, colour), row.width, row.height);
    ASSERT_EQ(image.size(), kCameraImageBytes);
    size_t wrong = 0;
    for (uint32_t y = 0; y < kCameraHeight; ++y) {
      for (uint32_t x = 0; x < kCameraWidth; ++x) {
        // The far edges are exclusive: a fit 608 wide at 656 covers columns 656 to 1263, leaving
        // 656 columns of bar on each side.
        const bool inside = x >= row.x0 && x < row.x0 + row.fit_width && y >= row.y0 &&
                            y < row.y0 + row.fit_height;
        const std::array<uint8_t, 3> want =
            inside ? std::array<uint8_t, 3>{colour.b, colour.g, colour.r}
                   : std::array<uint8_t, 3>{0, 0, 0};
        // The count rises on each mismatch, but only the first three are printed.
        if (bgr_at(image, x, y) != want && wrong++ < 3) {
          ADD_FAILURE() << "at " << x << "," << y << (inside ? " (inside)" : " (bar)");
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// At 100000 x 1 the scale is 0.0192, so the height would round to 0 without the lower limit.
TEST(CameraFrameConversion, FitKeepsEachSideAtLeastOnePixel) {
  const CameraFit wide = fit_camera_frame(100000, 1);
  EXPECT_EQ(wide.width, 1920u);
  EXPECT_EQ(wide.height, 1u);
  const CameraFit tall = fit_camera_frame(1, 100000);
  EXPECT_EQ(tall.width, 1u);
  EXPECT_EQ(tall.height, 1080u);
}

TEST(CameraFrameConversion, CompositesOverBlackRoundingToNearest) {
  struct Row {
    Rgba pixel;
    std::array<uint8_t, 3> bgr;
  };
  // Each channel becomes value * alpha / 255: 128 at alpha 128 gives 64.25, stored as 64, and 255
  // at alpha 1 gives 1.
  const Row rows[] = {
      {{255, 128, 0, 128}, {0, 64, 128}},
      {{255, 255, 255, 0}, {0, 0, 0}},
      {{10, 20, 30, 255}, {30, 20, 10}},
      {{255, 255, 255, 1}, {1, 1, 1}},
  };
  for (const Row& row : rows) {
    const CameraImage image = convert(filled(kCameraWidth, kCameraHeight, row.pixel),
                                      kCameraWidth, kCameraHeight);
    EXPECT_EQ(bgr_at(image, 0, 0), row.bgr);
    EXPECT_EQ(bgr_at(image, 1919, 1079), row.bgr);
  }
  // Scaled frames are composited before resampling.
  const CameraImage scaled = convert(filled(640, 360, {255, 128, 0, 128}), 640, 360);
  EXPECT_EQ(bgr_at(scaled, 960, 540), (std::array<uint8_t, 3>{0, 64, 128}));
}

// 7680 x 4320 is four times the camera size on both sides, so no bars appear. Columns at equal
// distances either side of an output pixel's centre have opposite parity, so symmetric weights
// give 100.
TEST(CameraFrameConversion, DownscaleAveragesWithTheWidenedTent) {
  // Vertical stripes of 0 and 200 reduced by 4: each output pixel averages them.
  std::vector<uint8_t> bytes = filled(7680, 4320, {0, 0, 0, 255});
  for (size_t p = 0; p < size_t{7680} * 4320; ++p) {
    if ((p % 7680) % 2) bytes[p * 4] = bytes[p * 4 + 1] = bytes[p * 4 + 2] = 200;
  }
  const CameraImage image = convert(std::move(bytes), 7680, 4320);
  // The outermost columns 0 and 1919 are left out, since a window reaching four source columns
  // each way would cross the frame's edge there.
  for (uint32_t x : {1u, 500u, 1918u}) {
    for (uint8_t v : bgr_at(image, x, 540)) EXPECT_NEAR(v, 100, 1) << x;
  }
}

TEST(CameraFrameConversion, RefusesFramesWithoutTheirPixels) {
  struct Row {
    const char* name;
    CameraFrame frame;
    std::string_view error;
  };
  // Each row isolates one check. The 40 bytes would satisfy the length of an empty frame, so the
  // zero sides must be caught themselves. With the largest sides, a byte count wrapped to 32 bits
  // would be 4, and 16 bytes would seem enough. The Display P3 frame has exactly its 2 * 2 * 4
  // bytes and lacks only the transform.
  Row rows[] = {
      {"0 x 10", {std::vector<uint8_t>(40), 0, 10, kColorSpaceSrgb}, kDimensionsText},
      {"10 x 0", {std::vector<uint8_t>(40), 10, 0, kColorSpaceSrgb}, kDimensionsText},
      {"one byte short", {std::vector<uint8_t>(4 * 4 * 3 - 1), 4, 3, kColorSpaceSrgb},
       kFrameLengthText},
      {"largest sides", {std::vector<uint8_t>(16), UINT32_MAX, UINT32_MAX, kColorSpaceSrgb},
       kFrameLengthText},
      {"Display P3 without a transform",
       {std::vector<uint8_t>(16), 2, 2, kColorSpaceDisplayP3}, kColorConversionText},
  };
  for (Row& row : rows) {
    auto image = convert_camera_frame(std::move(row.frame), nullptr);
    ASSERT_FALSE(image) << row.name;
    EXPECT_EQ(image.error(), row.error) << row.name;
  }
}

// The length is a minimum, not an exact match. The pixel read is the last one, right before the
// extra bytes.
TEST(CameraFrameConversion, ExtraBytesBeyondThePixelsAreIgnored) {
  std::vector<uint8_t> bytes = filled(kCameraWidth, kCameraHeight, {1, 2, 3, 255});
  bytes.resize(bytes.size() + 5, 77);
  const CameraImage image = convert(std::move(bytes), kCameraWidth, kCameraHeight);
  EXPECT_EQ(bgr_at(image, 1919, 1079), (std::array<uint8_t, 3>{3, 2, 1}));
}

TEST(CameraFrameConversion, DisplayP3FramesBecomeSrgb) {
  auto transform = image::sdr_color_transform();
  ASSERT_TRUE(transform);
  std::vector<uint8_t> p3 = filled(kCameraWidth, kCameraHeight, {120, 160, 80, 255});
  // The expected colour comes from applying the same transform to a copy, so the test checks that
  // the conversion uses it, not the transform's own numbers.
  std::vector<uint8_t> expected = p3;
  transform->apply(expected);
  auto image = convert_camera_frame({std::move(p3), kCameraWidth, kCameraHeight,
                                     kColorSpaceDisplayP3}, transform.get());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(bgr_at(*image, 5, 5), (std::array<uint8_t, 3>{expected[2], expected[1], expected[0]}));
  // The same numbers name another colour in sRGB.
  EXPECT_NE((std::array<uint8_t, 3>{expected[0], expected[1], expected[2]}),
            (std::array<uint8_t, 3>{120, 160, 80}));
}

TEST(CameraFrameConversion, ResidentFrameWithoutCopySourceIsRefusedWithoutGpuWork) {
  // Read before any conversion, so that an equal count at the end shows no GPU instance was
  // created.
  const uint64_t instances = gpu::gpu_instances_created();
  struct Row {
    const char* name;
    output_presenter::ResidentFrame resident;
    uint32_t width, height;
  };
  // A 4 x 4 frame needs 64 bytes, so 63 is one short. The buffers have empty handles and only
  // state a size, which is enough for checks made before the GPU is used. A zero side gives the
  // resident frame's error here, not the dimensions error that byte frames get.
  Row rows[] = {
      {"no copy-source usage",
       {gpu::LayerBuffer({}, 64), gpu::wgpu::BufferUsage::Storage | gpu::wgpu::BufferUsage::CopyDst},
       4, 4},
      {"buffer smaller than the frame", {gpu::LayerBuffer({}, 63)}, 4, 4},
      {"zero size", {gpu::LayerBuffer({}, 64)}, 0, 4},
  };
  for (Row& row : rows) {
    auto resident = std::make_shared<const output_presenter::ResidentFrame>(std::move(row.resident));
    auto image = convert_camera_frame({resident, row.width, row.height, kColorSpaceSrgb}, nullptr);
    ASSERT_FALSE(image) << row.name;
    EXPECT_EQ(image.error(), kInvalidResidentFrameText) << row.name;
  }
  EXPECT_EQ(gpu::gpu_instances_created(), instances);
}

TEST(CameraFrameConversion, ResidentFrameIsReadBackAndConvertedLikeItsBytes) {
  // An empty value counts as not set.
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  std::vector<uint8_t> bytes = filled(64, 36, {0, 0, 0, 255});
  // Colour bytes wrap modulo 256 (byte 37 holds 259 - 256 = 3), so neighbouring pixels differ and
  // misplaced data would show. Alpha stays 255.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 4 != 3) bytes[i] = static_cast<uint8_t>(i * 7);
  }
  auto resident = std::make_shared<const output_presenter::ResidentFrame>(
      output_presenter::ResidentFrame{gpu::upload_layer_buffer(**context, bytes)});
  auto from_gpu = convert_camera_frame({resident, 64, 36, kColorSpaceSrgb}, nullptr);
  ASSERT_TRUE(from_gpu) << from_gpu.error();
  // 64 x 36 scales by 30 to the full camera image, so the comparison covers resampled pixels
  // everywhere, with no bars.
  EXPECT_EQ(*from_gpu, convert(bytes, 64, 36));
}

}  // namespace
}  // namespace quorvane::virtual_camera
