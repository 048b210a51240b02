/*
 * Drives the render commands through a dispatcher with JSON arguments and checks the bytes, errors
 * and events that come back. The fixture's render hook first waits at a queued gate, then may
 * throw, then runs the real walk, so one render can be held open while another starts. A full
 * render leaves its stack in a mirror and answers its revision, which a later patch must name.
 * Generations, GPU residency and probes belong to the process, so tests compare with the newest
 * generation and restore the switch. The last tests call the asset walk services directly.
 */
#include "commands/render_commands.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "assets/asset_import.h"
#include "commands/assets/asset_commands.h"
#include "commands/render_switches.h"
#include "effects/text/text_bounds.h"
#include "effects/text/text_test_fonts.h"
#include "effects/transform/translate.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "renderer/render/cancellation.h"
#include "renderer/render_test_support.h"

namespace quorvane::commands {
namespace {

namespace rt = renderer::test;
using shell::CommandResult;

// Little-endian: the loop starts at the highest byte, b[at + 7], and shifts it up as the lower
// ones follow. The caller must know that eight bytes are there, because nothing checks the length.
uint64_t u64_at(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
// Each byte is widened to uint32_t before the shift. As a plain int, a top byte of 128 or more
// shifted by 24 would not fit.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

std::future<CommandResult> invoke_async(shell::Dispatcher& d, std::string name, std::string args) {
  // The promise is shared with the resolver because the answer may arrive after this function has
  // returned.
  auto done = std::make_shared<std::promise<CommandResult>>();
  auto fut = done->get_future();
  shell::Invoke call{std::move(name), "main", std::move(args),
                     shell::Resolver([done](CommandResult r) { done->set_value(std::move(r)); })};
  EXPECT_TRUE(d.dispatch_command(call));
  return fut;
}
// Blocks until the command has answered. A render that will stop at a gate has to go through
// invoke_async, or the test would wait here and never reach the release.
CommandResult invoke(shell::Dispatcher& d, std::string name, std::string args) {
  return invoke_async(d, std::move(name), std::move(args)).get();
}

// Gives the JSON text of the item list, which the tests paste into their argument strings.
std::string items_json(const std::vector<renderer::StackItem>& items) {
  return qj::to_text(items);
}

// A render that waits at its start until released, so that renders overlap.
struct Gate {
  // The render sets `entered` and the test waits for it; `release` goes the other way. A promise
  // can be set only once and gives out its future only once, so a gate serves a single render.
  std::promise<void> entered;
  std::promise<void> release;
};

// Connects the real commands to a small canvas and hooks for events and rendering. The hooks hold
// `this`, so a test must wait for every render it started before the fixture goes away.
class RenderCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // 4 x 2 pixels, so an answer carries 32 bytes of pixels.
    ASSERT_TRUE(
        images.set_blank_canvas(4, 2, image::ColorSpace::Srgb, image::RgbaColor{1, 2, 3, 255}));
    RenderCommandServices services;
    services.send_event = [this](std::string_view event,
                                 std::string_view payload) -> std::expected<void, std::string> {
      // Events can arrive from a thread other than the test's, so the list is written and read
      // under the lock.
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), std::string(payload));
      return {};
    };
    services.render = [this](const renderer::RenderInputs& in) {
      std::shared_ptr<Gate> gate;
      {
        // The lock covers only taking the gate. Were it held during the wait below, add_gate, the
        // next render and every event would block on it, and the release could not be reached.
        std::lock_guard lock(mutex);
        if (!gates.empty()) {
          // Gates are handed out in the order they were added, one for each render that starts. A
          // render that finds none runs straight through.
          gate = gates.front();
          gates.erase(gates.begin());
        }
      }
      if (gate) {
        gate->entered.set_value();
        gate->release.get_future().wait();
      }
      // Thrown after the gate and before the walk, the exception leaves from inside the render as
      // one from an effect would.
      if (crash) crash();
      return renderer::render_stack_temporal(in);
    };
    services.walk_services = &rt::test_services();
    register_render_commands(dispatcher, images, states, std::move(services));
    // The test effects are CPU arms of the test dispatch: renders take the CPU walk, whose
    // records these tests read. The walker choice has a test of its own.
    renderer::set_gpu_residency(false);
  }
  // The switch applies to the whole process, so it is turned back on for the tests that follow.
  void TearDown() override { renderer::set_gpu_residency(true); }

  // Must be called before the render it is meant to hold, because a render looks for a gate once,
  // at its start.
  std::shared_ptr<Gate> add_gate() {
    auto gate = std::make_shared<Gate>();
    std::lock_guard lock(mutex);
    gates.push_back(gate);
    return gate;
  }
  // Returns copies taken under the lock, so a test can look at them while other renders still send
  // events.
  std::vector<std::pair<std::string, std::string>> events_named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) {
      if (e.first == name) out.push_back(e);
    }
    return out;
  }
  // Compares the whole payload with the final one for this generation, so progress sent along the
  // way or by another render does not count.
  bool has_final_progress(uint64_t generation) {
    for (const auto& e : events_named("quorvane:render-progress")) {
      if (e.second == final_render_progress_payload(generation)) return true;
    }
    return false;
  }
  // A failed render is reported here and gives an empty vector, so callers that read bytes rely on
  // the render having succeeded.
  std::vector<uint8_t> render_ok(const std::string& args) {
    auto r = invoke(dispatcher, "render_effect_stack", args);
    EXPECT_TRUE(r) << r.error();
    return r ? *r->bytes : std::vector<uint8_t>{};
  }

  image::ImageStateManager images;
  RenderStates states;
  shell::Dispatcher dispatcher;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::shared_ptr<Gate>> gates;
  std::function<void()> crash;
};

TEST_F(RenderCommands, AnswersTheHeaderThenPixelsAndAFinalProgressEvent) {
  // No other render runs in this test, so the one below takes the next generation.
  const auto before = renderer::newest_render_generation();
  auto bytes =
      render_ok(R"({"items":)" + items_json({rt::fill("a", 9, 8, 7, 255)}) + R"(,"scale":1})");
  // The header is 4 + 4 bytes of size, 1 of color space, 8 of revision and 1 for the pixel form,
  // 18 in all. With 4 x 2 x 4 = 32 bytes of pixels the answer has 50.
  ASSERT_EQ(bytes.size(), 18u + 4 * 2 * 4);
  EXPECT_EQ(u32_at(bytes, 0), 4u);
  EXPECT_EQ(u32_at(bytes, 4), 2u);
  EXPECT_EQ(bytes[8], 0);   // sRGB
  EXPECT_EQ(bytes[17], 0);  // pixels inline
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 18, bytes.begin() + 22)),
            (std::vector<uint8_t>{9, 8, 7, 255}));
  // The revision in the answer is the one now in the mirror, which is what lets the caller patch
  // this very render.
  EXPECT_EQ(u64_at(bytes, 9), states.last_stack.data.lock_ignoring_poison()->revision);
  EXPECT_TRUE(has_final_progress(before + 1));

  // An animation frame leaves the mirror alone and answers 0 there.
  auto anim = render_ok(R"({"items":[],"scale":1,"forAnimation":true})");
  EXPECT_EQ(u64_at(anim, 9), 0u);
}

TEST_F(RenderCommands, ArgumentErrorsComeFirst) {
  // The scale is missing. The error has to name the field, but its wording is left open.
  auto r = invoke(dispatcher, "render_effect_stack", R"({"items":[]})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("scale"), std::string::npos) << r.error();
  // The id is trimmed before it is measured, so three spaces count as no characters at all.
  auto blank = invoke(dispatcher, "render_effect_stack",
                      R"({"items":[],"scale":1,"benchmarkProbeId":"   "})");
  EXPECT_EQ(blank.error(), "benchmark render-path probe id must be 1..=128 characters");
}

TEST_F(RenderCommands, ANewerRenderSupersedesAnOlderOne) {
  auto gate = add_gate();
  auto first = invoke_async(dispatcher, "render_effect_stack", R"({"items":[],"scale":1})");
  // Waiting until the first render is inside the hook fixes the order. Otherwise the second could
  // start earlier, take the gate and block the test.
  gate->entered.get_future().wait();
  // The only gate is taken, so this render runs to its end while the first is still held.
  render_ok(R"({"items":[],"scale":1})");
  gate->release.set_value();
  auto r = first.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("RENDER_CANCELLED:")) << r.error();
  const auto newest = renderer::newest_render_generation();
  EXPECT_TRUE(has_final_progress(newest));
  // The two renders took neighboring generations. The cancelled one sends its final progress as
  // well, so a progress display does not hang on it.
  EXPECT_TRUE(has_final_progress(newest - 1));
}

TEST_F(RenderCommands, ExportRendersAreOnlyStoppedByCancelRender) {
  auto gate = add_gate();
  auto exported = invoke_async(dispatcher, "render_effect_stack",
                               R"({"items":[],"scale":1,"exportRender":true})");
  gate->entered.get_future().wait();
  // An ordinary render that would supersede another ordinary one leaves the export running.
  render_ok(R"({"items":[],"scale":1})");
  gate->release.set_value();
  EXPECT_TRUE(exported.get());

  auto g1 = add_gate();
  auto g2 = add_gate();
  auto a = invoke_async(dispatcher, "render_effect_stack",
                        R"({"items":[],"scale":1,"exportRender":true})");
  // The second export starts only after the first has taken g1; started together, they could swap
  // gates.
  g1->entered.get_future().wait();
  auto b = invoke_async(dispatcher, "render_effect_stack",
                        R"({"items":[],"scale":1,"exportRender":true})");
  g2->entered.get_future().wait();
  // Both exports are held inside the hook, so the cancel reaches them while they run, and they
  // notice it once released.
  ASSERT_TRUE(invoke(dispatcher, "cancel_render", "{}"));
  g1->release.set_value();
  g2->release.set_value();
  for (auto* f : {&a, &b}) {
    auto r = f->get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("RENDER_CANCELLED:")) << r.error();
  }
  EXPECT_TRUE(render_ok(R"({"items":[],"scale":1})").size() > 18);  // later renders run
}

TEST_F(RenderCommands, ACrashIsReportedAndAnswered) {
  crash = [] { throw std::runtime_error("effect exploded"); };
  // Two items, so that the stack length in the event below is a number a test can recognize.
  auto r = invoke(dispatcher, "render_effect_stack",
                  R"({"items":)" + items_json({rt::fill("a", 1, 1, 1), rt::fill("b", 2, 2, 2)}) +
                      R"(,"scale":1,"benchmarkProbeId":"crashy"})");
  EXPECT_EQ(r.error(), "RENDERER_CRASH:effect exploded");
  auto crashed = events_named("quorvane:renderer-crashed");
  ASSERT_EQ(crashed.size(), 1u);
  // The event carries the bare message, while the command's answer puts RENDERER_CRASH: in front
  // of it.
  EXPECT_EQ(crashed[0].second,
            R"({"error":"effect exploded","source":"render_effect_stack","stack_length":2})");
  EXPECT_TRUE(has_final_progress(renderer::newest_render_generation()));
  // The crashed render's probe is gone, so its id registers again.
  crash = [] { throw 42; };
  EXPECT_EQ(invoke(dispatcher, "render_effect_stack",
                   R"({"items":[],"scale":1,"benchmarkProbeId":"crashy"})")
                .error(),
            "RENDERER_CRASH:render pipeline panicked (no message)");
  // A crash reported without a stack length writes null and keeps the member.
  EXPECT_EQ(renderer_crashed_payload({"x", "quorvane::gpu::readback", std::nullopt}),
            R"({"error":"x","source":"quorvane::gpu::readback","stack_length":null})");
}

// A scale that makes the canvas too large for one buffer (2 x 2 at 2^30: 2^31 x 2^31 pixels,
// 2^64 bytes) is a crash, not a header without pixels.
TEST_F(RenderCommands, AnOversizeCanvasIsACrashNotAHeaderWithoutPixels) {
  // 2^31 x 2^31 pixels of 4 bytes are 2^64, which wraps to 0 in a 64-bit size. An unchecked
  // product would ask for an empty buffer and seem to succeed.
  ASSERT_TRUE(images.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt));
  auto r =
      invoke(dispatcher, "render_effect_stack",
             R"({"items":)" + items_json({rt::fill("a", 1, 1, 1)}) + R"(,"scale":1073741824})");
  // If the render does succeed, the message shows how many bytes it answered, so a bare header
  // would be seen as 18.
  ASSERT_FALSE(r) << r->bytes->size() << " bytes";
  EXPECT_EQ(r.error(), "RENDERER_CRASH:render size 2147483648x2147483648 is too large");
  auto crashed = events_named("quorvane:renderer-crashed");
  ASSERT_EQ(crashed.size(), 1u);
  EXPECT_EQ(crashed[0].second, R"({"error":"render size 2147483648x2147483648 is too large",)"
                               R"("source":"render_effect_stack","stack_length":1})");
  EXPECT_TRUE(has_final_progress(renderer::newest_render_generation()));
}

TEST_F(RenderCommands, ProbesCompleteOnceAndAreCollected) {
  // The id is stored without its outer spaces, which is why "bench-1" collides with it below.
  render_ok(R"({"items":[],"scale":1,"benchmarkProbeId":"  bench-1  "})");
  // The first render is over, yet its result has not been fetched, and until then the id stays
  // taken.
  auto again = invoke(dispatcher, "render_effect_stack",
                      R"({"items":[],"scale":1,"benchmarkProbeId":"bench-1"})");
  EXPECT_EQ(again.error(), "render-path probe id bench-1 is already active or awaiting collection");
  auto taken = take_render_path_diagnostics("bench-1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->probeId, "bench-1");
  // Fetching removes the result, so a second fetch finds nothing.
  EXPECT_EQ(take_render_path_diagnostics("bench-1").error(),
            "no completed render-path diagnostics for probe bench-1");
  // 128 characters is the longest id accepted, and 129 is refused. The accepted probe is released,
  // because the registry is shared with the other tests and has few places.
  auto longest = register_render_path_probe(std::string(128, 'x'));
  ASSERT_TRUE(longest);
  release_render_path_probe(std::move(*longest));
  EXPECT_FALSE(register_render_path_probe(std::string(129, 'x')));
}

TEST_F(RenderCommands, AProbedRenderRecordsItsWalkerAndEffectsForOneFetch) {
  auto take = [this](std::string_view id) {
    return invoke(dispatcher, "take_render_path_diagnostics",
                  R"({"probeId":")" + std::string(id) + R"("})");
  };
  // This effect is switched off and must be missing from the recorded list.
  auto disabled = rt::effect("off", "glow");
  rt::as_effect(disabled).enabled = false;
  auto gate = add_gate();
  auto render = invoke_async(
      dispatcher, "render_effect_stack",
      R"({"items":)" +
          items_json({rt::fill("a\"1", 1, 1, 1), std::move(disabled), rt::effect("b", "glow")}) +
          R"(,"scale":1,"benchmarkProbeId":"diag"})");
  gate->entered.get_future().wait();
  // While the render is held at its gate, the fetch has an error of its own, different from the
  // one for an unknown id.
  EXPECT_EQ(take("diag").error(), "render-path probe diag is still active");
  gate->release.set_value();
  // The render has to be over before the fetch, since its probe is still active until then.
  ASSERT_TRUE(render.get());
  auto taken = take("diag");
  ASSERT_TRUE(taken) << taken.error();
  // The quote in the first id must come out escaped. The fill is listed with the type "lut", the
  // disabled effect is absent, and the counters are 0 because the whole walk stayed in CPU memory.
  EXPECT_EQ(taken->json,
            R"({"probeId":"diag","walker":"cpu","effects":[)"
            R"({"effectId":"a\"1","effectType":"lut","path":"cpuBytes","inputResidency":"cpu",)"
            R"("outputResidency":"cpu"},)"
            R"({"effectId":"b","effectType":"glow","path":"cpuBytes","inputResidency":"cpu",)"
            R"("outputResidency":"cpu"}],)"
            R"("cpuFallbacks":0,"cpuToGpuLayerTransitions":0,"gpuToCpuIntermediateTransitions":0,)"
            R"("rgbaReadbacks":0,"tailReadbacks":0,"recoverableWalkerFallbacks":0})");
  EXPECT_EQ(take("diag").error(), "no completed render-path diagnostics for probe diag");
  EXPECT_EQ(take("never").error(), "no completed render-path diagnostics for probe never");
  // The fetched id registers again; a render without effects records only its walker.
  render_ok(R"({"items":[],"scale":1,"benchmarkProbeId":"diag"})");
  auto empty = take("diag");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->json.find(R"("walker":"cpu","effects":[])") != std::string::npos)
      << empty->json;
}

TEST_F(RenderCommands, RendersTakeTheResidentWalkerExactlyWhenAGpuContextExists) {
  // Undoes the switch made in SetUp. TearDown leaves it on in any case.
  renderer::set_gpu_residency(true);
  render_ok(R"({"items":)" + items_json({rt::fill("a", 1, 1, 1)}) +
            R"(,"scale":1,"benchmarkProbeId":"walker"})");
  auto taken = take_render_path_diagnostics("walker");
  ASSERT_TRUE(taken);
  // The expected walker depends on the machine, so the test holds both with and without a GPU.
  EXPECT_EQ(taken->walker, gpu::gpu_context_available() ? "gpuResident" : "cpu");
}

// The registry belongs to the process and is full at 16. This count works only if earlier tests
// have left no probe pending in it.
TEST(RenderPathProbes, SixteenPendingFillTheRegistryCompletedOnesAreEvicted) {
  // Holding the probes keeps them registered, and each is handed back by hand at the end.
  std::vector<std::unique_ptr<RenderPathProbe>> pending;
  for (int i = 0; i < 16; ++i) {
    auto probe = register_render_path_probe("p" + std::to_string(i));
    ASSERT_TRUE(probe) << probe.error();
    pending.push_back(std::move(*probe));
  }
  EXPECT_EQ(register_render_path_probe("p16").error(), "too many active render-path probes");
  // The probe is completed without being fetched, so it still uses a place but may now be dropped
  // to make room.
  ASSERT_TRUE(complete_render_path_probe(*pending[3]));
  EXPECT_EQ(complete_render_path_probe(*pending[3]).error(),
            "render-path probe id p3 was already completed");
  auto next = register_render_path_probe("p16");  // evicts completed p3
  ASSERT_TRUE(next);
  // The dropped result is lost for good, even though nobody has fetched it.
  EXPECT_FALSE(take_render_path_diagnostics("p3"));
  // The probe p3 is among these. Its entry is already gone, and handing it back must not disturb
  // the others.
  for (auto& p : pending) release_render_path_probe(std::move(p));
  release_render_path_probe(std::move(*next));
  auto again = register_render_path_probe("p0");
  ASSERT_TRUE(again);
  release_render_path_probe(std::move(*again));
}

// Adds a two-layer stack to patch: the fill "a" below the test glow "b".
class PatchCommands : public RenderCommands {
protected:
  // Returns the revision the mirror has after a full render, which a patch must give as its
  // expected generation. It is 0 when the render failed.
  uint64_t full_render() {
    auto bytes = render_ok(R"({"items":)" +
                           items_json({rt::fill("a", 10, 10, 10), rt::effect("b", "glow")}) +
                           R"(,"scale":1})");
    return bytes.size() >= 18 ? u64_at(bytes, 9) : 0;
  }
  // `extra` is pasted in directly behind the generation, so it has to begin with a comma or be
  // empty.
  CommandResult patch(const std::string& changes, uint64_t generation, std::string extra = "") {
    return invoke(dispatcher, "update_effect_params",
                  R"({"changes":)" + changes + R"(,"expectedGeneration":)" +
                      std::to_string(generation) + extra + "}");
  }
};

TEST_F(PatchCommands, PatchesTheMirrorAndRendersIt) {
  const uint64_t g = full_render();
  auto r = patch(R"([{"layerId":"a","params":{"r":50,"g":60,"b":70,"a":255}}])", g);
  ASSERT_TRUE(r) << r.error();
  const auto& bytes = *r->bytes;
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 18, bytes.begin() + 22)),
            (std::vector<uint8_t>{51, 61, 71, 255}));  // the fill, then glow adds 1
  // The patch rewrites the mirror under a new revision, so the next patch has to use g2 and would
  // be refused with g.
  const uint64_t g2 = u64_at(bytes, 9);
  EXPECT_GT(g2, g);
  EXPECT_TRUE(has_final_progress(renderer::newest_render_generation()));
  // The array form and a composite patch.
  auto c = patch(R"([["b",null,{"blendMode":"normal","enabled":false,"opacity":1}]])", g2);
  ASSERT_TRUE(c) << c.error();
  // With the glow off the fill shows through as 50 and not 51. It is also no longer 10, so the
  // first patch was kept in the mirror.
  EXPECT_EQ((*c->bytes)[18], 50);
}

TEST_F(PatchCommands, RefusedBatchesChangeNothingAndCancelNothing) {
  const uint64_t g = full_render();
  // These two process-wide counters would move if a refused patch had cancelled a render or had
  // taken a generation.
  const auto superseded = renderer::superseded_through();
  const auto issued = renderer::newest_render_generation();
  // A copy of the items, not of the pointer to them, so a change made in place would show in the
  // comparison.
  const auto mirror_before = *states.last_stack.data.lock_ignoring_poison()->items;
  const std::string dash = "\u2014";
  // Each row fails at one check. An empty batch is refused unless it is quiet, and the quiet ones
  // go on to be refused for lack of a video layer. In the two rows with an unknown second id the
  // first patch is valid, so they show that nothing is applied until every id has been found.
  const struct {
    std::string changes;
    uint64_t generation;
    std::string extra;
    std::string error;
  } cases[] = {
      {"[]", g, R"(,"refreshLiveVideo":true)",
       "empty parameter patch batch " + dash + " nothing to patch"},
      {R"([{"layerId":"a","params":null}])", g, "", "empty layer patch"},
      {R"([{"layerId":"a","params":{}}])", g + 100, "",
       "generation mismatch (expected " + std::to_string(g + 100) + ", mirror at " +
           std::to_string(g) + "); the stack mirror was rewritten since the caller's last render"},
      {R"([{"layerId":"a","params":{}}])", g, R"(,"expectedScale":1.00001)",
       "scale mismatch (expected 1.00001, got 1); render quality changed since last full render"},
      {R"([{"layerId":"a","params":{"r":1}},{"layerId":"zz","params":{}}])", g, "",
       "layer id zz not found in mirror"},
      {R"([{"layerId":"a","composite":{"blendMode":"normal","enabled":true,"opacity":1}},)"
       R"({"layerId":"nope","composite":{"blendMode":"normal","enabled":true,"opacity":1}}])",
       g, "", "layer id nope not found in mirror"},
      {"[]", g, R"(,"quiet":true,"refreshLiveVideo":true)",
       "capture refresh requires an enabled live video layer"},
      {"[]", g, R"(,"quiet":true,"refreshTimelineVideo":true)",
       "timeline refresh requires a timeline time and an enabled video layer"},
  };
  // All rows use the same revision g, which works only because no refused batch rewrites the
  // mirror.
  for (const auto& c : cases) {
    auto r = patch(c.changes, c.generation, c.extra);
    ASSERT_FALSE(r) << c.changes;
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing was superseded, no generation was taken, the mirror is as it was.
  EXPECT_EQ(renderer::superseded_through(), superseded);
  EXPECT_EQ(renderer::newest_render_generation(), issued);
  EXPECT_EQ(*states.last_stack.data.lock_ignoring_poison()->items, mirror_before);
  // The scale is compared with a tolerance: a difference of 0.0000005 passes, while 0.00001 was
  // refused above.
  EXPECT_TRUE(patch(R"([{"layerId":"a","params":{}}])", g, R"(,"expectedScale":1.0000005)"));
}

// A patch in the array form gives all three members: a shorter or longer array is refused by
// the reader before anything is patched.
TEST_F(PatchCommands, TheArrayFormHasExactlyThreeMembers) {
  const uint64_t g = full_render();
  const auto mirror_before = *states.last_stack.data.lock_ignoring_poison()->items;
  const struct {
    const char* changes;
    const char* error;
  } cases[] = {
      {R"([["a",{"r":1}]])", "invalid length 2, expected struct EffectParamPatch with 3 elements"},
      {R"([["a"]])", "invalid length 1, expected struct EffectParamPatch with 3 elements"},
      {R"([["a",{"r":1},null,null]])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = patch(c.changes, g);
    ASSERT_FALSE(r) << c.changes;
    // Only a part of the message is compared, so the reader may put other text around it.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  EXPECT_EQ(*states.last_stack.data.lock_ignoring_poison()->items, mirror_before);
  // A null third member counts as given, so this is the accepted form of the first row. It still
  // uses g, because the refused arrays left the revision alone.
  EXPECT_TRUE(patch(R"([["a",{"r":1},null]])", g));
}

TEST_F(PatchCommands, ARefusedPatchLeavesTheRenderInFlightRunning) {
  const uint64_t g = full_render();
  auto gate = add_gate();
  // This is an ordinary render, not an export, so any newer generation would cancel it. Its
  // success at the end shows that the refused patches took none.
  auto running = invoke_async(dispatcher, "render_effect_stack", R"({"items":[],"scale":1})");
  gate->entered.get_future().wait();
  EXPECT_FALSE(patch(R"([{"layerId":"zz","params":{}}])", g));
  EXPECT_FALSE(patch(R"([{"layerId":"a","params":{}}])", g + 7));
  gate->release.set_value();
  auto r = running.get();
  EXPECT_TRUE(r) << r.error();
}

TEST_F(PatchCommands, NoMirrorYet) {
  // The fixture's states are new for each test, so nothing has been rendered and no generation,
  // not even 0, can match.
  EXPECT_EQ(patch(R"([{"layerId":"a","params":{}}])", 0).error(),
            "no rendered stack in mirror \u2014 full render required first");
}

// With the editor's own effect tables a text layer runs the real text effect, which sends
// its bounds through the render's application handle, from both render commands.
TEST(RenderCommandsText, ATextLayerSendsItsBoundsThroughTheEventSender) {
  // Fixed test fonts keep the measured bounds and the drawn pixels from depending on the fonts
  // installed.
  effects::testing::use_test_fonts();
  image::ImageStateManager images;
  ASSERT_TRUE(
      images.set_blank_canvas(64, 32, image::ColorSpace::Srgb, image::RgbaColor{1, 2, 3, 255}));
  RenderStates states;
  shell::Dispatcher dispatcher;
  std::mutex mutex;
  std::vector<std::string> bounds;
  RenderCommandServices services;
  services.send_event = [&](std::string_view event,
                            std::string_view payload) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex);
    // Progress events come through the same sender, so only the text bounds are kept.
    if (event == effects::kTextBoundsEvent) bounds.emplace_back(payload);
    return {};
  };
  register_render_commands(dispatcher, images, states, std::move(services));

  const qj::Value params{{"text", "Hi"}, {"fontFamily", "DejaVu Sans"}, {"fontSizePx", 16}};
  const effects::TextParameters text = *effects::parse_text_parameters(params);
  // Rebuilds by hand what the blank canvas holds, the color 1, 2, 3, 255 in every pixel, so the
  // text effect can be run directly for comparison.
  std::vector<uint8_t> canvas(64 * 32 * 4);
  for (size_t i = 0; i < canvas.size(); i += 4) {
    canvas[i] = 1;
    canvas[i + 1] = 2;
    canvas[i + 2] = 3;
    canvas[i + 3] = 255;
  }
  const auto drawn = effects::apply_text_effect(canvas, 64, 32, text, 1.0f);
  ASSERT_TRUE(drawn && drawn->measurement);
  // If no text were drawn, the frame would equal the canvas and the comparison below would prove
  // nothing.
  ASSERT_NE(drawn->frame, canvas);

  auto r =
      invoke(dispatcher, "render_effect_stack",
             R"({"items":)" + items_json({rt::effect("t", "text", params)}) + R"(,"scale":1})");
  ASSERT_TRUE(r) << r.error();
  const auto& bytes = *r->bytes;
  ASSERT_EQ(bytes.size(), 18u + 64 * 32 * 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()), drawn->frame);
  {
    // The lock is held in a block of its own. The sender takes the same mutex, so keeping it
    // during the next command would block that render for good.
    std::lock_guard lock(mutex);
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds[0], effects::text_bounds_payload("t", 64, 32, text, drawn->measurement));
  }

  // The patched render sends the bounds of the patched text: nothing to measure.
  auto patched = invoke(dispatcher, "update_effect_params",
                        R"({"changes":[{"layerId":"t","params":{"text":""}}],)"
                        R"("expectedGeneration":)" +
                            std::to_string(u64_at(bytes, 9)) + "}");
  ASSERT_TRUE(patched) << patched.error();
  std::lock_guard lock(mutex);
  ASSERT_EQ(bounds.size(), 2u);
  // A patch replaces the parameters as a whole, so the font and size sent before are gone and the
  // payload matches default parameters. Empty text has no measurement, and bounds are sent all the
  // same.
  EXPECT_EQ(bounds[1],
            effects::text_bounds_payload("t", 64, 32, effects::TextParameters{}, std::nullopt));
}

TEST(ParamPatch, PatchesEveryEffectWithTheIdButNotGroups) {
  // The id "x" occurs twice, once at the top and once inside a group, and a single call has to
  // reach both.
  std::vector<renderer::StackItem> items{rt::fill("x", 1, 1, 1),
                                         rt::group("g", {rt::fill("x", 2, 2, 2)})};
  EXPECT_TRUE(apply_param_patch(items, "x", qj::Value::object()));
  // The result is an empty object, so the patch replaces the old parameters and does not merge
  // with them.
  EXPECT_EQ(rt::as_effect(items[0]).parameters, qj::Value::object());
  auto& inner = std::get<renderer::GroupDescriptor>(items[1].value).children[0];
  EXPECT_EQ(rt::as_effect(inner).parameters, qj::Value::object());
  // "g" is the id of a group. Groups take no parameters, so nothing matches and the answer is
  // false.
  EXPECT_FALSE(apply_param_patch(items, "g", qj::Value::object()));
}

TEST(StackItemLabel, NamesOrKinds) {
  auto blank_effect = rt::effect("e", "bloom_mosh");
  // The no-break space counts as blank too, so this name falls back to the effect type, with the
  // underscore turned into a space and each word capitalized.
  rt::as_effect(blank_effect).name = " \u00a0 ";
  EXPECT_EQ(stack_item_label(blank_effect), "Bloom Mosh");
  EXPECT_EQ(stack_item_label(rt::effect("e", "glow")), "Glow");
  auto named = rt::group("g", {});
  std::get<renderer::GroupDescriptor>(named.value).name = "  My group ";
  // A name that is not blank is shown as it stands, outer spaces included.
  EXPECT_EQ(stack_item_label(named), "  My group ");
  EXPECT_EQ(stack_item_label(rt::group("g", {})), "Group");
  EXPECT_EQ(stack_item_label(rt::portal("p", renderer::PortalRole::output, "q")), "Portal Output");
}

TEST(RenderSwitches, ClearAndEnable) {
  RenderStates states;
  // 2 x 2 pixels of 4 bytes, hence 16.
  renderer::CachedFrame frame{std::make_shared<const std::vector<uint8_t>>(16), nullptr, 2, 2};
  states.cache.insert("k", frame);
  // The clearer stays registered for the rest of the process: it owns the count it keeps.
  auto cleared = std::make_shared<std::atomic<int>>(0);
  register_render_cache_clearer("test cache", [cleared]() -> std::expected<void, std::string> {
    ++*cleared;
    return {};
  });
  shell::Dispatcher dispatcher;
  register_render_switch_commands(dispatcher, states.cache, states.preview_warm);
  EXPECT_EQ(invoke(dispatcher, "set_cache_enabled", R"({"enabled":false})")->json, "null");
  EXPECT_FALSE(states.cache.is_enabled());
  // Switching the cache off keeps what it holds, and only a clearing removes entries.
  EXPECT_EQ(states.cache.entry_count(), 1u);
  ASSERT_TRUE(invoke(dispatcher, "clear_effect_cache", "{}"));
  EXPECT_EQ(states.cache.entry_count(), 0u);
  EXPECT_EQ(states.cache.total_bytes(), 0u);
  EXPECT_FALSE(states.cache.is_enabled());  // the flag is not touched
  EXPECT_EQ(cleared->load(), 1);
  ASSERT_TRUE(invoke(dispatcher, "clear_effect_cache", "{}"));  // twice is fine
  // Off and then on again, so the process-wide switch ends as later tests expect it.
  ASSERT_TRUE(invoke(dispatcher, "set_gpu_residency", R"({"enabled":false})"));
  EXPECT_FALSE(renderer::gpu_residency_enabled());
  ASSERT_TRUE(invoke(dispatcher, "set_gpu_residency", R"({"enabled":true})"));
  EXPECT_TRUE(renderer::gpu_residency_enabled());
  // An id that matches nothing is no error, whereas a missing itemId is refused just below.
  EXPECT_EQ(invoke(dispatcher, "invalidate_effect_cache", R"({"items":[],"itemId":"zz"})")->json,
            "null");
  EXPECT_FALSE(invoke(dispatcher, "invalidate_effect_cache", R"({"items":[]})"));
  // The number 1 is not taken for true.
  EXPECT_FALSE(invoke(dispatcher, "set_cache_enabled", R"({"enabled":1})"));
}

// The editor's walk services over a real asset store: an asset field of a real effect's plan
// reads the stored image (its digest as the descriptor); ids that are not stored or do not
// decode find nothing and the field is zero with the missing-asset warning.
TEST(AssetWalkServices, AssetFieldsReadTheStoredImageAndMissingOnesAreZero) {
  const quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // Two pixels of one grey, so any scaling of the image and its luminance both give 90 again.
  const std::vector<uint8_t> grey = {90, 90, 90, 255, 90, 90, 90, 255};
  auto meta = quorvane::assets::store_asset_bytes(store, *assets::encode_rgba_png(grey, 2, 1), "f.png");
  ASSERT_TRUE(meta.has_value()) << meta.error();
  // Four bytes of a PNG signature are no image, yet the store takes them with the stated size of 1
  // x 1. The failure comes only when the field is read.
  ASSERT_TRUE(quorvane::assets::insert_asset(store, "broken", {0x89, 'P', 'N', 'G'}, "b.png", "image/png", 1,
                                   1, false, {}));
  const renderer::WalkServices services = asset_walk_services(store);

  auto found = services.field_asset(meta->assetId);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->image->pixels, grey);
  EXPECT_EQ(found->descriptor, *quorvane::assets::asset_store_peek(store, meta->assetId));
  EXPECT_FALSE(services.field_asset("broken").has_value());
  EXPECT_FALSE(services.field_asset("absent").has_value());

  renderer::StackWalkContext ctx = rt::walk_context(nullptr, 4, 3);
  ctx.services = &services;
  const std::vector<uint8_t> frame(4 * 3 * 4, 255);
  for (const std::string id : {meta->assetId, std::string("broken")}) {
    renderer::EffectDescriptor shadow;
    shadow.id = "s";
    shadow.type = "long_shadow";
    shadow.enabled = true;
    // The field is stretched from 2 x 1 to the 4 x 3 frame, one byte for each pixel.
    shadow.parameters = json::Value{
        {"casterField",
         {{"source", {{"kind", "asset"}, {"assetId", id}, {"channel", "luminance"},
                      {"fit", "stretch"}}}}}};
    auto r = renderer::resolve_effect_fields(shadow, frame, 4, 3, ctx, nullptr, false);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The outer result reports errors, and the inner optional tells whether the effect had any
    // fields to resolve.
    ASSERT_TRUE(r->has_value());
    const bool stored = id == meta->assetId;
    // 4 x 3 = 12 bytes: all 90 for the stored image, and all 0 for the broken one, which adds a
    // warning and lets the effect go on.
    EXPECT_EQ((*r)->fields.at("casterField").bytes, std::vector<uint8_t>(12, stored ? 90 : 0));
    EXPECT_EQ((*r)->warnings.size(), stored ? 0u : 1u);
  }
}

// A translate effect that ends a walk with a target size (a self-contained group's child
// walk) is moved onto that size by the translate effect itself, not merely centred.
TEST(AssetWalkServices, TranslateEndingAWalkMovesTheFrameOntoTheTargetSize) {
  const quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  renderer::WalkServices services = asset_walk_services(store);
  // Only the dispatch is replaced by the one from the test services; the other services stay as
  // asset_walk_services made them.
  services.dispatch = rt::test_services().dispatch;
  renderer::StackWalkContext ctx = rt::walk_context(nullptr, 4, 3);
  ctx.services = &services;
  // Twice the frame in each direction, so a frame that was only centred would differ from one
  // moved by the effect.
  ctx.target_size = std::pair<uint32_t, uint32_t>{8, 6};
  const json::Value params = json::parse(
      R"({"transform":{"translate":{"x":0.25,"y":0.5},"rotate":0,"scale":{"x":1,"y":1},"anchor":{"x":0.5,"y":0.5}}})")
                                 .value();
  std::vector<uint8_t> frame(4 * 3 * 4);
  // Multiplying by 7 gives all 48 bytes different values even where they wrap past 255, so a shift
  // by a single pixel cannot go unnoticed.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
  const renderer::WalkFrame input{renderer::share_bytes(frame), 4, 3};
  auto walked = renderer::render_nested_stack_cached({rt::effect("t", "translate", params)}, input,
                                                     ctx, std::nullopt);
  ASSERT_TRUE(walked.has_value()) << walked.error();
  ASSERT_EQ(walked->width, 8u);
  ASSERT_EQ(walked->height, 6u);
  // The expected frame is made by calling the translate effect directly with both the input size
  // and the target size.
  auto want = effects::translate_layer(frame, 4, 3, 8, 6,
                                       effects::parse_translate_parameters(params).value());
  ASSERT_TRUE(want.has_value()) << want.error();
  EXPECT_EQ(*walked->bytes, *want);

  // `transform` is a number here, so the parameters cannot be read, and the walk must report that
  // error instead of falling back to centring the frame.
  const json::Value broken = json::parse(R"({"transform":7})").value();
  auto refused = renderer::render_nested_stack_cached({rt::effect("t", "translate", broken)}, input,
                                                      ctx, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Invalid translate parameters: ")) << refused.error();
}

// A 3D scene layer renders through the editor's walk services: with nothing to draw it is
// transparent (no GPU needed), and its errors reach the walk unchanged.
TEST(AssetWalkServices, SceneLayersRenderThroughTheSceneRenderer) {
  const renderer::WalkServices services = asset_walk_services(quorvane::assets::new_asset_store());
  // Calling an empty std::function would throw, so its presence is checked first.
  ASSERT_TRUE(services.render_scene3d);
  renderer::Scene3DDescriptor scene;
  scene.id = "scene";
  // The input is opaque white, so an answer of zeros shows that an empty scene does not pass its
  // input through.
  const std::vector<uint8_t> frame(4 * 3 * 4, 255);
  auto out = services.render_scene3d(scene, frame, 4, 3, 1.0f, nullptr);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->pixels, std::vector<uint8_t>(48, 0));
  EXPECT_EQ(out->width, 4u);
  // Four bytes where 4 x 3 x 4 = 48 are needed.
  const std::vector<uint8_t> short_field(4, 0);
  auto refused = services.render_scene3d(scene, frame, 4, 3, 1.0f, &short_field);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "scene3d field 4 bytes does not match 4x3 RGBA (48 bytes)");
  // The resident walk's form takes and gives GPU buffers, with the same checks.
  ASSERT_TRUE(services.render_scene3d_resident);
  // The buffer checks run only where a GPU context exists; elsewhere the test ends with the CPU
  // form checked.
  if (auto context = gpu::shared_gpu_context()) {
    const gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, frame);
    auto drawn = services.render_scene3d_resident(scene, input, 4, 3, 1.0f, nullptr);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    EXPECT_EQ(gpu::read_back_layer_buffer(**context, *drawn, drawn->size(), 4, 3),
              std::vector<uint8_t>(48, 0));
    const gpu::LayerBuffer short_buffer = gpu::upload_layer_buffer(**context, short_field);
    auto short_refused = services.render_scene3d_resident(scene, input, 4, 3, 1.0f, &short_buffer);
    ASSERT_FALSE(short_refused.has_value());
    // Comparing with the CPU error keeps the two forms to the same text.
    EXPECT_EQ(short_refused.error(), refused.error());
  }
}

// The walk's render scale reaches the scene renderer: 3D text sized in percent of the canvas
// covers as much of a half-size render at scale 0.5 as of the full render, on both walks.
TEST(AssetWalkServices, SceneLayersDrawTextAtTheRenderScale) {
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << "no GPU adapter";
  const renderer::WalkServices services = asset_walk_services(quorvane::assets::new_asset_store());
  renderer::Scene3DDescriptor scene;
  scene.id = "scene";
  scene.cameraId = "cam";
  // With a transparent background the alpha channel marks the text and nothing else.
  scene.environment.background = "transparent";
  auto scene_node = [](std::string id, std::string kind, std::string type,
                       std::string_view params) {
    renderer::Scene3DNode n;
    n.id = std::move(id);
    n.kind = std::move(kind);
    n.nodeType = std::move(type);
    n.enabled = true;
    n.parameters = json::parse(params).value();
    return n;
  };
  scene.children = {
      scene_node("cam", "camera", "orbitCamera", R"({"distance":2})"),
      scene_node("t", "object", "textMesh", R"({"text":"Hi","fontSizePx":40,"fontSizeUnit":"%"})")};
  // Measures from the first to the last column that holds a pixel more than half opaque. With none
  // it gives -1 - w + 1 = -w, a negative width that fails the size check below.
  auto covered_width = [](const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
    int x0 = int(w), x1 = -1;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (rgba[(size_t(y) * w + x) * 4 + 3] <= 127) continue;
        x0 = std::min(x0, int(x)), x1 = std::max(x1, int(x));
      }
    }
    return x1 - x0 + 1;
  };
  for (const bool resident : {false, true}) {
    SCOPED_TRACE(resident ? "resident walk" : "CPU walk");
    int widths[2] = {0, 0};
    // k = 1 renders 96 x 64 at scale 1, and k = 2 renders 48 x 32 at scale 0.5, so the text should
    // cover half as many columns.
    for (uint32_t k : {1u, 2u}) {
      const uint32_t w = 96 / k, h = 64 / k;
      const std::vector<uint8_t> frame(size_t(w) * h * 4, 0);
      const float scale = 1.0f / float(k);
      std::vector<uint8_t> drawn;
      if (resident) {
        auto out = services.render_scene3d_resident(
            scene, gpu::upload_layer_buffer(**context, frame), w, h, scale, nullptr);
        ASSERT_TRUE(out.has_value()) << out.error();
        drawn = gpu::read_back_layer_buffer(**context, *out, out->size(), w, h).value();
      } else {
        auto out = services.render_scene3d(scene, frame, w, h, scale, nullptr);
        ASSERT_TRUE(out.has_value()) << out.error();
        drawn = out->pixels;
      }
      widths[k - 1] = covered_width(drawn, w, h);
    }
    // Rules out a text that is missing or tiny in the full render, for which the comparison below
    // would mean little.
    EXPECT_GT(widths[0], 8);
    // One column in the small render counts as two after doubling, so 3 allows for rounding at the
    // edges but not for text that ignored the scale.
    EXPECT_NEAR(widths[1] * 2, widths[0], 3);
  }
}

}  // namespace
}  // namespace quorvane::commands
