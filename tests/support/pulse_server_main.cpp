// The private PulseAudio server of the audio tests as a program, for test scripts: starts the
// server with two pipe sources ("Test Input" twice), plays a tone of HZ hertz (1000 unless
// given as the first argument) at half scale into the first and silence into the second,
// prints the environment its clients need ("PULSE_SERVER=...", "PULSE_CLIENTCONFIG=...")
// and then "ready", and runs until SIGTERM or SIGINT, when the server and its folder go.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/pulse_fixture.h"

namespace {

int g_wake[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  (void)!::write(g_wake[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using quorvane::testing::PulseFixture;
  const double hz = argc > 1 ? std::atof(argv[1]) : 1000.0;
  if (!(hz > 0)) {
    std::fprintf(stderr, "usage: %s [tone hertz]\n", argv[0]);
    return 2;
  }
  if (::pipe(g_wake) != 0) return 1;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  try {
    PulseFixture pulse;
    pulse.set_signal(0, quorvane::testing::pulse_tone(hz, 0.5F));
    for (const std::string& line : pulse.tool_environment()) {
      if (line.starts_with("PULSE_SERVER=") || line.starts_with("PULSE_CLIENTCONFIG=")) {
        std::printf("%s\n", line.c_str());
      }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(g_wake[0], &byte, 1) < 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
