// The product window's message path for commands, under a real X server (Xvfb): with the web
// process extension a 1080p render answer reaches the page whole as a buffer over shared
// memory, without a scheme request; a page of another origin, or a web view that is not one of
// the window's, is refused; without the extension the page calls through the scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/gtk_window_host.h"
#include "host/web_view_script.h"
#include "shell/invoke_admission.h"

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

using testing::run_script;
using testing::spin_until;

constexpr std::size_t frame_size = 18 + std::size_t{1920} * 1080 * 4;

// The frame of `seed` (the call's "seed" argument): different bytes for every seed.
shell::Bytes frame(std::uint8_t seed = 0) {
  shell::Bytes b(frame_size);
  for (std::size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<std::uint8_t>(i * 131 + i / 7 + seed);
  }
  return b;
}

// The page computes the same: h = h * 31 + byte over every byte, in 32 bits.
std::uint32_t checksum(const shell::Bytes& bytes) {
  std::uint32_t h = 0;
  for (auto b : bytes) h = h * 31 + b;
  return h;
}

bool loaded(WebKitWebView* view) {
  return spin_until(
      [view] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }, 20000);
}

// The page's view of one render answer: its size and checksum, whether the page has the
// message path and how many calls went through it; then a second answer after the page
// wrote into the first, and four different answers asked for at once.
const char* fetch_frame =
    "const { invoke } = await import('/bridge.js');"
    "const sum = (b) => { const u = new Uint8Array(b); let h = 0;"
    "  for (let i = 0; i < u.length; i++) h = (Math.imul(h, 31) + u[i]) >>> 0; return h; };"
    "const shared = typeof window.__quorvaneSharedInvoke === 'function';"
    "let messages = 0;"
    "if (shared) { const send = window.__quorvaneSharedInvoke;"
    "  window.__quorvaneSharedInvoke = (...a) => {"
    "    if (a[0] === 'render_effect_stack') ++messages; return send(...a); }; }"
    "const a = await invoke('render_effect_stack', { scale: 1 });"
    "const first = { size: a.byteLength, sum: sum(a), isBuffer: a instanceof ArrayBuffer };"
    "new Uint8Array(a).fill(7);"
    "const b = await invoke('render_effect_stack', { scale: 1 });"
    "const many = await Promise.all([1, 2, 3, 4].map((seed) =>"
    "  invoke('render_effect_stack', { seed }).then(sum)));"
    "return { first, second: sum(b), many, shared, messages };";

class GtkWindowFramesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_gtk()) << "no X display"; }

  void SetUp() override {
    // The test page's own script also calls it, with a raw body; calls with JSON arguments
    // are counted.
    ASSERT_TRUE(dispatcher.register_bytes("render_effect_stack", [this](shell::CommandCall& call) {
      if (call.raw_body() != nullptr) return frame();
      ++renders;
      const auto seed = call.value("seed");
      return frame(seed && seed->is_number_unsigned() ? seed->get<std::uint8_t>() : 0);
    }));
    ASSERT_TRUE(dispatcher.register_json("get_presets", [](shell::CommandCall& call) {
      return json::Value{{"window", call.window_label()}};
    }));
  }
  void TearDown() override {
    router.shutdown();
    dispatcher.shutdown();
    host.reset();
  }

  // The window "main" of a new host with the extension folder `extensions`, its page loaded.
  WebKitWebView* open_main(const std::filesystem::path& extensions) {
    host = std::make_unique<GtkWindowHost>([this](shell::Invoke i) { router.submit(std::move(i)); },
                                           window_test_page(), extensions);
    if (!host->open_window("main", "/index.html")) return nullptr;
    WebKitWebView* view = host->web_view("main");
    return view != nullptr && loaded(view) ? view : nullptr;
  }

  // What the page of such a window saw of two render answers (`fetch_frame`).
  json::Value fetch_frames(const std::filesystem::path& extensions) {
    WebKitWebView* view = open_main(extensions);
    const auto result = view ? run_script(view, fetch_frame, 60000) : std::nullopt;
    auto r = result ? json::Value::parse(*result, nullptr, false) : json::Value();
    if (!r.is_object()) ADD_FAILURE() << (result ? *result : "the page gave no result");
    return r;
  }

  std::atomic<int> renders{0};
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<GtkWindowHost> host;
};

TEST_F(GtkWindowFramesTest, RenderAnswerArrivesWholeThroughSharedMemory) {
  const auto r = fetch_frames(GtkWindowHost::default_web_extensions());
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["shared"], true);
  EXPECT_EQ(r["first"]["isBuffer"], true);
  EXPECT_EQ(r["first"]["size"], frame_size);
  EXPECT_EQ(r["first"]["sum"], checksum(frame()));
  // The page's writes stay in its own copy of the pages.
  EXPECT_EQ(r["second"], checksum(frame()));
  // Answers in flight together each keep their own bytes.
  EXPECT_EQ(r["many"], json::Value({checksum(frame(1)), checksum(frame(2)), checksum(frame(3)),
                                    checksum(frame(4))}));
  EXPECT_EQ(r["messages"], 6) << "the frames came through the scheme";

  // JSON answers and errors read as they do through the scheme.
  EXPECT_EQ(run_script(host->web_view("main"),
                       "const { invoke } = await import('/bridge.js');"
                       "const json = await invoke('get_presets', {});"
                       "let error; try { await invoke('foo'); } catch (e) { error = e; }"
                       "return { json, error };"),
            R"({"json":{"window":"main"},"error":"Command foo not found"})");
}

TEST_F(GtkWindowFramesTest, RefusesOtherOriginsAndForeignViews) {
  WebKitWebView* view = open_main(GtkWindowHost::default_web_extensions());
  ASSERT_NE(view, nullptr);

  // A web view in the window's context and web process that is not one of the window's: the
  // extension gives its app page the function, and the host answers none of its calls.
  GtkWidget* other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* foreign =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
  gtk_container_add(GTK_CONTAINER(other_window), GTK_WIDGET(foreign));
  gtk_widget_show_all(other_window);
  webkit_web_view_load_uri(foreign, "app://localhost/index.html");
  ASSERT_TRUE(loaded(foreign));
  const auto refused = run_script(foreign,
                                  "return await new Promise((resolve) =>"
                                  "  window.__quorvaneSharedInvoke('render_effect_stack', '{}',"
                                  "    (status, value) => resolve({ status, value })));");
  ASSERT_TRUE(refused);
  const auto r = json::Value::parse(*refused, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *refused;
  EXPECT_EQ(r["status"], 0) << *refused;

  // A page of another origin in the same web process gets no function to call.
  webkit_web_view_load_html(foreign, "<p>elsewhere</p>", "http://127.0.0.1/");
  ASSERT_TRUE(spin_until(
      [foreign] {
        return !webkit_web_view_is_loading(foreign) &&
               std::string_view(webkit_web_view_get_uri(foreign)) == "http://127.0.0.1/";
      },
      20000));
  EXPECT_EQ(run_script(foreign, "return typeof window.__quorvaneSharedInvoke;"), "\"undefined\"");
  EXPECT_EQ(renders.load(), 0);
  gtk_widget_destroy(other_window);
}

TEST_F(GtkWindowFramesTest, WithoutTheExtensionTheSchemeCarriesTheFrame) {
  const auto r = fetch_frames({});
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["shared"], false);
  EXPECT_EQ(r["first"]["size"], frame_size);
  EXPECT_EQ(r["first"]["sum"], checksum(frame()));
  EXPECT_EQ(r["second"], checksum(frame()));
  EXPECT_EQ(r["messages"], 0);
}

}  // namespace
}  // namespace quorvane::host
