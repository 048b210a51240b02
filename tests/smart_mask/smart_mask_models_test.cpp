// Manifests, model folder candidates and the two status records.
#include <gtest/gtest.h>

#include <fstream>

#include "smart_mask/smart_mask_models.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::smart_mask {
namespace {

// Creates the parent folders first because an ofstream makes none itself. The stream is a
// temporary, closed at the end of its statement, so the bytes are written out before a test goes
// on to read them. Writing to an existing path replaces its content, which the tests use to swap
// one manifest for another.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An app over two temporary folders, so a test controls which manifests and models can be found.
// The folders must stay declared above `app`: members are initialised in declaration order and
// `app` takes their paths, and in reverse order they are destroyed after it.
struct Folders {
  testing::TempDir resource;
  testing::TempDir dev;
  SmartMaskApp app = new_smart_mask_app({resource.path(), dev.path()}, assets::new_asset_store());
  // Writes under the resource folder only; a test of the development folder calls write_file
  // itself.
  void matte_manifest(const std::string& text) {
    write_file(resource.path() / "models/birefnet/manifest.json", text);
  }
  void sam_manifest(const std::string& text) {
    write_file(resource.path() / "models/efficientsam/manifest.json", text);
  }
};

// Width and height differ, as do mean and std, so values read into the wrong member would show.
// The text must keep `{` as its first character, because UnknownMembersAreIgnored cuts one
// character off and puts its own opening in front.
constexpr const char* kMinimalMatte =
    R"({"id":"birefnet-lite-v1","modelFile":"m.onnx","inputWidth":1024,"inputHeight":512,)"
    R"("mean":[0.5,0.5,0.5],"std":[0.25,0.25,0.25]})";

TEST(SmartMaskManifest, MinimalMatteManifestTakesTheDefaults) {
  Folders f;
  f.matte_manifest(kMinimalMatte);
  auto m = load_smart_mask_manifest(f.app);
  // ASSERT rather than EXPECT, since the lines below reach through `m` and need a loaded manifest.
  // No m.onnx has been written here: loading reads the manifest without asking for the model.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->modelFile, "m.onnx");
  EXPECT_EQ(m->inputWidth, 1024u);
  EXPECT_EQ(m->inputHeight, 512u);
  EXPECT_EQ(m->inputTensor, "input_image");
  EXPECT_EQ(m->outputTensor, "output_image");
  EXPECT_EQ(m->outputActivation, "sigmoid");
  // 0.25 has an exact binary form, so comparing floats with EXPECT_EQ is sound here; a value such
  // as 0.229 would depend on how it was rounded.
  EXPECT_EQ(m->std_dev[2], 0.25f);
  EXPECT_EQ(m->source, "");
  EXPECT_EQ(m->license, "");
}

TEST(SmartMaskManifest, MinimalSamManifestTakesTheDefaults) {
  Folders f;
  // Gives only the id and the two file names; the tensor names and the 1536 limit checked below
  // come from the loader.
  f.sam_manifest(R"({"id":"efficientsam-ti-v1","encoderFile":"e.onnx","decoderFile":"d.onnx"})");
  auto m = load_smart_mask_sam_manifest(f.app);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->imageInputTensor, "batched_images");
  EXPECT_EQ(m->embeddingTensor, "image_embeddings");
  EXPECT_EQ(m->pointCoordsTensor, "batched_point_coords");
  EXPECT_EQ(m->pointLabelsTensor, "batched_point_labels");
  EXPECT_EQ(m->origImageSizeTensor, "orig_im_size");
  EXPECT_EQ(m->outputMasksTensor, "output_masks");
  EXPECT_EQ(m->iouPredictionsTensor, "iou_predictions");
  EXPECT_EQ(m->maxInputDimension, 1536u);
}

TEST(SmartMaskManifest, FaultyMatteManifestsFailWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error_start;  // the whole text starts with this
    std::string error_part;   // and holds this
  };
  const std::string invalid = "SMART_MASK_MODEL:invalid Smart Mask manifest: ";
  // Mean is tried with two and with four numbers, so both a short and a long array must fail. The
  // last id differs from the expected one only in its capital B, which shows that ids are compared
  // with case; its text also lacks the `invalid` prefix, because that JSON parses and is refused
  // afterwards.
  const Case cases[] = {
      {R"({"id":"birefnet-lite-v1","modelFile":"m","inputHeight":1})", invalid,
       "missing field `inputWidth` at line 1 column"},
      {R"({"id":"birefnet-lite-v1","modelFile":"m","inputWidth":1,"inputHeight":1,"mean":[0,0],"std":[1,1,1]})",
       invalid, "expected an array of length 3"},
      {R"({"id":"birefnet-lite-v1","modelFile":"m","inputWidth":1,"inputHeight":1,"mean":[0,0,0,0],"std":[1,1,1]})",
       invalid, ""},
      {R"({"id":"birefnet-lite-v1","modelFile":"m","inputWidth":-1,"inputHeight":1,"mean":[0,0,0],"std":[1,1,1]})",
       invalid, "-1"},
      {R"({"id":"birefnet-lite-v1","id":"birefnet-lite-v1","modelFile":"m","inputWidth":1,"inputHeight":1,"mean":[0,0,0],"std":[1,1,1]})",
       invalid, "duplicate field `id`"},
      {std::string(kMinimalMatte) + " x", invalid, "trailing characters"},
      {R"({"id":"Birefnet-lite-v1","modelFile":"m","inputWidth":1,"inputHeight":1,"mean":[0,0,0],"std":[1,1,1]})",
       "SMART_MASK_MODEL:manifest id Birefnet-lite-v1 does not match expected birefnet-lite-v1", ""},
  };
  for (const auto& c : cases) {
    // New folders for each case, so no manifest is left over from the one before.
    Folders f;
    f.matte_manifest(c.text);
    auto m = load_smart_mask_manifest(f.app);
    ASSERT_FALSE(m) << c.text;
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "starts with".
    EXPECT_EQ(m.error().rfind(c.error_start, 0), 0u) << m.error();
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
  }
}

TEST(SmartMaskManifest, UnknownMembersAreIgnored) {
  Folders f;
  // Yields `{"extra":[1,{"x":2}],"id":...`. The unknown member holds an array with an object in
  // it, so the parser has to skip a whole nested value, not just one token.
  f.matte_manifest(R"({"extra":[1,{"x":2}],)" + std::string(kMinimalMatte).substr(1));
  EXPECT_TRUE(load_smart_mask_manifest(f.app));
}

TEST(SmartMaskManifest, MissingAndUnreadableManifests) {
  Folders f;
  // The text gives the folder relative to its root, not the temporary path, so it can be compared
  // whole.
  EXPECT_EQ(load_smart_mask_manifest(f.app).error(),
            "SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error(),
            "SMART_MASK_SAM_MODEL:EfficientSAM manifest missing from models/efficientsam");
  // A folder where the manifest should be: found, but it cannot be read.
  std::filesystem::create_directories(f.resource.path() / "models/efficientsam/manifest.json");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error(),
            "SMART_MASK_SAM_MODEL:could not read EfficientSAM manifest at " +
                (f.resource.path() / "models/efficientsam/manifest.json").string() +
                ": Is a directory");
  // The folder has to go before the next call, which could not open a file for writing under the
  // same name. It is empty, so a plain remove is enough.
  std::filesystem::remove(f.resource.path() / "models/efficientsam/manifest.json");
  f.sam_manifest(R"({"id":"efficientsam-ti-v1","encoderFile":"e.onnx"})");
  // Only the start is compared, leaving out whatever position the parser adds after the field
  // name.
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error().rfind(
                "SMART_MASK_SAM_MODEL:invalid EfficientSAM manifest: missing field `decoderFile`", 0),
            0u);
  // This id is a leading part of the expected one and is still refused: the whole id must match.
  f.sam_manifest(R"({"id":"efficientsam","encoderFile":"e","decoderFile":"d"})");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error(),
            "SMART_MASK_SAM_MODEL:manifest id efficientsam does not match expected efficientsam-ti-v1");
}

TEST(SmartMaskManifest, DevelopmentFolderIsTheFallback) {
  Folders f;
  write_file(f.dev.path() / "models/birefnet/manifest.json", kMinimalMatte);
  write_file(f.dev.path() / "models/birefnet/m.onnx", "x");
  // The list holds places to look, not files found: the resource path comes first although nothing
  // exists there.
  auto candidates = smart_mask_model_candidates(f.app, "models/birefnet", "manifest.json");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], f.resource.path() / "models/birefnet/manifest.json");
  EXPECT_EQ(candidates[1], f.dev.path() / "models/birefnet/manifest.json");
  // The manifest and the model are both found in the development folder, with the resource folder
  // left without either.
  auto status = smart_mask_status(f.app);
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.modelPath, (f.dev.path() / "models/birefnet/m.onnx").string());
  // Without a resource folder only the development candidate is left.
  SmartMaskApp no_resources = f.app;
  // Changes a copy, so `f.app` keeps both locations for the release check further down.
  no_resources.locations.resource_dir.reset();
  EXPECT_EQ(smart_mask_model_candidates(no_resources, "models/birefnet", "x").size(), 1u);
  // A release build has no development folder: the copy there is not looked at.
  SmartMaskApp release = f.app;
  release.locations.development_dir.reset();
  // The development manifest written above is still on disk, so the message below shows that it is
  // ignored, not that it is gone.
  ASSERT_EQ(smart_mask_model_candidates(release, "models/birefnet", "manifest.json").size(), 1u);
  EXPECT_EQ(smart_mask_status(release).message,
            "SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet");
}

TEST(SmartMaskManifest, OnlyDevelopmentBuildsKnowTheSourceFolder) {
  const auto locations = default_smart_mask_locations();
#ifdef QV_DEVELOPMENT_BUILD
  // development_dir is optional, and an empty optional equals no path, so this also checks that it
  // is set. The test and the library must agree on QV_DEVELOPMENT_BUILD, or the wrong branch is
  // checked.
  EXPECT_EQ(locations.development_dir, std::filesystem::path(QV_SOURCE_DIR));
#else
  EXPECT_FALSE(locations.development_dir);
#endif
}

TEST(SmartMaskManifest, ModelFileNamesStayInsideTheModelFolder) {
  const std::string invalid = "SMART_MASK_MODEL:invalid Smart Mask manifest: ";
  struct Case {
    std::string file;
    std::string outcome;  // "" when the file is found, else the whole status message
  };
  // The refusals come in two kinds. Absolute names and those with `..` fail on the name alone:
  // `sub/../../birefnet/m.onnx` leads back to the existing m.onnx and is refused all the same.
  // `sub` and `outside.onnx` are acceptable names that fail on what lies on disk, a folder and a
  // link leading out.
  const Case cases[] = {
      {"m.onnx", ""},
      {"sub/m.onnx", ""},
      {"./m.onnx", ""},
      {"/etc/hostname", invalid + "`modelFile` must name a file inside models/birefnet, got /etc/hostname"},
      {"../m.onnx", invalid + "`modelFile` must name a file inside models/birefnet, got ../m.onnx"},
      {"sub/../../birefnet/m.onnx",
       invalid + "`modelFile` must name a file inside models/birefnet, got sub/../../birefnet/m.onnx"},
      {"", invalid + "`modelFile` must name a file inside models/birefnet, got "},
      {"sub", invalid + "`modelFile` sub is not a regular file inside models/birefnet"},
      {"outside.onnx", invalid + "`modelFile` outside.onnx is not a regular file inside models/birefnet"},
  };
  for (const auto& c : cases) {
    Folders f;
    const auto dir = f.resource.path() / "models/birefnet";
    write_file(dir / "m.onnx", "x");
    write_file(dir / "sub/m.onnx", "x");
    // This is where `../m.onnx` leads. With a real file there, the refusal must come from the rule
    // and not from a failed lookup.
    write_file(f.resource.path() / "models/m.onnx", "x");
    write_file(f.resource.path() / "elsewhere.onnx", "x");
    // The link's target is an existing regular file, so only its place outside the model folder
    // can rule it out. The link's own folder must exist by now; the writes above have made it.
    std::filesystem::create_symlink(f.resource.path() / "elsewhere.onnx", dir / "outside.onnx");
    // The name is pasted into the JSON unescaped, so a case's file name must not hold a quote or a
    // backslash.
    f.matte_manifest(R"({"id":"birefnet-lite-v1","modelFile":")" + c.file +
                     R"(","inputWidth":8,"inputHeight":8,"mean":[0,0,0],"std":[1,1,1]})");
    const auto status = smart_mask_status(f.app);
    if (c.outcome.empty()) {
      EXPECT_TRUE(status.available) << c.file << ": " << status.message.value_or("");
      // The path is the folder joined with the name as given: `./m.onnx` keeps its `./` in the
      // result.
      EXPECT_EQ(status.modelPath, (dir / c.file).string());
    } else {
      EXPECT_FALSE(status.available) << c.file;
      EXPECT_EQ(status.message, c.outcome);
    }
  }
  // The prompt model's names are held to the same rule, the encoder's first.
  Folders f;
  // Both names break the rule, so the error shows which is checked first.
  f.sam_manifest(R"({"id":"efficientsam-ti-v1","encoderFile":"/e.onnx","decoderFile":"../d"})");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error(),
            "SMART_MASK_SAM_MODEL:invalid EfficientSAM manifest: `encoderFile` must name a file "
            "inside models/efficientsam, got /e.onnx");
  // Here the name is passed in directly, so the text calls it `file` instead of a manifest member.
  // The invalid manifest still on disk does not change the answer.
  EXPECT_EQ(resolve_smart_mask_sam_model_file(f.app, "../d").error(),
            "SMART_MASK_SAM_MODEL:invalid EfficientSAM manifest: `file` must name a file inside "
            "models/efficientsam, got ../d");
}

TEST(SmartMaskManifest, ModelInputSidesAreBounded) {
  struct Case {
    std::string matte_sizes;  // inputWidth and inputHeight members
    std::string outcome;      // "" when it loads
  };
  const std::string invalid = "SMART_MASK_MODEL:invalid Smart Mask manifest: ";
  // 8192 itself is allowed and 8193 is the first side refused. 4294967295 is the largest 32-bit
  // unsigned value: it must be read intact and reported as such, not wrapped. The other side is 1
  // in both failing cases, so the message can only concern the side under test.
  const Case cases[] = {
      {R"("inputWidth":8192,"inputHeight":8192)", ""},
      {R"("inputWidth":8193,"inputHeight":1)",
       invalid + "`inputWidth` 8193 is above the largest model input side 8192"},
      {R"("inputWidth":1,"inputHeight":4294967295)",
       invalid + "`inputHeight` 4294967295 is above the largest model input side 8192"},
  };
  for (const auto& c : cases) {
    Folders f;
    f.matte_manifest(R"({"id":"birefnet-lite-v1","modelFile":"m",)" + c.matte_sizes +
                     R"(,"mean":[0,0,0],"std":[1,1,1]})");
    auto m = load_smart_mask_manifest(f.app);
    if (c.outcome.empty()) {
      EXPECT_TRUE(m) << m.error();
    } else {
      EXPECT_EQ(m.error(), c.outcome);
    }
  }
  Folders f;
  f.sam_manifest(
      R"({"id":"efficientsam-ti-v1","encoderFile":"e","decoderFile":"d","maxInputDimension":8193})");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error(),
            "SMART_MASK_SAM_MODEL:invalid EfficientSAM manifest: `maxInputDimension` 8193 is "
            "above the largest model input side 8192");
  // Replaces the manifest under the same app. The load below succeeds only because the file is
  // read again, with no earlier failure remembered.
  f.sam_manifest(
      R"({"id":"efficientsam-ti-v1","encoderFile":"e","decoderFile":"d","maxInputDimension":8192})");
  EXPECT_TRUE(load_smart_mask_sam_manifest(f.app));
}

TEST(SmartMaskManifest, CheckedModelFileReadsCompareTheDigest) {
  testing::TempDir dir;
  const auto path = dir.path() / "e.onnx";
  write_file(path, "abc");
  // SHA-256 of "abc".
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The upper-case form must be accepted too, so hex digits are compared without regard to case.
  for (const std::string& given : {std::string(), digest, std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")}) {
    auto bytes = read_checked_sam_model_file(path, "e.onnx", given);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  }
  // Has the right length, 64 hex digits for 32 bytes, but the wrong value. The text quotes both
  // the digest given and the one computed, the latter in lower case.
  EXPECT_EQ(read_checked_sam_model_file(path, "e.onnx", std::string(64, '0')).error(),
            "SMART_MASK_SAM_MODEL:EfficientSAM model e.onnx in models/efficientsam does not match "
            "its SHA-256 digest " + std::string(64, '0') + " (the file's is " + digest + ")");
  // Reading comes before comparing: a file that is not there gives the system's reason and no
  // digest message.
  EXPECT_EQ(read_checked_sam_model_file(dir.path() / "gone.onnx", "gone.onnx", digest).error(),
            "SMART_MASK_SAM_MODEL:could not read EfficientSAM model at " +
                (dir.path() / "gone.onnx").string() + ": No such file or directory");
}

TEST(SmartMaskStatus, ReportsEachStage) {
  Folders f;
  // The same folders are used throughout, each stage adding one file, so every call to
  // smart_mask_status has to look at the disk afresh.
  auto none = smart_mask_status(f.app);
  EXPECT_FALSE(none.available);
  EXPECT_FALSE(none.modelInstalled);
  // The id is reported even with no manifest to read it from.
  EXPECT_EQ(none.modelId, "birefnet-lite-v1");
  EXPECT_FALSE(none.modelPath);
  EXPECT_EQ(none.message, "SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet");
  EXPECT_FALSE(none.providers.empty());
  // Only the last entry is pinned, so the check holds whether or not an accelerator is listed
  // before the CPU.
  EXPECT_EQ(none.providers.back(), "cpu");

  f.matte_manifest(kMinimalMatte);
  auto missing = smart_mask_status(f.app);
  EXPECT_FALSE(missing.available);
  EXPECT_EQ(missing.modelId, "birefnet-lite-v1");
  EXPECT_FALSE(missing.modelPath);
  // Now the manifest is found, and the file name in the text comes from its modelFile.
  EXPECT_EQ(missing.message,
            "SMART_MASK_MODEL:Smart Mask ONNX model missing. Expected m.onnx in models/birefnet");

  write_file(f.resource.path() / "models/birefnet/m.onnx", "x");
  auto found = smart_mask_status(f.app);
  EXPECT_TRUE(found.available);
  EXPECT_TRUE(found.modelInstalled);
  EXPECT_EQ(found.modelPath, (f.resource.path() / "models/birefnet/m.onnx").string());
  // A message is there only to explain a failure; once the model is available it is unset.
  EXPECT_FALSE(found.message);
}

TEST(SmartMaskStatus, PromptModelNamesTheEncoderFirst) {
  Folders f;
  EXPECT_EQ(smart_mask_sam_status(f.app).modelId, "efficientsam-ti-v1");
  f.sam_manifest(R"({"id":"efficientsam-ti-v1","encoderFile":"e.onnx","decoderFile":"d.onnx"})");
  EXPECT_EQ(smart_mask_sam_status(f.app).message,
            "SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected e.onnx in "
            "models/efficientsam");
  // With the encoder in place the complaint moves on to the decoder: one absent file is named at a
  // time, and the model counts as available only once both exist.
  write_file(f.resource.path() / "models/efficientsam/e.onnx", "x");
  EXPECT_EQ(smart_mask_sam_status(f.app).message,
            "SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected d.onnx in "
            "models/efficientsam");
  write_file(f.resource.path() / "models/efficientsam/d.onnx", "x");
  auto found = smart_mask_sam_status(f.app);
  EXPECT_TRUE(found.available);
  const auto dir = f.resource.path() / "models/efficientsam";
  // Two files share the single modelPath string, encoder first, joined by a semicolon.
  EXPECT_EQ(found.modelPath, (dir / "e.onnx").string() + ";" + (dir / "d.onnx").string());
}

}  // namespace
}  // namespace quorvane::smart_mask
