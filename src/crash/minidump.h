#pragma once
// Writes a minidump (the crash-report service's "event.minidump" attachment format) of a
// crashed process that the caller may trace: every thread's registers, the stack memory of
// each thread, the loaded modules with their GNU build ids, the crash signal and address,
// and the process's memory map. The process is stopped while it is read and let go after.

#include <sys/types.h>
#include <expected>
#include <string>

#include "crash/protocol.h"

namespace quorvane::crash {

// The dump's bytes. `crash` describes the crashing thread (its registers as the signal
// handler saw them).
std::expected<std::string, std::string> capture_minidump(pid_t pid, const CrashMessage& crash);

}  // namespace quorvane::crash
