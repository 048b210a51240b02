/*
 * Drops the source image in two stages: the live runs are superseded as the command arrives, then
 * a blocking-pool task waits for them, finalises them and clears the image and the video sources.
 * Other areas plug in through two process-wide registries, each with its own mutex, whose
 * callbacks are copied under the lock and called after its release.
 */
#include "commands/image_state_commands.h"

#include <mutex>
#include <vector>

#include "live/blocking_tasks.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands {
namespace {

struct Clearers {
  std::mutex mutex;
  std::vector<VideoSourceClearer> list;
};

Clearers& clearers() {
  static Clearers c;
  return c;
}

struct LiveRuns {
  std::mutex mutex;
  LiveRunSupersede supersede;
};

LiveRuns& live_runs() {
  static LiveRuns runs;
  return runs;
}

LiveRunDrain supersede_live_runs() {
  LiveRunSupersede supersede;
  {
    auto& runs = live_runs();
    std::lock_guard lock(runs.mutex);
    supersede = runs.supersede;
  }
  // Calling an empty std::function would throw. The empty drain returned instead has no latches
  // and no finalisation.
  if (!supersede) return {};
  return supersede();
}

}  // namespace

void add_video_source_clearer(VideoSourceClearer clearer) {
  auto& c = clearers();
  std::lock_guard lock(c.mutex);
  c.list.push_back(std::move(clearer));
}

void set_source_change_live_runs(LiveRunSupersede supersede) {
  auto& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  runs.supersede = std::move(supersede);
}

void clear_image_state(image::ImageStateManager& images) {
  images.clear();
  std::vector<VideoSourceClearer> list;
  {
    auto& c = clearers();
    std::lock_guard lock(c.mutex);
    // Running a copy unlocked lets a clearer call `add_video_source_clearer` without deadlock;
    // what it adds first runs at the next clear.
    list = c.list;
  }
  for (auto& clear : list) clear();
}

void register_image_state_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images) {
  (void)dispatcher.register_deferred(
      "clear_image_state", [&images](shell::CommandCall&, shell::Resolver resolver) {
        // `drain` is initialised while the task is being built, so the runs are superseded before
        // the pool gets it.
        shell::answer_from_blocking_pool(
            std::move(resolver), std::string(live::kSourceChangeDrainFailed),
            [&images, drain = supersede_live_runs()]() mutable -> shell::CommandResult {
              (void)live::wait_presentation_latches(std::move(drain.latches), 0);
              if (drain.finalize) {
                if (auto finalized = drain.finalize(); !finalized) {
                  return std::unexpected(std::move(finalized.error()));
                }
              }
              clear_image_state(images);
              return shell::Answer::from_value(json::Value());
            });
      });
}

}  // namespace quorvane::commands
