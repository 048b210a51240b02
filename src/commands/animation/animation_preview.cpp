/*
 * Renders animation preview frames and packs their pixels into a little-endian byte answer. Both
 * commands read their arguments first and then render inside a guard that turns an exception into
 * a crash event and an error result. The single-frame path builds a snapshot of the unchanging
 * lower part of the stack for that one call, while the batch path works with a warm state from the
 * services that outlives it. A batch can place some frames in a shared transport and send only a
 * reference to them; sequence numbers for these come from one process-wide counter.
 */
#include "commands/animation/animation_preview.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "animation/time_varying.h"
#include "assets/asset_decode.h"
#include "json/record.h"
#include "logging/log.h"
#include "pixel/frame_pool.h"
#include "renderer/render/render_entry.h"
#include "shell/control_input_commands.h"

namespace quorvane::commands::animation {

namespace anim = ::quorvane::animation;

namespace {

// Atomic, so commands running at the same time draw different numbers.
std::atomic<uint64_t> g_preview_sequence{kPreviewSequenceStart};

// Lowest byte first whatever the host's byte order: 640 is 0x280 and goes out as 80 02 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Exactly 9 bytes: width, height and the colour space byte. The 9s in record_length and in the
// size sums below depend on this layout.
void put_frame_head(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint8_t cs) {
  put_u32(out, width);
  put_u32(out, height);
  out.push_back(cs);
}

// Length of an inline record's payload: 40000 pixel bytes give 40009. A sum beyond 32 bits is
// capped at UINT32_MAX instead of wrapping to a small number.
uint32_t record_length(size_t pixel_bytes) {
  const size_t n = pixel_bytes + 9;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

struct Context {
  AnimationPreviewServices services;

  // Stores `app` as a plain pointer, so the handle has to outlive the returned services; both
  // render bodies declare it first for that reason.
  anim::AnimationRenderServices render_services(effects::AppHandle* app) const {
    return anim::AnimationRenderServices{{app, services.walk}, services.videos};
  }
};

// Runs a render body; a crash is reported like a crashed render.
template <class F>
shell::CommandResult guarded(const Context& ctx, std::string_view source, size_t stack_length,
                             F&& body) {
  // Kept outside the catch block so that the reporting below runs after the handler has ended. An
  // error the body returns as a value is no crash and passes through without an event.
  std::exception_ptr crash;
  try {
    return body();
  } catch (...) {
    crash = std::current_exception();
  }
  const std::string text = renderer::render_panic_message(crash);
  // The front end is told by event as well as by the failed result; `source` names the command and
  // `stack_length` is the item count as received.
  report_renderer_crash(ctx.services.send_event,
                        RendererCrashedEvent{text, std::string(source), stack_length});
  return std::unexpected(std::string(kRendererCrashPrefix) + text);
}

shell::CommandResult bytes_answer(std::vector<uint8_t> bytes) {
  shell::Answer answer;
  answer.kind = shell::Answer::Kind::bytes;
  // Moves the bytes into a buffer shared through the frame pool, so the pixels are not copied
  // again here.
  answer.bytes = pixel::frame_pool().share(std::move(bytes));
  return answer;
}

effects::AppHandle app_handle(const Context& ctx) {
  effects::AppHandle app(
      [send = ctx.services.send_event](std::string_view e, std::string_view payload) {
        if (send) (void)send(e, payload);
      },
      quorvane::assets::managed_decoded_image_lookup());
  // The colour space is read when the handle is made, so each call renders with the setting
  // current at its start.
  app.set_canvas_color_space(ctx.services.images.color_space());
  return app;
}

shell::CommandResult render_one(const Context& ctx, shell::CommandCall& call) {
  auto project = call.arg<anim::AnimationProject>("project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto frame_number = call.arg<uint32_t>("frameNumber");
  if (!frame_number) return std::unexpected(std::move(frame_number.error()));
  auto items = call.arg<std::vector<renderer::StackItem>>("items");
  if (!items) return std::unexpected(std::move(items.error()));
  auto scale = call.arg<float>("previewScale");
  if (!scale) return std::unexpected(std::move(scale.error()));

  return guarded(ctx, "render_animation_preview_frame", items->size(), [&]() -> shell::CommandResult {
    auto app = app_handle(ctx);
    const auto services = ctx.render_services(&app);
    // Everything after this uses the pruned stack. The index of the first time-varying item counts
    // positions in `pruned`, so using it with `items` could point at the wrong one.
    const auto pruned = anim::prepare_animated_stack(*items, project->tracks);
    const auto targets = anim::collect_time_varying_targets(pruned, project->tracks);
    // With nothing time-varying there is no index to split at, and the snapshot builder is told so
    // with nullopt.
    const std::optional<size_t> first =
        targets.has_time_varying_item ? std::optional<size_t>(targets.first_time_varying_item)
                                      : std::nullopt;
    // The result has two layers: an error ends the command, while success may still hold no
    // snapshot, in which case the frame is rendered with a null pointer.
    auto snapshot =
        anim::build_stable_prefix_snapshot(pruned, first, *scale, services.frame, ctx.services.images);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto frame = anim::render_animation_frame(*project, *frame_number, pruned,
                                              *snapshot ? &**snapshot : nullptr, *scale, services,
                                              ctx.services.images, nullptr);
    if (!frame) return std::unexpected(std::move(frame.error()));
    snapshot->reset();  // the frame may now hold the only reference to the pixels
    return bytes_answer(
        preview_frame_answer(std::move(*frame), preview_color_space_byte(ctx.services.images)));
  });
}

shell::CommandResult render_batch(const Context& ctx, shell::CommandCall& call) {
  auto project = call.arg<anim::AnimationProject>("project");
  if (!project) return std::unexpected(std::move(project.error()));
  auto items = call.arg<std::vector<renderer::StackItem>>("items");
  if (!items) return std::unexpected(std::move(items.error()));
  auto frames = call.arg<std::vector<uint32_t>>("frameNumbers");
  if (!frames) return std::unexpected(std::move(frames.error()));
  auto scale = call.arg<float>("previewScale");
  if (!scale) return std::unexpected(std::move(scale.error()));
  auto shared = call.arg<bool>("sharedFrameTransport");
  if (!shared) return std::unexpected(std::move(shared.error()));

  return guarded(ctx, "render_animation_preview_frames", items->size(), [&]() -> shell::CommandResult {
    auto app = app_handle(ctx);
    const auto warm_services =
        anim::animation_preview_warm_services(*project, ctx.render_services(&app), ctx.services.images);
    // Frame rate and serialised tracks form the key, so a change in either one makes a different
    // key. Stack, frame numbers and scale are passed beside it.
    renderer::PreviewAnimationKey key;
    key.frame_rate = project->frameRate;
    key.tracks_json = json::to_text(project->tracks);
    const auto stack = anim::prepare_animated_stack(*items, project->tracks);
    auto rendered = renderer::warm_preview_prefix(key, stack, *frames, *scale, ctx.services.warm,
                                                  ctx.services.images, warm_services);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // One unavailable frame cannot be marked in the answer: a render error has already ended the
    // command above.
    return bytes_answer(preview_frame_batch(*rendered, preview_color_space_byte(ctx.services.images),
                                            *shared, ctx.services.transport));
  });
}

}  // namespace

// fetch_add returns the value before the addition, so the first caller gets kPreviewSequenceStart
// itself.
uint64_t next_preview_sequence() { return g_preview_sequence.fetch_add(1); }

// 0 stands for sRGB and 1 for every other colour space.
uint8_t preview_color_space_byte(const image::ImageStateManager& images) {
  return images.color_space() == image::ColorSpace::Srgb ? 0 : 1;
}

std::vector<uint8_t> preview_frame_answer(anim::AnimationFrame frame, uint8_t color_space) {
  std::vector<uint8_t> head;
  head.reserve(9);
  put_frame_head(head, frame.width, frame.height, color_space);
  // A count of 1 means `frame` is the sole owner, so emptying the buffer is seen by nobody else.
  // That is why render_one drops its snapshot first; otherwise the copying path below is taken.
  if (frame.pixels && frame.pixels.use_count() == 1) {
    // Nothing else holds the buffer: take it over and put the header in front.
    auto& owned = const_cast<std::vector<uint8_t>&>(*frame.pixels);
    std::vector<uint8_t> out = std::move(owned);
    // Shifts the pixels up by 9 bytes and allocates anew only when the vector has no spare room.
    out.insert(out.begin(), head.begin(), head.end());
    return out;
  }
  std::vector<uint8_t> out;
  // A frame without pixels still gives an answer, made of the 9 header bytes alone.
  const size_t n = frame.pixels ? frame.pixels->size() : 0;
  out.reserve(9 + n);
  out.insert(out.end(), head.begin(), head.end());
  if (n) out.insert(out.end(), frame.pixels->begin(), frame.pixels->end());
  return out;
}

std::vector<uint8_t> preview_frame_batch(std::span<const renderer::PreviewFrame> frames,
                                         uint8_t color_space, bool shared_frame_transport,
                                         SharedFrameTransport* transport) {
  // 4 bytes for the frame count, then per frame 9 for number, kind and length, 9 for the header,
  // and the pixels. Two frames of 100 pixel bytes come to 4 + 2 * 118 = 240. It is only a
  // reservation; shared records usually need far less.
  size_t total = 4;
  for (const auto& f : frames) total += 9 + 9 + (f.pixels ? f.pixels->size() : 0);
  std::vector<uint8_t> out;
  out.reserve(total);
  put_u32(out, static_cast<uint32_t>(frames.size()));
  size_t posted = 0;
  for (const auto& f : frames) {
    const std::span<const uint8_t> pixels =
        f.pixels ? std::span<const uint8_t>(*f.pixels) : std::span<const uint8_t>();
    // `posted` counts successes only, so a failed post does not use up one of the
    // kMaxSharedPreviewFrames places.
    if (shared_frame_transport && posted < kMaxSharedPreviewFrames) {
      const uint64_t sequence = next_preview_sequence();  // consumed whatever the outcome
      // Starts as a success holding no slot, so without a transport the frame falls through to the
      // inline record.
      std::expected<std::optional<uint8_t>, std::string> slot;
      if (transport != nullptr) slot = transport->post(sequence, f.width, f.height, color_space, pixels);
      if (slot && *slot) {  // a failed post is sent inline; its text is dropped
        ++posted;
        put_u32(out, f.frame);
        out.push_back(kSharedFrameRecord);
        // 8 bytes of sequence, 1 of slot and the 9-byte header.
        put_u32(out, 18);
        put_u64(out, sequence);
        out.push_back(**slot);
        put_frame_head(out, f.width, f.height, color_space);
        continue;
      }
    }
    // Both kinds of record open with frame number, kind byte and length, so a reader can tell them
    // apart and step over one.
    put_u32(out, f.frame);
    out.push_back(kInlineFrameRecord);
    put_u32(out, record_length(pixels.size()));
    put_frame_head(out, f.width, f.height, color_space);
    out.insert(out.end(), pixels.begin(), pixels.end());
  }
  return out;
}

void register_animation_preview_commands(shell::Dispatcher& dispatcher,
                                         AnimationPreviewServices services) {
  // Both defaults have to be filled in before the services are moved into the context. The
  // fallback sender looks up the shell's framework at each event, not at registration.
  if (!services.send_event) {
    services.send_event = [](std::string_view event, std::string_view payload) {
      return shell::shell_lifecycle().framework->emit(event, payload, {});
    };
  }
  if (services.videos == nullptr) {
    services.videos = &quorvane::video::video_source::managed_video_source_store();
  }
  // Both handlers share ownership, so the context lives as long as either of them is registered.
  auto ctx = std::make_shared<Context>(Context{std::move(services)});
  (void)dispatcher.register_command("render_animation_preview_frame",
                                    [ctx](shell::CommandCall& call) { return render_one(*ctx, call); });
  (void)dispatcher.register_command("render_animation_preview_frames",
                                    [ctx](shell::CommandCall& call) { return render_batch(*ctx, call); });
}

}  // namespace quorvane::commands::animation
