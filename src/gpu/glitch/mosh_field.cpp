/*
 * Puts the shared flow-field WGSL ahead of a program's body to form one module source.
 */
#include "gpu/glitch/mosh_field.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kFieldWgsl =
#include "gpu/glitch/mosh_field.wgsl.inc"
    ;
}  // namespace

std::string with_mosh_field(std::string_view body) {
  return std::string(kFieldWgsl) + std::string(body);
}

}  // namespace quorvane::gpu
