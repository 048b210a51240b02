// The camera library as the editor uses it: loaded from its file, the five functions found by
// name, everything else hidden.
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "camera/frame_buffer.h"
#include "camera/framewell_api.h"
#include "camera_fixture.h"

namespace {

using camera_test::eventually;
using framewell::FrameBuffer;
using framewell::Timer;

using camera_test::kEarly;
using camera_test::kLate;

// Owns the dlopen handle and the function pointers looked up through it. The pointers stay null
// when loading or a lookup fails, so complete() must hold before one is called, and they dangle
// once the destructor has closed the library.
class CameraLibrary {
public:
  // RTLD_NOW makes an unresolved symbol fail here instead of at a first call. RTLD_LOCAL keeps the
  // library's symbols out of the lookup scope of libraries loaded later.
  CameraLibrary() : handle_(::dlopen(camera_test::kCameraLibrary, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    create = reinterpret_cast<FwCreateCameraFn>(::dlsym(handle_, "fwCreateCamera"));
    remove = reinterpret_cast<FwDeleteCameraFn>(::dlsym(handle_, "fwDeleteCamera"));
    send = reinterpret_cast<FwSendFrameFn>(::dlsym(handle_, "fwSendFrame"));
    isConnected = reinterpret_cast<FwIsConnectedFn>(::dlsym(handle_, "fwIsConnected"));
    waitForConnection =
        reinterpret_cast<FwWaitForConnectionFn>(::dlsym(handle_, "fwWaitForConnection"));
  }
  ~CameraLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  bool complete() const {
    return create != nullptr && remove != nullptr && send != nullptr && isConnected != nullptr &&
           waitForConnection != nullptr;
  }
  // Needs a loaded library: with glibc a null handle means RTLD_DEFAULT, which searches the whole
  // program instead.
  void* symbol(const char* name) const { return ::dlsym(handle_, name); }

  FwCreateCameraFn create = nullptr;
  FwDeleteCameraFn remove = nullptr;
  FwSendFrameFn send = nullptr;
  FwIsConnectedFn isConnected = nullptr;
  FwWaitForConnectionFn waitForConnection = nullptr;

private:
  void* handle_;
};

class CameraExports : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through a null
  // pointer.
  void SetUp() override { ASSERT_TRUE(lib_.complete()) << ::dlerror(); }
  camera_test::RuntimeFolder runtime_;
  // Declared after runtime_ and therefore destroyed first: the library is closed while the runtime
  // folder object still exists.
  CameraLibrary lib_;
};

TEST_F(CameraExports, OnlyTheFiveFunctionsAreExported) {
  // These are Itanium ABI names, which spell out the parameter types: Eiif ends create(int, int,
  // float). A changed signature changes the name, so the string must follow it; otherwise the
  // lookup finds nothing whether or not the function is hidden.
  EXPECT_EQ(lib_.symbol("_ZN9framewell11FrameBuffer6createEiif"), nullptr);
  EXPECT_EQ(lib_.symbol("_ZN9framewell11FrameBuffer4openEv"), nullptr);
  EXPECT_EQ(lib_.symbol("_ZN9framewell12preciseSleepEf"), nullptr);
  EXPECT_EQ(lib_.symbol("_ZN9framewell13runtimeFolderB5cxx11Ev"), nullptr);
}

TEST_F(CameraExports, OneCameraPerProcessUntilItIsDeleted) {
  FramewellCameraHandle first = lib_.create(1920, 1080, 30.0f);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lib_.create(1920, 1080, 30.0f), nullptr);
  lib_.remove(first);
  FramewellCameraHandle second = lib_.create(1920, 1080, 30.0f);
  EXPECT_NE(second, nullptr);
  lib_.remove(second);
}

TEST_F(CameraExports, CreateRefusesBadSizesAndFrameRates) {
  struct Case {
    int width, height;
    float framerate;
    bool camera;
  } cases[] = {{1918, 1080, 30, false},
               {0, 1080, 30, false},
               {1920, 1080, -1, false},
               {1920, 1080, 0, true},
               {4, 4, 60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.framerate);
    FramewellCameraHandle camera = lib_.create(c.width, c.height, c.framerate);
    EXPECT_EQ(camera != nullptr, c.camera);
    // Also runs with null for the refused cases. An accepted camera must go before the next round,
    // because a second create fails while one exists.
    lib_.remove(camera);
  }
}

TEST_F(CameraExports, StaleNullAndForeignHandlesDoNothing) {
  FramewellCameraHandle stale = lib_.create(8, 8, 30.0f);
  ASSERT_NE(stale, nullptr);
  lib_.remove(stale);
  FramewellCameraHandle camera = lib_.create(8, 8, 30.0f);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(camera, stale) << "a new camera never reuses an old handle";
  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  // All 192 bytes are equal, so the bottom-up row order of read() does not matter when out is
  // compared with image below.
  std::vector<std::uint8_t> image(8 * 8 * 3, 3);
  int foreign = 0;
  lib_.send(stale, image.data());
  lib_.send(nullptr, image.data());
  lib_.send(&foreign, image.data());
  lib_.send(camera, nullptr);
  EXPECT_EQ(receiver.frameCounter(), 0u);
  EXPECT_FALSE(lib_.isConnected(stale));
  EXPECT_FALSE(lib_.isConnected(nullptr));
  // On a live camera a timeout of 0 waits without limit, so a stale handle taken for the current
  // one would hang here.
  EXPECT_FALSE(lib_.waitForConnection(stale, 0.0f)) << "answers at once, without waiting";
  EXPECT_FALSE(lib_.waitForConnection(nullptr, 0.0f));
  lib_.remove(stale);
  lib_.remove(&foreign);
  lib_.remove(nullptr);
  lib_.send(camera, image.data());
  EXPECT_EQ(receiver.frameCounter(), 1u) << "the current camera is untouched";
  std::vector<std::uint8_t> out(image.size());
  std::uint64_t counter = 0;
  receiver.read(out.data(), &counter);
  EXPECT_EQ(out, image);
  lib_.remove(camera);
  EXPECT_FALSE(receiver.active());
}

TEST_F(CameraExports, ADoubleDeleteFreesOnce) {
  FramewellCameraHandle camera = lib_.create(8, 8, 30.0f);
  ASSERT_NE(camera, nullptr);
  lib_.remove(camera);
  lib_.remove(camera);
  FramewellCameraHandle next = lib_.create(8, 8, 30.0f);
  EXPECT_NE(next, nullptr);
  lib_.remove(camera);
  EXPECT_NE(lib_.create(8, 8, 30.0f), next) << "the stale delete left the new camera alone";
  lib_.remove(next);
}

TEST_F(CameraExports, RacingCreatesLeaveOneCamera) {
  std::atomic<FramewellCameraHandle> made[8];
  std::vector<std::thread> threads;
  // m refers to an array element, not to a loop-local copy, so the thread's reference stays valid
  // after its iteration ends.
  for (auto& m : made) threads.emplace_back([&] { m = lib_.create(8, 8, 30.0f); });
  for (auto& t : threads) t.join();
  int cameras = 0;
  // Cameras are removed only after all threads have joined. A removal during the race would free
  // the single place and let a second create succeed.
  for (auto& m : made) {
    if (m.load() != nullptr) ++cameras;
    lib_.remove(m.load());
  }
  EXPECT_EQ(cameras, 1);
}

TEST_F(CameraExports, ConnectionFollowsTheReceiver) {
  FramewellCameraHandle camera = lib_.create(8, 8, 30.0f);
  ASSERT_NE(camera, nullptr);
  EXPECT_FALSE(lib_.isConnected(camera));
  Timer timer;
  EXPECT_FALSE(lib_.waitForConnection(camera, 0.1f));
  const float waited = timer.elapsed();
  EXPECT_GE(waited, 0.1f);
  EXPECT_LT(waited, 0.1f + kLate);

  FrameBuffer receiver = FrameBuffer::open();
  ASSERT_TRUE(receiver.valid());
  EXPECT_TRUE(lib_.isConnected(camera)) << "connected as soon as a receiver opened";
  EXPECT_TRUE(lib_.waitForConnection(camera, 0.1f));
  receiver.release();
  Timer sinceRelease;
  ASSERT_TRUE(eventually([&] { return !lib_.isConnected(camera); }));
  const float gone = sinceRelease.elapsed();
  // The receiver sends no goodbye that the sender sees at once; it counts as connected until its
  // heartbeat has been still for the timeout. The last beat may precede the release, hence the
  // kEarly allowance on the lower bound.
  EXPECT_GE(gone, framewell::kWatchdogTimeout - kEarly);
  EXPECT_LT(gone, framewell::kWatchdogTimeout + kLate);
  lib_.remove(camera);
}

TEST_F(CameraExports, WaitForConnectionWithoutTimeoutWaitsForAReceiver) {
  FramewellCameraHandle camera = lib_.create(8, 8, 30.0f);
  ASSERT_NE(camera, nullptr);
  std::atomic<bool> answered{false};
  std::thread waiter([&] {
    EXPECT_TRUE(lib_.waitForConnection(camera, 0.0f));
    answered = true;
  });
  // Still waiting after 0.2 s shows that 0 means no limit rather than an immediate answer.
  framewell::preciseSleep(0.2f);
  EXPECT_FALSE(answered);
  camera_test::Peer receiver({"receive"});
  EXPECT_EQ(receiver.line(), "opened 8 8 30");
  waiter.join();
  EXPECT_TRUE(answered);
  // Deleting the camera deactivates the channel. That ends the peer's wait, which has no time
  // limit of its own, and it reports 0 frames because none was sent.
  lib_.remove(camera);
  EXPECT_EQ(receiver.line(), "frames 0");
}

}  // namespace
