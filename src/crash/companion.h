#pragma once
// The crash companion: the run mode "--crash-reporter-server NAME".
//
// It listens on NAME in the private socket folder (crash/protocol.h), accepts one editor
// connection whose peer runs as the same user and is its parent process, and waits. When
// the connection closes (the editor ended normally) it ends with 0. When the editor reports
// a crash it traces the editor, writes the minidump into the crash folder, lets the editor
// go, sends the crash event with the dump through its own client (same consent rule, so
// without consent nothing leaves the machine) and ends with 0 after at most the shutdown
// flush time. It opens no window and writes no log file.

#include <sys/types.h>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crash/options.h"

namespace quorvane::crash {

// `config` carries the consent answer of commands::read_legal_consent.
int run_crash_reporter_server(std::string_view name, const CrashReportingConfig& config);

struct Peer {
  int fd = -1;
  pid_t pid = 0;
  uid_t uid = 0;
};

// Accepts one connection on `listen_fd` within `timeout`. A peer of another user, or (when
// `expected_pid` is given) another process, is closed and refused with an error naming why.
std::expected<Peer, std::string> accept_peer(int listen_fd, std::chrono::milliseconds timeout,
                                             std::optional<pid_t> expected_pid = std::nullopt);

}  // namespace quorvane::crash
