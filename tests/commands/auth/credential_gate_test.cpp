// The account commands' gate with real threads: admission in arrival order, readers together,
// a waiting writer never overtaken by readers that came after it.
#include "commands/auth/credential_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace quorvane::commands::auth {
namespace {

using test_support::eventually;

// The names of the holders in the order the gate admitted them.
class Admissions {
public:
  void add(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// A thread that takes the gate, notes its admission, runs `while_held` and holds the gate
// until released.
class Holder {
public:
  Holder(AuthCredentialGate& gate, Admissions& admissions, std::string name, bool exclusive,
         std::function<void()> while_held = {})
      : thread_([&gate, &admissions, name, exclusive, while_held = std::move(while_held), this] {
          auto guard = exclusive ? gate.lock_exclusive() : gate.lock_shared();
          EXPECT_EQ(guard.exclusive(), exclusive);
          admissions.add(name);
          if (while_held) while_held();
          release_.wait();
        }) {}
  ~Holder() {
    release();
    thread_.join();
  }
  void release() {
    if (!released_) release_.count_down();
    released_ = true;
  }

private:
  std::latch release_{1};
  bool released_ = false;
  std::thread thread_;
};

using Names = std::vector<std::string>;

TEST(AuthCredentialGate, AdmitsInArrivalOrderAndNoLaterReaderOvertakesAWaitingWriter) {
  AuthCredentialGate gate;
  Admissions admitted;
  auto w1 = std::make_unique<Holder>(gate, admitted, "w1", true);
  ASSERT_TRUE(eventually([&] { return admitted.names() == Names{"w1"}; }));
  // Each arrives only once the one before it is queued, so arrival order is known.
  std::vector<std::unique_ptr<Holder>> queued;
  const std::pair<const char*, bool> arrivals[] = {{"r1", false}, {"w2", true}, {"r2", false}, {"r3", false}};
  for (const auto& [name, exclusive] : arrivals) {
    queued.push_back(std::make_unique<Holder>(gate, admitted, name, exclusive));
    ASSERT_TRUE(eventually([&, n = queued.size()] { return gate.waiting() == n; }));
  }
  EXPECT_EQ(admitted.names(), Names{"w1"});

  w1->release();
  // Admission happens under the gate's lock when the holder leaves: once r1 is in, the rest
  // were already passed over.
  ASSERT_TRUE(eventually([&] { return admitted.names().size() == 2; }));
  EXPECT_EQ(admitted.names(), (Names{"w1", "r1"}));
  EXPECT_EQ(gate.waiting(), 3u);  // r2 and r3 wait behind w2 though only a reader holds

  queued[0]->release();  // r1
  ASSERT_TRUE(eventually([&] { return admitted.names().size() == 3; }));
  EXPECT_EQ(admitted.names(), (Names{"w1", "r1", "w2"}));
  EXPECT_EQ(gate.waiting(), 2u);

  queued[1]->release();  // w2: both readers behind it come in together
  ASSERT_TRUE(eventually([&] { return admitted.names().size() == 5; }));
  EXPECT_EQ(gate.waiting(), 0u);
  const auto names = admitted.names();
  EXPECT_EQ(Names(names.begin(), names.begin() + 3), (Names{"w1", "r1", "w2"}));
}

TEST(AuthCredentialGate, ReadersBehindAWriterShareTheGateOnceItLeaves) {
  constexpr int kReaders = 8;
  AuthCredentialGate gate;
  Admissions admitted;
  auto first = std::make_unique<Holder>(gate, admitted, "r0", false);
  ASSERT_TRUE(eventually([&] { return admitted.names() == Names{"r0"}; }));
  auto writer = std::make_unique<Holder>(gate, admitted, "w", true);
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));
  // Every later reader meets all the others while holding: only possible when they hold at once.
  std::latch all_inside{kReaders};
  std::vector<std::unique_ptr<Holder>> readers;
  for (int i = 1; i <= kReaders; ++i) {
    readers.push_back(std::make_unique<Holder>(gate, admitted, "r" + std::to_string(i), false,
                                               [&] { all_inside.arrive_and_wait(); }));
  }
  ASSERT_TRUE(eventually([&] { return gate.waiting() == kReaders + 1; }));
  EXPECT_EQ(admitted.names(), Names{"r0"});  // a reader holds, yet the later readers wait

  first->release();
  ASSERT_TRUE(eventually([&] { return admitted.names().size() == 2; }));
  EXPECT_EQ(admitted.names()[1], "w");
  EXPECT_EQ(gate.waiting(), static_cast<std::size_t>(kReaders));

  writer->release();
  ASSERT_TRUE(eventually([&] { return admitted.names().size() == kReaders + 2; }));
  all_inside.wait();
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(AuthCredentialGate, WritersExcludeEachOther) {
  AuthCredentialGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto guard = gate.lock_exclusive();
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace quorvane::commands::auth
