/*
 * Builds the wording of JSON decoding errors and converts between Value and the Content tree. The
 * message builders are layered: found_text, describe_string and describe_number describe what was
 * met, and invalid_type, invalid_value and their relatives wrap such a description in a full
 * sentence. Numbers pass through the same float and integer formatters, so a value reads alike in
 * each message. The functions share no state and return new strings or trees.
 */
#include "json/errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace quorvane::json {

namespace {

// Lays out shortest digits the way the reader prints floats: plain decimal while the
// decimal point lies within `limit` digits, otherwise d.ddde<exp>. Built in a local buffer
// (at most 17 digits, 16 zeros, a sign, a point and an exponent) and copied out once.
template <class F>
std::string format_shortest(F v, int limit) {
  // JSON has no NaN or infinity, so they are written as null. Zero is handled apart because -0.0
  // == 0 holds and only signbit tells the two apart.
  if (std::isnan(v) || std::isinf(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // to_chars works on F itself, so a float gets the shortest digits for a float: 0.1f yields the
  // single digit 1, where widening to double first would yield 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  char out[96];
  char* o = out;
  if (sci.front() == '-') {
    *o++ = '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  char digits[32];
  int length = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits[length++] = c;
  }
  int exp10 = 0;
  // from_chars does not accept a leading '+', so the sign of "e+03" is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const auto put = [&o](const char* from, int n) {
    std::memcpy(o, from, static_cast<size_t>(n));
    o += n;
  };
  // For 1500 the text is "1.5e+03": the digits are "15", exp10 is 3, kk is 4 and k is 2, the
  // number of zeros to append, giving "1500.0". A negative k means that the point falls within or
  // before the digits.
  int kk = exp10 + 1;  // position of the decimal point
  int k = kk - length;
  if (k >= 0 && kk <= limit) {
    put(digits, length);
    std::memset(o, '0', static_cast<size_t>(k));
    o += k;
    put(".0", 2);
  } else if (kk > 0 && kk <= limit) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, so two digits go before
    // it.
    put(digits, kk);
    *o++ = '.';
    put(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    // Small values get -kk zeros after the point: 0.00125 has kk -2 and digits "125". The smallest
    // power of ten written this way is 0.00001, with kk -4; the next one down becomes "1e-6".
    put("0.", 2);
    std::memset(o, '0', static_cast<size_t>(-kk));
    o += -kk;
    put(digits, length);
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      put(digits + 1, length - 1);
    }
    *o++ = 'e';
    // to_chars writes the exponent without a plus sign or padding. With limit 16, 1e15 still
    // prints as "1000000000000000.0" while 1e16 prints as "1e16".
    o = std::to_chars(o, out + sizeof out, kk - 1).ptr;
  }
  return std::string(out, static_cast<size_t>(o - out));
}

// The parts joined in one allocation.
std::string concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Decimal digits of an integer, in `buf`.
template <class I>
std::string_view decimal(char (&buf)[24], I v) {
  // The view points into the caller's buffer, which must outlive it. The longest 64-bit values
  // take 20 characters, so 24 are enough.
  return std::string_view(buf,
                          static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

std::string integer_text(uint64_t u) {
  char b[24];
  return concat({"integer `", decimal(b, u), "`"});
}
std::string integer_text(int64_t i) {
  char b[24];
  return concat({"integer `", decimal(b, i), "`"});
}
std::string floating_text(double f) {
  return concat({"floating point `", format_f64(f), "`"});
}

}  // namespace

std::string format_f64(double v) {
  return format_shortest(v, 16);
}
std::string format_f32(float v) {
  return format_shortest(v, 13);
}

std::string describe_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 10);
  out += "string \"";
  // The unsigned type matters: as negative chars, bytes from 0x80 up would fall below 0x20 and be
  // escaped. They are copied unchanged instead, which keeps UTF-8 text intact.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case NumKind::unsigned_int:
      return integer_text(n.u);
    case NumKind::negative_int:
      return integer_text(n.i);
    case NumKind::floating:
      return floating_text(n.f);
  }
  return {};
}

std::string found_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return integer_text(v.get<uint64_t>());
    case Value::value_t::number_integer:
      return integer_text(v.get<int64_t>());
    case Value::value_t::number_float:
      return floating_text(v.get<double>());
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    // Kinds without a case of their own, such as binary, are also reported as null.
    default:
      return "null";
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return concat({"invalid type: ", found, ", expected ", expected});
}
std::string invalid_type_of(const Value& found, std::string_view expected) {
  return invalid_type(found_text(found), expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return concat({"invalid value: ", found, ", expected ", expected});
}
std::string invalid_value_of(const Value& found, std::string_view expected) {
  return invalid_value(found_text(found), expected);
}
std::string invalid_length(size_t count, std::string_view expected) {
  char b[24];
  return concat({"invalid length ", decimal(b, count), ", expected ", expected});
}
std::string missing_field(std::string_view key) {
  return concat({"missing field `", key, "`"});
}
std::string duplicate_field(std::string_view key) {
  return concat({"duplicate field `", key, "`"});
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`. An empty list
// would leave a dangling "one of ", so unknown_variant and unknown_field answer that case before
// calling here.
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&out](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else {
    out.append("one of ");
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty())
    return concat({"unknown variant `", name, "`, expected there are no variants"});
  return concat({"unknown variant `", name, "`, expected ", name_list(names)});
}
std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return concat({"unknown field `", key, "`, expected there are no fields"});
  return concat({"unknown field `", key, "`, expected ", name_list(names)});
}
std::string no_untagged_match(std::string_view name) {
  return concat({"data did not match any variant of untagged enum ", name});
}
std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
  return concat({"invalid args `", key, "` for command `", command, "`: ", error});
}

// Copies the value into a tree of its own, recursing once per nesting level. Object members become
// a list of pairs in the object's iteration order.
Content content_from_value(const Value& v) {
  Content c;
  switch (v.type()) {
    case Value::value_t::boolean:
      c.type = Content::Type::boolean;
      c.b = v.get<bool>();
      break;
    case Value::value_t::number_unsigned:
      c.type = Content::Type::unsigned_int;
      c.u = v.get<uint64_t>();
      break;
    case Value::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // A signed value may still hold a non-negative number, for instance when built from an int.
      // Storing 5 as unsigned_int here gives it the same form however it was made, and leaves
      // negative_int for numbers below zero.
      if (i >= 0) {
        c.type = Content::Type::unsigned_int;
        c.u = static_cast<uint64_t>(i);
      } else {
        c.type = Content::Type::negative_int;
        c.i = i;
      }
      break;
    }
    case Value::value_t::number_float:
      c.type = Content::Type::floating;
      c.f = v.get<double>();
      break;
    case Value::value_t::string:
      c.type = Content::Type::string;
      c.s = v.get<std::string>();
      break;
    case Value::value_t::array:
      c.type = Content::Type::seq;
      c.seq.reserve(v.size());
      for (const auto& e : v) c.seq.push_back(content_from_value(e));
      break;
    case Value::value_t::object:
      c.type = Content::Type::map;
      c.map.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it)
        c.map.emplace_back(it.key(), content_from_value(*it));
      break;
    default:
      break;
  }
  return c;
}

Value value_from_content(const Content& c) {
  switch (c.type) {
    case Content::Type::null:
      return nullptr;
    case Content::Type::boolean:
      return c.b;
    case Content::Type::unsigned_int:
      return c.u;
    case Content::Type::negative_int:
      return c.i;
    case Content::Type::floating:
      return c.f;
    case Content::Type::string:
      return c.s;
    case Content::Type::seq: {
      // Starting from an explicit array makes an empty sequence come back as [] and not null; the
      // object below does the same for an empty map.
      Value a = Value::array();
      for (const auto& e : c.seq) a.push_back(value_from_content(e));
      return a;
    }
    case Content::Type::map: {
      Value o = Value::object();
      // Assigning by key collapses repeated keys to the last one: the pairs a=1, a=2 become a
      // single member a with 2.
      for (const auto& [k, e] : c.map) o[k] = value_from_content(e);
      return o;
    }
  }
  return nullptr;
}

}  // namespace quorvane::json
