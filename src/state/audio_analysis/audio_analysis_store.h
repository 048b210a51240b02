#pragma once
// The finished offline audio analyses of this process and the claims of the running ones.
//
// `cache` holds at most four shared results, `order` their keys from least to most
// recently used, `in_flight` one claim per running analysis: its source path and the cancel
// token it shares with its job. A newer request for the same key or path, a cancel of the
// path or a clear sets the token and removes the claim; only the holder of a claim may
// publish under its key. Keys and paths compare byte for byte, tokens by identity. Each
// member has its own lock; a poisoned one is never reported: the work that needs it is
// passed over (a publication then answers its result uncached, or nothing when the claims
// are poisoned). Nested locking is only in_flight -> cache -> order and cache -> order.

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "audio/analysis/analysis_result.h"
#include "base/poisonable.h"

namespace quorvane::state::audio_analysis {

using quorvane::audio::analysis::AudioAnalysisResult;
using SharedAudioAnalysis = std::shared_ptr<const AudioAnalysisResult>;
// Set once, never cleared; a new request always makes a new one.
using AnalysisCancelToken = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::size_t kCachedAudioAnalyses = 4;

struct AudioAnalysisClaim {
  std::string path;
  AnalysisCancelToken cancelled;
};

struct AudioAnalysisStore {
  base::Poisonable<std::unordered_map<std::string, SharedAudioAnalysis>> cache;
  base::Poisonable<std::deque<std::string>> order;
  base::Poisonable<std::unordered_map<std::string, AudioAnalysisClaim>> in_flight;
};

// The process's one store, shared by the analysis commands.
std::shared_ptr<AudioAnalysisStore> managed_audio_analysis_store();

// Claims `key` for a new request of `path` and returns its fresh token. Every claim of the
// same key or the same path is withdrawn first (its token set). With the claims poisoned
// nothing is registered; the token is still returned, and publishing with it gives nothing.
AnalysisCancelToken register_audio_analysis_claim(AudioAnalysisStore& store, const std::string& key,
                                                  const std::string& path);

// The cached result of `key`, which becomes the most recently used; null on a miss (also
// when the cache is poisoned; a poisoned order only skips the refresh).
SharedAudioAnalysis lookup_audio_analysis(AudioAnalysisStore& store, const std::string& key);

// Caches `result` under `key` when `token` still holds the key's claim and is not set,
// evicting the least recently used results beyond four, and returns it shared; null when
// the claim was withdrawn. The claim stays until it is released.
SharedAudioAnalysis publish_audio_analysis(AudioAnalysisStore& store, const std::string& key,
                                           const AnalysisCancelToken& token,
                                           AudioAnalysisResult&& result);

// Removes the claim of `key` only while it holds this very token.
void release_audio_analysis_claim(AudioAnalysisStore& store, const std::string& key,
                                  const AnalysisCancelToken& token);

// Withdraws every claim whose path equals `path` byte for byte (all its categories).
void cancel_audio_analyses_of_path(AudioAnalysisStore& store, const std::string& path);

// Withdraws every claim, then forgets every cached result and the recency order, both under
// their two locks at once (a poisoned part is left as it is; results still held elsewhere
// live on).
void clear_audio_analysis_store(AudioAnalysisStore& store);

}  // namespace quorvane::state::audio_analysis
