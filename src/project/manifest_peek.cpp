#include "project/manifest_peek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/unicode_text.h"
#include "project/project_archive.h"

namespace quorvane::project {
namespace {

std::unexpected<PeekError> fail(PeekStep step, std::string message) {
  return std::unexpected(PeekError{step, std::move(message)});
}

// Reads are made in blocks of this size; the first reservation is bounded by it as well, so
// a lying declared size cannot make the peek allocate much.
constexpr size_t kReadBlock = 65536;

}  // namespace

struct ArchivePeek::State {
  zip_t* za = nullptr;
  std::vector<std::string> names;
  std::optional<zip_uint64_t> manifest_index;
  uint64_t manifest_declared = 0;
  ~State() {
    if (za) zip_discard(za);  // read-only: nothing to write back
  }
};

namespace {

std::expected<std::unique_ptr<ArchivePeek::State>, PeekError> open_source(zip_source_t* src) {
  // The archive reader's own opening and entry checks, so that the peek refuses the archives
  // that the reader refuses before it reads any entry, with the reader's text.
  auto opened = open_checked_archive(src);
  if (!opened) return fail(PeekStep::open_archive, std::move(opened.error()));
  auto state = std::make_unique<ArchivePeek::State>();
  state->za = *opened;
  auto names = check_archive_entries(state->za);
  if (!names) {
    // A manifest that does not open (encrypted, an unknown method) fails at finding it, with
    // the ZIP reader's text.
    const zip_int64_t at = zip_name_locate(state->za, std::string(kManifestEntry).c_str(), 0);
    const std::string manifest_refusal = "zip: open entry " + std::to_string(at) + ": ";
    if (at >= 0 && names.error().starts_with(manifest_refusal)) {
      return fail(PeekStep::find_manifest, names.error().substr(manifest_refusal.size()));
    }
    return fail(PeekStep::open_archive, std::move(names.error()));
  }
  state->names = std::move(*names);
  return state;
}

}  // namespace

ArchivePeek::ArchivePeek(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchivePeek::ArchivePeek(ArchivePeek&&) noexcept = default;
ArchivePeek& ArchivePeek::operator=(ArchivePeek&&) noexcept = default;
ArchivePeek::~ArchivePeek() = default;

std::expected<ArchivePeek, PeekError> ArchivePeek::open_file(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO or a device put in the file's place cannot hold the thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(PeekStep::read_file, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return fail(PeekStep::read_file, reason);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(PeekStep::read_file, "not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return fail(PeekStep::read_file, reason);
  }
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the stream from here on and closes it when freed.
  zip_source_t* src = zip_source_filep_create(file, 0, -1, &error);
  if (!src) {
    std::fclose(file);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(PeekStep::read_file, std::move(text));
  }
  zip_error_fini(&error);
  auto state = open_source(src);
  if (!state) return std::unexpected(std::move(state.error()));
  return ArchivePeek(std::move(*state));
}

std::expected<ArchivePeek, PeekError> ArchivePeek::open_memory(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip opens no bytes at all as an archive without entries; like an empty file, they are
  // no archive.
  if (bytes.empty()) {
    zip_error_set(&error, ZIP_ER_NOZIP, 0);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(PeekStep::open_archive, std::move(text));
  }
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(PeekStep::open_archive, std::move(text));
  }
  zip_error_fini(&error);
  auto state = open_source(src);
  if (!state) return std::unexpected(std::move(state.error()));
  return ArchivePeek(std::move(*state));
}

const std::vector<std::string>& ArchivePeek::entry_names() const {
  return state_->names;
}

std::expected<uint64_t, PeekError> ArchivePeek::find_manifest() {
  State& s = *state_;
  if (s.manifest_index) return s.manifest_declared;
  // The whole name, exactly: an entry of that name inside a folder does not count.
  const zip_int64_t index = zip_name_locate(s.za, std::string(kManifestEntry).c_str(), 0);
  if (index < 0) return fail(PeekStep::find_manifest, std::string(kManifestNotFound));
  const auto at = static_cast<zip_uint64_t>(index);
  // Opening the entry reads and checks its local header and refuses encryption and
  // unsupported compression methods; no data is inflated yet.
  zip_file_t* probe = zip_fopen_index(s.za, at, 0);
  if (!probe) return fail(PeekStep::find_manifest, zip_strerror(s.za));
  zip_fclose(probe);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(s.za, at, 0, &st) != 0) {
    return fail(PeekStep::find_manifest, zip_strerror(s.za));
  }
  s.manifest_index = at;
  s.manifest_declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  return s.manifest_declared;
}

std::expected<std::string, PeekError> ArchivePeek::read_manifest_bytes(uint64_t limit) {
  auto declared = find_manifest();
  if (!declared) return std::unexpected(std::move(declared.error()));
  State& s = *state_;
  zip_file_t* file = zip_fopen_index(s.za, *s.manifest_index, 0);
  if (!file) return fail(PeekStep::find_manifest, zip_strerror(s.za));
  const uint64_t wanted = limit == UINT64_MAX ? limit : limit + 1;
  std::string out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>({*declared, wanted, kReadBlock})));
  char block[kReadBlock];
  for (;;) {
    const uint64_t room = wanted - out.size();
    if (room == 0) break;  // over the caller's limit: stop reading
    const zip_int64_t n = zip_fread(file, block, std::min<uint64_t>(room, sizeof block));
    if (n < 0) {
      std::string text = std::string("zip: read ") + std::string(kManifestEntry) + ": " +
                         zip_file_strerror(file);
      zip_fclose(file);
      return fail(PeekStep::read_manifest, std::move(text));
    }
    if (n == 0) break;  // the end: the reader has checked the CRC-32
    out.append(block, static_cast<size_t>(n));
    if (out.size() > *declared) {
      zip_fclose(file);
      return fail(PeekStep::read_manifest,
                  "zip: read " + std::string(kManifestEntry) +
                      ": more data than the declared size of " + std::to_string(*declared) +
                      " bytes");
    }
  }
  zip_fclose(file);
  return out;
}

std::expected<std::string, PeekError> ArchivePeek::read_manifest_text(uint64_t limit) {
  auto declared = find_manifest();
  if (!declared) return std::unexpected(std::move(declared.error()));
  const auto too_large = [&] {
    return fail(PeekStep::read_manifest, std::string(kManifestEntry) + " is larger than " +
                                             std::to_string(limit) + " bytes");
  };
  if (*declared > limit) return too_large();
  auto bytes = read_manifest_bytes(limit);
  if (!bytes) return bytes;
  if (bytes->size() > limit) return too_large();
  if (!base::is_valid_utf8(*bytes)) {
    return fail(PeekStep::read_manifest, std::string(kManifestNotUtf8));
  }
  return bytes;
}

std::expected<std::string, PeekError> peek_manifest_text(const std::filesystem::path& path,
                                                         uint64_t limit) {
  auto peek = ArchivePeek::open_file(path);
  if (!peek) return std::unexpected(std::move(peek.error()));
  return peek->read_manifest_text(limit);
}

std::expected<std::string, PeekError> peek_manifest_text(std::span<const uint8_t> archive,
                                                         uint64_t limit) {
  auto peek = ArchivePeek::open_memory(archive);
  if (!peek) return std::unexpected(std::move(peek.error()));
  return peek->read_manifest_text(limit);
}

std::expected<QuorvaneProject, std::string> read_recent_project_info(
    const std::filesystem::path& path) {
  auto text = peek_manifest_text(path, kPeekManifestLimit);
  if (!text) {
    std::string_view prefix;
    switch (text.error().step) {
      case PeekStep::read_file: prefix = "Failed to read project: "; break;
      case PeekStep::open_archive: prefix = "Not a valid quorvane project (zip): "; break;
      case PeekStep::find_manifest: prefix = "manifest.json missing from project: "; break;
      case PeekStep::read_manifest: prefix = "Failed to read manifest: "; break;
    }
    return std::unexpected(std::string(prefix) + text.error().message);
  }
  auto doc = parse_project_document(std::string_view(*text));
  if (!doc) return std::unexpected("Failed to parse manifest: " + doc.error());
  return doc;
}

}  // namespace quorvane::project
