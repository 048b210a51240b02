#pragma once
// Font substitution: the families that the system's fontconfig rules put in place of a font
// family that is not installed, as every Linux program that draws text sees them ("Arial"
// stands for "Liberation Sans" or "Nimbus Sans" where those are installed, and through the
// generic "sans-serif" for whatever sans-serif family the system prefers).
//
// Only a family the rules know gets stand-ins: one that they bind strongly to at least one
// other family (the metric-compatible aliases of the common Windows and PostScript families
// are such bindings). A family the rules know nothing of gets none, although fontconfig would
// hand it the system's default font.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// The stand-ins for `family`, best first and each once (ASCII case ignored), never `family`
// itself: the family names of the installed font that fontconfig matches, then every family
// the rules list for the request in their order (the names of generic families such as
// "sans-serif" among them). Empty for a family the rules do not know, for an empty name or
// one holding a NUL byte, and when fontconfig cannot start.
std::vector<std::string> font_family_substitutes(std::string_view family);

// The same under the fontconfig configuration read from `config_file` (its rules and the font
// folders it names) in place of the system's. Empty when the file cannot be loaded.
std::vector<std::string> font_family_substitutes(std::string_view family,
                                                 const std::filesystem::path& config_file);

}  // namespace quorvane::platform
