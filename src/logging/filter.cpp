/*
 * Turns filter text into target prefixes with thresholds plus an optional bare level, then decides
 * per event whether its level passes. Parsing is all or nothing: one bad piece yields no filter,
 * which lets the lookup over environment variables move on to the next one and finally to the
 * built-in text.
 */
#include "logging/filter.h"

#include <array>
#include <cctype>

namespace quorvane::logging {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<LevelFilter> parse_level(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> names{{
      {"trace", LevelFilter::trace},
      {"debug", LevelFilter::debug},
      {"info", LevelFilter::info},
      {"warn", LevelFilter::warn},
      {"error", LevelFilter::error},
      {"off", LevelFilter::off},
  }};
  for (const auto& [name, level] : names) {
    if (name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      // Only the word is lowered, so the names in the table must stay lower-case.
      same = std::tolower(static_cast<unsigned char>(word[i])) == name[i];
    }
    if (same) return level;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "?";
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      // The split is at the first '=', so in `a=b=info` the level word is `b=info` and the text is
      // refused.
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(piece);
        if (!level) return std::nullopt;
        // A later bare level replaces an earlier one: `warn,info` leaves info.
        f.fallback_ = *level;
      } else {
        std::string_view target = trim(piece.substr(0, eq));
        auto level = parse_level(trim(piece.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives_.push_back(Directive{std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // With `quorvane=info,quorvane::gpu=off`, an error from `quorvane::gpu` matches both and the
    // longer target refuses it; `>=` lets the later of two equal targets win.
    if (target.starts_with(d.target) &&
        (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  std::optional<LevelFilter> threshold = best != nullptr ? std::optional(best->level) : fallback_;
  if (!threshold || *threshold == LevelFilter::off) return false;
  // Both enums must share their numbering: warn (3) passes an info (2) threshold, debug (1) does
  // not.
  return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(*threshold);
}

Filter default_filter() {
  // Dereferenced unchecked, so the built-in text must parse.
  return *Filter::parse(kDefaultFilterText);
}

Filter build_log_filter(const platform::EnvLookup& env) {
  for (std::string_view var : {kFilterVariable, kLibraryFilterVariable}) {
    if (auto value = env(var)) {
      // A set but empty value parses to a filter that admits nothing, and ends the search.
      if (auto f = Filter::parse(*value)) return *f;
    }
  }
  return default_filter();
}

}  // namespace quorvane::logging
