#pragma once
// Shared by the window tests: starting GTK on a test X server, iterating the GTK main context
// until something happens, and running a script in a web view for its JSON-encoded result.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/xvfb_display.h"

namespace quorvane::host::testing {

// GTK on the tests' X server (one is started when there is none); false without a display.
inline bool start_gtk() {
  quorvane::testing::ensure_test_display();
  setenv("NO_AT_BRIDGE", "1", 1);
  return gtk_init_check(nullptr, nullptr);
}

// Iterates the default main context until `done()` or the timeout; whether `done()` came.
inline bool spin_until(const std::function<bool()>& done, unsigned timeout_ms) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

struct ScriptResult {
  bool done = false;
  std::string text;  // JSON-encoded result, or "script failed: ..." when it threw
};

// Starts an async script function in the view; the answer is filled in when it finishes (the
// caller iterates the main context until then). The finish callback holds the answer too, so
// a caller that stops waiting leaves the callback nothing dangling to write into: a script
// still running when its wait ran out finishes later, during some other iteration.
inline std::shared_ptr<ScriptResult> start_script(WebKitWebView* view, const std::string& body) {
  auto result = std::make_shared<ScriptResult>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer p) {
        const std::unique_ptr<std::shared_ptr<ScriptResult>> held(
            static_cast<std::shared_ptr<ScriptResult>*>(p));
        ScriptResult& r = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          r.text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          r.text = std::string("script failed: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        r.done = true;
      },
      new std::shared_ptr<ScriptResult>(result));
  return result;
}

// Runs an async script function in the view; its JSON-encoded result ("script failed: ..."
// when it throws), or none when it does not finish in time.
inline std::optional<std::string> run_script(WebKitWebView* view, const std::string& body,
                                             unsigned timeout_ms = 20000) {
  const auto r = start_script(view, body);
  if (!spin_until([&] { return r->done; }, timeout_ms)) return std::nullopt;
  return r->text;
}

}  // namespace quorvane::host::testing
