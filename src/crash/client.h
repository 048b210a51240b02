#pragma once
// The process-wide crash-report client.
//
//   auto guard = crash::init_crash_reporting({.consent = commands::read_legal_consent()});
//   auto handler = crash::install_crash_handler(guard.client());   // crash/handler.h
//
// init_crash_reporting chooses the endpoint (crash/options.h), starts the client, binds it
// as the process-wide client and opens this run's release-health session. A client without
// an endpoint accepts and drops everything. Keep the guard until the process ends: its end
// closes the session and flushes for at most 2 seconds.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crash/envelope.h"
#include "crash/options.h"
#include "crash/scope.h"
#include "crash/transport.h"

namespace quorvane::crash {

class Client {
public:
  explicit Client(ClientOptions options);
  const ClientOptions& options() const { return options_; }
  bool has_endpoint() const { return options_.dsn.has_value(); }

  // Tags carried by every later event (the crash events of the companion included).
  void set_tag(std::string_view key, std::string_view value);
  // Sets every tag of `scope` under the client's lock, as one step: a report sent meanwhile
  // carries all of them or none. Each is forwarded to the tag observer.
  void apply_scope(const Scope& scope);
  // Called with every tag set from now on (the crash handler forwards them to the
  // companion); an empty function removes it.
  void on_tag(std::function<void(std::string_view key, std::string_view value)> observer);
  std::map<std::string, std::string> tags() const;
  // Sends an error event with `message`.
  void capture_message(std::string_view level, std::string_view message);
  void send_envelope(std::string envelope) { transport_.send(std::move(envelope)); }
  bool flush(std::chrono::milliseconds timeout) { return transport_.flush(timeout); }
  void close(std::chrono::milliseconds timeout) { transport_.close(timeout); }
  int delivered() const { return transport_.delivered(); }

  // This run's release-health session (empty id until started).
  void start_session();
  void end_session(std::string_view status);
  const SessionUpdate& session() const { return session_; }

private:
  ClientOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tags_;
  std::function<void(std::string_view, std::string_view)> tag_observer_;
  SessionUpdate session_;
  Transport transport_;
};

// The client bound by init_crash_reporting, or null.
Client* current_client();

// Runs `change` on a working scope and applies it to the process-wide client as one step;
// while no client with an endpoint is bound (crash reporting off), nothing runs or is set.
void configure_scope(const std::function<void(Scope&)>& change);

class CrashGuard {
public:
  CrashGuard() = default;
  explicit CrashGuard(std::shared_ptr<Client> client);
  CrashGuard(CrashGuard&&) noexcept = default;
  CrashGuard& operator=(CrashGuard&&) noexcept;
  ~CrashGuard();
  Client* client() const { return client_.get(); }

private:
  void release();
  std::shared_ptr<Client> client_;
};

CrashGuard init_crash_reporting(const CrashReportingConfig& config);

}  // namespace quorvane::crash
