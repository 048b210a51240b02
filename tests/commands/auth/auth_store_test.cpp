/*
 * Checks the sign-in record file, its lock file and the way both work with the platform's secret
 * store. Tests of the record, the time text and the lock run on plain files in a temporary folder;
 * one test runs with no session bus, and the KeyringAuthStore tests use a real Secret Service. The
 * path they trace is this: a load or save takes the lock, the token goes to the secret store, and
 * the file keeps a version and a time. A token still found in the file is an old one, which a load
 * moves over. Files are separate for each test, but the keyring entry is shared, so the fixture
 * clears it around each test.
 */
#include "commands/auth/auth_store.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "commands/auth/secret_service.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::commands::auth {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one. A check that some text is
// absent would therefore pass on a missing file, so pair it with a check of what must be there.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The stream is a temporary, so the text is flushed and the file closed
// before the next statement reads it. The folder must exist already: a failed open goes unreported
// here.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The application-data folder of one test: XDG_DATA_HOME inside its temporary folder.
struct Store {
  testing::TempDir dir;
  // The function captures `this`, so a Store must stay where it was built; a copy would still ask
  // the first object for its folder. Variables other than these two read as unset, which keeps the
  // real user's data folder out of the tests.
  AuthStoreServices services{.env = [this](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (dir.path() / "data").string();
    if (name == "HOME") return dir.path().string();
    return std::nullopt;
  }};
  // Names the folder without creating it. Tests that plant a record create it first, and others
  // rely on its absence to see what the code under test creates.
  fs::path folder() const { return dir.path() / "data" / "com.quorvane.editor"; }
  fs::path record() const { return folder() / "auth_session.json"; }
  fs::path lock() const { return folder() / "auth_session.json.lock"; }
};

// A record as the writers leave it: version 1 and a fresh RFC 3339 time with "+00:00".
bool is_written_record(const std::string& text) {
  // The head and tail are matched byte for byte, so a record that still has a "refreshToken"
  // member fails here. That makes this check also a proof that no token stayed in the file.
  const std::string head = "{\n  \"version\": 1,\n  \"updatedAt\": \"";
  const std::string tail = "+00:00\"\n}";
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  const std::string time = text.substr(head.size(), text.size() - head.size() - tail.size());
  // The digits after the point: "2025-03-14T09:26:53" has 19 characters and no fraction, while
  // "2025-03-14T09:26:53.589" has 23, which gives 23 - 20 = 3.
  const size_t digits = time.size() > 19 ? time.size() - 20 : 0;
  if (time.size() != 19 && !(time[19] == '.' && (digits == 3 || digits == 6 || digits == 9))) return false;
  for (size_t i = 0; i < time.size(); ++i) {
    // The character wanted at each place, where '0' stands for any digit. This checks the shape
    // alone: a month of 99 would pass.
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : i == 19 ? '.' : '0';
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(time[i])) : time[i] != want) return false;
  }
  return true;
}

// Reading never reports an error to the caller: whatever is wrong with the file, the result is a
// record without a token.
TEST(AuthStoreRecord, UnreadableOrInvalidRecordsReadAsEmpty) {
  Store s;
  fs::create_directories(s.folder());
  // The first three texts show what is tolerated: unknown members, a null time, a missing version
  // and surrounding white space. An empty or null token counts as none. In the rest, one fault (a
  // negative version, a repeated member, a token of the wrong type, text after the object, an
  // array at the top) costs the whole record, even where a usable "abc" stands in it.
  struct Case {
    std::string text;
    std::optional<std::string> token;
  } cases[] = {
      {R"({"version":1,"refreshToken":"abc","updatedAt":null,"other":[1]})", "abc"},
      {R"({"refreshToken":"abc"})", "abc"},
      {"  {\"version\":1,\"refreshToken\":\"abc\"}\n\t", "abc"},
      {R"({"version":1,"refreshToken":""})", std::nullopt},
      {R"({"version":1,"refreshToken":null})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"version":-1,"refreshToken":"abc"})", std::nullopt},
      {R"({"version":1,"refreshToken":"abc","refreshToken":"def"})", std::nullopt},
      {R"({"version":1,"refreshToken":7})", std::nullopt},
      {R"({"version":1,"refreshToken":"abc"} x)", std::nullopt},
      {R"([1,"abc"])", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(s.record(), c.text);
    EXPECT_EQ(read_auth_store_record(s.record()).refreshToken, c.token) << c.text;
  }
  EXPECT_FALSE(read_auth_store_record(s.folder() / "missing.json").refreshToken);
}

TEST(AuthStoreRecord, WritesVersionAndTimeIndentedWithoutFinalLineBreak) {
  Store s;
  AuthStoreRecord record{.version = 1, .refreshToken = std::nullopt,
                         .updatedAt = "2025-03-14T09:26:53.589793200+00:00"};
  // Nothing has created the folder yet, so this also shows that the write makes it. The token is
  // nullopt and its member is left out of the text, not written as null.
  ASSERT_TRUE(write_auth_store_record(s.record(), record));
  EXPECT_EQ(read_text(s.record()),
            "{\n  \"version\": 1,\n  \"updatedAt\": \"2025-03-14T09:26:53.589793200+00:00\"\n}");
  // A stale staging file of a crashed write stays; the next write leaves no new one.
  write_text(s.folder() / ".auth-session-AbC123", "stale");
  ASSERT_TRUE(write_auth_store_record(s.record(), record));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.folder())) names.push_back(e.path().filename());
  // A directory is listed in no set order, so the names are sorted; '.' sorts before 'a'. The
  // exact list also shows that writing a record leaves no lock file: locking is the caller's step.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".auth-session-AbC123", "auth_session.json"}));
  EXPECT_EQ(read_text(s.folder() / ".auth-session-AbC123"), "stale");
}

TEST(AuthStoreRecord, FailedWriteKeepsTheOldRecord) {
  Store s;
  ASSERT_TRUE(write_auth_store_record(s.record(), {.version = 1, .updatedAt = "old"}));
  // The record path is a folder now: the rename fails and the staging file goes.
  const fs::path blocked = s.folder() / "blocked.json";
  // A file cannot be renamed over a folder, so the write fails at its last step, after the staging
  // file was made. That is the point where a leftover could remain.
  fs::create_directories(blocked / "inner");
  auto written = write_auth_store_record(blocked, {.version = 1, .updatedAt = "new"});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("AUTH_STORAGE:Couldn't replace auth store: ")) << written.error();
  size_t staging = 0;
  for (const auto& e : fs::directory_iterator(s.folder())) {
    staging += e.path().filename().string().starts_with(".auth-session-");
  }
  EXPECT_EQ(staging, 0u);
  EXPECT_NE(read_text(s.record()).find("\"old\""), std::string::npos);
  // A bare file name has no parent folder to hold the staging file, and is refused with the path
  // in the message. The lock refuses the same name with a shorter text.
  EXPECT_EQ(write_auth_store_record("auth_session.json", {}).error(),
            "AUTH_STORAGE:Invalid auth store path: auth_session.json");
}

TEST(AuthStoreTime, FractionOfZeroThreeSixOrNineDigits) {
  // The LL makes the product 64 bits wide; as plain int it would overflow. The result, about
  // 1.74e18, fits in an int64.
  const std::int64_t base = 1741944413LL * 1'000'000'000;  // 2025-03-14T09:26:53Z
  struct Case {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "2025-03-14T09:26:53+00:00"},
      {589'000'000, "2025-03-14T09:26:53.589+00:00"},
      {589'793'000, "2025-03-14T09:26:53.589793+00:00"},
      {589'793'200, "2025-03-14T09:26:53.589793200+00:00"},
      {1, "2025-03-14T09:26:53.000000001+00:00"},
  };
  // The fraction takes the shortest of the four lengths that loses nothing: 589'793'000 ns needs
  // six digits, 589'793'200 needs nine, and 1 ns keeps its eight leading zeros.
  for (const auto& c : cases) EXPECT_EQ(auth_store_time(base + c.nanos), c.text);
}

TEST(AuthStoreLock, IsExclusiveUntilReleased) {
  Store s;
  // flock belongs to an open file, not to a process, so a second open here competes with the lock
  // held by this same test. LOCK_NB makes the probe answer at once instead of waiting. Closing the
  // descriptor drops a lock the probe itself won. Without O_CREAT a missing lock file gives false.
  auto probe = [&] {
    const int fd = ::open(s.lock().c_str(), O_RDWR);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  };
  {
    auto lock = lock_auth_store(s.record());
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_FALSE(probe());
  }
  // The lock went with the end of the block above. Since the probe does not create the file, a
  // true answer also shows that releasing leaves the lock file in place.
  EXPECT_TRUE(probe());
  EXPECT_EQ(lock_auth_store("auth_session.json").error(), "AUTH_STORAGE:Invalid auth store path");
}

// Without any session bus the store fails with its own error; nothing is written in the
// clear and no record appears. (Under the Secret Service wrapper there is a bus.)
TEST(AuthStoreWithoutSecretService, FailsWithItsStorageError) {
  // The bus address set below stays in this process's environment, so the test must not run where
  // the keyring tests need the real bus.
  if (std::getenv("QV_SECRET_SERVICE")) GTEST_SKIP() << "a Secret Service is running";
  Store s;
  const fs::path no_bus = s.dir.path() / "no-bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + no_bus.string()).c_str(), 1);
  auto loaded = load_auth_store(s.services);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("AUTH_STORAGE:Secret-store read failed: ")) << loaded.error();
  auto saved = save_auth_refresh_token("token-1", s.services);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("AUTH_STORAGE:Secret-store write failed: ")) << saved.error();
  // The lock is taken before the secret store is asked, so its file exists after a failure. The
  // record comes after the secret, so a failed secret write leaves none.
  EXPECT_TRUE(fs::exists(s.lock()));
  EXPECT_FALSE(fs::exists(s.record()));
  // A legacy token stays where it was when it cannot be moved.
  write_text(s.record(), R"({"version":1,"refreshToken":"legacy"})");
  EXPECT_FALSE(load_auth_store(s.services));
  EXPECT_EQ(read_text(s.record()), R"({"version":1,"refreshToken":"legacy"})");
  // The upload's read gives its bare code, without the secret store's text.
  auto read = auth_store_read_worker(s.services);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "PRODUCT_ANALYTICS_AUTH_UNAVAILABLE");
}

// ---- against the Secret Service ----

class KeyringAuthStore : public ::testing::Test {
protected:
  void SetUp() override {
    QV_REQUIRE_SECRET_SERVICE();
    // The temporary folder separates the files of the tests but not the keyring entry, which has
    // one fixed name. A token left by an earlier run would be loaded as if this test had saved it.
    ASSERT_TRUE(platform::delete_secret(kAuthSecretService, kAuthSecretUser));
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp ended the test early, so the variable is asked
    // again before the keyring is touched. A failed clean-up does not fail the test.
    if (std::getenv("QV_SECRET_SERVICE")) (void)platform::delete_secret(kAuthSecretService, kAuthSecretUser);
  }
  Store s;
};

TEST_F(KeyringAuthStore, NobodySignedInCreatesOnlyTheLockFile) {
  auto loaded = load_auth_store(s.services);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(fs::exists(s.lock()));
  EXPECT_FALSE(fs::exists(s.record()));
}

TEST_F(KeyringAuthStore, LegacyTokenMovesIntoTheSecretStoreOnce) {
  fs::create_directories(s.folder());
  write_text(s.record(), R"({"version":1,"refreshToken":"legacy-1","updatedAt":null})");
  auto first = load_auth_store(s.services);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "legacy-1");
  // The token must have reached the secret store as well as the caller, because the rewritten
  // record no longer holds it.
  EXPECT_EQ(*platform::read_secret(kAuthSecretService, kAuthSecretUser), "legacy-1");
  const std::string rewritten = read_text(s.record());
  EXPECT_TRUE(is_written_record(rewritten)) << rewritten;
  // The second load takes the secret store's token and never reads the record.
  write_text(s.record(), R"({"version":1,"refreshToken":"other"})");
  EXPECT_EQ(*load_auth_store(s.services), "legacy-1");
  EXPECT_EQ(read_text(s.record()), R"({"version":1,"refreshToken":"other"})");
}

TEST_F(KeyringAuthStore, EmptyTokensCountAsNone) {
  fs::create_directories(s.folder());
  const std::string empty_record = R"({"version":1,"refreshToken":""})";
  write_text(s.record(), empty_record);
  EXPECT_EQ(*load_auth_store(s.services), std::nullopt);
  // Byte for byte the same: with no token to move, the load does not rewrite the record.
  EXPECT_EQ(read_text(s.record()), empty_record);
  // An empty secret is no token: a legacy token is migrated over it.
  ASSERT_TRUE(platform::write_secret(kAuthSecretService, kAuthSecretUser, ""));
  write_text(s.record(), R"({"refreshToken":"legacy-2"})");
  EXPECT_EQ(*load_auth_store(s.services), "legacy-2");
  EXPECT_EQ(*platform::read_secret(kAuthSecretService, kAuthSecretUser), "legacy-2");
}

TEST_F(KeyringAuthStore, SaveThenDelete) {
  ASSERT_TRUE(save_auth_refresh_token("issued-1", s.services));
  EXPECT_EQ(*load_auth_store(s.services), "issued-1");
  EXPECT_TRUE(is_written_record(read_text(s.record())));
  ASSERT_TRUE(save_auth_refresh_token("issued-2", s.services));
  EXPECT_EQ(*load_auth_store(s.services), "issued-2");
  EXPECT_EQ(read_text(s.record()).find("issued"), std::string::npos);  // never in the file

  // An old time is planted so that a rewrite by the delete can be seen. Without it, a record left
  // untouched since the save would pass the same shape check.
  write_text(s.record(), R"({"version":1,"updatedAt":"2000-01-01T00:00:00+00:00"})");
  ASSERT_TRUE(delete_auth_secret(s.record(), kAuthSecretService));
  EXPECT_EQ(*load_auth_store(s.services), std::nullopt);
  const std::string after = read_text(s.record());
  EXPECT_TRUE(is_written_record(after)) << after;
  EXPECT_EQ(after.find("2000-01-01"), std::string::npos);
}

// The upload's read: the saved token without the lock (held here by another holder), without
// migrating a legacy token and without creating the folder.
TEST_F(KeyringAuthStore, ReadWorkerTakesNoLockMigratesNothingCreatesNothing) {
  EXPECT_EQ(*auth_store_read_worker(s.services), std::nullopt);
  EXPECT_FALSE(fs::exists(s.folder()));

  fs::create_directories(s.folder());
  const std::string legacy = R"({"version":1,"refreshToken":"legacy-3"})";
  write_text(s.record(), legacy);
  auto none = auth_store_read_worker(s.services);
  ASSERT_TRUE(none) << none.error();
  // A legacy token is invisible to this read until some load has moved it.
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(read_text(s.record()), legacy);

  ASSERT_TRUE(save_auth_refresh_token("issued-3", s.services));
  // The save above must come before this: it takes the same lock and would wait here for ever. A
  // read that wanted the lock would hang the test in the same way.
  auto lock = lock_auth_store(s.record());
  ASSERT_TRUE(lock) << lock.error();
  auto read = auth_store_read_worker(s.services);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "issued-3");
}

// The requests the kernel keeps waiting for a flock of `path` (the "->" lines of /proc/locks).
int flock_waiters(const fs::path& path) {
  // Gives -1 when the lock file does not exist yet, so a caller waiting for a count of 1 just
  // keeps polling.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  char id[64];
  // /proc/locks names a file as major:minor in hexadecimal and the inode in decimal. The spaces at
  // both ends keep inode 123 on device 08:02 from matching " 08:02:1234 ".
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream in("/proc/locks");
  int waiting = 0;
  for (std::string line; std::getline(in, line);) {
    waiting += line.find("-> FLOCK") != std::string::npos && line.find(id) != std::string::npos;
  }
  return waiting;
}

// An "updatedAt" text with its fraction padded to nine digits, so that texts compare as times.
std::string comparable_time(std::string text) {
  // Drops the offset, then fills up to 29 characters: 19 for the seconds, the point and nine
  // digits. "2025-03-14T09:26:53.589+00:00" becomes 23 characters and gets six zeros. The min
  // keeps the unsigned subtraction from wrapping on a longer text.
  if (text.ends_with("+00:00")) text.resize(text.size() - 6);
  if (text.size() == 19) text += '.';
  return text + std::string(29 - std::min<size_t>(text.size(), 29), '0');
}

// Reads byte by byte so that nothing after the line break is taken from the pipe; the next call
// finds the next line whole. The end of the stream also ends the line, so a holder that dies early
// gives "" and not a hang.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Another process (tests/commands/auth/auth_lock_holder.cc) takes the lock first and writes its
// record when told; the save here waits on the lock file until then and writes last.
TEST_F(KeyringAuthStore, TwoProcessesSavingAtOnceRunOneAfterTheOther) {
  fs::create_directories(s.folder());
  platform::SpawnOptions options;
  options.stdin_mode = platform::StreamMode::Pipe;
  options.stderr_mode = platform::StreamMode::Inherit;
  auto holder = platform::spawn_process({QV_BINARY_DIR "/tests/commands/auth_lock_holder", s.record().string()}, options);
  ASSERT_TRUE(holder) << holder.error();
  // Blocks until the holder has the lock, since it prints this line after taking it. The save
  // started below therefore cannot get in first.
  const std::string locked = read_line(holder->stdout_fd());
  ASSERT_TRUE(locked.starts_with("locked ")) << locked;
  const std::string first_time = locked.substr(7);

  auto save = std::async(std::launch::async, [&] { return save_auth_refresh_token("second-saver", s.services); });
  // Locals are destroyed in reverse order: this one first, then `save`, whose destructor waits for
  // its thread. If an ASSERT returns early, closing the holder's input frees the lock and lets
  // that thread end; otherwise the test would hang.
  struct Release {  // whatever happens below, the holder lets go before the save is awaited
    platform::Child& child;
    ~Release() { child.close_stdin(); }
  } release{*holder};
  // Waits until the kernel lists the save as blocked on the lock, which tells a waiting save from
  // one that has not started yet.
  ASSERT_TRUE(test_support::eventually([&] { return flock_waiters(s.lock()) == 1; }));
  EXPECT_FALSE(fs::exists(s.record()));

  holder->close_stdin();
  EXPECT_EQ(read_line(holder->stdout_fd()), "written");
  EXPECT_EQ(holder->wait(), 0);
  auto saved = save.get();
  ASSERT_TRUE(saved) << saved.error();
  const std::string text = read_text(s.record());
  EXPECT_TRUE(is_written_record(text)) << text;
  const std::string head = "{\n  \"version\": 1,\n  \"updatedAt\": \"";
  // The 3 is the closing quote, the line break and the brace; the "+00:00" stays for
  // comparable_time to remove.
  const std::string second_time = text.substr(head.size(), text.size() - head.size() - 3);
  // The holder writes exactly `first_time`, so a later time in the file shows that the save's
  // record replaced the holder's and not the reverse.
  EXPECT_GT(comparable_time(second_time), comparable_time(first_time)) << second_time << " " << first_time;
  EXPECT_EQ(*load_auth_store(s.services), "second-saver");
}

TEST_F(KeyringAuthStore, DeleteWithoutEntryOrRecordCreatesNothing) {
  // Having nothing to delete is a success, and unlike the delete in SaveThenDelete, which finds a
  // record to refresh, it does not make a new one.
  ASSERT_TRUE(delete_auth_secret(s.record(), kAuthSecretService));
  EXPECT_FALSE(fs::exists(s.record()));
}

}  // namespace
}  // namespace quorvane::commands::auth
