/*
 * Turns the library's file listing for one model into a checked download plan, or into the list of
 * resolutions it can be had in. `plan_model_download` puts the main file first and the included
 * files after it, passing each through `parse_model_file_entry`; one bad entry fails the whole
 * plan. `stock_model_variants` fetches the listing and tries that same planning for each known
 * resolution, so a variant is offered only if its plan holds.
 */
#include "commands/stock_models/model_packages.h"

#include <algorithm>
#include <cctype>

#include "commands/stock_models/model_download.h"

namespace quorvane::commands::stock_models {
namespace {

constexpr std::string_view kMissingUrl = "Missing model URL.";
constexpr std::string_view kInvalidUrl = "Invalid model URL.";
constexpr std::string_view kTooBig = "Model file exceeds the download limit.";
constexpr std::string_view kMissingChecksum = "Missing model checksum.";
constexpr std::string_view kUnsafe = "Unsafe model file path or URL.";
constexpr std::string_view kUnsupportedResolution = "Unsupported texture resolution.";
constexpr std::string_view kDuplicatePath = "Duplicate model path.";
constexpr std::string_view kTooManyFiles = "Too many model files.";
constexpr std::string_view kPackageTooBig = "Model package exceeds 512 MiB.";
constexpr std::string_view kInvalidModelId = "Invalid model id.";
constexpr std::string_view kGltfPath = "model.gltf";

// Passes null through, so lookups can be nested: a missing or non-object level anywhere in the
// chain ends as null.
const json::Value* member(const json::Value* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

bool is_md5_text(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  // Hex digits of either case pass and the text is stored unchanged, so code comparing checksums
  // has to allow for both cases.
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// 1 to 240 bytes, no "%", ":" or backslash, "/"-separated segments that are non-empty, not
// "." or "..", and do not end with a space or ".".
bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 240) return false;
  if (path.find_first_of("%:\\") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Emptiness is tested first because `back()` needs a character. It also rejects a leading,
    // doubled or trailing slash: "a/" leaves an empty second segment.
    if (segment.empty() || segment == "." || segment == ".." || segment.back() == ' ' ||
        segment.back() == '.')
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

uint64_t plan_total_bytes(const ModelDownloadPlan& plan) {
  // `plan_model_download` caps each file's size and the number of files before it sums, which
  // bounds the total.
  uint64_t total = 0;
  for (const auto& file : plan) total += file.size;
  return total;
}

// The checks run in a fixed order and the first failure picks the error text. `path` comes from
// the caller and is judged here together with the URL.
std::expected<ModelFileEntry, std::string> parse_model_file_entry(
    std::string_view path, const json::Value& value, const ModelLibrarySettings& library) {
  const json::Value* url_text = member(&value, "url");
  if (url_text == nullptr || !url_text->is_string()) return std::unexpected(std::string(kMissingUrl));
  auto url = parse_absolute_url(url_text->get_ref<const std::string&>());
  if (!url) return std::unexpected(std::string(kInvalidUrl));
  const json::Value* size = member(&value, "size");
  // Integers only; a value built in memory may hold a positive integer as signed.
  const uint64_t bytes = size == nullptr || !size->is_number_integer() ? 0
                         : size->is_number_unsigned()                  ? size->get<uint64_t>()
                         : size->get<int64_t>() > 0 ? static_cast<uint64_t>(size->get<int64_t>())
                                                    : 0;
  // Zero stands for a size that is absent, not an integer or negative, so all of these share the
  // error for a file that is too big.
  if (bytes == 0 || bytes > kMaxModelPackageBytes) return std::unexpected(std::string(kTooBig));
  const json::Value* md5 = member(&value, "md5");
  if (!is_md5_text(md5)) return std::unexpected(std::string(kMissingChecksum));
  // `is_allowed_model_url` also accepts the API host, which is right for redirects; the extra host
  // test ties the listed URL to the file host.
  if (!is_safe_relative_path(path) || !is_allowed_model_url(*url, library) ||
      url->host != library.file_host)
    return std::unexpected(std::string(kUnsafe));
  return ModelFileEntry{.path = std::string(path),
                        .url = std::move(*url),
                        .md5 = md5->get<std::string>(),
                        .size = bytes};
}

std::expected<ModelDownloadPlan, std::string> plan_model_download(
    const json::Value& listing, std::string_view resolution, const ModelLibrarySettings& library) {
  // Only resolutions from the fixed list are looked up, so a caller's text never reaches the
  // listing as an arbitrary key.
  if (std::find(std::begin(kModelResolutions), std::end(kModelResolutions), resolution) ==
      std::end(kModelResolutions))
    return std::unexpected(std::string(kUnsupportedResolution));
  const std::string key(resolution);
  // The path is "gltf", then the resolution, then "gltf" again; the innermost object describes the
  // main file and carries `include`.
  const json::Value* gltf = member(member(member(&listing, "gltf"), key.c_str()), "gltf");
  // Stands in for a missing main entry, so that case takes the normal route and fails with the
  // missing-URL error.
  static const json::Value null_value;
  auto main = parse_model_file_entry(kGltfPath, gltf ? *gltf : null_value, library);
  if (!main) return std::unexpected(std::move(main.error()));
  ModelDownloadPlan plan{std::move(*main)};
  if (const json::Value* include = member(gltf, "include"); include && include->is_object()) {
    // Counted before any entry is parsed, so an oversized listing is turned down without walking
    // it.
    if (include->size() > kMaxIncludedModelFiles) return std::unexpected(std::string(kTooManyFiles));
    for (const auto& [name, entry] : include->items()) {
      // Names within one JSON object are distinct, so the main file's fixed path is the only one
      // an included file can repeat.
      if (name == kGltfPath) return std::unexpected(std::string(kDuplicatePath));
      auto file = parse_model_file_entry(name, entry, library);
      if (!file) return std::unexpected(std::move(file.error()));
      plan.push_back(std::move(*file));
    }
  }
  // Files that pass one by one can still be too much together: under a 512 MiB limit, two of 300
  // MiB each fail only here.
  if (plan_total_bytes(plan) > kMaxModelPackageBytes)
    return std::unexpected(std::string(kPackageTooBig));
  return plan;
}

std::optional<json::Value> stock_model_variant(const json::Value& listing,
                                               std::string_view resolution,
                                               const ModelLibrarySettings& library) {
  auto plan = plan_model_download(listing, resolution, library);
  // The reason is dropped on purpose of the return type: any failure just means this resolution is
  // not available.
  if (!plan) return std::nullopt;
  json::Value variant = json::Value::object();
  variant["resolution"] = std::string(resolution);
  variant["bytes"] = plan_total_bytes(*plan);
  return variant;
}

std::expected<json::Value, std::string> stock_model_variants(const ModelLibrarySettings& library,
                                                             std::string_view id) {
  // Checked before the id becomes a path segment of the request.
  if (!is_model_id(id)) return std::unexpected(std::string(kInvalidModelId));
  auto listing = get_model_library_json(library, {"files", id});
  if (!listing) return std::unexpected(std::move(listing.error()));
  json::Value variants = json::Value::array();
  // The answer follows the order of `kModelResolutions`, not that of the listing. If no resolution
  // can be planned, the result is an empty array and not an error.
  for (std::string_view resolution : kModelResolutions) {
    if (auto variant = stock_model_variant(*listing, resolution, library))
      variants.push_back(std::move(*variant));
  }
  return variants;
}

}  // namespace quorvane::commands::stock_models
