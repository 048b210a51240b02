/*
 * Runs small real programs to check how child processes are started, fed, timed out and waited
 * for. run_process covers a whole run and returns the collected output, while spawn_process
 * returns a Child that the test drives itself. The tests pay special attention to how an ending is
 * reported, since exit code 137 and death by signal 9 give the same folded number.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace quorvane::platform;

// printf reuses its format until the arguments run out, so each of the four arguments comes back
// followed by a bar. Any splitting or expansion on the way would change the text.
TEST(Process, ArgumentsReachTheProgramUntouchedByAnyShell) {
  // Shell syntax in an argument stays literal text.
  auto r = run_process({"printf", "%s|", "a b", "$(echo no)", "; rm -rf x", "*"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, "a b|$(echo no)|; rm -rf x|*|");
}

TEST(Process, PipesLargeInputAndCollectsBothOutputs) {
  // 3 MiB is more than a pipe holds by default, so the parent has to keep writing while the child
  // reads. The expected count is 3145728.
  std::string input(3 * 1024 * 1024, 'x');
  auto r = run_process({"sh", "-c", "wc -c; echo oops >&2; exit 3"}, input);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->stdout_text, std::to_string(input.size()) + "\n");
  EXPECT_EQ(r->stderr_text, "oops\n");
}

TEST(Process, ChildThatIgnoresItsInputDoesNotKillTheParent) {
  // `true` exits without reading. The input cannot fit into the pipe, so writing must run into the
  // closed end, where an unhandled SIGPIPE would end the test program.
  std::string input(8 * 1024 * 1024, 'y');
  auto r = run_process({"true"}, input);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, TimeoutKillsTheChildAndSignalsAreReported) {
  auto r = run_process({"sleep", "30"}, {}, std::chrono::milliseconds(100));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  // A timed-out child is ended with SIGKILL, number 9, which folds to 137.
  EXPECT_EQ(r->exit_code, 128 + 9);
}

TEST(Process, RunProcessTellsAnExitCodeFromASignal) {
  // `exit_code` folds a signal into 128 + its number; `exit_status` keeps them apart.
  struct Case {
    const char* script;
    int folded;
    std::optional<int> code;
    int signal;
  };
  const Case cases[] = {
      {"exit 137", 137, 137, 0}, {"exit 3", 3, 3, 0}, {"kill -9 $$", 137, std::nullopt, 9}};
  for (const Case& c : cases) {
    auto r = run_process({"sh", "-c", c.script});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, c.folded) << c.script;
    EXPECT_EQ(r->exit_status.code, c.code) << c.script;
    EXPECT_EQ(r->exit_status.signal, c.signal) << c.script;
  }
}

TEST(Process, MissingProgramIsAnErrorAndOptionsApply) {
  auto missing = spawn_process({"/nonexistent/program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
  // An empty argument list names no program and must come back as an error.
  EXPECT_FALSE(spawn_process({}).has_value());

  quorvane::testing::TempDir dir;
  SpawnOptions opts;
  opts.cwd = dir.path();
  // The list replaces the parent's environment and does not add to it, which is why HOME prints as
  // "unset" below.
  opts.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  auto r = run_process({"sh", "-c", "pwd; echo $ONLY; echo ${HOME:-unset}"}, {}, std::chrono::seconds(10), opts);
  ASSERT_TRUE(r.has_value());
  // The shell gets no PWD variable and prints the resolved folder, so the expected path is
  // resolved too in case the temporary folder lies behind a link.
  EXPECT_EQ(r->stdout_text, std::filesystem::canonical(dir.path()).string() + "\nthis\nunset\n");
}

TEST(Process, WaitForReportsRunningThenExited) {
  SpawnOptions opts;
  // `cat` runs for as long as its input pipe stays open, so the test decides when it ends.
  opts.stdin_mode = StreamMode::Pipe;
  opts.stdout_mode = StreamMode::Null;
  auto child = spawn_process({"cat"}, opts);
  ASSERT_TRUE(child.has_value());
  auto running = child->wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(running.has_value());
  // Two layers: the outer value says that the wait itself worked, and the empty inner one that the
  // child is still running.
  EXPECT_FALSE(running->has_value());
  child->close_stdin();
  auto done = child->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ(**done, 0);
}

TEST(Process, WaitExitTellsAnExitCodeFromASignal) {
  // Exit code 137 and SIGKILL (128 + 9) look alike through `wait`; `wait_exit` tells them apart.
  struct Case {
    std::vector<std::string> argv;
    // Exactly one side is meaningful: a normal exit has a code and signal 0, a killed child has a
    // signal and no code.
    std::optional<int> code;
    int signal;
  };
  const Case cases[] = {{{"sh", "-c", "exit 137"}, 137, 0},
                        {{"sh", "-c", "exit 0"}, 0, 0},
                        {{"sh", "-c", "kill -9 $$"}, std::nullopt, 9},
                        {{"sh", "-c", "kill -15 $$"}, std::nullopt, 15}};
  for (const auto& c : cases) {
    auto child = spawn_process(c.argv);
    ASSERT_TRUE(child.has_value()) << child.error();
    auto status = child->wait_exit();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->code, c.code) << c.argv[2];
    EXPECT_EQ(status->signal, c.signal) << c.argv[2];
    // A second wait answers the same without another waitpid.
    auto again = child->wait_exit();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->code, c.code);
  }
  // A child moved after its wait keeps its status.
  auto child = spawn_process({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->wait().has_value());
  // The child has already been reaped by `wait`, so the status can only come from what the object
  // stored, and the move has to carry that along.
  Child moved = std::move(*child);
  auto status = moved.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, std::nullopt);
  EXPECT_EQ(status->signal, 9);
}
