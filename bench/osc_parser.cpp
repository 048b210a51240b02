// deps: qv_control_input
// The OSC control parser over a corpus of valid and broken packets, as the control-input
// worker sees them: one datagram at a time.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/control_input/osc_packets.h"
#include "control_input/osc_parser.h"

namespace {

using namespace quorvane::control_input;
using testing::Packet;

// Each packet here is meant to parse. Between them they cover integer and float arguments, a
// negative value, an address with a hyphen and a bundle holding two messages.
std::vector<Packet> valid_corpus() {
  std::vector<Packet> c;
  c.push_back(testing::osc_int("/quorvane/transport/play", 1));
  c.push_back(testing::osc_int("/quorvane/transport/previousFrame", 1));
  c.push_back(testing::osc_float("/quorvane/controls/fader_1", 0.25f));
  c.push_back(testing::osc_int("/quorvane/controls/knob-12", -3));
  c.push_back(testing::osc_bundle({testing::osc_int("/quorvane/transport/stop", 1),
                                   testing::osc_float("/quorvane/controls/x", 0.5f)}));
  return c;
}

// Each packet is malformed in its own way, so the timing covers several rejection paths instead of
// one early exit.
std::vector<Packet> broken_corpus() {
  std::vector<Packet> c;
  c.push_back(testing::osc_float("/quorvane/transport/play", 1.0f));  // transport float
  c.push_back(testing::osc_int("/quorvane/transport/Play", 1));       // address
  Packet no_tag;
  testing::put_string(no_tag, "/quorvane/controls/x");
  c.push_back(no_tag);  // unterminated
  c.push_back(testing::osc_bundle({testing::osc_int("/quorvane/transport/play", 1)}, 2));
  // An empty bundle followed by an element size of 6, which is not a multiple of four as OSC
  // requires. The 8 bytes added after it are enough to hold 6, so the size does not run past the
  // end of the packet.
  Packet bad_size = testing::osc_bundle({});
  testing::put_be32(bad_size, 6);
  bad_size.resize(bad_size.size() + 8);
  c.push_back(bad_size);
  c.push_back(Packet(12, 0));
  return c;
}

// The largest accepted datagram shape: 128 control messages in one bundle.
Packet full_bundle() {
  std::vector<Packet> many(128, testing::osc_float("/quorvane/controls/fader_1", 0.5f));
  return testing::osc_bundle(many);
}

// Items count datagrams, not messages: 1000 iterations over the five valid packets give 5000
// items, and the full bundle counts as one item per iteration despite its 128 messages. The byte
// total already grows inside the loop, so it is not multiplied by the iterations.
void run(benchmark::State& state, const std::vector<Packet>& corpus) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& p : corpus) {
      auto r = parse_osc_control_packet(p);
      benchmark::DoNotOptimize(r);
      bytes += p.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_OscParseValid(benchmark::State& state) {
  // The corpus is built before the call and lives until run returns, so building it is not timed.
  run(state, valid_corpus());
}
void BM_OscParseBroken(benchmark::State& state) {
  run(state, broken_corpus());
}
void BM_OscParseFullBundle(benchmark::State& state) {
  run(state, {full_bundle()});
}

BENCHMARK(BM_OscParseValid);
BENCHMARK(BM_OscParseBroken);
BENCHMARK(BM_OscParseFullBundle);

}  // namespace
