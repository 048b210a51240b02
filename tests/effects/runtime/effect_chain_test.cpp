// A decoded PNG picture through image correction (brightness +20, contrast +10) and the filter
// family's "gaussian_blur", both reached through dispatch_effect, against a reference
// computed here in double precision from the effects' formulas (no intermediate rounding,
// hence the tolerance of one step).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/dispatch/effect_dispatch.h"
#include "image/image_decode.h"
#include "json/value.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace quorvane::effects {
namespace {

constexpr int kOneStep = 1;  // the reference does not round between the passes

std::vector<uint8_t> dispatch(std::string_view type, const char* params,
                              const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  const json::Value p = json::Value::parse(params);
  DispatchRequest req;
  req.effect_type = type;
  req.pixels = px;
  req.width = w;
  req.height = h;
  req.parameters = &p;
  auto out = dispatch_effect(req);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? out->pixels : std::vector<uint8_t>{};
}

TEST(EffectChain, CorrectionThenGaussianBlurMatchesTheFormulas) {
  quorvane::testing::TempDir dir;
  // A colour picture written by libvips (Debian libvips-tools): three noise planes.
  const auto png = dir.path() / "photo.png";
  auto step = [&](std::vector<std::string> argv) {
    auto r = platform::run_process(argv);
    ASSERT_TRUE(r && r->exit_code == 0) << argv[1] << ": " << (r ? r->stderr_text : r.error());
  };
  std::string planes;
  for (const char* name : {"r.v", "g.v", "b.v"}) {
    const std::string plane = (dir.path() / name).string();
    step({"vips", "gaussnoise", plane, "96", "64", "--mean", "128", "--sigma", "60"});
    planes += (planes.empty() ? "" : " ") + plane;
  }
  step({"vips", "bandjoin", planes, (dir.path() / "rgb.v").string()});
  step(
      {"vips", "cast", (dir.path() / "rgb.v").string(), (dir.path() / "rgb8.v").string(), "uchar"});
  step({"vips", "copy", (dir.path() / "rgb8.v").string(), png.string()});
  if (::testing::Test::HasFatalFailure()) return;
  auto decoded = image::decode_image_file(png, image::ColorSpace::Srgb);
  ASSERT_TRUE(decoded) << decoded.error();
  const uint32_t w = decoded->width, h = decoded->height;
  const std::vector<uint8_t>& src = decoded->pixels;

  const auto corrected = dispatch(
      "image_correction", R"({"brightnessContrast":{"brightness":20,"contrast":10}})", src, w, h);
  const auto blurred =
      dispatch("filter", R"({"effectType":"gaussian_blur","sigma":1.5})", corrected, w, h);
  ASSERT_EQ(blurred.size(), src.size());

  // Brightness/contrast: (v - 128) x factor + 128 + b, rounded and clamped.
  const double c = 10 * 2.55, factor = (c + 255) * 259 / ((259 - c) * 255), b = 20 * 1.27;
  std::vector<double> tone(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    tone[i] = std::clamp(std::round((src[i] - 128.0) * factor + 128 + b), 0.0, 255.0);
  }
  // Gaussian of radius ceil(3 sigma) = 5 with sigma = 5 / 3, clamped to the edges.
  const int r = 5;
  const double sigma = r / 3.0;
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& v : k) v /= sum;
  auto at = [&](int x, int y, int ch) {
    x = std::clamp(x, 0, static_cast<int>(w) - 1);
    y = std::clamp(y, 0, static_cast<int>(h) - 1);
    return tone[(static_cast<size_t>(y) * w + x) * 4 + ch];
  };
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        double s = 0;
        for (int j = -r; j <= r; ++j)
          for (int i = -r; i <= r; ++i) s += k[i + r] * k[j + r] * at(x + i, y + j, ch);
        const int got = blurred[(static_cast<size_t>(y) * w + x) * 4 + ch];
        worst = std::max(worst, std::abs(got - static_cast<int>(std::lround(s))));
      }
      ASSERT_EQ(blurred[(static_cast<size_t>(y) * w + x) * 4 + 3],
                src[(static_cast<size_t>(y) * w + x) * 4 + 3]);
    }
  }
  EXPECT_LE(worst, kOneStep);
}

}  // namespace
}  // namespace quorvane::effects
