#include "animation/sampling.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <vector>

namespace quorvane::animation {

namespace {

std::string time_text(double t) {
  if (std::isnan(t)) return "NaN";
  if (std::isinf(t)) return t > 0 ? "inf" : "-inf";
  char buf[400];  // the longest finite double in fixed notation fits
  const int n = std::snprintf(buf, sizeof buf, "%.6f", t);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

KeyframeSampleError failure(const AnimationTrack& track, std::string message, double time) {
  return KeyframeSampleError{track.id, track.effectId, track.parameterPath, std::move(message),
                             time};
}

// A blended value of a discrete parameter: the nearest multiple of the step (halves up, as
// the page rounds), a whole number written as an integer so integer members read it. The
// fraction is taken apart exactly: floor(q + 0.5) would round the addition itself, taking
// 0.49999999999999994 up to 1 and an odd whole number above 2^52 to the next even one.
qj::Value stepped(double v, double step) {
  const double q = v / step;
  double whole = std::floor(q);
  if (q - whole >= 0.5) whole += 1.0;
  const double r = whole * step;
  if (!std::isfinite(r)) return qj::Value(v);
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (r == std::trunc(r) && std::fabs(r) < kExact) {
    if (r >= 0.0) return qj::Value(static_cast<uint64_t>(r));
    return qj::Value(static_cast<int64_t>(r));
  }
  return qj::Value(r);
}

bool has_step(const AnimationTrack& track) {
  return track.step && *track.step > 0.0 && std::isfinite(*track.step);
}

// A keyframe's own value as a discrete track gives it: a number on the track's step, as the
// editor rounds every value of a discrete parameter (a region's generated keyframes and typed
// values may lie between steps); a multiple of the step stays as written.
qj::Value on_step(const AnimationTrack& track, const qj::Value& v) {
  if (!v.is_number() || !has_step(track)) return v;
  const double d = v.get<double>();
  qj::Value r = stepped(d, *track.step);
  if (!v.is_number_float() && r.get<double>() == d) return v;
  return r;
}

double bezier_ease(double p, const std::array<double, 4>& b) {
  if (p <= 0.0) return 0.0;
  if (p >= 1.0) return 1.0;
  const auto [x1, y1, x2, y2] = b;
  const double cx = 3.0 * x1;
  const double bx = 3.0 * (x2 - x1) - cx;
  const double ax = 1.0 - cx - bx;
  const double cy = 3.0 * y1;
  const double by = 3.0 * (y2 - y1) - cy;
  const double ay = 1.0 - cy - by;
  const auto x_at = [&](double s) { return ((ax * s + bx) * s + cx) * s; };
  const auto dx_at = [&](double s) { return (3.0 * ax * s + 2.0 * bx) * s + cx; };
  const auto y_at = [&](double s) { return ((ay * s + by) * s + cy) * s; };

  double s = p;
  for (int i = 1; i <= kBezierNewtonEvaluations; ++i) {
    const double err = x_at(s) - p;
    if (std::fabs(err) < kBezierTolerance) return y_at(s);
    if (i == kBezierNewtonEvaluations) break;
    const double d = dx_at(s);
    if (std::fabs(d) < kBezierTolerance) break;
    s -= err / d;
  }
  // Newton gave no solution: bisection from the progress itself.
  double lo = 0.0;
  double hi = 1.0;
  s = p;
  for (int i = 0; i < kBezierBisectionSteps; ++i) {
    const double x = x_at(s);
    if (std::fabs(x - p) < kBezierTolerance) break;
    if (x < p) {
      lo = s;
    } else {
      hi = s;
    }
    s = (lo + hi) / 2.0;
  }
  return y_at(s);
}

}  // namespace

std::string invalid_keyframe_interpolation_error(const KeyframeSampleError& e) {
  std::string out = "Invalid keyframe interpolation for track '";
  out += e.track_id;
  out += "' (effect '";
  out += e.effect_id;
  out += "', parameter '";
  out += e.parameter_path;
  out += "') at ";
  out += time_text(e.time);
  out += "s: ";
  out += e.message;
  return out;
}

double ease_progress(double p, KeyframeInterpolation kind,
                     const std::optional<std::array<double, 4>>& bezier) {
  switch (kind) {
    case KeyframeInterpolation::linear:
      return p;
    case KeyframeInterpolation::ease_in:
      return p * p;
    case KeyframeInterpolation::ease_out:
      return (2.0 - p) * p;
    case KeyframeInterpolation::ease_in_out:
      return p < 0.5 ? 2.0 * p * p : p * (4.0 - 2.0 * p) - 1.0;
    case KeyframeInterpolation::step:
      return 0.0;
    case KeyframeInterpolation::custom:
      return bezier ? bezier_ease(p, *bezier) : p;
  }
  return p;
}

std::expected<std::optional<qj::Value>, KeyframeSampleError> sample_keyframe_track(
    const AnimationTrack& track, double t) {
  if (!std::isfinite(t)) return std::unexpected(failure(track, "sample timestamp is not finite", t));

  // Tracks hold a handful of keyframes: their pointers live on the stack unless there are
  // many. Pointers keep the track's order, so ties are broken by position.
  constexpr size_t kInline = 16;
  std::array<const Keyframe*, kInline> inline_buffer;
  std::vector<const Keyframe*> heap_buffer;
  const Keyframe** sorted = inline_buffer.data();
  if (track.keyframes.size() > kInline) {
    heap_buffer.resize(track.keyframes.size());
    sorted = heap_buffer.data();
  }
  size_t n = 0;
  for (const Keyframe& k : track.keyframes) {
    if (k.disabled) continue;
    if (!std::isfinite(k.timestamp)) {
      return std::unexpected(
          failure(track, "keyframe '" + k.id + "' has non-finite timestamp", t));
    }
    sorted[n++] = &k;
  }
  const auto before = [](const Keyframe* a, const Keyframe* b) {
    return std::strong_order(a->timestamp, b->timestamp) < 0;
  };
  if (n <= kInline) {
    for (size_t i = 1; i < n; ++i) {  // insertion sort: stable
      const Keyframe* k = sorted[i];
      size_t j = i;
      for (; j > 0 && before(k, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
      sorted[j] = k;
    }
  } else {
    std::stable_sort(sorted, sorted + n, before);
  }

  // Clusters within the tolerance of their first keyframe keep the one listed last; the
  // survivors are compacted in place.
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    const double first = sorted[i]->timestamp;
    const Keyframe* survivor = sorted[i];
    size_t j = i + 1;
    for (; j < n && std::fabs(sorted[j]->timestamp - first) <= kKeyframeCoincidence; ++j) {
      if (sorted[j] > survivor) survivor = sorted[j];
    }
    sorted[count++] = survivor;
    i = j;
  }
  const std::span<const Keyframe* const> keys(sorted, count);
  if (keys.empty()) return std::optional<qj::Value>{};

  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (std::fabs((*it)->timestamp - t) <= kKeyframeCoincidence) {
      return on_step(track, (*it)->value);
    }
  }
  if (t <= keys.front()->timestamp) return on_step(track, keys.front()->value);
  if (t >= keys.back()->timestamp) return on_step(track, keys.back()->value);

  const Keyframe* a = nullptr;
  const Keyframe* b = nullptr;
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    if (keys[k]->timestamp <= t && t <= keys[k + 1]->timestamp) {
      a = keys[k];
      b = keys[k + 1];
      break;
    }
  }
  if (a == nullptr) {
    return std::unexpected(failure(track, "no surrounding keyframe segment found after sorting", t));
  }
  if (b->interpolation == KeyframeInterpolation::step) return on_step(track, a->value);
  if (!a->value.is_number() || !b->value.is_number()) return on_step(track, a->value);

  const double av = a->value.get<double>();
  const double bv = b->value.get<double>();
  const double span = b->timestamp - a->timestamp;
  if (!(span > kKeyframeCoincidence) || !std::isfinite(span)) {
    return std::unexpected(failure(track, "surrounding keyframes have an invalid time span", t));
  }
  const double p = (t - a->timestamp) / span;
  if (!std::isfinite(p)) {
    return std::unexpected(failure(track, "interpolation progress is not finite", t));
  }
  const double e = ease_progress(p, b->interpolation, b->bezier);
  if (!std::isfinite(e)) {
    return std::unexpected(failure(track, "eased interpolation progress is not finite", t));
  }
  const double v = (bv - av) * e + av;
  if (!std::isfinite(v)) {
    return std::unexpected(failure(track, "numeric interpolation result is not finite", t));
  }
  if (has_step(track)) return stepped(v, *track.step);
  return qj::Value(v);
}

std::expected<SampledTrackValues, KeyframeSampleError> sample_animation_tracks(
    std::span<const AnimationTrack> tracks, double time,
    const std::unordered_set<std::string>& item_ids) {
  SampledTrackValues out;
  if (item_ids.empty()) return out;
  out.reserve(std::min(tracks.size(), item_ids.size()));
  for (const AnimationTrack& track : tracks) {
    if (!item_ids.contains(track.effectId)) continue;
    auto value = sample_keyframe_track(track, time);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) continue;
    out[track.effectId].insert_or_assign(track.parameterPath, std::move(**value));
  }
  return out;
}

}  // namespace quorvane::animation
