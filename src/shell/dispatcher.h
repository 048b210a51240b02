// The one dispatcher of the editor: every front-end command reaches its body through it.
//
// A call is an `Invoke`: the command name, the label of the calling window (bound by the host
// to the caller's session, never taken from the request), the JSON arguments or a raw byte
// body, the request headers (for either), and the `Resolver` that answers it exactly once.
// The answer is a JSON value, a byte body, or an error text.
//
// Each command's owner registers its body once, before the hosts start serving. The table is
// fixed (shell/command_table.h); a command whose body has not been registered answers
// `command_waiting_error`. Synchronous and inline commands run on the invoke thread, one at a
// time; asynchronous commands run on the async runtime's worker threads, detached.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/thread_pool.hpp>

#include "json/record.h"
#include "json/value.h"
#include "shell/command_table.h"
#include "state/registry.h"

namespace quorvane::shell {

using Bytes = std::vector<std::uint8_t>;

// A successful answer: compact JSON text, or a raw byte body.
struct Answer {
  enum class Kind : std::uint8_t { json, bytes };
  Kind kind = Kind::json;
  std::string json = "null";
  std::shared_ptr<const Bytes> bytes;

  static Answer from_value(const json::Value& value);
  static Answer from_json_text(std::string text);
  static Answer from_bytes(Bytes body);
  static Answer null() { return {}; }
};

using CommandResult = std::expected<Answer, std::string>;

struct Header {
  std::string name;  // lower case
  std::string value;
};

// Value of the first header `name` (lower case) in `headers`, if present.
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name);

struct RawBody {
  Bytes bytes;
  // In a call, the request headers of the call (see `CommandCall::headers`).
  std::vector<Header> headers;

  // Value of the header `name` (lower case), if present.
  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// Answers one invoke exactly once, from any thread; copies share the same once.
class Resolver {
public:
  using Fn = std::function<void(CommandResult)>;
  Resolver() = default;
  explicit Resolver(Fn fn);
  // Returns false when the invoke was already answered (the later answer is dropped).
  bool resolve(CommandResult result) const;
  bool answered() const;

private:
  struct State {
    std::atomic<bool> answered{false};
    Fn fn;
  };
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string name;
  std::string window_label;
  std::variant<std::string, RawBody> payload;  // JSON argument text, or a raw body
  Resolver resolver;
  // The request headers (lower-case names), whatever the payload kind. The call adds them to
  // those a raw body was built with.
  std::vector<Header> headers;
};

// What a command body sees of its invoke, with the argument readers every command shares.
// Readers answer the framework's argument errors:
// "invalid args `KEY` for command `NAME`: REASON".
class CommandCall {
public:
  CommandCall(std::string name, std::string window_label,
              std::variant<std::string, RawBody> payload, std::vector<Header> headers = {});

  std::string_view name() const { return name_; }
  std::string_view window_label() const { return window_label_; }
  // The request headers, for JSON arguments and raw bodies alike. A raw body holds them
  // itself (its `headers`), so the two never differ.
  const std::vector<Header>& headers() const;
  // Value of the request header `name` (lower case), if present.
  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers(), name);
  }
  // The raw body and its headers, or nullptr for JSON arguments. The call owns its body, so
  // a command may take the bytes out of it instead of copying them.
  const RawBody* raw_body() const { return std::get_if<RawBody>(&payload_); }
  RawBody* raw_body() { return std::get_if<RawBody>(&payload_); }

  // The argument member `key`, or nullptr when absent (a JSON null counts as present).
  std::expected<const json::Value*, std::string> member(std::string_view key);

  // Any type the JSON reading engine reads (described records included).
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) {
    auto args = arguments(key);
    if (!args) return std::unexpected(std::move(args.error()));
    return json::read_arg<T>(**args, name_, key);
  }
  // Absent or null gives none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) {
    auto args = arguments(key);
    if (!args) return std::unexpected(std::move(args.error()));
    return json::read_optional_arg<T>(**args, name_, key);
  }

  // For records that refuse a member named twice: the argument is read from the argument
  // text itself, where a repeated member is still seen (a parsed value keeps only one of
  // them). Errors are those of `arg`, without the text position.
  template <class T>
  std::expected<T, std::string> strict_arg(std::string_view key) {
    auto in = member_text(key);
    if (!in) return std::unexpected(std::move(in.error()));
    T v{};
    if (!json::Codec<T>::read(v, **in)) {
      return std::unexpected(args_error(key, without_text_position((*in)->error)));
    }
    return v;
  }

  std::expected<json::Value, std::string> value(std::string_view key);
  std::expected<std::optional<json::Value>, std::string> optional_value(std::string_view key);
  std::expected<std::uint64_t, std::string> u64(std::string_view key);
  std::expected<bool, std::string> boolean(std::string_view key);
  std::expected<std::string, std::string> text(std::string_view key);
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key);

  // The argument error for `key` with `reason`, in the framework's words.
  std::string args_error(std::string_view key, std::string_view reason) const;

private:
  std::expected<const json::Value*, std::string> arguments(std::string_view key);
  // A text cursor at the value of the argument `key` (its last occurrence, the one a parsed
  // value keeps), once the whole text has been read as JSON.
  std::expected<std::unique_ptr<json::Input>, std::string> member_text(std::string_view key);
  static std::string without_text_position(std::string error);

  std::string name_;
  std::string window_label_;
  std::variant<std::string, RawBody> payload_;
  std::vector<Header> json_headers_;  // the request headers of JSON arguments
  std::optional<json::Value> parsed_;
};

// The error of a state parameter `key` of command `name` whose type the state registry
// does not hold, with the advice that goes with it.
std::string state_not_managed_error(std::string_view key, std::string_view name);

// A state parameter: the one instance of T in `states`, or the not-managed error. The key
// is the parameter's own name (most often "state") and serves only in the error text.
template <class T>
std::expected<std::shared_ptr<T>, std::string> state_param(const state::StateRegistry& states,
                                                           const CommandCall& call,
                                                           std::string_view key) {
  if (auto value = states.try_get<T>()) return value;
  return std::unexpected(state_not_managed_error(key, call.name()));
}

// Error answered by a command whose body is not registered in this build.
std::string command_waiting_error(std::string_view name);

// The dispatcher's own four wrappers call these services; each is provided by its owner.
struct RealtimeOutputReadiness {
  std::uint64_t activation_generation = 0;
  std::uint64_t readiness_generation = 0;
  std::string document_generation;
  std::uint64_t transport_nonce = 0;
  std::string window_label;
};

struct RealtimeOutputFlushResult {
  std::uint64_t request_id = 0;
  std::uint64_t session = 0;
  bool success = false;
  std::optional<std::string> error;
  std::string window_label;
};

struct InlineServices {
  std::function<std::expected<bool, std::string>(const RealtimeOutputReadiness&)>
      record_realtime_output_readiness;
  std::function<std::expected<bool, std::string>(const RealtimeOutputFlushResult&)>
      record_realtime_output_flush_result;
  std::function<std::expected<std::string, std::string>()> reserve_timeline_audio_lease;
  std::function<std::expected<void, std::string>(bool eligible,
                                                 const std::string& configuration_token)>
      set_product_analytics_activity_eligibility;
};

struct DispatcherOptions {
  unsigned async_threads = 0;  // 0: one per hardware thread, at least 4
};

class Dispatcher {
public:
  using Body = std::function<CommandResult(CommandCall&)>;
  using JsonBody = std::function<std::expected<json::Value, std::string>(CommandCall&)>;
  using BytesBody = std::function<std::expected<Bytes, std::string>(CommandCall&)>;
  // A body that answers later, through the resolver it is handed (for example after
  // waiting on other work of its own).
  using DeferredBody = std::function<void(CommandCall&, Resolver)>;
  // The body of a parameterless command that may take time (probing files, devices or the
  // network); it runs on the async runtime and its result answers the call.
  using SpawnedBody = std::function<CommandResult()>;

  explicit Dispatcher(DispatcherOptions options = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registration, before serving starts. Fails for a name outside the table, for one of the
  // dispatcher's own inline commands and for a second registration of the same name.
  std::expected<void, std::string> register_command(std::string_view name, Body body);
  std::expected<void, std::string> register_json(std::string_view name, JsonBody body);
  std::expected<void, std::string> register_bytes(std::string_view name, BytesBody body);
  std::expected<void, std::string> register_deferred(std::string_view name, DeferredBody body);
  // The spawning shape: the call's resolver moves into a task on the async runtime whose
  // body answers when it ends; the invoke thread is free again at once. The call's
  // arguments are not read. An exception escaping the body answers the call with its text.
  std::expected<void, std::string> register_spawning(std::string_view name, SpawnedBody body);
  InlineServices& inline_services() { return inline_services_; }

  // Names of the table whose body (or inline service) is not registered, in table order.
  std::vector<std::string_view> waiting_commands() const;

  // Second stage of the invoke handler, on the invoke thread. Returns false, leaving the
  // invoke unanswered, when the name is in no arm of the table.
  bool dispatch_command(Invoke& invoke);

  // The async runtime that asynchronous commands are spawned on.
  asio::thread_pool& runtime() { return runtime_; }
  // Stops the runtime and waits for its threads; tasks not yet run are dropped unanswered.
  void shutdown();

private:
  struct Arm {
    DeferredBody body;
  };
  bool run_inline(std::size_t index, CommandCall& call, const Resolver& resolver);
  std::expected<void, std::string> install(std::string_view name, DeferredBody body);

  std::array<Arm, command_count> arms_;
  InlineServices inline_services_;
  asio::thread_pool runtime_;
};

// Runs a body and turns an escaping exception into the error answer of the call.
CommandResult run_guarded(const Dispatcher::Body& body, CommandCall& call);

}  // namespace quorvane::shell
