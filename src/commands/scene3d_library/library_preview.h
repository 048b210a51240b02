#pragma once
// Previews of the built-in 3D scene library's items: the item's preview scene rendered at
// 320 x 320, answered as the PNG in bare base64 text. Each preview that succeeds renders
// once per process run; later requests are answered from a process-wide cache keyed
// "kind:id". One preview renders at a time (the render lock); a request that waited on the
// render lock looks the cache up again, so simultaneous first requests render once. Failed
// previews are not cached.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"

namespace quorvane::commands::scene3d_library {

inline constexpr uint32_t kLibraryPreviewSide = 320;
// The PNG is written into a buffer that starts at this many bytes and grows as needed.
inline constexpr size_t kLibraryPreviewPngCapacity = 32768;

// Builds the item's scene in a store of its own and renders it to RGBA8.
using LibraryPreviewRender =
    std::function<std::expected<std::vector<uint8_t>, std::string>(std::string_view kind,
                                                                   std::string_view id)>;
std::expected<std::vector<uint8_t>, std::string> render_library_preview_frame(
    std::string_view kind, std::string_view id);

// The blocking work of one request, through the process-wide cache and render lock.
std::expected<std::string, std::string> library_preview_text(std::string_view kind,
                                                             std::string_view id,
                                                             const LibraryPreviewRender& render);
// The same on the blocking pool, as the command runs it.
std::expected<std::string, std::string> generate_scene3d_library_preview(
    std::string_view kind, std::string_view id,
    LibraryPreviewRender render = render_library_preview_frame);

void register_scene3d_library_preview_command(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::scene3d_library
