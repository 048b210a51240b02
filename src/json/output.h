// Writers that record descriptions write through: JSON text (compact or indented, members
// in declaration order) or an in-memory JSON value (whose objects sort their keys).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::json {

enum class Layout : uint8_t { compact, indented };

class Output {
public:
  virtual ~Output() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(uint64_t v) = 0;
  virtual void i64(int64_t v) = 0;
  virtual void f64(double v) = 0;  // NaN and infinities as null
  virtual void f32(float v) = 0;   // text: shortest 32-bit form; value: widened exactly
  virtual void string(std::string_view s) = 0;
  virtual void value(const Value& v) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
};

// Appends JSON text to `out`. Indented layout: two spaces per level, "key": value.
class TextOutput final : public Output {
public:
  explicit TextOutput(std::string& out, Layout layout = Layout::compact)
      : out_(out), layout_(layout) {}
  void null() override;
  void boolean(bool b) override;
  void u64(uint64_t v) override;
  void i64(int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view s) override;
  void value(const Value& v) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

private:
  void before_value();
  // The most bytes separator() writes; separator() writes the comma and indentation due
  // before the next element at `p` and returns their end.
  size_t separator_room() const;
  char* separator(char* p);
  char* indent(char* p) const;  // newline and two spaces per open container
  void open(char bracket);
  void close(char bracket);
  std::string& out_;
  Layout layout_;
  std::vector<uint8_t> first_;  // per open container: no element yet
  bool after_key_ = false;
};

// The compact JSON text of a record for a cache key: like TextOutput, but a number that is not
// finite is written as the text "inf", "-inf" or "nan" instead of null, because the two
// infinities and NaN shape a result differently (a value at +inf clamps to one end, at -inf to
// the other) and must not share a key.
class KeyTextOutput final : public Output {
public:
  explicit KeyTextOutput(std::string& out) : text_(out) {}
  void null() override { text_.null(); }
  void boolean(bool b) override { text_.boolean(b); }
  void u64(uint64_t v) override { text_.u64(v); }
  void i64(int64_t v) override { text_.i64(v); }
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view s) override { text_.string(s); }
  void value(const Value& v) override { text_.value(v); }
  void begin_array() override { text_.begin_array(); }
  void end_array() override { text_.end_array(); }
  void begin_object() override { text_.begin_object(); }
  void key(std::string_view k) override { text_.key(k); }
  void end_object() override { text_.end_object(); }

private:
  TextOutput text_;
};

// Builds a JSON value.
class ValueOutput final : public Output {
public:
  void null() override { put(nullptr); }
  void boolean(bool b) override { put(b); }
  void u64(uint64_t v) override { put(v); }
  void i64(int64_t v) override {
    if (v >= 0)
      put(static_cast<uint64_t>(v));
    else
      put(v);
  }
  void f64(double v) override;
  void f32(float v) override { f64(static_cast<double>(v)); }
  void string(std::string_view s) override { put(std::string(s)); }
  void value(const Value& v) override { put(Value(v)); }
  void begin_array() override;
  void end_array() override { stack_.pop_back(); }
  void begin_object() override;
  void key(std::string_view k) override { key_.assign(k); }
  void end_object() override { stack_.pop_back(); }
  Value take() { return std::move(root_); }

private:
  Value* put(Value&& v);
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

// JSON text of a string with minimal escaping (quotes included).
void append_quoted(std::string& out, std::string_view s);

}  // namespace quorvane::json
