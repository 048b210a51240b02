/*
 * Makes the matte for a frame at render time, or finds the one already stored for the same input.
 * The frame size, model, prompts and pixels are hashed into a cache key, and the key is hashed
 * into the asset id, so looking up that id in the asset store is the whole cache test. On a miss
 * the frame goes through the model, PNG encoding and import under the same id. Failures come back
 * as text, while an empty optional means that no matte was called for.
 */
#include "effects/smart_mask/smart_mask_render.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "assets/asset_import.h"
#include "smart_mask/smart_mask_inference.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

namespace sm = quorvane::smart_mask;

// One MD5 digest (RFC 1321) fed piece by piece.
class Md5 {
public:
  Md5() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
  }
  void add(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  // Adds the bare bytes without length or terminator, so the digest depends on the order of the
  // calls.
  void add(std::string_view text) { add(text.data(), text.size()); }
  void add_u32(uint32_t v) {
    // Fixes the byte order by hand, so the digest is the same on big-endian and little-endian
    // hosts.
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    add(le, 4);
  }
  // Hashes the bit pattern, not the numeric value: 0.5 is 0x3F000000, added as 00 00 00 3f.
  void add_f32(float f) { add_u32(std::bit_cast<uint32_t>(f)); }
  // The digest as 32 lower-case hexadecimal digits.
  std::string hex() {
    std::array<unsigned char, 16> digest{};
    unsigned int size = 0;
    // Finalising ends the digest, so this must be the last call on the object.
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
    return out;
  }

private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Model choice, cache key and inference all branch on this one test, so that they agree on which
// model is meant.
bool prompt_model(const smart_mask::SmartMaskParameters& params) {
  return params.regionMode == SmartMaskRegionMode::sam;
}

std::expected<std::string, std::string> choose_model(
    const smart_mask::SmartMaskParameters& params) {
  if (prompt_model(params)) {
    // A missing id and an empty one both mean the built-in model; any other id must equal it or
    // the render fails before hashing starts.
    std::string id = params.samModelId && !params.samModelId->empty()
                         ? *params.samModelId
                         : std::string(sm::kSamModelId);
    if (id != sm::kSamModelId) {
      return std::unexpected("SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id " + id);
    }
    return id;
  }
  std::string id = params.modelId && !params.modelId->empty() ? *params.modelId
                                                                : std::string(sm::kMatteModelId);
  if (id != sm::kMatteModelId) {
    return std::unexpected("SMART_MASK_UNSUPPORTED:unknown Smart Mask model id " + id);
  }
  return id;
}

}  // namespace

std::expected<image::RgbaFrame, std::string> rgba_image_from_render_buffer(const uint8_t* frame,
                                                                           size_t length,
                                                                           uint32_t width,
                                                                           uint32_t height) {
  const uint64_t expected = uint64_t{width} * height * 4;
  // The length must match exactly, so a longer buffer is refused too: 2x2 needs 16 bytes. A null
  // frame passes only with length 0.
  if (uint64_t{length} != expected || (length > 0 && frame == nullptr)) {
    return std::unexpected("SMART_MASK_INPUT:render buffer length " + std::to_string(length) +
                           " cannot form " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA");
  }
  image::RgbaFrame image;
  image.width = width;
  image.height = height;
  image.pixels.assign(frame, frame + length);
  return image;
}

// Whatever changes the model's result has to enter this key, or an old matte would be returned for
// new input. Threshold, softness, cleanup and feather stay out because they are applied later to
// the finished matte, so adjusting them reuses it.
std::string smart_mask_render_cache_key(const smart_mask::SmartMaskParameters& params,
                                        std::string_view model_id, const uint8_t* frame,
                                        size_t length, uint32_t width, uint32_t height) {
  Md5 md5;
  // Changing this tag, or the order of the pieces below, changes the keys, and mattes stored
  // earlier are no longer found.
  md5.add(kSmartMaskRenderKeyTag);
  md5.add_u32(width);
  md5.add_u32(height);
  md5.add(model_id);
  if (prompt_model(params)) {
    md5.add("sam");
    for (const auto& prompt : params.samPrompts) {
      // Clamping first gives prompts at x = 1.2 and x = 1.0 the same key. The prompts are hashed
      // in list order, so reordering them gives a different key.
      md5.add_f32(std::clamp(prompt.x, 0.0f, 1.0f));
      md5.add_f32(std::clamp(prompt.y, 0.0f, 1.0f));
      md5.add(prompt.op == SmartMaskPromptOp::subtract ? "subtract" : "add");
    }
  } else {
    md5.add("auto");
  }
  if (length > 0) md5.add(frame, length);
  return std::string(kSmartMaskRenderCachePrefix) + md5.hex();
}

std::string smart_mask_render_asset_id(std::string_view cache_key) {
  Md5 md5;
  md5.add(cache_key);
  return "asset-" + md5.hex();
}

std::expected<std::optional<SmartMaskRenderMatte>, std::string> render_smart_mask_params(
    const smart_mask::SmartMaskParameters& params, const uint8_t* frame, size_t length,
    uint32_t width, uint32_t height, const sm::SmartMaskApp& app,
    const quorvane::assets::AssetStore& store) {
  // None of these cases is an error: the caller keeps the asset id already in its record.
  if (width == 0 || height == 0 || !params.autoRegenerate ||
      (prompt_model(params) && params.samPrompts.empty())) {
    return std::nullopt;
  }
  const uint64_t pixels = uint64_t{width} * height;
  // Below 2^62 pixels the byte count `pixels * 4` still fits 64 bits; at 2^62 it would wrap to 0
  // and the length test would compare against a wrong number.
  if (pixels >= (uint64_t{1} << 62)) {
    return std::unexpected("SMART_MASK_INPUT:invalid render dimensions " +
                           std::to_string(width) + "x" + std::to_string(height));
  }
  if (uint64_t{length} != pixels * 4 || frame == nullptr) {
    return std::unexpected("SMART_MASK_INPUT:render buffer length " + std::to_string(length) +
                           " != " + std::to_string(width) + "x" + std::to_string(height) +
                           "x4 (" + std::to_string(pixels * 4) + ")");
  }
  auto model_id = choose_model(params);
  if (!model_id) return std::unexpected(std::move(model_id.error()));

  std::string cache_key =
      smart_mask_render_cache_key(params, *model_id, frame, length, width, height);
  std::string asset_id = smart_mask_render_asset_id(cache_key);
  // Skips the six characters of "asset-". The view points into `asset_id`, so it must not be used
  // once that string has been moved from.
  const std::string_view hex = std::string_view(asset_id).substr(6);
  // A hit skips inference, encoding and import, which makes repeated renders of an unchanged frame
  // cheap.
  if (auto meta = quorvane::assets::lookup_asset_meta(store, asset_id)) {
    return SmartMaskRenderMatte{std::move(asset_id), std::move(*meta), std::move(cache_key),
                                std::move(*model_id)};
  }

  auto image = rgba_image_from_render_buffer(frame, length, width, height);
  if (!image) return std::unexpected(std::move(image.error()));
  auto matte = prompt_model(params) ? sm::render_matte_with_sam(params.samPrompts, *image, app)
                                    : sm::render_matte_with_birefnet(*image, app);
  if (!matte) return std::unexpected(std::move(matte.error()));
  auto png = sm::encode_smart_mask_png(*matte);
  if (!png) return std::unexpected(std::move(png.error()));
  // Storing under the id derived from the key is what lets the lookup above find this matte next
  // time.
  auto meta = quorvane::assets::import_typed_asset_bytes(
      store, asset_id, std::move(*png), "smart-mask-render-" + std::string(hex) + ".png");
  if (!meta) {
    return std::unexpected("SMART_MASK_ASSET:AssetStore add failed: " + meta.error());
  }
  logging::log_event(logging::Level::info, sm::kSmartMaskLogTarget,
                     "Smart Mask render-time matte asset stored",
                     {{"model_id", *model_id},
                      {"asset_id", asset_id},
                      {"width", width},
                      {"height", height},
                      {"mode", prompt_model(params) ? "sam" : "auto"}});
  // The strings are moved only now, after the file name and the log entry have used them.
  return SmartMaskRenderMatte{std::move(asset_id), std::move(*meta), std::move(cache_key),
                              std::move(*model_id)};
}

}  // namespace quorvane::effects
