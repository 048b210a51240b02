/*
 * Serialises an analysis result to JSON text through its record description.
 */
#include "audio/analysis/analysis_result.h"

namespace quorvane::audio::analysis {

std::string audio_analysis_result_json(const AudioAnalysisResult& result) {
  return qj::to_text(result);
}

}  // namespace quorvane::audio::analysis
