/*
 * Turns stored asset bytes into pixels for the renderers and keeps the results on the store's
 * entries under a shared byte budget. The three cached decoders follow one path: look up and stamp
 * the entry under the lock, take its byte handle and digest, decode with the lock released, then
 * lock again and look the entry up anew. The digest tells whether the entry still describes the
 * decoded bytes before a result is cached. Eviction runs last, under the second lock, and spares
 * the entry just used.
 */
#include "assets/asset_decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "image/image_decode.h"
#include "logging/log.h"

// A private copy of the Radiance reader (the image decoders keep theirs to themselves).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace quorvane::assets {
namespace {

bool is_non_raster(std::string_view mime) {
  return mime.starts_with("model/") || mime == "image/vnd.radiance" || mime == "image/svg+xml";
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Widened to 64 bits before multiplying: 40000 by 40000 pixels need 6,400,000,000 bytes, which
// would wrap in 32 bits. A null frame counts as 0.
uint64_t frame_bytes(const SharedImage& f) {
  return f ? uint64_t{f->width} * f->height * 4 : 0;
}

std::optional<image::ImageFormat> content_format(std::span<const uint8_t> bytes) {
  return image::image_format_from_signature(bytes.first(std::min<size_t>(16, bytes.size())));
}

// The newline is part of the signature, so "#?RADIANCE" followed by another character is refused
// here even though match_raster_signature would name it Hdr.
bool has_radiance_signature(std::span<const uint8_t> bytes) {
  auto starts = [&](std::string_view sig) {
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
  };
  return starts("#?RADIANCE\n") || starts("#?RGBE\n");
}

}  // namespace

uint64_t counted_decode_bytes(const AssetEntry& entry) {
  uint64_t total = frame_bytes(entry.rgba_image);
  if (entry.working_frame) total = saturating_add(total, frame_bytes(entry.working_frame->frame));
  if (entry.environment) {
    total =
        saturating_add(total, uint64_t{entry.environment->width} * entry.environment->height * 16);
  }
  return total;
}

// Call it with the store's lock held, since it edits entries in place. Each round scans the map
// for the oldest stamp and drops that entry's caches together; its stored bytes stay, so it can be
// decoded again. Exactly at the budget nothing is dropped: four 4096 by 4096 RGBA frames (67108864
// bytes each) fit, a fifth pushes one out.
void evict_decoded_assets(AssetMap& map, std::string_view kept_id) {
  uint64_t total = 0;
  for (const auto& [id, entry] : map) total = saturating_add(total, counted_decode_bytes(entry));
  while (total > kDecodeBudgetBytes) {
    AssetEntry* victim = nullptr;
    uint64_t victim_size = 0;
    for (auto& [id, entry] : map) {
      if (id == kept_id) continue;
      const uint64_t size = counted_decode_bytes(entry);
      // Skipping empty entries keeps the loop finite: a victim worth 0 bytes would leave the total
      // unchanged and be picked again.
      if (size == 0) continue;
      if (!victim || entry.last_used < victim->last_used) {
        victim = &entry;
        victim_size = size;
      }
    }
    // No entry but the kept one holds a cache, so the total may stay above the budget rather than
    // lose the frame just made.
    if (!victim) return;
    victim->rgba_image.reset();
    victim->working_frame.reset();
    victim->environment.reset();
    total = total > victim_size ? total - victim_size : 0;
  }
}

SharedImage get_decoded_asset_image(const AssetStore& store, std::string_view asset_id) {
  SharedBytes bytes;
  Digest digest{};
  {
    auto map = store.lock_map(kAssetStorePoisoned);
    if (!map) return nullptr;
    AssetEntry* e = lookup_asset_entry(**map, asset_id);
    if (!e) return nullptr;
    e->last_used = store.next_stamp();
    if (is_non_raster(e->mime)) return nullptr;
    if (e->rgba_image) return e->rgba_image;
    bytes = e->bytes;
    digest = e->digest;
  }
  // Starting as an error lets unrecognised bytes take the same exit as a failed decode. Failures
  // are not cached, so a later call decodes and warns again.
  std::expected<image::RgbaFrame, std::string> decoded =
      std::unexpected(std::string("Unknown image format"));
  if (auto format = content_format(*bytes)) {
    decoded = image::decode_image_unmanaged(*bytes, *format);
  }
  if (!decoded) {
    QV_WARN(kLogTarget, "asset decode failed; rendering will skip this Image effect",
            {"asset_id", asset_id});
    return nullptr;
  }
  auto image = std::make_shared<const image::RgbaFrame>(std::move(*decoded));
  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return nullptr;
  // The earlier pointer may dangle by now, because the map was unlocked during the decode. If the
  // bytes changed, the caller still gets this frame but the entry is left alone.
  AssetEntry* e = lookup_asset_entry(**map, asset_id);
  if (e && e->digest == digest) {
    e->rgba_image = image;
    // An entry keeps one raster cache at a time; try_decode_asset_image clears rgba_image in turn,
    // so alternating between the two decoders on one asset decodes every time.
    e->working_frame.reset();
    e->last_used = store.next_stamp();
  }
  evict_decoded_assets(**map, asset_id);
  return image;
}

std::function<SharedImage(std::string_view asset_id)> managed_decoded_image_lookup() {
  return [](std::string_view asset_id) {
    return get_decoded_asset_image(managed_asset_store(), asset_id);
  };
}

std::expected<std::optional<SharedImage>, std::string> try_decode_asset_image(
    const AssetStore& store, std::string_view asset_id, image::ColorSpace color_space) {
  SharedBytes bytes;
  Digest digest{};
  {
    auto map = store.lock_map(kAssetStorePoisoned);
    if (!map) return std::unexpected(std::move(map.error()));
    AssetEntry* e = lookup_asset_entry(**map, asset_id);
    if (!e) return std::optional<SharedImage>{};
    e->last_used = store.next_stamp();
    if (e->working_frame && e->working_frame->color_space == color_space) {
      return std::optional<SharedImage>(e->working_frame->frame);
    }
    if (is_non_raster(e->mime)) {
      return std::unexpected(std::string("This asset is not a raster image"));
    }
    bytes = e->bytes;
    digest = e->digest;
  }
  // Reading the start of an in-memory buffer cannot fail, so "Couldn't probe image format: "
  // has no cause here; unrecognised bytes give the decoder's "Unknown image format".
  image::FormatHint hint;
  if (auto format = content_format(*bytes)) hint.value = *format;
  auto decoded = image::decode_image_with_limits(*bytes, hint, color_space);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto frame = std::make_shared<const image::RgbaFrame>(std::move(*decoded));

  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return std::unexpected(std::move(map.error()));
  AssetEntry* e = lookup_asset_entry(**map, asset_id);
  // A removed entry still yields the frame, uncached, while changed bytes are an error here,
  // unlike in get_decoded_asset_image, which returns the older picture.
  if (!e) return std::optional<SharedImage>(frame);
  if (e->digest != digest) {
    return std::unexpected(std::string("The image asset changed while it was being decoded"));
  }
  e->rgba_image.reset();
  e->working_frame = WorkingFrame{color_space, frame};
  e->last_used = store.next_stamp();
  evict_decoded_assets(**map, asset_id);
  return std::optional<SharedImage>(frame);
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> radiance_dimensions(
    std::span<const uint8_t> bytes) {
  if (!has_radiance_signature(bytes))
    return std::unexpected(std::string("invalid Radiance signature"));
  // stb_image takes the length as an int, so a longer buffer must be refused before the casts here
  // and in decode_radiance_texels.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("file too large"));
  }
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp)) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string(why ? why : "invalid Radiance header"));
  }
  return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::expected<EnvironmentTexels, std::string> decode_radiance_texels(
    std::span<const uint8_t> bytes) {
  auto dims = radiance_dimensions(bytes);
  if (!dims) return std::unexpected(std::move(dims.error()));
  if (uint64_t{dims->first} * dims->second * 16 > image::kDecodeAllocationLimit) {
    return std::unexpected(std::string("Memory limit exceeded"));
  }
  // stb_image's memory reader supplies zeros past the end of the buffer, so missing scanlines
  // could otherwise pass as pixels.
  if (image::radiance_pixel_data_runs_out(bytes)) {
    return std::unexpected(std::string("truncated Radiance pixel data"));
  }
  int w = 0, h = 0, comp = 0;
  float* f = stbi_loadf_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 3);
  if (!f) {
    const char* why = stbi_failure_reason();
    return std::unexpected(std::string(why ? why : "invalid Radiance image"));
  }
  EnvironmentTexels env;
  env.width = static_cast<uint32_t>(w);
  env.height = static_cast<uint32_t>(h);
  const size_t n = size_t{env.width} * env.height;
  env.texels.resize(n * 4);
  // NaN fails every ordered comparison, so it needs its own test. NaN and -0.5 become 0, while 7.5
  // stays, since high dynamic range values may exceed 1.
  auto clean = [](float v) { return std::isnan(v) || v < 0.0f ? 0.0f : v; };
  for (size_t i = 0; i < n; ++i) {
    env.texels[i * 4] = clean(f[i * 3]);
    env.texels[i * 4 + 1] = clean(f[i * 3 + 1]);
    env.texels[i * 4 + 2] = clean(f[i * 3 + 2]);
    env.texels[i * 4 + 3] = 1.0f;
  }
  stbi_image_free(f);
  return env;
}

SharedEnvironment decode_environment_asset(const AssetStore& store, std::string_view asset_id) {
  SharedBytes bytes;
  Digest digest{};
  {
    auto map = store.lock_map(kAssetStorePoisoned);
    if (!map) return nullptr;
    AssetEntry* e = lookup_asset_entry(**map, asset_id);
    if (!e) return nullptr;
    e->last_used = store.next_stamp();
    if (e->mime != "image/vnd.radiance") return nullptr;
    if (e->environment) return e->environment;
    bytes = e->bytes;
    digest = e->digest;
  }
  auto decoded = decode_radiance_texels(*bytes);
  // No log and no cached failure: a bad file is decoded again at the next request.
  if (!decoded) return nullptr;
  auto env = std::make_shared<const EnvironmentTexels>(std::move(*decoded));
  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return nullptr;
  AssetEntry* e = lookup_asset_entry(**map, asset_id);
  if (e && e->digest == digest) {
    e->environment = env;
    e->last_used = store.next_stamp();
  }
  evict_decoded_assets(**map, asset_id);
  return env;
}

}  // namespace quorvane::assets
