/*
 * Writes queued events as JSON in their stored and upload forms, and reads the stored form back
 * with its times turned into UTC nanoseconds. Both writers share one head writer and differ only
 * in how the event follows it. Reading is driven by a single record description; the codec at the
 * end hands each time string to the parser here and passes its error text on to the reader.
 */
#include "product_analytics/envelope.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace quorvane::product_analytics {

namespace {

// Accepts exactly n decimal digits, with no sign or space. The length test comes first, so `at`
// may lie beyond the end, and `out` is written only on success.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Unknown members are refused, so a member added to write_envelope_head alone would make newly
// stored events unreadable.
const auto& envelope_desc() {
  using R = QueuedEvent;
  static const auto desc = qj::record<R>("QueuedEvent")
                               .field("event_id", &R::event_id)
                               .required()
                               .field("schema_version", &R::schema_version)
                               .required()
                               .field("installation_id", &R::installation_id)
                               .required()
                               .field("session_id", &R::session_id)
                               .required()
                               .field("occurred_at", &R::occurred_at)
                               .required()
                               .field("app_version", &R::app_version)
                               .required()
                               .field("platform", &R::platform)
                               .required()
                               .field("event", &R::event)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

// The caller must have opened the object; it then adds the event and closes it.
void write_envelope_head(const QueuedEvent& e, qj::Output& out) {
  out.key("event_id");
  out.string(e.event_id);
  out.key("schema_version");
  out.u64(e.schema_version);
  out.key("installation_id");
  out.string(e.installation_id);
  out.key("session_id");
  out.string(e.session_id);
  records::write_occurred_at(e.occurred_at, out);
  out.key("app_version");
  out.string(e.app_version);
  out.key("platform");
  out.string(e.platform);
}

}  // namespace

std::expected<AnalyticsTime, std::string> parse_occurred_at(std::string_view s) {
  using namespace std::chrono;
  const auto bad = [&] {
    return std::unexpected("invalid RFC 3339 date and time: " + std::string(s));
  };
  int y, mo, d, h, mi, sec;
  // The first digits call checks its own bounds, but the length test must come before the direct
  // index s[4].
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return bad();
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // Two digits can reach 99, so ranges are checked here: 2023-02-29 fails ymd.ok(), and a leap
  // second written as 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  size_t p = 19;
  int64_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t n = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the ninth are below the nanosecond and dropped.
      if (n < 9) nanos = nanos * 10 + (s[p] - '0');
      ++n;
      ++p;
    }
    if (n == 0) return bad();
    // Scales a short fraction to nanoseconds: .25 leaves n = 2 and nanos = 25, and seven
    // multiplications give 250000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  // The offset is mandatory, since without it the time could not be placed in UTC.
  if (p >= s.size()) return bad();
  int offset_minutes = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    int oh, om;
    if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !digits(s, p + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // The offset is subtracted below to reach UTC: +05:30 gives 330, so 12:00 becomes 06:30Z.
    offset_minutes = (oh * 60 + om) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return bad();
  }
  if (p != s.size()) return bad();
  // The clock counts nanoseconds in 64 bits (1677-09-21T00:12:43.145224192Z to
  // 2262-04-11T23:47:16.854775807Z): a time outside would wrap round into another time.
  const sys_seconds whole =
      sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_minutes};
  // Four-digit years reach about 2.5e20 nanoseconds, more than 64 bits hold, so the product is
  // formed in 128 bits and tested before narrowing. The fraction is added for times before 1970
  // too: 1969-12-31T23:59:59.25Z is -1 s plus 250000000, which gives -750000000.
  const __int128 count =
      static_cast<__int128>(whole.time_since_epoch().count()) * 1'000'000'000 + nanos;
  if (count < std::numeric_limits<int64_t>::min() || count > std::numeric_limits<int64_t>::max()) {
    return bad();
  }
  return AnalyticsTime{nanoseconds{static_cast<int64_t>(count)}};
}

void serialize_queued_event(const QueuedEvent& e, qj::Output& out) {
  out.begin_object();
  write_envelope_head(e, out);
  out.key("event");
  write_product_event(e.event, out);
  out.end_object();
}

void serialize_upload_event(const QueuedEvent& e, qj::Output& out) {
  out.begin_object();
  write_envelope_head(e, out);
  write_product_event_members(e.event, out);
  out.end_object();
}

bool parse_queued_event(QueuedEvent& e, qj::Input& in) {
  const auto& info = envelope_desc().info();
  return qj::read_record(info, &e, in, info.expecting, info.length_text);
}

std::expected<QueuedEvent, std::string> parse_queued_event(std::string_view text) {
  return qj::from_text<QueuedEvent>(text);
}

}  // namespace quorvane::product_analytics

bool quorvane::json::Codec<quorvane::product_analytics::AnalyticsTime>::read(
    product_analytics::AnalyticsTime& v, Input& in) {
  Kind k;
  if (!in.peek(k)) return false;
  if (k != Kind::string) return fail_type(in, k, "an RFC 3339 date and time");
  std::string s;
  if (!in.string(s)) return false;
  auto t = product_analytics::parse_occurred_at(s);
  if (!t) return in.fail(std::move(t.error()));
  // Assigned only after a successful parse, so a failure leaves v as it was.
  v = *t;
  return true;
}
