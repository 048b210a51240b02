#pragma once
// The content-addressed, in-memory store of imported images, SVG graphics, HDR environments
// and 3D models.
//
// An `AssetStore` is a small handle of two shared parts (copies share both): the map from
// asset id to `AssetEntry` behind one poisonable lock, and the `access_clock` that stamps
// each decoded-data lookup. Entries hold the imported bytes unchanged with their SHA-256
// digest, and caches of decoded pixels (asset_decode.h fills and trims them).
//
// Lock rules: every operation takes the lock once and only for map work; hashing and
// decoding run outside it, and no operation holds two stores' locks at once. A poisoned
// lock (a holder left by exception) is never cleared: reads then answer nothing and writes
// fail with the texts below, for as long as the store exists. Ids are keys exactly as
// given (case-sensitive); the store never derives or checks them, so ids of the older
// archive form ("asset-" + 32 hexadecimal digits) are stored and found like any other.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/poisonable.h"
#include "image/color_management.h"
#include "image/image_state.h"
#include "records/status_records.h"

namespace quorvane::assets {

using records::AssetMeta;
using Digest = std::array<uint8_t, 32>;
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A decoded raster in straight-alpha RGBA8 (rows top to bottom, no padding), shared.
using SharedImage = std::shared_ptr<const image::RgbaFrame>;

// Floating-point texels of a Radiance environment: red, green, blue, 1.0 per pixel.
struct EnvironmentTexels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<float> texels;  // width * height * 4
};
using SharedEnvironment = std::shared_ptr<const EnvironmentTexels>;

struct WorkingFrame {
  image::ColorSpace color_space = image::ColorSpace::Srgb;
  SharedImage frame;
};

struct AssetEntry {
  std::string filename;
  std::string mime;
  SharedBytes bytes;
  Digest digest{};
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> warning;
  // Decode caches; an entry never holds both `rgba_image` and `working_frame`.
  SharedImage rgba_image;
  std::optional<WorkingFrame> working_frame;
  SharedEnvironment environment;
  uint64_t last_used = 0;
};

using AssetMap = std::unordered_map<std::string, AssetEntry>;

inline constexpr std::string_view kAssetStorePoisoned = "asset store poisoned";
inline constexpr std::string_view kStagedAssetStorePoisoned = "staged asset store poisoned";
inline constexpr std::string_view kRetainAssetStorePoisoned = "Asset store poisoned";
inline constexpr std::string_view kStagedImageAssetMissing = "Staged image asset is missing";
inline constexpr std::string_view kLogTarget = "quorvane::assets";

// Raster images (other than SVG and Radiance) above this many pixels are refused.
inline constexpr uint64_t kMaxImportPixels = 67108864;

class AssetStore {
public:
  using Map = base::Poisonable<AssetMap>;
  using Guard = Map::Guard;

  AssetStore();

  // The map under its lock, or `poisoned_text` when the lock is poisoned.
  std::expected<Guard, std::string> lock_map(std::string_view poisoned_text) const;
  // The next `access_clock` stamp (the value before the increment).
  uint64_t next_stamp() const;
  void reset_clock() const;
  uint64_t clock() const;

private:
  std::shared_ptr<Map> map_;
  std::shared_ptr<std::atomic<uint64_t>> access_clock_;
};

AssetStore new_asset_store();
// The editor's one managed store, shared by every front-end command and renderer.
AssetStore& managed_asset_store();

Digest sha256_digest(std::span<const uint8_t> bytes);
std::string digest_hex(const Digest& digest);
// "asset-sha256-" + the SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string asset_id_for_digest(std::span<const uint8_t> bytes);

std::expected<AssetMeta, std::string> insert_asset(const AssetStore& store, std::string asset_id,
                                                   std::vector<uint8_t> bytes, std::string filename,
                                                   std::string mime, uint32_t width,
                                                   uint32_t height, bool replace_existing,
                                                   std::optional<std::string> warning);

struct StoredAsset {
  std::string filename;
  std::string mime;
  SharedBytes bytes;
};
std::optional<StoredAsset> asset_store_get(const AssetStore& store, std::string_view asset_id);
std::optional<Digest> asset_store_peek(const AssetStore& store, std::string_view asset_id);

// For the decoders, while they hold the lock.
AssetEntry* lookup_asset_entry(AssetMap& map, std::string_view asset_id);

void clear_assets(const AssetStore& store);
std::expected<void, std::string> retain_only_asset(const AssetStore& store,
                                                   std::string_view asset_id);
// Replaces the live store's whole content by the staged store's (references, not bytes).
std::expected<void, std::string> commit_staged_assets(const AssetStore& live,
                                                      const AssetStore& staged);
std::optional<AssetMeta> lookup_asset_meta(const AssetStore& store, std::string_view asset_id);

}  // namespace quorvane::assets
