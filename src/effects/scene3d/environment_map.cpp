/*
 * Builds the lighting maps of a 3D scene: a chain of ever blurrier specular levels and one small
 * irradiance map, both integrated on the CPU from a base image. The base comes from a decoded
 * asset or from an evaluated preset. Finished maps are shared through a process-wide cache that
 * drops the least recently used entries over a byte budget. Their texels then wait in an upload
 * slot until the first request for textures sends them to the GPU and frees them. The cache and
 * each slot have their own lock.
 */
#include "effects/scene3d/environment_map.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

#include "assets/asset_decode.h"
#include "assets/asset_store.h"

namespace quorvane::effects {

namespace {

using V3 = std::array<double, 3>;
constexpr double kPi = std::numbers::pi;
constexpr uint64_t kCacheBudget = 134217728;  // 128 MiB

// The length is floored at 0.000001, so a zero vector stays zero instead of becoming NaN.
V3 normalize(V3 a) {
  const double l = std::max(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), 0.000001);
  return {a[0] / l, a[1] / l, a[2] / l};
}
V3 cross(V3 a, V3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 combine(V3 t, double a, V3 b, double bb, V3 n, double c) {
  return {t[0] * a + b[0] * bb + n[0] * c, t[1] * a + b[1] * bb + n[1] * c,
          t[2] * a + b[2] * bb + n[2] * c};
}

// The direction of a texel centre of a w x h map.
V3 texel_direction(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The map's centre (u = v = 0.5) faces +z and its top row lies near +y. look_up inverts this
  // mapping, so the two must change together.
  const double u = (x + 0.5) / w, v = (y + 0.5) / h;
  const double phi = 2 * kPi * (u - 0.5), theta = kPi * v;
  return {std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi)};
}

// Two unit vectors perpendicular to n and to each other. The helper axis switches from y to x when
// n is nearly vertical, where the cross product with y would shrink towards zero.
std::array<V3, 2> tangent_frame(V3 n) {
  const V3 up = std::fabs(n[1]) < 0.99 ? V3{0, 1, 0} : V3{1, 0, 0};
  const V3 t = normalize(cross(up, n));
  return {t, normalize(cross(n, t))};
}

std::array<float, 4> look_up(const gpu::EnvironmentImage& base, V3 d) {
  d = normalize(d);
  const double u = std::atan2(d[0], d[2]) / (2 * kPi) + 0.5;
  // Rounding can leave a unit vector's component just outside -1..1, where acos gives NaN.
  const double v = std::acos(std::clamp(d[1], -1.0, 1.0)) / kPi;
  return gpu::sample_environment_bilinear(base, float(u), float(v));
}

// The base-2 radical inverse: the bits of j reversed, times 2^-32.
double radical_inverse(uint32_t j) {
  // Swaps halves, bytes, nibbles, bit pairs and single bits in turn, which reverses all 32 bits: j
  // = 1 gives 0.5, 2 gives 0.25 and 3 gives 0.75.
  j = (j << 16) | (j >> 16);
  j = ((j & 0x00ff00ffu) << 8) | ((j & 0xff00ff00u) >> 8);
  j = ((j & 0x0f0f0f0fu) << 4) | ((j & 0xf0f0f0f0u) >> 4);
  j = ((j & 0x33333333u) << 2) | ((j & 0xccccccccu) >> 2);
  j = ((j & 0x55555555u) << 1) | ((j & 0xaaaaaaaau) >> 1);
  return j * 0x1p-32;
}

// Averages the base image around n with GGX importance sampling, taking n as the view direction
// too. The sample points depend only on j and count, so equal inputs take the same samples. A
// larger r spreads the half vectors wider.
std::array<float, 4> prefilter(const gpu::EnvironmentImage& base, V3 n, double r, uint32_t samples) {
  const auto [t, b] = tangent_frame(n);
  // The floor on alpha keeps k above -1, so the denominator of cos2 stays positive even for r = 0.
  const double alpha = std::max(r * r, 0.001), k = alpha * alpha - 1.0;
  const uint32_t count = std::max(samples, 1u);
  double sum[3] = {0, 0, 0}, weight = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const double xi1 = (j + 0.5) / count, xi2 = radical_inverse(j);
    const double phi = 2 * kPi * xi2;
    // With r = 0.5, k is 0.0625 - 1 = -0.9375; the first of 20 samples has xi1 = 0.025 and cos2 =
    // 0.975 / 0.9766, about 0.998, so h stays close to n.
    const double cos2 = std::max((1 - xi1) / (1 + k * xi1), 0.0);
    const double sin_t = std::sqrt(std::max(1 - cos2, 0.0)), cos_t = std::sqrt(cos2);
    const V3 h = normalize(combine(t, sin_t * std::cos(phi), b, sin_t * std::sin(phi), n, cos_t));
    const double nh = std::max(dot(n, h), 0.0);
    // Mirrors n about the half vector h; a result below the surface gets weight 0 and is skipped.
    const V3 l = normalize({2 * nh * h[0] - n[0], 2 * nh * h[1] - n[1], 2 * nh * h[2] - n[2]});
    const double w = std::max(dot(n, l), 0.0);
    if (w <= 0) continue;
    const auto c = look_up(base, l);
    for (int i = 0; i < 3; ++i) sum[i] += w * c[i];
    weight += w;
  }
  // If no sample counted, this floor gives black rather than 0 / 0.
  const double d = std::max(weight, 0.0001);
  return {float(sum[0] / d), float(sum[1] / d), float(sum[2] / d), 1.0f};
}

std::array<float, 4> irradiance(const gpu::EnvironmentImage& base, V3 n, uint32_t samples) {
  const auto [t, b] = tangent_frame(n);
  const uint32_t count = std::max(samples, 1u);
  double sum[3] = {0, 0, 0}, weight = 0;
  for (uint32_t j = 0; j < count; ++j) {
    // Spaces sin_t squared evenly over 0..1 while phi advances by a fixed step, which lays the
    // samples on a spiral over the hemisphere around n.
    const double sin_t = std::sqrt((j + 0.5) / count), cos_t = std::sqrt(1 - sin_t * sin_t);
    const double phi = j * 2.39996314;
    const V3 d = normalize(combine(t, sin_t * std::cos(phi), b, sin_t * std::sin(phi), n, cos_t));
    const double w = std::max(cos_t, 0.0);
    const auto c = look_up(base, d);
    for (int i = 0; i < 3; ++i) sum[i] += w * c[i];
    weight += w;
  }
  const double d = std::max(weight, 0.0001);
  return {float(sum[0] / d), float(sum[1] / d), float(sum[2] / d), 1.0f};
}

// Calls fn for each texel's direction, row by row in memory order but from several threads at
// once, so fn may only read shared state. Every iteration writes its own texel, so no lock is
// needed.
template <class Fn>
gpu::EnvironmentImage map_texels(uint32_t w, uint32_t h, Fn&& fn) {
  gpu::EnvironmentImage out{w, h, {}};
  out.texels.resize(size_t(w) * h);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, out.texels.size(), 256),
                    [&](const tbb::blocked_range<size_t>& r) {
                      for (size_t i = r.begin(); i != r.end(); ++i) {
                        out.texels[i] = fn(texel_direction(uint32_t(i % w), uint32_t(i / w), w, h));
                      }
                    });
  return out;
}

using CacheKey = std::tuple<std::string, std::string, std::optional<std::string>,
                            std::optional<std::array<uint8_t, 32>>, uint32_t>;

// Each entry pairs the maps with the clock value of their last use, and bytes sums the entries'
// byteSize. All fields are read and written under lock.
struct Cache {
  std::mutex lock;
  std::map<CacheKey, std::pair<std::shared_ptr<const Scene3DEnvironmentMaps>, uint64_t>> entries;
  uint64_t clock = 0;
  uint64_t bytes = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

uint32_t environment_samples(uint32_t tier) { return tier >= 2 ? 48 : tier == 1 ? 32 : 20; }

Scene3DEnvironmentMaps build_scene3d_environment_map(gpu::EnvironmentImage base, uint32_t tier) {
  tier = std::min(tier, 2u);
  const uint32_t samples = environment_samples(tier);
  Scene3DEnvironmentMaps maps;
  const uint32_t w = base.width, h = base.height;
  // Halves until the shorter side reaches one texel: 256 x 128 gives min(8, 7) + 1 = 8 levels, the
  // last 2 x 1. An empty base gives one level.
  const uint32_t levels =
      w == 0 || h == 0 ? 1 : std::min(std::bit_width(w) - 1, std::bit_width(h) - 1) + 1;
  const uint32_t iw = 32 + 16 * tier, ih = iw / 2;
  if (w > 0 && h > 0) {
    maps.irradiance = map_texels(iw, ih, [&](V3 n) { return irradiance(base, n, samples); });
  }
  // Every level is filtered from the base level, which moves into the list last.
  std::vector<gpu::EnvironmentImage> filtered;
  for (uint32_t i = 1; i < levels; ++i) {
    // Runs from just above 0 up to 1 at the last level. A single level never enters the loop, so
    // the divisor is not 0.
    const double r = double(i) / (levels - 1);
    filtered.push_back(map_texels(std::max(w >> i, 1u), std::max(h >> i, 1u),
                                  [&](V3 n) { return prefilter(base, n, r, samples); }));
  }
  maps.specular.push_back(std::move(base));
  for (auto& level : filtered) maps.specular.push_back(std::move(level));
  maps.highestLevel = float(levels - 1);
  for (const auto& level : maps.specular) maps.byteSize += 8ull * level.width * level.height;
  maps.byteSize += 8ull * maps.irradiance.width * maps.irradiance.height;
  return maps;
}

std::shared_ptr<const Scene3DEnvironmentMaps> build_scene3d_environment(
    const Scene3DResolvedEnvironment& env, uint32_t tier, const quorvane::assets::AssetStore* store) {
  tier = std::min(tier, 2u);
  std::optional<std::array<uint8_t, 32>> digest;
  const bool custom = env.environmentPreset == "custom" && env.environmentAssetRef;
  if (custom && store) {
    // The content digest is part of the key, so new content under the same asset reference misses
    // the cache instead of returning the old maps.
    if (auto d = quorvane::assets::asset_store_peek(*store, *env.environmentAssetRef)) {
      digest = *d;
    }
  }
  const CacheKey key{env.lightingSource, env.environmentPreset,
                     custom ? env.environmentAssetRef : std::nullopt, digest, tier};
  Cache& c = cache();
  {
    // Held for the lookup only: the slow build below runs unlocked, so two threads may build the
    // same key at once.
    std::lock_guard guard(c.lock);
    ++c.clock;
    if (auto it = c.entries.find(key); it != c.entries.end()) {
      it->second.second = c.clock;
      return it->second.first;
    }
  }
  const auto [w, h] = gpu::environment_base_size(tier);
  gpu::EnvironmentImage base;
  quorvane::assets::SharedEnvironment hdr;
  if (custom && store) hdr = quorvane::assets::decode_environment_asset(*store, *env.environmentAssetRef);
  // An image that is missing, empty or shorter than its size implies falls through to the preset
  // branch, so the copy loop cannot read past its texels.
  if (hdr && hdr->width > 0 && hdr->height > 0 &&
      hdr->texels.size() >= size_t(hdr->width) * hdr->height * 4) {
    gpu::EnvironmentImage source{hdr->width, hdr->height, {}};
    source.texels.resize(size_t(hdr->width) * hdr->height);
    for (size_t i = 0; i < source.texels.size(); ++i) {
      source.texels[i] = {hdr->texels[4 * i], hdr->texels[4 * i + 1], hdr->texels[4 * i + 2],
                          hdr->texels[4 * i + 3]};
    }
    base = gpu::resample_environment_image(source, w, h);
  } else {
    const std::string_view name =
        env.lightingSource == "environment" ? std::string_view(env.environmentPreset) : "neutral_studio";
    base = gpu::evaluate_environment_preset(name, w, h);
  }
  Scene3DEnvironmentMaps built = build_scene3d_environment_map(std::move(base), tier);
  // Moves the texels into the upload slot, which stays writable once the maps are const. The
  // levels keep their sizes but no texels, and byteSize was already computed from the sizes.
  for (gpu::EnvironmentImage& level : built.specular) {
    built.upload->levels.push_back({level.width, level.height, std::move(level.texels)});
    level.texels = {};
  }
  built.upload->irradiance = {built.irradiance.width, built.irradiance.height, std::move(built.irradiance.texels)};
  built.irradiance.texels = {};
  auto maps = std::make_shared<const Scene3DEnvironmentMaps>(std::move(built));
  std::lock_guard guard(c.lock);
  ++c.clock;
  // Another thread may have stored this key during the build. Its bytes are subtracted before the
  // replacement is added, so the key counts once; holders of the old maps keep them through their
  // shared pointers.
  if (auto it = c.entries.find(key); it != c.entries.end()) {
    c.bytes -= std::min(c.bytes, it->second.first->byteSize);
    c.entries.erase(it);
  }
  c.bytes = c.bytes > std::numeric_limits<uint64_t>::max() - maps->byteSize
                ? std::numeric_limits<uint64_t>::max()
                : c.bytes + maps->byteSize;
  c.entries.emplace(key, std::pair{maps, c.clock});
  // The entry just added has the highest clock and is never the oldest, so it survives even when
  // it exceeds the budget alone.
  while (c.bytes > kCacheBudget && c.entries.size() > 1) {
    auto oldest = std::min_element(c.entries.begin(), c.entries.end(), [](const auto& a, const auto& b) {
      return a.second.second < b.second.second;
    });
    c.bytes -= std::min(c.bytes, oldest->second.first->byteSize);
    c.entries.erase(oldest);
  }
  return maps;
}

std::expected<std::shared_ptr<const gpu::EnvironmentTextures>, std::string> scene3d_environment_textures(
    const gpu::GpuContext& context, const Scene3DEnvironmentMaps& maps) {
  Scene3DEnvironmentUpload& slot = *maps.upload;
  // Held through the upload, so concurrent callers wait and then share one set of textures.
  std::lock_guard guard(slot.lock);
  if (!slot.textures) {
    // Cached maps carry their texels in the slot; maps straight from build_scene3d_environment_map
    // still hold them in specular and irradiance.
    const bool handed = !slot.levels.empty();
    auto uploaded = gpu::upload_environment_textures(context, handed ? slot.levels : maps.specular,
                                                     handed ? slot.irradiance : maps.irradiance);
    // Returns before the slot is changed, so the texels remain and a later call can try again.
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    slot.textures = std::move(*uploaded);
    slot.levels = {};
    slot.irradiance = {};
  }
  return slot.textures;
}

Scene3DEnvironmentCacheStats scene3d_environment_cache_stats() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return {c.entries.size(), c.bytes};
}

}  // namespace quorvane::effects
