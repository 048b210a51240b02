// The catalogue document, placed into read-only data from catalogue.json beside this source
// (QV_MCP_CATALOGUE_FILE is set by the build).
#include <string_view>

#ifndef QV_MCP_CATALOGUE_FILE
#error "QV_MCP_CATALOGUE_FILE must name the catalogue document"
#endif

__asm__(
    ".section .rodata.qv_mcp_catalogue,\"a\"\n"
    ".globl qv_mcp_catalogue\n.hidden qv_mcp_catalogue\n"
    ".globl qv_mcp_catalogue_end\n.hidden qv_mcp_catalogue_end\n"
    "qv_mcp_catalogue:\n"
    ".incbin \"" QV_MCP_CATALOGUE_FILE "\"\n"
    "qv_mcp_catalogue_end:\n"
    ".previous\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const char qv_mcp_catalogue[];
__attribute__((visibility("hidden"))) extern const char qv_mcp_catalogue_end[];
}

namespace quorvane::mcp {

std::string_view catalogue_document() {
  return {qv_mcp_catalogue, static_cast<size_t>(qv_mcp_catalogue_end - qv_mcp_catalogue)};
}

}  // namespace quorvane::mcp
