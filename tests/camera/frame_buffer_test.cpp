// The shared-memory frame channel: the block and its header, who may create and open it, the
// copies in and out, and how a receiver learns that the sender is gone.
#include <atomic>
#include <cmath>
#include <thread>

#include "camera/frame_buffer.h"
#include "camera_fixture.h"

namespace {

using camera_test::eventually;
using camera_test::Peer;
using camera_test::RawBlock;
using framewell::FrameBuffer;
using framewell::Timer;
namespace off = camera_test;

using camera_test::kEarly;
using camera_test::kLate;
// A heartbeat ticks once per interval at most.
constexpr float kTick = framewell::kWatchdogInterval;

class FrameBufferTest : public ::testing::Test {
protected:
  camera_test::RuntimeFolder runtime_;
};

TEST_F(FrameBufferTest, CreateMakesTheBlockWithItsHeader) {
  Timer sinceCreate;
  FrameBuffer sender = FrameBuffer::create(1920, 1080, 30.0f);
  ASSERT_TRUE(sender.valid());
  EXPECT_EQ(sender.size(), 6'220'824u);
  RawBlock raw(runtime_.blockFile());
  ASSERT_TRUE(raw.mapped());
  EXPECT_EQ(raw.size(), 6'220'824u);
  EXPECT_EQ(raw.get<std::uint32_t>(off::kOffset), 24u);
  EXPECT_EQ(raw.get<std::uint16_t>(off::kWidth), 1920);
  EXPECT_EQ(raw.get<std::uint16_t>(off::kHeight), 1080);
  EXPECT_EQ(raw.get<float>(off::kFramerate), 30.0f);
  EXPECT_EQ(raw.get<std::uint8_t>(off::kActive), 1);
  EXPECT_EQ(raw.get<std::uint8_t>(off::kState), 0);
  EXPECT_EQ(raw.get<std::uint8_t>(off::kReceiverBeat), 0);
  EXPECT_EQ(raw.get<std::uint64_t>(off::kCounter), 0u);
  // Written as 0; the heartbeat has ticked at most once per interval since.
  const int beats = raw.get<std::uint8_t>(off::kSenderBeat);
  EXPECT_LE(beats, static_cast<int>(sinceCreate.elapsed() / kTick));
  EXPECT_EQ(sender.width(), 1920);
  EXPECT_EQ(sender.height(), 1080);
  EXPECT_EQ(sender.framerate(), 30.0f);
  EXPECT_TRUE(sender.active());
  EXPECT_EQ(sender.connected(), 0);
  EXPECT_EQ(sender.frameCounter(), 0u);
}

TEST_F(FrameBufferTest, CreateChecksSizeAndFrameRate) {
  struct Case {
    int width, height;
    float framerate;
    bool valid;
  } cases[] = {
      {1918, 1080, 30, false},  {0, 1080, 30, false},    {-4, 1080, 30, false},
      {16388, 1080, 30, false}, {1920, 1078, 30, false}, {1920, 0, 30, false},
      {4, 4, 30, true},         {16384, 4, 30, true},    {4, 16384, 30, true},
      {1920, 1080, 0, true},    {1920, 1080, -1, false}, {1920, 1080, NAN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.framerate);
    FrameBuffer sender = FrameBuffer::create(c.width, c.height, c.framerate);
    EXPECT_EQ(sender.valid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(sender.size(), static_cast<std::uint32_t>(c.width * c.height * 3 + 24));
    } else {
      EXPECT_EQ(sender.size(), 0u);
      EXPECT_EQ(sender.width(), 0);
    }
  }
}

TEST_F(FrameBufferTest, ACreateTheRuntimeFolderCannotHoldFails) {
  // A 1 MiB runtime folder holds the block of an 8 x 8 camera, but not the 6 MB of a 1920 x 1080
  // one: that camera is refused at once, rather than created and then faulting on its first
  // frame when the folder runs out.
  Peer small({"--tmpfs", "1m", "send", "8", "8", "30"});
  const std::string first = small.line();
  if (first == "no namespace") GTEST_SKIP() << "no mount namespace for a small runtime folder";
  ASSERT_EQ(first, "created");
  small.send("frame 9");
  EXPECT_EQ(small.line(), "sent 1");
  Peer large({"--tmpfs", "1m", "send", "1920", "1080", "30"});
  EXPECT_EQ(large.line(), "invalid");
  large.closeInput();
  EXPECT_EQ(large.wait(), 2);
}

TEST_F(FrameBufferTest, ASecondCreateFailsWhileAnyoneHoldsTheBlock) {
  std::optional<FrameBuffer> sender = FrameBuffer::create(8, 8, 30.0f);
  ASSERT_TRUE(sender->valid());
  EXPECT_FALSE(FrameBuffer::create(8, 8, 30.0f).valid()) << "a sender exists";

  // A receiver in this process keeps the old block after its sender went.
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  sender.reset();
  EXPECT_FALSE(FrameBuffer::create(8, 8, 30.0f).valid()) << "a receiver holds the block";
  receiver.release();
  EXPECT_FALSE(receiver.valid());

  // A receiver in another process.
  sender = FrameBuffer::create(8, 8, 30.0f);
  ASSERT_TRUE(sender->valid());
  Peer peer({"receive"});
  ASSERT_EQ(peer.line(), "opened 8 8 30");
  sender.reset();
  EXPECT_FALSE(FrameBuffer::create(8, 8, 30.0f).valid()) << "a receiver process holds the block";
  // The deactivated block sends the receiver away, and then the name is free again.
  EXPECT_EQ(peer.line(), "frames 0");
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_TRUE(FrameBuffer::create(8, 8, 30.0f).valid());
}

TEST_F(FrameBufferTest, OpenNeedsALiveHolder) {
  EXPECT_FALSE(FrameBuffer::open().valid()) << "no block at all";
  { FrameBuffer sender = FrameBuffer::create(8, 8, 30.0f); }
  EXPECT_FALSE(FrameBuffer::open().valid()) << "a block left by a sender that is gone";
  FrameBuffer invalid = FrameBuffer::open();
  std::uint64_t counter = 7;
  std::vector<std::uint8_t> image(8 * 8 * 3, 1);
  invalid.read(image.data(), &counter);
  EXPECT_EQ(counter, 0u);
  EXPECT_FALSE(invalid.waitForNewFrame(0, 0.0f));
  EXPECT_EQ(invalid.connected(), 0);
  EXPECT_EQ(invalid.frameCounter(), 0u);
}

TEST_F(FrameBufferTest, OpenMarksTheChannelOpenedButLeavesConnectedAlone) {
  FrameBuffer sender = FrameBuffer::create(8, 8, 30.0f);
  RawBlock raw(runtime_.blockFile());
  {
    FrameBuffer receiver = FrameBuffer::open();
    ASSERT_TRUE(receiver.valid());
    EXPECT_EQ(receiver.size(), 8u * 8 * 3 + 24);
    EXPECT_EQ(raw.get<std::uint8_t>(off::kState), 2);
    EXPECT_GE(raw.get<std::uint8_t>(off::kReceiverBeat), 1) << "bumped once on open";
    EXPECT_EQ(sender.connected(), 1);
  }
  raw.set<std::uint8_t>(off::kState, 1);
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  EXPECT_EQ(raw.get<std::uint8_t>(off::kState), 1);
  EXPECT_EQ(sender.connected(), 1);
}

TEST_F(FrameBufferTest, OpenRefusesAHeaderThatFailsACheck) {
  const std::uint32_t size = 8 * 8 * 3 + 24;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;  // written with the field's own width
    int bytes;
  } cases[] = {
      {"width 0", off::kWidth, 0, 2},
      {"width not a multiple of 4", off::kWidth, 6, 2},
      {"width above 16384", off::kWidth, 16388, 2},
      {"height 0", off::kHeight, 0, 2},
      {"height not a multiple of 4", off::kHeight, 10, 2},
      {"image offset at the end", off::kOffset, size, 4},
      {"image too large for the block", off::kOffset, 28, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameBuffer sender = FrameBuffer::create(8, 8, 30.0f);
    ASSERT_TRUE(sender.valid());
    RawBlock raw(runtime_.blockFile());
    if (c.bytes == 2) {
      raw.set<std::uint16_t>(c.offset, static_cast<std::uint16_t>(c.value));
    } else {
      raw.set<std::uint32_t>(c.offset, c.value);
    }
    FrameBuffer receiver = FrameBuffer::open();
    EXPECT_FALSE(receiver.valid());
    EXPECT_EQ(receiver.size(), 0u);
    EXPECT_EQ(raw.get<std::uint8_t>(off::kState), 0) << "a refused open changes nothing";
  }
  FrameBuffer sender = FrameBuffer::create(8, 8, 30.0f);
  RawBlock raw(runtime_.blockFile());
  raw.set<float>(off::kFramerate, -1.0f);
  EXPECT_FALSE(FrameBuffer::open().valid()) << "negative frame rate";
  raw.set<float>(off::kFramerate, 0.0f);
  EXPECT_TRUE(FrameBuffer::open().valid()) << "frame rate 0";
}

TEST_F(FrameBufferTest, ReadPutsTheBottomRowFirst) {
  FrameBuffer sender = FrameBuffer::create(4, 4, 30.0f);
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  // Row r of the sent image holds bytes 10 r + 0..11; rows are 12 bytes (already a multiple
  // of 4, so the receiver's stride is 12 too).
  std::vector<std::uint8_t> image(4 * 4 * 3);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(10 * (i / 12) + i % 12);
  sender.write(image.data());
  sender.write(image.data());
  std::vector<std::uint8_t> out(image.size(), 0xEE);
  std::uint64_t counter = 0;
  receiver.read(out.data(), &counter);
  EXPECT_EQ(counter, 2u);
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(std::equal(out.begin() + row * 12, out.begin() + row * 12 + 12,
                           image.begin() + (3 - row) * 12));
  }
  EXPECT_EQ(receiver.frameCounter(), 2u);
  EXPECT_EQ(sender.frameCounter(), 2u);
}

TEST_F(FrameBufferTest, WaitForNewFrameAnswersFramesAndTimeouts) {
  FrameBuffer sender = FrameBuffer::create(8, 8, 30.0f);
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  std::vector<std::uint8_t> image(8 * 8 * 3, 9);
  sender.write(image.data());
  EXPECT_TRUE(receiver.waitForNewFrame(0, 0.0f)) << "a frame newer than the last one seen";

  Timer timer;
  EXPECT_TRUE(receiver.waitForNewFrame(1, 0.5f)) << "no new frame, the sender alive";
  const float waited = timer.elapsed();
  EXPECT_GE(waited, 0.5f);
  EXPECT_LT(waited, 0.5f + kLate);

  // Without a timeout the wait lasts past the heartbeat timeout, until the next frame.
  std::atomic<bool> answered{false};
  std::atomic<bool> answer{false};
  std::thread waiter([&] {
    answer = receiver.waitForNewFrame(1, 0.0f);
    answered = true;
  });
  framewell::preciseSleep(0.6f);
  EXPECT_FALSE(answered);
  sender.write(image.data());
  waiter.join();
  EXPECT_TRUE(answer);
}

TEST_F(FrameBufferTest, DeactivateSendsAWaitingReceiverAwayAtOnce) {
  FrameBuffer sender = FrameBuffer::create(8, 8, 30.0f);
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  std::atomic<bool> waiting{false};
  std::atomic<bool> answer{true};
  Timer sinceDeactivate;
  float took = -1.0f;
  std::thread waiter([&] {
    waiting = true;
    answer = receiver.waitForNewFrame(0, 0.0f);
    took = sinceDeactivate.elapsed();
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  framewell::preciseSleep(0.01f);  // let the wait reach its polling loop
  sinceDeactivate.reset();
  sender.deactivate();
  waiter.join();
  EXPECT_FALSE(answer);
  EXPECT_FALSE(sender.active());
  // The wait polls every millisecond; the heartbeat path alone would take half a second.
  EXPECT_LT(took, 0.1f);
  std::printf("deactivate seen after %.1f ms\n", took * 1000.0);
}

TEST_F(FrameBufferTest, AKilledSenderIsGoneAfterTheHeartbeatTimeout) {
  Peer sender({"send", "8", "8", "30"});
  ASSERT_EQ(sender.line(), "created");
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  RawBlock raw(runtime_.blockFile());
  std::atomic<bool> waiting{false};
  std::atomic<bool> answer{true};
  Timer sinceBeat;
  Timer sinceKill;
  float afterBeat = -1.0f;
  float afterKill = -1.0f;
  std::thread waiter([&] {
    waiting = true;
    answer = receiver.waitForNewFrame(0, 0.0f);
    afterBeat = sinceBeat.elapsed();
    afterKill = sinceKill.elapsed();
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  // Kill the sender right after a heartbeat: the receiver's monitor has not seen a change
  // before that beat, so the half-second timeout counts from the beat on, less the delay
  // between the beat and this thread seeing it.
  const auto beat = raw.get<std::uint8_t>(off::kSenderBeat);
  ASSERT_TRUE(eventually([&] { return raw.get<std::uint8_t>(off::kSenderBeat) != beat; }, 5.0));
  sinceBeat.reset();
  sinceKill.reset();
  sender.kill();
  waiter.join();
  EXPECT_FALSE(answer);
  EXPECT_GE(afterBeat, framewell::kWatchdogTimeout - kEarly);
  EXPECT_LT(afterKill, framewell::kWatchdogTimeout + kLate);
  std::printf("killed sender seen gone after %.1f ms\n", afterKill * 1000.0);
}

TEST_F(FrameBufferTest, ABlockLeftByKilledProcessesDoesNotBlockTheNextCamera) {
  {
    Peer sender({"send", "8", "8", "30"});
    ASSERT_EQ(sender.line(), "created");
    Peer receiver({"receive"});
    ASSERT_EQ(receiver.line(), "opened 8 8 30");
    EXPECT_FALSE(FrameBuffer::create(8, 8, 30.0f).valid()) << "both alive";
    sender.kill();
    EXPECT_FALSE(FrameBuffer::create(8, 8, 30.0f).valid()) << "the receiver is alive";
    receiver.kill();
  }
  // Nobody holds the block any more: there is no sender to open, and a new camera may start.
  EXPECT_FALSE(FrameBuffer::open().valid());
  FrameBuffer sender = FrameBuffer::create(16, 8, 25.0f);
  ASSERT_TRUE(sender.valid());
  RawBlock raw(runtime_.blockFile());
  EXPECT_EQ(raw.size(), 16u * 8 * 3 + 24);
  EXPECT_EQ(raw.get<std::uint8_t>(off::kState), 0);
  EXPECT_EQ(raw.get<std::uint64_t>(off::kCounter), 0u);
  Peer receiver({"receive"});
  EXPECT_EQ(receiver.line(), "opened 16 8 25");
}

TEST_F(FrameBufferTest, AReceiverProcessReadsTheSentFrames) {
  Peer sender({"send", "8", "8", "30"});
  ASSERT_EQ(sender.line(), "created");
  Peer receiver({"receive"});
  ASSERT_EQ(receiver.line(), "opened 8 8 30");
  sender.send("frame 77");
  ASSERT_EQ(sender.line(), "sent 1");
  ASSERT_EQ(receiver.line(), "read 1");
  // Ending the sender's input deletes the camera: the receiver reports and releases.
  sender.closeInput();
  EXPECT_EQ(sender.wait(), 0);
  EXPECT_EQ(receiver.line(), "frames 1");
  EXPECT_EQ(receiver.line(), "centre 77 77 77");
  EXPECT_EQ(receiver.line(), "end gone");
  EXPECT_EQ(receiver.line(), "released");
  EXPECT_EQ(receiver.wait(), 0);
}

TEST_F(FrameBufferTest, CopiesShareTheChannelUntilTheLastGoes) {
  std::optional<FrameBuffer> original = FrameBuffer::create(8, 8, 30.0f);
  FrameBuffer copy = *original;
  FrameBuffer assigned;
  assigned = copy;
  original.reset();
  copy = FrameBuffer();
  ASSERT_TRUE(assigned.valid());
  EXPECT_FALSE(copy.valid());
  std::vector<std::uint8_t> image(8 * 8 * 3, 5);
  assigned.write(image.data());
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid()) << "the last copy still holds the channel";
  EXPECT_EQ(receiver.frameCounter(), 1u);
  assigned = FrameBuffer();
  receiver.release();
  EXPECT_TRUE(FrameBuffer::create(8, 8, 30.0f).valid()) << "every copy is gone";
}

}  // namespace
