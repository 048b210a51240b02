/*
 * Defines the parse functions declared in the header, two per parameter record, by expanding one
 * macro per effect. Each function only forwards its JSON value to `qj::from_value` for its record
 * type and returns that record or the error text unchanged, so field names, defaults and lenient
 * reading are set in the header, not here.
 */
#include "effects/glitch/glitch_parameters.h"

namespace quorvane::effects {

// Inside the second overload `v` is a named variable and therefore an lvalue, so without
// `std::move` the call would no longer hand the value over as an rvalue.
#define QV_GLITCH_READERS(Record, reader)                         \
  std::expected<Record, std::string> reader(const qj::Value& v) { \
    return qj::from_value<Record>(v);                             \
  }                                                               \
  std::expected<Record, std::string> reader(qj::Value&& v) {      \
    return qj::from_value<Record>(std::move(v));                  \
  }

// A new record needs a row here as well as its two declarations, or callers fail to link. Pairing
// a reader with the wrong record, such as DataMosh with Datamosh, does not compile, because the
// return type would conflict with the declaration.
QV_GLITCH_READERS(BloomMoshParameters, parse_bloom_mosh_parameters)
QV_GLITCH_READERS(BlockMoshParameters, parse_block_mosh_parameters)
QV_GLITCH_READERS(DataMoshParameters, parse_data_mosh_parameters)
QV_GLITCH_READERS(DatamoshParameters, parse_datamosh_parameters)
QV_GLITCH_READERS(SlitScanParameters, parse_slit_scan_parameters)
QV_GLITCH_READERS(RgbShiftParameters, parse_rgb_shift_parameters)
QV_GLITCH_READERS(BrokenScanParameters, parse_broken_scan_parameters)
QV_GLITCH_READERS(SampleHoldParameters, parse_sample_hold_parameters)
QV_GLITCH_READERS(HsvDesyncParameters, parse_hsv_desync_parameters)
QV_GLITCH_READERS(ChannelSwapParameters, parse_channel_swap_parameters)
QV_GLITCH_READERS(ChromaCrushParameters, parse_chroma_crush_parameters)
QV_GLITCH_READERS(BitCrushParameters, parse_bit_crush_parameters)
QV_GLITCH_READERS(BitPlaneParameters, parse_bit_plane_parameters)
QV_GLITCH_READERS(CompressionArtifactParameters, parse_compression_artifact_parameters)
QV_GLITCH_READERS(GlitchBlocksParameters, parse_glitch_blocks_parameters)
QV_GLITCH_READERS(BlockSortParameters, parse_block_sort_parameters)
QV_GLITCH_READERS(DcBlockShiftParameters, parse_dc_block_shift_parameters)
QV_GLITCH_READERS(ByteStrideParameters, parse_byte_stride_parameters)
QV_GLITCH_READERS(WaveletSmearParameters, parse_wavelet_smear_parameters)
QV_GLITCH_READERS(DataMaskParameters, parse_data_mask_parameters)
QV_GLITCH_READERS(SpectralBarcodeParameters, parse_spectral_barcode_parameters)
QV_GLITCH_READERS(PosterizeGlitchParameters, parse_posterize_glitch_parameters)
QV_GLITCH_READERS(SixteenBitGridParameters, parse_sixteen_bit_grid_parameters)
QV_GLITCH_READERS(TeletextParameters, parse_teletext_parameters)

#undef QV_GLITCH_READERS

}  // namespace quorvane::effects
