// Build-time generator of the embedded asset table.
//
//   qv_embed_assets <front-end build folder> <output .cpp>
//
// Every regular file under the folder becomes one entry keyed by its path from the folder's
// root ("/index.html"), compressed as one Brotli stream. The entries are placed by a
// perfect-hash index over SipHash-1-3; the SHA-256 hashes of the scripts and of each page's
// inline scripts are written beside them for the pages' content security policy.
// The output is written through a temporary file and renamed into place.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "appconfig/perfect_hash.h"

namespace fs = std::filesystem;
using quorvane::appconfig::Displacement;
using quorvane::appconfig::KeyHashes;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string brotli(const std::string& input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = lower.substr(at, tag_end - at);
    const std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && tag.find(" src ") == std::string::npos) {
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close;
  }
  return scripts;
}

// Displacement pairs (one per five keys) that give every key its own slot.
std::optional<std::vector<Displacement>> build_index_with_key(const std::vector<std::string>& keys,
                                                              std::uint64_t sip_key,
                                                              std::vector<std::size_t>& slot_of_key) {
  const std::size_t n = keys.size();
  const std::size_t pair_count = std::max<std::size_t>(1, (n + 4) / 5);
  std::vector<KeyHashes> hashes;
  for (const auto& key : keys) hashes.push_back(quorvane::appconfig::hash_key(key, sip_key));
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pair_count].push_back(i);
  std::vector<std::size_t> order(pair_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<Displacement> pairs(pair_count);
  std::vector<bool> taken(n, false);
  slot_of_key.assign(n, 0);
  std::vector<std::size_t> trial;
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    // d1 ranges beyond the entry count: the wrapping product f1 * d1 keeps varying there,
    // which small tables with a fixed hash key need.
    const std::uint32_t d1_limit = static_cast<std::uint32_t>(std::max<std::size_t>(n, 1u << 16));
    for (std::uint32_t d1 = 0; d1 < d1_limit && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool ok = true;
        for (std::size_t k : buckets[b]) {
          const std::size_t slot = quorvane::appconfig::displaced_index(
              hashes[k], {d1, d2}, static_cast<std::uint32_t>(n));
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!ok) continue;
        pairs[b] = {d1, d2};
        for (std::size_t j = 0; j < trial.size(); ++j) {
          taken[trial[j]] = true;
          slot_of_key[buckets[b][j]] = trial[j];
        }
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return pairs;
}

// A placement and the hash key it was found with. Two keys of one bucket whose hashes agree
// modulo the entry count land together for every displacement (likely when the count is a
// power of two), so when the fixed key finds none the next keys of a fixed sequence are
// tried; the table records the key it uses.
struct Index {
  std::vector<Displacement> pairs;
  std::uint64_t sip_key = quorvane::appconfig::kPerfectHashKey;
};

std::optional<Index> build_index(const std::vector<std::string>& keys,
                                 std::vector<std::size_t>& slot_of_key) {
  std::uint64_t sip_key = quorvane::appconfig::kPerfectHashKey;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (auto pairs = build_index_with_key(keys, sip_key, slot_of_key)) {
      return Index{std::move(*pairs), sip_key};
    }
    sip_key += 0x9E3779B97F4A7C15ull;
  }
  return std::nullopt;
}

std::string key_literal(std::uint64_t key) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llXull", static_cast<unsigned long long>(key));
  return text;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Bytes as concatenated string literals of at most 96 source bytes each.
void write_bytes(std::ostream& out, std::string_view bytes) {
  std::size_t at = 0;
  if (bytes.empty()) out << "    \"\"\n";
  while (at < bytes.size()) {
    const std::size_t n = std::min<std::size_t>(24, bytes.size() - at);
    out << "    " << cpp_string(bytes.substr(at, n)) << "\n";
    at += n;
  }
}

void write_pairs(std::ostream& out, const char* name, const std::vector<Displacement>& pairs) {
  out << "constexpr Displacement " << name << "[] = {";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i % 6 == 0) out << "\n   ";
    out << " {" << pairs[i].d1 << "u, " << pairs[i].d2 << "u},";
  }
  out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qv_embed_assets <front-end build folder> <output .cpp>\n";
    return 2;
  }
  try {
    const fs::path root = fs::canonical(argv[1]);
    std::vector<std::string> keys;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (item.is_symlink() || !item.is_regular_file()) continue;
      keys.push_back("/" + fs::relative(item.path(), root).generic_string());
    }
    std::sort(keys.begin(), keys.end());
    if (!std::binary_search(keys.begin(), keys.end(), std::string("/index.html"))) {
      throw std::runtime_error("no index.html under " + root.string());
    }

    std::vector<std::size_t> slots;
    const auto pairs = build_index(keys, slots);
    if (!pairs) throw std::runtime_error("no perfect-hash displacement found for the table");

    std::vector<std::string> script_hashes;
    std::vector<std::string> pages;
    std::vector<std::vector<std::string>> page_hashes;
    std::ostringstream data;
    std::vector<std::string> entry_lines(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string raw = read_file(root / keys[i].substr(1));
      const std::string packed = brotli(raw);
      const auto ends_with = [&](std::string_view ext) {
        return keys[i].size() >= ext.size() && keys[i].ends_with(ext);
      };
      if (ends_with(".js") || ends_with(".mjs")) script_hashes.push_back(sha256_source(raw));
      if (ends_with(".html")) {
        pages.push_back(keys[i]);
        std::vector<std::string> hashes;
        for (const auto& script : inline_scripts(raw)) hashes.push_back(sha256_source(script));
        std::sort(hashes.begin(), hashes.end());
        page_hashes.push_back(std::move(hashes));
      }
      data << "// " << keys[i] << "\nconstexpr char kData" << i << "[] =\n";
      write_bytes(data, packed);
      data << ";\n";
      entry_lines[slots[i]] = "    {" + cpp_string(keys[i]) + ", std::string_view(kData" +
                              std::to_string(i) + ", " + std::to_string(packed.size()) + "), " +
                              std::to_string(raw.size()) + "},\n";
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::vector<std::size_t> page_slots;
    std::optional<Index> page_pairs;
    {
      page_pairs = build_index(pages, page_slots);
      if (!page_pairs) throw std::runtime_error("no perfect-hash displacement found for the pages");
    }

    std::ostringstream out;
    out << "// Generated by tools/embed_assets from the front-end build. Do not edit.\n"
        << "#include \"appconfig/asset_table.h\"\n\n"
        << "namespace quorvane::appconfig {\nnamespace {\n\n"
        << data.str() << "\n"
        << "constexpr AssetEntry kEntries[] = {\n";
    for (const auto& line : entry_lines) out << line;
    out << "};\n\n";
    write_pairs(out, "kDisplacements", pairs->pairs);
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) out << "    " << cpp_string(h) << ",\n";
    if (script_hashes.empty()) out << "    \"\",\n";
    out << "};\n\n";
    std::vector<std::string> page_lines(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      out << "constexpr std::string_view kPageHashes" << p << "[] = {";
      for (const auto& h : page_hashes[p]) out << cpp_string(h) << ", ";
      out << "\"\"};\n";
      page_lines[page_slots[p]] =
          "    {" + cpp_string(pages[p]) + ", std::span<const std::string_view>(kPageHashes" +
          std::to_string(p) + ", " + std::to_string(page_hashes[p].size()) + ")},\n";
    }
    out << "\nconstexpr PageScripts kPages[] = {\n";
    for (const auto& line : page_lines) out << line;
    out << "};\n\n";
    write_pairs(out, "kPageDisplacements", page_pairs ? page_pairs->pairs : std::vector<Displacement>{{0, 0}});
    out << "}  // namespace\n\n"
        << "const EmbeddedAssets& embedded_assets() {\n"
        << "  static const EmbeddedAssets assets{\n"
        << "      AssetTable{kEntries, kDisplacements, " << key_literal(pairs->sip_key) << "},\n"
        << "      std::span<const std::string_view>(kScriptHashes, " << script_hashes.size()
        << "),\n"
        << "      PageHashIndex{std::span<const PageScripts>(kPages, " << pages.size()
        << "), kPageDisplacements, "
        << key_literal(page_pairs ? page_pairs->sip_key : quorvane::appconfig::kPerfectHashKey) << "},\n"
        << "  };\n  return assets;\n}\n\n"
        << "}  // namespace quorvane::appconfig\n";

    const fs::path output = argv[2];
    const std::string text = out.str();
    const fs::path tmp = output.string() + ".tmp";
    {
      std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, output);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qv_embed_assets: " << e.what() << "\n";
    return 1;
  }
}
