/*
 * Builds media records for image files, turns such records back into usable paths, and answers the
 * front end's commands for both. To build a record, a file is opened and checked once, read in
 * blocks, hashed with MD5 and measured from its image header; the record then carries either the
 * whole file as Base64 or a path to it. In the other direction a stored path is resolved, or the
 * Base64 is decoded into a new temporary file. Failures travel upward as text, and the command
 * handlers hand that text on as the command's error. Nothing is kept here between calls.
 */
#include "commands/project/media_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/base64.h"
#include "base/path_nul.h"
#include "commands/assets/asset_commands.h"
#include "image/image_decode.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"

namespace quorvane::commands::project {

namespace qp = quorvane::project;

namespace {

constexpr std::string_view kReadPrefix = "Failed to read media file: ";
// 65536 bytes: the size of one read and of one hash update, so hashing a large file by path needs
// memory for one block and the kept header, not for the file.
constexpr size_t kBlockBytes = size_t{64} << 10;

// Returning std::unexpected rather than a full std::expected lets the same helper end functions
// with different value types, such as open, read and embed_media.
std::unexpected<std::string> read_error(std::string_view reason) {
  return std::unexpected(std::string(kReadPrefix) + std::string(reason));
}

// A regular file opened for reading; devices, pipes and folders are refused before a byte is
// read (a pipe would block the worker, a device might never end).
class MediaFile {
public:
  static std::expected<MediaFile, std::string> open(const std::string& path) {
    // c_str() ends at the first NUL, so a path holding one would open a different, shorter name
    // than the caller gave.
    if (base::path_holds_nul(path)) return read_error(std::strerror(EINVAL));
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so the type check below
    // is reached. O_NOCTTY keeps a terminal device from becoming the controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return read_error(std::strerror(errno));
    // The object owns the descriptor from here on, so the early returns below close it.
    MediaFile file(fd);
    struct stat st {};
    // The type and size come from the open descriptor, not from the path, so they describe the
    // very file that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return read_error(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return read_error(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return read_error("not a regular file");
    file.size_ = static_cast<uint64_t>(st.st_size);
    return file;
  }
  // The source is left with -1, which the destructor skips, so a descriptor is closed only once.
  MediaFile(MediaFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  MediaFile& operator=(MediaFile&&) = delete;
  ~MediaFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The size seen when the file was opened. The file may grow or shrink afterwards, so readers
  // still go on until read answers 0.
  uint64_t size() const { return size_; }

  // Up to `buffer.size()` bytes; 0 at the end.
  std::expected<size_t, std::string> read(std::span<uint8_t> buffer) {
    // A signal can interrupt a read before any byte arrives (EINTR); that is retried and not
    // reported. A short count is a normal answer, so callers must use the returned number and not
    // the buffer's size.
    while (true) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return read_error(std::strerror(errno));
    }
  }

private:
  explicit MediaFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The extension after the last "." of the path's last component ("/" and "\" both separate).
std::string_view path_extension(std::string_view path) {
  // Cutting at the last separator first keeps a dot in a folder name out of the result:
  // "/shots.v2/scan" has the name "scan" and no extension.
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".png" gives an empty text.
  // "photo.png." also gives an empty one, since nothing follows its last dot.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Fills what embedded and path-based records have in common; the caller adds data or path
// afterwards. The MIME type follows the path's suffix, not the bytes.
qp::MediaAsset image_asset(qp::MediaReferenceType type, std::string filename, std::string_view path,
                           std::pair<uint32_t, uint32_t> dims, std::string checksum) {
  qp::MediaAsset a;
  a.type = qp::MediaKind::image;
  a.referenceType = type;
  a.filename = std::move(filename);
  a.mimeType = media_mime_type_for_path(path);
  a.dimensions = {dims.first, dims.second};
  a.checksum = std::move(checksum);
  return a;
}

// The text must already be JSON, since it is passed on as it stands; a plain path goes through
// json_string first.
shell::CommandResult json_answer(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return shell::Answer::from_json_text(std::move(*text));
}

std::string json_string(const std::string& text) {
  return json::to_text(json::Value(text));
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
}

void Md5::update(std::span<const uint8_t> bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

// Finishes the digest, so it is called once, after the last update. Each byte gives two digits,
// high half first: 0xAF becomes "af", and the 16 bytes of an MD5 become 32 characters.
std::string Md5::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

void Md5::Free::operator()(evp_md_ctx_st* c) const {
  EVP_MD_CTX_free(c);
}

std::string media_mime_type_for_path(std::string_view path) {
  std::string lower(path);
  // Only A to Z are changed, independent of the locale, and UTF-8 bytes in the path stay as they
  // are. "A.JPG" is thus matched as "a.jpg" and gives image/jpeg.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  if (lower.size() < 4) return "application/octet-stream";
  struct Row {
    std::string_view suffix, mime;
  };
  static constexpr Row kRows[] = {
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".bmp", "image/bmp"},  {".webp", "image/webp"},
  };
  for (const Row& r : kRows) {
    if (lower.ends_with(r.suffix)) return std::string(r.mime);
  }
  return "application/octet-stream";
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> read_media_image_dimensions(
    std::string_view path, std::span<const uint8_t> bytes) {
  const std::string_view ext = path_extension(path);
  // A name without an extension ("scan", "photo.png.") says nothing of the format: the bytes'
  // own signature does, as it did when the image was opened.
  const auto format = ext.empty() ? image::image_format_from_signature(bytes)
                                  : image::image_format_from_extension(ext);
  if (!format) {
    return std::unexpected(
        std::string("Failed to open image: The image format could not be "
                    "determined"));
  }
  // The bytes may be just the start of a file, as create_filepath_media_asset passes them, so the
  // size has to be found in the header part.
  auto dims = image::read_image_dimensions(bytes, *format);
  if (!dims) return std::unexpected("Failed to open image: " + dims.error());
  return *dims;
}

// Hashes in blocks whose last one may be shorter: 150000 bytes are fed as 65536, 65536 and 18928.
// Empty input skips the loop and gives the digest of no data.
std::string md5_hex(std::span<const uint8_t> bytes) {
  Md5 md5;
  for (size_t i = 0; i < bytes.size(); i += kBlockBytes) {
    md5.update(bytes.subspan(i, std::min(kBlockBytes, bytes.size() - i)));
  }
  return md5.hex();
}

std::expected<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  return base::decode_base64_strict(text);
}

// The size, the reading and the image header are settled before hashing and encoding, so a refused
// file costs neither.
std::expected<qp::MediaAsset, std::string> embed_media(const std::string& path) {
  auto file = MediaFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The Base64 text of a larger file would not fit in a project manifest, so such a project
  // could never be saved.
  auto too_large = [] {
    return read_error("file is larger than " + std::to_string(kMaxEmbeddedFileBytes) +
                      " bytes; its Base64 text would exceed the project manifest limit of " +
                      std::to_string(kEmbeddedTextLimit) + " bytes");
  };
  if (file->size() > kMaxEmbeddedFileBytes) return too_large();
  // Read in blocks, never past the limit (the file may grow while it is read).
  std::vector<uint8_t> bytes;
  // Only a reservation: a file that changed size since it was opened is still read to its actual
  // end.
  bytes.reserve(static_cast<size_t>(file->size()));
  std::vector<uint8_t> block(kBlockBytes);
  while (true) {
    auto n = file->read(block);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    // Tested before the insert, so the collected bytes never exceed the limit, even by a part of a
    // block.
    if (bytes.size() + *n > kMaxEmbeddedFileBytes) return too_large();
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(*n));
  }
  auto dims = read_media_image_dimensions(path, bytes);
  if (!dims) return std::unexpected(std::move(dims.error()));
  qp::MediaAsset asset = image_asset(qp::MediaReferenceType::embedded, qp::media_file_name(path),
                                     path, *dims, md5_hex(bytes));
  asset.data = assets::base64_encode(bytes);
  return asset;
}

std::expected<qp::MediaAsset, std::string> create_filepath_media_asset(
    const std::string& path, const std::optional<std::string>& project_path, bool use_relative) {
  auto file = MediaFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The checksum in 64 KiB blocks; only the file's start is kept, for its image header.
  Md5 md5;
  std::vector<uint8_t> head;
  head.reserve(static_cast<size_t>(std::min(file->size(), kImageHeaderReadBytes)));
  std::vector<uint8_t> block(kBlockBytes);
  while (true) {
    auto n = file->read(block);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    const std::span<const uint8_t> got(block.data(), *n);
    md5.update(got);
    // Falls to 0 once the header part is full, while the loop goes on because the checksum covers
    // the whole file. The subtraction cannot wrap, since head never grows past the limit.
    const size_t keep = std::min<size_t>(got.size(), kImageHeaderReadBytes - head.size());
    head.insert(head.end(), got.begin(), got.begin() + static_cast<ptrdiff_t>(keep));
  }
  const std::string checksum = md5.hex();
  auto ref = qp::build_media_path_reference(path, project_path, use_relative);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto dims = read_media_image_dimensions(path, head);
  if (!dims) return std::unexpected(std::move(dims.error()));
  qp::MediaAsset asset =
      image_asset(ref->referenceType, std::move(ref->filename), path, *dims, checksum);
  asset.path = std::move(ref->path);
  return asset;
}

std::expected<qp::MediaPathReference, std::string> create_media_path_reference(
    const std::string& path, const std::optional<std::string>& project_path, bool use_relative) {
  return qp::build_media_path_reference(path, project_path, use_relative);
}

// A filepath reference is answered as stored and ignores project_path; only a relative one is
// resolved against it. Embedded media has no path until extract_embedded_media writes one.
std::expected<std::string, std::string> resolve_media_path(const qp::MediaAsset& media,
                                                           std::string_view project_path) {
  switch (media.referenceType) {
    case qp::MediaReferenceType::embedded:
      return std::unexpected(std::string("Cannot resolve path for embedded media"));
    case qp::MediaReferenceType::filepath:
      if (!media.path) return std::unexpected(std::string("No path found for filepath reference"));
      return *media.path;
    case qp::MediaReferenceType::relative:
      if (!media.path) return std::unexpected(std::string("No path found for relative reference"));
      return qp::resolve_relative_media_path(*media.path, project_path);
  }
  // Reached only if referenceType holds none of the values handled above.
  return std::unexpected(std::string("Cannot resolve path for embedded media"));
}

std::expected<std::string, std::string> extract_embedded_media(const qp::MediaAsset& media) {
  if (media.referenceType != qp::MediaReferenceType::embedded) {
    return std::unexpected(std::string("Media is not embedded"));
  }
  if (!media.data) return std::unexpected(std::string("No embedded data found"));
  // Decoding comes before a temporary path is requested, so malformed text leaves no file behind.
  auto bytes = decode_base64_strict(*media.data);
  if (!bytes) return std::unexpected("Failed to decode base64: " + bytes.error());
  auto path = qp::embedded_media_temp_path(media.filename);
  if (!path) return std::unexpected(std::move(path.error()));
  // Created new (never over an existing file) and deleted again when the write fails.
  if (auto written = qp::write_extracted_file(*path, *bytes, {qp::ExtractionOwner::Kind::page});
      !written) {
    return std::unexpected("Failed to write temp file: " + written.error());
  }
  return path->string();
}

void register_media_commands(shell::Dispatcher& dispatcher) {
  using shell::CommandCall;
  // The handlers capture this helper and path_args by value, because they outlive this function's
  // locals.
  auto asset_answer = [](std::expected<qp::MediaAsset, std::string> asset) -> shell::CommandResult {
    if (!asset) return std::unexpected(std::move(asset.error()));
    return shell::Answer::from_json_text(qp::serialize_media_asset(*asset));
  };
  (void)dispatcher.register_command("embed_media", [asset_answer](CommandCall& call) {
    auto path = call.text("path");
    // The result type is spelled out because a lambda without a declared return type needs the
    // same type in its return statements.
    if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
    return asset_answer(embed_media(*path));
  });
  struct PathArgs {
    std::string path;
    std::optional<std::string> project_path;
    bool use_relative = false;
  };
  auto path_args = [](CommandCall& call) -> std::expected<PathArgs, std::string> {
    auto path = call.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto project = call.optional_text("projectPath");
    // Tests whether reading the argument failed, not whether it was given: an absent project path
    // goes on as an empty optional.
    if (!project) return std::unexpected(std::move(project.error()));
    auto relative = call.boolean("useRelative");
    if (!relative) return std::unexpected(std::move(relative.error()));
    return PathArgs{std::move(*path), std::move(*project), *relative};
  };
  (void)dispatcher.register_command(
      "create_filepath_media_asset", [asset_answer, path_args](CommandCall& call) {
        auto args = path_args(call);
        if (!args) return shell::CommandResult(std::unexpected(std::move(args.error())));
        return asset_answer(
            create_filepath_media_asset(args->path, args->project_path, args->use_relative));
      });
  (void)dispatcher.register_command("create_media_path_reference", [path_args](CommandCall& call) {
    auto args = path_args(call);
    if (!args) return shell::CommandResult(std::unexpected(std::move(args.error())));
    auto ref = create_media_path_reference(args->path, args->project_path, args->use_relative);
    if (!ref) return shell::CommandResult(std::unexpected(std::move(ref.error())));
    return shell::CommandResult(
        shell::Answer::from_json_text(qp::serialize_media_path_reference(*ref)));
  });
  (void)dispatcher.register_command("resolve_media_path", [](CommandCall& call) {
    auto media = call.arg<qp::MediaAsset>("media");
    if (!media) return shell::CommandResult(std::unexpected(std::move(media.error())));
    auto project = call.text("projectPath");
    if (!project) return shell::CommandResult(std::unexpected(std::move(project.error())));
    auto path = resolve_media_path(*media, *project);
    if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
    return json_answer(json_string(*path));
  });
  (void)dispatcher.register_command("extract_embedded_media", [](CommandCall& call) {
    auto media = call.arg<qp::MediaAsset>("media");
    if (!media) return shell::CommandResult(std::unexpected(std::move(media.error())));
    auto path = extract_embedded_media(*media);
    if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
    return json_answer(json_string(*path));
  });
}

}  // namespace quorvane::commands::project
