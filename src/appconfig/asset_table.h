#pragma once
// The embedded front end: every file of the front-end build, compressed as one Brotli
// stream each, in a table ordered by a perfect-hash index; with it the hashes of the
// scripts and of each page's inline scripts for the pages' content security policy.
// The tables are generated at build time (tools/embed_assets) and are constants.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "appconfig/perfect_hash.h"

namespace quorvane::appconfig {

struct AssetEntry {
  std::string_view key;         // "/index.html", "/assets/main-AbCd1234.js"
  std::string_view compressed;  // one Brotli stream
  std::size_t original_size = 0;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const Displacement> displacements;
  std::uint64_t hash_key = kPerfectHashKey;
};

struct PageScripts {
  std::string_view page;
  std::span<const std::string_view> inline_script_hashes;
};

struct PageHashIndex {
  std::span<const PageScripts> entries;
  std::span<const Displacement> displacements;
  std::uint64_t hash_key = kPerfectHashKey;
};

struct EmbeddedAssets {
  AssetTable table;
  // "'sha256-<base64>'" of every script file, sorted.
  std::span<const std::string_view> script_hashes;
  PageHashIndex pages;
};

// The table compiled into this program.
const EmbeddedAssets& embedded_assets();

// The entry stored under exactly `key`, or null: one hash and one comparison.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);
const PageScripts* find_page_scripts(const PageHashIndex& index, std::string_view page);

// The entry's bytes, decompressed into a fresh buffer.
std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry);

// The table key a request path names: the query and fragment removed, percent escapes
// decoded. A path that does not begin with "/", holds a "." or ".." segment (also as
// escapes), a backslash, a NUL or a malformed escape names nothing.
std::optional<std::string> request_key(std::string_view request_path);

struct ResolvedAsset {
  const AssetEntry* entry = nullptr;
  std::string key;        // the key that matched
  bool fallback = false;  // true when the key differs from the request's own path
};

// The entry for a request path: the path itself, then with ".html" appended, then with
// "/index.html" appended, and last "/index.html". An unsafe path answers nothing.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// The content type for a key's extension.
std::string_view mime_type_for(std::string_view key);

}  // namespace quorvane::appconfig
