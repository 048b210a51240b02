/*
 * Turns a channel message into a script call, runs it in the page on the main loop and blocks the
 * calling thread until the page's answer or the time limit. A shared Send record carries the
 * script one way and the result back through its promise, from the queued callback or from
 * `on_evaluated`.
 */
#include "host/gtk_window_channel.h"

#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include "host/gtk_main_call.h"
#include "host/gtk_window_controls.h"
#include "shell/response_records.h"

namespace quorvane::host {
namespace {

struct Send {
  WebViewOnMain view;
  std::string label;
  std::string script;
  std::promise<bool> delivered;
};
using SendRef = std::shared_ptr<Send>;

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SendRef> job(static_cast<SendRef*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A script error leaves `value` null, and a missing bridge function yields false; both count as
  // not delivered, as does a non-boolean result.
  const bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  (*job)->delivered.set_value(taken);
}

}  // namespace

std::expected<void, std::string> send_window_channel_message(const WebViewOnMain& view,
                                                             const shell::ChannelAddress& to,
                                                             std::string_view message_json) {
  const std::string gone = "the page of channel " + std::to_string(to.id) + " is gone";
  // Waiting here on the main thread would block the very loop that has to run the script, so the
  // call is refused at once.
  if (g_main_context_is_owner(g_main_context_default())) {
    return std::unexpected(std::string("channel messages cannot be sent from the window's thread"));
  }
  // Shared rather than on the stack: after a timeout this function returns, yet a late callback
  // may still read the script and set the promise.
  auto job = std::make_shared<Send>();
  job->view = view;
  job->label = to.window_label;
  // JSON texts are script expressions, so the page id and the message go in as they are.
  std::string page;
  shell::append_json_string(page, to.page);
  job->script = "window.__quorvaneChannelDeliver ? window.__quorvaneChannelDeliver(" + page +
                "," + std::to_string(to.id) + "," +
                std::string(message_json.empty() ? std::string_view("null") : message_json) +
                ") === true : false";
  auto delivered = job->delivered.get_future();
  invoke_on_main(
      g_main_context_default(),
      [](gpointer data) -> gboolean {
        const SendRef& job = *static_cast<SendRef*>(data);
        WebKitWebView* web_view = job->view ? job->view(job->label) : nullptr;
        if (web_view == nullptr) {
          job->delivered.set_value(false);
          return G_SOURCE_REMOVE;
        }
        // Evaluation finishes after this callback has returned and its own reference may be
        // deleted, so `on_evaluated` gets a separate one to free.
        webkit_web_view_evaluate_javascript(web_view, job->script.c_str(),
                                            static_cast<gssize>(job->script.size()), nullptr,
                                            nullptr, nullptr, on_evaluated, new SendRef(job));
        return G_SOURCE_REMOVE;
      },
      new SendRef(job), [](gpointer data) { delete static_cast<SendRef*>(data); });
  if (delivered.wait_for(kMainThreadCallBound) != std::future_status::ready) {
    return std::unexpected(std::string("the window did not answer in time"));
  }
  if (!delivered.get()) return std::unexpected(gone);
  return {};
}

}  // namespace quorvane::host
