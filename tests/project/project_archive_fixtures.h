/*
 * Builds test input in memory and inspects what the code under test leaves on disk. A list of
 * Entry values goes through make_zip, which feeds libzip from a byte vector or from a generated
 * run of zeros and returns the finished archive as bytes. The document helpers join JSON by plain
 * concatenation, so their arguments must already be valid JSON fragments. extraction_root points
 * extraction at one folder shared by the whole process; call it before reading an archive, so that
 * extracted files land where extracted_now looks for them.
 */
#pragma once
// Small archives and documents for the project archive tests: ZIP files assembled entry by
// entry with libzip (so a test can hold any name, method, attribute or damage), a tiny PNG,
// and project documents around a list of layer items.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "project/extracted_files.h"
#include "support/temp_dir.h"

namespace quorvane::testing::archive {

inline std::vector<uint8_t> tiny_png() {
  return {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
          0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72,
          0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
          0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x19, 0x60, 0x0c, 0x00, 0x47, 0xca, 0x07, 0xf9, 0x67, 0x59,
          0x6e, 0xb7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

inline std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string content_id(const std::vector<uint8_t>& bytes) {
  return quorvane::assets::asset_id_for_digest(bytes);
}

// Tests fill this by position, as in {name, bytes, true}, so the order of the members is part of
// the interface. A new member belongs at the end with a default.
struct Entry {
  std::string name;
  std::vector<uint8_t> bytes;
  bool deflate = false;
  std::optional<uint32_t> unix_mode;  // external attributes (mode << 16)
  bool encrypt = false;
  uint64_t zeros = 0;     // when not 0: this many zero bytes instead of `bytes`, never in memory
  bool raw_name = false;  // the name's bytes as they are, without the UTF-8 flag
};

// A source of `size` zero bytes, produced as libzip reads them.
inline zip_source_t* zero_source(zip_t* za, uint64_t size) {
  struct State {
    uint64_t size;
    uint64_t done = 0;
  };
  // This lives on the heap because libzip reads the source in zip_close, long after this function
  // has returned. The source owns it from here on, and the ZIP_SOURCE_FREE command deletes it.
  auto* state = new State{size};
  return zip_source_function(
      za,
      [](void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
        auto* s = static_cast<State*>(ud);
        switch (cmd) {
          case ZIP_SOURCE_OPEN:
            // Opening rewinds, so a source that is opened a second time yields all its zeros
            // again.
            s->done = 0;
            return 0;
          case ZIP_SOURCE_READ: {
            // The last read is short and the one after it returns 0, which libzip takes as the end
            // of the data. With size 10 and len 8 the reads return 8, 2 and 0.
            const uint64_t n = std::min<uint64_t>(len, s->size - s->done);
            std::memset(data, 0, n);
            s->done += n;
            return static_cast<zip_int64_t>(n);
          }
          case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            // Only fields flagged in valid count, so the size is the one thing this source
            // promises.
            st->valid = ZIP_STAT_SIZE;
            st->size = s->size;
            return sizeof(zip_stat_t);
          }
          case ZIP_SOURCE_FREE:
            delete s;
            return 0;
          case ZIP_SOURCE_CLOSE:
            return 0;
          case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
          default:
            return -1;
        }
      },
      state);
}

inline std::vector<uint8_t> make_zip(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This second reference keeps the
  // buffer alive so the result can be read back, and zip_source_free at the end releases it.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& e : entries) {
    // The final 0 means libzip borrows the bytes without copying or freeing them, so entries must
    // stay unchanged until zip_close.
    zip_source_t* src = e.zeros > 0 ? zero_source(za, e.zeros)
                                    : zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    const auto i = static_cast<zip_uint64_t>(
        zip_file_add(za, e.name.c_str(), src, e.raw_name ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_UTF_8));
    zip_set_file_compression(za, i, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // The upper 16 bits of the external attributes carry the Unix mode, so 0100644 (0x81A4)
    // becomes 0x81A40000.
    if (e.unix_mode) zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
    if (e.encrypt) zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret");
  }
  // Compression and encryption happen here, and only after this does the buffer hold an archive
  // and report its final size.
  zip_close(za);
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::vector<uint8_t> bytes(st.size);
  zip_source_open(out);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// A project document holding `items` (a JSON array) and `extra` members (",\"audio\":...").
inline std::string document(const std::string& items, const std::string& extra = "",
                            const std::string& primary = "") {
  const std::string media =
      primary.empty() ? R"({"type":"image","referenceType":"embedded","filename":"a.png",)"
                        R"("mimeType":"image/png","dimensions":{"width":2,"height":2}})"
                      : primary;
  // The text of extra follows the animation object directly, so it has to begin with its own
  // comma.
  return R"({"version":"1","id":"p","name":"demo","createdAt":"","updatedAt":"",)"
         R"("media":{"primary":)" +
         media + R"(},"canvas":{},"items":)" + items + R"(,"animation":{"enabled":false})" + extra +
         "}";
}

// The id goes between quotes without escaping, so it must hold no quote or backslash. The
// parameters go in as raw JSON.
inline std::string effect(const std::string& id, const std::string& parameters) {
  return R"({"kind":"effect","id":")" + id + R"(","type":"image","enabled":true,"parameters":)" +
         parameters + R"(,"order":0,"blendMode":null,"opacity":null})";
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The temp root of the extraction list for this test process (a fresh folder, mode 0700).
inline const std::filesystem::path& extraction_root() {
  // The statics are initialised in this order on the first call, so the folder exists before the
  // second one sets its mode and registers it. Later calls just return the same path.
  static TempDir dir;
  static const bool once = [] {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    project::set_extraction_temp_root_for_tests(dir.path());
    return true;
  }();
  (void)once;
  return dir.path();
}

// Every extracted file now in the extraction root (manifests not counted).
inline std::vector<std::filesystem::path> extracted_now() {
  // The order is whatever the directory iterator gives, so callers should not rely on it.
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(extraction_root())) {
    if (!e.is_regular_file()) continue;
    if (e.path().filename().string().starts_with(project::kExtractionManifestPrefix)) continue;
    out.push_back(e.path());
  }
  return out;
}

}  // namespace quorvane::testing::archive
