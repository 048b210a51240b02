#include "commands/assets/openable_document.h"

#include <array>
#include <string_view>

#include "base/unicode_text.h"

namespace quorvane::commands::assets {

namespace {

// Preset files: "qpres", the extension the editor exports them with and the page imports
// them by, and "qvpres".
constexpr std::array<std::string_view, 17> kOpenable = {
    "png",   "jpg",    "jpeg", "gif", "bmp", "tif",  "tiff", "webp",  // images
    "mp4",   "mov",    "mkv",  "m4v", "avi", "webm",                  // videos
    "qpres", "qvpres", "qvane"};                                      // presets, projects

}  // namespace

std::optional<std::string> openable_document_path(std::filesystem::path path) {
  const std::string text = path.string();
  // The last component; separators at the end are not a component of their own.
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  const size_t start = text.rfind('/', end == 0 ? 0 : end - 1);
  const std::string_view name = std::string_view(text).substr(
      start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return std::nullopt;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (std::string_view known : kOpenable) {
    if (lower == known) return base::encode_utf8(base::decode_utf8_lossy(text));
  }
  return std::nullopt;
}

}  // namespace quorvane::commands::assets
