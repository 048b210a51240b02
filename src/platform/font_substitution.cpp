/*
 * Asks fontconfig which families stand in for a requested one. Both public overloads take the same
 * process-wide lock and share substitutes_in; they differ only in passing the system's
 * configuration or one loaded from a file. The request is run through the substitution rules,
 * dropped if no rule ties it strongly to another family, and only then matched against installed
 * fonts.
 */
#include "platform/font_substitution.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace quorvane::platform {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
using Config = std::unique_ptr<FcConfig, ConfigDeleter>;

// One fontconfig call at a time: callers ask once per family and keep the answer.
std::mutex& fontconfig_mutex() {
  static std::mutex m;
  return m;
}

// Folds only A to Z, whatever the locale, so the bytes of non-ASCII UTF-8 names must match
// exactly.
bool same_family(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps the first spelling and position of a name, so the order of calls sets the ranking.
void add_family(std::vector<std::string>& out, std::string_view request, const FcChar8* name) {
  const std::string_view text(reinterpret_cast<const char*>(name));
  if (text.empty() || same_family(text, request)) return;
  for (const auto& known : out) {
    if (same_family(known, text)) return;
  }
  out.emplace_back(text);
}

// `config` null: the system's configuration.
std::vector<std::string> substitutes_in(FcConfig* config, std::string_view family) {
  // fontconfig takes a C string, so a NUL byte would cut the name short and ask for a different
  // family.
  if (family.empty() || family.find('\0') != std::string_view::npos) return {};
  Pattern pattern(FcPatternCreate());
  if (!pattern) return {};
  const std::string name(family);
  if (!FcPatternAddString(pattern.get(), FC_FAMILY,
                          reinterpret_cast<const FcChar8*>(name.c_str()))) {
    return {};
  }
  // The rules edit the pattern's family list first, then the defaults fill in properties still
  // unset; FcFontMatch expects both steps done in this order.
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return {};
  FcDefaultSubstitute(pattern.get());

  // The request is bound strongly; so is every family the rules declare to be the same font
  // (binding "same" or "strong"). The generic fallback of an unknown name binds weakly.
  std::vector<std::string> listed;
  bool known = false;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0;
       FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch;
       ++i) {
    if (value.type != FcTypeString) continue;
    const std::string_view text(reinterpret_cast<const char*>(value.u.s));
    // For "Arial" with a strong "Liberation Sans" this sets known; a name that gains only a weak
    // "sans-serif" leaves it false.
    if (binding == FcValueBindingStrong && !same_family(text, family)) known = true;
    listed.emplace_back(text);
  }
  // Must come before the match, since FcFontMatch would offer some nearest font even for an
  // unknown name.
  if (!known) return {};

  std::vector<std::string> out;
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (match) {
    FcChar8* matched = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matched) == FcResultMatch; ++i) {
      add_family(out, family, matched);
    }
  }
  // Names already taken from the match are skipped: a match of "Liberation Sans" and a list of
  // "Arial", "Liberation Sans", "Arimo" give "Liberation Sans", "Arimo" for "Arial".
  for (const auto& text : listed) {
    add_family(out, family, reinterpret_cast<const FcChar8*>(text.c_str()));
  }
  return out;
}

}  // namespace

std::vector<std::string> font_family_substitutes(std::string_view family) {
  const std::lock_guard lock(fontconfig_mutex());
  return substitutes_in(nullptr, family);
}

std::vector<std::string> font_family_substitutes(std::string_view family,
                                                 const std::filesystem::path& config_file) {
  const std::lock_guard lock(fontconfig_mutex());
  // Declared after the lock, so it is destroyed while the lock is still held. It is never made the
  // current configuration, so the other overload is unaffected.
  Config config(FcConfigCreate());
  if (!config) return {};
  // FcTrue makes a file that cannot be loaded an error. Building the fonts then scans the folders
  // the file names, which matching needs.
  if (!FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(config_file.c_str()),
                            FcTrue) ||
      !FcConfigBuildFonts(config.get())) {
    return {};
  }
  return substitutes_in(config.get(), family);
}

}  // namespace quorvane::platform
