#include "gpu/webgpu_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#ifndef QV_WEBGPU_LIBRARY
#define QV_WEBGPU_LIBRARY "libwebgpu_wrapper.so"
#endif

namespace quorvane::gpu::wgpu {
namespace {

Api g_api;

std::expected<const Api*, std::string> load_once() {
  const std::string path = webgpu_library_path();
  // RTLD_LOCAL keeps the library's exported copies of its own dependencies out of our
  // symbol lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    std::string reason = why != nullptr ? why : "unknown error";
    (void)dlerror();  // releases the loader's message buffer, which the thread would keep
    return std::unexpected("failed to load the WebGPU library " + path + ": " + reason);
  }
  std::string missing;
#define QV_WGPU_RESOLVE(ret, name, ...)                                             \
  g_api.name = reinterpret_cast<ret (*)(__VA_ARGS__)>(dlsym(handle, "wgpu" #name)); \
  if (g_api.name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string("wgpu" #name);
  QV_WGPU_FUNCTIONS(QV_WGPU_RESOLVE)
  QV_WGPU_RENDER_FUNCTIONS(QV_WGPU_RESOLVE)
#undef QV_WGPU_RESOLVE
  if (!missing.empty()) {
    // The handle stays open: nothing of it is used, and closing a half-used library is unsafe.
    return std::unexpected("the WebGPU library " + path + " lacks " + missing);
  }
  return &g_api;
}

}  // namespace

std::string webgpu_library_path() {
  if (const char* over = std::getenv("QUORVANE_WEBGPU_LIBRARY"); over != nullptr && *over != 0) {
    return over;
  }
  return QV_WEBGPU_LIBRARY;
}

std::expected<const Api*, std::string> load_webgpu_api() {
  static const std::expected<const Api*, std::string> loaded = load_once();
  return loaded;
}

const Api& api() {
  return g_api;
}

}  // namespace quorvane::gpu::wgpu
