// deps: qv_effects_pixel_sort
// Reading a full pixel sort parameter record (all 101 keys, two colour stops) 10^5 times:
// from a JSON object, from the array form, from JSON text, and the stack renderer's
// residency check (a read plus the lane's gate, with the lane switched off).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/pixel_sort/pixel_sort_parameters.h"

namespace {

using namespace quorvane::effects;
namespace qj = quorvane::json;

// Every field given, with a value other than its default.
PixelSortParameters full_record() {
  PixelSortParameters p;
  // The described field list drives this loop and also the order in array_form, so both forms
  // carry the same values.
  const auto& fields = describe(qj::tag<PixelSortParameters>{}).info().fields;
  qj::Value object = qj::to_value(p);
  size_t i = 0;
  for (const auto& f : fields) {
    qj::Value& v = object[f.key];
    // Floats are tested before general numbers because is_number holds for them too. The field at
    // index 2 becomes 2.25 if it is a float or null, 2 if an integer and "value2" if a string.
    // Arrays and objects match no branch and keep their defaults.
    if (v.is_number_float() || v.is_null()) {
      v = static_cast<double>(i) + 0.25;
    } else if (v.is_number()) {
      v = i;
    } else if (v.is_string()) {
      v = "value" + std::to_string(i);
    } else if (v.is_boolean()) {
      v = true;
    }
    // The index advances for skipped fields too, so a value shows its field's position.
    ++i;
  }
  // The stops are set by hand, one as an object and one as a positional array, so that reading
  // covers both spellings.
  object["stops"] =
      qj::parse(R"([{"position":0,"color":"#102030"},[1,"#ffeedd",0.5,"smooth"]])").value();
  return qj::from_value<PixelSortParameters>(object).value();
}

const qj::Value& object_form() {
  // Built on the first call and shared afterwards; the benchmarks take the reference before their
  // loops, which keeps this work out of the timing.
  static const qj::Value v = qj::to_value(full_record());
  return v;
}

const qj::Value& array_form() {
  static const qj::Value v = [] {
    qj::Value a = qj::Value::array();
    const qj::Value& o = object_form();
    // Values are positional here, so they must follow the described order exactly, with no key to
    // identify them.
    for (const auto& f : describe(qj::tag<PixelSortParameters>{}).info().fields) {
      a.push_back(o.at(f.key));
    }
    return a;
  }();
  return v;
}

void BM_PixelSortFromObject(benchmark::State& state) {
  const qj::Value& v = object_form();
  for (auto _ : state) {
    auto r = parse_pixel_sort_parameters(v);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PixelSortFromObject)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_PixelSortFromArray(benchmark::State& state) {
  const qj::Value& v = array_form();
  for (auto _ : state) {
    auto r = parse_pixel_sort_parameters(v);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PixelSortFromArray)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_PixelSortFromText(benchmark::State& state) {
  // Serialised once before the loop; the timed part is both the JSON parse and the read into the
  // record.
  const std::string text = qj::to_text(full_record());
  for (auto _ : state) {
    auto r = qj::from_text<PixelSortParameters>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PixelSortFromText)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_PixelSortResidencyCheck(benchmark::State& state) {
  // Clearing both variables before the loop keeps the caller's environment from changing which
  // path is timed. The change lasts for the rest of the process.
  unsetenv("TROSSENIK_ENABLE_GPU_FULL_IMAGE");
  unsetenv("TROSSENIK_PIXEL_SORT_GPU_TRACE_DEBUG");
  const qj::Value& v = object_form();
  // Only the time matters here: the answer is kept from being optimised away but is not checked.
  for (auto _ : state) benchmark::DoNotOptimize(pixel_sort_can_run_resident(v));
}
BENCHMARK(BM_PixelSortResidencyCheck)->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
