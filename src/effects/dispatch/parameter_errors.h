// The lines with which an effect fails when its parameter record does not read, and the five
// lines that carry another error.
//
// A line is a fixed prefix ending in ": " followed directly by the reader's error text (its
// message, and " at line L column C" when it has a position); nothing else is read. The
// phrase between "Invalid " and " parameters: " is the effect's display name, fixed per
// effect, never derived from the type string. Every line is one row of the list below, with
// the path that uses it, so the whole set can be listed, counted and tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::effects {

// Which frame reports a line: both dispatchers, only `dispatch_effect`, only
// `execute_effect_resident`, or the temporal kinds (`dispatch_effect` and the resident
// temporal lane of the stack walk).
enum class ParameterErrorUse : uint8_t { both, cpu_visible, resident, temporal };

// X(identifier, display phrase, use): the line is "Invalid " phrase " parameters: ".
#define QV_PARAMETER_ERROR_LINES(X)                                           \
  X(sixteen_bit_grid, "16-bit grid", both)                                    \
  X(three_d_augment, "3D augment", both)                                      \
  X(three_d_shatter, "3D shatter", both)                                      \
  X(airbrush, "airbrush", both)                                               \
  X(anisotropic_kuwahara, "anisotropic kuwahara", both)                       \
  X(ascii, "ASCII", both)                                                     \
  X(bit_crush, "bit crush", both)                                             \
  X(bit_plane, "bit plane", both)                                             \
  X(block_mosh, "block mosh", both)                                           \
  X(block_sort, "block sort", both)                                           \
  X(bloom_mosh, "bloom mosh", both)                                           \
  X(bokeh, "bokeh", both)                                                     \
  X(broken_glass, "broken glass", both)                                       \
  X(broken_scan, "broken scan", both)                                         \
  X(brush, "brush", both)                                                     \
  X(byte_stride, "byte stride", both)                                         \
  X(cells_displacement, "cells displacement", both)                           \
  X(channel_swap, "channel swap", both)                                       \
  X(chroma_crush, "chroma crush", both)                                       \
  X(chromatic_aberration, "chromatic aberration", both)                       \
  X(color_replace, "color replace", both)                                     \
  X(cracked_ice, "cracked ice", both)                                         \
  X(cross_hatching, "cross-hatching", both)                                   \
  X(data_mask, "data mask", both)                                             \
  X(data_mosh, "data mosh", both)                                             \
  X(datamosh, "datamosh", both)                                               \
  X(dc_block_shift, "dc block shift", both)                                   \
  X(directional_stretch, "directional stretch", both)                         \
  X(distortion, "distortion", both)                                           \
  X(dither, "dither", both)                                                   \
  X(droste, "droste", both)                                                   \
  X(fft_eq, "FFT EQ", both)                                                   \
  X(film_grain, "film grain", both)                                           \
  X(filter, "filter", both)                                                   \
  X(flow, "Flow", both)                                                       \
  X(glass_tiles, "glass tiles", both)                                         \
  X(glitch_blocks, "glitch blocks", both)                                     \
  X(glow, "glow", both)                                                       \
  X(gradient_map, "gradient map", both)                                       \
  X(halftone, "halftone", both)                                               \
  X(hsv_desync, "HSV desync", both)                                           \
  X(image_correction, "image correction", both)                               \
  X(ink_bleed, "ink bleed", both)                                             \
  X(layer_style, "layer style", both)                                         \
  X(light_elevation, "light elevation", both)                                 \
  X(liquify, "liquify", both)                                                 \
  X(long_shadow, "long shadow", both)                                         \
  X(lut, "LUT", both)                                                         \
  X(material_fx, "material FX", both)                                         \
  X(matte, "matte", both)                                                     \
  X(mirror_tile, "mirror tile", both)                                         \
  X(modulation, "modulation", both)                                           \
  X(morphogenesis, "morphogenesis", both)                                     \
  X(mosaic, "mosaic", both)                                                   \
  X(motion_trails, "motion trails", both)                                     \
  X(noise, "noise", both)                                                     \
  X(optics, "optics", both)                                                   \
  X(paper_rip, "paper rip", both)                                             \
  X(particle, "particle", both)                                               \
  X(pixel_art, "pixel art", both)                                             \
  X(pixel_sort, "pixel sort", both)                                           \
  X(pixel_stretch, "pixel stretch", both)                                     \
  X(pixelate, "pixelate", both)                                               \
  X(plastic_wrap, "plastic wrap", both)                                       \
  X(posterize_glitch, "posterize glitch", both)                               \
  X(procedural_texture, "procedural texture", both)                           \
  X(puppet_warp, "puppet warp", both)                                         \
  X(recursive_feedback, "recursive feedback", both)                           \
  X(reeded_glass, "reeded glass", both)                                       \
  X(refraction, "refraction", both)                                           \
  X(resolution, "resolution", both)                                           \
  X(rgb_shift, "RGB shift", both)                                             \
  X(risograph, "risograph", both)                                             \
  X(sample_hold, "sample hold", both)                                         \
  X(scratched_glass, "scratched glass", both)                                 \
  X(screens, "screens", both)                                                 \
  X(shape_grid, "shape grid", both)                                           \
  X(shape, "shape", both)                                                     \
  X(shatter, "shatter", both)                                                 \
  X(slit_scan, "slit-scan", both)                                             \
  X(sonification, "sonification", both)                                       \
  X(sparkle, "sparkle", both)                                                 \
  X(spectral_barcode, "spectral barcode", both)                               \
  X(spot_light, "spot light", both)                                           \
  X(stipple, "stipple", both)                                                 \
  X(teletext, "teletext", both)                                               \
  X(text_effect, "text effect", both)                                         \
  X(texture_displacement, "texture displacement", both)                       \
  X(texture, "texture", both)                                                 \
  X(tiny_planet, "tiny planet", both)                                         \
  X(toon, "toon", both)                                                       \
  X(translate, "translate", both)                                             \
  X(triangulation, "triangulation", both)                                     \
  X(vignette, "vignette", both)                                               \
  X(watercolor, "watercolor", both)                                           \
  X(wavelet_smear, "wavelet smear", both)                                     \
  X(wax, "wax", both)                                                         \
  X(wireframe, "wireframe", both)                                             \
  X(ai_edit, "AI edit", cpu_visible)                                          \
  X(ai_media, "AI media", cpu_visible)                                        \
  X(ai_outpaint, "AI outpaint", cpu_visible)                                  \
  X(compression, "compression", cpu_visible)                                  \
  X(crop_effect, "crop effect", cpu_visible)                                  \
  X(image_effect, "image effect", cpu_visible)                                \
  X(reaction_diffusion, "reaction diffusion", cpu_visible)                    \
  X(select, "select", cpu_visible)                                            \
  X(smart_mask, "Smart Mask", cpu_visible)                                    \
  X(crop_resident, "crop", resident)                                          \
  X(reaction_diffusion_resident, "reaction-diffusion", resident)              \
  X(temporal_data_mosh, "temporal data mosh", temporal)                       \
  X(temporal_difference, "temporal difference", temporal)                     \
  X(temporal_feedback_warp, "temporal feedback warp", temporal)               \
  X(temporal_frame_echo, "temporal frame echo", temporal)                     \
  X(temporal_freeze_holdout, "temporal freeze/holdout", temporal)             \
  X(temporal_long_exposure, "temporal long exposure", temporal)               \
  X(temporal_motion_trails, "temporal motion trails", temporal)               \
  X(temporal_phosphor_persistence, "temporal phosphor persistence", temporal) \
  X(temporal_pixel_smear, "temporal pixel smear", temporal)                   \
  X(temporal_pixel_sort, "temporal pixel sort", temporal)                     \
  X(temporal_rgb_delay, "temporal rgb delay", temporal)                       \
  X(temporal_slit_scan, "temporal slit scan", temporal)                       \
  X(temporal_time_shear, "temporal time shear", temporal)

// X(identifier, prefix): lines that carry a GPU error or a panic text.
#define QV_CARRIED_ERROR_LINES(X)                                  \
  X(glow_gpu, "Glow requires a GPU adapter: ")                     \
  X(bloom_gpu, "Bloom requires a GPU adapter: ")                   \
  X(diffusion_glow_gpu, "Diffusion glow requires a GPU adapter: ") \
  X(live_video_gpu, "Live video requires a GPU adapter: ")         \
  X(pixel_sort_failed, "Pixel sort effect failed: ")

// Numbers the rows of the parameter list by position, so that a value doubles as an index into
// parameter_error_lines(): sixteen_bit_grid is 0, three_d_augment is 1, and so on down to the
// temporal kinds. A row inserted in the middle shifts the value of each row after it, so the
// numbers hold only within one build and must not be stored or written as literals. The enum is
// scoped, which lets short identifiers such as filter, select, texture and shape stand here
// without clashing with other names in the namespace.
enum class ParameterError : uint16_t {
// Keeps only the identifier of a row and drops its phrase and use, so the row for dither becomes
// "dither,". The comma left after the last row is legal in an enumerator list. The macro is
// undefined straight after the expansion because the next enum defines the same name with two
// parameters instead of three.
#define QV_X(id, phrase, use) id,
  // A new row in the list becomes an enumerator here without further edits. Two rows with the same
  // identifier fail to compile, whereas two rows with the same phrase would compile and yield
  // equal lines. That is why reaction_diffusion and reaction_diffusion_resident need separate
  // identifiers, and why only the hyphen in the second phrase tells their lines apart.
  QV_PARAMETER_ERROR_LINES(QV_X)
#undef QV_X
};

// A separate type from ParameterError, since both count from 0: the value 0 is glow_gpu here and
// sixteen_bit_grid there. As scoped enums they do not convert to each other or from a plain
// integer, so a row of one list cannot be passed by mistake to the functions of the other. The
// order of the list is again the index, here into carried_error_prefixes().
enum class CarriedError : uint8_t {
// These rows have two parts and no use, so the macro takes two parameters. The second part is the
// whole prefix, with its colon and space, and not a phrase to be set between "Invalid " and "
// parameters: ". It is dropped here, as only the identifier forms an enumerator.
#define QV_X(id, prefix) id,
  // Expands to glow_gpu, bloom_gpu, diffusion_glow_gpu, live_video_gpu and pixel_sort_failed, with
  // the values 0 to 4.
  QV_CARRIED_ERROR_LINES(QV_X)
#undef QV_X
};

// One row of the list as data. It holds no identifier: the row's position in the span is what ties
// it to its ParameterError, so a sorted or filtered copy loses that link.
struct ParameterErrorLine {
  // Ends in a colon and a space, so the error text is appended with no separator of its own. A
  // view owns no characters, so the text it points to must outlive each copy of the row.
  std::string_view prefix;  // "Invalid dither parameters: "
  // Describes which path reports the line and takes no part in building it: the functions below
  // accept any ParameterError. An arm must therefore name the row of its own path, for example
  // crop_effect ("crop effect") on the CPU-visible side and crop_resident ("crop") on the resident
  // side.
  ParameterErrorUse use;
};

// Every parameter-error line, in the order of the list (indexed by ParameterError).
std::span<const ParameterErrorLine> parameter_error_lines();
// Every carried-error prefix (indexed by CarriedError).
std::span<const std::string_view> carried_error_prefixes();

// Gives the fixed part alone, for comparing or listing lines without an error at hand. For
// ParameterError::fft_eq it is "Invalid FFT EQ parameters: ", with the capitals of the display
// phrase and not the spelling of the identifier.
std::string_view parameter_error_prefix(ParameterError line);
// The counterpart for the second list, where the row already holds the finished prefix:
// CarriedError::pixel_sort_failed gives "Pixel sort effect failed: ".
std::string_view carried_error_prefix(CarriedError line);

// The prefix followed by the error's text; consumes the error.
std::string parameter_error(ParameterError line, std::string error);
// Takes the text by value, so a caller that is done with its error should move it in to spare a
// copy. With glow_gpu and the text "none found" the line reads "Glow requires a GPU adapter: none
// found".
std::string carried_error(CarriedError line, std::string error);
// The same with any fixed prefix (arms with a line of their own).
std::string prefixed_error(std::string_view prefix, std::string error);

// "Invalid translate parameters: " followed by the error (also used by the stack walk).
std::string translate_parameters_error(std::string error);

// The first step of every arm: reads the kind's record with its reader and, when that fails,
// ends with the kind's line.
template <class Reader, class Params>
auto read_effect_parameters(Reader&& reader, Params&& parameters, ParameterError line)
    -> std::expected<typename decltype(reader(std::forward<Params>(parameters)))::value_type,
                     std::string> {
  // The reader runs once, here; the same call in the return type is unevaluated and only names the
  // record type, so forwarding the parameters there moves nothing. An rvalue argument may be
  // consumed by this call, and the parameters are not touched again. The reader must return an
  // std::expected by value, because value_type cannot be looked up through a reference.
  auto record = reader(std::forward<Params>(parameters));
  if (!record) return std::unexpected(parameter_error(line, std::move(record.error())));
  // Reached only with a record present, which the dereference requires. The move matters because a
  // return of *record would copy, as it names a part of the local and not the local itself; with
  // it, move-only records work too.
  return std::move(*record);
}

}  // namespace quorvane::effects
