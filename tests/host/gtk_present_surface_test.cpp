// The product window's native presentation surface under a real X server (Xvfb): images
// handed over from another thread are painted under the page, at their destination
// rectangle or over the whole window, where the page leaves itself transparent, with the
// page's own elements still on top; read back from the X server. Also the window record's
// checks, the surface's acquisition answers, clearing, and a destroyed window.
#include "host/gtk_present_surface.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/gtk_window_host.h"
#include "host/native_host_window.h"
#include "host/test_host.h"
#include "host/web_view_script.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "host/window_pixels.h"

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

namespace op = output_presenter;
using testing::run_script;
using testing::spin_until;

TEST(NativeHostWindowTest, ClientSizeInPhysicalPixels) {
  NativeHostWindow window("main");
  EXPECT_TRUE(window.is_live());
  struct Case {
    int width, height, scale;
    NativeClientSize allocation, client;
  };
  for (const Case& c : {
           Case{0, 0, 1, {0, 0}, {1, 1}},      // never allocated, or minimised: 1 x 1
           Case{-3, 20, 1, {0, 20}, {1, 20}},  // a negative side counts as 0
           Case{640, 360, 1, {640, 360}, {640, 360}},
           Case{640, 360, 2, {1280, 720}, {1280, 720}},  // physical pixels
           Case{7, 5, 0, {7, 5}, {7, 5}},                // a scale below 1 counts as 1
       }) {
    window.set_allocation(c.width, c.height, c.scale);
    EXPECT_EQ(window.allocation(), c.allocation)
        << c.width << " x " << c.height << " at " << c.scale;
    EXPECT_EQ(window.client_size(), c.client) << c.width << " x " << c.height << " at " << c.scale;
  }
  window.mark_destroyed();
  EXPECT_FALSE(window.is_live());
}

TEST(NativePresentSurfaceTest, TestHostHasNone) {
  std::ostringstream announce;
  TestHost host([](shell::Invoke) {}, window_test_page(), TestHostOptions{.announce = &announce});
  EXPECT_EQ(host.native_present_surface("main").error(), "not a GTK host");
  EXPECT_FALSE(host.capabilities().native_presenter);
}

// The fixture page: a dark page with a transparent 400 x 300 rectangle at (100, 80), the
// canvas's place, and a 20 x 20 red element over it at (150, 130). "/clear.html" leaves the
// whole window transparent but for a red element at (10, 10).
class FixturePages final : public PageAssets {
public:
  std::optional<PageFile> find(std::string_view path) const override {
    if (path == "/index.html") return page(index_html);
    if (path == "/clear.html") return page(clear_html);
    return window_test_page().find(path);
  }

private:
  static PageFile page(std::string_view html) { return PageFile{html, nullptr, "text/html", ""}; }
  static constexpr std::string_view index_html =
      "<!doctype html><html><body style='margin:0;background:transparent'>"
      "<div style='position:fixed;inset:0;background:transparent'>"
      "<div style='position:absolute;left:0;top:0;right:0;height:80px;background:#203040'></div>"
      "<div style='position:absolute;left:0;top:80px;width:100px;bottom:0;background:#203040'>"
      "</div>"
      "<div style='position:absolute;left:500px;top:80px;right:0;bottom:0;background:#203040'>"
      "</div>"
      "<div style='position:absolute;left:100px;top:380px;width:400px;bottom:0;"
      "background:#203040'></div>"
      "<div style='position:absolute;left:150px;top:130px;width:20px;height:20px;"
      "background:#ff0000'></div>"
      "</div></body></html>";
  static constexpr std::string_view clear_html =
      "<!doctype html><html><body style='margin:0;background:transparent'>"
      "<div style='position:absolute;left:10px;top:10px;width:20px;height:20px;"
      "background:#ff0000'></div></body></html>";
};

constexpr std::uint32_t page_colour = 0x203040;
constexpr std::uint32_t red = 0xff0000;

// The image a presenter would hand over: BGRA rows, each pixel naming its place (red 0x80,
// green the row, blue the column, both modulo 256), with `pad` unused bytes after each row.
op::PresentedImage pattern(std::uint32_t width, std::uint32_t height, std::uint32_t pad = 0) {
  op::PresentedImage image{.width = width, .height = height, .stride = width * 4 + pad};
  image.bytes.assign(static_cast<std::size_t>(image.stride) * height, 0xee);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bytes[static_cast<std::size_t>(y) * image.stride + x * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 0x80;
      p[3] = 0xff;
    }
  }
  return image;
}

std::uint32_t pattern_at(std::uint32_t x, std::uint32_t y) {
  return 0x800000u | ((y & 0xff) << 8) | (x & 0xff);
}

// Runs what the main context has ready (the redraws asked for so far).
void run_pending_main_work() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

op::PresentedImage solid(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
  op::PresentedImage image{.width = width, .height = height, .stride = width * 4};
  image.bytes.resize(static_cast<std::size_t>(image.stride) * height);
  for (std::size_t i = 0; i < image.bytes.size(); i += 4) {
    image.bytes[i] = rgb & 0xff;
    image.bytes[i + 1] = (rgb >> 8) & 0xff;
    image.bytes[i + 2] = (rgb >> 16) & 0xff;
    image.bytes[i + 3] = 0xff;
  }
  return image;
}

class NativePresentSurfaceWindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_gtk()) << "no X display"; }

  void SetUp() override {
    host = std::make_unique<GtkWindowHost>([this](shell::Invoke i) { router.submit(std::move(i)); },
                                           pages);
  }
  void TearDown() override {
    router.shutdown();
    dispatcher.shutdown();
    host.reset();
  }

  // Opens `label` on `path` and waits until the page has painted its red element at `marker`.
  GtkPresentSurface* open(const char* label, const char* path, int mx, int my) {
    EXPECT_TRUE(host->open_window(label, path));
    window = host->gtk_window(label);
    EXPECT_TRUE(spin_until([&] { return pixel(mx, my) == red; }, 20000))
        << "the page never painted its marker";
    return host->present_surface(label);
  }

  std::uint32_t pixel(int x, int y) const { return testing::window_pixel(window, x, y); }
  std::uint32_t await_pixel(int x, int y, std::uint32_t rgb) const {
    return testing::await_window_pixel(window, x, y, rgb, 10000);
  }

  // Hands `image` over from a thread of its own, as the presenter thread does.
  static void present_from_thread(op::PresentSurface* surface, op::PresentedImage image) {
    std::thread([surface, image = std::move(image)]() mutable {
      surface->present(std::move(image));
    }).join();
  }

  FixturePages pages;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<GtkWindowHost> host;
  GtkWindow* window = nullptr;
};

TEST_F(NativePresentSurfaceWindowTest, EditorImageLandsAtItsRectangleUnderThePage) {
  GtkPresentSurface* surface = open("main", "/index.html", 160, 140);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(*host->native_present_surface("main"), surface);
  EXPECT_EQ(surface->label(), "main");
  EXPECT_TRUE(surface->is_live());
  EXPECT_EQ(surface->acquire(), op::SurfaceAcquisition::success);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(surface->client_size(),
            std::make_pair(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
  const auto caps = surface->capabilities();
  EXPECT_EQ(caps.formats,
            (std::vector{op::SurfaceFormat::bgra8_unorm, op::SurfaceFormat::rgba8_unorm}));
  EXPECT_EQ(caps.present_modes, std::vector{op::SurfacePresentMode::mailbox});
  EXPECT_EQ(caps.alpha_modes, std::vector{op::SurfaceAlphaMode::opaque});

  // Where the page is transparent and nothing was presented, the window's own background.
  const std::uint32_t empty = pixel(300, 300);
  ASSERT_NE(empty, page_colour);

  // Rows padded beyond the width, as a read-back buffer's are.
  auto image = pattern(400, 300, 64);
  image.destination = op::SurfaceRect{100, 80, 400, 300};
  present_from_thread(surface, std::move(image));
  ASSERT_EQ(await_pixel(300, 300, pattern_at(200, 220)), pattern_at(200, 220));
  struct Probe {
    int x, y;
    std::uint32_t rgb;
  };
  for (const Probe& p : {
           Probe{100, 80, pattern_at(0, 0)},  // the rectangle's corners
           Probe{499, 80, pattern_at(399, 0)},
           Probe{100, 379, pattern_at(0, 299)},
           Probe{499, 379, pattern_at(399, 299)},
           Probe{99, 200, page_colour},  // the page around it
           Probe{500, 200, page_colour},
           Probe{300, 79, page_colour},
           Probe{300, 380, page_colour},
           Probe{150, 130, red},  // the page's element over the image
           Probe{169, 149, red},
           Probe{170, 150, pattern_at(70, 70)},
       }) {
    EXPECT_EQ(pixel(p.x, p.y), p.rgb) << "at (" << p.x << ", " << p.y << ")";
  }

  // Clearing paints nothing: the window's background shows again, the page stays.
  std::thread([surface] { surface->clear(); }).join();
  EXPECT_EQ(await_pixel(300, 300, empty), empty);
  EXPECT_EQ(pixel(100, 80), empty);
  EXPECT_EQ(pixel(160, 140), red);
  EXPECT_EQ(pixel(50, 50), page_colour);
}

TEST_F(NativePresentSurfaceWindowTest, NewestImageReplacesOneNotYetPainted) {
  GtkPresentSurface* surface = open("main", "/index.html", 160, 140);
  ASSERT_NE(surface, nullptr);
  // Both arrive before the main loop runs again: only the second is ever painted.
  std::thread([surface] {
    auto first = solid(400, 300, 0x00ff00);
    first.destination = op::SurfaceRect{100, 80, 400, 300};
    surface->present(std::move(first));
    auto second = solid(400, 300, 0x0000ff);
    second.destination = op::SurfaceRect{100, 80, 400, 300};
    surface->present(std::move(second));
  }).join();
  auto counts = surface->counts();
  EXPECT_EQ(counts.presented, 2u);
  EXPECT_EQ(counts.replaced, 1u);
  EXPECT_EQ(counts.painted, 0u);
  EXPECT_EQ(await_pixel(300, 300, 0x0000ff), 0x0000ffu);
  counts = surface->counts();
  EXPECT_EQ(counts.painted, 1u);

  // Malformed images are dropped and the painted one stays.
  struct Bad {
    const char* what;
    op::PresentedImage image;
  };
  std::vector<Bad> bad;
  bad.push_back({"no pixels", op::PresentedImage{}});
  bad.push_back(
      {"stride not a multiple of 4",
       op::PresentedImage{
           .width = 2, .height = 1, .stride = 10, .bytes = std::vector<std::uint8_t>(10)}});
  bad.push_back(
      {"stride below the width",
       op::PresentedImage{
           .width = 4, .height = 1, .stride = 12, .bytes = std::vector<std::uint8_t>(12)}});
  bad.push_back(
      {"bytes short of the last row",
       op::PresentedImage{
           .width = 2, .height = 2, .stride = 8, .bytes = std::vector<std::uint8_t>(15)}});
  for (auto& b : bad) {
    const auto before = surface->counts();
    surface->present(std::move(b.image));
    EXPECT_EQ(surface->counts().dropped, before.dropped + 1) << b.what;
    EXPECT_EQ(surface->counts().presented, before.presented) << b.what;
  }
  run_pending_main_work();
  EXPECT_EQ(pixel(300, 300), 0x0000ffu);
}

// Images the surface is done with go back to their presenter's pool: one replaced before it
// was painted, the painted one once a newer one is painted, and a waiting one on clear.
TEST_F(NativePresentSurfaceWindowTest, ImagesDoneWithGoBackToTheirPool) {
  GtkPresentSurface* surface = open("main", "/index.html", 160, 140);
  ASSERT_NE(surface, nullptr);
  auto pool = std::make_shared<base::ByteBufferPool>(4);
  auto image = [&](std::uint32_t rgb) {
    auto i = solid(400, 300, rgb);
    i.destination = op::SurfaceRect{100, 80, 400, 300};
    i.bytes_pool = pool;
    return i;
  };
  present_from_thread(surface, image(0x00ff00));
  present_from_thread(surface, image(0x0000ff));  // replaces the green one, unpainted
  EXPECT_EQ(pool->kept(), 1u);
  ASSERT_EQ(await_pixel(300, 300, 0x0000ff), 0x0000ffu);
  EXPECT_EQ(pool->kept(), 1u);  // the blue one is shown
  present_from_thread(surface, image(0xff00ff));
  ASSERT_EQ(await_pixel(300, 300, 0xff00ff), 0xff00ffu);
  EXPECT_EQ(pool->kept(), 2u);  // the blue one, no longer shown
  present_from_thread(surface, image(0x00ffff));
  std::thread([surface] { surface->clear(); }).join();  // before the cyan one is painted
  EXPECT_EQ(pool->kept(), 3u);
  EXPECT_TRUE(spin_until([&] { return pool->kept() == 4u; }, 10000));  // the shown one, cleared
}

TEST_F(NativePresentSurfaceWindowTest, CanvasOutputImageFillsTheWindow) {
  GtkPresentSurface* surface = open("realtime-output", "/clear.html", 20, 20);
  ASSERT_NE(surface, nullptr);
  const auto [width, height] = surface->client_size();
  ASSERT_GT(width, 100u);
  ASSERT_GT(height, 100u);
  // At the client size the image lands pixel for pixel.
  present_from_thread(surface, pattern(width, height));
  ASSERT_EQ(await_pixel(300, 200, pattern_at(300, 200)), pattern_at(300, 200));
  for (const auto& [x, y] : {std::pair{0u, 0u},
                             {width - 1, 0u},
                             {0u, height - 1},
                             {width - 1, height - 1},
                             {40u, 40u}}) {
    EXPECT_EQ(pixel(x, y), pattern_at(x, y)) << "at (" << x << ", " << y << ")";
  }
  EXPECT_EQ(pixel(15, 15), red);
  // A smaller image is stretched over the whole window.
  present_from_thread(surface, solid(2, 2, 0x00a0ff));
  EXPECT_EQ(await_pixel(width - 1, height - 1, 0x00a0ff), 0x00a0ffu);
  EXPECT_EQ(pixel(0, height / 2), 0x00a0ffu);
  EXPECT_EQ(pixel(15, 15), red);
}

TEST_F(NativePresentSurfaceWindowTest, AcquisitionFollowsTheWindow) {
  GtkPresentSurface* surface = open("main", "/index.html", 160, 140);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->acquire(), op::SurfaceAcquisition::success);
  gtk_widget_hide(GTK_WIDGET(window));
  EXPECT_EQ(surface->acquire(), op::SurfaceAcquisition::occluded);
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(
      spin_until([&] { return surface->acquire() == op::SurfaceAcquisition::success; }, 10000));
  surface->mark_device_lost();
  EXPECT_EQ(surface->acquire(), op::SurfaceAcquisition::lost);
}

TEST_F(NativePresentSurfaceWindowTest, DestroyedWindowLeavesADeadSurface) {
  GtkPresentSurface* surface = open("main", "/index.html", 160, 140);
  ASSERT_NE(surface, nullptr);
  auto image = solid(400, 300, 0x00ff00);
  image.destination = op::SurfaceRect{100, 80, 400, 300};
  surface->present(std::move(image));
  host->close_window("main");

  // The presenter may still hold the surface: it answers that its window is gone.
  EXPECT_FALSE(surface->is_live());
  EXPECT_FALSE(surface->window().is_live());
  EXPECT_EQ(surface->client_size(), std::make_pair(1u, 1u));
  EXPECT_EQ(surface->acquire(), op::SurfaceAcquisition::occluded);
  const auto before = surface->counts();
  std::thread([surface] {
    surface->present(solid(4, 4, 0x00ff00));
    surface->clear();
  }).join();
  run_pending_main_work();
  EXPECT_EQ(surface->counts().dropped, before.dropped + 1);
  EXPECT_EQ(host->native_present_surface("main").error(), "no window main is open");

  // A window opened again under the label has a surface of its own.
  GtkPresentSurface* again = open("main", "/index.html", 160, 140);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, surface);
  EXPECT_TRUE(again->is_live());
  EXPECT_FALSE(surface->is_live());
}

TEST_F(NativePresentSurfaceWindowTest, PageLearnsTheHostOffersTheNativePresenter) {
  open("main", "/index.html", 160, 140);
  EXPECT_EQ(run_script(GTK_IS_WINDOW(window) ? host->web_view("main") : nullptr,
                       "const { capabilities } = await import('/bridge.js');"
                       "return capabilities;"),
            R"({"sharedBuffers":false,"nativePresenter":true})");
}

}  // namespace
}  // namespace quorvane::host
