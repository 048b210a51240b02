#pragma once
// The PulseAudio client pieces of live audio: a connection (a threaded main loop with one
// context, never spawning a server), the queries of the device list, and record and
// playback streams that each own their connection, so that every stream's callbacks run
// on a thread of their own.
//
// The streams are opened in a spec the client converts nothing in: the server's own
// format, or its listed little-endian twin for big-endian and packed 24-bit formats (the
// server converts those).

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pulse/pulseaudio.h>

#include "audio/capture/live_input_stream.h"
#include "audio/capture/sample_convert.h"

namespace quorvane::audio::capture {

// The format a stream of a server format is opened in, as the status names it: u8 "U8",
// s16 "I16", s24 and s24-32 "I24", s32 "I32", float32 "F32"; none for the others.
std::optional<SampleFormat> sample_format_for_pulse(pa_sample_format_t format);
// The little-endian server format of `format`; PA_SAMPLE_INVALID for I8 and F64.
pa_sample_format_t pulse_format_for(SampleFormat format);
// The server's name of `format` ("s16be", "aLaw", ...).
std::string pulse_format_name(pa_sample_format_t format);

struct PulseSourceEntry {
  std::string name;
  std::optional<std::string> description;
  bool is_monitor = false;
  pa_sample_spec spec{};
};

struct PulseSinkEntry {
  std::string name;
  std::string monitor_source;
  pa_sample_spec spec{};
};

struct PulseServerDefaults {
  std::string default_sink;    // empty when the server has none
  std::string default_source;  // empty when the server has none
};

class PulseConnection {
public:
  // Connects to the default server; the library's text on failure. `thread_name` names the
  // loop's thread (at most 15 characters, as the system keeps them).
  static std::expected<std::unique_ptr<PulseConnection>, std::string> connect(
      std::string_view thread_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // The library's text of the context's last error.
  std::string error_text() const;

  // Waits, with the loop locked, until `operation` has finished (its callback signals the
  // loop) and releases it; false when it did not complete (the context failed).
  bool wait_for(pa_operation* operation);

  std::expected<PulseServerDefaults, std::string> server_defaults();
  std::expected<std::vector<PulseSourceEntry>, std::string> sources();
  // The sink of that name; none when the server has no such sink.
  std::expected<std::optional<PulseSinkEntry>, std::string> sink(const std::string& name);

private:
  PulseConnection() = default;
  static void on_state(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// What record and playback streams share: the connection whose loop runs the stream's
// callbacks, the stream, and whether it has connected or is closing (both under the loop
// lock). Every derived stream calls `close` first in its destructor, so that no callback
// runs while its members go.
class PulseStream {
public:
  virtual ~PulseStream() = default;
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Uncorks the stream: nothing, or the library's text.
  std::expected<void, std::string> start();

protected:
  PulseStream() = default;
  // Stops the callbacks, disconnects the stream and ends the loop.
  void close();
  // The stream failed or ended after it had connected (loop thread).
  virtual void failed(std::string_view text) = 0;
  static void on_state(pa_stream* stream, void* self);

  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool closing_ = false;
};

// A record stream on one source, created corked.
class PulseRecordStream : public PulseStream {
public:
  using OnData = std::function<void(std::span<const std::byte>)>;
  using OnError = std::function<void(InputStreamErrorKind, std::string_view)>;

  // Opens the stream in `spec` with fragments of about 10 ms; "could not open audio input
  // stream: " + the library's text on failure.
  static std::expected<std::unique_ptr<PulseRecordStream>, std::string> open(
      const std::string& source_name, const pa_sample_spec& spec, OnData on_data,
      OnError on_error);

  ~PulseRecordStream() override { close(); }

private:
  PulseRecordStream() = default;
  void failed(std::string_view text) override {
    on_error_(InputStreamErrorKind::failure, text);
  }
  static void on_read(pa_stream* stream, size_t bytes, void* self);
  static void on_overflow(pa_stream* stream, void* self);

  OnData on_data_;
  OnError on_error_;
};

// A playback stream on one sink, created corked, whose data callback fills every buffer
// the server asks for.
class PulsePlaybackStream : public PulseStream {
public:
  using OnWrite = std::function<void(std::span<std::byte>)>;
  using OnError = std::function<void(std::string_view)>;

  // Opens the stream in `spec`; the library's text on failure. `on_error` may be empty.
  static std::expected<std::unique_ptr<PulsePlaybackStream>, std::string> open(
      std::unique_ptr<PulseConnection> connection, const std::string& sink_name,
      const pa_sample_spec& spec, OnWrite on_write, OnError on_error);

  ~PulsePlaybackStream() override { close(); }

private:
  PulsePlaybackStream() = default;
  void failed(std::string_view text) override {
    if (on_error_) on_error_(text);
  }
  static void on_write(pa_stream* stream, size_t bytes, void* self);

  OnWrite on_write_;
  OnError on_error_;
};

// Holds a connection's loop lock for a scope.
class PulseLoopLock {
public:
  explicit PulseLoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~PulseLoopLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLoopLock(const PulseLoopLock&) = delete;
  PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
  pa_threaded_mainloop* loop_;
};

}  // namespace quorvane::audio::capture
