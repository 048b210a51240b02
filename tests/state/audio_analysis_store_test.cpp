/*
 * Exercises a store that keeps finished audio analyses and tracks the running ones. A request
 * registers a claim and receives a shared flag as its token, publishes its result with that token,
 * then releases the claim. A newer claim, a cancel or a clear withdraws a claim by setting its
 * flag and removing it, after which publishing yields null. Results sit in a cache of at most
 * four, with a separate queue of keys running from least to most recently used. The tests also
 * look straight into the three separately locked parts (claims, cache and order), poison them one
 * at a time, and let threads race over them.
 */
#include "state/audio_analysis/audio_analysis_store.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::state::audio_analysis {
namespace {

// A result told apart by its duration.
AudioAnalysisResult result_of(double seconds) {
  AudioAnalysisResult result;
  result.durationSecs = seconds;
  return result;
}

// One whole request: claim, publish, release.
SharedAudioAnalysis analyse(AudioAnalysisStore& store, const std::string& key,
                            const std::string& path, double seconds) {
  // The release comes last because publishing needs the claim still in place. The answer is null
  // if the publication was refused.
  auto token = register_audio_analysis_claim(store, key, path);
  auto shared = publish_audio_analysis(store, key, token, result_of(seconds));
  release_audio_analysis_claim(store, key, token);
  return shared;
}

// Returns a copy, front first; the front key is the next to be dropped.
std::deque<std::string> order_of(AudioAnalysisStore& store) {
  return *store.order.lock_ignoring_poison();
}

std::vector<std::string> cached_keys(AudioAnalysisStore& store) {
  std::vector<std::string> keys;
  for (const auto& [key, result] : *store.cache.lock_ignoring_poison()) keys.push_back(key);
  // Sorted so that tests can compare with a fixed list, whatever order the map iterates in.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t claim_count(AudioAnalysisStore& store) {
  return store.in_flight.lock_ignoring_poison()->size();
}

// Marks a part poisoned the way a holder that failed inside does.
template <typename T>
void poison(base::Poisonable<T>& part) {
  // The exception leaves while the guard is held, and the guard's destruction during unwinding
  // marks the part. The catch has to stay outside the guard's scope for this to work.
  try {
    auto held = part.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // A failed ASSERT_TRUE returns from this helper only; the calling test would carry on.
  ASSERT_TRUE(part.is_poisoned());
}

TEST(AudioAnalysisStore, KeepsTheFourMostRecentlyUsed) {
  {
    AudioAnalysisStore store;
    // Five publications into four places: A, the oldest, is gone afterwards.
    for (const char* key : {"A", "B", "C", "D", "E"}) ASSERT_TRUE(analyse(store, key, key, 1));
    EXPECT_EQ(cached_keys(store), (std::vector<std::string>{"B", "C", "D", "E"}));
    EXPECT_EQ(order_of(store), (std::deque<std::string>{"B", "C", "D", "E"}));
    EXPECT_EQ(claim_count(store), 0u);
  }
  {
    // A hit on A before E's publication makes B the least recently used.
    AudioAnalysisStore store;
    for (const char* key : {"A", "B", "C", "D"}) ASSERT_TRUE(analyse(store, key, key, 1));
    // The hit moves A to the back, turning A B C D into B C D A; publishing E then drops B from
    // the front.
    auto hit = lookup_audio_analysis(store, "A");
    ASSERT_TRUE(hit);
    ASSERT_TRUE(analyse(store, "E", "E", 1));
    EXPECT_EQ(cached_keys(store), (std::vector<std::string>{"A", "C", "D", "E"}));
    EXPECT_EQ(order_of(store), (std::deque<std::string>{"C", "D", "A", "E"}));
    EXPECT_FALSE(lookup_audio_analysis(store, "B"));
  }
}

TEST(AudioAnalysisStore, RepublishingAKeyKeepsOneEntryWithTheNewerResultAtTheBack) {
  AudioAnalysisStore store;
  auto first = analyse(store, "A", "/a.wav", 1);
  analyse(store, "B", "/b.wav", 2);
  analyse(store, "A", "/a.wav", 3);
  // The old place of A has to go when the new one is added. A queue of A, B, A would count three
  // entries for two results and could later drop the fresh one.
  EXPECT_EQ(order_of(store), (std::deque<std::string>{"B", "A"}));
  EXPECT_EQ(lookup_audio_analysis(store, "A")->durationSecs, 3);
  // The replaced result lives on with its holder.
  EXPECT_EQ(first->durationSecs, 1);
}

TEST(AudioAnalysisStore, TwoCategoriesOfOnePathGiveTwoEntries) {
  AudioAnalysisStore store;
  analyse(store, "fp|Rock", "/song.wav", 1);
  analyse(store, "fp|Auto", "/song.wav", 2);
  // The category is part of the key, so one path may hold several results. A new claim on the path
  // withdraws running claims but leaves finished results alone.
  EXPECT_EQ(cached_keys(store), (std::vector<std::string>{"fp|Auto", "fp|Rock"}));
  EXPECT_EQ(lookup_audio_analysis(store, "fp|Rock")->durationSecs, 1);
}

TEST(AudioAnalysisStore, ANewClaimWithdrawsClaimsOfTheSameKeyOrPath) {
  AudioAnalysisStore store;
  // Claims collide by path or by key. The fp|Auto claim withdraws rock through the shared path,
  // and the second fp|Jazz claim withdraws same_key through the shared key, although their paths
  // differ.
  auto rock = register_audio_analysis_claim(store, "fp|Rock", "/song.wav");
  auto same_key = register_audio_analysis_claim(store, "fp|Jazz", "/other.wav");
  auto bystander = register_audio_analysis_claim(store, "gp|Auto", "/third.wav");
  // Another category of the same path, then the same key from another path.
  auto newer = register_audio_analysis_claim(store, "fp|Auto", "/song.wav");
  EXPECT_TRUE(rock->load());
  EXPECT_FALSE(same_key->load());
  auto newest = register_audio_analysis_claim(store, "fp|Jazz", "/elsewhere.wav");
  EXPECT_TRUE(same_key->load());
  EXPECT_FALSE(newer->load());
  EXPECT_FALSE(bystander->load());
  // Five were registered and two withdrawn; newer, newest and bystander remain.
  EXPECT_EQ(claim_count(store), 3u);

  // The withdrawn requests reach nothing and leave the newer claims in place.
  EXPECT_FALSE(publish_audio_analysis(store, "fp|Rock", rock, result_of(1)));
  // fp|Jazz does have a claim here, but it belongs to newest: finding the key is not enough, the
  // token has to match too.
  EXPECT_FALSE(publish_audio_analysis(store, "fp|Jazz", same_key, result_of(1)));
  // A release with an outdated token removes nothing, so a withdrawn request can release as usual
  // when it ends without harming its successor.
  release_audio_analysis_claim(store, "fp|Jazz", same_key);
  EXPECT_EQ(claim_count(store), 3u);
  EXPECT_TRUE(cached_keys(store).empty());
  EXPECT_TRUE(order_of(store).empty());

  ASSERT_TRUE(publish_audio_analysis(store, "fp|Jazz", newest, result_of(2)));
  release_audio_analysis_claim(store, "fp|Jazz", newest);
  EXPECT_EQ(claim_count(store), 2u);
  EXPECT_EQ(cached_keys(store), (std::vector<std::string>{"fp|Jazz"}));
}

TEST(AudioAnalysisStore, PublishingNeedsTheVeryTokenOfTheClaimUnset) {
  AudioAnalysisStore store;
  auto token = register_audio_analysis_claim(store, "A", "/a.wav");
  // The same value in another flag is not the claim's token.
  auto look_alike = std::make_shared<std::atomic<bool>>(false);
  // Tokens are compared by identity, not by value: both flags are false, yet only the registered
  // one counts.
  EXPECT_FALSE(publish_audio_analysis(store, "A", look_alike, result_of(1)));
  // The right token under another key is refused as well.
  EXPECT_FALSE(publish_audio_analysis(store, "B", token, result_of(1)));
  release_audio_analysis_claim(store, "A", look_alike);
  EXPECT_EQ(claim_count(store), 1u);
  // A set token gets nothing although its claim is still in place.
  token->store(true);
  // Publishing checks the flag besides the claim, so setting the flag alone is enough to stop a
  // result.
  EXPECT_FALSE(publish_audio_analysis(store, "A", token, result_of(1)));
  EXPECT_TRUE(cached_keys(store).empty());
  // Releasing looks at identity only; a set flag does not keep the claim from being removed.
  release_audio_analysis_claim(store, "A", token);
  EXPECT_EQ(claim_count(store), 0u);
}

TEST(AudioAnalysisStore, CancellingComparesPathsByteForByte) {
  AudioAnalysisStore store;
  auto rock = register_audio_analysis_claim(store, "fp|Rock", "/Music/Song.wav");
  auto other = register_audio_analysis_claim(store, "gp|Auto", "/Music/Other.wav");
  // Near misses by case, backslash, doubled slash, dot segment, missing root, trailing slash and
  // empty text. Nothing is normalised, so a cancel must pass exactly the string the claim was
  // registered with.
  for (const char* near : {"/music/song.wav", "/MUSIC/SONG.WAV", "\\Music\\Song.wav",
                           "/Music\\Song.wav", "/Music//Song.wav", "/Music/./Song.wav",
                           "Music/Song.wav", "/Music/Song.wav/", ""}) {
    cancel_audio_analyses_of_path(store, near);
    EXPECT_FALSE(rock->load()) << near;
  }
  EXPECT_EQ(claim_count(store), 2u);
  cancel_audio_analyses_of_path(store, "/Music/Song.wav");
  EXPECT_TRUE(rock->load());
  EXPECT_FALSE(other->load());
  EXPECT_EQ(claim_count(store), 1u);
  // The request still holds its token, but a result that arrives after the cancel is refused.
  EXPECT_FALSE(publish_audio_analysis(store, "fp|Rock", rock, result_of(1)));
}

TEST(AudioAnalysisStore, CancellingAPathStopsEachOfItsAnalyses) {
  AudioAnalysisStore store;
  // Two claims of one path can stand side by side only when registration was passed over,
  // so put them in place directly.
  auto rock = std::make_shared<std::atomic<bool>>(false);
  auto jazz = std::make_shared<std::atomic<bool>>(false);
  // The map is keyed by cache key, and each claim holds its path and then its token.
  store.in_flight.lock_ignoring_poison()->insert({"fp|Rock", {"/song.wav", rock}});
  store.in_flight.lock_ignoring_poison()->insert({"fp|Jazz", {"/song.wav", jazz}});
  cancel_audio_analyses_of_path(store, "/song.wav");
  // The cancel has to go on after its first match; stopping there would leave one of the two flags
  // unset.
  EXPECT_TRUE(rock->load());
  EXPECT_TRUE(jazz->load());
  EXPECT_EQ(claim_count(store), 0u);
}

TEST(AudioAnalysisStore, ClearingWithdrawsEveryClaimAndForgetsEveryResult) {
  AudioAnalysisStore store;
  clear_audio_analysis_store(store);  // an empty store stays empty
  EXPECT_EQ(claim_count(store), 0u);
  auto kept = analyse(store, "A", "/a.wav", 1);
  analyse(store, "B", "/b.wav", 2);
  auto running = register_audio_analysis_claim(store, "C", "/c.wav");
  clear_audio_analysis_store(store);
  // Removing the claim alone would not tell the running analysis anything; the flag is what it can
  // see.
  EXPECT_TRUE(running->load());
  EXPECT_EQ(claim_count(store), 0u);
  EXPECT_TRUE(cached_keys(store).empty());
  EXPECT_TRUE(order_of(store).empty());
  // A result begun before the clear cannot slip into the emptied cache afterwards.
  EXPECT_FALSE(publish_audio_analysis(store, "C", running, result_of(3)));
  // Clearing drops the store's share of a result, not that of a caller who still holds it.
  EXPECT_EQ(kept->durationSecs, 1);
  // The next request for the file analyses afresh.
  EXPECT_FALSE(lookup_audio_analysis(store, "A"));
  ASSERT_TRUE(analyse(store, "A", "/a.wav", 4));
  EXPECT_EQ(lookup_audio_analysis(store, "A")->durationSecs, 4);
}

// A poisoned part is passed over; every other part still does its work.
TEST(AudioAnalysisStore, PoisonedPartsArePassedOver) {
  enum class Part { claims, cache, order };
  struct Case {
    Part poisoned;
    bool published;        // the request gets its result back
    bool cached;           // and the cache holds it
    bool earlier_hit;      // a result cached before the poisoning is still found
  };
  // With the claims poisoned, publishing cannot confirm its token and returns null. With the cache
  // poisoned, the caller gets its result but no lookup finds one. With the order poisoned, the new
  // result is returned but not cached, since a key without a place in the queue could never be
  // aged out; the earlier one is still found.
  for (const Case c : {Case{Part::claims, false, false, true},
                       Case{Part::cache, true, false, false},
                       Case{Part::order, true, false, true}}) {
    // A failure message shows the case as a number: 0 claims, 1 cache, 2 order.
    SCOPED_TRACE(static_cast<int>(c.poisoned));
    AudioAnalysisStore store;
    ASSERT_TRUE(analyse(store, "early", "/early.wav", 1));
    // Registered before the poisoning, so that the clear further down has a claim to reach or to
    // miss.
    auto withdrawn = register_audio_analysis_claim(store, "old", "/old.wav");
    switch (c.poisoned) {
      case Part::claims: poison(store.in_flight); break;
      case Part::cache: poison(store.cache); break;
      case Part::order: poison(store.order); break;
    }
    auto token = register_audio_analysis_claim(store, "new", "/new.wav");
    // Registration hands out a usable, unset token even when it cannot record the claim.
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->load());
    auto shared = publish_audio_analysis(store, "new", token, result_of(2));
    EXPECT_EQ(shared != nullptr, c.published);
    if (shared) {
      EXPECT_EQ(shared->durationSecs, 2);
    }
    EXPECT_EQ(lookup_audio_analysis(store, "new") != nullptr, c.cached);
    EXPECT_EQ(lookup_audio_analysis(store, "early") != nullptr, c.earlier_hit);
    release_audio_analysis_claim(store, "new", token);

    clear_audio_analysis_store(store);
    // The clear skips a poisoned part and still empties the others. A poisoned claim table leaves
    // the old flag unset, while a poisoned cache or order keeps its "early" entry.
    EXPECT_EQ(withdrawn->load(), c.poisoned != Part::claims);
    EXPECT_EQ(store.cache.lock_ignoring_poison()->empty(), c.poisoned != Part::cache);
    EXPECT_EQ(store.order.lock_ignoring_poison()->empty(), c.poisoned != Part::order);
    if (c.poisoned != Part::claims) {
      EXPECT_EQ(claim_count(store), 0u);
    }
    cancel_audio_analyses_of_path(store, "/old.wav");  // no failure on any part
  }
}

// Requests racing with cancels and clears: nothing reaches the cache without its publisher
// getting it back, and the cache and its order stay one set of at most four keys.
TEST(AudioAnalysisStore, WithdrawalsRacingWithPublicationsKeepTheStoreConsistent) {
  AudioAnalysisStore store;
  std::mutex published_mutex;
  std::set<double> published;
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // Four threads share three paths but no key, so they withdraw each other's claims as well.
        // The 12 keys also exceed the four places, which forces evictions.
        const std::string path = "/file" + std::to_string(i % 3) + ".wav";
        const std::string key = path + "|" + std::to_string(t);
        // Unique per publication, as i stays below 1000: thread 2 at round 5 gives 2005. A cached
        // result can thus be traced to the call that published it.
        const double marker = t * 1000 + i;
        auto token = register_audio_analysis_claim(store, key, path);
        // Null means the claim was withdrawn in between, which is expected here; only results
        // handed back are noted.
        if (auto shared = publish_audio_analysis(store, key, token, result_of(marker))) {
          std::lock_guard lock(published_mutex);
          published.insert(shared->durationSecs);
        }
        // Run for its side effect, the reordering of keys while other threads publish and clear.
        lookup_audio_analysis(store, key);
        release_audio_analysis_claim(store, key, token);
      }
      running.fetch_sub(1);
    });
  }
  // Withdraws for as long as any worker runs: every seventh round clears the store, the others
  // cancel one of the three paths.
  for (int i = 0; running.load() > 0; ++i) {
    if (i % 7 == 0) {
      clear_audio_analysis_store(store);
    } else {
      cancel_audio_analyses_of_path(store, "/file" + std::to_string(i % 3) + ".wav");
    }
  }
  // From here on, published is read without its mutex, which is correct only once all the workers
  // have ended.
  for (auto& thread : threads) thread.join();

  // The running claims first: the store takes its locks in that order.
  EXPECT_EQ(claim_count(store), 0u);
  // Both locks are held to the end, so the sizes and keys compared belong to one state.
  auto cache = store.cache.lock_ignoring_poison();
  auto order = store.order.lock_ignoring_poison();
  EXPECT_LE(cache->size(), kCachedAudioAnalyses);
  EXPECT_EQ(order->size(), cache->size());
  for (const auto& key : *order) EXPECT_EQ(cache->count(key), 1u) << key;
  for (const auto& [key, result] : *cache) EXPECT_EQ(published.count(result->durationSecs), 1u);
}

TEST(AudioAnalysisStore, OneStorePerProcess) {
  EXPECT_EQ(managed_audio_analysis_store(), managed_audio_analysis_store());
  // Two null pointers would also pass the comparison above.
  EXPECT_NE(managed_audio_analysis_store(), nullptr);
}

}  // namespace
}  // namespace quorvane::state::audio_analysis
