#pragma once
// For tests of this binary that render 3D scenes: the GPU passes run on the software Vulkan
// driver that scripts/setup fetches (unless the caller chose a driver), with a readback wait
// long enough for the driver's first compile of a program on a loaded machine. Chosen for the
// whole program when it starts (software_vulkan.cpp): the process's GPU context is built once,
// by whichever test renders first.
#include <chrono>
#include <cstdlib>
#include <string>

#include "gpu/context/readback.h"
#include "test_paths.h"

namespace quorvane::testing {

inline void use_software_vulkan() {
  const std::string icd = std::string(QV_SOURCE_DIR) + "/build/lavapipe/lvp_icd.json";
  setenv("VK_ICD_FILENAMES", icd.c_str(), 0);
  setenv("VK_DRIVER_FILES", icd.c_str(), 0);
  gpu::set_gpu_readback_wait_limit(std::chrono::minutes(2));
}

}  // namespace quorvane::testing
