#pragma once
// Model packages of the outside 3D-model library: one texture resolution's glTF file with
// the buffers and textures it refers to, read from the model's file listing (the API path
// "files/ID") into a checked download plan, and the resolutions a model offers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/stock_models/model_library.h"
#include "json/value.h"

namespace quorvane::commands::stock_models {

inline constexpr uint64_t kMaxModelPackageBytes = 536870912;  // one file and a whole package
inline constexpr std::size_t kMaxIncludedModelFiles = 256;
inline constexpr std::string_view kModelResolutions[] = {"1k", "2k", "4k", "8k"};

struct ModelFileEntry {
  std::string path;  // relative, "/"-separated; "model.gltf" for the glTF file
  ParsedUrl url;
  std::string md5;  // 32 hexadecimal digits as listed
  uint64_t size = 0;
};

// The glTF file first, then the included files in ascending byte order of their paths.
using ModelDownloadPlan = std::vector<ModelFileEntry>;

uint64_t plan_total_bytes(const ModelDownloadPlan& plan);

std::expected<ModelFileEntry, std::string> parse_model_file_entry(
    std::string_view path, const json::Value& value, const ModelLibrarySettings& library);
std::expected<ModelDownloadPlan, std::string> plan_model_download(
    const json::Value& listing, std::string_view resolution, const ModelLibrarySettings& library);

// {"resolution", "bytes"} of one resolution, or nothing when its plan fails.
std::optional<json::Value> stock_model_variant(const json::Value& listing,
                                               std::string_view resolution,
                                               const ModelLibrarySettings& library);

// The command body: the variants with a valid plan, in the order 1k, 2k, 4k, 8k.
std::expected<json::Value, std::string> stock_model_variants(const ModelLibrarySettings& library,
                                                             std::string_view id);

}  // namespace quorvane::commands::stock_models
