// The lookup-table effect on the CPU path (the GPU pass is checked against the kernel in
// tests/gpu), its built-in looks and its `.cube` files.
#include "effects/lut/lut_effect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "effects/lut/film_looks.h"
#include "logging/log.h"

namespace {

using namespace quorvane::effects;
namespace fs = std::filesystem;

// Runs during static initialisation, so the variable is set before a test body starts, also in the
// re-executed child of the death test below. The constant itself just gives the call a place to
// run.
const bool gpu_off = [] { return setenv("QUORVANE_DISABLE_GPU", "1", 1) == 0; }();

std::vector<uint8_t> frame(std::initializer_list<uint8_t> bytes) { return bytes; }

LutParameters look(std::string preset, float strength = 1.0f) {
  LutParameters p;
  p.preset = std::move(preset);
  p.strength = strength;
  return p;
}

// An empty optional stands for a custom look whose file has not been chosen.
LutParameters custom(std::optional<std::string> path) {
  LutParameters p;
  p.preset = "custom";
  p.customPath = std::move(path);
  return p;
}

// Owns a file in the temporary directory: the constructor just forms the path, write() creates or
// replaces the file, and the destructor removes it. Names must differ between objects alive at the
// same time, or they would share one file.
class CubeFile {
public:
  explicit CubeFile(const std::string& name) : path_(fs::temp_directory_path() / name) {}
  ~CubeFile() { fs::remove(path_); }
  void write(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the caller reads the file or sets its time.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  std::string path() const { return path_.string(); }

private:
  fs::path path_;
};

// Red changes fastest, then green, then blue: entry 1 is pure red and entry 4 pure blue. The
// corners map to themselves, so pixels come back unchanged.
const std::string kIdentity2 =
    "TITLE \"Two\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

TEST(LutEffect, LengthChecksComeFirst) {
  // Six bytes fail both checks and the multiple-of-4 message wins. Eight bytes pass that one but
  // are short of 3 x 1 x 4 = 12.
  EXPECT_EQ(apply_lut(std::vector<uint8_t>(6), 1, 1, look("kodakPortra400")).error(),
            "LUT: buffer length 6 is not a multiple of 4");
  EXPECT_EQ(apply_lut(std::vector<uint8_t>(8), 3, 1, look("kodakPortra400")).error(),
            "LUT: buffer length 8 does not match 3x1 RGBA (12 bytes)");
}

TEST(LutEffect, PassThroughCasesResolveNothing) {
  const auto px = frame({10, 200, 30, 77});
  // At strength 0 the unknown preset is not even looked up; at 0.5 the same name is an error.
  // Below, -1 behaves as 0 and 3 as 1.
  EXPECT_EQ(apply_lut(px, 1, 1, look("nope", 0)).value(), px);
  EXPECT_EQ(apply_lut(px, 1, 1, look("nope", 0.5f)).error(), "Unknown LUT preset `nope`.");
  EXPECT_EQ(apply_lut(px, 1, 1, look("kodakPortra400", -1)).value(), px);
  EXPECT_EQ(apply_lut(px, 1, 1, look("kodakPortra400", 3)).value(),
            apply_lut(px, 1, 1, look("kodakPortra400", 1)).value());
  for (auto path : {std::optional<std::string>{}, std::optional<std::string>{""},
                    std::optional<std::string>{" \t\xE2\x80\x83\xC2\xA0"}}) {
    // A custom look without a usable path passes the pixels through, whereas a path to a missing
    // file is an error.
    EXPECT_EQ(apply_lut(px, 1, 1, custom(path)).value(), px);
  }
  const std::string missing = (fs::temp_directory_path() / "qv-no-such-file.cube").string();
  const std::string error = apply_lut(px, 1, 1, custom(missing)).error();
  // Just the start of the message is compared; the reason that follows is left open.
  EXPECT_TRUE(error.starts_with("LUT file at " + missing + " couldn't be loaded: Couldn't read LUT file: "))
      << error;
  // A width of 0 needs 0 bytes, so the empty buffer is valid input and gives an empty result.
  EXPECT_TRUE(apply_lut({}, 0, 5, look("fujiPro400H")).value().empty());
}

TEST(LutEffect, CornersTakeTheFirstAndLastEntriesAndAlphaStays) {
  const FilmLookTable* t = film_preset_lut("cinestill800T");
  ASSERT_NE(t, nullptr);
  // Rounds to nearest by adding 0.5 before the cast cuts the fraction: 0.5 becomes 127.5 + 0.5 =
  // 128.
  auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
  // Black and white fall exactly on the table's first and last entries, so the expected bytes need
  // no interpolation. The two alphas differ to show that they are carried over per pixel.
  const auto out = apply_lut(frame({0, 0, 0, 3, 255, 255, 255, 250}), 2, 1, look("cinestill800T")).value();
  const auto& first = t->entries.front();
  const auto& last = t->entries.back();
  EXPECT_EQ(out, frame({byte(first[0]), byte(first[1]), byte(first[2]), 3, byte(last[0]),
                        byte(last[1]), byte(last[2]), 250}));
}

TEST(LutEffect, HalfStrengthIsHalfwayBeforeRounding) {
  CubeFile file("qv-lut-invert.cube");
  // This table maps a channel v to 255 - v, so half strength gives 127.5 whatever v is; three
  // different inputs must meet at 128.
  file.write("LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");
  LutParameters p = custom(file.path());
  p.strength = 0.5f;
  // 200/255 -> mapped 55/255; halfway 127.5 -> 128; 10 -> 245 halfway 127.5 -> 128.
  EXPECT_EQ(apply_lut(frame({200, 10, 100, 9}), 1, 1, p).value(), frame({128, 128, 128, 9}));
}

TEST(LutEffect, CubeDomainRescalesTheTableValues) {
  CubeFile file("qv-lut-domain.cube");
  // Cutting the text at LUT_3D drops the TITLE line, which is why the title is expected to be
  // empty below.
  file.write("DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n" + kIdentity2.substr(kIdentity2.find("LUT_3D")) );
  auto lut = film_emulation_lut(custom(file.path()));
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->kind, LutKind::Cube3d);
  // A table value is rescaled by its domain: (1 - 0) / (2 - 0) = 0.5.
  EXPECT_EQ(lut->entries.back(), (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(lut->source, file.path());
  EXPECT_FALSE(lut->title);
  // Pixels are still looked up over 0..1: white takes the halved last entry.
  EXPECT_EQ(apply_lut(frame({255, 255, 255, 255}), 1, 1, custom(file.path())).value(),
            frame({128, 128, 128, 255}));

  // The bounds are a hair off 0..1 and the last entries must still read as plain numbers. The
  // title line comes after the domain lines here and is picked up all the same.
  file.write("DOMAIN_MIN 0.0000005 0 0\nDOMAIN_MAX 1 1 1.0000004\n" + kIdentity2);
  lut = film_emulation_lut(custom(file.path()));
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->title, "Two");
  EXPECT_EQ(lut->entries[1], (std::array<float, 3>{1, 0, 0}));
}

TEST(LutEffect, ACubeFileIsParsedOncePerChange) {
  CubeFile file("qv-lut-cache.cube");
  file.write(kIdentity2);
  const auto px = frame({40, 80, 120, 255});
  // The counter covers the whole process and other tests parse files too, so the checks use
  // differences from this starting value.
  const uint64_t before = cube_file_parses();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(apply_lut(px, 1, 1, custom(file.path())).value(), px);
  EXPECT_EQ(cube_file_parses(), before + 1);

  // A rewrite (another size and a later time) is read again.
  file.write("LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");
  // Two writes in quick succession can carry the same time on a coarse file clock; moving it on by
  // 2 seconds makes the change visible. The inverted pixel is 255 - 40 = 215, 255 - 80 = 175 and
  // 255 - 120 = 135.
  fs::last_write_time(file.path(), fs::last_write_time(file.path()) + std::chrono::seconds(2));
  EXPECT_EQ(apply_lut(px, 1, 1, custom(file.path())).value(), frame({215, 175, 135, 255}));
  EXPECT_EQ(cube_file_parses(), before + 2);

  // A broken file fails each time and is never served from the cache.
  file.write("LUT_3D_SIZE 2\n0 0 0\n");
  // A 3D size of 2 needs 2 x 2 x 2 = 8 rows and the text has one. The previous version was stamped
  // 2 seconds ahead, so this one goes 4 ahead to stay later.
  fs::last_write_time(file.path(), fs::last_write_time(file.path()) + std::chrono::seconds(4));
  EXPECT_FALSE(apply_lut(px, 1, 1, custom(file.path())));
  EXPECT_FALSE(apply_lut(px, 1, 1, custom(file.path())));
}

// Two tables of one size whose files carry the same modification time (as a pack of looks
// unpacked or copied with its times): the one moved over the chosen path is the one used.
TEST(LutEffect, AnotherTableMovedOverThePathIsReadAgainWhateverItsTime) {
  CubeFile file("qv-lut-swap.cube");
  CubeFile other("qv-lut-swap-other.cube");
  const std::string invert =
      "TITLE \"Inv\"\nLUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";
  // The test depends on equal sizes: if they differed, a cache that compares just size and time
  // would notice the swap and pass.
  ASSERT_EQ(invert.size(), kIdentity2.size());
  file.write(kIdentity2);
  other.write(invert);
  // With the size and now the time equal, neither can tell the two files apart.
  fs::last_write_time(other.path(), fs::last_write_time(file.path()));
  const auto px = frame({40, 80, 120, 255});
  EXPECT_EQ(apply_lut(px, 1, 1, custom(file.path())).value(), px);

  // Renaming replaces the target and keeps the moved file's time. The destructor of `other` then
  // finds no file, which fs::remove reports as false rather than as an error.
  fs::rename(other.path(), file.path());
  EXPECT_EQ(apply_lut(px, 1, 1, custom(file.path())).value(), frame({215, 175, 135, 255}));
}

TEST(FilmLooks, EveryLookIsASeventeenCubeInRangeGeneratedOnce) {
  for (std::string_view id : {"kodakPortra400", "fujiPro400H", "cinestill800T", "kodakTriX400",
                              "fujiVelvia50", "polaroid600", "lomoColor100", "bleachBypass",
                              "dayForNight", "vintageCyanotype"}) {
    SCOPED_TRACE(id);
    const FilmLookTable* t = film_preset_lut(id);
    ASSERT_NE(t, nullptr);
    // The same pointer on a second call shows that the table is kept, not built again.
    EXPECT_EQ(film_preset_lut(id), t);
    EXPECT_EQ(t->size, 17u);
    // 17 x 17 x 17 = 4913 entries.
    ASSERT_EQ(t->entries.size(), 4913u);
    for (const auto& e : t->entries) {
      // A value that is not a number fails both comparisons, so it is caught here too.
      for (float c : e) ASSERT_TRUE(c >= 0.0f && c <= 1.0f);
    }
    auto r = film_emulation_lut(look(std::string(id)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, std::string(film_look_title(id)));
    // A built-in look has a title but no source; a `.cube` file reports its path there.
    EXPECT_FALSE(r->source);
  }
  EXPECT_EQ(film_preset_lut("custom"), nullptr);
  // Names are matched with their case: a capital K finds nothing.
  EXPECT_EQ(film_preset_lut("KodakPortra400"), nullptr);
  EXPECT_EQ(film_look_title("lomoColor100"), "Lomography Color 100");
}

TEST(FilmLooks, KnownEntries) {
  const auto& bleach = film_preset_lut("bleachBypass")->entries;
  for (float c : bleach.front()) EXPECT_NEAR(c, 0.0522f, 0.0001f);
  // The two ends mirror each other around the middle: 0.0522 + 0.9478 = 1.
  for (float c : bleach.back()) EXPECT_NEAR(c, 0.9478f, 0.0001f);

  const auto& trix = film_preset_lut("kodakTriX400")->entries;
  for (const auto& e : trix) {
    // A black-and-white look must have equal channels in each entry, not just along the grey
    // diagonal.
    ASSERT_EQ(e[0], e[1]);
    ASSERT_EQ(e[1], e[2]);
  }
  EXPECT_NEAR(trix.back()[0], 0.9569f, 0.0001f);

  // The contrast curve at black: tanh(-1.15) is about -0.8178, and half of that plus 0.5 gives
  // 0.0911. The tint then lifts it to about 0.080, 0.160 and 0.346, a blue shadow.
  const float s = std::tanh(-0.5f * 1.15f * 2.0f) * 0.5f + 0.5f;
  EXPECT_NEAR(s, 0.0911f, 0.0001f);
  const auto& cyan = film_preset_lut("vintageCyanotype")->entries.front();
  EXPECT_FLOAT_EQ(cyan[0], 0.77f * s + 0.01f);
  EXPECT_FLOAT_EQ(cyan[1], 0.77f * s + 0.09f);
  EXPECT_FLOAT_EQ(cyan[2], 0.62f * s + 0.29f);

  const auto& polaroid = film_preset_lut("polaroid600")->entries.front();
  EXPECT_GT(std::max({polaroid[0], polaroid[1], polaroid[2]}), 0.05f);
}

}  // namespace

namespace {

// Collects the "first LUT dispatch" events while installed.
struct FirstDispatchSink : quorvane::logging::Sink {
  std::vector<std::vector<std::pair<std::string, std::string>>> events;
  void write(const quorvane::logging::Event& e) override {
    // Other log lines of the process must not count, so both the message and the target have to
    // match.
    if (e.message != "first LUT dispatch" || e.target != "quorvane::effects::lut") return;
    std::vector<std::pair<std::string, std::string>> fields;
    // Names and rendered values are copied into strings, so the record does not depend on the
    // event after this call returns.
    for (const auto& f : e.fields) fields.emplace_back(std::string(f.name), f.rendered());
    events.push_back(std::move(fields));
  }
};

// Three dispatches in a fresh process: the report of the events seen, 0 when exactly one.
int first_dispatch_child() {
  auto sink = std::make_shared<FirstDispatchSink>();
  auto pipeline = std::make_shared<quorvane::logging::Pipeline>();
  pipeline->sinks.push_back({*quorvane::logging::Filter::parse("info"), sink});
  // Must come before the first apply_lut: the event is written once, and without the sink in place
  // it would be missed.
  quorvane::logging::install_pipeline(pipeline);
  const std::vector<uint8_t> px{10, 200, 90, 255};
  (void)apply_lut(px, 1, 1, look("none", 0.0f));  // passes through: no dispatch
  (void)apply_lut(px, 1, 1, look("none", 0.5f));  // unknown preset: no dispatch
  (void)apply_lut(px, 1, 1, look("kodakPortra400", 0.5f));
  (void)apply_lut(px, 1, 1, look("fujiVelvia50"));
  const bool once = sink->events.size() == 1;
  // With no event or with several, the list stays empty and the report shows <absent> for the
  // fields, next to the event count.
  const auto fields = once ? sink->events[0] : std::vector<std::pair<std::string, std::string>>{};
  auto field = [&](std::string_view k) {
    for (const auto& [name, value] : fields) {
      if (name == k) return value;
    }
    return std::string("<absent>");
  };
  // Goes to stderr because that is the stream a gtest death test matches its pattern against.
  std::fprintf(stderr, "events=%zu preset=%s kind=%s size=%s title=%s source=%s strength=%s\n",
               sink->events.size(), field("preset").c_str(), field("kind").c_str(),
               field("size").c_str(), field("title").c_str(), field("source").c_str(),
               field("strength").c_str());
  return once ? 0 : 1;
}

// The event is written once per process, so the check runs in a fresh child process.
TEST(LutEffectDeathTest, FirstDispatchIsLoggedOncePerProcess) {
  // This style starts the test binary again for the child instead of just forking, so the
  // once-per-process state is not inherited from LUT tests that ran earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern's `?` makes the quotes optional, so quoted and bare field values both match. The
  // values are those of the first real dispatch, kodakPortra400 at 0.5; the fujiVelvia50 call
  // after it must add no event.
  EXPECT_EXIT(std::exit(first_dispatch_child()), ::testing::ExitedWithCode(0),
              "events=1 preset=\"?kodakPortra400\"? kind=\"?Cube3d\"? size=17 "
              "title=\"?Kodak Portra 400\"? source=\"?none\"? strength=0.5");
}

}  // namespace
