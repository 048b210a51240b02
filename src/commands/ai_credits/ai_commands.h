#pragma once
// The front-end commands of the metered AI service: `ai_credit_request` (the allowed method
// and path pairs, a JSON body of at most 64 KiB), `ai_credit_upload_source` (a checked PNG sent
// as its raw bytes), `ai_credit_import_asset` (an image result into the asset store) and
// `ai_credit_import_video` (a video result into the per-user generated-video folder and the
// video source store). Each body runs on the blocking pool and answers a bare "AI_CREDITS_"
// code on failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"
#include "commands/ai_credits/ai_client.h"
#include "json/value.h"
#include "shell/dispatcher.h"
#include "video/sidecar.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::commands::ai_credits {

inline constexpr std::uint64_t kRequestBodyLimit = 65536;
inline constexpr std::uint64_t kSourceTextLimit = 27962028;
inline constexpr std::uint64_t kSourceByteLimit = 20971520;
inline constexpr std::uint32_t kSourceMinSide = 64;
inline constexpr std::uint32_t kSourceMaxSide = 2048;
inline constexpr std::uint64_t kImageAssetLimit = 20971520;
inline constexpr std::uint64_t kVideoAssetLimit = 67108864;
inline constexpr std::string_view kSourcesPath = "/v1/ai/sources";
inline constexpr std::string_view kAssetContentLogPath = "/v1/ai/assets/:id/content";

// True for a method and path pair the proxy command lets through.
bool is_allowed_ai_request(std::string_view method, std::string_view path);

// The proxy: the service's JSON reply, or an error text.
std::expected<json::Value, std::string> ai_credit_request(const AiCreditServices& services,
                                                          std::string_view method, std::string_view path,
                                                          const std::optional<json::Value>& body,
                                                          std::string_view expected_account_id);

struct AiSourceImage {
  std::vector<std::uint8_t> png;  // the decoded file, as sent
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The local source check: data-URL prefix, canonical base64, size, PNG signature, header
// dimensions, then a full decode.
std::expected<AiSourceImage, std::string> check_ai_source_image(std::string_view image_b64);

struct AiCreditSource {
  std::string input_asset_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mime_type;
  std::int64_t expires_at = 0;
};
// {"inputAssetId":...,"width":...,"height":...,"mimeType":...,"expiresAt":...}
std::string ai_credit_source_json(const AiCreditSource& source);

std::expected<AiCreditSource, std::string> ai_credit_upload_source(const AiCreditServices& services,
                                                                   std::string_view image_b64,
                                                                   std::string_view expected_account_id);

// The reply's media type: the Content-Type value up to its first ";", unchanged; empty when
// missing or holding a character outside visible ASCII and the tab.
std::string ai_media_type(const AiResponse& response);

std::expected<assets::AssetMeta, std::string> ai_credit_import_asset(const AiCreditServices& services,
                                                                     const assets::AssetStore& store,
                                                                     std::string_view asset_id,
                                                                     std::string_view expected_account_id);

struct AiVideoTarget {
  video::video_source::VideoSourceStore& store;
  video::SidecarLocations sidecars = video::default_sidecar_locations();
  // The generated-video folder (project::generated_video_folder by default).
  std::function<std::expected<std::filesystem::path, std::string>()> folder;
};

struct AiCreditVideoImport {
  std::string video_id;
  std::string video_path;
  std::string filename;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;
  std::uint64_t frame_count = 0;
  video::VideoMetadata metadata;
  std::uint64_t byte_len = 0;
};
std::string ai_credit_video_import_json(const AiCreditVideoImport& result);

// "quorvane-ai-" id "-" the first 16 hex digits of the bytes' SHA-256 ".mp4".
std::string ai_video_file_name(std::string_view asset_id, std::span<const std::uint8_t> bytes);

std::expected<AiCreditVideoImport, std::string> ai_credit_import_video(const AiCreditServices& services,
                                                                       const AiVideoTarget& target,
                                                                       std::string_view asset_id,
                                                                       std::string_view expected_account_id);

struct AiCreditCommandServices {
  AiCreditServices client;
  const assets::AssetStore& assets;
  AiVideoTarget videos;
};

void register_ai_credit_commands(shell::Dispatcher& dispatcher, const AiCreditCommandServices& services);

// The program's registration: the process-wide gate, session, asset store and video store.
void register_product_ai_credit_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::ai_credits
