// Manifests, model folder candidates and the two status records.
#include <gtest/gtest.h>

#include <fstream>

#include "smart_mask/smart_mask_models.h"
#include "support/temp_dir.h"

namespace quorvane::smart_mask {
namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Folders {
  testing::TempDir resource;
  testing::TempDir dev;
  SmartMaskApp app = new_smart_mask_app({resource.path(), dev.path()}, assets::new_asset_store());
  void matte_manifest(const std::string& text) {
    write_file(resource.path() / "models/birefnet/manifest.json", text);
  }
  void sam_manifest(const std::string& text) {
    write_file(resource.path() / "models/efficientsam/manifest.json", text);
  }
};

constexpr const char* kMinimalMatte =
    R"({"id":"birefnet-lite-v1","modelFile":"m.onnx","inputWidth":1024,"inputHeight":512,)"
    R"("mean":[0.5,0.5,0.5],"std":[0.25,0.25,0.25]})";

TEST(SmartMaskManifest, MinimalMatteManifestTakesTheDefaults) {
  Folders f;
  f.matte_manifest(kMinimalMatte);
  auto m = load_smart_mask_manifest(f.app);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->modelFile, "m.onnx");
  EXPECT_EQ(m->inputWidth, 1024u);
  EXPECT_EQ(m->inputHeight, 512u);
  EXPECT_EQ(m->inputTensor, "input_image");
  EXPECT_EQ(m->outputTensor, "output_image");
  EXPECT_EQ(m->outputActivation, "sigmoid");
  EXPECT_EQ(m->std_dev[2], 0.25f);
  EXPECT_EQ(m->source, "");
  EXPECT_EQ(m->license, "");
}

TEST(SmartMaskManifest, MinimalSamManifestTakesTheDefaults) {
  Folders f;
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
    Folders f;
    f.matte_manifest(c.text);
    auto m = load_smart_mask_manifest(f.app);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().rfind(c.error_start, 0), 0u) << m.error();
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
  }
}

TEST(SmartMaskManifest, UnknownMembersAreIgnored) {
  Folders f;
  f.matte_manifest(R"({"extra":[1,{"x":2}],)" + std::string(kMinimalMatte).substr(1));
  EXPECT_TRUE(load_smart_mask_manifest(f.app));
}

TEST(SmartMaskManifest, MissingAndUnreadableManifests) {
  Folders f;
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
  std::filesystem::remove(f.resource.path() / "models/efficientsam/manifest.json");
  f.sam_manifest(R"({"id":"efficientsam-ti-v1","encoderFile":"e.onnx"})");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error().rfind(
                "SMART_MASK_SAM_MODEL:invalid EfficientSAM manifest: missing field `decoderFile`", 0),
            0u);
  f.sam_manifest(R"({"id":"efficientsam","encoderFile":"e","decoderFile":"d"})");
  EXPECT_EQ(load_smart_mask_sam_manifest(f.app).error(),
            "SMART_MASK_SAM_MODEL:manifest id efficientsam does not match expected efficientsam-ti-v1");
}

TEST(SmartMaskManifest, DevelopmentFolderIsTheFallback) {
  Folders f;
  write_file(f.dev.path() / "models/birefnet/manifest.json", kMinimalMatte);
  write_file(f.dev.path() / "models/birefnet/m.onnx", "x");
  auto candidates = smart_mask_model_candidates(f.app, "models/birefnet", "manifest.json");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], f.resource.path() / "models/birefnet/manifest.json");
  EXPECT_EQ(candidates[1], f.dev.path() / "models/birefnet/manifest.json");
  auto status = smart_mask_status(f.app);
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.modelPath, (f.dev.path() / "models/birefnet/m.onnx").string());
  // Without a resource folder only the development candidate is left.
  SmartMaskApp no_resources = f.app;
  no_resources.locations.resource_dir.reset();
  EXPECT_EQ(smart_mask_model_candidates(no_resources, "models/birefnet", "x").size(), 1u);
}

TEST(SmartMaskStatus, ReportsEachStage) {
  Folders f;
  auto none = smart_mask_status(f.app);
  EXPECT_FALSE(none.available);
  EXPECT_FALSE(none.modelInstalled);
  EXPECT_EQ(none.modelId, "birefnet-lite-v1");
  EXPECT_FALSE(none.modelPath);
  EXPECT_EQ(none.message, "SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet");
  EXPECT_FALSE(none.providers.empty());
  EXPECT_EQ(none.providers.back(), "cpu");

  f.matte_manifest(kMinimalMatte);
  auto missing = smart_mask_status(f.app);
  EXPECT_FALSE(missing.available);
  EXPECT_EQ(missing.modelId, "birefnet-lite-v1");
  EXPECT_FALSE(missing.modelPath);
  EXPECT_EQ(missing.message,
            "SMART_MASK_MODEL:Smart Mask ONNX model missing. Expected m.onnx in models/birefnet");

  write_file(f.resource.path() / "models/birefnet/m.onnx", "x");
  auto found = smart_mask_status(f.app);
  EXPECT_TRUE(found.available);
  EXPECT_TRUE(found.modelInstalled);
  EXPECT_EQ(found.modelPath, (f.resource.path() / "models/birefnet/m.onnx").string());
  EXPECT_FALSE(found.message);
}

TEST(SmartMaskStatus, PromptModelNamesTheEncoderFirst) {
  Folders f;
  EXPECT_EQ(smart_mask_sam_status(f.app).modelId, "efficientsam-ti-v1");
  f.sam_manifest(R"({"id":"efficientsam-ti-v1","encoderFile":"e.onnx","decoderFile":"d.onnx"})");
  EXPECT_EQ(smart_mask_sam_status(f.app).message,
            "SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected e.onnx in "
            "models/efficientsam");
  write_file(f.resource.path() / "models/efficientsam/e.onnx", "x");
  EXPECT_EQ(smart_mask_sam_status(f.app).message,
            "SMART_MASK_SAM_MODEL:EfficientSAM ONNX model missing. Expected d.onnx in "
            "models/efficientsam");
  write_file(f.resource.path() / "models/efficientsam/d.onnx", "x");
  auto found = smart_mask_sam_status(f.app);
  EXPECT_TRUE(found.available);
  const auto dir = f.resource.path() / "models/efficientsam";
  EXPECT_EQ(found.modelPath, (dir / "e.onnx").string() + ";" + (dir / "d.onnx").string());
}

}  // namespace
}  // namespace quorvane::smart_mask
