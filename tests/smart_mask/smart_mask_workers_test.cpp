// The three workers of the smart-mask commands and their request and answer records.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "assets/asset_store.h"
#include "smart_mask/smart_mask_workers.h"
#include "image/image_decode.h"
#include "test_models.h"

namespace quorvane::smart_mask {
namespace {

// A 16 x 8 grey PNG in base64: left half white, right half black.
std::string half_white_png() {
  // The pixels start at zero, so the right half needs no writing; 128 is 16 x 8, one byte per
  // pixel.
  GrayMatte m{16, 8, std::vector<uint8_t>(128, 0)};
  for (int y = 0; y < 8; ++y) std::fill_n(&m.pixels[y * 16], 8, 255);
  auto png = encode_smart_mask_png(m);
  // EVP_EncodeBlock writes four characters for every three input bytes, rounded up, and then a
  // NUL, hence the extra byte: 100 bytes of PNG would need 4 * 34 + 1 = 137. The returned length
  // leaves the NUL out, so the resize drops it.
  std::string out(4 * ((png->size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 png->data(), static_cast<int>(png->size()))));
  return out;
}

// Reads a stored mask back as one grey byte per pixel, checking its file name on the way. A
// missing asset or a failed decode gives an empty vector, so callers assert the size before they
// index.
std::vector<uint8_t> stored_grey(const SmartMaskApp& app, const std::string& id,
                                 const std::string& name_prefix) {
  auto stored = assets::asset_store_get(app.assets, id);
  EXPECT_TRUE(stored);
  if (!stored) return {};
  EXPECT_EQ(stored->filename.rfind(name_prefix, 0), 0u) << stored->filename;
  // Only the length is compared, as the digits change from run to run: the sample has 19
  // characters, so a "smart-mask-" name must have 30. The digits themselves go unchecked.
  EXPECT_EQ(stored->filename.size(), name_prefix.size() + std::string("20261220-101010.png").size());
  auto image = image::decode_image_unmanaged(*stored->bytes, image::ImageFormat::Png);
  EXPECT_TRUE(image);
  std::vector<uint8_t> grey;
  // The decoded image has four bytes per pixel and the first of them stands for the grey value; 16
  // x 8 pixels give 128 values out of 512 bytes.
  for (size_t i = 0; image && i < image->pixels.size(); i += 4) grey.push_back(image->pixels[i]);
  return grey;
}

TEST(SmartMaskRequests, ObjectAndArrayForms) {
  // An object is read by field name: the unknown key "other" is ignored and a null requestId
  // counts as absent.
  auto object = qj::from_text<SmartMaskGenerateRequest>(
      R"({"modelId":"m","imageB64":"i","cacheKey":"k","requestId":null,"other":1})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_FALSE(object->requestId);
  // An array is read by position, and the last element may be left out because requestId is
  // optional. Leaving out cacheKey as well is an error, whose text still speaks of 4 elements.
  auto three = qj::from_text<SmartMaskGenerateRequest>(R"(["m","i","k"])");
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->requestId);
  // The largest 64-bit unsigned value has to arrive exactly; a detour through a double would round
  // it up to 2^64.
  EXPECT_EQ(qj::from_text<SmartMaskGenerateRequest>(R"(["m","i","k",18446744073709551615])")->requestId,
            18446744073709551615u);
  // Each pair is an input and a piece its error must contain. A negative or fractional id is
  // refused, not wrapped or rounded.
  const std::pair<std::string, std::string> failures[] = {
      {R"(["m","i"])", "invalid length 2, expected struct SmartMaskGenerateRequest with 4 elements"},
      {R"(["m","i","k",-1])", "-1"},
      {R"(["m","i","k",1.5])", "1.5"},
      {R"({"modelId":"m","imageB64":"i"})", "missing field `cacheKey`"},
  };
  for (const auto& [text, part] : failures) {
    auto r = qj::from_text<SmartMaskGenerateRequest>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
  }
  EXPECT_NE(qj::from_text<SmartMaskSamPredictRequest>(R"(["m","k","a"])")
                .error()
                .find("expected struct SmartMaskSamPredictRequest with 5 elements"),
            std::string::npos);
  // The whole string is compared, so the names and the order of the keys are both fixed here.
  EXPECT_EQ(smart_mask_prepare_result_json({"k", "efficientsam-ti-v1", 1, 2, 3, 4}),
            R"({"cacheKey":"k","modelId":"efficientsam-ti-v1","width":1,"height":2,)"
            R"("sourceWidth":3,"sourceHeight":4})");
  // Ids are compared with case: the same letters in lower case are the id that the generate tests
  // below use.
  EXPECT_EQ(check_generate_model_id("BiRefNet-lite-v1").error(),
            "SMART_MASK_UNSUPPORTED:unknown Smart Mask model id BiRefNet-lite-v1");
  // A valid generate id is unknown to the SAM check; the two commands accept different ids and
  // report under different prefixes.
  EXPECT_EQ(check_sam_model_id("birefnet-lite-v1").error(),
            "SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id birefnet-lite-v1");
}

TEST(SmartMaskWorkers, GenerateStoresTheMatte) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  auto result = smart_mask_generate_worker({"birefnet-lite-v1", half_white_png(), "k1", 4}, app,
                                           nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->assetId, result->assetMeta.assetId);
  EXPECT_EQ(result->cacheKey, "k1");
  EXPECT_EQ(result->modelId, "birefnet-lite-v1");
  EXPECT_EQ(result->assetMeta.width, 16u);
  EXPECT_EQ(result->assetMeta.height, 8u);
  auto grey = stored_grey(app, result->assetId, "smart-mask-");
  ASSERT_EQ(grey.size(), 128u);
  EXPECT_NEAR(grey[0], 255, 4);
  EXPECT_NEAR(grey[15], 0, 4);
  const std::string json = smart_mask_result_json(*result);
  EXPECT_EQ(json.rfind(R"({"assetId":")" + result->assetId + R"(","assetMeta":{"assetId":)", 0), 0u);
  EXPECT_NE(json.find(R"(},"cacheKey":"k1","modelId":"birefnet-lite-v1"})"), std::string::npos);

  // The same image again: one session, one asset (the same bytes give the same id).
  Ort::Session* session = (**app.runtime->session().lock())->session.get();
  // Another cache key and no request id: neither has a part in the asset id.
  auto again = smart_mask_generate_worker({"birefnet-lite-v1", half_white_png(), "k2", {}}, app,
                                          nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ((**app.runtime->session().lock())->session.get(), session);
  EXPECT_EQ(again->assetId, result->assetId);
}

TEST(SmartMaskWorkers, PredictDecodesFromThePreparedEmbedding) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  const std::string image = half_white_png();
  auto prepared = smart_mask_sam_prepare_worker({"efficientsam-ti-v1", image, "A", 1}, app, nullptr);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->width, 16u);  // within maxInputDimension 16
  EXPECT_EQ(prepared->sourceWidth, 16u);
  EXPECT_EQ(prepared->sourceHeight, 8u);
  // Taken as fractions of the 16 x 8 image, the pin lies at x 1.6, y 4, inside the white half.
  const std::vector<SmartMaskSamPrompt> pin{{"p", SmartMaskPromptOp::add, 0.1f, 0.5f}};
  auto predicted = smart_mask_sam_predict_worker({"efficientsam-ti-v1", "A", "matte-1", pin, {}}, app,
                                                 nullptr);
  ASSERT_TRUE(predicted) << predicted.error();
  // The request carries two keys: "A" finds the embedding, while "matte-1" is the one handed back
  // in the answer.
  EXPECT_EQ(predicted->cacheKey, "matte-1");
  EXPECT_EQ(predicted->assetId, predicted->assetMeta.assetId);
  auto grey = stored_grey(app, predicted->assetId, "smart-mask-sam-");
  ASSERT_EQ(grey.size(), 128u);
  // White embeds as (1 - 0.5) * 20 = 10 and black as -10. The decoder also offers the negated
  // plane, so white on the left shows that the plane matching the pin was chosen.
  EXPECT_NEAR(grey[0], 255, 2);
  EXPECT_NEAR(grey[15], 0, 2);
  // A prediction leaves the embedding: it can be used again; model id and key must match.
  EXPECT_TRUE(smart_mask_sam_predict_worker({"efficientsam-ti-v1", "A", "m", pin, {}}, app, nullptr));
  const std::string miss = "SMART_MASK_SAM_CACHE:SAM embedding is missing or out of date; prepare first";
  // Another model id under the right key gives the same error as an unknown key, so the caller's
  // answer to both is to prepare again.
  EXPECT_EQ(smart_mask_sam_predict_worker({"efficientsam-ti-v2", "A", "m", pin, {}}, app, nullptr).error(),
            miss);
  // Preparing B replaces A's embedding.
  ASSERT_TRUE(smart_mask_sam_prepare_worker({"efficientsam-ti-v1", image, "B", {}}, app, nullptr));
  EXPECT_EQ(smart_mask_sam_predict_worker({"efficientsam-ti-v1", "A", "m", pin, {}}, app, nullptr).error(),
            miss);
  EXPECT_TRUE(smart_mask_sam_predict_worker({"efficientsam-ti-v1", "B", "m", pin, {}}, app, nullptr));
  // A failed preparation keeps B.
  EXPECT_FALSE(smart_mask_sam_prepare_worker({"efficientsam-ti-v1", "!!", "C", {}}, app, nullptr));
  EXPECT_TRUE(smart_mask_sam_predict_worker({"efficientsam-ti-v1", "B", "m", pin, {}}, app, nullptr));
}

TEST(SmartMaskWorkers, PrepareCancelledAfterItsEncoderRunKeepsTheOldEmbedding) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  const std::string image = half_white_png();
  ASSERT_TRUE(smart_mask_sam_prepare_worker({"efficientsam-ti-v1", image, "A", {}}, app, nullptr));
  // The worker gets a bare pointer to this entry, so the registration has to outlive the call.
  auto reg = register_smart_mask_cancellation(*app.cancellations, 31);
  bool encoded = false;
  // The callback runs between the encoder and the storing of its result. Cancelling from inside it
  // hits that gap every time, with no second thread or timing.
  auto cancelled = smart_mask_sam_prepare_worker_observed(
      {"efficientsam-ti-v1", image, "B", 31}, app, reg.entry.get(), [&] {
        encoded = true;
        EXPECT_TRUE(cancel_smart_mask_request(*app.cancellations, 31));
      });
  // Without this check, a request that failed before the encoder ran could go unnoticed as the
  // cause.
  EXPECT_TRUE(encoded);
  EXPECT_EQ(cancelled.error(), "SMART_MASK_CANCELLED:request cancelled");
  EXPECT_TRUE(app.sam_runtime->find_embedding("A", "efficientsam-ti-v1"));
  EXPECT_FALSE(app.sam_runtime->find_embedding("B", "efficientsam-ti-v1"));
}

TEST(SmartMaskWorkers, CancelledRequestFailsAtItsFirstCheck) {
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  auto reg = register_smart_mask_cancellation(*app.cancellations, 21);
  ASSERT_TRUE(cancel_smart_mask_request(*app.cancellations, 21));
  const std::string cancelled = "SMART_MASK_CANCELLED:request cancelled";
  // The one cancelled entry serves all three calls below, as its flag stays set after a worker has
  // seen it.
  EXPECT_EQ(smart_mask_generate_worker({"birefnet-lite-v1", half_white_png(), "k", 21}, app,
                                       reg.entry.get())
                .error(),
            cancelled);
  EXPECT_FALSE(**app.runtime->session().lock());  // no model was loaded
  EXPECT_EQ(smart_mask_sam_prepare_worker({"efficientsam-ti-v1", half_white_png(), "k", 21}, app,
                                          reg.entry.get())
                .error(),
            cancelled);
  // An empty prompt list is refused before the cancellation check.
  EXPECT_EQ(smart_mask_sam_predict_worker({"efficientsam-ti-v1", "k", "a", {}, 21}, app,
                                          reg.entry.get())
                .error(),
            "SMART_MASK_SAM_PROMPTS:Pin selection needs at least one pin");
}

TEST(SmartMaskWorkers, MissingModelsAndBadImages) {
  testing::TempDir empty;
  auto none = new_smart_mask_app({empty.path(), empty.path()}, assets::new_asset_store());
  // "x" is no image, yet the error is about the model: the manifest is looked up before the image
  // is decoded.
  EXPECT_EQ(smart_mask_generate_worker({"birefnet-lite-v1", "x", "k", {}}, none, nullptr).error(),
            "SMART_MASK_MODEL:Smart Mask manifest missing from models/birefnet");
  testing::TempDir dev;
  auto app = test::test_app(dev.path());
  // "AAAA" is valid base64 for three zero bytes, so the data URL is unpacked and the failure comes
  // from recognising the format.
  EXPECT_EQ(smart_mask_generate_worker({"birefnet-lite-v1", "data:image/png;base64,AAAA", "k", {}}, app,
                                       nullptr)
                .error(),
            "SMART_MASK_INPUT:invalid image: Unknown image format");
}

}  // namespace
}  // namespace quorvane::smart_mask
