// The arm tables of the two dispatch frames. Adding an effect to a frame is one row in one
// of the four lists below; the row also declares its function, which the effect's family
// defines in namespace quorvane::effects with the signature of the list:
//   QV_CPU_ARM(type, sub_kind, function)          dispatch_effect; sub_kind "" unless the
//                                                 type is an umbrella ("" under "filter":
//                                                 the general filter family)
//       std::expected<CpuArmResult, std::string> function(const CpuArmCall&)
//   QV_CPU_HEIGHT_FIELD_ARM(kind, function)       the glass material pass of the route
//       std::expected<CpuFrame, std::string> function(const HeightFieldCall&)
//   QV_RESIDENT_ARM(kind, function, filter_only)  execute_effect_resident
//       ResidentResult function(const ResidentArmCall&)
//   QV_RESIDENT_HEIGHT_FIELD_ARM(kind, function)
//       ResidentResult function(const ResidentArmCall&)
// Several rows may name one function (ai_image and ai_video share their arm).
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/effect_field/effect_field_resolve.h"
#include "effects/effect_field_input/field_set.h"

// Rows are added with the effects they reach, e.g.  QV_CPU_ARM("lut", "", lut_cpu_arm)
#define QV_CPU_EFFECT_ARM_ROWS(QV_CPU_ARM)                     \
  QV_CPU_ARM("filter", "", run_filter_arm)                     \
  QV_CPU_ARM("image_correction", "", run_image_correction_arm) \
  QV_CPU_ARM("image", "", run_image_arm)                       \
  QV_CPU_ARM("ai_image", "", run_ai_media_arm) \
  QV_CPU_ARM("ai_video", "", run_ai_media_arm) \
  QV_CPU_ARM("ai_outpaint", "", run_ai_outpaint_arm)           \
  QV_CPU_ARM("ai_edit", "", run_ai_edit_arm)                   \
  QV_CPU_ARM("text", "", run_text_arm)                         \
  QV_CPU_ARM("data_corruption", "bit_crush", run_bit_crush_arm) \
  QV_CPU_ARM("data_corruption", "bit_plane", run_bit_plane_arm) \
  QV_CPU_ARM("data_corruption", "posterize_glitch", run_posterize_glitch_arm) \
  QV_CPU_ARM("data_corruption", "hsv_desync", run_hsv_desync_arm) \
  QV_CPU_ARM("data_corruption", "byte_stride", run_byte_stride_arm) \
  QV_CPU_ARM("data_corruption", "chroma_crush", run_chroma_crush_arm) \
  QV_CPU_ARM("data_corruption", "channel_swap", run_channel_swap_arm) \
  QV_CPU_ARM("data_corruption", "glitch_blocks", run_glitch_blocks_arm) \
  QV_CPU_ARM("data_corruption", "broken_scan", run_broken_scan_arm) \
  QV_CPU_ARM("data_corruption", "rgb_shift", run_rgb_shift_arm) \
  QV_CPU_ARM("distortion", "rgb_shift", run_rgb_shift_arm) \
  QV_CPU_ARM("data_corruption", "dc_block_shift", run_dc_block_shift_arm) \
  QV_CPU_ARM("data_corruption", "spectral_barcode", run_spectral_barcode_arm) \
  QV_CPU_ARM("data_corruption", "data_mosh", run_data_mosh_arm) \
  QV_CPU_ARM("data_corruption", "sample_hold", run_sample_hold_arm) \
  QV_CPU_ARM("data_corruption", "teletext", run_teletext_arm) \
  QV_CPU_ARM("data_corruption", "block_sort", run_block_sort_arm) \
  QV_CPU_ARM("texture", "data_mask", run_data_mask_arm) \
  QV_CPU_ARM("texture", "sixteen_bit_grid", run_sixteen_bit_grid_arm) \
  QV_CPU_ARM("distortion", "bloom_mosh", run_bloom_mosh_arm) \
  QV_CPU_ARM("distortion", "block_mosh", run_block_mosh_arm) \
  QV_CPU_ARM("distortion", "flow_field", run_flow_field_arm) \
  QV_CPU_ARM("distortion", "smear", run_flow_field_arm) \
  QV_CPU_ARM("distortion", "distortion", run_distortion_arm) \
  QV_CPU_ARM("distortion", "wave", run_distortion_arm) \
  QV_CPU_ARM("distortion", "bulge", run_distortion_arm) \
  QV_CPU_ARM("distortion", "swirl", run_distortion_arm) \
  QV_CPU_ARM("distortion", "pinch", run_distortion_arm) \
  QV_CPU_ARM("distortion", "twirl", run_distortion_arm) \
  QV_CPU_ARM("distortion", "ripple", run_distortion_arm) \
  QV_CPU_ARM("distortion", "fisheye", run_distortion_arm) \
  QV_CPU_ARM("distortion", "heat_mirage", run_distortion_arm) \
  QV_CPU_ARM("distortion", "kaleidoscope", run_distortion_arm) \
  QV_CPU_ARM("distortion", "liquid_glass", run_distortion_arm) \
  QV_CPU_ARM("distortion", "phoenix_flow", run_distortion_arm) \
  QV_CPU_ARM("distortion", "spectral_tear", run_distortion_arm) \
  QV_CPU_ARM("distortion", "dimension_lens", run_distortion_arm) \
  QV_CPU_ARM("distortion", "starburst_warp", run_distortion_arm) \
  QV_CPU_ARM("distortion", "spectral_smear", run_distortion_arm) \
  QV_CPU_ARM("distortion", "prismatic_refraction", run_distortion_arm) \
  QV_CPU_ARM("distortion", "puppet_warp", run_puppet_warp_arm) \
  QV_CPU_ARM("distortion", "tiny_planet", run_tiny_planet_arm) \
  QV_CPU_ARM("distortion", "droste", run_droste_arm) \
  QV_CPU_ARM("distortion", "liquify", run_liquify_arm) \
  QV_CPU_ARM("distortion", "mirror_tile", run_mirror_tile_arm) \
  QV_CPU_ARM("distortion", "texture_displacement", run_texture_displacement_arm) \
  QV_CPU_ARM("distortion", "caustic_ripples", run_texture_displacement_arm) \
  QV_CPU_ARM("distortion", "viscous_ribbons", run_texture_displacement_arm) \
  QV_CPU_ARM("distortion", "liquid_flow", run_texture_displacement_arm) \
  QV_CPU_ARM("distortion", "refraction", run_refraction_arm) \
  QV_CPU_ARM("distortion", "directional_stretch", run_directional_stretch_arm) \
  QV_CPU_ARM("pixel_stretch", "", run_pixel_stretch_arm) \
  QV_CPU_ARM("crop", "", run_crop_arm) \
  QV_CPU_ARM("translate", "", run_translate_arm) \
  QV_CPU_ARM("resolution", "", run_resolution_arm) \
  QV_CPU_ARM("slit_scan", "", run_slit_scan_arm) \
  QV_CPU_ARM("pixel_sort", "", run_pixel_sort_arm) \
  QV_CPU_ARM("filter", "triangulation", run_triangulation_arm) \
  QV_CPU_ARM("matte", "", run_matte_arm) \
  QV_CPU_ARM("select", "", run_select_arm) \
  QV_CPU_ARM("smart_mask", "", run_smart_mask_arm) \
  QV_CPU_ARM("filter", "color_replace", run_color_replace_arm) \
  QV_CPU_ARM("data_corruption", "wavelet_smear", run_wavelet_smear_arm) \
  QV_CPU_ARM("data_corruption", "pixelate", run_pixelate_arm) \
  QV_CPU_ARM("anisotropic_kuwahara", "", run_anisotropic_kuwahara_arm) \
  QV_CPU_ARM("brush", "", run_brush_arm) \
  QV_CPU_ARM("texture", "ascii", run_ascii_arm) \
  QV_CPU_ARM("surface", "sparkle", run_sparkle_arm) \
  QV_CPU_ARM("surface", "vignette", run_vignette_arm) \
  QV_CPU_ARM("surface", "film_grain", run_film_grain_arm) \
  QV_CPU_ARM("data_corruption", "noise", run_noise_arm) \
  QV_CPU_ARM("distortion", "noise", run_noise_arm) \
  QV_CPU_ARM("data_corruption", "compression", run_compression_arm) \
  QV_CPU_ARM("texture", "halftone", run_halftone_arm) \
  QV_CPU_ARM("texture", "risograph", run_risograph_arm) \
  QV_CPU_ARM("screens", "", run_screens_arm) \
  QV_CPU_ARM("texture", "pixel_art", run_pixel_art_arm) \
  QV_CPU_ARM("filter", "watercolor", run_watercolor_arm) \
  QV_CPU_ARM("filter", "toon", run_toon_arm) \
  QV_CPU_ARM("filter", "airbrush", run_airbrush_arm) \
  QV_CPU_ARM("texture", "stipple", run_stipple_arm) \
  QV_CPU_ARM("filter", "wireframe", run_wireframe_arm) \
  QV_CPU_ARM("texture", "cross_hatching", run_cross_hatching_arm) \
  QV_CPU_ARM("surface", "wax", run_wax_arm) \
  QV_CPU_ARM("texture", "dither", run_dither_arm) \
  QV_CPU_ARM("texture", "mosaic", run_mosaic_arm) \
  QV_CPU_ARM("surface", "paper_rip", run_paper_rip_arm) \
  QV_CPU_ARM("texture", "shape_grid", run_shape_grid_arm) \
  QV_CPU_ARM("texture", "ink_bleed", run_ink_bleed_arm) \
  QV_CPU_ARM("shape", "", run_shape_arm) \
  QV_CPU_ARM("gradient_map", "", run_gradient_map_arm) \
  QV_CPU_ARM("reaction_diffusion", "", run_reaction_diffusion_arm) \
  QV_CPU_ARM("fft_eq", "", run_fft_eq_arm) \
  QV_CPU_ARM("generative", "generative", run_generative_arm) \
  QV_CPU_ARM("generative", "procedural", run_generative_arm) \
  QV_CPU_ARM("modulation", "", run_modulation_arm) \
  QV_CPU_ARM("particle", "", run_particle_arm) \
  QV_CPU_ARM("sonification", "", run_sonification_arm) \
  QV_CPU_ARM("morphogenesis", "", run_morphogenesis_arm) \
  QV_CPU_ARM("reaction_fusion", "", run_reaction_fusion_arm) \
  QV_CPU_ARM("temporal_difference", "", run_temporal_difference_arm) \
  QV_CPU_ARM("temporal_feedback_warp", "", run_temporal_feedback_warp_arm) \
  QV_CPU_ARM("temporal_rgb_delay", "", run_temporal_rgb_delay_arm) \
  QV_CPU_ARM("temporal_pixel_smear", "", run_temporal_pixel_smear_arm) \
  QV_CPU_ARM("temporal_freeze_holdout", "", run_temporal_freeze_holdout_arm) \
  QV_CPU_ARM("temporal_slit_scan", "", run_temporal_slit_scan_arm) \
  QV_CPU_ARM("temporal_long_exposure", "", run_temporal_long_exposure_arm) \
  QV_CPU_ARM("temporal_frame_echo", "", run_temporal_frame_echo_arm) \
  QV_CPU_ARM("temporal_time_shear", "", run_temporal_time_shear_arm) \
  QV_CPU_ARM("temporal_phosphor_persistence", "", run_temporal_phosphor_persistence_arm) \
  QV_CPU_ARM("temporal_pixel_sort", "", run_temporal_pixel_sort_arm) \
  QV_CPU_ARM("temporal_data_mosh", "", run_temporal_data_mosh_arm) \
  QV_CPU_ARM("temporal_motion_trails", "", run_temporal_motion_trails_arm) \
  QV_CPU_ARM("surface", "motion_trails", run_motion_trails_arm) \
  QV_CPU_ARM("lut", "", run_lut_arm) \
  QV_CPU_ARM("data_corruption", "recursive_feedback", run_recursive_feedback_arm) \
  QV_CPU_ARM("layer_style", "", run_layer_style_arm) \
  QV_CPU_ARM("glow", "", run_glow_arm) \
  QV_CPU_ARM("surface", "glow", run_glow_arm) \
  QV_CPU_ARM("surface", "bloom", run_bloom_arm) \
  QV_CPU_ARM("surface", "diffusion_glow", run_diffusion_glow_arm) \
  QV_CPU_ARM("surface", "halation", run_optics_arm) \
  QV_CPU_ARM("surface", "lens_flare", run_optics_arm) \
  QV_CPU_ARM("surface", "anamorphic_flare", run_optics_arm) \
  QV_CPU_ARM("surface", "spot_light", run_spot_light_arm) \
  QV_CPU_ARM("surface", "light_elevation", run_light_elevation_arm) \
  QV_CPU_ARM("surface", "long_shadow", run_long_shadow_arm) \
  QV_CPU_ARM("surface", "bokeh", run_bokeh_arm) \
  QV_CPU_ARM("surface", "scratched_glass", run_scratched_glass_arm) \
  QV_CPU_ARM("three_d_augment", "", run_three_d_augment_arm) \
  QV_CPU_ARM("surface", "caustic_glass", run_glass_material_arm) \
  QV_CPU_ARM("surface", "frosted_glass", run_glass_material_arm) \
  QV_CPU_ARM("surface", "crystal_facets", run_glass_material_arm) \
  QV_CPU_ARM("surface", "broken_glass", run_broken_glass_arm) \
  QV_CPU_ARM("surface", "shatter_3d", run_shatter_3d_arm) \
  QV_CPU_ARM("surface", "plastic_wrap", run_plastic_wrap_arm) \
  QV_CPU_ARM("surface", "cracked_ice", run_cracked_ice_arm) \
  QV_CPU_ARM("surface", "liquid_chrome", run_material_fx_arm) \
  QV_CPU_ARM("surface", "neon_tube_bloom", run_material_fx_arm) \
  QV_CPU_ARM("surface", "holographic_foil", run_material_fx_arm) \
  QV_CPU_ARM("surface", "topographic_relief", run_material_fx_arm) \
  QV_CPU_ARM("distortion", "shatter", run_shatter_arm) \
  QV_CPU_ARM("distortion", "glass_tiles", run_glass_tiles_arm) \
  QV_CPU_ARM("distortion", "cells_displacement", run_cells_displacement_arm) \
  QV_CPU_ARM("distortion", "chromatic_aberration", run_chromatic_aberration_arm) \
  QV_CPU_ARM("distortion", "reeded_glass", run_reeded_glass_arm)
// The height field lists are keyed by kind alone, with no type column. "frosted_glass",
// "caustic_glass" and "crystal_facets" also stand under "surface" in the list above, where they
// name `run_glass_material_arm`, while "drops" has a row only in the two height field lists. A new
// row at the end needs a backslash on the row before it, and the last row must carry none, or the
// next line is spliced into the macro. A `//` comment between rows would swallow the rows after
// it, because lines are spliced before comments are removed.
#define QV_CPU_HEIGHT_FIELD_ARM_ROWS(QV_CPU_HEIGHT_FIELD_ARM)       \
  QV_CPU_HEIGHT_FIELD_ARM("frosted_glass", run_glass_material_pass)  \
  QV_CPU_HEIGHT_FIELD_ARM("caustic_glass", run_glass_material_pass)  \
  QV_CPU_HEIGHT_FIELD_ARM("crystal_facets", run_glass_material_pass) \
  QV_CPU_HEIGHT_FIELD_ARM("drops", run_glass_material_pass)
// A kind stands here without its type, so CPU rows that differ only in type meet in one row:
// "noise" is listed above under both "data_corruption" and "distortion", and "glow" both as a type
// and under "surface", yet each has a single row here. The two lists are not mirrors. "color_key"
// and "luma_key" have no CPU row of their own, "matte" and "compression" have no row here, and
// "halation", "lens_flare" and "anamorphic_flare" share one CPU arm but name three functions here.
// A row added to one list therefore adds nothing to the other.
#define QV_RESIDENT_EFFECT_ARM_ROWS(QV_RESIDENT_ARM)                         \
  QV_RESIDENT_ARM("color_key", run_color_key_resident_arm, false)          \
  QV_RESIDENT_ARM("luma_key", run_luma_key_resident_arm, false)            \
  QV_RESIDENT_ARM("color_replace", run_color_replace_resident_arm, true)    \
  QV_RESIDENT_ARM("triangulation", run_triangulation_resident_arm, true)    \
  QV_RESIDENT_ARM("dither", run_dither_resident_arm, false)                \
  QV_RESIDENT_ARM("pixel_art", run_pixel_art_resident_arm, false) \
  QV_RESIDENT_ARM("vignette", run_vignette_resident_arm, false)            \
  QV_RESIDENT_ARM("screens", run_screens_resident_arm, false)              \
  QV_RESIDENT_ARM("noise", run_noise_resident_arm, false)                  \
  QV_RESIDENT_ARM("film_grain", run_film_grain_resident_arm, false)        \
  QV_RESIDENT_ARM("stipple", run_stipple_resident_arm, false)              \
  QV_RESIDENT_ARM("halftone", run_halftone_resident_arm, false)            \
  QV_RESIDENT_ARM("risograph", run_risograph_resident_arm, false)          \
  QV_RESIDENT_ARM("cross_hatching", run_cross_hatching_resident_arm, false) \
  QV_RESIDENT_ARM("toon", run_toon_resident_arm, true)                     \
  QV_RESIDENT_ARM("wireframe", run_wireframe_resident_arm, true) \
  QV_RESIDENT_ARM("watercolor", run_watercolor_resident_arm, true)         \
  QV_RESIDENT_ARM("airbrush", run_airbrush_resident_arm, true)             \
  QV_RESIDENT_ARM("wax", run_wax_resident_arm, false)                      \
  QV_RESIDENT_ARM("mosaic", run_mosaic_resident_arm, false) \
  QV_RESIDENT_ARM("paper_rip", run_paper_rip_resident_arm, false) \
  QV_RESIDENT_ARM("shape_grid", run_shape_grid_resident_arm, false) \
  QV_RESIDENT_ARM("ink_bleed", run_ink_bleed_resident_arm, false) \
  QV_RESIDENT_ARM("shape", run_shape_resident_arm, false) \
  QV_RESIDENT_ARM("lut", run_lut_resident_arm, false)                      \
  QV_RESIDENT_ARM("image_correction", run_image_correction_resident_arm, false) \
  QV_RESIDENT_ARM("motion_trails", run_motion_trails_resident_arm, false) \
  QV_RESIDENT_ARM("distortion", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("wave", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("bulge", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("swirl", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("pinch", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("twirl", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("ripple", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("fisheye", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("heat_mirage", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("kaleidoscope", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("liquid_glass", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("phoenix_flow", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("spectral_tear", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("dimension_lens", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("starburst_warp", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("spectral_smear", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("prismatic_refraction", run_distortion_resident_arm, false) \
  QV_RESIDENT_ARM("mirror_tile", run_mirror_tile_resident_arm, false) \
  QV_RESIDENT_ARM("tiny_planet", run_tiny_planet_resident_arm, false) \
  QV_RESIDENT_ARM("droste", run_droste_resident_arm, false) \
  QV_RESIDENT_ARM("texture_displacement", run_texture_displacement_resident_arm, false) \
  QV_RESIDENT_ARM("caustic_ripples", run_texture_displacement_resident_arm, false) \
  QV_RESIDENT_ARM("viscous_ribbons", run_texture_displacement_resident_arm, false) \
  QV_RESIDENT_ARM("liquid_flow", run_texture_displacement_resident_arm, false) \
  QV_RESIDENT_ARM("liquify", run_liquify_resident_arm, false) \
  QV_RESIDENT_ARM("puppet_warp", run_puppet_warp_resident_arm, false) \
  QV_RESIDENT_ARM("refraction", run_refraction_resident_arm, false) \
  QV_RESIDENT_ARM("pixel_stretch", run_pixel_stretch_resident_arm, false) \
  QV_RESIDENT_ARM("crop", run_crop_resident_arm, false) \
  QV_RESIDENT_ARM("translate", run_translate_resident_arm, false) \
  QV_RESIDENT_ARM("resolution", run_resolution_resident_arm, false) \
  QV_RESIDENT_ARM("directional_stretch", run_directional_stretch_resident_arm, false) \
  QV_RESIDENT_ARM("morphogenesis", run_morphogenesis_resident_arm, false) \
  QV_RESIDENT_ARM("generative", run_generative_resident_arm, false) \
  QV_RESIDENT_ARM("modulation", run_modulation_resident_arm, false) \
  QV_RESIDENT_ARM("particle", run_particle_resident_arm, false) \
  QV_RESIDENT_ARM("sonification", run_sonification_resident_arm, false) \
  QV_RESIDENT_ARM("fft_eq", run_fft_eq_resident_arm, false) \
  QV_RESIDENT_ARM("reaction_fusion", run_reaction_fusion_resident_arm, false) \
  QV_RESIDENT_ARM("reaction_diffusion", run_reaction_diffusion_resident_arm, false) \
  QV_RESIDENT_ARM("text", run_text_resident_arm, false) \
  QV_RESIDENT_ARM("brush", run_brush_resident_arm, false) \
  QV_RESIDENT_ARM("pixelate", run_pixelate_resident_arm, false) \
  QV_RESIDENT_ARM("ascii", run_ascii_resident_arm, false) \
  QV_RESIDENT_ARM("anisotropic_kuwahara", run_anisotropic_kuwahara_resident_arm, false) \
  QV_RESIDENT_ARM("sparkle", run_sparkle_resident_arm, false) \
  QV_RESIDENT_ARM("sample_hold", run_sample_hold_resident_arm, false) \
  QV_RESIDENT_ARM("bit_crush", run_bit_crush_resident_arm, false) \
  QV_RESIDENT_ARM("bit_plane", run_bit_plane_resident_arm, false) \
  QV_RESIDENT_ARM("posterize_glitch", run_posterize_glitch_resident_arm, false) \
  QV_RESIDENT_ARM("hsv_desync", run_hsv_desync_resident_arm, false) \
  QV_RESIDENT_ARM("byte_stride", run_byte_stride_resident_arm, false) \
  QV_RESIDENT_ARM("chroma_crush", run_chroma_crush_resident_arm, false) \
  QV_RESIDENT_ARM("channel_swap", run_channel_swap_resident_arm, false) \
  QV_RESIDENT_ARM("glitch_blocks", run_glitch_blocks_resident_arm, false) \
  QV_RESIDENT_ARM("broken_scan", run_broken_scan_resident_arm, false) \
  QV_RESIDENT_ARM("rgb_shift", run_rgb_shift_resident_arm, false) \
  QV_RESIDENT_ARM("spectral_barcode", run_spectral_barcode_resident_arm, false) \
  QV_RESIDENT_ARM("data_mask", run_data_mask_resident_arm, false) \
  QV_RESIDENT_ARM("teletext", run_teletext_resident_arm, false) \
  QV_RESIDENT_ARM("sixteen_bit_grid", run_sixteen_bit_grid_resident_arm, false) \
  QV_RESIDENT_ARM("slit_scan", run_slit_scan_resident_arm, false) \
  QV_RESIDENT_ARM("smear", run_flow_field_resident_arm, false) \
  QV_RESIDENT_ARM("flow_field", run_flow_field_resident_arm, false) \
  QV_RESIDENT_ARM("block_sort", run_block_sort_resident_arm, false) \
  QV_RESIDENT_ARM("pixel_sort", run_pixel_sort_resident_arm, false) \
  QV_RESIDENT_ARM("dc_block_shift", run_dc_block_shift_resident_arm, false) \
  QV_RESIDENT_ARM("wavelet_smear", run_wavelet_smear_resident_arm, false) \
  QV_RESIDENT_ARM("recursive_feedback", run_recursive_feedback_resident_arm, false) \
  QV_RESIDENT_ARM("data_mosh", run_data_mosh_resident_arm, false) \
  QV_RESIDENT_ARM("bloom_mosh", run_bloom_mosh_resident_arm, false) \
  QV_RESIDENT_ARM("block_mosh", run_block_mosh_resident_arm, false) \
  QV_RESIDENT_ARM("shatter_3d", run_shatter_3d_resident_arm, false) \
  QV_RESIDENT_ARM("plastic_wrap", run_plastic_wrap_resident_arm, false) \
  QV_RESIDENT_ARM("cracked_ice", run_cracked_ice_resident_arm, false) \
  QV_RESIDENT_ARM("liquid_chrome", run_material_fx_resident_arm, false) \
  QV_RESIDENT_ARM("neon_tube_bloom", run_material_fx_resident_arm, false) \
  QV_RESIDENT_ARM("holographic_foil", run_material_fx_resident_arm, false) \
  QV_RESIDENT_ARM("topographic_relief", run_material_fx_resident_arm, false) \
  QV_RESIDENT_ARM("gradient_map", run_gradient_map_resident_arm, false) \
  QV_RESIDENT_ARM("frosted_glass", run_glass_material_resident_arm, false) \
  QV_RESIDENT_ARM("caustic_glass", run_glass_material_resident_arm, false) \
  QV_RESIDENT_ARM("crystal_facets", run_glass_material_resident_arm, false) \
  QV_RESIDENT_ARM("three_d_augment", run_three_d_augment_resident_arm, false) \
  QV_RESIDENT_ARM("spot_light", run_spot_light_resident_arm, false) \
  QV_RESIDENT_ARM("light_elevation", run_light_elevation_resident_arm, false) \
  QV_RESIDENT_ARM("scratched_glass", run_scratched_glass_resident_arm, false) \
  QV_RESIDENT_ARM("broken_glass", run_broken_glass_resident_arm, false) \
  QV_RESIDENT_ARM("cells_displacement", run_cells_displacement_resident_arm, false) \
  QV_RESIDENT_ARM("glass_tiles", run_glass_tiles_resident_arm, false) \
  QV_RESIDENT_ARM("reeded_glass", run_reeded_glass_resident_arm, false) \
  QV_RESIDENT_ARM("shatter", run_shatter_resident_arm, false) \
  QV_RESIDENT_ARM("glow", run_glow_resident_arm, false) \
  QV_RESIDENT_ARM("bloom", run_bloom_resident_arm, false) \
  QV_RESIDENT_ARM("halation", run_halation_resident_arm, false) \
  QV_RESIDENT_ARM("lens_flare", run_lens_flare_resident_arm, false) \
  QV_RESIDENT_ARM("anamorphic_flare", run_anamorphic_flare_resident_arm, false) \
  QV_RESIDENT_ARM("diffusion_glow", run_diffusion_glow_resident_arm, false) \
  QV_RESIDENT_ARM("bokeh", run_bokeh_resident_arm, false) \
  QV_RESIDENT_ARM("long_shadow", run_long_shadow_resident_arm, false) \
  QV_RESIDENT_ARM("chromatic_aberration", run_chromatic_aberration_resident_arm, false) \
  QV_RESIDENT_ARM("layer_style", run_layer_style_resident_arm, false) \
  QV_RESIDENT_ARM("blur", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("box_blur", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("edge_detection", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("emboss", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("gaussian_blur", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("invert", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("laplace", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("motion_blur", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("posterize", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("prewitt", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("sharpen", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("sobel", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("solarize", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("spin_blur", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("threshold", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("tilt_shift_blur", run_filter_resident_arm, true) \
  QV_RESIDENT_ARM("zoom_blur", run_filter_resident_arm, true)
// These rows have the same function signature as the resident effect rows but no `filter_only`
// column, and they fill a table of another element type, so a row can't be moved between the two
// lists unchanged. The kinds match those of the CPU height field list. Nothing enforces that
// match: a kind added to one of the two has to be added to the other by hand if both frames are to
// have it.
#define QV_RESIDENT_HEIGHT_FIELD_ARM_ROWS(QV_RESIDENT_HEIGHT_FIELD_ARM)          \
  QV_RESIDENT_HEIGHT_FIELD_ARM("frosted_glass", run_glass_material_resident_pass)  \
  QV_RESIDENT_HEIGHT_FIELD_ARM("caustic_glass", run_glass_material_resident_pass)  \
  QV_RESIDENT_HEIGHT_FIELD_ARM("crystal_facets", run_glass_material_resident_pass) \
  QV_RESIDENT_HEIGHT_FIELD_ARM("drops", run_glass_material_resident_pass)

namespace quorvane::effects {

// The arm functions, declared by their rows.
#define QV_DECLARE(type, sub_kind, fn) \
  std::expected<CpuArmResult, std::string> fn(const CpuArmCall&);
// Each list is a macro that takes the name of another macro and applies it to its rows, so this
// line turns every row into a function declaration and ignores the strings. A function named by
// several rows, such as `run_distortion_arm`, is declared several times with the same signature,
// which the language allows. `QV_DECLARE` is undefined between lists because redefining a macro
// with other parameters is an error. The declarations stand outside the unnamed namespace so that
// they refer to functions defined in other source files; a row whose function is defined nowhere
// fails at link time.
QV_CPU_EFFECT_ARM_ROWS(QV_DECLARE)
#undef QV_DECLARE
#define QV_DECLARE(kind, fn) std::expected<CpuFrame, std::string> fn(const HeightFieldCall&);
QV_CPU_HEIGHT_FIELD_ARM_ROWS(QV_DECLARE)
#undef QV_DECLARE
#define QV_DECLARE(kind, fn, filter_only) ResidentResult fn(const ResidentArmCall&);
QV_RESIDENT_EFFECT_ARM_ROWS(QV_DECLARE)
#undef QV_DECLARE
#define QV_DECLARE(kind, fn) ResidentResult fn(const ResidentArmCall&);
QV_RESIDENT_HEIGHT_FIELD_ARM_ROWS(QV_DECLARE)
#undef QV_DECLARE

namespace {

// Each table ends with an empty row so that it is never a zero-length array; the spans
// below leave it out.
#define QV_ROW(type, sub_kind, fn) CpuEffectArm{type, sub_kind, &fn},
// The same list is expanded a second time, now into initializers: `QV_CPU_ARM("lut", "",
// run_lut_arm)` becomes `CpuEffectArm{"lut", "", &run_lut_arm},`. The comma belongs to `QV_ROW`,
// which is why the closing empty row can follow the list directly, with or without rows before it.
// Declarations and table come from one list, so they can't drift apart. Being constexpr, the table
// is complete before any code runs and can be read during the start-up of other source files.
constexpr CpuEffectArm kCpuArms[] = {QV_CPU_EFFECT_ARM_ROWS(QV_ROW) CpuEffectArm{}};
#undef QV_ROW

// `QV_ROW` is defined anew for each table, with as many parameters as that list's rows have
// arguments. A row with one argument too many or too few stops the build here instead of shifting
// values between columns.
#define QV_ROW(kind, fn) HeightFieldArm{kind, &fn},
// With four rows in the list the array holds five elements, and `height_field_arms` hands out the
// first four. The closing empty row has to stay even though the list is not empty, since `rows`
// drops the last element without looking at it.
constexpr HeightFieldArm kHeightFieldArms[] = {QV_CPU_HEIGHT_FIELD_ARM_ROWS(QV_ROW)
                                                   HeightFieldArm{}};
#undef QV_ROW

// The third argument of a row is a bare `true` or `false` and goes straight into the table entry.
// It is true for the kinds that the CPU list places under "filter", such as "toon" and
// "triangulation", and for the rows of `run_filter_resident_arm`, from "blur" to "zoom_blur".
#define QV_ROW(kind, fn, filter_only) ResidentEffectArm{kind, &fn, filter_only},
// Row order in the list is the order of the table and of the span built from it. Several entries
// may hold the same function pointer, so an entry is identified by its kind and not by its
// function: "wave" and "bulge" both point to `run_distortion_resident_arm`.
constexpr ResidentEffectArm kResidentArms[] = {QV_RESIDENT_EFFECT_ARM_ROWS(QV_ROW)
                                                   ResidentEffectArm{}};
#undef QV_ROW

// This form has the same two parameters as the one for `kHeightFieldArms` but builds a different
// element type, whose function takes a `ResidentArmCall` and returns a `ResidentResult`. Expanding
// the wrong list with it would not compile, because the function pointer types differ.
#define QV_ROW(kind, fn) ResidentHeightFieldArm{kind, &fn},
// The four passes plus the empty row make five elements, of which `resident_height_field_arms`
// shows four. All four entries point to `run_glass_material_resident_pass`, so that function has
// to tell the kinds apart from its call argument, not from the table entry.
constexpr ResidentHeightFieldArm kResidentHeightFieldArms[] = {
    QV_RESIDENT_HEIGHT_FIELD_ARM_ROWS(QV_ROW) ResidentHeightFieldArm{}};
#undef QV_ROW

// The CPU-visible dispatch's fields: the frame's own sources, no layer mask and no asset
// store (those give zero fields, with their warnings).
std::expected<ResolvedEffectField, std::string> resolve_dispatch_field(
    const EffectFieldRequirement& requirement, const std::optional<EffectFieldInput>& input,
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height, std::string_view kind) {
  // This is a copy, because the next statement changes it and the caller's input has to stay as it
  // was. `kind` matters only in the branch without an input, where it selects the default together
  // with the requirement's name and semantic; when an input is given, `kind` has no effect on the
  // result.
  EffectFieldInput in =
      input ? *input : default_field_input(kind, requirement.name, requirement.semantic);
  // The requirement's semantic wins over the one stored in a given input, so the effect gets the
  // field resolved for the meaning it asked for. The assignment stands after the choice so that it
  // covers both branches, and it has to come before `resolve_effect_field`, which reads the input.
  in.semantic = requirement.semantic;
  // Just the frame and its size are filled in; the other members keep their defaults, which is
  // what leaves the layer mask and asset store out. The context refers to the caller's pixels
  // without owning them, so it must not outlive this call. `width` and `height` have to describe
  // `pixels`, as nothing here compares them with the length of the span.
  FieldContext context;
  context.frame = pixels;
  context.width = width;
  context.height = height;
  // There are two levels of trouble. An error means there is no field at all, and it goes back to
  // the caller as text. A warning comes with a usable field, so the function still succeeds and
  // passes the warning along beside the bytes.
  auto field = resolve_effect_field(in, context);
  if (!field) return std::unexpected(std::move(field.error()));
  // The mask bytes are moved, not copied, so `field->mask.bytes` must not be read after this line;
  // the warning is a separate member and is still intact below. The size is taken from the
  // arguments, the same values the context was given, while the semantic is the one the resolver
  // reports and not the one requested.
  ResolvedEffectField out{std::move(field->mask.bytes), width, height, field->semantic};
  // The resolver's warning is rebuilt as the dispatch's own warning type, code and message carried
  // over one to one. Without a warning, `out.warning` keeps its default.
  if (field->warning) {
    out.warning = EffectFieldWarning{field->warning->code, field->warning->message};
  }
  return out;
}

// Taking the array by reference keeps its length in the type, so `N` is deduced and no count has
// to be maintained beside the lists. A plain pointer parameter would lose it.
template <class T, size_t N>
constexpr std::span<const T> rows(const T (&table)[N]) {
  // `N - 1` leaves out the closing empty row: an array of five gives a span of four, and a list
  // without rows gives an array of one and an empty span. `N` is at least 1, so the subtraction
  // can't wrap. A table passed in without the closing row would silently lose its last real entry.
  // The span points into the table itself, so it may only be built over arrays that outlive its
  // users, as the static tables above do.
  return std::span<const T>(table, N - 1);
}

}  // namespace

// The span views a table with static lifetime, so it can be kept for the whole run, and calling
// this again costs nothing and gives the same entries. Both default service sets below use it, so
// a row added to the CPU list reaches both dispatch frames.
std::span<const CpuEffectArm> cpu_effect_arms() {
  return rows(kCpuArms);
}

// These entries are for the glass material pass and hold functions that take a `HeightFieldCall`
// and return a bare `CpuFrame`, unlike the CPU arms, which return a `CpuArmResult`. That is why
// they are handed out separately, although three of the kinds appear in both tables.
std::span<const HeightFieldArm> height_field_arms() {
  return rows(kHeightFieldArms);
}

// The entries carry no type, just the kind and the `filter_only` flag, so a reader of this table
// that needs to keep a filter kind apart from the same kind under another type has to look at the
// flag as well.
std::span<const ResidentEffectArm> resident_effect_arms() {
  return rows(kResidentArms);
}

// Entries here may share a kind with `resident_effect_arms`: "frosted_glass" is in both, with
// `run_glass_material_resident_arm` there and `run_glass_material_resident_pass` here. The two
// spans must therefore stay separate; merging them would make such a kind ambiguous.
std::span<const ResidentHeightFieldArm> resident_height_field_arms() {
  return rows(kResidentHeightFieldArms);
}

// The set is built on the first call, and the language guarantees that this happens once even if
// several threads arrive together. Later calls return the same object, so the reference stays
// valid and callers share it read-only.
const DispatchServices& default_dispatch_services() {
  // The values are given by position, so they must follow the member order of `DispatchServices`;
  // a member inserted in the middle there needs a value inserted here. Functions are passed as
  // pointers and none of them runs at this point. `resolve_dispatch_field` is visible only in this
  // source file, so this pointer is how the dispatch reaches it.
  static const DispatchServices services{&build_dispatch_plan, &resolve_dispatch_field,
                                         cpu_effect_arms(), height_field_arms()};
  return services;
}

// This is the counterpart for `execute_effect_resident`, with the same build-once lifetime. It
// shares the plan builder with the CPU set, but resolves fields through `resolve_executor_fields`
// in place of `resolve_dispatch_field`, so a change to field handling in one frame doesn't carry
// over to the other.
const ResidentServices& default_resident_services() {
  // Taking the address of `acquire_shared_gpu` doesn't call it, so building this set touches no
  // GPU. The order again follows the struct's members. The CPU table comes last, after both
  // resident tables, which gives the resident frame access to the very rows `dispatch_effect`
  // uses, including kinds such as "matte" that have no resident row.
  static const ResidentServices services{&build_dispatch_plan,       &acquire_shared_gpu,
                                         &ensure_gpu_resident_frame, &resolve_executor_fields,
                                         resident_effect_arms(),     resident_height_field_arms(),
                                         cpu_effect_arms()};
  return services;
}

// The overload with one argument fills in the default services and forwards to the one with two,
// so there is no recursion, and the result or error text comes back unchanged. Code that needs
// other tables or another field resolver, a test for example, can call the overload with two
// arguments directly and leave the shared defaults alone.
std::expected<CpuFrame, std::string> dispatch_effect(const DispatchRequest& req) {
  return dispatch_effect(req, default_dispatch_services());
}

// It works like the wrapper above but with the resident set. The two defaults are of different
// types, so passing the CPU services here by mistake doesn't compile.
ResidentResult execute_effect_resident(const ResidentRequest& req) {
  return execute_effect_resident(req, default_resident_services());
}

}  // namespace quorvane::effects
