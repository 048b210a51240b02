// This program's GPU context is built once per process, by whichever test first renders: the
// software Vulkan driver is chosen when the program starts, so that a test that renders a 3D
// scene finds it whatever ran before it in the same process.
#include "software_vulkan.h"

namespace {

const bool kSoftwareVulkanChosen = [] {
  quorvane::testing::use_software_vulkan();
  return true;
}();

}  // namespace
