// Message channels from the native side to one page: the page's bridge passes a channel as
// a command argument, and the command sends ordered JSON messages to that page for as long
// as it stays open. The host that shows the page carries them (server-sent events in the
// loopback host, script evaluation in the window); a send fails once the page or its
// window is gone, or when no host carries channels.
//
// On the wire a channel argument is {"__quorvaneChannel": ID, "page": PAGE}: the channel's
// number within its page and the page's own random id. The window label is the caller's,
// bound by the host, so a page can only name channels of its own window.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace quorvane::shell {

struct ChannelAddress {
  std::string window_label;
  std::string page;
  std::uint64_t id = 0;
};

// What a host offers: sends one message (JSON text) to the channel's page, in order.
using ChannelSender =
    std::function<std::expected<void, std::string>(const ChannelAddress&, std::string_view)>;

// Installs the host's sender; an empty one removes it (the host stops carrying channels).
void install_channel_sender(ChannelSender sender);

inline constexpr std::string_view kChannelMember = "__quorvaneChannel";

class Channel {
public:
  Channel() = default;
  explicit Channel(ChannelAddress address) : address_(std::move(address)) {}
  const ChannelAddress& address() const { return address_; }
  // Sends one message; the host's error once the page is gone.
  std::expected<void, std::string> send(std::string_view message_json) const;

private:
  ChannelAddress address_;
};

// Reads the channel argument `key` of the call (required).
std::expected<Channel, std::string> channel_arg(CommandCall& call, std::string_view key);

}  // namespace quorvane::shell
