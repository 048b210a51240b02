// OpenEXR files of luminance (Y, with or without alpha) and of luminance with chroma (Y, RY,
// BY) decode to red, green and blue, not to one channel of them.
#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/image_decode.h"
#include "support/temp_dir.h"

namespace {

namespace qu = quorvane::image;
namespace qt = quorvane::testing;

// One row of float channels named `names`, sample i of channel c at values[i][c].
void write_channels(const std::filesystem::path& p, const std::vector<const char*>& names,
                    const std::vector<std::vector<float>>& values) {
  const auto w = static_cast<int>(values.size());
  Imf::Header h(w, 1);
  for (const char* n : names) h.channels().insert(n, Imf::Channel(Imf::FLOAT));
  Imf::OutputFile f(p.c_str(), h);
  std::vector<float> planar(values.size() * names.size());
  Imf::FrameBuffer fb;
  for (size_t c = 0; c < names.size(); ++c) {
    for (size_t i = 0; i < values.size(); ++i) planar[c * values.size() + i] = values[i][c];
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&planar[c * values.size()]),
                                   sizeof(float), 0));
  }
  f.setFrameBuffer(fb);
  f.writePixels(1);
}

}  // namespace

TEST(ImageExr, LuminanceFilesGiveGreyAndColour) {
  qt::TempDir dir;
  const auto p = dir / "l.exr";
  // Linear 0.2140 is sRGB 128; 1 is 255; the second pixel is half covered.
  struct Case {
    const char* label;
    std::vector<const char*> names;
    std::vector<std::vector<float>> values;
    std::vector<uint8_t> want;
  };
  const std::vector<Case> cases = {
      {"luminance", {"Y"}, {{0.2140f}, {1.0f}}, {128, 128, 128, 255, 255, 255, 255, 255}},
      {"luminance and alpha",
       {"Y", "A"},
       {{0.2140f, 1.0f}, {0.5f, 0.5f}},
       {128, 128, 128, 255, 255, 255, 255, 128}},
  };
  for (const Case& c : cases) {
    write_channels(p, c.names, c.values);
    auto r = qu::decode_image_file(p, qu::ColorSpace::Srgb);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    ASSERT_EQ(r->pixels.size(), c.want.size()) << c.label;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_LE(std::abs(int{r->pixels[i]} - int{c.want[i]}), 1)
          << c.label << ", byte " << i << ": " << int{r->pixels[i]};
    }
  }

  // Luminance with chroma, written by the library's own RGBA writer from colours.
  const auto yc = dir / "yc.exr";
  {
    Imf::RgbaOutputFile f(yc.c_str(), 2, 2, Imf::WRITE_YC);
    std::vector<Imf::Rgba> px(4, Imf::Rgba(1.0f, 0.0f, 0.0f, 1.0f));
    f.setFrameBuffer(px.data(), 1, 2);
    f.writePixels(2);
  }
  auto r = qu::decode_image_file(yc, qu::ColorSpace::Srgb);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->pixels.size(), 16u);
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* px = &r->pixels[i * 4];
    EXPECT_GT(px[0], 200) << "pixel " << i << " is red";
    EXPECT_LT(px[1], 60) << "pixel " << i << " is red";
    EXPECT_LT(px[2], 60) << "pixel " << i << " is red";
    EXPECT_EQ(px[3], 255) << "pixel " << i;
  }
}

TEST(ImageExr, FilesWithoutColourChannelsAreRefused) {
  qt::TempDir dir;
  const auto p = dir / "other.exr";
  for (const std::vector<const char*>& names :
       {std::vector<const char*>{"Z"}, std::vector<const char*>{"view.B", "view.G", "view.R"}}) {
    write_channels(p, names, {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}});
    auto r = qu::decode_image_file(p, qu::ColorSpace::Srgb);
    ASSERT_FALSE(r) << names[0];
    EXPECT_EQ(r.error(), "Cannot decode image: the file has no R, G, B, A or Y channel")
        << names[0];
  }
}
