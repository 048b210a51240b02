// Keyframe tracks sampled at a moment of the timeline.
//
// A track drives one parameter (`parameterPath`) of one stack item (`effectId`) through its
// keyframes. At a time the track gives the value of a keyframe lying on that time (within
// 1e-9 s), the first or last keyframe's value outside the keyed range, or between two
// keyframes a numeric blend eased by the later keyframe's curve; values that are not both
// numbers, and segments ending in a "step" keyframe, hold the earlier keyframe's value.
// Keyframes less than 1e-9 s after a cluster's first keyframe collapse into the one listed
// last in the track. A track with a step (a discrete parameter) rounds the numbers it gives,
// its blends and its keyframes' own values, to the nearest multiple of the step, halves up; a
// whole result is an integer.
//
// Everything here is a pure function of its arguments and may run on any number of threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/value.h"
#include "project/export_request.h"

namespace quorvane::animation {

namespace qj = quorvane::json;

using AnimationTrack = project::export_request::AnimationTrack;
using Keyframe = project::export_request::Keyframe;
using KeyframeInterpolation = project::export_request::KeyframeInterpolation;

inline constexpr double kKeyframeCoincidence = 1e-9;  // seconds
inline constexpr double kBezierTolerance = 1e-6;
inline constexpr int kBezierNewtonEvaluations = 8;
inline constexpr int kBezierBisectionSteps = 30;

// The values of one item: parameter path -> value, each path once. An item has a few
// animated paths, so they are kept flat; iteration order is unspecified.
class TrackEntry {
public:
  using value_type = std::pair<std::string, qj::Value>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator find(std::string_view path) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const value_type& e) { return e.first == path; });
  }
  bool contains(std::string_view path) const { return find(path) != end(); }
  const qj::Value& at(std::string_view path) const {
    auto it = find(path);
    if (it == end()) throw std::out_of_range("no value for parameter path");
    return it->second;
  }
  qj::Value& operator[](std::string_view path) {
    for (auto& e : entries_) {
      if (e.first == path) return e.second;
    }
    return entries_.emplace_back(std::string(path), qj::Value()).second;
  }
  void insert_or_assign(std::string_view path, qj::Value value) { (*this)[path] = std::move(value); }

private:
  std::vector<value_type> entries_;
};

// Item id -> its entry. Iteration order is unspecified; nothing may rely on it.
using SampledTrackValues = std::unordered_map<std::string, TrackEntry>;

struct KeyframeSampleError {
  std::string track_id;
  std::string effect_id;
  std::string parameter_path;
  std::string message;
  double time = 0.0;
  bool operator==(const KeyframeSampleError&) const = default;
};

// "Invalid keyframe interpolation for track '<id>' (effect '<effect>', parameter '<path>') at
// <time with six decimals>s: <message>"; a NaN time is written NaN, infinities inf and -inf.
std::string invalid_keyframe_interpolation_error(const KeyframeSampleError& error);

// The eased progress of `p` for the easing kind; "custom" follows the cubic Bezier curve
// (x1, y1, x2, y2) from (0, 0) to (1, 1), or is `p` itself without one. Never clamped.
double ease_progress(double p, KeyframeInterpolation kind,
                     const std::optional<std::array<double, 4>>& bezier);

// The track's value at `time`, or none when it has no enabled keyframe.
std::expected<std::optional<qj::Value>, KeyframeSampleError> sample_keyframe_track(
    const AnimationTrack& track, double time);

// Every track whose `effectId` is in `item_ids`, in list order (a later track replaces an
// earlier one's value for the same item and path). The first failure fails the call.
std::expected<SampledTrackValues, KeyframeSampleError> sample_animation_tracks(
    std::span<const AnimationTrack> tracks, double time,
    const std::unordered_set<std::string>& item_ids);

}  // namespace quorvane::animation
