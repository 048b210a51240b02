#pragma once
// Host names and origins that the configuration names. They are settings of the build,
// kept in one place.

#include <string_view>

namespace quorvane::appconfig::hosts {

// Loopback origins of the command channel and of the asset scheme.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
inline constexpr std::string_view kAssetOrigin = "http://asset.localhost";

// The development server on the loopback interface.
inline constexpr std::string_view kDevHttpOrigin = "http://localhost:1420";
inline constexpr std::string_view kDevWsOrigin = "ws://localhost:1420";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// The outside stock image and video library: its file host and its web site.
inline constexpr std::string_view kStockFileHost = "https://cdn.pixabay.com";
inline constexpr std::string_view kStockWebSite = "https://pixabay.com";
// The outside 3D-model and texture library's file host, and the image host of its thumbnails.
inline constexpr std::string_view kModelFileHost = "https://dl.polyhaven.org";
inline constexpr std::string_view kModelThumbnailHost = "https://cdn.polyhaven.com";

// The maker's backend.
inline constexpr std::string_view kBackendOrigin = "https://api.quorvane.app";

}  // namespace quorvane::appconfig::hosts
