/*
 * Checks the stored analytics queue from creation through limits, writing and loading to removal.
 * The path is that append_queued_event adds an event and enforces the limits, apply_queue_limits
 * trims the queue and returns its text in pieces, a persist function puts that text into
 * queue.json by way of a pending file and a rename, and load_analytics_queue reads it back under
 * strict checks. A queue also keeps the texts of events already written, so many tests compare its
 * output with qj::to_text, which serves as the reference. Time is passed in rather than read from
 * the clock, which makes the retention results repeatable. The file tests use real folders, links,
 * locks and process limits, so they must undo what they change outside their temporary folder.
 */
#include "product_analytics/queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/atomic_file.h"
#include "support/temp_dir.h"

namespace quorvane::product_analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Lower case, with version digit 4 and variant digit 8. The load tests search for this exact text
// and swap in damaged spellings of it.
constexpr const char* kRevision = "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6";
constexpr const char* kSession = "9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d6c5";
const AnalyticsTime kNow = sys_days{2026y / 10 / 21} + 12h;

ProductEvent saved_event() { return {records::ProjectSavedProperties{true, false}}; }

// Overwrites the file in place. The temporary stream is destroyed at the end of the statement, so
// the bytes are written out before the next line runs.
void write_file(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparisons.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Only the first event goes through append_queued_event. The copies bypass it and therefore the
// limits, which leaves `dropped_events` at 0 whatever the number of events.
PersistedQueue queue_with(size_t events, std::optional<std::string> hint = std::nullopt) {
  auto q = new_persisted_queue(std::move(hint), kRevision);
  if (events == 0) return q;
  append_queued_event(q, saved_event(), kSession, kNow);
  // The rest as copies with ids of their own (appending re-serialises the whole queue).
  while (q.events.size() < events) {
    // push_back accepts an element of its own vector, even when it has to reallocate.
    q.events.push_back(q.events.front());
    // Ids must differ, since events are acknowledged by id and one id shared by the copies would
    // remove them all.
    q.events.back().event_id = base::random_uuid_v4();
  }
  return q;
}

// The result has two layers: an error means that the file was refused, while an empty optional
// means that there is no file. Only a queue that is really there counts as true, and any refusal
// must carry the one storage code.
bool loads(const fs::path& dir, const std::string& text) {
  fs::create_directories(dir);
  write_file(dir / "queue.json", text);
  auto r = load_analytics_queue(dir);
  if (!r) {
    EXPECT_EQ(r.error(), "PRODUCT_ANALYTICS_STORAGE");
  }
  return r.has_value() && r->has_value();
}

// Changes the first occurrence only, which matters because the queue and its events share member
// names such as `schema_version` and `installation_id`. The check on `at` keeps a table row from
// passing because its fragment was never found.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(AnalyticsQueueTest, NewQueueAndAppendedEvents) {
  auto q = queue_with(1, "acct_1");
  EXPECT_EQ(q.schema_version, 1);
  EXPECT_EQ(q.disclosure_version, "2026-10-20");
  EXPECT_TRUE(is_canonical_uuid_v4(q.installation_id));
  ASSERT_EQ(q.events.size(), 1u);
  const auto& e = q.events[0];
  EXPECT_TRUE(is_canonical_uuid_v4(e.event_id));
  EXPECT_NE(e.event_id, q.installation_id);
  // The event takes the queue's installation id, while the session and the time come from the
  // caller. The load test further down relies on this match.
  EXPECT_EQ(e.installation_id, q.installation_id);
  EXPECT_EQ(e.session_id, kSession);
  EXPECT_EQ(e.app_version, "1.4.3");
  EXPECT_EQ(e.platform, "linux");
  EXPECT_EQ(e.occurred_at, kNow);
  EXPECT_NE(new_persisted_queue(std::nullopt, kRevision).installation_id, q.installation_id);
  const std::string text = serialize_persisted_queue(q);
  EXPECT_TRUE(text.starts_with(R"({"schema_version":1,"disclosure_version":"2026-10-20","consent_revision":")" +
                               std::string(kRevision) + R"(","account_hint":"acct_1","installation_id":")"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(}}],"dropped_events":0})")) << text;
  // A missing hint is written as null and not left out; the loader accepts both forms.
  EXPECT_NE(serialize_persisted_queue(queue_with(0)).find(R"("account_hint":null)"), std::string::npos);
}

TEST(AnalyticsQueueTest, CanonicalUuidsAndAccountHints) {
  EXPECT_TRUE(is_canonical_uuid_v4(kRevision));
  // The first four rows spell the same id in other ways: capitals, braces, no hyphens, a URN
  // prefix. The next two have the right shape but a wrong version or variant digit, and the last
  // ones are one character short and empty.
  for (const char* bad : {"5D1F2E3A-4B5C-4D6E-8F70-8192A3B4C5D6",
                          "{5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6}",
                          "5d1f2e3a4b5c4d6e8f708192a3b4c5d6",
                          "urn:uuid:5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6",
                          "5d1f2e3a-4b5c-1d6e-8f70-8192a3b4c5d6",  // version 1
                          "5d1f2e3a-4b5c-4d6e-cf70-8192a3b4c5d6",  // another variant
                          "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d", ""}) {
    EXPECT_FALSE(is_canonical_uuid_v4(bad)) << bad;
  }
  // No hint is valid, but an empty one is not: a hint that is present has 1 to 128 characters out
  // of letters, digits, `-` and `_`.
  EXPECT_TRUE(valid_account_hint(std::nullopt));
  EXPECT_TRUE(valid_account_hint(std::string(128, 'a')));
  EXPECT_TRUE(valid_account_hint("Az09-_"));
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a.b"),
                                std::string("a b"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(valid_account_hint(bad)) << bad;
  }
}

TEST(AnalyticsQueueTest, LoadChecksInOrder) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "product-analytics";
  const auto q = queue_with(2, "acct");
  const std::string good = serialize_persisted_queue(q);
  // The `session_id` that follows makes this fragment match the first event's installation id and
  // not the queue's, which comes earlier in the text.
  const std::string event_install = R"("installation_id":")" + q.installation_id + R"(","session_id")";
  struct Case {
    std::string from, to;
    bool loads;
  };
  // Limits are tested on both sides: a hint of 128 characters loads and one of 129 does not, and
  // for the app version the border lies between 64 and 65. An event whose installation id differs
  // from the queue's makes the whole file unacceptable, as does an unknown member at either level.
  // After the closing brace only white space may follow.
  const Case cases[] = {
      {"", "", true},
      {R"("account_hint":"acct")", R"("account_hint":null)", true},
      {R"("account_hint":"acct",)", "", true},
      {R"("account_hint":"acct")", R"("account_hint":")" + std::string(128, 'x') + "\"", true},
      {R"("account_hint":"acct")", R"("account_hint":")" + std::string(129, 'x') + "\"", false},
      {R"("account_hint":"acct")", R"("account_hint":"a.b")", false},
      {R"("account_hint":"acct")", R"("account_hint":"")", false},
      {R"("schema_version":1,"disclosure)", R"("schema_version":2,"disclosure)", false},
      {"2026-10-20", "2026-10-21", false},
      {kRevision, "5D1F2E3A-4B5C-4D6E-8F70-8192A3B4C5D6", false},
      {std::string("\"") + kRevision + "\"", std::string("\"{") + kRevision + "}\"", false},
      {kRevision, "5d1f2e3a-4b5c-1d6e-8f70-8192a3b4c5d6", false},
      {R"("dropped_events":0)", R"("dropped_events":0,"extra":1)", false},
      {R"("dropped_events":0)", R"("dropped_events":-1)", false},
      {event_install, R"("installation_id":"0b9d6c3e-2a1f-4c5d-8e7f-6a5b4c3d2e1f","session_id")", false},
      {R"("app_version":"1.4.3")", R"("app_version":"")", false},
      {R"("app_version":"1.4.3")", R"("app_version":")" + std::string(64, 'v') + "\"", true},
      {R"("app_version":"1.4.3")", R"("app_version":")" + std::string(65, 'v') + "\"", false},
      {R"("platform":"linux")", R"("platform":"windows")", true},
      {R"("platform":"linux")", R"("platform":"macos")", true},
      {R"("platform":"linux")", R"("platform":"Linux")", false},
      {R"("first_save":true)", R"("first_save":true,"x":1)", false},
      {R"("dropped_events":0})", R"("dropped_events":0} x)", false},
      {R"("dropped_events":0})", R"("dropped_events":0}  )", true},
  };
  for (const auto& c : cases) {
    const std::string text = c.from.empty() ? good : replaced(good, c.from, c.to);
    EXPECT_EQ(loads(dir, text), c.loads) << c.to;
  }
  // The positional form, account hint given as null or text.
  std::string positional = std::string("[1,\"2026-10-20\",\"") + kRevision + "\",null,\"" +
                           q.installation_id + "\",[],7]";
  EXPECT_TRUE(loads(dir, positional));
  // All seven elements are required. The missing count of dropped events is not filled in with 0.
  EXPECT_FALSE(loads(dir, replaced(positional, ",7]", "]")));
  auto loaded = load_analytics_queue(dir);
  // A loaded queue is the queue that was written.
  write_file(dir / "queue.json", good);
  // queue.json has to be written again first, because the calls above left the positional texts in
  // it.
  loaded = load_analytics_queue(dir);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(serialize_persisted_queue(**loaded), good);
}

TEST(AnalyticsQueueTest, EventCountBoundOnLoad) {
  testing::TempDir tmp;
  auto q = queue_with(1000);
  EXPECT_EQ(q.dropped_events, 0u);
  const std::string thousand = serialize_persisted_queue(q);
  // These events take fewer than 400 bytes each, so 1000 of them stay far below the size limit of
  // 1048576 bytes and the count alone is tested.
  EXPECT_TRUE(loads(tmp.path(), thousand));
  q.events.push_back(q.events.back());  // 1001 held in memory, not through the limits
  EXPECT_FALSE(loads(tmp.path(), serialize_persisted_queue(q)));
}

TEST(AnalyticsQueueTest, FileSizeAndKind) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "product-analytics";
  // No folder, and a folder without the file: no queue.
  auto none = load_analytics_queue(dir);
  // A missing file is no error: the outer result succeeds and the inner optional is empty.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  fs::create_directories(dir);
  none = load_analytics_queue(dir);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  std::string text = serialize_persisted_queue(queue_with(3));
  // Spaces after the JSON are allowed, so the padding changes only the size. Exactly 1048576 bytes
  // load, and one space more is refused.
  text.resize(1048576, ' ');
  EXPECT_TRUE(loads(dir, text));
  EXPECT_FALSE(loads(dir, text + " "));

  fs::remove(dir / "queue.json");
  fs::create_directory(dir / "queue.json");
  // Something of the wrong kind in the file's place is an error, not the same as having no queue.
  auto folder = load_analytics_queue(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "PRODUCT_ANALYTICS_STORAGE");
  fs::remove(dir / "queue.json");
  // A FIFO is refused without being opened for reading (which would wait for a writer).
  ASSERT_EQ(::mkfifo((dir / "queue.json").c_str(), 0600), 0);
  EXPECT_FALSE(load_analytics_queue(dir).has_value());
}

TEST(AnalyticsQueueTest, PersistReplacesTheFileWhole) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "data" / "product-analytics";
  const auto q = queue_with(5, "acct");
  // Neither `data` nor the folder below it exists yet, so persisting has to create both levels.
  ASSERT_TRUE(persist_analytics_queue(dir, q).has_value());
  EXPECT_EQ(read_file(dir / "queue.json"), serialize_persisted_queue(q));
  // Lists the folder so that a pending file left behind would be seen beside queue.json.
  const auto list = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  };
  EXPECT_EQ(list(), std::vector<std::string>{"queue.json"});

  // Too large to store: nothing on disk changes.
  auto big = q;
  // This one member fills the whole limit, and the rest of the text exceeds it. Persisting refuses
  // such a queue instead of trimming it; dropping events is left to apply_queue_limits.
  big.events[0].app_version.assign(1048576, 'v');
  auto r = persist_analytics_queue(dir, big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "PRODUCT_ANALYTICS_STORAGE");
  EXPECT_EQ(read_file(dir / "queue.json"), serialize_persisted_queue(q));

  // The move fails (the target became a folder that is not empty): the pending file goes.
  const fs::path other = tmp / "other";
  ASSERT_TRUE(persist_analytics_queue(other, q).has_value());
  fs::remove(other / "queue.json");
  fs::create_directories(other / "queue.json" / "inside");
  EXPECT_FALSE(persist_analytics_queue(other, q).has_value());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(other)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"queue.json"});

  // The write itself fails (a file size limit): the old file stays, the pending file goes.
  {
    // By default SIGXFSZ ends the process. While it is ignored, a write beyond the limit fails
    // with EFBIG, an error that the code under test can handle.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process may raise that again but not
    // a lowered hard limit. 64 bytes are less than even an empty queue needs, so the write must
    // fail.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handler are back. A
    // failing ASSERT returns from the test at once and would leave both changed for the whole
    // process.
    const auto failed = persist_analytics_queue(dir, queue_with(3));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "PRODUCT_ANALYTICS_STORAGE");
    EXPECT_EQ(read_file(dir / "queue.json"), serialize_persisted_queue(q));
    EXPECT_EQ(list(), std::vector<std::string>{"queue.json"});
  }

  // A folder that cannot be written: the old file stays.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  // A privileged user can write in spite of the permission bits, in which case there is no failure
  // to observe and the check is skipped.
  if (::access(dir.c_str(), W_OK) != 0) {
    EXPECT_FALSE(persist_analytics_queue(dir, queue_with(1)).has_value());
    EXPECT_EQ(read_file(dir / "queue.json"), serialize_persisted_queue(q));
  }
  // Restores the write permission, without which no entry of the folder could be deleted
  // afterwards.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(list(), std::vector<std::string>{"queue.json"});
}

TEST(AnalyticsQueueTest, StalePendingFilesAreRemoved) {
  testing::TempDir tmp;
  // A folder that does not exist has nothing stale in it, so this is a success.
  EXPECT_TRUE(remove_stale_pending_files(tmp / "missing").has_value());
  // Only names that start with exactly `pending-` go, the bare prefix included. A missing hyphen,
  // a capital letter or a character in front keeps the file.
  for (const char* n : {"pending-", "pending-abcDEF", "pending-x.tmp", "pending", "Pending-x",
                        "queue.json", "xpending-1"}) {
    write_file(tmp / n, "x");
  }
  ASSERT_TRUE(remove_stale_pending_files(tmp.path()).has_value());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename());
  // directory_iterator gives no particular order. Sorting goes by byte, which puts the capital `P`
  // first.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Pending-x", "pending", "queue.json", "xpending-1"}));
  // A folder of that name cannot be deleted as a file.
  fs::create_directory(tmp / "pending-dir");
  EXPECT_FALSE(remove_stale_pending_files(tmp.path()).has_value());
}

// Two editors share the folder: the temporary file that the other one is writing (held locked
// until its rename) stays, a left-over one goes; once its writer lets it go, it goes too.
TEST(AnalyticsQueueTest, StalePendingFilesSpareTheWriteOfAnotherEditor) {
  testing::TempDir tmp;
  write_file(tmp / "pending-Ab12Cd", "x");
  write_file(tmp / "pending-Zz99Yy", "x");
  // flock ties a lock to the open file description, not to the process. A second open of the file
  // within the code under test therefore conflicts with this one, and the test can play the other
  // editor by itself.
  const int other = ::open((tmp / "pending-Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(remove_stale_pending_files(tmp.path()).has_value());
  EXPECT_FALSE(fs::exists(tmp / "pending-Ab12Cd"));
  EXPECT_TRUE(fs::exists(tmp / "pending-Zz99Yy"));
  ::close(other);
  // Closing the descriptor released the lock, so now nothing tells this file from a left-over one.
  ASSERT_TRUE(remove_stale_pending_files(tmp.path()).has_value());
  EXPECT_FALSE(fs::exists(tmp / "pending-Zz99Yy"));
}

TEST(AnalyticsQueueTest, FolderRemovalFollowsNoLink) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "product-analytics";
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside / "deep");
  write_file(outside / "keep.txt", "keep");
  write_file(outside / "deep" / "keep2.txt", "keep");
  ASSERT_TRUE(persist_analytics_queue(dir, queue_with(1)).has_value());
  fs::create_directories(dir / "sub" / "subsub");
  write_file(dir / "sub" / "subsub" / "f", "x");
  // Links are placed at the top, inside a nested folder and on a single file, because the removal
  // descends and must treat a link as an entry to unlink at every depth.
  fs::create_directory_symlink(outside, dir / "link-to-outside");
  fs::create_directory_symlink(outside / "deep", dir / "sub" / "deep-link");
  fs::create_symlink(outside / "keep.txt", dir / "file-link");
  ASSERT_TRUE(remove_analytics_folder(dir).has_value());
  // symlink_status looks at the entry itself. A plain exists follows links and would call a
  // dangling one absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(read_file(outside / "deep" / "keep2.txt"), "keep");
  auto after = load_analytics_queue(dir);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());

  // A link standing for the folder itself is refused, and what it names is kept.
  fs::create_directory_symlink(outside, dir);
  EXPECT_FALSE(remove_analytics_folder(dir).has_value());
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // Deletes the link and not the folder it points to, which frees the name for the next checks.
  fs::remove(dir);

  // Removing twice is allowed, but a plain file under the folder's name is refused and kept.
  EXPECT_TRUE(remove_analytics_folder(dir).has_value());  // already gone
  write_file(dir, "a file");
  EXPECT_FALSE(remove_analytics_folder(dir).has_value());
  EXPECT_TRUE(fs::exists(dir));
}

TEST(AnalyticsQueueTest, LimitsDropTheOldestAndCount) {
  auto q = queue_with(1000);
  const std::string oldest = q.events.front().event_id;
  // The queue is full, so this makes 1001 events for a moment; the oldest goes and the count rises
  // to 1.
  append_queued_event(q, saved_event(), kSession, kNow);
  EXPECT_EQ(q.events.size(), 1000u);
  EXPECT_EQ(q.dropped_events, 1u);
  EXPECT_NE(q.events.front().event_id, oldest);

  // At the largest value the count stays where it is. Wrapping round would turn a huge number of
  // losses into 0.
  q.dropped_events = std::numeric_limits<uint64_t>::max();
  append_queued_event(q, saved_event(), kSession, kNow);
  EXPECT_EQ(q.dropped_events, std::numeric_limits<uint64_t>::max());

  // Retention: both bounds inside, a nanosecond beyond either outside.
  auto r = queue_with(0);
  append_queued_event(r, saved_event(), kSession, kNow);
  // Events may be up to 604800 s (7 days) old and up to 300 s (5 minutes) ahead of `now`, with
  // both ends included. Of the five times the first and the last fall outside by one nanosecond,
  // which leaves three events and a count of 2.
  for (auto at : {kNow - 604800s - 1ns, kNow - 604800s, kNow, kNow + 300s, kNow + 300s + 1ns}) {
    r.events.push_back(r.events.front());
    r.events.back().occurred_at = at;
  }
  // Takes away the event that served as the template, so that just the five times are left to
  // judge.
  r.events.erase(r.events.begin());
  apply_queue_limits(r, kNow);
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0].occurred_at, kNow - 604800s);
  EXPECT_EQ(r.events[2].occurred_at, kNow + 300s);
  EXPECT_EQ(r.dropped_events, 2u);

  // Fewer than 1000 events whose text passes 1 MiB lose their oldest until it fits.
  auto s = queue_with(0);
  for (int i = 0; i < 600; ++i) {
    append_queued_event(s, saved_event(), kSession, kNow);
    // At 2000 characters an event takes about 2350 bytes, so 600 would need roughly 1.4 million.
    // The enlarged text is seen by the next append, which means that events are already dropped
    // during the loop; the call below deals with the last one.
    s.events.back().app_version.assign(2000, 'v');
  }
  const std::string newest = s.events.back().event_id;
  const std::string text = apply_queue_limits(s, kNow).joined();
  EXPECT_EQ(text, serialize_persisted_queue(s));  // the text answered is the queue's own
  EXPECT_EQ(text, qj::to_text(s));
  EXPECT_LE(serialize_persisted_queue(s).size(), 1048576u);
  EXPECT_EQ(s.events.back().event_id, newest);
  // Holds across all the appends as well as the last call: every event that is missing from the
  // 600 was counted once.
  EXPECT_EQ(s.dropped_events, 600 - s.events.size());
  auto one_more = s;
  // Shows that no more was dropped than necessary. The events have equal lengths, so putting a
  // copy of the oldest back stands for the last one dropped, and the text passes the limit again.
  one_more.events.insert(one_more.events.begin(), s.events.front());
  EXPECT_GT(serialize_persisted_queue(one_more).size(), 1048576u);
}

// Every writer gives the bytes of the described record (qj::to_text), whatever the queue's
// members hold and however its events changed since the texts of the last write were kept.
TEST(AnalyticsQueueTest, WritersGiveTheDescribedRecordsBytes) {
  const std::string odd = "q\"b\\s/\x01\x1f\x7f \xc3\xa9 \xe2\x80\xa8 \xff";  // escapes, UTF-8, a stray byte
  const records::AnalyticsEventProperties variants[] = {
      records::SessionStartedProperties{records::CollectionStart::identity_changed},
      records::ProjectCreatedProperties{records::ProjectCreatedOrigin::media,
                                        records::InitiatedBy::automatic},
      records::ProjectOpenedProperties{records::ProjectOpenedOrigin::example,
                                       records::InitiatedBy::user},
      records::ProjectSavedProperties{false, true},
      records::MediaImportCompletedProperties{records::ImportedMediaKind::audio},
      records::WorkflowActivityProperties{records::WorkflowMode::live,
                                          records::ActivityDurationBucket::s31_60,
                                          records::ActivityKind::live_output},
      records::ExportCompletedProperties{records::ExportedMediaKind::video,
                                         records::ExportFormat::mkv,
                                         records::ExportDurationBucket::lt1s, true},
      records::OperationFailedProperties{records::FailedOperation::video_export,
                                         records::OperationErrorCode::render},
  };
  // Fractions of 0, 3, 6 and 9 digits, the clock's 100 ns steps, both retention bounds.
  const AnalyticsTime times[] = {kNow, kNow + 500ms, kNow + 1500us, kNow + 123ns,
                                 kNow - 604800s, kNow + 300s, kNow + 4711300ns};
  struct Case {
    const char* name;
    std::function<PersistedQueue()> make;
  };
  const Case cases[] = {
      {"no events, no hint", [] { return queue_with(0); }},
      {"hint, saturated count", [] {
         auto q = queue_with(0, "acct_1");
         q.dropped_events = std::numeric_limits<uint64_t>::max();
         return q;
       }},
      {"every variant and time", [&] {
         auto q = queue_with(0, "A-z_9");
         // There are eight variants and seven times, so the last variant reuses the first time.
         // The time is set after appending, and every one of them lies within the retention
         // window.
         for (size_t i = 0; i < std::size(variants); ++i) {
           append_queued_event(q, {variants[i]}, kSession, kNow);
           q.events.back().occurred_at = times[i % std::size(times)];
         }
         q.dropped_events = 12345;
         return q;
       }},
      {"texts to escape, edge numbers", [&] {
         auto q = queue_with(3);
         q.schema_version = 255;
         q.disclosure_version = odd;
         q.account_hint = "";
         q.events[0].app_version = odd;
         q.events[0].schema_version = 0;
         q.events[1].session_id = "";
         q.events[1].platform = odd;
         q.events[2].schema_version = 255;
         q.events[2].installation_id = odd;
         return q;
       }},
      // More pieces than one vectored write takes.
      {"600 events", [] { return queue_with(600, "acct"); }},
  };
  testing::TempDir tmp;
  // Runs both writers against the reference text. The queue is taken by reference because applying
  // the limits may change it, and because the texts kept by one step must still be there for the
  // next.
  const auto expect_described = [&](PersistedQueue& q, const std::string& step, bool persist) {
    EXPECT_EQ(serialize_persisted_queue(q), qj::to_text(q)) << step;
    const auto limited = apply_queue_limits(q, kNow);
    // Computed after the limits, which may have dropped events and raised the count; a text taken
    // earlier could describe another queue.
    const std::string expected = qj::to_text(q);
    EXPECT_EQ(limited.joined(), expected) << step;
    EXPECT_EQ(limited.size(), expected.size()) << step;
    // One kept text belongs to each event, so the two lists must have the same length after every
    // write.
    EXPECT_EQ(q.events.size(), q.written_events.size()) << step;
    if (persist) {
      ASSERT_TRUE(persist_analytics_queue_text(tmp.path(), limited).has_value()) << step;
      EXPECT_EQ(read_file(tmp / "queue.json"), expected) << step;
    }
  };
  // Changes made to the events after a write, each followed by both writers.
  const std::pair<const char*, std::function<void(PersistedQueue&)>> changes[] = {
      {"none", [](PersistedQueue&) {}},
      {"new event", [](PersistedQueue& q) { append_queued_event(q, saved_event(), kSession, kNow); }},
      {"time", [](PersistedQueue& q) { q.events.front().occurred_at += 1ns; }},
      {"app version", [&](PersistedQueue& q) { q.events.back().app_version = odd + "x"; }},
      {"event id", [](PersistedQueue& q) { q.events.front().event_id = base::random_uuid_v4(); }},
      {"property", [](PersistedQueue& q) {
         q.events.back().event = {records::ProjectSavedProperties{true, true}};
       }},
      {"variant", [](PersistedQueue& q) {
         q.events.front().event = {records::MediaImportCompletedProperties{}};
       }},
      {"schema version", [](PersistedQueue& q) { q.events.back().schema_version = 7; }},
      {"copy with the same id", [](PersistedQueue& q) {
         // Two events now share an id but differ in platform. A kept text that was looked up by id
         // alone would give the wrong bytes for one of them.
         q.events.push_back(q.events.front());
         q.events.back().platform = "macos";
       }},
      {"order", [](PersistedQueue& q) { std::reverse(q.events.begin(), q.events.end()); }},
      {"acknowledged", [](PersistedQueue& q) {
         drop_acknowledged_events(q, {q.events[q.events.size() / 2].event_id});
       }},
      {"frame", [](PersistedQueue& q) {
         // Touches nothing but the queue's own members. The events keep their old installation id,
         // so their texts must stay as they were while the text around them changes.
         q.installation_id = base::random_uuid_v4();
         q.account_hint.reset();
       }},
  };
  // Each queue is built once and the changes add up, so every step starts from the kept texts that
  // the step before left behind.
  for (const auto& c : cases) {
    auto q = c.make();
    for (const auto& [name, change] : changes) {
      // The changes use front() and back(), which need at least one event, and two of the cases
      // start with none.
      if (q.events.empty()) append_queued_event(q, saved_event(), kSession, kNow);
      change(q);
      expect_described(q, std::string(c.name) + ": " + name, true);
      // A copy keeps the kept texts, and changing it leaves the original's bytes alone.
      auto copy = q;
      copy.events.front().session_id = kRevision;
      expect_described(copy, std::string(c.name) + ": copy after " + name, false);
      // Checked again after the copy has been changed and written, which would expose kept texts
      // that the two share.
      expect_described(q, std::string(c.name) + ": original after " + name, false);
    }
  }
}

TEST(AnalyticsQueueTest, AcknowledgedEventsLeaveUncounted) {
  auto q = queue_with(3);
  const auto first = q.events[0].event_id;
  const auto third = q.events[2].event_id;
  // The second id is not in the queue and is simply passed over. The remaining events keep their
  // order.
  drop_acknowledged_events(q, {q.events[1].event_id, "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f"});
  ASSERT_EQ(q.events.size(), 2u);
  EXPECT_EQ(q.events[0].event_id, first);
  EXPECT_EQ(q.events[1].event_id, third);
  drop_acknowledged_events(q, {"not-queued"});
  EXPECT_EQ(q.events.size(), 2u);
  // `dropped_events` counts events lost to the limits. Acknowledged ones leave the queue without
  // adding to it.
  EXPECT_EQ(q.dropped_events, 0u);
}

}  // namespace
}  // namespace quorvane::product_analytics
