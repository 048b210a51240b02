// deps: qv_renderer
// The layer stack model on a generated stack of 10,000 items (effects with parameters, some
// with masks and channel opacity, groups of children, portals and 3D scenes): reading it
// from the manifest text, from a command's JSON value and from buffered content, and
// writing it as compact text, indented text and a JSON value. Goal: reading and writing
// (text) each under 20 ms.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <string>
#include <vector>

#include "renderer/stack/stack_items.h"

namespace {

namespace qj = quorvane::json;
namespace r = quorvane::renderer;

constexpr size_t kItems = 10000;

std::string effect_item(size_t i, bool masked) {
  std::string id = std::to_string(i);
  std::string s = R"({"kind":"effect","id":"fx-)" + id + R"(","type":"blur","enabled":true,)" +
                  R"("parameters":{"radius":)" + std::to_string(i % 17) +
                  R"(.5,"quality":"high","mix":0.75,"points":[1,2,3]},"order":)" + id +
                  R"(,"blendMode":"screen","opacity":0.8,"name":"Effect )" + id + '"';
  if (masked) {
    s += R"(,"channelOpacity":{"red":1,"green":0.5,"blue":1,"alpha":1},"mask":{"id":"mask-)" + id +
         R"(","children":[{"kind":"effect","id":"mfx-)" + id +
         R"(","type":"gradient","enabled":true,"parameters":{"angle":45},"order":0}],)"
         R"("source":"image","interpretation":"alpha"})";
  }
  return s + "}";
}

// Items in all, counting children; every 25th top-level item is a group of 8 effects, every
// 100th a portal and every 500th a 3D scene.
std::string generated_stack() {
  std::string s = "[";
  size_t count = 0;
  for (size_t top = 0; count < kItems; ++top) {
    if (top > 0) s += ',';
    std::string id = std::to_string(top);
    if (top % 500 == 499) {
      s +=
          R"({"kind":"scene3d","id":"scene-)" + id + R"(","name":"Scene","order":)" + id +
          R"(,"cameraId":"cam","render":{"msaaSamples":4},"environment":{"background":"solid"},)"
          R"("children":[{"id":"cam","kind":"camera","nodeType":"perspective","name":"Camera",)"
          R"("order":0,"parameters":{"fov":50}},{"id":"m","kind":"material","nodeType":"pbrMaterial",)"
          R"("name":"Mat","order":1,"parameters":{"baseColor":"#ff8800","roughness":0.4}}]})";
      ++count;
    } else if (top % 100 == 99) {
      s += R"({"kind":"portal","id":"portal-)" + id + R"(","role":"output","pairId":"pair-)" + id +
           R"(","name":"Portal","enabled":true,"order":)" + id + R"(,"colorId":"blue"})";
      ++count;
    } else if (top % 25 == 24) {
      s += R"({"kind":"group","id":"group-)" + id + R"(","name":"Group","enabled":true,"order":)" +
           id + R"(,"selfContained":true,"resolutionSource":"canvas","children":[)";
      ++count;
      for (size_t c = 0; c < 8 && count < kItems; ++c, ++count) {
        if (c > 0) s += ',';
        s += effect_item(top * 100 + c, false);
      }
      s += "]}";
    } else {
      s += effect_item(top, top % 10 == 3);
      ++count;
    }
  }
  return s + "]";
}

// Releases an iteration's result outside the timed region and lets the allocator coalesce
// its many small blocks there (glibc does so at the next large request, which would
// otherwise fall into the next timed region), so each iteration starts from a settled heap.
template <class T>
void settle(benchmark::State& state, T& result) {
  state.PauseTiming();
  result = T{};
  void* large = std::malloc(64 << 10);
  benchmark::DoNotOptimize(large);
  std::free(large);
  state.ResumeTiming();
}

const std::string& stack_text() {
  static const std::string text = generated_stack();
  return text;
}

void BM_ReadFromText(benchmark::State& state) {
  const std::string& text = stack_text();
  for (auto _ : state) {
    auto items = r::stack_items_from_text(text);
    if (!items) state.SkipWithError(items.error().c_str());
    benchmark::DoNotOptimize(items);
    settle(state, items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFromText)->Unit(benchmark::kMillisecond);

void BM_ReadFromBorrowedValue(benchmark::State& state) {
  const qj::Value value = qj::Value::parse(stack_text());
  for (auto _ : state) {
    auto items = r::stack_items_from_value(value);
    if (!items) state.SkipWithError(items.error().c_str());
    benchmark::DoNotOptimize(items);
    settle(state, items);
  }
}
BENCHMARK(BM_ReadFromBorrowedValue)->Unit(benchmark::kMillisecond);

void BM_ReadFromContent(benchmark::State& state) {
  const qj::Content content = *qj::parse_content(stack_text());
  for (auto _ : state) {
    auto items = r::stack_items_from_content(content);
    if (!items) state.SkipWithError(items.error().c_str());
    benchmark::DoNotOptimize(items);
    settle(state, items);
  }
}
BENCHMARK(BM_ReadFromContent)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  const auto items = *r::stack_items_from_text(stack_text());
  for (auto _ : state) {
    auto text = r::serialize_stack_items(items);
    benchmark::DoNotOptimize(text);
    settle(state, text);
  }
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WriteIndented(benchmark::State& state) {
  const auto items = *r::stack_items_from_text(stack_text());
  for (auto _ : state) {
    auto text = r::serialize_stack_items(items, qj::Layout::indented);
    benchmark::DoNotOptimize(text);
    settle(state, text);
  }
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

void BM_WriteValue(benchmark::State& state) {
  const auto items = *r::stack_items_from_text(stack_text());
  for (auto _ : state) {
    auto value = r::stack_items_to_json_value(items);
    benchmark::DoNotOptimize(value);
    settle(state, value);
  }
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond);

}  // namespace
