/*
 * Keeps rendered frames in memory under text keys and builds those keys from the content of stack
 * items. A caller feeds items into one running hasher with hash_stack_item, takes a key at a given
 * depth with prefix_cache_key, and passes that text to get or insert. Both test the enabled flag,
 * then read the clock, then lock the table, so a clock that throws leaves the table as it was.
 * Entry sizes are recorded at insertion, and total_bytes_ changes with the table under
 * entries_mutex_.
 */
#include "renderer/cache/effect_cache.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "effects/lut/lut_parameters.h"
#include "json/output.h"
#include "json/record.h"
#include "renderer/stack/scene3d.h"

namespace quorvane::renderer {

uint64_t CachedFrame::byte_size() const {
  if (bytes) return bytes->size();
  if (gpu) return gpu->byte_size();
  return 0;
}

uint64_t clock_ms_since_1970(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // The cast truncates toward zero, so a time less than a millisecond before 1970 still gives 0.
  // From -1 on, this test must come before the unsigned cast, which would turn -1 into
  // 18446744073709551615.
  if (ms < 0) throw std::runtime_error("effect cache: system clock is before 1970");
  return static_cast<uint64_t>(ms);
}

uint64_t system_clock_ms() {
  return clock_ms_since_1970(std::chrono::system_clock::now());
}

// An empty clock is replaced by system_clock_ms, because calling an empty std::function would
// throw in get and insert.
EffectCache::EffectCache(CacheClock clock, uint64_t max_bytes, uint64_t max_entries)
    : clock_(clock ? std::move(clock) : CacheClock(system_clock_ms)),
      max_bytes_(max_bytes),
      max_entries_(max_entries) {}

bool EffectCache::is_enabled() const {
  std::lock_guard lock(enabled_mutex_);
  return enabled_;
}

// Switching off leaves stored entries in place; get and insert just return early. After switching
// on again, entries still within their idle time answer as before.
void EffectCache::set_enabled(bool enabled) {
  std::lock_guard lock(enabled_mutex_);
  enabled_ = enabled;
}

static uint64_t sat_sub(uint64_t a, uint64_t b) {
  return a > b ? a - b : 0;
}
// An unsigned sum that wraps is smaller than its operand; it is pinned at the maximum so the
// budget test in insert sees a huge total, not a small one.
static uint64_t sat_add(uint64_t a, uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

std::optional<CachedFrame> EffectCache::get(std::string_view key) {
  if (!is_enabled()) return std::nullopt;
  const uint64_t now = clock_();
  std::lock_guard lock(entries_mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  Entry& e = it->second;
  // The first comparison handles a wall clock that stepped back: without it the unsigned
  // difference would wrap. An entry last used at 1000 is a hit at 301000, exactly 300000 ms later,
  // and is dropped at 301001 or at 999.
  if (e.last_used_ms <= now && now - e.last_used_ms <= kEffectCacheIdleMs) {
    e.last_used_ms = now;
    return e.frame;
  }
  total_bytes_ = sat_sub(total_bytes_, e.size);
  entries_.erase(it);
  return std::nullopt;
}

void EffectCache::insert(std::string key, CachedFrame frame) {
  if (!is_enabled()) return;
  const uint64_t size = frame.byte_size();
  const uint64_t now = clock_();
  std::lock_guard lock(entries_mutex_);
  // The old entry under this key goes first, so its bytes and slot don't push out other entries.
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_bytes_ = sat_sub(total_bytes_, it->second.size);
    entries_.erase(it);
  }
  // With a budget of 100 bytes, 90 held and 20 arriving, 110 is over, so the oldest entries go
  // until the new one fits. A frame larger than the whole budget empties the table and is then
  // stored alone.
  while (!entries_.empty() &&
         (sat_add(total_bytes_, size) > max_bytes_ || entries_.size() >= max_entries_)) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.last_used_ms < oldest->second.last_used_ms) oldest = it;
    }
    total_bytes_ = sat_sub(total_bytes_, oldest->second.size);
    entries_.erase(oldest);
  }
  total_bytes_ = sat_add(total_bytes_, size);
  entries_.emplace(std::move(key), Entry{now, std::move(frame), size});
}

void EffectCache::clear() {
  std::lock_guard lock(entries_mutex_);
  entries_.clear();
  total_bytes_ = 0;
}

size_t EffectCache::entry_count() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

uint64_t EffectCache::total_bytes() const {
  std::lock_guard lock(entries_mutex_);
  return total_bytes_;
}

// Neither the enabled flag nor the idle time is consulted, so this can be true for a key that get
// would refuse.
bool EffectCache::contains(std::string_view key) const {
  std::lock_guard lock(entries_mutex_);
  return entries_.find(key) != entries_.end();
}

// --- Keys ---------------------------------------------------------------------------------

namespace {

void feed_json(const qj::Value& v, base::SipHasher& h) {
  std::string text;
  try {
    text = v.dump();
  } catch (...) {
    return;  // a value that cannot be written feeds nothing
  }
  h.write_text(text);
}

// A lookup-table effect reading a .cube file renders what the file holds now: the file's
// size and modification time join its key, so a file rewritten under the same path is read
// again instead of answering the picture of its old content. A file that cannot be looked
// at feeds nothing (the effect then fails and nothing is stored).
void feed_cube_file_stamp(const EffectDescriptor& d, base::SipHasher& h) {
  if (d.type != "lut") return;
  const auto params = effects::parse_lut_parameters(d.parameters);
  if (!params || params->preset != "custom" || !params->customPath) return;
  const std::filesystem::path path(*params->customPath);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // Both file facts are read before the first write, so a failure of either adds nothing rather
  // than half a stamp.
  if (ec) return;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return;
  h.write_text("cube-file");
  h.write_u64(static_cast<uint64_t>(size));
  h.write_u64(static_cast<uint64_t>(modified.time_since_epoch().count()));
}

// A 3D scene's settings records as key text: a setting at +inf and one at -inf render at
// opposite ends of its range and keep keys of their own.
template <class Record>
void feed_record(const Record& r, base::SipHasher& h) {
  std::string text;
  qj::KeyTextOutput out(text);
  qj::write_to(r, out);
  h.write_text(text);
}

void feed_enum(uint64_t variant, base::SipHasher& h) {
  h.write_u64(variant);
}

void feed_composite(const std::optional<std::string>& blend, const std::optional<float>& opacity,
                    base::SipHasher& h) {
  if (blend) h.write_text(*blend);
  if (opacity) h.write_f32(*opacity);
}

void feed_channels(const std::optional<pixel::ChannelOpacity>& c, base::SipHasher& h) {
  if (!c) return;
  h.write_f32(c->red);
  h.write_f32(c->green);
  h.write_f32(c->blue);
  h.write_f32(c->alpha);
}

void feed_mask(const std::optional<MaskGroup>& mask, base::SipHasher& h) {
  if (!mask) {
    h.write_text("no-mask");
    return;
  }
  h.write_text("mask");
  h.write_text(mask->id);
  feed_enum(static_cast<uint64_t>(mask->interpretation), h);
  feed_enum(static_cast<uint64_t>(mask->source), h);
  feed_enum(static_cast<uint64_t>(mask->output.semantic), h);
  h.write_bool(mask->invert);
  h.write_bool(mask->disabled);
  // Mask children recurse through hash_stack_item, so an edit deep inside a mask changes the key
  // of the item that carries it.
  for (const StackItem& child : mask->children) hash_stack_item(child, h);
}

}  // namespace

void hash_stack_item(const StackItem& item, base::SipHasher& h) {
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, EffectDescriptor>) {
          h.write_text("effect");
          h.write_text(d.id);
          h.write_text(d.type);
          h.write_bool(d.enabled);
          h.write_i32(d.order);
          feed_json(d.parameters, h);
          feed_cube_file_stamp(d, h);
          feed_composite(d.blendMode, d.opacity, h);
          feed_channels(d.channelOpacity, h);
          feed_mask(d.mask, h);
        } else if constexpr (std::is_same_v<T, GroupDescriptor>) {
          h.write_text("group");
          h.write_text(d.id);
          h.write_bool(d.enabled);
          h.write_i32(d.order);
          h.write_bool(d.selfContained);
          if (d.selfContained) feed_enum(static_cast<uint64_t>(d.resolutionSource), h);
          h.write_bool(d.renderLocalOutput);
          feed_composite(d.blendMode, d.opacity, h);
          feed_channels(d.channelOpacity, h);
          feed_mask(d.mask, h);
          for (const StackItem& child : d.children) hash_stack_item(child, h);
        } else if constexpr (std::is_same_v<T, Scene3DDescriptor>) {
          h.write_text("scene3d");
          h.write_text(d.id);
          h.write_bool(d.enabled);
          h.write_i32(d.order);
          h.write_text(d.cameraId);
          feed_composite(d.blendMode, d.opacity, h);
          feed_channels(d.channelOpacity, h);
          feed_record(d.render, h);
          feed_record(d.environment, h);
          feed_mask(d.mask, h);
          for (const Scene3DNode& n : d.children) {
            h.write_text(n.id);
            h.write_text(n.kind);
            h.write_text(n.nodeType);
            h.write_bool(n.enabled);
            h.write_i32(n.order);
            feed_json(n.parameters, h);
          }
        } else {
          // This branch takes every alternative not named above, so a new item type in the variant
          // needs its own branch to get its own tag.
          h.write_text("portal");
          h.write_text(d.id);
          feed_enum(static_cast<uint64_t>(d.role), h);
          h.write_text(d.pairId);
          h.write_bool(d.enabled);
          h.write_i32(d.order);
          h.write_text(d.colorId);
          feed_composite(d.blendMode, d.opacity, h);
          feed_mask(d.mask, h);
        }
      },
      item.value);
}

std::string prefix_cache_key(const base::SipHasher& state, uint64_t a, uint32_t width, uint32_t height,
                             float scale, uint64_t b) {
  // Working on a copy lets the caller go on feeding `state`: feed A and take a key, feed B and
  // take another, and the second covers A and B.
  base::SipHasher h = state;
  h.write_u64(a);
  h.write_u32(width);
  h.write_u32(height);
  h.write_f32(scale);
  h.write_u64(b);
  return base::hex_key(h.finish());
}

}  // namespace quorvane::renderer
