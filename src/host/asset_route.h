// The asset route: "/asset/<percent-encoded absolute path>" on a host's own origin serves a
// local file that the asset protocol's scope allows, whole or one byte range of it. Both the
// product window's scheme and the loopback test host answer it through `serve_asset_file`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace quorvane::host {

inline constexpr std::string_view asset_route_prefix = "/asset/";

// Which local file a request may read: the file with its links resolved, or the refusal.
using AssetPathCheck =
    std::function<std::expected<std::filesystem::path, std::string>(std::string_view path)>;

// The application's asset-protocol scope over the user's folders.
AssetPathCheck app_asset_path_check();

// The bytes an answer sends from a local file: `length()` bytes from `offset` of the file,
// which stays open while the answer holds it. They are read as they are sent, a buffer at a
// time, on whatever thread sends them (reads at a position share no cursor).
class AssetFile {
public:
  AssetFile(base::UniqueFd fd, std::uint64_t offset, std::uint64_t length)
      : fd_(std::move(fd)), offset_(offset), length_(length) {}
  std::uint64_t length() const { return length_; }
  // Up to `size` bytes from position `at` of the span into `out`: how many were read (0 at
  // the span's end), or why none were (a read error, or the file ending before the span).
  std::expected<std::size_t, std::string> read(std::uint64_t at, char* out,
                                               std::size_t size) const;

private:
  base::UniqueFd fd_;
  std::uint64_t offset_, length_;
};

struct AssetReply {
  int status = 200;  // 200, 206 (a range), 400 (bad address), 403 (refused), 404, 416
  std::string mime_type;
  std::string body;           // the refusal text; empty with 200 and 206, which send `file`
  std::string content_range;  // "bytes A-B/TOTAL" with 206, "bytes */TOTAL" with 416
  std::shared_ptr<const AssetFile> file;  // with 200 and 206: the file's bytes to send
};

// `encoded`: the request target after the prefix, without its query. `range`: the request's
// Range header, empty when none; one "bytes=" range is honoured, a list of ranges is answered
// with the whole file. The path is checked and the file opened here; its bytes are not read.
AssetReply serve_asset_file(const AssetPathCheck& check, std::string_view encoded,
                            std::string_view range);

// MIME type of a local media file by its extension.
std::string_view asset_mime_type(std::string_view path);

}  // namespace quorvane::host
