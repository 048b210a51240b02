// deps: qv_project
// The whole project document, side by side in one run, on a generated project of 1,000
// layers (effects of about 30 parameters, groups with masks, 3D scenes with nodes), 200
// tracks of 200 keyframes, 200 preset instances, 500 control bindings and 100 media assets:
//   - reading its manifest.json into the record, against the engine's raw parse of the same
//     bytes into a JSON value and nlohmann-json's parse (goal: within 1.25x of the raw parse);
//   - writing it compact and indented, against nlohmann-json's dump of the same document held
//     as an ordered_json, and against a memcpy of the written bytes (goals: no slower than
//     the dump, within 4x of the memcpy);
//   - the JSON-value form of the support request (goal: within 2x of the compact writer).
// QV_BENCH_SMOKE=1 shrinks the document for the smoke run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "project/project_document.h"
#include "project/project_value.h"

namespace {

namespace qj = quorvane::json;
namespace qp = quorvane::project;
namespace qr = quorvane::renderer;

// Joins prefix and number into an id or label, as in n("effect-", 3) giving "effect-3". Layers,
// tracks, presets and bindings refer to each other by these strings, so a prefix changed in one
// builder must change wherever another builds the same id.
std::string n(const char* prefix, size_t i) {
  return prefix + std::to_string(i);
}

// Builds an effect whose content depends on i alone, so each run times the same document. Its 30
// parameters mix kinds: six strings, four booleans and twenty numbers.
qr::StackItem effect(size_t i) {
  qr::EffectDescriptor e;
  e.id = n("effect-", i);
  e.type = i % 2 ? "gaussianBlur" : "colorAdjust";
  e.enabled = i % 11 != 0;
  e.parameters = qj::Value::object();
  for (size_t p = 0; p < 30; ++p) {
    const std::string key = n("param", p);
    // The order of these tests decides the overlap: 0 is divisible by both 5 and 7 and becomes a
    // string, so the booleans are only param7, param14, param21 and param28. For i = 3, param1 is
    // 0.01 * (3 + 1) = 0.04.
    if (p % 5 == 0)
      e.parameters[key] = n("mode-", p);
    else if (p % 7 == 0)
      e.parameters[key] = p % 2 == 0;
    else
      e.parameters[key] = 0.01 * static_cast<double>(i + p);
  }
  e.order = static_cast<int32_t>(i);
  e.opacity = 0.75f;
  e.name = n("Effect ", i);
  return {e};
}

// Takes the children by value so that the caller can move its vector in and no effect is copied on
// the way into the group.
qr::StackItem group(size_t i, std::vector<qr::StackItem> children) {
  qr::GroupDescriptor g;
  g.id = n("group-", i);
  g.name = n("Group ", i);
  g.enabled = true;
  g.order = static_cast<int32_t>(i);
  qr::MaskGroup mask;
  mask.id = n("mask-", i);
  // The offset keeps the mask's effect apart from the layer effects, whose indices stay below
  // 1,000: group 10 gets a mask holding effect-100010.
  mask.children.push_back(effect(i + 100000));
  g.mask = std::move(mask);
  g.children = std::move(children);
  return {g};
}

// A scene is twelve nodes: node 0 is the camera and the other eleven are boxes. The id of node 0
// must stay equal to cameraId, which names it.
qr::StackItem scene(size_t i) {
  qr::Scene3DDescriptor s;
  s.id = n("scene-", i);
  s.name = n("Scene ", i);
  s.cameraId = "camera";
  for (size_t k = 0; k < 12; ++k) {
    qr::Scene3DNode node;
    node.id = k == 0 ? "camera" : n("node-", k);
    node.kind = k == 0 ? "camera" : "mesh";
    node.nodeType = k == 0 ? "perspectiveCamera" : "box";
    node.name = n("Node ", k);
    node.parameters = qj::Value::object();
    node.parameters["position"] = {0.5 * static_cast<double>(k), 1.0, -2.0};
    node.parameters["scale"] = 1.25;
    s.children.push_back(std::move(node));
  }
  return {s};
}

// Indices divisible by 3 become video and the rest images, so asset(0), used as the primary media,
// is a video. Only videos carry a duration and a frame rate.
qp::MediaAsset asset(size_t i) {
  qp::MediaAsset a;
  a.type = i % 3 ? qp::MediaKind::image : qp::MediaKind::video;
  a.referenceType = qp::MediaReferenceType::relative;
  a.path = n("media/asset-", i) + ".png";
  a.filename = n("asset-", i) + ".png";
  a.mimeType = "image/png";
  a.dimensions = {1920, 1080};
  a.checksum = "0123456789abcdef0123456789abcdef";
  if (a.type == qp::MediaKind::video) {
    a.duration = 12.5;
    a.frameRate = 30;
  }
  return a;
}

// Builds the whole document from fixed counts and index arithmetic, with no random input or clock,
// so results from separate runs refer to identical bytes. The smoke sizes still reach every branch
// of the layer loop.
qp::QuorvaneProject generate() {
  const bool small = quorvane::bench::smoke();
  const size_t layers = small ? 30 : 1000, tracks = small ? 10 : 200, keys = small ? 10 : 200;
  const size_t presets = small ? 10 : 200, bindings = small ? 20 : 500, media = small ? 5 : 100;
  qp::QuorvaneProject p;
  p.version = "1";
  p.id = "project-1";
  p.name = "Benchmark project";
  p.createdAt = "2026-12-19T10:00:00.000Z";
  p.updatedAt = "2026-12-19T11:00:00.000Z";
  p.media.primary = asset(0);
  // The list is optional and has to exist before the loop pushes into it. Index 0 is already the
  // primary asset, so the loop starts at 1 and the total stays at `media`.
  p.media.additional.emplace();
  for (size_t i = 1; i < media; ++i) p.media.additional->push_back(asset(i));
  p.canvas.viewState = qp::ViewState{1, 0, 0};
  // Layers: nine in ten effects, groups of four effects, 3D scenes.
  for (size_t i = 0; i < layers;) {
    // In each block of 40 indices, 10 starts a group, 25 is a scene and the others are effects.
    // The 30 layers of a smoke run therefore still include one group and one scene.
    if (i % 40 == 10) {
      std::vector<qr::StackItem> children;
      for (size_t c = 0; c < 4; ++c) children.push_back(effect(i + c));
      p.items.push_back(group(i, std::move(children)));
      // A group uses up five indices, one for itself and four for its children. Group 10 holds
      // effect-10 to effect-13 and the loop resumes at 15, so no child's id appears again at the
      // top level.
      i += 5;
    } else if (i % 40 == 25) {
      p.items.push_back(scene(i++));
    } else {
      p.items.push_back(effect(i++));
    }
  }
  p.animation.enabled = true;
  auto& a = p.animation.project.emplace();
  a.id = "timeline";
  a.name = "Main";
  a.duration = 30;
  a.frameRate = 30;
  for (size_t t = 0; t < tracks; ++t) {
    // The path names param1, which effect() fills with a number, so the numeric keyframe values
    // below fit it. Track 120 targets effect-20, since the targets wrap after 100.
    qp::AnimationTrack track{n("track-", t), n("effect-", t % 100), "parameters.param1", {}, {}};
    for (size_t k = 0; k < keys; ++k) {
      qp::Keyframe kf;
      // Prefixing the track's id keeps keyframe ids distinct across tracks, for example
      // track-3-k7. Timestamps advance by a tenth, so 200 keyframes end at 19.9, inside the
      // duration of 30.
      kf.id = track.id + n("-k", k);
      kf.timestamp = static_cast<double>(k) / 10.0;
      kf.value = 0.001 * static_cast<double>(k);
      kf.interpolation = k % 2 ? "linear" : "ease-in-out";
      track.keyframes.push_back(std::move(kf));
    }
    a.tracks.push_back(std::move(track));
  }
  for (size_t i = 0; i < presets; ++i) {
    qp::PresetInstance pi;
    pi.id = n("preset-", i);
    // Wrapping by the track count keeps the reference on a track that was created, whatever the
    // two sizes are.
    pi.trackId = n("track-", i % tracks);
    pi.presetType = "handheld";
    pi.parameters = {{"amplitude", 0.5}, {"frequency", 2}};
    pi.startTime = static_cast<double>(i % 30);
    pi.endTime = pi.startTime + 1.5;
    pi.baselineValue = 0.25;
    a.presetInstances.push_back(std::move(pi));
  }
  for (size_t i = 0; i < bindings; ++i) {
    qp::ControlBinding b;
    b.id = n("binding-", i);
    b.enabled = true;
    b.target.value = qp::ParameterTarget{n("effect-", i % 100), "parameters.param2", {}};
    b.range = qp::ControlNumericRange{0.0, 1.0, false, i % 3 == 0};
    b.osc = qp::ControlOscSource{n("/control/", i)};
    p.controlBindings.push_back(std::move(b));
  }
  for (size_t i = 0; i < 40; ++i) p.masks[n("mask-", i)] = R"({"shape":"ellipse"})";
  return p;
}

// Built on first use and then shared read-only by the benchmarks, so they all measure the same
// record.
const qp::QuorvaneProject& project() {
  static const qp::QuorvaneProject p = generate();
  return p;
}
// Holds the indented text, made once from project(). The parsers read it, the nlohmann document is
// built from it and the memcpy copies it, so a change of layout here shifts all of those figures
// together.
const std::string& manifest() {
  static const std::string text =
      qp::serialize_project_document(project(), qp::JsonLayout::indented).value();
  return text;
}
// Called after the timing loop, when the iteration count is final. It credits one manifest's size
// per iteration, which suits cases that consume the manifest or are to be compared with those that
// do.
void bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * manifest().size()));
}

void BM_ReadManifest(benchmark::State& state) {
  for (auto _ : state) {
    auto r = qp::parse_project_document(manifest());
    if (!r) state.SkipWithError(r.error().c_str());
    // The record is declared inside the loop, so destroying it is part of the measured time, as it
    // is for the parsed values in the two benchmarks below.
    benchmark::DoNotOptimize(r);
  }
  bytes(state);
  state.counters["manifest_MB"] = static_cast<double>(manifest().size()) / 1e6;
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

void BM_EngineParseToValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qj::parse(manifest()));
  bytes(state);
}
BENCHMARK(BM_EngineParseToValue)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(manifest()));
  bytes(state);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Starts each iteration with an empty string, so the cost of growing the output is included.
// Throughput uses the size actually written, because compact output is shorter than the manifest
// that bytes() counts.
void write(benchmark::State& state, qp::JsonLayout layout) {
  size_t size = 0;
  for (auto _ : state) {
    std::string out;
    if (!qp::write_project_document(project(), out, layout)) state.SkipWithError("write failed");
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
void BM_WriteCompact(benchmark::State& state) {
  write(state, qp::JsonLayout::compact);
}
void BM_WriteIndented(benchmark::State& state) {
  write(state, qp::JsonLayout::indented);
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

void dump(benchmark::State& state, int indent) {
  // Parsed once, before the loop, and shared by both dump benchmarks. The ordered type keeps the
  // members in the manifest's order, where plain nlohmann::json would sort the keys.
  static const auto ordered = nlohmann::ordered_json::parse(manifest());
  size_t size = 0;
  for (auto _ : state) {
    std::string out = ordered.dump(indent);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
void BM_NlohmannDumpCompact(benchmark::State& state) {
  // In nlohmann-json a negative indent selects the single-line form, while 0 would still insert
  // line breaks.
  dump(state, -1);
}
void BM_NlohmannDumpIndented(benchmark::State& state) {
  dump(state, 2);
}
BENCHMARK(BM_NlohmannDumpCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpIndented)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfWrittenBytes(benchmark::State& state) {
  const std::string& src = manifest();
  for (auto _ : state) {
    // Allocating and zero-filling the string happen inside the loop, so the baseline covers them
    // as well as the copy.
    std::string out(src.size(), '\0');
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out);
  }
  bytes(state);
}
BENCHMARK(BM_MemcpyOfWrittenBytes)->Unit(benchmark::kMillisecond);

void BM_ProjectStateValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qp::project_state_to_json_value(project()));
  // This case produces a value and no text, so its rate is expressed in manifest bytes to line up
  // with the others.
  bytes(state);
}
BENCHMARK(BM_ProjectStateValue)->Unit(benchmark::kMillisecond);

}  // namespace
