// The music category of a free-text genre tag (as ffprobe reports it, "Drum & Bass",
// "Hip-Hop/Rap"), used when the analysis is asked to choose the category itself.
#pragma once

#include <string_view>

#include "effects/shared/enumerations.h"

namespace quorvane::audio::analysis {

// The text is lower-cased with full Unicode case mapping; the first rule one of whose words
// occurs anywhere in it (a plain substring, no word boundaries) gives the category, in this
// order: electronic, hipHop, metal, jazz, classical, country, blues, reggae, rock, pop.
// `other` when no rule matches; never `auto`. Malformed UTF-8 reads as U+FFFD.
effects::MusicCategory music_category_from_genre(std::string_view genre);

}  // namespace quorvane::audio::analysis
