/*
 * Equalises an image by spatial frequency on the GPU: a 2D Fourier transform, a gain by distance
 * from zero frequency, and the inverse transform. Sides above the working limit are shrunk first
 * and the result enlarged again. A plan holds the scratch buffers and the ready-bound list of
 * stages for one working size; the latest plan is cached under a mutex and rebuilt when the size
 * changes. Each axis uses mixed-radix stages generated as shader text if its length splits into
 * small factors, else a chirp convolution of power-of-two length. A run replays the stage lists
 * between three colour passes.
 */
#include "gpu/fft/fft_eq_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"
#include "gpu/resize/triangle_resize.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kAxisWgsl =
#include "gpu/fft/fft_axis.wgsl.inc"
    ;
constexpr std::string_view kColourWgsl =
#include "gpu/fft/fft_eq_colour.wgsl.inc"
    ;

// Equals the length of `ParamsBlock::gains`, which a run fills up to this bound; change both
// together.
constexpr uint32_t kMaxBands = 64;
constexpr uint32_t kMaxWorkingSide = 2048;

// Indices into the `axis` pipelines, so the values must follow the order of `axis_names` in
// `build_fft_eq_group`.
enum AxisEntry { kChirpInput = 0, kRadixStage = 1, kChirpMultiply = 2, kChirpOutput = 3, kTranspose = 4 };

using FixedPipelines = FftEqPipelines;
using FixedOutcome = std::expected<std::shared_ptr<const FixedPipelines>, std::string>;

// The row's pipelines from the shared registry.
FixedOutcome fixed_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  // The registry can exist without this group, because `build_fft_eq_group` stores it only when
  // every pipeline was accepted.
  if (!(*registry)->fft_eq) return std::unexpected((*registry)->missing_group("fft_eq"));
  return (*registry)->fft_eq;
}

// Uniform block of one axis stage. The mixed-radix path fills `stages` and leaves `channel` at 0,
// as its stages cover all three channels. The chirp path names one channel per block, and its
// radix stages carry 1, 2, 4 and so on in `stage`.
struct AxisBlock {
  uint32_t n = 0, rows = 0, channel = 0, inverse = 0, fft_len = 0, stage = 0, stage_inverse = 0,
           stages = 0;
};
static_assert(sizeof(AxisBlock) == 32);

// The twelve scalars, two of them padding, take 48 bytes, so `gains` starts on the 16-byte
// boundary that uniform arrays need; 48 + 256 gives 304.
struct ParamsBlock {
  uint32_t width = 0, height = 0, band_count = 0, use_log_spacing = 0;
  float window_falloff = 0.0f, phase_scramble = 0.0f;
  int32_t phase_lo = 0, phase_hi = 0;
  uint32_t phase_seed = 0;
  float gain = 1.0f;
  uint32_t _pad0 = 0, _pad1 = 0;
  float gains[64] = {};
};
static_assert(sizeof(ParamsBlock) == 304);

// One recorded dispatch. The pipeline is a borrowed pointer, owned by the plan's `fixed` or
// `generated`; the bind group is owned here.
struct FftStage {
  WGPUComputePipeline pipeline = nullptr;
  BindGroupHandle group;
  uint32_t x = 1, y = 1, z = 1;
};

// Everything a run needs at one working size. The stages and the two result pointers borrow from
// the other members, so a plan is kept and dropped as a whole. The results are each either `a` or
// `b`, depending on how many stages ran.
struct FftEqPlan {
  uint32_t width = 0, height = 0;
  std::shared_ptr<const FixedPipelines> fixed;
  BufferHandle a, b, w1, w2, params;
  std::vector<BufferHandle> blocks;  // axis uniforms and plan buffers the stages bind
  std::vector<ComputePipelineHandle> generated;
  std::vector<FftStage> forward, inverse;
  WGPUBuffer forward_result = nullptr, inverse_result = nullptr;
};

std::atomic<uint64_t> g_plan_builds{0};

// Allocated once and never freed, so no destructor runs at process exit; the same holds for the
// slot below and the GPU buffers in it.
std::mutex& plan_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Read or replaced only with `plan_mutex` held.
std::unique_ptr<FftEqPlan>& plan_slot() {
  static auto* slot = new std::unique_ptr<FftEqPlan>();
  return *slot;
}

// Radix-2 forward transform, unscaled; the length must be a power of two. It serves only to
// prepare the chirp spectrum on the CPU.
void fft_in_place(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the elements in bit-reversed order, with `j` counting in reversed bits: for n = 8, i = 1,
  // 2, 3 give j = 4, 2, 6. The test i < j swaps each pair once, where a second swap would undo it.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        // Each factor is computed directly rather than by repeated multiplication, so rounding
        // error does not build up along k.
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const auto u = a[i + k];
        const auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// An entry is four floats with the last two zero, so the table's float count is four times its
// entry count.
void push_entry(std::vector<float>& table, double x, double y) {
  table.insert(table.end(), {static_cast<float>(x), static_cast<float>(y), 0.0f, 0.0f});
}

// The program text of one mixed-radix stage, its constants written in.
std::string mixed_stage_text(uint32_t n, uint32_t r, uint32_t s) {
  // The stage reads r values m apart and writes them s apart, where s is the product of the
  // radices before it, which leaves the last stage in natural order. For n = 12 with radices 4 and
  // 3, the second stage has m = 4, s = 4, and its butterfly 3 writes 3, 7 and 11.
  const uint32_t m = n / r;
  std::string t = std::string(kAxisWgsl);
  // The table holds forward roots; conjugating them here lets both directions share it.
  t += "\nfn twiddle(k: u32) -> vec2<f32> {\n  var w = root(k);\n  if (axis.inverse == 1u) { w = conj(w); }\n  return w;\n}\n";
  t += "\n@compute @workgroup_size(256, 1, 1)\nfn mixed_stage(@builtin(global_invocation_id) gid: vec3<u32>) {\n";
  // Dispatches come in whole groups of 256, so the invocations past the last butterfly of the
  // third channel must leave before they write.
  t += fmt::format("  let index = gid.x;\n  if (index >= {}u * axis.rows * 3u) {{ return; }}\n", m);
  t += fmt::format("  let row = index / {}u;\n  let butterfly = index % {}u;\n  let base = row * {}u;\n", m, m, n);
  t += fmt::format("  let j = butterfly % {}u;\n  let offset = (butterfly / {}u) * {}u + j;\n", s, s, s * r);
  t += "  let sign = select(-1.0, 1.0, axis.inverse == 1u);\n";
  t += "  let v0 = src[base + butterfly];\n";
  for (uint32_t k = 1; k < r; ++k) {
    // The step n / (s * r) divides exactly because s * r is a product of factors of n. In the
    // first stage j is 0, so these factors are all 1.
    t += fmt::format("  let v{} = cmul(src[base + butterfly + {}u], twiddle(j * {}u));\n", k, k * m,
                     k * n / (s * r));
  }
  // Radices 2, 3 and 5 have closed forms built on the sines and cosines of 120 and 72 degrees,
  // with `sign` choosing the direction. Radices 4, 7 and 8 use the general sum, where `twiddle`
  // already handles the direction.
  if (r == 2) {
    t += "  let o0 = v0 + v1;\n  let o1 = v0 - v1;\n";
  } else if (r == 3) {
    t += "  let a = v1 + v2;\n  let b = v1 - v2;\n  let t = v0 - 0.5 * a;\n"
         "  let u = times_i(b * (sign * 0.8660254037844386));\n"
         "  let o0 = v0 + a;\n  let o1 = t + u;\n  let o2 = t - u;\n";
  } else if (r == 5) {
    t += "  let a = v1 + v4;\n  let b = v2 + v3;\n  let c = v1 - v4;\n  let d = v2 - v3;\n"
         "  let t = v0 + 0.30901699437494745 * a - 0.8090169943749473 * b;\n"
         "  let u = times_i(0.9510565162951535 * c + 0.5877852522924732 * d) * sign;\n"
         "  let z = v0 - 0.8090169943749473 * a + 0.30901699437494745 * b;\n"
         "  let q = times_i(0.5877852522924732 * c - 0.9510565162951535 * d) * sign;\n"
         "  let o0 = v0 + a + b;\n  let o1 = t + u;\n  let o4 = t - u;\n  let o2 = z + q;\n  let o3 = z - q;\n";
  } else {
    for (uint32_t q = 0; q < r; ++q) {
      t += fmt::format("  let o{} = v0", q);
      for (uint32_t k = 1; k < r; ++k) {
        // Root m of the table is the r-th root of unity, so exponents are multiples of m reduced
        // modulo n: with n = 12, r = 4, m = 3, the term k = q = 3 gives 27 % 12 = 3. The product
        // is 64-bit so it cannot wrap before the reduction.
        t += fmt::format(" + cmul(v{}, twiddle({}u))", k, (static_cast<uint64_t>(k) * q * m) % n);
      }
      t += ";\n";
    }
  }
  for (uint32_t q = 0; q < r; ++q) t += fmt::format("  dst[base + offset + {}u] = o{};\n", q * s, q);
  t += "}\n";
  return t;
}

uint32_t ceil_div(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Appends stages and the buffers they use to a plan, which must outlive the builder.
class PlanBuilder {
public:
  PlanBuilder(const GpuContext& context, FftEqPlan& plan) : context_(context), plan_(plan) {}

  // The returned reference is good only until the next call, which may move the vector's storage.
  // Callers take the raw handle at once, and that stays valid while the plan lives.
  BufferHandle& keep(BufferHandle h) {
    plan_.blocks.push_back(std::move(h));
    return plan_.blocks.back();
  }

  // `src` and `dst` must be different buffers: one is bound read-only and the other read-write,
  // and WebGPU rejects both uses of one buffer in a dispatch.
  void push(std::vector<FftStage>& list, WGPUComputePipeline pipeline, WGPUBuffer block, WGPUBuffer src,
            WGPUBuffer dst, WGPUBuffer table, uint32_t x, uint32_t y, uint32_t z) {
    FftStage st;
    st.pipeline = pipeline;
    st.group = bind_buffers(context_, plan_.fixed->axis_layout.get(), "quorvane.fft_eq.bind",
                            {block, src, dst, table});
    st.x = x;
    st.y = y;
    st.z = z;
    list.push_back(std::move(st));
  }

  // One axis transform and its transposition; returns the buffer holding the result.
  std::expected<WGPUBuffer, std::string> axis(std::vector<FftStage>& list, const FftAxisPlan& ap,
                                              uint32_t rows, bool inverse, WGPUBuffer in,
                                              WGPUBuffer out) {
    const FixedPipelines& fx = *plan_.fixed;
    WGPUBuffer table = keep(make_storage_with(context_, std::span<const float>(ap.table),
                                              "quorvane.fft_eq.plan")).get();
    if (!ap.bluestein()) {
      // One block serves every stage of this axis, since the radix and stride are written into the
      // shader text.
      AxisBlock blk{ap.n, rows, 0, inverse ? 1u : 0u, ap.n, 0, 0, static_cast<uint32_t>(ap.factors.size())};
      WGPUBuffer block = keep(make_uniform(context_, blk, "quorvane.fft_eq.params")).get();
      // Stages alternate between the two buffers, overwriting `in`. Radices 4 and 3 go in to out
      // and back, and the transposition then ends in `out`; with a single radix the result ends in
      // `in`. Callers must therefore use the returned buffer.
      WGPUBuffer cur = in, other = out;
      uint32_t s = 1;
      for (uint32_t r : ap.factors) {
        PipelineGroupBuilder b(context_, "fft_eq");
        const std::string_view entry[] = {"mixed_stage"};
        ComputePipelineHandle pipeline =
            std::move(create_fft_eq_pipeline_set(b, fx.axis_layout.get(), mixed_stage_text(ap.n, r, s), entry)[0]);
        // Checked for each stage, so a rejected shader ends the build before its pipeline is
        // bound.
        auto done = b.finish();
        if (!done) return std::unexpected(done.error());
        const uint32_t m = ap.n / r;
        push(list, pipeline.get(), block, cur, other, table, ceil_div(uint64_t{m} * rows * 3, 256), 1, 1);
        // Moved into the plan after `push` has stored the raw pointer, which the move leaves
        // unchanged.
        plan_.generated.push_back(std::move(pipeline));
        std::swap(cur, other);
        s *= r;
      }
      push(list, fx.axis[kTranspose].get(), block, cur, other, table, ceil_div(ap.n, 16), ceil_div(rows, 16), 3);
      return other;
    }
    // Chirp path: the transform of length n becomes a convolution of length `fft_len`, done as a
    // forward transform, a multiplication by the stored spectrum and an inverse transform.
    const uint32_t big_m = ap.fft_len;
    uint32_t log2m = 0;
    while ((1u << log2m) < big_m) ++log2m;
    // The work buffers hold one channel, so the channels take turns. `in` is read again for each,
    // so `out` must not be the same buffer.
    for (uint32_t c = 0; c < 3; ++c) {
      // A fresh uniform buffer per stage: all stages go into one submission, so a single buffer
      // rewritten between them would show them all its last value.
      const auto block = [&](uint32_t stage, uint32_t stage_inverse) {
        AxisBlock blk{ap.n, rows, c, inverse ? 1u : 0u, big_m, stage, stage_inverse, 0};
        return keep(make_uniform(context_, blk, "quorvane.fft_eq.params")).get();
      };
      WGPUBuffer ws = plan_.w1.get(), ws_other = plan_.w2.get();
      push(list, fx.axis[kChirpInput].get(), block(0, 0), in, ws, table, ceil_div(big_m, 256), rows, 1);
      // Pass 0 is the forward transform and pass 1 the inverse, each of log2m radix-2 stages. For
      // n = 11, `fft_len` is 32, so a channel takes 5 + 5 stages plus input, multiply and output,
      // 13 in all.
      for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t k = 0; k < log2m; ++k) {
          // A row has big_m / 2 butterflies, hence 512 as the divisor for groups of 256.
          push(list, fx.axis[kRadixStage].get(), block(1u << k, pass), ws, ws_other, table,
               ceil_div(big_m, 512), rows, 1);
          std::swap(ws, ws_other);
        }
        if (pass == 0) {
          push(list, fx.axis[kChirpMultiply].get(), block(0, 0), ws, ws_other, table, ceil_div(big_m, 256), rows, 1);
          std::swap(ws, ws_other);
        }
      }
      // Writes straight into `out` with no transpose stage after it, so this path returns `out`
      // whatever the stage count.
      push(list, fx.axis[kChirpOutput].get(), block(0, 1), ws, out, table, ceil_div(ap.n, 256), rows, 1);
    }
    return out;
  }

private:
  const GpuContext& context_;
  FftEqPlan& plan_;
};

std::expected<std::unique_ptr<FftEqPlan>, std::string> build_plan(
    const GpuContext& context, std::shared_ptr<const FixedPipelines> fixed, uint32_t w, uint32_t h) {
  const WGPULimits limits = context.limits();
  const auto fits = [&](uint64_t size) -> std::expected<void, std::string> {
    if (size > limits.maxBufferSize || size > limits.maxStorageBufferBindingSize) {
      return std::unexpected(
          fmt::format("FFT EQ scratch buffer ({} bytes) exceeds the GPU buffer limit", size));
    }
    return {};
  };
  // Three channels of one complex number at 8 bytes each: 2048 x 2048 needs 100663296 bytes.
  const uint64_t main_size = uint64_t{w} * h * 24;
  if (auto ok = fits(main_size); !ok) return std::unexpected(ok.error());
  auto plan = std::make_unique<FftEqPlan>();
  plan->width = w;
  plan->height = h;
  plan->fixed = std::move(fixed);
  plan->a = make_gpu_buffer(context, main_size, BufferUsage::Storage, "quorvane.fft_eq.scratch");
  plan->b = make_gpu_buffer(context, main_size, BufferUsage::Storage, "quorvane.fft_eq.scratch");
  const FftAxisPlan wx = build_fft_axis_plan(w);
  const FftAxisPlan hy = build_fft_axis_plan(h);
  if (wx.bluestein() || hy.bluestein()) {
    // Both axes share the two work buffers, so they take the larger need. A width of 11 with
    // height 16 asks for 32 * 16 * 8 = 4096 bytes.
    uint64_t ws = 16;
    if (wx.bluestein()) ws = std::max<uint64_t>(ws, uint64_t{wx.fft_len} * h * 8);
    if (hy.bluestein()) ws = std::max<uint64_t>(ws, uint64_t{hy.fft_len} * w * 8);
    if (auto ok = fits(ws); !ok) return std::unexpected(ok.error());
    plan->w1 = make_gpu_buffer(context, ws, BufferUsage::Storage, "quorvane.fft_eq.scratch");
    plan->w2 = make_gpu_buffer(context, ws, BufferUsage::Storage, "quorvane.fft_eq.scratch");
  }
  PlanBuilder pb(context, *plan);
  const auto other_of = [&](WGPUBuffer b) { return b == plan->a.get() ? plan->b.get() : plan->a.get(); };
  // The first call transforms h rows of length w and transposes, so the second sees w rows of
  // length h, and its own transposition restores the orientation. The inverse starts from the
  // buffer the forward pair ended in, which is where the band mask is applied.
  auto fw = pb.axis(plan->forward, wx, h, false, plan->a.get(), plan->b.get());
  if (!fw) return std::unexpected(fw.error());
  auto fh = pb.axis(plan->forward, hy, w, false, *fw, other_of(*fw));
  if (!fh) return std::unexpected(fh.error());
  plan->forward_result = *fh;
  auto iw = pb.axis(plan->inverse, wx, h, true, *fh, other_of(*fh));
  if (!iw) return std::unexpected(iw.error());
  auto ih = pb.axis(plan->inverse, hy, w, true, *iw, other_of(*iw));
  if (!ih) return std::unexpected(ih.error());
  plan->inverse_result = *ih;
  ParamsBlock zero{};
  // Zeros for now; each run writes its settings over them before submitting.
  plan->params = make_uniform(context, zero, "quorvane.fft_eq.params");
  // Counted only once a build has succeeded.
  g_plan_builds.fetch_add(1);
  return plan;
}

void record(WGPUCommandEncoder encoder, WGPUComputePipeline pipeline, WGPUBindGroup group, uint32_t x,
            uint32_t y, uint32_t z) {
  WGPUComputePassDescriptor desc{};
  desc.label = to_view("quorvane.fft_eq.pass");
  ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder, &desc));
  api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
  api().ComputePassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
  // A zero count skips the dispatch but still opens and closes the pass.
  if (x != 0 && y != 0 && z != 0) api().ComputePassEncoderDispatchWorkgroups(pass.get(), x, y, z);
  api().ComputePassEncoderEnd(pass.get());
}

}  // namespace

// Chooses the method for length n and computes its table in double precision, narrowing to float
// only on storage.
FftAxisPlan build_fft_axis_plan(uint32_t n) {
  FftAxisPlan p;
  p.n = n;
  uint32_t rest = n;
  // Larger powers of two are tried first to keep the stage count low: 48 gives 8, 2, 3.
  for (uint32_t r : {8u, 4u, 2u, 3u, 5u, 7u}) {
    while (rest > 1 && rest % r == 0) {
      p.factors.push_back(r);
      rest /= r;
    }
  }
  const double two_pi = 2.0 * std::numbers::pi;
  if (rest <= 1) {
    p.fft_len = n;
    for (uint32_t k = 0; k < n; ++k) {
      const double a = -two_pi * k / n;
      push_entry(p.table, std::cos(a), std::sin(a));
    }
    return p;
  }
  // One leftover prime sends the whole length to the chirp path, so the factors found so far are
  // dropped. For n = 22, 2 divides but 11 remains; m grows to at least 43, so 64, and the table
  // holds 64 roots, 22 chirp values and 64 spectrum values in that order.
  p.factors.clear();
  uint32_t m = 1;
  while (m < 2 * n - 1) m <<= 1;
  p.fft_len = m;
  for (uint32_t k = 0; k < m; ++k) {
    const double a = -two_pi * k / m;
    push_entry(p.table, std::cos(a), std::sin(a));
  }
  // The angle repeats every 2n in k * k, so reducing first keeps its argument small and precise: n
  // = 11, k = 10 uses 100 % 22 = 12.
  const auto theta = [&](uint64_t k) {
    return std::numbers::pi * static_cast<double>((k * k) % (2ull * n)) / n;
  };
  for (uint32_t k = 0; k < n; ++k) push_entry(p.table, std::cos(theta(k)), -std::sin(theta(k)));
  // The chirp is even in k, so negative indices wrap to the end of the array. With m at least 2n -
  // 1 the two halves never overlap and the cyclic convolution does not alias: for n = 11, m = 32
  // they fill 1..10 and 22..31.
  std::vector<std::complex<double>> b(m);
  b[0] = {1.0, 0.0};
  for (uint32_t k = 1; k < n; ++k) {
    b[k] = b[m - k] = {std::cos(theta(k)), std::sin(theta(k))};
  }
  fft_in_place(b);
  for (const auto& z : b) push_entry(p.table, z.real(), z.imag());
  return p;
}

// The negated comparisons make a NaN setting count as a change. Gains past the 64th are ignored,
// and an empty list counts as all ones.
bool fft_eq_is_identity(const FftEqSettings& s) {
  if (!(s.phase_scramble == 0.0f) || !(s.gain == 1.0f)) return false;
  const size_t n = std::min<size_t>(s.band_gains.size(), kMaxBands);
  for (size_t i = 0; i < n; ++i) {
    if (!(s.band_gains[i] == 1.0f)) return false;
  }
  return true;
}

float fft_eq_band_gain(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       const FftEqSettings& s) {
  // An empty list is treated as one band, for which `gain_of` answers 1.
  const uint32_t count = std::clamp<uint32_t>(static_cast<uint32_t>(s.band_gains.size()), 1, kMaxBands);
  const auto gain_of = [&](int b) {
    return static_cast<size_t>(b) < s.band_gains.size() ? s.band_gains[b] : 1.0f;
  };
  // Frequencies past the middle mirror back, so x = 90 of 100 lies 10 from zero. The radius is
  // divided by the half diagonal, held to at least 1 so a 1 x 1 frame does not divide by zero.
  const float fx = static_cast<float>(std::min(x, width - x));
  const float fy = static_cast<float>(std::min(y, height - y));
  const float hw = static_cast<float>(width / 2);
  const float hh = static_cast<float>(height / 2);
  const float r_max = std::max(std::sqrt(hw * hw + hh * hh), 1.0f);
  const float r = std::clamp(std::sqrt(fx * fx + fy * fy) / r_max, 0.0f, 1.0f);
  // Both scales map 0 to 0 and 1 to 1, but the logarithm gives low frequencies more bands: with 8
  // bands, r = 0.1 lands at 3.36 instead of 0.7.
  float position = s.use_log_spacing ? std::log(1.0f + 64.0f * r) / std::log(65.0f) : r;
  const float bc = static_cast<float>(count - 1);
  position *= bc;
  const float half = s.window_falloff / 2.0f;
  // Without a falloff the nearest band applies unblended.
  if (half <= 0.0f || count <= 1) {
    return gain_of(static_cast<int>(std::nearbyint(std::clamp(position, 0.0f, bc))));
  }
  const float lo = std::floor(position);
  const int b0 = static_cast<int>(std::clamp(lo, 0.0f, bc));
  const int b1 = static_cast<int>(std::clamp(lo + 1.0f, 0.0f, bc));
  const float frac = position - lo;
  const float d = std::fabs(frac - 0.5f);
  const int near_band = frac < 0.5f ? b0 : b1;
  const int far_band = frac < 0.5f ? b1 : b0;
  if (d >= half) return gain_of(near_band);
  // Blends only within `half` of the midpoint between two bands. At position 3.2 with falloff 0.8,
  // d = 0.3 and half = 0.4 give t = 0.875, mostly band 3. At the midpoint t is 0.5, and it reaches
  // 1 where the plain gain takes over, so there is no jump.
  const float t = 0.5f + (d / std::max(half, 0.000001f)) * 0.5f;
  return gain_of(far_band) + (gain_of(near_band) - gain_of(far_band)) * t;
}

std::pair<uint32_t, uint32_t> fft_eq_working_size(uint32_t width, uint32_t height) {
  // Capped at 1 so small frames are never enlarged; 4096 x 1024 becomes 2048 x 512.
  const float scale = std::min(static_cast<float>(kMaxWorkingSide) /
                                   static_cast<float>(std::max(width, height)),
                               1.0f);
  const auto side = [&](uint32_t n) {
    const float v = std::round(static_cast<float>(n) * scale);
    // The upper bound is the largest float below 2^32, which keeps the cast defined. A thin side
    // that rounds to 0, as in 10000 x 1, is raised to 1.
    const auto u = static_cast<uint32_t>(std::clamp(v, 0.0f, 4294967040.0f));
    return u == 0 ? 1u : u;
  };
  return {side(width), side(height)};
}

uint64_t fft_eq_plan_builds() { return g_plan_builds.load(); }

// The pipelines come back in the order of `entries`, and callers pick them by index.
std::vector<ComputePipelineHandle> create_fft_eq_pipeline_set(PipelineGroupBuilder& builder,
                                                              WGPUBindGroupLayout layout, std::string_view wgsl,
                                                              std::span<const std::string_view> entries) {
  // The labels below are complete names, so the prefix is cleared; it stays cleared on the
  // caller's builder.
  builder.set_label_prefix("");
  auto module = builder.module("quorvane.fft_eq.shader", wgsl);
  const WGPUBindGroupLayout layouts[] = {layout};
  auto pipeline_layout = builder.pipeline_layout("quorvane.fft_eq.layout", layouts);
  std::vector<ComputePipelineHandle> out;
  for (std::string_view entry : entries) out.push_back(builder.compute_pipeline(entry, pipeline_layout, module, entry));
  return out;
}

void build_fft_eq_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  using K = BindingKind;
  auto out = std::make_shared<FftEqPipelines>();
  // All three colour entries share this layout, so each bind group must fill all four slots even
  // if an entry uses fewer.
  const LayoutEntry colour_entries[] = {
      {0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadWriteStorage}, {3, K::ReadWriteStorage}};
  builder.set_label_prefix("");
  out->colour_layout = builder.bind_group_layout("quorvane.fft_eq.colour", colour_entries);
  const std::string_view colour_names[] = {"unpack_input", "band_mask", "pack_output"};
  auto colour = create_fft_eq_pipeline_set(builder, out->colour_layout.get(), kColourWgsl, colour_names);
  const LayoutEntry axis_entries[] = {
      {0, K::Uniform}, {1, K::ReadStorage}, {2, K::ReadWriteStorage}, {3, K::ReadStorage}};
  out->axis_layout = builder.bind_group_layout("quorvane.fft_eq.axis", axis_entries);
  const std::string_view axis_names[] = {"chirp_input", "radix_stage", "chirp_multiply", "chirp_output",
                                         "transpose_axis"};
  auto axis = create_fft_eq_pipeline_set(builder, out->axis_layout.get(), kAxisWgsl, axis_names);
  out->unpack = std::move(colour[0]);
  out->band_mask = std::move(colour[1]);
  out->pack = std::move(colour[2]);
  for (size_t i = 0; i < std::size(out->axis); ++i) out->axis[i] = std::move(axis[i]);
  // On failure the registry entry stays empty, which `fixed_pipelines` later reports as a missing
  // group.
  if (builder.finish()) registry.fft_eq = std::move(out);
}

std::expected<LayerBuffer, std::string> run_fft_eq_gpu(const GpuContext& context, uint32_t width,
                                                       uint32_t height, const FftEqSettings& s,
                                                       const LayerBuffer& input) {
  if (width == 0 || height == 0) return std::unexpected("FFT EQ requires nonzero dimensions");
  // Returns the input buffer itself, so in this case the result is not a separate copy.
  if (fft_eq_is_identity(s)) return input;
  // The frame is bound whole by the resampling into the working size and back: beyond the
  // largest storage binding the device would refuse those bind groups and leave it unwritten.
  if (auto fits = check_frame_binding(context, "FFT EQ", width, height); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  auto fixed = fixed_pipelines();
  if (!fixed) return std::unexpected(fixed.error());
  const auto [ww, wh] = fft_eq_working_size(width, height);
  // Held until after the submit: runs share the plan's scratch buffers and its parameter block,
  // and another run's write before this submit would replace these settings.
  std::lock_guard lock(plan_mutex());
  std::unique_ptr<FftEqPlan>& slot = plan_slot();
  // One plan is kept, so alternating between two working sizes rebuilds it each time. If the build
  // fails, the previous plan stays in the slot.
  if (!slot || slot->width != ww || slot->height != wh) {
    auto built = build_plan(context, *fixed, ww, wh);
    if (!built) return std::unexpected(built.error());
    slot = std::move(*built);
  }
  FftEqPlan& plan = *slot;
  ParamsBlock block;
  block.width = ww;
  block.height = wh;
  block.band_count = std::clamp<uint32_t>(static_cast<uint32_t>(s.band_gains.size()), 1, kMaxBands);
  block.use_log_spacing = s.use_log_spacing ? 1 : 0;
  block.window_falloff = s.window_falloff;
  block.phase_scramble = s.phase_scramble;
  block.phase_lo = s.phase_lo;
  block.phase_hi = s.phase_hi;
  block.phase_seed = s.phase_seed;
  block.gain = s.gain;
  // Bands the caller did not supply get gain 1, leaving them unchanged.
  for (uint32_t i = 0; i < kMaxBands; ++i) block.gains[i] = i < s.band_gains.size() ? s.band_gains[i] : 1.0f;
  // A queue write lands before any later submit, so the passes recorded below see these values.
  api().QueueWriteBuffer(context.queue.get(), plan.params.get(), 0, &block, sizeof(block));
  CommandEncoderHandle encoder = make_encoder(context, "quorvane.fft_eq");
  const bool resized = ww != width || wh != height;
  // The equaliser resamples through its own triangle resize set.
  auto resize = shared_fft_eq_triangle_resize_state();
  // A missing resize state matters only when the working size differs from the frame's.
  if (resized && !resize) return std::unexpected(resize.error());
  LayerBuffer working = input;
  if (resized) {
    auto small = triangle_resize_gpu(**resize, context, encoder.get(), input, width, height, ww, wh);
    if (!small) return std::unexpected(small.error());
    working = *small;
  }
  const uint64_t out_size = frame_buffer_size(ww, wh);
  LayerBuffer out(make_gpu_buffer(context, out_size, kLayerUsage, "quorvane.fft_eq.output"), out_size);
  const FixedPipelines& fx = **fixed;
  // The passes differ only in pipeline and work buffer. `working` is captured by reference, so it
  // must already name the resized frame when this is called.
  const auto colour = [&](WGPUComputePipeline pipeline, WGPUBuffer work) {
    BindGroupHandle group = bind_buffers(context, fx.colour_layout.get(), "quorvane.fft_eq.bind",
                                         {plan.params.get(), working.get(), work, out.get()});
    record(encoder.get(), pipeline, group.get(), workgroups_16(ww), workgroups_16(wh), 1);
  };
  // The order is fixed: unpack fills `a`, where the forward stages begin; the mask edits their
  // result in place; the inverse stages continue from it; and pack writes `out`.
  colour(fx.unpack.get(), plan.a.get());
  for (const FftStage& st : plan.forward) record(encoder.get(), st.pipeline, st.group.get(), st.x, st.y, st.z);
  colour(fx.band_mask.get(), plan.forward_result);
  for (const FftStage& st : plan.inverse) record(encoder.get(), st.pipeline, st.group.get(), st.x, st.y, st.z);
  colour(fx.pack.get(), plan.inverse_result);
  LayerBuffer result = out;
  if (resized) {
    auto back = triangle_resize_gpu(**resize, context, encoder.get(), out, ww, wh, width, height);
    // Returning here drops the encoder unsubmitted, so none of the recorded passes run.
    if (!back) return std::unexpected(back.error());
    result = *back;
  }
  submit_encoder(context, std::move(encoder));
  return result;
}

}  // namespace quorvane::gpu
