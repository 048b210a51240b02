// Cancellation registry and entries, the polled session lock, the accelerator switch and
// session building.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "smart_mask/smart_mask_runtime.h"
#include "test_models.h"

namespace quorvane::smart_mask {
namespace {

// Making the runtime's environment leaves no trace file of the prebuilt library's telemetry
// layer in the temporary folder.
TEST(SmartMaskEnvironment, LeavesNoTraceFileInTheTemporaryFolder) {
  (void)smart_mask_env();
  const auto trace = std::filesystem::temp_directory_path() /
                     ("mat-debug-" + std::to_string(::getpid()) + ".log");
  EXPECT_FALSE(std::filesystem::exists(trace)) << trace;
}

TEST(SmartMaskCancellation, RegistryFollowsTheProtocol) {
  SmartMaskCancellations registry;
  // No id: nothing registered, nothing to cancel.
  EXPECT_TRUE(register_smart_mask_cancellation(registry, std::nullopt).empty());

  auto first = register_smart_mask_cancellation(registry, 7);
  auto second = register_smart_mask_cancellation(registry, 7);  // replaces the first
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.request_id, 7u);
  EXPECT_TRUE(cancel_smart_mask_request(registry, 7));
  EXPECT_FALSE(smart_mask_cancelled(first.entry.get()));
  EXPECT_TRUE(smart_mask_cancelled(second.entry.get()));
  EXPECT_FALSE(cancel_smart_mask_request(registry, 7));  // the second cancel finds nothing
  EXPECT_EQ(check_smart_mask_cancellation(second.entry.get()).error(),
            "SMART_MASK_CANCELLED:request cancelled");
  EXPECT_TRUE(check_smart_mask_cancellation(nullptr));

  // Two requests under one id: the first to finish removes only its own entry, so the
  // second, still running, stays cancellable; the second removes its own.
  auto a = register_smart_mask_cancellation(registry, 9);
  auto b = register_smart_mask_cancellation(registry, 9);
  unregister_smart_mask_cancellation(registry, a);
  EXPECT_TRUE(registry.contains(9));
  EXPECT_TRUE(cancel_smart_mask_request(registry, 9));
  EXPECT_TRUE(smart_mask_cancelled(b.entry.get()));
  EXPECT_FALSE(smart_mask_cancelled(a.entry.get()));
  unregister_smart_mask_cancellation(registry, b);  // already removed by the cancel: no effect
  auto c = register_smart_mask_cancellation(registry, 9);
  unregister_smart_mask_cancellation(registry, b);  // a finished request leaves a newer one be
  EXPECT_TRUE(registry.contains(9));
  unregister_smart_mask_cancellation(registry, c);
  EXPECT_FALSE(registry.contains(9));
  EXPECT_FALSE(cancel_smart_mask_request(registry, 9));
  unregister_smart_mask_cancellation(registry, register_smart_mask_cancellation(registry, {}));
}

TEST(SmartMaskCancellation, AttachAndCancelMeetInEitherOrder) {
  SmartMaskCancellations registry;
  auto reg = register_smart_mask_cancellation(registry, 1);
  auto run = std::make_shared<Ort::RunOptions>();
  attach_run_options(*reg.entry, run);
  EXPECT_EQ(reg.entry->attached_run, run);
  EXPECT_TRUE(cancel_smart_mask_request(registry, 1));
  // After the cancel a newly attached run is terminated at once and kept nowhere.
  auto late = std::make_shared<Ort::RunOptions>();
  attach_run_options(*reg.entry, late);
  EXPECT_EQ(reg.entry->attached_run, run);
  EXPECT_EQ(late.use_count(), 1);
}

TEST(SmartMaskCancellation, WaitForABusySessionLockEndsOnCancel) {
  SmartMaskRuntime runtime;
  SmartMaskCancellations registry;
  auto held = runtime.session().lock();  // another run holds the lock
  ASSERT_TRUE(held);
  auto reg = register_smart_mask_cancellation(registry, 3);
  auto waiting = std::async(std::launch::async, [&] {
    return lock_runtime_cancellable(runtime.session(), reg.entry.get(), "poisoned").has_value();
  });
  EXPECT_TRUE(cancel_smart_mask_request(registry, 3));
  EXPECT_FALSE(waiting.get());
  // Without a cancel the waiter takes the lock once it is free.
  auto other = register_smart_mask_cancellation(registry, 4);
  auto second = std::async(std::launch::async, [&] {
    return lock_runtime_cancellable(runtime.session(), other.entry.get(), "poisoned").has_value();
  });
  { auto release = std::move(*held); }
  EXPECT_TRUE(second.get());
}

TEST(SmartMaskCancellation, PoisonedSessionLockHasItsText) {
  SmartMaskRuntime runtime;
  try {
    auto g = runtime.session().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto again = lock_runtime_cancellable(runtime.session(), nullptr,
                                        "SMART_MASK_ONNX:runtime session lock poisoned");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "SMART_MASK_ONNX:runtime session lock poisoned");
}

TEST(SmartMaskSessions, AcceleratorSwitchReadsItsExactWords) {
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {" yes ", true}, {"\t1\n", true}, {"ON", true},
                        {"TRUE", true},   {"true", true},  {"Yes", false},  {"2", false},
                        {"", false},      {"on off", false}, {"\xff", false}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("QUORVANE_SMART_MASK_ACCELERATORS");
    } else {
      ::setenv("QUORVANE_SMART_MASK_ACCELERATORS", c.value, 1);
    }
    EXPECT_EQ(smart_mask_accelerators_enabled(), c.on) << (c.value ? c.value : "unset");
    const auto expected = c.on ? std::vector<std::string>{"directml", "cpu"}
                               : std::vector<std::string>{"cpu"};
    EXPECT_EQ(smart_mask_execution_providers(), expected);
  }
  ::unsetenv("QUORVANE_SMART_MASK_ACCELERATORS");
}

TEST(SmartMaskSessions, IntraOpThreadsAreCappedAtTwo) {
  EXPECT_EQ(smart_mask_intra_op_threads(0), 2);
  EXPECT_EQ(smart_mask_intra_op_threads(1), 1);
  EXPECT_EQ(smart_mask_intra_op_threads(16), 2);
}

TEST(SmartMaskSessions, BuildFailuresNameTheLoadStep) {
  for (const auto& path : {test::extra_model("does-not-exist.onnx"), test::extra_model("broken.onnx")}) {
    auto s = build_smart_mask_session(path);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind("SMART_MASK_ONNX:failed to load model: ", 0), 0u) << s.error();
  }
  EXPECT_TRUE(build_smart_mask_session(test::extra_model("int64.onnx")));
}

TEST(SmartMaskSessions, AcceleratorOnWithoutDirectmlBuildsOnTheCpu) {
  ::setenv("QUORVANE_SMART_MASK_ACCELERATORS", "yes", 1);
  auto s = build_smart_mask_session(test::extra_model("int64.onnx"));
  ::unsetenv("QUORVANE_SMART_MASK_ACCELERATORS");
  EXPECT_TRUE(s) << s.error();
}

}  // namespace
}  // namespace quorvane::smart_mask

// ONNX Runtime keeps one small allocation of its own past the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
