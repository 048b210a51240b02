// The crash handler and its companion, run as real processes: a stand-in editor installs
// the handler, crashes, and the companion dumps it and sends the report to a loopback fake
// of the crash-report service.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

#include "base/atomic_file.h"
#include "crash/companion.h"
#include "fake_service.h"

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
        utils::atomic_write_file(config_.path() / "com.quorvane.editor" / "legal_consent.json",
                                 std::string_view(R"({"accepted_version":"3"})")));
  }
  std::vector<std::string> env(const std::string& dsn) {
    std::vector<std::string> e = {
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
  Run run_helper(const std::string& mode, const std::string& dsn) {
    platform::SpawnOptions o;
    o.env = env(dsn);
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
    EXPECT_NE(body.find(R"("tags":{"gpu.available":"false","test.mode":")" + std::string(c.mode)),
              std::string::npos);
    EXPECT_NE(body.find(dump), std::string::npos) << "the attachment is the dump file";
    EXPECT_NE(crash->auth.find("sentry_key=feedface,"), std::string::npos);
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
