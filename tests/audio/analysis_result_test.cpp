/*
 * Pins the JSON text of an analysis result, the names of the music categories and the choice of a
 * category from a genre text. The result tests fill an AudioAnalysisResult by hand and run no
 * analysis, so they check only the writing. The category names tested on their own are the same
 * ones that the result writes for its two category members, so renaming one breaks tests in both
 * places.
 */
#include "audio/analysis/analysis_result.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/analysis/music_category.h"
#include "effects/shared/enumerations.h"

namespace {

using namespace quorvane::audio::analysis;
using quorvane::effects::MusicCategory;
namespace qj = quorvane::json;

// JSON has no form for NaN or infinity; the tests expect null in their place.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Joins the copies with commas and no spaces, as the compact text needs: repeated("[]", 3) gives
// [],[],[].
std::string repeated(const std::string& item, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + item;
  return out;
}

TEST(AudioAnalysisResultJson, AnEmptyResultWritesEveryMemberInOrder) {
  // Comparing the whole text fixes the order and presence of every member. The defaults are not
  // all zero: rateHz is sampleRate / hopSize, 44100 / 512 = 86.1328125. The 8 bands and 32
  // detailed bands are there even when empty, and floating-point zeros are written 0.0 while
  // integer ones are 0.
  const std::string expected =
      R"({"sampleRate":44100,"windowSize":2048,"hopSize":512,"rateHz":86.1328125,)"
      R"("durationSecs":0.0,"frameCount":0,"rms":[],"bands":[)" +
      repeated("[]", 8) + R"(],"bandEdgesHz":[],"detailedBands":[)" + repeated("[]", 32) +
      R"(],"detailedBandEdgesHz":[],"onsets":[],"drumHits":{"kick":[],"snare":[],"hihat":[]},)"
      R"("beats":[],"tempo":null,"beatGridDiagnostics":{"candidates":[],"windowCount":0},)"
      R"("requestedMusicCategory":"auto","musicCategory":"other","genre":null,)"
      R"("spectralFlux":[],"peaks":[],"rmsMax":0.0,"bandMaxes":[)" +
      repeated("0.0", 8) + R"(],"detailedBandMaxes":[)" + repeated("0.0", 32) +
      R"(],"spectralFluxMax":0.0})";
  EXPECT_EQ(audio_analysis_result_json(AudioAnalysisResult{}), expected);
}

TEST(AudioAnalysisResultJson, NumbersListsAndNestedRecords) {
  AudioAnalysisResult r;
  r.durationSecs = 0.1;  // f64: its own shortest form
  r.frameCount = 3;
  // Floats are written with the fewest digits that read back as the same float: 0.1f gives 0.1 and
  // a third gives 0.33333334. Widening to double first would give 0.10000000149011612 for 0.1f.
  r.rms = {0.1f, kNaN, 1.0f / 3.0f};
  // Only band 2 is filled, so the part expected below also shows its empty neighbours.
  r.bands[2] = {kInf, 0.5f, -kInf};
  r.onsets = {{0.1, 0.1f}};
  r.drumHits.snare = {{1.5, 1.0f}, {2.25, 0.3f}};
  r.beats = {{0.5, 0.9f, 0}, {1.0, 0.8f, 1}};
  // The phase is a double, so a third has sixteen digits here against eight for the float above.
  r.tempo = TempoEstimate{120.0, 0.75f, 0.5, 1.0 / 3.0};
  r.beatGridDiagnostics = {{{119.5, 0.6f, 0.25f, 1.0f, 7}}, 12};
  r.requestedMusicCategory = MusicCategory::hip_hop;
  r.musicCategory = MusicCategory::hip_hop;
  // The quotes and the line feed must be escaped, while the slash is written as it is. In the raw
  // string below, \n is a backslash and an n.
  r.genre = "Hip-Hop/\"Rap\"\n";
  r.rmsMax = kNaN;
  const std::string text = audio_analysis_result_json(r);

  // Looking for parts lets a failure print the one that is missing. The last part includes the
  // closing brace, so spectralFluxMax must also end the object.
  for (
      const char* part : {
          R"("durationSecs":0.1,"frameCount":3,"rms":[0.1,null,0.33333334],)",
          R"(,[],[null,0.5,null],[],)",
          R"("onsets":[{"time":0.1,"strength":0.1}],)",
          R"("drumHits":{"kick":[],"snare":[{"time":1.5,"strength":1.0},)"
          R"({"time":2.25,"strength":0.3}],"hihat":[]},)",
          R"("beats":[{"time":0.5,"strength":0.9,"index":0},{"time":1.0,"strength":0.8,"index":1}],)",
          R"("tempo":{"bpm":120.0,"confidence":0.75,"intervalSecs":0.5,)"
          R"("phaseSecs":0.3333333333333333},)",
          R"("beatGridDiagnostics":{"candidates":[{"bpm":119.5,"confidence":0.6,"support":0.25,)"
          R"("coverage":1.0,"windows":7}],"windowCount":12},)",
          R"("requestedMusicCategory":"hipHop","musicCategory":"hipHop",)"
          R"("genre":"Hip-Hop/\"Rap\"\n",)",
          R"("rmsMax":null,)",
          R"("spectralFluxMax":0.0})",
      }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
  }
  // No value set above holds a space, so a space found here would be formatting between members.
  EXPECT_EQ(text.find_first_of(" \t\r"), std::string::npos) << text;
  // The text is valid JSON and every list keeps its length.
  const auto value = qj::parse(text);
  ASSERT_TRUE(value.has_value()) << value.error();
  // Counts the top-level members only. A member added to the result changes this number and the
  // full text in the test above.
  EXPECT_EQ(value->size(), 25u);
  // The NaN became null instead of being dropped, so later frames keep their index.
  EXPECT_EQ((*value)["rms"].size(), 3u);
  EXPECT_EQ((*value)["bands"].size(), 8u);
}

TEST(MusicCategoryNames, JsonAndKeyNames) {
  // The order must follow the enumeration, because the loop casts the position to a category:
  // entry 2, hipHop, has to be the enumerator with value 2.
  const std::vector<std::pair<const char*, const char*>> names = {
      {"auto", "Auto"},
      {"electronic", "Electronic"},
      {"hipHop", "HipHop"},
      {"rock", "Rock"},
      {"pop", "Pop"},
      {"jazz", "Jazz"},
      {"classical", "Classical"},
      {"country", "Country"},
      {"blues", "Blues"},
      {"metal", "Metal"},
      {"reggae", "Reggae"},
      {"other", "Other"},
  };
  for (size_t i = 0; i < names.size(); ++i) {
    const auto c = static_cast<MusicCategory>(i);
    EXPECT_EQ(qj::to_text(c), "\"" + std::string(names[i].first) + "\"");
    EXPECT_EQ(quorvane::effects::music_category_key_name(c), names[i].second);
    EXPECT_EQ(quorvane::effects::parse_music_category(names[i].first), c);
  }
  // Only the JSON names are read; the key name and other spellings are refused with the
  // twelve names in order.
  for (const char* refused : {"HipHop", "hip-hop"}) {
    const auto r = quorvane::effects::parse_music_category(refused);
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error(), "unknown variant `" + std::string(refused) +
                             "`, expected one of `auto`, `electronic`, `hipHop`, `rock`, `pop`, "
                             "`jazz`, `classical`, `country`, `blues`, `metal`, `reggae`, "
                             "`other`");
  }
}

TEST(MusicCategoryFromGenre, Table) {
  // Genres are matched by the words inside them, ignoring case, and rows with two known words fix
  // which check wins. "Trap Metal" is hip_hop although "Metalcore" is metal, and "Folk Rock" and
  // "Blues Rock" do not reach rock. Moving a check in the function can therefore change these
  // rows. An empty genre, or one without a known word, ends as other.
  const std::vector<std::pair<std::string, MusicCategory>> cases = {
      {"Dubstep", MusicCategory::electronic},  // before the "dub" of reggae
      {"Drum & Bass", MusicCategory::electronic},
      {"Dance Pop", MusicCategory::electronic},
      {"Trap Metal", MusicCategory::hip_hop},
      {"Hip-Hop/Rap", MusicCategory::hip_hop},
      {"Therapy", MusicCategory::hip_hop},  // "rap" inside a word
      {"Metalcore", MusicCategory::metal},
      {"Acid Jazz", MusicCategory::jazz},
      {"Orchestral", MusicCategory::classical},
      {"Folk Rock", MusicCategory::country},
      {"Blues Rock", MusicCategory::blues},
      {"Reggaeton", MusicCategory::reggae},
      {"Dub", MusicCategory::reggae},
      {"Pop Punk", MusicCategory::rock},
      {"Classic Rock", MusicCategory::rock},  // no "classical"
      {"ROCK", MusicCategory::rock},
      {"rock", MusicCategory::rock},
      {"R&B", MusicCategory::pop},
      {"Soul", MusicCategory::pop},
      {"FOL\u212A", MusicCategory::country},                // the Kelvin sign lower-cases to "k"
      {std::string("\xff") + "rock", MusicCategory::rock},  // a malformed byte is no letter
      {"", MusicCategory::other},
      {"Soundtrack", MusicCategory::other},
  };
  for (const auto& [genre, category] : cases) {
    EXPECT_EQ(music_category_from_genre(genre), category) << genre;
  }
}

}  // namespace
