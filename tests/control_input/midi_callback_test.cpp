// The MIDI decoder of a session's input connection, byte by byte.
#include <gtest/gtest.h>

#include <vector>

#include "control_input/service.h"

namespace {

using namespace quorvane::control_input;

// Runs the messages in turn through the callback on a fresh sink and returns what was queued, in
// queue order. A refused message just adds nothing, so a test sees it as an empty result.
std::vector<MidiPayload> decode(const std::vector<std::vector<uint8_t>>& messages,
                                bool running = true) {
  ControlInputShared sink;
  sink.running.store(running);
  for (const auto& m : messages) control_midi_callback(sink, m);
  std::vector<MidiPayload> out;
  while (auto e = sink.queue.try_pop()) out.push_back(std::get<MidiPayload>(e->payload.value));
  // Entries are popped straight from the queue, without going through a poll, so the counter still
  // holds the number pushed and has to equal the number of events taken out.
  EXPECT_EQ(sink.queued.load(), out.size());
  return out;
}

TEST(MidiCallback, DecodesNotesAndControlChanges) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<MidiPayload> want;
  };
  using K = MidiMessageKind;
  // The low four bits of the status byte give the channel, counted from 1: 0x8F is channel 16. A
  // note off yields value 0 whatever its velocity, so {0x80, 0x3C, 0x40} loses its 64.
  const std::vector<Case> cases = {
      {{0x90, 0x3C, 0x64}, MidiPayload{1, K::note, 60, 100}},
      {{0x80, 0x3C, 0x40}, MidiPayload{1, K::note, 60, 0}},
      {{0x8F, 0x01, 0x7F}, MidiPayload{16, K::note, 1, 0}},
      {{0x90, 0x3C, 0x00}, MidiPayload{1, K::note, 60, 0}},
      {{0xBF, 0x07, 0x7F}, MidiPayload{16, K::cc, 7, 127}},
      {{0xB0, 0x00, 0x00}, MidiPayload{1, K::cc, 0, 0}},
      {{0xE0, 0x00, 0x40}, std::nullopt},
      {{0xA0, 0x01, 0x01}, std::nullopt},
      {{0xC0, 0x05}, std::nullopt},
      {{0x90, 0x80, 0x10}, std::nullopt},
      {{0x90, 0x10, 0x80}, std::nullopt},
      {{0x90, 0x10, 0x10, 0x10}, std::nullopt},
      {{0x3C, 0x10, 0x10}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = decode({c.bytes});
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << testing::PrintToString(c.bytes);
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got[0].channel, c.want->channel);
    EXPECT_EQ(got[0].message, c.want->message);
    EXPECT_EQ(got[0].number, c.want->number);
    EXPECT_EQ(got[0].value, c.want->value);
  }
}

TEST(MidiCallback, DropsMessagesWhileTheSessionIsNotRunning) {
  EXPECT_TRUE(decode({{0x90, 0x3C, 0x64}}, false).empty());
}

}  // namespace
