#pragma once
// Envelopes of the crash-report service's protocol: a JSON header line, then items, each a
// JSON item header line followed by its payload and a line feed.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "crash/options.h"

namespace quorvane::crash {

// 32 lower-case hexadecimal digits from the system's random source.
std::string new_event_id();
// Canonical UUID text (version 4) from the system's random source.
std::string new_uuid();
// RFC 3339 UTC time with milliseconds and "Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

class Envelope {
public:
  Envelope(const Dsn& dsn, std::string event_id);
  Envelope& item(std::string_view type, std::string_view payload,
                 std::string_view extra_header = {});
  Envelope& attachment(std::string_view filename, std::string_view attachment_type,
                       std::string_view bytes);
  const std::string& bytes() const { return bytes_; }

private:
  std::string bytes_;
};

struct SessionUpdate {
  std::string sid;
  std::string started;  // RFC 3339
  bool init = false;
  std::string status;  // "ok", "exited", "crashed", "abnormal"
  int errors = 0;
};

// The JSON payload of an event or a session item.
std::string event_payload(const ClientOptions& options, const std::string& event_id,
                          std::string_view level, std::string_view message,
                          const std::map<std::string, std::string>& tags, bool crash);
std::string session_payload(const ClientOptions& options, const SessionUpdate& session);

}  // namespace quorvane::crash
