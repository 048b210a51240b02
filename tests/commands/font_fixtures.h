#pragma once
// Small font files built in memory for the font tests: a table directory with chosen tables,
// name, OS/2 and post tables, and collections with a "ttcf" header. Only the tables the font
// cache reads are real; the rest of a font (glyphs, metrics) is absent, so a rasteriser
// refuses these files.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::commands::testing::fonts {

using Bytes = std::vector<uint8_t>;

inline void put_u16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void put_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A font file of the given tables (tag, bytes), with table offsets counted from `base` (the
// position the font will have inside a collection).
inline Bytes sfnt(const std::vector<std::pair<std::string, Bytes>>& tables, uint32_t base = 0) {
  Bytes out(12 + 16 * tables.size(), 0);
  put_u32(out, 0, 0x00010000);
  put_u16(out, 4, static_cast<uint16_t>(tables.size()));
  for (size_t i = 0; i < tables.size(); ++i) {
    const size_t rec = 12 + 16 * i;
    for (int k = 0; k < 4; ++k) out[rec + k] = static_cast<uint8_t>(tables[i].first[k]);
    put_u32(out, rec + 8, base + static_cast<uint32_t>(out.size()));
    put_u32(out, rec + 12, static_cast<uint32_t>(tables[i].second.size()));
    out.insert(out.end(), tables[i].second.begin(), tables[i].second.end());
  }
  return out;
}

struct NameRecord {
  uint16_t platform, encoding, id;
  std::u16string text;
};
inline Bytes name_table(const std::vector<NameRecord>& records) {
  Bytes out(6 + 12 * records.size(), 0);
  put_u16(out, 2, static_cast<uint16_t>(records.size()));
  put_u16(out, 4, static_cast<uint16_t>(out.size()));
  Bytes strings;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const size_t rec = 6 + 12 * i;
    put_u16(out, rec, r.platform);
    put_u16(out, rec + 2, r.encoding);
    put_u16(out, rec + 6, r.id);
    put_u16(out, rec + 8, static_cast<uint16_t>(r.text.size() * 2));
    put_u16(out, rec + 10, static_cast<uint16_t>(strings.size()));
    for (char16_t c : r.text) {
      strings.push_back(static_cast<uint8_t>(c >> 8));
      strings.push_back(static_cast<uint8_t>(c));
    }
  }
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

inline Bytes os2_table(uint16_t version, uint16_t weight, uint16_t selection, size_t length = 96) {
  Bytes out(length, 0);
  if (length >= 2) put_u16(out, 0, version);
  if (length >= 6) put_u16(out, 4, weight);
  if (length >= 64) put_u16(out, 62, selection);
  return out;
}
inline Bytes post_table(uint32_t italic_angle) {
  Bytes out(32, 0);
  put_u32(out, 0, 0x00030000);
  put_u32(out, 4, italic_angle);
  return out;
}

// A small font with a family name, an optional OS/2 and an optional post table.
struct FaceSpec {
  std::u16string family = u"Fixture";
  std::optional<Bytes> os2 = os2_table(3, 400, 0);
  std::optional<Bytes> post;
};
inline std::vector<std::pair<std::string, Bytes>> tables_of(const FaceSpec& f) {
  std::vector<std::pair<std::string, Bytes>> t{{"head", Bytes(54, 0)},
                                               {"name", name_table({{3, 1, 1, f.family}})}};
  if (f.os2) t.emplace_back("OS/2", *f.os2);
  if (f.post) t.emplace_back("post", *f.post);
  return t;
}

// A collection with a "ttcf" header declaring `declared` faces; face i uses faces[i] (the
// last one repeats).
inline Bytes collection(const std::vector<FaceSpec>& faces, uint32_t declared) {
  const uint32_t header = 12 + 4 * declared;
  Bytes out(header, 0);
  out[0] = 't', out[1] = 't', out[2] = 'c', out[3] = 'f';
  put_u32(out, 4, 0x00010000);
  put_u32(out, 8, declared);
  std::vector<uint32_t> offsets;
  for (const auto& f : faces) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    const Bytes font = sfnt(tables_of(f), static_cast<uint32_t>(out.size()));
    out.insert(out.end(), font.begin(), font.end());
  }
  for (uint32_t i = 0; i < declared; ++i) {
    put_u32(out, 12 + 4 * i, offsets[std::min<size_t>(i, offsets.size() - 1)]);
  }
  return out;
}

}  // namespace quorvane::commands::testing::fonts
