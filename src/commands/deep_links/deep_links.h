#pragma once
// Outside input that reaches the editor without a front-end request: sign-in callback links
// of the product's URL scheme and documents the system asks the editor to open. Neither is
// acted on here: each is queued in its managed state and an event tells the front end how
// many wait; the front end drains the whole queue whenever it is ready, so nothing is lost
// when the event comes before it listens.

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::commands {

namespace deep_links {

inline constexpr std::string_view kAuthDeeplinkLogTarget = "quorvane::auth_deeplink";
inline constexpr std::string_view kAuthCallbackEvent = "quorvane:auth-callback";

inline constexpr std::string_view kDocumentOpenLogTarget = "quorvane::document_open";

// A first-in, first-out queue of texts under one lock: appended at the back, taken whole. It
// holds at most kMaxPendingTexts: beyond that the oldest are dropped, with a warning under
// the queue's log target giving how many.
class PendingTexts {
public:
  static constexpr std::size_t kMaxPendingTexts = 256;

  explicit PendingTexts(std::string_view log_target) : log_target_(log_target) {}
  // Appends in order and answers the queue's length right after.
  std::size_t append(std::vector<std::string> items);
  // Every queued text, oldest first; the queue is left empty.
  std::vector<std::string> drain_all();

private:
  std::string_view log_target_;
  std::mutex mutex_;
  std::deque<std::string> items_;
};

// Sends an event with a JSON payload to every web view.
using EmitEvent =
    std::function<std::expected<void, std::string>(std::string_view event, std::string_view payload)>;

// The callback link as the serialisation of its parsed URL, or none: after trimming white
// space, an absolute URL with the scheme "quorvane", the host "auth" in any letter case and
// the path exactly "/callback" (query and fragment are not looked at).
std::optional<std::string> parse_auth_callback_url(std::string_view text);

}  // namespace deep_links

namespace auth_deeplink {
// Sign-in callback URLs waiting for the front end.
class AuthDeeplinkState : public deep_links::PendingTexts {
public:
  AuthDeeplinkState() : PendingTexts(deep_links::kAuthDeeplinkLogTarget) {}
};
}  // namespace auth_deeplink

namespace document_open {
// Document paths waiting for the front end (as given: not made absolute, not checked).
class DocumentOpenState : public deep_links::PendingTexts {
public:
  DocumentOpenState() : PendingTexts(deep_links::kDocumentOpenLogTarget) {}
};
}  // namespace document_open

namespace deep_links {

// The process's two queues, registered as managed state at start-up.
const std::shared_ptr<auth_deeplink::AuthDeeplinkState>& managed_auth_deeplink_state();
const std::shared_ptr<document_open::DocumentOpenState>& managed_document_open_state();

// Keeps the callback links among `urls` (normalised), queues them in `state` and announces
// {"pendingCount": n}. None kept: nothing happens. No state: a warning and the links are
// dropped. An event that cannot be sent is logged; the links stay queued.
void handle_deep_link_urls(auth_deeplink::AuthDeeplinkState* state, const EmitEvent& emit,
                           std::vector<std::string> urls);

// drain_pending_auth_callbacks and drain_pending_document_opens.
void register_deep_link_commands(shell::Dispatcher& dispatcher);

}  // namespace deep_links
}  // namespace quorvane::commands
