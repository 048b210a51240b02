/*
 * Builds the paths that pixels are sorted along by following a vector field, and picks the GPU or
 * CPU route to them. `trace_streamlines` grows spaced lines from seeds, using a grid to keep them
 * apart, then assigns nearby pixels to their nearest line and cuts the result into ordered paths.
 * The mode functions translate parameters into a field, try GPU records first and fall back to the
 * CPU tracers. The GPU parameters and the CPU field are built separately from the same record, so
 * changes to one usually need the other.
 */
#include "effects/pixel_sort/streamlines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

#include "effects/pixel_sort/field_segments.h"
#include "effects/pixel_sort/gpu_trace_gate.h"
#include "effects/pixel_sort/segment_records.h"
#include "effects/pixel_sort/seeded_rng.h"
#include "effects/runtime/parallel.h"

namespace quorvane::effects {

namespace rt = quorvane::effects::runtime;

namespace {

// One registered pixel centre. `arc` is the signed step count from the seed, negative on the
// backward half, so the difference of two arcs is their distance along the line.
struct GridPoint {
  float x, y;
  int32_t line;
  float arc;
};

// Converting an out-of-range float to an integer is undefined in C++, so the limits are tested
// first. The negated comparison also sends NaN to 0.
uint64_t saturate_u64(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.8e19f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// Cells of side s holding every registered streamline point in linked lists.
class StreamlineGrid {
 public:
  // The extra column and row take points on the far edge: width 10 with s = 2 gives 6 columns.
  StreamlineGrid(float s, uint32_t w, uint32_t h)
      : s_(s), inv_(1.0f / s),
        columns_(std::max<uint64_t>(saturate_u64(std::ceil(static_cast<float>(w) / s)) + 1, 1)),
        rows_(std::max<uint64_t>(saturate_u64(std::ceil(static_cast<float>(h) / s)) + 1, 1)),
        heads_(columns_ * rows_, -1), occupied_(columns_ * rows_, 0) {}

  // Clamping puts points beyond the last column into it, so the index stays inside the arrays.
  uint64_t cell_x(float px) const { return std::min(saturate_u64(std::trunc(px * inv_)), columns_ - 1); }
  uint64_t cell_y(float py) const { return std::min(saturate_u64(std::trunc(py * inv_)), rows_ - 1); }

  // The cell of a point and the neighbour on the side of the nearer cell edge.
  std::pair<uint64_t, uint64_t> near_x(float px) const { return near(px, cell_x(px), columns_); }
  std::pair<uint64_t, uint64_t> near_y(float py) const { return near(py, cell_y(py), rows_); }

  // Looks at cell occupancy, not distances, so it is a coarse and cheap test. A cell touched by a
  // dropped line still counts as taken.
  bool seed_area_free(float px, float py) const {
    const auto [cx, nx] = near_x(px);
    const auto [cy, ny] = near_y(py);
    return !occ(cx, cy) && !occ(nx, cy) && !occ(cx, ny) && !occ(nx, ny);
  }

  // `points_` and `next_` grow together and share indices. New points go to the head of their
  // cell's list, which `drop_line` depends on. A cell may appear in `touched` several times.
  void put(const GridPoint& q, std::vector<uint64_t>& touched) {
    const uint64_t c = cell_y(q.y) * columns_ + cell_x(q.x);
    points_.push_back(q);
    next_.push_back(heads_[c]);
    heads_[c] = static_cast<int32_t>(points_.size() - 1);
    occupied_[c] = 1;
    touched.push_back(c);
  }

  // Unlinks every point of the newest line (they head their cells' lists); the cells stay
  // occupied.
  void drop_line(int32_t line, const std::vector<uint64_t>& touched) {
    for (uint64_t c : touched) {
      while (heads_[c] >= 0 && points_[heads_[c]].line == line) heads_[c] = next_[heads_[c]];
    }
    // Runs after the unlinking, which still reads these entries. Popping from the back works
    // because the newest line's points are the last ones stored.
    while (!points_.empty() && points_.back().line == line) {
      points_.pop_back();
      next_.pop_back();
    }
  }

  // True when another line's point, or a far part of the same line, lies closer than s / 2. Points
  // of the same line within 3s steps are ignored, or each line would block itself. With s = 2 the
  // radius is 1 and the test is strict, so among pixel centres just a shared pixel conflicts.
  bool conflicts(float cx_f, float cy_f, int32_t line, float arc) const {
    const float half = s_ * 0.5f, half2 = half * half, gap = 3.0f * s_;
    const auto hit_in = [&](uint64_t cx, uint64_t cy) {
      for (int32_t i = heads_[cy * columns_ + cx]; i >= 0; i = next_[i]) {
        const GridPoint& q = points_[i];
        const float dx = q.x - cx_f, dy = q.y - cy_f;
        if ((q.line != line || std::abs(q.arc - arc) > gap) && dx * dx + dy * dy < half2) return true;
      }
      return false;
    };
    // A radius of at most half a cell can reach past one side per axis, so four cells are enough.
    // Rounding in 1 / s can push the product just above 0.5, and then the full 3 × 3 block is
    // searched.
    if (inv_ * half <= 0.5f) {
      const auto [cx, nx] = near_x(cx_f);
      const auto [cy, ny] = near_y(cy_f);
      return hit_in(cx, cy) || (nx != cx && hit_in(nx, cy)) || (ny != cy && hit_in(cx, ny)) ||
             (nx != cx && ny != cy && hit_in(nx, ny));
    }
    const uint64_t cx = cell_x(cx_f), cy = cell_y(cy_f);
    // The zero test keeps the unsigned subtraction from wrapping around in the first row; the
    // column loop does the same.
    for (uint64_t y = cy == 0 ? 0 : cy - 1; y <= std::min(cy + 1, rows_ - 1); ++y) {
      for (uint64_t x = cx == 0 ? 0 : cx - 1; x <= std::min(cx + 1, columns_ - 1); ++x) {
        if (hit_in(x, y)) return true;
      }
    }
    return false;
  }

 private:
  // With s = 2, position 5 is 2.5 cells in and pairs cell 2 with 3, while 4.2 pairs it with 1. At
  // the grid's border the clamp returns the cell itself, which is why `conflicts` skips equal
  // neighbours.
  std::pair<uint64_t, uint64_t> near(float p, uint64_t c, uint64_t count) const {
    const float f = p * inv_;
    const int64_t n = f - std::trunc(f) >= 0.5f ? static_cast<int64_t>(c) + 1 : static_cast<int64_t>(c) - 1;
    return {c, static_cast<uint64_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(count) - 1))};
  }
  bool occ(uint64_t x, uint64_t y) const { return occupied_[y * columns_ + x] != 0; }

  float s_, inv_;
  uint64_t columns_, rows_;
  std::vector<int32_t> heads_;
  std::vector<uint8_t> occupied_;
  std::vector<GridPoint> points_;
  std::vector<int32_t> next_;
};

// Each pixel its own path, rows top to bottom.
SegmentList one_pixel_paths(uint32_t w, uint32_t h) {
  SegmentList out;
  out.positions.reserve(static_cast<size_t>(w) * h);
  out.offsets.reserve(static_cast<size_t>(w) * h + 1);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      out.positions.push_back({x, y});
      out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
    }
  }
  return out;
}

// Nearest-line labels by a two-pass chamfer distance from the lines' own pixels.
void chamfer(uint32_t w, uint32_t h, std::vector<int32_t>& label, std::vector<float>& dist, std::vector<float>& t) {
  constexpr float diag = 1.4142135f;
  // Label and line position travel with the distance, so a pixel inherits the place of the line
  // pixel it was reached from. The strict comparison keeps the earlier label on a tie.
  const auto relax = [&](size_t p, size_t q, float weight) {
    if (dist[q] + weight < dist[p]) {
      dist[p] = dist[q] + weight;
      label[p] = label[q];
      t[p] = t[q];
    }
  };
  // Each pass reads neighbours it has already visited: left and above here, right and below in the
  // second. Changing the scan direction would stop distances from spreading across the image in
  // one pass.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t p = static_cast<size_t>(y) * w + x;
      if (x > 0) relax(p, p - 1, 1.0f);
      if (y == 0) continue;
      const size_t up = p - w;
      relax(p, up, 1.0f);
      if (x > 0) relax(p, up - 1, diag);
      if (x + 1 < w) relax(p, up + 1, diag);
    }
  }
  for (uint32_t yy = h; yy-- > 0;) {
    for (uint32_t xx = w; xx-- > 0;) {
      const size_t p = static_cast<size_t>(yy) * w + xx;
      if (xx + 1 < w) relax(p, p + 1, 1.0f);
      if (yy + 1 == h) continue;
      const size_t down = p + w;
      relax(p, down, 1.0f);
      if (xx + 1 < w) relax(p, down + 1, diag);
      if (xx > 0) relax(p, down - 1, diag);
    }
  }
}

}  // namespace

// Orders by place along the line, then distance from it, then pixel index. The index settles
// remaining ties, and the NaN rule keeps this a valid ordering for the standard sort.
bool streamline_bucket_order(float t_a, float d_a, uint32_t index_a, float t_b, float d_b, uint32_t index_b) {
  // NaN ranks after every number and equal to another NaN.
  const auto less = [](float a, float b) { return std::isnan(a) ? false : (std::isnan(b) || a < b); };
  if (less(t_a, t_b)) return true;
  if (less(t_b, t_a)) return false;
  if (less(d_a, d_b)) return true;
  if (less(d_b, d_a)) return false;
  return index_a < index_b;
}

SegmentList trace_streamlines(StreamlineWalker& walker, uint32_t w, uint32_t h, const StreamlineParams& params) {
  const uint64_t n = static_cast<uint64_t>(w) * h;
  if (n == 0) return {};
  // Written so that a NaN spacing also becomes 1.
  const float s = params.spacing >= 1.0f ? params.spacing : 1.0f;
  StreamlineGrid grid(s, w, h);
  // The shortest line kept, also used as the step between points that propose new seeds; spacing 2
  // gives 4 pixels.
  const uint64_t min_len = std::max<uint64_t>(saturate_u64(std::ceil(2.0f * s)), 1);

  std::vector<uint8_t> tried(n, 0);
  std::deque<PixelPosition> candidates;
  std::vector<std::vector<PixelPosition>> lines;
  const uint64_t pow2 = n < 2 ? 1 : std::bit_ceil(n);
  const int k = std::countr_zero(pow2);
  const bool wide = k > 32;  // beyond 32-bit counters every pixel is offered in row order
  // Keeps the top k bits of the reversed counter. For n = 6, k is 3 and the order is 0, 4, 2, 6,
  // 1, 5, 3, 7, with 6 and 7 skipped as out of range. The cap at 31 avoids an undefined shift by
  // 32 when n is 1.
  const int shift = std::min(32 - std::min(k, 32), 31);
  uint64_t counter = 0;

  const auto next_seed = [&]() -> std::optional<PixelPosition> {
    // Seeds proposed beside accepted lines go first, so lines pack next to each other; the
    // scattered sweep below takes over when the queue is empty. Candidates rejected here aren't
    // marked, and the sweep may still visit them.
    while (!candidates.empty()) {
      const PixelPosition q = candidates.front();
      candidates.pop_front();
      const size_t idx = static_cast<size_t>(q.y) * w + q.x;
      if (tried[idx] != 0 || !grid.seed_area_free(static_cast<float>(q.x) + 0.5f, static_cast<float>(q.y) + 0.5f)) {
        continue;
      }
      return q;
    }
    while (counter < pow2) {
      const uint64_t idx = wide ? counter : (std::uint64_t{reverse_bits32(static_cast<uint32_t>(counter))} >> shift);
      ++counter;
      if (idx >= n || tried[idx] != 0) continue;
      const PixelPosition q{static_cast<uint32_t>(idx % w), static_cast<uint32_t>(idx / w)};
      if (!grid.seed_area_free(static_cast<float>(q.x) + 0.5f, static_cast<float>(q.y) + 0.5f)) {
        // Occupied cells are not released, so a seed refused once would be refused again.
        tried[idx] = 1;
        continue;
      }
      return q;
    }
    return std::nullopt;
  };

  std::vector<uint64_t> touched;
  std::vector<PixelPosition> forward, backward;
  while (const auto seed = next_seed()) {
    const auto line_id = static_cast<int32_t>(lines.size());
    touched.clear();
    grid.put({static_cast<float>(seed->x) + 0.5f, static_cast<float>(seed->y) + 0.5f, line_id, 0.0f}, touched);
    for (const float d : {1.0f, -1.0f}) {
      std::vector<PixelPosition>& out = d > 0 ? forward : backward;
      out.clear();
      // `out` is cleared before this test, so a direction that can't start contributes nothing
      // instead of the previous line's pixels.
      if (!walker.reset(seed->x, seed->y, d)) continue;
      uint64_t count = 0;
      while (const auto px = walker.next()) {
        ++count;
        const float cx = static_cast<float>(px->x) + 0.5f, cy = static_cast<float>(px->y) + 0.5f;
        const float arc = d * static_cast<float>(count);
        // Tested on every second pixel, which halves the searches but can let a line enter a taken
        // pixel on an odd step. The test comes before `put`, so the conflicting pixel is not
        // registered.
        if (count % 2 == 0 && grid.conflicts(cx, cy, line_id, arc)) break;
        grid.put({cx, cy, line_id, arc}, touched);
        out.push_back({static_cast<uint32_t>(px->x), static_cast<uint32_t>(px->y)});
      }
    }
    const uint64_t total = forward.size() + backward.size() + 1;
    // The line's points are removed so they don't block later lines, but its cells stay occupied
    // and keep seeds away. Marking the seed as tried prevents another attempt.
    if (total < min_len) {
      grid.drop_line(line_id, touched);
      tried[static_cast<size_t>(seed->y) * w + seed->x] = 1;
      continue;
    }
    // Reversing the backward half makes the line run in one direction, from its backward end
    // through the seed to its forward end. Its index later serves as the position along the line.
    std::vector<PixelPosition> line(backward.rbegin(), backward.rend());
    line.push_back(*seed);
    line.insert(line.end(), forward.begin(), forward.end());
    const size_t len = line.size();
    for (size_t i = 0; i < len; i += min_len) {
      // The tangent spans up to two pixels on each side and is cut short at the ends; i = 0 uses
      // pixels 0 and 2.
      const PixelPosition prev = line[i - std::min<size_t>(i, 2)], nxt = line[std::min(i + 2, len - 1)];
      const float dx = static_cast<float>(nxt.x) - static_cast<float>(prev.x);
      const float dy = static_cast<float>(nxt.y) - static_cast<float>(prev.y);
      const float l = std::sqrt(dx * dx + dy * dy);
      // A line that folds back on itself can have both samples on the same pixel, leaving no
      // direction to divide by.
      if (!(l >= 0.001f)) continue;
      for (const float side : {s, -s}) {
        // Offsets by the spacing along the normal (−dy, dx) / l. A horizontal stretch with s = 2
        // proposes points two pixels below and two above.
        const float qx = static_cast<float>(line[i].x) + 0.5f + side * (-dy / l);
        const float qy = static_cast<float>(line[i].y) + 0.5f + side * (dx / l);
        // Negative coordinates must be dropped here, because `saturate_u64` would turn them into 0
        // and propose a border pixel.
        if (!(qx >= 0.0f && qy >= 0.0f)) continue;
        const uint64_t ux = saturate_u64(std::trunc(qx)), uy = saturate_u64(std::trunc(qy));
        if (ux < w && uy < h) candidates.push_back({static_cast<uint32_t>(ux), static_cast<uint32_t>(uy)});
      }
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return one_pixel_paths(w, h);

  std::vector<int32_t> label(n, -1);
  std::vector<float> dist(n, std::numeric_limits<float>::infinity()), t(n, 0.0f);
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t i = 0; i < lines[l].size(); ++i) {
      const size_t idx = static_cast<size_t>(lines[l][i].y) * w + lines[l][i].x;
      // Where lines share a pixel, the first line traced keeps it.
      if (label[idx] != -1) continue;
      label[idx] = static_cast<int32_t>(l);
      t[idx] = static_cast<float>(i);
      dist[idx] = 0.0f;
    }
  }
  chamfer(w, h, label, dist, t);

  // Pixels up to 1.5 spacings from a line join it, 3 px for spacing 2. Those farther away become
  // one-pixel paths at the end.
  const float thr = s * 1.5f;
  const float dash = params.dash_length;
  const bool dashed = params.dashed && dash >= 1.0f;
  std::vector<uint32_t> dash_index(n, 0), dash_count(lines.size(), 1);
  if (dashed) {
    for (size_t i = 0; i < n; ++i) {
      if (!(dist[i] <= thr)) continue;
      // Hashing the label gives each line its own repeatable dash phase, so cuts on neighbouring
      // lines don't all align. With dash 10 and r = 0.25, position 7 gives 0.95 and dash 0,
      // position 8 gives 1.05 and dash 1.
      const uint32_t hsh = lowbias32(static_cast<uint32_t>(label[i]) * 0x9E3779B9u + 0xEFA28CA3u);
      const auto r = static_cast<float>(static_cast<double>(hsh) / 4294967296.0);
      const float v = (r * dash + t[i]) / dash;
      dash_index[i] = v >= 4294967295.0f ? UINT32_MAX : (v > 0.0f ? static_cast<uint32_t>(v) : 0);
      // The saturated index is kept as the count because adding 1 would wrap it to 0.
      dash_count[label[i]] = std::max(dash_count[label[i]], dash_index[i] == UINT32_MAX ? UINT32_MAX : dash_index[i] + 1);
    }
  }
  std::vector<uint64_t> base(lines.size() + 1, 0);
  // Gives each line its own range of bucket numbers: dash counts 3, 1, 2 give bases 0, 3, 4, 6.
  // The sums are 64-bit since a single line's count can already fill 32 bits.
  for (size_t l = 0; l < lines.size(); ++l) base[l + 1] = base[l] + std::max<uint32_t>(dash_count[l], 1);
  // Buckets in use, by a counting sort of the banded pixels in index order.
  std::vector<uint64_t> bucket_of(n, UINT64_MAX);
  std::vector<uint64_t> used;
  for (size_t i = 0; i < n; ++i) {
    if (dist[i] <= thr) {
      bucket_of[i] = base[label[i]] + dash_index[i];
      used.push_back(bucket_of[i]);
    }
  }
  // Reducing to buckets that hold pixels ties the tables below to the pixel count, however large
  // the dash numbers are.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<uint32_t> start(used.size() + 1, 0);
  const auto rank = [&](uint64_t b) { return std::lower_bound(used.begin(), used.end(), b) - used.begin(); };
  std::vector<uint32_t> slot(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (bucket_of[i] == UINT64_MAX) continue;
    slot[i] = static_cast<uint32_t>(rank(bucket_of[i]));
    // Counting one place ahead lets the running sum produce starts directly: bucket sizes 2 and 3
    // become 0, 2, 5.
    ++start[slot[i] + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<uint32_t> order(start.back());
  // A separate cursor per bucket, so `start` keeps the boundaries needed by the sort and the
  // output.
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    if (bucket_of[i] != UINT64_MAX) order[fill[slot[i]]++] = static_cast<uint32_t>(i);
  }
  // Buckets cover disjoint parts of `order`, and `t` and `dist` are just read, so the ranges can
  // be sorted in parallel without locks.
  rt::parallel_ranges(used.size(), 16, [&](size_t first, size_t end) {
    for (size_t b = first; b < end; ++b) {
      std::stable_sort(order.begin() + start[b], order.begin() + start[b + 1], [&](uint32_t a, uint32_t c) {
        return streamline_bucket_order(t[a], dist[a], a, t[c], dist[c], c);
      });
    }
  });

  SegmentList out;
  out.positions.reserve(n);
  for (size_t b = 0; b < used.size(); ++b) {
    for (uint32_t k2 = start[b]; k2 < start[b + 1]; ++k2) out.positions.push_back({order[k2] % w, order[k2] / w});
    out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
  }
  // Together with the buckets above this places each pixel in exactly one path, so the output
  // holds n positions.
  for (size_t i = 0; i < n; ++i) {
    if (bucket_of[i] != UINT64_MAX) continue;
    out.positions.push_back({static_cast<uint32_t>(i % w), static_cast<uint32_t>(i / w)});
    out.offsets.push_back(static_cast<uint32_t>(out.positions.size()));
  }
  return out;
}

SegmentList trace_guided_streamlines(const VectorField& field, uint32_t width, uint32_t height,
                                     const StreamlineParams& params) {
  const auto walker = make_field_walker(field, width, height);
  return trace_streamlines(*walker, width, height, params);
}

namespace {

// Dashes of the piece length unless the streamlines are continuous; 2 px apart.
StreamlineParams trace_options(const PixelSortParameters& p, uint32_t piece_length) {
  return {!p.continuousStreamlines, static_cast<float>(piece_length), 2.0f};
}

// The field snapped to the directions of `curveSmoothness` (none at 99.5 and above).
VectorField snapped_by_smoothness(const PixelSortParameters& p, const VectorField& field) {
  const uint32_t directions = spiral_curve_steps(p.curveSmoothness);
  return directions == 0 ? field : snapped(field, directions);
}

}  // namespace

SegmentList trace_field_paths_cpu(const PixelSortParameters& p, const VectorField& field, uint32_t width,
                                  uint32_t height, uint32_t piece_length) {
  const VectorField wrapped = snapped_by_smoothness(p, field);
  // The guided style is tested first and wins over `continuousStreamlines`, which then just
  // switches dashing off through `trace_options`.
  if (p.streamlineStyle == "guided") return trace_guided_streamlines(wrapped, width, height, trace_options(p, piece_length));
  if (p.continuousStreamlines) return trace_continuous_streamlines(wrapped, width, height);
  return trace_dense_streamlines(wrapped, width, height, piece_length);
}

namespace {

bool is(const std::string& mode, std::string_view name) { return mode.size() == name.size() && mode == name; }

float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// A percentage refers to the shorter image side: 10 percent of 1920 × 1080 is 108 px. Results
// below 1 and NaN become 1.
float feature_size(const PixelSortParameters& p) {
  float f = p.fieldScale;
  if (p.fieldScaleUnit == "percent" || p.fieldScaleUnit == "%") {
    f = f * static_cast<float>(std::min(p.image_width, p.image_height)) / 100.0f;
  }
  return f >= 1.0f ? f : 1.0f;
}

}  // namespace

// Drops the sign and the fraction with a floor of 2: −5.7 gives 5, while 2.9, 0 and NaN give 2.
uint32_t streamline_piece_length(float wavelength) {
  const float a = std::abs(wavelength);
  const uint32_t v = std::isnan(a) ? 0 : (a >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(a));
  return v < 3 ? 2 : v;
}

// Returns nothing for modes without a formula. The limits on the Karman, obstacle and dipole
// values are repeated in `field_eval_params`; if they differ, the GPU and CPU lanes trace
// different fields.
std::optional<VectorField> analytic_field_for_mode(const PixelSortParameters& p) {
  const std::string& m = p.pathMode;
  const float a = -p.angle;
  if (is(m, "perlin") || is(m, "topographic")) {
    auto noise = std::make_shared<const OctaveNoise>(p.fieldSeed, std::clamp<uint32_t>(p.fieldOctaves, 1, 8));
    if (is(m, "perlin")) return VectorField{PerlinField{std::move(noise), feature_size(p)}};
    return VectorField{PerlinContourField{std::move(noise), feature_size(p)}};
  }
  if (is(m, "karman")) {
    // `std::clamp` passes NaN through, hence the separate test.
    const float offset = std::isnan(p.karmanOffset) ? 0.0f : std::clamp(p.karmanOffset, -0.5f, 0.5f);
    return VectorField{KarmanField{a, std::max(p.karmanSpacing, 0.01f), std::max(p.karmanRadius, 0.005f),
                                   p.karmanStrength, offset}};
  }
  if (is(m, "flow_obstacle")) {
    return VectorField{
        FlowObstacleField{a, clamp01(p.obstacleX), clamp01(p.obstacleY), std::max(p.obstacleRadius, 0.001f)}};
  }
  if (is(m, "magnetic_dipole")) {
    DipoleSign sign = DipoleSign::Opposite;
    if (p.dipoleSign == "both_attract") sign = DipoleSign::BothAttract;
    if (p.dipoleSign == "same") sign = DipoleSign::Same;
    return VectorField{
        DipoleField{clamp01(p.dipoleAX), clamp01(p.dipoleAY), clamp01(p.dipoleBX), clamp01(p.dipoleBY), sign}};
  }
  return std::nullopt;
}

// A mode matching none of the branches keeps the struct's default mode values, with just size and
// snapping filled in.
gpu::FieldEvalParams field_eval_params(const PixelSortParameters& p) {
  gpu::FieldEvalParams b;
  b.width = static_cast<uint32_t>(std::max(p.image_width, 0));
  b.height = static_cast<uint32_t>(std::max(p.image_height, 0));
  b.snap_directions = spiral_curve_steps(p.curveSmoothness);
  const std::string& m = p.pathMode;
  const float a = -p.angle;
  if (is(m, "perlin") || is(m, "topographic")) {
    b.mode_id = is(m, "perlin") ? 0 : 4;
    b.seed = p.fieldSeed;
    b.feature_size = feature_size(p);
    b.octaves = std::max<uint32_t>(p.fieldOctaves, 1);
  } else if (is(m, "karman")) {
    b.mode_id = 3;
    b.karman_angle = a;
    b.karman_spacing = std::max(p.karmanSpacing, 0.01f);
    b.karman_radius = std::max(p.karmanRadius, 0.005f);
    b.karman_strength = p.karmanStrength;
    b.karman_offset = std::isnan(p.karmanOffset) ? 0.0f : std::clamp(p.karmanOffset, -0.5f, 0.5f);
  } else if (is(m, "flow_obstacle")) {
    b.mode_id = 2;
    b.obstacle_angle = a;
    b.obstacle_x = clamp01(p.obstacleX);
    b.obstacle_y = clamp01(p.obstacleY);
    b.obstacle_radius = std::max(p.obstacleRadius, 0.001f);
  } else if (is(m, "magnetic_dipole")) {
    b.mode_id = 1;
    b.dipole_a_x = clamp01(p.dipoleAX);
    b.dipole_a_y = clamp01(p.dipoleAY);
    b.dipole_b_x = clamp01(p.dipoleBX);
    b.dipole_b_y = clamp01(p.dipoleBY);
    // Any sign text other than the two named ones gives 0, matching the `Opposite` default of the
    // CPU field.
    b.dipole_sign = p.dipoleSign == "both_attract" ? 2 : (p.dipoleSign == "same" ? 1 : 0);
  }
  return b;
}

SegmentList field_mode_segments(const PixelSortParameters& p, const VectorField& field,
                                std::span<const uint32_t> pixels) {
  const auto w = static_cast<uint32_t>(std::max(p.image_width, 0)), h = static_cast<uint32_t>(std::max(p.image_height, 0));
  const uint32_t piece = streamline_piece_length(p.wavelength);
  const bool noise = std::holds_alternative<PerlinField>(field.kind) ||
                     std::holds_alternative<PerlinContourField>(field.kind);
  if (gpu_trace_lane_available()) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size_bytes());
    // A GPU failure is dropped: the CPU lane below gives the same kind of paths.
    if (auto records = gpu::dispatch_analytical_field_segments(field_eval_params(p), bytes)) {
      // Noise fields have their records stitched directly; the other flows run the shared tracer
      // over a walker that reads the records, so both lanes space their lines by the same rules.
      if (noise) return streamlines_from_gpu_segments(p, *records, w, h, piece);
      PixelSegmentWalker walker(*records, w, h);
      return trace_streamlines(walker, w, h, trace_options(p, piece));
    }
  }
  if (std::holds_alternative<PerlinField>(field.kind)) {
    // The Perlin flow field computed on the GPU when one exists, else the noise itself.
    if (auto grid = gpu::gpu_perlin_field(w, h, std::max<uint32_t>(p.fieldOctaves, 1), p.fieldSeed, feature_size(p))) {
      // The GPU grid becomes an ordinary sampled field, so snapping and the choice of tracer work
      // as they do for the noise itself. Contour fields don't take this step.
      GridField sampled{std::vector<FieldVector>(grid->size()), w, h};
      std::transform(grid->begin(), grid->end(), sampled.vectors.begin(),
                     [](const std::array<float, 2>& v) { return FieldVector{v[0], v[1]}; });
      return trace_field_paths_cpu(p, VectorField{std::move(sampled)}, w, h, piece);
    }
  }
  if (noise) return trace_field_paths_cpu(p, field, w, h, piece);
  // The analytic flows always take the guided tracer, snapped when directions are set.
  return trace_guided_streamlines(snapped_by_smoothness(p, field), w, h, trace_options(p, piece));
}

SortPathList dispatch_image_derived_field_segments(const PixelSortParameters& p, std::span<const uint32_t> pixels,
                                                   bool isophote) {
  const auto w = static_cast<uint32_t>(std::max(p.image_width, 0)), h = static_cast<uint32_t>(std::max(p.image_height, 0));
  if (w == 0 || h == 0) return {};
  float sigma = p.sourceBlur;
  if (p.sourceBlurUnit == "percent" || p.sourceBlurUnit == "%") {
    sigma = sigma * static_cast<float>(std::min(w, h)) / 100.0f;
  }
  // Follows the percent conversion so that a negative blur in either unit ends up as 0.
  if (sigma < 0.0f) sigma = 0.0f;
  // Computed once on the CPU and used by whichever lane runs, so a GPU failure costs no second
  // gradient pass.
  std::vector<FieldVector> gradients = compute_image_gradient(pixels, w, h, sigma);
  const uint32_t piece = streamline_piece_length(p.wavelength);
  const auto trace = [&]() -> SegmentList {
    if (gpu_trace_lane_available()) {
      gpu::ImageFieldParams b;
      b.width = w;
      b.height = h;
      b.isophote = isophote ? 1 : 0;
      b.snap_directions = spiral_curve_steps(p.curveSmoothness);
      // The cast below reads the vectors as a flat list of floats, two per pixel; this stops the
      // build if padding or another member breaks that layout.
      static_assert(sizeof(FieldVector) == 2 * sizeof(float));
      const std::span<const float> pairs(reinterpret_cast<const float*>(gradients.data()), gradients.size() * 2);
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size_bytes());
      // A GPU failure is dropped: the CPU tracers give the same kind of paths.
      if (auto records = gpu::dispatch_image_field_segments(b, bytes, pairs)) {
        return streamlines_from_gpu_segments(p, *records, w, h, piece);
      }
    }
    // Moves the gradients out, so this has to stay after the GPU attempt that reads them through
    // `pairs`, and `trace` can be called just once.
    return trace_field_paths_cpu(p, VectorField{ImageDerivedField{std::move(gradients), w, h, isophote}}, w, h, piece);
  };
  return build_path_intervals(trace(), w, path_thickness(p), pixels);
}

}  // namespace quorvane::effects
