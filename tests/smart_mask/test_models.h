#pragma once
// The tiny stand-in models, written once per test binary into a temporary resource folder:
//   models/birefnet      8 x 8 input, mean 0, std 1, no activation; the matte is the red plane
//   models/efficientsam  maxInputDimension 16; embedding = (red - 0.5) * 20; the decoder gives
//                        the embedding and its negation with IoU [sum of labels, 0.5]
//   extra/               slow.onnx, int64.onnx, broken.onnx; half.onnx, flat.onnx and
//                        flat_half.onnx (the red plane as [1, 1, h/2, w/2], [h * w] and
//                        [h/2 * w/2]); echo_decoder.onnx (plane k: the coordinates, labels
//                        and image size it was sent, then k; IoU [0.8, 0.9, 0.9]) and
//                        fill_decoder.onnx ([1, 3, 256, 256], plane k filled with k; IoU
//                        best at index 5)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/asset_store.h"
#include "smart_mask/smart_mask_models.h"
#include "smart_mask/smart_mask_runtime.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::smart_mask::test {

inline const std::filesystem::path& test_model_folder() {
  static testing::TempDir dir;
  static const bool made = [] {
    const auto tool = std::filesystem::path(QV_SOURCE_DIR) / "tools/smart_mask_models/make_test_models.py";
    const std::string command =
        "/usr/bin/python3 '" + tool.string() + "' '" + dir.path().string() + "'";
    return std::system(command.c_str()) == 0;
  }();
  EXPECT_TRUE(made) << "the model generator failed (python3-onnx installed?)";
  return dir.path();
}

// An application over the stand-ins as resource folder and an empty development folder.
inline SmartMaskApp test_app(const std::filesystem::path& empty_dev) {
  return new_smart_mask_app({test_model_folder(), empty_dev}, assets::new_asset_store());
}

inline std::filesystem::path extra_model(const std::string& name) {
  return test_model_folder() / "extra" / name;
}

}  // namespace quorvane::smart_mask::test
