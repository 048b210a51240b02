#pragma once
// What the smart-mask features keep between calls, and how a model run meets cancellation.
//
// Three managed states, one instance each for the life of the process:
//   - `SmartMaskRuntime`: the matte session lock around the one loaded whole-image matte
//     session;
//   - `SmartMaskSamRuntime`: the session lock around the loaded prompt-segmentation encoder
//     and decoder pair, and, under a lock of its own, the one cached image embedding;
//   - `SmartMaskCancellations`: request id -> shared cancellation entry.
//
// Cancellation: a command with a request id registers an entry before its worker starts and
// removes it when the worker has finished (only its own entry: a later request registered
// under the same id stays registered and cancellable). A cancel removes the entry, sets its flag and
// terminates the run options attached to it, so a run in progress stops inside ONNX Runtime;
// every check that finds the flag fails with `kSmartMaskCancelledText`. Session locks are
// taken by polling (`lock_runtime_cancellable`), so a waiting request gives up when it is
// cancelled.
//
// Sessions: `build_smart_mask_session` builds one session from a model file with the fixed
// options (basic graph optimisation, sequential, at most two intra-op threads, one inter-op
// thread, no spinning, the CPU provider without its memory arena). The accelerator switch
// `QUORVANE_SMART_MASK_ACCELERATORS` names "directml" first in the provider list; this build
// has no DirectML provider, so such a session is built on the CPU alone (its registration is
// logged and skipped).
//
// This library sits below the effects: the render-time smart mask uses it too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "base/poisonable.h"

namespace quorvane::smart_mask {

inline constexpr std::string_view kSmartMaskLogTarget = "quorvane::smart_mask";
inline constexpr std::string_view kSmartMaskCancelledText = "SMART_MASK_CANCELLED:request cancelled";
inline constexpr std::string_view kAcceleratorsVariable = "QUORVANE_SMART_MASK_ACCELERATORS";
// How long a request waits between two tries of a busy session lock.
inline constexpr int kSessionLockPollMs = 50;

using SharedRunOptions = std::shared_ptr<Ort::RunOptions>;

// ONNX Runtime's one environment of the process (logging to the runtime's default sink,
// warnings up), made on first use and kept until exit; every session of the program is made
// in it.
Ort::Env& smart_mask_env();

struct SmartMaskCancellationEntry {
  std::atomic<bool> cancelled{false};
  std::mutex run_mutex;           // guards `attached_run`
  SharedRunOptions attached_run;  // the run options of the request's latest run
};
using SharedCancellationEntry = std::shared_ptr<SmartMaskCancellationEntry>;

// Empty (the request carried no id), or the entry with the id it was registered under.
struct SmartMaskCancellationRegistration {
  SharedCancellationEntry entry;
  std::uint64_t request_id = 0;
  bool empty() const { return entry == nullptr; }
};

class SmartMaskCancellations {
public:
  SmartMaskCancellationRegistration register_request(std::optional<std::uint64_t> request_id);
  // Removes the registration's own entry; an entry registered later under the same id (or
  // none) is left as it is.
  void unregister_request(const SmartMaskCancellationRegistration& registration);
  // Removes the entry of the id; with one, flags it, terminates its attached run and answers
  // true. No entry: false, nothing changes.
  bool cancel(std::uint64_t request_id);
  bool contains(std::uint64_t request_id) const;
  // The entry registered under the id now, if any.
  SharedCancellationEntry entry_of(std::uint64_t request_id) const;

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, SharedCancellationEntry> entries_;
};

SmartMaskCancellationRegistration register_smart_mask_cancellation(
    SmartMaskCancellations& registry, std::optional<std::uint64_t> request_id);
void unregister_smart_mask_cancellation(SmartMaskCancellations& registry,
                                        const SmartMaskCancellationRegistration& registration);
bool cancel_smart_mask_request(SmartMaskCancellations& registry, std::uint64_t request_id);

// A request without an entry is never cancelled.
bool smart_mask_cancelled(const SmartMaskCancellationEntry* entry);
// Fails with `kSmartMaskCancelledText` when the entry is cancelled.
std::expected<void, std::string> check_smart_mask_cancellation(
    const SmartMaskCancellationEntry* entry);
// Attaches the run options of a new run (or terminates them at once when the entry is
// already cancelled); a cancel that comes in while attaching terminates them as well.
void attach_run_options(SmartMaskCancellationEntry& entry, const SharedRunOptions& run_options);

// --- Sessions -------------------------------------------------------------------------------

bool smart_mask_accelerators_enabled();
// "directml" then "cpu" when the switch is on, else "cpu" alone.
std::vector<std::string> smart_mask_execution_providers();
// At most 2; 2 when the system reports no processor count.
int smart_mask_intra_op_threads(unsigned logical_processors);
// A session from the model file, or "SMART_MASK_ONNX:" + the failed step + the runtime's text.
std::expected<std::unique_ptr<Ort::Session>, std::string> build_smart_mask_session(
    const std::filesystem::path& model_path);
// The same from a model already in memory (a file whose digest was checked): the session is
// built from these bytes, the file is not opened again.
std::expected<std::unique_ptr<Ort::Session>, std::string> build_smart_mask_session_from_bytes(
    std::span<const std::uint8_t> model_bytes);

struct SmartMaskMatteSession {
  std::string model_id;
  std::filesystem::path model_path;
  std::unique_ptr<Ort::Session> session;
};

struct SmartMaskSamSessions {
  std::string model_id;
  std::filesystem::path encoder_path;
  std::filesystem::path decoder_path;
  std::unique_ptr<Ort::Session> encoder;
  std::unique_ptr<Ort::Session> decoder;
};

// The embedding of the last prepared image; copies share `values`.
struct SmartMaskSamEmbedding {
  std::string cacheKey;
  std::string modelId;
  std::vector<std::int64_t> dims;
  std::shared_ptr<const std::vector<float>> values;
  std::uint32_t width = 0;  // size of the image as scaled for the encoder
  std::uint32_t height = 0;
  std::uint32_t sourceWidth = 0;  // size of the decoded source image
  std::uint32_t sourceHeight = 0;
};

class SmartMaskRuntime {
public:
  using Slot = base::Poisonable<std::optional<SmartMaskMatteSession>>;
  Slot& session() { return session_; }

private:
  Slot session_;
};

class SmartMaskSamRuntime {
public:
  using Slot = base::Poisonable<std::optional<SmartMaskSamSessions>>;
  Slot& sessions() { return sessions_; }

  // Replaces the kept embedding.
  void store_embedding(SmartMaskSamEmbedding embedding);
  // A copy of the kept embedding when its cacheKey and modelId are the given ones.
  std::optional<SmartMaskSamEmbedding> find_embedding(std::string_view cache_key,
                                                      std::string_view model_id) const;

private:
  Slot sessions_;
  mutable std::mutex embedding_mutex_;
  std::optional<SmartMaskSamEmbedding> embedding_;
};

// Takes a session lock by polling every `kSessionLockPollMs`: fails with the cancelled text
// when the entry is cancelled while another run holds the lock, with `poisoned_text` when a
// holder left it by exception.
template <typename T>
std::expected<typename base::Poisonable<T>::Guard, std::string> lock_runtime_cancellable(
    base::Poisonable<T>& lock, const SmartMaskCancellationEntry* entry,
    std::string_view poisoned_text) {
  for (;;) {
    if (auto taken = lock.try_lock(poisoned_text)) return std::move(*taken);
    if (smart_mask_cancelled(entry)) {
      return std::unexpected(std::string(kSmartMaskCancelledText));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSessionLockPollMs));
  }
}

// The process's one instance of each state, registered at start-up.
std::shared_ptr<SmartMaskRuntime> managed_smart_mask_runtime();
std::shared_ptr<SmartMaskSamRuntime> managed_smart_mask_sam_runtime();
std::shared_ptr<SmartMaskCancellations> managed_smart_mask_cancellations();

// A model's named output as 32-bit floats.
struct FloatTensor {
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

}  // namespace quorvane::smart_mask
