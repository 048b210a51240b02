/*
 * Sorts 32-bit keys with their values on the GPU, either segment by segment inside one workgroup
 * or by repeated compare-swap passes along a per-element partner field. The build functions store
 * compiled programs in the registry under fixed keys, and acquire fetches the shared context and a
 * program back through the same keys. The span-based sorts upload their input, dispatch, copy the
 * result into a staging buffer and wait for it, while the LayerBuffer functions take and answer
 * GPU buffers so that stages can be chained. sort_segments_gpu joins both sorts: short segments
 * take the result of the first, long ones that of the second.
 */
#include "gpu/pixel_sort/pixel_sort_gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>

#include "gpu/compositor/compositor.h"
#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"
#include "gpu/readback_guard.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

// The included file has to expand to a string literal, since it stands as the whole initialiser of
// the constant. The same holds for the other program texts below.
constexpr std::string_view kSegmentedWgsl =
#include "gpu/pixel_sort/segmented_kv.wgsl.inc"
    ;
constexpr std::string_view kIterativeWgsl =
#include "gpu/pixel_sort/iterative.wgsl.inc"
    ;

constexpr std::string_view kAntialiasWgsl =
#include "gpu/pixel_sort/antialias.wgsl.inc"
    ;
constexpr std::string_view kKeygenWgsl =
#include "gpu/pixel_sort/keygen.wgsl.inc"
    ;

constexpr std::string_view kSegmentedSortWgsl =
#include "gpu/pixel_sort/segmented_sort.wgsl.inc"
    ;
constexpr std::string_view kBitonicWgsl =
#include "gpu/pixel_sort/bitonic.wgsl.inc"
    ;

// A segmented sort program: the shared bitonic network before its body.
std::string with_bitonic(std::string_view body) { return std::string(kBitonicWgsl) + "\n" + std::string(body); }

// Each key serves as the registry row name, as the argument of acquire and as the prefix of buffer
// labels and error texts. A change in one place only would leave acquire asking for a row that is
// not built.
constexpr std::string_view kSegmented = "pixel_sort_segmented_kv";
constexpr std::string_view kIterative = "pixel_sort_iterative";
constexpr std::string_view kIndexSort = "segmented_sort";

using K = BindingKind;
// The position in a list is the binding number, so these lists, the WGSL declarations and the
// buffer order given to bind_buffers must change together. Here the order is params, keys, values,
// offsets, output.
constexpr K kSegmentedBindings[] = {K::Uniform, K::ReadStorage, K::ReadStorage, K::ReadStorage,
                                    K::ReadWriteStorage};
// In order: params, partner field, keys in, values in, keys out, values out, swap flag. The flag
// is read-write because it gathers one answer over several passes.
constexpr K kIterativeBindings[] = {K::Uniform,          K::ReadStorage,      K::ReadStorage,     K::ReadStorage,
                                    K::ReadWriteStorage, K::ReadWriteStorage, K::ReadWriteStorage};
constexpr K kAntialiasBindings[] = {K::Uniform, K::ReadStorage, K::ReadStorage, K::ReadWriteStorage};
constexpr K kIndexSortBindings[] = {K::Uniform, K::ReadStorage, K::ReadStorage, K::ReadWriteStorage};

// The shared context and one program of the registry.
struct Gpu {
  // Shared ownership keeps the context and the program alive for the whole of a running sort, even
  // if the registry entry is replaced meanwhile.
  std::shared_ptr<const GpuContext> context;
  std::shared_ptr<const PassPipeline> program;
};

// Reports the first failure, context before program, as an error text. On success neither pointer
// needs another check, which is why the callers dereference them directly.
std::expected<Gpu, std::string> acquire(std::string_view key) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto program = registry_pass_pipeline(key);
  if (!program) return std::unexpected(program.error());
  return Gpu{*context, *program};
}

// A view of the same memory, not a copy: the elements must stay alive and unchanged while the span
// is in use.
template <class T>
std::span<const uint8_t> bytes_of(std::span<const T> v) {
  return {reinterpret_cast<const uint8_t*>(v.data()), v.size_bytes()};
}

// Waits for the staging buffer and copies count words out of it. The copy into the staging buffer
// must have been submitted before this call. A count of zero gives an empty vector, and the memcpy
// is skipped because both pointers may then be null.
std::expected<std::vector<uint32_t>, std::string> read_words(const GpuContext& context, WGPUBuffer staging,
                                                            size_t count, std::string_view operation) {
  auto bytes = read_back_gpu_buffer(context, staging, uint64_t{count} * 4, operation);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<uint32_t> out(count);
  if (count != 0) std::memcpy(out.data(), bytes->data(), count * 4);
  return out;
}

// Four 32-bit words, 16 bytes, uploaded as they stand to the uniform binding. The field order is
// part of the contract with the WGSL struct, and pad1 fills the fourth word.
struct KvParams {
  uint32_t segment_count, total_keys, x_stride, pad1;
};
// Uploaded anew for each pass, since parity changes from pass to pass. row_stride is the number of
// elements covered by one row of workgroups.
struct CmpSwapParams {
  uint32_t n, parity;
  int32_t inv;
  uint32_t row_stride;
};

// Tests only whether the variable exists, whatever its value, so setting it to 0 still switches
// the output on.
bool valid_utf8_switch(const char* name) { return std::getenv(name) != nullptr; }

// A buffer beyond one storage binding would be refused with the bind group, and the read-back
// would answer zeros as the sorted colours: refused up front, so that the caller sorts on the
// CPU.
std::expected<void, std::string> fits_binding(const GpuContext& context, std::string_view name,
                                              uint64_t bytes) {
  const uint64_t limit = largest_storage_binding(context);
  if (bytes <= limit) return {};
  return std::unexpected(fmt::format("{}: buffer of {} bytes exceeds the GPU's largest storage binding ({} bytes)",
                                     name, bytes, limit));
}

// Sorts all segments in one dispatch, one workgroup a segment, and answers the reordered values.
// The caller must pass at least two offsets and as many values as keys; segmented_early_result has
// checked both.
std::expected<std::vector<uint32_t>, std::string> run_segmented(const Gpu& gpu, std::span<const int32_t> keys,
                                                               std::span<const uint32_t> values,
                                                               std::span<const uint32_t> offsets) {
  const GpuContext& ctx = *gpu.context;
  // Checking the keys also covers the values and the output, which have the same length and
  // element size.
  if (auto ok = fits_binding(ctx, kSegmented, uint64_t{keys.size()} * 4); !ok) return std::unexpected(ok.error());
  const uint32_t segments = static_cast<uint32_t>(offsets.size() - 1);
  // WebGPU's default limit is 65535 workgroups along one dimension, so more segments wrap into
  // further rows. With 100000 segments gx is 65535 and gy is (100000 + 65534) / 65535 = 2. That
  // grid has 131070 places, more than there are segments, which is why segment_count travels in
  // the parameters beside the row width gx.
  const uint32_t gx = segments == 0 ? 1 : std::min<uint32_t>(segments, 65535);
  const uint32_t gy = std::max<uint32_t>((segments + gx - 1) / gx, 1);
  const KvParams params{segments, static_cast<uint32_t>(keys.size()), gx, 0};
  const auto label = [](std::string_view object) { return gpu_label(kSegmented, object); };
  BufferHandle k = make_gpu_buffer_with(ctx, bytes_of(keys), kReadOnlyDataUsage, label("keys"));
  BufferHandle v = make_gpu_buffer_with(ctx, bytes_of(values), kReadOnlyDataUsage, label("values"));
  BufferHandle o = make_gpu_buffer_with(ctx, bytes_of(offsets), kReadOnlyDataUsage, label("offsets"));
  // A buffer of zero bytes cannot be bound, so the size never falls below one word. read_words
  // still answers keys.size() elements.
  const uint64_t size = std::max<uint64_t>(uint64_t{keys.size()} * 4, 4);
  BufferHandle out = make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopySrc, label("out"));
  BufferHandle p = make_uniform(ctx, params, label("params"));
  BindGroupHandle bg =
      bind_buffers(ctx, gpu.program->layout.get(), label("bg"), {p.get(), k.get(), v.get(), o.get(), out.get()});
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  record_compute_pass(enc.get(), label("pass"), gpu.program->pipeline.get(), bg.get(), gx, gy);
  // WebGPU lets a mappable buffer be used only as a copy destination, not as storage, hence the
  // extra copy from out to staging.
  BufferHandle staging = make_gpu_buffer(ctx, size, BufferUsage::MapRead | BufferUsage::CopyDst, label("staging"));
  api().CommandEncoderCopyBufferToBuffer(enc.get(), out.get(), 0, staging.get(), 0, size);
  submit_encoder(ctx, std::move(enc));
  return read_words(ctx, staging.get(), keys.size(), "pixel_sort_segmented_kv.readback");
}

// The compare-swap passes on buffers already on the GPU: keys and values move between the
// given buffers and second buffers of the same size; the buffer holding the values after the
// last pass is answered.
std::expected<LayerBuffer, std::string> run_iterative_buffers(const Gpu& gpu, WGPUBuffer field_buf,
                                                              LayerBuffer keys_a, LayerBuffer values_a,
                                                              uint64_t n, uint32_t max_iter) {
  const GpuContext& ctx = *gpu.context;
  const auto label = [](std::string_view object) { return gpu_label(kIterative, object); };
  const uint64_t size = std::max<uint64_t>(n * 4, 4);
  // Both pairs need the same usages because they swap roles on every pass, and the pair that ends
  // up with the result may be copied out by the caller.
  const WGPUFlags ping = BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc;
  LayerBuffer keys_b(make_gpu_buffer(ctx, size, ping, label("keys_b")), size);
  LayerBuffer values_b(make_gpu_buffer(ctx, size, ping, label("values_b")), size);
  const uint32_t zero_word = 0;
  const std::span<const uint8_t> zero_bytes(reinterpret_cast<const uint8_t*>(&zero_word), 4);
  BufferHandle flag = make_gpu_buffer_with(ctx, zero_bytes, ping, label("swap_flag"));
  BufferHandle flag_staging =
      make_gpu_buffer(ctx, 4, BufferUsage::MapRead | BufferUsage::CopyDst, label("swap_flag.staging"));
  // A constant source of zero for resetting the flag. Copying it inside the command encoder puts
  // the reset in order with the passes, just before the first one of a window.
  BufferHandle zero = make_gpu_buffer_with(ctx, zero_bytes, BufferUsage::CopySrc | BufferUsage::CopyDst, label("zero"));

  // One workgroup is counted for 256 elements, rounded up, then folded into rows as in
  // run_segmented. For 20000000 elements there are 78125 groups, so gx is 65535, gy is 2 and the
  // row stride is 65535 * 256 = 16776960. With n of 0 a single group still runs.
  const uint64_t groups = (n + 255) / 256;
  const uint32_t gx = n == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(groups, 65535));
  const uint32_t gy = static_cast<uint32_t>(std::max<uint64_t>((groups + gx - 1) / gx, 1));
  // The sum is taken in 64 bits so that a huge max_iter cannot wrap. The result lies between 2 and
  // 4096, so the loop runs at least once with each parity. The debug line below prints this limit,
  // not the argument: a max_iter of 10 shows as 12.
  const uint32_t passes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{max_iter} + 2, 4096));
  if (valid_utf8_switch("TROSSENIK_PHASE2_DEBUG")) {
    fmt::print(stderr, "[quorvane::phase2.gpu] dispatching iterative compare-swap n={} max_iter={}\n", n, passes);
  }
  bool previous_quiet = false;
  uint32_t last = 0;
  for (uint32_t i = 0; i < passes; ++i) {
    // Recorded before any early exit, because the parity of the last pass run decides which buffer
    // holds the result.
    last = i;
    // Parity alternates between 0 and 1 so that successive passes can pair different neighbours.
    // The inv word is fixed at 1 here, so a caller cannot choose another direction through this
    // function.
    const CmpSwapParams params{static_cast<uint32_t>(n), i % 2, 1, gx * 256};
    BufferHandle p = make_uniform(ctx, params, label("params"));
    const bool even = i % 2 == 0;
    // Even passes read the a buffers and write the b buffers, odd passes the reverse. A storage
    // buffer may not be bound for reading and for writing in the same dispatch, so input and
    // output have to differ.
    WGPUBuffer kin = even ? keys_a.get() : keys_b.get(), vin = even ? values_a.get() : values_b.get();
    WGPUBuffer kout = even ? keys_b.get() : keys_a.get(), vout = even ? values_b.get() : values_a.get();
    BindGroupHandle bg = bind_buffers(ctx, gpu.program->layout.get(), label("bg"),
                                      {p.get(), field_buf, kin, vin, kout, vout, flag.get()});
    CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
    // The flag is cleared once per window of 16 passes and not in between, so it tells whether any
    // pass of the window wrote to it.
    if (i % 16 == 0) api().CommandEncoderCopyBufferToBuffer(enc.get(), zero.get(), 0, flag.get(), 0, 4);
    record_compute_pass(enc.get(), label("pass"), gpu.program->pipeline.get(), bg.get(), gx, gy);
    // Waiting for the GPU after every pass would be slow, so the flag is fetched once per window.
    // The last pass closes a window too, even a short one: with 20 passes the windows are 0 to 15
    // and 16 to 19.
    const bool window_end = (i + 1) % 16 == 0 || i + 1 == passes;
    if (window_end) api().CommandEncoderCopyBufferToBuffer(enc.get(), flag.get(), 0, flag_staging.get(), 0, 4);
    submit_encoder(ctx, std::move(enc));
    if (!window_end) continue;
    auto word = read_words(ctx, flag_staging.get(), 1, "pixel_sort_iterative.swap_flag.readback");
    if (!word) return std::unexpected(word.error());
    const bool quiet = (*word)[0] == 0;
    // One quiet window is not taken as the end; a second in a row is required, so the earliest
    // early exit comes after 32 passes. Any window with a swap resets the count.
    if (quiet && previous_quiet) break;
    previous_quiet = quiet;
  }
  // An even last pass wrote the b buffers, an odd one the a buffers. With 19 passes last is 18 and
  // the answer is values_b; with 20 passes last is 19 and it is values_a.
  return last % 2 == 0 ? values_b : values_a;
}

// Uploads the three arrays, lets run_iterative_buffers do the passes and reads the final values
// back. The copy is recorded in an encoder of its own because the buffer holding the result is
// known only after the loop.
std::expected<std::vector<uint32_t>, std::string> run_iterative(const Gpu& gpu, std::span<const int32_t> keys,
                                                               std::span<const uint32_t> values,
                                                               std::span<const PartnerField> field,
                                                               uint32_t max_iter) {
  const GpuContext& ctx = *gpu.context;
  const size_t n = keys.size();
  // The partner field holds 16 bytes a pixel, the keys and values 4.
  if (auto ok = fits_binding(ctx, kIterative, uint64_t{n} * 16); !ok) return std::unexpected(ok.error());
  const auto label = [](std::string_view object) { return gpu_label(kIterative, object); };
  const uint64_t size = std::max<uint64_t>(uint64_t{n} * 4, 4);
  const WGPUFlags ping = BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc;
  LayerBuffer keys_a(make_gpu_buffer_with(ctx, bytes_of(keys), ping, label("keys_a")), size);
  LayerBuffer values_a(make_gpu_buffer_with(ctx, bytes_of(values), ping, label("values_a")), size);
  BufferHandle field_buf = make_gpu_buffer_with(ctx, bytes_of(field), kReadOnlyDataUsage, label("field"));
  auto result = run_iterative_buffers(gpu, field_buf.get(), std::move(keys_a), std::move(values_a), n, max_iter);
  if (!result) return std::unexpected(result.error());
  BufferHandle staging = make_gpu_buffer(ctx, size, BufferUsage::MapRead | BufferUsage::CopyDst, label("values.staging"));
  CommandEncoderHandle enc = make_encoder(ctx, label("readback.enc"));
  api().CommandEncoderCopyBufferToBuffer(enc.get(), result->get(), 0, staging.get(), 0, size);
  submit_encoder(ctx, std::move(enc));
  return read_words(ctx, staging.get(), n, "pixel_sort_iterative.values.readback");
}

// Same size and layout rule as KvParams, but without a row width, since this sort stays on one row
// of workgroups.
struct IndexSortParams {
  uint32_t segment_count, total_keys, pad0, pad1;
};

// The index sort's dispatch: one workgroup per segment along X; the indices read back.
std::expected<std::vector<uint32_t>, std::string> run_index_sort(const Gpu& gpu, std::span<const uint32_t> biased,
                                                                std::span<const uint32_t> offsets) {
  const GpuContext& ctx = *gpu.context;
  if (auto ok = fits_binding(ctx, kIndexSort, uint64_t{biased.size()} * 4); !ok) return std::unexpected(ok.error());
  const uint32_t segments = static_cast<uint32_t>(offsets.size() - 1);
  const IndexSortParams params{segments, static_cast<uint32_t>(biased.size()), 0, 0};
  const auto label = [](std::string_view object) { return gpu_label(kIndexSort, object); };
  BufferHandle k = make_gpu_buffer_with(ctx, bytes_of(biased), kReadOnlyDataUsage, label("keys"));
  BufferHandle o = make_gpu_buffer_with(ctx, bytes_of(offsets), kReadOnlyDataUsage, label("offsets"));
  const uint64_t size = std::max<uint64_t>(uint64_t{biased.size()} * 4, 4);
  BufferHandle out = make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopySrc, label("out"));
  BufferHandle p = make_uniform(ctx, params, label("params"));
  BindGroupHandle bg = bind_buffers(ctx, gpu.program->layout.get(), label("bg"), {p.get(), k.get(), o.get(), out.get()});
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  record_compute_pass(enc.get(), label("pass"), gpu.program->pipeline.get(), bg.get(), std::max<uint32_t>(segments, 1),
                      1);
  BufferHandle staging = make_gpu_buffer(ctx, size, BufferUsage::MapRead | BufferUsage::CopyDst, label("staging"));
  api().CommandEncoderCopyBufferToBuffer(enc.get(), out.get(), 0, staging.get(), 0, size);
  submit_encoder(ctx, std::move(enc));
  return read_words(ctx, staging.get(), biased.size(), "segmented_sort.readback");
}

// The outcomes of segment sorts that need no GPU: a length mismatch, or nothing to sort.
std::optional<std::expected<std::vector<uint32_t>, std::string>> segmented_early_result(
    std::span<const int32_t> keys, std::span<const uint32_t> values, std::span<const uint32_t> offsets) {
  if (keys.size() != values.size()) {
    return std::unexpected(fmt::format("dispatch_segmented_kv_sort: length mismatch — keys={} values={}",
                                       keys.size(), values.size()));
  }
  if (keys.empty() || offsets.size() < 2) return std::vector<uint32_t>(values.begin(), values.end());
  return std::nullopt;
}

}  // namespace

// Compiles one program and stores it under its key. Binding i of the layout takes the kind at
// position i of the list, so {Uniform, ReadStorage} becomes bindings 0 and 1.
void build_pixel_sort_row(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry, std::string_view key,
                          std::string_view wgsl, std::string_view entry, std::span<const BindingKind> bindings) {
  auto module = builder.module("shader", with_packed_rgba(key, wgsl));
  std::vector<LayoutEntry> entries;
  for (uint32_t i = 0; i < bindings.size(); ++i) entries.push_back(LayoutEntry{i, bindings[i]});
  auto pass = std::make_shared<PassPipeline>();
  pass->layout = builder.bind_group_layout("bgl", entries);
  const WGPUBindGroupLayout layouts[] = {pass->layout.get()};
  auto layout = builder.pipeline_layout("pl", layouts);
  pass->pipeline = builder.compute_pipeline("pipeline", layout, module, entry);
  // The row is entered only when the builder reports success; otherwise the registry keeps
  // whatever it held under the key. An existing row is replaced, and sorts that still hold the old
  // program are not disturbed.
  if (builder.finish()) registry.pass_programs.insert_or_assign(std::string(key), std::move(pass));
}

void build_segmented_sort_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kIndexSort, with_bitonic(kSegmentedSortWgsl), "main", kIndexSortBindings);
}

void build_pixel_sort_iterative_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kIterative, kIterativeWgsl, "main", kIterativeBindings);
}

void build_pixel_sort_antialias_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, "pixel_sort_antialias", kAntialiasWgsl, "main", kAntialiasBindings);
}

// The shared frame-pass list has to match the three buffers bound in encode_pixel_sort_keys:
// params, input pixels, keys out.
void build_pixel_sort_keygen_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, "pixel_sort_keygen", kKeygenWgsl, "main", kFramePassBindings);
}

void build_pixel_sort_segmented_kv_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kSegmented, with_bitonic(kSegmentedWgsl), "main", kSegmentedBindings);
}

// Answers, for each segment, the order of its elements as indices instead of moved values. Short
// segments are sorted by the GPU program, longer ones on the CPU, and both write into the same
// output array. Without a segment the identity order comes back.
std::expected<std::vector<uint32_t>, std::string> dispatch_segmented_sort(std::span<const int32_t> keys,
                                                                          std::span<const uint32_t> offsets) {
  const size_t n = keys.size();
  if (n == 0) return std::vector<uint32_t>{};
  std::vector<uint32_t> out(n);
  std::iota(out.begin(), out.end(), 0u);
  if (offsets.size() < 2) return out;
  // The offsets must start at 0, end at n and not descend, so that the segments cover each key
  // exactly once. For five keys {0, 2, 5} passes and {0, 2, 4} is refused. Equal neighbours are
  // allowed and mean an empty segment. The CPU loop below relies on this to stay inside the
  // arrays.
  if (n > UINT32_MAX || offsets.front() != 0 || offsets.back() != n ||
      !std::is_sorted(offsets.begin(), offsets.end())) {
    return std::unexpected(fmt::format("segmented_sort: the {} offsets do not tile the {} keys", offsets.size(), n));
  }
  const size_t segments = offsets.size() - 1;
  // run_index_sort puts all workgroups in one row along X, so the segment count itself is limited
  // here instead of being folded into rows.
  if (segments > 65535) {
    return std::unexpected(
        fmt::format("segmented_sort: {} segments exceed the 65535 workgroups of one dispatch row", segments));
  }
  // When every segment is too long for a workgroup the GPU is not touched at all, and the CPU loop
  // then fills the whole output.
  bool any_short = false;
  for (size_t s = 0; s < segments; ++s) any_short |= offsets[s + 1] - offsets[s] <= kSegmentedSortLimit;
  if (any_short) {
    auto gpu = acquire(kIndexSort);
    if (!gpu) return std::unexpected(gpu.error());
    std::vector<uint32_t> biased(n);
    // The program receives unsigned keys. Flipping the sign bit keeps the signed order: -1 becomes
    // 0x7FFFFFFF and 0 becomes 0x80000000, so -1 still sorts first.
    for (size_t i = 0; i < n; ++i) biased[i] = static_cast<uint32_t>(keys[i]) ^ 0x80000000u;
    auto sorted = convert_gpu_readback_panic(kIndexSort, [&] { return run_index_sort(*gpu, biased, offsets); });
    if (!sorted) return std::unexpected(sorted.error());
    out = std::move(*sorted);
  }
  // The program skips segments longer than one workgroup: they are sorted here.
  for (size_t s = 0; s < segments; ++s) {
    const uint32_t a = offsets[s], b = offsets[s + 1];
    if (b - a <= kSegmentedSortLimit) continue;
    // Indices count from the start of the segment, not from the start of the array, so the
    // comparison adds a again. The stable sort leaves equal keys in their input order: keys {5, 3,
    // 5} give 1, 0, 2.
    std::iota(out.begin() + a, out.begin() + b, 0u);
    std::stable_sort(out.begin() + a, out.begin() + b,
                     [&](uint32_t x, uint32_t y) { return keys[a + x] < keys[a + y]; });
  }
  return out;
}

std::expected<std::vector<uint32_t>, std::string> dispatch_segmented_kv_sort(std::span<const int32_t> keys,
                                                                            std::span<const uint32_t> values,
                                                                            std::span<const uint32_t> offsets) {
  if (auto early = segmented_early_result(keys, values, offsets)) return std::move(*early);
  auto gpu = acquire(kSegmented);
  if (!gpu) return std::unexpected(gpu.error());
  // The readback happens inside the guarded call, so the whole upload, dispatch and wait run
  // within it. The iterative dispatch follows the same pattern.
  return convert_gpu_readback_panic("pixel_sort_segmented_kv", [&] { return run_segmented(*gpu, keys, values, offsets); });
}

// Sorts along the links of the partner field, which needs one record for each key. The result has
// the values in their new places, and max_iter bounds the passes as described in
// run_iterative_buffers.
std::expected<std::vector<uint32_t>, std::string> dispatch_iterative_sort(std::span<const int32_t> keys,
                                                                         std::span<const uint32_t> values,
                                                                         std::span<const PartnerField> field,
                                                                         uint32_t max_iter) {
  if (keys.empty()) return std::vector<uint32_t>{};
  if (keys.size() != values.size() || keys.size() != field.size()) {
    return std::unexpected(fmt::format("dispatch_iterative_sort: length mismatch — keys={} values={} field={}",
                                       keys.size(), values.size(), field.size()));
  }
  auto gpu = acquire(kIterative);
  if (!gpu) return std::unexpected(gpu.error());
  return convert_gpu_readback_panic("pixel_sort_iterative",
                                    [&] { return run_iterative(*gpu, keys, values, field, max_iter); });
}

// Runs the segmented program over everything, then sorts the over-long segments a second time with
// the iterative program and lays those ranges over the first result.
std::expected<std::vector<uint32_t>, std::string> sort_segments_gpu(std::span<const int32_t> keys,
                                                                   std::span<const uint32_t> values,
                                                                   std::span<const uint32_t> offsets) {
  if (auto early = segmented_early_result(keys, values, offsets)) return std::move(*early);
  // A segment too long for one workgroup would come back as zeros from the segmented
  // program: such segments go to the iterative program as chains instead.
  std::vector<PartnerField> field;
  uint32_t longest = 0;
  for (size_t s = 0; s + 1 < offsets.size(); ++s) longest = std::max(longest, offsets[s + 1] - offsets[s]);
  // Compare-swap between neighbours moves an element at most one place a pass, so a segment needs
  // about as many passes as it has elements. Since the pass count is capped, a longer segment
  // could come back partly sorted; it is refused before any GPU work.
  if (longest > kIterativeSortLimit) {
    return std::unexpected(fmt::format("sort_segments_gpu: a segment of {} elements exceeds the {} that the "
                                       "iterative sort's pass budget orders",
                                       longest, kIterativeSortLimit));
  }
  auto out = dispatch_segmented_kv_sort(keys, values, offsets);
  if (!out || longest <= kSegmentedSortLimit) return out;
  field.resize(keys.size());
  // Every element starts as its own partner with the enable word at 0, which leaves the short
  // segments out of the second sort.
  for (size_t i = 0; i < keys.size(); ++i) field[i] = {uint32_t(i), uint32_t(i), 0, 0};
  for (size_t s = 0; s + 1 < offsets.size(); ++s) {
    const uint32_t a = offsets[s], b = offsets[s + 1];
    if (b - a <= kSegmentedSortLimit) continue;
    // Links the elements of a long segment into a chain of next, previous, position in the segment
    // and enable. The ends point to themselves so that no link crosses into a neighbouring
    // segment. In a segment from 100 to 1100 the first record is {101, 100, 0, 1} and the last
    // {1099, 1098, 999, 1}.
    for (uint32_t i = a; i < b; ++i) field[i] = {i + 1 < b ? i + 1 : i, i > a ? i - 1 : i, i - a, 1};
  }
  // With the two passes added in run_iterative_buffers the budget is longest + 3, enough for the
  // longest chain; shorter chains are sorted in the same passes.
  auto long_sorted = dispatch_iterative_sort(keys, values, field, longest + 1);
  if (!long_sorted) return std::unexpected(long_sorted.error());
  for (size_t s = 0; s + 1 < offsets.size(); ++s) {
    const uint32_t a = offsets[s], b = offsets[s + 1];
    // Only the long ranges are taken over, so the short segments keep their order from the
    // segmented program.
    if (b - a > kSegmentedSortLimit) std::copy(long_sorted->begin() + a, long_sorted->begin() + b, out->begin() + a);
  }
  return out;
}

std::expected<LayerBuffer, std::string> encode_pixel_sort_antialias(const LayerBuffer& source,
                                                                    const LayerBuffer& sorted, uint32_t width,
                                                                    uint32_t height, float strength) {
  auto gpu = acquire("pixel_sort_antialias");
  if (!gpu) return std::unexpected(gpu.error());
  if (auto fits = check_frame_binding(*gpu->context, "pixel_sort_antialias", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  struct Params {
    uint32_t width, height;
    float strength, pad0;
  };
  // std::clamp passes a NaN through, because every comparison with it is false, so NaN is turned
  // into 0 first. Other values are held to 0..1.
  const float s = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
  const Params params{width, height, s, 0.0f};
  return run_standalone_pass(*gpu->context, *gpu->program, "pixel_sort_antialias", params,
                             {source.get(), sorted.get()}, width, height);
}

// The form of the iterative sort for buffers already on the GPU, such as the keys of
// encode_pixel_sort_keys. The contents of keys and values do not survive, and the returned buffer
// holds the sorted values without a readback.
std::expected<LayerBuffer, std::string> run_iterative_compare_swap(const LayerBuffer& field, LayerBuffer keys,
                                                                   LayerBuffer values, uint64_t n,
                                                                   uint32_t max_iter) {
  // A field record takes 16 bytes, a key or value 4. For an n so large that a product wraps, the
  // last test still refuses it, and it also makes the 32-bit cast of n in the passes valid.
  if (!field || !keys || !values || field.size() < 16 * n || keys.size() < 4 * n || values.size() < 4 * n ||
      n > UINT32_MAX) {
    return std::unexpected(fmt::format("run_iterative_compare_swap: buffers too small for {} pixels", n));
  }
  auto gpu = acquire(kIterative);
  if (!gpu) return std::unexpected(gpu.error());
  return convert_gpu_readback_panic("pixel_sort_iterative", [&] {
    return run_iterative_buffers(*gpu, field.get(), std::move(keys), std::move(values), n, max_iter);
  });
}

// Derives one 32-bit key a pixel from packed pixels. The pass is submitted but not waited for, so
// an error text covers only what is found before the submission.
std::expected<LayerBuffer, std::string> encode_pixel_sort_keys(const LayerBuffer& input, uint64_t n,
                                                               int32_t sort_mode, int32_t inv) {
  auto gpu = acquire("pixel_sort_keygen");
  if (!gpu) return std::unexpected(gpu.error());
  const GpuContext& ctx = *gpu->context;
  // The range test comes first, so 4 * n is worked out only for values that cannot overflow 64
  // bits, and the casts to 32 bits below lose nothing.
  if (n > UINT32_MAX || (n != 0 && (!input || input.size() < 4 * n))) {
    return std::unexpected(fmt::format("pixel_sort_keygen: input buffer too small for {} pixels", n));
  }
  const uint64_t size = std::max<uint64_t>(4, 4 * n);
  // The pixels are treated as a frame n wide and one high, because only their number matters here.
  if (auto fits = check_frame_binding(ctx, "pixel_sort_keygen", static_cast<uint32_t>(n), 1); !fits) {
    return std::unexpected(fits.error());
  }
  // The same folding into rows of 256-element workgroups as in run_iterative_buffers; row_stride
  // must stay 256 * gx to agree with the dispatch.
  const uint64_t g = (n + 255) / 256;
  const uint32_t gx = n == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(g, 65535));
  const uint32_t gy = static_cast<uint32_t>(std::max<uint64_t>(1, (g + gx - 1) / gx));
  struct KeygenParams {
    uint32_t n;
    int32_t sort_mode, inv;
    uint32_t row_stride;
  };
  const KeygenParams params{static_cast<uint32_t>(n), sort_mode, inv, 256 * gx};
  const auto label = [](std::string_view object) { return gpu_label("pixel_sort_keygen", object); };
  // Has the same usages and element size as the buffers of the compare-swap passes, so it can be
  // handed to run_iterative_compare_swap as its keys.
  BufferHandle keys = make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc,
                                      label("keys"));
  BufferHandle p = make_uniform(ctx, params, label("params"));
  BindGroupHandle bg = bind_buffers(ctx, gpu->program->layout.get(), label("bg"), {p.get(), input.get(), keys.get()});
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  record_compute_pass(enc.get(), label("pass"), gpu->program->pipeline.get(), bg.get(), gx, gy);
  submit_encoder(ctx, std::move(enc));
  return LayerBuffer(std::move(keys), size);
}

}  // namespace quorvane::gpu
