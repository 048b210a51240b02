/*
 * Ends the process on a fatal error after running a copy of the installed hook outside the lock,
 * so the hook may itself call set_panic_hook.
 */
#include "shell/panic.h"

#include <unistd.h>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quorvane::shell {
namespace {

std::mutex hook_mutex;
PanicHook& hook_slot() {
  // Never deleted, so the hook stays usable while static objects are destroyed.
  static auto* hook = new PanicHook();
  return *hook;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

void panic(std::string_view message) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = hook_slot();
  }
  if (hook) hook(message);
  write_stderr("quorvane: fatal error: " + std::string(message) + "\n");
  // Skips atexit handlers and static destructors.
  std::_Exit(kPanicExitCode);
}

}  // namespace quorvane::shell
