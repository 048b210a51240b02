// Gradient map: the pixel's Rec. 709 luminance, rounded to 0..255, picks one of 256 packed
// table colours, blended over the source by the strength (alpha mode 0 opacity: scaled by
// the entry's alpha, source alpha kept; 1 cutout: full colour, coverage removed where the
// entry is transparent). The CPU twin is the gradient map effect's per-pixel rule.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct GradientMapParams {
  width: u32,
  height: u32,
  strength: f32,
  alpha_mode: u32,
};

@group(0) @binding(0) var<uniform> params: GradientMapParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> lut: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) {
    return;
  }
  let idx = gid.y * params.width + gid.x;
  let src = unpack_rgba(in_pixels[idx]);
  let l = 0.2126 * src.x + 0.7152 * src.y + 0.0722 * src.z;
  let n = u32(clamp(floor(l + 0.5), 0.0, 255.0));
  let e = unpack_rgba(lut[n]);
  let q = e.w / 255.0;
  let s = params.strength;
  var res: vec4<f32>;
  if (params.alpha_mode == 1u) {
    res = vec4<f32>(src.xyz + (e.xyz - src.xyz) * s, src.w * (1.0 - s * (1.0 - q)));
  } else {
    res = vec4<f32>(src.xyz + (e.xyz - src.xyz) * q * s, src.w);
  }
  out_pixels[idx] = pack_rgba(res);
}
