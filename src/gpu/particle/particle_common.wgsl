// Shared straight-alpha output contract and footprint-filtered grain material.
// Shared by the particle raster program and the particle field program: the parameter
// block, the source frame, the palette, seeded variates, source sampling and the tints.
struct Params {
  width: u32, height: u32, mode: u32, color_mode: u32, seed: u32, quality: u32,
  blend_style: u32, gradient_source: u32, cymatic_pattern: u32, weather_pattern: u32,
  pyro_pattern: u32, trail_pattern: u32, particle_shape: u32, stipple_pattern: u32,
  field_source: u32,
  phase: f32, density: f32, particle_size: f32, opacity: f32, source_influence: f32,
  center_x: f32, center_y: f32, angle: f32, gravity: f32, turbulence: f32, coherence: f32,
  glow: f32, speed: f32, spread: f32, depth: f32, reassembly: f32, frequency: f32,
  wave_mix: f32, node_sharpness: f32, settling: f32, drive: f32, loose_grains: f32,
  velocity_size: f32, trail_length: f32, emission: f32, life: f32,
  raster_grid_width: u32, raster_grid_height: u32, raster_grid_padding: u32,
};

@group(0) @binding(0) var<uniform> P: Params;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> palette_lut: array<u32>;

const PI: f32 = 3.14159265;
const TAU: f32 = 6.2831853;

struct VOut {
  @builtin(position) pos: vec4f,
  // Offset from the particle centre in the particle's own frame (x along its direction).
  @location(0) local: vec2f,
  // radius, defocus (raster program) or a streak filing's curvature (field program), random
  // value, age
  @location(1) @interpolate(flat) shape: vec4f,
  // tint (0..1) and particle opacity
  @location(2) @interpolate(flat) color: vec4f,
  // half-size of the quad, mode, lane / pattern selector
  @location(3) @interpolate(flat) extra: vec4f,
  // field sample of the field program (or the trail path's data)
  @location(4) @interpolate(flat) field: vec4f,
};

fn unpack_pixel(v: u32) -> vec4f {
  return vec4f(f32(v & 0xFFu), f32((v >> 8u) & 0xFFu), f32((v >> 16u) & 0xFFu),
               f32(v >> 24u)) / 255.0;
}

fn pixel_at(x: i32, y: i32) -> vec4f {
  let cx = clamp(x, 0, i32(P.width) - 1);
  let cy = clamp(y, 0, i32(P.height) - 1);
  return unpack_pixel(in_pixels[u32(cy) * P.width + u32(cx)]);
}

// Bilinear, colour interpolated premultiplied and divided by the interpolated alpha.
fn source_at(p: vec2f) -> vec4f {
  let q = clamp(p - 0.5, vec2f(0.0), vec2f(f32(P.width) - 1.0, f32(P.height) - 1.0));
  let i = vec2i(floor(q));
  let f = q - floor(q);
  let a = pixel_at(i.x, i.y);
  let b = pixel_at(i.x + 1, i.y);
  let c = pixel_at(i.x, i.y + 1);
  let d = pixel_at(i.x + 1, i.y + 1);
  let pa = vec4f(a.rgb * a.a, a.a);
  let pb = vec4f(b.rgb * b.a, b.a);
  let pc = vec4f(c.rgb * c.a, c.a);
  let pd = vec4f(d.rgb * d.a, d.a);
  let m = mix(mix(pa, pb, f.x), mix(pc, pd, f.x), f.y);
  if (m.a <= 0.00001) { return vec4f(0.0); }
  return vec4f(m.rgb / m.a, m.a);
}

fn luma(c: vec3f) -> f32 {
  return dot(c, vec3f(0.2126, 0.7152, 0.0722));
}

fn palette_at(t: f32) -> vec3f {
  let i = u32(round(clamp(t, 0.0, 1.0) * 255.0));
  return unpack_pixel(palette_lut[i]).rgb;
}

fn min_dim() -> f32 {
  return f32(min(P.width, P.height));
}

fn max_dim() -> f32 {
  return f32(max(P.width, P.height));
}

fn centre() -> vec2f {
  return vec2f(P.center_x, P.center_y);
}

fn angle_dir() -> vec2f {
  let a = radians(P.angle);
  return vec2f(cos(a), sin(a));
}

fn wrap_phase() -> f32 {
  return fract(P.phase);
}

// Pixel position to clip space, y pointing down.
fn to_clip(p: vec2f) -> vec4f {
  return vec4f(p.x / f32(P.width) * 2.0 - 1.0, 1.0 - p.y / f32(P.height) * 2.0, 0.0, 1.0);
}

fn quad_corner(vi: u32) -> vec2f {
  var corners = array(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(1.0, 1.0),
                      vec2f(-1.0, -1.0), vec2f(1.0, 1.0), vec2f(-1.0, 1.0));
  return corners[vi % 6u];
}

// A rejected particle: a degenerate quad outside the viewport.
fn rejected() -> VOut {
  var o: VOut;
  o.pos = vec4f(-4.0, -4.0, 0.0, 1.0);
  o.local = vec2f(0.0);
  o.shape = vec4f(0.0);
  o.color = vec4f(0.0);
  o.extra = vec4f(0.0);
  o.field = vec4f(0.0);
  return o;
}

// The quad of half-size `half` centred on `c`, its x axis along `dir`.
fn place_quad(vi: u32, c: vec2f, dir: vec2f, half: vec2f) -> VOut {
  let corner = quad_corner(vi) * half;
  let d = normalize(select(vec2f(1.0, 0.0), dir, dot(dir, dir) > 1e-12));
  let n = vec2f(-d.y, d.x);
  var o: VOut;
  o.pos = to_clip(c + d * corner.x + n * corner.y);
  o.local = corner;
  o.extra = vec4f(half, 0.0, 0.0);
  o.field = vec4f(0.0);
  return o;
}

// The tint of colour modes 1 to 6 (rgb 0..1); colour mode 0 and the mode-specific tints
// are chosen by the caller. `t` is the gradient coordinate.
fn mode_tint(r: f32, src: vec3f, t: f32, fallback: vec3f) -> vec3f {
  switch (P.color_mode) {
    case 1u: { return vec3f(1.0, 0.42 + 0.34 * r, 0.09); }
    case 2u: { return vec3f(0.27 + 0.13 * r, 0.66 + 0.18 * r, 1.0); }
    case 3u: { return vec3f(luma(src)); }
    case 4u: {
      let k = vec3f(0.0, 1.0, 2.0) * (TAU / 3.0);
      return 0.58 + 0.42 * cos(TAU * r + k);
    }
    case 5u: { return palette_at(t); }
    case 6u: { return vec3f(1.0); }
    default: { return fallback; }
  }
}

// The tint mixed towards the source by `source_influence` (x 0.35 unless colour mode 0).
fn with_source(tint: vec3f, src: vec3f) -> vec3f {
  let k = select(0.35 * P.source_influence, P.source_influence, P.color_mode == 0u);
  return mix(tint, src, clamp(k, 0.0, 1.0));
}
