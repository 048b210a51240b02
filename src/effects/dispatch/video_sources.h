// The editor's video sources as the effect dispatch sees them: the store of opened video
// sources and the live video sessions (the newest frame of each capture id). Both are
// managed states with locks of their own; readers copy what they need and let go at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable.h"
#include "video/live_video/live_video_state.h"
#include "video/video_source/video_source_store.h"

namespace quorvane::effects {

// The store of opened video sources is the managed state `VideoSourceStore`; the dispatch
// and the project commands name it here.
using VideoSourceStore = video::video_source::VideoSourceStore;
using video::video_source::clear_video_source_store;
using video::video_source::managed_video_source_store;

// The live captures live in the managed state `LiveVideoState`; the dispatch reads it.
using LiveVideoState = video::live_video::LiveVideoState;
using LiveVideoEntry = video::live_video::LiveVideoSession;
using LiveVideoTable = video::live_video::LiveVideoSessions;

}  // namespace quorvane::effects
