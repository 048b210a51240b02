/*
 * Lists the names of an open archive's entries by walking them by index and opening each one
 * briefly, so one entry the library can't open fails the whole listing. A raw name is kept when it
 * passes a strict UTF-8 check and is otherwise fetched again in translated form. The first failure
 * discards the names gathered so far.
 */
#include "shell/archive_names.h"

#include <zip.h>

#include <string_view>

namespace quorvane::shell {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string fails here, before the loop could read past it.
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // The byte pattern alone doesn't rule these out: ED A0 80 is well shaped but decodes to the
    // surrogate 0xD800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string library_error(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> archive_entry_names(::zip* archive) {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Opening the entry checks its local header and method; no data is read.
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (entry == nullptr)
      return std::unexpected("zip: open entry " + std::to_string(i) + ": " +
                             library_error(archive));
    // Closed before the name is looked at, so the error returns below leave no entry open.
    zip_fclose(entry);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr)
      return std::unexpected("zip: invalid entry name at index " + std::to_string(i) + ": " +
                             library_error(archive));
    if (valid_utf8(raw)) {
      names.emplace_back(raw);
      continue;
    }
    // Not UTF-8: the library translates the name from code page 437.
    const char* translated = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (translated == nullptr || !valid_utf8(translated))
      return std::unexpected("zip: invalid entry name at index " + std::to_string(i) + ": " +
                             library_error(archive));
    names.emplace_back(translated);
  }
  return names;
}

}  // namespace quorvane::shell
