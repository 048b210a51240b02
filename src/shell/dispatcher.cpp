/*
 * Routes each invoke to its command's body and turns whatever happens there into a single answer.
 * Registration wraps the different body shapes into one deferred form and stores it in the arm
 * with the same index as the command's table entry. Dispatch finds that index, moves the invoke
 * into a CommandCall, and runs the arm in place or posts it to the thread pool, according to the
 * entry's mode; inline commands go to services instead of arms. The arms have no lock, so
 * registration must be finished before the first dispatch. Results, errors and escaping exceptions
 * meet in the Resolver, where the first answer wins.
 */
#include "shell/dispatcher.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include <asio/post.hpp>

namespace quorvane::shell {

Answer Answer::from_value(const json::Value& value) {
  Answer a;
  // Indent -1 gives text without line breaks, and the replace handler substitutes invalid UTF-8
  // where the default handler would throw.
  a.json = value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  return a;
}

// The text is taken as it is, without parsing, so the caller must pass valid JSON.
Answer Answer::from_json_text(std::string text) {
  Answer a;
  a.json = std::move(text);
  return a;
}

Answer Answer::from_bytes(Bytes body) {
  Answer a;
  a.kind = Kind::bytes;
  // The member starts out as the text null, so it is cleared to keep a byte answer from carrying
  // JSON as well.
  a.json.clear();
  // Copies of the answer share this one immutable body, so copying an answer does not copy the
  // bytes.
  a.bytes = std::make_shared<const Bytes>(std::move(body));
  return a;
}

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  // The comparison is exact, so a name with capitals does not match a lower-case header. The
  // returned view points into the vector and is valid only while that header stays unchanged.
  for (const auto& h : headers) {
    if (h.name == name) return std::string_view(h.value);
  }
  return std::nullopt;
}

Resolver::Resolver(Fn fn) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
}

bool Resolver::resolve(CommandResult result) const {
  // The exchange is atomic: of two threads racing here, one reads false and goes on, the other
  // reads true and drops its result. A default-constructed resolver has no state and also returns
  // false.
  if (!state_ || state_->answered.exchange(true)) return false;
  // The flag is already set at this point, so answered() can be true while this function is still
  // running, and an exception thrown from it does not reopen the call.
  if (state_->fn) state_->fn(std::move(result));
  return true;
}

bool Resolver::answered() const {
  return state_ && state_->answered.load();
}

std::string command_waiting_error(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " is not available in this build";
  return text;
}

std::string state_not_managed_error(std::string_view key, std::string_view name) {
  std::string text = "state not managed for field `";
  text += key;
  text += "` on command `";
  text += name;
  text += "`. Register the state with `Builder::manage` at start-up, before the command is used";
  return text;
}

// Gives a body that returns its result the same exception handling that answer_escapes gives one
// that answers through a resolver.
CommandResult run_guarded(const Dispatcher::Body& body, CommandCall& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure in command ") + std::string(call.name()));
  }
}

namespace {

unsigned runtime_threads(unsigned wanted) {
  if (wanted != 0) return wanted;
  // hardware_concurrency may return 0 when the count is unknown, and the floor of 4 covers that
  // too: 0 or 2 gives 4, 16 gives 16. An explicit request is used unchanged, even 1.
  return std::max(4u, std::thread::hardware_concurrency());
}

// Runs `work`; an exception escaping it answers the call with its text (an answer already
// given stays).
template <class Work>
void answer_escapes(const Resolver& resolver, std::string_view name, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    resolver.resolve(std::unexpected(std::string(e.what())));
  } catch (...) {
    resolver.resolve(std::unexpected("unknown failure in command " + std::string(name)));
  }
}

void run_deferred(const Dispatcher::DeferredBody& body, CommandCall& call,
                  const Resolver& resolver) {
  // The body gets its own copy of the resolver and may keep it to answer after returning. The call
  // is passed by reference and may be gone by then, so a late answer must not read from it.
  answer_escapes(resolver, call.name(), [&] { body(call, resolver); });
}

}  // namespace

Dispatcher::Dispatcher(DispatcherOptions options)
    : runtime_(runtime_threads(options.async_threads)) {}

Dispatcher::~Dispatcher() {
  // Workers must have ended before the members go, because posted tasks hold pointers into arms_.
  shutdown();
}

void Dispatcher::shutdown() {
  // Stopping comes first because join alone would wait for the queued work to run out. A task
  // already running is still waited for, so this must not be called from one of the pool's own
  // threads, which would wait for itself.
  runtime_.stop();
  runtime_.join();
}

// Shared end of the registration functions. The checks come before the single assignment, so a
// refused registration leaves the arms unchanged.
std::expected<void, std::string> Dispatcher::install(std::string_view name, DeferredBody body) {
  const auto index = find_command(name);
  if (!index)
    return std::unexpected("cannot register `" + std::string(name) + "`: no such command");
  if (command_table[*index].mode == CommandMode::inline_) {
    return std::unexpected("cannot register `" + std::string(name) +
                           "`: the dispatcher runs it itself; provide its service instead");
  }
  if (arms_[*index].body) {
    return std::unexpected("cannot register `" + std::string(name) + "` twice");
  }
  if (!body) return std::unexpected("cannot register `" + std::string(name) + "` without a body");
  arms_[*index].body = std::move(body);
  return {};
}

std::expected<void, std::string> Dispatcher::register_deferred(std::string_view name,
                                                               DeferredBody body) {
  return install(name, std::move(body));
}

std::expected<void, std::string> Dispatcher::register_spawning(std::string_view name,
                                                               SpawnedBody body) {
  // Checked here as well as in install: the lambda built below is never empty, so install could
  // not notice that the body inside it is. The other wrappers check for the same reason.
  if (!body) return std::unexpected("cannot register `" + std::string(name) + "` without a body");
  auto shared = std::make_shared<const SpawnedBody>(std::move(body));
  // The task shares the body and copies the name, because the call may be destroyed before the
  // task runs. For a command whose mode is async, this lambda itself runs on a worker and posts a
  // second task.
  return install(name, [this, shared](CommandCall& call, Resolver resolver) {
    // Detached: no handle is kept; until the task ends the call stays pending.
    asio::post(runtime_, [shared, name = std::string(call.name()), resolver = std::move(resolver)] {
      answer_escapes(resolver, name, [&] { resolver.resolve((*shared)()); });
    });
  });
}

std::expected<void, std::string> Dispatcher::register_command(std::string_view name, Body body) {
  if (!body) return std::unexpected("cannot register `" + std::string(name) + "` without a body");
  return install(name, [body = std::move(body)](CommandCall& call, Resolver resolver) {
    // The body's return value is the answer, so the call is settled by the time this lambda
    // returns.
    resolver.resolve(run_guarded(body, call));
  });
}

std::expected<void, std::string> Dispatcher::register_json(std::string_view name, JsonBody body) {
  if (!body) return std::unexpected("cannot register `" + std::string(name) + "` without a body");
  return register_command(name, [body = std::move(body)](CommandCall& call) -> CommandResult {
    auto value = body(call);
    if (!value) return std::unexpected(std::move(value.error()));
    // The conversion happens inside the body given to register_command, so an exception thrown by
    // it also becomes the call's error answer.
    return Answer::from_value(*value);
  });
}

std::expected<void, std::string> Dispatcher::register_bytes(std::string_view name, BytesBody body) {
  if (!body) return std::unexpected("cannot register `" + std::string(name) + "` without a body");
  return register_command(name, [body = std::move(body)](CommandCall& call) -> CommandResult {
    auto bytes = body(call);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The vector is moved into the answer, so a large body is not copied.
    return Answer::from_bytes(std::move(*bytes));
  });
}

std::vector<std::string_view> Dispatcher::waiting_commands() const {
  std::vector<std::string_view> waiting;
  for (std::size_t i = 0; i < command_count; ++i) {
    const auto& entry = command_table[i];
    // For inline commands this is false at first, since install refuses them an arm; the name
    // checks below then look at the matching service. An inline name without a branch here would
    // be listed as waiting, in line with the last return of run_inline.
    bool ready = static_cast<bool>(arms_[i].body);
    if (entry.mode == CommandMode::inline_) {
      const auto& s = inline_services_;
      if (entry.name == "acknowledge_realtime_output_readiness") {
        ready = static_cast<bool>(s.record_realtime_output_readiness);
      } else if (entry.name == "acknowledge_realtime_output_presentation_flush") {
        ready = static_cast<bool>(s.record_realtime_output_flush_result);
      } else if (entry.name == "reserve_timeline_audio_playback_source_lease") {
        ready = static_cast<bool>(s.reserve_timeline_audio_lease);
      } else if (entry.name == "product_analytics_set_activity_eligibility") {
        ready = static_cast<bool>(s.set_product_analytics_activity_eligibility);
      }
    }
    if (!ready) waiting.push_back(entry.name);
  }
  return waiting;
}

bool Dispatcher::dispatch_command(Invoke& invoke) {
  const auto index = find_command(invoke.name);
  // Nothing has been moved out of the invoke yet, so the caller still holds a usable resolver to
  // answer with.
  if (!index) return false;
  const CommandEntry& entry = command_table[*index];
  Resolver resolver = std::move(invoke.resolver);
  // Shared ownership lets an asynchronous task keep the call after this function has returned.
  // From here on the invoke's strings, payload and headers are moved from.
  auto call = std::make_shared<CommandCall>(std::move(invoke.name), std::move(invoke.window_label),
                                            std::move(invoke.payload), std::move(invoke.headers));
  switch (entry.mode) {
    case CommandMode::inline_:
      run_inline(*index, *call, resolver);
      return true;
    case CommandMode::sync:
      if (!arms_[*index].body) {
        resolver.resolve(std::unexpected(command_waiting_error(entry.name)));
      } else {
        run_deferred(arms_[*index].body, *call, resolver);
      }
      return true;
    case CommandMode::async:
      // Tested before posting, so a missing body is answered at once on the invoke thread.
      // Otherwise the task keeps a pointer to the arm's body, which is why an arm must stay
      // unchanged while tasks can run.
      if (!arms_[*index].body) {
        resolver.resolve(std::unexpected(command_waiting_error(entry.name)));
        return true;
      }
      // Detached: the dispatcher does not wait; the task answers when its body finishes.
      asio::post(runtime_,
                 [body = &arms_[*index].body, call = std::move(call),
                  resolver = std::move(resolver)]() { run_deferred(*body, *call, resolver); });
      return true;
  }
  return false;
}

// Reads arguments in the order declared; the first failure is the answer.
#define QV_ARG(var, expr)                                      \
  auto var = (expr);                                           \
  if (!var) {                                                  \
    resolver.resolve(std::unexpected(std::move(var.error()))); \
    return true;                                               \
  }

// Picks the wrapper by name and answers through the resolver; the return value is true on each
// path and the dispatcher ignores it.
bool Dispatcher::run_inline(std::size_t index, CommandCall& call, const Resolver& resolver) {
  const std::string_view name = command_table[index].name;
  const auto waiting = [&] {
    resolver.resolve(std::unexpected(command_waiting_error(name)));
    return true;
  };
  // A false from the service is still a successful answer, the JSON text false; only an error text
  // makes the call fail.
  const auto answer_bool = [&](std::expected<bool, std::string> r) {
    if (!r) {
      resolver.resolve(std::unexpected(std::move(r.error())));
    } else {
      resolver.resolve(Answer::from_json_text(*r ? "true" : "false"));
    }
    return true;
  };
  try {
    if (name == "acknowledge_realtime_output_readiness") {
      QV_ARG(activation, call.u64("activationGeneration"));
      QV_ARG(readiness, call.u64("readinessGeneration"));
      QV_ARG(document, call.text("documentGeneration"));
      QV_ARG(nonce, call.u64("transportNonce"));
      const auto& service = inline_services_.record_realtime_output_readiness;
      // The arguments are read before this test, so a malformed call gets its argument error even
      // when no service is installed.
      if (!service) return waiting();
      return answer_bool(
          service(RealtimeOutputReadiness{*activation, *readiness, std::move(*document), *nonce,
                                          std::string(call.window_label())}));
    }
    if (name == "acknowledge_realtime_output_presentation_flush") {
      QV_ARG(request_id, call.u64("requestId"));
      QV_ARG(session, call.u64("session"));
      QV_ARG(success, call.boolean("success"));
      // The error text may be absent, which gives an empty optional and not a failed call.
      QV_ARG(error, call.optional_text("error"));
      const auto& service = inline_services_.record_realtime_output_flush_result;
      if (!service) return waiting();
      return answer_bool(service(RealtimeOutputFlushResult{
          *request_id, *session, *success, std::move(*error), std::string(call.window_label())}));
    }
    if (name == "reserve_timeline_audio_playback_source_lease") {
      const auto& service = inline_services_.reserve_timeline_audio_lease;
      if (!service) return waiting();
      auto lease = service();
      if (!lease) {
        resolver.resolve(std::unexpected(std::move(lease.error())));
      } else {
        // The lease string goes through a JSON value so that it is quoted and escaped; passed as
        // raw text it would not be a JSON string.
        resolver.resolve(Answer::from_value(json::Value(std::move(*lease))));
      }
      return true;
    }
    if (name == "product_analytics_set_activity_eligibility") {
      const auto& service = inline_services_.set_product_analytics_activity_eligibility;
      // Here the service is tested before the arguments, so with no service installed even a
      // malformed call gets the waiting error.
      if (!service) return waiting();
      QV_ARG(eligible, call.boolean("eligible"));
      QV_ARG(token, call.text("configurationToken"));
      auto done = service(*eligible, *token);
      if (!done) {
        resolver.resolve(std::unexpected(std::move(done.error())));
      } else {
        resolver.resolve(Answer::null());
      }
      return true;
    }
  } catch (const std::exception& e) {
    // Covers exceptions from the argument readers and from the services. If an answer was already
    // given, this one is dropped.
    resolver.resolve(std::unexpected(std::string(e.what())));
    return true;
  }
  // Reached when the table marks a command inline but no branch above handles its name, so the
  // call is still answered.
  return waiting();
}

#undef QV_ARG

}  // namespace quorvane::shell
