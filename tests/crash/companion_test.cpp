// The crash handler and its companion, run as real processes: a stand-in editor installs
// the handler, crashes, and the companion dumps it and sends the report to a loopback fake
// of the crash-report service.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/atomic_file.h"
#include "crash/companion.h"
#include "fake_service.h"
#include "json/nlohmann.h"
#include "test_paths.h"

namespace quorvane::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reaps the orphaned companion: this test process becomes the reaper of its descendants.
std::optional<int> wait_for_pid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// After a normal exit the editor itself has waited for its companion.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class CrashCompanion : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(testing::make_test_certificate(certs_.path()));
    fs::create_directories(config_.path() / "com.quorvane.editor");
  }
  void give_consent() {
    ASSERT_TRUE(
        base::atomic_write_file(config_.path() / "com.quorvane.editor" / "legal_consent.json",
                                 std::string_view(R"({"accepted_version":"3"})")));
  }
  // The stand-in probes the GPU: without a GPU here, unless a case asks for the driver.
  std::vector<std::string> env(const std::string& dsn,
                               const std::string& gpu = "QUORVANE_DISABLE_GPU=1") {
    std::vector<std::string> e = {
        gpu,
        "PATH=/usr/bin:/bin",
        "HOME=" + home_.path().string(),
        "TMPDIR=" + tmp_.path().string(),
        "XDG_RUNTIME_DIR=" + runtime_.path().string(),
        "XDG_CONFIG_HOME=" + config_.path().string(),
        "QUORVANE_CRASH_REPORT_CA_BUNDLE=" + (certs_.path() / "cert.pem").string(),
        "SENTRY_DSN=" + dsn,
    };
    return e;
  }
  struct Run {
    int status = -1;
    pid_t companion = 0;
    std::chrono::milliseconds took{};
  };
  Run run_helper(const std::string& mode, const std::string& dsn,
                 const std::string& gpu = "QUORVANE_DISABLE_GPU=1") {
    platform::SpawnOptions o;
    o.env = env(dsn, gpu);
    o.stderr_mode = platform::StreamMode::Inherit;
    auto start = Clock::now();
    auto child = platform::spawn_process({QV_CRASH_HELPER, mode}, o);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    Run run;
    if (!child) return run;
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, n);
    auto status = child->wait();
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    run.status = status ? *status : -1;
    EXPECT_TRUE(out.starts_with("ready ")) << out;
    if (out.starts_with("ready ")) run.companion = std::atoi(out.c_str() + 6);
    return run;
  }
  std::vector<fs::path> dumps() {
    std::vector<fs::path> found;
    fs::path dir = tmp_.path() / ("quorvane-" + std::to_string(::geteuid())) / "Crashes";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) found.push_back(e.path());
    return found;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir certs_, home_, tmp_, runtime_, config_;
};

// Whether `dump` is a whole minidump: its stream directory and every stream it lists lie
// inside the file.
bool complete_minidump(const std::string& dump) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= dump.size()) std::memcpy(&v, dump.data() + at, 4);
    return v;
  };
  if (dump.size() < 32 || dump.compare(0, 4, "MDMP") != 0) return false;
  const uint64_t streams = u32(8), directory = u32(12);
  if (streams == 0 || directory + streams * 12 > dump.size()) return false;
  for (uint64_t i = 0; i < streams; ++i) {
    const uint64_t size = u32(directory + i * 12 + 4), rva = u32(directory + i * 12 + 8);
    if (rva + size > dump.size()) return false;
  }
  return true;
}

// Runs the companion of a crashing stand-in under ptrace and stops it for good on entry to
// the system call that sends its one-byte answer: whatever the editor is told then must
// already be on disk.
TEST_F(CrashCompanion, DumpIsCompleteUnderItsFinalNameWhenDoneIsSent) {
  platform::SpawnOptions o;
  o.env = env("");
  o.stdin_mode = platform::StreamMode::Pipe;
  o.stderr_mode = platform::StreamMode::Inherit;
  auto editor = platform::spawn_process({QV_CRASH_HELPER, "null-on-input"}, o);
  ASSERT_TRUE(editor) << editor.error();
  std::string line;
  char c = 0;
  while (::read(editor->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_TRUE(line.starts_with("ready ")) << line;
  const pid_t companion = std::atoi(line.c_str() + 6);

  ASSERT_EQ(::ptrace(PTRACE_SEIZE, companion, nullptr, PTRACE_O_TRACESYSGOOD), 0)
      << std::strerror(errno);
  ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, companion, nullptr, nullptr), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(companion, &status, 0), companion);
  ASSERT_EQ(::ptrace(PTRACE_SYSCALL, companion, nullptr, nullptr), 0);
  ASSERT_EQ(::write(editor->stdin_fd(), "x", 1), 1);  // now crash

  bool answered = false;
  while (!answered) {
    ASSERT_EQ(::waitpid(companion, &status, 0), companion);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the companion ended before answering: " << status;
    int inject = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      user_regs_struct regs{};
      ASSERT_EQ(::ptrace(PTRACE_GETREGS, companion, nullptr, &regs), 0);
      const bool entry = static_cast<long>(regs.rax) == -ENOSYS;
      answered = entry && regs.orig_rax == SYS_sendto && regs.rdx == 1;
    } else if (status >> 16 == 0) {
      inject = WSTOPSIG(status);  // a signal for the companion (SIGCHLD from its tracing)
    }
    if (!answered) {
      ASSERT_EQ(::ptrace(PTRACE_SYSCALL, companion, nullptr, inject), 0);
    }
  }

  auto files = dumps();
  ::kill(companion, SIGKILL);
  ::waitpid(companion, &status, 0);
  ASSERT_EQ(files.size(), 1u) << "only the dump itself, no temporary file";
  EXPECT_EQ(files.front().extension(), ".dmp") << files.front();
  EXPECT_TRUE(complete_minidump(read(files.front())));
  auto ended = editor->wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 128 + SIGSEGV);
}

// The editor and its companion each choose the endpoint once: with consent and an invalid
// SENTRY_DSN each says so once, also when the companion goes on to send a dump.
TEST_F(CrashCompanion, InvalidDsnIsReportedOncePerProcess) {
  give_consent();
  platform::SpawnOptions o;
  o.env = env("not a dsn");
  auto run = platform::run_process({QV_CRASH_HELPER, "null"}, {}, std::chrono::seconds(60), o);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 128 + SIGSEGV);
  EXPECT_EQ(dumps().size(), 1u);
  const std::string warning = "[sentry] ignoring invalid SENTRY_DSN value: ";
  size_t count = 0;
  for (size_t at = run->stderr_text.find(warning); at != std::string::npos;
       at = run->stderr_text.find(warning, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << run->stderr_text;
}

TEST_F(CrashCompanion, CrashWritesDumpAndSendsEnvelope) {
  give_consent();
  testing::FakeCrashService service(certs_.path());
  std::string dsn = "https://feedface@127.0.0.1:" + std::to_string(service.port()) + "/42";
  struct Case {
    const char* mode;
    int status;
  };
  for (Case c : {Case{"null", 128 + SIGSEGV}, Case{"abort", 128 + SIGABRT}}) {
    SCOPED_TRACE(c.mode);
    auto dumps_before = dumps();
    size_t received_before = service.received().size();
    Run run = run_helper(c.mode, dsn);
    EXPECT_EQ(run.status, c.status);
    ASSERT_GT(run.companion, 0);
    EXPECT_EQ(wait_for_pid(run.companion, std::chrono::seconds(10)), 0);
    auto files = dumps();
    ASSERT_EQ(files.size(), dumps_before.size() + 1);
    std::erase_if(files, [&](const fs::path& p) {
      return std::find(dumps_before.begin(), dumps_before.end(), p) != dumps_before.end();
    });
    ASSERT_EQ(files.size(), 1u);
    std::string dump = read(files.front());
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    ASSERT_TRUE(service.wait_for(files.front().stem().string(), std::chrono::seconds(5)));
    auto got = service.received();
    const testing::ReceivedEnvelope* crash = nullptr;
    for (size_t i = received_before; i < got.size(); ++i) {
      if (got[i].body.find("event.minidump") != std::string::npos) crash = &got[i];
    }
    ASSERT_NE(crash, nullptr);
    const std::string& body = crash->body;
    EXPECT_NE(body.find(R"("level":"fatal")"), std::string::npos);
    EXPECT_NE(body.find(R"("environment":"production")"), std::string::npos);
    EXPECT_NE(body.find(R"("status":"crashed")"), std::string::npos);
    // Tags set before and after the handler was installed reach the crash event.
    EXPECT_NE(body.find(R"("tags":{"gpu.available":"false","gpu.error":"GPU disabled by QUORVANE_DISABLE_GPU","test.mode":")" +
                        std::string(c.mode)),
              std::string::npos);
    EXPECT_NE(body.find(dump), std::string::npos) << "the attachment is the dump file";
    EXPECT_NE(crash->auth.find("sentry_key=feedface,"), std::string::npos);
  }
}

// The tags of the start-up GPU probe as the crash event carries them: the adapter's five on
// the software Vulkan driver, the two of a GPU that could not be had otherwise.
TEST_F(CrashCompanion, CrashReportCarriesTheGpuProbesTags) {
  give_consent();
  testing::FakeCrashService service(certs_.path());
  std::string dsn = "https://feedface@127.0.0.1:" + std::to_string(service.port()) + "/42";
  using Tags = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string gpu;
    Tags expected;  // "gpu.adapter" only by its start
  };
  const Case cases[] = {
      {"software Vulkan driver", std::string("VK_ICD_FILENAMES=") + QV_LAVAPIPE_ICD,
       {{"gpu.adapter", "llvmpipe"}, {"gpu.available", "true"}, {"gpu.backend", "Vulkan"},
        {"gpu.constrained_adapter", "true"}, {"gpu.device_type", "Cpu"}, {"test.mode", "null"}}},
      {"GPU switched off", "QUORVANE_DISABLE_GPU=1",
       {{"gpu.available", "false"}, {"gpu.error", "GPU disabled by QUORVANE_DISABLE_GPU"},
        {"test.mode", "null"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dumps_before = dumps();
    Run run = run_helper("null", dsn, c.gpu);
    EXPECT_EQ(run.status, 128 + SIGSEGV);
    ASSERT_GT(run.companion, 0);
    EXPECT_EQ(wait_for_pid(run.companion, std::chrono::seconds(10)), 0);
    auto files = dumps();
    std::erase_if(files, [&](const fs::path& p) {
      return std::find(dumps_before.begin(), dumps_before.end(), p) != dumps_before.end();
    });
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(service.wait_for(files.front().stem().string(), std::chrono::seconds(5)));
    std::optional<Tags> tags;
    for (const auto& got : service.received()) {
      if (got.body.find(files.front().stem().string()) == std::string::npos ||
          got.body.find("event.minidump") == std::string::npos) {
        continue;
      }
      // The event item is one JSON line of the envelope.
      std::istringstream lines(got.body);
      for (std::string line; std::getline(lines, line);) {
        auto item = nlohmann::json::parse(line, nullptr, false);
        if (item.is_object() && item.contains("tags")) tags = item["tags"].get<Tags>();
      }
    }
    ASSERT_TRUE(tags);
    if (auto adapter = tags->find("gpu.adapter"); adapter != tags->end()) {
      EXPECT_TRUE(adapter->second.starts_with("llvmpipe")) << adapter->second;
      adapter->second = "llvmpipe";
    }
    EXPECT_EQ(*tags, c.expected);
  }
}

TEST_F(CrashCompanion, WithoutConsentDumpsButSendsNothing) {
  testing::FakeCrashService service(certs_.path());
  std::string dsn = "https://feedface@127.0.0.1:" + std::to_string(service.port()) + "/42";
  Run run = run_helper("null", dsn);
  EXPECT_EQ(run.status, 128 + SIGSEGV);
  EXPECT_EQ(wait_for_pid(run.companion, std::chrono::seconds(10)), 0);
  EXPECT_EQ(dumps().size(), 1u);
  EXPECT_TRUE(service.received().empty());
}

TEST_F(CrashCompanion, NormalExitEndsCompanion) {
  Run run = run_helper("exit", "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(process_gone(run.companion));
  EXPECT_TRUE(dumps().empty());
}

// A service that accepts connections but never answers: both processes still end within
// the 2-second shutdown flush (plus start-up and dump time).
TEST_F(CrashCompanion, UnresponsiveServiceDoesNotHoldProcessesPastFlushTime) {
  give_consent();
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string dsn = "https://feedface@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/42";

  Run normal = run_helper("exit", dsn);
  EXPECT_EQ(normal.status, 0);
  EXPECT_LT(normal.took, std::chrono::milliseconds(2000 + 1500)) << "editor exit waited too long";
  EXPECT_TRUE(process_gone(normal.companion));

  Run crashed = run_helper("null", dsn);
  EXPECT_EQ(crashed.status, 128 + SIGSEGV);
  auto start = Clock::now();
  EXPECT_EQ(wait_for_pid(crashed.companion, std::chrono::seconds(10)), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000 + 1000))
      << "the companion outlived the flush time";
  EXPECT_EQ(dumps().size(), 1u);
  ::close(silent);
}

}  // namespace
}  // namespace quorvane::crash
