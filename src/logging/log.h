#pragma once
// Structured logging for every area of the editor.
//
// An event has a level, a target ("quorvane::<area>"), a message and named snake_case
// fields. Call sites use the macros:
//
//   QV_INFO("quorvane::startup", "logging initialised", {"log_dir", dir}, {"env_var",
//   "TROSSENIK_LOG"}); QV_WARN("quorvane::gpu", "adapter selected", {"adapter",
//   logging::quoted(name)}); QV_DEBUG("quorvane::perf", "video frame cache MISS", {"frame", index},
//   {"decode_ms", text});
//
// Field values: integers, floating point, bool, text (std::string, string_view, C strings,
// paths; written as is, with control characters escaped) and quoted text (`quoted(x)`:
// written in double quotes with escapes). The target and the message of a line escape their
// control characters the same way, so a line break or a terminal escape sequence in outside
// text never reaches a sink as such.
// Values are referenced, not copied, and must live until the macro statement ends.
//
// Cost. Each macro call site keeps a cached answer of the filter, tagged with the generation
// of the installed pipeline: a filtered-out event costs two atomic loads and a compare, and its
// field expressions are not evaluated. An admitted event is formatted on the calling thread;
// the console sink writes synchronously, the file sink hands the line to a bounded queue
// that its own writer thread serves (see logging/writer.h). `QV_LOG_ENABLED(level, target)`
// is the same cached test for code that prepares expensive fields.
//
// Targets known only at run time (library messages routed in, front-end records) use
// `log_enabled` and `log_event`, which evaluate the filter on every call.
//
// Sinks and filters are installed as one `Pipeline` (`install_pipeline`); `init_logging`
// (logging/init.h) installs the editor's console and file sinks. Before any pipeline is
// installed every event is filtered out.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/filter.h"

namespace quorvane::logging {

struct Quoted {
  std::string_view text;
};
inline Quoted quoted(std::string_view text) {
  return Quoted{text};
}

struct Field {
  enum class Kind : std::uint8_t { i64, u64, f64, boolean, text, quoted };

  Field(std::string_view n, bool v) : name(n), kind(Kind::boolean), b(v) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Field(std::string_view n, T v) : name(n) {
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::i64;
      i = v;
    } else {
      kind = Kind::u64;
      u = v;
    }
  }
  template <std::floating_point T>
  Field(std::string_view n, T v) : name(n), kind(Kind::f64), d(static_cast<double>(v)) {}
  Field(std::string_view n, const char* v) : name(n), kind(Kind::text), s(v) {}
  Field(std::string_view n, std::string_view v) : name(n), kind(Kind::text), s(v) {}
  Field(std::string_view n, const std::string& v) : name(n), kind(Kind::text), s(v) {}
  Field(std::string_view n, const std::filesystem::path& v)
      : name(n), kind(Kind::text), s(v.native()) {}
  Field(std::string_view n, Quoted v) : name(n), kind(Kind::quoted), s(v.text) {}

  std::string_view name;
  Kind kind;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
  };
  std::string_view s;

  // The value as it appears in a sink line, except that text keeps its control characters
  // (a line escapes them).
  std::string rendered() const;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::chrono::system_clock::time_point time;
};

// One line: UTC time stamp, level, "target:", message, then `name=value` per field, separated
// by blanks, without a line feed. `colour` adds ANSI codes (console only).
std::string format_line(const Event& event, bool colour);
void append_line(std::string& out, const Event& event, bool colour);

class Sink {
public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

struct SinkEntry {
  Filter filter;
  std::shared_ptr<Sink> sink;
};

// The installed set of sinks, each with its own filter.
struct Pipeline {
  std::vector<SinkEntry> sinks;
  Clock clock;  // empty: the system clock

  bool enabled(Level level, std::string_view target) const noexcept;
};

// Makes `pipeline` the process-wide one; call sites re-check their cached answers. Earlier
// pipelines stay alive (threads may still be writing through them).
void install_pipeline(std::shared_ptr<Pipeline> pipeline);
// The installed pipeline, or null.
std::shared_ptr<Pipeline> installed_pipeline();

bool log_enabled(Level level, std::string_view target) noexcept;
void log_event(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields = {});
void log_event(Level level, std::string_view target, std::string_view message,
               std::span<const Field> fields);

namespace detail {
inline std::atomic<std::uint32_t> pipeline_generation{1};
}  // namespace detail

// The cached filter answer of one call site.
class CallSite {
public:
  constexpr CallSite(Level level, std::string_view target) : level_(level), target_(target) {}

  bool enabled() noexcept {
    std::uint32_t generation = detail::pipeline_generation.load(std::memory_order_acquire);
    std::uint32_t cached = cache_.load(std::memory_order_relaxed);
    if ((cached >> 1) == (generation & 0x7fffffffu)) return (cached & 1u) != 0;
    return refresh(generation);
  }
  Level level() const { return level_; }
  std::string_view target() const { return target_; }

  void emit(std::string_view message, std::initializer_list<Field> fields) const {
    log_event(level_, target_, message, fields);
  }

private:
  bool refresh(std::uint32_t generation) noexcept;

  Level level_;
  std::string_view target_;
  std::atomic<std::uint32_t> cache_{0};  // generation << 1 | enabled; generation 0 never occurs
};

}  // namespace quorvane::logging

#define QV_LOG_ENABLED(lvl, target)                                           \
  ([]() noexcept {                                                            \
    static constinit ::quorvane::logging::CallSite qv_log_site_{lvl, target}; \
    return qv_log_site_.enabled();                                            \
  }())

#define QV_LOG_AT(lvl, target, message, ...)                                  \
  do {                                                                        \
    static constinit ::quorvane::logging::CallSite qv_log_site_{lvl, target}; \
    if (qv_log_site_.enabled()) {                                             \
      qv_log_site_.emit(message, {__VA_ARGS__});                              \
    }                                                                         \
  } while (false)

#define QV_TRACE(target, message, ...) \
  QV_LOG_AT(::quorvane::logging::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_DEBUG(target, message, ...) \
  QV_LOG_AT(::quorvane::logging::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_INFO(target, message, ...) \
  QV_LOG_AT(::quorvane::logging::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_WARN(target, message, ...) \
  QV_LOG_AT(::quorvane::logging::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_ERROR(target, message, ...) \
  QV_LOG_AT(::quorvane::logging::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
