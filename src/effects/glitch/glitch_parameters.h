// Parameters of the glitch and data-corruption effects: one record per effect, each read
// from the effect's `parameters` (a JSON object by key, or an array by position).
//
// Most of these effects are sub-kinds of an umbrella type ("distortion", "data_corruption",
// "texture") that names the sub-kind under "effectType" in the same object; that key is
// no field of any record here and is skipped like every other unknown key.
//
// Every field has a default. f32 fields take any number; u32 fields (counts, levels,
// seeds) are read leniently: any number, rounded half away from zero and clamped to u32;
// strings and booleans take only their own JSON type; null is an error everywhere. The
// readers clamp and check nothing else: mode names, units and colours are stored as
// written and interpreted by the effects (an unknown name selects the effect's fallback,
// noted beside each field). A unit field names the unit of the length before it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// Bloom mosh warp ("distortion" with "effectType" "bloom_mosh").
struct BloomMoshParameters {
  std::string mode = "gradient";  // exactly "perlin" selects a Perlin-noise flow field
  uint32_t iterations = 12;       // warp steps
  float amount = 1.0f;
  // "px" pixels, else percent of the shorter side
  std::string amountUnit = qj::default_unit_percent();
  float trailStrength = 0.85f;
  float noiseScale = 4.0f;
  uint32_t noiseSeed = 0;
  float bloomDecay = 0.0f;
  float flow = 0.0f;       // drift direction in turns
  float flowDepth = 0.0f;  // drift strength
};

// Block mosh warp ("distortion" with "effectType" "block_mosh"): the bloom mosh fields with
// three block fields after `mode`, and 8 iterations by default.
struct BlockMoshParameters {
  std::string mode = "gradient";  // exactly "perlin" selects a Perlin-noise flow field
  float blockSize = 5.0f;
  // "%"/"percent" percent of the shorter side, else pixels
  std::string blockSizeUnit = qj::default_unit_percent();
  float bevel = 0.3f;
  uint32_t iterations = 8;
  float amount = 1.0f;
  // "px" pixels, else percent of the shorter side
  std::string amountUnit = qj::default_unit_percent();
  float trailStrength = 0.85f;
  float noiseScale = 4.0f;
  uint32_t noiseSeed = 0;
  float bloomDecay = 0.0f;
  float flow = 0.0f;       // drift direction in turns
  float flowDepth = 0.0f;  // drift strength
};

// Data mosh ("data_corruption" with "effectType" "data_mosh"). Not DatamoshParameters.
struct DataMoshParameters {
  float moshBlockSize = 4.0f;
  // "%"/"percent" percent of the shorter side, else pixels
  std::string moshBlockSizeUnit = qj::default_unit_percent();
  uint32_t moshIterations = 24;
  float motionAmount = 0.6f;
  // "px" pixels, else percent of the shorter side
  std::string motionAmountUnit = qj::default_unit_percent();
  std::string motionSource = "gradient";  // exactly "perlin" selects a Perlin-noise motion field
  float iframeRate = 0.04f;
  float trail = 0.15f;
  float noiseScale = 4.0f;
  uint32_t seed = 0;
  float flow = 0.0f;       // drift direction in turns
  float flowDepth = 0.0f;  // drift strength
};

// Flow-field smear and smear ("flow_field", "smear"; the dispatch adds the mode flag).
struct DatamoshParameters {
  float amount = 4.0f;
  // "%"/"percent" percent of the shorter side, else pixels
  std::string amountUnit = qj::default_unit_percent();
  float angle = 90.0f;                     // degrees
  std::string weightSource = "luminance";  // exactly "noise" weights by noise
  float noiseScale = 4.0f;                 // below 0 acts as 0
  uint32_t noiseSeed = 0;
  float flow = 0.0f;  // turns; only the fractional part counts
  float flowDepth = 0.0f;
};

// Slit scan ("slit_scan").
struct SlitScanParameters {
  std::string axis = "linear";  // "radial"; else linear
  float angle = 0.0f;           // degrees
  // "perlin", "radial"; else "luma_gradient"
  std::string controlSource = qj::default_control_source_luma_gradient();
  float amount = 10.0f;
  // "%"/"percent" percent of the shorter side, else pixels
  std::string amountUnit = qj::default_unit_percent();
  float phase = 0.0f;       // only the fractional part counts
  float noiseScale = 5.0f;  // below 0.1 acts as 0.1
  uint32_t noiseSeed = 0;
  std::string boundary = "clamp";  // "wrap", "mirror"; else "clamp"
  bool bilinear = true;
};

// RGB shift ("rgb_shift", or "data_corruption" with "effectType" "rgb_shift"): an offset per
// channel and axis, each with its unit ("%"/"percent" of the width or height, else pixels).
struct RgbShiftParameters {
  float redOffsetX = 0.0f;
  std::string redOffsetXUnit = qj::default_unit_percent();
  float redOffsetY = 0.0f;
  std::string redOffsetYUnit = qj::default_unit_percent();
  float greenOffsetX = 0.0f;
  std::string greenOffsetXUnit = qj::default_unit_percent();
  float greenOffsetY = 0.0f;
  std::string greenOffsetYUnit = qj::default_unit_percent();
  float blueOffsetX = 0.0f;
  std::string blueOffsetXUnit = qj::default_unit_percent();
  float blueOffsetY = 0.0f;
  std::string blueOffsetYUnit = qj::default_unit_percent();
};

// Broken scan ("data_corruption" / "broken_scan").
struct BrokenScanParameters {
  float scanBandSize = 4.0f;
  std::string scanBandSizeUnit = qj::default_unit_percent();
  float intensity = 0.5f;
  float shear = 0.4f;
  std::string scanMode = "mix";  // "shear", "row_theft", "freeze"; else mix
  float syncSeams = 0.3f;
  uint32_t seed = 0;
};

// Sample and hold ("data_corruption" / "sample_hold").
struct SampleHoldParameters {
  float holdAngle = 0.0f;
  float holdRate = 0.82f;
  float holdThreshold = 0.45f;
  float maxHold = 14.0f;
  std::string maxHoldUnit = qj::default_unit_percent();
  float holdLumaMin = 0.0f;
  float holdLumaMax = 1.0f;
  float holdDecay = 0.0f;
  float holdWarmth = 0.0f;
  float holdHeadGain = 0.0f;
  float holdLengthByLuma = 0.0f;
  uint32_t seed = 0;
};

// HSV desync ("data_corruption" / "hsv_desync").
struct HsvDesyncParameters {
  float hueShift = 0.0f;
  float satScale = 1.0f;
  uint32_t valLevels = 0;
  float hueSweep = 0.0f;
};

// Channel swap ("data_corruption" / "channel_swap").
struct ChannelSwapParameters {
  float intensity = 0.5f;
  std::string swapMode = "mix";  // "rbg", "grb", "gbr", "brg", "bgr"; else mix
  float bandSize = 8.0f;
  std::string bandSizeUnit = qj::default_unit_percent();
  std::string bandOrientation = "horizontal";  // "vertical", "blocks"; else horizontal
  float channelOffset = 0.0f;
  std::string colorSpace = "rgb";  // "ycbcr"; else RGB
  uint32_t seed = 0;
};

// Chroma crush ("data_corruption" / "chroma_crush").
struct ChromaCrushParameters {
  float chromaBlock = 2.5f;
  std::string chromaBlockUnit = qj::default_unit_percent();
  float chromaShift = 0.0f;
  std::string chromaShiftUnit = qj::default_unit_percent();
};

// Bit crush ("data_corruption" / "bit_crush"). The bit counts are kept as read; the effect
// uses them clamped to 1..8.
struct BitCrushParameters {
  uint32_t redBits = 4;
  uint32_t greenBits = 4;
  uint32_t blueBits = 4;
  std::string crushMode = "truncate";  // "round"; else truncate
  float dither = 0.0f;                 // a number, not a switch
  std::string colorSpace = "rgb";      // "ycbcr"; else RGB
  float bitErrorRate = 0.0f;
  uint32_t seed = 0;
};

// Bit plane ("data_corruption" / "bit_plane").
struct BitPlaneParameters {
  std::string bitPlaneMode = "slice";  // "invert", "clear", "gray", "reverse"; else slice
  uint32_t plane = 7;                  // the effect uses min(plane, 7)
};

// Compression artefacts ("data_corruption" / "compression"; CPU only).
struct CompressionArtifactParameters {
  // "block_jitter", "repeat", "jpeg_chroma_shift", "block_size_override"; else "jpeg"
  std::string mode = "jpeg";
  std::string preset = "custom";  // a known preset replaces the six other fields
  float quality = 70.0f;
  float chromaQuality = 50.0f;
  uint32_t iterations = 1;
  uint32_t blockJitter = 0;
  uint32_t blockSize = 8;
};

// Glitch blocks ("data_corruption" / "glitch_blocks").
struct GlitchBlocksParameters {
  float glitchBlockSize = 6.0f;
  std::string glitchBlockSizeUnit = qj::default_unit_percent();
  float intensity = 0.3f;
  float displacement = 0.4f;
  float coherence = 0.0f;
  // "displace", "dc_fill", "channel_shift", "freeze", "noise"; else mix
  std::string blockMode = "mix";
  uint32_t seed = 0;
};

// Block sort ("data_corruption" / "block_sort").
struct BlockSortParameters {
  float blockSortSize = 2.0f;  // rounded by the effect to 2, 4, 8, 16 or 32 pixels
  std::string blockSortSizeUnit = qj::default_unit_percent();
  std::string sortMode = "sort";  // "reverse", "rotate", "shuffle"; else sort
  std::string direction = "asc";  // "desc"; else ascending
  bool includeDc = false;
  uint32_t seed = 0;
};

// DC block shift ("data_corruption" / "dc_block_shift").
struct DcBlockShiftParameters {
  float dcBlockSize = 3.0f;
  std::string dcBlockSizeUnit = qj::default_unit_percent();
  float dcAngle = 0.0f;  // degrees
  float errorRate = 0.25f;
  float errorStrength = 0.18f;
  bool resetEachRow = true;
  uint32_t seed = 0;
};

// Byte stride ("data_corruption" / "byte_stride").
struct ByteStrideParameters {
  std::string strideMode = "waterfall";  // "rgb565"; else waterfall
  float strideError = 2.0f;
  // "%"/"percent" percent of the image width, else pixels
  std::string strideErrorUnit = qj::default_unit_percent();
  std::string bitFormat = "r5g6b5";  // "r5g5b5", "r4g4b4", "r3g3b2"; else 5-6-5
};

// Wavelet smear ("data_corruption" / "wavelet_smear").
struct WaveletSmearParameters {
  uint32_t waveletLevels = 2;  // the effect uses 1..3
  float smearAmount = 4.0f;
  std::string smearAmountUnit = qj::default_unit_percent();
  float smearDirection = 0.0f;            // degrees
  std::string smearMode = "directional";  // "noise"; else along smearDirection
  float levelFalloff = 0.5f;
  bool includeApprox = false;
  uint32_t seed = 0;
};

// Data mask ("texture" with "effectType" "data_mask"): a grid of pattern cells sized by
// luminance or alpha. The effect trims and lower-cases the mode names before matching.
struct DataMaskParameters {
  std::string dataMaskPattern = "blocks";    // dots, lines or diamonds by name; else blocks
  std::string dataMaskSource = "luminance";  // "alpha"; else luminance times alpha
  float dataMaskScale = 1.6f;
  std::string dataMaskScaleUnit = qj::default_unit_percent();
  float dataMaskAngle = 0.0f;    // degrees
  float dataMaskOffsetX = 0.0f;  // in cell sizes
  float dataMaskOffsetY = 0.0f;  // in cell sizes
  float dataMaskPower = 0.85f;
  float dataMaskRounding = 0.1f;
  float dataMaskSmoothness = 0.025f;
  bool dataMaskInvert = false;
  std::string dataMaskColorMode = "source";  // "source"; else the ink colour
  std::string dataMaskBackground = "paper";  // "paper"; else the source
  std::string dataMaskInkColor = "#e8e9e4";
  std::string dataMaskPaperColor = "#101218";
};

// Spectral barcode ("data_corruption" / "spectral_barcode").
struct SpectralBarcodeParameters {
  float barSpacing = 1.5f;
  std::string barSpacingUnit = qj::default_unit_percent();
  float barAngle = 0.0f;          // degrees
  std::string barMode = "lines";  // exactly "image"; else lines
  float barDepth = 1.0f;
  float barChromatic = 0.0f;
  std::string barInkColor = "#000000";
  std::string barPaperColor = "#ffffff";
};

// Posterize glitch ("data_corruption" / "posterize_glitch").
struct PosterizeGlitchParameters {
  uint32_t rLevels = 6;  // the effect uses 2..32
  uint32_t gLevels = 6;
  uint32_t bLevels = 6;
  float bandShift = 0.0f;
  float contour = 0.0f;
};

// 16-bit grid ("texture" / "sixteen_bit_grid").
struct SixteenBitGridParameters {
  float bitGridColumns = 64.0f;
  float bitGridRows = 48.0f;
  float bitGridThickness = 0.08f;
  std::string bitGridQuantMode = "rgb565";  // "none", "levels"; else 5-6-5
  uint32_t bitGridLevels = 8;
  std::string bitGridEdgeColor = "#101018";
  bool bitGridAntialias = true;
  float bitGridRelief = 0.18f;
  float bitGridLightAngle = 135.0f;  // degrees
};

// Teletext ("data_corruption" / "teletext").
struct TeletextParameters {
  float teletextCellSize = 3.5f;
  std::string teletextCellSizeUnit = qj::default_unit_percent();
  float teletextThreshold = 0.5f;
  std::string teletextColorMode = "eight_color";  // exactly "mono"; else eight colours
  bool teletextDoubleHeight = false;
};

inline const auto& describe(qj::tag<BloomMoshParameters>) {
  using R = BloomMoshParameters;
  static const auto desc = qj::record<R>("BloomMoshParameters")
                               .field("mode", &R::mode)
                               .field("iterations", &R::iterations)
                               .with(qj::read_lenient_u32)
                               .field("amount", &R::amount)
                               .field("amountUnit", &R::amountUnit)
                               .field("trailStrength", &R::trailStrength)
                               .field("noiseScale", &R::noiseScale)
                               .field("noiseSeed", &R::noiseSeed)
                               .with(qj::read_lenient_u32)
                               .field("bloomDecay", &R::bloomDecay)
                               .field("flow", &R::flow)
                               .field("flowDepth", &R::flowDepth);
  return desc;
}

inline const auto& describe(qj::tag<BlockMoshParameters>) {
  using R = BlockMoshParameters;
  static const auto desc = qj::record<R>("BlockMoshParameters")
                               .field("mode", &R::mode)
                               .field("blockSize", &R::blockSize)
                               .field("blockSizeUnit", &R::blockSizeUnit)
                               .field("bevel", &R::bevel)
                               .field("iterations", &R::iterations)
                               .with(qj::read_lenient_u32)
                               .field("amount", &R::amount)
                               .field("amountUnit", &R::amountUnit)
                               .field("trailStrength", &R::trailStrength)
                               .field("noiseScale", &R::noiseScale)
                               .field("noiseSeed", &R::noiseSeed)
                               .with(qj::read_lenient_u32)
                               .field("bloomDecay", &R::bloomDecay)
                               .field("flow", &R::flow)
                               .field("flowDepth", &R::flowDepth);
  return desc;
}

inline const auto& describe(qj::tag<DataMoshParameters>) {
  using R = DataMoshParameters;
  static const auto desc = qj::record<R>("DataMoshParameters")
                               .field("moshBlockSize", &R::moshBlockSize)
                               .field("moshBlockSizeUnit", &R::moshBlockSizeUnit)
                               .field("moshIterations", &R::moshIterations)
                               .with(qj::read_lenient_u32)
                               .field("motionAmount", &R::motionAmount)
                               .field("motionAmountUnit", &R::motionAmountUnit)
                               .field("motionSource", &R::motionSource)
                               .field("iframeRate", &R::iframeRate)
                               .field("trail", &R::trail)
                               .field("noiseScale", &R::noiseScale)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("flow", &R::flow)
                               .field("flowDepth", &R::flowDepth);
  return desc;
}

inline const auto& describe(qj::tag<DatamoshParameters>) {
  using R = DatamoshParameters;
  static const auto desc = qj::record<R>("DatamoshParameters")
                               .field("amount", &R::amount)
                               .field("amountUnit", &R::amountUnit)
                               .field("angle", &R::angle)
                               .field("weightSource", &R::weightSource)
                               .field("noiseScale", &R::noiseScale)
                               .field("noiseSeed", &R::noiseSeed)
                               .with(qj::read_lenient_u32)
                               .field("flow", &R::flow)
                               .field("flowDepth", &R::flowDepth);
  return desc;
}

inline const auto& describe(qj::tag<SlitScanParameters>) {
  using R = SlitScanParameters;
  static const auto desc = qj::record<R>("SlitScanParameters")
                               .field("axis", &R::axis)
                               .field("angle", &R::angle)
                               .field("controlSource", &R::controlSource)
                               .field("amount", &R::amount)
                               .field("amountUnit", &R::amountUnit)
                               .field("phase", &R::phase)
                               .field("noiseScale", &R::noiseScale)
                               .field("noiseSeed", &R::noiseSeed)
                               .with(qj::read_lenient_u32)
                               .field("boundary", &R::boundary)
                               .field("bilinear", &R::bilinear);
  return desc;
}

inline const auto& describe(qj::tag<RgbShiftParameters>) {
  using R = RgbShiftParameters;
  static const auto desc = qj::record<R>("RgbShiftParameters")
                               .field("redOffsetX", &R::redOffsetX)
                               .field("redOffsetXUnit", &R::redOffsetXUnit)
                               .field("redOffsetY", &R::redOffsetY)
                               .field("redOffsetYUnit", &R::redOffsetYUnit)
                               .field("greenOffsetX", &R::greenOffsetX)
                               .field("greenOffsetXUnit", &R::greenOffsetXUnit)
                               .field("greenOffsetY", &R::greenOffsetY)
                               .field("greenOffsetYUnit", &R::greenOffsetYUnit)
                               .field("blueOffsetX", &R::blueOffsetX)
                               .field("blueOffsetXUnit", &R::blueOffsetXUnit)
                               .field("blueOffsetY", &R::blueOffsetY)
                               .field("blueOffsetYUnit", &R::blueOffsetYUnit);
  return desc;
}

inline const auto& describe(qj::tag<BrokenScanParameters>) {
  using R = BrokenScanParameters;
  static const auto desc = qj::record<R>("BrokenScanParameters")
                               .field("scanBandSize", &R::scanBandSize)
                               .field("scanBandSizeUnit", &R::scanBandSizeUnit)
                               .field("intensity", &R::intensity)
                               .field("shear", &R::shear)
                               .field("scanMode", &R::scanMode)
                               .field("syncSeams", &R::syncSeams)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<SampleHoldParameters>) {
  using R = SampleHoldParameters;
  static const auto desc = qj::record<R>("SampleHoldParameters")
                               .field("holdAngle", &R::holdAngle)
                               .field("holdRate", &R::holdRate)
                               .field("holdThreshold", &R::holdThreshold)
                               .field("maxHold", &R::maxHold)
                               .field("maxHoldUnit", &R::maxHoldUnit)
                               .field("holdLumaMin", &R::holdLumaMin)
                               .field("holdLumaMax", &R::holdLumaMax)
                               .field("holdDecay", &R::holdDecay)
                               .field("holdWarmth", &R::holdWarmth)
                               .field("holdHeadGain", &R::holdHeadGain)
                               .field("holdLengthByLuma", &R::holdLengthByLuma)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<HsvDesyncParameters>) {
  using R = HsvDesyncParameters;
  static const auto desc = qj::record<R>("HsvDesyncParameters")
                               .field("hueShift", &R::hueShift)
                               .field("satScale", &R::satScale)
                               .field("valLevels", &R::valLevels)
                               .with(qj::read_lenient_u32)
                               .field("hueSweep", &R::hueSweep);
  return desc;
}

inline const auto& describe(qj::tag<ChannelSwapParameters>) {
  using R = ChannelSwapParameters;
  static const auto desc = qj::record<R>("ChannelSwapParameters")
                               .field("intensity", &R::intensity)
                               .field("swapMode", &R::swapMode)
                               .field("bandSize", &R::bandSize)
                               .field("bandSizeUnit", &R::bandSizeUnit)
                               .field("bandOrientation", &R::bandOrientation)
                               .field("channelOffset", &R::channelOffset)
                               .field("colorSpace", &R::colorSpace)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<ChromaCrushParameters>) {
  using R = ChromaCrushParameters;
  static const auto desc = qj::record<R>("ChromaCrushParameters")
                               .field("chromaBlock", &R::chromaBlock)
                               .field("chromaBlockUnit", &R::chromaBlockUnit)
                               .field("chromaShift", &R::chromaShift)
                               .field("chromaShiftUnit", &R::chromaShiftUnit);
  return desc;
}

inline const auto& describe(qj::tag<BitCrushParameters>) {
  using R = BitCrushParameters;
  static const auto desc = qj::record<R>("BitCrushParameters")
                               .field("redBits", &R::redBits)
                               .with(qj::read_lenient_u32)
                               .field("greenBits", &R::greenBits)
                               .with(qj::read_lenient_u32)
                               .field("blueBits", &R::blueBits)
                               .with(qj::read_lenient_u32)
                               .field("crushMode", &R::crushMode)
                               .field("dither", &R::dither)
                               .field("colorSpace", &R::colorSpace)
                               .field("bitErrorRate", &R::bitErrorRate)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<BitPlaneParameters>) {
  using R = BitPlaneParameters;
  static const auto desc = qj::record<R>("BitPlaneParameters")
                               .field("bitPlaneMode", &R::bitPlaneMode)
                               .field("plane", &R::plane)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<CompressionArtifactParameters>) {
  using R = CompressionArtifactParameters;
  static const auto desc = qj::record<R>("CompressionArtifactParameters")
                               .field("mode", &R::mode)
                               .field("preset", &R::preset)
                               .field("quality", &R::quality)
                               .field("chromaQuality", &R::chromaQuality)
                               .field("iterations", &R::iterations)
                               .with(qj::read_lenient_u32)
                               .field("blockJitter", &R::blockJitter)
                               .with(qj::read_lenient_u32)
                               .field("blockSize", &R::blockSize)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<GlitchBlocksParameters>) {
  using R = GlitchBlocksParameters;
  static const auto desc = qj::record<R>("GlitchBlocksParameters")
                               .field("glitchBlockSize", &R::glitchBlockSize)
                               .field("glitchBlockSizeUnit", &R::glitchBlockSizeUnit)
                               .field("intensity", &R::intensity)
                               .field("displacement", &R::displacement)
                               .field("coherence", &R::coherence)
                               .field("blockMode", &R::blockMode)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<BlockSortParameters>) {
  using R = BlockSortParameters;
  static const auto desc = qj::record<R>("BlockSortParameters")
                               .field("blockSortSize", &R::blockSortSize)
                               .field("blockSortSizeUnit", &R::blockSortSizeUnit)
                               .field("sortMode", &R::sortMode)
                               .field("direction", &R::direction)
                               .field("includeDc", &R::includeDc)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<DcBlockShiftParameters>) {
  using R = DcBlockShiftParameters;
  static const auto desc = qj::record<R>("DcBlockShiftParameters")
                               .field("dcBlockSize", &R::dcBlockSize)
                               .field("dcBlockSizeUnit", &R::dcBlockSizeUnit)
                               .field("dcAngle", &R::dcAngle)
                               .field("errorRate", &R::errorRate)
                               .field("errorStrength", &R::errorStrength)
                               .field("resetEachRow", &R::resetEachRow)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<ByteStrideParameters>) {
  using R = ByteStrideParameters;
  static const auto desc = qj::record<R>("ByteStrideParameters")
                               .field("strideMode", &R::strideMode)
                               .field("strideError", &R::strideError)
                               .field("strideErrorUnit", &R::strideErrorUnit)
                               .field("bitFormat", &R::bitFormat);
  return desc;
}

inline const auto& describe(qj::tag<WaveletSmearParameters>) {
  using R = WaveletSmearParameters;
  static const auto desc = qj::record<R>("WaveletSmearParameters")
                               .field("waveletLevels", &R::waveletLevels)
                               .with(qj::read_lenient_u32)
                               .field("smearAmount", &R::smearAmount)
                               .field("smearAmountUnit", &R::smearAmountUnit)
                               .field("smearDirection", &R::smearDirection)
                               .field("smearMode", &R::smearMode)
                               .field("levelFalloff", &R::levelFalloff)
                               .field("includeApprox", &R::includeApprox)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

inline const auto& describe(qj::tag<DataMaskParameters>) {
  using R = DataMaskParameters;
  static const auto desc = qj::record<R>("DataMaskParameters")
                               .field("dataMaskPattern", &R::dataMaskPattern)
                               .field("dataMaskSource", &R::dataMaskSource)
                               .field("dataMaskScale", &R::dataMaskScale)
                               .field("dataMaskScaleUnit", &R::dataMaskScaleUnit)
                               .field("dataMaskAngle", &R::dataMaskAngle)
                               .field("dataMaskOffsetX", &R::dataMaskOffsetX)
                               .field("dataMaskOffsetY", &R::dataMaskOffsetY)
                               .field("dataMaskPower", &R::dataMaskPower)
                               .field("dataMaskRounding", &R::dataMaskRounding)
                               .field("dataMaskSmoothness", &R::dataMaskSmoothness)
                               .field("dataMaskInvert", &R::dataMaskInvert)
                               .field("dataMaskColorMode", &R::dataMaskColorMode)
                               .field("dataMaskBackground", &R::dataMaskBackground)
                               .field("dataMaskInkColor", &R::dataMaskInkColor)
                               .field("dataMaskPaperColor", &R::dataMaskPaperColor);
  return desc;
}

inline const auto& describe(qj::tag<SpectralBarcodeParameters>) {
  using R = SpectralBarcodeParameters;
  static const auto desc = qj::record<R>("SpectralBarcodeParameters")
                               .field("barSpacing", &R::barSpacing)
                               .field("barSpacingUnit", &R::barSpacingUnit)
                               .field("barAngle", &R::barAngle)
                               .field("barMode", &R::barMode)
                               .field("barDepth", &R::barDepth)
                               .field("barChromatic", &R::barChromatic)
                               .field("barInkColor", &R::barInkColor)
                               .field("barPaperColor", &R::barPaperColor);
  return desc;
}

inline const auto& describe(qj::tag<PosterizeGlitchParameters>) {
  using R = PosterizeGlitchParameters;
  static const auto desc = qj::record<R>("PosterizeGlitchParameters")
                               .field("rLevels", &R::rLevels)
                               .with(qj::read_lenient_u32)
                               .field("gLevels", &R::gLevels)
                               .with(qj::read_lenient_u32)
                               .field("bLevels", &R::bLevels)
                               .with(qj::read_lenient_u32)
                               .field("bandShift", &R::bandShift)
                               .field("contour", &R::contour);
  return desc;
}

inline const auto& describe(qj::tag<SixteenBitGridParameters>) {
  using R = SixteenBitGridParameters;
  static const auto desc = qj::record<R>("SixteenBitGridParameters")
                               .field("bitGridColumns", &R::bitGridColumns)
                               .field("bitGridRows", &R::bitGridRows)
                               .field("bitGridThickness", &R::bitGridThickness)
                               .field("bitGridQuantMode", &R::bitGridQuantMode)
                               .field("bitGridLevels", &R::bitGridLevels)
                               .with(qj::read_lenient_u32)
                               .field("bitGridEdgeColor", &R::bitGridEdgeColor)
                               .field("bitGridAntialias", &R::bitGridAntialias)
                               .field("bitGridRelief", &R::bitGridRelief)
                               .field("bitGridLightAngle", &R::bitGridLightAngle);
  return desc;
}

inline const auto& describe(qj::tag<TeletextParameters>) {
  using R = TeletextParameters;
  static const auto desc = qj::record<R>("TeletextParameters")
                               .field("teletextCellSize", &R::teletextCellSize)
                               .field("teletextCellSizeUnit", &R::teletextCellSizeUnit)
                               .field("teletextThreshold", &R::teletextThreshold)
                               .field("teletextColorMode", &R::teletextColorMode)
                               .field("teletextDoubleHeight", &R::teletextDoubleHeight);
  return desc;
}

// The readers: each takes the effect's `parameters`, borrowed or taken over (both forms
// give the same record or error text), and returns the complete record or the error text
// that the effect dispatch reports after the effect's prefix.
std::expected<BloomMoshParameters, std::string> parse_bloom_mosh_parameters(const qj::Value& v);
std::expected<BloomMoshParameters, std::string> parse_bloom_mosh_parameters(qj::Value&& v);
std::expected<BlockMoshParameters, std::string> parse_block_mosh_parameters(const qj::Value& v);
std::expected<BlockMoshParameters, std::string> parse_block_mosh_parameters(qj::Value&& v);
std::expected<DataMoshParameters, std::string> parse_data_mosh_parameters(const qj::Value& v);
std::expected<DataMoshParameters, std::string> parse_data_mosh_parameters(qj::Value&& v);
std::expected<DatamoshParameters, std::string> parse_datamosh_parameters(const qj::Value& v);
std::expected<DatamoshParameters, std::string> parse_datamosh_parameters(qj::Value&& v);
std::expected<SlitScanParameters, std::string> parse_slit_scan_parameters(const qj::Value& v);
std::expected<SlitScanParameters, std::string> parse_slit_scan_parameters(qj::Value&& v);
std::expected<RgbShiftParameters, std::string> parse_rgb_shift_parameters(const qj::Value& v);
std::expected<RgbShiftParameters, std::string> parse_rgb_shift_parameters(qj::Value&& v);
std::expected<BrokenScanParameters, std::string> parse_broken_scan_parameters(const qj::Value& v);
std::expected<BrokenScanParameters, std::string> parse_broken_scan_parameters(qj::Value&& v);
std::expected<SampleHoldParameters, std::string> parse_sample_hold_parameters(const qj::Value& v);
std::expected<SampleHoldParameters, std::string> parse_sample_hold_parameters(qj::Value&& v);
std::expected<HsvDesyncParameters, std::string> parse_hsv_desync_parameters(const qj::Value& v);
std::expected<HsvDesyncParameters, std::string> parse_hsv_desync_parameters(qj::Value&& v);
std::expected<ChannelSwapParameters, std::string> parse_channel_swap_parameters(const qj::Value& v);
std::expected<ChannelSwapParameters, std::string> parse_channel_swap_parameters(qj::Value&& v);
std::expected<ChromaCrushParameters, std::string> parse_chroma_crush_parameters(const qj::Value& v);
std::expected<ChromaCrushParameters, std::string> parse_chroma_crush_parameters(qj::Value&& v);
std::expected<BitCrushParameters, std::string> parse_bit_crush_parameters(const qj::Value& v);
std::expected<BitCrushParameters, std::string> parse_bit_crush_parameters(qj::Value&& v);
std::expected<BitPlaneParameters, std::string> parse_bit_plane_parameters(const qj::Value& v);
std::expected<BitPlaneParameters, std::string> parse_bit_plane_parameters(qj::Value&& v);
std::expected<CompressionArtifactParameters, std::string> parse_compression_artifact_parameters(
    const qj::Value& v);
std::expected<CompressionArtifactParameters, std::string> parse_compression_artifact_parameters(
    qj::Value&& v);
std::expected<GlitchBlocksParameters, std::string> parse_glitch_blocks_parameters(
    const qj::Value& v);
std::expected<GlitchBlocksParameters, std::string> parse_glitch_blocks_parameters(qj::Value&& v);
std::expected<BlockSortParameters, std::string> parse_block_sort_parameters(const qj::Value& v);
std::expected<BlockSortParameters, std::string> parse_block_sort_parameters(qj::Value&& v);
std::expected<DcBlockShiftParameters, std::string> parse_dc_block_shift_parameters(
    const qj::Value& v);
std::expected<DcBlockShiftParameters, std::string> parse_dc_block_shift_parameters(qj::Value&& v);
std::expected<ByteStrideParameters, std::string> parse_byte_stride_parameters(const qj::Value& v);
std::expected<ByteStrideParameters, std::string> parse_byte_stride_parameters(qj::Value&& v);
std::expected<WaveletSmearParameters, std::string> parse_wavelet_smear_parameters(
    const qj::Value& v);
std::expected<WaveletSmearParameters, std::string> parse_wavelet_smear_parameters(qj::Value&& v);
std::expected<DataMaskParameters, std::string> parse_data_mask_parameters(const qj::Value& v);
std::expected<DataMaskParameters, std::string> parse_data_mask_parameters(qj::Value&& v);
std::expected<SpectralBarcodeParameters, std::string> parse_spectral_barcode_parameters(
    const qj::Value& v);
std::expected<SpectralBarcodeParameters, std::string> parse_spectral_barcode_parameters(
    qj::Value&& v);
std::expected<PosterizeGlitchParameters, std::string> parse_posterize_glitch_parameters(
    const qj::Value& v);
std::expected<PosterizeGlitchParameters, std::string> parse_posterize_glitch_parameters(
    qj::Value&& v);
std::expected<SixteenBitGridParameters, std::string> parse_sixteen_bit_grid_parameters(
    const qj::Value& v);
std::expected<SixteenBitGridParameters, std::string> parse_sixteen_bit_grid_parameters(
    qj::Value&& v);
std::expected<TeletextParameters, std::string> parse_teletext_parameters(const qj::Value& v);
std::expected<TeletextParameters, std::string> parse_teletext_parameters(qj::Value&& v);

}  // namespace quorvane::effects
