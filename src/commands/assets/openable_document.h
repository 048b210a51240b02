#pragma once
// The kinds of file the editor opens when the system hands it paths at start-up: images,
// videos, preset files and project archives, told by the extension without regard to the
// case of ASCII letters.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::commands::assets {

// The path as text (invalid sequences replaced by U+FFFD) when it names an openable file.
std::optional<std::string> openable_document_path(std::filesystem::path path);

}  // namespace quorvane::commands::assets
