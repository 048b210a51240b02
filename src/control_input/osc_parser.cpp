/*
 * Turns one datagram into a flat list of control messages without recursion. A stack of byte
 * ranges starts with the whole datagram; a bundle is replaced on the stack by its children, while
 * a plain message is read as address, type tag and argument and appended to the result. Strings
 * are views into the caller's buffer until a message is accepted, so the buffer has to outlive the
 * call but not the result. Any failed check returns at once, which discards the messages gathered
 * so far.
 */
#include "control_input/osc_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace quorvane::control_input {
namespace {

// Compared whole and case-sensitively with the text after the transport prefix, so "playpause" or
// "play/" is unsupported.
constexpr std::array<std::string_view, 9> kTransportActions{
    "play", "pause", "stop", "playPause", "previousFrame", "nextFrame", "start", "end", "loop"};

using Reject = std::unexpected<std::string>;

// A range still to be parsed. `begin` counts from the start of the datagram, not of the parent
// bundle; `depth` is 0 for the datagram itself and one more for each enclosing bundle.
struct Element {
  std::size_t begin = 0;
  std::size_t size = 0;
  std::size_t depth = 0;
};

// Reads a big-endian number byte by byte, so `p` needs no alignment, but four readable bytes must
// follow it.
std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Decodes each sequence to its code point so that forms with a well-formed bit pattern can still
// be refused. E0 80 80 decodes to 0 and fails as overlong; ED A0 80 decodes to 0xD800 and fails as
// a surrogate. Empty text is valid.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, so they are left out here and
    // the check after decoding needs no two-byte case.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Reads the OSC string at `pos` of the element [data, data + size); on success `pos` is its
// padded end.
std::expected<std::string_view, std::string> read_osc_string(const std::uint8_t* data,
                                                             std::size_t size, std::size_t& pos) {
  const void* nul = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
  if (nul == nullptr) return Reject("Unterminated OSC string");
  const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
  // Padding is counted from the element's start and always includes the terminator: a string from
  // 0 with its NUL at 5 ends at 8, and one with its NUL at 4 also ends at 8. `pos` therefore stays
  // a multiple of four.
  const std::size_t padded_end = (at & ~std::size_t{3}) + 4;
  if (padded_end > size) return Reject("Truncated OSC padding");
  for (std::size_t k = at; k < padded_end; ++k) {
    if (data[k] != 0) return Reject("Invalid OSC padding");
  }
  std::string_view text(reinterpret_cast<const char*>(data + pos), at - pos);
  if (!valid_utf8(text)) return Reject("Invalid OSC string");
  // Moved only on success; the returned view still points into the datagram.
  pos = padded_end;
  return text;
}

bool is_control_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

enum class AddressKind { unsupported, transport, control };

// A transport address must name a listed action and a control address must have a well-formed id.
// Whether such a control exists is not checked here.
AddressKind classify(std::string_view address) {
  if (address.starts_with(kOscTransportPrefix)) {
    const std::string_view action = address.substr(kOscTransportPrefix.size());
    for (std::string_view a : kTransportActions) {
      if (a == action) return AddressKind::transport;
    }
    return AddressKind::unsupported;
  }
  if (address.starts_with(kOscControlsPrefix)) {
    const std::string_view id = address.substr(kOscControlsPrefix.size());
    if (id.empty() || id.size() > kMaxOscControlIdLength) return AddressKind::unsupported;
    for (char c : id) {
      if (!is_control_id_char(c)) return AddressKind::unsupported;
    }
    return AddressKind::control;
  }
  return AddressKind::unsupported;
}

constexpr std::array<std::uint8_t, 8> kBundleTag{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr std::array<std::uint8_t, 8> kImmediately{0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

std::expected<std::vector<OscControlMessage>, std::string> parse_osc_control_packet(
    std::span<const std::uint8_t> datagram) {
  std::vector<OscControlMessage> messages;
  std::vector<Element> work;
  work.push_back({0, datagram.size(), 0});
  std::size_t elements_seen = 0;
  const std::uint8_t* base = datagram.data();

  while (!work.empty()) {
    // Copied rather than referenced, because pushing the children below can reallocate the stack.
    const Element e = work.back();
    work.pop_back();
    const std::uint8_t* data = base + e.begin;

    const bool is_bundle =
        e.size >= 8 && std::memcmp(data, kBundleTag.data(), kBundleTag.size()) == 0;
    if (is_bundle) {
      // Only bundles are held to the depth limit: a bundle at depth 3 may contain messages at
      // depth 4, but not another bundle. A bundle of exactly 16 bytes passes and yields nothing.
      if (e.size < 16 || e.depth > kMaxOscBundleDepth ||
          std::memcmp(data + 8, kImmediately.data(), kImmediately.size()) != 0)
        return Reject("Only bounded immediate OSC bundles are supported");
      const std::size_t first_child = work.size();
      std::size_t pos = 16;
      while (pos < e.size) {
        if (e.size - pos < 4) return Reject("Truncated OSC number");
        const std::uint32_t size = read_be32(data + pos);
        pos += 4;
        // `pos` is already past the size field and at most `e.size`, so the subtraction cannot
        // wrap. Sizes from 0x80000000 up would be negative as int32.
        if (size == 0 || size >= 0x80000000u || size % 4 != 0 || size > e.size - pos)
          return Reject("Invalid OSC bundle element size");
        // Counted over the whole datagram, nested bundles included, which also bounds the stack.
        if (++elements_seen > kMaxOscBundleElements) return Reject("Too many OSC bundle elements");
        work.push_back({e.begin + pos, size, e.depth + 1});
        pos += size;
      }
      // Last element on top, so the elements are taken in document order.
      std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first_child), work.end());
      continue;
    }

    if (messages.size() >= kMaxOscMessages) return Reject("Too many OSC messages");
    std::size_t pos = 0;
    auto address = read_osc_string(data, e.size, pos);
    if (!address) return Reject(std::move(address.error()));
    const AddressKind kind = classify(*address);
    if (kind == AddressKind::unsupported) return Reject("Unsupported OSC address");
    auto type_tag = read_osc_string(data, e.size, pos);
    if (!type_tag) return Reject(std::move(type_tag.error()));
    // This makes the four-byte read below stay inside the element. For "/quorvane/transport/play"
    // the address (24 characters) ends at 28 and the tag ",i" at 32, so the message must be 36
    // bytes long.
    if (e.size != pos + 4) return Reject("OSC requires exactly one numeric argument");
    const bool is_int = *type_tag == ",i";
    if (!is_int && *type_tag != ",f") return Reject("OSC requires one int32 or float32 argument");
    const std::uint32_t bits = read_be32(data + pos);
    double value = 0.0;
    if (is_int) {
      value = static_cast<double>(std::bit_cast<std::int32_t>(bits));
    } else {
      value = static_cast<double>(std::bit_cast<float>(bits));
      if (!std::isfinite(value)) return Reject("Non-finite OSC argument");
    }
    // A double holds each int32 exactly, so comparing with 1.0 is exact. A float argument of 1.0
    // is still refused.
    if (kind == AddressKind::transport && (!is_int || value != 1.0))
      return Reject("OSC transport requires integer 1");
    messages.push_back({std::string(*address), value});
  }
  return messages;
}

}  // namespace quorvane::control_input
