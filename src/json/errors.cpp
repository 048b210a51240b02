#include "json/errors.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvane::json {

namespace {

// Lays out shortest digits the way the reader prints floats: plain decimal while the
// decimal point lies within `limit` digits, otherwise d.ddde<exp>.
template <class F>
std::string format_shortest(F v, int limit) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point
  int k = kk - length;
  if (k >= 0 && kk <= limit) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= limit) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f64(double v) {
  return format_shortest(v, 16);
}
std::string format_f32(float v) {
  return format_shortest(v, 13);
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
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
      return "integer `" + std::to_string(n.u) + "`";
    case NumKind::negative_int:
      return "integer `" + std::to_string(n.i) + "`";
    case NumKind::floating:
      return "floating point `" + format_f64(n.f) + "`";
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
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + format_f64(v.get<double>()) + "`";
    case Value::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "null";
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_type_of(const Value& found, std::string_view expected) {
  return invalid_type(found_text(found), expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value_of(const Value& found, std::string_view expected) {
  return invalid_value(found_text(found), expected);
}
std::string invalid_length(size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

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
  return "unknown variant `" + std::string(name) + "`, expected " +
         (names.empty() ? std::string("there are no variants") : name_list(names));
}
std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  return "unknown field `" + std::string(key) + "`, expected " +
         (names.empty() ? std::string("there are no fields") : name_list(names));
}
std::string no_untagged_match(std::string_view name) {
  return "data did not match any variant of untagged enum " + std::string(name);
}
std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(error);
}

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
      Value a = Value::array();
      for (const auto& e : c.seq) a.push_back(value_from_content(e));
      return a;
    }
    case Content::Type::map: {
      Value o = Value::object();
      for (const auto& [k, e] : c.map) o[k] = value_from_content(e);
      return o;
    }
  }
  return nullptr;
}

}  // namespace quorvane::json
