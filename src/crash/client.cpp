/*
 * Keeps the process's tags and release-health session, and turns messages and session changes into
 * envelopes for the transport. A CrashGuard binds its client to the process-wide pointer that
 * configure_scope reads; on release it ends the session, closes the transport and unbinds. The
 * mutex covers the tags and their observer.
 */
#include "crash/client.h"

#include <atomic>

namespace quorvane::crash {
namespace {
std::atomic<Client*> g_client{nullptr};
}

// options_ is declared before transport_, so the copy is taken before the argument is moved from;
// the two members must keep that order.
Client::Client(ClientOptions options) : options_(options), transport_(std::move(options)) {}

void Client::set_tag(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  tags_[std::string(key)] = std::string(value);
  // The observer runs with the mutex held, so it must not call set_tag, apply_scope, on_tag or
  // tags on this client: each would lock the mutex again.
  if (tag_observer_) tag_observer_(key, value);
}

void Client::apply_scope(const Scope& scope) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : scope.tags()) tags_[key] = value;
  if (tag_observer_) {
    for (const auto& [key, value] : scope.tags()) tag_observer_(key, value);
  }
}

void Client::on_tag(std::function<void(std::string_view, std::string_view)> observer) {
  std::lock_guard lock(mutex_);
  tag_observer_ = std::move(observer);
}

std::map<std::string, std::string> Client::tags() const {
  std::lock_guard lock(mutex_);
  return tags_;
}

void Client::capture_message(std::string_view level, std::string_view message) {
  if (!options_.dsn) return;
  std::string id = new_event_id();
  Envelope env(*options_.dsn, id);
  env.item("event", event_payload(options_, id, level, message, tags(), false));
  transport_.send(env.bytes());
}

void Client::start_session() {
  session_.sid = new_uuid();
  session_.started = rfc3339_utc(std::chrono::system_clock::now());
  session_.init = true;
  session_.status = "ok";
  if (!options_.dsn || !options_.auto_session_tracking) return;
  Envelope env(*options_.dsn, {});
  env.item("session", session_payload(options_, session_));
  transport_.send(env.bytes());
  session_.init = false;
}

void Client::end_session(std::string_view status) {
  // The id is cleared at the end, so a second call, or one without a started session, sends
  // nothing.
  if (session_.sid.empty()) return;
  session_.status = std::string(status);
  if (options_.dsn && options_.auto_session_tracking) {
    Envelope env(*options_.dsn, {});
    env.item("session", session_payload(options_, session_));
    transport_.send(env.bytes());
  }
  session_.sid.clear();
}

Client* current_client() {
  return g_client.load();
}

void configure_scope(const std::function<void(Scope&)>& change) {
  Client* client = current_client();
  if (client == nullptr || !client->has_endpoint()) return;
  Scope scope;
  change(scope);
  client->apply_scope(scope);
}

CrashGuard::CrashGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {
  g_client = client_.get();
}

CrashGuard& CrashGuard::operator=(CrashGuard&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
  }
  return *this;
}

CrashGuard::~CrashGuard() {
  release();
}

void CrashGuard::release() {
  if (!client_) return;
  // The closing session envelope has to reach the transport before the transport is closed.
  client_->end_session("exited");
  client_->close(std::chrono::milliseconds(client_->options().shutdown_timeout_ms));
  Client* expected = client_.get();
  // Unbinds only while this client is still the bound one: if guard B was made after guard A,
  // releasing A leaves B's client in place.
  g_client.compare_exchange_strong(expected, nullptr);
  client_.reset();
}

CrashGuard init_crash_reporting(const CrashReportingConfig& config) {
  auto client = std::make_shared<Client>(resolve_client_options(config));
  CrashGuard guard(client);
  if (config.release_health) client->start_session();
  return guard;
}

}  // namespace quorvane::crash
