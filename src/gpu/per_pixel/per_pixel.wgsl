// The shared per-pixel program: one invocation computes one output pixel from the input
// frame and the kernel chosen by `kernel_id`. Pixels are packed RGBA8 words, red in the low
// byte. Ids without a branch pass the pixel through unchanged.
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba) and the
// "per-pixel-block" fragment (PerPixelParams and the three bindings).

const KERNEL_FILM_GRAIN: u32 = 6u;
const KERNEL_LUMA_KEY: u32 = 11u;
const KERNEL_TELETEXT: u32 = 29u;
const KERNEL_SPECTRAL_BARCODE: u32 = 30u;
const KERNEL_NOISE: u32 = 31u;
const KERNEL_COLOR_KEY: u32 = 32u;
const KERNEL_FILTER: u32 = 34u;
const KERNEL_SPOT_LIGHT: u32 = 35u;
const KERNEL_LIGHT_ELEVATION: u32 = 36u;
const KERNEL_DATA_MASK: u32 = 37u;
const KERNEL_SIXTEEN_BIT_GRID: u32 = 47u;
const KERNEL_PLASTIC_WRAP: u32 = 41u;
const KERNEL_CRACKED_ICE: u32 = 46u;
const KERNEL_GREYSCALE: u32 = 49u;

fn round_byte(v: f32) -> f32 {
  return clamp(floor(v + 0.5), 0.0, 255.0);
}

fn bt709_luma_byte(rgb: vec3<f32>) -> f32 {
  return round_byte(0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b);
}

fn fetch_pixel(x: i32, y: i32) -> vec4<f32> {
  let cx = u32(clamp(x, 0, i32(params.width) - 1));
  let cy = u32(clamp(y, 0, i32(params.height) - 1));
  return unpack_rgba(in_pixels[cy * params.width + cx]);
}

fn bilinear(fx: f32, fy: f32) -> vec4<f32> {
  let x0 = floor(fx);
  let y0 = floor(fy);
  let tx = fx - x0;
  let ty = fy - y0;
  let ix = i32(x0);
  let iy = i32(y0);
  let x1 = min(ix + 1, i32(params.width) - 1);
  let y1 = min(iy + 1, i32(params.height) - 1);
  let top = mix(fetch_pixel(ix, iy), fetch_pixel(x1, iy), tx);
  let bottom = mix(fetch_pixel(ix, y1), fetch_pixel(x1, y1), tx);
  return mix(top, bottom, ty);
}

fn lane_u32(v: f32) -> u32 {
  return u32(max(v, 0.0) + 0.5);
}

// Integer hash of (x, y, channel, seed) shared by film grain and noise.
fn grain_hash(x: u32, y: u32, seed: u32, channel: u32) -> u32 {
  var h = x * 0x27d4eb2du + y * 0x165667b1u + channel * 0x9e3779b9u + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn grain_signed(x: u32, y: u32, seed: u32, channel: u32) -> f32 {
  return f32(grain_hash(x, y, seed, channel)) / 4294967296.0 * 2.0 - 1.0;
}

fn noise_unit(x: u32, y: u32, seed: u32, channel: u32) -> f32 {
  return f32(grain_hash(x, y, seed, channel) & 0x00ffffffu) / 16777216.0;
}

// A value per pixel, or with cells above one pixel the bilinear blend of the cell corners.
fn cell_value(x: u32, y: u32, cell: f32, seed: u32, channel: u32, signed_values: bool) -> f32 {
  if (cell <= 1.000001) {
    if (signed_values) { return grain_signed(x, y, seed, channel); }
    return noise_unit(x, y, seed, channel);
  }
  let p = vec2<f32>(f32(x), f32(y)) / cell;
  let c = floor(p);
  let t = p - c;
  let cx = u32(c.x);
  let cy = u32(c.y);
  var v00 = 0.0; var v10 = 0.0; var v01 = 0.0; var v11 = 0.0;
  if (signed_values) {
    v00 = grain_signed(cx, cy, seed, channel);
    v10 = grain_signed(cx + 1u, cy, seed, channel);
    v01 = grain_signed(cx, cy + 1u, seed, channel);
    v11 = grain_signed(cx + 1u, cy + 1u, seed, channel);
  } else {
    v00 = noise_unit(cx, cy, seed, channel);
    v10 = noise_unit(cx + 1u, cy, seed, channel);
    v01 = noise_unit(cx, cy + 1u, seed, channel);
    v11 = noise_unit(cx + 1u, cy + 1u, seed, channel);
  }
  return mix(mix(v00, v10, t.x), mix(v01, v11, t.x), t.y);
}

fn film_grain(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  if (a.x <= 0.0) { return src; }
  let l = clamp((0.2126 * src.r + 0.7152 * src.g + 0.0722 * src.b) / 255.0, 0.0, 1.0);
  let weighting = lane_u32(b.y);
  var weight = 4.0 * l * (1.0 - l);
  if (weighting == 1u) { weight = 1.0; }
  if (weighting == 2u) { weight = 1.0 - l; }
  if (weighting == 3u) { weight = l; }
  if (weight <= 0.0) { return src; }
  let scale = a.x * weight * 64.0;
  let seed = bitcast<u32>(b.x);
  let mono = cell_value(x, y, a.y, seed, 0u, true);
  var grain = vec3<f32>(mono);
  if (!(a.w != 0.0 || a.z <= 0.0)) {
    let own = vec3<f32>(cell_value(x, y, a.y, seed, 1u, true), cell_value(x, y, a.y, seed, 2u, true),
                        cell_value(x, y, a.y, seed, 3u, true));
    grain = vec3<f32>(mono) * (1.0 - a.z) + own * a.z;
  }
  return vec4<f32>(clamp(src.rgb + grain * scale, vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}

fn noise_kernel(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let amount = a.y;
  if (amount <= 0.0) { return src; }
  let distribution = lane_u32(a.x);
  let seed = u32(max(params.params_b.x, 0.0));
  let cell = a.z;
  if (distribution == 2u) {
    let fire = cell_value(x, y, cell, seed, 0u, false);
    if (fire < amount * 0.1) {
      var v = 255.0;
      if (cell_value(x, y, cell, seed, 1u, false) < 0.5) { v = 0.0; }
      return vec4<f32>(v, v, v, src.a);
    }
    return src;
  }
  var n = vec3<f32>(0.0);
  for (var c = 0u; c < 3u; c = c + 1u) {
    var ch = c;
    if (a.w != 0.0) { ch = 0u; }
    var v = 0.0;
    if (distribution == 1u) {
      let u1 = max(cell_value(x, y, cell, seed, ch, false), 1e-7);
      let u2 = cell_value(x, y, cell, seed, ch + 4u, false);
      v = sqrt(-2.0 * log(u1)) * cos(6.2831853 * u2);
    } else {
      v = 2.0 * cell_value(x, y, cell, seed, ch, false) - 1.0;
    }
    n[c] = v;
  }
  var rgb = src.rgb;
  if (distribution == 1u) {
    rgb = rgb + n * 32.0 * amount;
  } else if (distribution == 3u) {
    rgb = rgb * (vec3<f32>(1.0) + n * amount);
  } else {
    rgb = rgb + n * 128.0 * amount;
  }
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}

fn luma_key(src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let rgb = src.rgb / 255.0;
  var v = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
  let source = lane_u32(a.x);
  if (source == 1u) { v = min(rgb.r, min(rgb.g, rgb.b)); }
  if (source == 2u) { v = max(rgb.r, max(rgb.g, rgb.b)); }
  if (source == 3u) { v = rgb.r; }
  if (source == 4u) { v = rgb.g; }
  if (source == 5u) { v = rgb.b; }
  let lo = a.z - a.w / 2.0;
  let hi = a.z + a.w / 2.0;
  var s = 0.0;
  if (abs(hi - lo) < 1e-6) {
    if (v >= lo) { s = 1.0; }
  } else {
    s = smoothstep(lo, hi, v);
  }
  var keep = s;
  if (lane_u32(a.y) == 1u) { keep = 1.0 - s; }
  let strength = params.params_b.x;
  return vec4<f32>(src.rgb, src.a * (1.0 - strength * (1.0 - keep)));
}

fn color_key(src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let p = src.rgb / 255.0;
  let d = p - a.xyz;
  var distance = length(d) / 1.7320508;
  let mode = lane_u32(a.w);
  if (mode == 1u) {
    distance = sqrt(0.2126 * d.r * d.r + 0.7152 * d.g * d.g + 0.0722 * d.b * d.b);
  } else if (mode == 2u) {
    let cb = -0.168736 * d.r - 0.331264 * d.g + 0.5 * d.b;
    let cr = 0.5 * d.r - 0.418688 * d.g - 0.081312 * d.b;
    distance = length(vec2<f32>(cb, cr)) / 1.41421356;
  }
  var keyed = 0.0;
  if (b.y < 1e-6) {
    if (distance <= b.x) { keyed = 1.0; }
  } else {
    keyed = 1.0 - smoothstep(b.x, b.x + b.y, distance);
  }
  var keep = 1.0 - keyed;
  if (b.w != 0.0) { keep = keyed; }
  return vec4<f32>(src.rgb, src.a * (1.0 - b.z * (1.0 - keep)));
}

fn spot_light(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let outer = max(a.z, 0.001);
  let inner = clamp(a.w, 0.0, outer);
  let d = length(vec2<f32>(f32(x) + 0.5, f32(y) + 0.5) - a.xy);
  var weight = 0.0;
  if (d <= inner) {
    weight = 1.0;
  } else if (d < outer) {
    let t = (d - inner) / (outer - inner);
    let falloff = lane_u32(c.x);
    weight = 1.0 - t;
    if (falloff == 1u) { weight = (1.0 - t) * (1.0 - t); }
    if (falloff == 2u) {
      weight = clamp((exp(-3.0 * t * t) - 0.049787067) / (1.0 - 0.049787067), 0.0, 1.0);
    }
  }
  let k = weight * b.x;
  if (k <= 0.0) { return src; }
  let s = src.rgb / 255.0;
  let light = b.yzw * k;
  var out = vec3<f32>(1.0) - (vec3<f32>(1.0) - s) * (vec3<f32>(1.0) - light);
  let blend = lane_u32(c.y);
  if (blend == 1u) { out = s + light; }
  if (blend == 2u) { out = s * (vec3<f32>(1.0) + light); }
  if (blend == 3u) { out = s * (1.0 - k) + light; }
  return vec4<f32>(clamp(out * 255.0, vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}

fn bt601_byte(c: vec4<f32>) -> f32 {
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

// Teletext: cells of 2 x 3 sub-blocks (2 x 2 with double height), each on when its sample's
// BT.601 luma exceeds the threshold; ink is the cell centre in eight colours, or white.
fn teletext(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let cell = max(a.x, 1.0);
  let rows = select(3.0, 2.0, a.w != 0.0);
  let counts = vec2<f32>(2.0, rows);
  let xy = vec2<f32>(f32(x), f32(y));
  let index = floor(xy / cell);
  // The place inside the cell from the cell's own origin: fract(xy / cell) rounds away from
  // it in later cells (5 / 3 - 1 is just under 2 / 3, which puts y = 5 in sub-row 1 of 3).
  let sub = min(floor((xy - index * cell) / cell * counts), counts - vec2<f32>(1.0));
  let sample_at = floor((index + (sub + vec2<f32>(0.5)) / counts) * cell);
  let on = bt601_byte(fetch_pixel(i32(sample_at.x), i32(sample_at.y))) > a.y * 255.0;
  if (!on) { return vec4<f32>(0.0, 0.0, 0.0, src.a); }
  if (lane_u32(a.z) == 1u) { return vec4<f32>(255.0, 255.0, 255.0, src.a); }
  let centre = floor((index + vec2<f32>(0.5)) * cell);
  let c = fetch_pixel(i32(centre.x), i32(centre.y));
  return vec4<f32>(select(vec3<f32>(0.0), vec3<f32>(255.0), c.rgb > vec3<f32>(127.5)), src.a);
}

// The integral from 0 to t of a periodic bar of width `duty` in each unit period.
fn bar_integral(t: f32, duty: f32) -> f32 {
  return floor(t) * duty + min(fract(t), duty);
}

fn bar_coverage(phase: f32, footprint: f32, duty: f32) -> f32 {
  let h = footprint / 2.0;
  return clamp((bar_integral(phase + h, duty) - bar_integral(phase - h, duty)) / footprint, 0.0,
               1.0);
}

// Spectral barcode: bars along the angle whose width follows the BT.601 luma, drawn as lines
// of ink on paper or as a modulation of the image; chromatic shifts green and blue phases.
fn spectral_barcode(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let spacing = max(a.x, 1.0);
  let coordinate = f32(x) * a.y + f32(y) * c.w;
  let phase = fract(coordinate / spacing);
  let duty = bt601_byte(src) / 255.0;
  let footprint = (abs(a.y) + abs(c.w)) / spacing;
  var coverage = vec3<f32>(bar_coverage(phase, footprint, duty));
  if (a.w > 0.0) {
    coverage.g = bar_coverage(fract(phase + 0.33 * a.w), footprint, duty);
    coverage.b = bar_coverage(fract(phase + 0.66 * a.w), footprint, duty);
  }
  if (lane_u32(a.z) == 1u) {
    return vec4<f32>(src.rgb * (vec3<f32>(1.0) - b.x * (vec3<f32>(1.0) - coverage)), src.a);
  }
  return vec4<f32>(c.rgb + (b.yzw - c.rgb) * coverage, src.a);
}

fn bt601_unit(x: i32, y: i32) -> f32 {
  return bt601_byte(fetch_pixel(x, y)) / 255.0;
}

fn light_elevation(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let ix = i32(x);
  let iy = i32(y);
  let tl = bt601_unit(ix - 1, iy - 1);
  let tc = bt601_unit(ix, iy - 1);
  let tr = bt601_unit(ix + 1, iy - 1);
  let ml = bt601_unit(ix - 1, iy);
  let mr = bt601_unit(ix + 1, iy);
  let bl = bt601_unit(ix - 1, iy + 1);
  let bc = bt601_unit(ix, iy + 1);
  let br = bt601_unit(ix + 1, iy + 1);
  let gx = -tl + tr - 2.0 * ml + 2.0 * mr - bl + br;
  let gy = -tl - 2.0 * tc - tr + bl + 2.0 * bc + br;
  let normal = vec3<f32>(-a.w * gx, -a.w * gy, 1.0);
  let lambert = max(dot(normal, a.xyz) / length(normal), 0.0);
  let shade = clamp(b.x + b.y * lambert * b.z, 0.0, 8.0);
  let colour = src.rgb / 255.0 * (1.0 - b.w) + params.params_c.rgb * b.w;
  return vec4<f32>(colour * shade * 255.0, src.a);
}

fn convolve3(x: u32, y: u32, w: array<f32, 9>, src: vec4<f32>) -> vec4<f32> {
  var acc = vec3<f32>(0.0);
  var k = 0u;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      acc = acc + fetch_pixel(i32(x) + dx, i32(y) + dy).rgb * w[k];
      k = k + 1u;
    }
  }
  return vec4<f32>(clamp(round(acc), vec3<f32>(0.0), vec3<f32>(255.0)), src.a);
}

// The filter family's sampled blurs: the mean of n samples (sum times 1 / n), rounded.
fn sampled_mean(acc: vec3<f32>, n: u32, src: vec4<f32>) -> vec4<f32> {
  let m = acc * (1.0 / f32(n));
  return vec4<f32>(round_byte(m.r), round_byte(m.g), round_byte(m.b), src.a);
}

fn filter_centre() -> vec2<f32> {
  return params.params_b.xy * vec2<f32>(f32(params.width) - 1.0, f32(params.height) - 1.0);
}

// Alpha-weighted BT.709 luma in 0..1 of a neighbour (edge clamped).
fn toon_luma(x: i32, y: i32) -> f32 {
  let c = fetch_pixel(x, y) / 255.0;
  return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) * c.a;
}

// Toon: levels a.y (>= 2), threshold a.z, edge strength a.w, mix b.x.
fn toon(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let levels = max(a.y, 2.0);
  let threshold = clamp(a.z, 0.0, 1.0);
  let strength = clamp(a.w, 0.0, 1.5);
  let amount = clamp(params.params_b.x, 0.0, 1.0);
  if (amount <= 0.0) { return src; }
  let steps = levels - 1.0;
  var quantised = vec3<f32>(0.0);
  for (var c = 0u; c < 3u; c = c + 1u) {
    let q = src[c] / 255.0 * steps;
    quantised[c] = round(q) / steps * 255.0;  // round() breaks ties to even
  }
  var magnitude = 0.0;
  if (params.width >= 3u && params.height >= 3u) {
    let ix = i32(x);
    let iy = i32(y);
    let gx = -toon_luma(ix - 1, iy - 1) - 2.0 * toon_luma(ix - 1, iy) - toon_luma(ix - 1, iy + 1) +
             toon_luma(ix + 1, iy - 1) + 2.0 * toon_luma(ix + 1, iy) + toon_luma(ix + 1, iy + 1);
    let gy = -toon_luma(ix - 1, iy - 1) - 2.0 * toon_luma(ix, iy - 1) - toon_luma(ix + 1, iy - 1) +
             toon_luma(ix - 1, iy + 1) + 2.0 * toon_luma(ix, iy + 1) + toon_luma(ix + 1, iy + 1);
    magnitude = clamp(sqrt(gx * gx + gy * gy) / 4.0, 0.0, 1.0);
  }
  // At threshold 1 the ramp has no width left: a step, edges where the magnitude reaches 1.
  let ramp_end = min(threshold + 0.18, 1.0);
  var edge = select(0.0, 1.0, magnitude >= threshold);
  if (ramp_end > threshold) { edge = smoothstep(threshold, ramp_end, magnitude); }
  let shaded = quantised * clamp(1.0 - edge * strength, 0.0, 1.0);
  return vec4<f32>(mix(src.rgb, shaded, amount), src.a);
}

fn filter_kernel(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let mode = lane_u32(a.x);
  switch (mode) {
    case 0u: {
      return vec4<f32>(vec3<f32>(255.0) - src.rgb, src.a);
    }
    case 1u: {
      let luma = 0.2126 * src.r + 0.7152 * src.g + 0.072 * src.b;
      var v = 0.0;
      if (luma >= a.y) { v = 255.0; }
      return vec4<f32>(v, v, v, src.a);
    }
    case 2u: {
      var r = src.r;
      if (200.0 - r > 0.0) { r = 200.0 - r; }
      return vec4<f32>(r, src.g, src.b, src.a);
    }
    case 3u: {
      let step = max(u32(round(a.y)), 1u);
      let v = vec3<u32>(src.rgb);
      let q = min((v / step) * step, vec3<u32>(255u));
      return vec4<f32>(vec3<f32>(q), src.a);
    }
    case 4u: {
      return convolve3(x, y, array<f32, 9>(-1.0, 0.0, 1.0, -2.0, 0.0, 2.0, -1.0, 0.0, 1.0), src);
    }
    case 5u: {
      return convolve3(x, y, array<f32, 9>(-2.0, -1.0, 0.0, -1.0, 1.0, 1.0, 0.0, 1.0, 2.0), src);
    }
    case 6u: {
      return convolve3(x, y, array<f32, 9>(-1.0, -1.0, -1.0, -1.0, 8.0, -1.0, -1.0, -1.0, -1.0), src);
    }
    case 7u: {
      return convolve3(x, y, array<f32, 9>(5.0, -3.0, -3.0, 5.0, 0.0, -3.0, 5.0, -3.0, -3.0), src);
    }
    case 8u: {
      return convolve3(x, y, array<f32, 9>(0.0, -1.0, 0.0, -1.0, 4.0, -1.0, 0.0, -1.0, 0.0), src);
    }
    case 9u: {
      // Motion blur: n samples over the distance along (cos a.w, sin a.w), centred.
      let n = max(u32(round(a.y)), 1u);
      let distance = a.z;
      if (abs(distance) < 0.5 || n == 1u) { return src; }
      let dir = vec2<f32>(cos(a.w), sin(a.w));
      var acc = vec3<f32>(0.0);
      for (var k = 0u; k < n; k = k + 1u) {
        let t = f32(k) / f32(n - 1u) * distance - distance / 2.0;
        acc = acc + bilinear(f32(x) + dir.x * t, f32(y) + dir.y * t).rgb;
      }
      return sampled_mean(acc, n, src);
    }
    case 10u: {
      // Zoom blur towards the centre (b.x, b.y) x (width - 1, height - 1).
      let n = max(u32(round(a.y)), 1u);
      let strength = a.z;
      if (abs(strength) < 1e-6 || n == 1u) { return src; }
      let c = filter_centre();
      var acc = vec3<f32>(0.0);
      for (var k = 0u; k < n; k = k + 1u) {
        let scale = f32(k) / f32(n - 1u) * strength + 1.0;
        acc = acc + bilinear(c.x + (f32(x) - c.x) * scale, c.y + (f32(y) - c.y) * scale).rgb;
      }
      return sampled_mean(acc, n, src);
    }
    case 11u: {
      // Spin blur: samples over the arc a.z about the centre, at the pixel's radius.
      let n = max(u32(round(a.y)), 1u);
      let arc = a.z;
      let c = filter_centre();
      let d = vec2<f32>(f32(x), f32(y)) - c;
      let radius = sqrt(d.x * d.x + d.y * d.y);
      if (radius < 0.5 || n == 1u) { return src; }
      let start = atan2(d.y, d.x);
      var acc = vec3<f32>(0.0);
      for (var k = 0u; k < n; k = k + 1u) {
        let angle = start - arc / 2.0 + f32(k) / f32(n - 1u) * arc;
        acc = acc + bilinear(c.x + radius * cos(angle), c.y + radius * sin(angle)).rgb;
      }
      return sampled_mean(acc, n, src);
    }
    case 12u: {
      return toon(x, y, src);
    }
    case 13u: {
      // Tilt-shift: a golden-angle disc whose radius grows away from the focus line.
      let n = max(u32(round(a.y)), 1u);
      if (n == 1u || a.z < 0.5) { return src; }
      let c = filter_centre();
      let normal = vec2<f32>(-sin(a.w), cos(a.w));
      let distance = abs((f32(y) - c.y) * normal.y + (f32(x) - c.x) * normal.x);
      let half_width = max(params.params_b.z, 0.0) / 2.0;
      let transition = max(params.params_b.w, 0.001);
      let u = clamp((distance - half_width) / transition, 0.0, 1.0);
      let local_radius = u * u * (3.0 - 2.0 * u) * a.z;
      if (!(local_radius >= 0.5)) { return src; }
      var acc = vec3<f32>(0.0);
      for (var k = 0u; k < n; k = k + 1u) {
        let angle = 2.3999631 * f32(k);
        let r = sqrt((f32(k) + 0.5) / f32(n)) * local_radius;
        acc = acc + bilinear(f32(x) + cos(angle) * r, f32(y) + sin(angle) * r).rgb;
      }
      return sampled_mean(acc, n, src);
    }
    default: {
      // Modes without a branch: every weight 0, so the colour is black.
      return vec4<f32>(0.0, 0.0, 0.0, src.a);
    }
  }
}

// Kernel 37, data mask: a=(cell px, angle, pattern 0 blocks / 1 dots / 2 stripes / 3
// diamonds, source 0 luma x alpha / 1 alpha); b=(power, rounding, smoothness, mix);
// c=(offset x cells, offset y cells, invert, colour 0 ink / 1 the cell sample); d=ink RGB;
// e=paper RGB; f=(background 0 source / 1 paper, -, -, -). Each cell of a rotated grid
// draws one shape sized by the tone of the pixel under its centre.
fn rotate_by(v: vec2<f32>, angle: f32) -> vec2<f32> {
  let c = cos(angle);
  let s = sin(angle);
  return vec2<f32>(v.x * c - v.y * s, v.x * s + v.y * c);
}

fn data_mask(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let cell = max(a.x, 2.0);
  let aa = max(clamp(b.z, 0.0, 0.5), 1.0 / cell);
  let offset = c.xy * cell;
  let grid_pos = rotate_by(vec2<f32>(f32(x), f32(y)) + 0.5, -a.y) + offset;
  let cell_index = floor(grid_pos / cell);
  let q = (grid_pos / cell - cell_index) * 2.0 - 1.0;
  let centre = rotate_by((cell_index + 0.5) * cell - offset, a.y);
  let cell_pixel = fetch_pixel(i32(floor(centre.x)), i32(floor(centre.y)));
  var tone = cell_pixel.a / 255.0;
  if (a.w == 0.0) {
    tone = tone * (0.2126 * cell_pixel.r + 0.7152 * cell_pixel.g + 0.0722 * cell_pixel.b) / 255.0;
  }
  if (c.z >= 0.5) { tone = 1.0 - tone; }
  let amount = pow(clamp(tone, 0.0, 1.0), max(b.x, 0.05));
  var distance = 0.0;  // signed: negative inside the shape
  switch (u32(a.z)) {
    case 1u: {
      distance = length(q) - mix(0.035, 0.9, sqrt(amount));
    }
    case 2u: {
      distance = abs(q.y) - mix(0.02, 0.94, amount);
    }
    case 3u: {
      distance = abs(q.x) + abs(q.y) - mix(0.08, 1.55, sqrt(amount));
    }
    default: {
      let half_extent = mix(0.035, 0.94, amount);
      let corner = clamp(b.y, 0.0, 1.0) * half_extent * 0.55;
      let d = abs(q) - vec2<f32>(half_extent - corner);
      distance = length(max(d, vec2<f32>(0.0))) + min(max(d.x, d.y), 0.0) - corner;
    }
  }
  let coverage = 1.0 - smoothstep(-aa, aa, distance);
  let foreground = select(params.params_d.rgb, cell_pixel.rgb, c.w >= 0.5);
  let background = select(src.rgb, params.params_e.rgb, params.params_f.x >= 0.5);
  let drawn = mix(background, foreground, coverage);
  return vec4<f32>(mix(src.rgb, drawn, clamp(b.w, 0.0, 1.0)), src.a);  // packing clamps
}

// Kernel 47, 16-bit grid: a=(cell width px, cell height px, edge thickness as a cell
// fraction, quantisation 0 none / 1 levels / 2 RGB565); b=(levels, mix, antialias flag,
// relief); c=edge RGB 0..255; d=(light x, light y, -, -). Every pixel of a cell shows the
// cell's centre pixel, quantised, under edge lines drawn on the cell sides.
fn quantise_levels(v: f32, levels: f32) -> f32 {
  let steps = levels - 1.0;
  return round(v / 255.0 * steps) / steps * 255.0;  // round() breaks ties to even
}

fn sixteen_bit_grid(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let cell_size = vec2<f32>(max(a.x, 1.0), max(a.y, 1.0));
  let thickness = clamp(a.z, 0.0, 0.45);
  let pos = (vec2<f32>(f32(x), f32(y)) + 0.5) / cell_size;
  let cell = floor(pos);
  let local = pos - cell;  // 0..1 across the cell
  let centre = floor((cell + 0.5) * cell_size);
  var colour = fetch_pixel(i32(centre.x), i32(centre.y)).rgb;
  if (a.w == 1.0) {
    let levels = clamp(round(b.x), 2.0, 64.0);
    colour = vec3<f32>(quantise_levels(colour.r, levels), quantise_levels(colour.g, levels),
                       quantise_levels(colour.b, levels));
  } else if (a.w == 2.0) {
    colour = vec3<f32>(quantise_levels(colour.r, 32.0), quantise_levels(colour.g, 64.0),
                       quantise_levels(colour.b, 32.0));
  }
  let side = min(min(local.x, 1.0 - local.x), min(local.y, 1.0 - local.y));
  var edge_mask = select(0.0, 1.0, side <= thickness);
  if (b.z != 0.0) {
    let width = max(1.0 / cell_size.x, 1.0 / cell_size.y);
    edge_mask = 1.0 - smoothstep(thickness, thickness + width, side);
  }
  let relief = max(b.w, 0.0);
  if (relief > 0.0) {
    let uv = local * 2.0 - 1.0;
    let ramp = smoothstep(vec2<f32>(1.0 - max(2.0 * thickness, 0.08)), vec2<f32>(1.0), abs(uv));
    let slope = sign(uv) * ramp * relief;
    let normal = normalize(vec3<f32>(-slope.x, -slope.y, 1.0));
    let light = normalize(vec3<f32>(params.params_d.x, params.params_d.y, 0.72));
    let lambert = 0.58 + 0.42 * max(dot(normal, light), 0.0);
    let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
    let specular = pow(max(dot(normal, half_vector), 0.0), 36.0) * relief * 0.45 * 255.0;
    colour = colour * lambert + vec3<f32>(specular);
  }
  let edge_colour = params.params_c.rgb * mix(0.72, 1.05, 1.0 - edge_mask * relief);
  let grid = mix(colour, edge_colour, edge_mask);
  return vec4<f32>(mix(src.rgb, grid, clamp(b.y, 0.0, 1.0)), src.a);  // packing clamps
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = in_pixels[index];
  let src = unpack_rgba(word);
  switch (params.kernel_id) {
    case KERNEL_GREYSCALE: {
      let v = bt709_luma_byte(src.rgb);
      out_pixels[index] = pack_rgba(vec4<f32>(v, v, v, src.a));
    }
    case KERNEL_FILM_GRAIN: {
      out_pixels[index] = pack_rgba(film_grain(id.x, id.y, src));
    }
    case KERNEL_LUMA_KEY: {
      out_pixels[index] = pack_rgba(luma_key(src));
    }
    case KERNEL_NOISE: {
      out_pixels[index] = pack_rgba(noise_kernel(id.x, id.y, src));
    }
    case KERNEL_COLOR_KEY: {
      out_pixels[index] = pack_rgba(color_key(src));
    }
    case KERNEL_FILTER: {
      out_pixels[index] = pack_rgba(filter_kernel(id.x, id.y, src));
    }
    case KERNEL_TELETEXT: {
      out_pixels[index] = pack_rgba(teletext(id.x, id.y, src));
    }
    case KERNEL_SPECTRAL_BARCODE: {
      out_pixels[index] = pack_rgba(spectral_barcode(id.x, id.y, src));
    }
    case KERNEL_SPOT_LIGHT: {
      out_pixels[index] = pack_rgba(spot_light(id.x, id.y, src));
    }
    case KERNEL_LIGHT_ELEVATION: {
      out_pixels[index] = pack_rgba(light_elevation(id.x, id.y, src));
    }
    case KERNEL_DATA_MASK: {
      out_pixels[index] = pack_rgba(data_mask(id.x, id.y, src));
    }
    case KERNEL_SIXTEEN_BIT_GRID: {
      out_pixels[index] = pack_rgba(sixteen_bit_grid(id.x, id.y, src));
    }
    default: {
      out_pixels[index] = word;
    }
  }
}

// The surface-material entry point: each workgroup fills its 22 x 22 tile (16 x 16 plus a
// 3-pixel halo) before any invocation outside the frame returns. The material kernels that
// read the tile are not part of this program yet, so their pixels pass through.
var<workgroup> material_tile: array<vec4<f32>, 484>;
var<workgroup> material_tile_caustic: array<f32, 484>;

@compute @workgroup_size(16, 16, 1)
fn material_main(@builtin(global_invocation_id) id: vec3<u32>,
                 @builtin(local_invocation_index) lane: u32) {
  for (var i = lane; i < 484u; i = i + 256u) {
    material_tile[i] = vec4<f32>(0.0);
    material_tile_caustic[i] = 0.0;
  }
  workgroupBarrier();
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  out_pixels[index] = in_pixels[index];
}
