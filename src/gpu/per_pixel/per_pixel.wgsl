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
const KERNEL_SHATTER: u32 = 12u;
const KERNEL_GLASS_TILES: u32 = 13u;
const KERNEL_CELLS_DISPLACEMENT: u32 = 14u;
const KERNEL_CRYSTAL_FACETS: u32 = 40u;
const KERNEL_REEDED_GLASS: u32 = 15u;
const KERNEL_BROKEN_GLASS: u32 = 44u;
const SALT_MAGNITUDE: u32 = 0xAD90777Du;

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
  let edge = smoothstep(threshold, min(threshold + 0.18, 1.0), magnitude);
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

// --- Cell tessellations (shatter) -----------------------------------------------------------

const SALT_JITTER_X: u32 = 0x9E3779B9u;
const SALT_JITTER_Y: u32 = 0xA341316Cu;
const SALT_ROTATION: u32 = 0xC8013EA4u;

fn tess_hash(x: i32, y: i32, seed: u32) -> u32 {
  var h = (bitcast<u32>(x) * 73856093u) ^ (bitcast<u32>(y) * 19349663u) ^ (seed * 83492791u);
  h = h ^ (h >> 13u);
  h = h * 1274126177u;
  h = h ^ (h >> 16u);
  return h;
}

fn tess_hash01(x: i32, y: i32, seed: u32) -> f32 {
  return f32(tess_hash(x, y, seed)) / 4294967295.0;
}

fn tess_cell_signed(cell: vec2<i32>, seed: u32, salt: u32, scale: f32) -> f32 {
  return (tess_hash01(cell.x, cell.y, seed ^ salt) - 0.5) * 2.0 * scale;
}

struct VoronoiHit {
  cell: vec2<i32>,
  cell2: vec2<i32>,
  centre: vec2<f32>,
  f1: f32,
  f2: f32,
};

fn tess_voronoi_nearest(p: vec2<f32>, seed: u32, jitter: f32, size: f32) -> VoronoiHit {
  let base = vec2<i32>(floor(p / size));
  var hit: VoronoiHit;
  var d1 = 3.4e38;
  var d2 = 3.4e38;
  for (var dy = -1; dy <= 1; dy = dy + 1) {
    for (var dx = -1; dx <= 1; dx = dx + 1) {
      let c = base + vec2<i32>(dx, dy);
      let f = (vec2<f32>(c) + vec2<f32>(0.5) +
               (vec2<f32>(tess_hash01(c.x, c.y, seed ^ SALT_JITTER_X),
                          tess_hash01(c.x, c.y, seed ^ SALT_JITTER_Y)) - vec2<f32>(0.5)) * jitter) * size;
      let e = p - f;
      let d = e.x * e.x + e.y * e.y;
      if (d < d1) {
        d2 = d1;
        hit.cell2 = hit.cell;
        d1 = d;
        hit.cell = c;
        hit.centre = f;
      } else if (d < d2) {
        d2 = d;
        hit.cell2 = c;
      }
    }
  }
  hit.f1 = sqrt(d1);
  hit.f2 = sqrt(d2);
  return hit;
}

// Bilinear with the frame's edge clamped; coverage-weighted unless all four alphas agree.
fn tess_sample_bilinear(sx: f32, sy: f32) -> vec4<f32> {
  let x0 = floor(sx);
  let y0 = floor(sy);
  let tx = sx - x0;
  let ty = sy - y0;
  let ix = i32(x0);
  let iy = i32(y0);
  let t0 = fetch_pixel(ix, iy);
  let t1 = fetch_pixel(ix + 1, iy);
  let t2 = fetch_pixel(ix, iy + 1);
  let t3 = fetch_pixel(ix + 1, iy + 1);
  let w0 = (1.0 - tx) * (1.0 - ty);
  let w1 = tx * (1.0 - ty);
  let w2 = (1.0 - tx) * ty;
  let w3 = tx * ty;
  if (t0.a == t1.a && t0.a == t2.a && t0.a == t3.a && t0.a > 0.0) {
    let rgb = t0.rgb * w0 + t1.rgb * w1 + t2.rgb * w2 + t3.rgb * w3;
    return vec4<f32>(rgb, t0.a);
  }
  let k = vec4<f32>(w0 * t0.a, w1 * t1.a, w2 * t2.a, w3 * t3.a);
  let total = k.x + k.y + k.z + k.w;
  if (total <= 1e-6) { return vec4<f32>(0.0); }
  let rgb = t0.rgb * k.x + t1.rgb * k.y + t2.rgb * k.z + t3.rgb * k.w;
  return vec4<f32>(rgb / total, total);
}

fn tess_blend(p: vec4<f32>, c: vec4<f32>, strength: f32) -> vec4<f32> {
  let t = clamp(strength, 0.0, 1.0);
  let kp = p.a * (1.0 - t);
  let kc = c.a * t;
  let a = kp + kc;
  if (a <= 1e-6) { return vec4<f32>(0.0); }
  return vec4<f32>((p.rgb * kp + c.rgb * kc) / a, a);
}

fn shatter(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(b.w);
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let v = tess_voronoi_nearest(p, seed, a.y, a.x);
  let theta = tess_cell_signed(v.cell, seed, SALT_ROTATION, a.w);
  let offset = vec2<f32>(tess_cell_signed(v.cell, seed, SALT_JITTER_X, a.z),
                         tess_cell_signed(v.cell, seed, SALT_JITTER_Y, a.z));
  let l = p - v.centre - offset;
  let c = cos(theta);
  let s = sin(theta);
  let source = vec2<f32>(c * l.x + s * l.y, -s * l.x + c * l.y) + v.centre;
  var out = tess_sample_bilinear(source.x - 0.5, source.y - 0.5);
  let edge = (v.f2 - v.f1) / 2.0;
  if (b.y > 0.0 && b.z > 0.0 && edge < b.y + b.x) {
    out = tess_blend(out, params.params_e, clamp((b.y + b.x - edge) / b.y, 0.0, 1.0) * b.z);
  }
  if (b.x > 0.0) {
    out = tess_blend(out, params.params_d, 1.0 - smoothstep(max(b.x - 0.5, 0.0), b.x + 0.5, edge));
  }
  return out;
}

// Glass tiles: the shatter transform per grid tile, a gap band of the gap colour and a lit
// bevel whose slope points out of the tile toward its nearer sides.
fn glass_tiles(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(b.w);
  let tile = a.xy;
  let gap = b.x;
  let bevel = b.y;
  let strength = b.z;
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let q = p - c.xy;
  let cell = vec2<i32>(floor(q / tile));
  let uv = q - vec2<f32>(cell) * tile;
  let centre = (vec2<f32>(cell) + vec2<f32>(0.5)) * tile + c.xy;
  let theta = tess_cell_signed(cell, seed, SALT_ROTATION, a.w);
  let l = p - centre - vec2<f32>(tess_cell_signed(cell, seed, SALT_JITTER_X, a.z),
                                  tess_cell_signed(cell, seed, SALT_JITTER_Y, a.z));
  let co = cos(theta);
  let si = sin(theta);
  let s = vec2<f32>(co * l.x + si * l.y, -si * l.x + co * l.y) + centre - vec2<f32>(0.5);
  let edge = min(uv, tile - uv);
  if (gap > 0.0 && min(edge.x, edge.y) < gap) { return params.params_d; }
  var out = tess_sample_bilinear(s.x, s.y);
  if (bevel > 0.0 && strength > 0.0) {
    let r = smoothstep(vec2<f32>(0.0), vec2<f32>(1.0),
                       clamp((vec2<f32>(bevel + gap) - edge) / bevel, vec2<f32>(0.0), vec2<f32>(1.0)));
    let t = max(r.x, r.y);
    if (t > 0.0) {
      let slope = select(r, -r, uv < tile * 0.5) * strength;
      let n = normalize(vec3<f32>(-2.4 * slope, 1.0));
      if (params.params_f.x > 0.0) {
        let shift = params.params_f.x * t * strength * max(bevel, 0.05 * min(tile.x, tile.y));
        out.r = tess_sample_bilinear(s.x + n.x * shift, s.y + n.y * shift).r;
        out.b = tess_sample_bilinear(s.x - n.x * shift, s.y - n.y * shift).b;
      }
      let light = normalize(vec3<f32>(cos(c.z), -sin(c.z), 0.72));
      let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
      let diffuse = max(dot(n, light), 0.0);
      let shade = 0.76 + diffuse * (0.30 + 0.18 * strength);
      let shadow = (1.0 - diffuse) * t * strength * 30.0;
      let highlight = pow(max(dot(n, half_vector), 0.0), 42.0) * c.w * strength * t * 255.0;
      let k = t * strength * 0.20 * params.params_e.w / 255.0;
      let lit = clamp(out.rgb * shade - vec3<f32>(shadow) + vec3<f32>(highlight), vec3<f32>(0.0),
                      vec3<f32>(255.0));
      out = vec4<f32>(lit + (params.params_e.rgb - lit) * k, out.a);
    }
  }
  return out;
}

fn tess_feature_point(c: vec2<i32>, seed: u32, jitter: f32, size: f32) -> vec2<f32> {
  return (vec2<f32>(c) + vec2<f32>(0.5) +
          (vec2<f32>(tess_hash01(c.x, c.y, seed ^ SALT_JITTER_X),
                     tess_hash01(c.x, c.y, seed ^ SALT_JITTER_Y)) - vec2<f32>(0.5)) * jitter) * size;
}

// The offset of one cell: hashed (mode 0), or along the line from the frame's centre to its
// feature point, outward (1) or inward (2).
fn cells_offset(c: vec2<i32>, feature: vec2<f32>, seed: u32) -> vec2<f32> {
  let amount = params.params_a.z;
  let mode = lane_u32(params.params_a.w);
  if (mode == 0u) {
    return vec2<f32>(tess_cell_signed(c, seed, SALT_JITTER_X, amount),
                     tess_cell_signed(c, seed, SALT_JITTER_Y, amount));
  }
  let d = feature - params.params_b.yz;
  let len = sqrt(d.x * d.x + d.y * d.y);
  if (!(len > 0.0)) { return vec2<f32>(0.0); }
  var k = amount / len;
  if (mode == 2u) { k = -amount / len; }
  return d * k;
}

fn cells_displacement(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let seed = bitcast<u32>(b.w);
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let v = tess_voronoi_nearest(p, seed, a.y, a.x);
  var o = cells_offset(v.cell, v.centre, seed);
  if (b.x > 0.0) {
    let o2 = cells_offset(v.cell2, tess_feature_point(v.cell2, seed, a.y, a.x), seed);
    let w = clamp((v.f2 - v.f1) / 2.0 / b.x, 0.0, 1.0);
    o = o * w + o2 * (1.0 - w);
  }
  return tess_sample_bilinear(p.x + o.x, p.y + o.y);
}

fn facet_sample(p: vec2<f32>) -> vec4<f32> {
  return clamp(floor(tess_sample_bilinear(p.x - 0.5, p.y - 0.5) + vec4<f32>(0.5)), vec4<f32>(0.0),
               vec4<f32>(255.0));
}

// Crystal facets: each Voronoi facet tilted by a hashed normal that refracts and lights it;
// bevels along the facet edges push the refraction outward and catch a glint.
fn crystal_facets(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let seed = bitcast<u32>(c.z);
  let size = max(a.x, 2.0);
  let jitter = clamp(a.y, 0.0, 1.0);
  let light = normalize(vec3<f32>(cos(b.z), sin(b.z), 0.72));
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let v = tess_voronoi_nearest(p, seed, jitter, size);
  let turn = 6.2831855 * tess_hash01(v.cell.x, v.cell.y, seed ^ SALT_ROTATION);
  let m = (0.35 + 0.75 * tess_hash01(v.cell.x, v.cell.y, seed ^ SALT_MAGNITUDE)) * b.y;
  let tilt = vec2<f32>(cos(turn), sin(turn)) * m;
  let n = normalize(vec3<f32>(tilt, 1.0));
  let diffuse = max(dot(n, light), 0.0);
  let shade = clamp(c.x + diffuse * (1.0 - c.x) * 1.18, 0.45, 1.42);
  let shine = pow(max(dot(n, half_vector), 0.0), 54.0) * b.w * (0.25 + b.y);
  var e = vec2<f32>(0.0);
  var edge_alpha = 0.0;
  var glint = 0.0;
  if (a.w > 0.001) {
    let d2 = tess_feature_point(v.cell2, seed, jitter, size) - v.centre;
    let len = sqrt(d2.x * d2.x + d2.y * d2.y);
    if (len > 0.0) { e = d2 / len; }
    let d = (v.f2 - v.f1) / 2.0;
    let t = clamp(d / a.w, 0.0, 1.0);
    edge_alpha = 1.0 - t * t * (3.0 - 2.0 * t);
    let ridge = 1.0 - clamp(abs(d - 0.32 * a.w) / max(0.32 * a.w, 0.5), 0.0, 1.0);
    glint = ridge * ridge * max(e.x * cos(b.z) + e.y * sin(b.z), 0.0) * (0.45 + b.w);
  }
  let push = edge_alpha * a.z * 0.45;
  let sp = p + tilt * a.z + e * push;
  var s = facet_sample(sp);
  if (b.x > 0.0) {
    let dd = (tilt + e * edge_alpha) * b.x;
    s.r = facet_sample(sp + dd).r;
    s.b = facet_sample(sp - dd).b;
  }
  let keep = 1.0 - 0.16 * edge_alpha;
  let rgb = (s.rgb * shade + vec3<f32>(shine * 255.0)) * keep + vec3<f32>(255.0 * glint * c.y);
  return vec4<f32>(rgb, s.a);
}

// Bilinear with the point clamped to the frame; plain when all four alphas agree and are above
// 0, else alpha-weighted (transparent black without coverage).
fn glass_sample_bilinear(sx: f32, sy: f32) -> vec4<f32> {
  let fx = clamp(sx, 0.0, f32(params.width - 1u));
  let fy = clamp(sy, 0.0, f32(params.height - 1u));
  let x0 = floor(fx);
  let y0 = floor(fy);
  let tx = fx - x0;
  let ty = fy - y0;
  let ix = i32(x0);
  let iy = i32(y0);
  let t0 = fetch_pixel(ix, iy);
  let t1 = fetch_pixel(ix + 1, iy);
  let t2 = fetch_pixel(ix, iy + 1);
  let t3 = fetch_pixel(ix + 1, iy + 1);
  let w = vec4<f32>((1.0 - tx) * (1.0 - ty), tx * (1.0 - ty), (1.0 - tx) * ty, tx * ty);
  if (t0.a == t1.a && t0.a == t2.a && t0.a == t3.a && t0.a > 0.0) {
    return vec4<f32>(t0.rgb * w.x + t1.rgb * w.y + t2.rgb * w.z + t3.rgb * w.w, t0.a);
  }
  let k = w * vec4<f32>(t0.a, t1.a, t2.a, t3.a) / 255.0;
  let total = k.x + k.y + k.z + k.w;
  if (total <= 0.0001) { return vec4<f32>(0.0); }
  let rgb = t0.rgb * k.x + t1.rgb * k.y + t2.rgb * k.z + t3.rgb * k.w;
  return vec4<f32>(rgb / total, total * 255.0);
}

fn reed_profile(f: f32, profile: u32) -> f32 {
  if (profile == 1u) { return sin(6.2831855 * f); }
  if (profile == 2u) { return 2.0 * f; }
  return clamp(f / sqrt(max(0.25 - f * f, 0.02)), -1.0, 1.0);
}

fn reed_cylinder_slope(f: f32, sharpness: f32) -> f32 {
  let q = clamp(2.0 * f, -0.975, 0.975);
  return clamp(q / max(sqrt(1.0 - q * q), mix(0.26, 0.07, sharpness)), -3.0, 3.0);
}

fn reed_slope(f: f32, profile: u32, sharpness: f32) -> f32 {
  if (profile == 1u) { return sin(6.2831855 * f) * (0.95 + 0.45 * sharpness); }
  if (profile == 2u) { return 0.95 + 0.55 * sharpness; }
  return reed_cylinder_slope(f, sharpness);
}

// Reeded glass: strips across the angle displace the image by their profile (red and blue
// further and less far with dispersion) and light their ridged surface.
fn reeded_glass(x: u32, y: u32) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let profile = lane_u32(a.w);
  let mode = lane_u32(c.y);
  let sharpness = c.w;
  let depth = b.y;
  let along_dir = vec2<f32>(cos(a.y), sin(a.y));
  let across_dir = vec2<f32>(-sin(a.y), cos(a.y));
  let p = vec2<f32>(f32(x), f32(y));
  let width = max(a.z, 1.0);
  let f = fract(dot(p, across_dir) / width) - 0.5;
  let shift = reed_profile(f, profile) * a.x;
  var out = glass_sample_bilinear(p.x + across_dir.x * shift, p.y + across_dir.y * shift);
  if (b.x > 0.0 && a.x != 0.0) {
    let red = p + across_dir * shift * (1.0 + b.x);
    let blue = p + across_dir * shift * (1.0 - b.x);
    out.r = glass_sample_bilinear(red.x, red.y).r;
    out.b = glass_sample_bilinear(blue.x, blue.y).b;
  }
  if (depth > 0.001) {
    let fa = fract(dot(p, along_dir) / width) - 0.5;
    var slope = vec2<f32>(reed_slope(f, profile, sharpness) * 0.85, 0.0);
    if (mode == 1u) { slope = vec2<f32>(reed_cylinder_slope(f, 0.35 + 0.65 * sharpness) * 1.2, 0.0); }
    if (mode == 2u) { slope = vec2<f32>(reed_profile(f, profile), 0.72 * reed_profile(fa, profile)); }
    slope = slope * depth * mix(1.65, 3.05, sharpness);
    let n = normalize(vec3<f32>(-(across_dir * slope.x + along_dir * slope.y), 1.0));
    let light = normalize(vec3<f32>(b.z, b.w, mix(0.9, 0.56, depth)));
    let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
    let diffuse = max(dot(n, light), 0.0);
    let shade = c.z + diffuse * (1.0 - c.z) * (0.82 + 0.18 * depth);
    let specular = pow(max(dot(n, half_vector), 0.0), mix(22.0, 96.0, sharpness)) * c.x * depth *
                   mix(54.0, 140.0, sharpness);
    var ridge = smoothstep(0.36, 0.5, abs(f));
    if (mode == 1u) { ridge = 1.0 - smoothstep(0.04, 0.32, abs(f)); }
    if (mode == 2u) { ridge = max(ridge, 0.65 * smoothstep(0.36, 0.5, abs(fa))); }
    let glint = ridge * c.x * depth * mix(8.0, 24.0, sharpness);
    let seam = smoothstep(0.43, 0.5, abs(f)) * depth * mix(0.05, 0.17, sharpness);
    out = vec4<f32>(clamp(out.rgb * shade * (1.0 - seam) + vec3<f32>(specular + glint),
                          vec3<f32>(0.0), vec3<f32>(255.0)), out.a);
  }
  return out;
}

// Gradient noise on the integer lattice: the corner gradient by hash & 3, quintic fade.
fn td_perlin2(px: f32, py: f32, seed: u32) -> f32 {
  let ix = i32(floor(px));
  let iy = i32(floor(py));
  let fx = px - floor(px);
  let fy = py - floor(py);
  var corners = array<f32, 4>(0.0, 0.0, 0.0, 0.0);
  for (var k = 0; k < 4; k = k + 1) {
    let cx = k & 1;
    let cy = k >> 1;
    let dx = fx - f32(cx);
    let dy = fy - f32(cy);
    let g = tess_hash(ix + cx, iy + cy, seed) & 3u;
    var v = dx + dy;
    if (g == 1u) { v = -dx + dy; }
    if (g == 2u) { v = dx - dy; }
    if (g == 3u) { v = -dx - dy; }
    corners[k] = v;
  }
  let ux = fx * fx * fx * (fx * (fx * 6.0 - 15.0) + 10.0);
  let uy = fy * fy * fy * (fy * (fy * 6.0 - 15.0) + 10.0);
  let n = mix(mix(corners[0], corners[1], ux), mix(corners[2], corners[3], ux), uy);
  return clamp(n * 1.4142135, -1.0, 1.0);
}

struct CrackHit {
  distance: f32,
  normal: vec2<f32>,
  strength: f32,
};

// One crack line from `root` along `angle`: the nearest wins (the earlier on ties).
fn broken_glass_line(p: vec2<f32>, root: vec2<f32>, angle: f32, len: f32, jaggedness: f32,
                     phase: f32, line_strength: f32, best: ptr<function, CrackHit>) {
  let dir = vec2<f32>(cos(angle), sin(angle));
  let perp = vec2<f32>(-dir.y, dir.x);
  let d = p - root;
  let along = dot(d, dir);
  if (!(along > 0.0 && along < len)) { return; }
  let t = along / len;
  let fade = smoothstep(0.0, 0.035, t) * (1.0 - smoothstep(0.82, 1.0, t));
  let wander = (sin(11.7 * t + phase) + 0.52 * sin(27.1 * t + 1.73 * phase) +
                0.16 * sin(67.0 * t + 0.31 * phase)) * jaggedness * fade * (0.34 + 0.42 * t);
  let side = dot(d, perp);
  let dist = abs(side - wander);
  if (dist < (*best).distance) {
    (*best).distance = dist;
    (*best).normal = perp * select(-1.0, 1.0, side >= wander);
    (*best).strength = (0.26 + 0.74 * fade) * line_strength;
  }
}

// Broken glass: radial cracks with forks from the impact, a radially warped Voronoi field of
// plates that shift, turn and catch light, and cracks drawn with gap, highlight, shadow, rim
// light and caustic line.
fn broken_glass(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let c = params.params_c;
  let d = params.params_d;
  let h = params.params_h;
  let seed = bitcast<u32>(b.w);
  let moves = d.x > 0.001 || abs(d.y) > 0.001 || d.z > 0.001 || c.w > 0.001;
  let lines = max(c.x, c.y) > 0.001 && (params.params_f.w > 0.001 || params.params_e.w > 0.001);
  if (!moves && !lines) { return src; }
  let p = vec2<f32>(f32(x) + 0.5, f32(y) + 0.5);
  let impact = a.xy;
  let tau = 6.2831855;
  var hit = CrackHit(3.4e38, vec2<f32>(1.0, 0.0), 0.0);

  // 1. Radial cracks and their forks.
  let count = u32(clamp(round(b.z), 0.0, 16.0));
  let radial_length = max(a.w, 1.0);
  for (var i = 0u; i < count; i = i + 1u) {
    let ii = i32(i);
    let sector = tau / f32(count);
    let jitter = tess_hash01(ii, 23, seed ^ 0x6b8b4567u) - 0.5;
    let phase = tau * tess_hash01(ii, 41, seed ^ 0x327b23c6u);
    let len = radial_length * (0.72 + 0.38 * tess_hash01(ii, 59, seed ^ 0xb5297a4du));
    let angle = f32(i) * sector + jitter * sector * 0.58 + 0.035 * phase;
    broken_glass_line(p, impact, angle, len, h.x, phase, 1.0, &hit);
    let dir = vec2<f32>(cos(angle), sin(angle));
    for (var j = 0u; j < 2u; j = j + 1u) {
      let salt = i32(17u * i + 61u * j);
      let fj = f32(j);
      let turn = select(-1.0, 1.0, tess_hash01(salt, 83, seed ^ 0x9e3779b9u) > 0.5);
      let fork_angle = angle + turn * (0.32 + 0.48 * tess_hash01(salt, 97, seed ^ 0xa341316cu));
      let root = impact + dir * a.w * (0.14 + 0.18 * fj + 0.16 * tess_hash01(salt, 107, seed));
      let fork_len = a.w * (0.18 + 0.28 * tess_hash01(salt, 113, seed));
      broken_glass_line(p, root, fork_angle, fork_len, h.x * (0.42 + 0.12 * fj),
                        phase + 1.71 + 0.91 * fj, 0.58 - 0.12 * fj, &hit);
    }
  }

  // 2. Plates of the radially warped shard field.
  var out = src;
  let r = length(p - impact);
  if (a.z > 1.0 && params.params_i.y >= 3.0) {
    let cluster = a.z;
    let scale = max(0.025 * cluster, 1.0);
    let gamma = mix(1.0, 0.15, b.y);
    let gain = cluster * gamma / (scale * (pow(1.0 + cluster / scale, gamma) - 1.0));
    let warp = scale * gain / gamma * (pow(1.0 + r / scale, gamma) - 1.0);
    let slope = max(gain * pow(1.0 + r / scale, gamma - 1.0), 0.0001);
    var radial = vec2<f32>(1.0, 0.0);
    if (r > 0.000001) { radial = (p - impact) / r; }
    let q = impact + radial * warp;
    let plate_seed = seed ^ 0x72524f43u;
    let v = tess_voronoi_nearest(q, plate_seed, 0.92, max(b.x, 2.0));
    let border = (v.f2 - v.f1) / 2.0 / slope;
    if (border < hit.distance) {
      let across = tess_feature_point(v.cell2, plate_seed, 0.92, max(b.x, 2.0)) - v.centre;
      hit.distance = border;
      hit.normal = across / max(length(across), 0.000001);
      hit.strength = 1.0;
    }
    // The plate's centre back in screen space.
    let cq = v.centre - impact;
    let cr = length(cq);
    let rc = scale * (pow(cr * gamma / (scale * gain) + 1.0, 1.0 / gamma) - 1.0);
    var centre = impact;
    var outward = vec2<f32>(1.0, 0.0);
    if (cr > 0.000001) {
      outward = cq / cr;
      centre = impact + outward * rc;
    }
    let h0 = tess_hash01(v.cell.x, v.cell.y, plate_seed ^ 0x1f123bb5u);
    let h1 = tess_hash01(v.cell.x, v.cell.y, plate_seed ^ 0x6d2b79f5u);
    let h2 = tess_hash01(v.cell.x, v.cell.y, plate_seed ^ 0x94d049bbu);
    let stress = 1.0 - smoothstep(0.0, cluster, rc);
    let turn = (h0 - 0.5) * 0.55;
    let dir = vec2<f32>(outward.x * cos(turn) - outward.y * sin(turn),
                        outward.x * sin(turn) + outward.y * cos(turn));
    let shift = ((h1 - 0.5) * 2.0 * d.x + stress * d.x * 0.62) * (0.5 + 0.5 * stress);
    let spin = ((h2 - 0.5) * 2.0 + stress * (h0 - 0.5) * 0.22) * d.y * (0.5 + 0.5 * stress);
    let l = p - centre - dir * shift;
    let co = cos(spin);
    let si = sin(spin);
    let source = vec2<f32>(co * l.x + si * l.y, -si * l.x + co * l.y) + centre;
    let bend = dir * (0.038 * b.x + 0.34 * c.w + 0.95 + 2.2 * stress) * d.z;
    let s = source + bend - vec2<f32>(0.5);
    out = glass_sample_bilinear(s.x, s.y);
    let spread = (0.024 * b.x + 0.18 * c.w + 0.7 * stress) * d.z * d.w;
    if (spread > 0.0) {
      out.r = glass_sample_bilinear(s.x + dir.x * spread, s.y + dir.y * spread).r;
      out.b = glass_sample_bilinear(s.x - dir.x * spread, s.y - dir.y * spread).b;
    }
    if (d.z > 0.0) {
      let n = normalize(vec3<f32>(-dir * d.z * (0.35 + 0.65 * h2), 1.0));
      let light = normalize(vec3<f32>(cos(h.w), sin(h.w), 0.72));
      let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
      let diffuse = max(dot(n, light), 0.0);
      let shade = mix(1.0, clamp(0.58 + 1.46 * diffuse * 0.42, 0.48, 1.36), d.z);
      let shine = pow(max(dot(n, half_vector), 0.0), 26.0 + 34.0 * h2) * d.w * d.z * 160.0;
      var rgb = out.rgb * shade * mix(vec3<f32>(1.0), vec3<f32>(0.94, 0.985, 1.045), d.z) +
                vec3<f32>(shine);
      rgb = mix(rgb, vec3<f32>(230.0, 246.0, 255.0), 0.32 * stress * d.z);
      out = vec4<f32>(rgb, out.a);
    }
  }

  // 3. Thickness, thinner away from the impact, varied along the cracks.
  var thickness = max(c.y + (c.x - c.y) * exp(-r / max(params.params_i.x, 1.0)), 0.1);
  let n = td_perlin2(p.x * h.z, p.y * h.z, seed);
  thickness = max(thickness * (1.0 + 0.62 * n * h.y), 0.15);

  // 4. The crack itself.
  let dist = hit.distance;
  let strength = hit.strength;
  let gap = c.w;
  let gap_mode = lane_u32(params.params_g.w);
  if (gap_mode > 0u) {
    let gap_alpha = (1.0 - smoothstep(gap - 0.5, gap + 0.5, dist)) * strength;
    if (gap_mode == 1u) { out.a = out.a * (1.0 - gap_alpha); }
    if (gap_mode == 2u) { out = vec4<f32>(mix(out.rgb, params.params_g.rgb, gap_alpha), out.a); }
    if (gap_mode == 3u) { out = vec4<f32>(mix(out.rgb, params.params_f.rgb, gap_alpha), out.a); }
  }
  let half_width = thickness * 0.5;
  let shadow_width = half_width + c.z;
  let shadow_band = 1.0 - smoothstep(shadow_width - 0.5, shadow_width + 0.5, dist);
  let core_band = 1.0 - smoothstep(half_width - 0.5, half_width + 0.5, dist);
  let shadow = min(shadow_band * strength * params.params_f.w, 0.82);
  var rgb = mix(out.rgb, params.params_f.rgb, shadow);
  let highlight = min(core_band * strength * params.params_e.w, 0.92);
  rgb = mix(rgb, params.params_e.rgb, highlight);
  let lit = max(dot(hit.normal, vec2<f32>(cos(h.w), sin(h.w))), 0.0) * shadow_band * strength;
  rgb = rgb + vec3<f32>(190.0, 185.0, 225.0) * pow(lit, 1.7) * d.w * d.z;
  let caustic = (1.0 - smoothstep(0.0, 1.0, abs(dist - shadow_width))) * strength * d.z * d.w;
  rgb = rgb + vec3<f32>(68.0, 82.0, 112.0) * caustic;
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(255.0)), out.a);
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
    case KERNEL_GLASS_TILES: {
      out_pixels[index] = pack_rgba(glass_tiles(id.x, id.y));
    }
    case KERNEL_CELLS_DISPLACEMENT: {
      out_pixels[index] = pack_rgba(cells_displacement(id.x, id.y));
    }
    case KERNEL_CRYSTAL_FACETS: {
      out_pixels[index] = pack_rgba(crystal_facets(id.x, id.y));
    }
    case KERNEL_REEDED_GLASS: {
      out_pixels[index] = pack_rgba(reeded_glass(id.x, id.y));
    }
    case KERNEL_BROKEN_GLASS: {
      out_pixels[index] = pack_rgba(broken_glass(id.x, id.y, src));
    }
    case KERNEL_SHATTER: {
      out_pixels[index] = pack_rgba(shatter(id.x, id.y));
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
