// The two built-in preset catalogues, placed into read-only data from the JSON files beside
// this source (QV_PRESET_CATALOG_DIR is set by the build).
#include "commands/presets/preset_catalog.h"

#ifndef QV_PRESET_CATALOG_DIR
#error "QV_PRESET_CATALOG_DIR must name the folder of the catalogue files"
#endif

// The assembler copies the bytes of both files into the object file, with a label before and after
// each. `.hidden` keeps the labels out of the dynamic symbol table. The closing `.previous` goes
// back to the section in use before; without it, whatever the compiler emits next could land in
// this read-only section.
__asm__(
    ".section .rodata.qv_preset_catalogs,\"a\"\n"
    ".globl qv_preset_catalog_1\n.hidden qv_preset_catalog_1\n"
    ".globl qv_preset_catalog_1_end\n.hidden qv_preset_catalog_1_end\n"
    "qv_preset_catalog_1:\n"
    ".incbin \"" QV_PRESET_CATALOG_DIR
    "/builtin-presets-1.json\"\n"
    "qv_preset_catalog_1_end:\n"
    ".globl qv_preset_catalog_2\n.hidden qv_preset_catalog_2\n"
    ".globl qv_preset_catalog_2_end\n.hidden qv_preset_catalog_2_end\n"
    "qv_preset_catalog_2:\n"
    ".incbin \"" QV_PRESET_CATALOG_DIR
    "/builtin-presets-2.json\"\n"
    "qv_preset_catalog_2_end:\n"
    ".previous\n");

extern "C" {
// Declared as arrays, not pointers, so that the name itself is the address of the label. A pointer
// would load the first bytes of the JSON text and use them as an address.
__attribute__((visibility("hidden"))) extern const char qv_preset_catalog_1[];
__attribute__((visibility("hidden"))) extern const char qv_preset_catalog_1_end[];
__attribute__((visibility("hidden"))) extern const char qv_preset_catalog_2[];
__attribute__((visibility("hidden"))) extern const char qv_preset_catalog_2_end[];
}

namespace quorvane::commands::presets {

// `.incbin` adds no NUL at the end, so the length has to come from the two labels: a start at
// 0x1000 and an end at 0x1400 give 1024 bytes. The view points into the program image and stays
// valid while that is loaded. Any number other than 1 gives catalogue 2.
std::string_view builtin_catalog_text(int number) {
  if (number == 1) {
    return {qv_preset_catalog_1,
            static_cast<size_t>(qv_preset_catalog_1_end - qv_preset_catalog_1)};
  }
  return {qv_preset_catalog_2, static_cast<size_t>(qv_preset_catalog_2_end - qv_preset_catalog_2)};
}

}  // namespace quorvane::commands::presets
