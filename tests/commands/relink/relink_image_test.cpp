// Relinking the canvas image: the preview body, the replacement's checks and fit, and the
// project and canvas checks of a commit, with a decode held back while the canvas changes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "commands/relink/relink_fixtures.h"
#include "commands/relink/relink_image.h"
#include "commands/relink/relink_media.h"
#include "commands/project/project_commands.h"

namespace quorvane::commands::relink {
namespace {

using namespace testing;
using quorvane::testing::TempDir;
using image::ColorSpace;

// Spelled out in the test, so a changed wording in the relink code shows up as a failure.
constexpr std::string_view kCanvasChanged =
    "The canvas changed while relinking. Choose the source again";
constexpr std::string_view kProjectChanged =
    "The project changed while relinking. Choose the source again";

// Reads four bytes, lowest first: 3, 0, 0, 0 gives 3. Each byte is widened to uint32_t before the
// shift, since a promoted int would overflow for a top byte of 128 or more. The caller makes sure
// that at + 4 bytes exist.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// Skips the header of 4 width bytes, 4 height bytes and 1 colour space byte; the body must hold at
// least those nine.
std::vector<uint8_t> pixels_of(const std::vector<uint8_t>& body) {
  return {body.begin() + 9, body.end()};
}

// Facts made by hand, so the fit can be tested without an image manager behind it.
image::ImageStateManager::CanvasFacts canvas(uint32_t w, uint32_t h,
                                             ColorSpace cs = ColorSpace::DisplayP3) {
  return {1, w, h, cs, std::nullopt};
}

// Four bytes per pixel, row after row. The counts are widened to 64 bits before multiplying,
// because a 32-bit product can wrap.
RelinkImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba = {200, 10, 30, 255}) {
  RelinkImage image{{}, w, h};
  image.pixels.reserve(uint64_t{w} * h * 4);
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  }
  return image;
}

struct Fixture {
  state::ProjectManager projects;
  image::ImageStateManager images;
  // Declared last because it is built from the two managers above, and it works on them directly:
  // a commit through states shows up in images.
  RelinkImageStates states{projects, images};

  // A failed ASSERT leaves only this helper, not the test that called it.
  void open_project(const std::string& id) {
    auto doc = project::new_project_document("Relink", std::chrono::system_clock::now());
    doc.id = id;
    ASSERT_TRUE(state::set_current_project(projects, doc, std::nullopt).has_value());
  }
};

TEST(PackRawImageResponse, NineByteHeaderThenThePixels) {
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  // Width 2 and height 1 take four bytes each, lowest first, then comes the colour space byte 1
  // and the 2 * 1 * 4 pixel bytes, 17 in all.
  EXPECT_EQ(pack_raw_image_response(pixels, 2, 1, 1),
            (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ReadProjectRelinkImage, AnswersDisplayP3PixelsOfTheFile) {
  TempDir dir;
  const fs::path png = make_png(dir, "photo.png", 3, 2);
  auto body = read_project_relink_image(png.string());
  ASSERT_TRUE(body.has_value()) << body.error();
  ASSERT_EQ(body->size(), 9u + 3 * 2 * 4);
  EXPECT_EQ(u32_at(*body, 0), 3u);
  EXPECT_EQ(u32_at(*body, 4), 2u);
  EXPECT_EQ((*body)[8], 1);
  auto decoded = decode_relink_image(png.string());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(pixels_of(*body), decoded->pixels);

  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so the
  // file type has to be refused without waiting on it.
  EXPECT_EQ(read_project_relink_image(make_fifo(dir, "pipe.png").string()).error(),
            "Select a media file, not a folder or device");
  // A correct PNG signature followed by rubbish, so looking at the first bytes is not enough to
  // reject it.
  write_text(dir / "broken.png", "\x89PNG\r\n\x1a\n broken");
  EXPECT_FALSE(read_project_relink_image((dir / "broken.png").string()).has_value());
}

TEST(DecodeRelinkImage, FilesBeyondTheArchiveEntryLimitAreNotRead) {
  TempDir dir;
  const fs::path huge = dir / "huge.png";
  write_bytes(huge, {0x89, 'P', 'N', 'G'});
  // One byte more than the limit of 536870912, the smallest size that must be refused.
  fs::resize_file(huge, 536870913);  // sparse: nothing of it is read
  const std::string text = "Cannot read image file: file is larger than 536870912 bytes";
  EXPECT_EQ(decode_relink_image(huge.string()).error(), text);
  // Validation of a replacement applies the same limit with the same text.
  EXPECT_EQ(validate_replacement_media(huge.string(), RelinkMediaKind::image, std::nullopt,
                                       std::nullopt, {})
                .error(),
            text);
}

TEST(FitRelinkReplacement, EdgeAndAreaLimits) {
  struct Row {
    uint32_t w, h;
    std::optional<std::string> error;
  };
  // The first row sits exactly on both limits, as 16384 * 4096 is 67108864, so both are inclusive.
  // 16385 x 1 breaks only the edge limit, and 8193 x 8193 is 67125249 pixels with both edges
  // within bounds, so it breaks only the area limit.
  const Row rows[] = {
      {16384, 4096, std::nullopt},
      {16385, 1, "Replacement source dimensions exceed maximum edge of 16384 px"},
      {8193, 8193, "Replacement source dimensions exceed maximum area of 67108864 pixels"},
      {0, 4, "Replacement source dimensions must be positive"},
  };
  for (const Row& row : rows) {
    // Only the size is looked at before the limits pass: oversized rows carry no pixels.
    RelinkImage image{{}, row.w, row.h};
    if (!row.error) image.pixels.resize(uint64_t{row.w} * row.h * 4);
    auto fitted = fit_relink_replacement(std::move(image), canvas(4, 4));
    if (row.error) {
      ASSERT_FALSE(fitted.has_value()) << row.w << "x" << row.h;
      EXPECT_EQ(fitted.error(), *row.error);
    } else {
      ASSERT_TRUE(fitted.has_value()) << fitted.error();
      EXPECT_EQ(fitted->width, 4u);
    }
  }
  // One pixel needs four bytes and only three are given.
  EXPECT_EQ(fit_relink_replacement(RelinkImage{{1, 2, 3}, 1, 1}, canvas(1, 1)).error(),
            "Replacement source buffer size mismatch");
}

TEST(FitRelinkReplacement, CentredWithTransparentEdgesOrCropped) {
  auto small = fit_relink_replacement(solid(2, 2), canvas(4, 4));
  ASSERT_TRUE(small.has_value()) << small.error();
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // The margin is (4 - 2) / 2 = 1 on each side, so the replacement covers columns and rows 1
      // and 2.
      const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      const uint8_t* p = &small->pixels[(y * 4 + x) * 4];
      EXPECT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
      EXPECT_EQ(p[0], inside ? 200 : 0) << x << "," << y;
    }
  }
  // A 6 x 6 replacement whose middle 4 x 4 is green, cropped to the middle.
  RelinkImage large = solid(6, 6, {0, 0, 255, 255});
  // The crop starts at (6 - 4) / 2 = 1, so rows and columns 1 to 4 are the ones that should
  // survive.
  for (uint32_t y = 1; y < 5; ++y) {
    for (uint32_t x = 1; x < 5; ++x) large.pixels[(y * 6 + x) * 4 + 1] = 255;
  }
  auto cropped = fit_relink_replacement(std::move(large), canvas(4, 4));
  ASSERT_TRUE(cropped.has_value());
  // A crop shifted by even one pixel would bring in the border, whose green byte is 0.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(cropped->pixels[i * 4 + 1], 255) << i;
}

TEST(CommitProjectRelinkImage, InstallsTheReplacementInTheCanvasColourSpace) {
  TempDir dir;
  const fs::path png = make_png(dir, "photo.png", 4, 3);
  auto preview = read_project_relink_image(png.string());
  ASSERT_TRUE(preview.has_value());
  for (ColorSpace cs : {ColorSpace::Srgb, ColorSpace::DisplayP3}) {
    Fixture f;
    // The canvas has the size of the file, so nothing is padded or cropped and only the colour
    // conversion can change pixels.
    ASSERT_TRUE(f.images.set_blank_canvas(4, 3, cs, std::nullopt).has_value());
    const uint64_t before = f.images.generation();
    auto body = commit_project_relink_image(f.states, png.string(), std::nullopt);
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ((*body)[8], static_cast<uint8_t>(cs));
    // The preview is in Display P3, so an sRGB canvas must get converted pixels, while a Display
    // P3 canvas gets the preview byte for byte, header included.
    if (cs == ColorSpace::Srgb) {
      EXPECT_NE(pixels_of(*body), pixels_of(*preview));
    } else {
      EXPECT_EQ(*body, *preview);
    }
    EXPECT_GT(f.images.generation(), before);
    auto stored = f.images.snapshot();
    ASSERT_TRUE(stored.has_value());
    // The answered pixels are the stored ones, so what the caller displays matches the canvas.
    EXPECT_EQ(stored->image.pixels, pixels_of(*body));
    EXPECT_EQ(stored->color_space, cs);
  }
}

TEST(CommitProjectRelinkImage, TheOpenProjectMustBeTheOneNamed) {
  TempDir dir;
  const fs::path png = make_png(dir, "photo.png", 2, 2);
  struct Row {
    std::optional<std::string> open;
    std::optional<std::string> named;
    bool ok;
  };
  // Both sides must agree, including on there being no project: a name without an open project is
  // refused, and so is an open project without a name.
  const Row rows[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "project-a", false},
      {"project-a", std::nullopt, false},
      {"project-a", "project-b", false},
      {"project-a", "project-a", true},
  };
  for (const Row& row : rows) {
    Fixture f;
    if (row.open) f.open_project(*row.open);
    ASSERT_TRUE(f.images.set_blank_canvas(2, 2, ColorSpace::DisplayP3, std::nullopt).has_value());
    const uint64_t before = f.images.generation();
    auto body = commit_project_relink_image(f.states, png.string(), row.named);
    EXPECT_EQ(body.has_value(), row.ok) << row.open.value_or("-") << row.named.value_or("-");
    if (!row.ok) {
      EXPECT_EQ(body.error(), kProjectChanged);
      // An unchanged generation shows that the refused commit did not touch the canvas.
      EXPECT_EQ(f.images.generation(), before);
    }
  }
  // With no project open and none named the project check passes, so the missing canvas is what
  // gets reported.
  Fixture empty;
  EXPECT_EQ(commit_project_relink_image(empty.states, png.string(), std::nullopt).error(),
            "No project canvas is loaded");
}

// Holds every commit's decode until the test lets it go, after the canvas was changed.
class HeldDecode {
public:
  // The hook runs on the committing thread: it reports that the decode was reached, then blocks
  // until release(). A promise can be set only once, so one object serves a single commit.
  HeldDecode() {
    set_commit_decode_hook([this] {
      reached_.set_value();
      release_.get_future().wait();
    });
  }
  // The hook captures this, so it is removed before the promises go; the committing thread must
  // have been joined by then.
  ~HeldDecode() { set_commit_decode_hook({}); }
  void wait_reached() { reached_.get_future().wait(); }
  void release() { release_.set_value(); }

private:
  std::promise<void> reached_;
  std::promise<void> release_;
};

TEST(CommitProjectRelinkImage, ACanvasChangedDuringTheDecodeStays) {
  TempDir dir;
  const fs::path png = make_png(dir, "photo.png", 2, 2);
  struct Row {
    std::function<void(image::ImageStateManager&)> change;
    std::string error;
    // The canvas size expected afterwards, empty when the canvas was cleared.
    std::optional<std::pair<uint32_t, uint32_t>> kept;
  };
  const Row rows[] = {
      {[](image::ImageStateManager& images) {
         ASSERT_TRUE(images.resize_canvas(5, 3, "cc", "transparent", std::nullopt).has_value());
       },
       std::string(kCanvasChanged), std::pair<uint32_t, uint32_t>{5, 3}},
      {[](image::ImageStateManager& images) { images.clear(); }, "No project canvas is loaded",
       std::nullopt},
  };
  for (const Row& row : rows) {
    Fixture f;
    ASSERT_TRUE(f.images.set_blank_canvas(2, 2, ColorSpace::DisplayP3, std::nullopt).has_value());
    // Written by the commit thread and read only after join(), so it needs no lock.
    std::expected<std::vector<uint8_t>, std::string> body;
    {
      HeldDecode held;
      std::thread commit(
          [&] { body = commit_project_relink_image(f.states, png.string(), std::nullopt); });
      // Without this wait the change could come before the commit has looked at the canvas, and
      // there would be no conflict to detect.
      held.wait_reached();
      row.change(f.images);
      // Taken after the change and compared after the join, so any write by the late commit would
      // show.
      const uint64_t newer = f.images.generation();
      held.release();
      commit.join();
      EXPECT_EQ(f.images.generation(), newer);
    }
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), row.error);
    EXPECT_EQ(f.images.dimensions(), row.kept);
  }
}

}  // namespace
}  // namespace quorvane::commands::relink
