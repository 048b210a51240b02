#pragma once
// The wire between the editor's crash handler and its companion: one Unix sequenced-packet
// socket in a private folder, one message per packet. The editor sends a HelloMessage after
// connecting, a TagMessage for every crash-report tag it sets, and, when it crashes, one
// CrashMessage from its signal handler; the companion answers a crash with one byte,
// kDumpDone once the dump is complete under its final name in the crash folder (written,
// flushed, renamed into place, the folder flushed), kDumpFailed when it could not be taken
// or written, and the handler then lets the signal end the process. The
// process to dump is always the peer of the socket (its credentials), never a number taken
// from a message.

#include <sys/ucontext.h>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/folders.h"

namespace quorvane::crash {

inline constexpr uint32_t kHelloMagic = 0x51564831;  // "QVH1"
inline constexpr uint32_t kCrashMagic = 0x51564331;  // "QVC1"
inline constexpr uint32_t kTagMagic = 0x51565431;    // "QVT1"
inline constexpr char kSocketPrefix[] = "temp-socket-";
// The companion's answer to a CrashMessage.
inline constexpr char kDumpDone = 1;
inline constexpr char kDumpFailed = 0;

struct HelloMessage {
  uint32_t magic = kHelloMagic;
  uint32_t reserved = 0;
  char session_id[40] = {};
  char session_started[40] = {};
};

// A tag of later crash events; longer keys and values are cut.
struct TagMessage {
  uint32_t magic = kTagMagic;
  uint32_t reserved = 0;
  char key[64] = {};
  char value[256] = {};
};

struct CrashMessage {
  uint32_t magic = kCrashMagic;
  int32_t signal_number = 0;
  int32_t signal_code = 0;
  int32_t thread_id = 0;
  uint64_t fault_address = 0;
  // The interrupted thread's registers as the signal handler got them.
  greg_t gregs[NGREG] = {};
  uint8_t fpregs[512] = {};
  uint32_t has_fpregs = 0;
  uint32_t reserved = 0;
};

// The companion's reading of one packet. The hello is the first packet: exactly a
// HelloMessage with its magic, else none. After it, a packet of exactly a TagMessage or a
// CrashMessage with its magic is that message; anything else is ignored (monostate). The
// texts of a hello and a tag end with a NUL within their arrays whatever the packet held.
std::optional<HelloMessage> read_hello_packet(std::span<const char> packet);
std::variant<std::monostate, TagMessage, CrashMessage> read_editor_packet(
    std::span<const char> packet);

// A connection name the companion accepts: "temp-socket-" and 1 to 64 lower-case hex digits.
bool valid_connection_name(std::string_view name);

// The private folder that holds the companion sockets ($XDG_RUNTIME_DIR/<app id>/crash, else
// the per-user temp root's "crash"), created with mode 0700 and checked before use.
std::expected<std::filesystem::path, std::string> socket_folder(
    const platform::EnvLookup& env = platform::process_env());

// The folder "Crashes" under the per-user temporary folder, created when missing.
std::expected<std::filesystem::path, std::string> crash_folder(
    const platform::EnvLookup& env = platform::process_env());

}  // namespace quorvane::crash
