// deps: qv_commands_model_import
// libFuzzer target for the model import of glTF text and GLB: the document, its buffer and
// image URIs (data: URIs and sidecar files), the merged buffer, the image assets and the
// bundled model. An input that begins with "glTF" is a GLB; any other is glTF text, and a NUL
// byte in it ends the text: the bytes after it are the sidecar "side.bin" beside the model.
// Each process imports from a private folder of its own:
//   <root>/outside.bin             a file the model must never read
//   <root>/model/side.bin          the sidecar, rewritten for every input
//   <root>/model/sub/              an empty folder, so "sub/../side.bin" names the sidecar
//   <root>/model/outside-link.bin  a link to ../outside.bin
// Any bytes import or fail with a message, never a crash. A URI that reads a file reads the
// sidecar and nothing else. An imported model is stored with one buffer whose byteLength is the
// merged length of the buffers the document names, each from a multiple of 4; every buffer
// view points into it; every image names a stored asset.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "assets/asset_store.h"
#include "commands/assets/model_import.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/shallow_allocation_stacks.h"
#include "json/record.h"

namespace {

namespace fs = std::filesystem;
namespace qa = quorvane::assets;
namespace qj = quorvane::json;
using fuzz_checks::require;
using quorvane::commands::assets::resolve_gltf_uri;
using Value = qj::Value;

constexpr std::string_view kOutside = "bytes of a file beside the model folder, never read";

void write_bytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "the fuzz folder takes the sidecar");
}

// The process's folders, removed when the process ends.
struct Folders {
  fs::path root;
  fs::path model;
  Folders() {
    std::string pattern = (fs::temp_directory_path() / "qv-gltf-import-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a private folder is made");
    root = pattern;
    model = root / "model";
    fs::create_directories(model / "sub");
    write_bytes(root / "outside.bin",
                std::span(reinterpret_cast<const uint8_t*>(kOutside.data()), kOutside.size()));
    fs::create_symlink("../outside.bin", model / "outside-link.bin");
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Value* array_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

std::optional<std::string_view> uri_of(const Value& entry) {
  const Value* uri = member(entry, "uri");
  if (uri == nullptr || !uri->is_string()) return std::nullopt;
  return std::string_view(uri->get_ref<const std::string&>());
}

// Resolves `uri` as the import does; a file it reads is the sidecar.
std::optional<std::vector<uint8_t>> resolved(std::string_view uri, const fs::path& folder,
                                             std::span<const uint8_t> side) {
  auto r = resolve_gltf_uri(uri, folder);
  if (!r) {
    require(!r.error().empty(), "a URI refused has a message");
    return std::nullopt;
  }
  if (!uri.starts_with("data:")) {
    require(std::ranges::equal(r->bytes, side), "a URI that names a file reads the sidecar");
  }
  return std::move(r->bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders;
  const std::span<const uint8_t> input(data, size);
  const bool glb = std::string_view(reinterpret_cast<const char*>(data), size).starts_with("glTF");
  std::span<const uint8_t> model = input;
  std::span<const uint8_t> side;
  if (!glb) {
    const auto nul = std::ranges::find(input, uint8_t{0});
    if (nul != input.end()) {
      model = input.first(static_cast<size_t>(nul - input.begin()));
      side = input.subspan(model.size() + 1);
    }
  }
  write_bytes(folders.model / "side.bin", side);

  // Every URI the document names, resolved on its own: a file it reads is the sidecar, and the
  // buffers give the length the merged buffer must have.
  Value document;
  std::vector<uint8_t> bin;
  if (glb) {
    if (auto contents = quorvane::commands::assets::read_glb_container(model)) {
      document = std::move(contents->document);
      bin = std::move(contents->bin);
    }
  } else if (auto parsed = qj::parse(
                 std::string_view(reinterpret_cast<const char*>(model.data()), model.size()))) {
    document = std::move(*parsed);
  }
  bool every_uri_resolves = true;
  uint64_t merged = 0;
  const Value* buffers = array_member(document, "buffers");
  for (size_t i = 0; buffers != nullptr && i < buffers->size(); ++i) {
    merged = (merged + 3) / 4 * 4;
    if (auto uri = uri_of((*buffers)[i])) {
      auto bytes = resolved(*uri, folders.model, side);
      every_uri_resolves = every_uri_resolves && bytes.has_value();
      merged += bytes ? bytes->size() : 0;
    } else {
      merged += bin.size();
    }
  }
  if (buffers == nullptr || buffers->empty()) merged = bin.size();
  if (const Value* images = array_member(document, "images")) {
    for (const Value& image : *images) {
      if (auto uri = uri_of(image)) {
        every_uri_resolves = every_uri_resolves && resolved(*uri, folders.model, side).has_value();
      }
    }
  }

  const qa::AssetStore store = qa::new_asset_store();
  auto meta = quorvane::commands::assets::import_model_bytes(
      store, std::vector<uint8_t>(model.begin(), model.end()), glb ? "model.glb" : "model.gltf",
      folders.model);
  if (!meta) {
    require(!meta.error().empty(), "a refusal has a message");
    return 0;
  }
  require(every_uri_resolves, "every URI of an imported model resolves");

  // The stored model.
  auto stored = qa::asset_store_get(store, meta->assetId);
  require(stored.has_value(), "the imported model is stored");
  const std::vector<uint8_t>& bytes = *stored->bytes;
  Value out;
  std::vector<uint8_t> buffer;
  if (glb) {
    auto contents = quorvane::commands::assets::read_glb_container(bytes);
    require(contents.has_value(), "a bundled GLB reads");
    out = std::move(contents->document);
    buffer = std::move(contents->bin);
  } else {
    auto parsed =
        qj::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    require(parsed.has_value(), "a bundled glTF text reads");
    out = std::move(*parsed);
  }
  const Value* out_buffers = array_member(out, "buffers");
  require(out_buffers != nullptr && out_buffers->size() == 1, "a bundled model has one buffer");
  const Value* length = member((*out_buffers)[0], "byteLength");
  require(length != nullptr && length->is_number_unsigned() && length->get<uint64_t>() == merged,
          "the bundled buffer's byteLength is the merged length of the document's buffers");
  if (glb) {
    require(buffer.size() == (merged + 3) / 4 * 4, "the BIN chunk holds the merged buffer, padded");
  } else {
    auto uri = uri_of((*out_buffers)[0]);
    require(uri.has_value() && uri->starts_with("data:"), "a bundled buffer is a data URI");
    auto data_bytes = resolve_gltf_uri(*uri, std::nullopt);
    require(data_bytes.has_value() && data_bytes->bytes.size() == merged,
            "the bundled data URI holds the merged buffer");
  }
  if (const Value* views = array_member(out, "bufferViews")) {
    for (const Value& view : *views) {
      const Value* b = member(view, "buffer");
      require(b != nullptr && b->is_number_unsigned() && b->get<uint64_t>() == 0,
              "every buffer view points into the one buffer");
    }
  }
  if (const Value* images = array_member(out, "images")) {
    for (const Value& image : *images) {
      const Value* extras = member(image, "extras");
      const Value* id = extras != nullptr ? member(*extras, "quorvaneAssetId") : nullptr;
      require(id != nullptr && id->is_string() &&
                  qa::asset_store_get(store, id->get_ref<const std::string&>()).has_value(),
              "every image names a stored asset");
    }
  }
  const std::vector<std::string>& related = meta->relatedAssetIds;
  require(std::ranges::is_sorted(related) && std::ranges::adjacent_find(related) == related.end(),
          "related asset ids are sorted and unique");
  for (const std::string& id : related) {
    require(qa::asset_store_get(store, id).has_value(), "every related asset is stored");
  }
  const Value* materials = array_member(out, "materials");
  require(meta->modelMaterials.size() == (materials != nullptr ? materials->size() : 0),
          "one material entry per material");
  return 0;
}
