// deps: qv_control_input
// max_len: 512
// libFuzzer target for the MIDI message callback of the control-input service: the input is
// a run of messages, each one a length byte (0 to 7) and that many bytes, handed to the
// callback as the MIDI library hands them over. A message queues an event exactly when it is
// a 3-byte note-off, note-on or control change whose data bytes are below 0x80, and the event
// holds the channel (1 to 16), the kind, the number and the value of that message; nothing
// else is queued and nothing is counted as rejected or dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "control_input/service.h"
#include "fuzz/fuzz_checks.h"

namespace {

using namespace quorvane::control_input;

std::optional<MidiPayload> expected_event(std::span<const std::uint8_t> m) {
  if (m.size() != 3 || m[1] >= 0x80 || m[2] >= 0x80) return std::nullopt;
  const std::uint8_t kind = m[0] & 0xF0;
  MidiPayload p;
  if (kind == 0x80) {
    p.message = MidiMessageKind::note;
    p.value = 0;
  } else if (kind == 0x90) {
    p.message = MidiMessageKind::note;
    p.value = m[2];
  } else if (kind == 0xB0) {
    p.message = MidiMessageKind::cc;
    p.value = m[2];
  } else {
    return std::nullopt;
  }
  p.channel = static_cast<std::uint8_t>((m[0] & 0x0F) + 1);
  p.number = m[1];
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz_checks::require;
  ControlInputShared sink;
  const std::uint64_t generation = size;
  sink.generation.store(generation);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(data[at] % 8, size - at - 1);
    const std::span<const std::uint8_t> message(data + at + 1, n);
    at += 1 + n;
    control_midi_callback(sink, message);
    const auto want = expected_event(message);
    auto got = sink.queue.try_pop();
    require(got.has_value() == want.has_value(), "an event is queued exactly for a control message");
    if (!got) continue;
    require(got->generation == generation, "the event carries the current generation");
    const auto* midi = std::get_if<MidiPayload>(&got->payload.value);
    require(midi != nullptr, "a MIDI message queues a MIDI event");
    require(midi->channel >= 1 && midi->channel <= 16, "the channel is 1 to 16");
    require(midi->channel == want->channel && midi->message == want->message &&
                midi->number == want->number && midi->value == want->value,
            "the event holds the message's channel, kind, number and value");
    sink.queued.fetch_sub(1);
  }
  require(!sink.queue.try_pop().has_value(), "nothing else is queued");
  require(sink.queued.load() == 0 && sink.dropped.load() == 0 && sink.rejected.load() == 0 &&
              !sink.overflowed.load() && sink.running.load(),
          "control messages are neither dropped nor rejected");
  return 0;
}
