/*
 * Holds what outlives a single smart-mask run: the ONNX Runtime environment, the registry through
 * which a request is cancelled by id, the building of sessions, and the last prompt-model
 * embedding. A request registers an entry, attaches the options of its run to it and unregisters
 * at the end; cancelling sets the entry's flag and terminates the attached run, possibly from
 * another thread. Registry and entry have separate mutexes, which are not held together here.
 * Sessions all go through one builder, so both models get the same options and error texts.
 */
#include "smart_mask/smart_mask_runtime.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/unicode_text.h"
#include "logging/log.h"

namespace quorvane::smart_mask {

namespace {

// Asks ONNX Runtime to stop the run that uses these options; a failure is dropped.
void terminate_quietly(const SharedRunOptions& run_options) {
  // An entry that has no run attached yet comes here with null options.
  if (!run_options) return;
  try {
    run_options->SetTerminate();
  } catch (const std::exception&) {
  }
}

// The runtime's environment, made once. Making it opens a trace file,
// "mat-debug-<process id>.log", in the temporary folder: the prebuilt library's event layer
// writes its own faults there (most runs none, an empty file; "database is locked" when
// several processes start at once). It is unlinked again at once, so that no run of the
// editor leaves one behind; what the layer still writes goes to the unlinked file.
struct RuntimeEnvironment {
  // `env` is built in the initialiser list, so the trace file is already there when the body looks
  // for it. Failures in the body go into `ec` and are dropped: a leftover file does not stop the
  // environment from being used.
  RuntimeEnvironment() : env(ORT_LOGGING_LEVEL_WARNING, "quorvane-smart-mask") {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    const auto trace = folder / ("mat-debug-" + std::to_string(::getpid()) + ".log");
    if (std::filesystem::is_regular_file(trace, ec)) std::filesystem::remove(trace, ec);
  }
  Ort::Env env;
};

}  // namespace

Ort::Env& smart_mask_env() {
  // Built on the first call, with other threads waiting for it. If the constructor throws, the
  // next call tries again.
  static RuntimeEnvironment runtime;
  return runtime.env;
}

// --- Cancellation ---------------------------------------------------------------------------

SmartMaskCancellationRegistration SmartMaskCancellations::register_request(
    std::optional<std::uint64_t> request_id) {
  // A request without an id gets an empty registration: it cannot be cancelled, and unregistering
  // it does nothing.
  if (!request_id) return {};
  auto entry = std::make_shared<SmartMaskCancellationEntry>();
  SharedCancellationEntry replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[*request_id];
    // A second request with the same id takes the slot. The first one keeps its own entry but can
    // no longer be reached by `cancel`. `replaced` lives outside the block, so the old entry is
    // released after the mutex.
    replaced = std::move(slot);
    slot = entry;
  }
  return {std::move(entry), *request_id};
}

void SmartMaskCancellations::unregister_request(
    const SmartMaskCancellationRegistration& registration) {
  if (registration.empty()) return;
  // Declared before the lock, so it is destroyed after the unlock.
  SharedCancellationEntry removed;
  std::lock_guard lock(mutex_);
  // Identity, not the id alone: when two requests share an id, the first to finish must not
  // take away the second's entry, which would leave the second impossible to cancel.
  if (auto it = entries_.find(registration.request_id);
      it != entries_.end() && it->second == registration.entry) {
    removed = std::move(it->second);
    entries_.erase(it);
  }
}

// True means that the id was registered, not that a run was stopped. The entry leaves the map
// here, so a second cancel of the same id returns false, and the later unregister finds nothing to
// remove.
bool SmartMaskCancellations::cancel(std::uint64_t request_id) {
  SharedCancellationEntry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return false;
    entry = std::move(it->second);
    entries_.erase(it);
  }
  // The flag is set before the run mutex is taken. `attach_run_options` works the other way,
  // storing its options under that mutex and then reading the flag, so whichever side comes second
  // sees what the other did and the run is terminated.
  entry->cancelled.exchange(true);
  std::lock_guard run_lock(entry->run_mutex);
  terminate_quietly(entry->attached_run);
  return true;
}

bool SmartMaskCancellations::contains(std::uint64_t request_id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(request_id);
}

SharedCancellationEntry SmartMaskCancellations::entry_of(std::uint64_t request_id) const {
  std::lock_guard lock(mutex_);
  // The shared pointer keeps the entry usable after the lock is gone, even if the request is
  // unregistered meanwhile.
  const auto at = entries_.find(request_id);
  return at == entries_.end() ? nullptr : at->second;
}

SmartMaskCancellationRegistration register_smart_mask_cancellation(
    SmartMaskCancellations& registry, std::optional<std::uint64_t> request_id) {
  return registry.register_request(request_id);
}

void unregister_smart_mask_cancellation(SmartMaskCancellations& registry,
                                        const SmartMaskCancellationRegistration& registration) {
  registry.unregister_request(registration);
}

bool cancel_smart_mask_request(SmartMaskCancellations& registry, std::uint64_t request_id) {
  return registry.cancel(request_id);
}

bool smart_mask_cancelled(const SmartMaskCancellationEntry* entry) {
  // A null entry, as a request without an id has, counts as not cancelled.
  return entry != nullptr && entry->cancelled.load();
}

std::expected<void, std::string> check_smart_mask_cancellation(
    const SmartMaskCancellationEntry* entry) {
  if (smart_mask_cancelled(entry)) return std::unexpected(std::string(kSmartMaskCancelledText));
  return {};
}

void attach_run_options(SmartMaskCancellationEntry& entry, const SharedRunOptions& run_options) {
  // Already cancelled: the new options are terminated before their run starts, and are not
  // attached.
  if (entry.cancelled.load()) {
    terminate_quietly(run_options);
    return;
  }
  SharedRunOptions previous;
  {
    std::lock_guard lock(entry.run_mutex);
    // An entry holds one run at a time, so a cancel reaches the options attached last. The old
    // ones are released after the lock.
    previous = std::exchange(entry.attached_run, run_options);
  }
  // Covers a cancel that came after the first check but locked the mutex before the options were
  // stored: it found nothing of this run to stop. Terminating the same options twice does no harm.
  if (entry.cancelled.load()) {
    std::lock_guard lock(entry.run_mutex);
    terminate_quietly(entry.attached_run);
  }
}

// --- Sessions -------------------------------------------------------------------------------

bool smart_mask_accelerators_enabled() {
  // The copy into a string gives `getenv` the terminating null that a string view does not
  // promise.
  const char* raw = std::getenv(std::string(kAcceleratorsVariable).c_str());
  if (raw == nullptr) return false;
  const std::string_view value(raw);
  if (!base::is_valid_utf8(value)) return false;
  const std::string_view trimmed = base::trim_unicode_whitespace(value);
  // Exact spellings after trimming: " on " enables, while "On", "True" and an empty value do not.
  for (std::string_view on : {"1", "on", "ON", "yes", "YES", "true", "TRUE"}) {
    if (trimmed == on) return true;
  }
  return false;
}

std::vector<std::string> smart_mask_execution_providers() {
  if (smart_mask_accelerators_enabled()) return {"directml", "cpu"};
  return {"cpu"};
}

// Zero means the processor count is unknown and gives 2; otherwise 1 gives 1 and 16 gives 2.
int smart_mask_intra_op_threads(unsigned logical_processors) {
  if (logical_processors == 0) return 2;
  return static_cast<int>(std::min(logical_processors, 2u));
}

namespace {

// The session options in their fixed order, then `make` (the model load) with them.
template <typename Make>
std::expected<std::unique_ptr<Ort::Session>, std::string> build_session(Make make) {
  // Each step has its own `try` so that the text names it, as in "SMART_MASK_ONNX:failed to load
  // model: ..." followed by the runtime's message.
  auto fail = [](std::string_view step, const std::exception& e) {
    return std::unexpected("SMART_MASK_ONNX:" + std::string(step) + ": " + e.what());
  };
  // Optional, so that construction can fail inside the `try` while the object stays in scope for
  // the later steps.
  std::optional<Ort::SessionOptions> options;
  try {
    // Makes the environment now, so that its failure is reported under this step and not as a
    // failed model load.
    smart_mask_env();
    options.emplace();
  } catch (const std::exception& e) {
    return fail("session builder failed", e);
  }
  try {
    options->SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_BASIC);
  } catch (const std::exception& e) {
    return fail("optimization setup failed", e);
  }
  try {
    options->SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  } catch (const std::exception& e) {
    return fail("execution mode setup failed", e);
  }
  try {
    options->SetIntraOpNumThreads(smart_mask_intra_op_threads(std::thread::hardware_concurrency()));
  } catch (const std::exception& e) {
    return fail("intra-op thread setup failed", e);
  }
  try {
    options->SetInterOpNumThreads(1);
  } catch (const std::exception& e) {
    return fail("inter-op thread setup failed", e);
  }
  try {
    // Without spinning, idle pool threads sleep instead of using processor time while they wait
    // for work.
    options->AddConfigEntry("session.intra_op.allow_spinning", "0");
  } catch (const std::exception& e) {
    return fail("intra-op spin setup failed", e);
  }
  try {
    options->AddConfigEntry("session.inter_op.allow_spinning", "0");
  } catch (const std::exception& e) {
    return fail("inter-op spin setup failed", e);
  }
  // Each provider that cannot be registered is logged and skipped.
  for (const std::string& provider : smart_mask_execution_providers()) {
    try {
      if (provider == "directml") {
        // The DirectML provider is not part of this build's runtime; ask for it by name so
        // the runtime's own refusal is what the log shows.
        options->AppendExecutionProvider("DML", {});
      } else {
        // ONNX Runtime includes its CPU provider by default, so nothing is appended for "cpu";
        // only its memory arena is switched off.
        options->DisableCpuMemArena();
      }
    } catch (const std::exception& e) {
      QV_WARN(kSmartMaskLogTarget, "Smart Mask execution provider unavailable",
              {"provider", provider}, {"error", std::string(e.what())});
    }
  }
  try {
    return make(*options);
  } catch (const std::exception& e) {
    return fail("failed to load model", e);
  }
}

}  // namespace

std::expected<std::unique_ptr<Ort::Session>, std::string> build_smart_mask_session(
    const std::filesystem::path& model_path) {
  return build_session([&](const Ort::SessionOptions& options) {
    return std::make_unique<Ort::Session>(smart_mask_env(), model_path.c_str(), options);
  });
}

std::expected<std::unique_ptr<Ort::Session>, std::string> build_smart_mask_session_from_bytes(
    std::span<const std::uint8_t> model_bytes) {
  return build_session([&](const Ort::SessionOptions& options) {
    return std::make_unique<Ort::Session>(smart_mask_env(), model_bytes.data(),
                                          model_bytes.size(), options);
  });
}

// --- States ---------------------------------------------------------------------------------

void SmartMaskSamRuntime::store_embedding(SmartMaskSamEmbedding embedding) {
  // One embedding is kept, and a new one displaces it. The old one is moved here, ahead of the
  // lock, so that its memory is freed after the unlock and does not hold up readers.
  std::optional<SmartMaskSamEmbedding> previous;
  std::lock_guard lock(embedding_mutex_);
  previous = std::exchange(embedding_, std::move(embedding));
}

std::optional<SmartMaskSamEmbedding> SmartMaskSamRuntime::find_embedding(
    std::string_view cache_key, std::string_view model_id) const {
  std::lock_guard lock(embedding_mutex_);
  // Both the key and the model must match, since an embedding is of use only to the model that
  // made it. The result is returned by value, so a later store does not take it from the caller.
  if (!embedding_ || embedding_->cacheKey != cache_key || embedding_->modelId != model_id) {
    return std::nullopt;
  }
  return embedding_;
}

std::shared_ptr<SmartMaskRuntime> managed_smart_mask_runtime() {
  // One instance for the whole process, as in the two functions below; the static keeps a
  // reference, so the state stays when callers drop theirs.
  static const auto runtime = std::make_shared<SmartMaskRuntime>();
  return runtime;
}

std::shared_ptr<SmartMaskSamRuntime> managed_smart_mask_sam_runtime() {
  static const auto runtime = std::make_shared<SmartMaskSamRuntime>();
  return runtime;
}

std::shared_ptr<SmartMaskCancellations> managed_smart_mask_cancellations() {
  static const auto registry = std::make_shared<SmartMaskCancellations>();
  return registry;
}

}  // namespace quorvane::smart_mask
