// Bounded reads of outside files and the URIs of glTF buffers and images.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/base64.h"
#include "base/path_nul.h"
#include "commands/assets/model_import.h"

namespace quorvane::commands::assets {

namespace fs = std::filesystem;

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Reads the whole regular file open at `fd`, of at most `limit` bytes.
std::expected<std::vector<uint8_t>, std::string> read_open_file(int fd, std::string_view prefix,
                                                                uint64_t limit) {
  auto fail = [&](std::string_view reason) {
    return std::unexpected(std::string(prefix) + std::string(reason));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto size = static_cast<uint64_t>(st.st_size);
  const std::string too_large = "file is larger than " + std::to_string(limit) + " bytes";
  if (size > limit) return fail(too_large);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::read(fd, bytes.data() + got, std::min<size_t>(bytes.size() - got, size_t{1} << 24));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  // A file that grew while it was read is taken up to its size at the start.
  return bytes;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> read_bounded_file(const fs::path& path,
                                                                   std::string_view prefix,
                                                                   uint64_t limit) {
  if (base::path_holds_nul(path.native())) {
    return std::unexpected(std::string(prefix) + std::strerror(EINVAL));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(prefix) + std::strerror(errno));
  FdCloser closer{fd};
  return read_open_file(fd, prefix, limit);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<ResolvedUri, std::string> resolve_data_uri(std::string_view uri) {
  const size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::unexpected(std::string("Malformed GLTF data URI"));
  const std::string_view header = uri.substr(5, comma - 5);
  const std::string_view payload = uri.substr(comma + 1);
  ResolvedUri out;
  const std::string_view media = header.substr(0, header.find(';'));
  if (!media.empty()) out.media_type = std::string(media);
  if (header.ends_with(";base64")) {
    auto decoded = base::decode_base64_strict(payload);
    if (!decoded) return std::unexpected("Couldn't decode GLTF data URI: " + decoded.error());
    out.bytes = std::move(*decoded);
    return out;
  }
  out.bytes.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c != '%') {
      out.bytes.push_back(static_cast<uint8_t>(c));
      continue;
    }
    if (payload.size() - i < 3) {
      return std::unexpected(std::string("Malformed percent escape in GLTF data URI"));
    }
    const int hi = hex_value(payload[i + 1]);
    const int lo = hex_value(payload[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("Malformed GLTF data URI escape"));
    out.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool is_absolute_form(std::string_view uri) {
  if (uri.empty()) return false;
  if (uri[0] == '/' || uri[0] == '\\') return true;  // rooted, UNC, device and verbatim forms
  const auto c = static_cast<unsigned char>(uri[0]);
  return uri.size() >= 2 && uri[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

bool lies_inside(const fs::path& folder, const fs::path& file) {
  auto f = file.begin();
  for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
    if (it->empty()) continue;  // the trailing empty element of "dir/"
    if (f == file.end() || *f != *it) return false;
  }
  return true;
}

// The file name a relative URI reference spells: each "%" with two hexadecimal digits becomes
// the byte they give; a "%" without them stays as written.
std::string percent_decoded(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    const int hi = uri[i] == '%' && uri.size() - i >= 3 ? hex_value(uri[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(uri[i + 2]) : -1;
    if (lo < 0) {
      out.push_back(uri[i]);
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The path the kernel holds for an open descriptor, links and ".." resolved.
std::expected<fs::path, std::string> open_file_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return fs::path(target);
    }
    target.resize(target.size() * 2);
  }
}

struct SidecarError {
  std::string message;
  bool missing = false;  // no file of that name
};

// Reads the sidecar `name` (of `uri`) inside the canonical `folder`. The place it resolves to is
// checked before it is opened, and the opened file is checked again: a link swapped in between
// cannot lead the read out of the folder.
std::expected<std::vector<uint8_t>, SidecarError> read_sidecar(const fs::path& folder,
                                                               const std::string& name,
                                                               const std::string& uri) {
  const std::string read_prefix = "Couldn't read GLTF sidecar '" + uri + "': ";
  const std::string escapes = "GLTF sidecar escapes the selected model folder: " + uri;
  std::error_code ec;
  const fs::path file = fs::canonical(folder / fs::path(name), ec);
  if (ec) {
    const bool missing =
        ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    return std::unexpected(SidecarError{read_prefix + ec.message(), missing});
  }
  if (!lies_inside(folder, file)) return std::unexpected(SidecarError{escapes});
  // `file` has no links left: one found in its place now was put there since.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(SidecarError{read_prefix + std::strerror(errno)});
  FdCloser closer{fd};
  auto opened = open_file_path(fd);
  if (!opened) return std::unexpected(SidecarError{read_prefix + opened.error()});
  if (!lies_inside(folder, *opened)) return std::unexpected(SidecarError{escapes});
  auto bytes = read_open_file(fd, read_prefix, kMaxModelFileBytes);
  if (!bytes) return std::unexpected(SidecarError{std::move(bytes.error())});
  return std::move(*bytes);
}

}  // namespace

std::expected<ResolvedUri, std::string> resolve_gltf_uri(
    std::string_view uri, const std::optional<fs::path>& model_folder) {
  if (uri.starts_with("data:")) return resolve_data_uri(uri);
  const std::string text(uri);
  if (uri.find("://") != std::string_view::npos) {
    return std::unexpected(
        std::string("Remote GLTF sidecars are not imported; download the model folder first"));
  }
  if (is_absolute_form(uri)) {
    return std::unexpected("GLTF sidecar must be a relative local path: " + text);
  }
  if (!model_folder) {
    return std::unexpected("GLTF references external sidecar '" + text +
                           "'; import it from a file path");
  }
  const std::string name = percent_decoded(uri);
  if (name.find('\0') != std::string::npos) {
    return std::unexpected("GLTF sidecar name contains a NUL byte: " + text);
  }
  std::error_code ec;
  const fs::path folder = fs::canonical(*model_folder, ec);
  if (ec) return std::unexpected("Couldn't resolve GLTF folder: " + ec.message());
  auto bytes = read_sidecar(folder, name, text);
  if (!bytes && bytes.error().missing && name != text) {
    // Older models name files whose names hold the escapes themselves.
    auto literal = read_sidecar(folder, text, text);
    if (literal || !literal.error().missing) bytes = std::move(literal);
  }
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  return ResolvedUri{std::move(*bytes), std::nullopt};
}

}  // namespace quorvane::commands::assets
