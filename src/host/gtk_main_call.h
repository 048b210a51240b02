// Running a piece of work on the GTK main thread and waiting for its result.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace quorvane::host {

// Runs `fn(data)` (again while it answers G_SOURCE_CONTINUE) on the GTK main thread, the
// process's first thread, then `destroy(data)`: at once when called on the thread that owns
// `ctx`, or on the main thread while no loop holds `ctx`; else from an idle source the loop
// of `ctx` dispatches. Unlike g_main_context_invoke_full, a call from another thread never
// runs `fn` itself: that one runs it on the calling thread whenever no loop holds the context
// at that moment (between two iterations of a loop, before the main loop starts or after it
// ends), which puts GTK and WebKit calls on a thread that must not make them.
inline void invoke_on_main(GMainContext* ctx, GSourceFunc fn, gpointer data,
                           GDestroyNotify destroy) {
  const bool owner = g_main_context_is_owner(ctx);
  if (owner || (::gettid() == ::getpid() && g_main_context_acquire(ctx))) {
    while (fn(data) != G_SOURCE_REMOVE) {
    }
    if (!owner) g_main_context_release(ctx);
    if (destroy != nullptr) destroy(data);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, destroy);
  g_source_attach(source, ctx);
  g_source_unref(source);
}

// Runs `work` on the GTK main thread (see `invoke_on_main`) and returns its result: at once
// when called there, else after the main loop ran it. A main loop that does not run it
// within `bound` answers an error (the work may still run later; it must own what it uses).
template <class T>
std::expected<T, std::string> call_on_main(std::function<std::expected<T, std::string>()> work,
                                           std::chrono::milliseconds bound) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) return work();
  struct Job {
    std::function<std::expected<T, std::string>()> work;
    std::promise<std::expected<T, std::string>> done;
  };
  auto* job = new std::shared_ptr<Job>(std::make_shared<Job>());
  (*job)->work = std::move(work);
  auto future = (*job)->done.get_future();
  invoke_on_main(
      ctx,
      [](gpointer data) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(data);
        j->done.set_value(j->work());
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  if (future.wait_for(bound) != std::future_status::ready) {
    return std::unexpected(std::string("the window did not answer in time"));
  }
  return future.get();
}

}  // namespace quorvane::host
