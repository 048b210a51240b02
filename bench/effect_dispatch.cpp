// deps: qv_effects_core
// The dispatch frame's own cost: the type match (shortest and longest type, an umbrella
// sub-kind, an unknown type) and one whole call of a pass-through arm on a 1x1 frame, which
// includes the thread-state scope and the plan step.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"

namespace {

using namespace quorvane::effects;

std::expected<CpuArmResult, std::string> pass_arm(const CpuArmCall& c) {
  return CpuArmResult{CpuFrame{
      {c.request.pixels.begin(), c.request.pixels.end()}, c.request.width, c.request.height}};
}

// A table of the size the arms will have: every main type once, and forty umbrella rows.
std::vector<CpuEffectArm> make_table() {
  static const std::vector<std::string> subs = [] {
    std::vector<std::string> s;
    for (int i = 0; i < 40; ++i) s.push_back("sub_kind_" + std::to_string(i));
    return s;
  }();
  std::vector<CpuEffectArm> arms;
  for (std::string_view t :
       {"lut", "glow", "text", "crop", "image", "brush", "shape", "select", "particle", "translate",
        "resolution", "pixel_sort", "temporal_phosphor_persistence"}) {
    arms.push_back({t, "", &pass_arm});
  }
  for (const auto& s : subs) arms.push_back({"texture", s, &pass_arm});
  return arms;
}

void BM_SelectArm(benchmark::State& state, std::string type, quorvane::json::Value params) {
  auto arms = make_table();
  for (auto _ : state) {
    auto r = select_cpu_arm(type, params, arms);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK_CAPTURE(BM_SelectArm, shortest, std::string("lut"), quorvane::json::Value::object());
BENCHMARK_CAPTURE(BM_SelectArm, longest, std::string("temporal_phosphor_persistence"),
                  quorvane::json::Value::object());
BENCHMARK_CAPTURE(BM_SelectArm, umbrella_last_row, std::string("texture"),
                  quorvane::json::Value{{"effectType", "sub_kind_39"}});
BENCHMARK_CAPTURE(BM_SelectArm, unknown, std::string("unknown_kind"),
                  quorvane::json::Value::object());

void BM_DispatchPassThrough(benchmark::State& state) {
  auto arms = make_table();
  DispatchServices services{nullptr, nullptr, arms, {}};
  std::vector<uint8_t> px(4, 128);
  quorvane::json::Value params = quorvane::json::Value::object();
  DispatchRequest req;
  req.effect_type = "translate";
  req.pixels = px;
  req.width = req.height = 1;
  req.parameters = &params;
  req.effect_id = "effect-1";
  for (auto _ : state) {
    auto r = dispatch_effect(req, services);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DispatchPassThrough);

}  // namespace
