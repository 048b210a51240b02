// The authored playback render: the decoded source trimmed and faded into a WAV of the same
// length, installed only while its lease is current, with no file left behind on failure.
#include "audio/timeline_playback/authored_render.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/file_mix/file_input.h"
#include "base/unique_fd.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quorvane::audio::timeline_playback {
namespace {

namespace fs = std::filesystem;
// Matches the s=44100 in constant_source, so seconds in an envelope turn into frame counts here:
// 10 s is 441,000 frames.
constexpr int kRate = 44100;

// A folder that can't be opened gives an empty list, since the error code takes the place of an
// exception. The order is the file system's, so callers with several files compare sets.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

// Searches for ".tmp." anywhere in the name, so it finds a temporary file whatever stem and
// identifier precede it. A finished "authored-test.wav" doesn't match.
bool has_temporary(const fs::path& folder) {
  for (const auto& p : files_in(folder)) {
    if (p.filename().string().find(".tmp.") != std::string::npos) return true;
  }
  return false;
}

// The interleaved samples of a WAV file, read by walking its chunks.
std::vector<int16_t> wav_samples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first chunk follows the 12 bytes of "RIFF", the size and "WAVE".
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The chunk size counts bytes and a sample takes two, so one stereo frame fills two entries
      // of the result.
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, size);
      return samples;
    }
    // RIFF pads a chunk of odd size with one byte that the size leaves out. A chunk of 5 bytes at
    // 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + (size % 2);
  }
  // Without a data chunk the result is empty, which the callers' checks on the sample count then
  // report.
  return {};
}

class AuthoredRenderFixture {
public:
  // The folder has to exist before a render, because some tests first put old or unfinished files
  // into it.
  AuthoredRenderFixture() { fs::create_directories(authored_dir()); }

  fs::path authored_dir() const { return dir_ / "authored-v1"; }

  // A prepared WAV of FFmpeg's making holding `left` and `right` in every frame.
  fs::path constant_source(double secs, double left, double right) {
    // The source lies beside the authored folder, not in it, so files_in never counts it. The name
    // is fixed: a second call on the same fixture overwrites the first source.
    const auto path = dir_ / "source.wav";
    // In aevalsrc the bar separates the channels, which makes the file stereo. As 16-bit PCM a
    // level of 0.25 is stored as 8192.
    auto made = platform::run_process(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=" + std::to_string(left) + "|" + std::to_string(right) +
             ":s=44100:d=" + std::to_string(secs),
         "-c:a", "pcm_s16le", path.string()});
    EXPECT_TRUE(made.has_value() && made->exit_code == 0);
    return path;
  }

  // A job for a fresh lease bound to `name` in the authored folder.
  AuthoredRenderJob job(const fs::path& source, const AuthoredAudioEnvelope& envelope,
                        const std::string& name = "authored-test.wav") {
    const auto output = authored_dir() / name;
    // The lease is reserved first and then bound to the output path; the bound lease is the one
    // the job carries. Calling this twice with one name gives two leases on the same path.
    auto id = state_->reserve_lease();
    EXPECT_TRUE(id.has_value());
    auto bound = state_->bind_lease(*id, output);
    EXPECT_TRUE(bound.has_value());
    return AuthoredRenderJob{.envelope = envelope,
                             .authored_dir = authored_dir(),
                             .lease = *bound,
                             .output_path = output,
                             .decoded_path = source,
                             .state = state_};
  }

  // Acts on the state that the job also points to, so a render already running on another thread
  // can notice that its lease is gone.
  void retire(const AuthoredRenderJob& j) {
    EXPECT_TRUE(state_->retire_lease(j.lease.lease_id, authored_dir()));
  }

  testing::TempDir dir_;
  std::shared_ptr<TimelineAudioPreparationState> state_ =
      std::make_shared<TimelineAudioPreparationState>();
};

TEST(AuthoredRender, ClipWithFadesIsSilentOutsideAndRampsLinearlyInside) {
  AuthoredRenderFixture f;
  const auto source = f.constant_source(10.0, 0.25, -0.5);
  // Five older unreferenced clips: the render's prune keeps the three newest.
  for (int i = 0; i < 5; ++i) {
    // The age falls as the index rises: old0 is 10 hours old and old4 is 6, so the three newest
    // are old2, old3 and old4.
    const auto old = f.authored_dir() / ("authored-old" + std::to_string(i) + ".wav");
    std::ofstream(old) << "old";
    // The time is set after the write, which would otherwise make the file new. The unnamed stream
    // has already closed at the end of its own statement.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  const auto job = f.job(source, {.clipStartSec = 5, .clipEndSec = 8, .fadeStartSec = 5,
                                  .fadeEndSec = 8, .fadeInSec = 1, .fadeOutSec = 1});
  auto rendered = render_authored_playback_source(job);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();

  const auto in = file_mix::open_prepared_wav({.path = source.string()});
  const auto out = file_mix::open_prepared_wav({.path = job.output_path.string()});
  ASSERT_TRUE(in.has_value() && out.has_value());
  // The clip of 3 s isn't cut out: the render keeps the 441,000 frames of the source and silences
  // what lies outside the clip.
  EXPECT_EQ(out->total_frames(), 10u * kRate);
  EXPECT_EQ(out->total_frames(), in->total_frames());
  // FFmpeg's "LIST"/"INFO" chunk comes along.
  ASSERT_FALSE(in->extra_chunks().empty());
  EXPECT_TRUE(std::equal(in->extra_chunks().begin(), in->extra_chunks().end(),
                         out->extra_chunks().begin(), out->extra_chunks().end()));

  const auto samples = wav_samples(job.output_path);
  ASSERT_EQ(samples.size(), 2u * 10 * kRate);
  // Full scale for 16-bit samples is 32768, so the channels hold 8192 and -16384 where the level
  // is 1.
  const double full[2] = {0.25 * 32768, -0.5 * 32768};
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double level = 0;
    // The distance to the nearer clip edge is the level, as both fades last 1 s. At 5.5 s it is
    // min(0.5, 2.5) = 0.5, at 6.5 s it is 1.5 clamped to 1, and at 7.75 s it is 0.25.
    if (t >= 5 && t < 8) level = std::clamp(std::min(t - 5, 8 - t), 0.0, 1.0);
    for (int c = 0; c < 2; ++c) {
      // One step of tolerance leaves room for rounding to whole samples. The assertion ends the
      // test at the first bad frame instead of reporting thousands.
      ASSERT_NEAR(samples[2 * i + c], full[c] * level, 1.0) << "frame " << i << " channel " << c;
    }
  }

  // Left: the clip and the three newest old ones.
  std::set<std::string> left;
  for (const auto& p : files_in(f.authored_dir())) left.insert(p.filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"authored-test.wav", "authored-old2.wav",
                                         "authored-old3.wav", "authored-old4.wav"}));
}

TEST(AuthoredRender, AnInstalledFileIsKeptWhileItsLeaseIsCurrent) {
  AuthoredRenderFixture f;
  const auto source = f.constant_source(1.0, 0.25, 0.25);
  auto job = f.job(source, {});
  // The text isn't a WAV, so a render that replaced the file would be seen at once in its content.
  std::ofstream(job.output_path) << "rendered before";
  ASSERT_TRUE(render_authored_playback_source(job).has_value());
  std::ifstream kept(job.output_path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "rendered before");

  f.retire(job);
  // The output still exists here, so the refusal shows that a retired lease counts for more than a
  // file already in place.
  auto refused = render_authored_playback_source(job);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Audio source preparation lease retired");
}

TEST(AuthoredRender, ReleaseDuringALongRenderStopsItAndLeavesNoFile) {
  AuthoredRenderFixture f;
  // An hour of silence in a sparse prepared WAV: FFmpeg's short file with its data grown.
  const auto source = f.constant_source(0.1, 0, 0);
  const auto bytes = fs::file_size(source);
  const auto in = file_mix::open_prepared_wav({.path = source.string()});
  ASSERT_TRUE(in.has_value()) << in.error();
  // The offset points at the first sample; the four bytes before it hold the size of the data
  // chunk, which is patched below.
  const uint64_t data_at = in->data_offset();
  // An hour of stereo 16-bit frames is 3600 * 44100 * 4 = 635,040,000 bytes, which fits the 32-bit
  // size fields.
  const uint32_t data_bytes = 3600u * kRate * 4;
  // Growing a file this way fills it with zero bytes, which are silent samples, without writing
  // them one by one.
  fs::resize_file(source, data_at + data_bytes);
  {
    // Opening for both reading and writing keeps the existing content. The block closes the
    // stream, so the patched header is on file before the render opens it.
    std::fstream io(source, std::ios::in | std::ios::out | std::ios::binary);
    // The RIFF size leaves out its own eight bytes of identifier and size.
    const uint32_t riff = static_cast<uint32_t>(data_at + data_bytes - 8);
    io.seekp(4);
    io.write(reinterpret_cast<const char*>(&riff), 4);
    io.seekp(static_cast<std::streamoff>(data_at - 4));
    io.write(reinterpret_cast<const char*>(&data_bytes), 4);
  }
  ASSERT_GT(fs::file_size(source), bytes);

  const auto job = f.job(source, {.fadeInSec = 1});
  auto render = std::async(std::launch::async, [&] { return render_authored_playback_source(job); });
  // Waiting for the temporary file makes sure the render is under way. Retiring the lease earlier
  // could test only the refusal at the start.
  ASSERT_TRUE(test_support::eventually([&] { return has_temporary(f.authored_dir()); }));
  f.retire(job);
  const auto result = render.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Audio source preparation lease retired");
  // Neither the temporary file nor an output may remain.
  EXPECT_TRUE(files_in(f.authored_dir()).empty());
}

TEST(AuthoredRender, EmptyDataChunkFailsAndLeavesNoFile) {
  AuthoredRenderFixture f;
  const auto source = f.constant_source(0.1, 0.25, 0.25);
  const auto in = file_mix::open_prepared_wav({.path = source.string()});
  ASSERT_TRUE(in.has_value());
  const uint64_t data_at = in->data_offset();
  // Cuts the file right after the data chunk's header. With both sizes patched below it is a
  // well-formed WAV of zero frames rather than a truncated one.
  fs::resize_file(source, data_at);
  {
    std::fstream io(source, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t riff = static_cast<uint32_t>(data_at - 8);
    const uint32_t zero = 0;
    io.seekp(4);
    io.write(reinterpret_cast<const char*>(&riff), 4);
    io.seekp(static_cast<std::streamoff>(data_at - 4));
    io.write(reinterpret_cast<const char*>(&zero), 4);
  }
  auto result = render_authored_playback_source(f.job(source, {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Audio source has no decoded samples");
  EXPECT_TRUE(files_in(f.authored_dir()).empty());
}

TEST(AuthoredRender, RacingRendersOfOnePathBothSucceed) {
  AuthoredRenderFixture f;
  const auto source = f.constant_source(5.0, 0.25, 0.25);
  const AuthoredAudioEnvelope envelope{.clipStartSec = 1, .fadeInSec = 0.5};
  // Both jobs name the same output but hold leases of their own, so neither render is refused
  // because of the other.
  const auto first = f.job(source, envelope);
  const auto second = f.job(source, envelope);
  auto a = std::async(std::launch::async, [&] { return render_authored_playback_source(first); });
  auto b = std::async(std::launch::async, [&] { return render_authored_playback_source(second); });
  const auto ra = a.get();
  const auto rb = b.get();
  EXPECT_TRUE(ra.has_value()) << ra.error();
  EXPECT_TRUE(rb.has_value()) << rb.error();
  // One entry means that the loser of the race also removed its temporary file, and the length
  // below shows that the file left is whole.
  EXPECT_EQ(files_in(f.authored_dir()), std::vector<fs::path>{first.output_path});
  EXPECT_EQ(wav_samples(first.output_path).size(), 2u * 5 * kRate);
}

// The temporary files of renders that the program's end cut off (a crash, a kill) go with the
// next render into the folder; one that another render holds stays, and so does every file that
// only looks like a render's temporary file.
TEST(AuthoredRender, ARenderRemovesWhatCutOffRendersLeftAndKeepsOneInProgress) {
  AuthoredRenderFixture f;
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const std::string uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  const std::string outer = "authored-" + hex + "." + uuid + ".tmp.wav";
  // The second name nests a whole temporary name inside another one, followed by three numbers.
  // Both forms have to be recognised as left behind.
  const std::vector<std::string> left_behind = {outer, outer + ".999999.123456-0.tmp.wav"};
  const std::vector<std::string> kept = {
      "authored-" + hex + ".wav",                                           // a finished file
      "authored-" + hex + ".0f1e2d3c-4b5a-1978-8695-a4b3c2d1e0f9.tmp.wav",  // not version 4
      "authored-0123456789ABCDEF0123456789ABCDEF." + uuid + ".tmp.wav",
      "authored-" + hex + ".12.34.tmp.wav",
      "audio-" + hex + "." + uuid + ".tmp.wav",
      outer + ".12.34.tmp.wav",  // no count
  };
  for (const auto& name : left_behind) std::ofstream(f.authored_dir() / name) << "cut off";
  for (const auto& name : kept) std::ofstream(f.authored_dir() / name) << "kept";
  // This name fits the second pattern above, so only the lock on the file can save it from
  // removal.
  const std::string in_progress = outer + ".7.9-0.tmp.wav";
  const base::UniqueFd held(
      ::open((f.authored_dir() / in_progress).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(held);
  // The lock belongs to this open file, so it also conflicts with another open of the file in the
  // same process. It lasts until the descriptor closes at the end of the test, after the render.
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  // The new output has a different stem from the leftovers, so the cleanup has to cover the folder
  // and not just its own earlier temporaries.
  const auto job = f.job(f.constant_source(0.5, 0.25, 0.25), {},
                         "authored-fedcba9876543210fedcba9876543210.wav");
  const auto rendered = render_authored_playback_source(job);
  ASSERT_TRUE(rendered.has_value()) << rendered.error();

  std::set<fs::path> expected = {job.output_path, f.authored_dir() / in_progress};
  for (const auto& name : kept) expected.insert(f.authored_dir() / name);
  const auto found = files_in(f.authored_dir());
  EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), expected);
}

TEST(AuthoredRender, TemporaryNameIsTheStemAUuidAndTmpWav) {
  const auto temp = authored_render_temp_path("/c/authored-v1", "/c/authored-v1/authored-ab.wav");
  const auto name = temp.filename().string();
  EXPECT_EQ(temp.parent_path(), fs::path("/c/authored-v1"));
  // The parts are 12 characters of stem and dot, 36 of UUID and 8 of suffix, 56 in total.
  ASSERT_EQ(name.size(), std::string("authored-ab.").size() + 36 + std::string(".tmp.wav").size());
  EXPECT_TRUE(name.starts_with("authored-ab."));
  EXPECT_TRUE(name.ends_with(".tmp.wav"));
  // The UUID begins at index 12, and its version digit follows two groups and two dashes: 8 + 1 +
  // 4 + 1 = 14.
  EXPECT_EQ(name[12 + 14], '4');  // version 4
  // A second call for the same output gives another name, so two renders of one path don't write
  // into the same temporary file.
  EXPECT_NE(temp, authored_render_temp_path("/c/authored-v1", "/c/authored-v1/authored-ab.wav"));
}

}  // namespace
}  // namespace quorvane::audio::timeline_playback
