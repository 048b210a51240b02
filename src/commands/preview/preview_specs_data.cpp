// The preview catalogue, placed into read-only data from the JSON file beside this source
// (QV_PREVIEW_SPECS_FILE is set by the build; tools/preview_specs writes the file).
#include "commands/preview/preview_specs.h"

#ifndef QV_PREVIEW_SPECS_FILE
#error "QV_PREVIEW_SPECS_FILE must name the catalogue file"
#endif

__asm__(
    ".section .rodata.qv_preview_specs,\"a\"\n"
    ".globl qv_preview_specs\n.hidden qv_preview_specs\n"
    ".globl qv_preview_specs_end\n.hidden qv_preview_specs_end\n"
    "qv_preview_specs:\n"
    ".incbin \"" QV_PREVIEW_SPECS_FILE "\"\n"
    "qv_preview_specs_end:\n"
    ".previous\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const char qv_preview_specs[];
__attribute__((visibility("hidden"))) extern const char qv_preview_specs_end[];
}

namespace quorvane::commands::preview {

std::string_view preview_specs_text() {
  return {qv_preview_specs, static_cast<size_t>(qv_preview_specs_end - qv_preview_specs)};
}

}  // namespace quorvane::commands::preview
