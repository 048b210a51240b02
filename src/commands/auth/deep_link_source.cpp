/*
 * Carries links of the product's scheme from a later start of the program to the editor already
 * running. The later start filters its arguments and sends the links through
 * hand_off_product_links; the running editor receives them in listen_for_product_links and
 * forwards them as JSON text. Both sides derive the channel folder from
 * platform::instance_channel_folder, so they meet only when their environments lead to the same
 * folder.
 */
#include "commands/auth/deep_link_source.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include "base/whatwg_url.h"
#include "commands/deep_links/deep_links.h"
#include "json/nlohmann.h"
#include "logging/log.h"
#include "platform/single_instance.h"

namespace quorvane::commands::auth {

namespace {

// An argument that does not parse as a URL, such as a plain file path or an option, is simply not
// a link.
bool is_product_link(const std::string& arg) {
  auto url = base::parse_url(arg);
  return url && url->scheme == "quorvane";
}

}  // namespace

bool names_product_link(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), is_product_link);
}

std::optional<int> hand_off_product_links(const std::vector<std::string>& args,
                                          const platform::EnvLookup& env) {
  // Only the links go over, as the deep-link event carries only URLs of the product's scheme:
  // the listener ignores a whole event with any other text in it.
  std::vector<std::string> links;
  std::copy_if(args.begin(), args.end(), std::back_inserter(links), is_product_link);
  if (links.empty()) return std::nullopt;
  auto folder = platform::instance_channel_folder(env);
  if (!folder) {
    std::fprintf(stderr, "quorvane: couldn't reach a running editor: %s\n", folder.error().c_str());
    return std::nullopt;
  }
  auto handed = platform::hand_off_to_running_instance(*folder, links);
  if (!handed) {
    std::fprintf(stderr, "quorvane: couldn't hand the link to the running editor: %s\n", handed.error().c_str());
    return std::nullopt;
  }
  // Having no listener is the ordinary case of a first start, so it prints nothing, unlike the two
  // failures above.
  if (*handed == platform::InstanceHandOff::no_listener) return std::nullopt;
  return 0;
}

std::string deep_link_event_payload(const std::vector<std::string>& args) {
  // The replace handler matters: with the library's default strict handling, dump throws on
  // invalid UTF-8, and these strings come from another process's command line. No arguments give
  // "[]".
  return nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Failure to listen is logged and not returned, so the editor carries on without links from later
// starts. On success the listener object is held through a static pointer that is never deleted,
// so no static destructor tears it down at exit.
void listen_for_product_links(std::function<void(std::string_view payload)> listener,
                              const platform::EnvLookup& env) {
  auto folder = platform::instance_channel_folder(env);
  if (!folder) {
    QV_WARN(deep_links::kAuthDeeplinkLogTarget, "couldn't open the single-instance channel",
            {"error", folder.error()});
    return;
  }
  auto started = platform::InstanceListener::start(
      *folder,
      [listener = std::move(listener)](std::vector<std::string> args) {
        listener(deep_link_event_payload(args));
      },
      [](std::string_view why) {
        QV_WARN(deep_links::kAuthDeeplinkLogTarget, "refused a connection on the single-instance channel",
                {"reason", why});
      });
  if (!started) {
    QV_INFO(deep_links::kAuthDeeplinkLogTarget, "not listening for links of a later start",
            {"error", started.error()});
    return;
  }
  // Listens until the process ends.
  static auto* const kept = new std::unique_ptr<platform::InstanceListener>();
  *kept = std::move(*started);
}

}  // namespace quorvane::commands::auth
