/*
 * Finds embedded files by request path and unpacks them. resolve_asset has request_key turn the
 * raw path into a table key, then tries a short list of candidate keys through find_asset; the
 * entry found can go to decompress_asset for its bytes, and its key to mime_type_for for the
 * content type. The tables are read and never changed, and the entries handed out point into them.
 */
#include "appconfig/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace quorvane::appconfig {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  const std::size_t slot = slot_of(key, table.displacements, table.entries.size(), table.hash_key);
  const AssetEntry& entry = table.entries[slot];
  // A key the table lacks still hashes to some slot, so this comparison is what tells a hit from a
  // miss.
  return entry.key == key ? &entry : nullptr;
}

const PageScripts* find_page_scripts(const PageHashIndex& index, std::string_view page) {
  if (index.entries.empty() || index.displacements.empty()) return nullptr;
  const std::size_t slot = slot_of(page, index.displacements, index.entries.size(), index.hash_key);
  const PageScripts& entry = index.entries[slot];
  return entry.page == page ? &entry : nullptr;
}

std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry) {
  std::string out;
  out.resize(entry.original_size);
  // Goes in as the room in `out` and comes back as the number of bytes written. A stream longer
  // than original_size fails to decode, and a shorter one is caught by the size comparison.
  std::size_t decoded = entry.original_size;
  const auto result = BrotliDecoderDecompress(
      entry.compressed.size(), reinterpret_cast<const std::uint8_t*>(entry.compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.original_size) {
    return std::unexpected("embedded asset " + std::string(entry.key) + " is corrupt");
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> request_key(std::string_view request_path) {
  // The cut comes before decoding, so an escaped "%3F" stays part of the key and does not start a
  // query.
  const std::size_t end = request_path.find_first_of("?#");
  if (end != std::string_view::npos) request_path = request_path.substr(0, end);
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;

  std::string key;
  key.reserve(request_path.size());
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // Both hex digits must lie within the path: "/a%4" is refused, "/a%41" becomes "/aA".
      // Decoding happens once, so "%252e" yields the text "%2e", not a dot.
      if (i + 2 >= request_path.size()) return std::nullopt;
      const int hi = hex_value(request_path[i + 1]);
      const int lo = hex_value(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    key.push_back(c);
  }

  // Segments "." and ".." never name a file of the table; they are refused, not resolved.
  std::size_t start = 1;
  // Works on the decoded key, so "%2e%2e" and an escaped slash are seen as what they stand for.
  // With "<=" a trailing slash gives one last empty segment, which is allowed.
  while (start <= key.size()) {
    std::size_t slash = key.find('/', start);
    if (slash == std::string::npos) slash = key.size();
    const std::string_view segment(key.data() + start, slash - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = slash + 1;
  }
  return key;
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::optional<std::string> key = request_key(request_path);
  if (!key) return std::nullopt;
  std::string base = *key;
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  // "/about/" tries "/about/", "/about.html", "/about/index.html" and "/index.html", in that
  // order. Since the last one serves any well-formed path, a missing "/x.js" also gets the start
  // page, with `fallback` set; so does "/".
  const std::array<std::string, 4> candidates = {
      *key,
      base + ".html",
      base == "/" ? std::string("/index.html") : base + "/index.html",
      std::string("/index.html"),
  };
  for (const std::string& candidate : candidates) {
    if (const AssetEntry* entry = find_asset(table, candidate)) {
      return ResolvedAsset{entry, candidate, candidate != *key};
    }
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The dot is part of each suffix, so ".js" does not match "a.mjs" and the order of the rows does
  // not matter. The comparison is case-sensitive.
  for (const auto& [ext, type] : kTypes) {
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace quorvane::appconfig
