// The airbrush composite, one invocation a pixel: the source mixed toward its softened copy
// away from edges, clarity, edge light, a cloudy highlight glow from the blurred luminance
// (two adjacent reduction levels mixed by `glow_lod_blend`), spray grain, saturation about
// the luma and the mix with the source; alpha is the source's. The same arithmetic as the
// CPU kernel of the effect (composed behind the packed-rgba helpers).

struct AirbrushParams {
  width: u32,
  height: u32,
  seed: u32,
  _pad0: u32,
  smoothness: f32,
  detail: f32,
  glow: f32,
  glow_threshold: f32,
  spray: f32,
  saturation: f32,
  mix_value: f32,
  _pad1: f32,
  clarity: f32,
  detail_mask_fade: f32,
  detail_fidelity: f32,
  edge_highlights: f32,
  glow_soft_knee: f32,
  glow_cloud_noise: f32,
  glow_radius_px: f32,
  glow_lod_blend: f32,
  glow_tint: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: AirbrushParams;
@group(0) @binding(1) var<storage, read> source_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> softened_pixels: array<u32>;
@group(0) @binding(3) var<storage, read> edge_mask: array<f32>;
@group(0) @binding(4) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(5) var<storage, read> glow_luminance: array<f32>;
@group(0) @binding(6) var<storage, read> glow_luminance_next: array<f32>;

fn hash01(x: u32, y: u32, seed: u32) -> f32 {
  var h = x * 0x9E3779B9u;
  h = h ^ (y * 0x85EBCA6Bu);
  h = h ^ (seed * 0xC2B2AE35u);
  h = h ^ (h >> 15u);
  h = h * 0x2C1B3C6Du;
  h = h ^ (h >> 12u);
  h = h * 0x297A2D39u;
  h = h ^ (h >> 15u);
  return f32(h >> 8u) / 16777216.0;
}

fn cloud_noise(px: f32, py: f32, seed: u32) -> f32 {
  let fx = floor(px);
  let fy = floor(py);
  let cx = u32(fx);
  let cy = u32(fy);
  let tx = px - fx;
  let ty = py - fy;
  let bx = tx * tx * (3.0 - 2.0 * tx);
  let by = ty * ty * (3.0 - 2.0 * ty);
  let s = seed + 911u;
  let a = hash01(cx, cy, s);
  let b = hash01(cx + 1u, cy, s);
  let c = hash01(cx, cy + 1u, s);
  let d = hash01(cx + 1u, cy + 1u, s);
  let top = a + (b - a) * bx;
  let bottom = c + (d - c) * bx;
  return top + (bottom - top) * by;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let i = id.y * params.width + id.x;
  let source = unpack_rgba(source_pixels[i]);
  let s = source.rgb;
  let t = unpack_rgba(softened_pixels[i]).rgb;
  let e = edge_mask[i];
  var feathered = 0.0;
  if (e > 0.0) { feathered = pow(e, 2.2 - 1.65 * params.detail_mask_fade); }
  let preserve = clamp(feathered * params.detail *
                       (0.25 + 0.75 * params.detail_fidelity), 0.0, 1.0);
  let smooth_mix = clamp(params.smoothness * (1.0 - 0.86 * preserve), 0.0, 1.0);
  let knee = max(params.glow_soft_knee, 0.0001);
  let lo = params.glow_threshold - knee;
  let hi = params.glow_threshold + knee;
  let a = glow_luminance[i];
  let v = a + (glow_luminance_next[i] - a) * params.glow_lod_blend;
  let u = clamp((v - lo) / (hi - lo), 0.0, 1.0);
  let highlight = u * u * (3.0 - 2.0 * u) * params.glow;
  let cloud = 1.0 + (cloud_noise(f32(id.x) / 24.0, f32(id.y) / 24.0, params.seed) - 0.5) *
                        params.glow_cloud_noise;
  let spray = (hash01(id.x, id.y, params.seed) - 0.5) * params.spray * 34.0 *
              (0.35 + 0.65 * (1.0 - e));
  let base = s + (t - s) * smooth_mix + (s - t) * params.clarity * 0.65;
  let lit = base + (vec3<f32>(255.0) - base) * e * params.edge_highlights * 0.18 +
            params.glow_tint.rgb * 255.0 * highlight * cloud * 0.32;
  let c = lit + vec3<f32>(spray);
  let grey = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  let saturated = vec3<f32>(grey) + (c - vec3<f32>(grey)) * params.saturation;
  let o = s + (saturated - s) * params.mix_value;
  out_pixels[i] = pack_rgba(vec4<f32>(o, source.a));
}
