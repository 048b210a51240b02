/*
 * Prepares the four material images of a mesh as mip chains and keeps the results for later
 * renders. A request first forms a key from asset ids and content digests and asks the cache; on a
 * miss it decodes each image, builds its levels and stores the set only if every named map
 * succeeded. Textures are made later, on the first call that needs them, and stay with the set, so
 * whoever holds the set shares them. The cache and each set's upload have their own mutex, and no
 * cache lock is held while images are decoded.
 */
#include "effects/scene3d/material_maps.h"

#include <algorithm>
#include <cmath>

#include "assets/asset_decode.h"
#include "base/first_use.h"
#include "gpu/gpu_log.h"
#include "pixel/blend.h"

namespace quorvane::effects {

namespace {

float decode_srgb(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float encode_srgb(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }
// Rounds to the nearest byte, 0.5 becoming 128. The clamp must come before the cast, because
// converting a float outside the byte range is undefined.
uint8_t to_byte(float v) { return uint8_t(std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)); }

// [first, end) of the source texels that destination texel i of n covers in a side of m.
std::pair<uint32_t, uint32_t> span_of(uint32_t i, uint32_t n, uint32_t m) {
  // The product is taken in 64 bits, as i * m can exceed 32. Shrinking 5 texels to 2 gives [0, 2)
  // and [2, 5): when n is at most m the spans meet without gap or overlap, so each source texel
  // counts once.
  const uint32_t first = uint32_t(uint64_t(i) * m / n);
  // At least one texel is covered, which keeps the divisor in next_level above zero.
  const uint32_t end = std::max(uint32_t(uint64_t(i + 1) * m / n), first + 1);
  return {first, std::min(end, m)};
}

// Texels are decoded, averaged and encoded again by kind, because averaging sRGB bytes directly
// would darken the smaller levels. Alpha is averaged plainly for each kind and does not weight the
// colour.
std::vector<uint8_t> next_level(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t w2, uint32_t h2,
                                MaterialMapChannel kind) {
  std::vector<uint8_t> out(size_t(w2) * h2 * 4);
  for (uint32_t y = 0; y < h2; ++y) {
    const auto [y0, y1] = span_of(y, h2, h);
    for (uint32_t x = 0; x < w2; ++x) {
      const auto [x0, x1] = span_of(x, w2, w);
      double sum[4] = {0, 0, 0, 0};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx) {
          const uint8_t* t = &src[(size_t(sy) * w + sx) * 4];
          for (int c = 0; c < 3; ++c) {
            const float v = float(t[c]) / 255.0f;
            sum[c] += kind == MaterialMapChannel::colour   ? decode_srgb(v)
                      : kind == MaterialMapChannel::normal ? double(t[c]) / 127.5 - 1.0
                                                           : double(v);
          }
          sum[3] += double(t[3]) / 255.0;
        }
      }
      const double count = double(x1 - x0) * double(y1 - y0);
      float v[4];
      for (int c = 0; c < 4; ++c) v[c] = float(sum[c] / count);
      if (kind == MaterialMapChannel::colour) {
        for (int c = 0; c < 3; ++c) v[c] = encode_srgb(std::clamp(v[c], 0.0f, 1.0f));
      } else if (kind == MaterialMapChannel::normal) {
        // The average of unit vectors is shorter than 1 when they differ, so it is stretched back.
        // Opposite normals can cancel out; dividing by that length is avoided and each component
        // becomes 0.5, byte 128.
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int c = 0; c < 3; ++c) v[c] = (l <= 1e-6f ? 0.0f : v[c] / l) * 0.5f + 0.5f;
      }
      uint8_t* d = &out[(size_t(y) * w2 + x) * 4];
      for (int c = 0; c < 4; ++c) d[c] = to_byte(v[c]);
    }
  }
  return out;
}

// Red goes into the lowest byte and alpha into the highest: 255, 0, 0, 255 becomes 0xff0000ff.
void append_packed(std::vector<uint32_t>& texels, const std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    texels.push_back(uint32_t(rgba[i]) | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]) << 16 |
                     uint32_t(rgba[i + 3]) << 24);
  }
}

}  // namespace

gpu::MaterialMapTexels build_material_map_levels(std::span<const uint8_t> rgba, uint32_t width,
                                                 uint32_t height, MaterialMapChannel kind,
                                                 uint32_t max_dimension) {
  gpu::MaterialMapTexels out;
  // Dividing the byte count instead of multiplying the sides avoids overflow for huge sizes. The
  // empty result has 0 levels, which resolve_mesh_material_maps treats as an unavailable map.
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return out;
  std::vector<uint8_t> level(rgba.begin(), rgba.begin() + size_t(width) * height * 4);
  const uint32_t m = std::max(max_dimension, 1u);
  if (width > m || height > m) {
    // One factor for both sides keeps the proportions: 4096 x 1024 with a limit of 2048 becomes
    // 2048 x 512. A very thin image still keeps a side of at least 1.
    const double f = std::min(double(m) / double(std::max(width, height)), 1.0);
    const auto side = [f](uint32_t s) { return uint32_t(std::max<long long>(std::llround(double(s) * f), 1)); };
    const uint32_t w = side(width), h = side(height);
    level = pixel::resize_lanczos3(level, width, height, w, h);
    width = w;
    height = h;
  }
  out.width = width;
  out.height = height;
  uint32_t w = width, h = height;
  // The chain runs down to 1 x 1, all levels one after another in `texels`: 5 x 3 is followed by 2
  // x 1 and 1 x 1, 15 + 2 + 1 = 18 texels in 3 levels.
  while (true) {
    append_packed(out.texels, level);
    ++out.levels;
    if (w == 1 && h == 1) break;
    const uint32_t w2 = w == 1 ? 1 : w / 2, h2 = h == 1 ? 1 : h / 2;
    level = next_level(level, w, h, w2, h2, kind);
    w = w2;
    h = h2;
  }
  return out;
}

std::shared_ptr<const MaterialMapSet> MaterialMapsCache::find(const MaterialMapsKey& key) {
  std::lock_guard guard(lock_);
  ++clock_;
  for (Entry& e : entries_) {
    if (e.key == key) {
      // The clock advances under the lock on each find and insert, so stamps are distinct and the
      // smallest marks the entry unused for longest.
      e.stamp = clock_;
      return e.set;
    }
  }
  return nullptr;
}

void MaterialMapsCache::insert(const MaterialMapsKey& key, std::shared_ptr<const MaterialMapSet> set) {
  std::lock_guard guard(lock_);
  ++clock_;
  // The equal key goes first; otherwise replacing an entry in a full cache would evict an
  // unrelated one.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
  // Leaves room for the new entry, so the cache holds at most kCapacity after the push.
  while (entries_.size() > kCapacity - 1) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; }));
  }
  entries_.push_back({key, std::move(set), clock_});
}

size_t MaterialMapsCache::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

void MaterialMapsCache::clear() {
  std::lock_guard guard(lock_);
  entries_.clear();
}

namespace {
// constinit makes this a constant initialisation, so it does not depend on the order in which
// other static objects are set up.
constinit base::FirstUse<MaterialMapsCache> shared_maps;
}  // namespace

MaterialMapsCache& shared_material_maps_cache() {
  return shared_maps.get();
}

bool shared_material_maps_cache_created() {
  return shared_maps.made() != nullptr;
}

void clear_shared_material_maps_cache() {
  if (MaterialMapsCache* cache = shared_maps.made()) cache->clear();
}

std::shared_ptr<const MaterialMapSet> resolve_mesh_material_maps(
    MaterialMapsCache& cache, const scene3d::MeshItemMaterialMaps& refs,
    const quorvane::assets::AssetStore* store, uint32_t max_dimension) {
  const std::array<const std::optional<std::string>*, 4> ids{&refs.baseColorMapAssetId, &refs.normalMapAssetId,
                                                              &refs.ormMapAssetId, &refs.emissiveMapAssetId};
  MaterialMapsKey key;
  bool any = false;
  for (size_t k = 0; k < 4; ++k) {
    key.ids[k] = *ids[k];
    if (!key.ids[k]) continue;
    any = true;
    // The digest ties the key to the content, so a replaced asset misses the old entry. Without a
    // store it stays empty.
    if (store != nullptr) key.digests[k] = quorvane::assets::asset_store_peek(*store, *key.ids[k]);
  }
  if (!any) return nullptr;
  // The lock is released between this lookup and the insert, so two threads may prepare the same
  // set; the later insert replaces the earlier, and each caller keeps a valid set.
  if (auto hit = cache.find(key)) return hit;
  auto set = std::make_shared<MaterialMapSet>();
  bool complete = true;
  for (size_t k = 0; k < 4; ++k) {
    if (!key.ids[k]) continue;
    quorvane::assets::SharedImage image;
    if (store != nullptr) image = quorvane::assets::get_decoded_asset_image(*store, *key.ids[k]);
    if (image) {
      auto levels = build_material_map_levels(image->pixels, image->width, image->height, kMaterialMapChannels[k],
                                              max_dimension);
      if (levels.levels > 0) set->maps[k] = std::make_shared<const gpu::MaterialMapTexels>(std::move(levels));
    }
    if (!set->maps[k]) {
      complete = false;
      gpu::gpu_log(gpu::GpuLogLevel::Warn, "quorvane::gpu",
                   "Scene3D material map asset is unavailable; using a neutral fallback",
                   {{"asset_id", *key.ids[k], true}, {"channel", std::string(kMaterialMapChannelNames[k]), true}});
    }
  }
  // The set is stored after all its maps are filled in, so other threads do not see it half built.
  if (complete) cache.insert(key, set);
  return set;
}

std::expected<std::shared_ptr<const gpu::MaterialMapTextures>, std::string> material_map_textures(
    const gpu::GpuContext& context, const MaterialMapSet& set) {
  // Held during the upload, so that simultaneous callers wait for one upload instead of each
  // starting their own. A failed upload leaves `textures` null, and the next call tries again.
  std::lock_guard guard(set.upload->lock);
  if (!set.upload->textures) {
    auto uploaded = gpu::upload_material_map_textures(
        context, {set.maps[0].get(), set.maps[1].get(), set.maps[2].get(), set.maps[3].get()});
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    set.upload->textures = std::move(*uploaded);
  }
  return set.upload->textures;
}

}  // namespace quorvane::effects
