/*
 * Rethrows a captured exception so that ordinary catch clauses can sort it by type and turn it
 * into plain text.
 */
#include "gpu/readback_guard.h"

namespace quorvane::gpu {

std::string panic_payload_message(const std::exception_ptr& payload) {
  try {
    std::rethrow_exception(payload);
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace quorvane::gpu
