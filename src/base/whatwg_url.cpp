#include "base/whatwg_url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace quorvane::base {
namespace {

using Result = std::expected<Url, std::string>;

std::unexpected<std::string> fail(std::string_view why) {
  return std::unexpected("invalid URL: " + std::string(why));
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The percent-encode sets, each a superset of the one before it in this order (special-query
// aside, which adds "'" to the query set).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return any_of(" \"<>`");
    case EncodeSet::query:
      return any_of(" \"#<>");
    case EncodeSet::special_query:
      return any_of(" \"#<>'");
    case EncodeSet::path:
      return any_of(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return any_of(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  if (!in_set(set, byte)) {
    out += c;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_char(char c) {
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// ---- IPv4 -------------------------------------------------------------------------------

// The value of one dotted part, or no value when it is not a number. Values above 2^32 are
// clamped to 2^32 + 1, which every caller treats as too large.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr uint64_t kTooLarge = (uint64_t{1} << 32) + 1;
  uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with more than four parts");
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("IPv4 address part is not a number");
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------------------

std::expected<std::string, std::string> parse_ipv6(std::string_view text) {
  std::array<uint16_t, 8> pieces{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const auto at = [&](size_t i) -> char { return i < text.size() ? text[i] : '\0'; };
  const auto eof = [&](size_t i) { return i >= text.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address begins with a single \":\"");
    p += 2;
    compress = ++piece_index;
  }
  while (!eof(p)) {
    if (piece_index == 8) return fail("IPv6 address with too many pieces");
    if (at(p) == ':') {
      if (compress != -1) return fail("IPv6 address with more than one \"::\"");
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !eof(p) && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof(p)) {
      if (length == 0) return fail("IPv4 part of an IPv6 address is empty");
      p -= static_cast<size_t>(length);
      if (piece_index > 6) return fail("IPv4 part of an IPv6 address comes too late");
      int numbers_seen = 0;
      while (!eof(p)) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("invalid IPv4 part of an IPv6 address");
          }
        }
        if (eof(p) || !is_digit(at(p))) return fail("invalid IPv4 part of an IPv6 address");
        while (!eof(p) && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("IPv4 part of an IPv6 address has a leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("IPv4 part of an IPv6 address out of range");
          ++p;
        }
        pieces[piece_index] = static_cast<uint16_t>(pieces[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4 part of an IPv6 address is too short");
      break;
    } else if (at(p) == ':' && !eof(p)) {
      ++p;
      if (eof(p)) return fail("IPv6 address ends with a single \":\"");
    } else if (!eof(p)) {
      return fail("invalid character in an IPv6 address");
    }
    pieces[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("IPv6 address with too few pieces");
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (pieces[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts ------------------------------------------------------------------------------

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    std::string out;
    for (const char c : input) {
      if (is_forbidden_host_char(c)) return fail("forbidden character in host");
      append_encoded(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return fail("non-ASCII host names are not supported");
    c = to_lower(c);
  }
  if (domain.empty()) return fail("empty host");
  for (const char c : domain) {
    if (is_forbidden_domain_char(c)) return fail("forbidden character in host");
  }
  for (const auto label : split_dots(domain)) {
    if (label.starts_with("xn--")) return fail("non-ASCII host names are not supported");
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- paths ------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

// ---- the parser -------------------------------------------------------------------------

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

std::string clean_input(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
}

Result run_parser(std::string_view input, const Url* base) {
  Url url;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  State state = State::scheme_start;
  constexpr char kEof = '\0';  // only meaningful together with `at_end`
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  const auto remaining_starts_with = [&](std::ptrdiff_t p, char c) {
    return p + 1 < size && input[static_cast<size_t>(p + 1)] == c;
  };
  const auto rest = [&](std::ptrdiff_t p) { return input.substr(static_cast<size_t>(p)); };

  // "?" starts the query and "#" the fragment; says whether `c` was one of them.
  const auto begin_query_or_fragment = [&](bool at_end, char c) {
    if (at_end || (c != '?' && c != '#')) return false;
    if (c == '?') {
      url.query = std::string();
      state = State::query;
    } else {
      url.fragment = std::string();
      state = State::fragment;
    }
    return true;
  };

  // `p` may step back to -1 before the first character (a state reprocessing it).
  for (std::ptrdiff_t p = 0;; ++p) {
    const bool at_end = p >= size;
    const char c = at_end ? kEof : input[static_cast<size_t>(p)];
    const bool special = url.is_special();
    const bool slash = !at_end && (c == '/' || (special && c == '\\'));
    const bool authority_end = at_end || slash || c == '?' || c == '#';

    switch (state) {
      case State::scheme_start:
        if (!at_end && is_alpha(c)) {
          buffer += to_lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (!at_end && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += to_lower(c);
        } else if (!at_end && c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.is_special() && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          url.scheme.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        if (base == nullptr) return fail("relative reference without a base URL");
        if (base->has_opaque_path && (at_end || c != '#')) {
          return fail("relative reference against a base URL with an opaque path");
        }
        if (base->has_opaque_path) {
          url.scheme = base->scheme;
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::fragment;
        } else {
          if (base->scheme != "file") url.scheme = base->scheme;
          state = base->scheme == "file" ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && !at_end && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (!at_end && c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        if (slash) {
          state = State::relative_slash;
        } else {
          copy_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(at_end, c) && !at_end) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && slash) {
          state = State::special_authority_ignore_slashes;
        } else if (!at_end && c == '/') {
          state = State::authority;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (!at_end && c == '/' && remaining_starts_with(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (at_end || (c != '/' && c != '\\')) {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (!at_end && c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b,
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (authority_end) {
          if (at_sign_seen && buffer.empty()) return fail("user info without a host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;

      case State::host:
        if ((!at_end && c == ':' && !inside_brackets) || authority_end) {
          const bool port_follows = !at_end && c == ':';
          if (port_follows && buffer.empty()) return fail("port without a host");
          if (!port_follows && special && buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(std::move(host.error()));
          url.host = std::move(*host);
          buffer.clear();
          state = port_follows ? State::port : State::path_start;
          if (!port_follows) --p;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::port:
        if (!at_end && is_digit(c)) {
          buffer += c;
        } else if (authority_end) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return fail("port out of range");
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port");
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = std::string();
        if (!at_end && (c == '/' || c == '\\')) {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(at_end, c) && !at_end) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (!at_end && (c == '/' || c == '\\')) {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest(std::min(p, size))) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(std::move(host.error()));
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (!slash) --p;
        } else if (!begin_query_or_fragment(at_end, c) && !at_end) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (at_end || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          begin_query_or_fragment(at_end, c);
        } else {
          append_encoded(buffer, c, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (!begin_query_or_fragment(at_end, c) && !at_end) {
          append_encoded(url.opaque_path, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (at_end || c == '#') {
          const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
          for (const char b : buffer) append_encoded(*url.query, b, set);
          buffer.clear();
          if (!at_end) {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::fragment:
        if (!at_end) append_encoded(*url.fragment, c, EncodeSet::fragment);
        break;
    }
    if (p >= size) break;
  }
  return url;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::hostname() const {
  return host.value_or(std::string());
}

std::string Url::port_text() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::host_and_port() const {
  if (!host) return {};
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  return (query && !query->empty()) ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return (fragment && !fragment->empty()) ? "#" + *fragment : std::string();
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result parse_url(std::string_view input, const Url* base) {
  return run_parser(clean_input(input), base);
}

std::optional<std::string> parsed_url_path(std::string_view input) {
  auto url = parse_url(input);
  if (!url || url->has_opaque_path) return std::nullopt;
  return url->pathname();
}

}  // namespace quorvane::base
