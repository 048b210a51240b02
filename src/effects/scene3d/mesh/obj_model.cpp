/*
 * Turns the bytes of a Wavefront OBJ text into one indexed triangle mesh. The text is checked as
 * UTF-8 first, since the line splitter decodes lead bytes without checking them again. One pass
 * over the lines then gathers positions, texture coordinates and normals into lists, and each face
 * line looks its corners up in those lists as they stand at that moment, so elements must come
 * before the faces that name them. Faces are cut into triangles, each tagged with the current
 * material slot, and the tags become material ranges at the end.
 */
#include "effects/scene3d/mesh/obj_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/unicode_text.h"
#include "effects/scene3d/mesh/mesh_math.h"

namespace quorvane::effects::scene3d {

namespace {

// The byte offset and length of the first sequence that is not UTF-8, or none.
std::optional<std::pair<size_t, size_t>> first_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    size_t len = 0;
    // These bounds apply to the second byte only; later bytes need just 0x80 to 0xBF. The tighter
    // values refuse overlong forms (E0 below A0, F0 below 90), surrogates (ED above 9F) and values
    // past U+10FFFF (F4 above 8F).
    uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return std::pair{i, size_t{1}};
    }
    for (size_t k = 1; k < len; ++k) {
      const bool ok = i + k < n && p[i + k] >= (k == 1 ? lo : 0x80) && p[i + k] <= (k == 1 ? hi : 0xBF);
      // `k` is the number of bytes that were good so far: E2 82 at the end of the text fails at k
      // = 2 and is reported as two bytes.
      if (!ok) return std::pair{i, k};
    }
    i += len;
  }
  return std::nullopt;
}

// Splits at Unicode white space. The text is valid UTF-8 here, so each code point is read in
// place from its lead byte and continuation bytes, without a decoded copy of every line.
// Fills `out` (emptied first; the caller keeps it for the next line, so a model of many
// lines allocates its pieces once).
void split_white(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  size_t byte = 0, start = std::string_view::npos;
  while (byte < text.size()) {
    const auto lead = static_cast<uint8_t>(text[byte]);
    const size_t len = std::min<size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4,
                                        text.size() - byte);
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t c = len == 1 ? lead : lead & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<uint8_t>(text[byte + k]) & 0x3Fu);
    if (base::is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, byte - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = byte;
    }
    byte += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
}

// Pieces that are not numbers are dropped and later ones close up, so a caller that must not mix
// up components cuts the list first and then checks the count.
void numbers_of(std::span<const std::string_view> pieces, std::vector<float>& out) {
  out.clear();
  for (std::string_view p : pieces) {
    if (auto v = parse_decimal_f32(p)) out.push_back(*v);
  }
}

}  // namespace

// With `count` 8, "3" gives 2, "-1" gives 7 and "-8" gives 0, while "0", "9" and "-9" give none.
std::optional<uint64_t> resolve_obj_index(std::string_view token, uint64_t count) {
  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
  // The value must fit a signed 64-bit integer.
  if (!negative && magnitude > uint64_t(INT64_MAX)) return std::nullopt;
  // The lowest signed 64-bit value has a magnitude one above the highest.
  if (negative && magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
  if (magnitude == 0) return std::nullopt;
  if (!negative) return magnitude - 1 < count ? std::optional(magnitude - 1) : std::nullopt;
  if (magnitude > count) return std::nullopt;
  return count - magnitude;
}

std::expected<SceneMesh, std::string> parse_obj_model(std::span<const uint8_t> bytes) {
  const std::string_view bytes_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto bad = first_invalid_utf8(bytes_text)) {
    return std::unexpected(fmt::format("obj utf8: invalid utf-8 sequence of {} bytes from index {}",
                                       bad->second, bad->first));
  }
  // Read as text, a byte order mark would hide the first line's keyword, and a vertex lost
  // there moves every index.
  const std::string_view text = base::without_utf8_byte_order_mark(bytes_text);
  // `position_colors` grows in step with `positions`, so one index serves both.
  std::vector<Vec3> positions;
  std::vector<std::optional<Vec4>> position_colors;
  std::vector<Vec2> texcoords;
  std::vector<Vec3> normals;
  std::map<std::string, uint32_t, std::less<>> slots;
  uint32_t next_slot = 1;
  uint32_t slot = 0;
  using Key = std::tuple<uint64_t, std::optional<uint64_t>, std::optional<uint64_t>>;
  std::map<Key, uint64_t> corners;
  SceneMesh mesh;
  std::vector<uint32_t> triangle_slots;
  bool all_textured = true;
  bool all_normals = true;

  // Reused by every line.
  std::vector<std::string_view> pieces;
  std::vector<float> v;
  std::vector<uint64_t> kept;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_unicode_whitespace(line);
    if (line.size() < 2) {
      if (end == text.size()) break;
      continue;
    }
    if (line.starts_with("v ")) {
      split_white(line.substr(2), pieces);
      numbers_of(pieces, v);
      if (v.size() >= 3) {
        positions.push_back({v[0], v[1], v[2]});
        std::optional<Vec4> color;
        if (v.size() >= 6) {
          // A colour component above 1 marks the line as using 0 to 255: "255 51 0" becomes 1,
          // 0.2, 0. A missing alpha takes the divisor itself, so it comes out as 1 on either
          // scale.
          const float divisor = (v[3] > 1.0f || v[4] > 1.0f || v[5] > 1.0f) ? 255.0f : 1.0f;
          const float alpha = v.size() >= 7 ? v[6] : divisor;
          color = Vec4{std::clamp(v[3] / divisor, 0.0f, 1.0f), std::clamp(v[4] / divisor, 0.0f, 1.0f),
                       std::clamp(v[5] / divisor, 0.0f, 1.0f), std::clamp(alpha / divisor, 0.0f, 1.0f)};
        }
        position_colors.push_back(color);
      }
    } else if (line.size() > 2 && line.starts_with("vt ")) {
      split_white(line.substr(3), pieces);
      // Cutting before reading keeps a third value from standing in for an unreadable one: "0.5 x
      // 0.25" yields one number and the line is skipped.
      if (pieces.size() > 2) pieces.resize(2);
      numbers_of(pieces, v);
      if (v.size() == 2) texcoords.push_back({v[0], 1.0f - v[1]});
    } else if (line.size() > 2 && line.starts_with("vn ")) {
      split_white(line.substr(3), pieces);
      if (pieces.size() > 3) pieces.resize(3);
      numbers_of(pieces, v);
      // A zero-length normal is stored as zero rather than skipped, so the indices of later
      // normals still hold.
      if (v.size() == 3) normals.push_back(normalize_or_zero({v[0], v[1], v[2]}));
    } else if (line.size() >= 7 && line.starts_with("usemtl ")) {
      const std::string_view name = base::trim_unicode_whitespace(line.substr(7));
      if (!name.empty()) {
        auto it = slots.find(name);
        if (it == slots.end()) {
          it = slots.emplace(std::string(name), next_slot).first;
          if (next_slot < UINT32_MAX) ++next_slot;
        }
        slot = it->second;
      }
    } else if (line.starts_with("f ")) {
      kept.clear();
      split_white(line.substr(2), pieces);
      for (std::string_view token : pieces) {
        std::string_view parts[3];
        size_t count = 0;
        size_t from = 0;
        // "3//2" leaves the middle part empty, which resolves to none: the corner has a normal but
        // no texture coordinate.
        while (count < 3) {
          const size_t slash = token.find('/', from);
          parts[count++] = token.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
          if (slash == std::string_view::npos) break;
          from = slash + 1;
        }
        const auto p = resolve_obj_index(parts[0], positions.size());
        // Only this corner is dropped; a quad with one bad position index still gives a triangle
        // from the other three.
        if (!p) continue;
        const auto t = count > 1 ? resolve_obj_index(parts[1], texcoords.size()) : std::nullopt;
        const auto n = count > 2 ? resolve_obj_index(parts[2], normals.size()) : std::nullopt;
        all_textured = all_textured && t.has_value();
        all_normals = all_normals && n.has_value();
        const Key key{*p, t, n};
        auto it = corners.find(key);
        if (it == corners.end()) {
          // The new vertex number is the current size, so the four arrays below must each grow by
          // exactly one here.
          it = corners.emplace(key, mesh.positions.size()).first;
          mesh.positions.push_back(positions[*p]);
          mesh.uvs.push_back(t ? texcoords[*t] : Vec2{0, 0});
          mesh.normals.push_back(n ? normals[*n] : Vec3{0, 0, 0});
          mesh.colors.push_back(position_colors[*p].value_or(Vec4{1, 1, 1, 1}));
        }
        kept.push_back(it->second);
      }
      // A fan around the first kept corner: corners 0 1 2 3 give 0 1 2 and 0 2 3, and fewer than
      // three give nothing.
      for (size_t i = 1; i + 1 < kept.size(); ++i) {
        mesh.triangles.push_back({kept[0], kept[i], kept[i + 1]});
        triangle_slots.push_back(slot);
      }
    }
    if (end == text.size()) break;
  }
  if (mesh.positions.empty() || mesh.triangles.empty()) {
    return std::unexpected(std::string("obj has no renderable triangles"));
  }
  // An attribute survives only if every kept corner had it. One corner without it empties the
  // whole array, so the zero placeholders stored above never pass for real data.
  if (!all_normals) mesh.normals.clear();
  if (!all_textured) mesh.uvs.clear();
  mesh.material_ranges = group_material_runs(triangle_slots);
  return mesh;
}

}  // namespace quorvane::effects::scene3d
