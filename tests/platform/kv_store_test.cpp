/*
 * Checks a JSON key-value store against real files in temporary folders: opening by name or path,
 * saving, setting damaged files aside, and sharing one file between threads and between editors.
 * Where a test changes and saves a store, it then parses the file on disk, so the result does not
 * rest on the store's own memory. Updates that may compete follow one order: take the update lock,
 * get, set, save, and release the lock last. Small helpers plant file contents and find kept-aside
 * files by their name prefix.
 */
#include "platform/kv_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

using namespace quorvane::platform;
using quorvane::testing::TempDir;

namespace {

// Reads in binary, so the text compares byte for byte. A file that cannot be opened gives an empty
// string and not an error, so callers that care about existence check it separately.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole content. The stream is a temporary, so it is flushed and closed when the
// statement ends, and a store opened on the next line sees all the text.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so a caller that finds several files must not rely on which
// comes first.
std::vector<std::filesystem::path> kept_aside_files(const std::filesystem::path& folder,
                                                    const std::string& name) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(name + ".unreadable-")) out.push_back(e.path());
  }
  return out;
}

}  // namespace

TEST(KvStore, OpensByFileNameInTheAppDataFolderOncePerFile) {
  TempDir dir;
  // HOME names a folder that does not exist, so the path expected below can only come from the
  // XDG_DATA_HOME answer.
  const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return dir.path().string();
    if (name == "HOME") return "/nonexistent";
    return std::nullopt;
  };
  auto a = KvStore::open("settings.json", {}, env);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)->path(), dir.path() / kAppIdentifier / "settings.json");
  auto b = KvStore::open("settings.json", {}, env);
  ASSERT_TRUE(b) << b.error();
  // Compares the pointers, not the contents: two opens of one file must share a single store
  // object.
  EXPECT_EQ(a->get(), b->get());
  auto other = KvStore::open("other.json", {}, env);
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(a->get(), other->get());

  // Only a plain file name is accepted. An empty name, the dot names and names holding a separator
  // are refused, so a name cannot lead out of the application's folder.
  for (std::string_view bad : {"", ".", "..", "../x.json", "a/b.json"}) {
    EXPECT_FALSE(KvStore::open(bad, {}, env)) << bad;
  }
}

TEST(KvStore, SavesSortedKeysThroughAnAtomicReplaceAndReadsThemBack) {
  TempDir dir;
  // The folder "nested" does not exist yet, so the store has to create it before the file can be
  // written.
  const auto file = dir.path() / "nested" / "store.json";
  auto store = KvStore::open_at(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_FALSE((*store)->get("zeta"));
  (*store)->set("zeta", 1);
  (*store)->set("alpha", nlohmann::json{{"b", 2}, {"a", 1}});
  ASSERT_TRUE((*store)->save());
  const std::string text = read_text(file);
  // Key order is checked on the raw text because comparing parsed values would not show it. "zeta"
  // was set before "alpha", and "b" before "a", so insertion order would fail here.
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\""));
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"alpha", {{"a", 1}, {"b", 2}}}, {"zeta", 1}}));
  EXPECT_EQ((*store)->get("zeta"), nlohmann::json(1));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  // A store opened later in the process on an existing file reads it.
  const auto second = dir.path() / "existing.json";
  write_text(second, R"({"recent_files": [1, 2]})");
  auto reopened = KvStore::open_at(second);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->get("recent_files"), nlohmann::json::parse("[1,2]"));
}

TEST(KvStore, KeepsAnUnreadableFileAsideAndOpensEmpty) {
  // The array is valid JSON, yet it counts as unreadable like the other two, since a store needs
  // an object at the top level.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"garbage.json", "not json at all {"},
      {"array.json", "[1, 2, 3]"},
      {"truncated.json", R"({"recent_files": [{"path": "/a")"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / c.name;
    write_text(file, c.content);
    std::filesystem::path reported_file, reported_kept;
    std::string reason;
    KvStoreOptions options;
    // The callback writes into these locals by reference, so they are declared ahead of the store
    // and live through the whole round.
    options.on_kept_aside = [&](const std::filesystem::path& f, const std::filesystem::path& kept,
                                std::string_view why) {
      reported_file = f;
      reported_kept = kept;
      reason = why;
    };
    auto store = KvStore::open_at(file, options);
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE((*store)->get("recent_files")) << c.name;
    const auto kept = kept_aside_files(dir.path(), c.name);
    // Stops the test here when the count is wrong, because the lines below index kept[0].
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(read_text(kept[0]), c.content);
    EXPECT_EQ(reported_file, file);
    EXPECT_EQ(reported_kept, kept[0]);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(std::filesystem::exists(file));

    // The next save writes a fresh file and leaves the kept one alone.
    (*store)->set("recent_files", nlohmann::json::array());
    ASSERT_TRUE((*store)->save());
    EXPECT_EQ(nlohmann::json::parse(read_text(file)), nlohmann::json::parse(R"({"recent_files":[]})"));
    EXPECT_EQ(read_text(kept[0]), c.content);
  }
}

TEST(KvStore, TheKeptAsideNameCarriesTheUtcTime) {
  using namespace std::chrono;
  // A fixed time makes every field visible: 2026-12-19 gives 20261219, and 16:14:05 gives 161405,
  // with no colons in the file name.
  const sys_seconds when = sys_days{2026y / 12 / 19} + hours(16) + minutes(14) + seconds(5);
  EXPECT_EQ(unreadable_suffix(when), ".unreadable-20261219T161405Z");
}

TEST(KvStore, AFolderInTheFilesPlaceIsNeitherReadNorReplaced) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "store.json");
  EXPECT_FALSE(KvStore::open_at(dir.path() / "store.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "store.json"));
}

// Four threads add 1 fifty times each, so the file must end at 4 * 50 = 200. A smaller number
// would mean that two threads had read the same n and one increment was overwritten.
TEST(KvStore, UpdatesHeldUnderTheUpdateLockAreNeverLost) {
  TempDir dir;
  auto store = KvStore::open_at(dir.path() / "counter.json");
  ASSERT_TRUE(store) << store.error();
  auto& s = **store;
  s.set("n", 0);
  constexpr int kThreads = 4, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Held to the end of the round, so reading, setting and saving form one step for the other
        // threads.
        auto lock = s.lock_for_update();
        const int n = s.get("n")->get<int>();
        // Invites another thread to run between the read and the write, which makes a lost update
        // far more likely to show if the lock did not hold.
        std::this_thread::yield();
        s.set("n", n + 1);
        ASSERT_TRUE(s.save());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(nlohmann::json::parse(read_text(s.path()))["n"], kThreads * kRounds);
}

TEST(KvStore, AnEarlierKeptAsideFileIsNeverReplaced) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  write_text(file, "second damage");
  // Earlier kept-aside files under the names this second (and the next) would give.
  const auto now = std::chrono::system_clock::now();
  // The suffix counts whole seconds. Taking two of them covers a clock that ticks over before the
  // store is opened.
  for (auto when : {now, now + std::chrono::seconds(1)}) {
    write_text(file.string() + unreadable_suffix(when), "first damage");
  }
  auto store = KvStore::open_at(file);
  ASSERT_TRUE(store) << store.error();
  const auto kept = kept_aside_files(dir.path(), "store.json");
  ASSERT_EQ(kept.size(), 3u);
  int first = 0, second = 0;
  // The conditional yields one of the two counters itself, so the increment applies to whichever
  // matches the content.
  for (const auto& k : kept) (read_text(k) == "first damage" ? first : second)++;
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
}

namespace {

// Two editors' stores of one file: the second reaches the folder through a link, so this
// process opens it as a store of its own, as another editor process would.
struct TwoEditors {
  // Comes before `file`, whose initialiser calls dir.path(): members are initialised in the order
  // of their declaration.
  TempDir dir;
  std::filesystem::path file = dir.path() / "data" / "store.json";
  std::shared_ptr<KvStore> first, second;
  TwoEditors() {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_directory_symlink(file.parent_path(), dir.path() / "link");
    first = *KvStore::open_at(file);
    second = *KvStore::open_at(dir.path() / "link" / "store.json");
  }
};

// Reads the list only after taking the lock, because taking it is what brings in values saved by
// another editor. A store without the key starts from an empty array.
void append_under_update(KvStore& store, int value) {
  auto lock = store.lock_for_update();
  auto list = store.get("list").value_or(nlohmann::json::array());
  list.push_back(value);
  store.set("list", list);
  ASSERT_TRUE(store.save());
}

}  // namespace

TEST(KvStore, AnUpdateStartsFromWhatAnotherEditorSavedMeanwhile) {
  TwoEditors editors;
  // If both paths gave one shared object, the steps below would pass without ever exchanging
  // values through the file.
  ASSERT_NE(editors.first, editors.second);
  append_under_update(*editors.first, 1);
  append_under_update(*editors.second, 2);
  append_under_update(*editors.first, 3);
  append_under_update(*editors.second, 4);
  EXPECT_EQ(nlohmann::json::parse(read_text(editors.file))["list"], nlohmann::json({1, 2, 3, 4}));
  // Each store holds what the file holds once its own update has begun.
  auto lock = editors.first->lock_for_update();
  EXPECT_EQ(editors.first->get("list"), nlohmann::json({1, 2, 3, 4}));
}

TEST(KvStore, AnUpdateKeepsOtherEditorsOutUntilItEnds) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  auto store = KvStore::open_at(file);
  ASSERT_TRUE(store) << store.error();
  const std::string lock_path = file.string() + ".lock";
  // flock ties a lock to the open file description, so a fresh open conflicts with the store's
  // lock even inside one process. LOCK_NB makes the attempt fail at once where it would otherwise
  // wait. A lock that was gained ends when fd closes on return.
  auto other_editor_can_lock = [&] {
    quorvane::base::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd);
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  };
  {
    auto lock = (*store)->lock_for_update();
    EXPECT_FALSE(other_editor_can_lock());
  }
  EXPECT_TRUE(other_editor_can_lock());
}

TEST(KvStore, AFileDamagedDuringTheRunIsKeptAsideAndTheStoreKeepsItsValues) {
  TempDir dir;
  const auto file = dir.path() / "store.json";
  std::vector<std::filesystem::path> reported;
  KvStoreOptions options;
  options.on_kept_aside = [&](const std::filesystem::path&, const std::filesystem::path& kept,
                              std::string_view) { reported.push_back(kept); };
  auto opened = KvStore::open_at(file, options);
  ASSERT_TRUE(opened) << opened.error();
  auto& store = **opened;
  append_under_update(store, 1);
  write_text(file, "{\"list\": [1, 2");  // another program's cut-off write
  // The cut-off text cannot be merged, so this update builds on the [1] still in memory and saves
  // [1, 3]. The 2 from the damaged text survives only in the kept-aside file.
  append_under_update(store, 3);
  const auto kept = kept_aside_files(dir.path(), "store.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), "{\"list\": [1, 2");
  // Equal vectors mean one report only, carrying the very path found in the folder.
  EXPECT_EQ(reported, kept);
  EXPECT_EQ(nlohmann::json::parse(read_text(file))["list"], nlohmann::json({1, 3}));
}
