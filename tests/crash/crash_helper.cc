// A small editor stand-in for the crash tests. It starts crash reporting like the editor
// does (consent from the record in the configuration folder), installs the crash handler
// (which starts this program again as companion), probes the GPU and sets the crash-report
// GPU tags as the editor's setup hook does, prints "ready <companion pid>", then:
//   null   writes through a null pointer
//   abort  calls abort()
//   exit   ends normally
//   null-on-input  writes through a null pointer once a byte arrives on standard input
// Run with "--crash-reporter-server NAME" it is the companion, started as the editor starts
// one: the process-wide client first, then the companion's service.

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "commands/animation/setup_services.h"
#include "commands/legal_consent.h"
#include "crash/client.h"
#include "crash/companion.h"
#include "crash/handler.h"

namespace crash = quorvane::crash;

int main(int argc, char** argv) {
  crash::CrashReportingConfig config;
  config.consent = quorvane::commands::read_legal_consent();
  if (argc == 3 && std::string_view(argv[1]) == crash::kCompanionFlag) {
    config.release_health = false;
    auto guard = crash::init_crash_reporting(config);
    return crash::run_crash_reporter_server(argv[2], config);
  }
  if (argc != 2) return 2;
  std::string_view mode = argv[1];
  auto guard = crash::init_crash_reporting(config);
  guard.client()->set_tag("test.mode", mode);
  auto handler = crash::start_crash_handler(guard.client());
  if (!handler) {
    std::fprintf(stdout, "failed %s\n", handler.error().c_str());
    return 3;
  }
  quorvane::shell::SetupHookServices setup;
  setup.gpu_adapter = []() -> std::expected<quorvane::shell::AdapterDescription, std::string> {
    auto context = quorvane::gpu::shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    return quorvane::commands::animation::adapter_description((*context)->adapter_info);
  };
  setup.configure_crash_scope = [](const std::function<void(crash::Scope&)>& change) {
    crash::configure_scope(change);
  };
  quorvane::shell::run_setup_hook(setup);
  std::fprintf(stdout, "ready %d\n", static_cast<int>(handler->companion_pid()));
  std::fflush(stdout);
  if (mode == "null-on-input") {
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1) return 4;
  }
  if (mode == "null" || mode == "null-on-input") {
    volatile int* p = nullptr;
    *p = 42;
  } else if (mode == "abort") {
    std::abort();
  }
  return 0;
}
