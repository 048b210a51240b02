// deps: qv_project
// max_len: 8192
// libFuzzer target for project files (.qvane, a ZIP archive) as the editor opens and peeks
// them: any bytes go through the load's archive reader (in memory, into a fresh staged asset
// store, its media extracted into a temporary folder of this process), the manifest peek in
// memory and from a file, and the recent-files reader. Rules held for every input:
// - files: the reader writes nothing but the files it answers, each directly in the temp root
//   it was given ("quorvane-temp-<uuid>.<ext>") or in its generated-video folder
//   ("embedded-<uuid>.mp4"), a regular file and no link; a refused read leaves none of them;
//   the peeks write nothing; nothing appears in the working directory or beside the root;
//   every extracted file is on the extraction list, so its clean-up removes all of them.
// - documents: a read that succeeds answers a JSON document; when its stored manifest reads
//   as a project, the manifest and the answered document (references pointing at the
//   extracted files) both read, write and read back (project_manifest_oracle.h), and the peek
//   answers the same manifest text, from memory and from a file alike; a peek that succeeds
//   answers UTF-8 within its limit, and a recent-files document passes the same oracle.
// - agreement: the peek refuses at opening exactly the archives that the reader refuses while
//   it opens the archive and checks its entries (local headers, count, names, that each entry
//   opens), with the reader's text; a manifest that does not open fails the peek at finding
//   it, with the ZIP reader's text of the reader's refusal.
// - memory (while fuzzing): no single allocation beyond 16 MiB plus 64 times the most bytes
//   one entry of the input really inflates to, so a declared size is never what gets
//   allocated; the fuzz run's allocation limit stops anything beyond that as well.
// Inputs stop at 8 KiB: the seeds (archives of the editor's own writer and hand-made hostile
// ones) are below that, and a deflated entry of that size already inflates to 8 MiB.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "base/unicode_text.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/shallow_allocation_stacks.h"
#include "image/image_decode.h"
#include "image/image_state.h"
#include "project/extracted_files.h"
#include "project/manifest_peek.h"
#include "project/project_archive.h"
#include "project_manifest_oracle.h"

#ifndef QV_FUZZ_REPLAY
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace qp = quorvane::project;

// The folders of this process: `base` holds the reader's temp root, the working directory
// and the input file, nothing else; all of it is removed at exit.
struct Folders {
  fs::path base;
  fs::path root;
  fs::path work;
  fs::path input;
};

const Folders& folders() {
  static const Folders f = [] {
    std::string pattern = (fs::temp_directory_path() / "qv-fuzz-archive-XXXXXX").string();
    fuzz_checks::require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    Folders made;
    made.base = pattern;
    made.root = made.base / "root";
    made.work = made.base / "work";
    made.input = made.base / "input.qvane";
    fuzz_checks::require(
        ::mkdir(made.root.c_str(), 0700) == 0 && ::mkdir(made.work.c_str(), 0700) == 0,
        "the run's folders can be made");
    fuzz_checks::require(::chdir(made.work.c_str()) == 0, "the working folder can be entered");
    qp::set_extraction_temp_root_for_tests(made.root);
    return made;
  }();
  return f;
}

// Removes the folders of this process and everything in them: at exit, and before a broken
// rule or a sanitizer's report ends the run (the input is what is kept of a finding).
void remove_folders() {
  qp::delete_all_extracted_files();
  std::error_code ec;
  fs::remove_all(folders().base, ec);
}

void require(bool holds, std::string_view rule) {
  if (holds) return;
  remove_folders();
  fuzz_checks::require(false, rule);
}

void fail(const std::string& what) {
  if (what.empty()) return;
  remove_folders();
  std::fprintf(stderr, "broken rule: %s\n", what.c_str());
  std::abort();
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23)
                        ? c == '-'
                        : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

// Whether `file` is named as the reader names what it extracts, where it puts it.
bool is_extraction_name(const fs::path& file) {
  const Folders& f = folders();
  const std::string name = file.filename().string();
  if (file.parent_path() == f.root && name.starts_with("quorvane-temp-")) {
    const std::string_view rest = std::string_view(name).substr(14);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || !is_uuid(rest.substr(0, dot))) return false;
    const std::string_view ext = rest.substr(dot + 1);
    return !ext.empty() && ext.size() <= 16 &&
           std::all_of(ext.begin(), ext.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  }
  if (file.parent_path() == f.root / qp::kGeneratedVideoFolder && name.starts_with("embedded-") &&
      name.ends_with(".mp4")) {
    return is_uuid(std::string_view(name).substr(9, name.size() - 13));
  }
  return false;
}

// Every rule of the files (see the head) against what is on disk now; `answered` are the
// files of a read that succeeded (none after a refusal or once they were deleted).
void check_files(const std::vector<fs::path>& answered) {
  const Folders& f = folders();
  std::set<fs::path> expected;
  for (const fs::path& file : answered) {
    require(is_extraction_name(file), "an extracted file lies where and is named as listed");
    struct stat st {};
    require(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode),
            "an extracted file is a regular file");
    require(qp::is_extracted_file(file), "an extracted file is on the extraction list");
    require(expected.insert(file).second, "an extracted file is answered once");
  }
  for (const auto& e : fs::directory_iterator(f.base)) {
    require(e.path() == f.root || e.path() == f.work || e.path() == f.input,
            "nothing is written beside the reader's temp root");
  }
  require(fs::is_empty(f.work), "nothing is written into the working folder");
  const std::string list_prefix(qp::kExtractionManifestPrefix);
  const fs::path generated = f.root / qp::kGeneratedVideoFolder;
  size_t found = 0;
  for (const auto& e : fs::directory_iterator(f.root)) {
    const std::string name = e.path().filename().string();
    if (e.path() == generated && e.is_directory() && !e.is_symlink()) {
      for (const auto& g : fs::directory_iterator(generated)) {
        require(expected.contains(g.path()), "the generated-video folder holds only answered files");
        ++found;
      }
      continue;
    }
    if (name.starts_with(list_prefix) && e.is_regular_file() && !e.is_symlink()) continue;
    require(expected.contains(e.path()), "the temp root holds only answered files");
    ++found;
  }
  require(found == expected.size(), "every answered file is on disk once");
}

#ifndef QV_FUZZ_REPLAY
// The largest single allocation since the last reset.
std::atomic<size_t> largest_allocation{0};

void on_malloc(const volatile void*, size_t size) {
  size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen &&
         !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void on_free(const volatile void*) {}

// Reads `bytes` as a ZIP archive the way a lenient reader would and calls `visit(name, head,
// inflated)` for every entry that opens: its first bytes (at most `head_bytes`) and how many
// bytes it really inflates to (reading stops at `stop_after`).
template <class Visit>
void for_each_entry(std::span<const uint8_t> bytes, size_t head_bytes, uint64_t stop_after,
                    Visit&& visit) {
  if (bytes.empty()) return;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &error);
  if (za == nullptr) {
    if (src != nullptr) zip_source_free(src);
    zip_error_fini(&error);
    return;
  }
  zip_error_fini(&error);
  static std::vector<uint8_t> buffer(1 << 20);
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr || file == nullptr) {
      if (file != nullptr) zip_fclose(file);
      continue;
    }
    std::vector<uint8_t> head;
    uint64_t inflated = 0;
    while (inflated < stop_after) {
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n <= 0) break;
      const size_t keep = std::min<size_t>(static_cast<size_t>(n), head_bytes - head.size());
      head.insert(head.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(keep));
      inflated += static_cast<uint64_t>(n);
    }
    zip_fclose(file);
    visit(std::string_view(name), std::span<const uint8_t>(head), inflated);
  }
  zip_discard(za);
}

// The most bytes one entry of the input really inflates to.
uint64_t largest_inflated_entry(std::span<const uint8_t> bytes) {
  uint64_t largest = 0;
  for_each_entry(bytes, 0, uint64_t{1} << 31,
                 [&](std::string_view, std::span<const uint8_t>, uint64_t inflated) {
                   largest = std::max(largest, inflated);
                 });
  return largest;
}

// Whether an asset entry is a picture larger than 256 x 256 pixels that its decoder would
// build in full: as in the image targets, such inputs cost up to a quarter gigabyte of
// pixels for a few bytes and are left to the replay test (and the image targets), which
// decode every kept input whatever its size. Pictures beyond the editor's limits still go
// through, since they are refused before any pixel buffer exists.
bool holds_large_picture(std::span<const uint8_t> bytes) {
  bool large = false;
  for_each_entry(bytes, 4096, 4096,
                 [&](std::string_view name, std::span<const uint8_t> head, uint64_t) {
                   if (large || !name.starts_with(qp::kAssetsPrefix)) return;
                   namespace qi = quorvane::image;
                   auto format = qi::image_format_from_signature(head);
                   if (!format) {
                     const auto dot = name.rfind('.');
                     if (dot != std::string_view::npos) {
                       format = qi::image_format_from_extension(name.substr(dot + 1));
                     }
                   }
                   if (!format) return;
                   auto header = qi::read_image_header(head, *format);
                   if (!header) return;
                   const uint64_t area = uint64_t{header->width} * header->height;
                   if (header->width > qi::kMaxImageEdge || header->height > qi::kMaxImageEdge ||
                       area > qi::kMaxImagePixels) {
                     return;
                   }
                   large = area > (uint64_t{1} << 16) &&
                           area * header->native_bytes_per_pixel <= qi::kDecodeAllocationLimit;
                 });
  return large;
}
#endif

void write_input(std::span<const uint8_t> bytes) {
  const fs::path& path = folders().input;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "the input file can be written");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    require(n > 0, "the input file can be written");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool same_peek(const std::expected<std::string, qp::PeekError>& a,
               const std::expected<std::string, qp::PeekError>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (a) return *a == *b;
  return a.error().step == b.error().step && a.error().message == b.error().message;
}

constexpr std::string_view kNotValid = "Not a valid quorvane project (zip): ";

// Whether `error` is the reader's refusal while it opens the archive or checks its entries.
bool is_entry_check_refusal(std::string_view error) {
  for (std::string_view prefix : {kNotValid, std::string_view("zip: project contains "),
                                  std::string_view("zip: invalid entry name at index "),
                                  std::string_view("Project archive is corrupt: unsafe entry "),
                                  std::string_view("zip: open entry ")}) {
    if (error.starts_with(prefix)) return true;
  }
  return false;
}

// The agreement of the peek's opening and the reader (see the head).
void check_agreement(const std::expected<qp::ArchivePeek, qp::PeekError>& opened,
                     const std::expected<qp::ArchiveReadResult, std::string>& read) {
  if (opened) {
    require(read || !is_entry_check_refusal(read.error()),
            "the reader refuses no archive for its entries that the peek opens");
    return;
  }
  const qp::PeekError& error = opened.error();
  require(error.step == qp::PeekStep::open_archive || error.step == qp::PeekStep::find_manifest,
          "a peek's opening fails at opening the archive or at its manifest");
  require(!read, "the reader refuses an archive that the peek does not open");
  if (error.step == qp::PeekStep::open_archive) {
    require(read.error() == error.message || read.error() == std::string(kNotValid) + error.message,
            "the peek refuses an archive at opening with the reader's text");
  } else {
    require(read.error().starts_with("zip: open entry ") &&
                read.error().ends_with(": " + error.message),
            "a manifest that does not open is the reader's refusal of that entry");
  }
}

// The rules of a read that succeeded (see the head).
void check_read(const qp::ArchiveReadResult& read,
                const std::expected<std::string, qp::PeekError>& peeked) {
  require(quorvane::json::parse(read.document).has_value(), "a read answers a JSON document");
  if (!qp::parse_project_document(std::string_view(read.manifest))) return;
  fail(manifest_oracle::check(read.manifest, false));
  require(qp::parse_project_document(std::string_view(read.document)).has_value(),
          "the document of a manifest that reads as a project reads as well");
  fail(manifest_oracle::check(read.document, false));
  require(peeked.has_value(), "the peek reads the manifest of an archive that reads");
  require(*peeked == read.manifest, "the peek and the reader answer the same manifest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  static const bool once = [] {
    (void)folders();
    std::atexit(remove_folders);
#ifndef QV_FUZZ_REPLAY
    __sanitizer_set_death_callback(remove_folders);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
    return true;
  }();
  (void)once;
#ifndef QV_FUZZ_REPLAY
  if (holds_large_picture(bytes)) return 0;
  largest_allocation.store(0, std::memory_order_relaxed);
#endif

  auto peeked = qp::peek_manifest_text(bytes);
  if (peeked) {
    require(peeked->size() <= qp::kPeekManifestLimit, "a peeked manifest is within the limit");
    require(quorvane::base::is_valid_utf8(*peeked), "a peeked manifest is UTF-8");
  } else {
    require(!peeked.error().message.empty(), "a peek's refusal has a message");
  }
  write_input(bytes);
  if (auto from_file = qp::peek_manifest_text(folders().input); !same_peek(peeked, from_file)) {
    const auto text = [](const std::expected<std::string, qp::PeekError>& p) {
      return p ? "the manifest" : std::to_string(static_cast<int>(p.error().step)) + " " +
                                      p.error().message;
    };
    fail("a peek from a file answers as the peek in memory: " + text(from_file) + " | " +
         text(peeked));
  }
  if (auto recent = qp::read_recent_project_info(folders().input); recent) {
    require(peeked.has_value(), "the recent-files reader reads only what the peek reads");
    fail(manifest_oracle::check(*peeked, false));
  } else {
    require(!recent.error().empty(), "a recent-files refusal has a message");
  }
  check_files({});

  {
    const quorvane::assets::AssetStore staged = quorvane::assets::new_asset_store();
    auto read = qp::read_project_archive(bytes, staged);
    check_agreement(qp::ArchivePeek::open_memory(bytes), read);
    if (read) {
      check_files(read->extracted_files);
      check_read(*read, peeked);
    } else {
      require(!read.error().empty(), "a refused read has a message");
      check_files({});
    }
  }
  qp::delete_all_extracted_files();
  check_files({});

#ifndef QV_FUZZ_REPLAY
  const size_t largest = largest_allocation.load(std::memory_order_relaxed);
  if (largest > (size_t{16} << 20)) {
    const uint64_t inflated = largest_inflated_entry(bytes);
    if (largest > (uint64_t{16} << 20) + 64 * inflated) {
      std::fprintf(stderr, "allocation of %zu bytes; no entry inflates to more than %llu\n",
                   largest, static_cast<unsigned long long>(inflated));
      require(false, "no allocation far beyond what the input really holds");
    }
  }
#endif
  return 0;
}
