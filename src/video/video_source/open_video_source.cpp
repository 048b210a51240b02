/*
 * Opens a source in two stages: preparation from the path, whose error is passed on unchanged, and
 * then registration in the store. A path is recorded among the generated videos only after
 * registration has succeeded, so a refused source leaves no such record. Callers that already hold
 * a prepared source can enter at the second stage.
 */
#include "video/video_source/open_video_source.h"

#include "video/opening.h"

namespace quorvane::video::video_source {

std::expected<OpenedVideoSource, std::string> register_prepared_video_source(
    VideoSourceStore& store, std::string_view path, video::PreparedVideoSource prepared) {
  // `info` is passed without a move because the returned `OpenedVideoSource` still needs it; the
  // id is kept for the same reason.
  SourceRef source = make_video_source(prepared.info, std::string(path),
                                       std::move(prepared.ffmpeg_path),
                                       prepared.mode == video::VideoDecodeMode::SidecarD3d11va);
  if (auto ok = register_video_source(store, prepared.id, std::move(source)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (is_extracted_generated_video(store.generated_video_folder, std::filesystem::path(path))) {
    auto paths = store.generated_video_paths.lock();
    if (!paths) return std::unexpected(std::string(kTempPathStorePoisoned));
    (*paths)->insert(std::filesystem::path(path));
  }
  return OpenedVideoSource{std::move(prepared.info), std::move(prepared.id)};
}

std::expected<OpenedVideoSource, std::string> open_video_source(
    VideoSourceStore& store, const video::SidecarLocations& locations, std::string_view path) {
  auto prepared = video::prepare_video_source(locations, path);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return register_prepared_video_source(store, path, std::move(*prepared));
}

}  // namespace quorvane::video::video_source
