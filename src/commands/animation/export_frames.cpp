/*
 * Renders the frames of an animation for export, either as numbered PNG files in a folder or as
 * raw pixels written straight to an encoder. Both routes share one preparation: they resolve the
 * animated stack, snapshot the items before the first time-varying one, start prefetching video
 * frames and obtain the colour transform. A stack that needs temporal frames is then rendered
 * serially, twice over, with one capture history. Other stacks render only every step-th frame, in
 * parallel, and the frames between are filled by repeating the last rendered one. The cancel flag
 * is polled between frames, and failures come back as text.
 */
#include "commands/animation/export_frames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <unordered_set>

#include <png.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "animation/snapshot.h"
#include "animation/frame_count.h"
#include "animation/time_varying.h"
#include "base/file_copy.h"
#include "effects/dispatch/video_source_timing.h"
#include "effects/image_layer/image_parameters.h"
#include "effects/image_layer/video_frame.h"
#include "gpu/layer/frame_use.h"
#include "image/color_management.h"
#include "logging/log.h"
#include "renderer/render/preview_warm.h"
#include "renderer/render/temporal.h"
#include "renderer/render/walk_support.h"
#include "video/video_source/prefetch.h"

namespace quorvane::commands::animation {

namespace fs = std::filesystem;
namespace anim = ::quorvane::animation;
using anim::AnimationProgressStatus;

// Lists the frames that are really rendered: the multiples of `step` below `total`. With total 10
// and step 4 the count is 2 + 1 and the result 0, 4, 8; frames 1 to 3, 5 to 7 and 9 are held
// copies. The count is rounded up from the remainder instead of by adding step - 1, which could
// overflow near the top of the range. A total of 0 gives an empty schedule.
std::vector<uint32_t> build_frame_schedule(uint32_t total, uint32_t step) {
  if (step == 0) step = 1;
  const uint32_t count = total / step + (total % step != 0 ? 1 : 0);
  std::vector<uint32_t> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(i * step);
  return out;
}

// Pads to at least six digits, so frame 42 becomes frame_000042.png and names sort in frame order
// up to 999999. Larger indices simply get longer, and the buffer holds the widest 32-bit value.
std::string frame_file_name(uint32_t frame) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "frame_%06u.png", frame);
  return buf;
}

// Clamps before the cast, since converting an out-of-range double to an integer is undefined. The
// negated comparison also catches NaN, so a NaN, zero or negative product of duration and rate
// yields 0 frames. A product beyond 32 bits saturates at the maximum.
uint32_t export_total_frames(const AnimationProject& project) {
  const double n = anim::ceil_frame_count(project.duration * project.frameRate);
  if (!(n > 0)) return 0;
  if (n > 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(n);
}

namespace {

// Carries a libpng failure out of its C callbacks: the text, and the place to jump back to. libpng
// holds a raw pointer to it, so it must outlive the write struct, and `jump` must be filled by
// setjmp before any call that can reach the error handler.
struct PngWrite {
  std::string error;
  jmp_buf jump;
};

// libpng requires that an error handler never returns, hence the longjmp into write_png_frame. The
// message is copied first because it may live in memory that goes away with the libpng structs.
void png_error_handler(png_structp png, png_const_charp message) {
  auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
  w->error = message ? message : "libpng error";
  longjmp(w->jump, 1);
}
// Warnings are dropped; only errors end a frame.
void png_warning_handler(png_structp, png_const_charp) {}

// libpng's own file writer reports a failed write as "Write Error" alone; these keep the
// system's reason (a full disk, a file size limit) as the failure's text.
void png_write_to_file(png_structp png, png_bytep data, size_t length) {
  // The stream is the one handed to png_set_write_fn. errno is cleared first so that a short write
  // which sets no reason falls back to the plain text instead of reporting a stale one.
  auto* file = static_cast<FILE*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, file) != length) {
    png_error(png, errno != 0 ? std::strerror(errno) : "Write Error");
  }
}
void png_flush_file(png_structp png) {
  auto* file = static_cast<FILE*>(png_get_io_ptr(png));
  if (std::fflush(file) != 0) png_error(png, std::strerror(errno));
}

}  // namespace

// Writes one 8-bit RGBA image, and on failure leaves no file behind once it has opened one. Errors
// after setjmp arrive by longjmp, which runs no destructors, so no object that owns a resource may
// be created between the setjmp and the end of the libpng calls.
std::expected<void, std::string> write_png_frame(const fs::path& path, uint32_t width,
                                                 uint32_t height, std::span<const uint8_t> rgba) {
  const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
  // The limit is 2^62 - 1, the largest pixel count whose fourfold byte length still fits in 64
  // bits.
  if (pixels > 4611686018427387903ull) {
    return std::unexpected("invalid PNG dimensions: " + std::to_string(width) + "x" +
                           std::to_string(height));
  }
  const uint64_t expected = static_cast<uint64_t>(pixels) * 4;
  // The row loop below reads width * 4 bytes per row without further checks, so this exact match
  // is what keeps it inside the buffer. A 2x2 frame must bring 16 bytes.
  if (rgba.size() != expected) {
    return std::unexpected("PNG frame byte length " + std::to_string(rgba.size()) +
                           " != " + std::to_string(width) + "x" + std::to_string(height) +
                           "x4 (" + std::to_string(expected) + ")");
  }
  // Built before setjmp so that the error branch can still use it after a jump.
  const std::string shown = path.string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return std::unexpected("Failed to create frame " + shown + ": " + std::strerror(errno));
  }
  // Large writes: a stored frame is as big as its pixels.
  std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
  PngWrite state;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_handler, png_warning_handler);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  enum class Stage { header, data, finish };
  // Read after a longjmp from libpng: volatile, so the stage reached is the one reported.
  volatile Stage stage = Stage::header;
  // A frame that could not be written whole is removed: the encoder would read a cut file as
  // a frame.
  const auto remove_file = [&path] {
    std::error_code ec;
    fs::remove(path, ec);
  };
  // No jump target exists yet, so an allocation failure is handled by hand here.
  // png_destroy_write_struct accepts null pointers, which covers both cases.
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    remove_file();
    return std::unexpected("PNG header write failed for " + shown + ": out of memory");
  }
  // Returns 0 when set, and 1 when png_error_handler jumps back. `png`, `info` and `file` keep
  // their values across the jump because they are not changed after this point.
  if (setjmp(state.jump)) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    remove_file();
    const char* what = stage == Stage::header ? "PNG header write failed for "
                       : stage == Stage::data ? "PNG data write failed for "
                                              : "PNG finish failed for ";
    return std::unexpected(what + shown + ": " + state.error);
  }
  png_set_write_fn(png, file, png_write_to_file, png_flush_file);
  png_set_compression_buffer_size(png, size_t{256} << 10);
  // Level 0 stores the pixels without compressing them, and with no filter chosen the rows need no
  // further work. That trades disk space for time per frame.
  png_set_compression_level(png, 0);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Advance the stage before the first call it covers, or a failure there would be reported under
  // the previous one.
  stage = Stage::data;
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, rgba.data() + static_cast<size_t>(y) * width * 4);
  }
  stage = Stage::finish;
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Bytes still in the 1 MiB stdio buffer may reach the system only now, so a full disk can show
  // up first in this flush or in the close below, after libpng has reported success.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    std::string err = std::strerror(errno);
    std::fclose(file);
    remove_file();
    return std::unexpected("PNG finish failed for " + shown + ": " + err);
  }
  // A failed fclose has still released the stream, so this branch removes the file but must not
  // close again.
  if (std::fclose(file) != 0) {
    std::string err = std::strerror(errno);
    remove_file();
    return std::unexpected("PNG finish failed for " + shown + ": " + err);
  }
  return {};
}

// Chooses how many frames one raw-pipe batch renders. As many frames as the byte budget holds, at
// least 1, are capped by kRawPipeBatchFrames. When the budget holds fewer frames than there are
// threads, the thread count wins, even over the budget: room for 3 frames on 8 threads gives a
// batch of 8, so no thread sits idle.
size_t raw_pipe_batch_size(uint64_t frame_bytes, size_t threads) {
  // A size of 0 would divide by zero on the next line.
  frame_bytes = std::max<uint64_t>(frame_bytes, 1);
  uint64_t fit = frame_bytes > kRawPipeBatchBudget ? 0 : kRawPipeBatchBudget / frame_bytes;
  fit = std::max<uint64_t>(fit, 1);
  size_t batch = static_cast<size_t>(std::min<uint64_t>(fit, kRawPipeBatchFrames));
  if (fit < threads) batch = std::max<size_t>(threads, 1);
  return batch;
}

// Predicts the RGBA size of a scaled frame before one has been rendered; it only steers the batch
// size. 1920x1080 at scale 0.5 gives 960 * 540 * 4 = 2073600 bytes. Each side is kept at 1 or
// more, so a tiny scale never yields 0, and a product too large for 64 bits saturates.
uint64_t estimated_frame_bytes(uint32_t width, uint32_t height, float scale) {
  const float w = std::max(std::floor(static_cast<float>(width) * scale), 1.0f);
  const float h = std::max(std::floor(static_cast<float>(height) * scale), 1.0f);
  const long double bytes = static_cast<long double>(w) * h * 4;
  if (bytes >= 18446744073709551615.0L) return UINT64_MAX;
  return static_cast<uint64_t>(bytes);
}

// Runs `render` for each scheduled frame on the TBB pool and returns the results in schedule
// order, whatever order they finish in. Workers claim indices from a shared counter, and each
// index goes to exactly one worker, so the slots need no lock. On failure the caller gets the
// error stored first in time, which need not belong to the lowest frame. A cancel that comes once
// every slot is filled does not discard the results.
template <class R>
std::expected<std::vector<R>, std::string> render_frames_into_ordered_slots(
    std::span<const uint32_t> schedule, const std::atomic<bool>& cancel, const FrameBody<R>& render) {
  const size_t n = schedule.size();
  if (n == 0) return std::vector<R>{};
  std::vector<std::optional<R>> slots(n);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<std::string> first_error;
  auto store_error = [&](std::string e) {
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = std::move(e);
    // The flag stops the other workers from claiming more frames; renders already under way run to
    // their end, and wait() below still covers them.
    failed.store(true);
  };
  auto worker = [&] {
    while (!cancel.load() && !failed.load()) {
      // The counter may run past n, once per worker, which is how a worker learns that nothing is
      // left.
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      // The flag may have been set between the loop test and the claim. Storing the marker gives a
      // claimed but unrendered slot a reason.
      if (cancel.load()) return store_error(std::string(anim::kRenderCancelledMarker));
      auto result = render(schedule[i]);
      if (!result) return store_error(std::move(result.error()));
      slots[i] = std::move(*result);
    }
  };
  const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
  tbb::task_group jobs;
  for (int t = 0; t < threads; ++t) jobs.run(worker);
  // After this wait no worker is running, so `first_error` and the slots can be read without the
  // mutex.
  jobs.wait();
  if (first_error) return std::unexpected(std::move(*first_error));
  std::vector<R> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!slots[i]) {
      // Workers that saw the cancel flag before claiming leave slots empty.
      if (cancel.load()) return std::unexpected(std::string(anim::kRenderCancelledMarker));
      return std::unexpected("missing rendered key frame slot " + std::to_string(i));
    }
    out.push_back(std::move(*slots[i]));
  }
  return out;
}

// The template is defined in this source file, so the result types used elsewhere must be
// instantiated here; a new one without its own line would fail to link.
template std::expected<std::vector<WrittenFrameFile>, std::string>
render_frames_into_ordered_slots(std::span<const uint32_t>, const std::atomic<bool>&,
                                 const FrameBody<WrittenFrameFile>&);
template std::expected<std::vector<RenderedFrame>, std::string>
render_frames_into_ordered_slots(std::span<const uint32_t>, const std::atomic<bool>&,
                                 const FrameBody<RenderedFrame>&);

// --- video prefetch ----------------------------------------------------------------------

namespace {

// The reference of an enabled image layer showing a video whose id no earlier layer named.
void collect_video_reference(const renderer::EffectDescriptor& e,
                             quorvane::video::video_source::VideoSourceStore* store,
                             std::unordered_set<std::string>& seen,
                             std::vector<std::pair<std::string, uint64_t>>& out) {
  if (e.type != "image" && e.type != "ai_image" && e.type != "ai_video") return;
  auto params = effects::parse_image_parameters(e.parameters);
  if (!params || params->sourceKind != effects::ImageSourceKind::video || !params->videoId) return;
  // The id is recorded only after the layer has proved to be a video, so skipped layers do not
  // claim it. The first layer in walk order decides the start frame for its id.
  if (!seen.insert(*params->videoId).second) return;
  std::optional<effects::VideoSourceTiming> timing;
  if (store != nullptr) timing = quorvane::effects::video_source_timing(*store, *params->videoId);
  // The start is the frame shown at time 0, or the layer's trim-in frame when none can be worked
  // out.
  auto frame = effects::video_frame_for_time(*params, 0.0, timing);
  out.emplace_back(*params->videoId, frame.value_or(params->trimInFrame));
}

// Walks the stack depth first: an item itself, then its group children, then its mask. All levels
// share `seen` and `out`, so a video used both in a group and in a mask is listed once.
void collect_video_references(const std::vector<StackItem>& items,
                              quorvane::video::video_source::VideoSourceStore* store,
                              std::unordered_set<std::string>& seen,
                              std::vector<std::pair<std::string, uint64_t>>& out) {
  for (const StackItem& item : items) {
    if (!renderer::walk::enabled_of(item)) continue;  // with everything nested in it
    if (const auto* e = std::get_if<renderer::EffectDescriptor>(&item.value)) {
      collect_video_reference(*e, store, seen, out);
    }
    if (const auto* g = std::get_if<renderer::GroupDescriptor>(&item.value)) {
      collect_video_references(g->children, store, seen, out);
    }
    // A mask is a stack of its own: a video layer drawn in it plays like any other.
    const auto& mask = renderer::walk::mask_of(item);
    if (mask && !mask->disabled) collect_video_references(mask->children, store, seen, out);
  }
}

}  // namespace

std::vector<std::pair<std::string, uint64_t>> export_video_references(
    const std::vector<StackItem>& items, quorvane::video::video_source::VideoSourceStore* store) {
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, uint64_t>> out;
  collect_video_references(items, store, seen, out);
  return out;
}

// Schedules decoding from each video's start frame to its last one, so frames may be ready before
// the renderers ask for them. A start of 30 in a video of 300 frames queues 30 to 299. With
// unknown timing, or a start at or past the end, only the start frame is queued.
ExportVideoPrefetch::ExportVideoPrefetch(const std::vector<StackItem>& items,
                                         quorvane::video::video_source::VideoSourceStore* store,
                                         float scale)
    : store_(store) {
  if (store == nullptr) return;
  for (auto& [id, start] : export_video_references(items, store)) {
    auto timing = quorvane::effects::video_source_timing(*store, id);
    const uint64_t end = timing ? std::max(start + 1, timing->frame_count) : start + 1;
    std::vector<uint64_t> frames;
    frames.reserve(end - start);
    for (uint64_t f = start; f < end; ++f) frames.push_back(f);
    auto ticket = quorvane::video::video_source::schedule_video_prefetch(
        *store, id, "", std::move(frames), false, scale, false, false);
    // Only prefetches that really started are remembered, because the destructor stops each id in
    // this list.
    if (ticket && *ticket) started_.push_back(id);
  }
}

// Runs on every way out of an export, including errors and cancels. Without a store the list is
// empty, so the null `store_` is never dereferenced. The store must outlive this object.
ExportVideoPrefetch::~ExportVideoPrefetch() {
  for (const auto& id : started_)
    quorvane::video::video_source::stop_video_prefetch(*store_, id, "");
}

// --- the two routines ----------------------------------------------------------------------

namespace {

// What the common start of both routines prepares.
struct ExportPass {
  // Holds the prepared copy that the renderers work on, not the caller's items. It is read by
  // several threads at once, so it must stay unchanged after prepare_pass.
  std::vector<StackItem> stack;
  std::optional<anim::StablePrefixSnapshot> snapshot;
  uint32_t total = 0;
  uint32_t step = 1;
  bool temporal = false;
};

// The order matters: the tracks are applied to the stack first, since the time-varying search, the
// snapshot and the temporal test all work on the prepared stack. The snapshot lets each frame
// start from the items that do not change.
std::expected<ExportPass, std::string> prepare_pass(const ExportFrameInputs& in, bool raw) {
  ExportPass pass;
  pass.total = export_total_frames(in.project);
  // At least 1, because the folder export takes a remainder by this value.
  pass.step = std::max<uint32_t>(in.project.frameStep, 1);
  pass.stack = anim::prepare_animated_stack(in.items, in.project.tracks);
  const auto targets = anim::collect_time_varying_targets(pass.stack, in.project.tracks);
  const std::optional<size_t> first =
      targets.has_time_varying_item ? std::optional<size_t>(targets.first_time_varying_item)
                                    : std::nullopt;
  // With no time-varying item the whole stack counts as the stable prefix.
  const size_t prefix_len = first.value_or(pass.stack.size());
  QV_INFO(kRenderLogTarget,
          raw ? "animation raw-pipe export start" : "animation export start",
          {"total_frames", pass.total}, {"stack_len", pass.stack.size()},
          {"animated_count", targets.animated_target_ids.size()},
          {"first_animated", first ? std::to_string(*first) : std::string("none")},
          {"prefix_len", prefix_len}, {"is_fully_static", !first.has_value()});
  // The lambda limits the frame use to the snapshot, so the thread's earlier use is back before
  // the rest of the preparation runs.
  auto snapshot = [&] {
    // Every render of an export runs with the export frame use (see render_one).
    const gpu::ThreadFrameUseScope exporting(gpu::FrameUse::export_frame);
    return anim::build_stable_prefix_snapshot(pass.stack, first, in.scale, in.services.frame,
                                              in.images);
  }();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  pass.snapshot = std::move(*snapshot);
  pass.temporal = renderer::stack_needs_temporal_frames(pass.stack);
  return pass;
}

// None for an sRGB source; the Display P3 to sRGB transform otherwise.
std::expected<std::unique_ptr<image::SdrColorTransform>, std::string> export_color_transform(
    const image::ImageStateManager& images) {
  auto space = images.color_space();
  if (!space) return std::unexpected(std::string("No image loaded"));
  // A null pointer inside a successful result means that no conversion is needed, so callers must
  // check for an error first and for null second.
  if (*space == image::ColorSpace::Srgb) return nullptr;
  auto transform = image::sdr_color_transform();
  if (!transform) {
    return std::unexpected(std::string("Cannot construct Display P3 to sRGB export transform"));
  }
  return transform;
}

// The frame's own bytes: taken over when nothing else holds them, else copied.
std::vector<uint8_t> take_pixels(anim::AnimationFrame& frame) {
  if (!frame.pixels) return {};
  if (frame.pixels.use_count() == 1) {
    auto& owned = const_cast<std::vector<uint8_t>&>(*frame.pixels);
    std::vector<uint8_t> out = std::move(owned);
    frame.pixels.reset();
    return out;
  }
  return *frame.pixels;
}

std::expected<anim::AnimationFrame, std::string> render_one(const ExportFrameInputs& in,
                                                            const ExportPass& pass, uint32_t frame,
                                                            renderer::TemporalRenderContext* temporal) {
  // Every render of an export (the stable prefix, each frame on whichever thread renders it,
  // the pre-roll included) runs with the export frame use on its thread: a GPU readback that
  // fails then fails the export instead of writing the black or unprocessed frame a preview
  // falls back to. The thread's previous use comes back when the render ends (pool threads
  // also render previews).
  const gpu::ThreadFrameUseScope exporting(gpu::FrameUse::export_frame);
  return anim::render_animation_frame(in.project, frame, pass.stack,
                                      pass.snapshot ? &*pass.snapshot : nullptr, in.scale,
                                      in.services, in.images, temporal);
}

// The same text that the parallel renderer returns, so both strategies report a cancel alike.
const std::string kCancelled(anim::kRenderCancelledMarker);

// The serial strategy: pre-roll over the whole sequence, then the export pass, each frame
// handed to `emit` (frame index, its bytes after the colour transform).
std::expected<void, std::string> run_serial(
    const ExportFrameInputs& in, const ExportPass& pass, const image::SdrColorTransform* transform,
    bool raw, const std::function<std::expected<void, std::string>(uint32_t, uint32_t, uint32_t,
                                                                   std::vector<uint8_t>&)>& emit) {
  // One history serves both loops and is not cleared between them, so the first exported frame
  // already finds the entries left by the pre-roll. A sequence of 48 frames therefore costs 96
  // renders. The frame step plays no part here: every frame is rendered and emitted.
  anim::CaptureHistory history;
  QV_INFO(kRenderLogTarget,
          raw ? "temporal raw-pipe export loop pre-roll started"
              : "temporal animation export loop pre-roll started",
          {"total", pass.total});
  auto render_with_history = [&](uint32_t i) -> std::expected<anim::AnimationFrame, std::string> {
    // The context reads the history as it stood before this frame. The new entry is pushed only
    // after the render and its captures are complete, so a frame never sees itself.
    renderer::TemporalRenderContext context(renderer::capture_history_sites(history), i, true);
    auto frame = render_one(in, pass, i, &context);
    if (!frame) return frame;
    auto captures = renderer::record_temporal_captures(&context);
    anim::push_capture_history_entry(history, i, frame->pixels, frame->width, frame->height,
                                     std::move(captures));
    return frame;
  };
  for (uint32_t i = 0; i < pass.total; ++i) {
    // Checked once per frame in both loops, so a cancel waits for at most the render in progress.
    if (in.cancel.load()) return std::unexpected(kCancelled);
    anim::emit_animation_progress(in.progress, AnimationProgressStatus::temporal_preroll, i + 1,
                                  pass.total,
                                  "Preparing temporal history " + std::to_string(i + 1) + " / " +
                                      std::to_string(pass.total));
    auto frame = render_with_history(i);
    if (!frame) return std::unexpected(std::move(frame.error()));
  }
  const std::string seeded = history.empty() ? std::string("none") : std::to_string(history.front().frame);
  QV_INFO(kRenderLogTarget,
          raw ? "temporal raw-pipe export loop pre-roll complete"
              : "temporal animation export loop pre-roll complete",
          {"total", pass.total}, {"seeded_previous_frame", seeded});
  std::vector<uint8_t> buffer;
  for (uint32_t i = 0; i < pass.total; ++i) {
    if (in.cancel.load()) return std::unexpected(kCancelled);
    auto frame = render_with_history(i);
    if (!frame) return std::unexpected(std::move(frame.error()));
    // The history still refers to the frame's pixels, so the transform works on a copy; converting
    // them in place would feed altered colours into later frames. Reusing one buffer avoids an
    // allocation per frame of equal size.
    buffer.assign(frame->pixels->begin(), frame->pixels->end());
    if (transform) image::apply_color_transform_parallel(*transform, buffer);
    // Progress is reported only once the frame has been handed over, so the count never includes a
    // frame whose write failed.
    if (auto ok = emit(i, frame->width, frame->height, buffer); !ok) return ok;
    anim::emit_animation_progress(in.progress, AnimationProgressStatus::rendering, i + 1, pass.total);
  }
  return {};
}

}  // namespace

// Leaves one PNG per output frame in `folder`, held frames included, so a consumer can read an
// unbroken sequence. A failure or a cancel returns early and leaves the frames written so far in
// place.
std::expected<void, std::string> export_frames_to_folder(const ExportFrameInputs& in,
                                                         const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("Failed to create output directory: " + ec.message());
  auto pass = prepare_pass(in, false);
  if (!pass) return std::unexpected(std::move(pass.error()));
  // Lives until the function returns, so prefetching continues while frames render and stops on
  // each exit.
  ExportVideoPrefetch prefetch(pass->stack, in.services.videos, in.scale);
  auto transform = export_color_transform(in.images);
  if (!transform) return std::unexpected(std::move(transform.error()));

  // Temporal frames depend on the ones before them, which rules out both parallel rendering and
  // skipped frames.
  if (pass->temporal) {
    QV_INFO(kRenderLogTarget, "temporal animation export requested; rendering full sequence serially",
            {"total_frames", pass->total}, {"frame_step", pass->step});
    uint32_t written = 0;
    auto ok = run_serial(in, *pass, transform->get(), false,
                         [&](uint32_t i, uint32_t w, uint32_t h, std::vector<uint8_t>& bytes)
                             -> std::expected<void, std::string> {
                           auto r = write_png_frame(folder / frame_file_name(i), w, h, bytes);
                           if (r) ++written;
                           return r;
                         });
    if (!ok) return ok;
    QV_INFO(kRenderLogTarget, "temporal animation export render complete", {"rendered", written},
            {"total", pass->total}, {"frame_step", pass->step});
    return {};
  }

  const auto schedule = build_frame_schedule(pass->total, pass->step);
  const auto scheduled = static_cast<uint32_t>(schedule.size());
  // Frames finish in any order, so progress counts completions instead of using the frame number.
  // The total reported is that of the scheduled frames: 10 frames at step 4 count up to 3.
  std::atomic<uint32_t> finished{0};
  const image::SdrColorTransform* tf = transform->get();
  FrameBody<WrittenFrameFile> body = [&](uint32_t n) -> std::expected<WrittenFrameFile, std::string> {
    auto frame = render_one(in, *pass, n, nullptr);
    if (!frame) return std::unexpected(std::move(frame.error()));
    std::vector<uint8_t> bytes = take_pixels(*frame);
    if (tf) image::apply_color_transform_parallel(*tf, bytes);
    fs::path path = folder / frame_file_name(n);
    if (auto ok = write_png_frame(path, frame->width, frame->height, bytes); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    const uint32_t done = finished.fetch_add(1) + 1;
    anim::emit_animation_progress(in.progress, AnimationProgressStatus::rendering, done, scheduled);
    return WrittenFrameFile{n, std::move(path)};
  };
  auto results = render_frames_into_ordered_slots(schedule, in.cancel, body);
  if (!results) return std::unexpected(std::move(results.error()));
  // Fills the gaps between rendered frames. Each frame maps to the multiple of the step at or
  // below it: at step 4, frame 6 has key 4, so frame_000004.png is copied to frame_000006.png.
  // Both sequences ascend, so `next_key` only moves forward.
  size_t next_key = 0;
  for (uint32_t f = 0; f < pass->total; ++f) {
    const uint32_t key = f - f % pass->step;
    while (next_key < results->size() && (*results)[next_key].frame < key) ++next_key;
    if (next_key >= results->size() || (*results)[next_key].frame != key) {
      return std::unexpected("missing rendered key frame " + std::to_string(key));
    }
    // The key frame's own file is already in place.
    if (f == key) continue;
    const fs::path target = folder / frame_file_name(f);
    // A copy cut off part way is removed: the encoder would read it as a frame.
    if (auto copied = base::copy_whole_file((*results)[next_key].path, target); !copied) {
      return std::unexpected("Failed to copy held frame " + std::to_string(f) + ": " +
                             copied.error());
    }
  }
  QV_INFO(kRenderLogTarget, "animation export render complete", {"rendered", scheduled},
          {"total", pass->total}, {"frame_step", pass->step});
  return {};
}

// Writes frames to the encoder in output order from this thread alone, since a raw stream carries
// no frame numbers and a swapped write would swap pictures. Held frames are written again from
// memory, so no files are involved.
std::expected<void, std::string> export_frames_raw_pipe(const ExportFrameInputs& in,
                                                        RawPipeEncoder& encoder) {
  auto pass = prepare_pass(in, true);
  if (!pass) return std::unexpected(std::move(pass.error()));
  ExportVideoPrefetch prefetch(pass->stack, in.services.videos, in.scale);
  auto transform = export_color_transform(in.images);
  if (!transform) return std::unexpected(std::move(transform.error()));
  const image::SdrColorTransform* tf = transform->get();

  if (pass->temporal) {
    auto ok = run_serial(in, *pass, tf, true,
                         [&](uint32_t, uint32_t w, uint32_t h, std::vector<uint8_t>& bytes) {
                           return anim::write_raw_frame_to_encoder(encoder, w, h, bytes);
                         });
    if (!ok) return ok;
    QV_INFO(kRenderLogTarget, "temporal raw-pipe animation export render complete",
            {"total", pass->total});
    return {};
  }

  auto dims = in.images.dimensions();
  if (!dims) return std::unexpected(std::string("No image loaded"));
  const size_t threads = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const size_t batch =
      raw_pipe_batch_size(estimated_frame_bytes(dims->first, dims->second, in.scale), threads);
  const auto schedule = build_frame_schedule(pass->total, pass->step);
  FrameBody<RenderedFrame> body = [&](uint32_t n) -> std::expected<RenderedFrame, std::string> {
    auto frame = render_one(in, *pass, n, nullptr);
    if (!frame) return std::unexpected(std::move(frame.error()));
    RenderedFrame out{n, frame->width, frame->height, take_pixels(*frame)};
    if (tf) image::apply_color_transform_parallel(*tf, out.rgba);
    return out;
  };
  uint32_t written = 0;
  // The next batch renders on the pool while this thread writes the current one to FFmpeg,
  // so rendering and encoding overlap. A future of std::async waits for its batch when it is
  // dropped, so no early return leaves a batch rendering.
  using Batch = std::expected<std::vector<RenderedFrame>, std::string>;
  // The first batch holds one frame per thread (still within the bounds above), so FFmpeg
  // starts early instead of waiting for a whole batch.
  const size_t first_batch = std::min(batch, std::max<size_t>(threads, 1));
  // The caller keeps `at` below the schedule size, so the subtraction cannot wrap and the result
  // is at least 1, which keeps the loop moving. With 8 threads, a batch of 16 and 40 scheduled
  // frames, the batches are 8, 16 and 16.
  auto batch_at = [&](size_t at) {
    return std::min(at == 0 ? first_batch : batch, schedule.size() - at);
  };
  auto render_batch = [&](size_t at) {
    const size_t m = batch_at(at);
    // `at` and `m` are captured by value because the task can outlive this call; the schedule, the
    // body and the inputs are captured by reference and must outlive the task.
    return std::async(std::launch::async, [&, at, m]() -> Batch {
      return render_frames_into_ordered_slots(std::span<const uint32_t>(schedule).subspan(at, m),
                                              in.cancel, body);
    });
  };
  // Declared after everything the batches refer to, so it is destroyed first, and its wait ends
  // before those objects go away.
  std::future<Batch> next;
  if (!schedule.empty() && !in.cancel.load()) next = render_batch(0);
  for (size_t at = 0; at < schedule.size();) {
    // When a cancel prevented the first batch, `next` holds no result, and this check returns
    // before get() is called on it. The flag must therefore stay set once raised during an export.
    if (in.cancel.load()) return std::unexpected(kCancelled);
    const size_t m = batch_at(at);
    Batch frames = next.get();
    if (!frames) return std::unexpected(std::move(frames.error()));
    // Started before the current batch is written, which gives the overlap and also limits memory
    // to two batches at a time: the one being written and the one being rendered.
    if (at + m < schedule.size()) next = render_batch(at + m);
    for (const RenderedFrame& f : *frames) {
      // The last key may cover fewer frames than a full step. With total 10 and step 4, frame 8
      // ends at min(10, 12) = 10 and is written twice. The sum is taken in 64 bits so that it
      // cannot wrap.
      const uint64_t end = std::min<uint64_t>(pass->total, uint64_t{f.frame} + pass->step);
      for (uint64_t k = f.frame; k < end; ++k) {
        if (in.cancel.load()) return std::unexpected(kCancelled);
        if (auto ok = anim::write_raw_frame_to_encoder(encoder, f.width, f.height, f.rgba); !ok) {
          return ok;
        }
      }
      // Counts output frames, repeats included, so progress here runs up to the total and not to
      // the number of rendered frames. It is reported once per batch.
      written += static_cast<uint32_t>(end - f.frame);
    }
    anim::emit_animation_progress(in.progress, AnimationProgressStatus::rendering, written,
                                  pass->total,
                                  "Rendering frame " + std::to_string(written) + " of " +
                                      std::to_string(pass->total));
    at += m;
  }
  QV_INFO(kRenderLogTarget, "animation raw-pipe render complete", {"total", written},
          {"frame_step", pass->step});
  return {};
}

}  // namespace quorvane::commands::animation
