// Writes every effect parameter record read from `{}` as JSON: what the native side fills in
// for each key a layer's parameters leave out. The front end's control catalogue and its
// effect definitions keep their open defaults in step with this output.
//
//   qv_dump_parameter_records                 the JSON on standard output
//   qv_dump_parameter_records --check FILE    exit 1 (naming FILE) unless FILE holds it
//
// The output is one object by effect type, then by sub-effect key ("" for an effect without
// sub-effects): {"record": the native record's name, "defaults": the record as written}, or
// {"record": ..., "error": the reader's text} for a record that `{}` does not satisfy. The
// sonification record requires its `effectType`, so its rows read only that key.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "effects/ai_edit/ai_edit_parameters.h"
#include "effects/airbrush/airbrush_parameters.h"
#include "effects/ascii/ascii_parameters.h"
#include "effects/augment3d/three_d_augment_parameters.h"
#include "effects/bokeh/bokeh_parameters.h"
#include "effects/broken_glass/broken_glass_parameters.h"
#include "effects/brush/brush_parameters.h"
#include "effects/color_replace/color_replace_parameters.h"
#include "effects/cross_hatching/cross_hatching_parameters.h"
#include "effects/distortion/distortion_parameters.h"
#include "effects/dither/dither_parameters.h"
#include "effects/fft_equalizer/fft_eq_parameters.h"
#include "effects/film_grain/film_grain_parameters.h"
#include "effects/filter/photon_effect_params.h"
#include "effects/glass/glass_material_keys.h"
#include "effects/glass/glass_parameters.h"
#include "effects/glass_tiles/glass_tiles_parameters.h"
#include "effects/glitch/glitch_parameters.h"
#include "effects/glow/glow_parameters.h"
#include "effects/gradient_map/gradient_map_parameters.h"
#include "effects/halftone/halftone_parameters.h"
#include "effects/image_correction/image_correction_parameters.h"
#include "effects/image_layer/image_parameters.h"
#include "effects/ink_bleed/ink_bleed_parameters.h"
#include "effects/kuwahara/anisotropic_kuwahara_parameters.h"
#include "effects/layer_style/layer_style_parameters.h"
#include "effects/light/light_parameters.h"
#include "effects/liquify/liquify_parameters.h"
#include "effects/lut/lut_parameters.h"
#include "effects/material/material_fx_parameters.h"
#include "effects/matte/matte_parameters.h"
#include "effects/mirror_tile/mirror_tile_parameters.h"
#include "effects/modulation/modulation_parameters.h"
#include "effects/morphogenesis/morphogenesis_parameters.h"
#include "effects/mosaic/mosaic_parameters.h"
#include "effects/noise/noise_parameters.h"
#include "effects/optics/optics_parameters.h"
#include "effects/paper_rip/paper_rip_parameters.h"
#include "effects/particle/particle_parameters.h"
#include "effects/pixel_art/pixel_art_parameters.h"
#include "effects/pixel_sort/pixel_sort_parameters.h"
#include "effects/pixelate/pixelate_parameters.h"
#include "effects/procedural_texture/procedural_texture_parameters.h"
#include "effects/puppet_warp/puppet_warp_parameters.h"
#include "effects/reaction_diffusion/reaction_diffusion_parameters.h"
#include "effects/reaction_fusion/reaction_fusion_parameters.h"
#include "effects/recursive_feedback/recursive_feedback_parameters.h"
#include "effects/refraction/refraction_parameters.h"
#include "effects/risograph/risograph_parameters.h"
#include "effects/screens/screens_parameters.h"
#include "effects/select/select_parameters.h"
#include "effects/shape/shape_parameters.h"
#include "effects/shape_grid/shape_grid_parameters.h"
#include "effects/shatter/shatter_parameters.h"
#include "effects/shatter3d/shatter3d_parameters.h"
#include "effects/sonification/sonification_parameters.h"
#include "effects/sparkle/sparkle_parameters.h"
#include "effects/stipple/stipple_parameters.h"
#include "effects/stretch/directional_stretch_parameters.h"
#include "effects/stretch/pixel_stretch_parameters.h"
#include "effects/temporal/temporal_parameters.h"
#include "effects/text/text_parameters.h"
#include "effects/texture/texture_parameters.h"
#include "effects/texture_displacement/texture_displacement_parameters.h"
#include "effects/tiny_planet/tiny_planet_parameters.h"
#include "effects/toon/toon_parameters.h"
#include "effects/transform/crop_parameters.h"
#include "effects/transform/resolution_parameters.h"
#include "effects/transform/translate_parameters.h"
#include "effects/triangulation/triangulation_parameters.h"
#include "effects/vignette/vignette_parameters.h"
#include "effects/watercolor/watercolor_parameters.h"
#include "effects/wireframe/wireframe_parameters.h"
#include "smart_mask/smart_mask_parameters.h"

namespace {

namespace qe = quorvane::effects;
namespace qj = quorvane::json;

// Turns a string into a quoted JSON string. Keys, record names and error texts go through here, so
// a quote inside an error text cannot end the string early. The three branches are the escapes
// JSON demands inside a string: quote, backslash and control characters. Example: a"b becomes
// "a\"b" with the outer quotes included, and an empty view becomes "", which is still a usable
// object key.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // These two characters keep their own form behind a backslash. The test has to look at the
    // input character and not at what has been appended, otherwise the added backslash would
    // itself be escaped again.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape is always six characters, a backslash, a u and four hex digits, so with the
      // terminating null it takes seven of these eight bytes. A wider format would need a larger
      // buffer, since snprintf cuts the text short instead of overrunning.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      // Bytes of 0x80 and above land here unchanged, which keeps multi-byte UTF-8 sequences whole.
      // The unsigned cast in the test above is what lets them through: where char is signed they
      // would be negative, count as less than 0x20 and be escaped one byte at a time.
      out += c;
    }
  }
  return out + "\"";
}

// The record read from `seed` (`{}`, or only the sub-effect key where the record requires
// it), as the members of its entry.
template <class R>
std::string entry_of(std::string_view name, std::string_view seed = "{}") {
  // The result holds either a record or an error text, and both outcomes become part of the
  // output. A record that rejects its seed therefore does not stop the dump; its row carries the
  // message and the following rows are still written.
  auto r = qj::from_text<R>(seed);
  // The name is raw text and needs quoting, while the string from to_text below is already JSON
  // and is appended as it stands. Passing that through json_text too would turn the defaults
  // object into one long string value.
  std::string out = "{\"record\":" + json_text(name);
  // Exactly one of the two members is written, and the record is dereferenced only in the branch
  // where it exists. The leading comma in each branch is right because the "record" member always
  // comes first.
  if (r)
    out += ",\"defaults\":" + qj::to_text(*r);
  else
    out += ",\"error\":" + json_text(r.error());
  return out + "}";
}

// One line of the table. It is an aggregate filled by position, so the order of the fields has to
// match the order used in the macros and in the smart_mask row, which is spelled out by hand
// because its record lives outside the effects namespace.
struct Row {
  // Both views point at string literals, which last for the whole run, so the table owns no text.
  // A row built from a temporary string would leave them dangling.
  std::string_view type;
  // Written as the key inside the type's object. Nothing checks for repeats, so two rows with the
  // same type and sub would produce the same JSON key twice.
  std::string_view sub;
  // A plain function pointer, which lets records of unrelated types share one array. Each lambda
  // captures nothing, as the conversion to a pointer requires, and fixes its record type as a
  // template argument. Building the table reads no record; that happens when dump calls the
  // pointer.
  std::string (*entry)();
};

// R is used twice: qe::R selects the type and #R gives its spelling as the reported name, so the
// two cannot drift apart, and renaming a record changes the output. R must be a bare name inside
// the effects namespace. The keyed variant below joins sub into its seed by literal concatenation,
// so there sub must be a string literal; it goes in unescaped, so it may hold no quote or
// backslash. For "echo" the seed is {"effectType":"echo"}.
#define QV_REC(type, sub, R) Row{type, sub, [] { return entry_of<qe::R>(#R); }}
// A record that requires its sub-effect key: read from {"effectType": sub}.
#define QV_REC_KEYED(type, sub, R) \
  Row{type, sub, [] { return entry_of<qe::R>(#R, "{\"effectType\":\"" sub "\"}"); }}

// Effect type, sub-effect key and the record its parameters are read into. Rows of one type
// stay together.
const Row kRows[] = {
    QV_REC("image", "", ImageParameters),
    QV_REC("text", "", TextParameters),
    QV_REC("brush", "", BrushParameters),
    QV_REC("shape", "", ShapeParameters),
    QV_REC("generative", "perlin", TextureParameters),
    QV_REC("generative", "plasma", TextureParameters),
    QV_REC("generative", "worley", TextureParameters),
    QV_REC("generative", "voronoi", TextureParameters),
    QV_REC("generative", "gradient", TextureParameters),
    QV_REC("generative", "checker", TextureParameters),
    QV_REC("generative", "whiteNoise", TextureParameters),
    QV_REC("generative", "procedural", ProceduralTextureParameters),
    QV_REC("ai_edit", "", AiEditParameters),
    QV_REC("ai_outpaint", "", AiOutpaintParameters),
    QV_REC("image_correction", "", ImageCorrectionParameters),
    QV_REC("matte", "", MatteParameters),
    QV_REC("translate", "", TranslateParameters),
    QV_REC("select", "", SelectParameters),
    Row{"smart_mask", "",
        [] { return entry_of<quorvane::smart_mask::SmartMaskParameters>("SmartMaskParameters"); }},
    QV_REC("crop", "", CropParameters),
    QV_REC("resolution", "", ResolutionParameters),
    QV_REC("surface", "sparkle", SparkleParameters),
    QV_REC("surface", "anamorphic_flare", OpticsParameters),
    QV_REC("surface", "halation", OpticsParameters),
    QV_REC("surface", "diffusion_glow", OpticsParameters),
    QV_REC("surface", "glow", GlowParameters),
    QV_REC("surface", "lens_flare", OpticsParameters),
    QV_REC("surface", "bloom", OpticsParameters),
    QV_REC("surface", "wax", WaxParameters),
    QV_REC("surface", "holographic_foil", MaterialFxParameters),
    QV_REC("surface", "liquid_chrome", MaterialFxParameters),
    QV_REC("surface", "topographic_relief", MaterialFxParameters),
    QV_REC("surface", "neon_tube_bloom", MaterialFxParameters),
    QV_REC("surface", "film_grain", FilmGrainParameters),
    QV_REC("surface", "vignette", VignetteParameters),
    QV_REC("surface", "bokeh", BokehParameters),
    QV_REC("surface", "spot_light", SpotLightParameters),
    QV_REC("surface", "long_shadow", LongShadowParameters),
    QV_REC("surface", "light_elevation", LightElevationParameters),
    QV_REC("surface", "paper_rip", PaperRipParameters),
    QV_REC("surface", "broken_glass", BrokenGlassParameters),
    QV_REC("surface", "shatter_3d", Shatter3dParameters),
    QV_REC("surface", "crystal_facets", CrystalFacetsKeys),
    QV_REC("surface", "cracked_ice", CrackedIceParameters),
    QV_REC("surface", "caustic_glass", CausticGlassKeys),
    QV_REC("surface", "frosted_glass", FrostedGlassKeys),
    QV_REC("surface", "plastic_wrap", PlasticWrapParameters),
    QV_REC("surface", "scratched_glass", ScratchedGlassParameters),
    QV_REC("surface", "motion_trails", MotionTrailsParameters),
    QV_REC("temporal_motion_trails", "", TemporalMotionTrailsParameters),
    QV_REC("temporal_data_mosh", "", TemporalDataMoshParameters),
    QV_REC("temporal_difference", "", TemporalDifferenceParameters),
    QV_REC("temporal_feedback_warp", "", TemporalFeedbackWarpParameters),
    QV_REC("temporal_rgb_delay", "", TemporalRgbDelayParameters),
    QV_REC("temporal_pixel_smear", "", TemporalPixelSmearParameters),
    QV_REC("temporal_pixel_sort", "", TemporalPixelSortParameters),
    QV_REC("temporal_freeze_holdout", "", TemporalFreezeHoldoutParameters),
    QV_REC("temporal_slit_scan", "", TemporalSlitScanParameters),
    QV_REC("temporal_long_exposure", "", TemporalLongExposureParameters),
    QV_REC("temporal_frame_echo", "", TemporalFrameEchoParameters),
    QV_REC("temporal_time_shear", "", TemporalTimeShearParameters),
    QV_REC("temporal_phosphor_persistence", "", TemporalPhosphorPersistenceParameters),
    QV_REC("glow", "", GlowParameters),
    QV_REC("filter", "blur", PhotonEffectParams),
    QV_REC("filter", "gaussian_blur", PhotonEffectParams),
    QV_REC("filter", "box_blur", PhotonEffectParams),
    QV_REC("filter", "sharpen", PhotonEffectParams),
    QV_REC("filter", "motion_blur", PhotonEffectParams),
    QV_REC("filter", "zoom_blur", PhotonEffectParams),
    QV_REC("filter", "spin_blur", PhotonEffectParams),
    QV_REC("filter", "tilt_shift_blur", PhotonEffectParams),
    QV_REC("filter", "sobel", PhotonEffectParams),
    QV_REC("filter", "emboss", PhotonEffectParams),
    QV_REC("filter", "edge_detection", PhotonEffectParams),
    QV_REC("filter", "prewitt", PhotonEffectParams),
    QV_REC("filter", "laplace", PhotonEffectParams),
    QV_REC("filter", "invert", PhotonEffectParams),
    QV_REC("filter", "threshold", PhotonEffectParams),
    QV_REC("filter", "solarize", PhotonEffectParams),
    QV_REC("filter", "posterize", PhotonEffectParams),
    QV_REC("filter", "toon", ToonParameters),
    QV_REC("filter", "watercolor", WatercolorParameters),
    QV_REC("filter", "airbrush", AirbrushParameters),
    QV_REC("filter", "wireframe", WireframeParameters),
    QV_REC("filter", "triangulation", TriangulationParameters),
    QV_REC("filter", "color_replace", ColorReplaceParameters),
    QV_REC("anisotropic_kuwahara", "", AnisotropicKuwaharaParameters),
    QV_REC("lut", "", LutParameters),
    QV_REC("gradient_map", "", GradientMapParameters),
    QV_REC("texture", "halftone", HalftoneParameters),
    QV_REC("texture", "risograph", RisographParameters),
    QV_REC("texture", "cross_hatching", CrossHatchingParameters),
    QV_REC("texture", "dither", DitherParameters),
    QV_REC("texture", "ink_bleed", InkBleedParameters),
    QV_REC("texture", "ascii", AsciiParameters),
    QV_REC("texture", "stipple", StippleParameters),
    QV_REC("texture", "pixel_art", PixelArtParameters),
    QV_REC("texture", "sixteen_bit_grid", SixteenBitGridParameters),
    QV_REC("texture", "data_mask", DataMaskParameters),
    QV_REC("texture", "shape_grid", ShapeGridParameters),
    QV_REC("texture", "mosaic", MosaicParameters),
    QV_REC("layer_style", "drop_shadow", LayerStyleParameters),
    QV_REC("layer_style", "stroke", LayerStyleParameters),
    QV_REC("layer_style", "outer_glow", LayerStyleParameters),
    QV_REC("three_d_augment", "", ThreeDAugmentParameters),
    QV_REC("screens", "crt", ScreensParameters),
    QV_REC("screens", "ntsc", ScreensParameters),
    QV_REC("screens", "vhs", ScreensParameters),
    QV_REC("screens", "led_lcd", ScreensParameters),
    QV_REC("screens", "scanlines", ScreensParameters),
    QV_REC("distortion", "wave", DistortionParameters),
    QV_REC("distortion", "directional_stretch", DirectionalStretchParameters),
    QV_REC("distortion", "ripple", DistortionParameters),
    QV_REC("distortion", "bulge", DistortionParameters),
    QV_REC("distortion", "swirl", DistortionParameters),
    QV_REC("distortion", "pinch", DistortionParameters),
    QV_REC("distortion", "fisheye", DistortionParameters),
    QV_REC("distortion", "twirl", DistortionParameters),
    QV_REC("distortion", "kaleidoscope", DistortionParameters),
    QV_REC("distortion", "starburst_warp", DistortionParameters),
    QV_REC("distortion", "spectral_tear", DistortionParameters),
    QV_REC("distortion", "spectral_smear", DistortionParameters),
    QV_REC("distortion", "prismatic_refraction", DistortionParameters),
    QV_REC("distortion", "chromatic_aberration", ChromaticAberrationParameters),
    QV_REC("distortion", "mirror_tile", MirrorTileParameters),
    QV_REC("distortion", "bloom_mosh", BloomMoshParameters),
    QV_REC("distortion", "block_mosh", BlockMoshParameters),
    QV_REC("distortion", "shatter", ShatterParameters),
    QV_REC("distortion", "glass_tiles", GlassTilesParameters),
    QV_REC("distortion", "cells_displacement", CellsDisplacementParameters),
    QV_REC("distortion", "dimension_lens", DistortionParameters),
    QV_REC("distortion", "liquid_glass", DistortionParameters),
    QV_REC("distortion", "reeded_glass", ReededGlassParameters),
    QV_REC("distortion", "smear", DatamoshParameters),
    QV_REC("distortion", "flow_field", DatamoshParameters),
    QV_REC("distortion", "phoenix_flow", DistortionParameters),
    QV_REC("distortion", "heat_mirage", DistortionParameters),
    QV_REC("distortion", "tiny_planet", TinyPlanetParameters),
    QV_REC("distortion", "droste", DrosteParameters),
    QV_REC("distortion", "texture_displacement", TextureDisplacementParameters),
    QV_REC("distortion", "liquify", LiquifyParameters),
    QV_REC("distortion", "puppet_warp", PuppetWarpParameters),
    QV_REC("distortion", "refraction", RefractionParameters),
    QV_REC("slit_scan", "", SlitScanParameters),
    QV_REC("pixel_sort", "", PixelSortParameters),
    QV_REC("pixel_stretch", "", PixelStretchParameters),
    QV_REC_KEYED("sonification", "echo", SonificationParameters),
    QV_REC_KEYED("sonification", "bass", SonificationParameters),
    QV_REC_KEYED("sonification", "treble", SonificationParameters),
    QV_REC_KEYED("sonification", "phaser", SonificationParameters),
    QV_REC_KEYED("sonification", "flanger", SonificationParameters),
    QV_REC_KEYED("sonification", "chorus", SonificationParameters),
    QV_REC_KEYED("sonification", "vibrato", SonificationParameters),
    QV_REC_KEYED("sonification", "tremolo", SonificationParameters),
    QV_REC_KEYED("sonification", "distortion", SonificationParameters),
    QV_REC_KEYED("sonification", "acrusher", SonificationParameters),
    QV_REC_KEYED("sonification", "time_stretch", SonificationParameters),
    QV_REC_KEYED("sonification", "compressor", SonificationParameters),
    QV_REC_KEYED("sonification", "highpass", SonificationParameters),
    QV_REC_KEYED("sonification", "lowpass", SonificationParameters),
    QV_REC("fft_eq", "", FftEqParameters),
    QV_REC("modulation", "", ModulationParameters),
    QV_REC("particle", "", ParticleParameters),
    QV_REC("data_corruption", "bit_crush", BitCrushParameters),
    QV_REC("data_corruption", "data_mosh", DataMoshParameters),
    QV_REC("data_corruption", "recursive_feedback", RecursiveFeedbackParameters),
    QV_REC("data_corruption", "glitch_blocks", GlitchBlocksParameters),
    QV_REC("data_corruption", "channel_swap", ChannelSwapParameters),
    QV_REC("data_corruption", "bit_plane", BitPlaneParameters),
    QV_REC("data_corruption", "chroma_crush", ChromaCrushParameters),
    QV_REC("data_corruption", "posterize_glitch", PosterizeGlitchParameters),
    QV_REC("data_corruption", "hsv_desync", HsvDesyncParameters),
    QV_REC("data_corruption", "byte_stride", ByteStrideParameters),
    QV_REC("data_corruption", "broken_scan", BrokenScanParameters),
    QV_REC("data_corruption", "teletext", TeletextParameters),
    QV_REC("data_corruption", "spectral_barcode", SpectralBarcodeParameters),
    QV_REC("data_corruption", "sample_hold", SampleHoldParameters),
    QV_REC("data_corruption", "dc_block_shift", DcBlockShiftParameters),
    QV_REC("data_corruption", "block_sort", BlockSortParameters),
    QV_REC("data_corruption", "wavelet_smear", WaveletSmearParameters),
    QV_REC("data_corruption", "rgb_shift", RgbShiftParameters),
    QV_REC("data_corruption", "noise", NoiseParameters),
    QV_REC("data_corruption", "compression", CompressionArtifactParameters),
    QV_REC("data_corruption", "pixelate", PixelateParameters),
    QV_REC("reaction_diffusion", "", ReactionDiffusionParameters),
    QV_REC("morphogenesis", "", MorphogenesisParameters),
    QV_REC("reaction_fusion", "", ReactionFusionParameters),
};

#undef QV_REC_KEYED
#undef QV_REC

// Builds the whole document in one pass over the table, opening an object whenever the type
// changes. Output order is table order, so moving a row changes the text and makes a file written
// earlier fail the check, even though the JSON means the same. For the first two rows the result
// starts with a brace, then "image":{ with its "" entry, then }, and "text":{ on a new line.
std::string dump() {
  std::string out = "{";
  // The type whose object is currently open. It starts as an empty view, so the first row differs
  // from it and opens an object; this relies on row types being non-empty.
  std::string_view open_type;
  bool first_type = true;
  for (const Row& row : kRows) {
    // Only the previous row's type is compared, which is why rows of one type have to be adjacent.
    // If a "surface" row stood after the "filter" rows, a second "surface" object would be opened,
    // and many JSON parsers keep just the last of two equal keys.
    if (row.type != open_type) {
      // Closes the object of the type before, together with the comma that separates it from the
      // next one. The first row has nothing to close, hence the flag. Since the comma is written
      // only when another type follows, no trailing comma can appear.
      if (!first_type) out += "},";
      first_type = false;
      out += "\n" + json_text(row.type) + ":{";
      open_type = row.type;
    } else {
      // Same type as the row before, so at least one entry already stands in the open object and a
      // separator is needed. The row that opened the object took the other branch and gets none.
      out += ",";
    }
    // Here the record is actually read and written, through the row's function pointer. The entry
    // is a complete JSON object, so nothing has to be added around it.
    out += "\n  " + json_text(row.sub) + ":" + row.entry();
  }
  // The loop closes a type only when the next one begins, so the last type is still open at this
  // point. The flag keeps an empty table from getting a brace that has no partner.
  if (!first_type) out += "}";
  // The final newline belongs to the text that the check compares, so a held file without it
  // counts as different.
  return out + "\n}\n";
}

}  // namespace

// Exit codes: 0 when the text was written or the file matches, 1 when the file differs or cannot
// be opened or the output stream has failed, 2 for wrong arguments. A record that yields an error
// entry does not change the code by itself; it is only part of the text.
int main(int argc, char** argv) {
  // Built before the arguments are looked at, because both modes need the same string. What
  // --check compares is therefore exactly what the plain call prints.
  const std::string text = dump();
  // Both conditions must hold. With --check and no file, or with three arguments and another first
  // word, control falls through to the usage message.
  if (argc == 3 && std::string_view(argv[1]) == "--check") {
    // Binary mode stops the library from translating line ends, so the comparison sees the bytes
    // as stored. A file saved with carriage returns before its newlines does not match.
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream held;
    // Copies the whole file in one step through its buffer. If the file is empty, no characters
    // are inserted and the failure is marked on held, not on in; the empty string then differs
    // from the text, which always contains at least the outer braces.
    held << in.rdbuf();
    // The stream test catches a file that could not be opened, the string test any difference in
    // content. Both give the same message and code, so a missing file is reported as out of step,
    // and the command in the message creates it.
    if (!in || held.str() != text) {
      std::cerr << argv[2]
                << " is out of step with the native parameter records; rewrite it with "
                   "qv_dump_parameter_records > "
                << argv[2] << "\n";
      return 1;
    }
    return 0;
  }
  // Reached for every call that is not a complete --check. Any argument at all is refused here, so
  // a mistyped option cannot end in the JSON being printed with exit code 0.
  if (argc != 1) {
    std::cerr << "usage: qv_dump_parameter_records [--check FILE]\n";
    return 2;
  }
  std::cout << text;
  // The stream's state is read after the insertion, so a write error it has recorded by then gives
  // 1 instead of 0.
  return std::cout ? 0 : 1;
}
