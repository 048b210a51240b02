#include "commands/deep_links/deep_links.h"

#include <utility>

#include "json/value.h"
#include "logging/log.h"
#include "platform/url.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {
namespace deep_links {

std::size_t PendingTexts::append(std::vector<std::string> items) {
  std::size_t dropped = 0;
  std::size_t pending = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& item : items) items_.push_back(std::move(item));
    while (items_.size() > kMaxPendingTexts) {
      items_.pop_front();
      ++dropped;
    }
    pending = items_.size();
  }
  if (dropped > 0) {
    // Log sites name their target at compile time: one site per queue.
    if (log_target_ == kAuthDeeplinkLogTarget) {
      QV_WARN(kAuthDeeplinkLogTarget, "pending queue full; dropped the oldest entries", {"dropped", dropped},
              {"pending_count", pending});
    } else {
      QV_WARN(kDocumentOpenLogTarget, "pending queue full; dropped the oldest entries", {"dropped", dropped},
              {"pending_count", pending});
    }
  }
  return pending;
}

std::vector<std::string> PendingTexts::drain_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(items_.begin()),
                               std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

namespace {

// --- Unicode white space at the ends of a UTF-8 text ---------------------------------------

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` and its length; a broken sequence reads as one byte.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3
                                        : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {b0, 1};
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, len] = decode_at(s, 0);
    if (!is_white_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [c, len] = decode_at(s, start);
    if (start + len != s.size() || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string pending_count_payload(std::size_t count) {
  return "{\"pendingCount\":" + std::to_string(count) + "}";
}

json::Value drain_answer(PendingTexts& queue) {
  json::Value list = json::Value::array();
  for (auto& item : queue.drain_all()) list.push_back(std::move(item));
  return list;
}

}  // namespace

std::optional<std::string> parse_auth_callback_url(std::string_view text) {
  // Neither another shape nor a URL the standard refuses can be a callback link.
  auto url = platform::parse_authority_url(trim_white_space(text));
  if (!url || url->scheme != "quorvane" || !url->host ||
      !platform::ascii_iequals(*url->host, "auth")) {
    return std::nullopt;
  }
  if (url->path.size() != 1 || url->path.front() != "callback") return std::nullopt;
  return url->serialise();
}

const std::shared_ptr<auth_deeplink::AuthDeeplinkState>& managed_auth_deeplink_state() {
  static const auto state = std::make_shared<auth_deeplink::AuthDeeplinkState>();
  return state;
}

const std::shared_ptr<document_open::DocumentOpenState>& managed_document_open_state() {
  static const auto state = std::make_shared<document_open::DocumentOpenState>();
  return state;
}

void handle_deep_link_urls(auth_deeplink::AuthDeeplinkState* state, const EmitEvent& emit,
                           std::vector<std::string> urls) {
  std::vector<std::string> kept;
  for (const auto& text : urls) {
    if (auto link = parse_auth_callback_url(text)) kept.push_back(std::move(*link));
  }
  if (kept.empty()) return;
  if (state == nullptr) {
    QV_WARN(kAuthDeeplinkLogTarget, "auth callback URLs arrived before state was managed",
            {"count", kept.size()});
    return;
  }
  const std::size_t pending = state->append(std::move(kept));
  if (!emit) return;
  if (auto sent = emit(kAuthCallbackEvent, pending_count_payload(pending)); !sent) {
    QV_WARN(kAuthDeeplinkLogTarget,
            "failed to emit auth callback event; frontend can still drain pending URLs",
            {"error", sent.error()}, {"pending_count", pending});
  }
}

void register_deep_link_commands(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_json("drain_pending_auth_callbacks", [](shell::CommandCall&) -> std::expected<json::Value, std::string> {
    return drain_answer(*managed_auth_deeplink_state());
  });
  (void)dispatcher.register_json("drain_pending_document_opens", [](shell::CommandCall&) -> std::expected<json::Value, std::string> {
    return drain_answer(*managed_document_open_state());
  });
}

}  // namespace deep_links
}  // namespace quorvane::commands
