// The installed-font cache: one process-wide index of font faces by family name, filled once
// on first use from the fonts built into the program and the font folders of the system and
// the user. The renderers (the text effect, 3D text) look a family up and get the bytes of
// the chosen face's file and the face index; they parse and rasterise those bytes
// themselves. `list_system_fonts` reads the family names.
//
// Font folders, scanned in this order, depth first, following folder links (a folder already
// entered is not entered again): $XDG_DATA_HOME/fonts (~/.local/share/fonts when it is unset
// or relative), ~/.fonts, /usr/local/share/fonts, /usr/share/fonts. A file is a font when its
// extension, with ASCII letters lowered, is "ttf" or "otf" (one face) or "ttc" or "otc" (a
// collection of at most 128 faces) and it is a regular file or a link to one (a pipe or a
// device with a font's name is never read). Folders, files and faces that cannot be read are
// skipped silently.
//
// Families are keyed by the name with ASCII letters A-Z lowered (nothing else changes). A
// face's family is its typographic family name (name ID 16) when it has one, else its family
// name (name ID 1), from Unicode or Windows (encoding 0 or 1) records; its weight is the OS/2
// weight class (400 without an OS/2 table, 0 when the table is too short); it is italic when
// the OS/2 italic bit is set, the post table's italic angle is not zero, or (OS/2 version 4
// and later) the oblique bit is set.
//
// A family the cache does not hold may have a stand-in: the first family the system's font
// substitution rules give for it that the cache holds (see platform/font_substitution.h).
//
// The cache is built once and never refreshed; a lookup before the build finds nothing. A
// holder that fails while holding the lock leaves the cache unusable: every later build,
// lookup and listing answers the error text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/poisonable.h"
#include "json/value.h"

namespace quorvane::assets {

struct SystemFontFace {
  // The whole font file; the faces of one collection share one copy (a lookup always answers
  // a copy of its own).
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint32_t index = 0;  // face index inside the file
  uint16_t weight = 400;
  bool italic = false;
  // The OS/2 width class, 1 (ultra-condensed) to 9 (ultra-expanded); 5 is normal, also for a
  // face that gives none.
  uint16_t width = 5;
};

struct SystemFontFamily {
  std::string name;                   // as found in the first face that created the entry
  std::vector<SystemFontFace> faces;  // in the order they were added
};

// A lookup's answer, owned by the caller.
struct SystemFont {
  std::string family;
  std::vector<uint8_t> data;
  uint32_t index = 0;
};

// A font file compiled into the program; registered before the folders, in table order.
struct BuiltinFont {
  std::string_view label;
  std::span<const uint8_t> bytes;
};

// The twelve display fonts compiled into the program, in registration order: "Anton",
// "Bebas Neue", "Bungee", "Archivo Black", "Rubik Mono One", "Press Start 2P", "Monoton",
// "Audiowide", "Black Ops One", "Righteous", "Abril Fatface", "Limelight" (each one upright
// face of weight 400 whose family name is its label).
std::span<const BuiltinFont> builtin_fonts();

// The family key: ASCII letters A-Z lowered, every other byte unchanged.
std::string font_family_key(std::string_view family);

// The font folders of this system, in scan order.
std::vector<std::filesystem::path> system_font_folders();

// The families that may stand in for a family, best first. It answers the same for a family
// every time it is asked.
using FontFamilySubstitutes = std::function<std::vector<std::string>(std::string_view family)>;

inline constexpr std::string_view kFontCachePoisoned = "system font cache poisoned";

class SystemFontCache {
public:
  // A cache whose builds register `builtins` (which must outlive it) before the folders; the
  // process-wide cache registers `builtin_fonts()`.
  explicit SystemFontCache(std::span<const BuiltinFont> builtins = {}) : builtins_(builtins) {}

  // Builds the cache from the built-in fonts and `folders` unless it is built already.
  // Logs "system font cache built" with family_count, face_count and elapsed_ms.
  std::expected<void, std::string> build(std::span<const std::filesystem::path> folders);

  // The face of `family` nearest to `weight` (clamped to 100..900) among those with the
  // requested italic flag (among all faces when none has it); the earlier face wins a tie.
  // Nothing when the family is unknown or the cache is not built.
  std::expected<std::optional<SystemFont>, std::string> find(std::string_view family, bool italic,
                                                             uint32_t weight);

  // `find`, and for a family the cache holds no face of, the same choice among the faces of
  // the first of `substitutes(family)` that it holds. The stand-in of a family is chosen once
  // for the life of the cache and logged at debug level ("font family substituted") when
  // there is one. Nothing when neither is held or the cache is not built.
  std::expected<std::optional<SystemFont>, std::string> find_or_substitute(
      std::string_view family, bool italic, uint32_t weight,
      const FontFamilySubstitutes& substitutes);

  // The name of every family, in no defined order.
  std::expected<std::vector<std::string>, std::string> family_names();
  // The names sorted by their key, byte by byte.
  std::expected<std::vector<std::string>, std::string> sorted_family_names();

private:
  struct State {
    bool built = false;
    std::unordered_map<std::string, SystemFontFamily> families;
    // Family key -> the key of its stand-in among `families`, none when it has none.
    std::unordered_map<std::string, std::optional<std::string>> stand_ins;
  };
  std::span<const BuiltinFont> builtins_;
  base::Poisonable<State> state_;
};

// The process-wide cache.
SystemFontCache& shared_system_font_cache();

// Makes sure the process-wide cache is built (from `system_font_folders()`).
std::expected<void, std::string> system_font_cache();
// Looks a family up in the process-wide cache (which it does not build).
std::expected<std::optional<SystemFont>, std::string> find_system_font(std::string_view family,
                                                                       bool italic,
                                                                       uint32_t weight);
// `find_system_font`, with the stand-ins that the system's font substitution rules give for a
// family the process-wide cache does not hold.
std::expected<std::optional<SystemFont>, std::string> find_system_font_or_substitute(
    std::string_view family, bool italic, uint32_t weight);
// The family names of the process-wide cache, in no defined order.
std::expected<std::vector<std::string>, std::string> system_font_families();

// The answer of `list_system_fonts`: {"families": [...]} with the names sorted by key,
// after building the process-wide cache.
std::expected<json::Value, std::string> list_system_fonts();

}  // namespace quorvane::assets
