// The fixed table of every command the front end may call: name, how it runs, and the
// subsystem that owns its body. Lookup switches on the name's length first and then compares
// the few names of that length byte for byte; it never scans the whole table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::shell {

enum class CommandMode : std::uint8_t {
  sync,    // wrapper run at once on the invoke thread
  async,   // task spawned on the async runtime, answered when its body finishes
  inline_  // one of the dispatcher's own small wrappers, run on the invoke thread
};

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::uint8_t owner;  // subsystem number of the command's body
};

inline constexpr std::size_t command_count = 238;
inline constexpr std::size_t shortest_command_name = 10;
inline constexpr std::size_t longest_command_name = 46;

// Every command, grouped by owner; names within a group in byte order.
extern const std::array<CommandEntry, command_count> command_table;

// Index of `name` in `command_table`, exact byte comparison.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

std::string_view mode_name(CommandMode mode) noexcept;

}  // namespace quorvane::shell
