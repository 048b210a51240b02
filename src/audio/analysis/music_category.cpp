/*
 * Chooses a music category by searching a lower-cased genre text for a fixed table of words. The
 * search walks the table from top to bottom and stops at the first hit, so the table's order is
 * the priority between categories. No state is kept between calls.
 */
#include "audio/analysis/music_category.h"

#include <string>
#include <string_view>

#include "base/unicode_text.h"

namespace quorvane::audio::analysis {

using effects::MusicCategory;

namespace {

// Words must be written in lower case, because the genre is lower-cased before the search and an
// entry with a capital could never match.
struct GenreWord {
  std::string_view word;
  MusicCategory category;
};

// The rules' words, rule after rule. The first word found decides, so a text holding words
// of several rules takes the earlier rule ("dubstep" is electronic before the "dub" of
// reggae).
constexpr GenreWord kGenreWords[] = {
    {"electro", MusicCategory::electronic},
    {"dance", MusicCategory::electronic},
    {"techno", MusicCategory::electronic},
    {"house", MusicCategory::electronic},
    {"trance", MusicCategory::electronic},
    {"disco", MusicCategory::electronic},
    {"drum and bass", MusicCategory::electronic},
    {"drum & bass", MusicCategory::electronic},
    {"dubstep", MusicCategory::electronic},
    {"ambient", MusicCategory::electronic},
    {"edm", MusicCategory::electronic},
    {"hip hop", MusicCategory::hip_hop},
    {"hip-hop", MusicCategory::hip_hop},
    {"hiphop", MusicCategory::hip_hop},
    {"rap", MusicCategory::hip_hop},
    {"trap", MusicCategory::hip_hop},
    {"metal", MusicCategory::metal},
    {"jazz", MusicCategory::jazz},
    {"classical", MusicCategory::classical},
    {"orchestral", MusicCategory::classical},
    {"country", MusicCategory::country},
    {"folk", MusicCategory::country},
    {"blues", MusicCategory::blues},
    {"reggae", MusicCategory::reggae},
    {"dub", MusicCategory::reggae},
    {"rock", MusicCategory::rock},
    {"punk", MusicCategory::rock},
    {"pop", MusicCategory::pop},
    {"r&b", MusicCategory::pop},
    {"soul", MusicCategory::pop},
};

}  // namespace

// "Folk Metal" contains both "folk" and "metal" and gives metal, whose row comes first. An empty
// text contains no word and ends as `other`.
MusicCategory music_category_from_genre(std::string_view genre) {
  std::u32string lowered;
  for (char32_t c : base::decode_utf8_lossy(genre)) lowered += base::to_lower_full(c);
  const std::string text = base::encode_utf8(lowered);
  for (const GenreWord& w : kGenreWords) {
    if (text.find(w.word) != std::string::npos) return w.category;
  }
  return MusicCategory::other;
}

}  // namespace quorvane::audio::analysis
