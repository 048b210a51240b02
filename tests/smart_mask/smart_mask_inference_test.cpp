// The pre- and post-processing of both chains, and the chains on the tiny stand-in models.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

#include <openssl/evp.h>

#include "smart_mask/smart_mask_inference.h"
#include "assets/asset_store.h"
#include "image/image_decode.h"
#include "test_models.h"

namespace quorvane::smart_mask {
namespace {

image::RgbaFrame solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
  image::RgbaFrame f{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (size_t i = 0; i < size_t{w} * h; ++i) std::copy(rgba.begin(), rgba.end(), &f.pixels[i * 4]);
  return f;
}

SmartMaskModelManifest manifest(uint32_t w, uint32_t h, std::string activation = "none") {
  SmartMaskModelManifest m;
  m.id = "birefnet-lite-v1";
  m.inputWidth = w;
  m.inputHeight = h;
  m.outputActivation = std::move(activation);
  m.mean = {0.5f, 0.25f, 0.0f};
  m.std_dev = {0.5f, 0.25f, 1.0f};
  return m;
}

std::string b64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(SmartMaskMatte, InputIsLetterboxedOnBlackAndNormalised) {
  // The proportions of a 2000 x 1000 image in a 1024 x 1024 input, scaled down by 128.
  const auto m = manifest(8, 8);
  auto in = prepare_matte_input(solid(16, 8, {255, 255, 255, 255}), m);
  EXPECT_EQ(in.content_width, 8u);
  EXPECT_EQ(in.content_height, 4u);
  EXPECT_EQ(in.offset_x, 0u);
  EXPECT_EQ(in.offset_y, 2u);
  ASSERT_EQ(in.values.size(), 3u * 64);
  // Band above: black, (0 - mean) / std; content: white, (1 - mean) / std.
  EXPECT_FLOAT_EQ(in.values[0], -1.0f);          // red, row 0
  EXPECT_FLOAT_EQ(in.values[64 + 0], -1.0f);     // green, row 0
  EXPECT_FLOAT_EQ(in.values[2 * 64 + 0], 0.0f);  // blue, row 0
  EXPECT_FLOAT_EQ(in.values[2 * 8], 1.0f);       // red, row 2
  EXPECT_FLOAT_EQ(in.values[64 + 2 * 8], 3.0f);  // green, row 2
  EXPECT_FLOAT_EQ(in.values[7 * 8], -1.0f);      // red, row 7 (band below)
}

TEST(SmartMaskMatte, FullSizeInputIsLetterboxed) {
  // 2000 x 1000 into 1024 x 1024: content 1024 x 512 at (0, 256), black bands normalised.
  const auto m = manifest(1024, 1024);
  auto in = prepare_matte_input(solid(2000, 1000, {255, 255, 255, 255}), m);
  EXPECT_EQ(in.content_width, 1024u);
  EXPECT_EQ(in.content_height, 512u);
  EXPECT_EQ(in.offset_x, 0u);
  EXPECT_EQ(in.offset_y, 256u);
  const size_t plane = 1024 * 1024;
  ASSERT_EQ(in.values.size(), 3 * plane);
  EXPECT_FLOAT_EQ(in.values[255 * 1024], -1.0f);           // red, last band row
  EXPECT_FLOAT_EQ(in.values[plane + 768 * 1024], -1.0f);   // green, first row below
  EXPECT_FLOAT_EQ(in.values[256 * 1024 + 512], 1.0f);      // red, content
  EXPECT_FLOAT_EQ(in.values[2 * plane + 767 * 1024], 1.0f);  // blue, content's last row
}

TEST(SmartMaskMatte, TransparentAndTinyImages) {
  const auto m = manifest(8, 8);
  // Fully transparent: all black.
  auto clear = prepare_matte_input(solid(4, 4, {200, 100, 50, 0}), m);
  for (size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(clear.values[i], -1.0f);
  // Half alpha over black premultiplies: 200 * 0.5 -> 100 (truncated).
  auto half = prepare_matte_input(solid(8, 8, {200, 0, 0, 128}), m);
  EXPECT_FLOAT_EQ(half.values[0], (100 / 255.0f - 0.5f) / 0.5f);
  // A 1 x 1 image fills the whole input.
  auto one = prepare_matte_input(solid(1, 1, {255, 0, 0, 255}), m);
  EXPECT_EQ(one.content_width, 8u);
  EXPECT_EQ(one.content_height, 8u);
}

TEST(SmartMaskMatte, OutputShapesAndActivation) {
  struct Case {
    std::vector<int64_t> dims;
    size_t values;
    uint32_t input;       // W = H of the manifest
    std::string outcome;  // "" for success, else the whole error
  };
  const Case cases[] = {
      {{64}, 64, 8, ""},                    // W x H values, whatever the dims say
      {{1, 1, 4, 4}, 16, 8, ""},            // half the input size
      {{1, 2, 4, 4}, 32, 8, ""},            // first channel
      {{262144}, 262144, 1024, "SMART_MASK_ONNX:unsupported output tensor shape [262144]"},
      {{1, 0, 4}, 16, 8, "SMART_MASK_ONNX:unsupported output tensor shape [1, 0, 4]"},
      {{1, 1, 8, 8}, 0, 8, "SMART_MASK_ONNX:model returned an empty output tensor"},
  };
  for (const auto& c : cases) {
    const auto m = manifest(c.input, c.input);
    PreparedMatteInput in{{}, c.input, c.input, 0, 0};
    auto mask = matte_output_to_mask({c.dims, std::vector<float>(c.values, 1.0f)}, in, m, 3, 2);
    if (c.outcome.empty()) {
      ASSERT_TRUE(mask) << mask.error();
      EXPECT_EQ(mask->width, 3u);
      EXPECT_EQ(mask->height, 2u);
      EXPECT_EQ(mask->pixels, std::vector<uint8_t>(6, 255));
    } else {
      ASSERT_FALSE(mask);
      EXPECT_EQ(mask.error(), c.outcome);
    }
  }
  // 0.5 as it comes and 0 through the sigmoid both round up to 128; NaN gives 0.
  PreparedMatteInput in{{}, 1, 1, 0, 0};
  EXPECT_EQ(matte_output_to_mask({{1}, {0.5f}}, in, manifest(1, 1), 1, 1)->pixels[0], 128);
  EXPECT_EQ(matte_output_to_mask({{1}, {0.0f}}, in, manifest(1, 1, "sigmoid"), 1, 1)->pixels[0], 128);
  EXPECT_EQ(matte_output_to_mask({{1}, {NAN}}, in, manifest(1, 1), 1, 1)->pixels[0], 0);
}

TEST(SmartMaskMatte, ContentRectangleIsScaledToAHalfSizeOutput) {
  // Input 8 x 8 with content 8 x 4 at (0, 2); output 4 x 4: the crop is rows 1..2.
  PreparedMatteInput in{{}, 8, 4, 0, 2};
  std::vector<float> values(16, 0.0f);
  for (int x = 0; x < 4; ++x) values[1 * 4 + x] = values[2 * 4 + x] = 1.0f;
  auto mask = matte_output_to_mask({{1, 1, 4, 4}, values}, in, manifest(8, 8), 4, 2);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->pixels, std::vector<uint8_t>(8, 255));
}

TEST(SmartMaskMatte, RequestImagesDecode) {
  auto png = encode_smart_mask_png({1, 1, {7}});
  ASSERT_TRUE(png);
  for (const std::string& text : {b64(*png), "data:image/png;base64," + b64(*png),
                                  "  " + b64(*png) + "\n"}) {
    auto image = decode_smart_mask_image(text);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, (std::vector<uint8_t>{7, 7, 7, 255}));
  }
  EXPECT_EQ(decode_smart_mask_image("not base64!").error().rfind(
                "SMART_MASK_INPUT:invalid base64 image: ", 0),
            0u);
  EXPECT_EQ(decode_smart_mask_image(b64({1, 2, 3})).error().rfind("SMART_MASK_INPUT:invalid image: ", 0),
            0u);
}

TEST(SmartMaskMatte, PngIsEightBitGrey) {
  GrayMatte m{3, 2, {0, 64, 128, 192, 255, 7}};
  auto png = encode_smart_mask_png(m);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ((*png)[25], 0);  // IHDR colour type: greyscale
  EXPECT_EQ((*png)[24], 8);  // bit depth
  auto back = image::decode_image_unmanaged(*png, image::ImageFormat::Png);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(back->pixels[i * 4], m.pixels[i]);
}

TEST(SmartMaskMatte, TinyModelGivesTheExpectedMatte) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  auto m = load_smart_mask_manifest(app);
  ASSERT_TRUE(m) << m.error();
  auto path = resolve_smart_mask_model(app, *m);
  ASSERT_TRUE(path);
  // 8 x 4 image in the 8 x 8 input: red values 0, 36, ..., 252 across, the matte is the red
  // plane (mean 0, std 1, no activation), cropped back to the image.
  image::RgbaFrame image{8, 4, std::vector<uint8_t>(8 * 4 * 4, 255)};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) image.pixels[(y * 8 + x) * 4] = static_cast<uint8_t>(x * 36);
  auto input = prepare_matte_input(image, *m);
  auto out = run_smart_mask_matte(*app.runtime, *m, *path, input.values, nullptr);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->dims, (std::vector<int64_t>{1, 1, 8, 8}));
  auto mask = matte_output_to_mask(*out, input, *m, 8, 4);
  ASSERT_TRUE(mask);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(mask->pixels[y * 8 + x], x * 36) << x << "," << y;

  // The session is reused for the same model and path, rebuilt for another path, and kept
  // when a build fails.
  Ort::Session* first = (**app.runtime->session().lock())->session.get();
  ASSERT_TRUE(run_smart_mask_matte(*app.runtime, *m, *path, input.values, nullptr));
  EXPECT_EQ((**app.runtime->session().lock())->session.get(), first);
  auto broken = run_smart_mask_matte(*app.runtime, *m, test::extra_model("broken.onnx"),
                                     input.values, nullptr);
  EXPECT_EQ(broken.error().rfind("SMART_MASK_ONNX:failed to load model: ", 0), 0u);
  EXPECT_EQ((**app.runtime->session().lock())->model_path, *path);
  auto ints = run_smart_mask_matte(*app.runtime, *m, test::extra_model("int64.onnx"),
                                   input.values, nullptr);
  EXPECT_EQ(ints.error().rfind("SMART_MASK_ONNX:expected f32 output tensor: ", 0), 0u);
  EXPECT_EQ((**app.runtime->session().lock())->model_path, test::extra_model("int64.onnx"));
  auto renamed = *m;
  renamed.outputTensor = "mask";
  EXPECT_EQ(run_smart_mask_matte(*app.runtime, renamed, *path, input.values, nullptr).error(),
            "SMART_MASK_ONNX:model did not return output tensor `mask`");
  renamed.inputTensor = "pixels";
  EXPECT_EQ(run_smart_mask_matte(*app.runtime, renamed, *path, input.values, nullptr)
                .error()
                .rfind("SMART_MASK_ONNX:model inference failed: ", 0),
            0u);
}

// ONNX Runtime's own Session::Run of the model on the given values (a session with default
// options): the oracle of the run step.
FloatTensor bare_run(const std::filesystem::path& model, std::vector<float>& values, int64_t side) {
  Ort::Session session(smart_mask_env(), model.c_str(), Ort::SessionOptions{});
  const std::array<int64_t, 4> shape{1, 3, side, side};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  auto input = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), shape.data(),
                                               shape.size());
  const char* in_name = "input_image";
  const char* out_name = "output_image";
  auto out = session.Run(Ort::RunOptions{}, &in_name, &input, 1, &out_name, 1);
  auto info = out[0].GetTensorTypeAndShapeInfo();
  const float* data = out[0].GetTensorData<float>();
  return {info.GetShape(), std::vector<float>(data, data + info.GetElementCount())};
}

TEST(SmartMaskMatte, OutputShapesOfRealModels) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  SmartMaskModelManifest m = manifest(1024, 1024);
  m.mean = {0, 0, 0};
  m.std_dev = {1, 1, 1};
  // A white 64 x 32 image: content 1024 x 512 at (0, 256), red 1 inside and 0 in the bands.
  const auto white = solid(64, 32, {255, 255, 255, 255});
  auto input = prepare_matte_input(white, m);
  ASSERT_EQ(input.offset_y, 256u);

  // [1, 1, 512, 512] (every second row and column): the content rectangle is scaled by 0.5,
  // so the crop is rows 128..383 and the matte is white throughout.
  const auto half = test::extra_model("half.onnx");
  auto out = run_smart_mask_matte(*app.runtime, m, half, input.values, nullptr);
  ASSERT_TRUE(out) << out.error();
  const FloatTensor oracle = bare_run(half, input.values, 1024);
  EXPECT_EQ(out->dims, (std::vector<int64_t>{1, 1, 512, 512}));
  EXPECT_EQ(out->dims, oracle.dims);
  EXPECT_EQ(out->values, oracle.values);
  auto mask = matte_output_to_mask(*out, input, m, 64, 32);
  ASSERT_TRUE(mask) << mask.error();
  EXPECT_EQ(mask->width, 64u);
  EXPECT_EQ(mask->height, 32u);
  EXPECT_EQ(mask->pixels, std::vector<uint8_t>(64 * 32, 255));

  // [262144] for a 1024 x 1024 input is no matte.
  const auto flat_half = test::extra_model("flat_half.onnx");
  out = run_smart_mask_matte(*app.runtime, m, flat_half, input.values, nullptr);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->dims, bare_run(flat_half, input.values, 1024).dims);
  EXPECT_EQ(matte_output_to_mask(*out, input, m, 64, 32).error(),
            "SMART_MASK_ONNX:unsupported output tensor shape [262144]");

  // [W x H] is the W x H matte: the same as the four-dimensional output of the red plane.
  SmartMaskModelManifest small = manifest(8, 8);
  small.mean = {0, 0, 0};
  small.std_dev = {1, 1, 1};
  image::RgbaFrame ramp{8, 4, std::vector<uint8_t>(8 * 4 * 4, 255)};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) ramp.pixels[(y * 8 + x) * 4] = static_cast<uint8_t>(x * 36);
  auto ramp_input = prepare_matte_input(ramp, small);
  const auto flat = test::extra_model("flat.onnx");
  out = run_smart_mask_matte(*app.runtime, small, flat, ramp_input.values, nullptr);
  ASSERT_TRUE(out) << out.error();
  const FloatTensor flat_oracle = bare_run(flat, ramp_input.values, 8);
  EXPECT_EQ(out->dims, (std::vector<int64_t>{64}));
  EXPECT_EQ(out->values, flat_oracle.values);
  mask = matte_output_to_mask(*out, ramp_input, small, 8, 4);
  ASSERT_TRUE(mask) << mask.error();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(mask->pixels[y * 8 + x], x * 36) << x << "," << y;
}

TEST(SmartMaskMatte, CancelTerminatesARunningModel) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  auto m = load_smart_mask_manifest(app);
  ASSERT_TRUE(m);
  const auto slow = test::extra_model("slow.onnx");
  // The session is loaded beforehand, so the lock is held by the run itself.
  auto session = build_smart_mask_session(slow);
  ASSERT_TRUE(session) << session.error();
  (**app.runtime->session().lock()) = SmartMaskMatteSession{m->id, slow, std::move(*session)};

  auto reg = register_smart_mask_cancellation(*app.cancellations, 11);
  std::vector<float> values(3 * 64, 0.5f);
  auto run = std::async(std::launch::async, [&] {
    return run_smart_mask_matte(*app.runtime, *m, slow, values, reg.entry.get());
  });
  // Wait until the run holds the session lock with its run options attached.
  for (;;) {
    bool attached;
    {
      std::lock_guard lock(reg.entry->run_mutex);
      attached = reg.entry->attached_run != nullptr;
    }
    if (attached && !app.runtime->session().try_lock()) break;
    std::this_thread::yield();
  }
  EXPECT_TRUE(cancel_smart_mask_request(*app.cancellations, 11));
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "SMART_MASK_CANCELLED:request cancelled");
  // The session stays for the next request.
  EXPECT_EQ((**app.runtime->session().lock())->model_path, slow);
}

TEST(SmartMaskSam, EncoderInputIsNeverEnlarged) {
  struct Case {
    uint32_t w, h, max_dim, out_w, out_h;
  };
  const Case cases[] = {{32, 16, 16, 16, 8},       {6, 4, 16, 6, 4},     {3, 2, 0, 1, 1},
                        {5, 1, 2, 2, 1},           {2048, 1024, 1024, 1024, 512},
                        {640, 480, 1536, 640, 480}};
  for (const auto& c : cases) {
    auto in = prepare_sam_encoder_input(solid(c.w, c.h, {255, 51, 0, 10}), c.max_dim);
    EXPECT_EQ(in.width, c.out_w);
    EXPECT_EQ(in.height, c.out_h);
    ASSERT_EQ(in.values.size(), size_t{3} * c.out_w * c.out_h);
    EXPECT_FLOAT_EQ(in.values[0], 1.0f);
    EXPECT_FLOAT_EQ(in.values[size_t{c.out_w} * c.out_h], 0.2f);
  }
}

TEST(SmartMaskSam, PromptPointsAndLabels) {
  std::vector<SmartMaskSamPrompt> prompts{{"a", SmartMaskPromptOp::add, 1.5f, -0.2f},
                                          {"b", SmartMaskPromptOp::subtract, 0.5f, 0.5f}};
  EXPECT_EQ(sam_point_coords(prompts, 1024, 683), (std::vector<float>{1023, 0, 511.5f, 341}));
  EXPECT_EQ(sam_point_coords(prompts, 1, 0), (std::vector<float>{1, 0, 0.5f, 0.5f}));
  EXPECT_EQ(sam_point_labels(prompts), (std::vector<float>{1, 0}));
}

TEST(SmartMaskSam, PlaneSelection) {
  EXPECT_EQ(best_iou_index(std::vector<float>{}), 0u);
  EXPECT_EQ(best_iou_index(std::vector<float>{0.8f, 0.9f, 0.9f}), 2u);
  EXPECT_EQ(best_iou_index(std::vector<float>{0.9f, 0.1f}), 0u);
  EXPECT_EQ(best_iou_index(std::vector<float>{0.9f, NAN}), 1u);
  struct Case {
    std::vector<int64_t> dims;
    size_t planes_of_values;
    size_t index;
    std::string outcome;  // "" or the error; success gives plane `expect`
    float expect;
  };
  const Case cases[] = {
      {{1, 3, 2, 2}, 3, 5, "", 2},
      {{1, 1, 3, 2, 2}, 3, 1, "", 1},
      {{1, 1, 0, 2, 2}, 3, 2, "", 0},
      {{2, 2}, 1, 0, "SMART_MASK_SAM_ONNX:unsupported SAM mask shape [2, 2]", 0},
      {{1, 1, 2, 0}, 1, 0, "SMART_MASK_SAM_ONNX:unsupported SAM mask shape [1, 1, 2, 0]", 0},
      {{1, 1, 4, 2, 2}, 3, 3,
       "SMART_MASK_SAM_ONNX:mask tensor shape [1, 1, 4, 2, 2] exceeds value count 12", 0},
  };
  for (const auto& c : cases) {
    FloatTensor masks{c.dims, {}};
    for (size_t p = 0; p < c.planes_of_values; ++p) masks.values.insert(masks.values.end(), 4, float(p));
    auto plane = select_sam_mask_plane(masks, c.index);
    if (c.outcome.empty()) {
      ASSERT_TRUE(plane) << plane.error();
      EXPECT_EQ(plane->dims, (std::vector<int64_t>{1, 1, 2, 2}));
      EXPECT_EQ(plane->values, std::vector<float>(4, c.expect));
    } else {
      EXPECT_EQ(plane.error(), c.outcome);
    }
  }
}

TEST(SmartMaskSam, MaskToGrey) {
  auto same = sam_mask_to_gray({{1, 1, 1, 3}, {0.0f, 50.0f, -50.0f}}, 3, 1);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, (std::vector<uint8_t>{128, 255, 0}));
  auto short_values = sam_mask_to_gray({{1, 1, 1, 2}, {50.0f}}, 2, 1);
  EXPECT_EQ(short_values->pixels, (std::vector<uint8_t>{255, 128}));
  auto scaled = sam_mask_to_gray({{1, 1, 1, 1}, {50.0f}}, 4, 3);
  EXPECT_EQ(scaled->pixels, std::vector<uint8_t>(12, 255));
  EXPECT_EQ(sam_mask_to_gray({{4, 4}, {}}, 4, 4).error(),
            "SMART_MASK_SAM_ONNX:unsupported SAM mask shape [4, 4]");
}

TEST(SmartMaskSam, DecoderChecksBeforeAnyRun) {
  SmartMaskSamRuntime runtime;
  SmartMaskSamModelManifest m;
  m.id = "efficientsam-ti-v1";
  auto values = std::make_shared<const std::vector<float>>(4, 0.0f);
  std::vector<SmartMaskSamPrompt> one{{"p", SmartMaskPromptOp::add, 0, 0}};
  SmartMaskSamEmbedding three_dims{"k", m.id, {1, 2, 2}, values, 2, 2, 2, 2};
  EXPECT_EQ(decode_sam_mask(runtime, m, "e", "d", three_dims, one, nullptr).error(),
            "SMART_MASK_SAM_ONNX:unsupported embedding shape [1, 2, 2]");
  SmartMaskSamEmbedding wrong_count{"k", m.id, {1, 1, 2, 3}, values, 3, 2, 3, 2};
  EXPECT_EQ(decode_sam_mask(runtime, m, "e", "d", wrong_count, one, nullptr)
                .error()
                .rfind("SMART_MASK_SAM_ONNX:failed to create embedding tensor: ", 0),
            0u);
  SmartMaskSamEmbedding fine{"k", m.id, {1, 1, 2, 2}, values, 2, 2, 2, 2};
  auto held = runtime.sessions().lock();  // no lock is taken for an empty prompt list
  EXPECT_EQ(decode_sam_mask(runtime, m, "e", "d", fine, {}, nullptr).error(),
            "SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin");
}

TEST(SmartMaskSam, CountsThatDoNotFitAreUnsupportedShapes) {
  constexpr int64_t k2_32 = int64_t{1} << 32;
  // h x w overflows 64 bits: the plane cannot exist.
  EXPECT_EQ(select_sam_mask_plane({{1, 1, k2_32, k2_32}, std::vector<float>(4)}, 0).error(),
            "SMART_MASK_SAM_ONNX:unsupported SAM mask shape [1, 1, 4294967296, 4294967296]");
  // The plane fits but the range of a later plane does not.
  constexpr int64_t k2_31 = int64_t{1} << 31;
  EXPECT_EQ(select_sam_mask_plane({{1, 1, 16, k2_31, k2_31}, std::vector<float>(4)}, 7).error(),
            "SMART_MASK_SAM_ONNX:mask tensor shape [1, 1, 16, 2147483648, 2147483648] exceeds "
            "value count 4");
  // A shape that a few values claim cannot make a huge matte.
  EXPECT_EQ(sam_mask_to_gray({{1, 1, 65536, 65536}, {1.0f}}, 2, 2).error(),
            "SMART_MASK_SAM_ONNX:unsupported SAM mask shape [1, 1, 65536, 65536]");
  // An embedding whose element count overflows.
  SmartMaskSamRuntime runtime;
  SmartMaskSamModelManifest m;
  m.id = "efficientsam-ti-v1";
  SmartMaskSamEmbedding huge{"k", m.id, {k2_32, k2_32, k2_32, 1},
                             std::make_shared<const std::vector<float>>(4, 0.0f), 2, 2, 2, 2};
  EXPECT_EQ(decode_sam_mask(runtime, m, "e", "d", huge, {{"p", SmartMaskPromptOp::add, 0, 0}},
                            nullptr)
                .error(),
            "SMART_MASK_SAM_ONNX:unsupported embedding shape [4294967296, 4294967296, 4294967296, 1]");
}

TEST(SmartMaskSam, DecoderGetsThePromptsAndTheBestPlane) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  SmartMaskSamModelManifest m;
  m.id = "efficientsam-ti-v1";
  const auto encoder = test::test_model_folder() / "models/efficientsam/encoder.onnx";
  const auto values = std::make_shared<const std::vector<float>>(4, 0.0f);
  const std::vector<SmartMaskSamPrompt> prompts{{"a", SmartMaskPromptOp::add, 1.5f, -0.2f},
                                                {"s", SmartMaskPromptOp::subtract, 0.5f, 0.5f}};
  // The echoing decoder's plane k: coordinates, labels, image size (height, width), then k;
  // its IoU [0.8, 0.9, 0.9] picks plane 2.
  struct Case {
    uint32_t width, height;
    std::vector<float> plane;
  };
  const Case cases[] = {
      {1024, 683, {1023, 0, 511.5f, 341, 1, 0, 683, 1024, 2}},
      {1, 683, {1, 0, 0.5f, 341, 1, 0, 683, 1, 2}},  // scale 1 for a width of 1: x itself
  };
  for (const auto& c : cases) {
    SmartMaskSamEmbedding embedding{"k", m.id, {1, 1, 2, 2}, values, c.width, c.height, 9, 9};
    auto plane = decode_sam_mask(*app.sam_runtime, m, encoder,
                                 test::extra_model("echo_decoder.onnx"), embedding, prompts,
                                 nullptr);
    ASSERT_TRUE(plane) << plane.error();
    EXPECT_EQ(plane->dims, (std::vector<int64_t>{1, 1, 1, 9}));
    EXPECT_EQ(plane->values, c.plane) << c.width;
  }
  // Masks [1, 3, 256, 256] (plane k filled with k) and IoU with its best at index 5: plane 2.
  SmartMaskSamEmbedding embedding{"k", m.id, {1, 1, 2, 2}, values, 4, 4, 4, 4};
  auto plane = decode_sam_mask(*app.sam_runtime, m, encoder,
                               test::extra_model("fill_decoder.onnx"), embedding, prompts, nullptr);
  ASSERT_TRUE(plane) << plane.error();
  EXPECT_EQ(plane->dims, (std::vector<int64_t>{1, 1, 256, 256}));
  EXPECT_EQ(plane->values, std::vector<float>(65536, 2.0f));
}

// A resource folder holding the tiny prompt model with the given digests in its manifest.
struct DigestFolder {
  testing::TempDir dir;
  SmartMaskApp app = new_smart_mask_app({dir.path(), std::nullopt}, assets::new_asset_store());
  explicit DigestFolder(const std::string& encoder_sha, const std::string& decoder_sha) {
    const auto from = test::test_model_folder() / "models/efficientsam";
    const auto to = dir.path() / "models/efficientsam";
    std::filesystem::create_directories(to);
    std::filesystem::copy_file(from / "encoder.onnx", to / "encoder.onnx");
    std::filesystem::copy_file(from / "decoder.onnx", to / "decoder.onnx");
    std::ofstream(to / "manifest.json")
        << R"({"id":"efficientsam-ti-v1","encoderFile":"encoder.onnx","decoderFile":"decoder.onnx",)"
        << R"("maxInputDimension":16,"encoderSha256":")" << encoder_sha
        << R"(","decoderSha256":")" << decoder_sha << R"("})";
  }
};

std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return assets::digest_hex(assets::sha256_digest(bytes));
}

TEST(SmartMaskSam, ModelDigestsAreCheckedBeforeAnySessionExists) {
  const auto models = test::test_model_folder() / "models/efficientsam";
  const std::string encoder_sha = file_sha256(models / "encoder.onnx");
  const std::string decoder_sha = file_sha256(models / "decoder.onnx");
  const std::string wrong(64, 'a');
  const std::vector<SmartMaskSamPrompt> pin{{"p", SmartMaskPromptOp::add, 0.1f, 0.5f}};
  const image::RgbaFrame image = solid(4, 4, {255, 255, 255, 255});
  struct Case {
    std::string encoder, decoder;
    std::string outcome;  // "" for success, else the start of the error
  };
  const Case cases[] = {
      {encoder_sha, decoder_sha, ""},
      {"", "", ""},
      {encoder_sha, "", ""},
      {wrong, decoder_sha,
       "SMART_MASK_SAM_MODEL:EfficientSAM model encoder.onnx in models/efficientsam does not "
       "match its SHA-256 digest " + wrong + " (the file's is " + encoder_sha + ")"},
      {encoder_sha, wrong,
       "SMART_MASK_SAM_MODEL:EfficientSAM model decoder.onnx in models/efficientsam does not "
       "match its SHA-256 digest " + wrong},
  };
  for (const auto& c : cases) {
    DigestFolder folder(c.encoder, c.decoder);
    auto matte = render_matte_with_sam(pin, image, folder.app);
    if (c.outcome.empty()) {
      ASSERT_TRUE(matte) << matte.error();
      EXPECT_TRUE(**folder.app.sam_runtime->sessions().lock());
    } else {
      ASSERT_FALSE(matte);
      EXPECT_EQ(matte.error().rfind(c.outcome, 0), 0u) << matte.error();
      // The manifest and the status do not open the files; the sessions were never built.
      EXPECT_TRUE(smart_mask_sam_status(folder.app).available);
      EXPECT_FALSE(**folder.app.sam_runtime->sessions().lock());
    }
  }
}

TEST(SmartMaskSam, TinyModelsSegmentThePromptedSide) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  auto m = load_smart_mask_sam_manifest(app);
  ASSERT_TRUE(m) << m.error();
  auto files = resolve_smart_mask_sam_model_files(app, *m);
  ASSERT_TRUE(files) << files.error();
  // Left half white, right half black; the encoder sees it at 16 x 8.
  image::RgbaFrame image = solid(32, 16, {0, 0, 0, 255});
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) std::fill_n(&image.pixels[(y * 32 + x) * 4], 3, 255);
  auto input = prepare_sam_encoder_input(image, m->maxInputDimension);
  auto embedding = encode_sam_image_embedding(*app.sam_runtime, *m, files->first, files->second,
                                              input, nullptr);
  ASSERT_TRUE(embedding) << embedding.error();
  EXPECT_EQ(embedding->dims, (std::vector<int64_t>{1, 1, 8, 16}));
  SmartMaskSamEmbedding cached{"k",
                               m->id,
                               embedding->dims,
                               std::make_shared<const std::vector<float>>(embedding->values),
                               input.width,
                               input.height,
                               32,
                               16};
  // An add point selects the plane of the embedding (white side inside), a subtract point the
  // negated plane (IoU [0, 0.5]).
  for (auto [op, left, right] : {std::tuple{SmartMaskPromptOp::add, 255, 0},
                                 std::tuple{SmartMaskPromptOp::subtract, 0, 255}}) {
    auto mask = decode_sam_mask(*app.sam_runtime, *m, files->first, files->second, cached,
                                {{"p", op, 0.1f, 0.5f}}, nullptr);
    ASSERT_TRUE(mask) << mask.error();
    auto grey = sam_mask_to_gray(*mask, 32, 16);
    ASSERT_TRUE(grey);
    EXPECT_NEAR(grey->pixels[0], left, 2);
    EXPECT_NEAR(grey->pixels[31], right, 2);
  }
  // Both sessions were built once and are reused; other paths rebuild the pair, a failing
  // decoder build keeps it.
  Ort::Session* encoder = (**app.sam_runtime->sessions().lock())->encoder.get();
  ASSERT_TRUE(encode_sam_image_embedding(*app.sam_runtime, *m, files->first, files->second, input,
                                         nullptr));
  EXPECT_EQ((**app.sam_runtime->sessions().lock())->encoder.get(), encoder);
  auto failed = encode_sam_image_embedding(*app.sam_runtime, *m, files->first,
                                           test::extra_model("broken.onnx"), input, nullptr);
  EXPECT_EQ(failed.error().rfind("SMART_MASK_ONNX:failed to load model: ", 0), 0u);
  EXPECT_EQ((**app.sam_runtime->sessions().lock())->decoder_path, files->second);
  // The render-time chain gives the same matte at the image size.
  auto render = render_matte_with_sam({{"p", SmartMaskPromptOp::add, 0.1f, 0.5f}}, image, app);
  ASSERT_TRUE(render) << render.error();
  EXPECT_EQ(render->width, 32u);
  EXPECT_NEAR(render->pixels[0], 255, 2);
  auto matte = render_matte_with_birefnet(image, app);
  ASSERT_TRUE(matte) << matte.error();
  EXPECT_EQ(matte->width, 32u);
  EXPECT_NEAR(matte->pixels[0], 255, 4);
  EXPECT_NEAR(matte->pixels[31], 0, 4);
}

}  // namespace
}  // namespace quorvane::smart_mask
