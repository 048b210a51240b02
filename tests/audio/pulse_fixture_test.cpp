// The private PulseAudio server of the audio tests answers, with its null sink as the
// default sink and the first pipe source as the default source.
#include "support/pulse_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace quorvane::testing {
namespace {

TEST(PulseFixture, ServerAnswersWithItsSinkAndPipeSourcesAndGoesAwayCompletely) {
  std::filesystem::path folder;
  pid_t pid = -1;
  {
    PulseFixture pulse;
    folder = pulse.folder();
    pid = pulse.server_pid();
    EXPECT_STREQ(std::getenv("PULSE_SERVER"), pulse.server().c_str());
    auto info = pulse.run_tool({"pactl", "info"});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Default Sink: qv_null\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Default Source: qv_pipe_1\n"), std::string::npos) << info.output;
    auto sources = pulse.run_tool({"pactl", "list", "short", "sources"});
    ASSERT_EQ(sources.exit_code, 0) << sources.output;
    EXPECT_NE(sources.output.find("qv_pipe_1\tmodule-pipe-source.c\ts16le 2ch 48000Hz"),
              std::string::npos)
        << sources.output;
    EXPECT_NE(sources.output.find("qv_pipe_2\t"), std::string::npos) << sources.output;
    EXPECT_NE(sources.output.find("qv_null.monitor\t"), std::string::npos) << sources.output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_NE(::kill(pid, 0), 0) << "the server outlived its fixture";
}

}  // namespace
}  // namespace quorvane::testing
