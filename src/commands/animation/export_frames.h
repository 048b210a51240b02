#pragma once
// The frames of an offline export (log target `quorvane::render::animation`): every frame at
// full size, in frame order, exactly once per output frame, either as PNG files in the
// frames folder or as raw RGBA frames written to FFmpeg's standard input.
//
// Without a temporal effect only the scheduled frames (every frameStep-th) are rendered, in
// parallel on the data-parallel pool, and the frames between repeat the last scheduled one.
// With one, every frame is rendered serially after a pre-roll over the whole sequence, so the
// first frames already see the end of the loop in their history.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "animation/ffmpeg.h"
#include "animation/ffmpeg_progress.h"
#include "animation/renderer.h"
#include "image/image_state.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::animation {

using ::quorvane::animation::AnimationProject;
using ::quorvane::animation::AnimationRenderServices;
using ::quorvane::animation::ProgressReporter;
using ::quorvane::animation::RawPipeEncoder;
using ::quorvane::renderer::StackItem;

inline constexpr std::string_view kRenderLogTarget = "quorvane::render::animation";
inline constexpr uint64_t kRawPipeBatchBudget = 536870912;  // 512 MiB
inline constexpr size_t kRawPipeBatchFrames = 64;

// 0, step, 2 × step, … below total; a step of 0 counts as 1.
std::vector<uint32_t> build_frame_schedule(uint32_t total, uint32_t step);
// "frame_" + at least six digits + ".png".
std::string frame_file_name(uint32_t frame);
// ceil(duration × frameRate) (animation/frame_count.h), clamped to 0..4294967295.
uint32_t export_total_frames(const AnimationProject& project);

// An 8-bit RGBA PNG file, stored without compression or row filters: the frames only carry
// the render to FFmpeg, and deflating them cost the export more than encoding the video
// (FFmpeg also reads stored frames faster). A frame takes width x height x 4 bytes on disk.
std::expected<void, std::string> write_png_frame(const std::filesystem::path& path, uint32_t width,
                                                 uint32_t height, std::span<const uint8_t> rgba);

// Frames of one raw-pipe batch: at most 64 and 512 MiB, but never fewer than the threads.
size_t raw_pipe_batch_size(uint64_t frame_bytes, size_t threads);
// max(floor(w × scale), 1) × max(floor(h × scale), 1) × 4, saturating.
uint64_t estimated_frame_bytes(uint32_t width, uint32_t height, float scale);

// Runs `render` for every schedule entry on the pool, one job per thread claiming indices
// from one counter, and answers the results in schedule order; the first error wins. A set
// cancel flag stops the claims and answers the cancellation marker.
template <class R>
using FrameBody = std::function<std::expected<R, std::string>(uint32_t frame)>;
template <class R>
std::expected<std::vector<R>, std::string> render_frames_into_ordered_slots(
    std::span<const uint32_t> schedule, const std::atomic<bool>& cancel, const FrameBody<R>& render);

struct WrittenFrameFile {
  uint32_t frame = 0;
  std::filesystem::path path;
};
struct RenderedFrame {
  uint32_t frame = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The video sources of a stack at time 0, by the layer video frame rule: the first layer
// showing a video gives its (video id, start frame). The walk is depth first through enabled
// items, each followed by its group children and then its mask's items (unless the mask is
// disabled).
std::vector<std::pair<std::string, uint64_t>> export_video_references(
    const std::vector<StackItem>& items, quorvane::video::video_source::VideoSourceStore* store);

// Decode-ahead of the stack's video sources for the length of an export.
class ExportVideoPrefetch {
public:
  ExportVideoPrefetch(const std::vector<StackItem>& items,
                      quorvane::video::video_source::VideoSourceStore* store, float scale);
  ~ExportVideoPrefetch();
  ExportVideoPrefetch(const ExportVideoPrefetch&) = delete;
  ExportVideoPrefetch& operator=(const ExportVideoPrefetch&) = delete;
  const std::vector<std::string>& started() const { return started_; }

private:
  quorvane::video::video_source::VideoSourceStore* store_;
  std::vector<std::string> started_;
};

// What both routines reach.
struct ExportFrameInputs {
  const AnimationProject& project;
  const std::vector<StackItem>& items;
  const AnimationRenderServices& services;
  const image::ImageStateManager& images;
  const std::atomic<bool>& cancel;
  const ProgressReporter& progress;
  float scale = 1.0f;
};

// Nothing, or the error text ("__animation_render_cancelled__" when cancelled).
std::expected<void, std::string> export_frames_to_folder(const ExportFrameInputs& in,
                                                         const std::filesystem::path& folder);
std::expected<void, std::string> export_frames_raw_pipe(const ExportFrameInputs& in,
                                                        RawPipeEncoder& encoder);

}  // namespace quorvane::commands::animation
