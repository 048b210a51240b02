/*
 * Recolours RGBA8 frames through a lookup table and blends the result with the original.
 * `apply_lut` checks the buffer length, returns a copy when nothing is to be done, resolves the
 * table, then tries the GPU pass and falls back to the CPU kernel. Resolving takes either a
 * built-in look or a `.cube` file, and the file goes through a small process-wide cache guarded by
 * one mutex. Both sources end as a `ResolvedLut` that owns its entries, so the sampling code needs
 * no lock and does not care where the table came from.
 */
#include "effects/lut/lut_effect.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>

#include "effects/lut/cube/cube_parser.h"
#include "effects/lut/film_looks.h"
#include "effects/runtime/parallel.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/lut/lut_pass.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

constexpr std::string_view kLutTarget = "quorvane::effects::lut";
namespace fs = std::filesystem;

// ASCII white space and the Unicode space characters (UTF-8).
bool only_white_space(std::string_view s) {
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  while (!s.empty()) {
    const char c = s.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_prefix(1);
      continue;
    }
    // U+2000 .. U+200A
    if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<uint8_t>(s[2]) >= 0x80 &&
        static_cast<uint8_t>(s[2]) <= 0x8A) {
      s.remove_prefix(3);
      continue;
    }
    bool matched = false;
    for (std::string_view sp : kSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        matched = true;
        break;
      }
    }
    // A character outside the sets above settles it, as does a sequence cut short at the end. An
    // empty string never gets here and counts as white space.
    if (!matched) return false;
  }
  return true;
}

// The content cache of parsed `.cube` files. A file counts as unchanged while it is the same
// file (device and inode) with the same size, modification time and status-change time: a
// copy that keeps the time of another table of the same size, or such a file moved over the
// path, is read anew.
struct CubeFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_sec = 0, modified_nsec = 0;
  int64_t changed_sec = 0, changed_nsec = 0;
  bool operator==(const CubeFileStamp&) const = default;
};

// Yields nothing when the path can't be read or isn't a regular file; `cached_cube` then neither
// looks the path up nor stores it. `stat` follows symbolic links, so the stamp is that of the
// target.
std::optional<CubeFileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return CubeFileStamp{st.st_dev,          st.st_ino,          st.st_size,
                       st.st_mtim.tv_sec,  st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                       st.st_ctim.tv_nsec};
}

struct CubeCacheEntry {
  std::string path;
  CubeFileStamp stamp;
  std::shared_ptr<const lut::CubeLut> table;
};

constexpr size_t kCubeCacheEntries = 8;
// Guards `cube_cache` only and is not held during parsing. Two threads that miss on one path may
// therefore both parse it, but neither makes renders with other files wait.
std::mutex cube_cache_mutex;
std::list<CubeCacheEntry> cube_cache;  // most recently used first
std::atomic<uint64_t> cube_parses{0};

// Stamps the file, looks for an entry with the same path and stamp, and otherwise parses. The
// stamp must be taken before the read: taken only afterwards, it could label old content with the
// new file's stamp.
std::expected<std::shared_ptr<const lut::CubeLut>, lut::LutParseError> cached_cube(
    const std::string& path) {
  const auto before = stamp_of(path);
  if (before) {
    std::lock_guard lock(cube_cache_mutex);
    for (auto it = cube_cache.begin(); it != cube_cache.end(); ++it) {
      if (it->path == path && it->stamp == *before) {
        // Relinks the node at the front without copying it, so `it` stays valid for the return
        // below.
        cube_cache.splice(cube_cache.begin(), cube_cache, it);
        // The caller gets a share of the table, which stays alive even if another thread evicts
        // the entry.
        return it->table;
      }
    }
  }
  auto loaded = lut::load_cube_lut(path);
  // Counted before the result is looked at, so a load that fails counts too. Failures aren't
  // cached, and the next request tries the file again.
  cube_parses.fetch_add(1, std::memory_order_relaxed);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto table = std::make_shared<const lut::CubeLut>(std::move(*loaded));
  // Kept only when the file did not change while it was read.
  if (before && stamp_of(path) == before) {
    std::lock_guard lock(cube_cache_mutex);
    // Removes the stale entry, or one stored by a thread that parsed the same file meanwhile, so a
    // path has at most one entry.
    std::erase_if(cube_cache, [&](const CubeCacheEntry& e) { return e.path == path; });
    cube_cache.push_front({path, *before, table});
    // One entry was added, so dropping the least recently used one at the back restores the limit.
    if (cube_cache.size() > kCubeCacheEntries) cube_cache.pop_back();
  }
  return table;
}

bool near(float v, float target) { return std::fabs(v - target) <= 0.000001f; }

ResolvedLut from_cube(const lut::CubeLut& cube, const std::string& path) {
  ResolvedLut r;
  r.kind = cube.kind == lut::CubeLutKind::three_d ? LutKind::Cube3d : LutKind::Lut1d;
  r.size = cube.size;
  // A copy, because the cached table is const and may be shared with other renders.
  r.entries = cube.data;
  r.title = cube.title;
  r.source = path;
  bool unit_domain = true;
  for (int c = 0; c < 3; ++c) {
    unit_domain = unit_domain && near(cube.domainMin[c], 0.0f) && near(cube.domainMax[c], 1.0f);
  }
  if (!unit_domain) {
    for (auto& e : r.entries) {
      for (int c = 0; c < 3; ++c) {
        const float lo = cube.domainMin[c];
        const float span = std::max(cube.domainMax[c] - lo, 0.000001f);
        e[c] = std::clamp((e[c] - lo) / span, 0.0f, 1.0f);
      }
    }
  }
  return r;
}

std::string_view kind_name(LutKind k) { return k == LutKind::Cube3d ? "Cube3d" : "Lut1d"; }

// Linear interpolation, per channel for a 1-D table and over the eight surrounding grid points for
// a 3-D one. Components of `v` must lie in 0..1 and the table must hold at least one entry;
// otherwise the indices leave it.
std::array<float, 3> sample(const ResolvedLut& lut, const std::array<float, 3>& v) {
  const uint32_t n = lut.size;
  const float top = static_cast<float>(n - 1);
  uint32_t i0[3], i1[3];
  float d[3];
  for (int c = 0; c < 3; ++c) {
    const float f = v[c] * top;
    const float fl = std::floor(f);
    i0[c] = static_cast<uint32_t>(fl);
    // With 17 entries, 0.2 gives f = 3.2, so entries 3 and 4 are mixed with weight 0.2. At 1.0, f
    // is 16 and there is no entry 17, so the upper index stays at 16.
    i1[c] = std::min(i0[c] + 1, n - 1);
    d[c] = f - fl;
  }
  const auto& e = lut.entries;
  if (lut.kind == LutKind::Lut1d) {
    std::array<float, 3> out{};
    // Each channel reads its own curve: output red depends on input red alone.
    for (int c = 0; c < 3; ++c) out[c] = e[i0[c]][c] + (e[i1[c]][c] - e[i0[c]][c]) * d[c];
    return out;
  }
  auto at = [&](uint32_t i, uint32_t j, uint32_t k) -> const std::array<float, 3>& {
    // Red runs fastest, then green, then blue: for n = 17, point (1, 2, 3) is entry 1 + 17 * (2 +
    // 17 * 3) = 902.
    return e[i + n * (j + size_t{n} * k)];
  };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    // Four edges are mixed along red, then the pairs along green, and the two results along blue.
    const float c00 = lerp(at(i0[0], i0[1], i0[2])[c], at(i1[0], i0[1], i0[2])[c], d[0]);
    const float c10 = lerp(at(i0[0], i1[1], i0[2])[c], at(i1[0], i1[1], i0[2])[c], d[0]);
    const float c01 = lerp(at(i0[0], i0[1], i1[2])[c], at(i1[0], i0[1], i1[2])[c], d[0]);
    const float c11 = lerp(at(i0[0], i1[1], i1[2])[c], at(i1[0], i1[1], i1[2])[c], d[0]);
    out[c] = lerp(lerp(c00, c10, d[1]), lerp(c01, c11, d[1]), d[2]);
  }
  return out;
}

}  // namespace

std::string LutResolveError::to_string() const {
  if (const auto* u = std::get_if<UnknownPreset>(&error)) {
    return "Unknown LUT preset `" + u->preset + "`.";
  }
  const auto& f = std::get<LoadFailed>(error);
  return "LUT file at " + f.path + " couldn't be loaded: " + f.message;
}

// A custom path that is absent becomes an empty one here, so callers test `lut_passes_through`
// first. `source` is set only for a file; a built-in look leaves it empty.
std::expected<ResolvedLut, LutResolveError> film_emulation_lut(const LutParameters& p) {
  if (p.preset == "custom") {
    const std::string path = p.customPath.value_or("");
    auto cube = cached_cube(path);
    if (!cube) {
      return std::unexpected(LutResolveError{LutResolveError::LoadFailed{path, cube.error().to_string()}});
    }
    return from_cube(**cube, path);
  }
  const FilmLookTable* table = film_preset_lut(p.preset);
  if (table == nullptr) return std::unexpected(LutResolveError{LutResolveError::UnknownPreset{p.preset}});
  ResolvedLut r;
  r.kind = LutKind::Cube3d;
  r.size = table->size;
  r.entries = table->entries;
  r.title = std::string(film_look_title(p.preset));
  return r;
}

bool lut_passes_through(const LutParameters& p) {
  // Written as a negated comparison so that a NaN strength also passes the frame through rather
  // than reaching the blend.
  return !(p.strength > 0.0f) || (p.preset == "custom" && only_white_space(p.customPath.value_or("")));
}

std::vector<float> lut_pass_entries(const ResolvedLut& lut) {
  std::vector<float> table;
  table.reserve(lut.entries.size() * 4);
  for (const auto& e : lut.entries) table.insert(table.end(), {e[0], e[1], e[2], 0.0f});
  return table;
}

// Each range writes only its own pixels, so the ranges share nothing but the read-only table.
void lut_kernel(std::span<uint8_t> pixels, const ResolvedLut& lut, float s) {
  runtime::parallel_ranges(pixels.size() / 4, 16384, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      uint8_t* px = &pixels[i * 4];
      // The original colour is kept in `in` because the loop below overwrites `px` while still
      // blending against it.
      const std::array<float, 3> in{px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
      const auto mapped = sample(lut, in);
      for (int c = 0; c < 3; ++c) {
        const float out = in[c] + (mapped[c] - in[c]) * s;
        // Adding 0.5 before the truncating cast rounds to nearest: 0.5 becomes 128. The clamp
        // covers table values outside 0..1, which would otherwise not fit a byte.
        px[c] = static_cast<uint8_t>(std::clamp(out * 255.0f + 0.5f, 0.0f, 255.0f));
      }
    }
  });
}

// Every empty result, whether from a missing context or pipeline, a refused frame size or a failed
// read-back, sends `apply_lut` on to the CPU kernel.
std::optional<std::vector<uint8_t>> lut_gpu(std::span<const uint8_t> pixels, uint32_t width,
                                            uint32_t height, const ResolvedLut& lut, float s) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  auto pipeline = gpu::shared_lut_pipeline();
  if (!pipeline) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "LUT", width, height)) return std::nullopt;
  const std::vector<float> table = lut_pass_entries(lut);
  const gpu::LutPassParams params{width, height, lut.size, static_cast<uint32_t>(lut.kind), s, {}};
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, pixels);
  const gpu::LayerBuffer out = gpu::encode_lut_pass(**pipeline, ctx, params, input, table);
  auto bytes =
      gpu::read_back_layer_buffer(ctx, out, gpu::frame_buffer_size(width, height), width, height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::vector<uint8_t>, std::string> apply_lut(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const LutParameters& p) {
  const size_t len = pixels.size();
  if (len % 4 != 0) {
    return std::unexpected("LUT: buffer length " + std::to_string(len) + " is not a multiple of 4");
  }
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (len != expected) {
    return std::unexpected("LUT: buffer length " + std::to_string(len) + " does not match " +
                           std::to_string(width) + "x" + std::to_string(height) + " RGBA (" +
                           std::to_string(expected) + " bytes)");
  }
  const float s = std::clamp(p.strength, 0.0f, 1.0f);
  // Serves as the result of a pass-through and as the buffer the CPU kernel works on in place;
  // `pixels` itself stays untouched for the GPU upload.
  std::vector<uint8_t> copy(pixels.begin(), pixels.end());
  if (lut_passes_through(p)) return copy;
  // Resolved before the empty-frame test, so an unknown preset or unreadable file is reported even
  // for a frame without pixels.
  auto lut = film_emulation_lut(p);
  if (!lut) return std::unexpected(lut.error().to_string());
  static std::once_flag logged;
  // Runs once per process, so the log shows the first resolved table and not later changes.
  std::call_once(logged, [&] {
    QV_INFO(kLutTarget, "first LUT dispatch", {"preset", p.preset}, {"kind", kind_name(lut->kind)},
            {"size", lut->size}, {"title", lut->title.value_or("none")},
            {"source", lut->source.value_or("none")}, {"strength", s});
  });
  // Returned before the GPU attempt so that no zero-sized buffer is requested.
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  if (auto gpu = lut_gpu(pixels, width, height, *lut, s)) return std::move(*gpu);
  lut_kernel(copy, *lut, s);
  return copy;
}

// Relaxed order suffices, as the count guards no other data.
uint64_t cube_file_parses() { return cube_parses.load(std::memory_order_relaxed); }

}  // namespace quorvane::effects
