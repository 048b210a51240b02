/*
 * Checks how an authored curve becomes sort lanes, on an 80 by 60 frame whose pixel values are
 * their own indices, so a run's colours tell which pixels it read. Most cases take the record from
 * ribbon(), a straight horizontal curve 24 pixels wide, change a setting and compare the lanes
 * with the unchanged ones. One test listens to the log events sent while paths are built, and has
 * to put the earlier pipeline back before it asserts. The last test samples and flattens vector
 * paths directly, without a frame.
 */
#include "effects/pixel_sort/ribbon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "effects/pixel_sort/paths.h"
#include "effects/pixel_sort/sort_keys.h"
#include "logging/log.h"

namespace {

using namespace quorvane::effects;

constexpr uint32_t W = 80, H = 60;

// The record is completed and resolved before it is returned, so what a test changes afterwards
// reaches the builders exactly as written.
PixelSortParameters ribbon(const char* mode = "spline") {
  PixelSortParameters p;
  p.pathMode = mode;
  p.pathStartX = 0.1f;
  p.pathStartY = 0.5f;
  p.pathEndX = 0.9f;
  p.pathEndY = 0.5f;
  p.pathWidth = 24;
  complete_pixel_sort_parameters(p, static_cast<int32_t>(W), static_cast<int32_t>(H));
  return resolve_pixel_sort_parameters(p);
}

// Each value equals y * W + x: pixel (8, 30) holds 2408. No two pixels share a colour, so a wrong
// read cannot go unnoticed.
std::vector<uint32_t> index_frame() {
  std::vector<uint32_t> px(W * H);
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = i;
  return px;
}

// Every pixel at most once, each carrying its own colour.
void expect_disjoint(const SortPathList& paths, const std::vector<uint32_t>& px) {
  std::vector<int> seen(px.size(), 0);
  for (const auto& entry : paths) {
    for (const SortRun& r : entry) {
      // Both lists are indexed by the same k below, so unequal lengths must stop here. A failed
      // ASSERT leaves this helper only; the calling test goes on.
      ASSERT_EQ(r.colours.size(), r.positions.size());
      for (size_t k = 0; k < r.colours.size(); ++k) {
        const size_t idx = static_cast<size_t>(r.positions[k].y) * W + static_cast<size_t>(r.positions[k].x);
        ASSERT_EQ(r.colours[k], px[idx]);
        ++seen[idx];
      }
    }
  }
  // At most one visit, not exactly one, since a ribbon covers only part of the frame.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n <= 1; }));
}

TEST(Ribbon, StraightRibbonLanes) {
  const auto px = index_frame();
  const SortPathList lanes = build_ribbon_paths(ribbon(), px);
  ASSERT_EQ(lanes.size(), 24u);
  expect_disjoint(lanes, px);
  size_t total = 0;
  for (const auto& entry : lanes) {
    ASSERT_EQ(entry.size(), 1u);
    const SortRun& r = entry[0];
    ASSERT_FALSE(r.colours.empty());
    EXPECT_FALSE(r.opacities) << "no falloff, no feather, no corners";
    // One pixel wide across the ribbon, walked from start to end.
    for (size_t k = 1; k < r.positions.size(); ++k) {
      EXPECT_EQ(r.positions[k].y, r.positions[0].y);
      EXPECT_EQ(r.positions[k].x, r.positions[k - 1].x + 1);
    }
    total += r.colours.size();
  }
  // Lane 0 is the edge opposite the normal (−tangent.y, tangent.x) = (0, 1): the top edge.
  EXPECT_LT(lanes.front()[0].positions[0].y, lanes.back()[0].positions[0].y);
  EXPECT_EQ(total, 24u * 64u);  // columns 8 to 71 (0.1 × 79 to 0.9 × 79, rounded)

  // "path" is the same mode; the same as build_pixel_sort_paths answers.
  const SortPathList alias = build_pixel_sort_paths(ribbon("path"), px);
  ASSERT_EQ(alias.size(), lanes.size());
  // Compares lane lengths only; the ASSERT above keeps alias[i] in range.
  for (size_t i = 0; i < lanes.size(); ++i) EXPECT_EQ(alias[i][0].positions.size(), lanes[i][0].positions.size());
}

TEST(Ribbon, SettingsTable) {
  const auto px = index_frame();
  const SortPathList plain = build_ribbon_paths(ribbon(), px);
  {
    PixelSortParameters p = ribbon();
    p.intervalThickness = 40;  // wider than the ribbon: one lane
    const auto one = build_ribbon_paths(p, px);
    ASSERT_EQ(one.size(), 1u);
    // The single lane holds the same 1536 pixels that the 24 lanes share out between them.
    EXPECT_EQ(one[0][0].colours.size(), 24u * 64u);
  }
  {
    PixelSortParameters p = ribbon();
    p.pathDirection = "reverse";
    const auto rev = build_ribbon_paths(p, px);
    ASSERT_EQ(rev.size(), plain.size());
    // Reversing turns round the walk within a lane but not the order of lanes, so lane 3 is
    // compared with lane 3 read backwards.
    std::vector<uint32_t> back(plain[3][0].colours.rbegin(), plain[3][0].colours.rend());
    EXPECT_EQ(rev[3][0].colours, back);
    // The word is matched with its case: "Reverse" leaves the walk forward.
    p.pathDirection = "Reverse";
    EXPECT_EQ(build_ribbon_paths(p, px)[3][0].colours, plain[3][0].colours);
  }
  {
    PixelSortParameters p = ribbon();
    p.pathControl1X = 0.5f;  // its Y absent: the default control
    EXPECT_EQ(build_ribbon_paths(p, px)[5][0].colours, plain[5][0].colours);
    // With both coordinates present the control point counts and pulls the curve off the straight
    // line, so lane 5 covers other pixels.
    p.pathControl1Y = 0.0f;
    EXPECT_NE(build_ribbon_paths(p, px)[5][0].colours, plain[5][0].colours);
  }
  {
    PixelSortParameters p = ribbon();
    p.pathFalloff = 60;
    const auto soft = build_ribbon_paths(p, px);
    // A lane that fades out entirely keeps its entry with an empty run, so the other lanes keep
    // their indices.
    EXPECT_TRUE(soft.front()[0].colours.empty()) << "the outermost offsets fade to nothing";
    EXPECT_TRUE(soft[1][0].partial_opacity);
    EXPECT_FALSE(soft[11][0].partial_opacity);  // the middle lanes stay opaque
  }
  {
    PixelSortParameters p = ribbon();
    p.pathStartFeather = 100;
    const auto taper = build_ribbon_paths(p, px);
    // The next two lines dereference the opacities, so their absence has to end the test here.
    ASSERT_TRUE(taper[11][0].opacities);
    EXPECT_LT(taper[11][0].opacities->front(), 0.1f);
    EXPECT_GT(taper[11][0].opacities->back(), 0.99f);
  }
  {
    PixelSortParameters p = ribbon();
    // Start and end coincide, so the curve has no length and gives no lanes at all, rather than
    // lanes with empty runs.
    p.pathEndX = p.pathStartX;
    p.pathEndY = p.pathStartY;
    const auto none = build_ribbon_paths(p, px);
    EXPECT_TRUE(none.empty()) << "degenerate curve " << none.size() << " " << (none.empty() ? 0 : none[0][0].colours.size());
    p.image_width = 0;
    EXPECT_TRUE(build_ribbon_paths(p, px).empty());
  }
}

TEST(Ribbon, BentRibbonHasNoHolesInside) {
  const auto px = index_frame();
  // Control points at the top and bottom of the frame bend the curve into an S, and the wave and
  // shear displace it further: conditions under which neighbouring lanes could overlap or leave
  // gaps.
  PixelSortParameters p = ribbon();
  p.pathControl1X = 0.3f;
  p.pathControl1Y = 0.0f;
  p.pathControl2X = 0.7f;
  p.pathControl2Y = 1.0f;
  p.pathWidth = 10;
  p.pathWaveAmplitude = 3;
  p.pathWaveFrequency = 2;
  p.pathShear = 40;
  const SortPathList lanes = build_ribbon_paths(p, px);
  expect_disjoint(lanes, px);
  std::vector<uint8_t> in(px.size(), 0);
  for (const auto& e : lanes) {
    for (const SortPosition& q : e[0].positions) in[static_cast<size_t>(q.y) * W + static_cast<size_t>(q.x)] = 1;
  }
  // No free pixel is enclosed by ribbon pixels on all four sides.
  for (uint32_t y = 1; y + 1 < H; ++y) {
    // Frame edges are left out because they lack a neighbour: x runs from 1 to 78, which keeps i -
    // 1, i + 1, i - W and i + W inside the frame.
    for (uint32_t x = 1; x + 1 < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      EXPECT_FALSE(in[i] == 0 && in[i - 1] && in[i + 1] && in[i - W] && in[i + W]) << x << "," << y;
    }
  }
}

}  // namespace

namespace {

// Collects the pixel sort's debug events while installed.
struct PathEventSink : quorvane::logging::Sink {
  // Runs parallel to messages: events[i] holds the fields of the event whose text is messages[i],
  // in the order they were logged.
  std::vector<std::vector<std::pair<std::string, std::string>>> events;
  std::vector<std::string> messages;
  void write(const quorvane::logging::Event& e) override {
    // Events of other targets are dropped, or they would shift the indices the test relies on.
    if (e.target != "quorvane::effects::pixel_sort") return;
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& f : e.fields) fields.emplace_back(std::string(f.name), f.rendered());
    events.push_back(std::move(fields));
    messages.emplace_back(e.message);
  }
};

TEST(PathModeEvents, DispatchEventsCarryTheirFields) {
  const auto previous = quorvane::logging::installed_pipeline();
  // Shared between the pipeline and the test, so the records can still be read once the pipeline
  // has been replaced.
  auto sink = std::make_shared<PathEventSink>();
  auto pipeline = std::make_shared<quorvane::logging::Pipeline>();
  pipeline->sinks.push_back({*quorvane::logging::Filter::parse("debug"), sink});
  quorvane::logging::install_pipeline(pipeline);
  const auto px = index_frame();
  PixelSortParameters wave = ribbon("wave");
  wave.amplitude = 3;
  wave.wavelength = 11;
  (void)build_pixel_sort_paths(wave, px);
  (void)build_pixel_sort_paths(ribbon("path"), px);
  (void)build_pixel_sort_paths(ribbon("linear"), px);
  // Comes before the assertions because a failed ASSERT returns at once and would leave the sink
  // installed for later tests. If nothing was installed before, an empty pipeline takes its place.
  quorvane::logging::install_pipeline(previous ? previous : std::make_shared<quorvane::logging::Pipeline>());

  ASSERT_EQ(sink->messages.size(), 2u) << "linear logs nothing";
  EXPECT_EQ(sink->messages[0], "wave path mode dispatched via WaveField");
  std::vector<std::string> names;
  for (const auto& [name, value] : sink->events[0]) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"event", "path_mode", "width", "height", "streamlines", "amplitude",
                                             "wavelength", "interval_thickness"}));
  EXPECT_EQ(sink->events[0][0].second, "vf_dispatch");
  EXPECT_EQ(sink->messages[1], "authored spline mode dispatched via cubic vector_path ribbon");
  EXPECT_EQ(sink->events[1][0].second, "vector_path_dispatch");
  // The mode asked for was "path"; the event reports it as "spline".
  EXPECT_EQ(sink->events[1][1].second, "spline");
  EXPECT_EQ(sink->events[1][4], (std::pair<std::string, std::string>{"lines", "24"}));
}

}  // namespace

namespace {

TEST(VectorPaths, SamplesByArcLength) {
  // Control points at thirds make x(t) = 10t, so 11 samples over a length of 10 lie exactly 1
  // apart.
  const CubicSegment straight{{0, 0}, {10.0f / 3, 0}, {20.0f / 3, 0}, {10, 0}};
  const VectorPath line{{straight}, false};
  const auto s = trace_vector_path(line, 11);
  ASSERT_EQ(s.size(), 11u);
  for (int i = 0; i <= 10; ++i) {
    EXPECT_NEAR(s[i].position.x, static_cast<float>(i), 1e-4f);
    EXPECT_NEAR(s[i].arc, static_cast<float>(i), 1e-4f);
    EXPECT_NEAR(s[i].tangent.x, 1.0f, 1e-6f);
    EXPECT_NEAR(s[i].normal.y, 1.0f, 1e-6f);
  }
  const auto first = trace_vector_path(line, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].position.x, 0.0f);
  EXPECT_TRUE(trace_vector_path(VectorPath{}, 5).empty());
  EXPECT_TRUE(trace_vector_path(VectorPath{{{{3, 3}, {3, 3}, {3, 3}, {3, 3}}}, false}, 5).empty());
  // One start point and 32 steps for the segment.
  EXPECT_EQ(flatten_vector_path(line).size(), 33u);

  // Closed: no extra segment when the ends meet; a 0.5 gap gets a straight closing one.
  const VectorPath loop{{straight, {{10, 0}, {10, 5}, {0, 5}, {0, 0}}}, true};
  EXPECT_EQ(close_vector_path(loop).size(), 2u);
  const VectorPath open_loop{{straight, {{10, 0}, {10, 5}, {0, 5}, {0, 0.5f}}}, true};
  ASSERT_EQ(close_vector_path(open_loop).size(), 3u);
  // Segments share their joints, so each further one adds 32 points: 1 + 3 × 32 = 97.
  EXPECT_EQ(flatten_vector_path(open_loop).size(), 33u + 64u);
  EXPECT_NEAR(flatten_vector_path(open_loop).back().arc - flatten_vector_path(VectorPath{open_loop.segments, false}).back().arc,
              0.5f, 1e-4f);
}

}  // namespace
