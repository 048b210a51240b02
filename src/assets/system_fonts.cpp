#include "assets/system_fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

#include "base/unicode_text.h"
#include "logging/log.h"
#include "platform/font_substitution.h"

namespace quorvane::assets {

// The bytes of the display fonts compiled into the program (generated at build time).
namespace fonts {
// The arrays are declared without a bound, so sizeof cannot measure them here and each needs its
// companion size.
extern const uint8_t kFontAntonRegular[];
extern const size_t kFontAntonRegular_size;
extern const uint8_t kFontBebasNeueRegular[];
extern const size_t kFontBebasNeueRegular_size;
extern const uint8_t kFontBungeeRegular[];
extern const size_t kFontBungeeRegular_size;
extern const uint8_t kFontArchivoBlackRegular[];
extern const size_t kFontArchivoBlackRegular_size;
extern const uint8_t kFontRubikMonoOneRegular[];
extern const size_t kFontRubikMonoOneRegular_size;
extern const uint8_t kFontPressStart2PRegular[];
extern const size_t kFontPressStart2PRegular_size;
extern const uint8_t kFontMonotonRegular[];
extern const size_t kFontMonotonRegular_size;
extern const uint8_t kFontAudiowideRegular[];
extern const size_t kFontAudiowideRegular_size;
extern const uint8_t kFontBlackOpsOneRegular[];
extern const size_t kFontBlackOpsOneRegular_size;
extern const uint8_t kFontRighteousRegular[];
extern const size_t kFontRighteousRegular_size;
extern const uint8_t kFontAbrilFatfaceRegular[];
extern const size_t kFontAbrilFatfaceRegular_size;
extern const uint8_t kFontLimelightRegular[];
extern const size_t kFontLimelightRegular_size;
}  // namespace fonts

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFontsTarget = "quorvane::commands::fonts";
// Bounds the loop over a collection, whose face count is read from the file and could be any
// 32-bit number.
constexpr uint32_t kMaxCollectionFaces = 128;
// The OS/2 width class of a face that is neither condensed nor expanded.
constexpr uint16_t kNormalWidth = 5;

// Big-endian reads with bounds checks over a font file.
class ByteReader {
public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Compares by subtraction so that offset + length cannot wrap. In a file of 100 bytes, offset 96
  // with length 4 fits and length 5 does not; offset 101 fails the first test, before the
  // subtraction could go below zero.
  bool has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<uint16_t> u16(uint64_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
  }
  std::optional<uint32_t> u32(uint64_t at) const {
    if (!has(at, 4)) return std::nullopt;
    // Each byte is widened to unsigned first; shifting a promoted int left by 24 could reach its
    // sign bit.
    return (uint32_t{bytes_[at]} << 24) | (uint32_t{bytes_[at + 1]} << 16) |
           (uint32_t{bytes_[at + 2]} << 8) | uint32_t{bytes_[at + 3]};
  }
  std::span<const uint8_t> bytes() const { return bytes_; }

private:
  std::span<const uint8_t> bytes_;
};

// Offsets count from the start of the file, also for a face inside a collection.
struct TableRange {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Packs four characters in file order, so the result compares directly with a u32 read:
// tag("head") is 0x68656164. The fifth array element is the terminator, and the uint8_t casts
// prevent sign extension.
constexpr uint32_t tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// One face of a font file: its table directory.
struct ParsedFace {
  std::optional<TableRange> name;
  std::optional<TableRange> os2;
  std::optional<TableRange> post;
};

// The table directory of face `index`: a collection's face offsets follow its "ttcf" header;
// a single font's directory starts at byte 0. A face parses when its directory lies inside
// the file, every table it lists does too, and it has a `head` table.
std::optional<ParsedFace> parse_face(const ByteReader& r, uint32_t index, bool collection) {
  uint64_t at = 0;
  if (collection) {
    // The collection's offset array starts at byte 12 with four bytes per face, so face 2 has its
    // offset at byte 20.
    auto offset = r.u32(12 + uint64_t{index} * 4);
    if (!offset) return std::nullopt;
    at = *offset;
  } else if (index != 0) {
    return std::nullopt;
  }
  auto version = r.u32(at);
  auto count = r.u16(at + 4);
  if (!version || !count) return std::nullopt;
  if (*version != 0x00010000u && *version != tag("OTTO") && *version != tag("true")) {
    return std::nullopt;
  }
  ParsedFace face;
  bool has_head = false;
  for (uint32_t i = 0; i < *count; ++i) {
    // Records of 16 bytes follow a 12-byte header; in a single font, record 2 starts at byte 44.
    // Bytes 4 to 7 of a record, the checksum, are not examined.
    const uint64_t rec = at + 12 + uint64_t{i} * 16;
    auto t = r.u32(rec);
    auto offset = r.u32(rec + 8);
    auto length = r.u32(rec + 12);
    // Later code relies on this check: face_style dereferences its reads after testing only the
    // table length, because the whole range is known to lie in the file.
    if (!t || !offset || !length || !r.has(*offset, *length)) return std::nullopt;
    const TableRange range{*offset, *length};
    if (*t == tag("head")) has_head = true;
    // If a tag is listed twice, the first record counts.
    if (*t == tag("name") && !face.name) face.name = range;
    if (*t == tag("OS/2") && !face.os2) face.os2 = range;
    if (*t == tag("post") && !face.post) face.post = range;
  }
  if (!has_head) return std::nullopt;
  return face;
}

// UTF-16 big-endian to UTF-8; none when the bytes are not well-formed UTF-16.
std::optional<std::string> decode_utf16be(std::span<const uint8_t> b) {
  if (b.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  for (size_t i = 0; i < b.size(); i += 2) {
    const char32_t u = (char32_t{b[i]} << 8) | b[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs two more bytes after its own pair.
      if (i + 3 >= b.size()) return std::nullopt;
      const char32_t lo = (char32_t{b[i + 2]} << 8) | b[i + 3];
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each surrogate carries ten bits of the code point above 0x10000. For D83D DE00 that is
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return base::encode_utf8(out);
}

// The typographic family name (ID 16) when present, else the family name (ID 1); each the
// first decodable Unicode or Windows (encoding 0 or 1) record in table order.
std::optional<std::string> family_name(const ByteReader& r, const TableRange& table) {
  auto count = r.u16(table.offset + 2);
  auto strings = r.u16(table.offset + 4);
  if (!count || !strings) return std::nullopt;
  // String offsets are relative to this storage area. With the table at 1000, a storage offset of
  // 30 and a record offset of 4, the text starts at byte 1034.
  const uint64_t storage = uint64_t{table.offset} + *strings;
  std::optional<std::string> typographic;
  std::optional<std::string> family;
  // ID 16 wins wherever it stands, so the loop ends as soon as one is decoded, while an ID 1 found
  // earlier is only held as the fallback.
  for (uint32_t i = 0; i < *count && !typographic; ++i) {
    const uint64_t rec = uint64_t{table.offset} + 6 + uint64_t{i} * 12;
    // The record count comes from the file, so the walk also stops where the next 12-byte record
    // would leave the table.
    if (rec + 12 > uint64_t{table.offset} + table.length) break;
    auto platform = r.u16(rec);
    auto encoding = r.u16(rec + 2);
    auto name_id = r.u16(rec + 6);
    auto length = r.u16(rec + 8);
    auto offset = r.u16(rec + 10);
    if (!platform || !encoding || !name_id || !length || !offset) break;
    // Platform 0 is Unicode with any encoding; platform 3 is Windows, where 0 is symbol and 1 is
    // the Unicode basic plane. These store their names as UTF-16 big-endian, which decode_utf16be
    // expects.
    const bool unicode = *platform == 0 || (*platform == 3 && *encoding <= 1);
    if (!unicode || (*name_id != 16 && *name_id != 1)) continue;
    if (*name_id == 1 && family) continue;
    // An unreadable string costs only its own record; a later one may still supply the name.
    if (!r.has(storage + *offset, *length)) continue;
    auto text = decode_utf16be(r.bytes().subspan(storage + *offset, *length));
    if (!text) continue;
    if (*name_id == 16) {
      typographic = std::move(text);
    } else {
      family = std::move(text);
    }
  }
  return typographic ? typographic : family;
}

// The defaults describe a regular, upright face of normal width and stand when the font has no
// OS/2 table.
struct Style {
  uint16_t weight = 400;
  bool italic = false;
  uint16_t width = kNormalWidth;
};

// Combines the OS/2 and post tables. Each field is read only when the table is long enough to hold
// it, since the length is what the file claims for itself.
Style face_style(const ByteReader& r, const ParsedFace& face) {
  Style style;
  if (face.os2) {
    const uint64_t at = face.os2->offset;
    const uint32_t len = face.os2->length;
    // Weight class, at byte 4. A table too short to hold it gives 0, while a missing table keeps
    // 400.
    style.weight = len >= 6 ? *r.u16(at + 4) : 0;
    if (len >= 8) {
      const uint16_t width = *r.u16(at + 6);
      // Width classes run from 1 to 9; another value leaves the normal width in place.
      if (width >= 1 && width <= 9) style.width = width;
    }
    if (len >= 64) {
      const uint16_t version = *r.u16(at);
      const uint16_t selection = *r.u16(at + 62);
      if ((selection & 0x0001) != 0) style.italic = true;
      // Bit 9 marks an oblique face and is defined only from table version 4 on; oblique counts as
      // italic here, as bit 0 does.
      if (version >= 4 && (selection & 0x0200) != 0) style.italic = true;
    }
  }
  // The italic angle, a fixed-point number at byte 4 of the post table. A slanted face counts as
  // italic even if its OS/2 flags do not say so.
  if (face.post && face.post->length >= 8 && *r.u32(face.post->offset + 4) != 0) {
    style.italic = true;
  }
  return style;
}

using FamilyMap = std::unordered_map<std::string, SystemFontFamily>;

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Adds face `index` of a source; false when the face does not parse. The faces of one source
// share `file`, made on the first face added.
bool add_face(FamilyMap& families, std::span<const uint8_t> bytes, SharedBytes& file,
              uint32_t index, bool collection) {
  const ByteReader r(bytes);
  auto face = parse_face(r, index, collection);
  if (!face) return false;
  // A face that parses but has no usable name is skipped without being reported as a failure, as
  // no lookup could reach it.
  if (!face->name) return true;
  auto name = family_name(r, *face->name);
  if (!name) return true;
  const Style style = face_style(r, *face);
  // The key folds ASCII case, so files that spell one family differently share an entry, shown
  // under the spelling of the first face added.
  auto& family = families[font_family_key(*name)];
  if (family.name.empty()) family.name = *name;
  // The bytes are copied once per source, and not at all when none of its faces can be added. The
  // faces of a collection then differ only in their index.
  if (!file) file = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  family.faces.push_back(SystemFontFace{file, index, style.weight, style.italic, style.width});
  return true;
}

// Registers a source; true when it counts as registered.
bool register_source(FamilyMap& families, std::span<const uint8_t> bytes,
                     std::string_view extension) {
  SharedBytes file;
  if (extension == "ttc" || extension == "otc") {
    uint32_t faces = 0;
    const ByteReader r(bytes);
    if (bytes.size() >= 12 && bytes[0] == 't' && bytes[1] == 't' && bytes[2] == 'c' &&
        bytes[3] == 'f') {
      // The size check above covers the 12-byte header, so this read at byte 8 has a value.
      // Without the "ttcf" signature the count stays 0 and no face is added.
      faces = std::min(*r.u32(8), kMaxCollectionFaces);
    }
    for (uint32_t i = 0; i < faces; ++i) {
      // The first face that does not parse ends the walk; faces already added stay.
      if (!parse_face(r, i, true)) break;
      add_face(families, bytes, file, i, true);
    }
    // A collection counts whatever its faces gave, whereas a single font counts only when its
    // directory parses.
    return true;
  }
  if (!parse_face(ByteReader(bytes), 0, false)) return false;
  add_face(families, bytes, file, 0, false);
  return true;
}

// The extension of a file name: the text after its last ".", none for a name whose only
// dot is its first character, and none for "..".
std::optional<std::string> font_extension(const std::string& file_name) {
  if (file_name == "..") return std::nullopt;
  const size_t dot = file_name.rfind('.');
  // ".ttf" has its only dot at 0 and gives no extension, while "A.b.TTF" gives "ttf" after the
  // case folding below.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = file_name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return std::nullopt;
  ext = font_family_key(ext);
  if (ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc") return ext;
  return std::nullopt;
}

// The bytes of a regular file (a link to one included). Anything else with a font's name is
// never read: a pipe would hold the scan, and the cache's lock with it, until someone writes,
// and a device such as /dev/zero never ends.
std::optional<std::vector<uint8_t>> read_whole_file(const fs::path& path) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, so the type check below
  // can turn it away. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every way out, including an exception while the buffer grows.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the file read even if the
  // name is changed in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<uint8_t> bytes;
  // The size is only a hint for the allocation; the loop reads until end of file, in case the
  // length changes meanwhile.
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

// Walks folder trees depth first and registers the font files it meets. One scanner serves the
// whole build, so the record of folders already entered also holds across the roots.
class FolderScanner {
public:
  explicit FolderScanner(FamilyMap& families) : families_(families) {}

  // Counts font files, not faces: a collection adds one.
  uint64_t registered = 0;

  void scan(const fs::path& folder) {
    // A folder reached twice (through a link) is scanned once.
    struct stat st {};
    // stat follows links, so a link and its target give the same device and inode pair. That
    // identity also ends a cycle of links, which the recursion would otherwise follow without end.
    if (::stat(folder.c_str(), &st) != 0) return;
    if (!entered_.emplace(st.st_dev, st.st_ino).second) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return;
      const fs::path path = it->path();
      std::error_code kind_ec;
      // Errors in this test are taken as "not a directory", so one broken link does not stop the
      // scan of its folder.
      if (fs::is_directory(path, kind_ec)) {
        scan(path);
        continue;
      }
      auto ext = font_extension(path.filename().string());
      if (!ext) continue;
      auto bytes = read_whole_file(path);
      if (!bytes) continue;
      if (register_source(families_, *bytes, *ext)) ++registered;
    }
  }

private:
  FamilyMap& families_;
  std::set<std::pair<dev_t, ino_t>> entered_;
};

// The face of `family` nearest to `weight` among those with the requested italic flag (among
// all faces when none has it); of faces equally near, the one nearest the normal width (a
// family may hold condensed faces of the same weights), then the earlier face. Nothing without
// faces.
std::optional<SystemFont> choose_face(const SystemFontFamily& family, bool italic,
                                      uint32_t weight) {
  const auto& faces = family.faces;
  if (faces.empty()) return std::nullopt;
  // A request outside 100 to 900 is pulled to the nearer end: 0 becomes 100 and 1000 becomes 900.
  // The signed type lets the differences below go negative before abs.
  const int64_t target = std::clamp<uint32_t>(weight, 100, 900);
  const bool any_match =
      std::any_of(faces.begin(), faces.end(), [&](const auto& f) { return f.italic == italic; });
  const SystemFontFace* best = nullptr;
  int64_t best_distance = 0;
  int64_t best_width = 0;
  for (const auto& face : faces) {
    if (any_match && face.italic != italic) continue;
    const int64_t distance = std::abs(int64_t{face.weight} - target);
    const int64_t width = std::abs(int64_t{face.width} - kNormalWidth);
    // Strict comparisons keep the earlier face on a full tie. Asked for 650, equally wide faces of
    // 600 and 700 are both 50 away and the first one listed wins; asked for 700, two faces of 700
    // with widths 3 and 5 are settled for width 5.
    if (best == nullptr || distance < best_distance ||
        (distance == best_distance && width < best_width)) {
      best = &face;
      best_distance = distance;
      best_width = width;
    }
  }
  return SystemFont{family.name, *best->data, best->index};
}

// An empty variable is treated like an unset one.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

// The span points into a static table, so it stays valid for the whole run. The cache groups these
// fonts by the family name inside their bytes, not by the name given here.
std::span<const BuiltinFont> builtin_fonts() {
  static const BuiltinFont kFonts[] = {
      {"Anton", {fonts::kFontAntonRegular, fonts::kFontAntonRegular_size}},
      {"Bebas Neue", {fonts::kFontBebasNeueRegular, fonts::kFontBebasNeueRegular_size}},
      {"Bungee", {fonts::kFontBungeeRegular, fonts::kFontBungeeRegular_size}},
      {"Archivo Black", {fonts::kFontArchivoBlackRegular, fonts::kFontArchivoBlackRegular_size}},
      {"Rubik Mono One", {fonts::kFontRubikMonoOneRegular, fonts::kFontRubikMonoOneRegular_size}},
      {"Press Start 2P", {fonts::kFontPressStart2PRegular, fonts::kFontPressStart2PRegular_size}},
      {"Monoton", {fonts::kFontMonotonRegular, fonts::kFontMonotonRegular_size}},
      {"Audiowide", {fonts::kFontAudiowideRegular, fonts::kFontAudiowideRegular_size}},
      {"Black Ops One", {fonts::kFontBlackOpsOneRegular, fonts::kFontBlackOpsOneRegular_size}},
      {"Righteous", {fonts::kFontRighteousRegular, fonts::kFontRighteousRegular_size}},
      {"Abril Fatface", {fonts::kFontAbrilFatfaceRegular, fonts::kFontAbrilFatfaceRegular_size}},
      {"Limelight", {fonts::kFontLimelightRegular, fonts::kFontLimelightRegular_size}},
  };
  return kFonts;
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 text stays well formed and the result
// does not depend on the locale. Both storing and searching must go through it, or "Anton" would
// not match "anton".
std::string font_family_key(std::string_view family) {
  std::string key(family);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The order matters: folders scanned earlier add their faces earlier, and choose_face prefers the
// earlier face on a tie. With HOME=/home/u and no usable XDG_DATA_HOME, the list starts with
// /home/u/.local/share/fonts and /home/u/.fonts.
std::vector<fs::path> system_font_folders() {
  std::vector<fs::path> folders;
  const auto home = env_text("HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
  if (auto data = env_text("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    folders.push_back(fs::path(*data) / "fonts");
  } else if (home) {
    folders.push_back(fs::path(*home) / ".local" / "share" / "fonts");
  }
  if (home) folders.push_back(fs::path(*home) / ".fonts");
  folders.emplace_back("/usr/local/share/fonts");
  folders.emplace_back("/usr/share/fonts");
  return folders;
}

// Holds the lock for the whole scan, so concurrent callers wait for one build instead of repeating
// it.
std::expected<void, std::string> SystemFontCache::build(std::span<const fs::path> folders) {
  auto state = state_.lock(kFontCachePoisoned);
  if (!state) return std::unexpected(state.error());
  // A later call returns here whatever folders it is given, so fonts installed after the build are
  // not picked up.
  if ((*state)->built) return {};
  const auto start = std::chrono::steady_clock::now();
  FamilyMap families;
  uint64_t registered = 0;
  // Built-in fonts go in first, which puts their faces ahead of installed ones of the same family
  // when choose_face meets a tie.
  for (const auto& font : builtins_) {
    if (register_source(families, font.bytes, "ttf")) ++registered;
  }
  FolderScanner scanner(families);
  for (const auto& folder : folders) scanner.scan(folder);
  registered += scanner.registered;
  (*state)->families = std::move(families);
  (*state)->stand_ins.clear();
  (*state)->built = true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  QV_INFO(kFontsTarget, "system font cache built",
          {"family_count", static_cast<uint64_t>((*state)->families.size())},
          {"face_count", registered}, {"elapsed_ms", static_cast<int64_t>(elapsed)});
  return {};
}

std::expected<std::optional<SystemFont>, std::string> SystemFontCache::find(std::string_view family,
                                                                            bool italic,
                                                                            uint32_t weight) {
  auto state = state_.lock(kFontCachePoisoned);
  if (!state) return std::unexpected(state.error());
  const auto it = (*state)->families.find(font_family_key(family));
  if (it == (*state)->families.end()) return std::nullopt;
  return choose_face(it->second, italic, weight);
}

std::expected<std::optional<SystemFont>, std::string> SystemFontCache::find_or_substitute(
    std::string_view family, bool italic, uint32_t weight,
    const FontFamilySubstitutes& substitutes) {
  const std::string key = font_family_key(family);
  {
    auto state = state_.lock(kFontCachePoisoned);
    if (!state) return std::unexpected(state.error());
    // Returns before anything is remembered; otherwise a miss against the empty map would be kept
    // as this family's outcome.
    if (!(*state)->built) return std::nullopt;
    auto& families = (*state)->families;
    if (const auto it = families.find(key); it != families.end() && !it->second.faces.empty()) {
      return choose_face(it->second, italic, weight);
    }
    if (const auto known = (*state)->stand_ins.find(key); known != (*state)->stand_ins.end()) {
      // An empty entry records that no candidate was found, so the substitution rules are not
      // asked again for this family.
      if (!known->second) return std::nullopt;
      // The name was taken from a key of this map, and a finished build is not repeated, so at()
      // finds it.
      return choose_face(families.at(*known->second), italic, weight);
    }
  }
  // Asked without the lock: the substitution rules may read the system's font configuration.
  const std::vector<std::string> candidates = substitutes(family);
  std::optional<SystemFont> font;
  bool chosen_here = false;
  {
    auto state = state_.lock(kFontCachePoisoned);
    if (!state) return std::unexpected(state.error());
    auto& families = (*state)->families;
    // Another thread may have recorded an outcome while the lock was free. try_emplace then keeps
    // that one and this thread's candidates are ignored, so both answer with the same family.
    auto [slot, inserted] = (*state)->stand_ins.try_emplace(key);
    if (inserted) {
      chosen_here = true;
      for (const auto& candidate : candidates) {
        const auto it = families.find(font_family_key(candidate));
        if (it != families.end() && !it->second.faces.empty()) {
          // The first candidate that has faces wins, so the order given by the substitution rules
          // is their preference. If none has, the slot stays empty as the remembered miss.
          slot->second = it->first;
          break;
        }
      }
    }
    if (slot->second) font = choose_face(families.at(*slot->second), italic, weight);
  }
  // Logged after the lock is released, and only by the call that made the choice, so repeated
  // lookups stay quiet.
  if (chosen_here && font) {
    QV_DEBUG(kFontsTarget, "font family substituted", {"family", std::string(family)},
             {"substitute", font->family});
  }
  return font;
}

// The names come in the hash map's order, which is unspecified; sorted_family_names gives a stable
// one.
std::expected<std::vector<std::string>, std::string> SystemFontCache::family_names() {
  auto state = state_.lock(kFontCachePoisoned);
  if (!state) return std::unexpected(state.error());
  std::vector<std::string> names;
  names.reserve((*state)->families.size());
  for (const auto& [key, family] : (*state)->families) names.push_back(family.name);
  return names;
}

std::expected<std::vector<std::string>, std::string> SystemFontCache::sorted_family_names() {
  auto state = state_.lock(kFontCachePoisoned);
  if (!state) return std::unexpected(state.error());
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve((*state)->families.size());
  for (const auto& [key, family] : (*state)->families) keyed.emplace_back(key, family.name);
  // Sorting by the folded key puts "alpha" before "Zeta", which a plain comparison of the names
  // would reverse. Keys are unique in the map, so the display name does not decide the order.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

// Constructed on first use, which the language makes thread-safe. The object starts with the
// built-in fonts only as a source list; build does the parsing.
SystemFontCache& shared_system_font_cache() {
  static SystemFontCache cache(builtin_fonts());
  return cache;
}

// Cheap to repeat: after the first successful build it only lists the folder paths and sees the
// built flag.
std::expected<void, std::string> system_font_cache() {
  const auto folders = system_font_folders();
  return shared_system_font_cache().build(folders);
}

std::expected<std::optional<SystemFont>, std::string> find_system_font(std::string_view family,
                                                                       bool italic,
                                                                       uint32_t weight) {
  return shared_system_font_cache().find(family, italic, weight);
}

std::expected<std::optional<SystemFont>, std::string> find_system_font_or_substitute(
    std::string_view family, bool italic, uint32_t weight) {
  // Wraps the platform rules once for the whole run; taking them as a parameter leaves the cache
  // independent of the platform.
  static const FontFamilySubstitutes substitutes = [](std::string_view f) {
    return platform::font_family_substitutes(f);
  };
  return shared_system_font_cache().find_or_substitute(family, italic, weight, substitutes);
}

std::expected<std::vector<std::string>, std::string> system_font_families() {
  return shared_system_font_cache().family_names();
}

// Builds the cache if needed, so it can be the first font call made. The answer has the form
// {"families": ["Anton", "Audiowide"]}, with an error only when the cache's lock is poisoned.
std::expected<json::Value, std::string> list_system_fonts() {
  if (auto built = system_font_cache(); !built) return std::unexpected(built.error());
  auto names = shared_system_font_cache().sorted_family_names();
  if (!names) return std::unexpected(names.error());
  json::Value families = json::Value::array();
  for (auto& name : *names) families.push_back(std::move(name));
  json::Value answer = json::Value::object();
  answer["families"] = std::move(families);
  return answer;
}

}  // namespace quorvane::assets
