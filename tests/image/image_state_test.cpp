/*
 * Exercises the store that holds one picture with its background, colour space and generation
 * number, then the load, export and histogram commands. The state tests work on one
 * ImageStateManager step by step, so the pixels and generation that a step leaves are the start of
 * the next. The export tests write into temporary folders and check three things together: the
 * answer, the bytes of the target, and that no temporary file stays behind. Expected file bytes
 * come from calling the encoder directly with the same pixels. Error texts are compared word for
 * word in most places, so rewording a message means changing it here too.
 */
#include "image/image_state.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <functional>
#include <regex>
#include <thread>

#include "image/image_commands.h"
#include "image/image_fixtures.h"
#include "json/record.h"
#include "support/read_only_mount.h"
#include "support/temp_dir.h"

namespace qu = quorvane::image;
namespace qt = quorvane::testing;
namespace qj = quorvane::json;
using qt::Bytes;

namespace {

// Makes one opaque pixel per value with green and blue at 0, so a one-row picture can be told
// apart column by column from its reds.
Bytes row_pixels(std::initializer_list<uint8_t> reds) {
  Bytes b;
  for (uint8_t r : reds) b.insert(b.end(), {r, 0, 0, 255});
  return b;
}

// Takes byte 0 of each 4-byte pixel. Green, blue and alpha are dropped, so a comparison through
// this function does not notice a change in them.
std::vector<uint8_t> reds_of(const Bytes& px) {
  std::vector<uint8_t> r;
  for (size_t i = 0; i < px.size(); i += 4) r.push_back(px[i]);
  return r;
}

}  // namespace

// The generation counts stored pictures: it is 0 before the first and 1 after the three refusals
// and one success below, so a refused canvas uses up no number.
TEST(ImageState, BlankCanvasLimitsAndFill) {
  qu::ImageStateManager s;
  EXPECT_EQ(s.generation(), 0u);
  struct Case {
    uint32_t w, h;
    const char* text;
  };
  // Each case trips one check. 16385 x 1 has a small area but an edge one pixel too long; 8192 x
  // 8193 has legal edges but 67117056 pixels, one row of 8192 over the area limit.
  for (Case c :
       {Case{0, 10, "Blank canvas dimensions must be positive"},
        Case{16385, 1, "Blank canvas dimensions exceed maximum edge of 16384 px"},
        Case{8192, 8193, "Blank canvas dimensions exceed maximum area of 67108864 pixels"}}) {
    auto r = s.set_blank_canvas(c.w, c.h, qu::ColorSpace::Srgb, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // A refusal must leave the store empty, not holding a picture of the refused size.
  EXPECT_FALSE(s.dimensions());
  ASSERT_TRUE(s.set_blank_canvas(3, 2, qu::ColorSpace::Srgb, qu::RgbaColor{1, 2, 3, 4}));
  EXPECT_EQ(s.generation(), 1u);
  Bytes filled;
  for (int i = 0; i < 6; ++i) filled.insert(filled.end(), {1, 2, 3, 4});
  EXPECT_EQ(s.clone_pixels()->pixels, filled);
  EXPECT_EQ(s.background(), (qu::RgbaColor{1, 2, 3, 4}));
  EXPECT_EQ(s.color_space(), qu::ColorSpace::Srgb);
  // The third argument is the subject of the message, which lets canvases and loaded images share
  // one check. Both edges here are exactly at the maximum, so the edge check passes and the area
  // check answers.
  EXPECT_EQ(qu::validate_image_dimensions(16384, 16384, "Blank canvas").error(),
            "Blank canvas dimensions exceed maximum area of 67108864 pixels");
  EXPECT_EQ(qu::validate_image_dimensions(0, 5, "Image").error(),
            "Image dimensions must be positive");
  // 16384 x 4096 is exactly 67108864 pixels: the area limit itself is allowed.
  EXPECT_TRUE(qu::validate_image_dimensions(16384, 4096, "Image"));
}

TEST(ImageState, ResizeAnchorsFillModesAndErrors) {
  qt::TempDir dir;
  qu::ImageStateManager s;
  // Anchor and fill mode are both invalid here as well, so this also fixes the order: the absent
  // picture is reported before the arguments are looked at.
  EXPECT_EQ(s.resize_canvas(4, 4, "bad", "bad", {}).error(), "No image loaded");
  // A 4x1 source with reds 10, 20, 30, 40 (loaded from a PNG in sRGB... via export + load).
  const Bytes src = row_pixels({10, 20, 30, 40});
  auto png = qu::encode_export_image(src, 4, 1, qu::ExportFormat::png, std::nullopt, 1);
  qt::write_bytes(dir / "row.png", *png);
  ASSERT_TRUE(s.load_file(dir / "row.png"));
  EXPECT_EQ(s.clone_pixels()->pixels, src);  // Display P3 file stays as it is
  // Set before the generation is read below, because a changed background takes a number of its
  // own.
  ASSERT_TRUE(s.set_background(qu::RgbaColor{9, 9, 9, 9}));
  const uint64_t g = s.generation();

  // Anchors are matched exactly: upper case and full words are refused, while this test uses "tl",
  // "tr" and "cc" as valid ones.
  for (auto [a, text] : {std::pair{"TL", "Unknown anchor position: TL"},
                         std::pair{"center", "Unknown anchor position: center"}}) {
    EXPECT_EQ(s.resize_canvas(4, 1, a, "transparent", {}).error(), text);
  }
  EXPECT_EQ(s.resize_canvas(4, 1, "cc", "wrap", {}).error(), "Unknown fill mode: wrap");
  EXPECT_EQ(s.resize_canvas(4, 1, "cc", "solid", {}).error(),
            "Solid fill mode requires a fill_color");
  EXPECT_EQ(s.resize_canvas(16385, 1, "cc", "clamp", {}).error(),
            "Canvas dimensions exceed maximum of 16384 px");
  // 16384 x 4097 is 67125248 pixels, one row over the limit. Both sizes have edges within 16384,
  // so the area message is the one that must appear.
  for (auto [w, h] : {std::pair{16384u, 16384u}, std::pair{16384u, 4097u}}) {
    const auto too_large = s.resize_canvas(w, h, "cc", "clamp", {});
    ASSERT_FALSE(too_large) << w << "x" << h;
    EXPECT_EQ(too_large.error(), "Canvas dimensions exceed maximum area of 67108864 pixels");
  }
  EXPECT_EQ(s.resize_canvas(0, 1, "cc", "clamp", {}).error(), "Canvas dimensions must be positive");
  // None of the refused resizes above may have touched the stored picture or taken a number.
  EXPECT_EQ(s.generation(), g);

  // Mirror: columns -1, -2 and 4, 5 map to 0, 1 and 3, 2.
  ASSERT_TRUE(s.resize_canvas(8, 1, "cc", "mirror", {}));
  // Going from 4 to 8 columns adds two on each side, and the edge pixel itself is repeated: 10
  // appears twice on the left and 40 twice on the right. The result is stored, so the next resize
  // starts from this row and not from the file.
  EXPECT_EQ(reds_of(s.clone_pixels()->pixels),
            (std::vector<uint8_t>{20, 10, 10, 20, 30, 40, 40, 30}));
  EXPECT_GT(s.generation(), g);
  // Resizing replaces the pixels but carries the background and the colour space over.
  EXPECT_EQ(s.background(), (qu::RgbaColor{9, 9, 9, 9}));
  EXPECT_EQ(s.color_space(), qu::ColorSpace::DisplayP3);
  // Cropping 8 to 5 with "cc" drops 1 column on the left and 2 on the right.
  ASSERT_TRUE(s.resize_canvas(5, 1, "cc", "transparent", {}));
  EXPECT_EQ(reds_of(s.clone_pixels()->pixels), (std::vector<uint8_t>{10, 10, 20, 30, 40}));
  // Extending 5 to 8 with "cc" adds 1 column on the left, 2 on the right.
  ASSERT_TRUE(s.resize_canvas(8, 1, "cc", "solid", qu::RgbaColor{7, 0, 0, 1}));
  // The fill colour has red 7, which is not in the source row, so the added columns show up at
  // positions 0, 6 and 7.
  EXPECT_EQ(reds_of(s.clone_pixels()->pixels), (std::vector<uint8_t>{7, 10, 10, 20, 30, 40, 7, 7}));
  // The "tr" anchor keeps the old picture at the right, so both new columns go on the left. Clamp
  // repeats the leftmost pixel there, which is the 7 from the solid fill before, giving three 7s
  // in a row.
  ASSERT_TRUE(s.resize_canvas(10, 1, "tr", "clamp", {}));
  EXPECT_EQ(reds_of(s.clone_pixels()->pixels),
            (std::vector<uint8_t>{7, 7, 7, 10, 10, 20, 30, 40, 7, 7}));
  EXPECT_TRUE(s.resize_canvas(16384, 4096, "tl", "transparent", {}));  // 67108864 pixels fit
}

TEST(ImageState, StartsWithoutASourceImageAndItsCounterAtZero) {
  qu::ImageStateManager s;
  const auto facts = s.canvas_facts();  // the slot's lock is free and not poisoned
  ASSERT_TRUE(facts.has_value());
  // The result has two layers: the outer one says whether the state could be read, the inner one
  // whether it holds a picture. An empty store is a successful read of nothing.
  EXPECT_FALSE(facts->has_value());
  EXPECT_FALSE(s.dimensions());
  EXPECT_FALSE(s.color_space());
  EXPECT_FALSE(s.background());
  EXPECT_EQ(s.generation(), 0u);
  // The first image stored takes the counter's first value.
  ASSERT_TRUE(s.set_blank_canvas(2, 2, qu::ColorSpace::DisplayP3, {}));
  EXPECT_EQ(s.generation(), 1u);
}

TEST(ImageState, BackgroundClearScaleAndGenerations) {
  qu::ImageStateManager s;
  EXPECT_EQ(s.set_background(qu::RgbaColor{1, 1, 1, 1}).error(), "No image loaded");
  ASSERT_TRUE(s.set_blank_canvas(10, 4, qu::ColorSpace::DisplayP3, {}));
  const uint64_t g = s.generation();
  // The background is already unset, so this is accepted but changes nothing and takes no number.
  // Repeating the same colour further down behaves alike; a real change takes one.
  ASSERT_TRUE(s.set_background(std::nullopt));
  EXPECT_EQ(s.generation(), g);
  ASSERT_TRUE(s.set_background(qu::RgbaColor{1, 2, 3, 4}));
  EXPECT_EQ(s.generation(), g + 1);
  ASSERT_TRUE(s.set_background(qu::RgbaColor{1, 2, 3, 4}));
  EXPECT_EQ(s.generation(), g + 1);

  // Sizes are in bytes for a 10 x 4 picture. At 1.0005 it stays 10 x 4 (160 bytes). At 0.0001 each
  // edge would fall to nothing but is held at one pixel, so 4 bytes come back and not an empty
  // buffer.
  EXPECT_EQ(s.scaled_pixels(1.0005f)->size(), 160u);
  EXPECT_EQ(s.scaled_pixels(0.0001f)->size(), 4u);
  EXPECT_EQ(s.scaled_pixels(0.5f)->size(), 5u * 2 * 4);
  EXPECT_EQ(s.scaled_pixels(2.0f)->size(), 20u * 8 * 4);
  auto snap = s.scaled_snapshot(1.0f);
  EXPECT_EQ(snap->width, 10u);
  EXPECT_EQ(snap->pixels.size(), 160u);

  // Clearing drops the picture, its colour space and its background. The reported generation is
  // that of the stored picture, hence 0 now, while the counter behind it keeps its value, as the
  // next store shows.
  s.clear();
  EXPECT_EQ(s.generation(), 0u);
  EXPECT_FALSE(s.dimensions());
  EXPECT_FALSE(s.color_space());
  EXPECT_FALSE(s.background());
  EXPECT_EQ(s.clone_pixels().error(), "No image loaded");
  EXPECT_EQ(s.scaled_pixels(1.0f).error(), "No image loaded");
  ASSERT_TRUE(s.set_blank_canvas(1, 1, qu::ColorSpace::Srgb, {}));
  // g + 1 went to the changed background and clearing took no number. Going on from there keeps a
  // new picture from sharing a number with one that was cleared.
  EXPECT_EQ(s.generation(), g + 2);  // the counter was not reset

  // Concurrent writers: every stored generation is larger than the one it replaced.
  std::atomic<bool> stop{false};
  std::atomic<bool> went_back{false};
  // Polls while the writers run and remembers the last number seen. If a writer could take a
  // number and store its picture after a later number was stored, a smaller value might be seen
  // here.
  std::thread watcher([&] {
    uint64_t last = 0;
    while (!stop) {
      const uint64_t now = s.generation();
      if (now < last) went_back = true;
      last = now;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(s.set_blank_canvas(2, 2, qu::ColorSpace::Srgb, {}));
    });
  }
  // The order matters: the writers finish first, then the watcher is told to stop and joined, so
  // it watches during all the writes and has ended before its flag is checked.
  for (auto& w : writers) w.join();
  stop = true;
  watcher.join();
  EXPECT_FALSE(went_back);
  // Four writers store 300 pictures each, and each store takes exactly one number, so none may be
  // lost or shared. With g at 1 the final value is 1203.
  EXPECT_EQ(s.generation(), g + 2 + 1200);
}

TEST(ImageCommands, LoadImageAnswersHeaderAndPixels) {
  qt::TempDir dir;
  qu::ImageStateManager s;
  const Bytes px = qt::test_frame(5, 3);
  qt::write_bytes(dir / "a.png",
                  *qu::encode_export_image(px, 5, 3, qu::ExportFormat::png, std::nullopt, 1));
  auto body = qu::load_image(s, {(dir / "a.png").string()});
  ASSERT_TRUE(body) << body.error();
  // The body is a 9-byte header followed by RGBA rows: width in bytes 0 to 3, height in bytes 4 to
  // 7, both little-endian, and one more byte. For 5 x 3 pixels that is 9 + 60 = 69 bytes.
  ASSERT_EQ(body->size(), 9u + 4 * 5 * 3);
  EXPECT_EQ(qt::le32_at(*body, 0), 5u);
  EXPECT_EQ(qt::le32_at(*body, 4), 3u);
  EXPECT_EQ((*body)[8], 1);
  EXPECT_EQ(Bytes(body->begin() + 9, body->end()), px);
  EXPECT_FALSE(s.background());
  const uint64_t g = s.generation();

  // A load that fails must keep the earlier picture and its generation, which the checks after it
  // compare with the values from the successful load.
  auto missing = qu::load_image(s, {(dir / "none.png").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open image: No such file or directory");
  EXPECT_EQ(s.generation(), g);
  EXPECT_EQ(s.clone_pixels()->pixels, px);

  // A name with a NUL byte names no file, not the file named by the part before the NUL.
  qt::write_gray_png(dir / "b.png", 2, 2);
  // The length 5 covers the NUL and ".jpg"; without it the string would be built up to the NUL and
  // add nothing. The file b.png has to exist, since a path cut at the NUL would then load it and
  // the test would notice.
  const std::string cut = (dir / "b.png").string() + std::string("\0.jpg", 5);
  auto cut_load = qu::load_image(s, {cut});
  ASSERT_FALSE(cut_load);
  EXPECT_EQ(cut_load.error(), "Failed to open image: Invalid argument");
  auto cut_store = qu::load_and_store_image(s, {cut});
  ASSERT_FALSE(cut_store);
  EXPECT_EQ(cut_store.error(), "Failed to open image: Invalid argument");
  EXPECT_EQ(s.generation(), g);
  EXPECT_EQ(s.clone_pixels()->pixels, px);

  qt::write_gray_png(dir / "wide.png", 16385, 1);
  EXPECT_EQ(qu::load_and_store_image(s, {(dir / "wide.png").string()}).error(),
            "Image dimensions exceed maximum edge of 16384 px");
  EXPECT_EQ(s.generation(), g);
  // This command answers with the size as a JSON pair instead of the pixels. The number it takes
  // is g + 1, so the failed loads in between took none.
  auto size = qu::load_and_store_image(s, {(dir / "a.png").string()});
  ASSERT_TRUE(size);
  EXPECT_EQ(qj::to_text(*size), "[5,3]");
  EXPECT_EQ(s.generation(), g + 1);
  EXPECT_EQ(qj::from_text<qu::LoadImageArgs>(R"({"path":"x"})")->path, "x");
}

TEST(ImageCommands, ExportReplacesAtomicallyOrLeavesTarget) {
  qt::TempDir dir;
  const auto target = dir / "out.png";
  qt::write_bytes(target, Bytes{'o', 'l', 'd'});
  // A 2 x 2 picture needs 16 bytes; 15 makes the length check fail.
  qu::ExportImageArgs args{
      Bytes(15),      2, 2, qu::ExportFormat::png, std::nullopt, qu::ColorSpace::DisplayP3,
      target.string()};
  // Counts entries other than the target. Directory iteration lists names that start with a dot
  // too, so a leftover temporary file is found.
  auto only_target = [&] {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path() != target;
    return n == 0;
  };
  auto r = qu::export_image(args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Export RGBA buffer length mismatch: expected 16 bytes, received 15. This export did "
            "not replace the destination.");
  EXPECT_EQ(qt::read_bytes(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(only_target());
  // The buffer is still one byte short of the old size, yet the dimensions are what the message
  // names.
  args.width = 0;
  EXPECT_EQ(
      qu::export_image(args).error(),
      "Export image dimensions must be positive. This export did not replace the destination.");
  EXPECT_TRUE(only_target());

  // A folder that does not exist: nothing is created anywhere.
  args.path = (dir / "missing" / "x.png").string();
  // The width is still 0 and the buffer still 15 bytes, but the error is about the temporary file:
  // it is created before the picture is checked, so a bad folder is reported first.
  auto m = qu::export_image(args);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("Failed to create image export temporary file: ")) << m.error();
  EXPECT_TRUE(m.error().ends_with(". This export did not replace the destination."));
  EXPECT_TRUE(only_target());

  // Success for every format: the file is exactly the encoder's bytes.
  const Bytes px = qt::test_frame(4, 4);
  // The bound has to match the number of export formats, seven, because the loop casts plain
  // numbers to the enum. The target keeps its .png name throughout, so the format comes from the
  // argument and not from the extension.
  for (uint8_t f = 0; f < 7; ++f) {
    args = {
        px, 4, 4, static_cast<qu::ExportFormat>(f), 80, qu::ColorSpace::DisplayP3, target.string()};
    auto ok = qu::export_image(args);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->is_null());
    if (args.format != qu::ExportFormat::exr) {  // tiles may be stored in any order
      EXPECT_EQ(qt::read_bytes(target), *qu::encode_export_image(px, 4, 4, args.format, 80, 1))
          << int(f);
    }
    EXPECT_TRUE(only_target());
  }
  // Arguments as the front end sends them.
  auto read = qj::from_text<qu::ExportImageArgs>(
      R"({"imageData":[1,2,3,4],"width":1,"height":1,"format":"tga","colorSpace":"srgb","path":"p"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->format, qu::ExportFormat::tga);
  // The JSON has no quality key, and that reads as an unset value rather than an error.
  EXPECT_FALSE(read->quality);
}

// The temporary file beside the target never depends on the target's name, and each failed
// step names itself followed by the system's error text.
TEST(ImageCommands, ExportStepsAndTargetNames) {
  qt::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // With ".png" this makes 254 bytes, while common Linux file systems allow 255 in a name. A
  // temporary name built by adding a suffix to the target's name would be too long.
  const std::string longest(250, 'n');
  struct Case {
    std::string target;
    const char* error;  // null: written
  };
  const Case cases[] = {
      {(dir / (longest + ".png")).string(), nullptr},
      {(dir / "missing" / "x.png").string(),
       "Failed to create image export temporary file: No such file or directory"},
      {(dir / "folder").string(), "Failed to replace image export file: Is a directory"},
      // A path ending in a separator names no file: the rename refuses it.
      {(dir / "folder").string() + "/", "Failed to replace image export file: Not a directory"},
      {(dir / "absent").string() + "/", "Failed to replace image export file: Not a directory"},
  };
  for (const Case& c : cases) {
    qu::ExportImageArgs args;  // png, sRGB
    args.imageData = qt::test_frame(2, 2);
    args.width = args.height = 2;
    args.path = c.target;
    auto r = qu::export_image(args);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(qt::read_bytes(c.target),
                *qu::encode_export_image(args.imageData, 2, 2, args.format, std::nullopt, 0));
    } else {
      ASSERT_FALSE(r) << c.target;
      EXPECT_EQ(r.error(), std::string(c.error) + ". This export did not replace the destination.");
    }
    // Counts dot names and not all entries, because the folder and the file written by the first
    // case stay in place.
    size_t left = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      left += e.path().filename().string().starts_with(".");
    }
    EXPECT_EQ(left, 0u) << c.target;
  }
}

// An export over a file that is a read-only mount (bound read-only over its name, in a
// writable folder) says the file system is read-only; such a file without any write
// permission bit is still refused for permission. Neither file changes and nothing is left
// beside them. (Into a read-only folder, the temporary file's creation is what fails.)
TEST(ImageCommands, ExportOverAReadOnlyMountNamesTheReadOnlyFileSystem) {
  struct Case {
    const char* name;
    std::filesystem::perms perms;
    const char* reason;
  };
  using P = std::filesystem::perms;
  // Both files are mounted read-only; they differ in the owner's write bit. The one without it
  // must give the permission message, so the missing permission takes precedence over the
  // read-only mount.
  const Case cases[] = {
      {"writable.png", P::owner_read | P::owner_write | P::group_read, "Read-only file system"},
      {"locked.png", P::owner_read | P::group_read, "Permission denied"},
  };
  qt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / c.name;
    qt::write_bytes(target, Bytes{'o', 'l', 'd'});
    // Permissions change after the old contents are written, since the locked file could not be
    // opened for writing afterwards.
    std::filesystem::permissions(target, c.perms);
    const auto run = qt::run_with_read_only_mount(target, [&] {
      qu::ExportImageArgs args{qt::test_frame(2, 2),  2,  2,
                               qu::ExportFormat::png, 80, qu::ColorSpace::Srgb,
                               target.string()};
      auto r = qu::export_image(args);
      return r ? std::string("exported") : r.error();
    });
    // The text holds the reason when no mount could be made, and the export's answer otherwise.
    // Skipping leaves the whole test, so the entry count at the end is not reached with a case
    // missing.
    if (!run.mounted) GTEST_SKIP() << "no read-only mount can be made here: " << run.text;
    EXPECT_EQ(run.text, "Failed to replace image export file: " + std::string(c.reason) +
                            ". This export did not replace the destination.");
    EXPECT_EQ(qt::read_bytes(target), (Bytes{'o', 'l', 'd'}));
  }
  // One target from each case makes two; a temporary file left by either export would make three.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// A target file without write permission is left as it is, in every format, as writing it in
// place would leave it; a writable one beside it is replaced.
TEST(ImageCommands, ExportLeavesAReadOnlyTarget) {
  qt::TempDir dir;
  const auto locked = dir / "locked.png";
  const auto open_file = dir / "open.png";
  for (const auto& f : {locked, open_file}) qt::write_bytes(f, Bytes{'o', 'l', 'd'});
  // On POSIX a rename needs write permission on the folder, not on the file it replaces. The
  // rename alone would therefore succeed here, and the refusal has to come from looking at the
  // target's own permissions.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  for (uint8_t f = 0; f < 7; ++f) {
    SCOPED_TRACE(int(f));
    qu::ExportImageArgs args{
        qt::test_frame(2, 2), 2, 2, static_cast<qu::ExportFormat>(f), 80, qu::ColorSpace::Srgb,
        locked.string()};
    auto r = qu::export_image(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Failed to replace image export file: Permission denied. This export did not "
              "replace the destination.");
    EXPECT_EQ(qt::read_bytes(locked), (Bytes{'o', 'l', 'd'}));
    args.path = open_file.string();
    EXPECT_TRUE(qu::export_image(args));
    size_t left = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
      left += e.path().filename().string().starts_with(".");
    }
    EXPECT_EQ(left, 0u);
  }
  EXPECT_NE(qt::read_bytes(open_file), (Bytes{'o', 'l', 'd'}));
}

// An empty path and a failed write of encoded bytes answer in the export's own words.
TEST(ImageCommands, ExportEmptyPathAndFailedEncodedWrite) {
  qt::TempDir dir;
  // Changes the working folder for one scope. The old folder is saved by the member initializer,
  // which runs before the constructor body moves away, and the destructor goes back. The setting
  // belongs to the whole process, so later tests would otherwise run in a removed folder.
  struct WorkingFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit WorkingFolder(const std::filesystem::path& to) { std::filesystem::current_path(to); }
    ~WorkingFolder() { std::filesystem::current_path(before); }
  };
  qu::ExportImageArgs args;  // png, sRGB
  args.imageData = qt::test_frame(2, 2);
  args.width = args.height = 2;
  {
    // An empty target names no folder, so the test moves into its own empty one, where a stray
    // temporary file would be seen. The first error belongs to the replace step, after the
    // temporary file was made; the second comes from the picture check before it.
    const WorkingFolder here(dir.path());
    args.path = "";
    EXPECT_EQ(qu::export_image(args).error(),
              "Failed to replace image export file: No such file or directory. This export did "
              "not replace the destination.");
    args.width = 0;
    EXPECT_EQ(qu::export_image(args).error(),
              "Export image dimensions must be positive. This export did not replace the "
              "destination.");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // Files may grow to 64 bytes only: neither the 24-bit BMP of 8 x 8 pixels (246 bytes) nor
  // the PNG header (signature, IHDR and the iCCP profile) can be written, and the system says
  // why after the export's own words.
  struct FileSizeLimit {
    rlimit before{};
    // Runs before the constructor body lowers the limit. By default SIGXFSZ ends the process when
    // a write passes the limit; with the signal ignored, the write fails with EFBIG and the export
    // can report it.
    void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    FileSizeLimit() {
      ::getrlimit(RLIMIT_FSIZE, &before);
      // Starts from a copy so that the hard limit stays the same. A lowered hard limit could not
      // be raised again by an ordinary process, and the destructor could not restore it.
      rlimit small = before;
      small.rlim_cur = 64;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undoes the steps in reverse: the limit goes back up while the signal is still ignored, then
    // the old handler returns.
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &before);
      ::signal(SIGXFSZ, handler);
    }
  };
  // The formats fail at different steps, so their messages open differently. The BMP size is 54
  // header bytes plus 8 x 8 x 3 = 192 pixel bytes.
  const std::pair<qu::ExportFormat, std::string> cases[] = {
      {qu::ExportFormat::bmp, "Failed to write encoded image: "},
      {qu::ExportFormat::png, "Failed to encode PNG header: "},
  };
  for (const auto& [format, words] : cases) {
    args = {qt::test_frame(8, 8),  8, 8, format, std::nullopt, qu::ColorSpace::Srgb,
            (dir / "big").string()};
    std::expected<qj::Value, std::string> r;
    {
      // The limit holds for every file the process writes, including a test log, so the scope
      // covers the export alone and ends before any check can print.
      const FileSizeLimit limit;
      r = qu::export_image(args);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              words + std::strerror(EFBIG) + ". This export did not replace the destination.");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

namespace {

// Files created in the target's folder while an export runs, as the kernel reports them.
std::vector<std::string> names_created_during(const std::filesystem::path& folder,
                                              const std::function<void()>& work) {
  // Non-blocking, so that the read loop below ends with an error once the queue is empty; a
  // blocking read would wait for the next event without end.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The watch has to be in place before the work starts, as earlier events are not reported.
  // IN_CREATE covers new entries; a file renamed into place is a different event, so the finished
  // target is not listed.
  EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_CREATE), 0);
  work();
  std::vector<std::string> names;
  // The buffer is read as inotify_event records, so it needs their alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      // One read can return several records of different lengths. Each is a fixed header plus len
      // bytes of NUL-padded name, so the step to the next one must add both. A len of 0 means the
      // event carries no name.
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(fd);
  return names;
}

}  // namespace

// An export cut off by the end of the editor (killed, crashed) leaves its half-written
// temporary file beside the person's file, held by no one; the next export into the folder
// removes it, whatever the target.
TEST(ImageCommands, ExportRemovesTheTemporaryFileOfAnExportCutOff) {
  qt::TempDir dir;
  // The six characters between prefix and ".tmp" fit the form of the export's own temporary names,
  // and the file is not open anywhere, as after a crash.
  const auto left = dir / ".quorvane-export-Ab12Cd.tmp";
  qt::write_bytes(left, Bytes{0x89, 'P', 'N', 'G'});
  const auto target = dir / "other.png";
  qt::write_bytes(target, Bytes{'o', 'l', 'd'});
  qu::ExportImageArgs args;  // png, sRGB
  args.imageData = qt::test_frame(2, 2);
  args.width = args.height = 2;
  args.path = target.string();
  auto r = qu::export_image(args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(qt::read_bytes(target),
            *qu::encode_export_image(args.imageData, 2, 2, args.format, std::nullopt, 0));
  // One entry means that both the old leftover and the temporary file of this export are gone.
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

// The temporary file of an export is ".quorvane-export-", six letters or digits and ".tmp",
// whether the export succeeds or fails after creating it.
TEST(ImageCommands, ExportTemporaryFileName) {
  qt::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path target;
    // Length of the pixel buffer; a 2 x 2 picture needs 16.
    std::size_t bytes;
    bool written;
  };
  const Case cases[] = {
      {dir / "out.png", 16, true},     // written and renamed over the target
      {dir / "short.png", 15, false},  // the buffer length check fails
      {dir / "folder", 16, false},     // the rename fails
  };
  const std::regex temporary(R"(\.quorvane-export-[A-Za-z0-9]{6}\.tmp)");
  for (const Case& c : cases) {
    qu::ExportImageArgs args;  // png, sRGB
    // Parentheses give this many bytes of value 200; braces would make a list of two bytes.
    args.imageData = Bytes(c.bytes, 200);
    args.width = args.height = 2;
    args.path = c.target.string();
    std::expected<qj::Value, std::string> r;
    // The answer leaves the callback through the captured r, as the helper returns the created
    // names.
    const auto created = names_created_during(dir.path(), [&] { r = qu::export_image(args); });
    EXPECT_EQ(r.has_value(), c.written) << c.target;
    // Exactly one creation is expected even where the length check fails, since the temporary file
    // comes first. It is an ASSERT because the next lines read element 0.
    ASSERT_EQ(created.size(), 1u) << c.target;
    EXPECT_TRUE(std::regex_match(created[0], temporary)) << created[0];
    EXPECT_FALSE(std::filesystem::exists(dir / created[0])) << created[0];
  }
}

TEST(ImageCommands, ExportFormatNamesAndEstimates) {
  // Parses the text and hands over a pointer to the value, which lives until the call returns. A
  // null pointer, used further down, stands for a missing key.
  auto parse = [](const char* json) {
    auto v = qj::parse(json).value();
    return qu::parse_export_format("export_image", &v);
  };
  EXPECT_EQ(parse(R"("png")").value(), qu::ExportFormat::png);
  EXPECT_EQ(parse(R"("exr")").value(), qu::ExportFormat::exr);
  // A format may also be written as an object with the name as its single key and null as its
  // value. Two keys or a value other than null are refused below.
  EXPECT_EQ(parse(R"({"tga":null})").value(), qu::ExportFormat::tga);
  for (const char* bad : {R"("jpg")", R"("JPEG")", R"("tif")"}) {
    // Cuts the quotes off the JSON text, since the message shows the bare name: "jpg" with quotes
    // has 5 characters and leaves 3.
    const std::string name = std::string(bad).substr(1, std::string(bad).size() - 2);
    EXPECT_EQ(parse(bad).error(),
              "invalid args `format` for command `export_image`: unknown variant `" + name +
                  "`, expected one of `png`, `jpeg`, `tiff`, `webp`, `bmp`, `tga`, `exr`");
  }
  EXPECT_EQ(parse(R"({"png":null,"jpeg":null})").error(),
            "invalid args `format` for command `export_image`: invalid value: map, expected map "
            "with a single key");
  // The wording after "expected" is the shared JSON reader's.
  EXPECT_TRUE(parse(R"({"png":1})")
                  .error()
                  .starts_with("invalid args `format` for command `export_image`: invalid type: "
                               "integer `1`, expected unit"));
  EXPECT_EQ(parse("0").error(),
            "invalid args `format` for command `export_image`: invalid type: integer `0`, expected "
            "string or map");
  EXPECT_EQ(qu::parse_export_format("export_image", nullptr).error(),
            "invalid args `format` for command `export_image`: command export_image missing "
            "required key format");

  using F = qu::ExportFormat;
  struct Case {
    uint32_t w, h;
    F f;
    std::optional<uint8_t> q;
    uint64_t bytes;
  };
  // The JPEG figures fit width x height x 4 x quality / 100 rounded down, with 95 when none is
  // given: 400 x 95 / 100 = 380. Quality is not capped at 100, so 255 gives 1020, and 3 x 3 at 1
  // gives 0.36, so 0. Per pixel, PNG and WebP count 3 bytes, TIFF 4 and EXR 16, where the quality
  // of 9 has no effect. BMP adds 54 bytes even without pixels.
  for (Case c :
       {Case{10, 10, F::png, {}, 300}, Case{10, 10, F::jpeg, {}, 380}, Case{3, 3, F::jpeg, 1, 0},
        Case{3, 3, F::jpeg, 0, 0}, Case{10, 10, F::jpeg, 255, 1020}, Case{0, 5, F::bmp, {}, 54},
        Case{0, 5, F::tga, {}, 0}, Case{2, 2, F::exr, 9, 64}, Case{2, 2, F::tiff, {}, 16},
        Case{2, 2, F::webp, {}, 12}}) {
    EXPECT_EQ(qu::estimate_export_size({c.w, c.h, c.f, c.q})->get<uint64_t>(), c.bytes);
  }
}

TEST(ImageCommands, CanvasHistogramFromRenderOrSource) {
  qu::ImageStateManager s;
  // A callback that succeeds with no frame: nothing has been rendered, so the histogram has to
  // fall back to the stored picture.
  qu::LastRenderFrame none = [] { return std::optional<qu::RgbaFrame>{}; };
  EXPECT_EQ(qu::compute_canvas_histogram(s, none).error(), "No image loaded");
  ASSERT_TRUE(s.set_blank_canvas(4, 2, qu::ColorSpace::Srgb, qu::RgbaColor{255, 0, 0, 0}));
  auto h = qu::compute_canvas_histogram(s, none);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->sourceFallback);
  EXPECT_EQ(h->pixelCount, 8u);
  EXPECT_EQ(h->red[255], 8u);
  // Pure red weighs 0.2126 x 255 = 54.2 by the Rec. 709 weights, hence bin 54. The pixels have
  // alpha 0 and all 8 are still counted, so transparency does not exclude them.
  EXPECT_EQ(h->luminance[54], 8u);
  qu::LastRenderFrame frame = [] {
    return std::optional<qu::RgbaFrame>(qu::RgbaFrame{1, 1, {255, 255, 255, 0}});
  };
  // The store still holds its 4 x 2 red picture, but a rendered frame takes precedence: one white
  // pixel is counted.
  auto r = qu::compute_canvas_histogram(s, frame);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->sourceFallback);
  EXPECT_EQ(r->luminance[255], 1u);
  const std::string text = qj::to_text(*r);
  EXPECT_LT(text.find("\"red\""), text.find("\"green\""));
  EXPECT_NE(text.find("\"width\":1,\"height\":1,\"pixelCount\":1,\"sourceFallback\":false"),
            std::string::npos);
  // An error from the callback is a third outcome besides a frame and no frame. It must be passed
  // on as it is, even though a stored picture could have served as the fallback.
  qu::LastRenderFrame poisoned = []() -> std::expected<std::optional<qu::RgbaFrame>, std::string> {
    return std::unexpected(std::string("LastRenderState poisoned"));
  };
  EXPECT_EQ(qu::compute_canvas_histogram(s, poisoned).error(), "LastRenderState poisoned");
}
