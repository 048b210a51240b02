// The timeline audio ledgers: single-flight decoding of sources with its limits, the
// playback-source leases with their ids, binding, retirement and draining, and the pruning
// of the authored clip folder, on real folders (sparse files for the sizes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/timeline_playback/cache_prune.h"
#include "audio/timeline_playback/preparation_state.h"
#include "support/temp_dir.h"

namespace quorvane::audio::timeline_playback {
namespace {

namespace fs = std::filesystem;
// Decimal megabytes, while the budget in the first test's name is in gibibytes: 2 GiB is
// 2,147,483,648 bytes, so 2,100 of these units still fit and 2,200 do not.
constexpr std::uint64_t kMB = 1000 * 1000;

// A sparse file of `size` bytes whose last write lies `age` seconds back.
fs::path make_file(const fs::path& path, std::uint64_t size, int age) {
  // The temporary stream is closed at the end of this statement, so its single byte is on file
  // before the resize. With a size of 1 the resize changes nothing; larger sizes add a hole that
  // takes no real disk space.
  std::ofstream(path).put('\0');
  fs::resize_file(path, size);
  // Must come last: writing and resizing both renew the modification time, and the prune tests
  // depend on the exact order of ages.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  return path;
}

// Returns a set because a directory is iterated in no particular order; the comparisons then need
// only the names. Subfolders are not entered.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// ---- pruning ----

TEST(AudioCachePrune, KeepsTheThreeNewestUnreferencedFilesWithinTwoGibibytes) {
  testing::TempDir dir;
  // Five unreferenced clips of 100 MB (a newest, e oldest) beside 1 GB of live files.
  for (int i = 0; i < 5; ++i) make_file(dir / (std::string(1, char('a' + i)) + ".wav"), 100 * kMB, 10 + i);
  const auto live1 = make_file(dir / "live1.wav", 600 * kMB, 100);
  const auto live2 = make_file(dir / "live2.wav", 400 * kMB, 100);
  // With all five clips the folder holds 1.5 GB, below the budget, so d and e go through the limit
  // of three alone. The live files are older than every clip, yet they stay because they are
  // listed, and they use up none of the three places.
  prune_audio_cache_dir(dir.path(), {live1, live2});
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"a.wav", "b.wav", "c.wav", "live1.wav", "live2.wav"}));
}

TEST(AudioCachePrune, LiveFilesAboveTheBudgetLeaveNoUnreferencedWav) {
  testing::TempDir dir;
  // 2,200,000,000 bytes is more than 2 GiB on its own. The listed file is never given up to meet
  // the budget; instead there is no room for anything else, and even the one-byte files written
  // seconds ago are removed.
  const auto live = make_file(dir / "live.wav", 2200 * kMB, 100);
  make_file(dir / "recent.wav", 1, 1);
  make_file(dir / "older.wav", 1, 2);
  prune_audio_cache_dir(dir.path(), {live});
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"live.wav"}));
}

// Walks the clips from newest to oldest with a running total that starts at the live 1,000 MB:
// newest makes 2,000 and stays, big would make 2,200 and goes, small makes 2,100 and stays. A clip
// dropped for its size still uses one of the three places: fourth.wav is one byte and would fit,
// but it goes as the fourth in age although only two clips were kept before it.
TEST(AudioCachePrune, TheBudgetCountsTheKeptFilesToo) {
  testing::TempDir dir;
  const auto live = make_file(dir / "live.wav", 1000 * kMB, 100);
  make_file(dir / "newest.wav", 1000 * kMB, 1);
  make_file(dir / "big.wav", 200 * kMB, 2);    // 2.2 GB with the two above: goes
  make_file(dir / "small.wav", 100 * kMB, 3);  // fits again: stays (third newest)
  make_file(dir / "fourth.wav", 1, 4);
  prune_audio_cache_dir(dir.path(), {live});
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"live.wav", "newest.wav", "small.wav"}));
}

TEST(AudioCachePrune, FilesInProgressOtherExtensionsAndMissingFoldersAreLeftAlone) {
  testing::TempDir dir;
  // Only names with the lower-case extension ".wav" are candidates, and the ".tmp.wav" ending of a
  // file still being written is an exception to that. "wav" has no extension at all, and
  // "clip.wav.part" ends in another one.
  const std::vector<std::string> kept = {"key.123.456.tmp.wav", "upper.WAV", "notes.txt",
                                         "wav", "clip.wav.part"};
  // Ages from 1,000 seconds make these the oldest files in the folder, so if one of them were
  // treated as a candidate it would be the first to go.
  for (std::size_t i = 0; i < kept.size(); ++i) make_file(dir / kept[i], 1, 1000 + int(i));
  // The fourth ordinary clip proves that the prune did run: 3.wav is removed, and the three places
  // went to 0, 1 and 2 without the other files counting.
  for (int i = 0; i < 4; ++i) make_file(dir / (std::to_string(i) + ".wav"), 1, i + 1);
  prune_audio_cache_dir(dir.path(), {});
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"0.wav", "1.wav", "2.wav"});
  EXPECT_EQ(names_in(dir.path()), expected);
  prune_audio_cache_dir(dir / "missing", {});  // nothing to do, nothing thrown
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Another editor sharing the cache holds the files it still uses: those stay, whatever their
// age; released, they go with the next prune as any other.
TEST(AudioCachePrune, FilesHeldByAnotherEditorStay) {
  testing::TempDir dir;
  for (int i = 0; i < 5; ++i) make_file(dir / (std::to_string(i) + ".wav"), 1, i + 1);
  const auto old = make_file(dir / "theirs-old.wav", 1, 100);
  const auto older = make_file(dir / "theirs-older.wav", 1, 200);
  {
    // The holds last as long as these two descriptors, to the end of this block. The live set
    // passed below is empty, so nothing but the holds can explain why the two oldest files
    // survive.
    base::UniqueFd held_old = hold_audio_cache_file(old);
    base::UniqueFd held_older = hold_audio_cache_file(older);
    ASSERT_TRUE(held_old && held_older);
    prune_audio_cache_dir(dir.path(), {});
    // Held files take no place from the others: three ordinary clips remain beside them, and only
    // 3.wav and 4.wav go.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"0.wav", "1.wav", "2.wav",
                                                           "theirs-old.wav", "theirs-older.wav"}));
  }
  prune_audio_cache_dir(dir.path(), {});
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"0.wav", "1.wav", "2.wav"}));
  // A file that does not exist gives a descriptor that tests false, so a caller has to check the
  // result before relying on the hold.
  EXPECT_FALSE(hold_audio_cache_file(dir / "missing.wav"));
}

// ---- leases ----

TEST(TimelineAudioLeases, IdsAreTheInstanceKeyAndAnOrdinalNeverIssuedTwice) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  const auto key = state.instance_key();
  // The key has the form of a random UUID, version 4, in lower case: the third group starts with 4
  // and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(key, TimelineAudioPreparationState().instance_key());
  const auto first = reserve_timeline_audio_lease(state);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, key + ":1");
  EXPECT_TRUE(retire_timeline_audio_lease(state, *first, dir.path()));
  // The ordinal counts issues, not living leases. Were 1 given out again after the retirement, a
  // late call that still carries the old id would act on the new lease.
  EXPECT_EQ(reserve_timeline_audio_lease(state).value(), key + ":2");
}

TEST(TimelineAudioLeases, TwentyFourLeasesAreTheLimitAndARetirementFreesOne) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) ids.push_back(reserve_timeline_audio_lease(state).value());
  EXPECT_EQ(reserve_timeline_audio_lease(state).error(), "Too many active audio playback preparations");
  EXPECT_EQ(state.lease_count(), 24U);
  EXPECT_TRUE(retire_timeline_audio_lease(state, ids[3], dir.path()));
  // Ordinal 25 shows two things: the refused reservation used up no number, and the place freed by
  // retiring ordinal 4 (ids[3]) is filled under a new number.
  EXPECT_EQ(reserve_timeline_audio_lease(state).value(), state.instance_key() + ":25");
}

TEST(TimelineAudioLeases, TheLastOrdinalIsIssuedOnceAndThenTheCounterIsExhausted) {
  testing::TempDir dir;
  // The argument is the last ordinal already issued, so starting one below the maximum leaves
  // exactly one number to give out, without reserving 2^64 leases.
  TimelineAudioPreparationState state(std::numeric_limits<std::uint64_t>::max() - 1);
  const auto last = reserve_timeline_audio_lease(state);
  EXPECT_EQ(last.value(), state.instance_key() + ":18446744073709551615");
  // The counter stops at its maximum instead of wrapping to 0, which would lead back to ids
  // already used. The refusal adds no lease, so the count below stays at 1.
  EXPECT_EQ(reserve_timeline_audio_lease(state).error(), "Audio preparation lease ordinal exhausted");
  EXPECT_EQ(state.lease_count(), 1U);
  // This number is 2^64, one more than 64 bits can hold. It has to be refused as unreadable; a
  // parser that wrapped or clamped it would end up at another ordinal.
  EXPECT_FALSE(retire_timeline_audio_lease(state, state.instance_key() + ":18446744073709551616",
                                           dir.path()));
  EXPECT_TRUE(retire_timeline_audio_lease(state, *last, dir.path()));
}

TEST(TimelineAudioLeases, ALeaseBindsOnceAndARetiredOrUnknownOneNever) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  const auto id = reserve_timeline_audio_lease(state).value();
  const auto bound = bind_timeline_audio_lease(state, id, dir / "authored-1.wav");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->lease_id, id);
  EXPECT_EQ(bound->cache_path, dir / "authored-1.wav");
  EXPECT_TRUE(bound->active->load());
  // A binding cannot be moved to another path while its lease lives. The ledger therefore protects
  // one file for each bound lease.
  EXPECT_EQ(bind_timeline_audio_lease(state, id, dir / "other.wav").error(),
            "Audio preparation lease is already bound");
  // An ordinal that was never issued gets the same answer as a retired one, so a caller cannot
  // tell the two apart by the text.
  EXPECT_EQ(bind_timeline_audio_lease(state, state.instance_key() + ":9", dir / "x.wav").error(),
            "Audio source preparation lease retired");
  EXPECT_TRUE(retire_timeline_audio_lease(state, id, dir.path()));
  // The binding shares its flag with the ledger. A copy handed out earlier, perhaps to another
  // thread, sees the retirement through that flag without asking the ledger again.
  EXPECT_FALSE(bound->active->load());
  EXPECT_EQ(bind_timeline_audio_lease(state, id, dir / "authored-1.wav").error(),
            "Audio source preparation lease retired");

  // Ordinals 2 and 3 follow, one bound and one merely reserved, because draining has to end both
  // kinds: the first by clearing its flag, the second by refusing a later bind.
  const auto drained = reserve_timeline_audio_lease(state).value();
  const auto drained_binding = bind_timeline_audio_lease(state, drained, dir / "d.wav").value();
  const auto reserved = reserve_timeline_audio_lease(state).value();
  state.drain_leases();
  EXPECT_EQ(state.lease_count(), 0U);
  EXPECT_FALSE(drained_binding.active->load());
  EXPECT_EQ(bind_timeline_audio_lease(state, reserved, dir / "r.wav").error(),
            "Audio source preparation lease retired");
  // Drained ids stay used and still read as issued.
  EXPECT_EQ(reserve_timeline_audio_lease(state).value(), state.instance_key() + ":4");
  EXPECT_TRUE(retire_timeline_audio_lease(state, drained, dir.path()));
}

TEST(TimelineAudioLeases, RetirementAcceptsOnlyCanonicalIdsOfThisLedgerAndOnlyThenPrunes) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  const auto key = state.instance_key();
  const auto first = reserve_timeline_audio_lease(state).value();
  const auto second = reserve_timeline_audio_lease(state).value();
  const auto kept = dir / "bound.wav";
  // The bind comes before the file exists, so binding needs only a path. Retiring the first lease
  // later must then spare bound.wav, although at 100 seconds it is older than every clip.
  ASSERT_TRUE(bind_timeline_audio_lease(state, second, kept).has_value());
  make_file(kept, 1, 100);
  // Five clips are two more than a prune keeps, so a prune that ran when it should not would show
  // as missing files.
  const auto fill_folder = [&] {
    for (int i = 0; i < 5; ++i) make_file(dir / ("clip" + std::to_string(i) + ".wav"), 1, i + 1);
  };
  fill_folder();
  // Ordinals 1 and 2 are issued at this point. The forms with a leading zero, a plus sign or a
  // trailing space would pass for 1 with a lenient number parser; they are refused so that a lease
  // has a single spelling.
  const std::vector<std::string> refused = {
      TimelineAudioPreparationState().instance_key() + ":1",  // another instance key
      key + ":0",
      key + ":3",  // above the last ordinal
      key + ":01",
      key + ":+1",
      key + ":-1",
      key + ":",
      key + ":1 ",
      key,  // no colon
      "",
      ":1",
      key + ":1:1",
  };
  for (const auto& id : refused) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(retire_timeline_audio_lease(state, id, dir.path()));
  }
  EXPECT_EQ(state.lease_count(), 2U);
  EXPECT_EQ(names_in(dir.path()).size(), 6U);  // nothing pruned

  // This lease was never bound, yet its retirement prunes too: clip3 and clip4 go, while the
  // living second lease protects bound.wav.
  EXPECT_TRUE(retire_timeline_audio_lease(state, first, dir.path()));
  EXPECT_EQ(state.lease_count(), 1U);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bound.wav", "clip0.wav", "clip1.wav",
                                                         "clip2.wav"}));
  // Again: nothing left to remove, yet the folder is pruned once more.
  make_file(dir / "clip9.wav", 1, 50);
  // True means that the id was issued by this ledger, not that a lease was removed. At 50 seconds
  // clip9 is older than the three remaining clips, so it is the fourth and goes.
  EXPECT_TRUE(retire_timeline_audio_lease(state, first, dir.path()));
  EXPECT_FALSE(fs::exists(dir / "clip9.wav"));
  EXPECT_EQ(state.lease_count(), 1U);
  // Once its lease is gone the bound file is an ordinary unreferenced clip.
  EXPECT_TRUE(retire_timeline_audio_lease(state, second, dir.path()));
  // At 100 seconds it ranks behind clip0, clip1 and clip2, so it falls to the limit of three as
  // soon as the lease no longer protects it.
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TimelineAudioLeases, PruningKeepsBoundFilesOnly) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  const auto bound_id = reserve_timeline_audio_lease(state).value();
  reserve_timeline_audio_lease(state).value();  // reserved, unbound: protects nothing
  const auto bound = make_file(dir / "old-bound.wav", 1, 500);
  ASSERT_TRUE(bind_timeline_audio_lease(state, bound_id, bound).has_value());
  for (int i = 0; i < 4; ++i) make_file(dir / ("c" + std::to_string(i) + ".wav"), 1, i + 1);
  prune_timeline_audio_cache(state, dir.path());
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"old-bound.wav", "c0.wav", "c1.wav", "c2.wav"}));
  // After the drain the same file competes by age. At 500 seconds it is the oldest of four, so the
  // next prune removes it.
  state.drain_leases();
  prune_timeline_audio_cache(state, dir.path());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"c0.wav", "c1.wav", "c2.wav"}));
}

// Another editor sharing the authored folder knows nothing of this editor's leases: the file a
// lease installed (or found installed) is held while the lease lives, so that editor's prune
// spares it; once the lease is retired the file goes as any other.
TEST(TimelineAudioLeases, AnInstalledBoundFileIsHeldAgainstAnotherEditorsPrune) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  const auto installed_id = reserve_timeline_audio_lease(state).value();
  const auto cached_id = reserve_timeline_audio_lease(state).value();
  const auto installed = dir / "installed.wav";
  const auto cached = make_file(dir / "cached.wav", 1, 400);
  // One path is bound before its file exists and the other is found in place, the two ways in
  // which a lease comes to a finished clip.
  const auto to_install = bind_timeline_audio_lease(state, installed_id, installed).value();
  const auto found = bind_timeline_audio_lease(state, cached_id, cached).value();
  // The callback creates the file inside the call, and the hold is taken on what it installed. The
  // overload without a callback, used next, only holds the file already there. Ages of 500 and 400
  // seconds put both behind all the clips.
  ASSERT_TRUE(state.while_current(to_install, installed, [&] { make_file(installed, 1, 500); }));
  ASSERT_TRUE(state.while_current(found, cached));
  for (int i = 0; i < 4; ++i) make_file(dir / ("c" + std::to_string(i) + ".wav"), 1, i + 1);
  prune_audio_cache_dir(dir.path(), {});  // the other editor's prune
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"installed.wav", "cached.wav", "c0.wav", "c1.wav", "c2.wav"}));
  ASSERT_TRUE(retire_timeline_audio_lease(state, installed_id, dir.path()));
  // One lease ends by retirement and the other by draining. The last prune, again with an empty
  // live set, shows that neither way leaves a hold behind.
  state.drain_leases();
  prune_audio_cache_dir(dir.path(), {});
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"c0.wav", "c1.wav", "c2.wav"}));
}

TEST(TimelineAudioLeases, ALeaseIsCurrentWhileBoundToThePathWithItsOwnActiveFlag) {
  testing::TempDir dir;
  TimelineAudioPreparationState state;
  const auto id = reserve_timeline_audio_lease(state).value();
  const auto path = dir / "authored-x.wav";
  const auto bound = bind_timeline_audio_lease(state, id, path).value();
  int installs = 0;
  // Counts the runs of the callback. The total stays at 2 through every refusal, so a lease that
  // is not current never gets to install its file.
  const auto install = [&] { ++installs; };
  EXPECT_TRUE(state.while_current(bound, path, install).has_value());
  // Paths are compared after normalization, so a "." component makes no difference.
  EXPECT_TRUE(state.while_current(bound, dir.path() / "." / "authored-x.wav", install).has_value());
  EXPECT_EQ(state.while_current(bound, dir / "authored-y.wav", install).error(),
            "Audio source preparation lease retired");
  // Same id, same path and a flag that also reads true, but a different flag object. The ledger
  // compares the identity of the flag, not its value, so a binding put together elsewhere does not
  // pass.
  auto foreign = bound;
  foreign.active = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(state.while_current(foreign, path, install).error(),
            "Audio source preparation lease retired");
  EXPECT_EQ(installs, 2);
  ASSERT_TRUE(retire_timeline_audio_lease(state, id, dir.path()));
  EXPECT_EQ(state.while_current(bound, path, install).error(),
            "Audio source preparation lease retired");
  EXPECT_EQ(installs, 2);
}

// ---- normalization ----

TEST(AudioNormalization, TwentyFourTicketsAndEightTargetsAreTheLimits) {
  TimelineAudioPreparationState state;
  std::vector<AudioNormalizationTicket> tickets;
  for (int i = 0; i < 8; ++i) {
    auto ticket = join_audio_normalization(state, "/cache/t" + std::to_string(i) + ".wav");
    ASSERT_TRUE(ticket.has_value());
    EXPECT_TRUE(ticket->leader());
    tickets.push_back(std::move(*ticket));
  }
  // Only 8 of the 24 tickets are out, so it is the limit on different targets that refuses the
  // ninth path.
  EXPECT_EQ(join_audio_normalization(state, "/cache/t8.wav").error(),
            "Too many active audio source normalizations");
  // Sixteen followers, two for each target, fill the tickets up to 24 without adding a target.
  // They are kept in the vector because a ticket gives its place back when it is destroyed.
  for (int i = 8; i < 24; ++i) {
    auto ticket = join_audio_normalization(state, "/cache/t" + std::to_string(i % 8) + ".wav");
    ASSERT_TRUE(ticket.has_value());
    EXPECT_FALSE(ticket->leader());
    tickets.push_back(std::move(*ticket));
  }
  EXPECT_EQ(state.normalization()->pending(), 24U);
  // Also for a target already in progress.
  EXPECT_EQ(join_audio_normalization(state, "/cache/t0.wav").error(),
            "Too many pending audio source normalizations");
  // A follower's release frees one ticket; its target stays in progress.
  tickets.pop_back();
  EXPECT_EQ(state.normalization()->pending(), 23U);
  EXPECT_EQ(state.normalization()->active(), 8U);
  // The dropped ticket was number 23, a follower of t7 (23 % 8 = 7). A new request for t7 still
  // follows, since the leader's ticket is untouched.
  EXPECT_FALSE(join_audio_normalization(state, "/cache/t7.wav").value().leader());
}

TEST(AudioNormalization, FollowersGetTheLeadersOutcomeAndTheNextRequestLeadsAfresh) {
  TimelineAudioPreparationState state;
  auto leader = join_audio_normalization(state, "/cache/audio-1.wav").value();
  ASSERT_TRUE(leader.leader());
  std::vector<std::future<NormalizationOutcome>> followers;
  // A doubled slash and a "." component lead to the same target, so these requests join the
  // running decode instead of starting another into the same file.
  for (const auto* spelling : {"/cache/audio-1.wav", "/cache//audio-1.wav", "/cache/./audio-1.wav"}) {
    auto follower = join_audio_normalization(state, spelling).value();
    EXPECT_FALSE(follower.leader()) << spelling;
    // wait() blocks until the leader has recorded, so each follower waits on its own thread. The
    // ticket moves into the lambda and stays alive for as long as the wait needs it.
    followers.push_back(std::async(std::launch::async,
                                   [t = std::move(follower)] { return t.wait(); }));
  }
  // Letter case and "\" are name characters: other targets.
  EXPECT_TRUE(join_audio_normalization(state, "/cache/Audio-1.wav").value().leader());
  EXPECT_TRUE(join_audio_normalization(state, "/cache\\audio-1.wav").value().leader());
  record_audio_normalization_result(leader, std::unexpected(std::string("ffmpeg audio decode failed")));
  EXPECT_TRUE(leader.completed());
  for (auto& follower : followers) {
    EXPECT_EQ(follower.get().error(), "ffmpeg audio decode failed");
  }
  // Recording takes the target out of the ledger even though the old leader's ticket still exists.
  // A failure is therefore not remembered: the next request gets a fresh try.
  auto next = join_audio_normalization(state, "/cache/audio-1.wav").value();
  EXPECT_TRUE(next.leader());
  auto late = join_audio_normalization(state, "/cache/audio-1.wav").value();
  record_audio_normalization_result(next, {});
  // Waiting after the outcome was recorded works too, because the follower's ticket keeps access
  // to the outcome after the target has left the ledger.
  EXPECT_TRUE(late.wait().has_value());
  // A leader that records after its target left the ledger removes no newer slot.
  auto newer = join_audio_normalization(state, "/cache/audio-1.wav").value();
  // The path now belongs to newer's slot. If the ledger removed by path alone, this late call
  // would erase that slot and the join below would become a second leader for the same file.
  record_audio_normalization_result(leader, {});
  EXPECT_FALSE(join_audio_normalization(state, "/cache/audio-1.wav").value().leader());
}

TEST(AudioNormalization, ALeaderThatEndsWithoutAnOutcomeReleasesItsFollowers) {
  TimelineAudioPreparationState state;
  // The two promises fix the order: the leader joins first, and it fails only after all three
  // followers have joined. Otherwise a follower could arrive too early or too late and become a
  // leader itself.
  std::promise<void> leading;
  std::promise<void> followers_joined;
  auto leader_thread = std::async(std::launch::async, [&] {
    auto ticket = join_audio_normalization(state, "/cache/audio-2.wav").value();
    leading.set_value();
    followers_joined.get_future().wait();
    // Unwinding destroys the leader's ticket, and its destruction without a recorded outcome is
    // what wakes the followers with an error. Without that they would wait forever.
    throw std::runtime_error("decoder crashed");
  });
  leading.get_future().wait();
  std::vector<std::future<NormalizationOutcome>> waiting;
  for (int i = 0; i < 3; ++i) {
    auto ticket = join_audio_normalization(state, "/cache/audio-2.wav").value();
    EXPECT_FALSE(ticket.leader());
    waiting.push_back(
        std::async(std::launch::async, [t = std::move(ticket)] { return t.wait(); }));
  }
  followers_joined.set_value();
  EXPECT_THROW(leader_thread.get(), std::runtime_error);
  for (auto& outcome : waiting) {
    EXPECT_EQ(outcome.get().error(), "Audio normalization worker ended before completion");
  }
  EXPECT_EQ(state.normalization()->pending(), 0U);
  EXPECT_EQ(state.normalization()->active(), 0U);
  // A leader that returns early without recording does the same.
  {
    // Leadership travels with the move: the ticket dies as `gone` at the end of the inner block,
    // and that ends the target. The follower can then wait on this same thread, because its
    // outcome is already set.
    auto quitter = join_audio_normalization(state, "/cache/audio-3.wav").value();
    auto follower = join_audio_normalization(state, "/cache/audio-3.wav").value();
    { auto gone = std::move(quitter); }
    EXPECT_EQ(follower.wait().error(), "Audio normalization worker ended before completion");
  }
  EXPECT_TRUE(join_audio_normalization(state, "/cache/audio-3.wav").value().leader());
}

}  // namespace
}  // namespace quorvane::audio::timeline_playback
