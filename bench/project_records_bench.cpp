// deps: qv_project
// Reading the project's timeline and control bindings, side by side in one run: a generated
// document of 300 tracks of 300 keyframes, 500 preset instances with MIDI and OSC inputs and
// 2,000 control bindings (about 20 MB of indented manifest text):
//   - the records read from the text, against the engine's raw parse of the same text into a
//     JSON value and against nlohmann-json's own parse of it (goal: within 1.3x of the
//     engine's raw parse);
//   - the records read from a borrowed JSON value, against one deep copy of that value (goal:
//     within 1.5x of the copy).
// QV_BENCH_SMOKE=1 shrinks the document for the smoke run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "json/record.h"
#include "project/timeline.h"

namespace {

namespace qj = quorvane::json;
namespace qp = quorvane::project;

// Groups the two parts under test into one root object, so a single read call covers both.
struct TimelineAndBindings {
  qp::AnimationProject animation;
  std::vector<qp::ControlBinding> controlBindings;
};
// The tag parameter carries the struct's type, so argument-dependent lookup can find this overload
// from within the JSON templates; it has to stay in the struct's namespace. The description is
// built once and returned by reference. required() applies to the field named just before it,
// animation.
const auto& describe(qj::tag<TimelineAndBindings>) {
  static const auto desc = qj::record<TimelineAndBindings>("TimelineAndBindings")
                               .field("animation", &TimelineAndBindings::animation)
                               .required()
                               .field("controlBindings", &TimelineAndBindings::controlBindings);
  return desc;
}

// Varies the upper bound from 1 to 7 and the two flags on separate cycles, so neighbouring records
// differ. range(9) gives 0 to 3 with the flags true and false.
qp::ControlNumericRange range(size_t i) {
  return {0.0, 1.0 + static_cast<double>(i % 7), i % 3 == 0, i % 5 == 0};
}

// Fills the records from index arithmetic alone, so every run reads the same text. The different
// moduli spread optional fields unevenly, which makes the reader meet both present and absent
// members.
TimelineAndBindings generate() {
  const bool small = quorvane::bench::smoke();
  const size_t tracks = small ? 10 : 300, keyframes = small ? 10 : 300;
  const size_t instances = small ? 10 : 500, bindings = small ? 20 : 2000;
  TimelineAndBindings d;
  auto& a = d.animation;
  a.id = "timeline-1";
  a.name = "Main timeline";
  a.duration = 30;
  a.frameRate = 30;
  a.createdAt = "2026-12-19T10:00:00.000Z";
  a.updatedAt = "2026-12-19T11:00:00.000Z";
  static const char* const easings[] = {"linear", "ease-in", "ease-out", "ease-in-out", "step",
                                        "custom"};
  for (size_t t = 0; t < tracks; ++t) {
    qp::AnimationTrack track;
    track.id = "track-" + std::to_string(t);
    track.effectId = "effect-" + std::to_string(t % 40);
    track.parameterPath = "parameters.amount" + std::to_string(t % 9);
    for (size_t k = 0; k < keyframes; ++k) {
      qp::Keyframe kf;
      kf.id = track.id + "-k" + std::to_string(k);
      if (k % 4 == 0) kf.name = "Key " + std::to_string(k);
      kf.timestamp = static_cast<double>(k) / 10.0;
      // Every fifth value is an integer and the others are fractions, so both number forms occur:
      // keyframe 10 holds 10 and keyframe 7 holds 0.007.
      kf.value = k % 5 == 0 ? qj::Value(static_cast<uint64_t>(k)) : qj::Value(0.001 * k);
      kf.interpolation = easings[k % 6];
      // Remainder 5 is the index of "custom" in easings, so exactly the custom keyframes carry a
      // curve. Reordering or extending that table means changing this test too.
      if (k % 6 == 5) kf.bezier = std::array<double, 4>{0.25, 0.1, 0.25, 1.0};
      // The wrap keeps the id within the presets generated below, in smoke runs as well.
      if (k % 3 == 0) kf.presetInstanceId = "preset-" + std::to_string(k % instances);
      kf.disabled = k % 17 == 0;
      track.keyframes.push_back(std::move(kf));
    }
    a.tracks.push_back(std::move(track));
  }
  for (size_t i = 0; i < instances; ++i) {
    qp::PresetInstance p;
    p.id = "preset-" + std::to_string(i);
    p.name = "Handheld " + std::to_string(i);
    p.trackId = "track-" + std::to_string(i % tracks);
    p.presetType = "handheld";
    p.parameters = {{"amplitude", 0.5}, {"frequency", 2}, {"seed", static_cast<uint64_t>(i)}};
    p.startTime = static_cast<double>(i % 30);
    p.endTime = p.startTime + 1.5;
    p.baselineValue = 0.25;
    p.overflow = "clamp";
    p.loop = i % 2 == 0;
    qp::MidiInputConfiguration midi;
    // Built by parsing a small JSON object, with the number wrapped to 0 to 127: preset 200 gets
    // 72. The bindings further down parse their MIDI source from an array instead, so the two
    // shapes are not interchangeable here.
    midi.source = qj::from_text<qp::MidiInputSource>(
                      R"({"mode":"relative","channel":1,"message":"cc","number":)" +
                      std::to_string(i % 128) + R"(,"sensitivity":0.5})")
                      .value();
    midi.range = range(i);
    p.midiInput = midi;
    // Uses the next index for its range, so the OSC and MIDI inputs of one preset do not share the
    // same bounds.
    p.oscInput = qp::OscInputConfiguration{qp::ControlOscSource{"/fader/" + std::to_string(i)},
                                           {0, 127},
                                           range(i + 1)};
    // One number and one string, so both kinds of choice are read.
    p.controlValueOptions = std::vector<qp::ControlChoiceValue>{{1.0}, {std::string("two")}};
    p.parameterRange = qp::PresetParameterRange{0.0, 1.0};
    p.timelineGroupId = "group-" + std::to_string(i % 12);
    d.animation.presetInstances.push_back(std::move(p));
  }
  for (size_t i = 0; i < bindings; ++i) {
    qp::ControlBinding b;
    b.id = "binding-" + std::to_string(i);
    b.enabled = i % 9 != 0;
    if (i % 4 == 0) {
      // The cast is unchecked and relies on TransportAction having values 0 to 8. Because 4 and 9
      // share no factor, a full run reaches all nine: bindings 0, 4, 8 and 12 give 0, 4, 8 and 3.
      b.target.value = qp::TransportTarget{static_cast<qp::TransportAction>(i % 9)};
    } else {
      b.target.value = qp::ParameterTarget{"effect-" + std::to_string(i % 40),
                                           "parameters.amount", std::nullopt};
    }
    b.range = range(i);
    // Each binding gets exactly one source. Multiples of four are even, so transport targets
    // always come with MIDI; OSC appears only on parameter targets.
    if (i % 2 == 0) {
      b.midi = qj::from_text<qp::ControlMidiSource>(R"(["absolute",0,"cc",)" +
                                                     std::to_string(i % 128) + "]")
                   .value();
    } else {
      b.osc = qp::ControlOscSource{"/control/" + std::to_string(i)};
    }
    d.controlBindings.push_back(std::move(b));
  }
  return d;
}

// Generates and serializes once, then keeps only the text. The input is thus written from the same
// record description that the benchmarks read it back with.
const std::string& document_text() {
  static const std::string text = qj::to_text(generate(), qj::Layout::indented);
  return text;
}
// Parsed from document_text(), so the value benchmarks work on the same content as the text ones.
const qj::Value& document_value() {
  static const qj::Value value = qj::parse(document_text()).value();
  return value;
}

void BM_RecordsFromText(benchmark::State& state) {
  // Fetching the text before the loop keeps its generation out of the timing.
  const std::string& text = document_text();
  for (auto _ : state) {
    auto r = qj::from_text<TimelineAndBindings>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_RecordsFromText)->Unit(benchmark::kMillisecond);

void BM_EngineParseToValue(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto v = qj::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EngineParseToValue)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_RecordsFromBorrowedValue(benchmark::State& state) {
  // The value is taken by const reference and read again in each iteration, so no copy of it is
  // made here and the comparison with BM_DeepCopyOfValue holds.
  const qj::Value& value = document_value();
  for (auto _ : state) {
    auto r = qj::from_value<TimelineAndBindings>(value);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // No text is read in this loop; the text's size is used so that the rate can be set beside those
  // of the parsing benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_RecordsFromBorrowedValue)->Unit(benchmark::kMillisecond);

void BM_DeepCopyOfValue(benchmark::State& state) {
  const qj::Value& value = document_value();
  for (auto _ : state) {
    // The copy lives for one iteration, so the time includes freeing it as well as making it, just
    // as the record benchmark includes destroying its result.
    qj::Value copy = value;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_DeepCopyOfValue)->Unit(benchmark::kMillisecond);

}  // namespace
