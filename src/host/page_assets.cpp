/*
 * Finds page files by exact path in a list scanned in order, with two helpers that turn a request
 * path into a table path and a file name into a MIME type.
 */
#include "host/page_assets.h"

#include <utility>

namespace quorvane::host {

StaticPageAssets::StaticPageAssets(std::vector<Entry> entries, std::string content_security_policy)
    : entries_(std::move(entries)), csp_(std::move(content_security_policy)) {}

std::optional<PageFile> StaticPageAssets::find(std::string_view path) const {
  for (const auto& e : entries_) {
    // The bytes are a view into the entry, so the table must outlive the answer; of duplicate
    // paths the first wins.
    if (e.path == path) return PageFile{e.bytes, nullptr, e.mime_type, csp_};
  }
  return std::nullopt;
}

std::string_view page_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  return request_path;
}

std::string_view mime_type_for(std::string_view path) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row rows[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".ico", "image/x-icon"},
  };
  for (const auto& r : rows) {
    // The size test keeps the subtraction from wrapping on short paths. Case counts: "/A.PNG"
    // falls through to application/octet-stream.
    if (path.size() >= r.ext.size() && path.substr(path.size() - r.ext.size()) == r.ext)
      return r.mime;
  }
  return "application/octet-stream";
}

}  // namespace quorvane::host
