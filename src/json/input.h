// The cursor that record readers walk: one interface over the three inputs (JSON text,
// a JSON value, buffered content). Record and field readers are written once against it.
// Every method returns false after a failure; the failure text is in `error` (from text
// it already carries the " at line L column C" suffix).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::json {

struct Scalar {
  Kind kind = Kind::null;
  bool b = false;
  Number num;
  std::string_view str;  // valid until the cursor moves
};

class Input {
public:
  virtual ~Input() = default;
  virtual bool is_text() const { return false; }
  virtual bool is_content() const { return false; }
  // Kind of the value at the cursor.
  virtual bool peek(Kind& k) = 0;
  // Consumes the scalar (null, boolean, number or string) at the cursor.
  virtual bool scalar(Scalar& s) = 0;
  // Consumes the string at the cursor (moved out of an owned value).
  virtual bool string(std::string& out) = 0;
  // Consumes the number (or the string) at the cursor if there is one there: `found` tells;
  // nothing is consumed when it is false.
  virtual bool number(Number& n, bool& found);
  virtual bool text(std::string& out, bool& found);
  // Enters the array at the cursor; anything else there is a type error.
  virtual bool begin_array() = 0;
  // Moves to the next element; more=false once the array has ended (and is left).
  virtual bool next_element(bool& more) = 0;
  // An array-form record read all `read` members; the array must end here.
  virtual bool end_record_array(size_t read) = 0;
  // Enters the object at the cursor; anything else there is a type error.
  virtual bool begin_object() = 0;
  // Moves to the next entry's value; more=false once the object has ended (and is left).
  virtual bool next_key(bool& more, std::string_view& key) = 0;
  // Number of entries of the object at the cursor (not for text).
  virtual size_t object_size() { return 0; }
  // Number of elements of the array at the cursor (not for text).
  virtual size_t array_size() { return 0; }
  virtual bool skip() = 0;
  virtual bool capture(Content& out) = 0;
  virtual bool capture_value(Value& out) = 0;
  // Records a failure. `at_peek`: the text reader stands before the offending byte.
  virtual bool fail(std::string msg, bool at_peek = false) = 0;
  // Text only: the whole document was read; only whitespace may follow.
  virtual bool finish() { return true; }

  std::string error;
};

std::unique_ptr<Input> make_text_input(std::string_view text);
std::unique_ptr<Input> make_value_input(const Value& v);
std::unique_ptr<Input> make_owned_value_input(Value& v);
std::unique_ptr<Input> make_content_input(const Content& c);
// Content that the reader consumes (texts and subtrees are moved out of it).
std::unique_ptr<Input> make_owned_content_input(Content& c);

}  // namespace quorvane::json
