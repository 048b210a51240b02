/*
 * Sends GPU diagnostics through the installed reporter and checks the event and JSON payload
 * handed to the send callback. The reporter is shared by the whole process and the callbacks refer
 * to locals of their test, so each test removes the sink before it returns.
 */
#include "commands/gpu_failure_report.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gpu/context/gpu_context.h"

namespace quorvane::commands {
namespace {

TEST(GpuFailureReport, GpuDiagnosticsBecomeRendererCrashReports) {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> sent;
  install_gpu_failure_reporting([&](std::string_view event, std::string_view payload) {
    std::lock_guard g(lock);
    sent.emplace_back(std::string(event), std::string(payload));
    return std::expected<void, std::string>{};
  });
  gpu::forward_gpu_diagnostic("quorvane::gpu::readback",
                              "GPU readback failed in download: map failed");
  gpu::forward_gpu_diagnostic("dawn::uncaptured_error", "Validation error: \"bad\"");
  // An empty sink detaches the callback, so the third diagnostic adds nothing and the count below
  // stays at two.
  gpu::install_gpu_diagnostic_sink({});
  gpu::forward_gpu_diagnostic("quorvane::gpu::readback", "after removal");  // only logged

  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].first, "quorvane:renderer-crashed");
  EXPECT_EQ(sent[0].second,
            "{\"error\":\"GPU readback failed in download: map failed\","
            "\"source\":\"quorvane::gpu::readback\",\"stack_length\":null}");
  // Quotes inside the message must arrive escaped, or the payload would not be valid JSON.
  EXPECT_EQ(sent[1].second,
            "{\"error\":\"Validation error: \\\"bad\\\"\",\"source\":\"dawn::uncaptured_error\","
            "\"stack_length\":null}");
}

TEST(GpuFailureReport, AFailedSendIsDroppedAndLaterReportsStillGo) {
  int calls = 0;
  install_gpu_failure_reporting([&](std::string_view, std::string_view) {
    ++calls;
    // The callback counts before it fails, so two calls show that the first error did not stop the
    // second report.
    return std::expected<void, std::string>(std::unexpected(std::string("no web view")));
  });
  gpu::forward_gpu_diagnostic("quorvane::gpu::readback", "one");
  gpu::forward_gpu_diagnostic("quorvane::gpu::readback", "two");
  gpu::install_gpu_diagnostic_sink({});
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quorvane::commands
