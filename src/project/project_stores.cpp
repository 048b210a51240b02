/*
 * Converts recent files, stock search filters, asset lists and audio records to or from JSON, and
 * loads the text of preset files. The conversions are thin calls into qj, which follows the
 * describe() functions declared with the types, so a change to a record's JSON shape belongs
 * there. Reading a preset file is the one longer path: open, check, read, then validate, with
 * failures returned as text.
 */
#include "project/project_stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode_text.h"
#include "logging/log.h"

namespace quorvane::project {

std::expected<std::vector<RecentFile>, std::string> deserialize_recent_file(const qj::Value& v) {
  return qj::from_value<std::vector<RecentFile>>(v);
}
std::expected<RecentFile, std::string> deserialize_recent_file_entry(const qj::Value& v) {
  return qj::from_value<RecentFile>(v);
}
qj::Value recent_files_to_json(const std::vector<RecentFile>& files) {
  return qj::to_value(files);
}

qj::Value serialize_stock_search_filters(const StockSearchFilters& filters) {
  return qj::to_value(filters);
}
qj::Value serialize_stock_media_kind(StockMediaKind kind) {
  return qj::to_value(kind);
}

namespace {
std::string read_failure(const std::string& path, std::string_view reason) {
  return "Failed to read " + path + ": " + std::string(reason);
}
}  // namespace

std::expected<std::string, std::string> read_preset_file_text(const std::string& path) {
  // The system reads a path up to its first NUL byte, which would read another file than
  // the one named: such a path names no file.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(read_failure(path, "file name contained an unexpected NUL byte"));
  }
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(read_failure(path, std::strerror(errno)));
  // Closes the descriptor on every return below. An error message is built before the destructor
  // runs, so close() cannot change the errno it reports.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asking the descriptor, not the path, means the file checked is the one read, even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(read_failure(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_failure(path, "not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > k_preset_file_limit)
    return std::unexpected(read_failure(path, "file is larger than 64 MiB"));
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    // The buffer must have room before each read: a zero-length read returns 0 and would pass for
    // end of file. A 10-byte file fills its buffer, grows it to 4106, reads 0 and is cut back to
    // 10.
    if (got == text.size()) {
      // The file may have grown since fstat: read on, within the limit.
      if (text.size() > k_preset_file_limit)
        return std::unexpected(read_failure(path, "file is larger than 64 MiB"));
      // The one byte beyond the limit tells a file of exactly 67108864 bytes, which is accepted,
      // from one that grew past it.
      text.resize(std::min(k_preset_file_limit + 1, text.size() + 4096));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(path, std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Drops the zero-filled tail, also when the file shrank after fstat.
  text.resize(got);
  if (got > k_preset_file_limit)
    return std::unexpected(read_failure(path, "file is larger than 64 MiB"));
  if (!base::is_valid_utf8(text))
    return std::unexpected(read_failure(path, "stream did not contain valid UTF-8"));
  // A hand-edited file may carry a byte order mark.
  if (text.starts_with(base::kUtf8ByteOrderMark)) text.erase(0, base::kUtf8ByteOrderMark.size());
  return text;
}

void warn_builtin_catalogs_unreadable() {
  logging::log_event(logging::Level::warn, "quorvane::presets",
                     "failed to parse bundled preset catalogs — gallery will be empty");
}

std::expected<std::vector<records::AssetMeta>, std::string> deserialize_asset_meta_list(
    std::string_view text) {
  return qj::from_text<std::vector<records::AssetMeta>>(text);
}

void write_audio_onset(const AudioOnset& onset, qj::Output& out) {
  qj::write_to(onset, out);
}
void write_audio_beat(const AudioBeat& beat, qj::Output& out) {
  qj::write_to(beat, out);
}
void write_tempo_candidate(const TempoCandidate& candidate, qj::Output& out) {
  qj::write_to(candidate, out);
}

}  // namespace quorvane::project
