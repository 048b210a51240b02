/*
 * Holds the checks and conversions that turn separate pieces of data into a bounded set of named
 * files and then into a ZIP. A caller keeps one budget for a set: its remaining bytes cap a disk
 * read, and adding a file charges it before the file joins the set. In a ticket a media name has
 * to keep its extension through sanitising and shortening, because the type check compares that
 * extension with the leading bytes. The ZIP writer takes a finished list and does no budget checks
 * of its own.
 */
#include "commands/support/support_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unicode_text.h"
#include "base/unique_fd.h"

namespace quorvane::commands::support {

namespace {

// Packed as (year - 1980) << 9 | month << 5 | day, so 0 + 32 + 1 = 0x21.
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr zip_uint32_t kEntryAttributes = 0100644u << 16;
// zlib's own default level (libzip would take 9).
constexpr zip_uint32_t kDeflateLevel = 6;

std::string system_error(int err) { return std::strerror(err); }

}  // namespace

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension of the last component of `name` ("" when it has none).
std::string extension_of(std::string_view name) {
  // Both kinds of slash count as separators. "shots/a.tar.GZ" gives "gz", while ".png" and "png"
  // give nothing.
  const size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "..") return {};
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower_ascii(last.substr(dot + 1));
}

uint64_t AttachmentBudget::remaining() const {
  const uint64_t limit = mode == SupportMode::ticket ? kTicketSizeLimit : kBundleSizeLimit;
  return total >= limit ? 0 : limit - total;
}

std::string_view size_limit_message(SupportMode mode) {
  return mode == SupportMode::ticket
             ? "Selected attachments exceed the 20 MiB upload limit. Deselect project media and try again."
             : "Selected attachments exceed 100 MiB. Deselect project media and arrange a separate transfer with "
               "support.";
}

// Comparing with what remains, not with total + size, keeps a huge size from wrapping past the
// limit. A file of exactly the remaining size fits. A ticket takes its tenth file at count 9 and
// refuses the next at 10; a bundle has no file limit.
SupportResult charge_attachment_budget(AttachmentBudget& budget, uint64_t size) {
  if (budget.mode == SupportMode::ticket && budget.count >= kTicketFileLimit) {
    return std::unexpected(std::string(kTicketFileCountMessage));
  }
  if (size > budget.remaining()) return std::unexpected(std::string(size_limit_message(budget.mode)));
  budget.total += size;
  budget.count += 1;
  return {};
}

SupportResult add_support_file(std::vector<SupportFile>& set, AttachmentBudget& budget, std::string archive_name,
                               std::string bytes) {
  // The two text files have no signature to check. The check comes before the charge, so a refused
  // type costs no budget.
  if (budget.mode == SupportMode::ticket && archive_name != "latest-log.txt" &&
      archive_name != "project-state.txt" && !sniff_attachment_type(archive_name, bytes)) {
    return std::unexpected("Project media " + archive_name +
                           " is not a supported attachment. Supported types are PNG, JPEG, WebP, GIF and WAV. "
                           "Deselect Project media to send this report without it.");
  }
  if (auto charged = charge_attachment_budget(budget, bytes.size()); !charged) return charged;
  set.push_back({std::move(archive_name), std::move(bytes)});
  return {};
}

std::string support_archive_name(SupportMode mode, std::string_view folder, std::string_view name) {
  if (mode == SupportMode::bundle) return std::string(folder) + "/" + std::string(name);
  const std::u32string prefix = base::decode_utf8_lossy(std::string(folder) + "-");
  const std::u32string whole = base::decode_utf8_lossy(name);
  // Lengths count code points, not bytes. For "media" the prefix takes 6, leaving 114: a name of
  // 116 letters and ".png" keeps 110 letters, and 6 + 110 + 4 is 120.
  const size_t room = prefix.size() > kSupportNameLimit ? 0 : kSupportNameLimit - prefix.size();
  if (whole.size() <= room) return base::encode_utf8(prefix + whole);
  const size_t dot = whole.rfind(U'.');
  std::u32string extension;
  std::u32string stem = whole;
  if (dot != std::u32string::npos) {
    stem = whole.substr(0, dot);
    if (dot + 1 < whole.size()) extension = whole.substr(dot);
  }
  const size_t keep = room > extension.size() ? room - extension.size() : 0;
  return base::encode_utf8(prefix + stem.substr(0, keep) + extension);
}

// One code point gives one output byte, so "é/1.png" becomes "__1.png" and a separator in the name
// cannot form a folder.
std::string sanitize_support_file_name(std::string_view text, size_t max_chars) {
  const std::u32string chars = base::decode_utf8_lossy(text);
  std::string out;
  for (size_t i = 0; i < chars.size() && i < max_chars; ++i) {
    const char32_t c = chars[i];
    const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
                      c == U'-' || c == U'.';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

std::string sanitize_support_media_name(std::string_view name, size_t max_chars) {
  const std::u32string chars = base::decode_utf8_lossy(name);
  const size_t dot = chars.rfind(U'.');
  // A name that fits, has no usable extension or has one that would fill the limit takes the plain
  // route. Otherwise the stem gives way: with a limit of 10, "holiday-photo.png" keeps 6
  // characters of its stem and becomes "holida.png".
  if (chars.size() <= max_chars || dot == std::u32string::npos || dot == 0 || dot + 1 == chars.size() ||
      chars.size() - dot >= max_chars) {
    return sanitize_support_file_name(name, max_chars);
  }
  const std::u32string extension = chars.substr(dot);
  return sanitize_support_file_name(base::encode_utf8(chars.substr(0, max_chars - extension.size()) + extension),
                                    max_chars);
}

std::optional<std::string_view> sniff_attachment_type(std::string_view name, std::string_view bytes) {
  const std::string ext = extension_of(name);
  const auto riff = [&](std::string_view kind) {
    // Bytes 4 to 7 hold a length and are skipped. The size test comes first because substr throws
    // when its start lies past the end.
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == kind;
  };
  if (ext == "png" && bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if ((ext == "jpg" || ext == "jpeg") && bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (ext == "gif" && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) return "image/gif";
  if (ext == "wav" && riff("WAVE")) return "audio/wav";
  if (ext == "webp" && riff("WEBP")) return "image/webp";
  return std::nullopt;
}

std::expected<std::string, std::string> read_attachment_file(const std::filesystem::path& path, uint64_t remaining) {
  // A FIFO or a device named by a project would block or never end: the file is opened
  // without blocking and judged by what was opened before a byte is read.
  // Every failure to open or read names the file, whichever step it came from.
  const auto cannot_read = [&path](int err) {
    return std::unexpected("Cannot read " + path.string() + ": " + system_error(err));
  };
  base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (file.get() < 0) return cannot_read(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return cannot_read(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFileMessage));
  // One byte past the allowance is enough to tell an oversized file: with 100 left, at most 101
  // bytes are read before the refusal below. The test keeps the addition from wrapping to 0.
  const uint64_t cap = remaining == UINT64_MAX ? remaining : remaining + 1;
  std::string bytes;
  // The reported size is only a first guess, as a file may grow or shrink while it is read.
  bytes.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), cap)));
  size_t have = 0;
  for (;;) {
    // A full buffer has to grow before the next read, as a read of 0 bytes returns 0 and would
    // pass for the end of the file.
    if (have == bytes.size()) {
      if (bytes.size() >= cap) break;
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(cap, bytes.size() + 65536)));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot_read(errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  if (have > remaining) return std::unexpected(std::string(kRemainingSizeMessage));
  return bytes;
}

std::expected<std::string, std::string> write_support_zip(const std::vector<SupportFile>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open leaves the source with the caller; a successful one hands it to the archive.
    zip_source_free(out);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  // Closing or discarding the archive drops its reference to the source. This second one keeps the
  // buffer alive to be read back, and `kept` releases it on every later return.
  zip_source_keep(out);
  const std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> kept(out, zip_source_free);
  const auto fail = [archive] {
    // The text belongs to the archive, so it is copied before the discard frees it.
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return std::unexpected(std::move(text));
  };
  for (const auto& f : files) {
    // The source borrows the file's bytes without copying; zip_close reads them when it
    // compresses, so `files` must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, f.bytes.data(), f.bytes.size(), 0);
    if (src == nullptr) return fail();
    const zip_int64_t index = zip_file_add(archive, f.archive_name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return fail();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryAttributes) != 0) {
      return fail();
    }
  }
  // A failed close leaves the archive open, so it still has to be discarded.
  if (zip_close(archive) != 0) return fail();
  if (zip_source_open(out) != 0) return std::unexpected(std::string(zip_error_strerror(zip_source_error(out))));
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) bytes.reserve(st.size);
  char chunk[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(out, chunk, sizeof chunk);
    if (n < 0) {
      std::string text = zip_error_strerror(zip_source_error(out));
      zip_source_close(out);
      return std::unexpected(std::move(text));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  zip_source_close(out);
  return bytes;
}

}  // namespace quorvane::commands::support
