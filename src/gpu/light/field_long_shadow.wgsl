// The field long shadow: each pixel marches taps back along the light direction through an
// explicit caster field (gated by the frame's alpha), keeps the strongest fading caster with
// a two-tap penumbra, and mixes the shadow colour in, normally or multiplied. Alpha is kept.

struct DirGatherParams {
  width: u32,
  height: u32,
  mode: u32,
  samples: u32,
  dir_x: f32,
  dir_y: f32,
  length_px: f32,
  p0: f32,
  p1: f32,
  p2: f32,
  p3: f32,
  p4: f32,
  p5: f32,
  p6: f32,
  p7: f32,
  p8: f32,
  ink_r: f32,
  ink_g: f32,
  ink_b: f32,
  blend_mode: f32,
};

@group(0) @binding(0) var<uniform> params: DirGatherParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> caster_field: array<f32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u));
}

fn caster_at_cell(x: i32, y: i32) -> f32 {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  let index = cy * params.width + cx;
  return clamp(caster_field[index], 0.0, 1.0) * f32(in_pixels[index] >> 24u) / 255.0;
}

fn caster_at(p: vec2<f32>) -> f32 {
  let base = floor(p);
  let f = p - base;
  let ix = i32(base.x);
  let iy = i32(base.y);
  let top = mix(caster_at_cell(ix, iy), caster_at_cell(ix + 1, iy), f.x);
  let bottom = mix(caster_at_cell(ix, iy + 1), caster_at_cell(ix + 1, iy + 1), f.x);
  let v = mix(top, bottom, f.y);
  if (params.p1 <= 0.0) { return select(0.0, 1.0, v >= params.p0); }
  return smoothstep(params.p0 - params.p1, params.p0 + params.p1, v);
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let source = unpack(in_pixels[index]);
  let p = vec2<f32>(f32(id.x), f32(id.y));
  let dir = vec2<f32>(params.dir_x, params.dir_y);
  let perp = vec2<f32>(-params.dir_y, params.dir_x);
  let softness = clamp(params.p2, 0.0, 1.0);
  let n = min(max(params.samples, 1u), 256u);
  let step = params.length_px / f32(n);
  let power = mix(4.5, 0.55, softness);
  var best = 0.0;
  for (var i = 1u; i <= n; i = i + 1u) {
    let f = f32(i) / f32(n);
    let q = p - dir * step * f32(i);
    var caster = caster_at(q);
    let spread = softness * f * params.length_px * 0.075;
    if (spread > 0.35) {
      caster = max(caster, 0.72 * max(caster_at(q + perp * spread), caster_at(q - perp * spread)));
    }
    best = max(best, caster * pow(max(1.0 - f, 0.0), power));
  }
  let amount = clamp(best * max(params.p3, 0.0) * clamp(params.p4, 0.0, 1.0) *
                     (1.0 - 0.65 * caster_at(p)), 0.0, 1.0);
  let shadow = clamp(vec3<f32>(params.ink_r, params.ink_g, params.ink_b), vec3<f32>(0.0),
                     vec3<f32>(255.0));
  var tinted = source.rgb * shadow / 255.0;
  if (params.blend_mode >= 0.5) { tinted = shadow; }
  let c = vec3<u32>(clamp(mix(source.rgb, tinted, amount), vec3<f32>(0.0), vec3<f32>(255.0)) +
                    vec3<f32>(0.5));
  out_pixels[index] = c.x | (c.y << 8u) | (c.z << 16u) | (in_pixels[index] & 0xff000000u);
}
