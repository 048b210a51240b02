#pragma once
// Log filters: comma-separated directives, each `target=level` or a bare `level`.
//
// A directive with a target admits events whose target begins with that text (a plain
// prefix match, so `quorvane` also covers `quorvane_lib::...`) at that level or more severe;
// when several directives match, the longest target wins (the later one on a tie). A bare
// level applies to every target that no directive names. A filter without any directive
// (for example from an empty text) admits nothing.
//
// Levels are written `trace`, `debug`, `info`, `warn`, `error`, `off` (any letter case).
// Whitespace around directives is ignored and empty directives are skipped. A bare word
// that is not a level, a directive with an empty target, an unknown level or a target with
// characters outside [A-Za-z0-9_:.-] makes the whole text unparsable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace quorvane::logging {

enum class Level : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// A level threshold; `off` admits nothing.
enum class LevelFilter : std::uint8_t {
  trace = 0,
  debug = 1,
  info = 2,
  warn = 3,
  error = 4,
  off = 5
};

std::string_view level_name(Level level) noexcept;  // "TRACE" ... "ERROR"

struct Directive {
  std::string target;
  LevelFilter level;
  bool operator==(const Directive&) const = default;
};

class Filter {
public:
  Filter() = default;  // no directives: admits nothing

  static std::optional<Filter> parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const noexcept;

  const std::vector<Directive>& directives() const { return directives_; }
  std::optional<LevelFilter> fallback() const { return fallback_; }

private:
  std::vector<Directive> directives_;
  std::optional<LevelFilter> fallback_;
};

// The variable that overrides the log filter.
inline constexpr std::string_view kFilterVariable = "TROSSENIK_LOG";
// The logging library's own conventional variable, read when the first one is unset or
// does not parse.
inline constexpr std::string_view kLibraryFilterVariable = "QUORVANE_LOG";

// Targets of the GPU library (Dawn) and of its WGSL translator (Tint) when their messages
// are routed into the log.
inline constexpr std::string_view kGpuLibraryTarget = "dawn";
inline constexpr std::string_view kShaderTranslatorTarget = "tint";

// The built-in filter: the product at info, the GPU library and the shader translator at
// warn, everything else at warn.
Filter default_filter();
inline constexpr std::string_view kDefaultFilterText = "quorvane=info,dawn=warn,tint=warn,warn";

// The filter of one sink: `TROSSENIK_LOG` if set and parsable, else `QUORVANE_LOG` if set and
// parsable, else the built-in default. Unparsable values are passed over silently.
Filter build_log_filter(const platform::EnvLookup& env = platform::process_env());

}  // namespace quorvane::logging
