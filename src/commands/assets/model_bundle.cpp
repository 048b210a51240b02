// glTF and GLB bundling: one merged buffer, image assets, material texture ids.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "base/unicode_text.h"
#include "commands/assets/asset_commands.h"
#include "commands/assets/model_import.h"
#include "image/image_state.h"
#include "image/svg_document.h"
#include "json/record.h"
#include "pixel/blend.h"

namespace quorvane::commands::assets {

namespace qj = quorvane::json;
using json::Value;

namespace {

// Little-endian, as GLB requires. The caller must have checked that four bytes exist at `at`.
uint32_t read_u32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// Writes the low 32 bits in little-endian order and drops the rest, so write_bundled_glb checks
// its sizes before calling this.
void put_u32(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A JSON number written as a non-negative integer, or none.
std::optional<uint64_t> index_of(const Value* v) {
  // Negative numbers, fractions and strings give none, so a malformed index is handled like an
  // absent one and the caller picks the default or the error.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

// Accepts null and passes it on, so lookups can be nested without a check at each level. The
// result points into the document and holds only while that object is not restructured.
const Value* member(const Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Null-tolerant like member(). An index past the end also gives null, which lets indexes from the
// model be used here unchecked.
const Value* element(const Value* array, uint64_t i) {
  if (array == nullptr || !array->is_array() || i >= array->size()) return nullptr;
  return &(*array)[static_cast<size_t>(i)];
}

// The view borrows the string inside the document; nothing is copied, so the member must not be
// replaced while the view is in use.
std::optional<std::string_view> string_member(const Value* object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// Clamps instead of wrapping. A huge byteOffset plus a buffer offset then stays huge and fails the
// later range check, where a wrapped sum could land on a small, valid-looking position.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The array at `key`, or none when absent or not an array.
Value* array_member(Value& document, std::string_view key) {
  if (!document.is_object()) return nullptr;
  auto it = document.find(key);
  return it != document.end() && it->is_array() ? &*it : nullptr;
}

// The entry as an object that can take written members (null becomes an empty object).
std::expected<Value*, std::string> writable_entry(Value& entry, std::string_view what,
                                                  size_t i) {
  if (entry.is_null()) entry = Value::object();
  if (!entry.is_object()) {
    return std::unexpected("GLTF " + std::string(what) + " " + std::to_string(i) +
                           " is not an object");
  }
  return &entry;
}

// The entry must already be an object or null. Indexing creates a missing `extras` as null, which
// then becomes an empty object; existing members are kept, and an `extras` of another type is an
// error rather than being overwritten.
std::expected<Value*, std::string> writable_extras(Value& entry, std::string_view what,
                                                   size_t i) {
  Value& extras = entry["extras"];
  if (extras.is_null()) extras = Value::object();
  if (!extras.is_object()) {
    return std::unexpected("GLTF " + std::string(what) + " " + std::to_string(i) +
                           " has extras that are not an object");
  }
  return &extras;
}

// A missing name, one that is not a string and one made only of whitespace all count as blank.
// When this returns false, the pointer is non-null and holds a string, which the callers rely on.
bool is_blank_name(const Value* name) {
  return name == nullptr || !name->is_string() ||
         base::trim_unicode_whitespace(name->get_ref<const std::string&>()).empty();
}

// Turns an exception thrown while serializing into an error value, so that callers have a single
// failure path.
std::expected<std::string, std::string> write_compact(const Value& document) {
  try {
    return qj::to_text(document);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Couldn't serialize bundled GLTF: ") + e.what());
  }
}

// An absent or unlisted media type falls back to "png". The result only goes into generated image
// names.
std::string image_extension(std::optional<std::string_view> media) {
  if (media == "image/jpeg") return "jpg";
  if (media == "image/webp") return "webp";
  return "png";
}

// Builds one texture from two stored images: red from the occlusion image, green (roughness) and
// blue (metallic) from the other, which are the channels glTF assigns to them. The result is
// stored as a new asset and its id returned.
std::expected<std::string, std::string> pack_orm_texture(const quorvane::assets::AssetStore& store,
                                                         const std::string& occlusion_id,
                                                         const std::string& mr_id) {
  quorvane::assets::SharedImage occlusion = get_decoded_asset_image(store, occlusion_id);
  if (!occlusion) return std::unexpected(std::string("Couldn't decode GLTF occlusion texture"));
  quorvane::assets::SharedImage mr = get_decoded_asset_image(store, mr_id);
  if (!mr) return std::unexpected(std::string("Couldn't decode GLTF metallic-roughness texture"));
  // Each side takes the larger value, so neither image loses resolution: 512x512 with 1024x256
  // gives 1024x512, and both are then resampled.
  const uint32_t w = std::max(occlusion->width, mr->width);
  const uint32_t h = std::max(occlusion->height, mr->height);
  // Two long thin textures would otherwise ask for a frame of gigabytes.
  if (auto ok = image::validate_image_dimensions(w, h, "Packed ORM texture"); !ok) {
    return std::unexpected("Couldn't pack GLTF ORM texture: " + ok.error());
  }
  auto fitted = [&](const image::RgbaFrame& image) {
    if (image.width == w && image.height == h) return image.pixels;
    return pixel::resize_lanczos3(image.pixels, image.width, image.height, w, h);
  };
  const std::vector<uint8_t> o = fitted(*occlusion);
  const std::vector<uint8_t> m = fitted(*mr);
  const size_t len = size_t{w} * h * 4;
  // The loop below reads both buffers up to len without further checks, so a short one must stop
  // here.
  if (o.size() < len || m.size() < len) {
    return std::unexpected(std::string("Couldn't pack GLTF ORM texture: resampled size mismatch"));
  }
  std::vector<uint8_t> packed(len);
  for (size_t p = 0; p < len; p += 4) {
    packed[p] = o[p];
    packed[p + 1] = m[p + 1];
    packed[p + 2] = m[p + 2];
    // Opaque alpha, whatever alpha the source images had.
    packed[p + 3] = 255;
  }
  auto png = encode_rgba_png(packed, w, h);
  if (!png) return std::unexpected("Couldn't pack GLTF ORM texture: " + png.error());
  auto meta = quorvane::assets::store_asset_bytes(store, std::move(*png), "gltf-orm.png");
  if (!meta) return std::unexpected(std::move(meta.error()));
  return meta->assetId;
}

}  // namespace

// Walks the chunks after the 12-byte header. JSON chunks are parsed, BIN chunks are joined in
// order and other types are skipped. A container without a JSON chunk is an error; one without BIN
// data just leaves `bin` empty.
std::expected<GlbContents, std::string> read_glb_container(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "glTF", 4) != 0) {
    return std::unexpected(std::string("Invalid GLB header"));
  }
  const uint32_t version = read_u32(bytes, 4);
  if (version != 2) {
    return std::unexpected("Unsupported GLB version " + std::to_string(version) +
                           "; GLTF 2.0 is required");
  }
  const uint64_t total = read_u32(bytes, 8);
  // The declared length bounds everything below; bytes after it are ignored.
  if (total > bytes.size()) return std::unexpected(std::string("Truncated GLB payload"));
  GlbContents out;
  bool have_json = false;
  uint64_t at = 12;
  // Testing total >= at first keeps the unsigned subtraction from wrapping, for instance when the
  // header declares a total below 12. Fewer than 8 leftover bytes cannot hold a chunk header and
  // end the walk.
  while (total >= at && total - at >= 8) {
    const uint64_t len = read_u32(bytes, at);
    const uint32_t type = read_u32(bytes, at + 4);
    const uint64_t start = at + 8;
    // The loop condition guarantees start <= total, so comparing against the difference cannot
    // wrap.
    if (len > total - start) return std::unexpected(std::string("Truncated GLB chunk"));
    const auto data = bytes.subspan(static_cast<size_t>(start), static_cast<size_t>(len));
    if (type == 0x4E4F534Au) {  // "JSON"
      auto parsed = qj::parse(
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      if (!parsed) return std::unexpected("Couldn't read GLB JSON: " + parsed.error());
      // If there are several JSON chunks, the last one wins.
      out.document = std::move(*parsed);
      have_json = true;
    } else if (type == 0x004E4942u) {  // "BIN\0"
      out.bin.insert(out.bin.end(), data.begin(), data.end());
    }
    at = start + len;
  }
  if (!have_json) return std::unexpected(std::string("GLB is missing its JSON chunk"));
  return out;
}

// Gives one entry per array position, even for malformed materials, so the index in each entry
// matches the model's own. Blank names are numbered from 1: index 0 becomes "Material 1".
std::vector<ModelMaterialMeta> collect_model_materials(const Value* materials) {
  std::vector<ModelMaterialMeta> out;
  if (materials == nullptr || !materials->is_array()) return out;
  for (size_t i = 0; i < materials->size(); ++i) {
    const Value* name = member(&(*materials)[i], "name");
    out.push_back({static_cast<uint32_t>(i), is_blank_name(name)
                                                 ? "Material " + std::to_string(i + 1)
                                                 : name->get<std::string>()});
  }
  return out;
}

// An animation's duration is the largest first `max` value among the accessors its samplers name
// as input, which in glTF hold the key times. Samplers ending at 1.5 and 2.25 give 2.25. Nothing
// is read from the buffers, so missing or malformed accessors simply do not count.
std::vector<ModelAnimationMeta> collect_model_animations(const Value& document) {
  std::vector<ModelAnimationMeta> out;
  const Value* accessors = member(&document, "accessors");
  const Value* animations = member(&document, "animations");
  if (animations == nullptr || !animations->is_array()) return out;
  for (size_t i = 0; i < animations->size(); ++i) {
    const Value& animation = (*animations)[i];
    double duration = 0;
    if (const Value* samplers = member(&animation, "samplers");
        samplers != nullptr && samplers->is_array()) {
      for (const Value& sampler : *samplers) {
        auto input = index_of(member(&sampler, "input"));
        if (!input) continue;
        const Value* max = member(element(accessors, *input), "max");
        // Input accessors hold scalars, so only the first element of `max` matters.
        if (max == nullptr || !max->is_array() || max->empty() || !(*max)[0].is_number()) continue;
        const double v = (*max)[0].get<double>();
        if (!std::isnan(v)) duration = std::max(duration, v);
      }
    }
    float narrowed = static_cast<float>(duration);
    // Written as a negated comparison so that a NaN would also become 0.
    if (!(narrowed > 0)) narrowed = 0;
    const Value* name = member(&animation, "name");
    out.push_back({static_cast<uint32_t>(i),
                   is_blank_name(name) ? "Animation " + std::to_string(i + 1)
                                       : name->get<std::string>(),
                   narrowed});
  }
  return out;
}

// Lays out the 12-byte header, the JSON chunk and the BIN chunk, padding both chunks to 4 bytes as
// GLB demands. With 21 bytes of JSON and a 5-byte buffer the chunks take 24 and 8 bytes and the
// total is 12 + 8 + 24 + 8 + 8 = 60. The BIN chunk is written even when the buffer is empty.
std::expected<std::vector<uint8_t>, std::string> write_bundled_glb(
    const Value& document, std::span<const uint8_t> merged_buffer) {
  auto text = write_compact(document);
  if (!text) return std::unexpected(std::move(text.error()));
  const uint64_t json_len = (uint64_t{text->size()} + 3) / 4 * 4;
  const uint64_t bin_len = (uint64_t{merged_buffer.size()} + 3) / 4 * 4;
  const uint64_t total = 12 + 8 + json_len + 8 + bin_len;  // sizes held in memory cannot wrap
  constexpr uint64_t kLimit = uint64_t{1} << 32;
  // The length fields have 32 bits; a larger size would be cut off silently by put_u32.
  if (json_len >= kLimit || bin_len >= kLimit || total >= kLimit) {
    return std::unexpected(std::string("Bundled GLB exceeds the 4 GiB container limit"));
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  put_u32(out, 2);
  put_u32(out, total);
  put_u32(out, json_len);
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), text->begin(), text->end());
  // JSON is padded with spaces, which parsers ignore, while the binary chunk below is padded with
  // zeros.
  out.resize(out.size() + (json_len - text->size()), 0x20);
  put_u32(out, bin_len);
  out.insert(out.end(), {'B', 'I', 'N', 0});
  out.insert(out.end(), merged_buffer.begin(), merged_buffer.end());
  out.resize(out.size() + (bin_len - merged_buffer.size()), 0);
  return out;
}

// The steps depend on each other: buffers are merged first, then views are moved into the merged
// buffer, images are read through the moved views, and materials look up the ids those images
// received. The `buffers` array is replaced last, once its URIs have been read. An error part way
// returns no model, but images stored by then are not removed here.
std::expected<BundledModel, std::string> bundle_gltf_asset(
    const quorvane::assets::AssetStore& store, std::span<const uint8_t> bytes,
    std::string_view filename, const std::optional<std::filesystem::path>& model_folder,
    uint64_t limit) {
  const std::string too_large = "Bundled GLTF would be larger than " + std::to_string(limit) +
                                " bytes, the most a project can store";
  std::string lower(filename);
  // Lowers ASCII letters only, so the result does not depend on the locale.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  const bool glb = lower.ends_with(".glb");
  Value document;
  std::vector<uint8_t> bin;
  if (glb) {
    auto contents = read_glb_container(bytes);
    if (!contents) return std::unexpected(std::move(contents.error()));
    document = std::move(contents->document);
    bin = std::move(contents->bin);
  } else {
    auto parsed =
        qj::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) return std::unexpected("Couldn't read GLTF JSON: " + parsed.error());
    document = std::move(*parsed);
  }
  {
    // Checks the major version only, so "2.0" and "2.1" both pass. A document that is not an
    // object has no version and fails here too.
    const Value* version = member(member(&document, "asset"), "version");
    if (version == nullptr || !version->is_string() ||
        !version->get_ref<const std::string&>().starts_with('2')) {
      return std::unexpected(std::string("GLTF 2.0 is required"));
    }
  }

  // Buffers, each at a multiple of 4 in the merged buffer.
  std::vector<uint8_t> merged;
  // offsets[i] is where buffer i starts in `merged`. Buffers of 10 and 6 bytes start at 0 and 12,
  // with two zero bytes between them.
  std::vector<uint64_t> offsets;
  const Value* buffers = array_member(document, "buffers");
  const size_t buffer_count = buffers ? buffers->size() : 0;
  for (size_t i = 0; i < buffer_count; ++i) {
    merged.resize((merged.size() + 3) / 4 * 4, 0);
    offsets.push_back(merged.size());
    if (auto uri = string_member(&(*buffers)[i], "uri")) {
      auto resolved = resolve_gltf_uri(*uri, model_folder);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      // Many buffers can name one large sidecar; each would add a copy of it.
      if (merged.size() > limit || resolved->bytes.size() > limit - merged.size()) {
        return std::unexpected(too_large);
      }
      merged.insert(merged.end(), resolved->bytes.begin(), resolved->bytes.end());
    } else if (i == 0 && !bin.empty()) {
      // In glTF only the first buffer may leave out its URI to mean the BIN chunk. Any other
      // buffer without a URI is refused below.
      merged.insert(merged.end(), bin.begin(), bin.end());
    } else {
      return std::unexpected("GLTF buffer " + std::to_string(i) +
                             " has no embedded or external payload");
    }
  }
  // A GLB can carry BIN data without declaring a buffer. It is then treated as buffer 0, so views
  // that refer to it still resolve.
  if (buffer_count == 0 && !bin.empty()) {
    merged = std::move(bin);
    offsets.push_back(0);
  }
  bin = {};

  if (Value* views = array_member(document, "bufferViews")) {
    for (size_t i = 0; i < views->size(); ++i) {
      auto view = writable_entry((*views)[i], "bufferView", i);
      if (!view) return std::unexpected(std::move(view.error()));
      // A missing or malformed index counts as buffer 0. With no buffers at all, even that is
      // refused by the next check.
      const uint64_t buffer = index_of(member(*view, "buffer")).value_or(0);
      if (buffer >= offsets.size()) {
        return std::unexpected("GLTF bufferView references missing buffer " +
                               std::to_string(buffer));
      }
      // The view's own offset is shifted by the start of its buffer: byteOffset 8 in a buffer
      // placed at 12 becomes 20. All views then name buffer 0.
      const uint64_t offset = index_of(member(*view, "byteOffset")).value_or(0);
      (**view)["buffer"] = 0;
      (**view)["byteOffset"] = saturating_add(offset, offsets[static_cast<size_t>(buffer)]);
    }
  }

  // Images, each stored as an asset of its own.
  BundledModel out;
  // Runs parallel to `images`: each image adds exactly one id, reused or new, because the texture
  // lookup and the extras loop index it by image position.
  std::vector<std::string> image_ids;
  if (Value* images = array_member(document, "images")) {
    // Read after the rewrite above, so the offsets taken from these views are already positions in
    // `merged`.
    const Value* views = array_member(document, "bufferViews");
    const uint64_t view_count = views ? views->size() : 0;
    // An image named again (by the same URI, the same range of a view, or with the same bytes)
    // is the one stored already: stored anew it would be read and decoded through again, so a
    // small model listing one large texture thousands of times held its import for hours.
    std::map<std::string, std::string> id_by_source;
    // Catches equal bytes that arrive by different routes, such as a data URI and a buffer view.
    std::map<std::string, std::string> id_by_content;
    // On a hit, appends the known id for the current image and returns true, so the caller must go
    // on to the next image without adding another.
    auto reuse = [&](const std::map<std::string, std::string>& ids, const std::string& key) {
      auto it = ids.find(key);
      if (it == ids.end()) return false;
      image_ids.push_back(it->second);
      return true;
    };
    for (size_t i = 0; i < images->size(); ++i) {
      const Value& image = (*images)[i];
      const std::string label = "GLTF image " + std::to_string(i);
      std::optional<std::string_view> media = string_member(&image, "mimeType");
      std::optional<std::string> name;
      std::vector<uint8_t> data;
      std::string source;
      if (auto uri = string_member(&image, "uri")) {
        // A data URI is not looked up by its text: each one is written out in the model.
        if (!uri->starts_with("data:")) source = "uri " + std::string(*uri);
        if (!source.empty() && reuse(id_by_source, source)) continue;
        auto resolved = resolve_gltf_uri(*uri, model_folder);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        data = std::move(resolved->bytes);
        if (!uri->starts_with("data:")) {
          // Keeps the last path component, split at either kind of slash: "tex/wood.png" becomes
          // "wood.png".
          const size_t slash = uri->find_last_of("/\\");
          name = std::string(slash == std::string_view::npos ? *uri : uri->substr(slash + 1));
        } else if (!media && resolved->media_type) {
          name = "gltf-image-" + std::to_string(i) + "." + image_extension(*resolved->media_type);
        }
      } else {
        // An image without a URI string must name a view; an entry that is not an object has
        // neither and is refused here.
        auto view_index = index_of(member(&image, "bufferView"));
        if (!view_index) return std::unexpected(label + " has no URI or bufferView");
        if (*view_index >= view_count) return std::unexpected(label + " references a missing bufferView");
        const Value* view = element(views, *view_index);
        const uint64_t start = index_of(member(view, "byteOffset")).value_or(0);
        // A missing byteLength counts as 0. The saturated sum is never below start, so the check
        // on end alone covers both bounds.
        const uint64_t end = saturating_add(start, index_of(member(view, "byteLength")).value_or(0));
        if (end > merged.size()) return std::unexpected(label + " is outside its buffer");
        // Keyed by the resolved range rather than the view index, so two views over the same bytes
        // match. The "view " and "uri " prefixes keep the two kinds of key apart.
        source = "view " + std::to_string(start) + " " + std::to_string(end);
        if (reuse(id_by_source, source)) continue;
        // Copied rather than moved, since the whole merged buffer still goes into the bundled
        // model.
        data.assign(merged.begin() + static_cast<ptrdiff_t>(start),
                    merged.begin() + static_cast<ptrdiff_t>(end));
      }
      if (!name) name = "gltf-image-" + std::to_string(i) + "." + image_extension(media);
      // The name only decides whether the bytes are read as SVG.
      const std::string content = quorvane::assets::asset_id_for_digest(data) +
                                  (image::sniff_image_kind(data, *name) ? " svg" : "");
      if (reuse(id_by_content, content)) {
        // reuse() has just appended the id, so back() is the one for this image. Recording it
        // under the source lets a later image with the same URI or range skip the read.
        if (!source.empty()) id_by_source.emplace(std::move(source), image_ids.back());
        continue;
      }
      auto meta = quorvane::assets::store_asset_bytes(store, std::move(data), std::move(*name));
      if (!meta) return std::unexpected(std::move(meta.error()));
      image_ids.push_back(meta->assetId);
      // Only newly stored images are listed; a reused one is there already.
      out.related_asset_ids.push_back(meta->assetId);
      if (!source.empty()) id_by_source.emplace(std::move(source), meta->assetId);
      id_by_content.emplace(content, meta->assetId);
    }
    for (size_t i = 0; i < images->size(); ++i) {
      // Every image is an object by now: the others were refused above.
      auto extras = writable_extras((*images)[i], "image", i);
      if (!extras) return std::unexpected(std::move(extras.error()));
      (**extras)["quorvaneAssetId"] = image_ids[i];
    }
  }

  // Material texture ids.
  if (Value* materials = array_member(document, "materials")) {
    // An absent `textures` array becomes an empty one, so every lookup below gives no id instead
    // of needing its own check.
    const Value textures = [&] {
      const Value* t = array_member(document, "textures");
      return t ? *t : Value::array();
    }();
    // Follows a material's texture reference through two indexes: info.index selects a texture,
    // and its `source` selects the image whose asset id is returned. A break anywhere on the way
    // gives none, not an error.
    auto texture_id = [&](const Value* info) -> std::optional<std::string> {
      auto index = index_of(member(info, "index"));
      if (!index) return std::nullopt;
      auto source = index_of(member(element(&textures, *index), "source"));
      if (!source || *source >= image_ids.size()) return std::nullopt;
      return image_ids[static_cast<size_t>(*source)];
    };
    // An absent texture is written as null, so all four keys are present for every material.
    auto id_value = [](const std::optional<std::string>& id) {
      return id ? Value(*id) : Value(nullptr);
    };
    // Materials that share their occlusion and metallic-roughness images share one packed image:
    // packed anew for each, two small images resampled to a large frame cost seconds a material.
    std::map<std::pair<std::string, std::string>, std::string> packed_by_pair;
    for (size_t i = 0; i < materials->size(); ++i) {
      auto material = writable_entry((*materials)[i], "material", i);
      if (!material) return std::unexpected(std::move(material.error()));
      const Value* pbr = member(*material, "pbrMetallicRoughness");
      const auto base = texture_id(member(pbr, "baseColorTexture"));
      const auto normal = texture_id(member(*material, "normalTexture"));
      const auto mr = texture_id(member(pbr, "metallicRoughnessTexture"));
      const auto occlusion = texture_id(member(*material, "occlusionTexture"));
      const auto emissive = texture_id(member(*material, "emissiveTexture"));
      std::optional<std::string> orm;
      // Packing happens only when two different images are involved. With one missing, the other
      // is used as it is; when both ids are equal, the image already combines the channels; with
      // neither, the result stays empty.
      if (!occlusion) {
        orm = mr;
      } else if (!mr || *mr == *occlusion) {
        orm = occlusion;
      } else if (auto it = packed_by_pair.find({*occlusion, *mr}); it != packed_by_pair.end()) {
        orm = it->second;
      } else {
        auto packed = pack_orm_texture(store, *occlusion, *mr);
        if (!packed) return std::unexpected(std::move(packed.error()));
        out.related_asset_ids.push_back(*packed);
        // The key is ordered, occlusion first, because swapping the two images would give
        // different channels.
        packed_by_pair.emplace(std::pair{*occlusion, *mr}, *packed);
        orm = std::move(*packed);
      }
      auto extras = writable_extras(**material, "material", i);
      if (!extras) return std::unexpected(std::move(extras.error()));
      (**extras)["quorvane"] = Value{{"baseColorAssetId", id_value(base)},
                                     {"emissiveAssetId", id_value(emissive)},
                                     {"normalAssetId", id_value(normal)},
                                     {"ormAssetId", id_value(orm)}};
    }
  }

  // unique() only drops neighbouring duplicates, so the ids must be sorted first.
  std::ranges::sort(out.related_asset_ids);
  out.related_asset_ids.erase(std::ranges::unique(out.related_asset_ids).begin(),
                              out.related_asset_ids.end());
  out.materials = collect_model_materials(member(&document, "materials"));
  out.animations = collect_model_animations(document);

  if (!document.is_object()) return std::unexpected(std::string("GLTF 2.0 is required"));
  // The text form carries the buffer as base64, a third larger.
  if (!glb && (merged.size() + 2) / 3 * 4 > limit) return std::unexpected(too_large);
  if (glb) {
    // Records the unpadded size; the BIN chunk itself may be up to 3 bytes longer, which GLB
    // allows.
    document["buffers"] = Value::array({Value{{"byteLength", merged.size()}}});
    auto written = write_bundled_glb(document, merged);
    if (!written) return std::unexpected(std::move(written.error()));
    out.bytes = std::move(*written);
  } else {
    // The merged data is embedded as a data URI, so the text form needs no sidecar: 10 merged
    // bytes become 16 base64 characters.
    document["buffers"] = Value::array(
        {Value{{"byteLength", merged.size()},
               {"uri", "data:application/octet-stream;base64," + base64_encode(merged)}}});
    auto text = write_compact(document);
    if (!text) return std::unexpected(std::move(text.error()));
    out.bytes.assign(text->begin(), text->end());
  }
  // The earlier checks cover buffer data only; this one also counts the JSON and the container
  // overhead.
  if (out.bytes.size() > limit) return std::unexpected(too_large);
  return out;
}

}  // namespace quorvane::commands::assets
