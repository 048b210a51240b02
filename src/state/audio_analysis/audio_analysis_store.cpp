/*
 * Caches finished analyses and decides which running job may publish. A job registers a claim,
 * publishes with the same key and token, then releases the claim. Tokens are set and checked for
 * publication under the in_flight lock, so a withdrawal falls either wholly before a publication
 * or wholly after it.
 */
#include "state/audio_analysis/audio_analysis_store.h"

#include <algorithm>
#include <utility>

namespace quorvane::state::audio_analysis {
namespace {

void withdraw(const AudioAnalysisClaim& claim) {
  if (claim.cancelled) claim.cancelled->store(true);
}

// Moves `key` to the back of the recency order, removing its first occurrence.
void mark_most_recent(std::deque<std::string>& order, const std::string& key) {
  if (auto it = std::find(order.begin(), order.end(), key); it != order.end()) order.erase(it);
  order.push_back(key);
}

}  // namespace

std::shared_ptr<AudioAnalysisStore> managed_audio_analysis_store() {
  static const auto store = std::make_shared<AudioAnalysisStore>();
  return store;
}

AnalysisCancelToken register_audio_analysis_claim(AudioAnalysisStore& store, const std::string& key,
                                                  const std::string& path) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  auto claims = store.in_flight.lock();
  if (!claims) return token;
  // An entry survives only if both its key and its path differ. With claims A and B on song.wav
  // and C on other.wav, registering C for song.wav withdraws all three before the new C goes in.
  std::erase_if(**claims, [&](auto& entry) {
    if (entry.first != key && entry.second.path != path) return false;
    withdraw(entry.second);
    return true;
  });
  (*claims)->insert_or_assign(key, AudioAnalysisClaim{path, token});
  return token;
}

SharedAudioAnalysis lookup_audio_analysis(AudioAnalysisStore& store, const std::string& key) {
  auto cache = store.cache.lock();
  if (!cache) return nullptr;
  auto found = (*cache)->find(key);
  if (found == (*cache)->end()) return nullptr;
  // The copied pointer keeps the result alive after an eviction. The cache lock stays held during
  // the refresh, so the key cannot be evicted in between and then put back into the order.
  SharedAudioAnalysis result = found->second;
  if (auto order = store.order.lock()) mark_most_recent(**order, key);
  return result;
}

SharedAudioAnalysis publish_audio_analysis(AudioAnalysisStore& store, const std::string& key,
                                           const AnalysisCancelToken& token,
                                           AudioAnalysisResult&& result) {
  auto claims = store.in_flight.lock();
  if (!claims || !token || token->load()) return nullptr;
  auto claim = (*claims)->find(key);
  // A newer request for the same key has its own token, so the older job cannot publish over it.
  if (claim == (*claims)->end() || claim->second.cancelled != token) return nullptr;
  SharedAudioAnalysis shared = std::make_shared<const AudioAnalysisResult>(std::move(result));
  auto cache = store.cache.lock();
  if (!cache) return shared;
  auto order = store.order.lock();
  if (!order) return shared;
  (**cache)[key] = shared;
  mark_most_recent(**order, key);
  // With a, b, c, d cached, publishing e makes five, so a at the front goes; publishing b again
  // keeps four and evicts nothing.
  while ((*cache)->size() > kCachedAudioAnalyses && !(*order)->empty()) {
    (*cache)->erase((*order)->front());
    (*order)->pop_front();
  }
  return shared;
}

void release_audio_analysis_claim(AudioAnalysisStore& store, const std::string& key,
                                  const AnalysisCancelToken& token) {
  auto claims = store.in_flight.lock();
  if (!claims) return;
  // A job whose claim was replaced finds the newer token here and leaves that claim alone.
  if (auto claim = (*claims)->find(key);
      claim != (*claims)->end() && claim->second.cancelled == token) {
    (*claims)->erase(claim);
  }
}

// Results already cached for this path stay; only claims are withdrawn.
void cancel_audio_analyses_of_path(AudioAnalysisStore& store, const std::string& path) {
  auto claims = store.in_flight.lock();
  if (!claims) return;
  std::erase_if(**claims, [&](auto& entry) {
    if (entry.second.path != path) return false;
    withdraw(entry.second);
    return true;
  });
}

void clear_audio_analysis_store(AudioAnalysisStore& store) {
  if (auto claims = store.in_flight.lock()) {
    for (auto& [key, claim] : **claims) withdraw(claim);
    (*claims)->clear();
  }
  // The results and their order go together: a publication of a claim made after the
  // withdrawal above could otherwise come in between them, leaving a result that no order
  // entry names and that eviction would then never reach.
  auto cache = store.cache.lock();
  auto order = store.order.lock();
  if (cache) (*cache)->clear();
  if (order) (*order)->clear();
}

}  // namespace quorvane::state::audio_analysis
