#include "json/output.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "json/errors.h"

namespace quorvane::json {

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet appended, which need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time while none is a control byte, a quote or a backslash.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      const uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
      const uint64_t special = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) |
                               ((slash - ones) & ~slash);
      if (special & highs) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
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

void TextOutput::newline() {
  out_.push_back('\n');
  out_.append(first_.size() * 2, ' ');
}

void TextOutput::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = 0;
  if (layout_ == Layout::indented) newline();
}

void TextOutput::null() {
  before_value();
  out_ += "null";
}
void TextOutput::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void TextOutput::u64(uint64_t v) {
  before_value();
  char b[24];
  out_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}
void TextOutput::i64(int64_t v) {
  before_value();
  char b[24];
  out_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}
namespace {
// Numbers from 1e-5 up to the largest whole number the type holds exactly (below which the
// shortest digits are those of the plain decimal form) are formatted in place; the rest
// take format_shortest.
template <class F>
bool append_plain(std::string& out, F v, F upper) {
  const F a = std::fabs(v);
  if (!(a >= F(1e-5) && a < upper)) return false;
  char b[64];
  char* end = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed).ptr;
  out.append(b, end);
  if (std::char_traits<char>::find(b, static_cast<size_t>(end - b), '.') == nullptr) out += ".0";
  return true;
}
}  // namespace

void TextOutput::f64(double v) {
  before_value();
  if (!std::isfinite(v))
    out_ += "null";
  else if (!append_plain(out_, v, 9007199254740992.0))
    out_ += format_f64(v);
}
void TextOutput::f32(float v) {
  before_value();
  if (!std::isfinite(v))
    out_ += "null";
  else if (!append_plain(out_, v, 16777216.0f))
    out_ += format_f32(v);
}
void TextOutput::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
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

void TextOutput::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(1);
}
void TextOutput::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (layout_ == Layout::indented && !empty) newline();
  out_.push_back(']');
}
void TextOutput::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(1);
}
void TextOutput::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += layout_ == Layout::indented ? ": " : ":";
  after_key_ = true;
}
void TextOutput::end_object() {
  bool empty = first_.back();
  first_.pop_back();
  if (layout_ == Layout::indented && !empty) newline();
  out_.push_back('}');
}

Value* ValueOutput::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value* top = stack_.back();
  if (top->is_array()) {
    top->push_back(std::move(v));
    return &top->back();
  }
  Value& slot = (*top)[key_];
  slot = std::move(v);
  return &slot;
}

void ValueOutput::f64(double v) {
  if (std::isfinite(v))
    put(v);
  else
    put(nullptr);
}
void ValueOutput::begin_array() {
  stack_.push_back(put(Value::array()));
}
void ValueOutput::begin_object() {
  stack_.push_back(put(Value::object()));
}

}  // namespace quorvane::json
