// The screens chain: a display simulation (CRT tube, NTSC composite, VHS tape, LED/LCD
// panel, scanlines) over a float RGBA scratch holding 0..255 values. Each entry point is one
// stage; the recorder runs the stages whose `stage_flags` bits are set. Composed behind the
// packed-rgba helpers.

struct ScreensParams {
  width: u32, height: u32, device: u32, stage_flags: u32,
  curvature: f32, corner_radius: f32, overscan: f32, center_x: f32,
  center_y: f32, vignette: f32, convergence_px: f32, scanline_intensity: f32,
  beam_width: f32, scanline_period: f32, mask_pitch_px: f32, mask_strength: f32,
  mask_type: u32, bloom: f32, bloom_radius_px: f32, glare: f32,
  ntsc_period: f32, composite_bleed: f32, dot_crawl: f32, chroma_crosstalk: f32,
  ringing: f32, ghosting: f32, ghost_delay_px: f32, signal_noise: f32,
  tracking_error: f32, wobble: f32, head_switching: f32, head_switch_height_px: f32,
  tape_noise: f32, dropouts: f32, tape_phase: f32, dropout_phase: f32,
  chroma_delay_px: f32, generation_loss: f32, panel_type: u32, pixel_pitch_px: f32,
  emitter_shape: u32, cell_gap: f32, backlight_bleed: f32, response_ghosting: f32,
  persistence: f32, intensity: f32, seed: u32, scanline_direction: u32,
  geometry_scale: f32, pad2: u32, pad3: u32, pad4: u32,
  mask_moire_depth: f32, mask_moire_pitch_px: f32, mask_moire_angle_rad: f32,
  chroma_moire_strength: f32,
  chroma_moire_size_px: f32, chroma_moire_angle_rad: f32, chroma_moire_highlights: f32,
  chroma_moire_saturation: f32,
  bloom_threshold: f32, bloom_soft_knee: f32, bloom_saturation: f32, pad5: f32,
  bloom_tint: vec4<f32>,
};

@group(0) @binding(0) var<uniform> params: ScreensParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read_write> work_a: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> work_b: array<vec4<f32>>;
@group(0) @binding(4) var<storage, read_write> bloom: array<vec4<f32>>;
@group(0) @binding(5) var<storage, read_write> out_pixels: array<u32>;

const TAU: f32 = 6.2831853;

fn inside(id: vec3<u32>) -> bool {
  return id.x < params.width && id.y < params.height;
}

fn idx(x: i32, y: i32) -> u32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return u32(cy) * params.width + u32(cx);
}

fn has(bit: u32) -> bool {
  return (params.stage_flags & bit) != 0u;
}

fn to_yiq(c: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b,
                   0.596 * c.r - 0.274 * c.g - 0.322 * c.b,
                   0.211 * c.r - 0.523 * c.g + 0.312 * c.b);
}

fn from_yiq(c: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(c.x + 0.956 * c.y + 0.621 * c.z, c.x - 0.272 * c.y - 0.647 * c.z,
                   c.x - 1.106 * c.y + 1.703 * c.z);
}

fn hash_noise(x: u32, y: u32, salt: u32) -> f32 {
  var h = x * 374761393u + y * 668265263u + (params.seed + salt) * 2246822519u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  h = h ^ (h >> 16u);
  return f32(h) / 2147483648.0 - 1.0;
}

fn shifted(v: f32) -> u32 {
  return u32(max(floor(v), 0.0));
}

fn vnoise_row(v: f32, salt: u32) -> f32 {
  let f = floor(v);
  let a = hash_noise(0u, shifted(f), salt);
  let b = hash_noise(0u, shifted(f + 1.0), salt);
  let t = v - f;
  return mix(a, b, t * t * (3.0 - 2.0 * t));
}

fn phase_turn(p: f32) -> f32 { return fract(p) * TAU; }
fn phase_bucket(p: f32) -> u32 { return u32(floor(fract(p) * 65535.0)); }
fn perceptual(v: f32) -> f32 { return pow(clamp(v, 0.0, 1.0), 0.7); }

// A texel of side A (`side` 0) or B (1), clamped into the frame.
fn texel(side: u32, x: i32, y: i32) -> vec4<f32> {
  if (side == 0u) { return work_a[idx(x, y)]; }
  return work_b[idx(x, y)];
}
fn read_a(x: i32, y: i32) -> vec4<f32> { return texel(0u, x, y); }
fn read_b(x: i32, y: i32) -> vec4<f32> { return texel(1u, x, y); }

// Bilinear with every tap clamped into the frame.
fn bilinear(side: u32, p: vec2<f32>) -> vec4<f32> {
  let q = clamp(p, vec2<f32>(0.0), vec2<f32>(f32(params.width) - 1.0, f32(params.height) - 1.0));
  let f = floor(q);
  let t = q - f;
  let x = i32(f.x);
  let y = i32(f.y);
  return mix(mix(texel(side, x, y), texel(side, x + 1, y), t.x),
             mix(texel(side, x, y + 1), texel(side, x + 1, y + 1), t.x), t.y);
}
fn bilinear_a(p: vec2<f32>) -> vec4<f32> { return bilinear(0u, p); }
fn bilinear_b(p: vec2<f32>) -> vec4<f32> { return bilinear(1u, p); }

// Transparent black outside the frame.
fn bounded_a(p: vec2<f32>) -> vec4<f32> {
  if (p.x < 0.0 || p.y < 0.0 || p.x > f32(params.width) - 1.0 || p.y > f32(params.height) - 1.0) {
    return vec4<f32>(0.0);
  }
  return bilinear_a(p);
}

fn centre() -> vec2<f32> {
  return vec2<f32>(params.center_x * (f32(params.width) - 1.0), params.center_y * (f32(params.height) - 1.0));
}

fn half_size() -> vec2<f32> {
  return vec2<f32>(max(f32(params.width) / 2.0, 1.0), max(f32(params.height) / 2.0, 1.0));
}

fn pos(id: vec3<u32>) -> vec2<f32> { return vec2<f32>(f32(id.x), f32(id.y)); }
fn here(id: vec3<u32>) -> u32 { return id.y * params.width + id.x; }

@compute @workgroup_size(16, 16, 1)
fn unpack(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  work_a[here(id)] = unpack_rgba(in_pixels[here(id)]);
}

@compute @workgroup_size(16, 16, 1)
fn copy_a_to_b(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  work_b[here(id)] = work_a[here(id)];
}

@compute @workgroup_size(16, 16, 1)
fn copy_b_to_a(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  work_a[here(id)] = work_b[here(id)];
}

@compute @workgroup_size(16, 16, 1)
fn geometry(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  if (!has(1u)) { work_b[i] = work_a[i]; return; }
  let c = centre();
  let half = half_size();
  let n = (pos(id) - c) / half;
  let m = n * params.geometry_scale / (1.0 + params.overscan);
  let factor = 1.0 + params.curvature * dot(m, m);
  work_b[i] = bounded_a(c + m * factor * half);
}

@compute @workgroup_size(16, 16, 1)
fn ntsc(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  let src = work_b[i];
  if (!has(2u)) { work_a[i] = src; return; }
  // At fewer than three pixels a cycle the carrier cannot hold both colour axes (at two the
  // sine is sampled at its zeros: Q is lost and I comes back doubled), so the encode and
  // decode run at three or more.
  let period = max(params.ntsc_period, 3.0);
  let f = 1.0 / period;
  let line_phase = select(0.0, 3.14159265, (id.y & 1u) == 1u);
  let cwin = i32(clamp(round(period * (1.5 + params.composite_bleed * 3.0)), 2.0, 24.0));
  let lwin = i32(clamp(round(period), 1.0, 12.0));
  let sigma = max(f32(cwin) / 2.0, 0.5);
  var luma = 0.0;
  var count = 0.0;
  var isum = 0.0;
  var qsum = 0.0;
  var wsum = 0.0;
  for (var k = -cwin; k <= cwin; k = k + 1) {
    let x = i32(id.x) + k;
    let yiq = to_yiq(read_b(x, i32(id.y)).rgb);
    let phi = TAU * f * f32(x) + line_phase;
    let comp = yiq.x + yiq.y * cos(phi) + yiq.z * sin(phi);
    let w = exp(-f32(k * k) / (2.0 * sigma * sigma));
    isum = isum + comp * cos(phi) * w;
    qsum = qsum + comp * sin(phi) * w;
    wsum = wsum + w;
    if (abs(k) <= lwin) {
      luma = luma + comp;
      count = count + 1.0;
    }
  }
  let decoded = vec3<f32>(luma / max(count, 0.0001), 2.0 * isum / max(wsum, 0.0001),
                          2.0 * qsum / max(wsum, 0.0001));
  let clean = to_yiq(src.rgb);
  let sat = 1.0 + params.chroma_crosstalk * 2.0;
  let y = mix(clean.x, decoded.x, params.dot_crawl);
  let iq = mix(clean.yz, decoded.yz * sat, params.composite_bleed);
  work_a[i] = vec4<f32>(from_yiq(vec3<f32>(y, iq)), src.a);
}

@compute @workgroup_size(16, 16, 1)
fn vhs(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  if (!has(4u)) { work_b[i] = work_a[i]; return; }
  let W = f32(params.width);
  let H = f32(params.height);
  let x = f32(id.x);
  let y = f32(id.y);
  let tape_turn = phase_turn(params.tape_phase);
  let ts = sin(tape_turn);
  let tc = cos(tape_turn);
  let bucket = phase_bucket(params.tape_phase);
  let edge = clamp((y - 0.75 * H) / max(0.25 * H, 1.0), 0.0, 1.0);
  let track = vnoise_row(0.5 * y + 17.0 * ts + 7.0 * tc, 1u) * params.tracking_error * 0.04 * W * (0.4 + edge);
  let wob = (sin(0.3 * y + 2.0 * tape_turn) * 0.6 + vnoise_row(3.0 * y + 31.0 * tc - 19.0 * ts, 2u) * 0.6) *
            params.wobble * 0.012 * W;
  var dx = track + wob;
  let hs = max(params.head_switch_height_px, 1.0);
  if (params.head_switching > 0.0 && y > H - hs) {
    dx = dx + hash_noise(shifted(x + 97.0 * ts), shifted(y + 53.0 * tc), 5u + bucket) *
              params.head_switching * 0.18 * W * (1.0 - (y - (H - hs)) / hs);
  }
  let sx = x + dx;
  let luma_sample = bilinear_a(vec2<f32>(sx, y));
  let chroma_sample = bilinear_a(vec2<f32>(sx + params.chroma_delay_px, y));
  var yiq = vec3<f32>(to_yiq(luma_sample.rgb).x, to_yiq(chroma_sample.rgb).yz);
  var rgb = from_yiq(yiq);
  if (params.generation_loss > 0.0) {
    let soft = (bilinear_a(vec2<f32>(sx - 1.5, y)).rgb + rgb + bilinear_a(vec2<f32>(sx + 1.5, y)).rgb) / 3.0;
    rgb = mix(rgb, soft, params.generation_loss);
  }
  yiq = to_yiq(rgb);
  if (params.tape_noise > 0.0) {
    let nx = shifted(x + 977.0 * ts + 131.0 * tc);
    let ny = shifted(y + 613.0 * tc - 211.0 * ts);
    yiq.x = yiq.x + hash_noise(nx, ny, 7u + bucket) * params.tape_noise * 28.0;
    yiq.y = yiq.y + hash_noise(ny, nx, 8u + bucket) * params.tape_noise * 40.0;
  }
  rgb = from_yiq(yiq);
  if (params.dropouts > 0.0) {
    let amount = clamp(params.dropouts, 0.0, 1.0);
    let dturn = phase_turn(params.dropout_phase);
    let ds = sin(dturn);
    let dc = cos(dturn);
    let dbucket = phase_bucket(params.dropout_phase);
    let row3 = shifted(y / 3.0 + 37.0 * ds + 13.0 * dc);
    let row8 = shifted(y / 8.0 + 19.0 * ds - 11.0 * dc);
    let broad = vnoise_row(0.045 * y + 9.0 * ds + 4.0 * dc, 9u) * 0.5 + 0.5;
    let fine = hash_noise(0u, row3, 10u) * 0.5 + 0.5;
    let band = smoothstep(0.42, 0.92, 0.75 * broad + 0.25 * fine);
    let segment = hash_noise(shifted((x + 0.23 * W * ds + 0.07 * W * dc) / 48.0), row8, 11u + dbucket) * 0.5 + 0.5;
    let seg_mask = smoothstep(0.18, 0.75, segment);
    let thin = 1.0 - smoothstep(0.0, 0.08, abs(fract(0.17 * y + 4.0 * fine + 3.0 * ds + 1.7 * dc) - 0.5));
    let loss = clamp(amount * (0.78 * band + 0.35 * thin) * (0.45 + 0.55 * seg_mask), 0.0, 1.0);
    let smear = (hash_noise(0u, row8, 12u + dbucket) * 0.5 + 0.5) * amount * 0.035 * W;
    rgb = mix(rgb, bilinear_a(vec2<f32>(sx + smear, y)).rgb, 0.45 * loss);
    var d = to_yiq(rgb);
    d.x = mix(d.x, 190.0 + hash_noise(shifted(x + 251.0 * ds), shifted(y + 181.0 * dc), 13u + dbucket) * amount * 24.0,
              0.62 * loss);
    d = vec3<f32>(d.x, d.yz * (1.0 - 0.85 * loss));
    rgb = mix(from_yiq(d), vec3<f32>(38.0), thin * amount * (0.12 + 0.35 * band));
  }
  work_b[i] = vec4<f32>(rgb, luma_sample.a);
}

@compute @workgroup_size(16, 16, 1)
fn chroma_bleed(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  let src = work_b[i];
  if (!has(8u)) { work_a[i] = src; return; }
  let x = i32(id.x);
  let y = i32(id.y);
  var rgb = src.rgb;
  if (params.ghosting > 0.0) {
    let d = i32(max(round(params.ghost_delay_px), 1.0));
    rgb = rgb + read_b(x - d, y).rgb * params.ghosting * 0.45;
  }
  if (params.ringing > 0.0) {
    rgb = rgb + (rgb - (read_b(x - 1, y).rgb + read_b(x + 1, y).rgb) / 2.0) * params.ringing * 1.5;
  }
  work_a[i] = vec4<f32>(rgb, src.a);
}

@compute @workgroup_size(16, 16, 1)
fn convergence(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  let src = work_a[i];
  if (!has(16u) || params.convergence_px <= 0.0) { work_b[i] = src; return; }
  let p = pos(id);
  let v = p - centre();
  let u = v / max(length(v), 0.0001);
  let r = bilinear_a(p + u * params.convergence_px).r;
  let b = bilinear_a(p - u * params.convergence_px).b;
  work_b[i] = vec4<f32>(r, src.g, b, src.a);
}

fn beam(v: f32) -> f32 {
  if (params.scanline_intensity <= 0.0) { return 1.0; }
  let phase = fract(v / max(params.scanline_period, 2.0));
  let d = 2.0 * min(phase, 1.0 - phase);
  let bw = clamp(params.beam_width, 0.05, 1.0);
  return mix(1.0 - params.scanline_intensity, 1.0, exp(-d * d / (bw * bw)));
}

fn lane_colour(k: u32) -> vec3<f32> {
  var unit = vec3<f32>(0.0);
  if (k == 0u) { unit = vec3<f32>(1.0, 0.0, 0.0); }
  if (k == 1u) { unit = vec3<f32>(0.0, 1.0, 0.0); }
  if (k == 2u) { unit = vec3<f32>(0.0, 0.0, 1.0); }
  if (k >= 3u) { return vec3<f32>(1.0); }
  return mix(vec3<f32>(1.0), 3.0 * unit, 0.72);
}

fn phosphor_mask(x: f32, y: f32) -> vec3<f32> {
  let pitch = max(params.mask_pitch_px, 1.0);
  let uv = fract(vec2<f32>(x, y) / pitch);
  var colour = vec3<f32>(1.0);
  var emit = 1.0;
  var energy = 1.0;
  switch (params.mask_type) {
    case 1u, 5u: {
      let row = u32(floor(2.0 * uv.y));
      let sx = fract(uv.x + select(0.0, 1.0 / 6.0, row == 1u));
      colour = lane_colour(min(u32(floor(3.0 * sx)), 2u));
      if (params.mask_type == 1u) {
        let l = vec2<f32>((fract(3.0 * sx) - 0.5) / 0.46, (fract(2.0 * uv.y) - 0.5) / 0.42);
        emit = 1.0 - smoothstep(0.82, 1.0, length(l));
        energy = 1.98569;
      } else {
        emit = (1.0 - smoothstep(0.36, 0.48, abs(fract(3.0 * sx) - 0.5))) *
               (1.0 - smoothstep(0.30, 0.47, abs(fract(2.0 * uv.y) - 0.5)));
        energy = 1.546073;
      }
    }
    case 2u: {
      colour = lane_colour(min(u32(floor(3.0 * uv.x)), 2u));
      let lx = fract(3.0 * uv.x) - 0.5;
      let ly = fract(2.0 * uv.y) - 0.5;
      emit = 1.0 - smoothstep(0.82, 1.0, length(vec2<f32>(lx / 0.38, max(abs(ly) - 0.18, 0.0) / 0.28)));
      energy = 1.899975;
    }
    case 3u: {
      colour = lane_colour(min(u32(floor(3.0 * uv.x)), 2u));
      let lx = fract(3.0 * uv.x) - 0.5;
      emit = 1.0 - smoothstep(0.78, 1.0, length(vec2<f32>(2.8 * lx, 3.7 * max(abs(uv.y - 0.5) - 0.27, 0.0))));
      energy = 1.7246745;
    }
    case 4u: {
      colour = lane_colour(min(u32(floor(4.0 * uv.x)), 3u));
      let lx = fract(4.0 * uv.x) - 0.5;
      emit = 1.0 - smoothstep(0.76, 1.0, length(vec2<f32>(3.0 * lx, 3.9 * max(abs(uv.y - 0.5) - 0.24, 0.0))));
      energy = 2.0395257;
    }
    case 6u: {
      let lx = fract(x / pitch) - 0.5;
      let ly = fract(y / (1.8 * pitch)) - 0.5;
      emit = 1.0 - smoothstep(0.82, 1.0, length(vec2<f32>(lx / 0.36, max(abs(ly) - 0.18, 0.0) / 0.30)));
      energy = 1.75;
    }
    default: {
      colour = lane_colour(min(u32(floor(3.0 * uv.x)), 2u));
      emit = 1.0 - smoothstep(0.30, 0.48, abs(fract(3.0 * uv.x) - 0.5));
      energy = 1.2820513;
    }
  }
  let a = perceptual(params.mask_strength);
  var mask = vec3<f32>(1.0 - a) + a * colour * emit * energy;
  if (params.mask_moire_depth > 0.0001) {
    let al = params.mask_moire_angle_rad;
    let wave = 1.0 + 0.72 * sin(TAU * (x * cos(al) + y * sin(al)) / max(params.mask_moire_pitch_px, 1.0));
    mask = mask * mix(1.0, wave, perceptual(params.mask_moire_depth));
  }
  return mask;
}

fn chroma_moire(rgb: vec3<f32>, x: f32, y: f32) -> vec3<f32> {
  if (params.chroma_moire_strength <= 0.0001) { return rgb; }
  let luma = dot(vec3<f32>(0.299, 0.587, 0.114), rgb) / 255.0;
  let t = clamp(params.chroma_moire_highlights, 0.0, 1.0);
  let lo = min(max(t - 0.2, 0.0), 0.9998);
  let hi = max(min(t + 0.2, 1.0), lo + 0.0001);
  let gate = smoothstep(lo, hi, luma) * perceptual(params.chroma_moire_strength);
  if (gate <= 0.0001) { return rgb; }
  let b = params.chroma_moire_angle_rad;
  let phi = TAU * (x * cos(b) + y * sin(b)) / max(params.chroma_moire_size_px, 1.0);
  let bands = vec3<f32>(sin(phi), sin(phi + 2.0943951), sin(phi + 4.1887902));
  let amp = sqrt(clamp(params.chroma_moire_saturation * 0.5, 0.0, 1.0)) * 1.1;
  return mix(rgb, rgb * (vec3<f32>(1.0) + bands * amp), gate);
}

@compute @workgroup_size(16, 16, 1)
fn panel_mask(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  let src = work_b[i];
  if (!has(32u)) { work_a[i] = src; return; }
  let x = f32(id.x);
  let y = f32(id.y);
  if (params.device == 3u) {
    let lcd = params.panel_type == 1u;
    let pitch = max(params.pixel_pitch_px, select(2.0, 3.0, lcd));
    let cc = (floor(vec2<f32>(x, y) / pitch) + 0.5) * pitch;
    var cell = bilinear_b(cc);
    if (lcd && params.response_ghosting > 0.0) {
      cell = mix(cell, bilinear_b(cc - vec2<f32>(pitch, 0.0)), params.response_ghosting * 0.5);
    }
    let inner = clamp(1.0 - params.cell_gap, 0.05, 1.0);
    if (!lcd) {
      let l = (vec2<f32>(x, y) - cc) / (pitch / 2.0);
      var d = length(l);
      if (params.emitter_shape == 1u) { d = max(abs(l.x), abs(l.y)); }
      let emit = 1.0 - smoothstep(inner - 0.1, inner + 0.1, d);
      work_a[i] = vec4<f32>(cell.rgb * emit, cell.a);
      return;
    }
    let sub = fract((x + 0.5) / pitch) * 3.0;
    let channel = min(u32(floor(sub)), 2u);
    var only = vec3<f32>(0.0);
    only[channel] = cell.rgb[channel];
    let fs = fract(sub);
    let sgap = smoothstep(0.0, 0.12, fs) * (1.0 - smoothstep(0.88, 1.0, fs));
    let fy = fract((y + 0.5) / pitch);
    let rgap = smoothstep(0.0, 0.1, fy) * (1.0 - smoothstep(0.9, 1.0, fy));
    work_a[i] = vec4<f32>(only * 1.6 * sgap * rgap + cell.rgb * params.backlight_bleed * 0.18, cell.a);
    return;
  }
  if (params.device == 4u) {
    let b = select(beam(y), beam(x), params.scanline_direction == 1u);
    work_a[i] = vec4<f32>(src.rgb * b, src.a);
    return;
  }
  let rgb = src.rgb * phosphor_mask(x, y) * beam(y);
  work_a[i] = vec4<f32>(chroma_moire(rgb, x, y), src.a);
}

@compute @workgroup_size(16, 16, 1)
fn bloom_extract(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  let rgb = work_a[i].rgb;
  let luma = dot(vec3<f32>(0.299, 0.587, 0.114), rgb) / 255.0;
  let t = clamp(params.bloom_threshold, 0.0, 1.0);
  let k = clamp(params.bloom_soft_knee, 0.0, 1.0);
  var weight = 0.0;
  if (luma > t) { weight = clamp((luma - t) / max(1.0 - t, 0.0001), 0.0, 1.0); }
  if (k > 0.0001) {
    let lo = max(t - 0.75 * k, 0.0);
    let hi = min(t + 0.25 * k, 1.0);
    weight = smoothstep(lo, max(hi, lo + 0.0001), luma) *
             sqrt(clamp((luma - lo) / max(1.0 - lo, 0.0001), 0.0, 1.0));
  }
  let grey = vec3<f32>(luma * 255.0);
  bloom[i] = vec4<f32>(mix(grey, rgb, params.bloom_saturation) * params.bloom_tint.rgb * weight, 0.0);
}

fn blur_taps() -> i32 {
  return i32(clamp(ceil(params.bloom_radius_px), 1.0, 32.0));
}

fn blur_weight(i: i32) -> f32 {
  let sigma = max(params.bloom_radius_px / 2.0, 0.5);
  return exp(-f32(i * i) / (2.0 * sigma * sigma));
}

@compute @workgroup_size(16, 16, 1)
fn bloom_blur_h(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let r = blur_taps();
  var sum = vec4<f32>(0.0);
  var total = 0.0;
  for (var k = -r; k <= r; k = k + 1) {
    let w = blur_weight(k);
    sum = sum + bloom[idx(i32(id.x) + k, i32(id.y))] * w;
    total = total + w;
  }
  work_b[here(id)] = sum / total;
}

@compute @workgroup_size(16, 16, 1)
fn bloom_blur_v(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let r = blur_taps();
  var sum = vec4<f32>(0.0);
  var total = 0.0;
  for (var k = -r; k <= r; k = k + 1) {
    let w = blur_weight(k);
    sum = sum + work_b[idx(i32(id.x), i32(id.y) + k)] * w;
    total = total + w;
  }
  bloom[here(id)] = sum / total;
}

@compute @workgroup_size(16, 16, 1)
fn composite_post(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  let i = here(id);
  let input = unpack_rgba(in_pixels[i]);
  let src = work_a[i];
  if (!has(128u)) { work_b[i] = src; return; }
  var rgb = src.rgb;
  var alpha = src.a;
  let crt = params.device == 0u;
  if (has(64u)) {
    rgb = rgb + bloom[i].rgb * params.bloom * (1.0 + 0.12 * sqrt(clamp(params.bloom_radius_px, 0.0, 32.0)));
    if (crt && params.persistence > 0.0) {
      let back = i32(max(floor(params.scanline_period), 1.0));
      rgb = rgb + bloom[idx(i32(id.x), i32(id.y) - back)].rgb * params.persistence * 0.6;
    }
  }
  if (crt) {
    let W = f32(params.width);
    let H = f32(params.height);
    let n = (pos(id) - centre()) / half_size();
    if (params.glare > 0.0) {
      rgb = rgb + vec3<f32>((1.0 - smoothstep(0.0, 0.9, length(n + vec2<f32>(0.45, 0.55)))) * params.glare * 48.0);
    }
    if (params.vignette > 0.0) {
      let d = min(length(n), 1.0);
      rgb = rgb * (1.0 - params.vignette * d * d);
    }
    let radius = clamp(params.corner_radius, 0.0, 0.5) * min(W, H) / 2.0;
    if (radius > 0.0001) {
      let q = abs(pos(id) + 0.5 - vec2<f32>(W, H) / 2.0) -
              (max(vec2<f32>(W, H) / 2.0 - 0.5, vec2<f32>(0.0)) - vec2<f32>(radius));
      let sd = length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - radius;
      let cover = 1.0 - smoothstep(-0.75, 0.75, sd);
      rgb = rgb * cover;
      alpha = alpha * cover;
    }
  }
  if (params.signal_noise > 0.0) {
    rgb = rgb + vec3<f32>(hash_noise(id.x, id.y, 11u) * params.signal_noise * 38.0);
  }
  work_b[i] = mix(input, vec4<f32>(rgb, alpha), clamp(params.intensity, 0.0, 1.0));
}

@compute @workgroup_size(16, 16, 1)
fn pack_a(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  out_pixels[here(id)] = pack_rgba(work_a[here(id)]);
}

@compute @workgroup_size(16, 16, 1)
fn pack(@builtin(global_invocation_id) id: vec3<u32>) {
  if (!inside(id)) { return; }
  out_pixels[here(id)] = pack_rgba(work_b[here(id)]);
}
