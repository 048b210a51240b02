// Running a piece of work on the GTK main thread and waiting for its result.
#pragma once

#include <glib.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace quorvane::host {

// Runs `work` on the thread that owns the default main context and returns its result: at
// once when called there, else after the main loop ran it. A main loop that does not run it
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
  g_main_context_invoke_full(
      ctx, G_PRIORITY_DEFAULT,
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
