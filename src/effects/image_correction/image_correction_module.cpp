/*
 * Runs the image correction stack on a frame and prepares its settings for other users.
 * plan_stages tests each stage against its neutral settings and collects the rest in a Plan, as
 * names and as a prepared FusedCorrection. apply_image_correction runs that plan over blocks of
 * the frame in parallel, reading the input and writing a separate buffer. run_image_correction_arm
 * wraps it with parameter parsing and error passing. resolve_image_correction_params is a separate
 * route: it packs the same settings into a flat block of numbers and consults no plan.
 */
#include "effects/image_correction/image_correction_module.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/parameter_errors.h"
#include "effects/image_correction/image_correction_fused.h"
#include "effects/image_correction/image_correction_kernels.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "logging/log.h"
#include "pixel/frame_pool.h"

namespace quorvane::effects {

namespace {

constexpr float kTol = 0.001f;

// A NaN compares false, so a setting that is NaN counts as changed and its stage runs.
bool near(float v, float target) {
  return std::fabs(v - target) < kTol;
}

bool skip_exposure(const ExposureParameters& p) {
  return near(p.exposure, 0) && near(p.offset, 0);
}
// The four levels are compared exactly, and gamma has a much tighter tolerance than kTol. The
// channel is not tested, because neutral levels change nothing on any channel.
bool skip_levels(const LevelsParameters& p) {
  return p.inBlack == 0 && p.inWhite == 255 && p.outBlack == 0 && p.outWhite == 255 &&
         std::fabs(p.gamma - 1.0f) <= 0.000001f;
}
bool skip_brightness_contrast(const BrightnessContrastParameters& p) {
  return near(p.brightness, 0) && near(p.contrast, 0);
}
// Neutral means exactly the two end points, listed in ascending order; the channel is irrelevant
// for a straight line.
bool skip_curves(const CurvesParameters& p) {
  return p.points.size() == 2 && near(p.points[0].x, 0) && near(p.points[0].y, 0) &&
         near(p.points[1].x, 255) && near(p.points[1].y, 255);
}
bool skip_shadows_highlights(const ShadowsHighlightsParameters& p) {
  return near(p.shadows, 0) && near(p.highlights, 0);
}
bool row_is(const ChannelMixerOutput& o, float r, float g, float b) {
  return near(o.red, r) && near(o.green, g) && near(o.blue, b) && near(o.constant, 0);
}
// Monochrome mixing discards colour whatever its row holds, so it is never neutral. outputMono is
// left out because it has no effect while monochrome is off.
bool skip_channel_mixer(const ChannelMixerParameters& p) {
  return !p.monochrome && row_is(p.outputRed, 100, 0, 0) && row_is(p.outputGreen, 0, 100, 0) &&
         row_is(p.outputBlue, 0, 0, 100);
}
// These percentages stand for "stage off", not for a grey picture: with them and no tint, the
// frame keeps its colours. The tint colour counts as well, so a non-zero tint turns the stage on
// even at strength 0.
bool skip_black_and_white(const BlackAndWhiteParameters& p) {
  return near(p.reds, 40) && near(p.yellows, 60) && near(p.greens, 40) && near(p.cyans, 60) &&
         near(p.blues, 20) && near(p.magentas, 80) && near(p.tintStrength, 0) && p.tintRed == 0 &&
         p.tintGreen == 0 && p.tintBlue == 0;
}
bool skip_hue_saturation(const HueSaturationParameters& p) {
  return near(p.hue, 0) && near(p.saturation, 0) && near(p.lightness, 0);
}
bool band_zero(const ColorBalanceBand& b) {
  return near(b.cyanRed, 0) && near(b.magentaGreen, 0) && near(b.yellowBlue, 0);
}
// preserveLuminosity is not tested: with no shift in any band there is no luma change to undo.
bool skip_color_balance(const ColorBalanceParameters& p) {
  return band_zero(p.shadows) && band_zero(p.midtones) && band_zero(p.highlights);
}
bool selective_zero(const SelectiveBand& b) {
  return std::fabs(b.cyan) <= kTol && std::fabs(b.magenta) <= kTol && std::fabs(b.yellow) <= kTol &&
         std::fabs(b.black) <= kTol;
}
// All nine bands have to be zero; one changed ink in one band is enough to run the stage.
bool skip_selective_color(const SelectiveColorParameters& p) {
  for (const SelectiveBand* b : {&p.reds, &p.yellows, &p.greens, &p.cyans, &p.blues, &p.magentas,
                                 &p.whites, &p.neutrals, &p.blacks}) {
    if (!selective_zero(*b)) return false;
  }
  return true;
}
bool skip_vibrance(const VibranceParameters& p) {
  return near(p.vibrance, 0) && near(p.saturation, 0);
}
// At density 0 the multipliers are 1 for any tint, so neither the tint nor the luminosity flag
// matters.
bool skip_photo_filter(const PhotoFilterParameters& p) {
  return near(p.density, 0);
}

std::string_view levels_channel_name(LevelsChannel c) {
  constexpr std::string_view names[] = {"rgb", "r", "g", "b"};
  // The mask keeps the index inside the four names for any enum value; 4 would read as "rgb".
  return names[static_cast<size_t>(c) & 3];
}
std::string_view curves_channel_name(CurvesChannel c) {
  constexpr std::string_view names[] = {"rgb", "r", "g", "b", "l"};
  const size_t i = static_cast<size_t>(c);
  // Five names do not fit a bit mask, so a value out of range is caught by comparison and logged
  // as "rgb".
  return i < 5 ? names[i] : "rgb";
}
std::string_view band_name(HueSaturationBand b) {
  constexpr std::string_view names[] = {"master", "reds",  "yellows", "greens",
                                        "cyans",  "blues", "magentas"};
  const size_t i = static_cast<size_t>(b);
  return i < 7 ? names[i] : "master";
}

// The result of plan_stages. Both members describe the same set of stages, so a block that fills
// one has to fill the other.
struct Plan {
  std::vector<std::string_view> names;  // the stages that run, in order
  FusedCorrection fused;                // the same stages, prepared
  void add(std::string_view name) { names.push_back(name); }
};

// The stages that run, prepared for frames of `pixels` pixels, in order; logs each one's
// event when `log` is set.
Plan plan_stages(const ImageCorrectionParameters& p, bool log, size_t pixels) {
  // The sequence of blocks below is the order reported in names, and the tonal tables are handed
  // over in that order too. It matters, since exposure followed by levels is not the same as the
  // reverse. A new stage needs its skip test, its name and its prepared values.
  Plan stages;
  FusedCorrection& f = stages.fused;
  if (!skip_exposure(p.exposure)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::exposure", "applying exposure",
               {"exposure", p.exposure.exposure}, {"offset", p.exposure.offset});
    }
    stages.add("exposure");
    // Selector 0 applies the table to red, green and blue alike.
    f.add_tone(build_exposure_table(p.exposure), 0);
  }
  if (!skip_levels(p.levels)) {
    const LevelsParameters& l = p.levels;
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::levels", "applying levels",
               {"channel", levels_channel_name(l.channel)}, {"in_black", l.inBlack},
               {"in_white", l.inWhite}, {"gamma", l.gamma}, {"out_black", l.outBlack},
               {"out_white", l.outWhite});
    }
    stages.add("levels");
    f.add_tone(build_levels_table(l), levels_selector(l.channel));
  }
  if (!skip_brightness_contrast(p.brightnessContrast)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::brightness_contrast",
               "applying brightness/contrast", {"brightness", p.brightnessContrast.brightness},
               {"contrast", p.brightnessContrast.contrast});
    }
    stages.add("brightness_contrast");
    f.add_tone(build_brightness_contrast_table(p.brightnessContrast), 0);
  }
  if (!skip_curves(p.curves)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::curves", "applying curves",
               {"channel", curves_channel_name(p.curves.channel)},
               {"point_count", p.curves.points.size()});
    }
    stages.add("curves");
    // Curves have their own call because selector 4 works on luminance, which depends on all three
    // channels and cannot be expressed as a lookup on one.
    f.add_curves(build_curves_table(p.curves), curves_selector(p.curves.channel));
  }
  if (!skip_shadows_highlights(p.shadowsHighlights)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::shadows_highlights",
               "applying shadows/highlights", {"shadows", p.shadowsHighlights.shadows},
               {"highlights", p.shadowsHighlights.highlights});
    }
    stages.add("shadows_highlights");
    f.shadows_highlights = true;
    f.shadows_highlights_values = prepare_shadows_highlights(p.shadowsHighlights);
  }
  if (!skip_channel_mixer(p.channelMixer)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::channel_mixer", "applying channel mixer",
               {"monochrome", p.channelMixer.monochrome});
    }
    stages.add("channel_mixer");
    f.channel_mixer = true;
    // The mixer settings are copied as given; percentages are not scaled or clamped here. The same
    // goes for selective colour below.
    f.channel_mixer_values = p.channelMixer;
  }
  if (!skip_black_and_white(p.blackAndWhite)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::black_and_white", "applying black & white",
               {"tint_strength", p.blackAndWhite.tintStrength});
    }
    stages.add("black_and_white");
    f.black_and_white = true;
    f.black_and_white_values = prepare_black_and_white(p.blackAndWhite);
  }
  if (!skip_hue_saturation(p.hueSaturation)) {
    const HueSaturationParameters& h = p.hueSaturation;
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::hue_saturation", "applying hue/saturation",
               {"band", band_name(h.band)}, {"hue", h.hue}, {"saturation", h.saturation},
               {"lightness", h.lightness});
    }
    stages.add("hue_saturation");
    f.hue_saturation = true;
    f.hue_saturation_values = prepare_hue_saturation(h);
  }
  if (!skip_color_balance(p.colorBalance)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::color_balance", "applying color balance",
               {"preserve_luminosity", p.colorBalance.preserveLuminosity});
    }
    stages.add("color_balance");
    f.color_balance = true;
    f.color_balance_values = prepare_color_balance(p.colorBalance);
  }
  if (!skip_selective_color(p.selectiveColor)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::selective_color", "applying selective color");
    }
    stages.add("selective_color");
    f.selective_color = true;
    f.selective_color_values = p.selectiveColor;
  }
  if (!skip_vibrance(p.vibrance)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::vibrance", "applying vibrance",
               {"vibrance", p.vibrance.vibrance}, {"saturation", p.vibrance.saturation});
    }
    stages.add("vibrance");
    f.vibrance = true;
    f.vibrance_values = prepare_vibrance(p.vibrance);
  }
  if (!skip_photo_filter(p.photoFilter)) {
    if (log) {
      QV_DEBUG("quorvane::effects::image_correction::photo_filter", "applying photo filter",
               {"density", p.photoFilter.density},
               {"preserve_luminosity", p.photoFilter.preserveLuminosity});
    }
    stages.add("photo_filter");
    f.photo_filter = true;
    f.photo_filter_values = prepare_photo_filter(p.photoFilter);
  }
  // This comes after the last stage has been entered and also runs when every stage was skipped.
  f.finish(pixels);
  return stages;
}

}  // namespace

// No frame is at hand here, so kAnyFrame takes the place of a pixel count, and logging is off
// because nothing is being applied.
FusedCorrection prepare_fused_correction(const ImageCorrectionParameters& params) {
  return plan_stages(params, false, FusedCorrection::kAnyFrame).fused;
}

// Uses the same skip tests as a real run, so the list matches what apply_image_correction would
// execute. Only the names are kept, hence the pixel count of 0.
std::vector<std::string_view> image_correction_active_stages(
    const ImageCorrectionParameters& params) {
  return plan_stages(params, false, 0).names;
}

std::expected<std::vector<uint8_t>, std::string> apply_image_correction(
    std::span<const uint8_t> pixels, const ImageCorrectionParameters& params) {
  // The length is checked before anything else, so a buffer of 10 bytes gives an error rather than
  // two pixels and a remainder.
  if (pixels.size() % 4 != 0) {
    return std::unexpected("Image Correction: buffer length " + std::to_string(pixels.size()) +
                           " is not a multiple of 4");
  }
  // An empty frame is a success with an empty result; returning before the plan is built also
  // means no stage is logged as applied.
  if (pixels.empty()) return std::vector<uint8_t>();
  const Plan plan = plan_stages(params, true, pixels.size() / 4);
  // With every stage neutral the input is copied unchanged, so the caller owns a separate buffer
  // in either case.
  if (plan.fused.empty()) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  // One pass: each block is read from the input, taken through every stage and written
  // once. Blocks are large enough to keep the pool's overhead small and many enough to
  // spread over the cores.
  // Every byte is written: a kept buffer of the frame pool serves (no fresh pages).
  std::vector<uint8_t> out = pixel::frame_pool().acquire(pixels.size());
  // Chosen once, so all blocks of a frame are processed at the same level.
  const SimdLevel level = best_simd_level();
  // Ranges are counted in pixels and turned into byte offsets by the factor 4: first = 1000 starts
  // at byte 4000. The blocks share the plan and the input for reading and write their own part of
  // out, so they need no lock. The lambda refers to locals of this function, so all blocks have to
  // be done before it returns.
  runtime::parallel_ranges(out.size() / 4, kImageCorrectionBlockPixels, [&](size_t first, size_t end) {
    run_fused_correction(plan.fused, pixels.data() + first * 4, out.data() + first * 4, end - first,
                         level);
  });
  return out;
}

// Packs the settings into groups of four floats, repeating the clamping and scaling of the build_
// and prepare_ functions. A change to a formula there has to be made here as well, or the two
// routes drift apart.
std::optional<ImageCorrectionParams> resolve_image_correction_params(
    const ImageCorrectionParameters& p, uint32_t width, uint32_t height) {
  // None of the fields filled below carries a curve, so a curve that changes anything cannot be
  // represented and the caller gets no block.
  if (!curves_are_identity(p.curves)) return std::nullopt;
  auto pct = [](float v) { return runtime::clamp_range(v, -100.0f, 100.0f); };
  auto flag = [](bool b) { return b ? 1.0f : 0.0f; };
  ImageCorrectionParams b;
  b.width = width;
  b.height = height;
  b.levels_channel = levels_selector(p.levels.channel);
  b.channel_mono = p.channelMixer.monochrome ? 1u : 0u;
  // The gain is already expanded: exposure 1 is stored as 2. The offset stays in code values.
  b.exposure = {std::exp2(p.exposure.exposure), p.exposure.offset, 0, 0};
  const LevelsParameters& l = p.levels;
  // Holds the adjusted white point itself, not the range that build_levels_table uses: inBlack 200
  // with inWhite 100 stores 200 and 201. The third value is the exponent 1 / gamma, or 1 for a
  // gamma that is not positive.
  b.levels = {static_cast<float>(l.inBlack),
              std::max(static_cast<float>(l.inWhite), static_cast<float>(l.inBlack) + 1.0f),
              l.gamma > 0.000001f ? 1.0f / l.gamma : 1.0f, 0};
  b.levels_out = {static_cast<float>(l.outBlack), static_cast<float>(l.outWhite), 0, 0};
  // Same contrast factor as in build_brightness_contrast_table: contrast 0 gives 1, and the clamp
  // keeps 259 - c at 4 or more.
  const float c = pct(p.brightnessContrast.contrast) * 2.55f;
  b.brightness = {259.0f * (c + 255.0f) / (255.0f * (259.0f - c)),
                  pct(p.brightnessContrast.brightness) * 1.27f, 0, 0};
  b.shadows = {pct(p.shadowsHighlights.shadows) / 100.0f,
               pct(p.shadowsHighlights.highlights) / 100.0f, 0, 0};
  // The weights become fractions, and the constant becomes code values: 100 percent is stored as
  // 255.
  auto mixer_row = [](const ChannelMixerOutput& o) {
    return std::array<float, 4>{o.red / 100.0f, o.green / 100.0f, o.blue / 100.0f,
                                o.constant * 2.55f};
  };
  // All four rows are stored whether or not monochrome is set; channel_mono tells which apply.
  b.mixer_r = mixer_row(p.channelMixer.outputRed);
  b.mixer_g = mixer_row(p.channelMixer.outputGreen);
  b.mixer_b = mixer_row(p.channelMixer.outputBlue);
  b.mixer_mono = mixer_row(p.channelMixer.outputMono);
  b.hsl = {finite_hue_shift(p.hueSaturation.hue), pct(p.hueSaturation.saturation) / 100.0f + 1.0f,
           pct(p.hueSaturation.lightness) / 100.0f, 0};
  // The scale of 1.275 code values per percent is multiplied in here, so a band value of 100 is
  // stored as 127.5.
  auto cb = [](const ColorBalanceBand& band) {
    return std::array<float, 4>{band.cyanRed * 1.275f, band.magentaGreen * 1.275f,
                                band.yellowBlue * 1.275f, 0};
  };
  b.cb_shadows = cb(p.colorBalance.shadows);
  b.cb_midtones = cb(p.colorBalance.midtones);
  b.cb_highlights = cb(p.colorBalance.highlights);
  // Flags travel as 1.0 or 0.0 because the group holds floats.
  b.color_balance = {flag(p.colorBalance.preserveLuminosity), 0, 0, 0};
  b.vibrance = {pct(p.vibrance.vibrance) / 100.0f, pct(p.vibrance.saturation) / 100.0f + 1.0f, 0,
                0};
  const PhotoFilterParameters& pf = p.photoFilter;
  b.photo_filter = {static_cast<float>(pf.tintRed), static_cast<float>(pf.tintGreen),
                    static_cast<float>(pf.tintBlue),
                    runtime::clamp_range(pf.density, 0.0f, 100.0f) / 100.0f};
  b.photo_filter_extra = {flag(pf.preserveLuminosity), 0, 0, 0};
  const BlackAndWhiteParameters& bw = p.blackAndWhite;
  // Repeats the test of skip_black_and_white; the two must change together. The explicit flag is
  // needed because the neutral percentages, if applied, would still turn a coloured pixel grey.
  const bool bw_neutral = near(bw.reds, 40) && near(bw.yellows, 60) && near(bw.greens, 40) &&
                          near(bw.cyans, 60) && near(bw.blues, 20) && near(bw.magentas, 80) &&
                          near(bw.tintStrength, 0) && bw.tintRed == 0 && bw.tintGreen == 0 &&
                          bw.tintBlue == 0;
  // These six stay in percent, unlike the other settings here that are divided by 100. The third
  // slot of the second group is the flag: 0 for neutral, 1 for active.
  b.black_white_weights_a = {bw.reds, bw.yellows, bw.greens, bw.cyans};
  b.black_white_weights_b = {bw.blues, bw.magentas, bw_neutral ? 0.0f : 1.0f, 0};
  b.black_white_tint = {static_cast<float>(bw.tintRed), static_cast<float>(bw.tintGreen),
                        static_cast<float>(bw.tintBlue), runtime::clamp01(bw.tintStrength)};
  const SelectiveColorParameters& sc = p.selectiveColor;
  // The position in this list is the index in b.selective: hue bands at 0 to 5, then whites 6,
  // neutrals 7 and blacks 8. selective_color_kernel applies the last three in the opposite order,
  // so the index is not the order of application.
  const SelectiveBand* bands[9] = {&sc.reds,     &sc.yellows, &sc.greens,   &sc.cyans, &sc.blues,
                                   &sc.magentas, &sc.whites,  &sc.neutrals, &sc.blacks};
  for (size_t i = 0; i < 9; ++i) {
    b.selective[i] = {bands[i]->cyan / 100.0f, bands[i]->magenta / 100.0f,
                      bands[i]->yellow / 100.0f, bands[i]->black / 100.0f};
  }
  return b;
}

// Parses the parameters, corrects the pixels and returns a frame with the width and height of the
// request. A parse failure is wrapped by parameter_error, while an error from
// apply_image_correction is passed on as it is.
std::expected<CpuArmResult, std::string> run_image_correction_arm(const CpuArmCall& call) {
  auto params = parse_image_correction_parameters(call.parameters);
  if (!params) {
    return std::unexpected(
        parameter_error(ParameterError::image_correction, std::move(params.error())));
  }
  auto out = apply_image_correction(call.request.pixels, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  // The pixel buffer is moved into the frame, which avoids copying it.
  return CpuArmResult{CpuFrame{std::move(*out), call.request.width, call.request.height}};
}

}  // namespace quorvane::effects
