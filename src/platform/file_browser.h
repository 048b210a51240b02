#pragma once
// Showing a file in the desktop's file browser: its folder opened with the item selected.
// The freedesktop file-manager service (org.freedesktop.FileManager1.ShowItems) on the
// session bus does that when the session offers one; otherwise the folder is opened with
// `xdg-open`, the desktop's opener, without a selection. Nothing goes through a shell.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/folders.h"

namespace quorvane::platform {

// Starts `xdg-open TARGET` from an argument vector and reaps it on a thread of its own; fails
// when the program cannot be started or TARGET is empty or looks like an option.
std::expected<void, std::string> open_with_xdg_open(const std::string& target);

// Shows the absolute path `item` in the file browser. The session bus is the one that
// DBUS_SESSION_BUS_ADDRESS names, else $XDG_RUNTIME_DIR/bus when that socket exists; with
// neither, or when the bus has no file-manager service, the parent folder is opened instead.
std::expected<void, std::string> show_in_file_browser(const std::filesystem::path& item,
                                                      const EnvLookup& env = process_env());

}  // namespace quorvane::platform
