// The editor served to a browser on loopback: the same dispatcher as the window, over HTTP on
// 127.0.0.1. Prints its start line with the session token and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/embedded_front_end.h"
#include "host/page_assets.h"
#include "logging/init.h"
#include "host/test_host.h"
#include "app/product_commands.h"
#include "shell/invoke_admission.h"

namespace {

int usage() {
  std::fputs("usage: quorvane-testhost [--port N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else {
      return usage();
    }
  }

  // Signals are taken by sigwait below, never by a handler on a server thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  logging::init_logging();
  shell::Dispatcher dispatcher;
  app::register_product_commands(dispatcher);
  shell::InvokeRouter router(dispatcher);
  const app::EmbeddedFrontEnd assets;
  host::TestHost server([&](shell::Invoke invoke) { router.submit(std::move(invoke)); }, assets,
                        host::TestHostOptions{port, &std::cout});
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "quorvane-testhost: %s\n", started.error().c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.stop();
  router.shutdown();
  dispatcher.shutdown();
  return 0;
}
