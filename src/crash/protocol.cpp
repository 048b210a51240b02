/*
 * Checks what crosses the companion socket and prepares the folders both sides use. Packets are
 * accepted by exact size and magic, then copied into the message structs, so readers never work on
 * the raw buffer. The folder functions find a per-user base and pass it to `private_subfolder`,
 * which creates and checks the last level.
 */
#include "crash/protocol.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "platform/temp_root.h"

namespace quorvane::crash {
namespace {

// Creates one level only, so `base` must exist. A folder that is already there is fine, but it
// goes through the same privacy check as a new one.
std::expected<std::filesystem::path, std::string> private_subfolder(
    const std::filesystem::path& base, std::string_view name) {
  std::filesystem::path dir = base / std::string(name);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  if (auto ok = platform::check_private_folder(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

// Copies the bytes because the packet need not be aligned for a uint32_t. A packet that is too
// short gives 0, which equals none of the magics.
uint32_t magic_of(std::span<const char> packet) {
  uint32_t m = 0;
  if (packet.size() >= sizeof m) std::memcpy(&m, packet.data(), sizeof m);
  return m;
}

}  // namespace

std::optional<HelloMessage> read_hello_packet(std::span<const char> packet) {
  HelloMessage hello;
  if (packet.size() != sizeof hello || magic_of(packet) != kHelloMagic) return std::nullopt;
  std::memcpy(&hello, packet.data(), sizeof hello);
  // Overwrites the last byte whatever arrived, so a 40-byte array yields at most 39 characters.
  hello.session_id[sizeof hello.session_id - 1] = '\0';
  hello.session_started[sizeof hello.session_started - 1] = '\0';
  return hello;
}

std::variant<std::monostate, TagMessage, CrashMessage> read_editor_packet(
    std::span<const char> packet) {
  if (packet.size() == sizeof(TagMessage) && magic_of(packet) == kTagMagic) {
    TagMessage tag;
    std::memcpy(&tag, packet.data(), sizeof tag);
    tag.key[sizeof tag.key - 1] = '\0';
    tag.value[sizeof tag.value - 1] = '\0';
    return tag;
  }
  // Carries no text, so unlike a tag it needs no terminator.
  if (packet.size() == sizeof(CrashMessage) && magic_of(packet) == kCrashMagic) {
    CrashMessage crash;
    std::memcpy(&crash, packet.data(), sizeof crash);
    return crash;
  }
  return std::monostate{};
}

// Admitting only hex digits after the prefix keeps slashes and dots out of the name:
// "temp-socket-0a" passes, "temp-socket-0A" and the bare prefix do not.
bool valid_connection_name(std::string_view name) {
  std::string_view prefix = kSocketPrefix;
  if (!name.starts_with(prefix)) return false;
  std::string_view id = name.substr(prefix.size());
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> socket_folder(const platform::EnvLookup& env) {
  auto base = platform::ensure_known_folder(platform::KnownFolder::Runtime, env);
  if (!base) return std::unexpected(base.error());
  return private_subfolder(*base, "crash");
}

std::expected<std::filesystem::path, std::string> crash_folder(const platform::EnvLookup& env) {
  auto root = platform::temp_root(env);
  if (!root) return std::unexpected(root.error());
  return private_subfolder(*root, "Crashes");
}

}  // namespace quorvane::crash
