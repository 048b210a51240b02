/*
 * Registers imported assets in a map shared by all copies of a store handle, and answers lookups
 * from it. insert_asset checks and hashes the bytes before it takes the lock; the lookups run
 * lookup_asset_entry under the lock and hand back copies or shared references, not pointers into
 * the map. A staged store can be filled on its own, cut down to one asset by retain_only_asset and
 * then put in place of the live content by commit_staged_assets.
 */
#include "assets/asset_store.h"

#include <openssl/sha.h>

#include "base/hex_text.h"
#include "logging/log.h"

namespace quorvane::assets {

AssetStore::AssetStore()
    : map_(std::make_shared<Map>()), access_clock_(std::make_shared<std::atomic<uint64_t>>(0)) {}

// Const because only the pointed-to map is locked, not the handle changed; the caller picks the
// error text, which tells a staged store's failure from a live one's.
std::expected<AssetStore::Guard, std::string> AssetStore::lock_map(
    std::string_view poisoned_text) const {
  return map_->lock(poisoned_text);
}

// The atomic increment gives concurrent callers distinct stamps without the map lock; the first
// call after construction or reset_clock returns 0.
uint64_t AssetStore::next_stamp() const {
  return access_clock_->fetch_add(1);
}

void AssetStore::reset_clock() const {
  access_clock_->store(0);
}

uint64_t AssetStore::clock() const {
  return access_clock_->load();
}

AssetStore new_asset_store() {
  return AssetStore();
}

AssetStore& managed_asset_store() {
  static AssetStore store;
  return store;
}

// The size of Digest, 32 bytes, matches what SHA256 writes through d.data().
Digest sha256_digest(std::span<const uint8_t> bytes) {
  Digest d{};
  SHA256(bytes.data(), bytes.size(), d.data());
  return d;
}

std::string digest_hex(const Digest& digest) { return base::lower_hex(digest); }

std::string asset_id_for_digest(std::span<const uint8_t> bytes) {
  return "asset-sha256-" + digest_hex(sha256_digest(bytes));
}

namespace {

bool is_size_limited_image(std::string_view mime) {
  return mime.starts_with("image/") && mime != "image/svg+xml" && mime != "image/vnd.radiance";
}

}  // namespace

std::expected<AssetMeta, std::string> insert_asset(const AssetStore& store, std::string asset_id,
                                                   std::vector<uint8_t> bytes, std::string filename,
                                                   std::string mime, uint32_t width,
                                                   uint32_t height, bool replace_existing,
                                                   std::optional<std::string> warning) {
  // Widening before the multiplication keeps the product from wrapping: 65536 x 65536 would be 0
  // in 32 bits. 8192 x 8192 is exactly 67108864 and passes; 8192 x 8193 is refused.
  if (is_size_limited_image(mime) && uint64_t{width} * height > kMaxImportPixels) {
    return std::unexpected(std::string("Image dimensions exceed the 67 megapixel decode limit"));
  }
  const Digest digest = sha256_digest(bytes);
  const uint64_t byte_len = bytes.size();

  // The answer is filled by copying before the arguments are moved into the entry below.
  AssetMeta meta;
  meta.assetId = asset_id;
  meta.filename = filename;
  meta.mime = mime;
  meta.width = width;
  meta.height = height;
  meta.byteLen = byte_len;
  meta.warning = warning;

  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return std::unexpected(std::move(map.error()));
  AssetEntry entry;
  entry.filename = std::move(filename);
  entry.mime = std::move(mime);
  entry.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  entry.digest = digest;
  entry.width = width;
  entry.height = height;
  entry.warning = std::move(warning);
  // Replacing also drops the old entry's decode caches, since the new entry starts without them.
  // Without replace_existing, an entry already under this id stays as it is, caches included.
  if (replace_existing) {
    (**map).insert_or_assign(std::move(asset_id), std::move(entry));
  } else {
    (**map).try_emplace(std::move(asset_id), std::move(entry));
  }
  QV_INFO(kLogTarget, "asset registered", {"asset_id", meta.assetId}, {"filename", meta.filename},
          {"mime", meta.mime}, {"width", meta.width}, {"height", meta.height},
          {"bytes", static_cast<uint64_t>(meta.byteLen)});
  return meta;
}

// The bytes are shared, not copied, so the caller's reference stays usable after the entry is
// replaced or erased.
std::optional<StoredAsset> asset_store_get(const AssetStore& store, std::string_view asset_id) {
  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return std::nullopt;
  const AssetEntry* e = lookup_asset_entry(**map, asset_id);
  if (!e) return std::nullopt;
  return StoredAsset{e->filename, e->mime, e->bytes};
}

std::optional<Digest> asset_store_peek(const AssetStore& store, std::string_view asset_id) {
  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return std::nullopt;
  const AssetEntry* e = lookup_asset_entry(**map, asset_id);
  if (!e) return std::nullopt;
  return e->digest;
}

// The key type is std::string, so the view is copied for the search; an empty map skips that copy.
// The pointer is good only while the caller holds the lock and the entry is not erased.
AssetEntry* lookup_asset_entry(AssetMap& map, std::string_view asset_id) {
  if (map.empty()) return nullptr;
  auto it = map.find(std::string(asset_id));
  return it == map.end() ? nullptr : &it->second;
}

void clear_assets(const AssetStore& store) {
  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return;
  const size_t cleared = (**map).size();
  if (cleared == 0) return;
  (**map).clear();
  QV_INFO(kLogTarget, "asset store cleared", {"cleared", cleared});
}

std::expected<void, std::string> retain_only_asset(const AssetStore& store,
                                                   std::string_view asset_id) {
  auto map = store.lock_map(kRetainAssetStorePoisoned);
  if (!map) return std::unexpected(std::move(map.error()));
  AssetMap& m = **map;
  // Checked before anything is erased, so a missing id leaves the store unchanged.
  if (!lookup_asset_entry(m, asset_id)) {
    return std::unexpected(std::string(kStagedImageAssetMissing));
  }
  for (auto it = m.begin(); it != m.end();) {
    if (it->first != asset_id) {
      // erase invalidates the iterator it is given, so the loop goes on from the one it returns.
      it = m.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

// The two locks are taken one after the other, so commits in opposite directions cannot deadlock.
// The live map changes only in the swap, so a poisoned lock on either side leaves its content as
// it was. The staged store keeps its own entries, sharing the bytes with the live ones.
std::expected<void, std::string> commit_staged_assets(const AssetStore& live,
                                                      const AssetStore& staged) {
  AssetMap copy;
  {
    auto map = staged.lock_map(kStagedAssetStorePoisoned);
    if (!map) return std::unexpected(std::move(map.error()));
    copy = **map;  // texts, shared references and fixed-size fields only
  }
  {
    auto map = live.lock_map(kAssetStorePoisoned);
    if (!map) return std::unexpected(std::move(map.error()));
    (**map).swap(copy);
  }
  live.reset_clock();
  return {};  // the previous live entries are dropped here, outside the lock
}

std::optional<AssetMeta> lookup_asset_meta(const AssetStore& store, std::string_view asset_id) {
  auto map = store.lock_map(kAssetStorePoisoned);
  if (!map) return std::nullopt;
  const AssetEntry* e = lookup_asset_entry(**map, asset_id);
  if (!e) return std::nullopt;
  AssetMeta meta;
  meta.assetId = std::string(asset_id);
  meta.filename = e->filename;
  meta.mime = e->mime;
  meta.width = e->width;
  meta.height = e->height;
  meta.warning = e->warning;
  meta.byteLen = e->bytes ? e->bytes->size() : 0;
  return meta;
}

}  // namespace quorvane::assets
