/*
 * Answers the framework commands that pages send and leaves other invokes to the product's own
 * sink. route_invokes offers an invoke to FrameworkPlugins::handle, which hands a matching one to
 * call. There the authority must admit it before its name is split into module and command and the
 * fitting run method does the work through the hooks in options_. The result goes back through the
 * invoke's resolver. An empty error string is a signal between the run methods and call: the
 * command is not offered, and call puts a message naming it in its place.
 */
#include "host/framework_plugins.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "appconfig/app_config.h"
#include "appconfig/opener_scope.h"
#include "platform/file_browser.h"

namespace quorvane::host {
namespace {

using json::Value;

shell::CommandResult answer(const Value& value) {
  return shell::Answer::from_value(value);
}

std::string not_available(std::string_view key) {
  return "Command " + std::string(key) + " is not available in this build";
}

Value size_of(std::int32_t width, std::int32_t height) {
  return Value{{"width", width}, {"height", height}};
}

Value position_of(std::int32_t x, std::int32_t y) {
  return Value{{"x", x}, {"y", y}};
}

// The log folder's name as the log directory command reports it to the page: JSON text, in
// which what is not UTF-8 reads as U+FFFD.
std::string log_folder_as_reported(const std::filesystem::path& folder) {
  // `replace` keeps dump from throwing on bytes that are not UTF-8, and parsing its output takes
  // the quotes and escapes off again. A name made of "log" and a stray byte 0xE9 comes back as
  // "log" and U+FFFD.
  const Value text =
      Value::parse(Value(folder.string()).dump(-1, ' ', false, Value::error_handler_t::replace));
  return text.get<std::string>();
}

}  // namespace

std::string window_not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

std::expected<void, std::string> launch_with_xdg_open(const std::string& target) {
  return platform::open_with_xdg_open(target);
}

// Only the launcher and the log folder get defaults. Without windows, dialogs or emit the commands
// that need them are answered with errors, while the authority is used unchecked and must be set.
FrameworkPlugins::FrameworkPlugins(FrameworkPluginsOptions options) : options_(std::move(options)) {
  if (!options_.launcher) options_.launcher = launch_with_xdg_open;
  if (!options_.log_folder) options_.log_folder = [] { return appconfig::app_log_folder(); };
}

bool FrameworkPlugins::is_framework_command(std::string_view name) {
  return name.starts_with(kFrameworkCommandPrefix);
}

// Returns false before touching the invoke, so the caller can still pass it on. Once the prefix
// matches, the command belongs here: the resolver gets the result, errors included, and the answer
// is true even for an unknown command.
bool FrameworkPlugins::handle(shell::Invoke& invoke) {
  if (!is_framework_command(invoke.name)) return false;
  // A payload that is not text counts as empty arguments.
  const auto* args = std::get_if<std::string>(&invoke.payload);
  invoke.resolver.resolve(call(invoke.name, invoke.window_label, args ? *args : std::string()));
  return true;
}

shell::CommandResult FrameworkPlugins::call(std::string_view key, std::string_view window_label,
                                            std::string_view args_json) {
  // The hosts admit calls only from pages they served themselves.
  auto admitted = options_.authority->check(key, window_label, window_label,
                                            appconfig::CallOrigin{.local = true, .url = {}});
  if (!admitted) return std::unexpected(std::move(admitted.error()));

  // The key must start with the prefix, as handle has made sure: substr cuts by length alone. With
  // "dialog|open" left over, the module is "dialog" and the command "open"; without a bar the
  // command is refused as not available.
  const std::string_view rest = key.substr(kFrameworkCommandPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::unexpected(not_available(key));
  const std::string_view module = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);
  shell::CommandCall call{std::string(command), std::string(window_label), std::string(args_json)};
  // Exceptions thrown while a command runs, by JSON access for example, become its error text, so
  // the page still gets an answer.
  try {
    // Starts as the refusal, so an unknown module or an unknown "app" command needs no branch of
    // its own.
    shell::CommandResult result = std::unexpected(not_available(key));
    if (module == "window") {
      result = run_window(command, call);
    } else if (module == "opener") {
      result = run_opener(command, call, *admitted);
    } else if (module == "event") {
      result = run_event(command, call);
    } else if (module == "dialog") {
      result = run_dialog(command, call);
    } else if (module == "app") {
      if (command == "version") result = answer(Value(appconfig::kVersion));
      if (command == "name") result = answer(Value(appconfig::kProductName));
      if (command == "identifier") result = answer(Value(appconfig::kIdentifier));
    }
    // Turns the empty error of a run method into the message with the full key; other errors pass
    // unchanged.
    if (!result && result.error().empty()) return std::unexpected(not_available(key));
    return result;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Tries the command as an action first, then as a question about the window. Both work on the
// window named by "label", or on the calling window when no label is given.
shell::CommandResult FrameworkPlugins::run_window(std::string_view command,
                                                  shell::CommandCall& call) {
  auto target = call.optional_text("label");
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string label = target->value_or(std::string(call.window_label()));
  // Without window controls there is no window to find, so even an unknown command gets this
  // error.
  if (!options_.windows) return std::unexpected(window_not_found(label));

  struct Action {
    std::string_view name;
    WindowAction action;
  };
  static constexpr Action actions[] = {
      {"minimize", WindowAction::minimize},
      {"maximize", WindowAction::maximize},
      {"unmaximize", WindowAction::unmaximize},
      {"toggle_maximize", WindowAction::toggle_maximize},
      {"internal_toggle_maximize", WindowAction::toggle_maximize},
      {"close", WindowAction::close},
      {"start_dragging", WindowAction::start_dragging},
      {"center", WindowAction::center},
      {"set_fullscreen", WindowAction::set_fullscreen},
  };
  for (const auto& a : actions) {
    if (a.name != command) continue;
    WindowRequest request{.action = a.action};
    // The one action with an argument. A missing or mistyped "value" ends the call before the
    // window is touched.
    if (a.action == WindowAction::set_fullscreen) {
      auto value = call.boolean("value");
      if (!value) return std::unexpected(std::move(value.error()));
      request.flag = *value;
    }
    if (auto done = options_.windows->apply(label, request); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return shell::Answer::null();
  }

  // The facts are fetched before the command name is known to be valid, so with a wrong label an
  // unknown command reports the label's error, not its own.
  auto facts = options_.windows->facts(label);
  if (!facts) return std::unexpected(std::move(facts.error()));
  const WindowFacts& f = *facts;
  if (command == "is_maximized") return answer(f.maximized);
  if (command == "is_fullscreen") return answer(f.fullscreen);
  if (command == "is_minimized") return answer(f.minimized);
  if (command == "is_focused") return answer(f.focused);
  if (command == "is_visible") return answer(f.visible);
  // Both questions share one fact: a window counts as maximizable exactly when it is resizable.
  if (command == "is_resizable" || command == "is_maximizable") return answer(f.resizable);
  // Fixed answers, given only after the facts call has confirmed the window.
  if (command == "is_minimizable" || command == "is_closable" || command == "is_enabled") {
    return answer(true);
  }
  if (command == "is_decorated") return answer(f.decorated);
  if (command == "is_always_on_top") return answer(f.always_on_top);
  if (command == "title") return answer(Value(f.title));
  if (command == "scale_factor") return answer(f.scale_factor);
  if (command == "inner_size") return answer(size_of(f.inner_width, f.inner_height));
  if (command == "outer_size") return answer(size_of(f.outer_width, f.outer_height));
  if (command == "inner_position") return answer(position_of(f.inner_x, f.inner_y));
  if (command == "outer_position") return answer(position_of(f.outer_x, f.outer_y));
  return std::unexpected(std::string());  // not offered: the caller names the command
}

// Opens a URL or a path with the launcher once the scope in `admitted` allows it. The checks come
// first and the launch last, so a refused call starts nothing. Refusals quote the page's own text
// in *target, even where `open` has been swapped for the real folder.
shell::CommandResult FrameworkPlugins::run_opener(std::string_view command,
                                                  shell::CommandCall& call,
                                                  const appconfig::AdmittedCall& admitted) {
  const bool is_url = command == "open_url";
  if (!is_url && command != "open_path") return std::unexpected(std::string());
  auto target = call.text(is_url ? "url" : "path");
  if (!target) return std::unexpected(std::move(target.error()));
  // Naming the program to open with is never honoured: the page could start any program.
  auto with = call.optional_text("with");
  if (!with) return std::unexpected(std::move(with.error()));
  if (*with) {
    return std::unexpected((is_url ? "Not allowed to open url " : "Not allowed to open path ") +
                           *target + " with " + **with);
  }
  std::string open = *target;
  if (is_url) {
    if (auto ok = appconfig::check_open_url(admitted, *target); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  } else {
    auto folder = options_.log_folder();
    // With no log folder to check against, paths are refused altogether; URLs do not need it.
    if (!folder) return std::unexpected("Not allowed to open path " + *target);
    // A log folder whose name is not UTF-8 reaches the page only as the log directory command
    // reports it; that text stands for the folder itself.
    if (open != folder->string() && open == log_folder_as_reported(*folder)) {
      open = folder->string();
    }
    // Runs on the text after the swap above, so the path checked is the path launched. The error
    // of the check is dropped for a uniform refusal.
    if (auto ok = appconfig::check_open_path(admitted, open, *folder); !ok) {
      return std::unexpected("Not allowed to open path " + *target);
    }
    // The desktop's opener runs detached and its outcome is never heard: a folder or file
    // that is not there is refused here, or the page would be told it opened.
    std::error_code ec;
    // The error_code overload does not throw. A plainly missing file leaves ec clear and gets the
    // fixed text, while a failed lookup, such as a folder that may not be searched, gives the
    // system's message.
    if (!std::filesystem::exists(open, ec)) {
      return std::unexpected("cannot open " + *target + ": " +
                             (ec ? ec.message() : std::string("no such file or folder")));
    }
  }
  if (auto launched = options_.launcher(open); !launched) {
    return std::unexpected(std::move(launched.error()));
  }
  return shell::Answer::null();
}

shell::CommandResult FrameworkPlugins::run_event(std::string_view command,
                                                 shell::CommandCall& call) {
  // The pages receive events through the host's own channel; listening is bookkeeping.
  if (command == "listen") {
    auto event = call.text("event");
    if (!event) return std::unexpected(std::move(event.error()));
    // fetch_add returns the count before the increment, so successive calls get consecutive ids.
    // The event name is required but not stored.
    return answer(next_listener_.fetch_add(1));
  }
  if (command == "unlisten") return shell::Answer::null();
  // Without an emit hook, both commands fall through to the not offered signal at the end.
  if ((command == "emit" || command == "emit_to") && options_.emit) {
    auto event = call.text("event");
    if (!event) return std::unexpected(std::move(event.error()));
    auto payload = call.optional_value("payload");
    if (!payload) return std::unexpected(std::move(payload.error()));
    // Stays empty for a plain "emit", which names no window; the hook receives it as it is.
    std::string label;
    if (command == "emit_to") {
      auto to = call.value("target");
      if (!to) return std::unexpected(std::move(to.error()));
      // The target may be a bare label or an object: "main" and {"label": "main"} both give
      // "main". Another shape is an argument error, and nothing is emitted.
      if (to->is_string()) {
        label = to->get<std::string>();
      } else if (to->is_object() && to->contains("label") && (*to)["label"].is_string()) {
        label = (*to)["label"].get<std::string>();
      } else {
        return std::unexpected(call.args_error("target", "expected a window label"));
      }
    }
    // The hook takes the payload as JSON text, and a missing one is sent as "null".
    options_.emit(*event, payload->value_or(Value()).dump(), label);
    return shell::Answer::null();
  }
  return std::unexpected(std::string());
}

// Checks the options before showing a dialog, so a malformed call never opens one. A cancelled
// dialog is a successful answer holding null, not an error; errors are kept for bad options or a
// dialog that failed.
shell::CommandResult FrameworkPlugins::run_dialog(std::string_view command,
                                                  shell::CommandCall& call) {
  if (!options_.dialogs || (command != "open" && command != "save")) {
    return std::unexpected(std::string());
  }
  auto options = call.member("options");
  if (!options) return std::unexpected(std::move(options.error()));
  const auto kind = command == "open" ? DialogRequest::Kind::open : DialogRequest::Kind::save;
  auto request = dialog_request(kind, *options);
  if (!request) return std::unexpected(std::move(request.error()));
  auto chosen = options_.dialogs->show(call.window_label(), *request);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return answer(*chosen);
}

// The returned sink shares ownership of the plugins, which therefore live as long as the sink or a
// copy of it does.
InvokeSink route_invokes(std::shared_ptr<FrameworkPlugins> plugins, InvokeSink product) {
  return [plugins = std::move(plugins), product = std::move(product)](shell::Invoke invoke) {
    // handle takes the invoke by reference and leaves it whole when it returns false; only then is
    // it moved to the product.
    if (!plugins->handle(invoke)) product(std::move(invoke));
  };
}

BrowserWindowControls::BrowserWindowControls(
    std::function<bool(std::string_view label)> window_exists)
    : exists_(std::move(window_exists)) {}

// Reports the same facts for an existing window whatever its real state: focused, a fixed title,
// and otherwise the defaults of WindowFacts.
std::expected<WindowFacts, std::string> BrowserWindowControls::facts(std::string_view label) {
  if (!exists_(label)) return std::unexpected(window_not_found(label));
  WindowFacts f;
  f.focused = true;
  f.title = "quorvane";
  return f;
}

// Only the label is checked. For an existing window the request is accepted without effect, so
// facts answers the same before and after.
std::expected<void, std::string> BrowserWindowControls::apply(std::string_view label,
                                                              const WindowRequest&) {
  if (!exists_(label)) return std::unexpected(window_not_found(label));
  return {};
}

}  // namespace quorvane::host
