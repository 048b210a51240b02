// The asset route: "/asset/<percent-encoded absolute path>" on a host's own origin serves a
// local file that the asset protocol's scope allows, whole or one byte range of it. Both the
// product window's scheme and the loopback test host answer it through `serve_asset_file`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::host {

inline constexpr std::string_view asset_route_prefix = "/asset/";

// Which local file a request may read: the file with its links resolved, or the refusal.
using AssetPathCheck =
    std::function<std::expected<std::filesystem::path, std::string>(std::string_view path)>;

// The application's asset-protocol scope over the user's folders.
AssetPathCheck app_asset_path_check();

struct AssetReply {
  int status = 200;  // 200, 206 (a range), 400 (bad address), 403 (refused), 404, 416
  std::string mime_type;
  std::string body;           // the file's bytes (or the asked range), else the refusal text
  std::string content_range;  // "bytes A-B/TOTAL" with 206, "bytes */TOTAL" with 416
};

// `encoded`: the request target after the prefix, without its query. `range`: the request's
// Range header, empty when none; one "bytes=" range is honoured, a list of ranges is answered
// with the whole file.
AssetReply serve_asset_file(const AssetPathCheck& check, std::string_view encoded,
                            std::string_view range);

// MIME type of a local media file by its extension.
std::string_view asset_mime_type(std::string_view path);

}  // namespace quorvane::host
