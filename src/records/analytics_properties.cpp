/*
 * Appends analytics events and their time stamps as JSON members to an object the caller has
 * already opened. The alternative held by the variant selects both the type name and the
 * description of the properties, so the two cannot disagree.
 */
#include "records/analytics_properties.h"

#include <cstdint>
#include <cstdio>

namespace quorvane::records {

std::string_view analytics_event_type(const AnalyticsEventProperties& p) {
  // The name is a static member of the held type; decay_t strips the const reference so that the
  // type can be named.
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::event_type; }, p);
}

void write_analytics_properties(const AnalyticsEventProperties& p, qj::Output& out) {
  out.key("properties");
  std::visit([&](const auto& v) { qj::write_to(v, out); }, p);
}

void write_analytics_event_members(const AnalyticsEventProperties& p, qj::Output& out) {
  out.key("event_type");
  out.string(analytics_event_type(p));
  write_analytics_properties(p, out);
}

std::string format_occurred_at(AnalyticsTime t) {
  using namespace std::chrono;
  // Whole seconds and the nanoseconds after them, worked out without going back to
  // nanoseconds: the day (or second) that holds a time at either end of the clock's range lies
  // partly outside it.
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  std::int64_t whole = t.time_since_epoch().count() / kPerSecond;
  std::int64_t nanos = t.time_since_epoch().count() % kPerSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. At -1 ns, 0 s
  // and -1 ns become -1 s and 999999999 ns, written 1969-12-31T23:59:59.999999999Z.
  if (nanos < 0) {
    nanos += kPerSecond;
    --whole;
  }
  const sys_seconds at{seconds{whole}};
  // Rounds down, not toward zero, so the time within the day is never negative.
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{at - day};
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  std::string s(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    char frac[32];
    // Picks the shortest exact form: 120000000 ns gives .120, 250000 ns gives .000250 and 1500 ns
    // gives .000001500.
    if (nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    s += frac;
  }
  s += 'Z';
  return s;
}

void write_occurred_at(AnalyticsTime t, qj::Output& out) {
  out.key("occurred_at");
  out.string(format_occurred_at(t));
}

}  // namespace quorvane::records
