/*
 * Renders the canvas layer stack for the shell's commands and answers with the pixel bytes. A
 * handler reads its arguments, claims a render generation, fills the walk's inputs from the shared
 * render states and runs the walk under an exception guard, which turns a crash into an event and
 * an error text. A parameter update starts from the stack mirror instead of a stack sent by the
 * caller, so a full render must have filled the mirror first. An update checks the mirror's
 * revision and commits the patched stack under the mirror's lock, then renders without holding
 * that lock. Benchmark probes live in a separate locked registry, from which completed diagnostics
 * are collected once.
 */
#include "commands/render_commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>

#include "assets/asset_decode.h"
#include "assets/asset_store.h"
#include "base/unicode_text.h"
#include "commands/canvas_commands.h"
#include "commands/histogram/canvas_histogram.h"
#include "commands/layer_mask_command.h"
#include "commands/sparkle_snapshot_command.h"
#include "commands/lut_probe.h"
#include "commands/palette.h"
#include "commands/render_switches.h"
#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/readback.h"
#include "effects/runtime/render_progress.h"
#include "effects/scene3d/scene3d_render.h"
#include "effects/transform/translate.h"
#include "logging/log.h"
#include "native_present/render_presenter.h"
#include "pixel/blend.h"
#include "renderer/render/cancellation.h"
#include "pixel/frame_pool.h"
#include "realtime_output/lifecycle_acks.h"
#include "realtime_output/staging.h"
#include "renderer/render/stack_walk.h"
#include "renderer/resident/resident_walk.h"
#include "renderer/stack/stack_normalize.h"
#include "shell/control_input_commands.h"
#include "state/project_manager.h"

namespace quorvane::commands {

using renderer::StackItem;

// The states are built on the first call and shared by later callers, so the cache, the stack
// mirror and the last render outlive any single command.
RenderStates& render_states() {
  static RenderStates states;
  return states;
}

// --- Renderer crash report ----------------------------------------------------------------

std::string renderer_crashed_payload(const RendererCrashedEvent& report) {
  // An absent length is written as null, so the member is present either way. A crash on three
  // items ends with `"stack_length":3`.
  json::Value stack_length =
      report.stack_length ? json::Value(*report.stack_length) : json::Value();
  return "{\"error\":" + json::to_text(json::Value(report.error)) +
         ",\"source\":" + json::to_text(json::Value(report.source)) +
         ",\"stack_length\":" + json::to_text(stack_length) + "}";
}

// The crash is logged before the event is sent, so the record exists even when no one can receive
// the event. A failed send is logged as well and isn't passed to the caller.
void report_renderer_crash(const EventSender& send, const RendererCrashedEvent& report) {
  const std::string length = report.stack_length
                                 ? "Some(" + std::to_string(*report.stack_length) + ")"
                                 : std::string("None");
  QV_ERROR("quorvane::error::renderer", "renderer crashed", {"source", report.source},
           {"stack_length", length}, {"error", report.error});
  // Starting as a failure lets a missing sender take the same logging path below as a send that
  // was refused or threw.
  std::expected<void, std::string> sent = std::unexpected(std::string("no event sender"));
  if (send) {
    try {
      sent = send(kRendererCrashedEvent, renderer_crashed_payload(report));
    } catch (const std::exception& e) {
      sent = std::unexpected(std::string(e.what()));
    }
  }
  if (!sent) {
    QV_ERROR("quorvane::error::renderer", "failed to emit renderer-crashed event",
             {"error", sent.error()});
  }
}

// --- Render-path probes -------------------------------------------------------------------

namespace {

// The entry of one registered id. While `completed` is false the id belongs to a running render
// and `diagnostics` is empty; `sequence` tells this registration from a later one that uses the
// same id.
struct ProbeEntry {
  bool completed = false;
  uint64_t sequence = 0;
  RenderPathDiagnostics diagnostics;
};

// `mutex` guards the map and the completion queue together. The queue holds the ids of completed
// entries, oldest first, so code that removes a completed entry must remove its id from the queue
// too.
struct ProbeRegistry {
  std::mutex mutex;
  std::map<std::string, ProbeEntry, std::less<>> entries;
  std::deque<std::string> completed_order;
  std::atomic<uint64_t> sequence{1};
};

ProbeRegistry& probe_registry() {
  static ProbeRegistry registry;
  return registry;
}

// Counts the bytes that don't continue a UTF-8 sequence, which gives the number of characters in
// valid text. The two bytes of "é", C3 A9, count as one because A9 has the top bits 10.
size_t scalar_count(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

}  // namespace

std::expected<std::unique_ptr<RenderPathProbe>, std::string> register_render_path_probe(
    std::string_view raw_id) {
  const std::string_view id =
      base::is_valid_utf8(raw_id) ? base::trim_unicode_whitespace(raw_id) : raw_id;
  // The length is taken after trimming, so an id of nothing but whitespace counts 0 and is
  // refused. Text that isn't valid UTF-8 is kept untrimmed and measured as it stands.
  const size_t length = scalar_count(id);
  if (length < 1 || length > 128) {
    return std::unexpected(
        std::string("benchmark render-path probe id must be 1..=128 characters"));
  }
  auto& r = probe_registry();
  std::lock_guard lock(r.mutex);
  // A completed entry still blocks its id until the diagnostics are taken or evicted, so
  // uncollected results aren't overwritten by a second probe of the same name.
  if (r.entries.contains(id)) {
    return std::unexpected("render-path probe id " + std::string(id) +
                           " is already active or awaiting collection");
  }
  // Makes room by dropping completed results that were never collected, starting with the one
  // completed first. Active probes are never evicted: when they alone fill the registry, the queue
  // is empty and the registration fails.
  while (r.entries.size() >= kMaxRenderPathProbes) {
    if (r.completed_order.empty()) {
      return std::unexpected(std::string("too many active render-path probes"));
    }
    std::string oldest = std::move(r.completed_order.front());
    r.completed_order.pop_front();
    auto it = r.entries.find(oldest);
    if (it != r.entries.end() && it->second.completed) r.entries.erase(it);
  }
  auto probe = std::make_unique<RenderPathProbe>();
  probe->id = std::string(id);
  // The number is stored in both the probe and its entry. Completion and release compare the two,
  // so a probe can't touch an entry that a later registration made under its id.
  probe->sequence = r.sequence.fetch_add(1);
  probe->diagnostics.probeId = probe->id;
  r.entries.emplace(probe->id, ProbeEntry{false, probe->sequence, {}});
  return probe;
}

std::expected<void, std::string> complete_render_path_probe(RenderPathProbe& probe) {
  RenderPathDiagnostics copy;
  {
    // The diagnostics are copied under the probe's own lock, which is let go before the registry
    // lock is taken. The two are not held together here, so this function sets no lock order
    // between them.
    std::lock_guard lock(probe.mutex);
    copy = probe.diagnostics;
  }
  auto& r = probe_registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(probe.id);
  if (it == r.entries.end()) {
    return std::unexpected("render-path probe id " + probe.id + " is no longer registered");
  }
  if (it->second.completed) {
    return std::unexpected("render-path probe id " + probe.id + " was already completed");
  }
  if (it->second.sequence != probe.sequence) {
    return std::unexpected("render-path probe id " + probe.id + " changed ownership");
  }
  // From here the entry belongs to the collector: release leaves it alone, and its place in the
  // queue makes it a candidate for eviction.
  it->second.completed = true;
  it->second.diagnostics = std::move(copy);
  r.completed_order.push_back(probe.id);
  return {};
}

// Frees the id of a probe whose render did not complete it. Callers may pass a probe in whatever
// state it is: null is ignored, and a completed entry stays for collection. The probe object
// itself is destroyed on return.
void release_render_path_probe(std::unique_ptr<RenderPathProbe> probe) {
  if (!probe) return;
  auto& r = probe_registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(probe->id);
  if (it != r.entries.end() && !it->second.completed && it->second.sequence == probe->sequence) {
    r.entries.erase(it);
  }
}

// Hands over the diagnostics of a completed probe and forgets the id, so a second call for it
// fails and the id can be registered again. The id must be given in its trimmed form, because the
// lookup here is exact.
std::expected<RenderPathDiagnostics, std::string> take_render_path_diagnostics(
    std::string_view id) {
  auto& r = probe_registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(id);
  // An active entry is reported and left in place, so asking too early doesn't disturb the running
  // render.
  if (it != r.entries.end() && !it->second.completed) {
    return std::unexpected("render-path probe " + std::string(id) + " is still active");
  }
  if (it == r.entries.end()) {
    return std::unexpected("no completed render-path diagnostics for probe " + std::string(id));
  }
  auto diagnostics = std::move(it->second.diagnostics);
  r.entries.erase(it);
  // Without this the queue would keep an id whose entry is gone, and a later registration of the
  // same id could be evicted out of turn.
  std::erase(r.completed_order, std::string(id));
  return diagnostics;
}

// --- Render generations -------------------------------------------------------------------

// The stack walk and the effect modules each keep a view of the current render; a claim
// sets both so that every cancellation check agrees.
struct RenderGenerationClaim::Scopes {
  renderer::RenderScope walk;
  effects::runtime::RenderGenerationScope effects;
  // Both views get the same generation and the same exemption flag. If they differed, the walk and
  // an effect module could disagree on whether the render should stop.
  Scopes(uint64_t g, bool exempt) : walk(g, exempt), effects(g, exempt) {}
};

// Takes a new generation and makes it current for as long as the claim lives. An export render is
// exempt and is not announced, so it doesn't supersede the renders already running.
RenderGenerationClaim::RenderGenerationClaim(bool export_render)
    : generation_(renderer::take_render_generation()) {
  if (!export_render) {
    renderer::announce_render(generation_, false);
    // A claim of generation 8 raises the mark to 7, which covers the older renders and leaves this
    // one out. The test for zero keeps the unsigned subtraction from wrapping to the largest
    // value.
    if (generation_ > 0) effects::runtime::raise_superseded_watermark(generation_ - 1);
  }
  scopes_ = std::make_unique<Scopes>(generation_, export_render);
}

// Defined here because the destructor of the `Scopes` pointer needs the complete type, which this
// source file provides.
RenderGenerationClaim::~RenderGenerationClaim() = default;

void set_render_readback_wait_limit(std::chrono::nanoseconds limit) {
  gpu::set_gpu_readback_wait_limit(limit);
}

// Unlike a claim, which marks the generations below its own, this raises the mark to the newest
// generation itself, so the current render is included. The walk and the effects are told
// separately because each keeps its own view.
void cancel_all_renders() {
  renderer::cancel_render();
  effects::runtime::raise_cancel_watermark(renderer::newest_render_generation());
}

// The text that closes a render's progress: the value is 1.0 and the members about a single effect
// are null. `generation` tells the receiver which render ended.
std::string final_render_progress_payload(uint64_t generation) {
  return "{\"generation\":" + std::to_string(generation) +
         ",\"value\":1.0,\"effectIndex\":null,\"effectTotal\":null,\"effectValue\":null,"
         "\"effectName\":null,\"ancestors\":[]}";
}

// --- Parameter patches --------------------------------------------------------------------

bool apply_param_patch(std::vector<StackItem>& items, std::string_view layer_id,
                       const qj::Value& params) {
  // The search doesn't stop at the first match, so layers sharing an id are patched together. New
  // parameters replace the old value as a whole and aren't merged, so the caller must send the
  // full set. False means that nothing matched and nothing changed.
  bool found = false;
  for (auto& item : items) {
    if (auto* effect = std::get_if<renderer::EffectDescriptor>(&item.value)) {
      if (effect->id == layer_id) {
        effect->parameters = params;
        found = true;
      }
    } else if (auto* group = std::get_if<renderer::GroupDescriptor>(&item.value)) {
      // The recursive call stands on the left of `||` so that the group is searched even when an
      // earlier item has already matched; the other order would skip it.
      found = apply_param_patch(group->children, layer_id, params) || found;
    } else if (auto* scene = std::get_if<renderer::Scene3DDescriptor>(&item.value)) {
      // A scene's children are nodes with their own ids and parameters, not stack items, so they
      // are matched directly here and not by recursion.
      for (auto& node : scene->children) {
        if (node.id == layer_id) {
          node.parameters = params;
          found = true;
        }
      }
    }
  }
  return found;
}

namespace {

// A mask's children are stack items themselves, so this and `stack_item_has_timeline_video` call
// each other down the nesting. A missing or disabled mask counts as having no video.
bool mask_has_timeline_video(const std::optional<renderer::MaskGroup>& mask) {
  if (!mask || mask->disabled) return false;
  for (const auto& child : mask->children) {
    if (stack_item_has_timeline_video(child)) return true;
  }
  return false;
}

}  // namespace

bool stack_item_has_timeline_video(const StackItem& item) {
  if (const auto* effect = std::get_if<renderer::EffectDescriptor>(&item.value)) {
    // A disabled item answers false before its mask is looked at, so video inside the mask of a
    // hidden layer doesn't count.
    if (!effect->enabled) return false;
    if (effect->type == "image" || effect->type == "ai_image" || effect->type == "ai_video") {
      const auto& p = effect->parameters;
      // Parameters with `sourceKind` "video" and `videoId` "v1" count as timeline video. With an
      // empty `videoId`, a value that isn't a string or a missing key, the layer itself doesn't
      // count, and the answer comes from its mask.
      if (p.is_object()) {
        auto kind = p.find("sourceKind");
        auto video = p.find("videoId");
        if (kind != p.end() && kind->is_string() && kind->get<std::string>() == "video" &&
            video != p.end() && video->is_string() && !video->get<std::string>().empty()) {
          return true;
        }
      }
    }
    return mask_has_timeline_video(effect->mask);
  }
  if (const auto* group = std::get_if<renderer::GroupDescriptor>(&item.value)) {
    // Disabling a group hides its children too, so an enabled video layer inside it isn't found.
    if (!group->enabled) return false;
    for (const auto& child : group->children) {
      if (stack_item_has_timeline_video(child)) return true;
    }
    return mask_has_timeline_video(group->mask);
  }
  if (const auto* scene = std::get_if<renderer::Scene3DDescriptor>(&item.value)) {
    // For a scene the answer comes from its mask alone; its child nodes are not examined.
    return scene->enabled && mask_has_timeline_video(scene->mask);
  }
  // This relies on the portal being the one alternative left. `std::get` throws for another type,
  // so a new kind of stack item needs its own branch above.
  const auto& portal = std::get<renderer::PortalDescriptor>(item.value);
  return portal.enabled && mask_has_timeline_video(portal.mask);
}

// --- Commands -----------------------------------------------------------------------------

namespace {

using shell::CommandCall;
using Bytes = std::vector<uint8_t>;

// Expands to several statements: it declares `var` in the surrounding scope and returns the error
// from the enclosing function on failure. Names must therefore differ within one function, and it
// can't stand as the unbraced body of an `if`.
#define QV_ARG(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var.error()))

// Options that both render commands read the same way.
struct PresentationArgs {
  // An absent frame number becomes 0 in `base_inputs`, while an absent `timelineTime` stays
  // absent, so the walk can tell it from time 0.
  std::optional<uint64_t> sourceFrame;
  std::optional<double> timelineTime;
  bool realtimePlayback = false;
  bool sharedFrameTransport = false;
  bool presentNative = false;
  // The session and the nonce matter together with `presentNative`; when absent they are looked up
  // as 0.
  std::optional<uint64_t> nativePresentSession;
  std::optional<uint64_t> nativePresentHandoffNonce;
  bool nativeAckOnly = false;
  bool nativePresentImmediate = false;
  std::optional<std::string> realtimeOutputCandidate;
};

// An absent option reads as false, but one that fails to read is an error and not a silent false.
std::expected<bool, std::string> flag(CommandCall& call, std::string_view key) {
  auto v = call.optional_arg<bool>(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(false);
}

struct RenderStackArgs {
  std::vector<StackItem> items;
  float scale = 1.0f;
  bool forAnimation = false;
  // Has an effect together with `forAnimation`: it makes an animation render store its stack in
  // the mirror, which such a render otherwise skips.
  bool seedParamMirror = false;
  std::optional<uint64_t> temporalPreviousGeneration;
  bool storeTemporalFrame = false;
  bool exportRender = false;
  std::optional<std::string> benchmarkProbeId;
  PresentationArgs present;
};

// Read in the order of the command's argument table.
std::expected<RenderStackArgs, std::string> read_render_args(CommandCall& call) {
  RenderStackArgs a;
  // `items` and `scale` are required and the rest may be absent. Reading stops at the first
  // failure, so with several bad arguments the earliest one in this order is reported.
  QV_ARG(items, call.arg<std::vector<StackItem>>("items"));
  a.items = std::move(*items);
  QV_ARG(scale, call.arg<float>("scale"));
  a.scale = *scale;
  QV_ARG(source_frame, call.optional_arg<uint64_t>("sourceFrame"));
  a.present.sourceFrame = *source_frame;
  QV_ARG(timeline, call.optional_arg<double>("timelineTime"));
  a.present.timelineTime = *timeline;
  QV_ARG(for_animation, flag(call, "forAnimation"));
  a.forAnimation = *for_animation;
  QV_ARG(realtime, flag(call, "realtimePlayback"));
  a.present.realtimePlayback = *realtime;
  QV_ARG(seed, flag(call, "seedParamMirror"));
  a.seedParamMirror = *seed;
  QV_ARG(present_native, flag(call, "presentNative"));
  a.present.presentNative = *present_native;
  QV_ARG(session, call.optional_arg<uint64_t>("nativePresentSession"));
  a.present.nativePresentSession = *session;
  QV_ARG(nonce, call.optional_arg<uint64_t>("nativePresentHandoffNonce"));
  a.present.nativePresentHandoffNonce = *nonce;
  QV_ARG(ack_only, flag(call, "nativeAckOnly"));
  a.present.nativeAckOnly = *ack_only;
  QV_ARG(immediate, flag(call, "nativePresentImmediate"));
  a.present.nativePresentImmediate = *immediate;
  QV_ARG(shared, flag(call, "sharedFrameTransport"));
  a.present.sharedFrameTransport = *shared;
  QV_ARG(previous, call.optional_arg<uint64_t>("temporalPreviousGeneration"));
  a.temporalPreviousGeneration = *previous;
  QV_ARG(store_temporal, flag(call, "storeTemporalFrame"));
  a.storeTemporalFrame = *store_temporal;
  QV_ARG(candidate, call.optional_arg<std::string>("realtimeOutputCandidate"));
  a.present.realtimeOutputCandidate = std::move(*candidate);
  QV_ARG(export_render, flag(call, "exportRender"));
  a.exportRender = *export_render;
  QV_ARG(probe, call.optional_arg<std::string>("benchmarkProbeId"));
  a.benchmarkProbeId = std::move(*probe);
  return a;
}

struct PatchArgs {
  std::vector<EffectParamPatch> changes;
  // Compared with the mirror's revision, not with the generation that a render claims.
  uint64_t expectedGeneration = 0;
  std::optional<float> expectedScale;
  // Besides quieting the final progress event, this enables the two refresh flags below, which are
  // ignored without it.
  bool quiet = false;
  bool refreshLiveVideo = false;
  bool refreshTimelineVideo = false;
  PresentationArgs present;
};

std::expected<PatchArgs, std::string> read_patch_args(CommandCall& call) {
  PatchArgs a;
  // The list itself is required but may be empty; whether an empty batch is acceptable is decided
  // in `update_effect_params`.
  QV_ARG(changes, call.arg<std::vector<EffectParamPatch>>("changes"));
  a.changes = std::move(*changes);
  QV_ARG(expected, call.arg<uint64_t>("expectedGeneration"));
  a.expectedGeneration = *expected;
  QV_ARG(scale, call.optional_arg<float>("expectedScale"));
  a.expectedScale = *scale;
  QV_ARG(quiet, flag(call, "quiet"));
  a.quiet = *quiet;
  QV_ARG(realtime, flag(call, "realtimePlayback"));
  a.present.realtimePlayback = *realtime;
  QV_ARG(live, flag(call, "refreshLiveVideo"));
  a.refreshLiveVideo = *live;
  QV_ARG(timeline_refresh, flag(call, "refreshTimelineVideo"));
  a.refreshTimelineVideo = *timeline_refresh;
  QV_ARG(source_frame, call.optional_arg<uint64_t>("sourceFrame"));
  a.present.sourceFrame = *source_frame;
  QV_ARG(timeline, call.optional_arg<double>("timelineTime"));
  a.present.timelineTime = *timeline;
  QV_ARG(shared, flag(call, "sharedFrameTransport"));
  a.present.sharedFrameTransport = *shared;
  QV_ARG(present_native, flag(call, "presentNative"));
  a.present.presentNative = *present_native;
  QV_ARG(session, call.optional_arg<uint64_t>("nativePresentSession"));
  a.present.nativePresentSession = *session;
  QV_ARG(nonce, call.optional_arg<uint64_t>("nativePresentHandoffNonce"));
  a.present.nativePresentHandoffNonce = *nonce;
  QV_ARG(ack_only, flag(call, "nativeAckOnly"));
  a.present.nativeAckOnly = *ack_only;
  QV_ARG(immediate, flag(call, "nativePresentImmediate"));
  a.present.nativePresentImmediate = *immediate;
  QV_ARG(candidate, call.optional_arg<std::string>("realtimeOutputCandidate"));
  a.present.realtimeOutputCandidate = std::move(*candidate);
  return a;
}

// A render for the native presenter carries its identity only while that identity is
// current.
std::optional<renderer::NativePresentIdentity> native_identity(const PresentationArgs& p) {
  // Without an identity `NativeHandoff::attach` sets no presenter, so the walk runs without a
  // native hand-off.
  if (!p.presentNative) return std::nullopt;
  return native_present::current_render_identity(native_present::native_presentation(),
                                                 p.nativePresentSession.value_or(0),
                                                 p.nativePresentHandoffNonce.value_or(0));
}

// The native hand-off of one render: it stages the frame under the render's identity.
struct NativeHandoff {
  // The render inputs hold a pointer to this member, so the hand-off must stay in place, neither
  // moved nor destroyed, until the walk has returned.
  std::optional<native_present::PendingFramePresenter> presenter;

  void attach(renderer::RenderInputs& in) {
    if (!in.native_identity) return;
    const auto& id = *in.native_identity;
    presenter.emplace(native_present::native_presentation(),
                      native_present::NativePresentAdmissionToken{id.session, id.epoch, id.handoff_nonce});
    in.presenter = &*presenter;
  }
};

// Shared by the two render handlers. The image and state managers are held by reference and must
// outlive the registered commands, while the services are the context's own copy.
struct RenderContext {
  image::ImageStateManager& images;
  RenderStates& states;
  RenderCommandServices services;

  void send(std::string_view event, const std::string& payload) const {
    if (!services.send_event) return;
    try {
      (void)services.send_event(event, payload);
    } catch (...) {
      // A failed progress event is ignored.
    }
  }
};

// The application as the effects of one render see it: their events go out through the
// commands' sender, their assets come from the managed asset store, decoded for the colour
// space of the source image.
effects::AppHandle app_handle(const RenderContext& ctx) {
  effects::AppHandle::EventSink sink;
  // The sink gets its own copy of the sender and so doesn't refer back to `ctx`. Without a sender
  // it stays empty.
  if (ctx.services.send_event) {
    sink = [send = ctx.services.send_event](std::string_view event, std::string_view payload) {
      (void)send(event, payload);
    };
  }
  effects::AppHandle app(std::move(sink), quorvane::assets::managed_decoded_image_lookup());
  // The colour space is read for each render, so a source image loaded in between is taken into
  // account.
  app.set_canvas_color_space(ctx.images.color_space());
  return app;
}

// `app` must outlive the render.
renderer::RenderInputs base_inputs(const RenderContext& ctx, const PresentationArgs& p,
                                   const effects::RenderProgressReporter* progress,
                                   effects::AppHandle* app) {
  // Fills what both commands have in common. The caller still has to set the items, scale,
  // generation and store policy. The pointers lead to shared state or to the caller's locals,
  // which must live until the walk ends.
  renderer::RenderInputs in;
  in.app = app;
  in.image_state = &ctx.images;
  in.effect_cache = &ctx.states.cache;
  in.last_render = &ctx.states.last_render;
  in.last_stack = &ctx.states.last_stack;
  in.temporal_frames = &ctx.states.temporal_frames;
  in.progress = progress;
  in.source_frame = p.sourceFrame.value_or(0);
  in.timeline_time = p.timelineTime;
  in.realtime_playback = p.realtimePlayback;
  in.native_identity = native_identity(p);
  in.native_ack_only = p.nativeAckOnly;
  in.native_present_immediate = p.nativePresentImmediate;
  in.shared_frame_transport = p.sharedFrameTransport;
  in.services = ctx.services.walk_services;
  // A named candidate gets a hook built from the managed realtime output state; without a name
  // `canvas_output` keeps its default.
  if (p.realtimeOutputCandidate) {
    in.canvas_output = realtime_output::editor_canvas_output_hook(
        realtime_output::managed_realtime_output_state(), *p.realtimeOutputCandidate);
  }
  return in;
}

effects::RenderProgressReporter make_reporter(const RenderContext& ctx, uint64_t generation) {
  effects::RenderProgressReporter reporter;
  reporter.generation = generation;
  auto send = ctx.services.send_event;
  // The emitter holds a copy of the sender, so progress can be sent for as long as something
  // shares the emitter, whatever happens to the context.
  reporter.emitter = std::make_shared<const effects::ProgressEmitter>(
      [send](std::string_view event, const json::Value& payload) {
        if (send) (void)send(event, json::to_text(payload));
      });
  return reporter;
}

// Runs the walk under the panic guard; a crash is reported and becomes "RENDERER_CRASH:".
std::expected<Bytes, std::string> guarded_walk(const RenderContext& ctx,
                                               const renderer::RenderInputs& in,
                                               std::string_view source) {
  // The exception is kept and handled after the `catch` block. Failures that the walk returns as
  // ordinary errors pass through unchanged and raise no crash event; this path is for what it
  // throws.
  std::exception_ptr crash;
  try {
    return ctx.services.render(in);
  } catch (...) {
    crash = std::current_exception();
  }
  const std::string text = renderer::render_panic_message(crash);
  // The length is the number of top-level items; layers nested in groups aren't counted.
  report_renderer_crash(ctx.services.send_event,
                        RendererCrashedEvent{text, std::string(source), in.items.size()});
  return std::unexpected(std::string(kRendererCrashPrefix) + text);
}

std::expected<Bytes, std::string> render_effect_stack(const RenderContext& ctx,
                                                      RenderStackArgs args) {
  // The probe is registered before the generation is claimed, so a refused id returns early
  // without superseding the render in progress.
  std::unique_ptr<RenderPathProbe> probe;
  if (args.benchmarkProbeId) {
    auto registered = register_render_path_probe(*args.benchmarkProbeId);
    if (!registered) return std::unexpected(std::move(registered.error()));
    probe = std::move(*registered);
  }
  std::expected<Bytes, std::string> result;
  uint64_t generation = 0;
  {
    // The claim, reporter, app and hand-off live in this block because the inputs point at them or
    // depend on the current generation. They end after the final progress event and before the
    // probe is released.
    RenderGenerationClaim claim(args.exportRender);
    generation = claim.generation();
    auto reporter = make_reporter(ctx, generation);
    auto app = app_handle(ctx);
    auto in = base_inputs(ctx, args.present, &reporter, &app);
    NativeHandoff handoff;
    handoff.attach(in);
    in.items = std::move(args.items);
    in.scale = args.scale;
    in.for_animation = args.forAnimation;
    // An animation render without `seedParamMirror` skips storing its stack. With the flag, or
    // when not rendering for animation, the stack is stored, which is what later parameter updates
    // patch.
    in.policy = args.forAnimation && !args.seedParamMirror ? renderer::StackStorePolicy::skip
                                                           : renderer::StackStorePolicy::store;
    in.generation = generation;
    in.temporal_previous_generation = args.temporalPreviousGeneration;
    in.store_temporal_frame = args.storeTemporalFrame;
    in.probe = probe.get();
    result = guarded_walk(ctx, in, "render_effect_stack");
    // The probe is completed after a successful walk only. If completing it fails, that error
    // replaces the finished pixels.
    if (result && probe) {
      if (auto done = complete_render_path_probe(*probe); !done) {
        result = std::unexpected(std::move(done.error()));
      }
    }
    // Sent for failed and crashed renders as well, so a progress display doesn't stay open.
    ctx.send(effects::kRenderProgressEvent, final_render_progress_payload(generation));
  }
  // After a failed render this drops the active entry, so that the id can be used again; after a
  // completed one it leaves the result for collection.
  release_render_path_probe(std::move(probe));
  return result;
}

// The shortest decimal that reads back as the same 32-bit float ("1" for 1.0).
std::string shortest_float(float v) {
  char buf[32];
  // Converting the float directly keeps the text short: 0.1f gives "0.1", where the digits of its
  // double value would begin 0.10000000149. The second branch covers a failed conversion.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::to_string(v);
}

std::expected<Bytes, std::string> update_effect_params(const RenderContext& ctx, PatchArgs args) {
  // The refresh flags count in quiet mode only, and they are what allows an empty batch: it
  // renders the mirror again without changing a layer.
  const bool live_refresh = args.quiet && args.refreshLiveVideo;
  const bool timeline_refresh = args.quiet && args.refreshTimelineVideo;
  if (args.changes.empty() && !live_refresh && !timeline_refresh) {
    return std::unexpected(std::string("empty parameter patch batch \u2014 nothing to patch"));
  }
  // A change may carry parameters, composite settings or both, but not neither. The test runs
  // before the lock is taken.
  for (const auto& change : args.changes) {
    if (!change.params && !change.composite) {
      return std::unexpected(std::string("empty layer patch"));
    }
  }

  // Every check runs, on a copy of the mirror, before the batch is committed and before older
  // renders are superseded: a refused batch changes nothing and cancels nothing.
  std::vector<StackItem> items;
  float scale = 1.0f;
  uint64_t mirror_generation = 0;
  {
    // The lock is held from the revision check to the commit, so no other writer can change the
    // mirror between them. It is let go at the end of this block, before the render starts.
    auto guard = ctx.states.last_stack.data.lock("LastStackState poisoned");
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto& mirror = **guard;
    if (!mirror.items) {
      return std::unexpected(
          std::string("no rendered stack in mirror \u2014 full render required first"));
    }
    // A caller that last saw revision 12 is refused when the mirror stands at 13, because its
    // patch was made against a stack that has since been replaced.
    if (args.expectedGeneration != mirror.revision) {
      return std::unexpected("generation mismatch (expected " +
                             std::to_string(args.expectedGeneration) + ", mirror at " +
                             std::to_string(mirror.revision) +
                             "); the stack mirror was rewritten since the caller's last render");
    }
    // The tolerance absorbs rounding from passing the scale around: 0.5 against 0.5000005 is
    // accepted, 0.5 against 0.75 is not. The check is skipped when the caller gives no scale.
    if (args.expectedScale && std::fabs(*args.expectedScale - mirror.scale) > 1e-6f) {
      return std::unexpected("scale mismatch (expected " + shortest_float(*args.expectedScale) +
                             ", got " + shortest_float(mirror.scale) +
                             "); render quality changed since last full render");
    }
    items = *mirror.items;
    // Parameters of the whole batch go in before the first composite change. Two parameter changes
    // for the same layer apply in list order, so the later one stays.
    for (const auto& change : args.changes) {
      if (change.params && !apply_param_patch(items, change.layerId, *change.params)) {
        return std::unexpected("layer id " + change.layerId + " not found in mirror");
      }
    }
    for (const auto& change : args.changes) {
      if (change.composite &&
          !renderer::apply_composite_patch(items, change.layerId, *change.composite)) {
        return std::unexpected("layer id " + change.layerId + " not found in mirror");
      }
    }
    // Tested on the patched copy, so a batch that itself gives a layer its `videoId` can satisfy
    // the check. One enabled video layer, possibly nested in a group or a mask, is enough.
    if (timeline_refresh &&
        (!args.present.timelineTime ||
         std::none_of(items.begin(), items.end(), stack_item_has_timeline_video))) {
      return std::unexpected(
          std::string("timeline refresh requires a timeline time and an enabled video layer"));
    }
    if (live_refresh && std::none_of(items.begin(), items.end(), [](const StackItem& i) {
          return renderer::stack_uses_live_source(i);
        })) {
      return std::unexpected(std::string("capture refresh requires an enabled live video layer"));
    }
    // `fetch_add` returns the value before the addition, so a counter at 7 gives revision 8 here
    // and stands at 8 afterwards. Revision and items are stored under the same lock, so a reader
    // under that lock sees them match.
    mirror_generation = ctx.states.last_stack.revision_counter.fetch_add(1) + 1;
    mirror.revision = mirror_generation;
    mirror.items = items;
    // The render uses the mirror's own scale, since the caller's may be absent or differ within
    // the tolerance.
    scale = mirror.scale;
  }

  // The older renders are superseded here, with the mirror already committed, so the claimed
  // render works from the new stack.
  RenderGenerationClaim claim(false);
  const uint64_t generation = claim.generation();
  auto reporter = make_reporter(ctx, generation);
  auto app = app_handle(ctx);
  auto in = base_inputs(ctx, args.present, &reporter, &app);
  NativeHandoff handoff;
  handoff.attach(in);
  in.items = std::move(items);
  in.scale = scale;
  in.for_animation = args.quiet;
  // A quiet update tells the walk that the mirror already holds this stack, under the revision
  // passed below. A normal update has it stored like a full render.
  in.policy = args.quiet ? renderer::StackStorePolicy::known : renderer::StackStorePolicy::store;
  in.known_revision = mirror_generation;
  in.generation = generation;
  auto result = guarded_walk(ctx, in, "update_effect_params");
  // Quiet updates skip the closing progress event, unlike full renders, which send it in either
  // mode.
  if (!args.quiet) {
    ctx.send(effects::kRenderProgressEvent, final_render_progress_payload(generation));
  }
  return result;
}

// The binary answer, shared through the frame pool: once the answer has been sent its buffer
// serves the next answer of the same size without fresh pages.
shell::CommandResult pooled_answer(std::expected<Bytes, std::string> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  shell::Answer answer;
  answer.kind = shell::Answer::Kind::bytes;
  answer.json.clear();
  // The pool takes over the vector without copying it. Errors returned above and never reach the
  // pool.
  answer.bytes = pixel::frame_pool().share(std::move(*bytes));
  return answer;
}

}  // namespace

// The closures capture the store by value, so they don't depend on the argument's lifetime. The
// scene renderers get the address of the captured copy, which lives as long as its closure.
renderer::WalkServices asset_walk_services(const quorvane::assets::AssetStore& store) {
  renderer::WalkServices services;
  services.field_asset = [store](std::string_view id) -> std::optional<renderer::FieldAsset> {
    // The digest is read on both sides of the decode, so that an asset replaced meanwhile
    // never keys the other content's field.
    const auto before = quorvane::assets::asset_store_peek(store, id);
    if (!before) return std::nullopt;
    quorvane::assets::SharedImage image = quorvane::assets::get_decoded_asset_image(store, id);
    // If the digest was A before the decode and is B after it, nothing is returned, since the
    // image could be either content. An asset that can't be decoded or has vanished also gives
    // nothing.
    if (!image || quorvane::assets::asset_store_peek(store, id) != before) return std::nullopt;
    return renderer::FieldAsset{std::move(image), *before};
  };
  services.resolve_field = renderer::resolve_field_with_sources;
  // 3D scene layers render over the running frame; the layer's field image, when it has
  // one, is the scene's field input.
  services.render_scene3d = [store](const renderer::Scene3DDescriptor& scene,
                                    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                    float scale, const std::vector<uint8_t>* source_image)
      -> std::expected<effects::CpuFrame, std::string> {
    std::optional<std::span<const uint8_t>> field;
    // The span only views the caller's bytes and stays empty without a field image, so an absent
    // field is not mistaken for an empty one.
    if (source_image) field = std::span<const uint8_t>(*source_image);
    auto pixels = effects::render_scene3d(scene, frame, width, height, 0.0f, &store, field, scale);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    return effects::CpuFrame{std::move(*pixels), width, height};
  };
  // The resident walk hands the running frame and the field frame over on the GPU.
  services.render_scene3d_resident =
      [store](const renderer::Scene3DDescriptor& scene, const gpu::LayerBuffer& frame,
              uint32_t width, uint32_t height, float scale,
              const gpu::LayerBuffer* field) -> std::expected<gpu::LayerBuffer, std::string> {
    // The context is looked up on each call and not kept. Without one the layer fails with the
    // scene renderer's own text; there is no switch to the CPU path here.
    auto context = gpu::shared_gpu_context();
    if (!context) return std::unexpected(std::string(effects::kScene3DHdrUnavailable));
    return effects::render_scene3d(scene, **context, frame, width, height, 0.0f, &store, field,
                                   scale);
  };
  services.translate_layer = [](std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                const qj::Value& parameters, uint32_t target_width,
                                uint32_t target_height) -> std::expected<effects::CpuFrame, std::string> {
    auto p = effects::parse_translate_parameters(parameters);
    if (!p) return std::unexpected(effects::translate_parameters_error(p.error()));
    auto moved = effects::translate_layer(frame, width, height, target_width, target_height, *p);
    if (!moved) return std::unexpected(std::move(moved.error()));
    // The frame is labelled with the target size, which is the size `translate_layer` was asked to
    // produce and may differ from the input's.
    return effects::CpuFrame{std::move(*moved), target_width, target_height};
  };
  return services;
}

void register_render_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images,
                              RenderStates& states, RenderCommandServices services) {
  // Missing services are filled in before the context is built, because the handlers see the
  // context's copy and not this argument. The default sender looks the framework up at each event.
  if (!services.send_event) {
    services.send_event = [](std::string_view event, std::string_view payload) {
      return shell::shell_lifecycle().framework->emit(event, payload, {});
    };
  }
  if (!services.render) services.render = renderer::render_stack_temporal;
  // The effects' per-pixel runners reach the shared per-pixel program of the GPU layer.
  effects::runtime::install_gpu_per_pixel_pass();
  // Renders keep their frames on the GPU while residency is on and a GPU context exists;
  // otherwise the CPU walk answers.
  renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
  renderer::register_walk_services(asset_walk_services(quorvane::assets::managed_asset_store()));
  // The handlers share this one context, and the lambdas keep it alive. `services` is moved from
  // here on and must not be used below.
  auto ctx = std::make_shared<RenderContext>(RenderContext{images, states, std::move(services)});
  (void)dispatcher.register_command(
      "render_effect_stack", [ctx](CommandCall& call) -> shell::CommandResult {
        auto args = read_render_args(call);
        // Argument errors return before a generation is claimed, so a malformed request doesn't
        // cancel the current render.
        if (!args) return std::unexpected(std::move(args.error()));
        return pooled_answer(render_effect_stack(*ctx, std::move(*args)));
      });
  (void)dispatcher.register_command(
      "update_effect_params", [ctx](CommandCall& call) -> shell::CommandResult {
        auto args = read_patch_args(call);
        if (!args) return std::unexpected(std::move(args.error()));
        return pooled_answer(update_effect_params(*ctx, std::move(*args)));
      });
  (void)dispatcher.register_json("cancel_render",
                                 [](CommandCall&) -> std::expected<json::Value, std::string> {
                                   cancel_all_renders();
                                   return json::Value();
                                 });
  // The answer keeps the member order of the diagnostics record.
  (void)dispatcher.register_command("take_render_path_diagnostics",
                                    [](CommandCall& call) -> shell::CommandResult {
                                      auto id = call.arg<std::string>("probeId");
                                      if (!id) return std::unexpected(std::move(id.error()));
                                      auto taken = take_render_path_diagnostics(*id);
                                      if (!taken) return std::unexpected(std::move(taken.error()));
                                      return shell::Answer::from_json_text(json::to_text(*taken));
                                    });
}

// Hands the same image manager and process-wide states to the command groups. The switch commands
// must get the cache that renders use, and the histogram the last render that they fill, so
// separate state objects would disconnect them.
void register_canvas_area_commands(shell::Dispatcher& dispatcher,
                                   image::ImageStateManager& images) {
  auto& states = render_states();
  register_render_commands(dispatcher, images, states);
  register_render_switch_commands(dispatcher, states.cache, states.preview_warm);
  register_canvas_commands(dispatcher, images, quorvane::assets::managed_asset_store(),
                           {.set_project_dirty_flag = [] {
                             // The project manager is fetched when the flag is set, not at
                             // registration.
                             return state::set_project_dirty_flag(*state::managed_project_manager());
                           }});
  register_lut_probe_command(dispatcher);
  register_palette_commands(dispatcher, images);
  register_layer_mask_command(dispatcher, images);
  register_sparkle_snapshot_command(dispatcher, images);
  register_canvas_histogram_command(dispatcher, images, states.last_render);
}

}  // namespace quorvane::commands
