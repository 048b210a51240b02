#include "json/output.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "json/errors.h"

namespace quorvane::json {

namespace {

constexpr size_t kSpaces = 32;
constexpr auto spaces = [] {
  std::array<char, kSpaces> a{};
  a.fill(' ');
  return a;
}();

// Appends at most `max` bytes, written by `fill(char* at)`, which returns the end it wrote.
template <class F>
inline void emit(std::string& out, size_t max, F&& fill) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + max, [&](char* p, size_t) {
    return static_cast<size_t>(fill(p + old) - p);
  });
}

template <size_t N>
inline char* put(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// Bytes of `w` that need an escape (a control byte, a quote or a backslash), flagged in their
// high bits; the lowest flag is exact (borrows only run upwards from a flagged byte).
inline uint64_t escapes_in(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
  return (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
}

// Length of the leading run of `s` that needs no escape.
inline size_t plain_run(std::string_view s) {
  size_t i = 0;
  // Eight bytes at a time while none needs an escape.
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (const uint64_t special = escapes_in(w)) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<size_t>(std::countr_zero(special) >> 3);
      break;
    }
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (i == s.size()) return i;
    // The last bytes, padded with zeros, which are flagged like control bytes: the lowest
    // flag is a byte to escape or the first pad byte, at the end of `s`.
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    return i + static_cast<size_t>(std::countr_zero(escapes_in(w)) >> 3);
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// The escaped rest of a string from its first byte that needs an escape, and the closing
// quote.
void append_escaped_tail(std::string& out, std::string_view s, size_t from) {
  size_t run = from;  // start of the bytes not yet appended, which need no escape
  for (size_t i = from; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      i += plain_run(s.substr(i));
      continue;
    }
    out.append(s.data() + run, i - run);
    run = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", c);
        out += b;
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  const size_t plain = plain_run(s);
  emit(out, plain + 2, [&](char* p) {
    *p++ = '"';
    std::memcpy(p, s.data(), plain);
    p += plain;
    if (plain == s.size()) *p++ = '"';
    return p;
  });
  if (plain != s.size()) append_escaped_tail(out, s, plain);
}

// Indentation is copied from a run of spaces a block at a time, the last block spilling
// into the spare room after it that separator_room() counts.
char* TextOutput::indent(char* p) const {
  *p++ = '\n';
  char* const end = p + first_.size() * 2;
  for (; p < end; p += kSpaces) std::memcpy(p, spaces.data(), kSpaces);
  return end;
}

size_t TextOutput::separator_room() const {
  return layout_ == Layout::indented ? 2 + first_.size() * 2 + kSpaces : 1;
}

char* TextOutput::separator(char* p) {
  if (after_key_) {
    after_key_ = false;
    return p;
  }
  if (first_.empty()) return p;
  if (!first_.back()) *p++ = ',';
  first_.back() = 0;
  if (layout_ == Layout::indented) p = indent(p);
  return p;
}

void TextOutput::before_value() {
  emit(out_, separator_room(), [&](char* p) { return separator(p); });
}

void TextOutput::null() {
  emit(out_, separator_room() + 4, [&](char* p) { return put(separator(p), "null"); });
}
void TextOutput::boolean(bool b) {
  emit(out_, separator_room() + 5,
       [&](char* p) { return b ? put(separator(p), "true") : put(separator(p), "false"); });
}
void TextOutput::u64(uint64_t v) {
  emit(out_, separator_room() + 20, [&](char* p) {
    p = separator(p);
    return std::to_chars(p, p + 20, v).ptr;
  });
}
void TextOutput::i64(int64_t v) {
  emit(out_, separator_room() + 20, [&](char* p) {
    p = separator(p);
    return std::to_chars(p, p + 20, v).ptr;
  });
}
namespace {
// Numbers from 1e-5 up to the largest whole number the type holds exactly (below which the
// shortest digits are those of the plain decimal form) are formatted in place (at most 17
// significant digits after up to five zeros, or 16 whole digits, a point and ".0": well
// within 40 bytes); the rest take format_shortest.
constexpr size_t kPlainRoom = 40;
template <class F>
char* put_plain(char* p, F v) {
  char* end = std::to_chars(p, p + kPlainRoom, v, std::chars_format::fixed).ptr;
  for (char* q = p; q != end; ++q)
    if (*q == '.') return end;
  return put(end, ".0");
}
template <class F>
bool plain_range(F v, F upper) {
  const F a = std::fabs(v);
  return a >= F(1e-5) && a < upper;
}
}  // namespace

void TextOutput::f64(double v) {
  if (plain_range(v, 9007199254740992.0)) {
    emit(out_, separator_room() + kPlainRoom, [&](char* p) { return put_plain(separator(p), v); });
    return;
  }
  before_value();
  if (!std::isfinite(v))
    out_ += "null";
  else
    out_ += format_f64(v);
}
void TextOutput::f32(float v) {
  if (plain_range(v, 16777216.0f)) {
    emit(out_, separator_room() + kPlainRoom, [&](char* p) { return put_plain(separator(p), v); });
    return;
  }
  before_value();
  if (!std::isfinite(v))
    out_ += "null";
  else
    out_ += format_f32(v);
}
void TextOutput::string(std::string_view s) {
  const size_t plain = plain_run(s);
  emit(out_, separator_room() + plain + 2, [&](char* p) {
    p = separator(p);
    *p++ = '"';
    std::memcpy(p, s.data(), plain);
    p += plain;
    if (plain == s.size()) *p++ = '"';
    return p;
  });
  if (plain != s.size()) append_escaped_tail(out_, s, plain);
}

void TextOutput::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      null();
      break;
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Value::value_t::number_unsigned:
      u64(v.get<uint64_t>());
      break;
    case Value::value_t::number_integer:
      i64(v.get<int64_t>());
      break;
    case Value::value_t::number_float:
      f64(v.get<double>());
      break;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(*it);
      }
      end_object();
      break;
    default:
      null();
  }
}

void TextOutput::open(char bracket) {
  // A container's text takes a few lines at least: room for them at once rather than 15, 30,
  // 60 and 120 bytes in turn, and for 16 levels of nesting.
  if (out_.capacity() < 128) out_.reserve(128);
  if (first_.capacity() == 0) first_.reserve(16);
  emit(out_, separator_room() + 1, [&](char* p) {
    p = separator(p);
    *p++ = bracket;
    return p;
  });
  first_.push_back(1);
}
void TextOutput::close(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  emit(out_, separator_room() + 1, [&](char* p) {
    if (layout_ == Layout::indented && !empty) p = indent(p);
    *p++ = bracket;
    return p;
  });
}
void TextOutput::begin_array() {
  open('[');
}
void TextOutput::end_array() {
  close(']');
}
void TextOutput::begin_object() {
  open('{');
}
void TextOutput::key(std::string_view k) {
  const size_t plain = plain_run(k);
  const bool indented = layout_ == Layout::indented;
  if (plain == k.size()) {
    emit(out_, separator_room() + k.size() + 4, [&](char* p) {
      p = separator(p);
      *p++ = '"';
      std::memcpy(p, k.data(), k.size());
      p += k.size();
      return indented ? put(p, "\": ") : put(p, "\":");
    });
  } else {
    before_value();
    append_quoted(out_, k);
    out_ += indented ? ": " : ":";
  }
  after_key_ = true;
}
void TextOutput::end_object() {
  close('}');
}

Value* ValueOutput::put(Value&& v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value* top = stack_.back();
  if (top->is_array()) {
    auto& array = top->get_ref<Value::array_t&>();
    array.push_back(std::move(v));
    return &array.back();
  }
  // A repeated key keeps its last value.
  auto& object = top->get_ref<Value::object_t&>();
  auto [at, inserted] = object.try_emplace(std::move(key_), std::move(v));
  if (!inserted) at->second = std::move(v);
  return &at->second;
}

void ValueOutput::f64(double v) {
  if (std::isfinite(v))
    put(v);
  else
    put(nullptr);
}
void ValueOutput::begin_array() {
  if (stack_.capacity() == 0) stack_.reserve(16);
  stack_.push_back(put(Value::array()));
}
void ValueOutput::begin_object() {
  if (stack_.capacity() == 0) stack_.reserve(16);
  stack_.push_back(put(Value::object()));
}

void KeyTextOutput::f64(double v) {
  if (std::isfinite(v)) {
    text_.f64(v);
  } else {
    text_.string(std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
  }
}

void KeyTextOutput::f32(float v) {
  if (std::isfinite(v)) {
    text_.f32(v);
  } else {
    f64(static_cast<double>(v));
  }
}

}  // namespace quorvane::json
