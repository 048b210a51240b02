#pragma once
// Where links of the product's scheme come from on Linux while the editor runs. The desktop
// entry names the program as the handler of "x-scheme-handler/quorvane", so the browser
// starts `quorvane <link>`; that start hands its arguments to the running editor over the
// single-instance channel and ends, and the editor passes them on as one deep-link event.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace quorvane::commands::auth {

// True when one of `args` is an absolute URL of the product's scheme.
bool names_product_link(const std::vector<std::string>& args);

// For a start of the program: when an argument is a link of the product's scheme and an
// editor listens, those links are handed to it and the exit code (0) is answered; none
// means start an editor as before (nobody listens, or the hand-off failed, which is told on
// standard error).
std::optional<int> hand_off_product_links(const std::vector<std::string>& args,
                                          const platform::EnvLookup& env = platform::process_env());

// The arguments a later start handed over, as the deep-link event's payload: a JSON array of
// strings (invalid UTF-8 replaced by U+FFFD).
std::string deep_link_event_payload(const std::vector<std::string>& args);

// Listens on the single-instance channel for the rest of the process and hands every
// message's payload to `listener`. A second editor, which finds the channel taken, only
// logs that it does not listen.
void listen_for_product_links(std::function<void(std::string_view payload)> listener,
                              const platform::EnvLookup& env = platform::process_env());

}  // namespace quorvane::commands::auth
