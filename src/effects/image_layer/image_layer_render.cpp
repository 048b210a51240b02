/*
 * Draws stored images, video frames and live captures into a layer's RGBA bytes on the CPU path.
 * Each run_ arm reads its parameter record, gathers what the request supplies (asset store, video
 * services, render scale, colour space) and hands over to an apply_ function or the live path. The
 * apply_ functions check the input length first, return a copy of the input when there is nothing
 * to draw, and otherwise either place the picture over the input or let it replace the input. A
 * replacing picture may change the frame size, so callers must take the size from the returned
 * frame.
 */
#include "effects/image_layer/image_layer_render.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "assets/asset_decode.h"
#include "effects/dispatch/app_handle.h"
#include "effects/dispatch/dispatch_support.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/image_layer/placement.h"
#include "effects/image_layer/video_frame.h"
#include "logging/log.h"

namespace quorvane::effects {
namespace {

using quorvane::assets::SharedImage;

constexpr std::string_view kImageTarget = "quorvane::effects::image";
constexpr std::string_view kOutpaintTarget = "quorvane::effects::ai_outpaint";
constexpr std::string_view kEditTarget = "quorvane::effects::ai_edit";

// The prefix carries the start of the message, so each effect reports a wrong length in its own
// words.
std::expected<void, std::string> check_length(std::string_view prefix, size_t length,
                                              uint32_t width, uint32_t height) {
  // Widened before multiplying: 40000 x 40000 x 4 is 6400000000, which does not fit in 32 bits.
  const uint64_t expected = uint64_t{width} * height * 4;
  if (length == expected) return {};
  return std::unexpected(std::string(prefix) + std::to_string(length) + " bytes, expected " +
                         std::to_string(expected) + " for " + std::to_string(width) + "x" +
                         std::to_string(height) + " RGBA");
}

// The passthrough result owns a copy, since the input span belongs to the caller.
image::RgbaFrame unchanged(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  return image::RgbaFrame{width, height, std::vector<uint8_t>(pixels.begin(), pixels.end())};
}

// Side times the render scale, rounded half away from zero, at least 1, saturated.
uint32_t scaled_side(uint32_t side, float scale) {
  // For example 1001 at 0.5 gives 500.5, which rounds to 501.
  const double v = std::round(static_cast<double>(side) * scale);
  // Written as a negated comparison so that NaN also ends up as 1; the upper test below keeps the
  // cast within the range of uint32_t.
  if (!(v >= 1.0)) return 1;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

// The asset at the output size: a copy at its own size, otherwise Lanczos-3 resampled.
image::RgbaFrame asset_at(const image::RgbaFrame& asset, uint32_t w, uint32_t h) {
  if (w == asset.width && h == asset.height) return asset;
  return image::RgbaFrame{w, h, resize_lanczos3(asset.pixels, asset.width, asset.height, w, h)};
}

// Only a scale below 1 shrinks: 1920x1080 at 0.5 becomes 960x540, while 1, 2 or NaN keep the
// asset's own size. The asset is never enlarged here.
std::pair<uint32_t, uint32_t> render_scaled_size(const image::RgbaFrame& asset, float scale) {
  if (scale < 1.0f) return {scaled_side(asset.width, scale), scaled_side(asset.height, scale)};
  return {asset.width, asset.height};
}

double sinc(double x) {
  // The limit at zero, where the formula below would divide 0 by 0.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// A sinc windowed by a sinc three times as wide. It is 1 at 0, 0 at the other whole numbers and
// negative in places, which is why filtered values can leave the byte range.
double lanczos3(double x) {
  return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// Filter weights for one axis, flattened into one array. Output sample i is the sum of
// weights[offset[i] + k] times source sample first[i] + k, for k below count[i].
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // count[i] weights from offset[i]
  std::vector<size_t> offset;
};

// Needs both sizes above zero, which resize_lanczos3 makes sure of before calling.
Taps lanczos_taps(uint32_t in, uint32_t out) {
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const double ratio = static_cast<double>(in) / out;
  // When shrinking, the filter is stretched by the ratio so that every source sample contributes;
  // when enlarging it keeps its natural reach of three samples.
  const double filter_scale = std::max(1.0, ratio);
  const double support = 3.0 * filter_scale;
  for (uint32_t i = 0; i < out; ++i) {
    // Pixel centres lie at half positions. Going from 100 to 50 samples, ratio is 2 and support 6;
    // output 0 has its centre at 1.0, so its window -5..7 is cut to source samples 0..6, seven
    // taps.
    const double centre = (i + 0.5) * ratio;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)));
    const int64_t hi = std::min<int64_t>(in, static_cast<int64_t>(std::ceil(centre + support)));
    t.offset[i] = t.weights.size();
    double sum = 0.0;
    std::vector<double> w;
    for (int64_t j = lo; j < hi; ++j) {
      const double v = lanczos3((j + 0.5 - centre) / filter_scale);
      w.push_back(v);
      sum += v;
    }
    // Dividing by the sum keeps flat areas flat, also at the borders where part of the window is
    // cut off. The substitute 1 avoids a division by zero.
    if (sum == 0.0) sum = 1.0;
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
    t.first[i] = static_cast<uint32_t>(lo);
    t.count[i] = static_cast<uint32_t>(hi - lo);
  }
  return t;
}

// The clamp must come before the cast: overshoot such as -7.2 or 262.4 becomes 0 or 255 instead of
// an out-of-range conversion.
uint8_t to_byte(float v) {
  const float r = std::round(v);
  return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

// Resamples in two passes, along x and then along y, so a pixel costs the sum of the two tap
// counts rather than their product. All four channels are filtered alike, alpha included.
std::vector<uint8_t> resize_lanczos3(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height) {
  std::vector<uint8_t> out(uint64_t{new_width} * new_height * 4, 0);
  // An empty side or a short input yields a zero-filled buffer of the requested size rather than
  // an error. The empty-side test also keeps lanczos_taps from dividing by zero.
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return out;
  if (pixels.size() < uint64_t{width} * height * 4) return out;
  const Taps tx = lanczos_taps(width, new_width);
  const Taps ty = lanczos_taps(height, new_height);
  // Horizontal pass into floats (source rows), then the vertical pass into bytes.
  std::vector<float> mid(uint64_t{new_width} * height * 4);
  // Every task writes only its own row and the taps are read-only, so rows need no locking. The
  // values stay unrounded and unclamped in mid, so rounding happens once, at the very end.
  tbb::parallel_for(uint32_t{0}, height, [&](uint32_t y) {
    const uint8_t* src = &pixels[uint64_t{y} * width * 4];
    float* dst = &mid[uint64_t{y} * new_width * 4];
    for (uint32_t x = 0; x < new_width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = &tx.weights[tx.offset[x]];
      for (uint32_t k = 0; k < tx.count[x]; ++k) {
        const uint8_t* p = src + uint64_t{tx.first[x] + k} * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      std::copy_n(acc, 4, dst + uint64_t{x} * 4);
    }
  });
  // Starts only after the first parallel_for has returned, because one output row reads several
  // rows of mid.
  tbb::parallel_for(uint32_t{0}, new_height, [&](uint32_t y) {
    uint8_t* dst = &out[uint64_t{y} * new_width * 4];
    const float* w = &ty.weights[ty.offset[y]];
    for (uint32_t x = 0; x < new_width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < ty.count[y]; ++k) {
        // Steps down column x of mid, whose rows are already new_width wide.
        const float* p = &mid[(uint64_t{ty.first[y] + k} * new_width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) dst[uint64_t{x} * 4 + c] = to_byte(acc[c]);
    }
  });
  return out;
}

std::expected<image::RgbaFrame, std::string> apply_image_effect(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const ImageParameters& params,
                                                                const AssetStore& store,
                                                                image::ColorSpace color_space) {
  // Comes before every passthrough, so a wrong length is an error even when there is no asset to
  // draw.
  if (auto ok = check_length("Image effect: input is ", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return unchanged(pixels, width, height);
  if (!params.assetId) {
    QV_DEBUG(kImageTarget, "render skipped: no assetId");
    return unchanged(pixels, width, height);
  }
  const std::string& id = *params.assetId;
  // Three outcomes: an error is passed on, an empty value means the store has no such asset and
  // leaves the layer unchanged, and otherwise there is an image to draw.
  auto decoded = quorvane::assets::try_decode_asset_image(store, id, color_space);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!*decoded) {
    QV_WARN(kImageTarget, "asset not in store; rendering unchanged", {"asset_id", id});
    return unchanged(pixels, width, height);
  }
  const SharedImage& asset = **decoded;
  const Transform& t = params.transform;
  QV_DEBUG(kImageTarget, "rendering Image effect", {"asset_id", id}, {"width", asset->width},
           {"height", asset->height}, {"translate_x", t.translate.x},
           {"translate_y", t.translate.y}, {"rotate", t.rotate}, {"scale_x", t.scale.x},
           {"scale_y", t.scale.y}, {"anchor_x", t.anchor.x}, {"anchor_y", t.anchor.y});
  // The asset goes in at its own size; the transform decides where it lands, and the output keeps
  // the layer's size.
  return image::RgbaFrame{
      width, height,
      draw_image_layer(pixels, width, height, asset->pixels, asset->width, asset->height, t)};
}

std::expected<image::RgbaFrame, std::string> apply_video_image_effect(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const ImageParameters& params, const VideoFrameServices& videos, uint64_t frame_index,
    float render_scale) {
  if (auto ok = check_length("Image effect (video): input is ", pixels.size(), width, height);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0 || !params.videoId) return unchanged(pixels, width, height);
  const std::string& id = *params.videoId;
  // The order matters: both callbacks are tested before timing is called, since calling an empty
  // std::function throws. A video without timing counts as not loaded.
  if (!videos.timing || !videos.fetch || !videos.timing(id)) {
    QV_WARN(kImageTarget, "video source not loaded; rendering unchanged", {"video_id", id});
    return unchanged(pixels, width, height);
  }
  // The render scale is only a request to the fetcher; drawing relies on the size the fetched
  // frame reports.
  auto fetched = videos.fetch(id, frame_index, render_scale);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Stands in for missing pixels, so that a frame with null pixels and a non-zero size fails the
  // length check below instead of being dereferenced.
  static const std::vector<uint8_t> kNone;
  const std::vector<uint8_t>& frame = fetched->pixels ? *fetched->pixels : kNone;
  if (frame.size() != size_t{fetched->width} * fetched->height * 4) {
    return std::unexpected(std::string("video frame byte length doesn't match its dimensions"));
  }
  return image::RgbaFrame{width, height,
                          draw_image_layer(pixels, width, height, frame, fetched->width,
                                           fetched->height, params.transform)};
}

// Has two modes: in canvas mode the asset replaces the input, and otherwise it is placed over the
// input so that the original picture inside it lands at its position on the canvas.
std::expected<image::RgbaFrame, std::string> apply_ai_outpaint(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const AiOutpaintParameters& params,
                                                               const AssetStore& store,
                                                               float render_scale,
                                                               image::ColorSpace color_space) {
  if (auto ok = check_length("AI Outpaint effect: input is ", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (!params.assetId) {
    QV_DEBUG(kOutpaintTarget, "render skipped: no assetId (stack passthrough)");
    return unchanged(pixels, width, height);
  }
  const std::string& id = *params.assetId;
  auto decoded = quorvane::assets::try_decode_asset_image(store, id, color_space);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!*decoded) {
    QV_WARN(kOutpaintTarget, "asset not in store; rendering stack passthrough", {"asset_id", id});
    return unchanged(pixels, width, height);
  }
  const image::RgbaFrame& asset = ***decoded;
  // Handled before the empty-layer test because this result does not depend on the layer's size,
  // nor on the transform.
  if (params.outputMode == OutpaintOutputMode::canvas) {
    const auto [ow, oh] = render_scaled_size(asset, render_scale);
    QV_DEBUG(kOutpaintTarget,
             "rendering AI Outpaint (asset overrides upstream, downscaled to render scale)",
             {"asset_id", id}, {"layer_width", width}, {"layer_height", height},
             {"asset_width", asset.width}, {"asset_height", asset.height}, {"out_width", ow},
             {"out_height", oh}, {"render_scale", render_scale});
    return asset_at(asset, ow, oh);
  }
  const uint32_t Aw = asset.width, Ah = asset.height;
  if (width == 0 || height == 0 || Aw == 0 || Ah == 0) return unchanged(pixels, width, height);
  // A zero, negative or non-finite scale counts as 1, since s is a divisor below.
  const double s = std::isfinite(render_scale) && render_scale > 0.0f ? render_scale : 1.0;
  // Where the source picture lies inside the asset, and where it sits on the canvas.
  auto axis = [&](uint32_t source_size, uint32_t offset, uint32_t asset_size,
                  std::optional<uint32_t> canvas_offset, uint32_t layer_size) {
    // A source size of 0 means not given: the whole asset then counts as the source and the offset
    // is ignored.
    const double sw = source_size != 0 ? source_size : asset_size;
    const double o = source_size != 0 ? std::min(offset, asset_size) : 0;
    const double margin = std::max(asset_size - sw, 0.0);
    // The part of the added margin that lies before the source, 0..1. With almost no margin it is
    // 0, which avoids dividing by zero.
    const double share = margin > 0.000001 ? std::min(o / margin, 1.0) : 0.0;
    // Without an explicit canvas offset, the free space around the source is split in the same
    // share as the margin. Asset 1536, source 1024, offset 256, layer 960 at s 0.5: share is 256 /
    // 512 = 0.5, free space is 1920 - 1024 = 896, so c is 448.
    const double c = canvas_offset ? static_cast<double>(*canvas_offset)
                                   : std::max(layer_size / s - sw, 0.0) * share;
    return std::pair<double, double>{o, c};
  };
  const auto [ox, cx] = axis(params.outpaintSourceWidth, params.outpaintOffsetX, Aw,
                             params.outpaintCanvasOffsetX, width);
  const auto [oy, cy] = axis(params.outpaintSourceHeight, params.outpaintOffsetY, Ah,
                             params.outpaintCanvasOffsetY, height);
  // Lengths so far are in full-scale pixels and are multiplied by s only here. In the example
  // above the asset starts at (448 - 256) * 0.5 = 96 and is 768 wide, so the source covers
  // 224..736 of 960, centred.
  return image::RgbaFrame{
      width, height,
      place_image_rect(pixels, width, height, asset.pixels, Aw, Ah, params.transform, (cx - ox) * s,
                       (cy - oy) * s, Aw * s, Ah * s)};
}

// The asset replaces the input completely; the input pixels matter only for the length check and
// the passthrough cases.
std::expected<image::RgbaFrame, std::string> apply_ai_edit(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const AiEditParameters& params,
                                                           const AssetStore& store,
                                                           float render_scale,
                                                           image::ColorSpace color_space) {
  if (auto ok = check_length("AI Edit effect: input is ", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (!params.assetId) {
    QV_DEBUG(kEditTarget, "render skipped: no assetId (stack passthrough)",
             {"effect_type", params.effectType});
    return unchanged(pixels, width, height);
  }
  const std::string& id = *params.assetId;
  auto decoded = quorvane::assets::try_decode_asset_image(store, id, color_space);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!*decoded) {
    QV_WARN(kEditTarget, "asset not in store; rendering stack passthrough", {"asset_id", id},
            {"effect_type", params.effectType});
    return unchanged(pixels, width, height);
  }
  const image::RgbaFrame& asset = ***decoded;
  QV_DEBUG(kEditTarget, "rendering AI Edit (asset overrides upstream)", {"asset_id", id},
           {"effect_type", params.effectType}, {"layer_width", width}, {"layer_height", height},
           {"asset_width", asset.width}, {"asset_height", asset.height});
  // An upscale sets its own output size: a 4096x4096 asset on a 1024x1024 layer stays 4096x4096 at
  // scale 1 and becomes 2048x2048 at 0.5.
  if (params.effectType == "upscale") {
    const auto [ow, oh] = render_scaled_size(asset, render_scale);
    return asset_at(asset, ow, oh);
  }
  // Each axis is fitted on its own, so an asset with another aspect ratio is stretched to the
  // layer.
  return asset_at(asset, width, height);
}

namespace {

// Leaves the last member of CpuArmResult at its default, whereas the video and live results set it
// to true.
std::expected<CpuArmResult, std::string> arm_result(
    std::expected<image::RgbaFrame, std::string> frame) {
  if (!frame) return std::unexpected(std::move(frame.error()));
  return CpuArmResult{CpuFrame{std::move(frame->pixels), frame->width, frame->height}};
}

// An image layer of a live capture: the newest captured frame drawn over a copy of the input
// on the GPU, read back to bytes, without the region composite.
std::expected<CpuArmResult, std::string> live_image_arm(const DispatchRequest& r,
                                                         const ImageParameters& params) {
  // The frame holds shared ownership of a copy, so it does not depend on the request's span
  // staying alive.
  const ResidentFrame input{
      r.width, r.height, std::make_shared<const std::vector<uint8_t>>(r.pixels.begin(), r.pixels.end()),
      nullptr};
  auto drawn = composite_live_video(input, params, &video::live_video::managed_live_video_state(),
                                    LiveVideoServices{});
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  std::shared_ptr<const std::vector<uint8_t>> bytes = drawn->bytes;
  // A result held on the GPU has to be read back before it can be returned as bytes; a missing
  // context or a failed read fails the whole arm.
  if (drawn->gpu_resident()) {
    auto context = gpu::shared_gpu_context();
    if (!context) return std::unexpected(std::string(context.error()));
    auto read = ensure_cpu_bytes(*drawn, **context);
    if (!read) return std::unexpected(std::move(read.error()));
    bytes = std::move(*read);
  }
  // Labelled with the request's size, so the composite has to keep the size of its input.
  return CpuArmResult{CpuFrame{std::vector<uint8_t>(bytes->begin(), bytes->end()), r.width, r.height},
                      true};
}

}  // namespace

// The app's colour space wins when an app is attached and reports one; otherwise the fixed default
// applies. Assets are decoded into the space returned here.
image::ColorSpace arm_canvas_color_space(const DispatchRequest& request) {
  if (request.app != nullptr) {
    if (auto c = request.app->canvas_color_space()) return *c;
  }
  return kArmCanvasColorSpace;
}

// Chooses the path by source kind. Video and live results carry the flag true, as does the plain
// copy for an unhandled kind; still images go through arm_result.
std::expected<CpuArmResult, std::string> run_image_arm(const CpuArmCall& call) {
  auto params = read_effect_parameters([](const qj::Value& v) { return parse_image_parameters(v); },
                                       call.parameters, ParameterError::image_effect);
  if (!params) return std::unexpected(std::move(params.error()));
  const DispatchRequest& r = call.request;
  if (params->sourceKind == ImageSourceKind::video) {
    static const VideoFrameServices kNoVideos;
    // Kept in a local for the whole branch because videos may refer into it. With nothing
    // registered, the empty kNoVideos leads to the not-loaded passthrough.
    const auto registered = video_frame_services();
    const VideoFrameServices& videos = registered ? *registered : kNoVideos;
    // The request's own source frame is the fallback. When the timeline time and the video's
    // timing are both known, the frame computed from them replaces it, even if that result is
    // empty.
    std::optional<uint64_t> frame = r.source_frame;
    if (params->videoId && r.timeline_time && videos.timing) {
      if (auto timing = videos.timing(*params->videoId)) {
        frame = video_frame_for_time(*params, *r.timeline_time, timing);
      }
    }
    if (!frame) {  // before the layer starts on the timeline
      return CpuArmResult{
          CpuFrame{std::vector<uint8_t>(r.pixels.begin(), r.pixels.end()), r.width, r.height},
          true};
    }
    auto drawn = apply_video_image_effect(r.pixels, r.width, r.height, *params, videos, *frame,
                                          r.render_scale);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    return CpuArmResult{CpuFrame{std::move(drawn->pixels), drawn->width, drawn->height}, true};
  }
  // The AI media arm changes "live" to "image" before it calls here, so its layers do not take
  // this branch.
  if (params->sourceKind == ImageSourceKind::live) {
    return live_image_arm(r, *params);
  }
  if (params->sourceKind != ImageSourceKind::image) {
    return CpuArmResult{
        CpuFrame{std::vector<uint8_t>(r.pixels.begin(), r.pixels.end()), r.width, r.height}, true};
  }
  return arm_result(apply_image_effect(r.pixels, r.width, r.height, *params,
                                       quorvane::assets::managed_asset_store(),
                                       arm_canvas_color_space(r)));
}

std::expected<CpuArmResult, std::string> run_ai_outpaint_arm(const CpuArmCall& call) {
  auto params =
      read_effect_parameters([](const qj::Value& v) { return parse_ai_outpaint_parameters(v); },
                             call.parameters, ParameterError::ai_outpaint);
  if (!params) return std::unexpected(std::move(params.error()));
  const DispatchRequest& r = call.request;
  // The returned size can differ from the request's in canvas mode; arm_result carries the frame's
  // own size along.
  return arm_result(apply_ai_outpaint(r.pixels, r.width, r.height, *params,
                                      quorvane::assets::managed_asset_store(), r.render_scale,
                                      arm_canvas_color_space(r)));
}

std::expected<CpuArmResult, std::string> run_ai_edit_arm(const CpuArmCall& call) {
  auto params =
      read_effect_parameters([](const qj::Value& v) { return parse_ai_edit_parameters(v); },
                             call.parameters, ParameterError::ai_edit);
  if (!params) return std::unexpected(std::move(params.error()));
  const DispatchRequest& r = call.request;
  // The render scale affects only the upscale type; every other edit is fitted to the request's
  // size.
  return arm_result(apply_ai_edit(r.pixels, r.width, r.height, *params,
                                  quorvane::assets::managed_asset_store(), r.render_scale,
                                  arm_canvas_color_space(r)));
}

}  // namespace quorvane::effects
