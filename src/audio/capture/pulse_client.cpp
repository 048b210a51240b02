/*
 * Wraps PulseAudio's asynchronous client calls so that callers can treat them as blocking ones. A
 * connection runs a threaded main loop; a caller takes the loop lock, issues a request and waits,
 * and the callback on the loop thread stores its result and signals. Waiting releases the lock,
 * and waiters recheck their own condition, since a signal may have been meant for something else.
 * Streams are opened corked on a connection they own, run after `start`, and on `close` lose their
 * callbacks before the connection goes.
 */
#include "audio/capture/pulse_client.h"

#include <utility>

namespace quorvane::audio::capture {
namespace {

constexpr const char* kClientName = "Quorvane live audio";
constexpr pa_usec_t kRecordFragmentMicros = 10'000;
constexpr pa_usec_t kPlaybackTargetMicros = 40'000;
constexpr pa_usec_t kPlaybackRequestMicros = 10'000;

// READY counts as final beside the failures, because the waits below end on either outcome and
// check afterwards which one it was.
bool is_final(pa_context_state_t state) {
  return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED ||
         state == PA_CONTEXT_TERMINATED;
}

bool is_final(pa_stream_state_t state) {
  return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
         state == PA_STREAM_TERMINATED;
}

std::string library_text(int error) {
  const char* text = pa_strerror(error);
  return text != nullptr ? text : "unknown error";
}

// Creates `stream` on `connection`, connects it by `connect` and waits until it is ready;
// the library's text on failure. The loop is locked by the caller.
template <typename Connect>
std::expected<pa_stream*, std::string> connect_stream(PulseConnection& connection,
                                                      const pa_sample_spec& format,
                                                      const char* name,
                                                      pa_stream_notify_cb_t on_state,
                                                      void* self, Connect&& connect) {
  // The library's default layouts stop at 6 channels; beyond them the layout is filled up
  // with auxiliary channels, so that devices with more channels (a 7.1 output) open too.
  // An invalid channel count is left to the library, which refuses it with its text.
  pa_channel_map map;
  const bool mapped = pa_channels_valid(format.channels) != 0;
  if (mapped) pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_stream* stream = pa_stream_new(connection.context(), name, &format, mapped ? &map : nullptr);
  if (stream == nullptr) return std::unexpected(connection.error_text());
  pa_stream_set_state_callback(stream, on_state, self);
  if (!connect(stream)) {
    std::string text = connection.error_text();
    // Detached before the unref, so that no late state change reaches `self`, which the caller
    // drops after a failure.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return std::unexpected(std::move(text));
  }
  while (!is_final(pa_stream_get_state(stream))) pa_threaded_mainloop_wait(connection.loop());
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    std::string text = connection.error_text();
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return std::unexpected(std::move(text));
  }
  return stream;
}

// Stops every callback of `stream` and lets it go. The loop is locked by the caller.
void release_stream(pa_stream* stream) {
  if (stream == nullptr) return;
  // Cleared first, because disconnecting changes the stream's state and would otherwise call back
  // into an owner that is closing.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

std::expected<void, std::string> uncork(PulseConnection& connection, pa_stream* stream) {
  // Lives on this stack frame while the loop thread writes to it; `wait_for` returns after the
  // operation has finished or been cancelled, so the callback cannot reach it later.
  struct Result {
    pa_threaded_mainloop* loop;
    bool success = false;
  } result{connection.loop()};
  PulseLoopLock lock(connection.loop());
  pa_operation* operation = pa_stream_cork(
      stream, 0,
      [](pa_stream*, int success, void* data) {
        auto* r = static_cast<Result*>(data);
        r->success = success != 0;
        pa_threaded_mainloop_signal(r->loop, 0);
      },
      &result);
  // Fails when no request was made, the wait ended without an answer, or the server refused. The
  // null test comes first because `wait_for` uses the operation at once.
  if (operation == nullptr || !connection.wait_for(operation) || !result.success) {
    return std::unexpected(connection.error_text());
  }
  return {};
}

}  // namespace

// Byte order and packing are dropped here, so `pulse_format_for` is no exact inverse: S24BE
// becomes I24 and goes back as S24_32LE. Formats without a case, such as A-law and mu-law, give
// none.
std::optional<SampleFormat> sample_format_for_pulse(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

// Picks the little-endian layout the server is asked to deliver. Callers have to test for
// PA_SAMPLE_INVALID before building a sample spec.
pa_sample_format_t pulse_format_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I24:
      return PA_SAMPLE_S24_32LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

std::string pulse_format_name(pa_sample_format_t format) {
  const char* name = pa_sample_format_to_string(format);
  return name != nullptr ? name : "invalid";
}

// ---------------------------------------------------------------------------------------

std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::connect(
    std::string_view thread_name) {
  // Owned from the start, so an early return runs the destructor, which copes with a missing loop
  // or context. The heap address given to the state callback stays valid when the pointer is moved
  // out.
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return std::unexpected("could not create a main loop");
  pa_threaded_mainloop_set_name(connection->loop_, std::string(thread_name).c_str());
  connection->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), kClientName);
  if (connection->context_ == nullptr) return std::unexpected("could not create a context");
  pa_context_set_state_callback(connection->context_, &PulseConnection::on_state,
                                connection.get());
  // The loop thread is not running yet, so no lock is needed. NOAUTOSPAWN makes a missing server
  // an error instead of starting one.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(connection->error_text());
  }
  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return std::unexpected("could not start the main loop");
  }
  // Declared after `connection`, hence released before it on a failed return; the destructor stops
  // the loop, which must not happen with the lock held. A state reached before this lock is seen
  // by the first test below.
  PulseLoopLock lock(connection->loop_);
  while (!is_final(pa_context_get_state(connection->context_))) {
    pa_threaded_mainloop_wait(connection->loop_);
  }
  if (pa_context_get_state(connection->context_) != PA_CONTEXT_READY) {
    return std::unexpected(connection->error_text());
  }
  return connection;
}

// The order matters: disconnect under the lock, stop the thread without it, since stopping joins a
// thread that may be waiting for the lock, then release the context before the loop it runs on.
PulseConnection::~PulseConnection() {
  if (loop_ != nullptr && context_ != nullptr) {
    PulseLoopLock lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

void PulseConnection::on_state(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

std::string PulseConnection::error_text() const {
  return library_text(pa_context_errno(context_));
}

// Expects the loop lock held and a non-null operation, whose reference it consumes. True means
// that the answer was processed, not that it was favourable; a refusal shows in what the callback
// stored.
bool PulseConnection::wait_for(pa_operation* operation) {
  pa_operation_state_t state = PA_OPERATION_RUNNING;
  while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    pa_threaded_mainloop_wait(loop_);
  }
  state = pa_operation_get_state(operation);
  // Cancelling keeps the callback from running later and writing into the caller's finished stack
  // frame.
  if (state == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return state == PA_OPERATION_DONE;
}

std::expected<PulseServerDefaults, std::string> PulseConnection::server_defaults() {
  struct Query {
    pa_threaded_mainloop* loop;
    PulseServerDefaults defaults;
  } query{loop_, {}};
  PulseLoopLock lock(loop_);
  pa_operation* operation = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        // Names are copied because the library's record is valid just during the callback. A null
        // record leaves the defaults as they were, and the call still succeeds.
        if (info != nullptr) {
          if (info->default_sink_name != nullptr) q->defaults.default_sink = info->default_sink_name;
          if (info->default_source_name != nullptr) {
            q->defaults.default_source = info->default_source_name;
          }
        }
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &query);
  if (operation == nullptr || !wait_for(operation)) return std::unexpected(error_text());
  return std::move(query.defaults);
}

std::expected<std::vector<PulseSourceEntry>, std::string> PulseConnection::sources() {
  struct Query {
    pa_threaded_mainloop* loop;
    std::vector<PulseSourceEntry> entries;
    bool failed = false;
  } query{loop_, {}};
  PulseLoopLock lock(loop_);
  pa_operation* operation = pa_context_get_source_info_list(
      context_,
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        // The callback runs once per source with `eol` 0, then once more with a positive value at
        // the end or a negative one on error. With two sources, the third call wakes the waiter.
        if (eol < 0) q->failed = true;
        if (eol != 0 || info == nullptr) {
          pa_threaded_mainloop_signal(q->loop, 0);
          return;
        }
        PulseSourceEntry entry;
        entry.name = info->name != nullptr ? info->name : "";
        if (info->description != nullptr) entry.description = info->description;
        entry.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        entry.spec = info->sample_spec;
        q->entries.push_back(std::move(entry));
      },
      &query);
  if (operation == nullptr || !wait_for(operation) || query.failed) {
    return std::unexpected(error_text());
  }
  return std::move(query.entries);
}

std::expected<std::optional<PulseSinkEntry>, std::string> PulseConnection::sink(
    const std::string& name) {
  struct Query {
    pa_threaded_mainloop* loop;
    std::optional<PulseSinkEntry> entry;
    bool failed = false;
  } query{loop_, {}};
  PulseLoopLock lock(loop_);
  pa_operation* operation = pa_context_get_sink_info_by_name(
      context_, name.c_str(),
      [](pa_context* context, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        // An unknown sink name is an answer, not a failure: the result is then an empty optional
        // inside a successful one.
        if (eol < 0 && pa_context_errno(context) != PA_ERR_NOENTITY) q->failed = true;
        if (eol != 0 || info == nullptr) {
          pa_threaded_mainloop_signal(q->loop, 0);
          return;
        }
        PulseSinkEntry entry;
        entry.name = info->name != nullptr ? info->name : "";
        entry.monitor_source = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
        entry.spec = info->sample_spec;
        q->entry = std::move(entry);
      },
      &query);
  if (operation == nullptr || !wait_for(operation) || query.failed) {
    return std::unexpected(error_text());
  }
  return std::move(query.entry);
}

// ---------------------------------------------------------------------------------------

void PulseStream::close() {
  if (connection_ == nullptr) return;
  {
    PulseLoopLock lock(connection_->loop());
    closing_ = true;
    release_stream(stream_);
    stream_ = nullptr;
  }
  // Outside the lock's block, because destroying the connection stops its loop thread. For the
  // same reason a stream must not be closed from one of its own callbacks.
  connection_.reset();
}

// Takes the loop lock and waits for the server's reply, so it must be called from a thread other
// than the loop's.
std::expected<void, std::string> PulseStream::start() { return uncork(*connection_, stream_); }

void PulseStream::on_state(pa_stream* stream, void* data) {
  // The pointer went through void*, so it must be registered as `PulseStream*`; that is why the
  // `open` calls cast before passing it.
  auto* self = static_cast<PulseStream*>(data);
  pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  // A failure while opening is left to the result of `open`, and one caused by closing is not
  // reported. What remains is a stream lost in use.
  if (self->ready_ && !self->closing_ &&
      (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
    self->failed(self->connection_->error_text());
  }
}

std::expected<std::unique_ptr<PulseRecordStream>, std::string> PulseRecordStream::open(
    const std::string& source_name, const pa_sample_spec& spec, OnData on_data,
    OnError on_error) {
  constexpr std::string_view kPrefix = "could not open audio input stream: ";
  auto connection = PulseConnection::connect("live-audio-in");
  if (!connection) return std::unexpected(std::string(kPrefix) + connection.error());
  // Declared before the lock, so a failed open unlocks before it destroys the connection.
  std::unique_ptr<PulseRecordStream> self(new PulseRecordStream());
  self->connection_ = std::move(*connection);
  self->on_data_ = std::move(on_data);
  self->on_error_ = std::move(on_error);
  PulseLoopLock lock(self->connection_->loop());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // At 48 kHz stereo with 16-bit samples, 10 ms is 480 frames of 4 bytes, so 1920 bytes.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kRecordFragmentMicros, &spec));
  auto stream = connect_stream(
      *self->connection_, spec, "live input", &PulseStream::on_state, static_cast<PulseStream*>(self.get()),
      [&](pa_stream* s) {
        pa_stream_set_read_callback(s, &PulseRecordStream::on_read, self.get());
        pa_stream_set_overflow_callback(s, &PulseRecordStream::on_overflow, self.get());
        // Corked, no fragment arrives before `start`. ADJUST_LATENCY lets the server tune the
        // source towards the fragment size, and DONT_MOVE ties the stream to the chosen source.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        return pa_stream_connect_record(s, source_name.c_str(), &attr, flags) == 0;
      });
  if (!stream) return std::unexpected(std::string(kPrefix) + stream.error());
  self->stream_ = *stream;
  // Set under the same hold of the lock as the final state check, so a failure that comes after
  // that check finds the flag set and is reported.
  self->ready_ = true;
  return self;
}

void PulseRecordStream::on_read(pa_stream* stream, size_t, void* data) {
  auto* self = static_cast<PulseRecordStream*>(data);
  if (self->closing_) return;
  while (pa_stream_readable_size(stream) > 0) {
    const void* bytes = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
    // A null pointer with a length is a gap: it is reported, no samples are passed on, and it is
    // still dropped below so that reading moves past it.
    if (bytes == nullptr) {
      self->on_error_(InputStreamErrorKind::xrun, "hole in the recorded data");
    } else {
      self->on_data_(std::span<const std::byte>(static_cast<const std::byte*>(bytes), length));
    }
    // Dropped after the callback, because the bytes belong to the library's buffer until then.
    pa_stream_drop(stream);
  }
}

void PulseRecordStream::on_overflow(pa_stream*, void* data) {
  auto* self = static_cast<PulseRecordStream*>(data);
  if (!self->closing_) self->on_error_(InputStreamErrorKind::xrun, "buffer overflow");
}

// ---------------------------------------------------------------------------------------

std::expected<std::unique_ptr<PulsePlaybackStream>, std::string> PulsePlaybackStream::open(
    std::unique_ptr<PulseConnection> connection, const std::string& sink_name,
    const pa_sample_spec& spec, OnWrite on_write, OnError on_error) {
  std::unique_ptr<PulsePlaybackStream> self(new PulsePlaybackStream());
  self->connection_ = std::move(connection);
  self->on_write_ = std::move(on_write);
  self->on_error_ = std::move(on_error);
  PulseLoopLock lock(self->connection_->loop());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // For 48 kHz stereo floats (8 bytes a frame), the 40 ms target is 15,360 bytes and the 10 ms
  // request size below is 3,840 bytes.
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPlaybackTargetMicros, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kPlaybackRequestMicros, &spec));
  attr.fragsize = static_cast<uint32_t>(-1);
  auto stream = connect_stream(
      *self->connection_, spec, "live output", &PulseStream::on_state, static_cast<PulseStream*>(self.get()),
      [&](pa_stream* s) {
        pa_stream_set_write_callback(s, &PulsePlaybackStream::on_write, self.get());
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        return pa_stream_connect_playback(s, sink_name.c_str(), &attr, flags, nullptr,
                                          nullptr) == 0;
      });
  if (!stream) return std::unexpected(stream.error());
  self->stream_ = *stream;
  self->ready_ = true;
  return self;
}

void PulsePlaybackStream::on_write(pa_stream* stream, size_t bytes, void* data) {
  auto* self = static_cast<PulsePlaybackStream*>(data);
  if (self->closing_ || bytes == 0) return;
  const size_t frame = pa_frame_size(pa_stream_get_sample_spec(stream));
  void* buffer = nullptr;
  size_t length = bytes;
  if (pa_stream_begin_write(stream, &buffer, &length) < 0 || buffer == nullptr) return;
  // Writes have to be whole frames: 1,003 bytes with 8-byte frames become 1,000.
  if (frame > 0) length -= length % frame;
  if (length == 0) {
    pa_stream_cancel_write(stream);
    return;
  }
  // The callback has to fill the whole span, with silence if need be, because the full length is
  // written next whatever it did.
  self->on_write_(std::span<std::byte>(static_cast<std::byte*>(buffer), length));
  pa_stream_write(stream, buffer, length, nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace quorvane::audio::capture
