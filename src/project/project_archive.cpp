// The archive format's names and id walks, and the writer.
#include "project/project_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

#include "base/atomic_file.h"
#include "base/path_nul.h"
#include "base/unicode_text.h"

namespace quorvane::project {
namespace {

namespace qa = quorvane::assets;

// The DOS date packs the day in bits 0-4, the month in bits 5-8 and the years since 1980 above
// them, so 0x21 is day 1, month 1, year 0. Each entry gets this fixed stamp, so the time of the
// save does not show in the entries.
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTime = 0x0000;  // 00:00:00
// External attributes of every entry: a regular file, rw-r--r--.
constexpr zip_uint32_t kEntryAttributes = 0100644u << 16;

// Both separators cut on every system, so a path stored on another system still yields its file
// name: "E:\clips/a.png" gives "a.png". A path that ends in a separator gives an empty view. The
// result points into the argument and must not outlive it.
std::string_view last_component(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The text after the last '.' of a file name, when that '.' is not its first character.
std::optional<std::string_view> name_extension(std::string_view name) {
  // "a.tar.gz" gives "gz", ".hidden" gives nothing because its dot comes first, and "clip." gives
  // an empty extension, which is not the same as none; callers have to deal with that case
  // themselves.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Compares byte ranges instead of calling isalnum, so the locale has no say and bytes of 0x80 and
// above are refused.
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Copies the message out at once, because libzip owns the returned text and it goes away with the
// archive handle.
std::string zip_text(zip_t* za) {
  return zip_strerror(za);
}

// --- Output source: libzip writes the archive through it, into a file or a buffer ---------

class OutputSink {
public:
  // Exactly one destination is set per sink: with this constructor buffer_ stays null, and write()
  // picks the file branch by that. The descriptor is borrowed and is not closed here.
  explicit OutputSink(int fd) : fd_(fd) {}
  explicit OutputSink(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  // Answers libzip's source protocol: -1 means failure with the reason left in error_, which
  // libzip then fetches by ZIP_SOURCE_ERROR; other results are 0, a byte count or an offset,
  // depending on the command.
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the variable argument list. The write commands have to be listed here, as
        // libzip refuses to write an archive to a source that does not announce them.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_STAT: {
        // A new, empty archive.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        // ZIP_SOURCE_GET_ARGS gives null when len is too small for the structure and has then
        // already filled error_.
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = 0;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        // Writing starts again at offset 0 with nothing counted as written. The other commands of
        // this group need no work, since what happens to the finished file or buffer is up to the
        // code that made the sink.
        if (cmd == ZIP_SOURCE_BEGIN_WRITE) pos_ = end_ = 0;
        return 0;
      case ZIP_SOURCE_SEEK:
        return 0;
      case ZIP_SOURCE_WRITE:
        return write(static_cast<const uint8_t*>(data), len);
      case ZIP_SOURCE_SEEK_WRITE: {
        // Handles offsets from the start, the current position or the end, which is why both pos_
        // and end_ are passed. A target outside the written range gives a negative result and
        // leaves pos_ as it was.
        const zip_int64_t to = zip_source_seek_compute_offset(pos_, end_, data, len, &error_);
        if (to < 0) return -1;
        pos_ = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(pos_);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // The system error of a failed file write, 0 when none.
  int write_errno() const { return write_errno_; }

private:
  // Writes at pos_, which need not be the end, because libzip may seek back to fill in an entry's
  // header once its sizes are known. With end_ 100 and pos_ 10, writing 4 bytes leaves pos_ 14 and
  // end_ still 100.
  zip_int64_t write(const uint8_t* p, zip_uint64_t len) {
    if (buffer_ != nullptr) {
      // Grows only, so rewriting earlier bytes cannot cut off what follows. data() is read after
      // the resize because the resize may move the storage.
      if (buffer_->size() < pos_ + len) buffer_->resize(pos_ + len);
      std::memcpy(buffer_->data() + pos_, p, len);
    } else {
      uint64_t done = 0;
      while (done < len) {
        // pwrite may take fewer bytes than asked, so the loop continues from done. It uses
        // absolute offsets and leaves the descriptor's own file position alone.
        const ssize_t n = ::pwrite(fd_, p + done, len - done, static_cast<off_t>(pos_ + done));
        if (n < 0) {
          if (errno == EINTR) continue;
          // Kept apart from error_ so that ArchiveWriter::write can report the system's reason
          // instead of libzip's general text.
          write_errno_ = errno;
          zip_error_set(&error_, ZIP_ER_WRITE, errno);
          return -1;
        }
        done += static_cast<uint64_t>(n);
      }
    }
    pos_ += len;
    if (pos_ > end_) end_ = pos_;
    return static_cast<zip_int64_t>(len);
  }

  int fd_ = -1;
  std::vector<uint8_t>* buffer_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t end_ = 0;
  int write_errno_ = 0;
  zip_error_t error_{};
};

// libzip calls plain functions, so the object travels as the state pointer. The sink must
// therefore stay at its address until the archive is closed or discarded.
zip_int64_t sink_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  return static_cast<OutputSink*>(state)->command(data, len, cmd);
}

// One file embedded as a stored entry: opened again when libzip copies it at the end, read
// for exactly the size that was checked; a failure keeps the system's reason for the text.
class FileSource {
public:
  // Opens nothing yet. A project with many files thus holds no descriptor per file while the
  // entries are being added.
  FileSource(std::filesystem::path path, uint64_t size, std::string label)
      : path_(std::move(path)), size_(size), label_(std::move(label)) {}

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
      case ZIP_SOURCE_OPEN:
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        // Each open starts from the first byte again, so the source can be read more than once.
        done_ = 0;
        if (fd_ < 0) return fail(errno);
        return 0;
      case ZIP_SOURCE_READ: {
        if (len == 0) return 0;
        // Never asks for more than the checked size: with size_ 10, done_ 8 and a len of 8192,
        // want is 2. The next call gets want 0 and goes to at_end().
        const uint64_t want = std::min<uint64_t>(len, size_ - done_);
        if (want == 0) return at_end();
        ssize_t n;
        do {
          n = ::read(fd_, data, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail(errno);
        // End of file before size_ bytes were delivered. Returning 0 here would look like a normal
        // end to libzip, so it is turned into an error with its own reason.
        if (n == 0) {
          reason_ = "the file became shorter while it was saved";
          zip_error_set(&error_, ZIP_ER_READ, 0);
          return -1;
        }
        // A short read is fine: libzip asks again, and done_ remembers how far the file has been
        // delivered.
        done_ += static_cast<uint64_t>(n);
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        // Announces the size found when the entry was added, the same one that was counted against
        // the limits and that the read branch keeps to.
        st->size = size_;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      // Nothing is deleted here, because ArchiveWriter::files_ owns this object and still asks it
      // for failure() after zip_close has failed.
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // "Cannot read {label} file {path}: {reason}" after a failed read, else nothing.
  std::optional<std::string> failure() const {
    if (reason_.empty()) return std::nullopt;
    return "Cannot read " + label_ + " file " + path_.string() + ": " + reason_;
  }

  // Covers the case where libzip gives up without sending ZIP_SOURCE_CLOSE; a normal close has
  // already set fd_ to -1.
  ~FileSource() {
    if (fd_ >= 0) ::close(fd_);
  }

private:
  // After the checked size: the file must end there too, or the entry would hold only the
  // start of a file that grew (or was replaced) after its size was checked.
  zip_int64_t at_end() {
    uint8_t extra = 0;
    ssize_t n;
    do {
      // Asks for one byte past the expected end. Only 0, a true end of file, lets the entry
      // finish.
      n = ::read(fd_, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno);
    if (n > 0) {
      reason_ = "the file became longer while it was saved";
      zip_error_set(&error_, ZIP_ER_READ, 0);
      return -1;
    }
    return 0;
  }

  // Takes the error as an argument, so the text and the libzip error come from the same value even
  // if a call in between changes errno.
  zip_int64_t fail(int err) {
    reason_ = std::strerror(err);
    zip_error_set(&error_, ZIP_ER_READ, err);
    return -1;
  }

  std::filesystem::path path_;
  uint64_t size_;
  std::string label_;
  int fd_ = -1;
  uint64_t done_ = 0;
  std::string reason_;
  zip_error_t error_{};
};

zip_int64_t file_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  return static_cast<FileSource*>(state)->command(data, len, cmd);
}

// The running total of a write.
struct WriteTotal {
  uint64_t bytes = 0;
};

// Discards instead of closing: an archive still held when the writer goes away belongs to a failed
// save, and zip_close would try to write it out.
struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};

// Builds one archive through libzip into an OutputSink. The add steps only register sources; the
// media bytes are read, and the output is written, inside zip_close. Everything a source points to
// must therefore live until then: the writer keeps asset bytes in held_ and file states in files_,
// while the manifest, limits and sink belong to the caller. Use a writer for one write only, as
// its total and its lists are not cleared.
class ArchiveWriter {
public:
  ArchiveWriter(const ArchiveLimits& limits, OutputSink& sink) : limits_(limits), sink_(sink) {}

  // Checks the entry count, the manifest size and the names before libzip is touched, then adds
  // the manifest, assets, videos, audio and media in that order, and finally closes. An error at
  // any step returns at once, and the destructor of archive_ discards what was prepared.
  std::expected<void, std::string> write(const ArchiveContents& contents,
                                         const qa::AssetStore& assets,
                                         const ArchiveProgress& progress) {
    // The 1 is the manifest, so with max_entries 10 a project may hold 9 assets and files
    // together.
    const uint64_t entries = contents.asset_ids.size() + contents.generated_videos.size() +
                             contents.audio_files.size() + contents.media_files.size() + 1;
    if (entries > limits_.max_entries) {
      return std::unexpected("zip: project contains " + std::to_string(entries) +
                             " entries; max is " + std::to_string(limits_.max_entries));
    }
    if (contents.manifest.size() > limits_.manifest_bytes) {
      return std::unexpected("zip: manifest exceeds limit of " +
                             std::to_string(limits_.manifest_bytes) + " bytes");
    }
    if (auto r = check_names(contents); !r) return r;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_function_create(sink_callback, &sink_, &error);
    if (out == nullptr) return std::unexpected("zip: start manifest: " + take(error));
    // On success the archive takes over the source; on failure it stays with the caller, hence the
    // zip_source_free below. ZIP_TRUNCATE makes libzip ignore any earlier content.
    archive_.reset(zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive_) {
      zip_source_free(out);
      return std::unexpected("zip: start manifest: " + take(error));
    }
    // The manifest counts towards the total limit too, so the media may only use what it leaves.
    total_.bytes = contents.manifest.size();
    zip_source_t* doc =
        zip_source_buffer(archive_.get(), contents.manifest.data(), contents.manifest.size(), 0);
    if (auto r = add(kManifestEntry, doc, ZIP_CM_DEFLATE, "zip: start manifest: "); !r) return r;

    for (const auto& id : contents.asset_ids) {
      auto asset = qa::asset_store_get(assets, id);
      if (!asset || !asset->bytes) {
        return std::unexpected("Cannot save project: required asset " + id + " is unavailable");
      }
      const std::string name = asset_entry_name(id, asset->mime, asset->filename);
      if (auto r = account(asset->bytes->size()); !r) return r;
      // zip_source_buffer does not copy, and its last argument 0 tells libzip not to free the
      // data. This shared reference keeps the bytes alive until zip_close reads them, even if the
      // store drops the asset meanwhile.
      held_.push_back(asset->bytes);
      zip_source_t* src =
          zip_source_buffer(archive_.get(), asset->bytes->data(), asset->bytes->size(), 0);
      if (auto r = add(name, src, ZIP_CM_STORE, "zip: start asset " + name + ": "); !r) return r;
    }
    for (const auto& video : contents.generated_videos) {
      const std::string name = std::string(kGeneratedPrefix) + video.video_id + ".mp4";
      if (auto r = add_file(name, video.path, "video"); !r) return r;
    }
    for (const auto& file : contents.audio_files) {
      if (auto r = add_file(file.entry_name, file.path, "audio"); !r) return r;
    }
    for (const auto& file : contents.media_files) {
      if (auto r = add_file(file.entry_name, file.path, "media"); !r) return r;
    }

    const uint64_t all = total_.bytes;
    if (progress) {
      // The 0.01 asks libzip to report about once per percent of progress. The callback gets only
      // a fraction and turns it into bytes: 0.25 of a total of 4000 is reported as 1000.
      zip_register_progress_callback_with_state(
          archive_.get(), 0.01,
          [](zip_t*, double fraction, void* ud) {
            auto* p = static_cast<std::pair<const ArchiveProgress*, uint64_t>*>(ud);
            (*p->first)(static_cast<uint64_t>(fraction * static_cast<double>(p->second)),
                        p->second);
          },
          nullptr, &progress_state_);
      // Filled in after registering, which is fine because libzip first calls back inside
      // zip_close. It is a member, not a local of this block, because the pointer is used after
      // the block ends.
      progress_state_ = {&progress, all};
    }
    if (zip_close(archive_.get()) != 0) {
      // A failed close is explained from the most exact cause to the least: a media file that
      // could not be read, then a failed write of the output, then libzip's own text. After a
      // failure zip_close leaves the archive allocated, so its error can still be read and
      // archive_ discards it later.
      for (const auto& file : files_) {
        if (auto text = file->failure()) return std::unexpected(*text);
      }
      if (sink_.write_errno() != 0) {
        return std::unexpected(std::string("Failed to write project file: ") +
                               std::strerror(sink_.write_errno()));
      }
      return std::unexpected("zip: finish: " + zip_text(archive_.get()));
    }
    (void)archive_.release();  // zip_close freed it
    // Reports completion only after a successful close, so a progress display ends at exactly the
    // total whatever fraction libzip gave last.
    if (progress) progress(all, all);
    return {};
  }

private:
  // The text belongs to the error structure, so it is copied before zip_error_fini releases it.
  static std::string take(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }

  static std::string asset_entry_name(std::string_view id, std::string_view mime,
                                      std::string_view filename) {
    std::string name(kAssetsPrefix);
    name.append(id).append(".").append(extension_for_mime(mime, filename));
    return name;
  }

  // Refuses ids and names that would give an entry the reader refuses.
  static std::expected<void, std::string> check_names(const ArchiveContents& contents) {
    for (const auto& id : contents.asset_ids) {
      // The ".x" takes the place of the real extension, which is not known yet; that one comes
      // from a last path component or the fixed table and so adds no separator. The test for an
      // empty id is needed because the entry would then be just ".x" after the prefix, which
      // passes as a name.
      if (id.empty() || !is_safe_entry_name(std::string(kAssetsPrefix) + id + ".x")) {
        return std::unexpected("Cannot save project: asset id " + id +
                               " cannot name an archive entry");
      }
    }
    for (const auto& video : contents.generated_videos) {
      if (video.video_id.empty() ||
          !is_safe_entry_name(std::string(kGeneratedPrefix) + video.video_id + ".mp4")) {
        return std::unexpected("Cannot save project: video id " + video.video_id +
                               " cannot name an archive entry");
      }
    }
    for (const auto* list : {&contents.audio_files, &contents.media_files}) {
      for (const auto& file : *list) {
        // Besides unsafe names this refuses ones that would land among the assets or take the
        // manifest's place.
        if (!is_safe_entry_name(file.entry_name) || file.entry_name.starts_with(kAssetsPrefix) ||
            file.entry_name == kManifestEntry) {
          return std::unexpected("Cannot save project: unsafe entry " + file.entry_name);
        }
      }
    }
    return {};
  }

  // Adds one entry to the running total, and only if it passes each check. With a total limit of
  // 1000 and 100 bytes counted, a size of 950 gives 1050 and is refused, and the total stays 100.
  std::expected<void, std::string> account(uint64_t size) {
    if (size > limits_.entry_bytes) {
      return std::unexpected("zip: media entry exceeds limit of " +
                             std::to_string(limits_.entry_bytes) + " bytes");
    }
    uint64_t sum = 0;
    // Tested before the comparison, because a wrapped sum would be small and pass the limit.
    if (__builtin_add_overflow(total_.bytes, size, &sum)) {
      return std::unexpected("zip: project byte count overflowed");
    }
    if (sum > limits_.total_bytes) {
      return std::unexpected("zip: project data exceeds total limit of " +
                             std::to_string(limits_.total_bytes) + " bytes");
    }
    total_.bytes = sum;
    return {};
  }

  // Takes over src in every case: a successful zip_file_add hands it to the archive, a failed one
  // leaves it here to be freed. After the add it must not be freed, even if a later setting fails.
  // An entry name already in the archive makes zip_file_add fail, as ZIP_FL_OVERWRITE is not
  // given.
  std::expected<void, std::string> add(std::string_view name, zip_source_t* src, zip_int32_t method,
                                       const std::string& start_error) {
    zip_t* za = archive_.get();
    if (src == nullptr) return std::unexpected(start_error + zip_text(za));
    const zip_int64_t index = zip_file_add(za, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return std::unexpected(start_error + zip_text(za));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Level 6 applies to the deflated manifest; stored entries have no level. The attributes are
    // marked as Unix because the mode bits sit in their upper 16 bits, where readers look for them
    // under that system.
    if (zip_set_file_compression(za, i, method, method == ZIP_CM_DEFLATE ? 6 : 0) != 0 ||
        zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kEntryAttributes) != 0) {
      return std::unexpected(start_error + zip_text(za));
    }
    return {};
  }

  // One file from disk as a stored entry; its size is checked now and libzip streams exactly
  // that many bytes when the archive is finished.
  std::expected<void, std::string> add_file(const std::string& name,
                                            const std::filesystem::path& path,
                                            std::string_view label) {
    const std::string what = std::string(label) + " file " + path.string();
    // A NUL inside the path would end it early in open(), and a different file could be embedded
    // than the one named.
    if (base::path_holds_nul(path.native())) {
      return std::unexpected("Cannot embed " + what + ": " + std::strerror(EINVAL));
    }
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG test
    // then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected("Cannot embed " + what + ": " + std::strerror(errno));
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    // The text is taken before close(), which may change errno.
    const std::string reason = !stated ? std::strerror(errno) : "not a regular file";
    ::close(fd);
    if (!stated || !S_ISREG(st.st_mode))
      return std::unexpected("Cannot read " + what + ": " + reason);
    const auto size = static_cast<uint64_t>(st.st_size);
    // account() has the same limit, but its message names no file; checking here first tells the
    // user which file is too large.
    if (size > limits_.entry_bytes) {
      return std::unexpected("Cannot embed " + what + ": exceeds " +
                             std::to_string(limits_.entry_bytes) + " bytes");
    }
    if (auto r = account(size); !r) return r;
    // Held by pointer because libzip keeps the raw address: growing the vector moves the pointers,
    // not the FileSource objects.
    files_.push_back(std::make_unique<FileSource>(path, size, std::string(label)));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(file_callback, files_.back().get(), &error);
    zip_error_fini(&error);
    return add(name, src, ZIP_CM_STORE, "zip: start " + std::string(label) + " " + name + ": ");
  }

  const ArchiveLimits& limits_;
  OutputSink& sink_;
  WriteTotal total_;
  std::vector<qa::SharedBytes> held_;               // asset bytes the buffer sources point into
  std::vector<std::unique_ptr<FileSource>> files_;  // the states of the file sources
  std::pair<const ArchiveProgress*, uint64_t> progress_state_{nullptr, 0};
  std::unique_ptr<zip_t, ZipCloser> archive_;  // last: discarded before the bytes it uses
};

// Declared ahead because collect_mask and this function call each other: a mask holds items, and
// those items may have masks of their own.
void collect_in_items(const std::vector<renderer::StackItem>& items, std::set<std::string>& ids);

template <class D>
void collect_mask(const D& d, std::set<std::string>& ids) {
  if (d.mask) collect_in_items(d.mask->children, ids);
}

// Walks the whole tree of layers. The set drops repeats, so an asset used by several layers is
// listed once.
void collect_in_items(const std::vector<renderer::StackItem>& items, std::set<std::string>& ids) {
  for (const auto& item : items) {
    std::visit(
        [&](const auto& d) {
          collect_mask(d, ids);
          using T = std::decay_t<decltype(d)>;
          // The branches are chosen at compile time, since each one uses fields that only its own
          // descriptor type has.
          if constexpr (std::is_same_v<T, renderer::EffectDescriptor>) {
            collect_asset_ids_in_value(d.parameters, ids);
          } else if constexpr (std::is_same_v<T, renderer::GroupDescriptor>) {
            collect_in_items(d.children, ids);
          } else if constexpr (std::is_same_v<T, renderer::Scene3DDescriptor>) {
            // The environment is a typed field and not part of a parameters value, so the search
            // by member names does not reach it.
            if (d.environment.environmentAssetId && !d.environment.environmentAssetId->empty()) {
              ids.insert(*d.environment.environmentAssetId);
            }
            for (const auto& node : d.children) collect_asset_ids_in_value(node.parameters, ids);
          }
        },
        item.value);
  }
}

std::optional<GeneratedVideoProblem> video_problem_in(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos);

template <class D>
std::optional<GeneratedVideoProblem> video_problem_in_mask(
    const D& d, const std::map<std::string, std::string>& videos) {
  if (!d.mask) return std::nullopt;
  return video_problem_in(d.mask->children, videos);
}

// Goes through the items in order, each mask before the item's own content, and stops at the first
// problem, so the layer reported is the first one met in this order.
std::optional<GeneratedVideoProblem> video_problem_in(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos) {
  for (const auto& item : items) {
    std::optional<GeneratedVideoProblem> found = std::visit(
        [&](const auto& d) -> std::optional<GeneratedVideoProblem> {
          if (auto p = video_problem_in_mask(d, videos)) return p;
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, renderer::EffectDescriptor>) {
            const auto& p = d.parameters;
            if (!p.is_object()) return std::nullopt;
            const auto flag = p.find("generatedVideoEmbedded");
            // Only a real boolean true counts. A missing flag, a false one, or a text or number in
            // its place means the effect makes no claim to an embedded video.
            if (flag == p.end() || !flag->is_boolean() || !flag->template get<bool>()) {
              return std::nullopt;
            }
            const auto path = p.find("videoPath");
            // A path that already points to an embedded source needs no entry in the videos map,
            // so a missing videoId is no problem then.
            if (path != p.end() && path->is_string() &&
                path->template get_ref<const std::string&>().starts_with(kSourcesPrefix)) {
              return std::nullopt;
            }
            const auto id = p.find("videoId");
            if (id != p.end() && id->is_string() &&
                !id->template get_ref<const std::string&>().empty()) {
              const auto& video_id = id->template get_ref<const std::string&>();
              // Only the key is looked up; the path stored for it is not examined here.
              if (videos.contains(video_id)) return std::nullopt;
              return GeneratedVideoProblem{GeneratedVideoProblem::Kind::missing, d.id, video_id};
            }
            return GeneratedVideoProblem{GeneratedVideoProblem::Kind::no_identity, d.id, {}};
          } else if constexpr (std::is_same_v<T, renderer::GroupDescriptor>) {
            return video_problem_in(d.children, videos);
          } else {
            return std::nullopt;
          }
        },
        item.value);
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

// --- Format ------------------------------------------------------------------------------

std::string extension_for_mime(std::string_view mime, std::string_view filename) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", "png"},     {"image/bmp", "bmp"},          {"image/gif", "gif"},
      {"image/jpeg", "jpg"},    {"image/webp", "webp"},        {"image/tiff", "tiff"},
      {"image/svg+xml", "svg"}, {"image/vnd.radiance", "hdr"},
  };
  // The MIME type wins over the file name: "image/jpeg" with "photo.png" gives "jpg". The
  // comparison is exact, so a type in upper case or with parameters falls through to the name.
  for (const auto& [type, ext] : kTable) {
    if (mime == type) return std::string(ext);
  }
  const std::string_view name = last_component(filename);
  // Without this line ".." would count as a name with an empty extension, because its last dot is
  // not its first character.
  if (name == "..") return "bin";
  const auto ext = name_extension(name);
  if (!ext || !base::is_valid_utf8(*ext)) return "bin";
  return std::string(*ext);
}

// Stricter than extension_for_mime: an extension must be 1 to 16 ASCII letters or digits. "clip."
// gives "bin" here but an empty extension there, and "a.m-p" gives "bin". The case is kept, so
// "A.MP4" gives "MP4".
std::string embedded_file_extension(std::string_view path) {
  const auto ext = name_extension(last_component(path));
  if (!ext || ext->empty() || ext->size() > 16) return "bin";
  for (char c : *ext) {
    if (!ascii_alnum(c)) return "bin";
  }
  return std::string(*ext);
}

// Finds ids by member name at any depth: "assetId" or a name ending in "MapAssetId" with a text,
// and a name ending in "AssetIds" with a list. "normalMapAssetId" matches, while "sourceAssetId"
// does not. Empty texts are skipped, as they name no asset.
void collect_asset_ids_in_value(const qj::Value& value, std::set<std::string>& ids) {
  if (value.is_array()) {
    for (const auto& element : value) collect_asset_ids_in_value(element, ids);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    if ((name == "assetId" || ends_with(name, "MapAssetId")) && member.is_string() &&
        !member.get_ref<const std::string&>().empty()) {
      ids.insert(member.get<std::string>());
    }
    if (ends_with(name, "AssetIds") && member.is_array()) {
      for (const auto& element : member) {
        if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
          ids.insert(element.get<std::string>());
        }
      }
    }
    // Runs for matched members as well, so objects inside an "...AssetIds" list are searched too;
    // for a text or number the call returns at once.
    collect_asset_ids_in_value(member, ids);
  }
}

void collect_referenced_asset_ids(const std::vector<renderer::StackItem>& items,
                                  std::set<std::string>& ids) {
  collect_in_items(items, ids);
}

// Accepts relative names with "/" between non-empty segments. "a/b.png" passes; "a//b", "a/" and
// "a/../b" fail on a segment, and "E:x" fails on the colon.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return false;
  }
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive prefix
  size_t start = 0;
  while (true) {
    const size_t cut = name.find('/', start);
    // For the last segment cut is npos, and the large length that results is cut by substr to the
    // end of the name.
    const std::string_view segment = name.substr(start, cut - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (cut == std::string_view::npos) return true;
    start = cut + 1;
  }
}

std::optional<GeneratedVideoProblem> find_generated_video_problem(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos) {
  return video_problem_in(items, videos);
}

std::expected<void, std::string> verify_generated_video_refs(
    const std::vector<renderer::StackItem>& items,
    const std::map<std::string, std::string>& videos) {
  const auto problem = find_generated_video_problem(items, videos);
  if (!problem) return {};
  if (problem->kind == GeneratedVideoProblem::Kind::missing) {
    return std::unexpected("Project archive is corrupt: embedded video " + problem->video_id +
                           " is missing");
  }
  return std::unexpected("Project archive is corrupt: embedded video for layer " +
                         problem->layer_id + " has no identity");
}

// --- Writer ------------------------------------------------------------------------------

namespace {

// The options of a project-file write to `target`. An existing file is replaced as a direct
// write would change it: one without write permission is refused (its move would be denied),
// and the new file keeps the old one's permission bits.
std::expected<base::AtomicWriteOptions, std::string> project_file_write_options(
    const std::filesystem::path& target) {
  base::AtomicWriteOptions options;
  options.project_file = true;
  struct stat st {};
  // A missing target, or one that is not a regular file, keeps the default mode. stat follows
  // symbolic links, so the type and mode are those of the file a link points to.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return options;
  // Checked before anything is written, so a refused save fails before the archive is built.
  if (const int refused = base::write_refusal_errno(target, st.st_mode); refused != 0) {
    return std::unexpected(std::string("Failed to finalise project file: ") +
                           std::strerror(refused));
  }
  // Keeps only the permission bits: a mode of 0100640 becomes 0640.
  options.mode = st.st_mode & 0777;
  return options;
}

}  // namespace

// Builds the archive in memory, with the same checks as a save to disk but without progress
// reports. The sink is declared before the writer so that it is still there when the writer
// discards a failed archive.
std::expected<std::vector<uint8_t>, std::string> write_project_archive(
    const ArchiveContents& contents, const qa::AssetStore& assets, const ArchiveLimits& limits) {
  std::vector<uint8_t> bytes;
  // Room for the manifest and a little overhead only; the sink enlarges the buffer as media is
  // written.
  bytes.reserve(contents.manifest.size() + 1024);
  OutputSink sink(&bytes);
  ArchiveWriter writer(limits, sink);
  if (auto r = writer.write(contents, assets, {}); !r) return std::unexpected(r.error());
  return bytes;
}

// For archive bytes that are already complete. They are written as given, without any look at
// their content or limits.
std::expected<void, std::string> persist_project_file(const std::filesystem::path& target,
                                                      std::span<const uint8_t> bytes) {
  auto options = project_file_write_options(target);
  if (!options) return std::unexpected(std::move(options.error()));
  return base::atomic_write_file_with(
      target,
      [&](int fd) -> std::expected<void, std::string> {
        if (auto r = base::write_all(fd, std::as_bytes(bytes)); !r) {
          // errno is read right after the failed write, before another call can change it.
          return std::unexpected(std::string("Failed to write project file: ") +
                                 std::strerror(errno));
        }
        return {};
      },
      *options);
}

// Streams the archive straight into the descriptor that atomic_write_file_with provides, so the
// archive as a whole is never held in memory. The writer's error is passed on as the result of the
// callback.
std::expected<void, std::string> save_project_archive(const std::filesystem::path& target,
                                                      const ArchiveContents& contents,
                                                      const qa::AssetStore& assets,
                                                      const ArchiveLimits& limits,
                                                      const ArchiveProgress& progress,
                                                      const std::function<void()>& after_flush) {
  auto options = project_file_write_options(target);
  if (!options) return std::unexpected(std::move(options.error()));
  options->after_flush = after_flush;
  return base::atomic_write_file_with(
      target,
      [&](int fd) {
        // Sink and writer live only inside the callback, so the writer lets go of the archive and
        // its open files before control returns to the atomic write.
        OutputSink sink(fd);
        ArchiveWriter writer(limits, sink);
        return writer.write(contents, assets, progress);
      },
      *options);
}

}  // namespace quorvane::project
