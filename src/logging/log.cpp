#include "logging/log.h"

#include <fmt/format.h>

#include <mutex>

namespace quorvane::logging {
namespace {

std::mutex install_mutex;
std::atomic<Pipeline*> current{nullptr};

// Every pipeline ever installed stays reachable here, so a thread that loaded the pointer
// just before a replacement can finish its write.
std::vector<std::shared_ptr<Pipeline>>& installed_pipelines() {
  static auto* all = new std::vector<std::shared_ptr<Pipeline>>();
  return *all;
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// The code point of a C1 control character (U+0080 to U+009F, two bytes in UTF-8) that
// starts at `text[i]`, else 0. Terminals take U+009B as the start of an escape sequence, as
// they do ESC "[", and U+0085 is a line break to some readers.
unsigned c1_control_at(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) != 0xc2 || i + 1 >= text.size()) return 0;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9f ? next : 0;
}

// A control character (C0, DEL or C1) as quoted and plain text write it: \n, \r, \t, else
// \u{hex}.
void append_escaped_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += fmt::format("\\u{{{:x}}}", c);
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (is_control(c)) {
      append_escaped_control(out, c);
    } else if (const unsigned c1 = c1_control_at(text, i)) {
      append_escaped_control(out, static_cast<unsigned char>(c1));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// Text written as is, except that control characters (C0, DEL and C1) are escaped as in
// quoted text: a line break or a terminal escape sequence in a message or a value (a file
// name, a page's text) can neither start a line of its own nor reach the console or the file
// as a control code.
void append_plain(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_control(c)) {
      out.append(text.substr(start, i - start));
      start = i + 1;
      append_escaped_control(out, c);
    } else if (const unsigned c1 = c1_control_at(text, i)) {
      out.append(text.substr(start, i - start));
      start = i + 2;
      append_escaped_control(out, static_cast<unsigned char>(c1));
      ++i;
    }
  }
  out.append(text.substr(start));
}

// `line`: the value goes into a sink line, so control characters of text are escaped.
void append_value(std::string& out, const Field& f, bool line) {
  switch (f.kind) {
    case Field::Kind::i64: {
      fmt::format_int digits(f.i);
      out.append(digits.data(), digits.size());
      break;
    }
    case Field::Kind::u64: {
      fmt::format_int digits(f.u);
      out.append(digits.data(), digits.size());
      break;
    }
    case Field::Kind::f64:
      fmt::format_to(std::back_inserter(out), "{}", f.d);
      break;
    case Field::Kind::boolean:
      out += f.b ? "true" : "false";
      break;
    case Field::Kind::text:
      if (line) {
        append_plain(out, f.s);
      } else {
        out += f.s;
      }
      break;
    case Field::Kind::quoted:
      append_quoted(out, f.s);
      break;
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2 ? 1 : 0);
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const std::int64_t us = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::int64_t days = us / 86'400'000'000LL;
  std::int64_t rem = us % 86'400'000'000LL;
  if (rem < 0) {
    rem += 86'400'000'000LL;
    --days;
  }
  int y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  const std::int64_t secs = rem / 1'000'000;
  const std::int64_t micros = rem % 1'000'000;
  // "YYYY-MM-DDTHH:MM:SS.uuuuuuZ", written digit by digit.
  char buf[27];
  auto put = [&buf](int at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      buf[at + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, y < 0 ? 0 : y, 4);
  buf[4] = '-';
  put(5, mo, 2);
  buf[7] = '-';
  put(8, d, 2);
  buf[10] = 'T';
  put(11, secs / 3600, 2);
  buf[13] = ':';
  put(14, secs / 60 % 60, 2);
  buf[16] = ':';
  put(17, secs % 60, 2);
  buf[19] = '.';
  put(20, micros, 6);
  buf[26] = 'Z';
  out.append(buf, sizeof buf);
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace:
      return "\x1b[35m";
    case Level::debug:
      return "\x1b[34m";
    case Level::info:
      return "\x1b[32m";
    case Level::warn:
      return "\x1b[33m";
    case Level::error:
      return "\x1b[31m";
  }
  return "";
}

}  // namespace

std::string Field::rendered() const {
  std::string out;
  append_value(out, *this, false);
  return out;
}

void append_line(std::string& out, const Event& e, bool colour) {
  constexpr std::string_view reset = "\x1b[0m";
  constexpr std::string_view dim = "\x1b[2m";
  constexpr std::string_view italic = "\x1b[3m";
  if (colour) out += dim;
  append_timestamp(out, e.time);
  if (colour) out += reset;
  out.push_back(' ');
  std::string_view name = level_name(e.level);
  out.append(5 - name.size(), ' ');
  if (colour) out += level_colour(e.level);
  out += name;
  if (colour) out += reset;
  out.push_back(' ');
  if (colour) out += dim;
  append_plain(out, e.target);
  out.push_back(':');
  if (colour) out += reset;
  out.push_back(' ');
  append_plain(out, e.message);
  for (const Field& f : e.fields) {
    out.push_back(' ');
    if (colour) out += italic;
    out += f.name;
    if (colour) out += reset;
    out.push_back('=');
    append_value(out, f, true);
  }
}

std::string format_line(const Event& e, bool colour) {
  std::string out;
  out.reserve(96 + e.message.size());
  append_line(out, e, colour);
  return out;
}

bool Pipeline::enabled(Level level, std::string_view target) const noexcept {
  for (const SinkEntry& s : sinks) {
    if (s.filter.enabled(level, target)) return true;
  }
  return false;
}

void install_pipeline(std::shared_ptr<Pipeline> pipeline) {
  std::lock_guard lock(install_mutex);
  Pipeline* raw = pipeline.get();
  if (pipeline) installed_pipelines().push_back(std::move(pipeline));
  current.store(raw, std::memory_order_release);
  std::uint32_t next = detail::pipeline_generation.load(std::memory_order_relaxed) + 1;
  if ((next & 0x7fffffffu) == 0) next = 1;  // generation 0 marks "never evaluated"
  detail::pipeline_generation.store(next, std::memory_order_release);
}

std::shared_ptr<Pipeline> installed_pipeline() {
  std::lock_guard lock(install_mutex);
  Pipeline* raw = current.load(std::memory_order_acquire);
  for (const auto& p : installed_pipelines()) {
    if (p.get() == raw) return p;
  }
  return nullptr;
}

bool log_enabled(Level level, std::string_view target) noexcept {
  const Pipeline* p = current.load(std::memory_order_acquire);
  return p != nullptr && p->enabled(level, target);
}

void log_event(Level level, std::string_view target, std::string_view message,
               std::span<const Field> fields) {
  const Pipeline* p = current.load(std::memory_order_acquire);
  if (p == nullptr) return;
  Event e{level, target, message, fields, p->clock ? p->clock() : std::chrono::system_clock::now()};
  for (const SinkEntry& s : p->sinks) {
    if (s.filter.enabled(level, target)) s.sink->write(e);
  }
}

void log_event(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields) {
  log_event(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

bool CallSite::refresh(std::uint32_t generation) noexcept {
  bool on = log_enabled(level_, target_);
  cache_.store(((generation & 0x7fffffffu) << 1) | (on ? 1u : 0u), std::memory_order_relaxed);
  return on;
}

}  // namespace quorvane::logging
