// Stand-ins for the tests of the presenter thread and its job interface: a window surface
// whose answers the test sets, and a surface presenter whose calls are scripted and recorded.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output_presenter/presenter.h"

namespace quorvane::output_presenter::testing {

// Lets a test drive the presenter thread with no real window and, through the scripted parts, with
// no GPU. A Script holds the replaceable answers and the call log; scripted_factory wraps it in a
// ScriptedOps that notes a call before asking for its answer, so calls that fail or throw are in
// the log too. The test and the presenter thread share these objects, so logs and surface state
// sit behind a mutex or an atomic. A test either starts the thread with that factory, or fills a
// ready_record with work first and hands it to a BodyThread.
class StandInSurface : public PresentSurface {
 public:
  std::string label() const override { return "main"; }
  bool is_live() const override { return live.load(); }
  std::pair<uint32_t, uint32_t> client_size() const override {
    std::lock_guard lock(mutex);
    return size;
  }
  SurfaceCapabilities capabilities() const override {
    std::lock_guard lock(mutex);
    return caps;
  }
  SurfaceAcquisition acquire() override {
    std::lock_guard lock(mutex);
    // Checked before the scripted answers, so once a loss is marked the surface keeps answering
    // lost and the entries in `acquisitions` stay unused.
    if (device_loss_marks > 0) return SurfaceAcquisition::lost;  // as the GTK surface answers
    if (acquisitions.empty()) return SurfaceAcquisition::success;
    auto answer = acquisitions.front();
    acquisitions.erase(acquisitions.begin());
    return answer;
  }
  void present(PresentedImage image) override {
    std::lock_guard lock(mutex);
    presented.push_back(std::move(image));
  }
  void clear() override {
    std::lock_guard lock(mutex);
    ++clears;
  }
  void mark_device_lost() override {
    std::lock_guard lock(mutex);
    ++device_loss_marks;
  }

  // Atomic, so a test can flip it without taking the mutex while the presenter thread reads it.
  std::atomic<bool> live{true};
  // Mutable because the const getters lock it as well.
  mutable std::mutex mutex;
  std::pair<uint32_t, uint32_t> size{640, 360};
  SurfaceCapabilities caps{{SurfaceFormat::bgra8_unorm, SurfaceFormat::rgba8_unorm},
                           {SurfacePresentMode::mailbox},
                           {SurfaceAlphaMode::opaque}};
  std::vector<SurfaceAcquisition> acquisitions;  // answered in order, then success
  std::vector<PresentedImage> presented;
  int clears = 0;
  int device_loss_marks = 0;
};

// What the stand-in surface presenter does; every call is appended to `calls`.
struct Script {
  // Guards `calls` alone. The functions and `limits` are read without it, so a test sets them
  // before the presenter thread starts.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::function<std::expected<PresentResult, std::string>(const PresentFrameHeader&)> present =
      [](const PresentFrameHeader&) -> std::expected<PresentResult, std::string> {
    return PresentResult{true, Clock::now(), {}};
  };
  std::function<std::expected<void, std::string>()> clear = [] {
    return std::expected<void, std::string>{};
  };
  std::function<std::expected<ViewportApplication, std::string>(const EditorViewport&, bool)>
      viewport = [](const EditorViewport&, bool) {
        return std::expected<ViewportApplication, std::string>{ViewportApplication{}};
      };
  // The idle poll of the host's size (not noted in the calls: it runs every idle turn).
  std::function<std::expected<bool, std::string>()> poll = [] {
    return std::expected<bool, std::string>{false};
  };
  // One GiB and 16384, the same two numbers ready_record puts into its record.
  DeviceLimits limits{uint64_t{1} << 30, 16384};

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class ScriptedOps : public SurfacePresenterOps {
 public:
  // Shares ownership of the script, so the test can still read the log after the thread has
  // destroyed this object.
  explicit ScriptedOps(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // The hand-off and the payload are ignored; sequence 6 leaves the entry "present 6".
  std::expected<PresentResult, std::string> present_frame_job(const PresentFrameHeader& header,
                                                              std::optional<uint64_t>,
                                                              const PresentPayload&) override {
    script_->note("present " + std::to_string(header.sequence));
    return script_->present(header);
  }
  std::expected<void, std::string> clear_presenter() override {
    script_->note("clear");
    return script_->clear();
  }
  // Not scriptable: each resize succeeds and reports true, and a 30 by 20 request leaves "resize
  // 30x20".
  std::expected<bool, std::string> resize_presenter(uint32_t width, uint32_t height) override {
    script_->note("resize " + std::to_string(width) + "x" + std::to_string(height));
    return true;
  }
  std::expected<bool, std::string> poll_presenter_host_size() override { return script_->poll(); }
  std::expected<ViewportApplication, std::string> apply_editor_viewport(
      const EditorViewport& viewport, bool redraw) override {
    script_->note("viewport " + std::to_string(viewport.handoff));
    return script_->viewport(viewport, redraw);
  }
  DeviceLimits presenter_device_limits() const override { return script_->limits; }

 private:
  std::shared_ptr<Script> script_;
};

inline SurfacePresenterFactory scripted_factory(std::shared_ptr<Script> script) {
  return [script](const PresenterRecord&)
             -> std::expected<std::unique_ptr<SurfacePresenterOps>, std::string> {
    return std::make_unique<ScriptedOps>(script);
  };
}

// Completions in delivery order.
struct CompletionLog {
  std::mutex mutex;
  std::vector<PresentJobCompletion> entries;
  // The callback keeps a plain pointer to this log, so the log must stay in place until the
  // presenter thread has ended.
  PresentCompletionCallback callback() {
    return [this](const PresentJobCompletion& completion) {
      std::lock_guard lock(mutex);
      entries.push_back(completion);
    };
  }
  std::vector<PresentJobCompletion> all() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

inline constexpr uint64_t kActivation = 11;
inline constexpr uint64_t kSession = 22;

// A record as the thread leaves it after a ready start-up, for tests without a thread.
inline std::shared_ptr<PresenterRecord> ready_record(PresentSurface* host, bool editor,
                                                     PresentCompletionCallback callback = {}) {
  // The ids are those frame_header writes into its frames, so the two can be used together.
  auto record = std::make_shared<PresenterRecord>(kActivation, kSession, editor, host,
                                                  std::chrono::seconds(10), 1, 1,
                                                  std::move(callback));
  // Set without the record's mutex: no other thread has the record yet.
  record->startup = StartupStatus::ready;
  record->device_frame_limit = uint64_t{1} << 30;
  record->texture_dimension_limit = 16384;
  return record;
}

inline PresentFrameHeader frame_header(uint64_t sequence, uint32_t width = 1, uint32_t height = 1) {
  PresentFrameHeader header;
  header.epoch = 1;
  header.activation = kActivation;
  header.session = kSession;
  header.sequence = sequence;
  header.width = width;
  header.height = height;
  return header;
}

inline PresentPayload byte_frame(uint32_t width = 1, uint32_t height = 1) {
  // Four bytes a pixel. Widening the width to size_t first keeps the product out of 32-bit
  // arithmetic.
  return std::vector<uint8_t>(size_t{width} * height * 4, 0x80);
}

// Runs the thread body on a thread of the test's, over a record the test prepared.
class BodyThread {
 public:
  // Both arguments are captured by value, so the body holds its own reference to the record.
  BodyThread(std::shared_ptr<PresenterRecord> record, SurfacePresenterFactory factory)
      : thread_([record, factory] { windows_output_presenter_main(record, factory); }) {}
  // Blocks until the body returns, so the record must be closed before this object leaves its
  // scope. After an explicit join the thread is no longer joinable and nothing happens.
  ~BodyThread() {
    if (thread_.joinable()) thread_.join();
  }
  void join() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace quorvane::output_presenter::testing
