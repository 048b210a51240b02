#pragma once
// Small executables that stand in for an FFmpeg build with hardware encoders this machine
// lacks, a private scratch folder per test, and the set-up of an encoder test.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "animation/ffmpeg.h"
#include "logging/log.h"
#include "platform/temp_root.h"

namespace quorvane::animation::testing {

inline constexpr const char* kDebianFfmpeg = "/usr/bin/ffmpeg";
inline constexpr const char* kDebianFfprobe = "/usr/bin/ffprobe";

// Every event of the quorvane targets, as "level|target|message|field=value ...".
class LogCapture : public logging::Sink {
public:
  static std::shared_ptr<LogCapture> install() {
    auto sink = std::make_shared<LogCapture>();
    auto pipeline = std::make_shared<logging::Pipeline>();
    pipeline->sinks.push_back({*logging::Filter::parse("quorvane=debug"), sink});
    logging::install_pipeline(pipeline);
    return sink;
  }
  void write(const logging::Event& e) override {
    std::string line = std::string(logging::level_name(e.level)) + "|" + std::string(e.target) +
                       "|" + std::string(e.message) + "|";
    for (const auto& f : e.fields) line += std::string(f.name) + "=" + f.rendered() + " ";
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // Lines that contain every one of `parts`.
  std::vector<std::string> matching(std::initializer_list<std::string> parts) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (std::all_of(parts.begin(), parts.end(),
                      [&](const std::string& p) { return l.find(p) != std::string::npos; })) {
        out.push_back(l);
      }
    }
    return out;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ScratchDir {
public:
  ScratchDir() : path_(*platform::make_private_temp_dir("qv_export_test_")) {}
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // A shell script named `name` with `body` after the "#!/bin/sh" line, made executable.
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    auto p = path_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0700);
    return p;
  }

private:
  std::filesystem::path path_;
};

// A test of the encoder: its scratch folder, both software encoders offered, a cancel flag, a
// process slot and Debian's FFmpeg.
class EncoderTest : public ::testing::Test {
protected:
  ScratchDir dir;
  EncoderCapabilities caps{"libx264", "libx265", true, true};
  state::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  state::PidSlot slot = std::make_shared<state::FfmpegPidSlot>();
  std::optional<std::filesystem::path> ffmpeg = std::filesystem::path(kDebianFfmpeg);

  // A raw-pipe encoder of `c` for three frames, with this test's encoders, flag and slot.
  RawPipeEncoder raw(const AnimationExportConfig& c) const {
    RawPipeEncoder r;
    r.config = c;
    r.ffmpeg = ffmpeg;
    r.caps = caps;
    r.cancel = cancel;
    r.pid_slot = slot;
    r.total_frames = 3;
    return r;
  }
};

}  // namespace quorvane::animation::testing
