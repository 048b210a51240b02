// The editor presenter slot: install starts an editor-mode output presenter on a window surface
// (lavapipe in these tests) and a frame posted through the mailbox reaches the surface and
// advances the lifecycle; uninstall joins the presenter's thread and clears the surface; the
// slot holds one presenter at a time; job events of stale presenters change nothing; the health
// snapshot answers busy rather than wait for a lock; a poisoned slot is taken over.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <stdexcept>
#include <thread>

#include "gpu/context/gpu_context.h"
#include "gpu/layer/pass_support.h"
#include "logging/log.h"
#include "native_present/diagnostics_commands.h"
#include "native_present/editor_presenter.h"
#include "native_present/resident_attachment.h"
#include "surface_stand_in.h"

namespace quorvane::native_present {
namespace {

using namespace std::chrono_literals;
namespace op = output_presenter;
using test_support::settled_thread_count;
using test_support::thread_count_reaches;

PendingViewport viewport(std::uint64_t session, std::uint64_t nonce) {
  PendingViewport v{session, nonce, {}};
  v.payload.surfaceWidth = v.payload.surfaceHeight = 64;
  v.payload.width = v.payload.height = 64;
  v.payload.checkerA = {0.8f, 0.8f, 0.8f, 1};
  v.payload.checkerB = {0.6f, 0.6f, 0.6f, 1};
  v.payload.background = {0.1f, 0.1f, 0.1f, 1};
  v.payload.checkerCell = 8;
  v.payload.gridSpacing = 16;
  return v;
}

NativePresentFrame red_frame(std::uint64_t session, std::uint64_t nonce) {
  NativePresentFrame f;
  f.session = session;
  f.handoff_nonce = nonce;
  f.width = 4;
  f.height = 4;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 16; ++i) bytes.insert(bytes.end(), {255, 0, 0, 255});
  f.source = std::move(bytes);
  return f;
}

class EditorPresenterSlotTest : public ::testing::Test {
protected:
  // The surface outlives the slot, whose destruction stops the presenter.
  Surface surface;
  NativePresentation presentation{std::make_shared<NativePresentMailbox>()};
  NativeEditorPresenterSlot slot{presentation};

  // Installs a presenter; none (and a failure) when that fails.
  std::shared_ptr<NativeEditorPresenter> install_presenter() {
    auto installed = slot.install_native_presenter(&surface);
    EXPECT_TRUE(installed) << installed.error();
    return installed ? slot.clone_active_native_presenter(installed->session) : nullptr;
  }

  // Installs, then shows one frame of hand-off 1 through the mailbox; the session.
  std::uint64_t install_and_present() {
    auto installed = slot.install_native_presenter(&surface);
    EXPECT_TRUE(installed) << installed.error();
    if (!installed) return 0;
    const std::uint64_t session = installed->session;
    EXPECT_TRUE(admit_native_present_handoff(presentation.identity, session, 1));
    EXPECT_TRUE(presentation.mailbox()->post_viewport(viewport(session, 1)));
    EXPECT_FALSE(enqueue_native_frame(presentation, red_frame(session, 1)));
    EXPECT_TRUE(eventually(
        [&] { return native_present_lifecycle(presentation.identity).presentSequence >= 1; }));
    return session;
  }
};

TEST_F(EditorPresenterSlotTest, AFramePostedThroughTheMailboxReachesTheSurfaceAndRevealsTheSession) {
  auto installed = slot.install_native_presenter(&surface);
  ASSERT_TRUE(installed) << installed.error();
  const std::uint64_t session = installed->session;
  EXPECT_EQ(*installed, (NativePresentLifecycle{session, installed->epoch, true, false, 0, 0}));
  EXPECT_NE(session, 0u);

  ASSERT_TRUE(admit_native_present_handoff(presentation.identity, session, 1));
  ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport(session, 1)));
  ASSERT_FALSE(enqueue_native_frame(presentation, red_frame(session, 1)));

  auto presenter = slot.clone_active_native_presenter(session);
  ASSERT_NE(presenter, nullptr);
  const auto& record = *presenter->output().record;
  ASSERT_TRUE(eventually([&] { return record.presented_count.load() == 1; }));
  ASSERT_TRUE(eventually(
      [&] { return native_present_lifecycle(presentation.identity).presentSequence == 1; }));
  const NativePresentLifecycle lifecycle = native_present_lifecycle(presentation.identity);
  EXPECT_TRUE(lifecycle.revealed);
  EXPECT_EQ(lifecycle.handoffNonce, 1u);
  EXPECT_GE(surface.presented_count(), 1u);
  {
    std::lock_guard lock(surface.mutex);
    const op::PresentedImage& image = surface.presented.back();
    ASSERT_TRUE(image.destination);
    EXPECT_EQ(image.destination->width, 64u);
    // BGRA: the canvas's top left pixel is the red frame.
    ASSERT_GE(image.bytes.size(), 4u);
    EXPECT_EQ(image.bytes[2], 255);
    EXPECT_EQ(image.bytes[1], 0);
  }
  {
    std::lock_guard state(presenter->present_state_mutex);
    EXPECT_TRUE(presenter->present_state.revealed);
    ASSERT_TRUE(presenter->present_state.last_presented);
    EXPECT_EQ(presenter->present_state.last_presented->width, 4u);
  }
  // The presenter thread holds its record's lock for moments, during which health reads busy.
  NativePresentHealth health;
  EXPECT_TRUE(eventually([&] {
    health = slot.native_present_health();
    return !health.admission_busy;
  }));
  EXPECT_EQ(health.lifecycle, lifecycle);
}

// The presenter reports the stages of each frame it presents, and the diagnostics count them:
// a frame that is not presented (no viewport stands for its hand-off) adds no stage sample, a
// presented byte frame one upload, one acquire and one encode-submit-present sample.
TEST_F(EditorPresenterSlotTest, PresentedFramesCountTheirStageTimings) {
  auto installed = slot.install_native_presenter(&surface);
  ASSERT_TRUE(installed) << installed.error();
  const std::uint64_t session = installed->session;
  presentation.diagnostics.set_capture(true);
  presentation.diagnostics.rekey(session, installed->epoch);
  struct Case {
    std::uint64_t nonce;
    bool viewport;
    std::uint64_t outcomes, stage_samples;
  };
  for (const Case& c : {Case{1, false, 1, 0}, Case{2, true, 2, 1}}) {
    SCOPED_TRACE(c.nonce);
    ASSERT_TRUE(admit_native_present_handoff(presentation.identity, session, c.nonce));
    if (c.viewport) {
      ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport(session, c.nonce)));
    }
    ASSERT_FALSE(enqueue_native_frame(presentation, red_frame(session, c.nonce)));
    NativePresentPerformance record;
    ASSERT_TRUE(eventually([&] {
      auto snapshot = presentation.diagnostics.snapshot();
      if (!snapshot) return false;
      record = snapshot->record;
      return record.frames.outcomes - record.frames.rejected >= c.outcomes;
    }));
    EXPECT_EQ(record.upload.count, c.stage_samples);
    EXPECT_EQ(record.acquire.count, c.stage_samples);
    EXPECT_EQ(record.encode_submit_present.count, c.stage_samples);
  }
  presentation.diagnostics.set_capture(false);
}

// A frame's pixel buffer is moved into the present job, not copied, and comes back to the
// mailbox for the next post: after upload when presented, at once when the job is refused
// (here: no viewport stands for its hand-off).
TEST_F(EditorPresenterSlotTest, AFramesBufferReachesThePresenterUncopiedAndComesBack) {
  auto presenter = install_presenter();
  ASSERT_NE(presenter, nullptr);
  const std::uint64_t session = presenter->session();
  const auto& record = *presenter->output().record;
  struct Case {
    std::uint64_t nonce;
    bool viewport;
    std::uint64_t presented_after;
  };
  for (const Case& c : {Case{1, false, 0}, Case{2, true, 1}}) {
    SCOPED_TRACE(c.nonce);
    ASSERT_TRUE(admit_native_present_handoff(presentation.identity, session, c.nonce));
    if (c.viewport) {
      ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport(session, c.nonce)));
    }
    NativePresentFrame frame = red_frame(session, c.nonce);
    const std::uint8_t* pixels = std::get<std::vector<std::uint8_t>>(frame.source).data();
    ASSERT_FALSE(enqueue_native_frame(presentation, std::move(frame)));
    auto pool = presentation.mailbox()->frame_buffer_pool();
    ASSERT_NE(pool, nullptr);
    // The buffer goes back right before the completion is counted.
    ASSERT_TRUE(eventually([&] {
      return pool->kept() == 1 && record.presented_count.load() == c.presented_after;
    }));
    EXPECT_EQ(presentation.mailbox()->frame_buffer(64).data(), pixels);
  }
  // Unbinding drops the pool; a new session starts with an empty one.
  slot.uninstall_native_presenter();
  EXPECT_EQ(presentation.mailbox()->frame_buffer_pool(), nullptr);
}

// A frame that stays on the GPU: the producer's buffer, held by the frame's attachment.
class ResidentPixels final : public ResidentBufferAttachment {
public:
  explicit ResidentPixels(gpu::LayerBuffer buffer) : buffer_(std::move(buffer)) {}
  bool may_show() const override { return true; }
  const gpu::LayerBuffer& resident_buffer() const override { return buffer_; }

private:
  gpu::LayerBuffer buffer_;
};

// A resident frame reaches the surface straight from its GPU buffer: the present job carries
// the buffer (no bytes), whether its rows are 256-byte aligned (64 wide) or not (5 wide); a
// resident frame whose attachment holds no buffer is refused and nothing is shown for it.
TEST_F(EditorPresenterSlotTest, AResidentFrameIsPresentedFromItsGpuBuffer) {
  auto presenter = install_presenter();
  ASSERT_NE(presenter, nullptr);
  const std::uint64_t session = presenter->session();
  const auto& record = *presenter->output().record;
  auto context = gpu::shared_gpu_context();
  ASSERT_TRUE(context);
  struct Case {
    std::uint32_t width, height;
    std::array<std::uint8_t, 3> rgb;
    bool buffer;
  };
  const Case cases[] = {{64, 16, {0, 255, 0}, true}, {5, 3, {0, 0, 255}, true}, {8, 8, {255, 255, 0}, false}};
  std::uint64_t nonce = 0, presented = 0, resident = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ++nonce;
    ASSERT_TRUE(admit_native_present_handoff(presentation.identity, session, nonce));
    ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport(session, nonce)));
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < c.width * c.height; ++i) {
      bytes.insert(bytes.end(), {c.rgb[0], c.rgb[1], c.rgb[2], 255});
    }
    gpu::LayerBuffer buffer;
    if (c.buffer) {
      buffer = gpu::LayerBuffer(
          gpu::make_gpu_buffer_with(**context, bytes,
                                    gpu::wgpu::BufferUsage::Storage | gpu::wgpu::BufferUsage::CopyDst |
                                        gpu::wgpu::BufferUsage::CopySrc,
                                    "quorvane.test.resident_frame"),
          bytes.size());
    }
    const IdentitySnapshot identity = snapshot_identity(presentation.identity);
    ASSERT_FALSE(enqueue_resident_native_frame(
        presentation, {session, identity.epoch, nonce}, std::make_unique<ResidentPixels>(buffer),
        ResidentSource{}, c.width, c.height, 0));
    if (!c.buffer) {
      // The worker has taken it and failed it: the mailbox is empty again and nothing changed.
      ASSERT_TRUE(eventually([&] { return !presentation.mailbox()->summary().frame_pending; }));
      EXPECT_EQ(record.resident_jobs.load(), resident);
      EXPECT_EQ(record.presented_count.load(), presented);
      continue;
    }
    ++presented;
    ++resident;
    ASSERT_TRUE(eventually([&] { return record.presented_count.load() == presented; }));
    EXPECT_EQ(record.resident_jobs.load(), resident);
    EXPECT_EQ(record.byte_jobs.load(), 0u);
    EXPECT_EQ(native_present_lifecycle(presentation.identity).presentSequence, presented);
    std::lock_guard lock(surface.mutex);
    const op::PresentedImage& image = surface.presented.back();
    ASSERT_GE(image.bytes.size(), 4u);
    // BGRA: the canvas's top left pixel is the frame's colour.
    EXPECT_EQ(image.bytes[0], c.rgb[2]);
    EXPECT_EQ(image.bytes[1], c.rgb[1]);
    EXPECT_EQ(image.bytes[2], c.rgb[0]);
  }
}

TEST_F(EditorPresenterSlotTest, UninstallJoinsThePresenterThreadAndClearsTheSurface) {
  // The first install also starts the worker and the shared device's threads.
  install_and_present();
  slot.uninstall_native_presenter();
  const std::size_t before = settled_thread_count(kPresenterThread);

  const std::uint64_t session = install_and_present();
  ASSERT_NE(session, 0u);
  EXPECT_GT(thread_count(kPresenterThread), before);
  const int clears_before = surface.clear_count();
  const std::uint64_t epoch = native_present_lifecycle(presentation.identity).epoch;

  slot.uninstall_native_presenter();
  EXPECT_TRUE(thread_count_reaches(kPresenterThread, before)) << thread_count(kPresenterThread);
  EXPECT_GT(surface.clear_count(), clears_before);
  EXPECT_EQ(slot.clone_active_native_presenter(session), nullptr);
  const IdentitySnapshot identity = snapshot_identity(presentation.identity);
  EXPECT_EQ(identity.session, 0u);
  EXPECT_EQ(identity.present_sequence, 0u);
  EXPECT_EQ(identity.revealed_session, 0u);
  EXPECT_GT(identity.epoch, epoch);
  EXPECT_EQ(native_present_lifecycle(presentation.identity), NativePresentLifecycle{});
  EXPECT_EQ(presentation.mailbox()->summary().bound_session, 0u);
}

TEST_F(EditorPresenterSlotTest, UninstallWithNothingInstalledStillEndsTheSession) {
  {
    std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
    begin_native_present_session(presentation.identity, 9);
  }
  ASSERT_TRUE(rebind_native_present_mailbox(presentation, 9));
  ASSERT_TRUE(presentation.mailbox()->post_viewport(viewport(9, 1)));
  const std::uint64_t epoch = snapshot_identity(presentation.identity).epoch;
  int proof_resets = 0;
  slot.on_uninstall = [&] { ++proof_resets; };

  slot.uninstall_native_presenter();
  EXPECT_EQ(snapshot_identity(presentation.identity).session, 0u);
  EXPECT_GT(snapshot_identity(presentation.identity).epoch, epoch);
  EXPECT_FALSE(presentation.mailbox()->summary().viewport_pending);
  EXPECT_EQ(proof_resets, 1);
}

// An install that commits while an uninstall is under way (a disable racing a newer enable)
// comes after the session that uninstall ended: its presenter, mailbox binding and session
// stay together, and the uninstall takes nothing of it. The install runs where the uninstall
// has ended the old session and unbound the mailbox but not yet emptied the slot.
TEST_F(EditorPresenterSlotTest, AnInstallCommittedDuringAnUninstallStaysWhole) {
  std::optional<std::expected<NativePresentLifecycle, std::string>> installed;
  slot.on_uninstall = [&] {
    if (!installed) installed = slot.install_native_presenter(&surface);
  };
  slot.uninstall_native_presenter();
  slot.on_uninstall = nullptr;
  ASSERT_TRUE(installed);
  ASSERT_TRUE(*installed) << installed->error();
  const std::uint64_t session = (*installed)->session;

  EXPECT_EQ(native_present_lifecycle(presentation.identity), **installed);
  EXPECT_EQ(presentation.mailbox()->summary().bound_session, session);
  auto presenter = slot.clone_active_native_presenter(session);
  ASSERT_NE(presenter, nullptr);
  EXPECT_TRUE(presenter->output().record->accepting.load()) << "the presenter was not shut down";
}

TEST_F(EditorPresenterSlotTest, ASecondInstallIsRefusedAndLeavesExactlyOnePresenter) {
  auto first = slot.install_native_presenter(&surface);
  ASSERT_TRUE(first) << first.error();
  const std::size_t with_one = settled_thread_count(kPresenterThread);

  auto second = slot.install_native_presenter(&surface);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kAlreadyInstalledText);
  EXPECT_TRUE(thread_count_reaches(kPresenterThread, with_one)) << thread_count(kPresenterThread);
  EXPECT_NE(slot.clone_active_native_presenter(first->session), nullptr);
  EXPECT_EQ(native_present_lifecycle(presentation.identity).session, first->session);

  // Uninstall then install replaces it with a presenter of a new session.
  slot.uninstall_native_presenter();
  auto third = slot.install_native_presenter(&surface);
  ASSERT_TRUE(third) << third.error();
  EXPECT_GT(third->session, first->session);
  EXPECT_EQ(slot.clone_active_native_presenter(first->session), nullptr);
  EXPECT_NE(slot.clone_active_native_presenter(third->session), nullptr);
  EXPECT_TRUE(thread_count_reaches(kPresenterThread, with_one)) << thread_count(kPresenterThread);
}

// Holds a lock on a thread of its own until released.
class Holder {
public:
  template <typename Lock>
  explicit Holder(Lock lock)
      : thread_([this, lock]() mutable {
          auto held = lock();
          held_.set_value();
          release_.get_future().wait();
        }) {
    held_.get_future().wait();
  }
  ~Holder() {
    release_.set_value();
    thread_.join();
  }

private:
  std::promise<void> held_, release_;
  std::thread thread_;
};

TEST_F(EditorPresenterSlotTest, HealthAnswersBusyWhileALockIsHeldElsewhere) {
  const std::uint64_t session = install_and_present();
  ASSERT_NE(session, 0u);
  auto presenter = slot.clone_active_native_presenter(session);
  const NativePresentLifecycle lifecycle = native_present_lifecycle(presentation.identity);
  NativePresentIdentity& identity = presentation.identity;

  struct Case {
    const char* held;
    std::function<std::shared_ptr<void>()> lock;
    bool keeps_lifecycle;
  };
  const std::vector<Case> cases = {
      {"lifecycle mutex",
       [&] { return std::make_shared<std::unique_lock<std::mutex>>(identity.lifecycle_mutex); },
       false},
      {"identity write lock",
       [&] { return std::make_shared<std::unique_lock<std::shared_mutex>>(identity.lock); }, false},
      {"presenter slot",
       [&] {
         return std::make_shared<NativeEditorPresenterSlot::Slot::Guard>(
             slot.lock_native_presenter_slot());
       },
       true},
      {"output presenter record",
       [&] {
         return std::make_shared<std::unique_lock<std::mutex>>(presenter->output().record->mutex);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    NativePresentHealth health;
    {
      Holder holder(c.lock);
      health = slot.native_present_health();
    }
    EXPECT_TRUE(health.admission_busy);
    EXPECT_EQ(health.lifecycle, c.keeps_lifecycle ? lifecycle : NativePresentLifecycle{});
    EXPECT_TRUE(eventually([&] { return !slot.native_present_health().admission_busy; }));
  }
}

// The mailbox is only asked about a running drain when its lock is free: while another thread
// holds it, health answers from the presenter without waiting for it.
TEST_F(EditorPresenterSlotTest, HealthDoesNotWaitForTheMailbox) {
  const std::uint64_t session = install_and_present();
  ASSERT_NE(session, 0u);
  const NativePresentLifecycle lifecycle = native_present_lifecycle(presentation.identity);
  Holder holder([&] {
    return std::make_shared<std::unique_lock<std::mutex>>(
        presentation.mailbox()->lock_for_testing());
  });
  NativePresentHealth health;
  EXPECT_TRUE(eventually([&] {
    health = slot.native_present_health();
    return !health.admission_busy;
  }));
  EXPECT_EQ(health.lifecycle, lifecycle);
  ASSERT_TRUE(health.admission_owner);
  EXPECT_EQ(health.admission_owner->session, session);
}

// The presenter is healthy only while the session's frames can reach it: once the worker stops
// and its mailbox closes, health says so although the presenter itself still runs.
TEST_F(EditorPresenterSlotTest, HealthNeedsTheMailboxOpenAndBoundToTheSession) {
  const std::uint64_t session = install_and_present();
  ASSERT_NE(session, 0u);
  auto read_health = [&] {
    NativePresentHealth health;
    EXPECT_TRUE(eventually([&] {
      health = slot.native_present_health();
      return !health.admission_busy;
    }));
    return health;
  };
  EXPECT_TRUE(read_health().healthy);

  presentation.mailbox()->close();
  // Health only tries the mailbox's lock, and the worker takes it as it ends: a read while
  // the worker holds it counts the mailbox as bound, so the reading is waited for.
  NativePresentHealth health;
  EXPECT_TRUE(eventually([&] {
    health = slot.native_present_health();
    return !health.admission_busy && !health.healthy;
  }));
  EXPECT_TRUE(health.lifecycle.initialized);
  ASSERT_TRUE(health.admission_owner);
  EXPECT_EQ(health.admission_owner->session, session);
}

TEST_F(EditorPresenterSlotTest, ADrainQuiescesThePresenterWhileHealthReadsBusy) {
  EXPECT_EQ(slot.quiesce_native_presenter(1, 1s), kSessionChangedDuringDrainText);
  const std::uint64_t session = install_and_present();
  ASSERT_NE(session, 0u);
  const NativePresentLifecycle lifecycle = native_present_lifecycle(presentation.identity);

  std::optional<NativePresentHealth> during;
  std::optional<std::optional<std::string>> quiesced;
  auto drained = drain_native_presentation(
      presentation.mailbox().get(), session, lifecycle.epoch,
      std::chrono::steady_clock::now() + 10s, [&](std::chrono::steady_clock::time_point deadline) {
        // Health only tries the mailbox's lock: a read while the worker holds it tells nothing
        // of the drain, so the drain shows at the next read that finds the lock free.
        const auto reads_until = std::chrono::steady_clock::now() + 5s;
        do {
          during = slot.native_present_health();
        } while (!during->admission_busy && std::chrono::steady_clock::now() < reads_until);
        quiesced = slot.quiesce_native_presenter(session, deadline - std::chrono::steady_clock::now());
        return *quiesced;
      });
  EXPECT_EQ(drained, std::nullopt);
  ASSERT_TRUE(quiesced);
  EXPECT_EQ(*quiesced, std::nullopt);
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->admission_busy);
  EXPECT_EQ(during->lifecycle, lifecycle);
  EXPECT_TRUE(eventually([&] { return !slot.native_present_health().admission_busy; }));

  // A session other than the installed one, and the session once uninstalled, changed.
  EXPECT_EQ(slot.quiesce_native_presenter(session + 1, 1s), kSessionChangedDuringDrainText);
  slot.uninstall_native_presenter();
  EXPECT_EQ(slot.quiesce_native_presenter(session, 1s), kSessionChangedDuringDrainText);
}

TEST(NativeEditorPresenterEvents, OnlyACurrentEventOfThePresenterCountsAFrame) {
  NativePresentIdentity identity;
  NativeEditorPresenter presenter(identity, 5, 70);
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    begin_native_present_session(identity, 5);
    std::unique_lock write(identity.lock);
    advance_native_present_epoch(identity);
  }
  ASSERT_TRUE(admit_native_present_handoff(identity, 5, 3));
  const std::uint64_t epoch = snapshot_identity(identity).epoch;
  auto event = [&](std::uint64_t owner, std::uint64_t session, std::uint64_t e, std::uint64_t nonce) {
    return NativePresentJobEvent{NativePresentJobEventKind::frame_presented, owner, session, e, nonce, 8, 6};
  };
  struct Case {
    const char* name;
    NativePresentJobEvent event;
    bool viewport_applied;
    std::uint64_t sequence_after;
  };
  const std::vector<Case> cases = {
      {"no viewport applied for the hand-off", event(70, 5, epoch, 3), false, 0},
      {"another owner", event(71, 5, epoch, 3), true, 0},
      {"an earlier session", event(70, 4, epoch, 3), true, 0},
      {"an old epoch", event(70, 5, epoch - 1, 3), true, 0},
      {"an old nonce", event(70, 5, epoch, 2), true, 0},
      {"another kind", {NativePresentJobEventKind::other, 70, 5, epoch, 3, 8, 6}, true, 0},
      {"current", event(70, 5, epoch, 3), true, 1},
      {"current again", event(70, 5, epoch, 3), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard state(presenter.present_state_mutex);
      if (c.viewport_applied) {
        presenter.present_state.applied_viewport = EditorPresentState::AppliedViewport{{}, 3};
      } else {
        presenter.present_state.applied_viewport.reset();
      }
    }
    on_native_present_job_event(presenter, c.event);
    const IdentitySnapshot values = snapshot_identity(identity);
    EXPECT_EQ(values.present_sequence, c.sequence_after);
    EXPECT_EQ(values.revealed_session, c.sequence_after > 0 ? 5u : 0u);
  }

  // A cleared event forgets the frame; the viewport step then has no geometry to count.
  on_native_present_job_event(presenter, {NativePresentJobEventKind::frame_cleared, 70, 5, epoch, 3, 0, 0});
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::shared_lock read(identity.lock);
    EXPECT_FALSE(mark_native_frame_presented(presenter, epoch, 3, std::nullopt));
  }
  on_native_present_job_event(presenter, {NativePresentJobEventKind::frame_retained, 70, 5, epoch, 3, 8, 6});
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::shared_lock read(identity.lock);
    EXPECT_TRUE(mark_native_frame_presented(presenter, epoch, 3, std::nullopt));
  }
  EXPECT_EQ(snapshot_identity(identity).present_sequence, 3u);

  // At the last value the sequence stops instead of wrapping.
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    identity.present_sequence = UINT64_MAX;
    std::shared_lock read(identity.lock);
    EXPECT_FALSE(mark_native_frame_presented(presenter, epoch, 3, std::pair{8u, 6u}));
  }
  EXPECT_EQ(snapshot_identity(identity).present_sequence, UINT64_MAX);
}

class Messages : public logging::Sink {
public:
  void write(const logging::Event& e) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(e.message);
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

// Collects every message logged from now on.
std::shared_ptr<Messages> capture_messages() {
  auto messages = std::make_shared<Messages>();
  auto pipeline = std::make_shared<logging::Pipeline>();
  pipeline->sinks.push_back({*logging::Filter::parse("quorvane=debug"), messages});
  logging::install_pipeline(pipeline);
  return messages;
}

TEST(NativeEditorPresenterSlot, APoisonedSlotIsLoggedAndTakenOver) {
  auto messages = capture_messages();
  NativePresentation presentation{std::make_shared<NativePresentMailbox>()};
  NativeEditorPresenterSlot slot{presentation};
  EXPECT_THROW(
      {
        auto guard = slot.lock_native_presenter_slot();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_EQ(slot.clone_active_native_presenter(1), nullptr);
  EXPECT_EQ(slot.clone_active_native_presenter(1), nullptr);
  std::lock_guard lock(messages->mutex);
  EXPECT_EQ(std::count(messages->seen.begin(), messages->seen.end(),
                       "recovering native presenter ownership after a poisoned lock"),
            1);
}

// The non-waiting readers take a poisoned slot over too: only a slot held elsewhere is busy.
TEST(NativeEditorPresenterSlot, NonWaitingReadersTakeAPoisonedSlotOver) {
  auto messages = capture_messages();
  NativePresentation presentation{std::make_shared<NativePresentMailbox>()};
  NativeEditorPresenterSlot slot{presentation};
  {
    std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
    begin_native_present_session(presentation.identity, 7);
  }
  const auto poison = [&] {
    EXPECT_THROW(
        {
          auto guard = slot.lock_native_presenter_slot();
          throw std::runtime_error("holder failed");
        },
        std::runtime_error);
  };
  poison();
  const NativePresentHealth health = slot.native_present_health();
  EXPECT_FALSE(health.admission_busy);
  EXPECT_FALSE(health.admission_owner);
  EXPECT_EQ(health.lifecycle.session, 7u);
  EXPECT_FALSE(health.layer_busy);
  poison();
  const DiagnosticsLayerRead layer = read_diagnostics_layer(slot);
  EXPECT_FALSE(layer.busy);
  EXPECT_FALSE(layer.layer);
  {
    auto held = slot.lock_native_presenter_slot();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                  return slot.native_present_health().admission_busy;
                }).get());
  }
  std::lock_guard lock(messages->mutex);
  EXPECT_EQ(std::count(messages->seen.begin(), messages->seen.end(),
                       "recovering native presenter ownership after a poisoned lock"),
            2);
}

}  // namespace
}  // namespace quorvane::native_present
