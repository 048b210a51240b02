// The preset record's reading and writing rules, the demo photograph lookup and the
// compiled-in photographs themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "commands/presets/demo_photos.h"
#include "commands/presets/effect_preset.h"
#include "commands/presets/preset_commands.h"
#include "project/project_stores.h"
#include "support/temp_dir.h"

namespace qp = quorvane::commands::presets;
namespace qj = quorvane::json;

namespace {

struct ReadCase {
  const char* text;
  const char* error;  // nullptr: reads; else a part of the error
};

TEST(EffectPresetRecord, ReadingRules) {
  // `items` must be present but may be null. 9223372036854775807 is the largest 64-bit signed
  // value, and one more is refused. A record may also be an array by position: seven elements
  // reach as far as items and the last three members take defaults, while two elements are too
  // few.
  const ReadCase cases[] = {
      {R"({"id":"a","name":"A","items":[]})", nullptr},
      {R"({"id":"a","name":"A","items":null})", nullptr},
      {R"({"id":"a","name":"A","items":[],"createdAt":-5})", nullptr},
      {R"({"id":"a","name":"A","items":[],"createdAt":9223372036854775807})", nullptr},
      {R"({"id":"a","name":"A","items":[],"createdAt":9223372036854775808})", "invalid value"},
      {R"({"id":"a","name":"A","items":[],"createdAt":1.5})", "invalid type: floating point"},
      {R"({"id":"a","name":"A","name":"B","items":[]})", "duplicate field `name`"},
      {R"({"id":"a","name":"A"})", "missing field `items`"},
      {R"({"name":"A","items":[]})", "missing field `id`"},
      {R"({"id":"a","name":"A","items":[],"tags":[1]})", "invalid type: integer `1`"},
      {R"({"id":"a","name":"A","items":[],"builtin":1})", "invalid type: integer `1`"},
      {R"({"id":"a","name":"A","items":[],"demoImage":7})", "invalid type: integer `7`"},
      {R"(["a","A",null,false,null,[],[]])", nullptr},
      {R"(["a","A"])", "struct EffectPreset with 10 elements"},
  };
  for (const ReadCase& c : cases) {
    auto p = qj::from_text<qp::EffectPreset>(c.text);
    if (!c.error) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(p.has_value()) << c.text << ": " << p.error();
    } else {
      ASSERT_FALSE(p.has_value()) << c.text;
      EXPECT_NE(p.error().find(c.error), std::string::npos) << c.text << ": " << p.error();
    }
  }
}

TEST(EffectPresetRecord, WritersGiveDeclarationOrderAndTheAbsentForms) {
  // Null animation reads as none; an unknown member is dropped; member order is restored.
  auto p = qj::from_text<qp::EffectPreset>(
      R"({"items":[{"kind":"effect"}],"extra":1,"animation":null,"name":"N","id":"x"})");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_FALSE(p->animation.has_value());
  // The one-line form writes null for the unset description and category but leaves out animation
  // and demoImage altogether.
  EXPECT_EQ(qp::effect_preset_answer_json(*p),
            R"({"id":"x","name":"N","description":null,"builtin":false,"category":null,)"
            R"("tags":[],"items":[{"kind":"effect"}],"createdAt":0})");
  p->demoImage = "koi";
  p->animation = qj::Value::parse(R"({"duration":4})");
  std::string pretty;
  qp::write_effect_preset_pretty(*p, pretty);
  // Once set, animation and demoImage appear between items and createdAt, in their declared places
  // and not at the end where they were added.
  EXPECT_EQ(pretty,
            "{\n  \"id\": \"x\",\n  \"name\": \"N\",\n  \"description\": null,\n"
            "  \"builtin\": false,\n  \"category\": null,\n  \"tags\": [],\n  \"items\": [\n"
            "    {\n      \"kind\": \"effect\"\n    }\n  ],\n  \"animation\": {\n"
            "    \"duration\": 4\n  },\n  \"demoImage\": \"koi\",\n  \"createdAt\": 0\n}");
  // The numbers are places in the written order counted from one: demoImage is ninth and createdAt
  // tenth. Names are matched with their case, and an unknown one gives nullopt.
  EXPECT_EQ(qp::match_effect_preset_field("demoImage"), 9);
  EXPECT_EQ(qp::match_effect_preset_field("createdAt"), 10);
  EXPECT_EQ(qp::match_effect_preset_field("CreatedAt"), std::nullopt);
}

TEST(EffectPresetRecord, PresetFilesInBothForms) {
  // The first case uses this record twice and expects two presets, so reading a file does not
  // refuse or merge equal ids.
  const std::string one = R"({"id":"a","name":"A","items":[]})";
  struct FileCase {
    std::string text;
    size_t count;  // SIZE_MAX: refused
  };
  const FileCase cases[] = {
      {R"({"presets":[)" + one + "," + one + R"(],"version":3})", 2},
      {"[" + one + "]", 1},
      {"[[" + one + "]]", 1},  // the file form by position
      {"[]", 0},
      {R"({"presets":[]})", 0},
      {"[" + one + "] x", SIZE_MAX},
      {R"({"presets":[{"id":"a","name":"A"}]})", SIZE_MAX},
      {R"({"other":[]})", SIZE_MAX},
  };
  for (const FileCase& c : cases) {
    // The function works on the text it is given; the name f.json only has to appear in the error
    // message.
    auto r = quorvane::project::presets_from_file_text<qp::EffectPreset>("f.json", c.text);
    if (c.count == SIZE_MAX) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_TRUE(r.error().starts_with(
          "Failed to parse f.json: not a preset array or {\"presets\": [...]}: "))
          << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->size(), c.count) << c.text;
    }
  }
}

TEST(DemoPhotos, LookupByExactName) {
  qp::EffectPreset p;
  auto base = qp::demo_image_by_name(p);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->file_name, "preview-base.png");
  // Equal data pointers show that the result refers to the compiled-in bytes.
  EXPECT_EQ(base->bytes.data(), qp::preview_base_png().data());  // not a copy
  p.demoImage = "koi";
  auto koi = qp::demo_image_by_name(p);
  ASSERT_TRUE(koi.has_value());
  EXPECT_EQ(koi->file_name, "koi.jpg");
  // The lookup does not fold case, trim blanks or accept the file extension that it adds itself.
  for (const char* name : {"Koi", " koi", "koi.jpg", ""}) {
    p.demoImage = name;
    auto r = qp::demo_image_by_name(p);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "Unknown preset photograph");
  }
}

// Runs a shell command and returns its standard output. If the pipe cannot be opened the result is
// empty, and the exit status is not looked at, so callers judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  // fread returns 0 at the end of the output, which ends the loop. The buffer is not
  // NUL-terminated, so the number of bytes read is passed to append.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Every photograph is a distinct progressive 1440 x 1440 JPEG carrying an sRGB profile, and
// the base picture is a 512 x 512 PNG with alpha, as ImageMagick's identify reads them.
TEST(DemoPhotos, FormatsAsIdentifyReadsThem) {
  quorvane::testing::TempDir dir;
  ASSERT_EQ(qp::demo_photos().size(), 41u);
  // The sets drop duplicates, so a size of 41 for both means that no two photographs share a name
  // or the same bytes.
  std::set<std::string> names;
  std::set<std::string> contents;
  std::string files;
  for (const qp::DemoPhoto& photo : qp::demo_photos()) {
    names.insert(std::string(photo.name));
    contents.insert(
        std::string(reinterpret_cast<const char*>(photo.jpeg.data()), photo.jpeg.size()));
    const auto path = dir / (std::string(photo.name) + ".jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.jpeg.data()),
               static_cast<std::streamsize>(photo.jpeg.size()));
    // Each path is put in single quotes for the shell, and the paths are collected so that
    // identify runs once for the whole set.
    files += " '" + path.string() + "'";
  }
  EXPECT_EQ(names.size(), 41u);
  EXPECT_EQ(contents.size(), 41u);
  // The doubled backslash leaves \n for identify to expand, giving one line per picture. Error
  // output is merged in, so a failing check prints the reason together with the report.
  const std::string report =
      run("identify -format '%f %m %wx%h %[interlace] %[icc:description]\\n'" + files + " 2>&1");
  for (const qp::DemoPhoto& photo : qp::demo_photos()) {
    // For koi this is "koi.jpg JPEG 1440x1440 JPEG sRGB built-in": the second JPEG is the
    // interlace value that stands for progressive, and the rest is the profile's description.
    const std::string line = std::string(photo.name) + ".jpg JPEG 1440x1440 JPEG sRGB built-in\n";
    EXPECT_NE(report.find(line), std::string::npos) << photo.name << "\n" << report;
  }
  const std::string verbose = run("identify -verbose '" + (dir / "koi.jpg").string() + "'");
  EXPECT_NE(verbose.find("Interlace: JPEG"), std::string::npos);  // progressive
  EXPECT_NE(verbose.find("Profile-icc:"), std::string::npos);

  const auto png = dir / "preview-base.png";
  std::ofstream(png, std::ios::binary)
      .write(reinterpret_cast<const char*>(qp::preview_base_png().data()),
             static_cast<std::streamsize>(qp::preview_base_png().size()));
  // This format has no line end, so the whole output can be compared. srgba shows the alpha
  // channel and 8 is the bit depth.
  EXPECT_EQ(run("identify -format '%m %wx%h %[channels] %z' '" + png.string() + "'"),
            "PNG 512x512 srgba 8");
}

}  // namespace
