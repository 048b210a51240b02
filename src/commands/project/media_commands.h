#pragma once
// The media-reference commands: turn an image file into a project media record and back.
//
//   embed_media {path}                                        -> MediaAsset, "embedded"
//   create_filepath_media_asset {path, projectPath, useRelative} -> MediaAsset by path
//   create_media_path_reference {path, projectPath, useRelative} -> MediaPathReference
//   resolve_media_path {media, projectPath}                    -> the usable path
//   extract_embedded_media {media}                             -> path of a temporary file
//
// None of them touches the current project or any managed state. Files are opened only when
// they are regular files, and read with bounds: `embed_media` refuses a file whose Base64 text
// alone would not fit in a project's manifest (16777216 bytes), and
// `create_filepath_media_asset` hashes its file in 64 KiB blocks. `extract_embedded_media`
// creates its file new in the per-user temp root (listed among this run's extracted files,
// deleted at a clean exit) and deletes it again when the write fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/media_reference.h"
#include "project/project_document.h"
#include "shell/dispatcher.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace quorvane::commands::project {

// The manifest limit that bounds an embedded image's Base64 text, and the largest file whose
// Base64 text fits (4 characters for every 3 bytes, padded).
inline constexpr uint64_t kEmbeddedTextLimit = 16777216;
inline constexpr uint64_t kMaxEmbeddedFileBytes = kEmbeddedTextLimit / 4 * 3;
// How much of a file `create_filepath_media_asset` keeps for reading the image header.
inline constexpr uint64_t kImageHeaderReadBytes = uint64_t{64} << 20;

// MIME type from the end of the lower-cased path (png, jpg, jpeg, gif, bmp, webp), else
// "application/octet-stream".
std::string media_mime_type_for_path(std::string_view path);

// Width and height from the header of `bytes`, read by the decoder of the format that the
// path's extension names (the bytes' signature for a name without one); errors are
// "Failed to open image: " and the decoder's text.
std::expected<std::pair<uint32_t, uint32_t>, std::string> read_media_image_dimensions(
    std::string_view path, std::span<const uint8_t> bytes);

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string md5_hex(std::span<const uint8_t> bytes);

// The same digest fed block by block; `hex` ends it.
class Md5 {
public:
  Md5();
  void update(std::span<const uint8_t> bytes);
  std::string hex();

private:
  struct Free {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Standard Base64 with "=" padding, strictly: the length is a multiple of 4, padding only at
// the end and exactly as long as needed, the spare low bits of the last character zero.
std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text);

// The command bodies, callable without the dispatcher.
std::expected<quorvane::project::MediaAsset, std::string> embed_media(const std::string& path);
std::expected<quorvane::project::MediaAsset, std::string> create_filepath_media_asset(
    const std::string& path, const std::optional<std::string>& project_path, bool use_relative);
std::expected<quorvane::project::MediaPathReference, std::string> create_media_path_reference(
    const std::string& path, const std::optional<std::string>& project_path, bool use_relative);
std::expected<std::string, std::string> resolve_media_path(
    const quorvane::project::MediaAsset& media, std::string_view project_path);
std::expected<std::string, std::string> extract_embedded_media(
    const quorvane::project::MediaAsset& media);

// Registers the five commands.
void register_media_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::project
