// GPU tests skip on a machine without a usable adapter, and fail on any other GPU error (a
// program the device rejects, a pass that fails).
#pragma once

#include <gtest/gtest.h>

#include "gpu/context/gpu_context.h"

#define QV_GPU_OR_SKIP(result)                                                  \
  if (!(result)) {                                                              \
    if (!quorvane::gpu::gpu_context_available()) GTEST_SKIP() << (result).error(); \
    FAIL() << (result).error();                                                 \
  }
