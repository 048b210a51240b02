/*
 * Checks the model preview from its session slot up to the dispatcher's commands. A test owns a
 * slot, loads a preview into it under a request id, then renders, replaces or closes it through
 * that id and compares the pixels or the exact error. Rendering tests first switch to the software
 * Vulkan driver and judge frames by size and variety, not by stored images. Stock loads take their
 * download as a function, so tests can hold it at a known point and interleave a render, a cancel
 * or another load. The download registry is reached without a slot, so it outlives a single test,
 * and tests that register a download must leave it empty again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "commands/assets/asset_commands.h"
#include "commands/assets/model_import.h"
#include "commands/scene3d_library/scene3d_library.h"
#include "commands/software_vulkan.h"
#include "commands/stock_model_preview/model_preview_commands.h"
#include "commands/stock_models/fake_model_library.h"
#include "commands/stock_models/model_download.h"
#include "support/dispatch_call.h"

namespace quorvane::commands::stock_model_preview {
namespace {

using Frame = std::expected<std::vector<uint8_t>, std::string>;

constexpr std::string_view kFirstId = "0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01";
constexpr std::string_view kSecondId = "5f0c6a3b-1e2d-4b7a-8c9e-0d1f2a3b4c02";
// Yaw, pitch, distance, width and height, in that order. All five lie inside the accepted ranges,
// so an error from a call given this view comes from the slot, the session or the content. A frame
// for it holds 96 * 64 * 4 = 24576 bytes.
constexpr ModelPreviewView kView{-28, 24, 2.7f, 96, 64};

// The session has a fresh store and stays in the loading state, since nothing here gives it
// content. That suffices for tests of installing, finding and closing, while a render of it
// answers kPreviewLoading.
SharedModelPreviewSession library_session(std::string_view request_id) {
  return std::make_shared<ModelPreviewSession>(std::string(request_id), nullptr,
                                               quorvane::assets::new_asset_store(), PreviewLoading{});
}

// A holder of the lock leaves by exception, as a failing task would.
void poison(ModelPreviewSlot& slot) {
  try {
    // The guard has to be alive when the exception is thrown: it is then released during
    // unwinding, which is what marks the slot as poisoned. Released before the throw, it would
    // leave the slot usable.
    auto guard = slot.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Whether the frame holds drawn pixels and is not one flat colour.
bool shows_something(const std::vector<uint8_t>& rgba) {
  bool drawn = false, varied = false;
  // Each pixel is compared with the first one, and alpha is looked at separately. A frame filled
  // with one opaque colour gives drawn but not varied, a wholly transparent one is never drawn,
  // and an empty buffer skips the loop, so all three answer false.
  for (size_t p = 0; p + 4 <= rgba.size(); p += 4) {
    drawn |= rgba[p + 3] > 0;
    varied |= !std::equal(rgba.begin() + p, rgba.begin() + p + 4, rgba.begin());
  }
  return drawn && varied;
}

TEST(ModelPreviewSlot, InstallReplacesAndCloseMatchesTheRequestId) {
  ModelPreviewSlot slot;
  auto first = library_session(kFirstId);
  ASSERT_TRUE(install_model_preview_session(slot, first));
  EXPECT_EQ(*find_model_preview_session(slot, kFirstId), first);
  EXPECT_EQ(*find_model_preview_session(slot, kSecondId), nullptr);

  auto second = library_session(kSecondId);
  ASSERT_TRUE(install_model_preview_session(slot, second));
  EXPECT_TRUE(first->cancelled()) << "the replaced session is stopped";
  EXPECT_EQ(*find_model_preview_session(slot, kFirstId), nullptr);

  // Another id, or the same id in another letter case, changes nothing.
  close_model_preview_session(slot, kFirstId);
  // The id holds hex letters, so its upper-case form is a different text for the same UUID. The
  // session surviving the close shows that ids are matched as text and not as parsed UUIDs. The
  // cast to unsigned char is needed because toupper is undefined for negative char values.
  std::string upper(kSecondId);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  close_model_preview_session(slot, upper);
  EXPECT_FALSE(second->cancelled());
  EXPECT_EQ(*find_model_preview_session(slot, kSecondId), second);

  close_model_preview_session(slot, kSecondId);
  EXPECT_TRUE(second->cancelled());
  EXPECT_EQ(*find_model_preview_session(slot, kSecondId), nullptr);
}

// Each entry point gets otherwise valid arguments, so the poisoned lock is the sole cause of the
// errors. Opening calls answer kCouldNotOpenPreview and reading calls kCouldNotReadPreview.
// Closing has no result to report through and must simply return.
TEST(ModelPreviewSlot, PoisonedSlotFailsInstallAndLookupAndIgnoresClose) {
  ModelPreviewSlot slot;
  poison(slot);
  EXPECT_EQ(install_model_preview_session(slot, library_session(kFirstId)).error(),
            kCouldNotOpenPreview);
  EXPECT_EQ(find_model_preview_session(slot, kFirstId).error(), kCouldNotReadPreview);
  close_model_preview_session(slot, kFirstId);
  EXPECT_EQ(load_bundled_model_preview(slot, "shape", "cube", kFirstId).error(),
            kCouldNotOpenPreview);
  EXPECT_EQ(render_stock_model_preview(slot, kFirstId, kView).error(), kCouldNotReadPreview);
}

TEST(ModelPreviewView, RangesAreCheckedBeforeAnySessionIsLookedUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    ModelPreviewView view;
    bool valid;
  };
  // The first two rows sit on the limits, which are inclusive: yaw within 360 either way, pitch
  // within 85 either way, distance 1 to 8, each side 64 to 1024. The other rows break a limit,
  // most by one small step. NaN needs its own row because it compares false with everything, so a
  // test of the form "below minimum or above maximum" would let it pass.
  const Case cases[] = {
      {{360, 85, 1, 64, 64}, true},    {{-360, -85, 8, 1024, 1024}, true},
      {{360.5f, 0, 2, 64, 64}, false}, {{-360.5f, 0, 2, 64, 64}, false},
      {{0, 85.5f, 2, 64, 64}, false},  {{0, -85.5f, 2, 64, 64}, false},
      {{0, 0, 0.99f, 64, 64}, false},  {{0, 0, 8.01f, 64, 64}, false},
      {{0, 0, 2, 63, 64}, false},      {{0, 0, 2, 64, 1025}, false},
      {{nan, 0, 2, 64, 64}, false},    {{0, inf, 2, 64, 64}, false},
      {{0, 0, -inf, 64, 64}, false},   {{0, 0, 2, 0, 0}, false},
  };
  ModelPreviewSlot slot;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.view.yaw << " " << c.view.pitch << " " << c.view.distance
                                      << " " << c.view.width << "x" << c.view.height);
    EXPECT_EQ(check_model_preview_view(c.view).has_value(), c.valid);
    // With no session at all, a good view is answered as a closed preview.
    EXPECT_EQ(render_stock_model_preview(slot, kFirstId, c.view).error(),
              c.valid ? kPreviewClosed : kInvalidPreviewView);
  }
}

// The scene is the library's cube scene with its parts at fixed positions: camera first, light
// second, mesh third. Only the camera's view values, the mesh node and the scene id differ from
// the cube, and the remaining comparisons guard against other changes.
TEST(ModelPreviewScene, StockModelTakesTheCubeScenesPlaceAndTheCameraTakesTheView) {
  records::AssetMeta meta;
  meta.assetId = "asset-sha256-abc";
  meta.relatedAssetIds = {"asset-sha256-t1", "asset-sha256-t2"};
  // The indices 0 and 3 leave a gap on purpose: the expected JSON repeats them as given, so a
  // scene that numbered the materials by list position would write 1 for "Glass" and fail.
  meta.modelMaterials = {{0, "Body"}, {3, "Glass"}};
  auto cube = scene3d_library::build_scene_library("shape", "cube");
  ASSERT_TRUE(cube);
  auto scene = build_model_preview_scene(PreviewStockModel{meta}, {-30.5f, 12, 3.25f, 64, 64});
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_EQ(scene->id, "stock-model-preview-asset-sha256-abc");
  ASSERT_EQ(scene->children.size(), 3u);
  // The field of view of 42 comes from the library camera and must survive, while the other three
  // values come from the view. The view's -30.5 and 3.25 are exact in binary, so turning float
  // into JSON text adds no rounding digits that the expected string would have to carry.
  EXPECT_EQ(json::Value(scene->children[0].parameters).dump(),
            R"({"distance":3.25,"fov":42,"pitch":12.0,"yaw":-30.5})");
  EXPECT_EQ(scene->children[1], cube->children[1]) << "the light stays as the library has it";
  EXPECT_EQ(scene->children[2].nodeType, "importedMesh");
  EXPECT_EQ(scene->children[2].parameters.dump(),
            R"({"assetId":"asset-sha256-abc","materialMode":"source","modelMaterials":)"
            R"([{"index":0,"name":"Body"},{"index":3,"name":"Glass"}],)"
            R"("relatedAssetIds":["asset-sha256-t1","asset-sha256-t2"],"scale":0.88})");
  EXPECT_EQ(scene->environment, cube->environment);
  EXPECT_EQ(scene->name, cube->name);

  // A library scene keeps everything but the camera's parameters.
  auto library = build_model_preview_scene(PreviewLibraryScene{*cube}, {10, 20, 4, 64, 64});
  ASSERT_TRUE(library);
  EXPECT_EQ(library->id, cube->id);
  EXPECT_EQ(library->children[2], cube->children[2]);
  EXPECT_EQ(library->children[0].parameters.dump(),
            R"({"distance":4.0,"fov":42,"pitch":20.0,"yaw":10.0})");

  // Loading content has nothing to show yet, so the builder returns an error and not an empty or
  // default scene.
  EXPECT_EQ(build_model_preview_scene(PreviewLoading{}, kView).error(), kPreviewLoading);
}

TEST(ModelPreviewJob, ClosedAndLoadingSessionsDoNotRender) {
  auto loading = library_session(kFirstId);
  EXPECT_EQ(render_model_preview_job(*loading, kView).error(), kPreviewLoading);
  // Cancelling does not replace the content, which is still the loading state. The changed answer
  // therefore shows that cancellation is tested before the content, so a closed preview is never
  // reported as one still loading.
  loading->cancel();
  EXPECT_EQ(render_model_preview_job(*loading, kView).error(), kPreviewClosed);
}

TEST(BundledModelPreview, RequestIsCheckedAndUnknownItemsAnswerTheLibrarysError) {
  struct Case {
    std::string_view kind, id, request_id, error;
  };
  // The first four rows fail the request check, by a kind other than shape or logo or by an id
  // that is no UUID. The last two pass it and get the library's own message, which names kind and
  // item. "cube" exists as a shape, so logo:cube shows that items are looked up within their kind.
  const Case cases[] = {
      {"font", "Anton", kFirstId, kInvalidBuiltinRequest},
      {"material", "gold", kFirstId, kInvalidBuiltinRequest},
      {"shape", "cube", "not-a-uuid", kInvalidBuiltinRequest},
      {"shape", "cube", "", kInvalidBuiltinRequest},
      {"shape", "no_such_shape", kFirstId, "unknown Scene3D library item shape:no_such_shape"},
      {"logo", "cube", kFirstId, "unknown Scene3D library item logo:cube"},
  };
  ModelPreviewSlot slot;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ":" + std::string(c.id) + " " + std::string(c.request_id));
    EXPECT_EQ(load_bundled_model_preview(slot, c.kind, c.id, c.request_id).error(), c.error);
  }
  EXPECT_EQ(*find_model_preview_session(slot, kFirstId), nullptr) << "nothing was installed";
  // Every textual form of a UUID is accepted.
  for (std::string_view id :
       {"0B5B1D2E7F7A4C8E9D612A4F3E9C1B01", "{0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01}",
        "URN:UUID:0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01"}) {
    EXPECT_TRUE(load_bundled_model_preview(slot, "shape", "cube", id)) << id;
  }
}

// --- Rendering on the software GPU driver -------------------------------------------------

// A closed tetrahedron of 0.5 half-size, every face wound outward, as a glTF text whose one
// buffer is a data: URI.
std::string tetrahedron_gltf() {
  // These are four alternating corners of a cube. Any two of them differ in exactly two
  // coordinates, so all six edges have the same length and the solid looks similar from every
  // side.
  const float v[4][3] = {
      {0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}};
  std::vector<float> positions;
  // Each face is the three vertices left when one is skipped. Vertices are written out per face
  // without indices, giving 4 * 3 = 12 positions, the count stated in the accessor below, or 36
  // floats and 144 bytes.
  for (int skip = 0; skip < 4; ++skip) {
    int f[3], n = 0;
    for (int i = 0; i < 4; ++i) {
      if (i != skip) f[n++] = i;
    }
    const auto sub = [&](int a, int b, int k) { return v[a][k] - v[b][k]; };
    const float e1[3] = {sub(f[1], f[0], 0), sub(f[1], f[0], 1), sub(f[1], f[0], 2)};
    const float e2[3] = {sub(f[2], f[0], 0), sub(f[2], f[0], 1), sub(f[2], f[0], 2)};
    const float normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    float towards_skipped = 0;
    for (int k = 0; k < 3; ++k) towards_skipped += normal[k] * (v[skip][k] - v[f[0]][k]);
    // The skipped vertex lies on the inner side of the face, so a normal pointing towards it means
    // the winding is inward, and swapping two vertices reverses it. Skipping vertex 0 gives the
    // normal (-1,-1,-1) and a product of -2, so the order stays. Skipping vertex 1 gives (-1,-1,1)
    // and +2, so the last two are swapped.
    if (towards_skipped > 0) std::swap(f[1], f[2]);
    for (int i : f) positions.insert(positions.end(), v[i], v[i] + 3);
  }
  // The floats are encoded as they lie in memory. glTF buffers are little-endian, so the model is
  // only right on a machine that stores floats that way.
  const auto* raw = reinterpret_cast<const uint8_t*>(positions.data());
  const size_t bytes = positions.size() * sizeof(float);
  const std::string data = assets::base64_encode(std::span(raw, bytes));
  const std::string length = std::to_string(bytes);
  return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + length +
         R"(,"uri":"data:application/octet-stream;base64,)" + data +
         R"("}],"bufferViews":[{"buffer":0,"byteLength":)" + length +
         R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":12,"type":"VEC3",)"
         R"("min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]}],"meshes":[{"primitives":)"
         R"([{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],)"
         R"("scene":0})";
}

TEST(ModelPreviewRender, BundledShapesAndLogosRenderWholeFramesOfTheViewsSize) {
  quorvane::testing::use_software_vulkan();
  ModelPreviewSlot slot;
  struct Case {
    std::string_view kind, id;
    ModelPreviewView view;
  };
  // The torus row renders at the limits of yaw, pitch and distance, so a view that passes the
  // range check must also draw. The sizes include a wide, a tall and a square frame, which makes
  // swapped sides show up in the drawing code.
  const Case cases[] = {
      {"shape", "cube", {-28, 24, 2.7f, 96, 64}},
      {"shape", "torus", {360, -85, 1, 64, 80}},
      {"logo", "kx", {0, 0, 3, 72, 72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ":" + std::string(c.id));
    // Each round loads under the same request id, so the new session replaces the previous one and
    // the render below can only find the latest item.
    ASSERT_TRUE(load_bundled_model_preview(slot, c.kind, c.id, kFirstId));
    auto frame = render_stock_model_preview(slot, kFirstId, c.view);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->size(), size_t{c.view.width} * c.view.height * 4);
    EXPECT_TRUE(shows_something(*frame));
  }
  // The camera follows the view: another angle draws another frame.
  ASSERT_TRUE(load_bundled_model_preview(slot, "shape", "cube", kFirstId));
  auto front = render_stock_model_preview(slot, kFirstId, {0, 0, 2.7f, 64, 64});
  auto side = render_stock_model_preview(slot, kFirstId, {45, 40, 2.7f, 64, 64});
  ASSERT_TRUE(front && side);
  EXPECT_NE(*front, *side);
  close_stock_model_preview(slot, kFirstId);
  EXPECT_EQ(render_stock_model_preview(slot, kFirstId, kView).error(), kPreviewClosed);
}

TEST(ModelPreviewRender, ImportedStockModelRendersFromTheSessionsOwnStore) {
  quorvane::testing::use_software_vulkan();
  const std::string gltf = tetrahedron_gltf();
  const quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto meta = assets::import_model_bytes(store, std::vector<uint8_t>(gltf.begin(), gltf.end()),
                                         "model.gltf", std::nullopt);
  ASSERT_TRUE(meta) << meta.error();
  // The session is given the same store the model was imported into. The preview content carries
  // just the metadata, so the mesh itself has to be found through this store when the job renders.
  ModelPreviewSession session(std::string(kFirstId), nullptr, store, PreviewStockModel{*meta});
  auto frame = render_model_preview_job(session, kView);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->size(), size_t{96} * 64 * 4);
  EXPECT_TRUE(shows_something(*frame));

  // The same model in another session's (empty) store is not found there.
  ModelPreviewSession elsewhere(std::string(kFirstId), nullptr, quorvane::assets::new_asset_store(),
                                PreviewStockModel{*meta});
  auto missing = render_model_preview_job(elsewhere, kView);
  // Either an error or a frame without a visible model is accepted, since the point is that the
  // mesh does not appear. The order of the operands matters: the frame is read only when there is
  // one.
  EXPECT_TRUE(!missing || !shows_something(*missing));
}

// --- Stock loads, with the library's download replaced by one the test steers --------------

// A download that waits until the test releases it, then answers `outcome` (or the
// cancellation once the flag is up, as the download watcher does).
struct SteeredDownload {
  // The promises can be fulfilled once, so one object serves one download. `release` must stay
  // declared before `released`, whose initializer uses it.
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::expected<records::AssetMeta, std::string> outcome = records::AssetMeta{.assetId = "m"};

  // The returned function refers to this object, which must therefore stay in place until the load
  // has ended.
  PreviewPackageDownload function() {
    return
        [this](std::string_view, const stock_models::ModelProgressSink&, const quorvane::assets::AssetStore&,
               const CancelFlag& cancel) -> std::expected<records::AssetMeta, std::string> {
          started.set_value();
          released.wait();
          // The flag is read after the release, not on entry. A test that cancels first and then
          // releases is thus certain to get the cancellation, whatever `outcome` holds.
          if (cancel->load()) return std::unexpected(std::string("Download cancelled."));
          return outcome;
        };
  }
};

const stock_models::ModelProgressSink kNoProgress = [](const stock_models::ModelDownloadProgress&) {
  return true;
};

// Starts the stock load of "chair_01" for the first request id on a thread of its own, and
// returns once its download runs.
std::future<std::expected<void, std::string>> start_load(const ModelPreviewServices& services,
                                                         SteeredDownload& download) {
  // The thread keeps a reference to `services`, so the caller's object must outlive the returned
  // future. The load ends only after the test has set the download's release.
  auto load = std::async(std::launch::async, [&services] {
    return load_stock_model_preview(services, "chair_01", kFirstId, kNoProgress);
  });
  // Waiting here removes the race between test and thread: once the download runs, the loading
  // session is already in the slot and the request is registered, and callers rely on both.
  download.started.get_future().wait();
  return load;
}

// No download is registered: a new one may start.
void expect_registry_free() {
  // Starting a download fails while another is registered, so success proves the registry empty.
  // The probe's own registration is ended at once, otherwise the next load would be refused.
  auto flag = stock_models::begin_model_download(kSecondId);
  ASSERT_TRUE(flag) << flag.error();
  stock_models::end_model_download(kSecondId);
}

TEST(StockModelPreview, ModelIdsAndRequestIdsAreCheckedBeforeAnythingIsRegistered) {
  ModelPreviewSlot slot;
  const ModelPreviewServices services{
      .slot = &slot, .download = [](auto&&...) -> std::expected<records::AssetMeta, std::string> {
        ADD_FAILURE() << "no download should start";
        return std::unexpected(std::string("unexpected"));
      }};
  struct Case {
    std::string id;
    std::string_view request_id, error;
  };
  // The rows around the length limit work as a pair. 129 letters are rejected as a model id, while
  // 128 pass and the answer then concerns the request id, which also shows that the model id is
  // checked first.
  const Case cases[] = {
      {"", kFirstId, kInvalidModelId},
      {"wooden-chair", kFirstId, kInvalidModelId},
      {std::string(129, 'a'), kFirstId, kInvalidModelId},
      {"chair 01", kFirstId, kInvalidModelId},
      {std::string(128, 'a'), "not-a-uuid", "Invalid model request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(load_stock_model_preview(services, c.id, c.request_id, kNoProgress).error(), c.error);
  }
  expect_registry_free();
}

TEST(StockModelPreview, ALoadWhileAnotherDownloadRunsIsRefusedAndLeavesItAlone) {
  ModelPreviewSlot slot;
  auto import_flag = stock_models::begin_model_download(kSecondId);
  ASSERT_TRUE(import_flag) << import_flag.error();
  // No download function is set, because the load has to be refused before it would need one.
  const ModelPreviewServices services{.slot = &slot};
  EXPECT_EQ(load_stock_model_preview(services, "chair_01", kFirstId, kNoProgress).error(),
            "A model download is already running.");
  // A refused request must not raise the flag of the download that is running, nor leave a session
  // of its own in the slot.
  EXPECT_FALSE(import_flag.value()->load());
  EXPECT_EQ(*find_model_preview_session(slot, kFirstId), nullptr);
  stock_models::end_model_download(kSecondId);
}

TEST(StockModelPreview, RendersWaitForTheModelThenTheLoadedSessionStays) {
  ModelPreviewSlot slot;
  SteeredDownload download;
  const ModelPreviewServices services{.slot = &slot, .download = download.function()};
  auto load = start_load(services, download);
  // The download is still held, so this answer does not depend on timing: the session exists but
  // has no model yet.
  EXPECT_EQ(render_stock_model_preview(slot, kFirstId, kView).error(), kPreviewLoading);
  download.release.set_value();
  ASSERT_TRUE(load.get());

  auto session = find_model_preview_session(slot, kFirstId);
  ASSERT_TRUE(session && *session);
  auto content = (*session)->content(kCouldNotReadPreview);
  ASSERT_TRUE(content);
  ASSERT_TRUE(std::holds_alternative<PreviewStockModel>(*content));
  EXPECT_EQ(std::get<PreviewStockModel>(*content).meta.assetId, "m");
  expect_registry_free();  // the registration ended with the load
}

TEST(StockModelPreview, ABundledPreviewDuringTheDownloadCancelsItAndStaysCurrent) {
  struct Case {
    const char* name;
    bool download_succeeds;  // the download had finished when the bundled preview came
    std::string_view error;
  };
  // In both rows the bundled preview replaces the loading session while the download is held. In
  // the first the download notices the raised flag and its message is returned. In the second it
  // reports success all the same, and the load must see that its session is no longer current and
  // answer kPreviewClosed.
  const Case cases[] = {{"cancelled", false, "Download cancelled."},
                        {"finished", true, kPreviewClosed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelPreviewSlot slot;
    SteeredDownload download;
    PreviewPackageDownload steered = download.function();
    const ModelPreviewServices services{
        .slot = &slot,
        .download = [&](std::string_view id, const stock_models::ModelProgressSink& p,
                        const quorvane::assets::AssetStore& s, const CancelFlag& cancel)
            -> std::expected<records::AssetMeta, std::string> {
          // The steered download runs in both rows, because it signals the start and waits for the
          // release. Only its result is replaced in the second.
          auto result = steered(id, p, s, cancel);
          // A download that had finished before the flag went up still succeeds.
          if (c.download_succeeds) return records::AssetMeta{.assetId = "m"};
          return result;
        }};
    auto load = start_load(services, download);
    ASSERT_TRUE(load_bundled_model_preview(slot, "shape", "cube", kSecondId));
    download.release.set_value();
    EXPECT_EQ(load.get().error(), c.error);
    // The late load must neither remove the newer preview nor put its own session back.
    EXPECT_NE(*find_model_preview_session(slot, kSecondId), nullptr);
    EXPECT_EQ(*find_model_preview_session(slot, kFirstId), nullptr);
  }
}

TEST(StockModelPreview, AFailedDownloadClosesItsSessionAndAnswersTheDownloadsMessage) {
  ModelPreviewSlot slot;
  SteeredDownload download;
  download.outcome =
      std::unexpected(std::string("No supported model preview package is available."));
  // The load below runs on this thread, so the release has to come first; otherwise the download
  // would wait for a test that cannot go on.
  download.release.set_value();
  const ModelPreviewServices services{.slot = &slot, .download = download.function()};
  EXPECT_EQ(load_stock_model_preview(services, "chair_01", kFirstId, kNoProgress).error(),
            "No supported model preview package is available.");
  // The answer is closed, not loading: the failed load took away the session it had installed, so
  // a page asking for frames is not left waiting.
  EXPECT_EQ(render_stock_model_preview(slot, kFirstId, kView).error(), kPreviewClosed);
  expect_registry_free();
}

TEST(StockModelPreview, CancellingTheRequestEndsTheLoadAndThePreview) {
  ModelPreviewSlot slot;
  SteeredDownload download;
  const ModelPreviewServices services{.slot = &slot, .download = download.function()};
  auto load = start_load(services, download);
  // The request id of the preview also names its download, so this raises the flag the download
  // reads. It must come before the release for the download to see it.
  stock_models::cancel_model_download(kFirstId);
  download.release.set_value();
  EXPECT_EQ(load.get().error(), "Download cancelled.");
  EXPECT_EQ(render_stock_model_preview(slot, kFirstId, kView).error(), kPreviewClosed);
  expect_registry_free();
}

TEST(StockModelPreview, TheModelIsDownloadedIntoTheSessionsOwnStoreAndRenders) {
  quorvane::testing::use_software_vulkan();
  stock_models::testing::FakeModelLibrary library;
  // Both packages hold the same valid model, but the 2k text gets a trailing space and is one byte
  // larger. That alone decides which is the smallest, and the hit counts below tell them apart.
  const std::string gltf = tetrahedron_gltf();
  // The smallest package is the one downloaded.
  library.json("/api/files/chair_01",
               {{"gltf",
                 {{"1k", {{"gltf", library.file("chair_01/1k/model.gltf", gltf)}}},
                  {"2k", {{"gltf", library.file("chair_01/2k/model.gltf", gltf + " ")}}}}}});
  ModelPreviewSlot slot;
  const ModelPreviewServices services{
      .slot = &slot,
      .download = [&](std::string_view id, const stock_models::ModelProgressSink& progress,
                      const quorvane::assets::AssetStore& store, const CancelFlag& cancel) {
        return download_preview_package(library.settings(), id, progress, store, cancel);
      }};
  std::vector<stock_models::ModelDownloadProgress> messages;
  auto loaded = load_stock_model_preview(services, "chair_01", kFirstId,
                                         [&](const stock_models::ModelDownloadProgress& p) {
                                           messages.push_back(p);
                                           return true;
                                         });
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(library.hits("/file/ph-assets/Models/chair_01/1k/model.gltf"), 1);
  EXPECT_EQ(library.hits("/file/ph-assets/Models/chair_01/2k/model.gltf"), 0);
  ASSERT_FALSE(messages.empty());
  // The last progress message must report the whole file, with downloaded and total both equal to
  // the size of the 1k text.
  EXPECT_EQ(messages.back().downloaded, gltf.size());
  EXPECT_EQ(messages.back().total, gltf.size());

  auto frame = render_stock_model_preview(slot, kFirstId, kView);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->size(), size_t{96} * 64 * 4);
  EXPECT_TRUE(shows_something(*frame));
  // The model never reaches the editor's own store.
  auto session = *find_model_preview_session(slot, kFirstId);
  auto content = session->content(kCouldNotReadPreview);
  const std::string asset_id = std::get<PreviewStockModel>(*content).meta.assetId;
  auto editor = quorvane::assets::managed_asset_store().lock_map("poisoned");
  ASSERT_TRUE(editor);
  EXPECT_FALSE((*editor)->contains(asset_id));
  EXPECT_TRUE((*session->asset_store().lock_map("poisoned"))->contains(asset_id));
  expect_registry_free();
}

// --- Through the dispatcher, as the page calls ---------------------------------------------

using quorvane::testing::invoke;

TEST(ModelPreviewCommands, ViewArgumentForms) {
  ModelPreviewSlot slot;
  shell::Dispatcher dispatcher;
  register_model_preview_commands(dispatcher, {.slot = &slot});
  // The text stops right after the view key. Each case appends its view and the closing brace.
  const std::string request = R"({"requestId":"0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01","view":)";
  struct Case {
    std::string view;
    bool read;  // the view is read, so the answer is the closed preview
  };
  // Whole numbers are accepted for the angles and the distance, and unknown fields such as zoom
  // are ignored. The array form needs exactly five values. Width and height must be non-negative
  // whole numbers, numbers in quotes are refused, and a repeated field is an error, not a case of
  // the last one winning.
  const Case cases[] = {
      {R"({"yaw":-28,"pitch":24.5,"distance":2.7,"width":96,"height":64})", true},
      {R"({"yaw":-28,"pitch":24,"distance":3,"width":96,"height":64,"zoom":9})", true},
      {R"([-28,24,2.7,96,64])", true},
      {R"([-28,24,2.7,96])", false},
      {R"([-28,24,2.7,96,64,1])", false},
      {R"({"yaw":-28,"pitch":24,"distance":2.7,"width":96})", false},
      {R"({"yaw":-28,"pitch":24,"distance":2.7,"width":96.5,"height":64})", false},
      {R"({"yaw":-28,"pitch":24,"distance":2.7,"width":-96,"height":64})", false},
      {R"({"yaw":"-28","pitch":24,"distance":2.7,"width":96,"height":64})", false},
      {R"({"yaw":-28,"yaw":20,"pitch":24,"distance":2.7,"width":96,"height":64})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    auto answer = invoke(dispatcher, "render_stock_model_preview", request + c.view + "}");
    ASSERT_FALSE(answer);
    if (c.read) {
      EXPECT_EQ(answer.error(), kPreviewClosed);
    } else {
      // Only the start of the message is compared, as the rest varies with what is wrong in the
      // view.
      EXPECT_TRUE(answer.error().starts_with(
          "invalid args `view` for command `render_stock_model_preview`"))
          << answer.error();
    }
  }
  // This view is well formed but its distance of 9 exceeds the limit of 8, so it passes the
  // argument reader and is turned down by the range check with a different message.
  EXPECT_EQ(invoke(dispatcher, "render_stock_model_preview",
                   request + R"({"yaw":-28,"pitch":24,"distance":9,"width":96,"height":64}})")
                .error(),
            kInvalidPreviewView);
}

TEST(ModelPreviewCommands, BundledPreviewLoadRenderAndClose) {
  quorvane::testing::use_software_vulkan();
  ModelPreviewSlot slot;
  shell::Dispatcher dispatcher;
  register_model_preview_commands(dispatcher, {.slot = &slot});
  const std::string id = R"("requestId":"0b5b1d2e-7f7a-4c8e-9d61-2a4f3e9c1b01")";
  auto loaded = invoke(dispatcher, "load_bundled_model_preview",
                       R"({"kind":"logo","id":"quorvane",)" + id + "}");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->json, "null");

  const auto render = [&](std::string view) {
    return invoke(dispatcher, "render_stock_model_preview", "{" + id + R"(,"view":)" + view + "}");
  };
  auto object = render(R"({"yaw":-28,"pitch":24,"distance":2.7,"width":128,"height":64})");
  auto array = render(R"([-28,24,2.7,128,64])");
  // At least one of the two has failed when this message is built, and error() may only be read
  // from that one, hence the choice by `object`.
  ASSERT_TRUE(object && array) << (object ? array.error() : object.error());
  // The frame is returned as raw bytes and not as JSON. The kind is asserted before the bytes are
  // dereferenced below.
  ASSERT_EQ(object->kind, shell::Answer::Kind::bytes);
  EXPECT_EQ(object->bytes->size(), size_t{128} * 64 * 4);
  EXPECT_TRUE(shows_something(*object->bytes));
  EXPECT_EQ(*object->bytes, *array->bytes) << "both forms of the view render the same frame";

  auto closed = invoke(dispatcher, "close_stock_model_preview", "{" + id + "}");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->json, "null");
  EXPECT_EQ(render(R"([-28,24,2.7,128,64])").error(), kPreviewClosed);
}

}  // namespace
}  // namespace quorvane::commands::stock_model_preview
