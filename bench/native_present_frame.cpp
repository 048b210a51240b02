// deps: qv_native_present
// The page's raw frame for the native canvas, 1920 x 1080: `native_present_frame` from the
// request body to the mailbox's frame slot (header checks, hand-off admission, one copy of
// the pixels, the post), against a memcpy of the same 8,294,400 pixel bytes into a buffer
// already allocated. Goal: within 1.3x of the memcpy. Two cases of the real path: the
// worker keeps up (it takes each frame and, once presented, hands its buffer back, as the
// presentation worker does; its take and hand-back are timed too), and the page outpaces
// the worker (each post displaces the previous frame and copies into its buffer).
// Then the frame on to the editor presenter's job queue: post, take, the present job's
// enqueue on a real output presenter record (its admission checks), and the job's
// completion as the presenter thread delivers it after the upload (the upload itself is
// not timed), which hands the buffer back to the mailbox. "MovedIntoTheJob" moves the
// buffer into the job; "CopiedIntoTheJob" copies it into a new buffer as the worker did
// before, for the side-by-side figure.
// QV_BENCH_SMOKE=1 shrinks the frame and runs each once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "native_present/editor_presenter.h"
#include "native_present/frame_commands.h"
#include "output_presenter/presenter.h"

namespace {

namespace np = quorvane::native_present;
using quorvane::bench::dimension;
using quorvane::bench::iterations;

struct Frame {
  unsigned width = dimension(1920);
  unsigned height = dimension(1080);
  std::vector<std::uint8_t> pixels = quorvane::bench::photo_like_frame(width, height);
};

const Frame& frame() {
  static const Frame f;
  return f;
}

// The frame command's call as the host hands it over: the raw body and its headers.
quorvane::shell::CommandCall frame_request() {
  const Frame& f = frame();
  quorvane::shell::RawBody body;
  for (unsigned v : {f.width, f.height}) {
    for (int i = 0; i < 4; ++i) body.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  body.bytes.push_back(0);
  body.bytes.insert(body.bytes.end(), f.pixels.begin(), f.pixels.end());
  body.headers.push_back({std::string(np::kSessionHeader), "7"});
  body.headers.push_back({std::string(np::kHandoffNonceHeader), "3"});
  return quorvane::shell::CommandCall("native_present_frame", "main", std::move(body));
}

void begin_session(np::NativePresentation& presentation) {
  {
    std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
    np::begin_identity_session(presentation.identity, 7);
  }
  np::rebind_native_present_mailbox(presentation, 7);
}

void BM_NativePresentFrameWorkerKeepsUp(benchmark::State& state) {
  np::NativePresentation presentation(std::make_shared<np::NativePresentMailbox>());
  begin_session(presentation);
  const auto request = frame_request();
  auto& mailbox = *presentation.mailbox();
  for (auto _ : state) {
    auto posted = np::native_present_frame(presentation, request);
    if (!posted) state.SkipWithError(posted.error().c_str());
    auto work = mailbox.take();
    if (!work || !work->frame) {
      state.SkipWithError("no frame posted");
      break;
    }
    mailbox.finish(*work);
    mailbox.recycle(std::move(work->frame->source));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().pixels.size()));
}
BENCHMARK(BM_NativePresentFrameWorkerKeepsUp)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

void BM_NativePresentFrameDisplacing(benchmark::State& state) {
  np::NativePresentation presentation(std::make_shared<np::NativePresentMailbox>());
  begin_session(presentation);
  const auto request = frame_request();
  for (auto _ : state) {
    auto posted = np::native_present_frame(presentation, request);
    if (!posted) state.SkipWithError(posted.error().c_str());
  }
  if (!presentation.mailbox()->summary().frame_pending) state.SkipWithError("no frame posted");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().pixels.size()));
}
BENCHMARK(BM_NativePresentFrameDisplacing)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

namespace op = quorvane::output_presenter;

// An installed editor presenter of session 7 whose output record stands as its thread leaves
// it after start-up, with a viewport for hand-off 3; the test plays the thread's part.
struct EditorHandOff {
  np::NativePresentation presentation{std::make_shared<np::NativePresentMailbox>()};
  np::NativeEditorPresenter presenter{presentation.identity, 7, 11};
  std::shared_ptr<op::PresenterRecord> record = std::make_shared<op::PresenterRecord>(
      11, 7, true, nullptr, std::chrono::seconds(10), 1, 1, op::PresentCompletionCallback{});
  std::uint64_t sequence = 0;

  EditorHandOff() {
    begin_session(presentation);
    record->startup = op::StartupStatus::ready;
    record->device_frame_limit = std::uint64_t{1} << 30;
    record->texture_dimension_limit = 16384;
    op::EditorViewport viewport;
    viewport.handoff = 3;
    op::post_editor_viewport(*record, viewport, false);
    presenter.set_output(op::WindowsOutputPresenter{record, std::make_shared<op::WindowsOutputPresenter::JoinSlot>()});
  }

  np::PresentJobRequest request(const np::NativePresentFrame& frame) {
    return {frame.session, 0, frame.handoff_nonce, ++sequence, frame.width, frame.height, 0};
  }

  // The presenter thread's part once the pixels are uploaded.
  bool complete_job() {
    op::PresentJob job;
    {
      std::lock_guard lock(record->mutex);
      if (record->pending_jobs.empty()) return false;
      job = std::move(record->pending_jobs.front());
      record->pending_jobs.pop_front();
    }
    benchmark::DoNotOptimize(job.payload);
    const auto now = op::Clock::now();
    op::deliver_present_completion(
        *record, std::move(job), op::PresentJobOutcome{op::PresentJobOutcome::Kind::presented, now, {}},
        now, {}, now);
    return true;
  }
};

void hand_frames_to_presenter(benchmark::State& state, bool copy) {
  EditorHandOff hand_off;
  auto& mailbox = *hand_off.presentation.mailbox();
  const auto request = frame_request();
  for (auto _ : state) {
    auto posted = np::native_present_frame(hand_off.presentation, request);
    if (!posted) state.SkipWithError(posted.error().c_str());
    auto work = mailbox.take();
    if (!work || !work->frame) {
      state.SkipWithError("no frame posted");
      break;
    }
    np::NativePresentFrame& frame = *work->frame;
    if (copy) {
      const auto& bytes = std::get<std::vector<std::uint8_t>>(frame.source);
      op::PresentFrameHeader header{0, 11, 7, ++hand_off.sequence, frame.width, frame.height, 0};
      if (!op::enqueue_present_job(*hand_off.record, header, frame.handoff_nonce, op::PresentPayload(bytes))) {
        state.SkipWithError("job refused");
      }
    } else if (auto queued = hand_off.presenter.enqueue_present_job(hand_off.request(frame), frame,
                                                                     mailbox.frame_buffer_pool());
               !queued) {
      state.SkipWithError(queued.error().c_str());
    }
    if (!hand_off.complete_job()) state.SkipWithError("no job queued");
    mailbox.recycle(std::move(frame.source));
    mailbox.finish(*work);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame().pixels.size()));
}

void BM_FrameToPresenterMovedIntoTheJob(benchmark::State& state) {
  hand_frames_to_presenter(state, false);
}
BENCHMARK(BM_FrameToPresenterMovedIntoTheJob)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

void BM_FrameToPresenterCopiedIntoTheJob(benchmark::State& state) {
  hand_frames_to_presenter(state, true);
}
BENCHMARK(BM_FrameToPresenterCopiedIntoTheJob)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfThePixelBytes(benchmark::State& state) {
  quorvane::bench::time_memcpy_of(state, frame().pixels);
}
BENCHMARK(BM_MemcpyOfThePixelBytes)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

// The same memcpy into two frame buffers in turn, as the posts of a page outpacing the worker
// did before each copied into the buffer of the frame it displaces (the next post reused the
// one displaced before), for the side-by-side figure.
void BM_MemcpyIntoTwoAlternatingBuffers(benchmark::State& state) {
  const auto& pixels = frame().pixels;
  std::vector<std::uint8_t> targets[2] = {std::vector<std::uint8_t>(pixels.size()),
                                          std::vector<std::uint8_t>(pixels.size())};
  std::size_t turn = 0;
  for (auto _ : state) {
    auto& target = targets[turn++ % 2];
    std::memcpy(target.data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_MemcpyIntoTwoAlternatingBuffers)->Iterations(iterations(300))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
