/*
 * Follows log lines from the event macros to their two destinations, the console and a file per
 * UTC day. The first tests drive the file writer and its queue directly; the later ones build the
 * whole pipeline with a fake environment, clock, terminal check and standard output, then compare
 * what each destination received. File lines pass through a queue emptied by another thread, so a
 * test has to wait for that queue to be idle before it reads the file. Time comes from a clock the
 * test moves by hand, which fixes file names and timestamps.
 */
#include "logging/writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <sstream>

#include "logging/init.h"
#include "support/temp_dir.h"

namespace quorvane::logging {
namespace {

using namespace std::chrono;
using quorvane::testing::TempDir;

// Builds a UTC time, the zone in which the writer names its files. The date is not checked, so
// callers must pass a real one.
system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year_month_day(year(y), month(m), day(d))) + hours(hh) + minutes(mm) +
         seconds(ss);
}

// Time is held through a shared pointer so that a test can move it after the writer has taken its
// clock.
struct FakeClock {
  // log_through reads the file named after this day, so changing the default date means changing
  // the names there and in the tests.
  std::shared_ptr<system_clock::time_point> now =
      std::make_shared<system_clock::time_point>(at(2026, 3, 9, 12, 0, 0));
  Clock clock() const {
    // Captures the pointer, not the time: later changes to *now are seen, and the time outlives
    // the FakeClock if the writer does.
    return [n = now] { return *n; };
  }
};

// A file that cannot be opened reads as an empty string, so an empty result doesn't show that the
// file exists.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists folders as well as files. Directory iteration has no fixed order, so the names are sorted
// before they are compared.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// An existing file is cut to this one line, which gives a test known old content to look for.
void touch(const std::filesystem::path& p) {
  std::ofstream(p) << "x\n";
}

// Stands in for the process environment. A variable set to empty text is returned as such, while
// an unset one gives nullopt, so the two cases stay apart. The map is copied into the lookup and
// outlives the call.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DailyFileWriter, NamesFilesByUtcDayAndRollsAtMidnight) {
  TempDir dir;
  FakeClock clock;
  *clock.now = at(2026, 3, 9, 23, 59, 59);
  auto w = DailyFileWriter::create({.dir = dir.path(), .clock = clock.clock()});
  ASSERT_TRUE(w.has_value()) << w.error();
  // The day's path is already known before the first line is written, taken from the clock at
  // creation.
  EXPECT_EQ((*w)->current_path(), dir / "quorvane.2026-03-09.log");
  (*w)->write_line("before midnight");
  *clock.now = at(2026, 3, 10, 0, 0, 1);
  (*w)->write_line("after midnight");
  (*w)->flush();
  // Two seconds pass between the writes, and each line must be in the file of its own day, with
  // nothing left behind or repeated in the other.
  EXPECT_EQ(slurp(dir / "quorvane.2026-03-09.log"), "before midnight\n");
  EXPECT_EQ(slurp(dir / "quorvane.2026-03-10.log"), "after midnight\n");
  EXPECT_EQ(daily_file_name("quorvane", "log", at(2026, 12, 31, 0, 0, 0)),
            "quorvane.2026-12-31.log");
}

TEST(DailyFileWriter, KeepsAtMostSevenProductFiles) {
  TempDir dir;
  // Seven earlier days, created oldest first, and files that are not the product's.
  for (int d = 1; d <= 7; ++d) touch(dir / ("quorvane.2026-03-0" + std::to_string(d) + ".log"));
  // Three near misses that pruning must leave alone: a log without the product's prefix, a product
  // name without the log suffix, and a folder whose name has both.
  touch(dir / "notes.log");
  touch(dir / "quorvane.txt");
  std::filesystem::create_directory(dir / "quorvane.dir.log");

  FakeClock clock;
  *clock.now = at(2026, 3, 8, 9, 0, 0);
  // Creation prunes too: seven files are there already, so the one for the 1st has to go to make
  // room for the 8th.
  auto w = DailyFileWriter::create({.dir = dir.path(), .clock = clock.clock()});
  ASSERT_TRUE(w.has_value());
  // Seven product files plus the three others.
  std::vector<std::string> expected = {"notes.log",
                                       "quorvane.2026-03-02.log",
                                       "quorvane.2026-03-03.log",
                                       "quorvane.2026-03-04.log",
                                       "quorvane.2026-03-05.log",
                                       "quorvane.2026-03-06.log",
                                       "quorvane.2026-03-07.log",
                                       "quorvane.2026-03-08.log",
                                       "quorvane.dir.log",
                                       "quorvane.txt"};
  EXPECT_EQ(names_in(dir.path()), expected);

  // The change of day prunes again before opening the new file.
  *clock.now = at(2026, 3, 9, 0, 0, 0);
  (*w)->write_line("next day");
  (*w)->flush();
  auto after = names_in(dir.path());
  // The 2nd, now the oldest, makes way for the 9th, so the folder keeps the same number of
  // entries.
  EXPECT_EQ(std::count(after.begin(), after.end(), "quorvane.2026-03-02.log"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "quorvane.2026-03-09.log"), 1);
  EXPECT_EQ(after.size(), expected.size());
}

// A file name that is not UTF-8 (a Latin-1 "\xe9" from an old archive, a cut sequence) must not
// make the day's file invalid text: the support form refuses a log that is not UTF-8.
TEST(DailyFileWriter, WritesMalformedBytesAsReplacementCharacters) {
  struct Case {
    std::string line;
    std::string written;
  };
  // The bytes ef bf bd are U+FFFD in UTF-8. Valid text passes unchanged; otherwise each bad byte
  // gets a replacement of its own, so the two bytes of the cut sequence become two marks, not one.
  const std::vector<Case> cases = {
      {"folder=/home/u/caf\xc3\xa9", "folder=/home/u/caf\xc3\xa9"},
      {"folder=/home/u/caf\xe9", "folder=/home/u/caf\xef\xbf\xbd"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xff\xfe end", "\xef\xbf\xbd\xef\xbf\xbd end"},
  };
  TempDir dir;
  FakeClock clock;
  auto w = DailyFileWriter::create({.dir = dir.path(), .clock = clock.clock()});
  ASSERT_TRUE(w.has_value()) << w.error();
  std::string expected;
  for (const Case& c : cases) {
    (*w)->write_line(c.line);
    // All cases share one file, so a bad line must not disturb the lines around it either.
    expected += c.written + "\n";
  }
  (*w)->flush();
  EXPECT_EQ(slurp((*w)->current_path()), expected);
}

TEST(DailyFileWriter, FailsWithoutItsFolder) {
  TempDir dir;
  // The writer doesn't create its folder; it reports an error that names the path.
  auto w = DailyFileWriter::create({.dir = dir / "missing"});
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().find("missing"), std::string::npos);
}

// An output that holds the writer thread on its first line until released.
class GateOutput final : public LineOutput {
public:
  // The line is stored before blocking, so wait_for can see it while the writer thread is still
  // held. Waiting gives up the mutex, which lets the test thread inspect the lines and open the
  // gate.
  void write_line(std::string_view line) override {
    std::unique_lock lock(m);
    lines.emplace_back(line);
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  // Has no time limit: it blocks for good if fewer than n lines arrive.
  void wait_for(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return lines.size() >= n; });
  }
  // The gate stays open from here on, so later lines pass without stopping. The writer and the
  // test may wait on the same condition variable for different things, hence notify_all.
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  // Returns a copy, since the writer thread may still be adding lines.
  std::vector<std::string> taken() {
    std::lock_guard lock(m);
    return lines;
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool open = false;
};

TEST(NonBlockingWriter, FullQueueDropsTheNewLines) {
  auto out = std::make_unique<GateOutput>();
  // Ownership moves into the writer on the next line; this pointer is good for as long as the
  // writer lives.
  GateOutput* gate = out.get();
  NonBlockingWriter writer(std::move(out), 3);
  EXPECT_TRUE(writer.push("line 1"));
  gate->wait_for(1);  // the writer thread holds line 1; the queue is empty again
  EXPECT_TRUE(writer.push("line 2"));
  EXPECT_TRUE(writer.push("line 3"));
  EXPECT_TRUE(writer.push("line 4"));
  EXPECT_FALSE(writer.push("line 5"));
  EXPECT_FALSE(writer.push("line 6"));
  EXPECT_EQ(writer.dropped(), 2u);
  gate->release();
  // Must come after the release: with the gate shut the writer thread could not finish its lines.
  writer.wait_idle();
  EXPECT_EQ(gate->taken(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4"}));
  EXPECT_TRUE(writer.push("line 7"));  // room again
  writer.wait_idle();
  EXPECT_EQ(gate->taken().back(), "line 7");
}

// Standard output replaced by a pipe that the test reads.
struct PipeOut {
  int fds[2];
  PipeOut() {
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeOut() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // The write end is still open, so there is no end of file to stop at; the read end is
  // non-blocking and the loop ends when the pipe is empty. Call it only after everything has been
  // written.
  std::string read_all() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
};

struct Sinks {
  std::string console;
  std::string file;
  std::string stderr_text;
};

// Builds the editor's sinks for `dir`, installs them, logs `emit` and returns what each got.
Sinks log_through(const std::filesystem::path& dir, std::map<std::string, std::string> env,
                  bool terminal, const std::function<void()>& emit) {
  // Declared first so that it is destroyed last, after the logging objects that write to its
  // descriptor. Nothing reads the pipe while emit runs, so the output has to fit in the pipe's
  // buffer.
  PipeOut out;
  Sinks got;
  FakeClock clock;
  LoggingSetup setup;
  setup.env = env_of(std::move(env));
  setup.stdout_fd = out.fds[1];
  setup.is_terminal = [terminal](int) { return terminal; };
  setup.write_stderr = [&](std::string_view t) { got.stderr_text += t; };
  setup.clock = clock.clock();
  BuiltLogging built = build_logging(dir, setup);
  install_pipeline(built.pipeline);
  emit();
  // Uninstalled first so that no new event can arrive, then the queue is drained, and only then is
  // the file read. The guard is null when the file could not be opened.
  install_pipeline(nullptr);
  if (built.writer_guard) built.writer_guard->wait_idle();
  got.console = out.read_all();
  got.file = slurp(dir / "quorvane.2026-03-09.log");
  return got;
}

// Under the default filter only the middle event passes: the first is below info, and the last
// belongs to a target outside the product.
void emit_three() {
  QV_DEBUG("quorvane::startup", "debug event", {"n", 1});
  QV_INFO("quorvane::startup", "info event", {"log_dir", std::filesystem::path("/x")});
  QV_INFO("dawn::native", "library info");
}

TEST(InitLogging, DefaultFilterInBothSinksWithoutColourOffTerminal) {
  TempDir dir;
  Sinks got = log_through(dir / "logs", {}, false, emit_three);
  // Both destinations get the same text. The time is the fake clock's with six decimals, and the
  // level is padded on the left to five characters.
  const std::string line =
      "2026-03-09T12:00:00.000000Z  INFO quorvane::startup: info event log_dir=/x\n";
  EXPECT_EQ(got.console, line);
  EXPECT_EQ(got.file, line);
  EXPECT_EQ(got.stderr_text, "");
}

TEST(InitLogging, FilterVariableReachesBothSinks) {
  TempDir dir;
  Sinks debug = log_through(dir / "a", {{"TROSSENIK_LOG", "quorvane=debug"}}, false, emit_three);
  EXPECT_NE(debug.console.find("DEBUG quorvane::startup: debug event n=1"), std::string::npos);
  EXPECT_NE(debug.file.find("DEBUG quorvane::startup: debug event n=1"), std::string::npos);

  Sinks empty = log_through(dir / "b", {{"TROSSENIK_LOG", ""}}, false, [] {
    QV_ERROR("quorvane::startup", "an error");
    log_event(Level::error, "anything", "another");
  });
  EXPECT_EQ(empty.console, "");
  EXPECT_EQ(empty.file, "");
}

TEST(InitLogging, ColourOnlyOnATerminalWhateverNoColorSays) {
  TempDir dir;
  ::setenv("NO_COLOR", "1", 1);
  // The variable is set in the real environment and in the lookup, so reading it from either place
  // would show up as missing colour.
  Sinks tty = log_through(dir / "a", {{"NO_COLOR", "1"}}, true, emit_three);
  Sinks file = log_through(dir / "b", {}, false, emit_three);
  ::unsetenv("NO_COLOR");
  EXPECT_NE(tty.console.find("\x1b["), std::string::npos);
  EXPECT_EQ(tty.file.find('\x1b'), std::string::npos);  // never in the file
  // Off a terminal there must be no escape character at all, not just no colour.
  EXPECT_EQ(file.console.find('\x1b'), std::string::npos);
}

TEST(InitLogging, OnlyThisUserReadsTheFoldersAndFilesItMakes) {
  TempDir dir;
  using std::filesystem::perms;
  const perms open_folder = perms::owner_all | perms::group_read | perms::group_exec |
                            perms::others_read | perms::others_exec;
  // Opened up on purpose, so that a folder left alone can be told apart from one made for the
  // owner only.
  std::filesystem::permissions(dir.path(), open_folder);
  // Neither "data" nor anything below it exists yet, so the folders in between have to be created
  // and closed to others as well.
  const auto product = dir / "data" / "quorvane";
  Sinks got = log_through(product / "logs", {}, false, emit_three);
  ASSERT_NE(got.file.find("info event"), std::string::npos);
  const auto mode = [](const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
  };
  for (const auto& folder : {dir / "data", product, product / "logs"}) {
    EXPECT_EQ(mode(folder), perms::owner_all) << folder;
  }
  EXPECT_EQ(mode(product / "logs" / "quorvane.2026-03-09.log"),
            perms::owner_read | perms::owner_write);
  // A folder that was there already keeps its own permissions; a day's file that others could
  // read is closed to them once it is opened again.
  EXPECT_EQ(mode(dir.path()), open_folder);
  TempDir again;
  const auto day_file = again / "quorvane.2026-03-09.log";
  touch(day_file);
  std::filesystem::permissions(
      day_file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  Sinks reopened = log_through(again.path(), {}, false, emit_three);
  // The old content is kept and the new line follows it. The fixed clock makes that line identical
  // to the one from the first run.
  EXPECT_EQ(reopened.file, "x\n" + got.file);
  EXPECT_EQ(mode(day_file), perms::owner_read | perms::owner_write);
}

TEST(InitLogging, LogFolderThatIsAFileFallsBackToTheConsole) {
  TempDir dir;
  touch(dir / "logs");
  Sinks got = log_through(dir / "logs", {}, false, emit_three);
  const std::string folder = (dir / "logs").string();
  // Two separate failures are reported, first the folder and then the file, each with the system's
  // reason, and the console goes on working.
  EXPECT_EQ(got.stderr_text, "[logging] failed to create log dir " + folder +
                                 ": Not a directory\n"
                                 "[logging] file appender unavailable, stdout only: cannot open "
                                 "log file " +
                                 folder + "/quorvane.2026-03-09.log: Not a directory\n");
  EXPECT_NE(got.console.find("info event"), std::string::npos);
}

TEST(InitLogging, SecondCallReturnsNothing) {
  // In a child process: the set-up happens once per process.
  TempDir dir;
  // The child exits with 0 if the first call returns the folder under XDG_DATA_HOME and has
  // created it, the second returns nothing, and the pipeline from the first is still the installed
  // one.
  EXPECT_EXIT(
      {
        LoggingSetup setup;
        setup.env = env_of({{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}});
        setup.stdout_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        auto first = init_logging(setup);
        bool ok = first.has_value() && *first == dir / "quorvane" / "logs" &&
                  std::filesystem::is_directory(*first);
        auto pipeline = installed_pipeline();
        ok = ok && !init_logging(setup).has_value() && installed_pipeline() == pipeline &&
             resolve_log_directory(setup.env) == dir / "quorvane" / "logs";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::logging
