// Admission of every front-end call: the Canvas Output allow-list, then the dispatcher, then
// "Command NAME not found" for a name in no arm.
//
// The hosts admit a call only from the app's own origin and bind the window label to the
// caller's session, so the label an invoke carries is the host's, never the page's claim.
#pragma once

#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

#include "shell/dispatcher.h"

namespace quorvane::shell {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view canvas_output_window_label = "realtime-output";

// True when the Canvas Output window may call `name` (exact byte comparison).
bool canvas_output_may_invoke(std::string_view name) noexcept;

// "canvas output window is not allowed to invoke NAME".
std::string canvas_output_refusal(std::string_view name);
// "Command NAME not found".
std::string command_not_found(std::string_view name);

// First stage: refuses a call of the Canvas Output window outside the allow-list (answering
// it and returning true), else hands the invoke to the dispatcher and returns its flag.
bool enforce_canvas_output_allowlist(Invoke& invoke, Dispatcher& dispatcher);

// The whole chain on the calling thread: admission, dispatch, and "Command NAME not found"
// answered for a name in no arm. Returns the chain's flag.
bool invoke_handler(Invoke& invoke, Dispatcher& dispatcher);

// The invoke handler as the hosts reach it. Calls come in from the hosts on any thread; they are
// handled one at a time, in arrival order, on the handler's own invoke thread.
class InvokeRouter {
public:
  explicit InvokeRouter(Dispatcher& dispatcher);
  ~InvokeRouter();
  InvokeRouter(const InvokeRouter&) = delete;
  InvokeRouter& operator=(const InvokeRouter&) = delete;

  // Queues the invoke for the invoke thread; it is answered through its resolver.
  void submit(Invoke invoke);
  // Runs the whole chain on the calling thread; an unknown name is answered
  // "Command NAME not found". Returns the chain's flag.
  bool handle(Invoke invoke);
  // Stops taking calls and waits for the invoke thread.
  void shutdown();

  Dispatcher& dispatcher() { return dispatcher_; }

private:
  Dispatcher& dispatcher_;
  asio::thread_pool invoke_thread_{1};
};

}  // namespace quorvane::shell
