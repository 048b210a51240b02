/*
 * Builds the text of crash-report envelopes and the JSON payloads that go into them. An Envelope
 * starts as a header line and grows by appending items to one string, so items stand in the order
 * of the calls. The payload functions write their JSON by hand, quoting text through json_string
 * and putting numbers and flags in directly. Identifiers come from the kernel's random source, and
 * current times are read while the text is built.
 */
#include "crash/envelope.h"

#include <sys/random.h>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "json/output.h"

namespace quorvane::crash {
namespace {

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
// continues behind the bytes already received until n are filled.
void random_bytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r > 0) got += static_cast<size_t>(r);
  }
}

std::string hex(const uint8_t* b, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

std::string json_string(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

std::string new_event_id() {
  uint8_t b[16];
  random_bytes(b, sizeof b);
  // These two lines set the UUID version (4) and variant bits: 0xf3 becomes 0x43 and 0x1c becomes
  // 0x9c. The other 122 bits stay random.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return hex(b, sizeof b);
}

std::string new_uuid() {
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12. The version digit, at index 12, then
  // opens the third group.
  std::string h = new_event_id();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Splits the count into whole seconds for the calendar fields and a rest for the fraction: 1500
  // ms gives second 1 and ".500".
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

Envelope::Envelope(const Dsn& dsn, std::string event_id) {
  bytes_.assign(1, '{');
  // An empty id leaves the member out altogether, for envelopes that belong to no event.
  if (!event_id.empty()) bytes_.append("\"event_id\":").append(json_string(event_id)).append(",");
  bytes_ += "\"dsn\":" + json_string(dsn.text) +
            ",\"sent_at\":" + json_string(rfc3339_utc(std::chrono::system_clock::now())) + "}\n";
}

// The length is the payload's byte count without the closing line feed, so a payload may itself
// contain line feeds or binary data. extra_header is pasted in unquoted: it must be empty or start
// with a comma and hold complete JSON members.
Envelope& Envelope::item(std::string_view type, std::string_view payload,
                         std::string_view extra_header) {
  bytes_ += "{\"type\":" + json_string(type) + ",\"length\":" + std::to_string(payload.size());
  bytes_ += extra_header;
  bytes_ += "}\n";
  bytes_ += payload;
  bytes_ += '\n';
  return *this;
}

Envelope& Envelope::attachment(std::string_view filename, std::string_view attachment_type,
                               std::string_view bytes) {
  std::string extra = ",\"filename\":" + json_string(filename) +
                      ",\"attachment_type\":" + json_string(attachment_type);
  return item("attachment", bytes, extra);
}

std::string event_payload(const ClientOptions& options, const std::string& event_id,
                          std::string_view level, std::string_view message,
                          const std::map<std::string, std::string>& tags, bool crash) {
  // The members written here are unconditional, so each optional part below can begin with its own
  // comma.
  std::string p = "{\"event_id\":" + json_string(event_id) +
                  ",\"timestamp\":" + json_string(rfc3339_utc(std::chrono::system_clock::now())) +
                  ",\"platform\":\"native\",\"level\":" + json_string(level) +
                  ",\"release\":" + json_string(options.release) +
                  ",\"environment\":" + json_string(options.environment);
  if (!message.empty()) p += ",\"message\":{\"formatted\":" + json_string(message) + "}";
  if (!tags.empty()) {
    p += ",\"tags\":{";
    bool first = true;
    for (const auto& [k, v] : tags) {
      if (!first) p += ",";
      first = false;
      p += json_string(k) + ":" + json_string(v);
    }
    p += "}";
  }
  // Stands in for a real exception entry; the details of the crash are in the minidump, not in
  // this JSON.
  if (crash) {
    p += ",\"exception\":{\"values\":[{\"type\":\"Minidump\",\"value\":\"Native crash\","
         "\"mechanism\":{\"type\":\"minidump\",\"handled\":false,\"synthetic\":true}}]}";
  }
  // The two closing braces end the sdk object and the whole event, so nothing may be appended
  // after this.
  p += ",\"sdk\":{\"name\":" + json_string(std::string(kProductName) + ".native") +
       ",\"version\":" + json_string(kProductVersion) + "}}";
  return p;
}

std::string session_payload(const ClientOptions& options, const SessionUpdate& s) {
  std::string p = "{\"sid\":" + json_string(s.sid) + ",\"init\":" + (s.init ? "true" : "false") +
                  ",\"started\":" + json_string(s.started) +
                  ",\"timestamp\":" + json_string(rfc3339_utc(std::chrono::system_clock::now())) +
                  ",\"status\":" + json_string(s.status) +
                  ",\"errors\":" + std::to_string(s.errors) +
                  ",\"attrs\":{\"release\":" + json_string(options.release) +
                  ",\"environment\":" + json_string(options.environment) + "}}";
  return p;
}

}  // namespace quorvane::crash
