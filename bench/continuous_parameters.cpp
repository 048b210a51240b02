// deps: qv_live qv_effects_mask
// Live edits and mask kernels. A batch of 512 continuous parameter changes applied in place
// (through the batch's target index, and searched change by change) to a generated live
// stack of 1,000 items (effects, masked effects, groups, 3D scenes with mesh
// nodes), against one deep copy of every parameter value of that stack (the copy a rebuild
// of the route would start from); goal: the batch in at most half the copy's time. The alpha
// and threshold mask kernels on a 3840 x 2160 frame against a memcpy of the mask; goal within
// 1.5x of it. Every iteration writes values that no earlier iteration used.
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "effects/mask/mask_pipeline.h"
#include "live/continuous_parameters.h"

namespace {

namespace live = quorvane::live;
namespace qj = quorvane::json;
namespace rd = quorvane::renderer;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

constexpr size_t kStackItems = 1000;
constexpr size_t kBatch = 512;

qj::Value effect_parameters(size_t k) {
  return qj::Value::parse(R"({"amount":0.5,"radius":4,"angle":30,"color":"#ffffff",
      "blendMode":"normal","invert":false,"stops":[[0,0.1],[0.5,0.4],[1,0.9]],
      "center":{"x":0.5,"y":0.5},"seed":)" + std::to_string(k) + "}");
}

qj::Value node_parameters() {
  return qj::Value::parse(R"({"translateX":0,"translateY":0,"translateZ":0,"rotationX":0,
      "rotationY":0,"rotationZ":0,"scale":1,"scaleX":1,"scaleY":1,"scaleZ":1,"opacity":1,
      "primitive":"cube","material":{"roughness":0.5,"metalness":0,"color":"#808080"}})");
}

struct Generated {
  std::vector<rd::StackItem> items;
  std::vector<std::string> effect_ids;  // every effect, in depth-first order
  std::vector<std::string> node_ids;    // every mesh node
  size_t count = 0;                     // stack items, nested ones included
};

rd::StackItem effect(Generated& g, std::string type = "blur") {
  rd::EffectDescriptor e;
  e.id = "fx-" + std::to_string(g.count++);
  e.type = std::move(type);
  e.enabled = true;
  e.parameters = effect_parameters(g.count);
  g.effect_ids.push_back(e.id);
  return rd::StackItem{std::move(e)};
}

rd::MaskGroup mask_of(Generated& g, size_t effects) {
  rd::MaskGroup m;
  m.id = "mask-" + std::to_string(g.count);
  for (size_t i = 0; i < effects; ++i) m.children.push_back(effect(g, "noise"));
  return m;
}

// Blocks of 13 items: five effects, an effect with a mask of two, a group of three with a
// mask of one, a temporal effect and a 3D scene of four mesh nodes and a light.
Generated generate_stack() {
  Generated g;
  while (g.count < kStackItems) {
    for (int i = 0; i < 5; ++i) g.items.push_back(effect(g));
    {
      rd::StackItem masked = effect(g, "glow");
      std::get<rd::EffectDescriptor>(masked.value).mask = mask_of(g, 2);
      g.items.push_back(std::move(masked));
    }
    {
      rd::GroupDescriptor group;
      group.id = "group-" + std::to_string(g.count++);
      for (int i = 0; i < 3; ++i) group.children.push_back(effect(g, "vignette"));
      group.mask = mask_of(g, 1);
      g.items.push_back(rd::StackItem{std::move(group)});
    }
    g.items.push_back(effect(g, "temporal_feedback_warp"));
    g.effect_ids.pop_back();  // not a continuous target
    {
      rd::Scene3DDescriptor scene;
      scene.id = "scene-" + std::to_string(g.count++);
      for (int i = 0; i < 4; ++i) {
        rd::Scene3DNode n;
        n.id = scene.id + "-mesh-" + std::to_string(i);
        n.kind = "object";
        n.nodeType = "primitiveMesh";
        n.parameters = node_parameters();
        g.node_ids.push_back(n.id);
        scene.children.push_back(std::move(n));
      }
      rd::Scene3DNode light;
      light.id = scene.id + "-light";
      light.kind = "light";
      light.nodeType = "pointLight";
      light.parameters = qj::Value::parse(R"({"intensity":1})");
      scene.children.push_back(std::move(light));
      g.items.push_back(rd::StackItem{std::move(scene)});
    }
  }
  return g;
}

void collect_parameters(const std::vector<rd::StackItem>& items, std::vector<qj::Value>& out);

void collect_mask(const std::optional<rd::MaskGroup>& mask, std::vector<qj::Value>& out) {
  if (mask) collect_parameters(mask->children, out);
}

// The deep copy of every parameter value of the stack, in depth-first order.
void collect_parameters(const std::vector<rd::StackItem>& items, std::vector<qj::Value>& out) {
  for (const rd::StackItem& item : items) {
    if (const auto* e = std::get_if<rd::EffectDescriptor>(&item.value)) {
      out.push_back(e->parameters);
      collect_mask(e->mask, out);
    } else if (const auto* g = std::get_if<rd::GroupDescriptor>(&item.value)) {
      collect_parameters(g->children, out);
      collect_mask(g->mask, out);
    } else if (const auto* s = std::get_if<rd::Scene3DDescriptor>(&item.value)) {
      for (const rd::Scene3DNode& n : s->children) out.push_back(n.parameters);
      collect_mask(s->mask, out);
    } else {
      collect_mask(std::get<rd::PortalDescriptor>(item.value).mask, out);
    }
  }
}

// 512 targets spread over the stack: about one effect in two and one mesh node in three.
std::vector<live::ContinuousParameterChange> make_batch(const Generated& g) {
  std::vector<live::ContinuousParameterChange> batch;
  const size_t nodes = kBatch / 4;
  for (size_t i = 0; i < nodes; ++i) {
    batch.push_back({g.node_ids[i * g.node_ids.size() / nodes], node_parameters()});
  }
  for (size_t i = 0; batch.size() < kBatch; ++i) {
    const size_t k = i * g.effect_ids.size() / (kBatch - nodes);
    batch.push_back({g.effect_ids[k], effect_parameters(0)});
  }
  return batch;
}

// New numbers for every change: iteration `round` writes values no earlier round wrote.
void stamp(std::vector<live::ContinuousParameterChange>& batch, uint64_t round) {
  for (size_t i = 0; i < batch.size(); ++i) {
    const double v = static_cast<double>(round * kBatch + i);
    qj::Value& p = batch[i].parameters;
    if (p.contains("translateX")) {
      p["translateX"] = v;
      p["rotationZ"] = -v;
    } else {
      p["amount"] = v;
      p["stops"][1][1] = v;
      p["center"]["x"] = v;
    }
  }
}

void BM_ContinuousBatch(benchmark::State& state) {
  Generated g = generate_stack();
  std::vector<live::ContinuousParameterChange> batch = make_batch(g);
  uint64_t round = 0;
  size_t applied = 0;
  for (auto _ : state) {
    stamp(batch, ++round);
    const live::ContinuousTargets targets(g.items);
    for (const auto& change : batch) {
      const auto r = targets.apply(change);
      if (!r || !*r) state.SkipWithError("a change was not applied");
      applied += r.value_or(false);
    }
  }
  state.counters["items"] = static_cast<double>(g.count);
  state.counters["changes"] = static_cast<double>(batch.size());
  benchmark::DoNotOptimize(applied);
}
BENCHMARK(BM_ContinuousBatch)->Unit(benchmark::kMicrosecond)->Iterations(iterations(400));

// The same batch with every change searched for in the tree on its own.
void BM_ContinuousBatchSearched(benchmark::State& state) {
  Generated g = generate_stack();
  std::vector<live::ContinuousParameterChange> batch = make_batch(g);
  uint64_t round = 0;
  for (auto _ : state) {
    stamp(batch, ++round);
    for (const auto& change : batch) {
      const auto r = live::apply_continuous_parameter_change(g.items, change);
      if (!r || !*r) state.SkipWithError("a change was not applied");
    }
  }
}
BENCHMARK(BM_ContinuousBatchSearched)->Unit(benchmark::kMicrosecond)->Iterations(iterations(400));

void BM_StackParameterCopy(benchmark::State& state) {
  Generated g = generate_stack();
  std::vector<qj::Value> copy;
  uint64_t round = 0;
  qj::Value& first = std::get<rd::EffectDescriptor>(g.items.front().value).parameters;
  for (auto _ : state) {
    first["amount"] = static_cast<double>(++round);
    copy.clear();
    collect_parameters(g.items, copy);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["values"] = static_cast<double>(copy.size());
}
BENCHMARK(BM_StackParameterCopy)->Unit(benchmark::kMicrosecond)->Iterations(iterations(400));

size_t pixels() { return size_t{dimension(3840)} * dimension(2160); }

const std::vector<uint8_t>& rgba() {
  static const std::vector<uint8_t> f =
      quorvane::bench::photo_like_frame(dimension(3840), dimension(2160));
  return f;
}

// A byte of the source changed to the round's value, at a place that moves every round.
void touch(std::vector<uint8_t>& bytes, uint64_t round) {
  bytes[(round * 1000003u) % bytes.size()] = static_cast<uint8_t>(round);
}

void BM_MaskFromAlphaKernel(benchmark::State& state) {
  std::vector<uint8_t> frame = rgba();
  std::vector<uint8_t> mask(pixels());
  uint64_t round = 0;
  for (auto _ : state) {
    touch(frame, ++round);
    quorvane::effects::mask_from_alpha_kernel(mask, frame);
    benchmark::DoNotOptimize(mask.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mask.size()));
}
BENCHMARK(BM_MaskFromAlphaKernel)->Unit(benchmark::kMillisecond)->Iterations(iterations(200));

void BM_ThresholdMaskKernel(benchmark::State& state) {
  std::vector<uint8_t> src(pixels());
  for (size_t i = 0; i < src.size(); ++i) src[i] = rgba()[4 * i];
  std::vector<uint8_t> out(src.size());
  uint64_t round = 0;
  for (auto _ : state) {
    ++round;
    touch(src, round);
    quorvane::effects::threshold_mask_kernel(out, src, static_cast<uint8_t>(round));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ThresholdMaskKernel)->Unit(benchmark::kMillisecond)->Iterations(iterations(200));

void BM_MaskMemcpy(benchmark::State& state) {
  std::vector<uint8_t> src(pixels());
  for (size_t i = 0; i < src.size(); ++i) src[i] = rgba()[4 * i + 3];
  std::vector<uint8_t> out(src.size());
  uint64_t round = 0;
  for (auto _ : state) {
    touch(src, ++round);
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_MaskMemcpy)->Unit(benchmark::kMillisecond)->Iterations(iterations(200));

}  // namespace

BENCHMARK_MAIN();
