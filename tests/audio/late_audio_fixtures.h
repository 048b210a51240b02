// Files whose audio is not at the start of the file's own clock, as FFmpeg arguments (the output
// path follows them), each with the time its one click is heard at on that clock: audio that
// starts after the video is preceded by silence, while an audio-only file with odd timestamps
// starts with its first sample.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

struct LateAudioFixture {
  std::string name;
  std::vector<std::string> args;
  double click_secs;
};

inline std::vector<LateAudioFixture> late_audio_fixtures() {
  const std::string click = "aevalsrc='if(between(t,0.25,0.2505),0.9,0)':s=44100:d=1";
  return {
      {"audio-after-video.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=2", "-itsoffset", "0.5", "-f",
        "lavfi", "-i", click, "-c:v", "ffv1", "-c:a", "pcm_s16le"},
       0.75},
      {"audio-only-late-timestamps.mkv",
       {"-f", "lavfi", "-i", click, "-c:a", "pcm_s16le", "-output_ts_offset", "3.3"},
       0.25},
  };
}

}  // namespace quorvane::testing
