// Shared by the single-step and fused four-step reaction-diffusion programs.

struct StepParams {
  width: u32, height: u32, boundary: u32, model: u32,
  feed: f32, kill: f32, diffusion_u: f32, diffusion_v: f32,
  dt: f32, modulate_mode: u32, modulation_strength: f32, modulation_channel: u32,
  fn_a: f32, fn_b: f32, fn_epsilon: f32, fn_current: f32,
  feed_b: f32, kill_b: f32, flow_strength: f32, flow_angle: f32,
  flow_mode: u32, _pad0: u32, _pad1: u32, _pad2: u32,
}

@group(0) @binding(0) var<uniform> params: StepParams;
@group(0) @binding(1) var<storage, read> state_in: array<f32>;
@group(0) @binding(2) var<storage, read_write> state_out: array<f32>;
@group(0) @binding(3) var<storage, read> in_pixels: array<u32>;

fn sample_coord(v: i32, n: i32) -> i32 {
  if (params.boundary == 1u) { return ((v % n) + n) % n; }
  var c = v;
  if (params.boundary != 0u) {
    if (c < 0) { c = -c; }
    if (c >= n) { c = 2 * (n - 1) - c; }
  }
  return clamp(c, 0, n - 1);
}

fn neighbour_index(x: i32, y: i32) -> u32 {
  return u32(sample_coord(y, i32(params.height))) * params.width + u32(sample_coord(x, i32(params.width)));
}

fn channel(word: u32, k: u32) -> f32 { return f32((word >> (8u * k)) & 0xffu) / 255.0; }

fn pixel_luma(word: u32) -> f32 {
  return 0.2126 * channel(word, 0u) + 0.7152 * channel(word, 1u) + 0.0722 * channel(word, 2u);
}

fn luma_at(x: i32, y: i32) -> f32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return pixel_luma(in_pixels[u32(cy) * params.width + u32(cx)]);
}

fn modulation_value(word: u32) -> f32 {
  switch (params.modulation_channel) {
    case 1u: { return channel(word, 0u); }
    case 2u: { return channel(word, 1u); }
    case 3u: { return channel(word, 2u); }
    default: { return pixel_luma(word); }
  }
}

// One explicit Euler step of a cell from its values and Laplacians; `allow_blend` is false
// in the fused program, which leaves preset_blend to the single step.
fn react(x: i32, y: i32, u: f32, v: f32, lap_u: f32, lap_v: f32, allow_blend: bool) -> vec2<f32> {
  var feed = params.feed;
  var kill = params.kill;
  var du_coef = params.diffusion_u;
  var dv_coef = params.diffusion_v;
  if (params.modulate_mode != 0u) {
    let cx = clamp(x, 0, i32(params.width) - 1);
    let cy = clamp(y, 0, i32(params.height) - 1);
    let cv = modulation_value(in_pixels[u32(cy) * params.width + u32(cx)]);
    let m = params.modulation_strength;
    switch (params.modulate_mode) {
      case 1u: { feed = feed + (cv - 0.5) * m * 0.04; }
      case 2u: { kill = kill + (cv - 0.5) * m * 0.04; }
      case 3u: { du_coef = (1.0 - m) * du_coef + (cv + 0.5) * m * du_coef; }
      case 4u: { dv_coef = (1.0 - m) * dv_coef + (cv + 0.5) * m * dv_coef; }
      case 5u: {
        let d = (cv - 0.5) * m * 0.04;
        feed = feed + d;
        kill = kill - d;
      }
      case 6u: {
        if (allow_blend) {
          let t = clamp(cv * m, 0.0, 1.0);
          feed = feed + (params.feed_b - feed) * t;
          kill = kill + (params.kill_b - kill) * t;
        }
      }
      default: {}
    }
  }
  var du: f32;
  var dv: f32;
  var lo = 0.0;
  var hi = 1.0;
  if (params.model != 0u) {
    du = du_coef * lap_u + u - u * u * u / 3.0 - v + params.fn_current;
    dv = dv_coef * lap_v + params.fn_epsilon * (u + params.fn_a - params.fn_b * v);
    lo = -2.5;
    hi = 2.5;
  } else {
    let uvv = u * v * v;
    du = du_coef * lap_u - uvv + feed * (1.0 - u);
    dv = dv_coef * lap_v + uvv - (feed + kill) * v;
  }
  return vec2<f32>(clamp(u + du * params.dt, lo, hi), clamp(v + dv * params.dt, lo, hi));
}
