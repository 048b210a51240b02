// The watchdog threads, the short sleeps and the timer of the camera channel.
#include <atomic>
#include <cmath>
#include <optional>

#include "camera/timing.h"
#include "camera/watchdog.h"
#include "camera_fixture.h"

namespace {

using camera_test::eventually;
using framewell::preciseSleep;
using framewell::Timer;
using framewell::Watchdog;

TEST(Watchdog, AMonitorStartsAliveDiesWhenTheByteStopsAndRevivesWhenItMoves) {
  EXPECT_FALSE(Watchdog().alive()) << "an empty handle";
  std::atomic<int> calls{0};
  std::atomic<unsigned> value{42};
  Timer sinceStart;
  Watchdog monitor = Watchdog::createMonitor(0.01f, 0.1f, [&] {
    ++calls;
    return value.load();
  });
  EXPECT_TRUE(monitor.alive()) << "alive before any change was seen";
  ASSERT_TRUE(eventually([&] { return !monitor.alive(); }));
  EXPECT_GE(sinceStart.elapsed(), 0.1f);
  EXPECT_GE(calls.load(), 2);
  // The other side is back: the byte moves again.
  EXPECT_TRUE(eventually([&] {
    ++value;
    return monitor.alive();
  }));
}

TEST(Watchdog, AMonitorSeesTheByteWrapAround) {
  // The watched byte counts up from 250 and wraps to 0 after 255; a monitor that took only a
  // larger value for a change would lose the other side at the wrap for good.
  std::atomic<unsigned> calls{0};
  Watchdog monitor = Watchdog::createMonitor(0.005f, 0.05f, [&] {
    return static_cast<unsigned>(static_cast<std::uint8_t>(250 + calls++));
  });
  ASSERT_TRUE(eventually([&] { return calls.load() >= 40; }));  // wrapped, then 0.1 s past it
  EXPECT_TRUE(monitor.alive());
}

TEST(Watchdog, AHeartbeatCallsEveryIntervalUntilItsLastHandleGoes) {
  std::atomic<int> beats{0};
  std::optional<Watchdog> heartbeat = Watchdog::createHeartbeat(0.01f, [&] { ++beats; });
  Watchdog copy = *heartbeat;
  EXPECT_TRUE(heartbeat->alive());
  ASSERT_TRUE(eventually([&] { return beats.load() >= 3; }));
  heartbeat.reset();
  const int before = beats.load();
  ASSERT_TRUE(eventually([&] { return beats.load() > before; })) << "a copy keeps it running";
  copy = Watchdog();  // joins the thread
  const int stopped = beats.load();
  preciseSleep(0.05f);
  EXPECT_EQ(beats.load(), stopped);
}

TEST(PreciseSleep, RoundsToWholeMillisecondsOfAtLeastOne) {
  Timer timer;
  preciseSleep(0.0004f);
  EXPECT_GE(timer.elapsed(), 0.001f);
  timer.reset();
  preciseSleep(0.0126f);
  EXPECT_GE(timer.elapsed(), 0.013f);
  // 0, negative and NaN return at once: a hundred of them take far less than a hundred
  // one-millisecond sleeps.
  timer.reset();
  for (int i = 0; i < 100; ++i) {
    preciseSleep(0.0f);
    preciseSleep(-1.0f);
    preciseSleep(NAN);
  }
  EXPECT_LT(timer.elapsed(), 0.05f);
}

TEST(Timer, CountsFromStartOrReset) {
  Timer timer;
  preciseSleep(0.02f);
  const float first = timer.elapsed();
  EXPECT_GE(first, 0.02f);
  timer.reset();
  EXPECT_LT(timer.elapsed(), first);
}

}  // namespace
