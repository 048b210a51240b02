#include "platform/hardware_video_decoding.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace quorvane::platform {

namespace {

bool probe_device(const std::filesystem::path& ffmpeg, std::string_view accel) {
  // The device is opened while the options are read; the one generated frame after it only
  // gives FFmpeg the input and output it insists on.
  std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner",    "-loglevel",
                                   "error",         "-init_hw_device", std::string(accel)};
  for (const char* arg :
       {"-f", "lavfi", "-i", "nullsrc=s=16x16:d=1", "-frames:v", "1", "-f", "null", "-"}) {
    argv.emplace_back(arg);
  }
  SpawnOptions options;
  options.search_path = false;
  auto run = run_process(argv, {}, std::chrono::seconds(10), options);
  return run && !run->timed_out && run->exit_status.code == 0;
}

}  // namespace

bool hardware_video_decoding_usable(const std::filesystem::path& ffmpeg, std::string_view accel) {
  static std::mutex mutex;
  static std::map<std::pair<std::filesystem::path, std::string>, bool> answers;
  std::lock_guard lock(mutex);
  auto key = std::make_pair(ffmpeg, std::string(accel));
  if (auto it = answers.find(key); it != answers.end()) return it->second;
  const bool usable = probe_device(ffmpeg, accel);
  answers.emplace(std::move(key), usable);
  return usable;
}

}  // namespace quorvane::platform
