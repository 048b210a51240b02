// The present passes on the software Vulkan driver: the Canvas Output fit, the Display P3
// conversion, the editor background, grid, checkerboard and canvas placement, the resident
// copy methods and the surface's acquisition answers. Pixels are read from the images the
// presenter hands to its window.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"
#include "output_presenter/host_window.h"
#include "output_presenter/presenter_test_support.h"
#include "output_presenter/surface_presenter.h"
#include "support/log_capture.h"

namespace quorvane::output_presenter {
namespace {

using namespace testing;
using Rgb = std::array<uint8_t, 3>;

// One running GPU presenter over a stand-in window.
struct GpuPresenter {
  // Starts a real presenter on its own thread and returns once it is ready. A failed start is
  // reported with ADD_FAILURE, since the ASSERT macros return from the function and a constructor
  // doesn't allow that; `presenter.record` then stays empty, which the destructor checks.
  explicit GpuPresenter(std::pair<uint32_t, uint32_t> size, bool editor = false,
                        SurfacePresenterOptions options = {}) {
    surface.size = size;
    WindowsPresenterStartRequest request;
    request.timeout_seconds = 300;  // the driver compiles the programs on first use
    request.host = &surface;
    request.activation = kActivation;
    request.session = kSession;
    request.initial_width = 1;
    request.initial_height = 1;
    request.editor_mode = editor;
    auto factory = gpu_surface_presenter_factory(options);
    auto started = start_native_surface_presenter(
        request, log.callback(), [this, factory](const PresenterRecord& record) {
          auto built = factory(record);
          // Runs on the presenter thread, before the start-up reports success, so `ops` is set by
          // the time the constructor returns.
          if (built) ops = built->get();
          return built;
        });
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return;
    }
    presenter = *started;
  }
  // Stops and joins the thread while `surface` and `log` still exist: members are destroyed only
  // after this body has run.
  ~GpuPresenter() {
    if (presenter.record) {
      EXPECT_TRUE(shutdown_windows_output_presenter(presenter, std::chrono::seconds(60)));
    }
  }
  PresenterRecord& record() { return *presenter.record; }

  // Queues one job and waits for its completion.
  PresentJobCompletion present(PresentFrameHeader header, PresentPayload payload,
                               std::optional<uint64_t> handoff = std::nullopt) {
    // Replaces the sequence the caller gave, which is why the tests pass 0. The first job gets 1,
    // and the numbers keep rising for the presenter's lifetime.
    header.sequence = ++sequence;
    auto queued = enqueue_present_job(record(), header, handoff, std::move(payload));
    EXPECT_TRUE(queued) << (queued ? "" : queued.error().error.debug_text());
    EXPECT_TRUE(wait_presented_through(record(), kActivation, kSession, sequence, std::chrono::seconds(300)));
    // Only one job is under way at a time, so the newest entry belongs to the job just waited for.
    return log.all().back();
  }
  PresentedImage last_image() {
    std::lock_guard lock(surface.mutex);
    // A copy made under the lock, or an empty image if nothing has been presented yet.
    return surface.presented.empty() ? PresentedImage{} : surface.presented.back();
  }

  StandInSurface surface;
  CompletionLog log;
  WindowsOutputPresenter presenter;
  // Borrowed from the presenter thread, which owns the object. It must not be used after the
  // shutdown.
  SurfacePresenterOps* ops = nullptr;
  uint64_t sequence = 0;
};

Rgb pixel(const PresentedImage& image, uint32_t x, uint32_t y) {
  // Rows are `stride` bytes apart, which may be more than the width times 4. The position must lie
  // inside the image.
  const uint8_t* p = image.bytes.data() + size_t{y} * image.stride + size_t{x} * 4;
  return {p[2], p[1], p[0]};  // BGRA in memory
}

std::vector<uint8_t> solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  std::vector<uint8_t> bytes(size_t{width} * height * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], rgba.data(), 4);
  return bytes;
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};

// The expected rectangle is checked twice, as the result of object_fit_contain and as pixels just
// inside and just outside each edge of the presented image.
TEST(CanvasOutputPass, ObjectFitContainLeavesBlackAround) {
  struct Case {
    std::pair<uint32_t, uint32_t> surface, frame;
    ViewportRect fitted;
  };
  // A 2000x1000 frame on 1000x1000 is scaled by min(0.5, 1) = 0.5 to 1000x500, which leaves (1000
  // - 500) / 2 = 250 rows above and below. A 100x100 frame on 1000x500 is scaled by min(10, 5) = 5
  // to 500x500, with 250 columns at each side.
  for (const Case& c : {Case{{1000, 1000}, {2000, 1000}, {0, 250, 1000, 500}},
                        Case{{1000, 500}, {100, 100}, {250, 0, 500, 500}}}) {
    SCOPED_TRACE(std::to_string(c.frame.first) + " on " + std::to_string(c.surface.first));
    auto fit = object_fit_contain(c.surface.first, c.surface.second, c.frame.first, c.frame.second);
    EXPECT_EQ(fit.x, c.fitted.x);
    EXPECT_EQ(fit.y, c.fitted.y);
    EXPECT_EQ(fit.width, c.fitted.width);
    EXPECT_EQ(fit.height, c.fitted.height);

    GpuPresenter gpu(c.surface);
    auto done = gpu.present(frame_header(0, c.frame.first, c.frame.second),
                            solid(c.frame.first, c.frame.second, {255, 0, 0, 255}));
    ASSERT_EQ(done.outcome.kind, PresentJobOutcome::Kind::presented) << done.outcome.message;
    auto image = gpu.last_image();
    ASSERT_EQ(image.width, c.surface.first);
    ASSERT_EQ(image.height, c.surface.second);
    EXPECT_EQ(image.stride % 4, 0u);
    EXPECT_FALSE(image.destination) << "Canvas Output covers the whole window";
    auto x0 = uint32_t(c.fitted.x), y0 = uint32_t(c.fitted.y);
    // x1 and y1 are exclusive: the last red pixel is at x1 - 1 and the first black one at x1.
    auto x1 = x0 + uint32_t(c.fitted.width), y1 = y0 + uint32_t(c.fitted.height);
    uint32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    EXPECT_EQ(pixel(image, x0, my), kRed);
    EXPECT_EQ(pixel(image, x1 - 1, my), kRed);
    EXPECT_EQ(pixel(image, mx, y0), kRed);
    EXPECT_EQ(pixel(image, mx, y1 - 1), kRed);
    // Bars exist in one direction only. Without this check y0 - 1 would wrap around to a huge row
    // when the fit starts at 0.
    if (y0 > 0) {
      EXPECT_EQ(pixel(image, mx, y0 - 1), kBlack);
      EXPECT_EQ(pixel(image, mx, y1), kBlack);
    }
    if (x0 > 0) {
      EXPECT_EQ(pixel(image, x0 - 1, my), kBlack);
      EXPECT_EQ(pixel(image, x1, my), kBlack);
    }
  }
}

// Little CMS's conversion of Display P3 pixels to sRGB.
std::vector<uint8_t> lcms_p3_to_srgb(const std::vector<uint8_t>& rgba) {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  // Little CMS's parametric curve of type 4 takes these as g, a, b, c, d: (a*x + b)^g from d
  // upwards and c*x below it, which is the sRGB transfer curve that Display P3 also uses.
  const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p3 = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(p3, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::vector<uint8_t> out(rgba.size());
  // The last argument counts pixels, not bytes. With flags of 0 the alpha byte isn't converted or
  // copied, so only the three colour channels of the result are meaningful.
  cmsDoTransform(transform, rgba.data(), out.data(), rgba.size() / 4);
  cmsDeleteTransform(transform);
  cmsCloseProfile(p3);
  cmsCloseProfile(srgb);
  // Freed once, although the array names the same curve three times. The profile keeps its own
  // copy.
  cmsFreeToneCurve(curve);
  return out;
}

TEST(CanvasOutputPass, DisplayP3FrameMatchesLittleCms) {
  // A row of colours inside and outside the sRGB gamut.
  const std::vector<std::array<uint8_t, 4>> colours = {
      {255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 255, 255},
      {128, 128, 128, 255}, {200, 100, 50, 255}, {30, 180, 220, 255}, {12, 40, 90, 255},
      {240, 230, 10, 255}, {90, 10, 160, 255}, {1, 2, 3, 255},     {180, 200, 190, 255}};
  const uint32_t width = colours.size();
  std::vector<uint8_t> frame;
  for (auto c : colours) frame.insert(frame.end(), c.begin(), c.end());
  auto expected = lcms_p3_to_srgb(frame);
  // The window is exactly as large as the frame, so the fit has a scale of 1 and each window pixel
  // shows one source colour unmixed.
  GpuPresenter gpu({width, 1});
  auto header = frame_header(0, width, 1);
  // Marks the frame as Display P3; frame_header leaves the field at its default.
  header.color_space = 1;
  ASSERT_EQ(gpu.present(header, frame).outcome.kind, PresentJobOutcome::Kind::presented);
  auto image = gpu.last_image();
  for (uint32_t x = 0; x < width; ++x) {
    auto got = pixel(image, x, 0);
    for (int ch = 0; ch < 3; ++ch) {
      // Two levels of tolerance cover the rounding differences between the shader and Little CMS.
      // Colours outside sRGB are clipped to 0 or 255 in both.
      EXPECT_NEAR(got[ch], expected[x * 4 + ch], 2) << "pixel " << x << " channel " << ch;
    }
  }
}

EditorViewport editor_viewport(uint64_t handoff) {
  // An 800x600 surface placed at (10, 20) in the window, with a 400x300 canvas that starts 100
  // pixels left of the surface and 50 above it. Only the canvas's lower right 300x250 pixels are
  // visible.
  EditorViewport v;
  v.handoff = handoff;
  v.checker_a = {1, 1, 1, 1};
  v.checker_b = {0, 0, 0, 1};
  v.background = {0.25f, 0.25f, 0.25f, 1};
  v.grid = {1, 0, 0, 1};
  v.surface_x = 10;
  v.surface_y = 20;
  v.surface_width = 800;
  v.surface_height = 600;
  v.canvas_x = -100;
  v.canvas_y = -50;
  v.canvas_width = 400;
  v.canvas_height = 300;
  v.checker_cell = 16;
  v.grid_spacing = 100;
  v.grid_line_width = 2;
  return v;
}

void apply_viewport(GpuPresenter& gpu, const EditorViewport& viewport, ViewportRevisionOutcome::Kind kind) {
  // Posts with a redraw asked for and waits for that very revision. `kind` is `presented` if a
  // frame of the hand-off was drawn along, and `applied` if there was only background and grid to
  // show.
  auto posted = post_editor_viewport(gpu.record(), viewport, true);
  ASSERT_EQ(posted.kind, ViewportPosting::Kind::posted);
  auto waited = wait_editor_viewport_outcome(gpu.record(), posted.revision, std::chrono::seconds(300));
  ASSERT_EQ(waited.kind, ViewportWait::Kind::outcome);
  EXPECT_EQ(waited.outcome.kind, kind) << waited.outcome.message;
}

// Pure calculations, with no presenter running: the visible part of the canvas, its texture
// rectangle, and the bytes of the parameter block.
TEST(EditorPass, CanvasPlacementAndParameterBlock) {
  auto viewport = editor_viewport(3);
  auto placement = place_editor_canvas(viewport, 800, 600);
  ASSERT_TRUE(placement.drawn);
  EXPECT_EQ(placement.viewport.x, 0);
  EXPECT_EQ(placement.viewport.y, 0);
  EXPECT_EQ(placement.viewport.width, 300);
  EXPECT_EQ(placement.viewport.height, 250);
  // The part cut off on the left is 100 of 400, so u starts at 0.25; at the top it is 50 of 300,
  // so v starts at about 0.1667. Both end at 1 because the right and bottom edges are visible.
  EXPECT_FLOAT_EQ(placement.uv_rect[0], 0.25f);
  EXPECT_NEAR(placement.uv_rect[1], 0.1667f, 1e-4);
  EXPECT_EQ(placement.uv_rect[2], 1.0f);
  EXPECT_EQ(placement.uv_rect[3], 1.0f);

  auto right = viewport;
  // Starts at 900, past the right edge of the 800 wide surface, so there is nothing to draw.
  right.canvas_x = 900;
  EXPECT_FALSE(place_editor_canvas(right, 800, 600).drawn);
  auto nan = viewport;
  // A width that isn't a number must give "not drawn" and not a viewport made of NaN values.
  nan.canvas_width = std::nan("");
  EXPECT_FALSE(place_editor_canvas(nan, 800, 600).drawn);

  auto block = editor_present_params(viewport, 800, 600, uint8_t{1}, placement.uv_rect, false);
  ASSERT_TRUE(block);
  // The block begins with 28 floats, 112 bytes, and four 32-bit integers follow, which is why the
  // second copy starts at 112.
  float floats[28];
  uint32_t color_params[4];
  std::memcpy(floats, block->data(), sizeof floats);
  std::memcpy(color_params, block->data() + 112, sizeof color_params);
  EXPECT_EQ(floats[12], -100.0f);  // rect_origin_cell
  EXPECT_EQ(floats[13], -50.0f);
  EXPECT_EQ(floats[14], 16.0f);
  EXPECT_EQ(floats[24], 100.0f);  // grid_params
  EXPECT_EQ(floats[26], 2.0f);
  EXPECT_EQ(color_params[0], 1u);
  EXPECT_EQ(color_params[1], 0u);

  auto huge = viewport;
  // Finite as a double but far above the largest float, about 3.4e38. It must be refused, because
  // the narrowed value would not be finite.
  huge.grid_spacing = 1e300;
  EXPECT_EQ(editor_present_params(huge, 800, 600, std::nullopt, placement.uv_rect, false).error(),
            "editor grid spacing x exceeds finite f32 range: 1e+300");
}

TEST(EditorPass, CanvasOverGridAtItsPlace) {
  // The window answers 1x1, yet the images below are 800x600: in editor mode the viewport sets the
  // surface's size, not the window.
  GpuPresenter gpu({1, 1}, true);
  {
    std::lock_guard lock(gpu.surface.mutex);
    EXPECT_TRUE(gpu.surface.presented.empty()) << "nothing is painted before the first viewport";
  }
  auto viewport = editor_viewport(3);
  apply_viewport(gpu, viewport, ViewportRevisionOutcome::Kind::applied);
  auto background_only = gpu.last_image();
  ASSERT_EQ(background_only.width, 800u);
  // 0.25 * 255 = 63.75, which is rounded to 64.
  const Rgb background{64, 64, 64}, line{255, 0, 0}, blue{0, 0, 255};
  EXPECT_EQ(pixel(background_only, 150, 120), background) << "no frame yet: background alone";
  EXPECT_EQ(pixel(background_only, 100, 120), line);

  auto header = frame_header(0, 400, 300);
  auto done = gpu.present(header, solid(400, 300, {0, 0, 255, 255}), 3);
  ASSERT_EQ(done.outcome.kind, PresentJobOutcome::Kind::presented) << done.outcome.message;
  auto image = gpu.last_image();
  ASSERT_TRUE(image.destination);
  // The image doesn't cover the whole window here: its place is the viewport's surface rectangle,
  // passed along with the pixels.
  EXPECT_EQ(image.destination->x, 10);
  EXPECT_EQ(image.destination->y, 20);
  EXPECT_EQ(image.destination->width, 800u);
  EXPECT_EQ(image.destination->height, 600u);
  struct Probe {
    uint32_t x, y;
    Rgb colour;
  };
  // The canvas ends at x = -100 + 400 = 300 and y = -50 + 300 = 250, so (299, 249) is the last
  // blue pixel. Grid lines are two pixels wide at multiples of 100 counted from the surface's
  // corner, not the canvas's: x = 300 and 301 are red, 302 isn't, and row 250 shows plain
  // background.
  for (Probe p : {Probe{0, 0, blue}, Probe{299, 249, blue}, Probe{150, 120, blue},
                  Probe{250, 250, background}, Probe{310, 120, background},
                  Probe{300, 120, line}, Probe{301, 120, line}, Probe{302, 120, background},
                  Probe{350, 300, line}, Probe{350, 301, line}, Probe{350, 302, background},
                  Probe{799, 599, background}}) {
    EXPECT_EQ(pixel(image, p.x, p.y), p.colour) << p.x << "," << p.y;
  }
}

TEST(EditorPass, CheckerCellOfOneGivesOnePixelSquares) {
  GpuPresenter gpu({1, 1}, true);
  auto viewport = editor_viewport(3);
  viewport.surface_width = viewport.surface_height = 8;
  viewport.canvas_x = viewport.canvas_y = 0;
  viewport.canvas_width = viewport.canvas_height = 8;
  // Squares are half a cell wide, as in the next test where a cell of 8 gives squares of 4. For a
  // cell of 1 that would be half a pixel, and the squares must come out one whole pixel wide.
  viewport.checker_cell = 1;
  viewport.grid_line_width = 0;
  apply_viewport(gpu, viewport, ViewportRevisionOutcome::Kind::applied);
  // The frame is green with alpha 0, so the checkerboard has to show through untouched. Any green
  // in the result would mean that alpha was ignored.
  ASSERT_EQ(gpu.present(frame_header(0, 8, 8), solid(8, 8, {0, 255, 0, 0}), 3).outcome.kind,
            PresentJobOutcome::Kind::presented);
  auto image = gpu.last_image();
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(pixel(image, x, y), ((x + y) % 2 == 0 ? Rgb{255, 255, 255} : kBlack)) << x << "," << y;
    }
  }
}

// A half-transparent frame over the checkerboard, a grid whose alpha mixes it into the
// background, and a redraw for another hand-off that shows the background and grid alone.
TEST(EditorPass, StraightAlphaOverCheckerAndGridOpacity) {
  GpuPresenter gpu({1, 1}, true);
  auto viewport = editor_viewport(3);
  viewport.surface_width = 40;
  viewport.surface_height = 20;
  // The 20x20 canvas starts at (-3, -5), so it covers x from 0 to 16 and y from 0 to 14 on the
  // surface.
  viewport.canvas_x = -3;
  viewport.canvas_y = -5;
  viewport.canvas_width = viewport.canvas_height = 20;
  viewport.checker_cell = 8;  // squares of 4
  viewport.grid_spacing = 10;
  viewport.grid_line_width = 1;
  viewport.grid = {1, 0, 0, 0.5f};
  apply_viewport(gpu, viewport, ViewportRevisionOutcome::Kind::applied);
  ASSERT_EQ(
      gpu.present(frame_header(0, 20, 20), solid(20, 20, {200, 100, 50, 128}), 3).outcome.kind,
      PresentJobOutcome::Kind::presented);
  // The frame's alpha is 128 / 255, about 0.502. Over black, 200 becomes 100; over white, 255 *
  // 127 / 255 = 127 is added, which gives 227. A grid line at half opacity gives (0.5 + 0.5 *
  // 0.25) * 255 = 159 in red and 0.125 * 255 = 32 in the others.
  const Rgb over_black{100, 50, 25}, over_white{227, 177, 152}, background{64, 64, 64},
      line{159, 32, 32};
  struct Probe {
    uint32_t x, y;
    Rgb colour;
  };
  auto image = gpu.last_image();
  // Squares are counted from the canvas's corner. Pixel (0, 0) is canvas pixel (3, 5), square (0,
  // 1), an odd sum and so black; (1, 0) is (4, 5), square (1, 1), even and so white. The grid
  // counts from the surface's corner, so x = 20 is a line and x = 17 isn't.
  for (Probe p : {Probe{0, 0, over_black}, Probe{1, 0, over_white}, Probe{0, 3, over_white},
                  Probe{16, 14, over_white}, Probe{17, 5, background}, Probe{20, 5, line},
                  Probe{25, 10, line}, Probe{5, 15, background}, Probe{10, 15, line}}) {
    EXPECT_EQ(pixel(image, p.x, p.y), p.colour) << p.x << "," << p.y;
  }
  viewport.handoff = 4;
  // The kept frame belongs to hand-off 3, so it must not be drawn for 4: where the canvas was,
  // only the grid and the background are left.
  apply_viewport(gpu, viewport, ViewportRevisionOutcome::Kind::applied);
  image = gpu.last_image();
  for (Probe p : {Probe{0, 0, line}, Probe{1, 2, background}, Probe{16, 14, background}}) {
    EXPECT_EQ(pixel(image, p.x, p.y), p.colour) << p.x << "," << p.y;
  }
}

TEST(EditorPass, ViewportRedrawAndAdapterLimit) {
  GpuPresenter gpu({1, 1}, true);
  auto viewport = editor_viewport(3);
  apply_viewport(gpu, viewport, ViewportRevisionOutcome::Kind::applied);
  ASSERT_EQ(gpu.present(frame_header(0, 400, 300), solid(400, 300, {0, 0, 255, 255}), 3).outcome.kind,
            PresentJobOutcome::Kind::presented);
  // The same hand-off redraws the last frame.
  viewport.canvas_x = 0;
  // The outcome is now `presented`, because a frame of this hand-off exists and is drawn again
  // without a new job.
  apply_viewport(gpu, viewport, ViewportRevisionOutcome::Kind::presented);
  // The canvas now reaches from 0 to 399. At its old place it ended at 299, so this pixel proves
  // that the redraw used the new viewport.
  EXPECT_EQ(pixel(gpu.last_image(), 399, 10), (Rgb{0, 0, 255}));
  auto too_wide = viewport;
  // One pixel more than the adapter allows. The posting itself goes through; the refusal comes
  // back as the revision's outcome.
  too_wide.surface_width = gpu.record().texture_dimension_limit + 1.0;
  auto posted = post_editor_viewport(gpu.record(), too_wide, true);
  auto waited = wait_editor_viewport_outcome(gpu.record(), posted.revision, std::chrono::seconds(300));
  EXPECT_EQ(waited.outcome.message,
            fmt::format("editor presenter surface {}x600 exceeds adapter limit {}",
                        gpu.record().texture_dimension_limit + 1, gpu.record().texture_dimension_limit));
  EXPECT_EQ(gpu.last_image().width, 800u) << "the surface keeps its size";
}

TEST(CanvasOutputPass, FollowsTheWindowSize) {
  GpuPresenter gpu({32, 16});
  ASSERT_EQ(gpu.present(frame_header(0, 32, 16), solid(32, 16, {255, 0, 0, 255})).outcome.kind,
            PresentJobOutcome::Kind::presented);
  size_t before;
  {
    std::lock_guard lock(gpu.surface.mutex);
    // Changed under the surface's mutex, since the presenter thread may be polling the size at
    // this moment. `before` is read under the same lock, so a frame shown again at the new size
    // can't be counted among the old ones.
    gpu.surface.size = {64, 16};
    before = gpu.surface.presented.size();
  }
  ASSERT_EQ(gpu.present(frame_header(0, 16, 16), solid(16, 16, {0, 255, 0, 255})).outcome.kind,
            PresentJobOutcome::Kind::presented);
  std::vector<PresentedImage> images;
  {
    std::lock_guard lock(gpu.surface.mutex);
    images.assign(gpu.surface.presented.begin() + before, gpu.surface.presented.end());
  }
  // Unless the idle poll followed the window first, the job re-presents the old frame at the
  // new size before its own; either way the old frame is shown once at 64 x 16.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 64u);
  // At 64x16 the 32x16 frame keeps a scale of 1 and covers columns 16 to 47.
  EXPECT_EQ(pixel(images[0], 15, 8), kBlack) << "the old 2:1 frame fits the 4:1 window";
  EXPECT_EQ(pixel(images[0], 16, 8), kRed);
  EXPECT_EQ(pixel(images[0], 32, 8), kRed);
  // The new 16x16 frame covers columns 24 to 39, so column 16, red in the image before, has to be
  // black again.
  EXPECT_EQ(pixel(images[1], 32, 8), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel(images[1], 16, 8), kBlack);
}

TEST(CanvasOutputPass, SuccessiveByteFramesEachShowTheirOwnPixels) {
  // Frames of one size reuse the kept upload buffer; a frame of another size makes it anew.
  // 100 pixels a row are padded to 512 bytes, 640 are not.
  struct Step {
    uint32_t width, height;
    std::array<uint8_t, 4> rgba;
  };
  // Sizes repeat and then change in both directions, and each step has another colour, so pixels
  // left in the buffer by an earlier step would be noticed.
  const Step steps[] = {{640, 360, {255, 0, 0, 255}},   {640, 360, {0, 255, 0, 255}},
                        {640, 360, {0, 0, 255, 255}},   {100, 100, {255, 255, 255, 255}},
                        {100, 100, {255, 0, 255, 255}}, {640, 360, {0, 255, 255, 255}}};
  // Created before the presenter, so messages from its start-up are captured too, and destroyed
  // after it.
  test_support::LogCapture log;
  GpuPresenter gpu({64, 64});
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("{}x{} {},{},{}", step.width, step.height, step.rgba[0], step.rgba[1],
                             step.rgba[2]));
    auto done = gpu.present(frame_header(0, step.width, step.height),
                            solid(step.width, step.height, step.rgba));
    ASSERT_EQ(done.outcome.kind, PresentJobOutcome::Kind::presented) << done.outcome.message;
    EXPECT_EQ(pixel(gpu.last_image(), 32, 32), (Rgb{step.rgba[0], step.rgba[1], step.rgba[2]}));
  }
  EXPECT_TRUE(log.with_message("native present upload buffer failed").empty())
      << "every frame went through the kept buffer";
}

TEST(SurfaceHost, DestroyedWindows) {
  StandInSurface surface;
  surface.live = false;
  PresenterRecord record(kActivation, kSession, false, &surface, std::chrono::seconds(1), 1, 1, {});
  // Calls the factory directly on the test's thread. A dead window is refused here as well, not
  // only by the request checks of the start.
  auto built = gpu_surface_presenter_factory()(record);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "native presenter surface window is not a live window");
  EXPECT_EQ(native_host_client_size(surface).error(), "native presenter host window was destroyed");
  EXPECT_EQ(validate_native_host_window(nullptr).error(), "GTK presenter requires a GTK host");
  StandInSurface minimised;
  minimised.size = {0, 0};
  // A window of no size counts as 1x1, because a surface can't be configured with a zero extent.
  EXPECT_EQ(*native_host_client_size(minimised), (std::pair<uint32_t, uint32_t>{1, 1}));

  GpuPresenter gpu({1, 1}, true);
  apply_viewport(gpu, editor_viewport(3), ViewportRevisionOutcome::Kind::applied);
  // The window dies while the presenter runs. The next job must come back with an error text, and
  // the destructor's shutdown still has to succeed.
  gpu.surface.live = false;
  auto done = gpu.present(frame_header(0, 4, 4), solid(4, 4, {0, 0, 255, 255}), 3);
  EXPECT_EQ(done.outcome.message, "editor surface host was destroyed");
}

// ---- resident frames ----

std::vector<uint8_t> gradient(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &bytes[(size_t{y} * width + x) * 4];
      // For the sizes used here, up to 65x100, none of the three values passes 255: the largest
      // are 192, 198 and 163. Neighbouring pixels differ, so a row copied with a wrong offset
      // shows up.
      p[0] = uint8_t(x * 3);
      p[1] = uint8_t(y * 2);
      p[2] = uint8_t(x + y);
      p[3] = 255;
    }
  }
  return bytes;
}

TEST(ResidentCopy, MethodsByWidthAndUsage) {
  using gpu::wgpu::BufferUsage::CopyDst;
  using gpu::wgpu::BufferUsage::CopySrc;
  using gpu::wgpu::BufferUsage::Storage;
  struct Case {
    const char* name;
    uint32_t width, height;
    gpu::wgpu::WGPUFlags usage;
    ResidentCopyCounts counts;
  };
  // WebGPU wants rows of a buffer-to-texture copy aligned to 256 bytes. Width 64 gives exactly 256
  // and needs one direct copy; width 65 gives 260 and goes through a compute pass, or through 100
  // single-row copies if the buffer lacks the storage usage. A copy of one row has no such rule,
  // so height 1 is direct again.
  const Case cases[] = {
      {"width 64", 64, 100, Storage | CopyDst | CopySrc, {1, 0, 0}},
      {"width 65 with storage", 65, 100, Storage | CopyDst | CopySrc, {0, 1, 0}},
      {"width 65 without storage", 65, 100, CopyDst | CopySrc, {0, 0, 100}},
      {"height 1", 65, 1, CopyDst | CopySrc, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new presenter for each case, so the copy counts start from zero and can be compared as
    // they are.
    GpuPresenter gpu({c.width, c.height});
    // The variable `gpu` doesn't get in the way: in front of `::` only namespaces and types are
    // looked up.
    auto context = gpu::shared_gpu_context();
    ASSERT_TRUE(context);
    auto bytes = gradient(c.width, c.height);
    auto frame = std::make_shared<ResidentFrame>();
    frame->buffer = gpu::LayerBuffer(gpu::make_gpu_buffer_with(**context, bytes, c.usage,
                                                               "quorvane.test.resident_frame"),
                                     bytes.size());
    frame->usage = c.usage;
    auto done = gpu.present(frame_header(0, c.width, c.height), std::shared_ptr<const ResidentFrame>(frame));
    ASSERT_EQ(done.outcome.kind, PresentJobOutcome::Kind::presented) << done.outcome.message;
    EXPECT_FALSE(done.byte_payload);
    auto counts = resident_copy_counts(*gpu.ops);
    EXPECT_EQ(counts.direct, c.counts.direct);
    EXPECT_EQ(counts.compute, c.counts.compute);
    EXPECT_EQ(counts.row_copies, c.counts.row_copies);
    auto image = gpu.last_image();
    // Samples about every seventh part of the height. The lower bound of 1 keeps the loop moving
    // for the one-row case, where the division gives 0.
    for (uint32_t y = 0; y < c.height; y += std::max(1u, c.height / 7)) {
      for (uint32_t x = 0; x < c.width; x += 9) {
        const uint8_t* p = &bytes[(size_t{y} * c.width + x) * 4];
        ASSERT_EQ(pixel(image, x, y), (Rgb{p[0], p[1], p[2]})) << x << "," << y;
      }
    }
  }
  // The buffer holds 65 * 100 * 4 = 26000 bytes against a limit of 1000. It has the storage usage,
  // but the compute pass couldn't bind it.
  EXPECT_EQ(choose_resident_copy(65, 100, true, Storage | CopySrc, 26000, 1000),
            ResidentCopyMethod::row_by_row)
      << "a buffer above the storage binding limit is copied row by row";
}

// ---- the surface's answers ----

TEST(SurfaceAcquisition, AnswersOfTheWindow) {
  using A = SurfaceAcquisition;
  using K = PresentJobOutcome::Kind;
  struct Case {
    const char* name;
    std::vector<A> answers;
    K kind;
    std::string message;
  };
  // The window is tried twice at most for a frame: one outdated or lost answer is followed by a
  // new configuration and a second attempt, and another bad answer fails the job. An occluded
  // window isn't an error; the frame just isn't shown.
  const std::vector<Case> cases = {
      {"outdated then success", {A::outdated, A::success}, K::presented, ""},
      {"lost then success", {A::lost}, K::presented, ""},
      {"outdated twice", {A::outdated, A::outdated}, K::failed,
       "native surface remained lost/outdated after reconfigure"},
      {"occluded", {A::occluded}, K::not_presented, ""},
      {"validation", {A::other}, K::failed, "native surface acquisition failed: Validation"},
  };
  // All cases share this presenter, so each also checks that the failure before it left the
  // presenter able to go on.
  GpuPresenter gpu({16, 16});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(gpu.surface.mutex);
      gpu.surface.acquisitions = c.answers;
    }
    auto done = gpu.present(frame_header(0, 16, 16), solid(16, 16, {255, 0, 0, 255}));
    EXPECT_EQ(done.outcome.kind, c.kind);
    EXPECT_EQ(done.outcome.message, c.message);
  }
  // A clear while the window is not mapped fails.
  {
    std::lock_guard lock(gpu.surface.mutex);
    // A present that meets an occluded window ends as not presented, but a clear reports an error:
    // its caller asked for the old picture to be gone, and that didn't happen.
    gpu.surface.acquisitions = {A::occluded};
  }
  auto generation = request_output_clear(gpu.record());
  ASSERT_TRUE(generation);
  EXPECT_EQ(wait_output_clear(gpu.record(), *generation, std::chrono::seconds(300)).error(),
            "native surface timed out while clearing presenter");
}

// Once the device is lost the window is told, once, and its acquisitions answer lost: frames
// fail with the policy's text instead of presenting.
TEST(SurfaceAcquisition, ADeviceLossIsToldToTheWindowOnce) {
  // Shared and atomic: the test writes the flag while the presenter thread asks for it through
  // `device_lost`, whose copy keeps it alive.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  SurfacePresenterOptions options;
  options.device_lost = [lost] { return lost->load(); };
  GpuPresenter gpu({16, 16}, false, options);
  auto marks = [&] {
    std::lock_guard lock(gpu.surface.mutex);
    return gpu.surface.device_loss_marks;
  };
  struct Step {
    bool device_lost;
    PresentJobOutcome::Kind kind;
    int marks;
  };
  // The first frame shows that presenting works before the loss. The count stays at 1 over two
  // failing frames, so the window is told about the loss once and not for each frame.
  const Step steps[] = {{false, PresentJobOutcome::Kind::presented, 0},
                        {true, PresentJobOutcome::Kind::failed, 1},
                        {true, PresentJobOutcome::Kind::failed, 1}};
  for (const Step& step : steps) {
    lost->store(step.device_lost);
    auto done = gpu.present(frame_header(0, 16, 16), solid(16, 16, {255, 0, 0, 255}));
    EXPECT_EQ(done.outcome.kind, step.kind);
    if (step.kind == PresentJobOutcome::Kind::failed) {
      EXPECT_EQ(done.outcome.message, "native surface remained lost/outdated after reconfigure");
    }
    EXPECT_EQ(marks(), step.marks);
  }
}

TEST(SurfacePolicy, StartUpFailuresOfTheCapabilities) {
  struct Case {
    const char* name;
    SurfaceCapabilities caps;
    std::string text;
  };
  // Each case lacks one thing the start needs: any present mode at all, the mailbox mode, or
  // opaque alpha. The texts list what the surface offered, so the order and the spelling of the
  // names are part of the check.
  const std::vector<Case> cases = {
      {"no modes", {{SurfaceFormat::bgra8_unorm}, {}, {SurfaceAlphaMode::opaque}},
       "shared adapter is incompatible with native surface: modes=[], formats=[Bgra8Unorm], alpha_modes=[Opaque]"},
      {"no mailbox", {{SurfaceFormat::bgra8_unorm}, {SurfacePresentMode::fifo}, {SurfaceAlphaMode::opaque}},
       "native surface does not support required Mailbox presentation; supported modes: [Fifo]"},
      {"no opaque", {{SurfaceFormat::rgba8_unorm}, {SurfacePresentMode::mailbox}, {SurfaceAlphaMode::premultiplied}},
       "shared adapter does not support an opaque native surface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInSurface surface;
    surface.caps = c.caps;
    WindowsPresenterStartRequest request;
    request.timeout_seconds = 300;
    request.host = &surface;
    request.activation = kActivation;
    request.session = kSession;
    request.initial_width = request.initial_height = 1;
    // No factory is given, so the default one runs and reads these capabilities. The refusal comes
    // from the presenter thread as a failed start.
    auto started = start_native_surface_presenter(request, {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), c.text);
  }
}

TEST(SurfacePolicy, RgbaSurfaceStillHandsBgraImages) {
  StandInSurface surface;
  // The only format on offer, so the presenter can't fall back to BGRA.
  surface.caps.formats = {SurfaceFormat::rgba8_unorm};
  surface.size = {4, 4};
  WindowsPresenterStartRequest request;
  request.timeout_seconds = 300;
  request.host = &surface;
  request.activation = kActivation;
  request.session = kSession;
  request.initial_width = request.initial_height = 1;
  auto started = start_native_surface_presenter(request, {});
  ASSERT_TRUE(started) << started.error().text();
  auto header = frame_header(1, 4, 4);
  ASSERT_TRUE(enqueue_present_job(*started->record, header, std::nullopt, solid(4, 4, {255, 0, 0, 255})));
  ASSERT_TRUE(wait_presented_through(*started->record, kActivation, kSession, 1, std::chrono::seconds(300)));
  {
    std::lock_guard lock(surface.mutex);
    // Red tells the two byte orders apart: `pixel` reads BGRA, so bytes left in RGBA order would
    // come out as blue.
    EXPECT_EQ(pixel(surface.presented.back(), 1, 1), kRed);
  }
  ASSERT_TRUE(shutdown_windows_output_presenter(*started, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace quorvane::output_presenter
