/*
 * Decodes a replacement image file and either packs it for a preview or installs it as the canvas
 * source. Both commands go through `decode_relink_image` on the blocking pool, which yields
 * Display P3 pixels, and both answer with `pack_raw_image_response`. A commit notes the canvas
 * generation before decoding and compares it again afterwards, so a slow decode cannot overwrite a
 * canvas that changed meanwhile. The project lock is taken only after the decode and is then kept
 * until the commit ends.
 */
#include "commands/relink/relink_image.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "shell/blocking_pool.h"
#include "commands/relink/relink_media.h"
#include "image/color_management.h"
#include "project/project_archive.h"

namespace quorvane::commands::relink {

namespace {

constexpr std::string_view kImageLockPoisoned = "Image state lock poisoned";
constexpr std::string_view kProjectChanged =
    "The project changed while relinking. Choose the source again";
constexpr std::string_view kCanvasChanged =
    "The canvas changed while relinking. Choose the source again";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Function-local statics are built on first use, so the hook and its mutex do not depend on the
// initialisation order of other files.
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& hook_slot() {
  static std::function<void()> hook;
  return hook;
}

// The hook is copied under the lock and called after the lock is released. A hook that blocks, or
// that calls `set_commit_decode_hook` itself, therefore cannot deadlock on this mutex.
void run_commit_decode_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook();
}

// Lowest byte first whatever the byte order of the machine: 300 (0x12C) is written as 2C 01 00 00.
void put_u32_le(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::expected<image::RgbaFrame, std::string> fit_relink_replacement(
    RelinkImage image, const image::ImageStateManager::CanvasFacts& canvas) {
  if (auto ok = image::validate_image_dimensions(image.width, image.height, "Replacement source");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The pixels arrive in Display P3, so only an sRGB canvas needs a conversion. It has to happen
  // before the pixels are moved into the frame below.
  if (canvas.color_space == image::ColorSpace::Srgb) {
    image::convert_display_p3_to_srgb_in_place(image.pixels);
  }
  // Only the pixel vector is moved out; `image.width` and `image.height` stay readable for the
  // size comparison below.
  auto frame = image::RgbaFrame::from_bytes(image.width, image.height, std::move(image.pixels));
  if (!frame) return fail("Replacement source buffer size mismatch");
  image::ImageStateManager staging;
  staging.store_loaded(std::move(*frame));
  // A replacement that already has the canvas's size skips the resize and keeps its pixels as they
  // are.
  if (image.width != canvas.width || image.height != canvas.height) {
    auto resized = staging.resize_canvas(canvas.width, canvas.height, "cc", "transparent",
                                         std::nullopt);
    if (!resized) return std::unexpected(std::move(resized.error()));
  }
  // The outer level reports a failure to reach the staging state, the inner one that it holds no
  // image; both must be passed before the frame is moved out.
  auto staged = staging.take();
  if (!staged) return fail(kImageLockPoisoned);
  if (!*staged) return fail("Replacement source was not staged");
  return std::move((*staged)->image);
}

void set_commit_decode_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

std::vector<uint8_t> pack_raw_image_response(std::span<const uint8_t> pixels, uint32_t width,
                                             uint32_t height, uint8_t color_space) {
  // The header is 4 + 4 + 1 = 9 bytes, so a 2 x 1 image with 8 pixel bytes gives a 17-byte body.
  std::vector<uint8_t> out(9 + pixels.size());
  put_u32_le(out.data(), width);
  put_u32_le(out.data() + 4, height);
  out[8] = color_space;
  // An empty span may carry a null pointer, which `memcpy` must not be given even for a length of
  // zero.
  if (!pixels.empty()) std::memcpy(out.data() + 9, pixels.data(), pixels.size());
  return out;
}

std::expected<RelinkImage, std::string> decode_relink_image(const std::string& path) {
  auto file = open_relink_media_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Read through the descriptor just checked, never by the path again.
  auto bytes = read_whole_media_file(*file, "Cannot read image file: ",
                                     quorvane::project::kArchiveLimits.entry_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto filename = relink_file_name(path);
  if (!filename) return std::unexpected(std::move(filename.error()));
  // The scratch store is local to this call, so the imported bytes do not end up among the
  // project's assets.
  const quorvane::assets::AssetStore scratch = quorvane::assets::new_asset_store();
  auto meta = quorvane::assets::store_asset_bytes(scratch, std::move(*bytes), std::move(*filename));
  if (!meta) return std::unexpected(std::move(meta.error()));
  auto decoded = quorvane::assets::try_decode_asset_image(scratch, meta->assetId, image::ColorSpace::DisplayP3);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // A decode can succeed as a call and still bring no image, either as an empty result or as a
  // null one; both are ruled out before the triple dereference below.
  if (!*decoded || !**decoded) {
    return fail("The image file could not be decoded; it may be corrupt");
  }
  const image::RgbaFrame& frame = ***decoded;
  return RelinkImage{frame.pixels, frame.width, frame.height};
}

std::expected<std::vector<uint8_t>, std::string> read_project_relink_image(
    const std::string& path) {
  return run_blocking<std::vector<uint8_t>>(
      "Cannot read replacement image: ",
      [path]() -> std::expected<std::vector<uint8_t>, std::string> {
        auto image = decode_relink_image(path);
        if (!image) return std::unexpected(std::move(image.error()));
        // The colour-space byte can be the constant 1 because `decode_relink_image` always asks
        // for Display P3.
        return pack_raw_image_response(image->pixels, image->width, image->height, 1);
      });
}

std::expected<std::vector<uint8_t>, std::string> commit_project_relink_image(
    RelinkImageStates states, const std::string& path,
    const std::optional<std::string>& project_id) {
  // This must be read before the decode starts. Read afterwards, it would already include a change
  // made during the decode, and the comparisons below would let the stale replacement through.
  const uint64_t generation = states.images.generation();
  auto image = run_blocking<RelinkImage>("Cannot decode replacement image: ", [path] {
    auto decoded = decode_relink_image(path);
    // Runs after a failed decode as well, since the result is looked at only once the blocking job
    // is over.
    run_commit_decode_hook();
    return decoded;
  });
  if (!image) return std::unexpected(std::move(image.error()));

  auto project = states.projects.lock_project();  // held until the new pixels are in place
  if (!project) return std::unexpected(std::move(project.error()));
  const auto& open = **project;
  // With a project open, the caller must name exactly its id; an absent id fails. With none open,
  // only an absent id passes. An id sent for a project closed during the decode is therefore
  // refused.
  const bool same_project = open ? (project_id && *project_id == open->id) : !project_id;
  if (!same_project) return fail(kProjectChanged);

  auto facts = states.images.canvas_facts();
  if (!facts) return fail(kImageLockPoisoned);
  if (!*facts) return fail("No project canvas is loaded");
  const image::ImageStateManager::CanvasFacts canvas = **facts;
  // This early check spares the fitting work when the canvas has already moved on; the one that
  // decides is made at the install below.
  if (canvas.generation != generation) return fail(kCanvasChanged);

  auto fitted = fit_relink_replacement(std::move(*image), canvas);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  // The answer is packed before the install because the install takes the frame's pixels away.
  std::vector<uint8_t> answer = pack_raw_image_response(
      fitted->pixels, canvas.width, canvas.height, static_cast<uint8_t>(canvas.color_space));
  // The image state is not locked between `canvas_facts` and this call, so the generation is
  // compared once more together with the replacement. An inner false means the canvas changed
  // during the fitting.
  auto installed = states.images.replace_frame_if_generation(generation, std::move(*fitted));
  if (!installed) return fail(kImageLockPoisoned);
  if (!*installed) return fail(kCanvasChanged);
  return answer;
}

}  // namespace quorvane::commands::relink
