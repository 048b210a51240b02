/*
 * Checks how JSON becomes glitch parameter records. One test passes each record's two reader
 * overloads and its hand-written default text to the shared sweep; the others run tables of single
 * cases. Together they fix the reading rules: members come by object key or by array position,
 * unknown keys are ignored, integers are rounded and clamped, and values of a wrong type are
 * refused. Words, units and colours are kept as written, so a successful read does not mean that
 * an effect can use them.
 */
#include "effects/glitch/glitch_parameters.h"

#include <gtest/gtest.h>

#include "effects/reaction_diffusion/reader_forms.h"

namespace {

using namespace quorvane::effects;
using reader_forms::Case;

// A case is filled by position: input text, expected error, then the check of the record. An empty
// error means that reading must succeed; cases that expect an error leave the check out.
template <class T>
using Cases = std::vector<Case<T>>;

// The shared rules field by field, after the defaults written out here.
template <class T>
void sweep(record_cases::BorrowedReader<T> borrowed, record_cases::OwnedReader<T> owned,
           const std::string& defaults) {
  // Names the record in failures reported below, since the same shared code runs for many record
  // types.
  SCOPED_TRACE(describe(qj::tag<T>{}).info().name);
  // The default text is compared through the borrowed reader alone; the sweep after it gets both
  // readers.
  reader_forms::expect_defaults<T>(borrowed, defaults);
  reader_forms::sweep<T>(borrowed, owned);
}

TEST(GlitchParameters, EveryRecordFollowsTheSharedRules) {
  // The function name is given twice because each reader has two overloads under one name; the
  // parameter types BorrowedReader and OwnedReader pick one each. The order of members in these
  // texts is also the order of the array form, so moving a member changes what arrays mean. A
  // default with a decimal point (1.0) belongs to an f32 member, one without (12) to an integer
  // member.
  sweep<BloomMoshParameters>(
      &parse_bloom_mosh_parameters, &parse_bloom_mosh_parameters,
      R"({"mode":"gradient","iterations":12,"amount":1.0,"amountUnit":"%",)"
      R"("trailStrength":0.85,"noiseScale":4.0,"noiseSeed":0,"bloomDecay":0.0,)"
      R"("flow":0.0,"flowDepth":0.0})");
  sweep<BlockMoshParameters>(
      &parse_block_mosh_parameters, &parse_block_mosh_parameters,
      R"({"mode":"gradient","blockSize":5.0,"blockSizeUnit":"%","bevel":0.3,)"
      R"("iterations":8,"amount":1.0,"amountUnit":"%","trailStrength":0.85,)"
      R"("noiseScale":4.0,"noiseSeed":0,"bloomDecay":0.0,"flow":0.0,"flowDepth":0.0})");
  // DataMosh and Datamosh are separate records whose names differ in one capital. This one has
  // seed and motionSource where the next one has noiseSeed and weightSource, so their keys cannot
  // be exchanged.
  sweep<DataMoshParameters>(
      &parse_data_mosh_parameters, &parse_data_mosh_parameters,
      R"({"moshBlockSize":4.0,"moshBlockSizeUnit":"%","moshIterations":24,)"
      R"("motionAmount":0.6,"motionAmountUnit":"%","motionSource":"gradient",)"
      R"("iframeRate":0.04,"trail":0.15,"noiseScale":4.0,"seed":0,"flow":0.0,)"
      R"("flowDepth":0.0})");
  sweep<DatamoshParameters>(
      &parse_datamosh_parameters, &parse_datamosh_parameters,
      R"({"amount":4.0,"amountUnit":"%","angle":90.0,"weightSource":"luminance",)"
      R"("noiseScale":4.0,"noiseSeed":0,"flow":0.0,"flowDepth":0.0})");
  sweep<SlitScanParameters>(
      &parse_slit_scan_parameters, &parse_slit_scan_parameters,
      R"({"axis":"linear","angle":0.0,"controlSource":"luma_gradient","amount":10.0,)"
      R"("amountUnit":"%","phase":0.0,"noiseScale":5.0,"noiseSeed":0,)"
      R"("boundary":"clamp","bilinear":true})");
  // Six offsets, each followed at once by its own unit, so units may differ between channels and
  // axes.
  sweep<RgbShiftParameters>(
      &parse_rgb_shift_parameters, &parse_rgb_shift_parameters,
      R"({"redOffsetX":0.0,"redOffsetXUnit":"%","redOffsetY":0.0,"redOffsetYUnit":"%",)"
      R"("greenOffsetX":0.0,"greenOffsetXUnit":"%","greenOffsetY":0.0,)"
      R"("greenOffsetYUnit":"%","blueOffsetX":0.0,"blueOffsetXUnit":"%",)"
      R"("blueOffsetY":0.0,"blueOffsetYUnit":"%"})");
  sweep<BrokenScanParameters>(
      &parse_broken_scan_parameters, &parse_broken_scan_parameters,
      R"({"scanBandSize":4.0,"scanBandSizeUnit":"%","intensity":0.5,"shear":0.4,)"
      R"("scanMode":"mix","syncSeams":0.3,"seed":0})");
  sweep<SampleHoldParameters>(
      &parse_sample_hold_parameters, &parse_sample_hold_parameters,
      R"({"holdAngle":0.0,"holdRate":0.82,"holdThreshold":0.45,"maxHold":14.0,)"
      R"("maxHoldUnit":"%","holdLumaMin":0.0,"holdLumaMax":1.0,"holdDecay":0.0,)"
      R"("holdWarmth":0.0,"holdHeadGain":0.0,"holdLengthByLuma":0.0,"seed":0})");
  sweep<HsvDesyncParameters>(&parse_hsv_desync_parameters, &parse_hsv_desync_parameters,
                             R"({"hueShift":0.0,"satScale":1.0,"valLevels":0,"hueSweep":0.0})");
  sweep<ChannelSwapParameters>(
      &parse_channel_swap_parameters, &parse_channel_swap_parameters,
      R"({"intensity":0.5,"swapMode":"mix","bandSize":8.0,"bandSizeUnit":"%",)"
      R"("bandOrientation":"horizontal","channelOffset":0.0,"colorSpace":"rgb",)"
      R"("seed":0})");
  sweep<ChromaCrushParameters>(&parse_chroma_crush_parameters, &parse_chroma_crush_parameters,
                               R"({"chromaBlock":2.5,"chromaBlockUnit":"%","chromaShift":0.0,)"
                               R"("chromaShiftUnit":"%"})");
  sweep<BitCrushParameters>(
      &parse_bit_crush_parameters, &parse_bit_crush_parameters,
      R"({"redBits":4,"greenBits":4,"blueBits":4,"crushMode":"truncate","dither":0.0,)"
      R"("colorSpace":"rgb","bitErrorRate":0.0,"seed":0})");
  sweep<BitPlaneParameters>(&parse_bit_plane_parameters, &parse_bit_plane_parameters,
                            R"({"bitPlaneMode":"slice","plane":7})");
  sweep<CompressionArtifactParameters>(
      &parse_compression_artifact_parameters, &parse_compression_artifact_parameters,
      R"({"mode":"jpeg","preset":"custom","quality":70.0,"chromaQuality":50.0,)"
      R"("iterations":1,"blockJitter":0,"blockSize":8})");
  sweep<GlitchBlocksParameters>(
      &parse_glitch_blocks_parameters, &parse_glitch_blocks_parameters,
      R"({"glitchBlockSize":6.0,"glitchBlockSizeUnit":"%","intensity":0.3,)"
      R"("displacement":0.4,"coherence":0.0,"blockMode":"mix","seed":0})");
  sweep<BlockSortParameters>(&parse_block_sort_parameters, &parse_block_sort_parameters,
                             R"({"blockSortSize":2.0,"blockSortSizeUnit":"%","sortMode":"sort",)"
                             R"("direction":"asc","includeDc":false,"seed":0})");
  sweep<DcBlockShiftParameters>(
      &parse_dc_block_shift_parameters, &parse_dc_block_shift_parameters,
      R"({"dcBlockSize":3.0,"dcBlockSizeUnit":"%","dcAngle":0.0,"errorRate":0.25,)"
      R"("errorStrength":0.18,"resetEachRow":true,"seed":0})");
  sweep<ByteStrideParameters>(
      &parse_byte_stride_parameters, &parse_byte_stride_parameters,
      R"({"strideMode":"waterfall","strideError":2.0,"strideErrorUnit":"%",)"
      R"("bitFormat":"r5g6b5"})");
  sweep<WaveletSmearParameters>(
      &parse_wavelet_smear_parameters, &parse_wavelet_smear_parameters,
      R"({"waveletLevels":2,"smearAmount":4.0,"smearAmountUnit":"%",)"
      R"("smearDirection":0.0,"smearMode":"directional","levelFalloff":0.5,)"
      R"("includeApprox":false,"seed":0})");
  sweep<DataMaskParameters>(
      &parse_data_mask_parameters, &parse_data_mask_parameters,
      R"({"dataMaskPattern":"blocks","dataMaskSource":"luminance","dataMaskScale":1.6,)"
      R"("dataMaskScaleUnit":"%","dataMaskAngle":0.0,"dataMaskOffsetX":0.0,)"
      R"("dataMaskOffsetY":0.0,"dataMaskPower":0.85,"dataMaskRounding":0.1,)"
      R"("dataMaskSmoothness":0.025,"dataMaskInvert":false,)"
      R"("dataMaskColorMode":"source","dataMaskBackground":"paper",)"
      R"("dataMaskInkColor":"#e8e9e4","dataMaskPaperColor":"#101218"})");
  sweep<SpectralBarcodeParameters>(
      &parse_spectral_barcode_parameters, &parse_spectral_barcode_parameters,
      R"({"barSpacing":1.5,"barSpacingUnit":"%","barAngle":0.0,"barMode":"lines",)"
      R"("barDepth":1.0,"barChromatic":0.0,"barInkColor":"#000000",)"
      R"("barPaperColor":"#ffffff"})");
  sweep<PosterizeGlitchParameters>(
      &parse_posterize_glitch_parameters, &parse_posterize_glitch_parameters,
      R"({"rLevels":6,"gLevels":6,"bLevels":6,"bandShift":0.0,"contour":0.0})");
  sweep<SixteenBitGridParameters>(
      &parse_sixteen_bit_grid_parameters, &parse_sixteen_bit_grid_parameters,
      R"({"bitGridColumns":64.0,"bitGridRows":48.0,"bitGridThickness":0.08,)"
      R"("bitGridQuantMode":"rgb565","bitGridLevels":8,"bitGridEdgeColor":"#101018",)"
      R"("bitGridAntialias":true,"bitGridRelief":0.18,"bitGridLightAngle":135.0})");
  sweep<TeletextParameters>(
      &parse_teletext_parameters, &parse_teletext_parameters,
      R"({"teletextCellSize":3.5,"teletextCellSizeUnit":"%","teletextThreshold":0.5,)"
      R"("teletextColorMode":"eight_color","teletextDoubleHeight":false})");
}

TEST(GlitchParameters, BloomAndBlockMosh) {
  using Bloom = BloomMoshParameters;
  using Block = BlockMoshParameters;
  // Integers are rounded with halves going up: 11.5 gives 12 and 12.5 gives 13. Both cases are
  // needed, because rounding halves to even would also give 12 for 11.5 but would give 12 for
  // 12.5. Above the range the value clamps: 5000000000 becomes 4294967295, the largest 32-bit
  // unsigned number, and does not wrap to 705032704.
  reader_forms::run<Bloom>(
      Cases<Bloom>{
          {R"({"effectType": "bloom_mosh"})", "",
           [](const Bloom& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(Bloom{})); }},
          {R"(["perlin"])", "",
           [](const Bloom& r) {
             // An array may be shorter than the record: the first element lands in mode and the
             // members after it keep their defaults. Comparing the full text also catches a change
             // in a member that the case does not name.
             Bloom e;
             e.mode = "perlin";
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {"[1]", "invalid type: integer `1`, expected a string"},
          {R"({"iterations": 11.5})", "", [](const Bloom& r) { EXPECT_EQ(r.iterations, 12u); }},
          {R"({"iterations": 12.5})", "", [](const Bloom& r) { EXPECT_EQ(r.iterations, 13u); }},
          {R"({"iterations": 5000000000})", "",
           [](const Bloom& r) { EXPECT_EQ(r.iterations, 4294967295u); }},
          {R"({"amount": 2, "amountUnit": "em", "mode": "PERLIN"})", "",
           [](const Bloom& r) {
             // The unit "em" and the capitals in "PERLIN" come through untouched and without an
             // error, so the reader neither checks units nor folds case.
             EXPECT_EQ(r.amount, 2.0f);
             EXPECT_EQ(r.amountUnit, "em");
             EXPECT_EQ(r.mode, "PERLIN");
           }},
          // Position 2 of bloom mosh is `amount`.
          {R"(["gradient", 10, "px", 0.5])", "invalid type: string \"px\", expected f32"},
      },
      &parse_bloom_mosh_parameters, &parse_bloom_mosh_parameters);
  // The four-element array that fails for bloom mosh is valid here, since position 1 is blockSize
  // and position 2 its unit. A negative count clamps to 0, and an explicit null is an error, not a
  // request for the default.
  reader_forms::run<Block>(
      Cases<Block>{
          {R"({"effectType": "block_mosh"})", "",
           [](const Block& r) { EXPECT_EQ(qj::to_text(r), qj::to_text(Block{})); }},
          {R"(["gradient", 10, "px", 0.5])", "",
           [](const Block& r) {
             Block e;
             e.blockSize = 10.0f;
             e.blockSizeUnit = "px";
             e.bevel = 0.5f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"({"iterations": -3})", "", [](const Block& r) { EXPECT_EQ(r.iterations, 0u); }},
          {R"({"amount": null})", "invalid type: null, expected f32"},
      },
      &parse_block_mosh_parameters, &parse_block_mosh_parameters);
}

TEST(GlitchParameters, DataMoshAndDatamosh) {
  // Wrong types give two different texts. An f32 member names what it found ("invalid type: string
  // ..."), while an integer member such as moshIterations or seed says just "expected numeric
  // value", for a string and for null alike.
  reader_forms::run<DataMoshParameters>(
      Cases<DataMoshParameters>{
          {R"({"effectType": "data_mosh", "intensity": 0.5})", "",
           [](const DataMoshParameters& r) {
             EXPECT_EQ(qj::to_text(r), qj::to_text(DataMoshParameters{}));
           }},
          {R"([8, "px"])", "",
           [](const DataMoshParameters& r) {
             DataMoshParameters e;
             e.moshBlockSize = 8.0f;
             e.moshBlockSizeUnit = "px";
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"(["8"])", "invalid type: string \"8\", expected f32"},
          {R"({"moshIterations": 30.5})", "",
           [](const DataMoshParameters& r) { EXPECT_EQ(r.moshIterations, 31u); }},
          {R"({"moshIterations": "30"})", "expected numeric value"},
          {R"({"seed": null})", "expected numeric value"},
          {R"({"iframeRate": true})", "invalid type: boolean `true`, expected f32"},
          // Keys of the other mosh record are not this record's: `noiseSeed` is not `seed`.
          {R"({"amount": 3, "angle": 1, "weightSource": 2, "noiseSeed": 5})", "",
           [](const DataMoshParameters& r) {
             // weightSource is a text member in DatamoshParameters, yet the number 2 raises no
             // error here: the value of an unknown key is not checked at all.
             EXPECT_EQ(qj::to_text(r), qj::to_text(DataMoshParameters{}));
           }},
      },
      &parse_data_mosh_parameters, &parse_data_mosh_parameters);
  // In the array form 12 is the amount and the next place is its unit, so [12, 3] fails on the
  // type of the 3 and not on the length.
  reader_forms::run<DatamoshParameters>(
      Cases<DatamoshParameters>{
          {R"([12, "px"])", "",
           [](const DatamoshParameters& r) {
             DatamoshParameters e;
             e.amount = 12.0f;
             e.amountUnit = "px";
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {"[12]", "", [](const DatamoshParameters& r) { EXPECT_EQ(r.amount, 12.0f); }},
          {"[12, 3]", "invalid type: integer `3`, expected a string"},
          {R"({"noiseSeed": 2.5})", "",
           [](const DatamoshParameters& r) { EXPECT_EQ(r.noiseSeed, 3u); }},
          {R"({"weightSource": "Noise"})", "",
           [](const DatamoshParameters& r) { EXPECT_EQ(r.weightSource, "Noise"); }},
          {R"({"amount": "5"})", "invalid type: string \"5\", expected f32"},
          // Of two bad members the first in key order decides ("amount" < "noiseSeed").
          {R"({"noiseSeed": "1", "amount": null})", "invalid type: null, expected f32"},
      },
      &parse_datamosh_parameters, &parse_datamosh_parameters);
}

TEST(GlitchParameters, SlitScanAndRgbShift) {
  // The record has ten members, so the array of eleven is refused even though its first ten values
  // are valid; the error gives the length received. Booleans are strict: 0 is not read as false.
  reader_forms::run<SlitScanParameters>(
      Cases<SlitScanParameters>{
          {R"({"bilinear": 0})", "invalid type: integer `0`, expected a boolean"},
          {R"({"bilinear": false, "axis": "RADIAL"})", "",
           [](const SlitScanParameters& r) {
             // Both members differ from their defaults (true and "linear"), so the check cannot
             // pass on a record that was left unread.
             EXPECT_FALSE(r.bilinear);
             EXPECT_EQ(r.axis, "RADIAL");
           }},
          {R"(["linear", 0, "luma_gradient", 10, "%", 0, 5, 0, "clamp", true, 1])",
           "invalid length 11, expected fewer elements in array"},
      },
      &parse_slit_scan_parameters, &parse_slit_scan_parameters);
  using Rgb = RgbShiftParameters;
  reader_forms::run<Rgb>(
      Cases<Rgb>{
          {R"({"redOffsetX": 12, "redOffsetXUnit": "px"})", "",
           [](const Rgb& r) {
             Rgb e;
             e.redOffsetX = 12.0f;
             e.redOffsetXUnit = "px";
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"([5, "px", 3])", "",
           [](const Rgb& r) {
             // Offsets and units alternate in the array, so the third element is redOffsetY. To
             // give just the two red offsets, the unit between them has to be written as well,
             // which is why [5, 3] below is refused.
             Rgb e;
             e.redOffsetX = 5.0f;
             e.redOffsetXUnit = "px";
             e.redOffsetY = 3.0f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {"[5, 3]", "invalid type: integer `3`, expected a string"},
          {R"({"effectType": "rgb_shift", "blueOffsetY": 2})", "",
           [](const Rgb& r) {
             Rgb e;
             e.blueOffsetY = 2.0f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"({"greenOffsetX": -4, "greenOffsetXUnit": "Percent", "greenOffsetYUnit": "% "})", "",
           [](const Rgb& r) {
             // Units are neither trimmed nor folded to lower case: the space in "% " survives, so
             // an exact comparison with "%" would not match it. Negative offsets keep their sign.
             EXPECT_EQ(r.greenOffsetX, -4.0f);
             EXPECT_EQ(r.greenOffsetXUnit, "Percent");
             EXPECT_EQ(r.greenOffsetYUnit, "% ");
           }},
      },
      &parse_rgb_shift_parameters, &parse_rgb_shift_parameters);
}

TEST(GlitchParameters, BrokenScanSampleHoldHsvDesync) {
  // Seven members, so eight elements are one too many. The quoted "12" and "0.5" are both refused,
  // as numbers inside strings are not converted, but with different texts because seed is an
  // integer and intensity an f32.
  reader_forms::run<BrokenScanParameters>(
      Cases<BrokenScanParameters>{
          {R"([8, "px", 1])", "",
           [](const BrokenScanParameters& r) {
             BrokenScanParameters e;
             e.scanBandSize = 8.0f;
             e.scanBandSizeUnit = "px";
             e.intensity = 1.0f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {"[8, 1]", "invalid type: integer `1`, expected a string"},
          {R"({"seed": "12"})", "expected numeric value"},
          {R"({"intensity": "0.5"})", "invalid type: string \"0.5\", expected f32"},
          {R"({"scanMode": "SHEAR"})", "",
           [](const BrokenScanParameters& r) { EXPECT_EQ(r.scanMode, "SHEAR"); }},
          {R"([4, "%", 0.5, 0.4, "mix", 0.3, 0, 0])",
           "invalid length 8, expected fewer elements in array"},
      },
      &parse_broken_scan_parameters, &parse_broken_scan_parameters);
  reader_forms::run<SampleHoldParameters>(
      Cases<SampleHoldParameters>{
          {R"({"holdRate": -3, "maxHold": 1e9})", "",
           [](const SampleHoldParameters& r) {
             // Neither value is clamped: a negative rate and a length of 1e9 are kept as they are.
             // Any limit on these f32 members has to be applied after reading.
             EXPECT_EQ(r.holdRate, -3.0f);
             EXPECT_EQ(r.maxHold, 1e9f);
           }},
      },
      &parse_sample_hold_parameters, &parse_sample_hold_parameters);
  reader_forms::run<HsvDesyncParameters>(
      Cases<HsvDesyncParameters>{
          {R"({"effectType": "hsv_desync", "hueShift": 30})", "",
           [](const HsvDesyncParameters& r) {
             // Compares with written text and not with a built record, which also fixes the output
             // form: the JSON integer 30 is printed as 30.0 since hueShift is f32.
             EXPECT_EQ(qj::to_text(r),
                       R"({"hueShift":30.0,"satScale":1.0,"valLevels":0,"hueSweep":0.0})");
           }},
          {R"({"hueSweep": 10})", "",
           [](const HsvDesyncParameters& r) {
             // hueSweep comes in while hueShift stays 0, so the two similar keys are not mixed up.
             // The case after this one shows rounding to the nearest: 4.4 gives 4, not 5.
             EXPECT_EQ(r.hueShift, 0.0f);
             EXPECT_EQ(r.hueSweep, 10.0f);
           }},
          {R"({"valLevels": 4.4})", "",
           [](const HsvDesyncParameters& r) { EXPECT_EQ(r.valLevels, 4u); }},
      },
      &parse_hsv_desync_parameters, &parse_hsv_desync_parameters);
}

TEST(GlitchParameters, ChannelSwapChromaCrushBitCrushBitPlane) {
  reader_forms::run<BitCrushParameters>(
      Cases<BitCrushParameters>{
          {R"({"effectType": "bit_crush", "bits": 4})", "",
           [](const BitCrushParameters& r) {
             // "bits" is no shorthand for the three channel members; like other unknown keys it is
             // ignored.
             EXPECT_EQ(qj::to_text(r), qj::to_text(BitCrushParameters{}));
           }},
          {R"({"redBits": 2.5, "greenBits": -1, "blueBits": 12})", "",
           [](const BitCrushParameters& r) {
             // 2.5 rounds to 3 and -1 clamps to 0, but 12 passes unchanged. The reader applies no
             // limit of 8, so code that uses these counts can receive 0 or more than 8.
             EXPECT_EQ(r.redBits, 3u);
             EXPECT_EQ(r.greenBits, 0u);
             EXPECT_EQ(r.blueBits, 12u);
           }},
          {R"({"dither": true})", "invalid type: boolean `true`, expected f32"},
          {"[4, 4, 4]", "",
           [](const BitCrushParameters& r) {
             // These values equal the defaults, so the case shows that three elements are accepted
             // but not where they go. The array [1, 2, 3] after it uses distinct values to fix the
             // order red, green, blue.
             EXPECT_EQ(qj::to_text(r), qj::to_text(BitCrushParameters{}));
           }},
          {"[1, 2, 3]", "",
           [](const BitCrushParameters& r) {
             EXPECT_EQ(r.redBits, 1u);
             EXPECT_EQ(r.greenBits, 2u);
             EXPECT_EQ(r.blueBits, 3u);
             EXPECT_EQ(r.crushMode, "truncate");
           }},
          {R"({"redBits": "4"})", "expected numeric value"},
      },
      &parse_bit_crush_parameters, &parse_bit_crush_parameters);
  // A plane of 9 is read without complaint, so code after the reader has to be ready for it. The
  // record has two members: three elements are too many, and a lone 3 fails because the first
  // place is the mode, a text.
  reader_forms::run<BitPlaneParameters>(
      Cases<BitPlaneParameters>{
          {R"({"plane": 9})", "", [](const BitPlaneParameters& r) { EXPECT_EQ(r.plane, 9u); }},
          {R"({"plane": "3"})", "expected numeric value"},
          {R"(["gray"])", "",
           [](const BitPlaneParameters& r) {
             EXPECT_EQ(r.bitPlaneMode, "gray");
             EXPECT_EQ(r.plane, 7u);
           }},
          {R"(["gray", 3, 0])", "invalid length 3, expected fewer elements in array"},
          {"[3]", "invalid type: integer `3`, expected a string"},
      },
      &parse_bit_plane_parameters, &parse_bit_plane_parameters);
  reader_forms::run<ChannelSwapParameters>(
      Cases<ChannelSwapParameters>{
          {R"({"effectType": "channel_swap", "intensity": 0.1})", "",
           [](const ChannelSwapParameters& r) {
             ChannelSwapParameters e;
             e.intensity = 0.1f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"({"swapMode": "BGR"})", "",
           [](const ChannelSwapParameters& r) { EXPECT_EQ(r.swapMode, "BGR"); }},
      },
      &parse_channel_swap_parameters, &parse_channel_swap_parameters);
  // A negative shift keeps its sign, in contrast to the integer members, where a negative number
  // becomes 0.
  reader_forms::run<ChromaCrushParameters>(
      Cases<ChromaCrushParameters>{
          {R"({"chromaShift": -2})", "",
           [](const ChromaCrushParameters& r) { EXPECT_EQ(r.chromaShift, -2.0f); }},
      },
      &parse_chroma_crush_parameters, &parse_chroma_crush_parameters);
}

TEST(GlitchParameters, CompressionGlitchBlocksBlockSortDcBlockShift) {
  // Keys are matched by case: "Quality" is unknown, so quality stays at 70. iterations follows the
  // integer rules, with 2.6 going to 3 and -4 to 0, while a quoted number is refused for either
  // kind of member.
  reader_forms::run<CompressionArtifactParameters>(
      Cases<CompressionArtifactParameters>{
          {R"({"effectType": "compression", "quality": 15, "mix": 1})", "",
           [](const CompressionArtifactParameters& r) {
             CompressionArtifactParameters e;
             e.quality = 15.0f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"({"Quality": 15})", "",
           [](const CompressionArtifactParameters& r) { EXPECT_EQ(r.quality, 70.0f); }},
          {R"({"iterations": 2.6})", "",
           [](const CompressionArtifactParameters& r) { EXPECT_EQ(r.iterations, 3u); }},
          {R"({"iterations": -4})", "",
           [](const CompressionArtifactParameters& r) { EXPECT_EQ(r.iterations, 0u); }},
          {R"({"iterations": "3"})", "expected numeric value"},
          {R"({"quality": 90})", "",
           [](const CompressionArtifactParameters& r) { EXPECT_EQ(r.quality, 90.0f); }},
          {R"({"quality": "90"})", "invalid type: string \"90\", expected f32"},
          {R"({"mode": "png"})", "",
           [](const CompressionArtifactParameters& r) { EXPECT_EQ(r.mode, "png"); }},
      },
      &parse_compression_artifact_parameters, &parse_compression_artifact_parameters);
  // resetEachRow is true by default, so an empty object leaves it on. There is no lenient reading
  // of booleans: null does not mean the default and 1 does not mean true.
  reader_forms::run<DcBlockShiftParameters>(
      Cases<DcBlockShiftParameters>{
          {"{}", "", [](const DcBlockShiftParameters& r) { EXPECT_TRUE(r.resetEachRow); }},
          {R"({"resetEachRow": null})", "invalid type: null, expected a boolean"},
          {R"({"resetEachRow": 1})", "invalid type: integer `1`, expected a boolean"},
      },
      &parse_dc_block_shift_parameters, &parse_dc_block_shift_parameters);
  // In [4, 0.5] the second value lands on the unit member. The message names the kind of number it
  // met: "floating point" here, "integer" for a value such as 3.
  reader_forms::run<GlitchBlocksParameters>(
      Cases<GlitchBlocksParameters>{
          {R"([4, "px", 0.5])", "",
           [](const GlitchBlocksParameters& r) {
             GlitchBlocksParameters e;
             e.glitchBlockSize = 4.0f;
             e.glitchBlockSizeUnit = "px";
             e.intensity = 0.5f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {"[4, 0.5]", "invalid type: floating point `0.5`, expected a string"},
          {R"({"blockMode": "explode"})", "",
           [](const GlitchBlocksParameters& r) { EXPECT_EQ(r.blockMode, "explode"); }},
      },
      &parse_glitch_blocks_parameters, &parse_glitch_blocks_parameters);
  // Six members can be filled and the seventh element is refused: surplus elements in an array are
  // an error, whereas surplus keys in an object are ignored.
  reader_forms::run<BlockSortParameters>(
      Cases<BlockSortParameters>{
          {R"({"sortMode": "random"})", "",
           [](const BlockSortParameters& r) { EXPECT_EQ(r.sortMode, "random"); }},
          {R"([2, "%", "sort", "asc", false, 0, 1])",
           "invalid length 7, expected fewer elements in array"},
      },
      &parse_block_sort_parameters, &parse_block_sort_parameters);
}

TEST(GlitchParameters, ByteStrideAndWaveletSmear) {
  // The record has four members, so a fifth element is refused. bitFormat accepts "rgb565", a
  // spelling that differs from the default "r5g6b5", and stores it as written without mapping one
  // to the other.
  reader_forms::run<ByteStrideParameters>(
      Cases<ByteStrideParameters>{
          {R"({"effectType": "byte_stride", "strideError": 3})", "",
           [](const ByteStrideParameters& r) {
             ByteStrideParameters e;
             e.strideError = 3.0f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"({"bitFormat": "rgb565"})", "",
           [](const ByteStrideParameters& r) { EXPECT_EQ(r.bitFormat, "rgb565"); }},
          {R"(["rgb565", 1])", "",
           [](const ByteStrideParameters& r) {
             // The word goes to strideMode because that is the first member, even though it looks
             // like a bit format; bitFormat keeps "r5g6b5". Position decides, not content. The
             // text also shows strideError as 1.0, from the JSON integer 1.
             EXPECT_EQ(
                 qj::to_text(r),
                 R"({"strideMode":"rgb565","strideError":1.0,"strideErrorUnit":"%","bitFormat":"r5g6b5"})");
           }},
          {"[1]", "invalid type: integer `1`, expected a string"},
          {R"(["waterfall", 2, "%", "r5g6b5", 5])",
           "invalid length 5, expected fewer elements in array"},
      },
      &parse_byte_stride_parameters, &parse_byte_stride_parameters);
  // waveletLevels rounds 2.5 to 3 and raises -1 to 0, so code that works through the levels can
  // receive 0. Null is refused for it with the text of the integer members.
  reader_forms::run<WaveletSmearParameters>(
      Cases<WaveletSmearParameters>{
          {R"({"smearDirection": "left"})", "invalid type: string \"left\", expected f32"},
          {R"({"waveletLevels": 2.5})", "",
           [](const WaveletSmearParameters& r) { EXPECT_EQ(r.waveletLevels, 3u); }},
          {R"({"waveletLevels": -1})", "",
           [](const WaveletSmearParameters& r) { EXPECT_EQ(r.waveletLevels, 0u); }},
          {R"({"waveletLevels": null})", "expected numeric value"},
          {R"({"includeApprox": 1})", "invalid type: integer `1`, expected a boolean"},
          {R"([3, 10, "px"])", "",
           [](const WaveletSmearParameters& r) {
             WaveletSmearParameters e;
             e.waveletLevels = 3;
             e.smearAmount = 10.0f;
             e.smearAmountUnit = "px";
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
      },
      &parse_wavelet_smear_parameters, &parse_wavelet_smear_parameters);
}

TEST(GlitchParameters, DataMask) {
  using M = DataMaskParameters;
  // One wrong value is enough to refuse the record: a quoted number, a null or a 1 for a boolean
  // is reported and not replaced by the default.
  reader_forms::run<M>(
      Cases<M>{
          {R"(["dots", "alpha"])", "",
           [](const M& r) {
             M e;
             e.dataMaskPattern = "dots";
             e.dataMaskSource = "alpha";
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
          {R"({"dataMaskScale": 2})", "", [](const M& r) { EXPECT_EQ(r.dataMaskScale, 2.0f); }},
          {R"({"dataMaskScale": "2"})", "invalid type: string \"2\", expected f32"},
          {R"({"dataMaskAngle": null})", "invalid type: null, expected f32"},
          {R"({"dataMaskInvert": 1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"dataMaskPattern": "Diamonds ", "dataMaskInkColor": "red"})", "",
           [](const M& r) {
             // The capital and the trailing space in "Diamonds " are kept, and "red" is stored
             // although the default colours are written in hex. Whether a pattern or colour can be
             // used has to be decided after reading.
             EXPECT_EQ(r.dataMaskPattern, "Diamonds ");
             EXPECT_EQ(r.dataMaskInkColor, "red");
           }},
          {R"({"effectType": "data_mask", "dataMaskSmoothness": 0.5})", "",
           [](const M& r) {
             M e;
             e.dataMaskSmoothness = 0.5f;
             EXPECT_EQ(qj::to_text(r), qj::to_text(e));
           }},
      },
      &parse_data_mask_parameters, &parse_data_mask_parameters);
}

TEST(GlitchParameters, SpectralBarcodePosterizeSixteenBitGridTeletext) {
  // bitGridColumns is f32 (64.0 by default) and so refuses "64" with the f32 text, while the
  // integer bitGridLevels rounds 2.5 to 3. The first case sets one member to show that
  // bitGridAntialias, left out, still comes out true.
  reader_forms::run<SixteenBitGridParameters>(
      Cases<SixteenBitGridParameters>{
          {R"({"bitGridColumns": 8})", "",
           [](const SixteenBitGridParameters& r) { EXPECT_TRUE(r.bitGridAntialias); }},
          {R"({"bitGridAntialias": false})", "",
           [](const SixteenBitGridParameters& r) { EXPECT_FALSE(r.bitGridAntialias); }},
          {R"({"bitGridLevels": 2.5})", "",
           [](const SixteenBitGridParameters& r) { EXPECT_EQ(r.bitGridLevels, 3u); }},
          {R"({"bitGridColumns": "64"})", "invalid type: string \"64\", expected f32"},
          {R"({"bitGridEdgeColor": "not a colour"})", "",
           [](const SixteenBitGridParameters& r) {
             EXPECT_EQ(r.bitGridEdgeColor, "not a colour");
           }},
      },
      &parse_sixteen_bit_grid_parameters, &parse_sixteen_bit_grid_parameters);
  reader_forms::run<PosterizeGlitchParameters>(
      Cases<PosterizeGlitchParameters>{
          {R"({"rLevels": 3.5, "gLevels": 2.5, "bLevels": -2})", "",
           [](const PosterizeGlitchParameters& r) {
             // 3.5 and 2.5 both go up, to 4 and 3, and -2 clamps to 0. Zero levels can therefore
             // leave the reader, and so does not count as an error here.
             EXPECT_EQ(r.rLevels, 4u);
             EXPECT_EQ(r.gLevels, 3u);
             EXPECT_EQ(r.bLevels, 0u);
           }},
          {R"({"rLevels": "3.5"})", "expected numeric value"},
          {"[3, 4, 5]", "",
           [](const PosterizeGlitchParameters& r) {
             EXPECT_EQ(qj::to_text(r),
                       R"({"rLevels":3,"gLevels":4,"bLevels":5,"bandShift":0.0,"contour":0.0})");
           }},
      },
      &parse_posterize_glitch_parameters, &parse_posterize_glitch_parameters);
  // Five members, so the trailing 0 makes the array too long even though the values before it are
  // the defaults.
  reader_forms::run<TeletextParameters>(
      Cases<TeletextParameters>{
          {R"([3.5, "%", 0.5, "eight_color", false, 0])",
           "invalid length 6, expected fewer elements in array"},
          {R"({"teletextDoubleHeight": 1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"effectType": "teletext"})", "",
           [](const TeletextParameters& r) {
             EXPECT_EQ(qj::to_text(r), qj::to_text(TeletextParameters{}));
           }},
      },
      &parse_teletext_parameters, &parse_teletext_parameters);
  reader_forms::run<SpectralBarcodeParameters>(
      Cases<SpectralBarcodeParameters>{
          {R"({"barInkColor": "black", "barPaperColor": "#12"})", "",
           [](const SpectralBarcodeParameters& r) {
             // Neither "black" nor the two-digit "#12" has the six-digit form of the defaults, yet
             // both are stored unchanged and no default colour is put in their place.
             EXPECT_EQ(r.barInkColor, "black");
             EXPECT_EQ(r.barPaperColor, "#12");
           }},
      },
      &parse_spectral_barcode_parameters, &parse_spectral_barcode_parameters);
}

}  // namespace
