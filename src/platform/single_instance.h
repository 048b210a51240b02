#pragma once
// The single-instance channel: the running editor listens on a Unix socket in a private
// folder of this user, and a later start of the program hands its command-line arguments to
// it instead of opening a second editor.
//
// The folder is "$XDG_RUNTIME_DIR/<application identifier>" (the per-user temporary root
// joined with the identifier when that variable is unset or not absolute), mode 0700 and
// checked to be this user's own. It holds "instance.sock" and "instance.lock"; the listener
// holds the lock file (flock) for its whole life, so a socket file left by an ended process is
// replaced and a second listener is refused.
//
// A message is a 4-byte big-endian length followed by that many bytes, at most
// kMaxInstanceMessage in all; the bytes are the arguments, each a 4-byte big-endian length and
// its text. The listener answers one byte once the arguments are handed over.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace quorvane::platform {

inline constexpr std::size_t kMaxInstanceMessage = 64 * 1024;
inline constexpr std::chrono::milliseconds kInstanceReadDeadline{2000};
inline constexpr std::string_view kInstanceSocketName = "instance.sock";

// The channel's folder, created when missing and checked.
std::expected<std::filesystem::path, std::string> instance_channel_folder(
    const EnvLookup& env = process_env());

// The whole message for `args` (header included); an error when it would pass the limit.
std::expected<std::string, std::string> encode_instance_message(const std::vector<std::string>& args);
// The arguments of a message's body (the bytes after the header).
std::expected<std::vector<std::string>, std::string> decode_instance_message(std::string_view body);

enum class InstanceHandOff { delivered, no_listener };

// Sends `args` to the listener of `folder` and waits up to `deadline` for its answer.
// no_listener when nobody listens there (no socket, or a socket left by an ended process).
std::expected<InstanceHandOff, std::string> hand_off_to_running_instance(
    const std::filesystem::path& folder, const std::vector<std::string>& args,
    std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Accepts connections on its own thread, one at a time: a peer of another user is closed
// unread, and a message must arrive whole within the read deadline. The handler runs on the
// listener's thread; `refused` (optional) hears why a connection was dropped.
class InstanceListener {
public:
  using Handler = std::function<void(std::vector<std::string> args)>;
  using Refused = std::function<void(std::string_view why)>;

  // Fails when another process listens in `folder` already, or the socket cannot be made.
  static std::expected<std::unique_ptr<InstanceListener>, std::string> start(
      const std::filesystem::path& folder, Handler handler, Refused refused = {},
      std::chrono::milliseconds read_deadline = kInstanceReadDeadline);

  // Stops accepting, joins the thread and removes the socket file.
  ~InstanceListener();

  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  struct Impl;

private:
  explicit InstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::platform
