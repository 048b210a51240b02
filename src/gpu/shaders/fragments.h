// The shared WGSL fragments from which composed programs are built (see shader_compose.h).
// Each text ends with a line feed. Arithmetic is 32-bit float, vectors component-wise;
// clamp without bounds in the comments means 0..1.
#pragma once

#include <string_view>

namespace quorvane::gpu::shaders {

// Value noise blends the hashes of a cell's four corners with the weight 3t² - 2t³, whose slope is
// zero at both ends, so neighbouring cells meet without a visible crease. The four octaves of
// eq_fbm4 have amplitudes 0.5, 0.25, 0.125 and 0.0625, so the sum stays within 0..0.9375 and not
// 0..1. The factor 2.03 instead of 2 keeps the octave lattices from lining up.
inline constexpr std::string_view kNoise = R"(fn eq_hash21(p: vec2<f32>) -> f32 {
  return fract(sin(p.x * 127.1 + p.y * 311.7) * 43758.5453123);
}

fn eq_value_noise(p: vec2<f32>) -> f32 {
  let cell = floor(p);
  let local = fract(p);
  let w = local * local * (vec2<f32>(3.0) - 2.0 * local);
  let a = eq_hash21(cell);
  let b = eq_hash21(cell + vec2<f32>(1.0, 0.0));
  let c = eq_hash21(cell + vec2<f32>(0.0, 1.0));
  let d = eq_hash21(cell + vec2<f32>(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

fn eq_fbm4(p: vec2<f32>) -> f32 {
  var sum = 0.0;
  var frequency = 1.0;
  var amplitude = 0.5;
  for (var octave = 0u; octave < 4u; octave = octave + 1u) {
    sum = sum + eq_value_noise(p * frequency) * amplitude;
    frequency = frequency * 2.03;
    amplitude = amplitude * 0.5;
  }
  return sum;
}
)";

// The fiber weights 0.35, 0.24, 0.24 and 0.17 sum to 1; with two octaves or fewer the detail term
// is 0 and the result tops out at about 0.83. The two stretched samples give streaks along y and
// along x. In granulation the factor pigment x (1 - pigment) leaves bare and solid areas
// unchanged, and paper 0.5 is neutral: pigment 0.5, paper 1, strength 1 gives 0.625.
inline constexpr std::string_view kPaperPigment =
    R"(fn eq_paper_fiber(uv: vec2<f32>, octaves: u32) -> f32 {
  var detail = 0.0;
  if (octaves > 2u) {
    detail = eq_fbm4(uv * 72.0);
  }
  return 0.35 * eq_value_noise(uv * 18.0)
    + 0.24 * eq_value_noise(vec2<f32>(uv.x * 180.0, uv.y * 12.0))
    + 0.24 * eq_value_noise(vec2<f32>(uv.x * 14.0, uv.y * 150.0))
    + 0.17 * detail;
}

fn eq_pigment_granulation(pigment: f32, paper: f32, strength: f32) -> f32 {
  return clamp(pigment + (paper - 0.5) * strength * pigment * (1.0 - pigment), 0.0, 1.0);
}

fn eq_wet_edge(mask: f32, blurred_mask: f32, strength: f32) -> f32 {
  return max(blurred_mask - mask, 0.0) * max(strength, 0.0);
}
)";

// Coverage runs 0..1. A curve of 0 gives the exponent 1.18 and thins midtones, 1 gives 0.76 and
// thickens them. The ink limit maps 0..1 to a total of 1..4 inks and scales all four alike,
// keeping their ratio: black without black generation totals 3, so at limit 0 each of the three
// inks becomes 1/3. In eq_press_coverage a paper tooth of 0.58 is neutral; with absorption 1 and
// tooth 0.08, zero coverage still yields 0.5 x 0.12 = 0.06. Registration moves either axis by at
// most 0.725 x amount.
inline constexpr std::string_view kPrintPress =
    R"(// Press model shared by the halftone and risograph programs: these functions take plain
// values only and are independent of any effect's bindings.

fn eq_press_curve(coverage: f32, curve: f32) -> f32 {
  let gamma = mix(1.18, 0.76, clamp(curve, 0.0, 1.0));
  return clamp(pow(clamp(coverage, 0.0, 1.0), gamma), 0.0, 1.0);
}

fn eq_press_cmyk(rgb: vec3<f32>, black_generation: f32, ink_limit: f32) -> vec4<f32> {
  let raw = vec3<f32>(1.0) - clamp(rgb, vec3<f32>(0.0), vec3<f32>(1.0));
  let key = min(raw.x, min(raw.y, raw.z)) * clamp(black_generation, 0.0, 1.0);
  var inks = vec4<f32>(max(raw - vec3<f32>(key), vec3<f32>(0.0)), key);
  let limit = mix(1.0, 4.0, clamp(ink_limit, 0.0, 1.0));
  let total = inks.x + inks.y + inks.z + inks.w;
  if (total > limit && total > 0.000001) {
    inks = inks * (limit / total);
  }
  return clamp(inks, vec4<f32>(0.0), vec4<f32>(1.0));
}

fn eq_press_coverage(
  coverage: f32,
  plate_curve: f32,
  trapping: f32,
  absorption: f32,
  paper_tooth: f32,
) -> f32 {
  var v = eq_press_curve(coverage, plate_curve);
  v = clamp(v + trapping * v * (1.0 - v) * 0.32, 0.0, 1.0);
  let a = clamp(absorption, 0.0, 1.0);
  return clamp(
    v + a * sqrt(v) * (1.0 - v) * 0.24 + (0.58 - paper_tooth) * a * (0.12 + v * 0.34),
    0.0,
    1.0,
  );
}

fn eq_press_registration(pixel: vec2<f32>, plate: f32, amount: f32, seed: f32) -> vec2<f32> {
  let phase = seed * 0.017 + plate * 1.6180339;
  let offset = vec2<f32>(
    sin(pixel.y * 0.0107 + phase) + 0.45 * sin(pixel.x * 0.0031 + 1.7 * phase),
    cos(pixel.x * 0.0091 + 1.3 * phase) + 0.45 * cos(pixel.y * 0.0027 + phase),
  );
  return offset * max(amount, 0.0) * 0.5;
}

fn eq_press_overprint(
  paper: vec3<f32>,
  ink: vec3<f32>,
  coverage: f32,
  overprint: f32,
) -> vec3<f32> {
  let density = mix(0.72, 1.12, clamp(overprint, 0.0, 1.0));
  let transmission = mix(
    vec3<f32>(1.0),
    clamp(ink, vec3<f32>(0.0), vec3<f32>(1.0)),
    clamp(coverage * density, 0.0, 1.0),
  );
  return clamp(paper * transmission, vec3<f32>(0.0), vec3<f32>(1.0));
}
)";

// The sRGB encoder clamps negatives to 0 but has no upper limit, so values above 1 stay above 1;
// the decoder sends negatives through its linear branch, which keeps pow away from a negative
// base. The luminance weights sum to 1 and expect linear colour. eq_unpremultiply returns
// transparent black for alpha up to 0.000001, which avoids dividing by zero but drops any colour
// stored there.
inline constexpr std::string_view kColorAlpha = R"(fn eq_srgb_to_linear_channel(value: f32) -> f32 {
  if (value <= 0.04045) {
    return value / 12.92;
  }
  return pow((value + 0.055) / 1.055, 2.4);
}

fn eq_linear_to_srgb_channel(value: f32) -> f32 {
  let s = max(value, 0.0);
  if (s <= 0.0031308) {
    return s * 12.92;
  }
  return 1.055 * pow(s, 1.0 / 2.4) - 0.055;
}

fn eq_srgb_to_linear(color: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(
    eq_srgb_to_linear_channel(color.r),
    eq_srgb_to_linear_channel(color.g),
    eq_srgb_to_linear_channel(color.b),
  );
}

fn eq_linear_to_srgb(color: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(
    eq_linear_to_srgb_channel(color.r),
    eq_linear_to_srgb_channel(color.g),
    eq_linear_to_srgb_channel(color.b),
  );
}

fn eq_linear_luminance(color: vec3<f32>) -> f32 {
  return 0.2126 * color.r + 0.7152 * color.g + 0.0722 * color.b;
}

fn eq_premultiply(color: vec4<f32>) -> vec4<f32> {
  return vec4<f32>(color.rgb * color.a, color.a);
}

fn eq_unpremultiply(color: vec4<f32>) -> vec4<f32> {
  if (color.a <= 0.000001) {
    return vec4<f32>(0.0);
  }
  return vec4<f32>(color.rgb / color.a, color.a);
}
)";

inline constexpr std::string_view kOpticsEnergy =
    R"(fn eq_soft_knee(value: f32, threshold: f32, softness: f32) -> f32 {
  let knee = max(softness, 0.000001);
  let excess = value - threshold;
  let soft = clamp(excess + knee, 0.0, 2.0 * knee);
  return max(excess, soft * soft / (4.0 * knee));
}

fn eq_highlight_excess(color: vec3<f32>, threshold: f32, softness: f32) -> vec3<f32> {
  let luminance = eq_linear_luminance(color);
  let excess = eq_soft_knee(luminance, threshold, softness);
  if (luminance <= 0.000001 || excess <= 0.0) {
    return vec3<f32>(0.0);
  }
  return color * excess / luminance;
}

fn eq_normalized_gather(sum: vec4<f32>, total_weight: f32) -> vec4<f32> {
  if (total_weight <= 0.000001) {
    return vec4<f32>(0.0);
  }
  return sum / total_weight;
}

fn eq_screen_linear(base: vec3<f32>, light: vec3<f32>) -> vec3<f32> {
  let b = clamp(base, vec3<f32>(0.0), vec3<f32>(1.0));
  let l = clamp(light, vec3<f32>(0.0), vec3<f32>(1.0));
  return vec3<f32>(1.0) - (vec3<f32>(1.0) - b) * (vec3<f32>(1.0) - l);
}
)";

// Position 0 is the blue end and 1 the red end: t = 0 weighs (0, 0, 1) and t = 0.5 weighs (0.45,
// 1, 0.45). As the channels collect different totals, eq_normalize_spectral divides each by its
// own, which keeps a flat area's colour unchanged. The jitter lies in -0.5..0.5, repeats for the
// same index and seed, and takes its hash from noise.
inline constexpr std::string_view kSpectral = R"(fn eq_spectral_weight(position: f32) -> vec3<f32> {
  let t = clamp(position, 0.0, 1.0);
  return vec3<f32>(
    clamp(1.5 - abs(t - 0.85) * 3.0, 0.0, 1.0),
    clamp(1.35 - abs(t - 0.5) * 3.4, 0.0, 1.0),
    clamp(1.5 - abs(t - 0.15) * 3.0, 0.0, 1.0),
  );
}

fn eq_normalize_spectral(sum: vec3<f32>, weights: vec3<f32>) -> vec3<f32> {
  return sum / max(weights, vec3<f32>(0.000001));
}

fn eq_deterministic_jitter(index: u32, seed: f32) -> f32 {
  return eq_hash21(vec2<f32>(f32(index), seed)) - 0.5;
}
)";

// The remainder in WGSL keeps the sign of the dividend, hence the second addition and remainder:
// -1 in size 4 becomes 3 when repeated. Mirroring works over a period of twice the size and shows
// the edge pixel twice, so in size 4 both -1 and 0 give 0, and both 3 and 4 give 3. A size of 0
// counts as 1 and yields index 0. eq_in_bounds tests the sign before converting to unsigned, where
// a negative would turn into a huge value.
inline constexpr std::string_view kEdgeSampling =
    R"(fn eq_in_bounds(coord: vec2<i32>, dimensions: vec2<u32>) -> bool {
  return coord.x >= 0 && coord.y >= 0 && u32(coord.x) < dimensions.x && u32(coord.y) < dimensions.y;
}

fn eq_clamp_coord(coord: vec2<i32>, dimensions: vec2<u32>) -> vec2<u32> {
  let upper = max(vec2<i32>(dimensions) - vec2<i32>(1), vec2<i32>(0));
  return vec2<u32>(clamp(coord, vec2<i32>(0), upper));
}

fn eq_repeat_axis(value: i32, size: u32) -> u32 {
  let s = i32(max(size, 1u));
  return u32(((value % s) + s) % s);
}

fn eq_repeat_coord(coord: vec2<i32>, dimensions: vec2<u32>) -> vec2<u32> {
  return vec2<u32>(eq_repeat_axis(coord.x, dimensions.x), eq_repeat_axis(coord.y, dimensions.y));
}

fn eq_mirror_axis(value: i32, size: u32) -> u32 {
  let s = i32(max(size, 1u));
  let period = 2 * s;
  let f = ((value % period) + period) % period;
  if (f < s) {
    return u32(f);
  }
  return u32(period - 1 - f);
}

fn eq_mirror_coord(coord: vec2<i32>, dimensions: vec2<u32>) -> vec2<u32> {
  return vec2<u32>(eq_mirror_axis(coord.x, dimensions.x), eq_mirror_axis(coord.y, dimensions.y));
}
)";

// Equal neighbours give the normal (0, 0, 1); the slope spans two samples and is not halved, which
// strength has to allow for. Index of refraction is held at 1.0001 or more, so the divisions stay
// finite: 1.5 gives a reflectance of 0.04 head on, rising to 1 at cosine 0. With 1.5, thickness 30
// and normal.x 0.6 the offset is 0.6 x 1/3 x 30 = 6.
inline constexpr std::string_view kHeightMaterial = R"(fn eq_height_normal(
  center: f32,
  left: f32,
  right: f32,
  up: f32,
  down: f32,
  strength: f32,
) -> vec3<f32> {
  let g = vec2<f32>(right - left, down - up) * strength;
  return normalize(vec3<f32>(-g.x, -g.y, 1.0));
}

fn eq_fresnel_schlick(cosine: f32, ior: f32) -> f32 {
  let n = max(ior, 1.0001);
  let r = (1.0 - n) / (1.0 + n);
  let f0 = r * r;
  return f0 + (1.0 - f0) * pow(1.0 - clamp(cosine, 0.0, 1.0), 5.0);
}

fn eq_refract_offset(normal: vec3<f32>, thickness: f32, ior: f32) -> vec2<f32> {
  return normal.xy * (1.0 - 1.0 / max(ior, 1.0001)) * max(thickness, 0.0);
}

fn eq_beer_absorption(color: vec3<f32>, absorption: vec3<f32>, thickness: f32) -> vec3<f32> {
  return color * exp(-max(absorption, vec3<f32>(0.0)) * max(thickness, 0.0));
}
)";

}  // namespace quorvane::gpu::shaders
