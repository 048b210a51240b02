#pragma once
// Small fixtures for the asset tests: PNG and Radiance files built in memory, a store made
// poisoned the way a failing holder poisons it, and a log capture.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "commands/assets/asset_commands.h"
#include "logging/log.h"

namespace quorvane::assets::testing {

// A w x h PNG whose pixel (x, y) is (x, y, seed, 255) (low bytes).
inline std::vector<uint8_t> png_bytes(uint32_t w, uint32_t h, uint8_t seed = 7) {
  std::vector<uint8_t> px(uint64_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(uint64_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = seed;
      p[3] = 255;
    }
  }
  return *commands::assets::encode_rgba_png(px, w, h);
}

// A flat (not run-length coded) Radiance file; every pixel has the RGBE bytes `rgbe`.
inline std::vector<uint8_t> hdr_bytes(uint32_t w, uint32_t h,
                                      std::array<uint8_t, 4> rgbe = {128, 64, 32, 129}) {
  std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                     std::to_string(w) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) out.insert(out.end(), rgbe.begin(), rgbe.end());
  return out;
}

inline std::vector<uint8_t> text_bytes(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Leaves the store's lock the way a holder that failed by exception leaves it.
inline void poison(const AssetStore& store) {
  try {
    auto guard = store.lock_map("x");
    auto held = std::move(*guard);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

struct CapturedEvent {
  logging::Level level;
  std::string message;
  std::string fields;
};

class LogCapture : public logging::Sink {
public:
  static std::shared_ptr<LogCapture> install(std::string_view filter = "quorvane=debug") {
    auto sink = std::make_shared<LogCapture>();
    auto pipeline = std::make_shared<logging::Pipeline>();
    pipeline->sinks.push_back({*logging::Filter::parse(filter), sink});
    logging::install_pipeline(pipeline);
    return sink;
  }
  void write(const logging::Event& e) override {
    std::string fields;
    for (const auto& f : e.fields) fields += std::string(f.name) + "=" + f.rendered() + " ";
    std::lock_guard lock(mutex_);
    events_.push_back({e.level, std::string(e.message), fields});
  }
  std::vector<CapturedEvent> events(std::string_view message) {
    std::lock_guard lock(mutex_);
    std::vector<CapturedEvent> out;
    for (const auto& e : events_) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

private:
  std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace quorvane::assets::testing
