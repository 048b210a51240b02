/*
 * Checks the path from prepared WAV files to a mixed WAV: input validation, opening and chunk
 * walking, reading stretches by mix time, gain, fades and clipping, and writing the result. The
 * helpers build WAV files byte by byte, so a test can damage a single field or cut the data short.
 * Many sources store each frame's own index as its sample values, which lets a test see exactly
 * which source frame was read. Written files are checked by reading them back, with the module's
 * own reader or with Python's wave module.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/file_mix/file_input.h"
#include "audio/file_mix/mix.h"
#include "base/atomic_file.h"
#include "support/temp_dir.h"

namespace {

namespace fm = quorvane::audio::file_mix;
using fm::FileInput;
using fm::InputSpan;

// Being 64-bit, it keeps frame and byte products such as 3 * 3600 * kRate * 4 out of int
// arithmetic.
constexpr uint64_t kRate = 44100;

// --- WAV fixtures, byte by byte ---------------------------------------------------------

struct Format {
  // Payload size of the chunk. Above 16 the rest is filled with zeros; at 14 the bits field is cut
  // off.
  uint32_t chunk_size = 16;
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
};

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v));
  put16(s, static_cast<uint16_t>(v >> 16));
}
// The size field holds the payload length without the pad byte that follows an odd payload. A
// 27-byte payload therefore states 27 but takes 8 + 27 + 1 = 36 bytes.
std::string chunk(const std::string& id, const std::string& payload) {
  std::string c = id;
  put32(c, static_cast<uint32_t>(payload.size()));
  c += payload;
  if (payload.size() % 2) c += '\0';
  return c;
}
std::string fmt_chunk(const Format& f) {
  std::string p;
  put16(p, f.tag);
  put16(p, f.channels);
  put32(p, f.rate);
  put32(p, f.rate * f.channels * f.bits / 8);
  put16(p, static_cast<uint16_t>(f.channels * f.bits / 8));
  put16(p, f.bits);
  p.resize(f.chunk_size, '\0');
  return chunk("fmt ", p);
}
// A "LIST" chunk of type "INFO" with `size` payload bytes (at least 4).
std::string info_list(size_t size) {
  std::string p = "INFO";
  for (size_t i = 4; i < size; ++i) p += static_cast<char>('a' + i % 26);
  return chunk("LIST", p);
}
// Frame i carries its own index: left = i mod 32768, right = i / 32768.
std::string indexed_frames(uint64_t frames) {
  std::string d;
  d.reserve(frames * 4);
  for (uint64_t i = 0; i < frames; ++i) {
    // Keeping 15 bits leaves the left sample non-negative. Frame 88,200 is 2 * 32,768 + 22,664, so
    // it is stored as left 22,664 and right 2.
    put16(d, static_cast<uint16_t>(i & 0x7fff));
    put16(d, static_cast<uint16_t>(i >> 15));
  }
  return d;
}
std::string constant_frames(uint64_t frames, int16_t left, int16_t right) {
  std::string d;
  d.reserve(frames * 4);
  for (uint64_t i = 0; i < frames; ++i) {
    put16(d, static_cast<uint16_t>(left));
    put16(d, static_cast<uint16_t>(right));
  }
  return d;
}
// The RIFF size leaves out its own first 8 bytes but counts the four of the WAVE tag.
std::string riff(const std::string& chunks) {
  std::string s = "RIFF";
  put32(s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}
// Without extra chunks the frames start at byte 44 (12 + 24 + 8) and the data size sits at byte
// 40, where one test overwrites it. Extra chunks go between format and data.
std::string prepared_wav(const std::string& frames, const std::string& extra = "") {
  return riff(fmt_chunk({}) + extra + chunk("data", frames));
}

class FileMix : public ::testing::Test {
protected:
  // The temporary stream closes at the end of its statement, so the file is complete when the path
  // is returned. Writing a name again replaces the old content.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  static FileInput input(const std::string& path, double offset = 0) {
    FileInput in;
    in.path = path;
    in.offsetSec = offset;
    in.level.id = "a";
    in.level.gain = 1;
    return in;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the list comparable with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
  }
  quorvane::testing::TempDir dir_;
};

// Turns the two samples of a frame back into the index that indexed_frames stored. Here k counts
// from the first frame supplied by the latest read, not from the start of the source or of the mix
// block, and must be below the count that read returned.
uint64_t frame_index_at(const fm::AudioFileReader& r, uint64_t k) {
  const auto s = r.samples();
  uint16_t l, h;
  std::memcpy(&l, s.data() + 4 * k, 2);
  std::memcpy(&h, s.data() + 4 * k + 2, 2);
  return l + (uint64_t{h} << 15);
}

// Python's own WAV reader: "channels width rate frames" and then every sample.
std::string read_back_with_python(const std::string& path) {
  // The slice keeps at most 16 samples, which is 8 stereo frames, so longer files are checked by
  // their header values and their beginning. If Python cannot run, the text stays empty and the
  // comparison fails.
  const std::string cmd =
      "/usr/bin/python3 -c \"import wave,sys,array\n"
      "w=wave.open(sys.argv[1],'rb')\n"
      "a=array.array('h',w.readframes(w.getnframes()))\n"
      "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),"
      "' '.join(map(str,a[:16])))\" '" +
      path + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// --- Validation --------------------------------------------------------------------------

// One change to a valid input and whether the result is still valid.
struct EditCase {
  const char* what;
  // A plain function pointer, so the lambdas in the tables cannot capture anything.
  void (*edit)(FileInput&);
  bool valid;
};

TEST_F(FileMix, MixInputValidationChecksCountAndRanges) {
  EXPECT_TRUE(fm::validate_audio_inputs({}));
  std::vector<FileInput> eight(8, input("x.wav"));
  EXPECT_TRUE(fm::validate_audio_inputs(eight));
  auto nine = eight;
  nine.push_back(input(""));  // invalid too, but the count is judged first
  EXPECT_EQ(fm::validate_audio_inputs(nine).error(), "Too many audio inputs");

  // The cases sit on or just past the limits: gain from 0 to 1, offset down to -14,400 s, fade
  // start down to -28,800 s. In float, 1.0000001 is the next value above 1, so it tests the
  // tightest excess. Negative zero equals zero and passes. A clip end before its start is accepted
  // here.
  const EditCase cases[] = {
      {"gain 0", [](FileInput& i) { i.level.gain = 0; }, true},
      {"gain 1.0000001", [](FileInput& i) { i.level.gain = 1.0000001f; }, false},
      {"gain -0.5", [](FileInput& i) { i.level.gain = -0.5f; }, false},
      {"gain NaN", [](FileInput& i) { i.level.gain = std::nanf(""); }, false},
      {"empty path", [](FileInput& i) { i.path.clear(); }, false},
      {"offset -14400", [](FileInput& i) { i.offsetSec = -14400; }, true},
      {"offset -14400.5", [](FileInput& i) { i.offsetSec = -14400.5; }, false},
      {"offset infinite",
       [](FileInput& i) { i.offsetSec = std::numeric_limits<double>::infinity(); }, false},
      {"clip start -0", [](FileInput& i) { i.clipStartSec = -0.0; }, true},
      {"clip start -0.001", [](FileInput& i) { i.clipStartSec = -0.001; }, false},
      {"clip end 14400.5", [](FileInput& i) { i.clipEndSec = 14400.5; }, false},
      {"fade out 14400", [](FileInput& i) { i.fadeOutSec = 14400; }, true},
      {"fade in NaN", [](FileInput& i) { i.fadeInSec = std::nan(""); }, false},
      {"fade start -28800", [](FileInput& i) { i.fadeStartSec = -28800; }, true},
      {"fade end 28800.5", [](FileInput& i) { i.fadeEndSec = 28800.5; }, false},
      {"clip end before start",
       [](FileInput& i) {
         i.clipStartSec = 5;
         i.clipEndSec = 1;
       },
       true},
  };
  for (const auto& c : cases) {
    FileInput in = input("x.wav");
    c.edit(in);
    // The edited input comes second, so the check has to look past a valid first one.
    const std::vector<FileInput> list{input("ok.wav"), in};
    const auto r = fm::validate_audio_inputs(list);
    EXPECT_EQ(r.has_value(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(r.error(), "Invalid audio mix input") << c.what;
    }
  }
}

// This form is stricter than the mix rules in some ways: no offset, gain exactly 1, not muted, and
// neither the clip nor the fade may start after its end, though equal clip times pass. In return,
// clip times may reach 43,200 s instead of 14,400 s.
TEST_F(FileMix, SourceTimeEnvelopeValidation) {
  const EditCase cases[] = {
      {"plain", [](FileInput&) {}, true},
      {"offset -0", [](FileInput& i) { i.offsetSec = -0.0; }, true},
      {"offset 0.5", [](FileInput& i) { i.offsetSec = 0.5; }, false},
      {"gain 0.99", [](FileInput& i) { i.level.gain = 0.99f; }, false},
      {"muted", [](FileInput& i) { i.level.muted = true; }, false},
      {"clip 43200", [](FileInput& i) { i.clipEndSec = 43200; }, true},
      {"clip 43200.5", [](FileInput& i) { i.clipEndSec = 43200.5; }, false},
      {"clip start after end",
       [](FileInput& i) {
         i.clipStartSec = 10;
         i.clipEndSec = 5;
       },
       false},
      {"clip start equals end",
       [](FileInput& i) {
         i.clipStartSec = 10;
         i.clipEndSec = 10;
       },
       true},
      {"fade start after end",
       [](FileInput& i) {
         i.fadeStartSec = 3;
         i.fadeEndSec = 2;
       },
       false},
      {"fade start -43200", [](FileInput& i) { i.fadeStartSec = -43200; }, true},
      {"fade in 14401", [](FileInput& i) { i.fadeInSec = 14401; }, false},
  };
  for (const auto& c : cases) {
    FileInput in = input("x.wav");
    c.edit(in);
    const auto r = fm::validate_source_time_envelope(in);
    EXPECT_EQ(r.has_value(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(r.error(), "Invalid source-time audio envelope") << c.what;
    }
  }
  // A clip end the source-time form accepts is beyond the mix limit.
  FileInput long_clip = input("x.wav");
  long_clip.clipEndSec = 43200;
  EXPECT_FALSE(fm::validate_audio_inputs(std::span(&long_clip, 1)));
}

TEST_F(FileMix, SerializedInputIsCompactWithEveryKey) {
  FileInput in = input("/a/b \"c\".wav", -1.5);
  in.clipEndSec = 3;
  // JSON has no infinity, so the expected text shows null, the same as for a value that is not
  // set.
  in.fadeInSec = std::numeric_limits<double>::infinity();
  in.level.gain = 0.1f;
  in.level.id = "clip-1";
  // Starting with a bracket shows that the call appends to the string and does not replace it.
  std::string out = "[";
  fm::serialize_file_input(in, out);
  EXPECT_EQ(out,
            "[{\"path\":\"/a/b \\\"c\\\".wav\",\"offsetSec\":-1.5,\"clipStartSec\":null,"
            "\"clipEndSec\":3.0,\"fadeInSec\":null,\"fadeOutSec\":null,\"fadeStartSec\":null,"
            "\"fadeEndSec\":null,\"id\":\"clip-1\",\"gain\":0.1,\"muted\":false}");
}

// --- Opening prepared WAVs ---------------------------------------------------------------

TEST_F(FileMix, OpeningChecksTheFormatAndWalksChunks) {
  const std::string data = chunk("data", indexed_frames(10));
  const std::string wrong = "Prepared audio must be stereo PCM16 at 44100 Hz";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> error;
  };
  // The format is judged when the data chunk is reached, by the latest fmt chunk before it. So a
  // good fmt repairs an earlier bad one, a bad one spoils an earlier good one, and data with no
  // fmt before it fails like a wrong format. A fmt chunk too short to hold its fields has an error
  // of its own.
  const Case cases[] = {
      {"48 kHz", riff(fmt_chunk({.rate = 48000}) + data), wrong},
      {"mono", riff(fmt_chunk({.channels = 1}) + data), wrong},
      {"24-bit", riff(fmt_chunk({.bits = 24}) + data), wrong},
      {"float tag", riff(fmt_chunk({.tag = 3}) + data), wrong},
      {"data before fmt", riff(data + fmt_chunk({})), wrong},
      {"14-byte fmt", riff(fmt_chunk({.chunk_size = 14}) + data), "Invalid WAV format"},
      {"not RIFF", "RIFX" + riff(fmt_chunk({}) + data).substr(4), "Invalid prepared audio file"},
      {"not WAVE", riff("AVI " + fmt_chunk({}) + data).replace(8, 4, "AVI "),
       "Invalid prepared audio file"},
      {"shorter than a header", "RIFF", "failed to fill whole buffer"},
      {"no data chunk", riff(fmt_chunk({})), "failed to fill whole buffer"},
      {"18-byte fmt", riff(fmt_chunk({.chunk_size = 18}) + data), std::nullopt},
      {"40-byte fmt", riff(fmt_chunk({.chunk_size = 40}) + data), std::nullopt},
      {"later fmt replaces earlier", riff(fmt_chunk({.rate = 48000}) + fmt_chunk({}) + data),
       std::nullopt},
      {"later bad fmt replaces good", riff(fmt_chunk({}) + fmt_chunk({.channels = 1}) + data),
       wrong},
      {"odd unknown chunk skipped", riff(fmt_chunk({}) + chunk("junk", "abc") + data),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = write("case.wav", c.bytes);
    auto r = fm::open_prepared_wav(input(path));
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->total_frames(), 10u) << c.what;
      ASSERT_EQ(fm::read_input_span(*r, 10, 0).value(), (InputSpan{0, 10})) << c.what;
      // The last frame is right only if the walk found the exact start of the data, including the
      // pad byte after the three-byte junk chunk.
      EXPECT_EQ(frame_index_at(*r, 9), 9u) << c.what;
    }
  }
  EXPECT_EQ(fm::open_prepared_wav(input((dir_ / "missing.wav").string())).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(fm::open_prepared_wav(input(dir_.path().string())).error(),
            "Is a directory (os error 21)");
  // The opener of the mix validates first and opens nothing for a bad input.
  FileInput loud = input((dir_ / "missing.wav").string());
  loud.level.gain = 2;
  EXPECT_EQ(fm::open_audio_file_input(loud).error(), "Invalid audio mix input");
}

TEST_F(FileMix, InfoListsAreCarriedWholeAndLargeListsSkipped) {
  std::string adtl = "adtl";
  adtl += "xyz";
  const std::string odd = info_list(27);          // odd: carried with its pad byte
  const std::string big = info_list(70000);       // above 65,536 bytes: skipped unread
  const std::string edge = info_list(65536);      // exactly the limit: carried
  const std::string other = chunk("LIST", adtl);  // not "INFO": not carried
  // The skipped lists lie between the two carried ones, so the order and content of the result
  // also show that the walk picks up again after a skip.
  const auto path = write("list.wav", riff(fmt_chunk({}) + odd + big + other + edge +
                                           chunk("data", indexed_frames(5))));
  auto r = fm::open_prepared_wav(input(path));
  ASSERT_TRUE(r) << r.error();
  const std::string carried(reinterpret_cast<const char*>(r->extra_chunks().data()),
                            r->extra_chunks().size());
  EXPECT_EQ(odd.size(), 8u + 28u);
  EXPECT_EQ(carried, odd + edge);
  ASSERT_EQ(fm::read_input_span(*r, 5, 0).value(), (InputSpan{0, 5}));
  EXPECT_EQ(frame_index_at(*r, 4), 4u);

  // The open files of a list: the first failure decides.
  const std::vector<FileInput> list{input(path), input((dir_ / "gone.wav").string()), input("")};
  // The third input is invalid as well, but the second fails first. Inputs are thus validated and
  // opened one after another, not validated as a whole list beforehand.
  EXPECT_EQ(fm::open_file_inputs(list).error(), "No such file or directory (os error 2)");
}

// --- Reading stretches -------------------------------------------------------------------

TEST_F(FileMix, StretchesMapMixTimeToSourceFrames) {
  const auto path = write("five.wav", prepared_wav(indexed_frames(5 * kRate)));

  {  // A positive offset starts inside the source.
    // An offset of 2 s puts mix time 0 at source frame 2 * 44,100 = 88,200.
    auto r = fm::open_audio_file_input(input(path, 2)).value();
    ASSERT_EQ(fm::read_input_span(r, 4096, 0).value(), (InputSpan{0, 4096}));
    EXPECT_EQ(frame_index_at(r, 0), 88200u);
    // The next stretch continues where the last one ended.
    ASSERT_EQ(fm::read_input_span(r, 4096, 4096.0 / kRate).value(), (InputSpan{0, 4096}));
    EXPECT_EQ(frame_index_at(r, 0), 88200u + 4096);
    EXPECT_EQ(r.position(), 88200u + 8192);
  }
  {  // A negative offset delays the source.
    auto r = fm::open_audio_file_input(input(path, -1)).value();
    // The source begins at mix time 1 s. A block of 4,410 frames from 0.9 s ends exactly there and
    // gets nothing, since its end is exclusive. Twice that length gets 4,410 frames, placed after
    // 4,410 frames of silence.
    EXPECT_EQ(fm::read_input_span(r, 4410, 0.9).value(), (InputSpan{0, 0}));
    ASSERT_EQ(fm::read_input_span(r, 8820, 0.9).value(), (InputSpan{4410, 4410}));
    EXPECT_EQ(frame_index_at(r, 0), 0u);
  }
  {  // A clip start just past a whole frame rounds to it; a real fraction rounds up.
    FileInput in = input(path);
    in.clipStartSec = 3.1;
    auto r = fm::open_audio_file_input(in).value();
    // 3.1 s is frame 136,710, which is 4,410 after the block start at 132,300; floating-point
    // noise must not push it to 4,411. 3.10001 s is about frame 136,710.44, so the first whole
    // frame inside the clip is 4,411.
    ASSERT_EQ(fm::read_input_span(r, 8820, 3.0).value(), (InputSpan{4410, 4410}));
    EXPECT_EQ(frame_index_at(r, 0), 3 * kRate + 4410);
    in.clipStartSec = 3.10001;
    auto later = fm::open_audio_file_input(in).value();
    EXPECT_EQ(fm::read_input_span(later, 8820, 3.0).value().first, 4411u);
  }
  {  // A clip end bounds the stretch; the end of the source gives fewer frames, then none.
    FileInput in = input(path);
    in.clipEndSec = 1;
    auto r = fm::open_audio_file_input(in).value();
    EXPECT_EQ(fm::read_input_span(r, 44100, 0.5).value(), (InputSpan{0, 22050}));
    auto tail = fm::open_audio_file_input(input(path)).value();
    // The source has 220,500 frames and this block starts at 219,500, so 1,000 are left. Running
    // out of source is a shorter span, not an error.
    EXPECT_EQ(fm::read_input_span(tail, 4096, 5.0 - 1000.0 / kRate).value(), (InputSpan{0, 1000}));
    EXPECT_EQ(frame_index_at(tail, 999), 5 * kRate - 1);
    EXPECT_EQ(fm::read_input_span(tail, 4096, 5.0).value(), (InputSpan{0, 0}));
    // A jump back seeks.
    ASSERT_EQ(fm::read_input_span(tail, 2, 1.0).value(), (InputSpan{0, 2}));
    EXPECT_EQ(frame_index_at(tail, 1), kRate + 1);
  }
  {  // Muted and silent gains supply nothing.
    FileInput muted = input(path);
    muted.level.muted = true;
    auto m = fm::open_audio_file_input(muted).value();
    EXPECT_EQ(fm::read_input_span(m, 4096, 0).value(), (InputSpan{0, 0}));
    FileInput quiet = input(path);
    quiet.level.gain = 0;
    auto q = fm::open_audio_file_input(quiet).value();
    EXPECT_EQ(fm::read_input_span(q, 4096, 0).value(), (InputSpan{0, 0}));
  }
}

TEST_F(FileMix, ShortDataFailsTheReadAndLeavesTheReaderUsable) {
  // The data chunk claims 1000 frames; the file holds 600.
  std::string bytes = prepared_wav(indexed_frames(1000));
  bytes.resize(bytes.size() - 400 * 4);
  auto r = fm::open_audio_file_input(input(write("short.wav", bytes))).value();
  ASSERT_EQ(fm::read_input_span(r, 500, 0).value(), (InputSpan{0, 500}));
  // This stretch needs frames 500 to 999, but the bytes stop after 600. Because the header
  // promises 1,000, that is an error and not a short span like the one at a true end.
  EXPECT_EQ(fm::read_input_span(r, 500, 500.0 / kRate).error(), "failed to fill whole buffer");
  // The position stays at the end of the last good read, although part of the failed stretch was
  // there to read.
  EXPECT_EQ(r.position(), 500u);
  // A retry of an earlier stretch reads the right frames again.
  ASSERT_EQ(fm::read_input_span(r, 10, 100.0 / kRate).value(), (InputSpan{0, 10}));
  EXPECT_EQ(frame_index_at(r, 0), 100u);
  // And so does the next sequential stretch after it.
  ASSERT_EQ(fm::read_input_span(r, 10, 110.0 / kRate).value(), (InputSpan{0, 10}));
  EXPECT_EQ(frame_index_at(r, 0), 110u);
}

// --- Mixing blocks -----------------------------------------------------------------------

TEST_F(FileMix, GainAndClippingOfWrittenSamples) {
  const auto full = write("full.wav", prepared_wav(constant_frames(10, 32767, -32768)));
  FileInput half = input(full);
  half.level.gain = 0.5f;
  {
    auto readers = fm::open_file_inputs(std::vector{half}).value();
    const auto out = (dir_ / "half.wav").string();
    ASSERT_TRUE(fm::write_prepared_wav(out, readers, 2, {}));
    // Half of 32,767 is 16,383.5, which rounds to 16,384. Just two of the ten source frames are
    // written, because the frame count passed in sets the length.
    EXPECT_EQ(read_back_with_python(out), "2 2 44100 2 16384 -16384 16384 -16384");
  }
  {  // Two full-scale inputs clip, never wrap.
    auto readers = fm::open_file_inputs(std::vector{input(full), input(full)}).value();
    const auto out = (dir_ / "loud.wav").string();
    ASSERT_TRUE(fm::write_prepared_wav(out, readers, 1, {}));
    EXPECT_EQ(read_back_with_python(out), "2 2 44100 1 32767 -32768");
  }
  struct Conversion {
    float x;
    int16_t sample;
  };
  // Samples are scaled by 32,768, rounded with halves away from zero, and clamped: 1.0 gives
  // 32,768 and is held at 32,767. NaN has no place in that range and becomes 0.
  for (const auto c : std::initializer_list<Conversion>{{1.0f, 32767},
                                                        {-1.0f, -32768},
                                                        {2.5f, 32767},
                                                        {-7.0f, -32768},
                                                        {0.5f / 32768, 1},
                                                        {-0.5f / 32768, -1},
                                                        {0.49f / 32768, 0},
                                                        {std::nanf(""), 0}}) {
    EXPECT_EQ(fm::float_to_sample(c.x), c.sample) << c.x;
  }
}

// The factor applied to a constant full-scale source at mix times (seconds).
struct FadeCase {
  const char* what;
  std::optional<double> clip_start, clip_end, fade_in, fade_out;
  std::vector<std::pair<double, float>> factors;
};

TEST_F(FileMix, FadesShapeTheInputWithinItsWindow) {
  // A sample of 16,384 reads as 0.5, hence the 0.5 that multiplies every expected factor below.
  const auto path = write("flat.wav", prepared_wav(constant_frames(5 * kRate, 16384, -16384)));
  // Fades run along the clip window, not along the whole source. With a clip start at 1 s and a
  // fade in of 2 s, time 2 s gives (2 - 1) / 2 = 0.5. The 3 s fade out is shortened to its 2 s
  // window, so 2.5 s gives (3 - 2.5) / 2 = 0.25. Without a clip end, the fade out ends with the
  // source at 5 s.
  const FadeCase cases[] = {
      {"fade in 2 from clip start 1",
       1.0,
       {},
       2.0,
       {},
       {{0.5, 0}, {0.9999, 0}, {1.0, 0}, {2.0, 0.5f}, {3.0, 1}, {4.5, 1}}},
      {"fade out 3 capped to a 2 s window",
       1.0,
       3.0,
       {},
       3.0,
       {{0.5, 0}, {1.0, 1}, {2.0, 0.5f}, {2.5, 0.25f}, {3.0, 0}, {4.0, 0}}},
      {"fade in 0 is no envelope", {}, {}, 0.0, {}, {{0.0, 1}, {2.0, 1}, {4.9, 1}}},
      {"fade out to the source end", {}, {}, {}, 1.0, {{3.5, 1}, {4.5, 0.5f}}},
  };
  for (const auto& c : cases) {
    FileInput in = input(path);
    in.clipStartSec = c.clip_start;
    in.clipEndSec = c.clip_end;
    in.fadeInSec = c.fade_in;
    in.fadeOutSec = c.fade_out;
    auto r = fm::open_audio_file_input(in).value();
    std::vector<float> block(2 * 5 * kRate, 0.0f);
    ASSERT_TRUE(fm::mix_input_block(r, block, 0)) << c.what;
    for (const auto& [t, factor] : c.factors) {
      const auto k = static_cast<size_t>(std::llround(t * kRate));
      EXPECT_NEAR(block[2 * k], factor * 0.5f, 1e-6) << c.what << " at " << t;
      EXPECT_NEAR(block[2 * k + 1], -factor * 0.5f, 1e-6) << c.what << " at " << t;
    }
  }
  // Without an envelope the factor is exactly the scale.
  auto plain = fm::open_audio_file_input(input(path)).value();
  // The block starts at 0.25 to show that mixing adds to what is there: 0.25 + 0.5 = 0.75 on the
  // left and 0.25 - 0.5 = -0.25 on the right.
  std::vector<float> block(2 * 4096, 0.25f);
  ASSERT_TRUE(fm::mix_input_block(plain, block, 1.0));
  EXPECT_EQ(block[0], 0.75f);
  EXPECT_EQ(block[8191], -0.25f);
}

// --- Writing files -----------------------------------------------------------------------

TEST_F(FileMix, RiffCapacity) {
  // 1,073,741,814 frames are 4,294,967,256 data bytes, and 36 more give 4,294,967,292, just under
  // the 32-bit limit of 4,294,967,295. Three extra bytes still fit; a fourth, or one more frame,
  // does not.
  EXPECT_EQ(fm::check_riff_capacity(1073741814, 0).value(),
            (fm::RiffSizes{4294967256u, 4294967292u}));
  EXPECT_EQ(fm::check_riff_capacity(1073741815, 0).error(), "Prepared audio exceeds RIFF capacity");
  EXPECT_FALSE(fm::check_riff_capacity(1073741814, 4));
  EXPECT_TRUE(fm::check_riff_capacity(1073741814, 3));
  // Four times 2^62 is 2^64, which wraps to 0 in 64 bits, so the check must catch the size before
  // multiplying can hide it.
  EXPECT_FALSE(fm::check_riff_capacity(uint64_t{1} << 62, 0));
  EXPECT_FALSE(fm::check_riff_capacity(0, uint64_t{1} << 32));
  EXPECT_EQ(fm::check_riff_capacity(0, 0).value(), (fm::RiffSizes{0, 36}));
  // Refused before anything is created.
  const auto out = dir_ / "huge.wav";
  EXPECT_EQ(fm::write_prepared_wav(out, {}, 1073741815, {}).error(),
            "Prepared audio exceeds RIFF capacity");
  EXPECT_TRUE(entries().empty());
}

TEST_F(FileMix, WrittenFileCarriesTheFirstInputsInfoAndReadsBack) {
  const std::string list = info_list(26);
  const auto first = write("first.wav", prepared_wav(indexed_frames(10000), list));
  const auto second =
      write("second.wav", prepared_wav(constant_frames(3000, 100, -100), info_list(40)));
  auto readers = fm::open_file_inputs(std::vector{input(first), input(second, -0.1)}).value();
  // The second input is delayed by 0.1 s and covers frames 4,410 to 7,409, so the first one, with
  // 10,000 frames, sets the length.
  const uint64_t frames = fm::mix_frame_count(readers).value();
  EXPECT_EQ(frames, 10000u);
  const auto out = dir_ / "mix.wav";
  ASSERT_TRUE(fm::write_prepared_wav(out, readers, frames, readers[0].extra_chunks()));

  std::ifstream f(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), {});
  const uint64_t d = frames * 4;
  // 78 is 12 for the RIFF header, 24 for the format, 34 for the carried list and 8 for the data
  // header. The RIFF size is 8 less.
  ASSERT_EQ(bytes.size(), 78 + d);
  uint32_t riff_size;
  std::memcpy(&riff_size, bytes.data() + 4, 4);
  EXPECT_EQ(riff_size, 70 + d);
  EXPECT_EQ(bytes.substr(36, 34), list);
  EXPECT_EQ(bytes.substr(70, 4), "data");

  // Frames 0..4409 carry the first input alone, later ones both.
  EXPECT_EQ(read_back_with_python(out.string()), "2 2 44100 10000 0 0 1 0 2 0 3 0 4 0 5 0 6 0 7 0");
  auto again = fm::open_prepared_wav(input(out.string())).value();
  ASSERT_EQ(again.total_frames(), frames);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.extra_chunks().data()),
                        again.extra_chunks().size()),
            list);
  ASSERT_EQ(fm::read_input_span(again, 2, 4409.0 / kRate).value(), (InputSpan{0, 2}));
  EXPECT_EQ(frame_index_at(again, 0), 4409u);
  // The mask keeps the left sample alone, 4,410 + 100 = 4,510. The right one is -100 here and
  // would otherwise fill the upper bits of the index.
  EXPECT_EQ(frame_index_at(again, 1) & 0x7fff, (4410u + 100) & 0x7fff);
  // The only file left beside the inputs is the finished mix.
  EXPECT_EQ(entries(), (std::vector<std::string>{"first.wav", "mix.wav", "second.wav"}));
}

// The file being written is held locked, so that a clean-up of the temporary files that cut-off
// writes left behind spares it; the finished file stays held for as long as the caller keeps it.
TEST_F(FileMix, AWriteHoldsItsTemporaryFileAndHandsTheLockOn) {
  const auto src = write("src.wav", prepared_wav(indexed_frames(20000)));
  // The output's own name contains .tmp. too, so the clean-up filter matches the finished file as
  // well as the one being written.
  const auto out = dir_ / "mix.1.2.tmp.wav";
  const auto any_temporary = [](std::string_view name) {
    return name.find(".tmp.") != std::string_view::npos;
  };
  auto readers = fm::open_file_inputs(std::vector{input(src)}).value();
  std::vector<std::string> swept_while_writing;
  // The stop test doubles as a hook into the running write: it cleans up while the temporary file
  // exists, then returns nullopt to let the write go on.
  const fm::StopTest sweep = [&]() -> std::optional<std::string> {
    for (auto& name : quorvane::base::remove_unheld_files(dir_.path(), any_temporary)) {
      swept_while_writing.push_back(std::move(name));
    }
    return std::nullopt;
  };
  quorvane::base::UniqueFd held;
  ASSERT_TRUE(fm::write_prepared_wav(out, readers, 20000, {}, sweep, &held));
  EXPECT_EQ(swept_while_writing, std::vector<std::string>{});
  EXPECT_EQ(quorvane::base::remove_unheld_files(dir_.path(), any_temporary),
            std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::file_size(out), 44u + 4u * 20000u);
  // Closing the descriptor ends the hold. The same clean-up now removes the file, which shows that
  // the lock alone had kept it.
  held.reset();
  EXPECT_EQ(quorvane::base::remove_unheld_files(dir_.path(), any_temporary),
            std::vector<std::string>{out.filename().string()});
}

// The writer's temporary name beside an output: the output's name, a process id, a clock
// reading and a count, then ".tmp.wav"; nothing else passes.
TEST(PreparedWavTempName, IsTheOutputNameThenTwoNumbersACountAndTmpWav) {
  // Decides which output names count, so other.wav is refused although the rest of its name is
  // well formed.
  const auto is_mix = [](std::string_view n) { return n == "mix.wav"; };
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mix.wav.12.3456-0.tmp.wav", true},
      {"mix.wav.12.3456-78.tmp.wav", true},
      {"mix.wav", false},
      {"other.wav.12.3456-0.tmp.wav", false},
      {"mix.wav.12.3456.tmp.wav", false},    // no count
      {"mix.wav.12.34x6-0.tmp.wav", false},  // not a number
      {"mix.wav.12.-0.tmp.wav", false},      // an empty number
      {"mix.wav.3456-0.tmp.wav", false},     // no process id
      {"mix.wav.12.3456-0.tmp.WAV", false},
      {"mix.wav.12.3456-0.tmp.wav.x", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(fm::is_prepared_wav_temp_name(name, is_mix), expected) << name;
  }
}

TEST_F(FileMix, FailedWritesLeaveNothingBehind) {
  const auto src = write("src.wav", prepared_wav(indexed_frames(20000)));
  const auto out = dir_ / "out.wav";
  // An older output is in place first; its content must survive each failed write to that path.
  write("out.wav", "previous");
  {  // A stop test ends the write before the third block.
    auto readers = fm::open_file_inputs(std::vector{input(src)}).value();
    int asked = 0;
    // The text returned by the stop test becomes the error of the write unchanged, and the count
    // of 3 shows that it is not asked again after it has ended the write.
    const fm::StopTest stop = [&]() -> std::optional<std::string> {
      if (++asked == 3) return "Audio source preparation lease retired";
      return std::nullopt;
    };
    EXPECT_EQ(fm::write_prepared_wav(out, readers, 20000, {}, stop).error(),
              "Audio source preparation lease retired");
    EXPECT_EQ(asked, 3);
  }
  {  // A read error of an input ends it with the reader's text.
    std::string bytes = prepared_wav(indexed_frames(20000));
    bytes.resize(bytes.size() - 4 * 10000);
    auto readers = fm::open_file_inputs(std::vector{input(write("cut.wav", bytes))}).value();
    EXPECT_EQ(fm::write_prepared_wav(out, readers, 20000, {}).error(),
              "failed to fill whole buffer");
  }
  EXPECT_EQ(fm::write_prepared_wav(dir_ / "no" / "such.wav", {}, 1, {}).error(),
            "No such file or directory (os error 2)");
  std::ifstream f(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "previous");
  // The file cut.wav was made by this test itself, so the list shows no leftover temporary file.
  EXPECT_EQ(entries(), (std::vector<std::string>{"cut.wav", "out.wav", "src.wav"}));
}

TEST_F(FileMix, MixLengthFollowsTheLastEndingInput) {
  const auto thirteen = write("thirteen.wav", prepared_wav(constant_frames(13, 1, 1)));
  const auto ten = write("ten.wav", prepared_wav(constant_frames(10 * kRate, 1, 1)));
  // A header claiming three hours of frames: the length rule reads only the header.
  std::string three_hours = prepared_wav("");
  const uint32_t data_bytes = 3 * 3600 * kRate * 4;
  // Overwrites the data size with 1,905,120,000 bytes, which fits in 32 bits, while the file holds
  // no frames at all.
  std::memcpy(three_hours.data() + 40, &data_bytes, 4);
  const auto long_path = write("long.wav", three_hours);

  struct Case {
    const char* what;
    std::string path;
    double offset;
    std::optional<double> clip_end;
    std::optional<uint64_t> frames;
  };
  // A source ends at its length minus the offset: 10 + 5 = 15 s, or 13 + 0.5 frames, rounded up to
  // 14. An offset of 12 s is past the end of a 10 s source and leaves nothing. Three hours delayed
  // by 5,400 s would end at 4.5 hours and are cut to 14,400 * 44,100 = 635,040,000 frames.
  const Case cases[] = {
      {"offset -5", ten, -5, {}, 15 * kRate},
      {"a whole frame count is not rounded up", thirteen, 0, {}, 13},
      {"a fraction of a frame is", thirteen, -0.5 / kRate, {}, 14},
      {"offset 12", ten, 12, {}, std::nullopt},
      {"clip end 3", ten, 0, 3.0, 132300},
      {"four hours at most", long_path, -5400, {}, 635040000},
  };
  for (const auto& c : cases) {
    FileInput in = input(c.path, c.offset);
    in.clipEndSec = c.clip_end;
    auto readers = fm::open_file_inputs(std::vector{in}).value();
    const auto frames = fm::mix_frame_count(readers);
    if (c.frames) {
      EXPECT_EQ(frames.value(), *c.frames) << c.what;
    } else {
      EXPECT_EQ(frames.error(), "Audio inputs have no playable samples") << c.what;
    }
  }
  EXPECT_EQ(fm::mix_frame_count({}).error(), "Audio inputs have no playable samples");

  // The delayed mix is 5 s of silence, then the source.
  auto readers = fm::open_file_inputs(std::vector{input(ten, -5)}).value();
  const auto out = (dir_ / "delayed.wav").string();
  ASSERT_TRUE(fm::write_prepared_wav(out, readers, 15 * kRate, {}));
  EXPECT_EQ(read_back_with_python(out), "2 2 44100 661500 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  auto back = fm::open_prepared_wav(input(out)).value();
  // Reads the last silent frame and the first source frame together, so a delay wrong by a single
  // frame would show. Both samples of the source are 1, which gives index 1 + 32,768.
  ASSERT_EQ(fm::read_input_span(back, 2, 5.0 - 1.0 / kRate).value(), (InputSpan{0, 2}));
  EXPECT_EQ(frame_index_at(back, 0), 0u);
  EXPECT_EQ(frame_index_at(back, 1), 1u + (1u << 15));
}

}  // namespace
