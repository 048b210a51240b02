/*
 * Draws a scene layer either from bytes in main memory or from buffers already on the GPU, with
 * one pair of overloads for each. Both `render_scene3d` overloads check sizes, build the scene,
 * and return transparent pixels early when nothing needs drawing. Otherwise they hand over to the
 * matching `render_scene3d_frame`, which picks the mesh raster or the image plane. The two are
 * exclusive: once the scene has mesh items, the image plane path is not taken.
 */
#include "effects/scene3d/scene3d_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/asset_store.h"
#include "effects/scene3d/image_plane.h"
#include "effects/scene3d/mesh/mesh_items.h"
#include "effects/scene3d/mesh_raster.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::effects {

Scene3DBuildContext build_scene3d_build_context(uint32_t width, uint32_t height,
                                                float animation_time,
                                                const quorvane::assets::AssetStore* store) {
  Scene3DBuildContext context{width, height, animation_time, {}};
  if (!store) return context;
  auto map = store->lock_map("asset store poisoned");
  if (!map) return context;
  context.assetIds.reserve((*map)->size());
  for (const auto& entry : **map) context.assetIds.insert(entry.first);
  return context;
}

// Mesh items are tested first, so they need the GPU even when `renderTransparent` is set; that
// flag only rules out the image planes. The answer is also what lets `render_scene3d` skip
// drawing, so a new kind of drawable object must be counted here or a scene made only of it comes
// out transparent.
bool scene3d_needs_gpu(const Scene3DScene& scene, const std::vector<Scene3DNode>& nodes) {
  if (scene_objects_have_mesh_items(scene)) return true;
  if (scene.renderTransparent) return false;
  for (const Scene3DObject& o : scene.objects) {
    if (o.nodeType != "imagePlane") continue;
    for (const Scene3DNode& n : nodes) {
      if (n.id == o.id) {
        if (n.enabled) return true;
        // The first node with the object's id decides. If it is disabled, a later enabled node
        // with the same id is not looked at, and the search moves on to the next object.
        break;
      }
    }
  }
  return false;
}

gpu::LayerBuffer upload_transparent_layer(const gpu::GpuContext& context, uint32_t width,
                                          uint32_t height) {
  // The width is widened before multiplying, because 32 bits are too few for large frames: 65536 x
  // 65536 x 4 is 2^34.
  const std::vector<uint8_t> zeros(uint64_t{width} * height * 4, 0);
  return gpu::upload_layer_buffer(context, zeros);
}

namespace {

// The canvas side of which a render of `side` pixels at `render_scale` is the reduced (or
// enlarged) form; `side` itself for a scale that is not a positive finite number.
uint32_t scene3d_canvas_side(uint32_t side, float render_scale) {
  // Writing the test as not greater than zero also catches NaN, for which each ordered comparison
  // is false.
  if (!(render_scale > 0.0f) || !std::isfinite(render_scale) || render_scale == 1.0f) return side;
  // A side of 960 at scale 0.5 gives a canvas side of 1920. A side of 1 at scale 4 gives 0.25,
  // which rounds to 0 and is raised to 1. The upper clamp matters for tiny scales, since
  // converting a double beyond the uint32_t range is undefined.
  const double canvas = std::round(double(side) / double(render_scale));
  return uint32_t(std::clamp(canvas, 1.0, double(std::numeric_limits<uint32_t>::max())));
}

// The items are resolved against the canvas, not the render: 3D text sized in percent of the
// canvas is then as large in a reduced render as in the full one.
std::expected<std::vector<scene3d::ResolvedMeshItem>, std::string> scene_mesh_items(
    const std::vector<Scene3DNode>& nodes, const Scene3DScene& scene, uint32_t width,
    uint32_t height, const quorvane::assets::AssetStore* store, float render_scale) {
  return scene3d::resolve_scene3d_mesh_items(nodes, scene3d::mesh_item_scene_of(scene),
                                             scene3d_canvas_side(width, render_scale),
                                             scene3d_canvas_side(height, render_scale), store);
}

// Some item's field operator reads the layer's field frame (source code 4) with a strength
// that changes something.
bool items_sample_field(std::span<const scene3d::ResolvedMeshItem> items) {
  return std::any_of(items.begin(), items.end(), [](const scene3d::ResolvedMeshItem& item) {
    const auto& b = item.field_binding;
    // The strength threshold is the one below which the mesh geometry ignores an operator, so a
    // field that could not move anything does not cost a read-back. Keep the two in step.
    return b.field_kind == 4 && b.mode >= 0.5f && b.strength > 0.0001f;
  });
}

// The byte count of a width x height RGBA8 frame, or the overflow error.
std::expected<size_t, std::string> frame_bytes(uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t{width} * height;
  // The limit is divided rather than the pixel count multiplied, so the check itself cannot
  // overflow. The product of two 32-bit sides fits in 64 bits. A 1920x1080 frame passes with
  // 2073600 pixels and yields 8294400 bytes.
  if (pixels > std::numeric_limits<size_t>::max() / 4) {
    return std::unexpected(fmt::format("scene3d input dims overflow: {}x{}", width, height));
  }
  return size_t(pixels) * 4;
}

std::string input_size_error(uint64_t given, uint32_t width, uint32_t height, size_t expected) {
  return fmt::format("scene3d input {} bytes does not match {}x{} RGBA ({} bytes)", given, width,
                     height, expected);
}
std::string field_size_error(uint64_t given, uint32_t width, uint32_t height, size_t expected) {
  return fmt::format("scene3d field {} bytes does not match {}x{} RGBA ({} bytes)", given, width,
                     height, expected);
}

}  // namespace

std::expected<gpu::LayerBuffer, std::string> render_scene3d_frame(
    const std::vector<Scene3DNode>& nodes, const Scene3DScene& scene,
    const quorvane::assets::AssetStore* store, const gpu::LayerBuffer& input,
    std::optional<std::span<const uint8_t>> field, uint32_t width, uint32_t height,
    float render_scale) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  // Zero area returns before the pipelines are requested, so a pipeline error cannot fail an empty
  // frame; a missing GPU context still does.
  if (width == 0 || height == 0) return upload_transparent_layer(**context, width, height);
  // The registry is not used further down; asking for it here reports a pipeline failure before
  // any drawing work starts.
  auto registry = gpu::shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  std::optional<gpu::LayerBuffer> field_buffer;
  if (field) field_buffer = gpu::upload_layer_buffer(**context, *field);
  if (scene_objects_have_mesh_items(scene)) {
    auto items = scene_mesh_items(nodes, scene, width, height, store, render_scale);
    if (!items) return std::unexpected(std::move(items.error()));
    return render_scene3d_meshes(**context, *items, scene, input, width, height, store, field);
  }
  // The pointer refers to the local optional, which outlives this call; null tells the image plane
  // that there is no field frame.
  return render_scene3d_image_plane(**context, nodes, scene, input,
                                    field_buffer ? &*field_buffer : nullptr, width, height);
}

std::expected<gpu::LayerBuffer, std::string> render_scene3d_frame(
    const std::vector<Scene3DNode>& nodes, const Scene3DScene& scene,
    const quorvane::assets::AssetStore* store, const gpu::LayerBuffer& input,
    const gpu::LayerBuffer* field, uint32_t width, uint32_t height, float render_scale) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  if (width == 0 || height == 0) return upload_transparent_layer(**context, width, height);
  auto registry = gpu::shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!scene_objects_have_mesh_items(scene)) {
    return render_scene3d_image_plane(**context, nodes, scene, input, field, width, height);
  }
  auto items = scene_mesh_items(nodes, scene, width, height, store, render_scale);
  if (!items) return std::unexpected(std::move(items.error()));
  // Declared outside the branch because `field_frame` is only a view of these bytes, and they must
  // live until the raster call returns.
  std::vector<uint8_t> field_bytes;
  std::optional<std::span<const uint8_t>> field_frame;
  // The items have to be resolved before this point, since their bindings decide whether the field
  // is read at all. If none samples it, `field_frame` stays empty and the GPU copy is skipped.
  if (field != nullptr && items_sample_field(*items)) {
    auto back = gpu::read_back_layer_buffer(**context, *field, field->size(), width, height);
    if (!back) return std::unexpected(std::move(back.error()));
    field_bytes = std::move(*back);
    field_frame = field_bytes;
  }
  return render_scene3d_meshes(**context, *items, scene, input, width, height, store, field_frame);
}

std::expected<std::vector<uint8_t>, std::string> render_scene3d(
    const Scene3DSource& source, std::span<const uint8_t> input, uint32_t width, uint32_t height,
    float animation_time, const quorvane::assets::AssetStore* store,
    std::optional<std::span<const uint8_t>> field, float render_scale) {
  auto sized = frame_bytes(width, height);
  if (!sized) return std::unexpected(std::move(sized.error()));
  const size_t expected = *sized;
  // Bytes must match exactly, unlike the buffer overload, which accepts larger ones: for a 2x2
  // frame 16 bytes pass here and 32 do not.
  if (input.size() != expected) {
    return std::unexpected(input_size_error(input.size(), width, height, expected));
  }
  // The input's size equals `expected` by now, so comparing with it holds the field to the same
  // count that the message prints.
  if (field && field->size() != input.size()) {
    return std::unexpected(field_size_error(field->size(), width, height, expected));
  }
  const Scene3DBuildContext context =
      build_scene3d_build_context(width, height, animation_time, store);
  const Scene3DScene scene = build_scene3d_scene(source, context);
  // This comes before the context is requested, which is what lets an empty scene render on a
  // machine without a GPU.
  if (!scene3d_needs_gpu(scene, source.nodes)) return std::vector<uint8_t>(expected, 0);
  auto gpu_context = gpu::shared_gpu_context();
  // The context's own error text is replaced by the fixed message, so callers of this overload see
  // the same string whatever the cause.
  if (!gpu_context) return std::unexpected(std::string(kScene3DHdrUnavailable));
  const gpu::LayerBuffer input_buffer = gpu::upload_layer_buffer(**gpu_context, input);
  auto frame = render_scene3d_frame(source.nodes, scene, store, input_buffer, field, width, height,
                                    render_scale);
  if (!frame) return std::unexpected(std::move(frame.error()));
  auto bytes = gpu::download_layer_buffer(**gpu_context, *frame, frame->size(),
                                          width, height);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::move(*bytes);
}

std::expected<gpu::LayerBuffer, std::string> render_scene3d(
    const Scene3DSource& source, const gpu::GpuContext& context, const gpu::LayerBuffer& input,
    uint32_t width, uint32_t height, float animation_time,
    const quorvane::assets::AssetStore* store, const gpu::LayerBuffer* field, float render_scale) {
  auto bytes = frame_bytes(width, height);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const size_t expected = *bytes;
  // A frame's buffer holds at least the frame's bytes.
  const auto fits = [&](const gpu::LayerBuffer& b) { return b.size() >= expected; };
  if (!fits(input)) return std::unexpected(input_size_error(input.size(), width, height, expected));
  if (field != nullptr && !fits(*field)) {
    return std::unexpected(field_size_error(field->size(), width, height, expected));
  }
  // The scene is built with the render's size, while mesh items are later resolved against the
  // canvas size derived from `render_scale`.
  const Scene3DScene scene =
      build_scene3d_scene(source, build_scene3d_build_context(width, height, animation_time, store));
  // `context` serves only this transparent result; a frame that is drawn goes through the shared
  // context that `render_scene3d_frame` fetches itself.
  if (!scene3d_needs_gpu(scene, source.nodes)) return upload_transparent_layer(context, width, height);
  return render_scene3d_frame(source.nodes, scene, store, input, field, width, height,
                              render_scale);
}

}  // namespace quorvane::effects
