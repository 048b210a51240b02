// The archive reader and the extraction of embedded media.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "base/atomic_file.h"
#include "base/path_nul.h"
#include "base/unicode_text.h"
#include "json/record.h"
#include "logging/log.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"

namespace quorvane::project {
namespace {

namespace qa = quorvane::assets;

// Turns the bytes of an archive into a document whose embedded references name real temporary
// files, while the assets go into a store that the caller supplies. All entries are checked and
// opened once first; one pass in index order then takes the manifest, the assets and the generated
// videos. The document is parsed, compared with what was found and rewritten only after that pass,
// because the manifest may stand at any index. Entry content passes through one streaming routine
// that applies the entry limit and the running total. Extracted files are listed in a guard before
// they exist, and the guard deletes them unless the read reaches its end.
constexpr std::string_view kLogTarget = "quorvane::commands::project";
constexpr size_t kChunk = 1 << 20;
// Bounds only the first allocation for an entry held in memory, not the entry itself: one of 100
// MiB still loads, and its vector grows as the chunks arrive.
constexpr uint64_t kMaxReservation = 16u << 20;

// Discarding closes the archive without writing anything and also releases the source that the
// archive took over when it was opened.
struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// libzip keeps this text inside the archive handle, so it is copied here. Call it straight after
// the failing libzip call, before another call replaces the stored error.
std::string zip_text(zip_t* za) {
  return zip_strerror(za);
}

// An empty string passes, so the callers compare the length first.
bool is_hex(std::string_view s, bool lower_only) {
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (!lower_only && c >= 'A' && c <= 'F');
  });
}

enum class AssetIdForm : uint8_t { content, legacy, unknown };

// The two forms cannot overlap: a content id has 13 + 64 = 77 characters, a legacy id 6 + 32 = 38.
// A content id with upper-case digits is `unknown`, because it is later compared as text with a
// freshly computed id.
AssetIdForm asset_id_form(std::string_view id) {
  constexpr std::string_view kContent = "asset-sha256-";
  constexpr std::string_view kLegacy = "asset-";
  if (id.starts_with(kContent) && id.size() == kContent.size() + 64 &&
      is_hex(id.substr(kContent.size()), true)) {
    return AssetIdForm::content;
  }
  if (id.starts_with(kLegacy) && id.size() == kLegacy.size() + 32 &&
      is_hex(id.substr(kLegacy.size()), false)) {
    return AssetIdForm::legacy;
  }
  return AssetIdForm::unknown;
}

// The text of `rest` up to its last '.', the whole when it has none.
std::string_view before_last_dot(std::string_view rest) {
  // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".png" gives an empty string.
  const auto dot = rest.rfind('.');
  return dot == std::string_view::npos ? rest : rest.substr(0, dot);
}

// An entry's name: its raw bytes when UTF-8, else read as code page 437.
std::expected<std::string, std::string> entry_name_at(zip_t* za, zip_uint64_t index) {
  // The raw bytes are tried first so that a UTF-8 name stored without the UTF-8 flag is not
  // misread as code page 437. Plain ASCII is valid UTF-8 and returns here unchanged.
  const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (raw != nullptr && base::is_valid_utf8(raw)) return std::string(raw);
  // When even the raw name could not be fetched, no second attempt is made and the libzip error
  // text explains why.
  const char* translated = raw == nullptr ? nullptr : zip_get_name(za, index, ZIP_FL_ENC_GUESS);
  if (translated == nullptr || !base::is_valid_utf8(translated)) {
    return std::unexpected("zip: invalid entry name at index " + std::to_string(index) + ": " +
                           zip_text(za));
  }
  return std::string(translated);
}

// Answers true as well when the entry cannot be inspected, so that an entry whose nature is
// unknown is refused like an encrypted one.
bool is_encrypted_or_link(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return true;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return true;
  // For entries made on Unix the upper 16 bits of the external attributes hold the file mode.
  // Attributes of 0xA1FF0000 give mode 0xA1FF, whose type bits 0xA000 mean a symbolic link.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Whether `name` lies in a folder whose entries the reader restores or extracts.
bool guarded_folder(std::string_view name) {
  return name.starts_with(kAssetsPrefix) || name.starts_with("media/");
}

// The uncompressed size that the central directory declares for an entry, when it has one.
std::optional<uint64_t> declared_size(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip marks in `valid` which fields it filled in, so the size counts only with its bit set.
  // Without a size, `stream_entry` skips the comparison with the declared size.
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) return st.size;
  return std::nullopt;
}

// The size of an entry's stored (compressed) data as the central directory gives it.
std::optional<uint64_t> compressed_size(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE)) {
    return st.comp_size;
  }
  return std::nullopt;
}

// Reads an open entry in chunks, handing each to `sink`, never more than limit + 1 bytes;
// the total of the read grows by the entry's size. An entry that inflates to more or fewer
// bytes than its declared size is damaged (the ZIP reader checks the CRC-32 only).
template <class Sink>
std::expected<void, std::string> stream_entry(zip_file_t* file, std::string_view name,
                                              uint64_t limit, ReadTotal& total,
                                              const ArchiveLimits& limits,
                                              std::optional<uint64_t> declared, Sink&& sink) {
  std::vector<uint8_t> buffer(kChunk);
  uint64_t count = 0;
  while (true) {
    // The request may reach one byte past the limit, which is how an oversized entry is noticed.
    // With a limit of 16 MiB, sixteen full chunks are accepted and the next request is for 1 byte:
    // 0 bytes back means the entry fits, 1 byte means it is too long.
    const uint64_t want = std::min<uint64_t>(kChunk, limit + 1 - count);
    if (want == 0) break;
    const zip_int64_t n = zip_fread(file, buffer.data(), want);
    if (n < 0) {
      return std::unexpected("zip: read " + std::string(name) + ": " + zip_file_strerror(file));
    }
    if (n == 0) break;
    count += static_cast<uint64_t>(n);
    if (count > limit) {
      return std::unexpected("zip: entry " + std::string(name) + " exceeds decompressed limit of " +
                             std::to_string(limit) + " bytes");
    }
    // `total.bytes` covers the entries finished earlier and `count` this one so far. The sum is
    // tested for overflow before the comparison, since a wrapped sum would look small and pass the
    // total limit.
    uint64_t sum = 0;
    if (__builtin_add_overflow(total.bytes, count, &sum)) {
      return std::unexpected("zip: extracted byte count overflowed");
    }
    if (sum > limits.total_bytes) {
      return std::unexpected("zip: extracted data exceeds total limit of " +
                             std::to_string(limits.total_bytes) + " bytes");
    }
    // Checked on every chunk, so that an entry which understates its size is stopped early instead
    // of being inflated up to the limit.
    if (declared && count > *declared) {
      return std::unexpected("zip: read " + std::string(name) +
                             ": more data than the declared size of " + std::to_string(*declared) +
                             " bytes");
    }
    // The sink gets a chunk only after all the checks above, so it never stores bytes beyond a
    // limit. The span points into the reused buffer and is valid only during the call.
    if (auto r = sink(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))); !r) {
      return r;
    }
  }
  // Too few bytes can only be recognised once the entry has ended.
  if (declared && count < *declared) {
    return std::unexpected("zip: read " + std::string(name) +
                           ": less data than the declared size of " + std::to_string(*declared) +
                           " bytes");
  }
  // The shared total grows only when the entry was read completely; after an error it still holds
  // the value from before this entry.
  total.bytes += count;
  return {};
}

// Writes one entry into a new temporary file listed in the guard (and the extraction list)
// before it is created. `write_error` prefixes a failure of the file itself.
std::expected<void, std::string> extract_entry_to(zip_file_t* file, std::string_view name,
                                                  std::optional<uint64_t> declared,
                                                  const std::filesystem::path& path,
                                                  ReadTotal& total, TempFileGuard& guard,
                                                  uint64_t load_serial, const ArchiveLimits& limits,
                                                  const std::string& write_error) {
  // The path is listed before the file is created, so no moment exists in which a file lies on
  // disk that neither the guard nor the extraction list knows.
  guard.add(path);
  if (auto noted = note_extracted_file(path, {ExtractionOwner::Kind::load, load_serial}); !noted) {
    return std::unexpected(write_error + noted.error());
  }
  // O_EXCL and O_NOFOLLOW make the call fail if anything, a link included, already has this name,
  // so existing content is never overwritten. Mode 0600 keeps the extracted media readable by the
  // owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(write_error + std::strerror(errno));
  auto r = stream_entry(file, name, limits.entry_bytes, total, limits, declared,
                        [&](std::span<const uint8_t> chunk) -> std::expected<void, std::string> {
                          if (!base::write_all(fd, std::as_bytes(chunk))) {
                            return std::unexpected(write_error + std::strerror(errno));
                          }
                          return {};
                        });
  // The file is closed before any result is looked at, so a failed read leaks no descriptor. A
  // failing close counts as a failed write, because some file systems report a delayed write error
  // only there. The earlier error wins when both fail.
  const int close_errno = ::close(fd) == 0 ? 0 : errno;
  if (!r) return r;
  if (close_errno != 0) return std::unexpected(write_error + std::strerror(close_errno));
  return {};
}

// Meant for text already known to be invalid. For the bytes 'a', 'b', 0xFF, 'c' the loop accepts
// two single bytes, finds no length for 0xFF and reports byte 2.
std::string utf8_error_text(std::string_view bytes) {
  // The offset of the first byte that does not begin a well-formed sequence.
  size_t valid = 0;
  while (valid < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[valid]);
    const size_t len = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
    // The lead byte only suggests a length; the validity check then judges the whole sequence, its
    // continuation bytes included. The length is compared with the remaining text first, so a
    // sequence cut off at the end is reported at its lead byte.
    if (len == 0 || valid + len > bytes.size() || !base::is_valid_utf8(bytes.substr(valid, len))) {
      break;
    }
    valid += len;
  }
  return "invalid utf-8 sequence at byte " + std::to_string(valid);
}

// An open entry's bytes in memory. The first reservation is the declared size, bounded by
// the limit, by kMaxReservation and by what the entry's stored data can inflate to (Deflate
// expands at most 1032-fold), so that a small archive that lies about a size reserves
// little; a longer entry grows the buffer as it is read.
std::expected<std::vector<uint8_t>, std::string> read_open_entry(
    zip_file_t* file, std::string_view name, uint64_t limit, ReadTotal& total,
    const ArchiveLimits& limits, std::optional<uint64_t> declared,
    std::optional<uint64_t> compressed) {
  constexpr uint64_t kDeflateRatio = 1032;
  // The division tests the size before multiplying, so the product cannot overflow. An entry with
  // 100 stored bytes that declares 500 MiB reserves 100 * 1032 = 103200 bytes; from 16257 stored
  // bytes on, or with an unknown stored size, the 16 MiB bound applies.
  const uint64_t inflatable = compressed && *compressed <= kMaxReservation / kDeflateRatio
                                  ? *compressed * kDeflateRatio
                                  : kMaxReservation;
  std::vector<uint8_t> out;
  // An entry without a declared size reserves nothing. The reservation affects speed and memory
  // only; the limits are enforced while streaming.
  out.reserve(static_cast<size_t>(
      std::min({declared.value_or(0), limit + 1, kMaxReservation, inflatable})));
  auto r = stream_entry(file, name, limit, total, limits, declared,
                        [&](std::span<const uint8_t> chunk) -> std::expected<void, std::string> {
                          out.insert(out.end(), chunk.begin(), chunk.end());
                          return {};
                        });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Carries the state of one load: the running total, the guard for the files and the records of
// what was found. Use an instance for a single `read()`. The archive, the store and the limits are
// held by pointer or reference and must outlive it. After a failure, assets already imported stay
// in `staged_`, which is why the caller passes a fresh store.
class ArchiveReader {
public:
  ArchiveReader(zip_t* za, const qa::AssetStore& staged, const ArchiveLimits& limits,
                uint64_t serial)
      : za_(za), staged_(staged), limits_(limits), serial_(serial) {}

  std::expected<ArchiveReadResult, std::string> read() {
    // Runs before anything is imported or extracted, so an archive with one bad entry leaves no
    // partial result. Position i in the returned names is also the entry's libzip index, which the
    // loop below relies on.
    auto checked = check_archive_entries(za_, limits_);
    if (!checked) return std::unexpected(checked.error());
    const std::vector<std::string>& names = *checked;

    std::optional<std::string> manifest;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      const auto index = static_cast<zip_uint64_t>(i);
      if (name == kManifestEntry) {
        auto text = read_manifest(index);
        if (!text) return std::unexpected(text.error());
        manifest = std::move(*text);
      } else if (name.starts_with(kAssetsPrefix)) {
        // Folder entries end with a slash and carry no content. They are exempt from the name
        // check as well, so they must not reach the restoring code.
        if (name.ends_with('/')) continue;
        if (auto r = restore_asset(index, name); !r) return std::unexpected(r.error());
      } else if (name.starts_with(kGeneratedPrefix)) {
        if (name.ends_with('/')) continue;
        if (auto r = extract_generated_video(index, name); !r) return std::unexpected(r.error());
      }
    }
    // The check has to wait for the end of the loop, because the manifest may be the last entry.
    // Embedded audio and source media were not touched in the loop: they are extracted below, and
    // only if the document refers to them.
    if (!manifest) return std::unexpected("manifest.json missing from project file");

    auto doc = json::parse(*manifest);
    if (!doc) return std::unexpected("Failed to parse project manifest: " + doc.error());
    std::vector<renderer::StackItem> items;
    // A document without "items" has no layers, so no asset or generated video is required of the
    // archive.
    if (doc->is_object() && doc->contains("items")) {
      auto parsed = renderer::stack_items_from_value((*doc)["items"]);
      if (!parsed) return std::unexpected("Failed to parse project layers: " + parsed.error());
      items = std::move(*parsed);
    }
    std::set<std::string> referenced;
    collect_referenced_asset_ids(items, referenced);
    // This is where an asset skipped for its unknown id form becomes an error, if a layer needs
    // it. The reverse is allowed: assets in the archive that no layer refers to are restored and
    // kept.
    for (const auto& id : referenced) {
      if (!restored_.contains(id)) {
        return std::unexpected("Project archive is corrupt: required embedded asset " + id +
                               " is missing");
      }
    }
    // Has to precede the rewriting: it judges the layers as the manifest gives them, and
    // afterwards every id it accepted can be replaced by a path.
    if (auto r = verify_generated_video_refs(items, videos_); !r) return std::unexpected(r.error());
    if (!videos_.empty()) apply_generated_video_paths(*doc);
    if (auto r = restore_audio(*doc); !r) return std::unexpected(r.error());
    // Works on the text of the already changed document and returns new text. It shares the total
    // and the guard, so the limits and the clean-up span all the entries of this load.
    auto text = extract_embedded_archive_media(doc->dump(), za_, total_, guard_, serial_, limits_);
    if (!text) return std::unexpected(text.error());

    // Nothing after this line reports an error. From here on the extracted files survive this
    // object, and the list stays readable for the result.
    guard_.keep();
    ArchiveReadResult result;
    result.document = std::move(*text);
    result.manifest = std::move(*manifest);
    result.asset_count = restored_count_;
    result.load_serial = serial_;
    result.extracted_files = guard_.paths();
    return result;
  }

private:
  std::expected<std::string, std::string> read_manifest(zip_uint64_t index) {
    ZipFile file(zip_fopen_index(za_, index, 0));
    if (!file) return std::unexpected("zip: open manifest: " + zip_text(za_));
    auto bytes = read_open_entry(file.get(), kManifestEntry, limits_.manifest_bytes, total_,
                                 limits_, declared_size(za_, index), compressed_size(za_, index));
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    // The parser is given checked text only, and the error can name the offset of the bad byte.
    if (!base::is_valid_utf8(text)) {
      return std::unexpected("zip: manifest is not valid UTF-8: " + utf8_error_text(text));
    }
    return text;
  }

  std::expected<void, std::string> restore_asset(zip_uint64_t index, const std::string& name) {
    const std::string file_name = name.substr(kAssetsPrefix.size());
    // The id is the file name without its extension. A nested name such as "assets/sub/x.png"
    // gives "sub/x", which matches no known form and is skipped.
    const std::string id(before_last_dot(file_name));
    const AssetIdForm form = asset_id_form(id);
    if (form == AssetIdForm::unknown) {
      QV_WARN(kLogTarget, "archive asset with an unknown id form not restored",
              {"entry", logging::quoted(name)});
      return {};
    }
    ZipFile file(zip_fopen_index(za_, index, 0));
    if (!file) return std::unexpected("zip: open asset " + name + ": " + zip_text(za_));
    auto bytes = read_open_entry(file.get(), name, limits_.entry_bytes, total_, limits_,
                                 declared_size(za_, index), compressed_size(za_, index));
    if (!bytes) return std::unexpected(bytes.error());
    // Entry names are unique, but ids need not be: "assets/<id>.png" and "assets/<id>.jpg" share
    // one id. The second is refused, so it cannot replace the first.
    if (!restored_.insert(id).second) {
      return std::unexpected("Project archive is corrupt: embedded asset " + id +
                             " occurs more than once");
    }
    // Must come before the import, which takes the bytes by move. A legacy id is not derived from
    // the content, so there is nothing to compare it with.
    if (form == AssetIdForm::content && qa::asset_id_for_digest(*bytes) != id) {
      return std::unexpected("Project archive is corrupt: embedded asset " + id +
                             " does not match its content");
    }
    auto meta = qa::import_typed_asset_bytes(staged_, id, std::move(*bytes), file_name);
    if (!meta) {
      return std::unexpected("Project archive is corrupt: embedded asset " + id +
                             " could not be read: " + meta.error());
    }
    const std::string& mime = meta->mime;
    // The image is decoded now, out of the staged store under its id, so a damaged picture fails
    // the load and not a later use. SVG and types other than images are accepted without this
    // test.
    bool decodes = true;
    if (mime == "image/svg+xml") {
      decodes = true;
    } else if (mime == "image/vnd.radiance") {
      decodes = qa::decode_environment_asset(staged_, id) != nullptr;
    } else if (mime.starts_with("image/")) {
      decodes = qa::get_decoded_asset_image(staged_, id) != nullptr;
    }
    if (!decodes) {
      return std::unexpected("Project archive is corrupt: embedded asset " + id +
                             " could not be decoded");
    }
    ++restored_count_;
    return {};
  }

  std::expected<std::filesystem::path, std::string> generated_folder() {
    auto folder = project::generated_video_folder();
    if (!folder) return std::unexpected("zip: create generated video temp dir: " + folder.error());
    return folder;
  }

  std::expected<void, std::string> extract_generated_video(zip_uint64_t index,
                                                           const std::string& name) {
    // The id serves only as the key under which the document finds the video; the file on disk
    // gets a random name, so nothing from the archive becomes part of its path.
    const std::string id(before_last_dot(std::string_view(name).substr(kGeneratedPrefix.size())));
    if (videos_.contains(id)) {
      return std::unexpected("Project archive is corrupt: embedded video " + id +
                             " occurs more than once");
    }
    ZipFile file(zip_fopen_index(za_, index, 0));
    if (!file) return std::unexpected("zip: open generated video " + name + ": " + zip_text(za_));
    auto folder = generated_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::filesystem::path path = *folder / ("embedded-" + base::random_uuid_v4() + ".mp4");
    if (auto r = ensure_path_within(*folder, path, "generated video temp path"); !r) return r;
    if (auto r = extract_entry_to(file.get(), name, declared_size(za_, index), path, total_, guard_,
                                  serial_, limits_, "zip: write generated video " + name + ": ");
        !r) {
      return r;
    }
    // Recorded only after the extraction succeeded, so each path in the map names a complete file.
    videos_[id] = path.string();
    return {};
  }

  // Visits the whole document and not just the layers, so an effect is found wherever it is
  // nested. Objects without the flag, or with an id that is not in the archive, are only passed
  // through.
  void apply_generated_video_paths(qj::Value& value) const {
    if (value.is_array()) {
      for (auto& element : value) apply_generated_video_paths(element);
      return;
    }
    if (!value.is_object()) return;
    const auto flag = value.find("generatedVideoEmbedded");
    const auto id = value.find("videoId");
    if (flag != value.end() && flag->is_boolean() && flag->get<bool>() && id != value.end() &&
        id->is_string()) {
      const auto found = videos_.find(id->get<std::string>());
      if (found != videos_.end()) {
        value["videoPath"] = found->second;
        const std::string file = std::filesystem::path(found->second).filename().string();
        // The name goes into JSON text, which must be UTF-8; otherwise the existing
        // "videoFilename" is left alone.
        if (!file.empty() && base::is_valid_utf8(file)) value["videoFilename"] = file;
      }
    }
    // Starts iterating only after the members above were set, since adding a key during the
    // iteration could invalidate it.
    for (auto& [key, member] : value.items()) apply_generated_video_paths(member);
  }

  // A missing or differently shaped "audio" part is no error; it simply holds nothing to restore.
  // Only an input that calls itself embedded has to be complete.
  std::expected<void, std::string> restore_audio(qj::Value& doc) {
    if (!doc.is_object()) return {};
    const auto audio = doc.find("audio");
    if (audio == doc.end() || !audio->is_object()) return {};
    const auto inputs = audio->find("inputs");
    if (inputs == audio->end() || !inputs->is_array()) return {};
    std::map<std::string, std::string> extracted;
    for (auto& input : *inputs) {
      if (!input.is_object()) continue;
      const auto kind = input.find("kind");
      // Live inputs are passed over before the reference type is read, so whatever else they hold
      // cannot fail the load.
      if (kind != input.end() && kind->is_string() && kind->get<std::string>() == "live") continue;
      const auto type = input.find("referenceType");
      if (type == input.end() || !type->is_string() || type->get<std::string>() != "embedded") {
        continue;
      }
      const auto path = input.find("path");
      // The path has to be longer than the 12 characters of "media/audio/", so the bare prefix is
      // refused too.
      if (path == input.end() || !path->is_string() ||
          path->get_ref<const std::string&>().size() <= kAudioPrefix.size() ||
          !path->get_ref<const std::string&>().starts_with(kAudioPrefix)) {
        return std::unexpected("Embedded audio input has no valid archive reference");
      }
      const std::string entry = path->get<std::string>();
      // Inputs that name the same entry share one temporary file. The entry is inflated once and
      // counted once against the total limit.
      auto cached = extracted.find(entry);
      if (cached == extracted.end()) {
        const zip_int64_t index = zip_name_locate(za_, entry.c_str(), 0);
        // An entry that was not found becomes an empty handle, so one test covers both a missing
        // and an unreadable entry. The index is converted again below only after that test has
        // ruled out a negative value.
        ZipFile file(index < 0 ? nullptr
                               : zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0));
        if (!file) {
          return std::unexpected("Embedded audio file " + entry +
                                 " is missing or unreadable: " + zip_text(za_));
        }
        auto temp = embedded_media_temp_path(entry);
        if (!temp) return std::unexpected(temp.error());
        if (auto r = extract_entry_to(
                file.get(), entry, declared_size(za_, static_cast<zip_uint64_t>(index)), *temp,
                total_, guard_, serial_, limits_, "zip: write embedded audio " + entry + ": ");
            !r) {
          return r;
        }
        cached = extracted.emplace(entry, temp->string()).first;
      }
      input["path"] = cached->second;
    }
    return {};
  }

  zip_t* za_;
  const qa::AssetStore& staged_;
  const ArchiveLimits& limits_;
  uint64_t serial_;
  ReadTotal total_;
  TempFileGuard guard_;
  // Ids of the assets read so far, used both to refuse a repeated id and to check the layers'
  // references afterwards.
  std::set<std::string> restored_;
  uint64_t restored_count_ = 0;
  // Video id to the path of its extracted file.
  std::map<std::string, std::string> videos_;
};

// Extraction of "media/sources/" references (one run, one cache).
class MediaExtractor {
public:
  MediaExtractor(zip_t* za, ReadTotal& total, TempFileGuard& guard, uint64_t serial,
                 const ArchiveLimits& limits)
      : za_(za), total_(total), guard_(guard), serial_(serial), limits_(limits) {}

  std::expected<void, std::string> run(qj::Value& doc) {
    // A root that is not an object is left as it is.
    if (doc.is_object()) {
      const auto media = doc.find("media");
      if (media != doc.end() && media->is_object()) {
        const auto primary = media->find("primary");
        // A primary video marked as embedded must name an entry below "media/sources/". This is
        // stricter than for effects, whose paths may just as well be ordinary files on disk.
        if (primary != media->end() && primary->is_object() && is_text(*primary, "type", "video") &&
            is_text(*primary, "referenceType", "embedded")) {
          const auto path = primary->find("path");
          if (path == primary->end() || !path->is_string() ||
              path->get_ref<const std::string&>().size() < kSourcesPrefix.size() ||
              !path->get_ref<const std::string&>().starts_with(kSourcesPrefix)) {
            return std::unexpected("Embedded video has no project archive reference");
          }
          if (auto r = extract(*path); !r) return r;
        }
      }
      const auto items = doc.find("items");
      if (items != doc.end() && items->is_array()) return walk(*items);
    }
    return {};
  }

private:
  static bool is_text(const qj::Value& object, const char* key, std::string_view text) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() &&
           found->get_ref<const std::string&>() == text;
  }

  // Follows both ways in which layers nest, the children of an item and the children of its mask,
  // so references at any depth are replaced in place.
  std::expected<void, std::string> walk(qj::Value& items) {
    for (auto& element : items) {
      if (!element.is_object()) continue;
      const auto parameters = element.find("parameters");
      if (parameters != element.end() && parameters->is_object()) {
        for (const char* key : {"videoPath", "customPath"}) {
          const auto member = parameters->find(key);
          if (member != parameters->end() && member->is_string()) {
            if (auto r = extract(*member); !r) return r;
          }
        }
      }
      const auto children = element.find("children");
      if (children != element.end() && children->is_array()) {
        if (auto r = walk(*children); !r) return r;
      }
      const auto mask = element.find("mask");
      if (mask != element.end() && mask->is_object()) {
        const auto mask_children = mask->find("children");
        if (mask_children != mask->end() && mask_children->is_array()) {
          if (auto r = walk(*mask_children); !r) return r;
        }
      }
    }
    return {};
  }

  std::expected<void, std::string> extract(qj::Value& reference) {
    const std::string name = reference.get<std::string>();
    // Any other path is not embedded and stays untouched, so the callers can pass every path they
    // meet.
    if (name.size() < kSourcesPrefix.size() || !name.starts_with(kSourcesPrefix)) return {};
    // A source used by several effects is extracted once, and every reference then gets the same
    // temporary path.
    if (const auto cached = cache_.find(name); cached != cache_.end()) {
      reference = cached->second;
      return {};
    }
    const zip_int64_t index = zip_name_locate(za_, name.c_str(), 0);
    ZipFile file(index < 0 ? nullptr : zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
      return std::unexpected("Embedded media is missing from the project (" + name +
                             "): " + zip_text(za_));
    }
    auto temp = embedded_media_temp_path(name);
    if (!temp) return std::unexpected(temp.error());
    if (auto r = extract_entry_to(
            file.get(), name, declared_size(za_, static_cast<zip_uint64_t>(index)), *temp, total_,
            guard_, serial_, limits_, "Cannot extract embedded media " + name + ": ");
        !r) {
      return r;
    }
    // The cache is filled only after a successful extraction, so it never hands out the path of a
    // partial file.
    cache_[name] = temp->string();
    reference = temp->string();
    return {};
  }

  zip_t* za_;
  ReadTotal& total_;
  TempFileGuard& guard_;
  uint64_t serial_;
  const ArchiveLimits& limits_;
  std::map<std::string, std::string> cache_;
};

}  // namespace

// --- TempFileGuard -----------------------------------------------------------------------

TempFileGuard::~TempFileGuard() {
  // A kept guard leaves both the files and their place in the extraction list alone.
  if (keep_) return;
  // A path may be listed although its file was never created. The unlink then fails, and its
  // result is ignored on purpose.
  for (const auto& path : paths_) {
    ::unlink(path.c_str());
    forget_extracted_file(path);
  }
}

void TempFileGuard::add(std::filesystem::path path) {
  paths_.push_back(std::move(path));
}

void TempFileGuard::keep() {
  keep_ = true;
}

// --- Reader ------------------------------------------------------------------------------

std::expected<ArchiveReadResult, std::string> read_project_archive(std::span<const uint8_t> archive,
                                                                   const qa::AssetStore& staged,
                                                                   const ArchiveLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip opens no bytes at all as an archive without entries; an empty file is no archive.
  if (archive.empty()) zip_error_set(&error, ZIP_ER_NOZIP, 0);
  // The 0 tells libzip not to free the memory, which stays with the caller. The bytes are not
  // copied, so `archive` must remain valid until the archive is closed at the end of this
  // function.
  zip_source_t* src = archive.empty()
                          ? nullptr
                          : zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (src == nullptr) {
    // The text belongs to the error object, so it is copied before that object is released.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("Not a valid quorvane project (zip): " + text);
  }
  zip_error_fini(&error);
  auto opened = open_checked_archive(src);
  if (!opened) return std::unexpected("Not a valid quorvane project (zip): " + opened.error());
  // Declared before the reader, so it is destroyed after it: the archive handle stays open as long
  // as the reader points to it.
  std::unique_ptr<zip_t, ZipDiscard> za(*opened);
  // Each load gets its own serial, under which its extracted files are noted and which the result
  // hands back to the caller.
  ArchiveReader reader(za.get(), staged, limits, next_load_serial());
  return reader.read();
}

std::expected<std::vector<uint8_t>, std::string> read_project_file(
    const std::filesystem::path& path, uint64_t max_bytes) {
  const std::string prefix = "Failed to read project file: ";
  // `c_str()` would end at an embedded NUL, so the path "a\0b" would open the file "a" instead.
  if (base::path_holds_nul(path.native())) return std::unexpected(prefix + std::strerror(EINVAL));
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then refuses it. Type and size are taken from the open descriptor, so they describe the
  // very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(prefix + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The text is taken before closing, because `close` may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(prefix + reason);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(prefix + "not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(prefix + "file is larger than " + std::to_string(max_bytes) + " bytes");
  }
  // Sized once from the file's length. Bytes appended to the file after this point are not read,
  // so the size limit holds even if the file grows meanwhile. An empty file gives an empty vector,
  // not an error.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return std::unexpected(prefix + reason);
    }
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Drops the zero-filled tail that remains when the file ended early.
  bytes.resize(got);
  return bytes;
}

std::expected<std::vector<uint8_t>, std::string> read_zip_entry_limited(
    ::zip* archive, uint64_t index, std::string_view name, uint64_t limit, ReadTotal& total,
    const ArchiveLimits& limits) {
  // `limit` applies to this entry alone and `limits.total_bytes` to everything counted in `total`,
  // so pass the same `total` for all the entries of one read.
  ZipFile file(zip_fopen_index(archive, index, 0));
  if (!file) return std::unexpected("zip: read " + std::string(name) + ": " + zip_text(archive));
  return read_open_entry(file.get(), name, limit, total, limits, declared_size(archive, index),
                         compressed_size(archive, index));
}

std::expected<std::string, std::string> extract_embedded_archive_media(
    std::string_view document, ::zip* archive, ReadTotal& total, TempFileGuard& guard,
    uint64_t load_serial, const ArchiveLimits& limits) {
  auto doc = json::parse(document);
  if (!doc) return std::unexpected("Failed to parse project manifest: " + doc.error());
  // Files extracted here are only added to the caller's guard. Whether they stay is the caller's
  // decision, also when this function succeeds.
  MediaExtractor extractor(archive, total, guard, load_serial, limits);
  if (auto r = extractor.run(*doc); !r) return std::unexpected(r.error());
  // Serializing can throw; the exception is turned into an error value, the way failures are
  // reported elsewhere here.
  try {
    return doc->dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Failed to serialize project: ") + e.what());
  }
}

std::string safe_file_name(std::string_view path, std::string_view fallback) {
  // The last component as a path library sees it: trailing separators and "." ignored; none
  // for "..", then the whole text is used.
  std::string_view name = path;
  {
    std::string_view s = path;
    // Repeats only to drop trailing "." components: "a/b/." becomes "a/b" and gives "b".
    // "a/x.mp4/" gives "x.mp4" at once.
    while (true) {
      while (!s.empty() && s.back() == '/') s.remove_suffix(1);
      const auto cut = s.rfind('/');
      const std::string_view last = cut == std::string_view::npos ? s : s.substr(cut + 1);
      if (last == "." && cut != std::string_view::npos) {
        s = s.substr(0, cut);
        continue;
      }
      // When no usable component is found, `name` keeps the whole text and the steps below decide.
      // "a/.." is cut to ".." there and ends as the fallback.
      if (!last.empty() && last != ".." && last != "." && base::is_valid_utf8(last)) name = last;
      break;
    }
  }
  // Cuts at backslashes too, since the loop above takes "dir\clip.mp4" for a single component; the
  // result is "clip.mp4".
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  name = base::is_valid_utf8(name) ? base::trim_unicode_whitespace(name) : name;
  // Tested after the trimming, so that a name like " .. " is caught as well.
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return std::string(name);
}

std::expected<std::filesystem::path, std::string> embedded_media_temp_path(
    std::string_view entry_name) {
  // Only the extension of this name reaches the temporary path; the rest is a random UUID, so two
  // entries with the same file name do not collide.
  const std::string name = safe_file_name(entry_name, "embedded-media");
  const std::string ext = embedded_file_extension(name);
  auto root = extraction_temp_root();
  if (!root) return std::unexpected(root.error());
  std::filesystem::path path = *root / ("quorvane-temp-" + base::random_uuid_v4() + "." + ext);
  if (auto r = ensure_path_within(*root, path, "embedded media temp path"); !r) {
    return std::unexpected(r.error());
  }
  return path;
}

std::expected<void, std::string> ensure_path_within(const std::filesystem::path& base,
                                                    const std::filesystem::path& candidate,
                                                    std::string_view label) {
  // Compares whole path components, not characters: "/tmp/a" does not contain "/tmp/ab/x",
  // although the text begins alike. Nothing is looked up on disk, and `base` itself passes as
  // lying within `base`.
  auto b = base.begin();
  auto c = candidate.begin();
  for (; b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (c == candidate.end() || *b != *c) {
      return std::unexpected(std::string(label) + " escaped its containing directory");
    }
    ++c;
  }
  return {};
}

std::expected<::zip*, std::string> open_checked_archive(::zip_source* source) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (za == nullptr) {
    // On failure libzip leaves the source with the caller, so it is freed here. On success the
    // archive owns it and must be the one to release it. Either way the caller of this function
    // never frees the source.
    zip_source_free(source);
    // The consistency check refuses a second entry of a name as "File already exists".
    std::string text = zip_error_code_zip(&error) == ZIP_ER_EXISTS
                           ? std::string(kDuplicateEntryText)
                           : zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  return za;
}

std::expected<std::vector<std::string>, std::string> check_archive_entries(
    ::zip* archive, const ArchiveLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // A negative count is refused first, as the conversion to unsigned and the reservation below
  // need a real number. The limit is inclusive: 10000 entries pass and 10001 do not.
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    return std::unexpected("zip: project contains " + std::to_string(count) + " entries; max is " +
                           std::to_string(limits.max_entries));
  }
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    auto name = entry_name_at(archive, index);
    if (!name) return std::unexpected(name.error());
    // Comes before the trial opening, so that an encrypted entry in these folders is reported as
    // unsafe and not as one that fails to open.
    if (guarded_folder(*name) && !name->ends_with('/') &&
        (!is_safe_entry_name(*name) || is_encrypted_or_link(archive, index))) {
      return std::unexpected("Project archive is corrupt: unsafe entry " + *name);
    }
    // The handle is closed again at the end of each round. Opening every entry now brings up one
    // that libzip cannot open before the reader has restored anything.
    ZipFile probe(zip_fopen_index(archive, index, 0));
    if (!probe) {
      return std::unexpected("zip: open entry " + std::to_string(i) + ": " + zip_text(archive));
    }
    names.push_back(std::move(*name));
  }
  return names;
}

std::expected<std::vector<std::string>, std::string> archive_entry_names(::zip* archive) {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Here the trial opening precedes the decoding of the name, so an entry that fails both is
    // reported as not opening. No entry count limit and no name rules are applied.
    ZipFile probe(zip_fopen_index(archive, index, 0));
    if (!probe) {
      return std::unexpected("zip: open entry " + std::to_string(i) + ": " + zip_text(archive));
    }
    auto name = entry_name_at(archive, index);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace quorvane::project
