#pragma once
// The files of a support request, for a ticket upload or a local ZIP bundle: the budget of
// each mode, the names inside the set, the media types a ticket accepts, the reading of a
// file on disk and the ZIP writer. Every failure is a text for the person sending it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::commands::support {

enum class SupportMode { ticket, bundle };

inline constexpr uint64_t kTicketSizeLimit = 20ULL * 1024 * 1024;
inline constexpr uint64_t kTicketFileLimit = 10;
inline constexpr uint64_t kBundleSizeLimit = 100ULL * 1024 * 1024;
inline constexpr size_t kSupportNameLimit = 120;

inline constexpr std::string_view kTicketFileCountMessage =
    "Selected attachments exceed the 10-file limit. Deselect project media and try again.";
inline constexpr std::string_view kNotRegularFileMessage = "An attachment is not a regular file";
inline constexpr std::string_view kRemainingSizeMessage =
    "A selected attachment exceeds the remaining attachment size limit.";

using SupportResult = std::expected<void, std::string>;

struct SupportFile {
  std::string archive_name;
  std::string bytes;
};

struct AttachmentBudget {
  explicit AttachmentBudget(SupportMode m) : mode(m) {}
  uint64_t total = 0;
  uint64_t count = 0;
  SupportMode mode;
  // The mode's size limit minus the total (0 once over it).
  uint64_t remaining() const;
};

std::string_view size_limit_message(SupportMode mode);
// Counts one file of `size` bytes; a failure changes nothing.
SupportResult charge_attachment_budget(AttachmentBudget& budget, uint64_t size);
// A ticket takes only the two text files and the media types sniff_attachment_type knows.
SupportResult add_support_file(std::vector<SupportFile>& set, AttachmentBudget& budget, std::string archive_name,
                               std::string bytes);

// `s` with A-Z lowered, other bytes as they are.
std::string lower_ascii(std::string_view s);
// The lower-case extension of the last component of `name` ("" when it has none).
std::string extension_of(std::string_view name);

// Bundle: "folder/name". Ticket: "folder-name", cut to 120 characters keeping the extension.
std::string support_archive_name(SupportMode mode, std::string_view folder, std::string_view name);
// At most `max_chars` characters of `text`, each but ASCII letters, digits, "-" and "."
// replaced by "_".
std::string sanitize_support_file_name(std::string_view text, size_t max_chars);
// A file's own name for the set, sanitised as above; a name longer than `max_chars` loses
// characters at the end of its stem, so that its extension (which decides its media type)
// stays.
std::string sanitize_support_media_name(std::string_view name, size_t max_chars);
// The MIME type when the name's extension is png, jpg/jpeg, gif, wav or webp and the bytes
// carry that format's signature.
std::optional<std::string_view> sniff_attachment_type(std::string_view name, std::string_view bytes);

// The whole of a regular file (opened without following a link at its last component and
// without blocking, then judged by the opened file itself) of at most `remaining` bytes.
std::expected<std::string, std::string> read_attachment_file(const std::filesystem::path& path, uint64_t remaining);

// A ZIP archive in memory: one Deflate entry per file in order, dated 1980-01-01 00:00, so
// the same files always give the same bytes.
std::expected<std::string, std::string> write_support_zip(const std::vector<SupportFile>& files);

}  // namespace quorvane::commands::support
