#include "commands/deep_links/deep_links.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "json/value.h"
#include "logging/log.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {
namespace deep_links {

std::size_t PendingTexts::append(std::vector<std::string> items) {
  std::lock_guard lock(mutex_);
  for (auto& item : items) items_.push_back(std::move(item));
  return items_.size();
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

// --- The URL reading, for URLs of a scheme without special rules -----------------------------

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

enum class EncodeSet { c0_control, fragment, query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and everything above ASCII
  auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return any_of(" \"<>`");
    case EncodeSet::query: return any_of(" \"#<>");
    case EncodeSet::path: return any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo: return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

bool forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

struct ParsedUrl {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialise() const {
    std::string out = scheme + ":";
    if (host) {
      out += "//";
      if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
      }
      out += *host;
      if (port) out += ":" + std::to_string(*port);
    }
    for (const auto& segment : path) out += "/" + segment;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

// Reads `input` as an absolute URL by the URL standard's rules for a scheme without special
// rules that is followed by an authority ("scheme://..."). Every other shape, and every URL
// the standard refuses, gives none: neither can be a callback link.
std::optional<ParsedUrl> parse_authority_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view s = input;

  ParsedUrl url;
  if (s.empty() || !ascii_alpha(s.front())) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (ascii_alpha(s[i]) || ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' ||
                          s[i] == '.')) {
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  for (char c : s.substr(0, i)) url.scheme.push_back(ascii_lower(c));
  static constexpr std::array<std::string_view, 6> kSpecial{"ftp", "file", "http", "https", "ws", "wss"};
  for (auto special : kSpecial) {
    if (url.scheme == special) return std::nullopt;
  }
  s.remove_prefix(i + 1);
  if (!s.starts_with("//")) return std::nullopt;  // no authority, so no host
  s.remove_prefix(2);

  // The authority runs to the first "/", "?" or "#".
  const std::size_t authority_end = s.find_first_of("/?#");
  std::string_view authority = s.substr(0, authority_end);
  s = authority_end == std::string_view::npos ? std::string_view() : s.substr(authority_end);

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string userinfo;
    // Every "@" but the last belongs to the user information, written as "%40".
    for (char c : authority.substr(0, at)) {
      if (c == '@') userinfo += "%40";
      else userinfo.push_back(c);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;  // user information without a host
    const std::size_t colon = userinfo.find(':');
    append_encoded(url.username, std::string_view(userinfo).substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string::npos) {
      append_encoded(url.password, std::string_view(userinfo).substr(colon + 1), EncodeSet::userinfo);
    }
  }

  if (authority.starts_with('[')) return std::nullopt;  // an IPv6 host is never "auth"
  std::string_view host = authority;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty() && (!url.username.empty() || !url.password.empty() || url.port)) {
    return std::nullopt;
  }
  for (char c : host) {
    if (forbidden_host_char(c)) return std::nullopt;
  }
  url.host.emplace();
  append_encoded(*url.host, host, EncodeSet::c0_control);

  // The path, then the query and the fragment.
  const std::size_t path_end = s.find_first_of("?#");
  std::string_view path = s.substr(0, path_end);
  s = path_end == std::string_view::npos ? std::string_view() : s.substr(path_end);
  if (!path.empty()) {
    path.remove_prefix(1);  // the leading "/"
    while (true) {
      const std::size_t slash = path.find('/');
      const bool last = slash == std::string_view::npos;
      std::string segment;
      append_encoded(segment, path.substr(0, slash), EncodeSet::path);
      if (double_dot(segment)) {
        if (!url.path.empty()) url.path.pop_back();
        if (last) url.path.emplace_back();
      } else if (single_dot(segment)) {
        if (last) url.path.emplace_back();
      } else {
        url.path.push_back(std::move(segment));
      }
      if (last) break;
      path.remove_prefix(slash + 1);
    }
  }
  if (s.starts_with('?')) {
    const std::size_t hash = s.find('#');
    url.query.emplace();
    append_encoded(*url.query, s.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                   EncodeSet::query);
    s = hash == std::string_view::npos ? std::string_view() : s.substr(hash);
  }
  if (s.starts_with('#')) {
    url.fragment.emplace();
    append_encoded(*url.fragment, s.substr(1), EncodeSet::fragment);
  }
  return url;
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
  auto url = parse_authority_url(trim_white_space(text));
  if (!url || url->scheme != "quorvane" || !url->host || !iequals(*url->host, "auth")) {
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
