// Channel messages to a page of the product window: the message is handed to the page by
// script evaluation on the main loop (in order with the window's events), and the page's
// bridge answers whether it still is the channel's page and holds the channel.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/message_channel.h"

typedef struct _WebKitWebView WebKitWebView;

namespace quorvane::host {

// The web view of a window label, asked on the main thread (nullptr once it is gone).
using WebViewOnMain = std::function<WebKitWebView*(std::string_view label)>;

// Sends one message and waits for the page's answer; fails when the window, the page or the
// channel is gone. Not on the main thread, which answers the page's side of it.
std::expected<void, std::string> send_window_channel_message(const WebViewOnMain& view,
                                                             const shell::ChannelAddress& to,
                                                             std::string_view message_json);

}  // namespace quorvane::host
