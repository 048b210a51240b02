// Reaction-diffusion output: the final (U, V) state mapped onto the source pixels.

struct OutputParams {
  width: u32, height: u32, output_mode: u32, invert_output: u32,
  composite_r: f32, composite_g: f32, composite_b: f32, composite_opacity: f32,
  contrast: f32, gamma: f32, model: u32, invert_colormap: u32,
  light_angle: f32, light_elevation: f32, light_strength: f32, relief_height: f32,
  relief_ambient: f32, relief_source: u32, _pad0: u32, _pad1: u32,
}

@group(0) @binding(0) var<uniform> params: OutputParams;
@group(0) @binding(1) var<storage, read> state: array<f32>;
@group(0) @binding(2) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;
@group(0) @binding(4) var<storage, read> lut: array<u32>;

fn cell_of(x: i32, y: i32) -> u32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return u32(cy) * params.width + u32(cx);
}

fn shape(value: f32) -> f32 {
  var x = value;
  if (params.model == 1u) { x = (x + 1.2) / 2.2; }
  x = clamp(x, 0.0, 1.0);
  x = clamp((x - 0.5) * params.contrast + 0.5, 0.0, 1.0);
  if (abs(params.gamma - 1.0) > 1.1920929e-7 && params.gamma > 0.0) { x = pow(x, 1.0 / params.gamma); }
  return clamp(x, 0.0, 1.0);
}

fn raw_v(x: i32, y: i32) -> f32 { return state[2u * cell_of(x, y) + 1u]; }
fn height_at(x: i32, y: i32) -> f32 {
  return shape(state[2u * cell_of(x, y) + select(1u, 0u, params.relief_source == 1u)]);
}

fn unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn to_byte(c: f32) -> u32 { return u32(clamp(c * 255.0 + 0.5, 0.0, 255.0)); }

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  let x = i32(gid.x);
  let y = i32(gid.y);
  let cell = gid.y * params.width + gid.x;
  let src = unpack(in_pixels[cell]);
  let a = src.w;
  let u = shape(state[2u * cell]);
  let v = shape(state[2u * cell + 1u]);
  let tint = vec3<f32>(params.composite_r, params.composite_g, params.composite_b);
  let op = params.composite_opacity;
  var rgb = src.xyz;
  var alpha = a;
  switch (params.output_mode) {
    case 0u: { rgb = vec3<f32>(v); alpha = max(a, clamp(v, 0.0, 1.0)); }
    case 1u: { rgb = vec3<f32>(u); alpha = max(a, clamp(u, 0.0, 1.0)); }
    case 2u: {
      let t = clamp(4.0 * u * v, 0.0, 1.0);
      rgb = vec3<f32>(u, v, t);
      alpha = max(a, clamp(max(max(u, v), t), 0.0, 1.0));
    }
    case 3u: {
      let m = clamp(v * op, 0.0, 1.0);
      if (in_pixels[cell] >> 24u == 0u) {
        rgb = tint * m;
        alpha = max(a, m);
      } else {
        rgb = src.xyz + (clamp(src.xyz * tint * 2.0, vec3<f32>(0.0), vec3<f32>(1.0)) - src.xyz) * m;
      }
    }
    case 4u: { alpha = v; }
    case 5u: {
      var s = clamp(v, 0.0, 1.0);
      if (params.model == 0u) { s = clamp(v * 2.0, 0.0, 1.0); }
      var index = u32(floor(clamp(s * 255.0 + 0.5, 0.0, 255.0)));
      if (params.invert_colormap != 0u) { index = 255u - index; }
      let e = unpack(lut[index]).xyz;
      if (in_pixels[cell] >> 24u == 0u) {
        rgb = e * op;
        alpha = max(a, clamp(s * op, 0.0, 1.0));
      } else {
        rgb = src.xyz + (e - src.xyz) * op;
      }
    }
    case 6u: {
      let gx = (raw_v(x + 1, y - 1) + 2.0 * raw_v(x + 1, y) + raw_v(x + 1, y + 1)) -
               (raw_v(x - 1, y - 1) + 2.0 * raw_v(x - 1, y) + raw_v(x - 1, y + 1));
      let gy = (raw_v(x - 1, y + 1) + 2.0 * raw_v(x, y + 1) + raw_v(x + 1, y + 1)) -
               (raw_v(x - 1, y - 1) + 2.0 * raw_v(x, y - 1) + raw_v(x + 1, y - 1));
      let mag = clamp(2.0 * sqrt(gx * gx + gy * gy), 0.0, 1.0);
      rgb = src.xyz + (mag * tint - src.xyz) * op;
      alpha = max(a, clamp(mag * op, 0.0, 1.0));
    }
    case 7u: {
      let fx = f32(x) + (raw_v(x + 1, y) - raw_v(x - 1, y)) / 2.0 * op * 100.0;
      let fy = f32(y) + (raw_v(x, y + 1) - raw_v(x, y - 1)) / 2.0 * op * 100.0;
      let x0 = floor(fx);
      let y0 = floor(fy);
      let tx = clamp(fx - x0, 0.0, 1.0);
      let ty = clamp(fy - y0, 0.0, 1.0);
      let xi = i32(clamp(x0, -1.0, f32(params.width)));
      let yi = i32(clamp(y0, -1.0, f32(params.height)));
      let p00 = unpack(in_pixels[cell_of(xi, yi)]).xyz;
      let p10 = unpack(in_pixels[cell_of(xi + 1, yi)]).xyz;
      let p01 = unpack(in_pixels[cell_of(xi, yi + 1)]).xyz;
      let p11 = unpack(in_pixels[cell_of(xi + 1, yi + 1)]).xyz;
      let top = p00 + (p10 - p00) * tx;
      let bottom = p01 + (p11 - p01) * tx;
      rgb = top + (bottom - top) * ty;
      alpha = max(a, clamp(v, 0.0, 1.0));
    }
    case 8u: {
      let h = height_at(x, y);
      let sx = (height_at(x + 1, y) - height_at(x - 1, y)) / 2.0;
      let sy = (height_at(x, y + 1) - height_at(x, y - 1)) / 2.0;
      let k = max(9.0 * params.relief_height, 0.001);
      let n = normalize(vec3<f32>(-sx * k, -sy * k, 1.0));
      let light = vec3<f32>(cos(params.light_angle) * cos(params.light_elevation),
                            sin(params.light_angle) * cos(params.light_elevation),
                            sin(params.light_elevation));
      let shade = clamp(max(dot(n, light), 0.0) * params.light_strength + params.relief_ambient, 0.0, 1.0);
      let relief = clamp(tint * (0.35 + 0.65 * h) * shade, vec3<f32>(0.0), vec3<f32>(1.0));
      rgb = src.xyz + (relief - src.xyz) * op;
      alpha = max(a, clamp(h * op, 0.0, 1.0));
    }
    default: {}
  }
  if (params.invert_output != 0u) { rgb = vec3<f32>(1.0) - rgb; }
  out_pixels[cell] = to_byte(rgb.x) | (to_byte(rgb.y) << 8u) | (to_byte(rgb.z) << 16u) | (to_byte(alpha) << 24u);
}
