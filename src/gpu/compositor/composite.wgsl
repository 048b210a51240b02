// The layer compositor: the overlay (upper layer) over the base (lower layer) with a blend
// mode, an opacity and per-channel opacities. Premultiplied blend formulas, then straight
// alpha again; the same formulas as the CPU blend of the stack renderer.

struct CompositeParams {
  width: u32,
  height: u32,
  mode_id: u32,
  opacity: f32,
  channel_red: f32,
  channel_green: f32,
  channel_blue: f32,
  channel_alpha: f32,
};

@group(0) @binding(0) var<uniform> params: CompositeParams;
@group(0) @binding(1) var<storage, read> base_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> overlay_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

const MODE_NORMAL: u32 = 0u;
const MODE_MULTIPLY: u32 = 1u;
const MODE_SCREEN: u32 = 2u;
const MODE_OVERLAY: u32 = 3u;
const MODE_DARKEN: u32 = 4u;
const MODE_LIGHTEN: u32 = 5u;
const MODE_COLOR_DODGE: u32 = 6u;
const MODE_COLOR_BURN: u32 = 7u;
const MODE_HARD_LIGHT: u32 = 8u;
const MODE_SOFT_LIGHT: u32 = 9u;
const MODE_DIFFERENCE: u32 = 10u;
const MODE_EXCLUSION: u32 = 11u;

const EPS: f32 = 1e-7;

// Multiply when `lower`, else screen: hard light lets the overlay (upper layer) decide, overlay
// the base.
fn hard_light(lower: bool, s: f32, d: f32, sa: f32, da: f32) -> f32 {
  if (lower) {
    return 2.0 * s * d + s * (1.0 - da) + d * (1.0 - sa);
  }
  return s * (1.0 + da) + d * (1.0 + sa) - 2.0 * s * d - sa * da;
}

fn blend_channel(mode: u32, s: f32, d: f32, sa: f32, da: f32) -> f32 {
  let outside = s * (1.0 - da) + d * (1.0 - sa);
  switch (mode) {
    case MODE_MULTIPLY: { return s * d + outside; }
    case MODE_SCREEN: { return s + d - s * d; }
    case MODE_OVERLAY: { return hard_light(2.0 * d <= da, s, d, sa, da); }
    case MODE_HARD_LIGHT: { return hard_light(2.0 * s <= sa, s, d, sa, da); }
    case MODE_DARKEN: { return min(s * da, d * sa) + outside; }
    case MODE_LIGHTEN: { return max(s * da, d * sa) + outside; }
    case MODE_COLOR_DODGE: {
      if (abs(s - sa) < EPS && abs(d) < EPS) { return s * (1.0 - da); }
      if (abs(s - sa) < EPS) { return sa * da + outside; }
      var ratio = 1.0;
      if (da > EPS && abs(sa - s) > EPS) { ratio = min((d / da) * sa / (sa - s), 1.0); }
      return sa * da * ratio + outside;
    }
    case MODE_COLOR_BURN: {
      if (abs(s) < EPS && abs(d - da) < EPS) { return sa * da + d * (1.0 - sa); }
      if (abs(s) < EPS) { return d * (1.0 - sa); }
      var ratio = 1.0;
      if (da > EPS) { ratio = min((1.0 - d / da) * sa / s, 1.0); }
      return sa * da * (1.0 - ratio) + outside;
    }
    case MODE_SOFT_LIGHT: {
      var m = 0.0;
      if (da > EPS) { m = d / da; }
      if (2.0 * s <= sa) { return d * (sa + (2.0 * s - sa) * (1.0 - m)) + outside; }
      if (4.0 * d <= da) {
        return da * (2.0 * s - sa) * (16.0 * m * m * m - 12.0 * m * m + 3.0 * m) + s - s * da + d;
      }
      return da * (2.0 * s - sa) * (sqrt(m) - m) + s - s * da + d;
    }
    case MODE_DIFFERENCE: { return s + d - 2.0 * min(s * da, d * sa); }
    case MODE_EXCLUSION: { return s + d - 2.0 * s * d; }
    default: { return s + d * (1.0 - sa); }
  }
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) {
    return;
  }
  let index = gid.y * params.width + gid.x;
  let base = unpack_rgba(base_pixels[index]) / 255.0;
  let over = unpack_rgba(overlay_pixels[index]) / 255.0;
  let opacity = clamp(params.opacity, 0.0, 1.0);
  let sa = over.a * opacity;
  let da = base.a;
  let src = over.rgb * sa;
  let dst = base.rgb * da;
  let oa = clamp(sa + da - sa * da, 0.0, 1.0);
  var pre = vec3<f32>(0.0);
  pre.x = blend_channel(params.mode_id, src.x, dst.x, sa, da);
  pre.y = blend_channel(params.mode_id, src.y, dst.y, sa, da);
  pre.z = blend_channel(params.mode_id, src.z, dst.z, sa, da);
  var rgb = vec3<f32>(0.0);
  if (oa > EPS) {
    rgb = clamp(pre / oa, vec3<f32>(0.0), vec3<f32>(1.0));
  }
  let composited = vec4<f32>(rgb, oa);
  let gate = clamp(vec4<f32>(params.channel_red, params.channel_green, params.channel_blue,
                             params.channel_alpha), vec4<f32>(0.0), vec4<f32>(1.0));
  let out = base + (composited - base) * gate;
  out_pixels[index] = pack_rgba(out * 255.0);
}
