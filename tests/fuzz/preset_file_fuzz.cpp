// deps: qv_project
// max_len: 4096
// libFuzzer target for importing an effect preset file: any bytes are written to a real file
// and read as the import reads it (regular file, UTF-8, a leading byte order mark left out),
// then as the object shape {"presets": [...]} or a bare array of preset records. A refusal
// names the file; presets that read are written as an exported file and as the store's value
// and read back equal from both, and every preset reads the same from its compact answer text.
// Any JSON document reads as presets from its value (the store) exactly as from its text.
// Inputs stop at 4 KiB: a few presets with animations, tags and nested items fit whole.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unicode_text.h"
#include "commands/presets/effect_preset.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/shallow_allocation_stacks.h"
#include "project/project_stores.h"

namespace {

namespace qj = quorvane::json;
using quorvane::commands::presets::EffectPreset;
using fuzz_checks::require;

// One file per process in a folder of its own, rewritten for every input; the folder is
// removed at exit.
const std::filesystem::path& input_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qv-fuzz-preset-file-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

const std::string& input_path() {
  static const std::string path = [] {
    std::string made = (input_folder() / "presets.json").string();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(input_folder(), ec);
    });
    return made;
  }();
  return path;
}

bool write_file(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace project = quorvane::project;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = input_path();
  require(write_file(path, bytes), "the input file is written");

  auto text = project::read_preset_file_text(path);
  const bool utf8 = quorvane::base::is_valid_utf8(bytes);
  require(text.has_value() == utf8, "a file reads exactly when it is UTF-8");
  if (!text) {
    require(text.error() == "Failed to read " + path + ": stream did not contain valid UTF-8",
            "a file that is not UTF-8 is refused by name");
    return 0;
  }
  std::string_view expected = bytes;
  if (expected.starts_with(quorvane::base::kUtf8ByteOrderMark))
    expected.remove_prefix(quorvane::base::kUtf8ByteOrderMark.size());
  require(*text == expected, "the text is the file without its byte order mark");

  // The store reads a JSON value, the import reads text: the same document (written from its
  // value, so no member is given twice) reads as the same presets from both, or fails in both.
  if (auto value = qj::parse(*text)) {
    const std::string written = qj::to_text(*value);
    auto from_text = qj::from_text<std::vector<EffectPreset>>(written);
    auto from_value = qj::from_value<std::vector<EffectPreset>>(*value);
    require(from_text.has_value() == from_value.has_value() &&
                (!from_text || *from_text == *from_value),
            "a preset list reads the same from its value as from its text");
    auto file_text = qj::from_text<project::BuiltinFileOf<EffectPreset>>(written);
    auto file_value = qj::from_value<project::BuiltinFileOf<EffectPreset>>(*value);
    require(file_text.has_value() == file_value.has_value() &&
                (!file_text || *file_text == *file_value),
            "a preset file reads the same from its value as from its text");
  }

  auto presets = project::presets_from_file_text<EffectPreset>(path, *text);
  if (!presets) {
    const std::string prefix =
        "Failed to parse " + path + ": not a preset array or {\"presets\": [...]}: ";
    require(presets.error().starts_with(prefix) && presets.error().size() > prefix.size(),
            "a refusal names the file and says why");
    return 0;
  }
  // Whatever reads as presets also reads as a file of JSON values (not always as many: a bare
  // array whose first element is a preset given by position reads there as the object shape).
  require(project::presets_from_file_text<qj::Value>(path, *text).has_value(),
          "the presets read as JSON values");

  // The exported file (an indented bare array) and the object shape read back equal.
  const std::string exported = qj::to_text(*presets, qj::Layout::indented);
  auto again = project::presets_from_file_text<EffectPreset>(path, exported);
  require(again && *again == *presets, "an exported file reads back the same presets");
  const std::string object = "{\"presets\": " + qj::to_text(*presets) + "}";
  auto from_object = project::presets_from_file_text<EffectPreset>(path, object);
  require(from_object && *from_object == *presets, "the object shape reads back the same");

  // The store keeps the list as a JSON value.
  auto stored = qj::from_value<std::vector<EffectPreset>>(qj::to_value(*presets));
  require(stored && *stored == *presets, "the stored list reads back the same presets");

  for (const EffectPreset& p : *presets) {
    auto one = qj::from_text<EffectPreset>(qj::to_text(p));
    require(one && *one == p, "a preset's answer text reads back the same preset");
  }
  return 0;
}
