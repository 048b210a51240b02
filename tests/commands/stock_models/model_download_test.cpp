/*
 * Runs stock model imports end to end against the loopback fake and checks the returned asset, the
 * progress messages, the error texts and what stays on disk. A test publishes a small triangle
 * package, which sets the file routes and the listing that describes them, then imports it by id
 * and resolution into the fixture's store. Each test gets its own fake, store, progress log and
 * scratch folder, but TMPDIR belongs to the whole process, so it is swapped before the test and
 * put back after it. The tests that need a download caught halfway run the import on a second
 * thread and have the fake hold back half of the texture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "assets/asset_fixtures.h"
#include "commands/stock_models/fake_model_library.h"
#include "commands/stock_models/model_download.h"
#include "platform/temp_root.h"
#include "support/temp_dir.h"

namespace quorvane::commands::stock_models {
namespace {

namespace fs = std::filesystem;
using json::Value;
using testing::FakeModelLibrary;

// Two distinct, well-formed ids: with one download running under the first, the second can stand
// for a competing request or for a cancel aimed at the wrong one.
constexpr std::string_view kRequest = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kOtherRequest = "7a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d";

// One triangle with a base-colour texture, as the library packs it: the glTF text names
// its buffer and image as files beside it.
std::string triangle_gltf() {
  // The two uri values must equal the include keys that publish() writes, since those keys tie the
  // listed files to the names used here. The byteLength of 36 is 3 vertices of 3 four-byte floats,
  // which is what triangle_buffer() returns. Tests call this again to work out expected totals, so
  // the output must be the same on every call.
  Value doc{
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", Value::array({{{"nodes", Value::array({0})}}})},
      {"nodes", Value::array({{{"mesh", 0}}})},
      {"meshes",
       Value::array({{{"primitives",
                       Value::array({{{"attributes", {{"POSITION", 0}}}, {"material", 0}}})}}})},
      {"materials",
       Value::array({{{"name", "Wood"},
                      {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}})},
      {"textures", Value::array({{{"source", 0}}})},
      {"images", Value::array({{{"uri", "textures/wood.png"}}})},
      {"buffers", Value::array({{{"uri", "buffers/model.bin"}, {"byteLength", 36}}})},
      {"bufferViews", Value::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}}})},
      {"accessors", Value::array({{{"bufferView", 0},
                                   {"componentType", 5126},
                                   {"count", 3},
                                   {"type", "VEC3"},
                                   {"min", Value::array({0, 0, 0})},
                                   {"max", Value::array({1, 1, 0})}}})},
  };
  return doc.dump();
}

// Packs the corners (0,0,0), (1,0,0) and (0,1,0) as raw floats in host byte order. Moving a corner
// means changing the accessor's min and max in triangle_gltf() too.
std::string triangle_buffer() {
  const float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::string bytes(sizeof v, '\0');
  std::memcpy(bytes.data(), v, sizeof v);
  return bytes;
}

std::string texture_png() {
  auto png = quorvane::assets::testing::png_bytes(4, 4);
  return std::string(png.begin(), png.end());
}

// Collects the progress messages of one download; `open` false acts as a front end that
// stopped listening.
struct ProgressLog {
  // The sink may run on another thread, as it does when a test starts the import through
  // std::async, so appends are guarded. Tests read the list without the lock, after the import has
  // returned.
  std::mutex mutex;
  std::vector<ModelDownloadProgress> messages;
  bool open = true;
  // The returned sink holds a pointer to this log, so the log must outlive the download. The
  // message is stored before the answer is given, so a refused message still counts in the list.
  ModelProgressSink sink() {
    return [this](const ModelDownloadProgress& p) {
      std::lock_guard lock(mutex);
      messages.push_back(p);
      return open;
    };
  }
};

class ModelDownload : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may not survive the setenv below. An empty optional
    // means the variable was not set, which lets TearDown remove it again rather than leave it
    // empty.
    if (tmp != nullptr) saved_tmpdir_ = tmp;
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Publishes the triangle package under `resolution` with the given file bodies (the
  // listing keeps the real sizes and digests of the triangle's files).
  void publish(const std::string& id, const std::string& resolution, bool hold = false,
               std::optional<std::string> served_texture = std::nullopt) {
    // The addresses are flat, such as chair_01/1k/wood.png, while the include keys carry the
    // subfolders the glTF text asks for. A download that took its file names from the addresses
    // would not match the model's references.
    const std::string base = id + "/" + resolution + "/";
    Value main = fake_.file(base + "model.gltf", triangle_gltf());
    Value buffer = fake_.file(base + "model.bin", triangle_buffer());
    Value texture = fake_.file(base + "wood.png", texture_png(), hold);
    // The second call replaces the route of the same path, and its returned entry is dropped on
    // purpose: the listing keeps the size and digest of the real texture while the fake serves
    // other bytes.
    if (served_texture) fake_.file(base + "wood.png", *served_texture, hold);
    main["include"] = Value{{"buffers/model.bin", buffer}, {"textures/wood.png", texture}};
    // The listing grows over calls, so publishing 1k and then 2k offers both. The same listing is
    // served for whichever id was published last, so a test that mixes ids would see the
    // resolutions of both.
    listing_["gltf"][resolution]["gltf"] = main;
    fake_.json("/api/files/" + id, listing_);
  }

  std::expected<AssetMeta, std::string> import(const std::string& id, const std::string& resolution,
                                               std::string_view request = kRequest) {
    return import_stock_model(fake_.settings(), id, resolution, request, progress_.sink(), store_);
  }

  // Whatever a download left in the temporary root.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    auto root = platform::temp_root();
    // The failure is returned as an entry, so a comparison with an empty list fails and prints the
    // reason instead of passing by accident.
    if (!root) return {"no temp root: " + root.error()};
    for (const auto& e : fs::directory_iterator(*root)) names.push_back(e.path().filename().string());
    return names;
  }

  std::size_t stored_assets() {
    // The text is only a message for a failed lock. Such a failure also counts as 0 assets, so a
    // check for 0 alone does not tell the two apart.
    auto map = store_.lock_map("poisoned");
    return map ? (*map)->size() : 0;
  }

  quorvane::testing::TempDir scratch_;
  std::optional<std::string> saved_tmpdir_;
  // Its destructor releases any held body and then joins the server thread, so a test that ends
  // early does not leave the fake waiting.
  FakeModelLibrary fake_;
  Value listing_ = Value::object();
  ProgressLog progress_;
  AssetStore store_ = quorvane::assets::new_asset_store();
};

TEST_F(ModelDownload, ImportLandsTheModelWithItsTextureAsAssets) {
  publish("chair_01", "2k");
  auto meta = import("chair_01", "2k");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->filename, "model.gltf");
  ASSERT_EQ(meta->relatedAssetIds.size(), 1u) << "the texture became an asset of its own";
  ASSERT_EQ(meta->modelMaterials.size(), 1u);
  EXPECT_EQ(meta->modelMaterials[0].name, "Wood");
  EXPECT_TRUE(quorvane::assets::asset_store_get(store_, meta->assetId));
  EXPECT_TRUE(quorvane::assets::asset_store_get(store_, meta->relatedAssetIds[0]));

  // Progress counts the whole package, so the expected total is the glTF text plus the buffer plus
  // the texture.
  const uint64_t total = triangle_gltf().size() + triangle_buffer().size() + texture_png().size();
  ASSERT_FALSE(progress_.messages.empty());
  EXPECT_EQ(progress_.messages.back().downloaded, total);
  EXPECT_EQ(progress_.messages.back().total, total);
  EXPECT_EQ(model_download_progress_json(progress_.messages.back()),
            "{\"downloaded\":" + std::to_string(total) + ",\"total\":" + std::to_string(total) + "}");
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the package folder is gone";

  // The registration ended with the import: the next one is accepted at once.
  EXPECT_TRUE(import("chair_01", "2k", kOtherRequest));
}

TEST_F(ModelDownload, ProgressIsSpacedByItsIntervalWithTheLastMessageAlwaysSent) {
  publish("chair_01", "2k");
  const uint64_t total = triangle_gltf().size() + triangle_buffer().size() + texture_png().size();
  // A package that arrives within one interval sends exactly one message: the last.
  auto settings = fake_.settings();
  const auto start = std::chrono::steady_clock::now();
  // A clock that stands still: no interval ever passes, so the one message expected below can only
  // be the closing one.
  settings.progress_clock = [start] { return start; };
  ASSERT_TRUE(import_stock_model(settings, "chair_01", "2k", kRequest, progress_.sink(), store_));
  ASSERT_EQ(progress_.messages.size(), 1u);
  EXPECT_EQ(progress_.messages[0].downloaded, total);

  // A clock that moves one interval between reads sends a message for every body chunk (at
  // least one a file), rising to the total.
  progress_.messages.clear();
  // The count is shared through a pointer so that copies of the clock function advance the same
  // time. Successive reads give start, start + 100 ms, start + 200 ms and so on.
  auto reads = std::make_shared<int>(0);
  settings.progress_clock = [start, reads] { return start + std::chrono::milliseconds(100) * (*reads)++; };
  ASSERT_TRUE(import_stock_model(settings, "chair_01", "2k", kOtherRequest, progress_.sink(), store_));
  ASSERT_GE(progress_.messages.size(), 3u);
  for (std::size_t i = 1; i < progress_.messages.size(); ++i) {
    // Strictly greater, so the closing message must not repeat an amount that was already
    // reported.
    EXPECT_GT(progress_.messages[i].downloaded, progress_.messages[i - 1].downloaded);
  }
  EXPECT_EQ(progress_.messages.back().downloaded, total);
  EXPECT_EQ(progress_.messages.back().total, total);
}

TEST_F(ModelDownload, FilesThatDoNotMatchTheirListingAreRefusedAndLeaveNothing) {
  const std::string png = texture_png();
  std::string flipped = png;
  // Changes one bit of the last byte and keeps the length, so only the digest can reveal it.
  flipped.back() ^= 1;
  const struct {
    std::string served;
    const char* error;
  } cases[] = {
      {flipped, "Model checksum verification failed."},
      {png.substr(0, png.size() - 1), "Model checksum verification failed."},
      {png + "x", "Model size does not match its manifest."},
  };
  for (const auto& c : cases) {
    // Every pass reuses the same request id, so a failed import must also give up its registration
    // or the next pass would get a different error.
    publish("chair_01", "1k", false, c.served);
    EXPECT_EQ(import("chair_01", "1k").error(), c.error) << c.served.size();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(stored_assets(), 0u) << "the store is touched only by the final import";
  }
  // Refused files and missing packages name their own failures.
  fake_.route("/file/ph-assets/Models/chair_01/1k/wood.png", {.status = 404});
  EXPECT_EQ(import("chair_01", "1k").error(), "Model download failed.");
  // 4k is an accepted resolution that this listing lacks, while 3k is refused as a resolution,
  // hence the two different messages.
  EXPECT_EQ(import("chair_01", "4k").error(), "Missing model URL.");
  EXPECT_EQ(import("chair_01", "3k").error(), "Unsupported texture resolution.");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ModelDownload, AnUpperCaseDigestInTheListingMatches) {
  publish("chair_01", "1k");
  // A reference into the fixture's listing, so the assignment below edits it in place. The fake
  // holds text dumped earlier, which is why the listing has to be served again afterwards.
  auto& md5 = listing_["gltf"]["1k"]["gltf"]["md5"];
  std::string upper = md5.get<std::string>();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  md5 = upper;
  fake_.json("/api/files/chair_01", listing_);
  EXPECT_TRUE(import("chair_01", "1k"));
}

TEST_F(ModelDownload, RequestsAreCheckedBeforeAnyRequestIsMade) {
  publish("chair_01", "1k");
  // The third id has 31 hex digits, one too few, and the fourth opens a brace without closing it.
  // The complete forms of both are accepted further down.
  for (std::string_view request : {"", "not-a-uuid", "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4", "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}) {
    EXPECT_EQ(import("chair_01", "1k", request).error(), "Invalid model request.") << request;
  }
  for (const char* id : {"", "chair-01", "a/b"}) {
    EXPECT_EQ(import(id, "1k").error(), "Invalid model request.") << id;
  }
  // Publishing only sets routes, so an empty list proves that the refusals came before any contact
  // with the library.
  EXPECT_EQ(fake_.targets(), std::vector<std::string>{});
  for (std::string_view request :
       {"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",
        "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", "URN:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}) {
    EXPECT_TRUE(is_model_request_id(request)) << request;
  }
}

TEST_F(ModelDownload, OneDownloadAtATimeAndCancelStopsItMidFile) {
  publish("chair_01", "1k", /*hold=*/true);
  auto first = std::async(std::launch::async, [&] { return import("chair_01", "1k"); });
  ASSERT_TRUE(fake_.wait_held()) << "the texture's first half arrived";

  // A second download, import or preview, is refused while the first runs.
  EXPECT_EQ(import("chair_01", "1k", kOtherRequest).error(), "A model download is already running.");
  EXPECT_EQ(begin_model_download(kOtherRequest).error(), "A model download is already running.");
  // Cancelling another id changes nothing; the running id stops the download.
  cancel_model_download(kOtherRequest);
  // The texture is still held, so the import cannot end by itself; running into the timeout shows
  // that the wrong id did not stop it.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  cancel_model_download(kRequest);
  auto result = first.get();
  // The second half has not been released yet, so the cancel has to take effect while no further
  // bytes arrive.
  EXPECT_EQ(result.error(), "Download cancelled.");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(stored_assets(), 0u);

  // The registry is free again at once.
  fake_.release();
  // The texture route still holds, but a release stays in force, so this import gets both halves
  // without waiting.
  EXPECT_TRUE(import("chair_01", "1k", kOtherRequest));
}

TEST_F(ModelDownload, ARefusedSecondImportLeavesTheFirstToFinish) {
  publish("chair_01", "1k", /*hold=*/true);
  auto first = std::async(std::launch::async, [&] { return import("chair_01", "1k"); });
  ASSERT_TRUE(fake_.wait_held()) << "the texture's first half arrived";
  // The refusal must leave the first download's registration and files alone, or the import below
  // would not finish with both assets.
  EXPECT_EQ(import("chair_01", "1k", kOtherRequest).error(), "A model download is already running.");
  fake_.release();
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(stored_assets(), 2u) << "the model and its texture";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ModelDownload, AFrontEndThatStopsListeningCancelsTheDownload) {
  publish("chair_01", "1k");
  progress_.open = false;
  EXPECT_EQ(import("chair_01", "1k").error(), "Download cancelled.");
  // The log answers false to the first message, and no further message may follow it.
  EXPECT_EQ(progress_.messages.size(), 1u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(ModelDownload, WithoutAResolutionTheSmallestPackageIsTaken) {
  // Same weight: the lower resolution. A smaller 2k package: 2k.
  publish("chair_01", "1k");
  publish("chair_01", "2k");
  publish("chair_01", "8k");
  // These calls pass their own flag instead of a request id. All of them share it, so it may be
  // set only at the end.
  const CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(download_model_package(fake_.settings(), "chair_01", std::nullopt, progress_.sink(), store_, flag));
  EXPECT_EQ(fake_.hits("/file/ph-assets/Models/chair_01/1k/model.gltf"), 1);
  EXPECT_EQ(fake_.hits("/file/ph-assets/Models/chair_01/2k/model.gltf"), 0);

  // One extra byte makes 1k the heaviest package. 2k and 8k still tie, so the lower of the two
  // wins.
  listing_["gltf"]["1k"]["gltf"]["include"]["extra.bin"] = fake_.file("chair_01/1k/extra.bin", "x");
  fake_.json("/api/files/chair_01", listing_);
  ASSERT_TRUE(download_model_package(fake_.settings(), "chair_01", std::nullopt, progress_.sink(), store_, flag));
  EXPECT_EQ(fake_.hits("/file/ph-assets/Models/chair_01/2k/model.gltf"), 1);

  fake_.json("/api/files/none", Value{{"gltf", Value::object()}});
  EXPECT_EQ(download_model_package(fake_.settings(), "none", std::nullopt, progress_.sink(), store_, flag).error(),
            "No supported model preview package is available.");
  flag->store(true);
  // The work passed in would succeed, yet a flag that is already set must turn the result into a
  // cancellation.
  EXPECT_EQ(run_cancellable_model_download([] { return std::expected<AssetMeta, std::string>(AssetMeta{}); }, flag)
                .error(),
            "Download cancelled.");
}

}  // namespace
}  // namespace quorvane::commands::stock_models
