// The setup hook with stand-in services: the constrained-adapter rule, crash tags and the
// warm-up, the encoder probe's start-up log, command-line documents, sign-in links and deep
// links, and the main-webview decision.
#include "shell/setup_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "animation/ffmpeg_fixtures.h"
#include "commands/animation/setup_services.h"
#include "support/eventually.h"

namespace quorvane::shell {
namespace {

using ::quorvane::animation::testing::LogCapture;
using ::quorvane::animation::testing::ScratchDir;

// The defaults describe a discrete Vulkan adapter that passes the rule, so a test can change one
// property and see that this one alone decides.
AdapterDescription adapter(std::string name, bool integrated_or_discrete = true,
                           std::string driver = "radv", std::string info = "Mesa 25") {
  return {std::move(name), std::move(driver), std::move(info), "DiscreteGpu", "Vulkan",
          integrated_or_discrete};
}

// One sign is enough to make an adapter constrained. A software or virtual renderer may show in
// the name, the driver or the driver information, letter case does not count (BASIC), and an
// adapter neither integrated nor discrete is constrained whatever its name.
TEST(SetupHook, ConstrainedAdapterRule) {
  EXPECT_FALSE(is_constrained_adapter(adapter("AMD Radeon RX 7600")));
  EXPECT_TRUE(is_constrained_adapter(adapter("Microsoft BASIC Render Driver")));
  EXPECT_TRUE(is_constrained_adapter(adapter("Some GPU", false)));
  EXPECT_TRUE(is_constrained_adapter(adapter("Intel UHD 770", true, "i915", "llvmpipe (LLVM 15)")));
  EXPECT_TRUE(is_constrained_adapter(adapter("Intel UHD 770", true, "VMware SVGA")));
  EXPECT_TRUE(is_constrained_adapter(adapter("WARP device")));
}

struct Recorded {
  std::map<std::string, std::string> tags;
  std::vector<crash::Scope::Tags> scope_changes;  // each configure step's tags, in order
  std::atomic<int> warmups{0};
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::vector<std::string>> links;
};

// The services keep a reference to the record, so it must live longer than they do. Members not
// set here, such as the adapter and ffmpeg lookups, stay unset, and the hook has to run without
// them.
SetupHookServices services(Recorded& r) {
  SetupHookServices s;
  s.configure_crash_scope = [&r](const std::function<void(crash::Scope&)>& change) {
    // Each step gets a new scope, so the list shows what that one step set, while the map gathers
    // the tags of all steps with the last value winning.
    crash::Scope scope;
    change(scope);
    r.scope_changes.push_back(scope.tags());
    for (const auto& [k, v] : scope.tags()) r.tags[k] = v;
  };
  s.warm_gpu_pipelines = [&r] { ++r.warmups; };
  s.emit = [&r](std::string_view e, std::string_view p) -> std::expected<void, std::string> {
    r.events.emplace_back(e, p);
    return {};
  };
  return s;
}

TEST(SetupHook, GpuProbeTagsAndWarmUp) {
  // One capture covers the three runs of this test, so a count of 1 below also says that the other
  // runs so far did not log the same line.
  auto logs = LogCapture::install();
  Recorded r;
  auto s = services(r);
  s.gpu_adapter = [] { return std::expected<AdapterDescription, std::string>(adapter("RX 7600")); };
  run_setup_hook(s);
  // The warm-up runs on a detached thread that holds `r`: it must have run before `r` goes.
  ASSERT_TRUE(test_support::eventually([&] { return r.warmups.load() > 0; }));
  EXPECT_EQ(r.warmups, 1);
  EXPECT_EQ(r.tags["gpu.available"], "true");
  EXPECT_EQ(r.tags["gpu.constrained_adapter"], "false");
  EXPECT_EQ(r.tags["gpu.adapter"], "RX 7600");
  // The five tags in one step, in their order.
  EXPECT_EQ(r.scope_changes, (std::vector<crash::Scope::Tags>{{{"gpu.available", "true"},
                                                               {"gpu.adapter", "RX 7600"},
                                                               {"gpu.backend", "Vulkan"},
                                                               {"gpu.device_type", "DiscreteGpu"},
                                                               {"gpu.constrained_adapter", "false"}}}));

  // The software renderer still counts as an available GPU and gets its tags; only the warm-up is
  // left out.
  Recorded c;
  auto cs = services(c);
  cs.gpu_adapter = [] {
    return std::expected<AdapterDescription, std::string>(adapter("llvmpipe (LLVM 15.0.6, 256 bits)", false));
  };
  run_setup_hook(cs);
  EXPECT_EQ(c.tags["gpu.constrained_adapter"], "true");
  EXPECT_EQ(logs->matching({"skipping GPU pipeline warmup on constrained adapter"}).size(), 1u);

  Recorded none;
  auto ns = services(none);
  ns.gpu_adapter = [] { return std::expected<AdapterDescription, std::string>(std::unexpected("GPU disabled")); };
  run_setup_hook(ns);
  // The whole map is compared, so a failed lookup may set these two tags and nothing more: no
  // adapter name and no constrained tag.
  EXPECT_EQ(none.tags, (std::map<std::string, std::string>{{"gpu.available", "false"}, {"gpu.error", "GPU disabled"}}));
  EXPECT_EQ(none.scope_changes,
            (std::vector<crash::Scope::Tags>{{{"gpu.available", "false"}, {"gpu.error", "GPU disabled"}}}));
  EXPECT_EQ(logs->matching({"GPU compute unavailable; CPU path is the default", "GPU disabled"}).size(), 1u);
  // A warm-up started by mistake would run on a detached thread, so the count is read after a
  // short wait that gives it time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.warmups + none.warmups, 0);
}

// Back end and device type are the adapter information's enumeration names, the empty back
// end included; an empty adapter name stays empty.
TEST(SetupHook, AdapterDescriptionUsesEnumerationNames) {
  struct Case {
    gpu::GpuBackend backend;
    gpu::GpuDeviceType type;
    const char* backend_name;
    const char* type_name;
    bool integrated_or_discrete;
  };
  // Only the discrete and integrated types set the flag. Virtual, Cpu and Other leave it false,
  // which by the rule tested above is enough to make such an adapter constrained.
  const Case cases[] = {
      {gpu::GpuBackend::Empty, gpu::GpuDeviceType::Other, "Noop", "Other", false},
      {gpu::GpuBackend::Vulkan, gpu::GpuDeviceType::Cpu, "Vulkan", "Cpu", false},
      {gpu::GpuBackend::Dx12, gpu::GpuDeviceType::DiscreteGpu, "Dx12", "DiscreteGpu", true},
      {gpu::GpuBackend::Metal, gpu::GpuDeviceType::IntegratedGpu, "Metal", "IntegratedGpu", true},
      {gpu::GpuBackend::Gl, gpu::GpuDeviceType::VirtualGpu, "Gl", "VirtualGpu", false},
      {gpu::GpuBackend::BrowserWebGpu, gpu::GpuDeviceType::Cpu, "BrowserWebGpu", "Cpu", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend_name);
    gpu::GpuAdapterInfo info;
    info.backend = c.backend;
    info.device_type = c.type;
    const auto described = commands::animation::adapter_description(info);
    EXPECT_EQ(described.backend, c.backend_name);
    EXPECT_EQ(described.device_type, c.type_name);
    EXPECT_EQ(described.integrated_or_discrete, c.integrated_or_discrete);
    EXPECT_EQ(described.name, "");
  }
}

TEST(SetupHook, EncoderProbeLog) {
  auto logs = LogCapture::install();
  Recorded r;
  auto s = services(r);
  int probes = 0;
  // With no binary resolved the encoder probe must not be called at all, as it would have no path
  // to run; the log line is the one sign of it.
  s.resolve_ffmpeg = [] { return std::optional<std::filesystem::path>(); };
  s.probe_encoders = [&](const std::filesystem::path&) {
    ++probes;
    return EncoderProbeSummary{};
  };
  run_setup_hook(s);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(logs->matching({"no ffmpeg binary resolved"}).size(), 1u);

  // A listing that exits 1: the failure, then the completion with empty capabilities.
  ScratchDir dir;
  // A script that stands in for ffmpeg and exits with 1 drives the real encoder probe. Just that
  // one member is taken from the product services, so the others do not run in the test.
  auto failing = dir.script("ffmpeg", "exit 1\n");
  auto product = commands::animation::product_setup_services({});
  SetupHookServices only_ffmpeg;
  only_ffmpeg.resolve_ffmpeg = [&] { return std::optional<std::filesystem::path>(failing); };
  only_ffmpeg.probe_encoders = product.probe_encoders;
  run_setup_hook(only_ffmpeg);
  EXPECT_EQ(logs->matching({"ffmpeg encoder probe failed", "Some(1)"}).size(), 1u);
  EXPECT_EQ(logs->matching({"ffmpeg encoder probe complete", "h264=None", "prores=false"}).size(), 1u);
}

TEST(SetupHook, CommandLineDocumentsAndLinks) {
  ScratchDir dir;
  std::ofstream(dir / "clip.webm") << "x";
  Recorded r;
  auto s = services(r);
  std::vector<std::string> queue;
  s.supported_document_path = [](const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    // The extension is lowered so that Holiday.PNG matches. The cast to unsigned char is needed
    // because tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" || ext == ".webm";
  };
  s.queue_documents = [&](std::vector<std::string> paths) {
    queue.insert(queue.end(), paths.begin(), paths.end());
    return std::optional<size_t>(queue.size());
  };
  s.parse_auth_callback_url = [](std::string_view url) -> std::optional<std::string> {
    if (url.starts_with("quorvane://auth")) return std::string(url);
    return std::nullopt;
  };
  s.handle_deep_link_urls = [&](std::vector<std::string> urls) { r.links.push_back(urls); };
  // The hook hands its link listener to this variable, so the test can play later link events by
  // calling it with their JSON payload.
  std::function<void(std::string_view)> listener;
  s.listen = [&](std::function<void(std::string_view)> l) { listener = std::move(l); };
  const std::string webm_url = "file://" + (dir / "clip.webm").string();
  // Of the five arguments two are documents: the upper-case PNG and the file URL, which is queued
  // as a plain path. The third ends in .txt, its real extension, and the last goes to the link
  // handler instead of the queue.
  s.args = {"/photos/Holiday.PNG", webm_url, "--verbose.png.txt", "/notes/readme.txt",
            "quorvane://auth/callback?code=1"};
  run_setup_hook(s);
  EXPECT_EQ(queue, (std::vector<std::string>{"/photos/Holiday.PNG", (dir / "clip.webm").string()}));
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0], (std::pair<std::string, std::string>{"quorvane:document-open", R"({"pendingCount":2})"}));
  ASSERT_EQ(r.links.size(), 1u);
  EXPECT_EQ(r.links[0], std::vector<std::string>{"quorvane://auth/callback?code=1"});

  ASSERT_TRUE(listener);
  listener(R"(["quorvane://auth/x","file:///a.png"])");
  listener(R"({"not":"a list"})");
  listener(R"(["no scheme here"])");
  listener(R"(["quorvane://auth/callback","https://[::1"])");  // one element no URL: all ignored
  listener(R"(["QUORVANE://auth/callback?a b"])");              // handed on normalised
  // One call came from the command line and two from the five payloads: the first and the last. An
  // object, text without a scheme and a list with one bad URL are dropped whole. The last one
  // arrives with its scheme in lower case and the space as %20.
  ASSERT_EQ(r.links.size(), 3u);
  EXPECT_EQ(r.links[1], (std::vector<std::string>{"quorvane://auth/x", "file:///a.png"}));
  EXPECT_EQ(r.links[2], (std::vector<std::string>{"quorvane://auth/callback?a%20b"}));

  // Only the executable path: nothing announced, an empty list handed on.
  Recorded bare;
  auto b = services(bare);
  b.supported_document_path = s.supported_document_path;
  // The queue still holds the two documents of the first run. That no event follows shows that the
  // announcement depends on documents given in this run and not on the queue being filled.
  b.queue_documents = s.queue_documents;
  b.parse_auth_callback_url = s.parse_auth_callback_url;
  b.handle_deep_link_urls = [&](std::vector<std::string> urls) { bare.links.push_back(urls); };
  run_setup_hook(b);
  EXPECT_TRUE(bare.events.empty());
  // The inner braces are one empty list: the handler is called once with no links, which is not
  // the same as no call.
  EXPECT_EQ(bare.links, std::vector<std::vector<std::string>>{{}});
}

TEST(SetupHook, DocumentArguments) {
  // The filter accepts any path, so a missing result below comes from reading the argument and not
  // from the extension.
  auto any = [](const std::filesystem::path&) { return true; };
  // Escapes are decoded and the host localhost is dropped, while another host is kept as a leading
  // //server. A file URL with a bad escape or no path gives nothing, but the bare word file has no
  // colon and is taken as a plain path.
  EXPECT_EQ(document_path_from_argument("file:///tmp/a%20b.png", any), "/tmp/a b.png");
  EXPECT_EQ(document_path_from_argument("file://localhost/tmp/a.png", any), "/tmp/a.png");
  EXPECT_EQ(document_path_from_argument("file://server/share/a.png", any), "//server/share/a.png");
  EXPECT_EQ(document_path_from_argument("file:bad%zz", any), std::nullopt);
  EXPECT_EQ(document_path_from_argument("file:", any), std::nullopt);
  EXPECT_EQ(document_path_from_argument("file", any), "file");
}

TEST(SetupHook, MainWebviewDecision) {
  // The result has three states, and false is a decision of its own, not the lack of one. It is
  // given for the label main with a count of 1; a count of 0 or another label gives no decision.
  EXPECT_EQ(main_webview_decision("main", 1), false);
  EXPECT_EQ(main_webview_decision("main", 0), std::nullopt);
  EXPECT_EQ(main_webview_decision("realtime-output", 1), std::nullopt);
}

}  // namespace
}  // namespace quorvane::shell
