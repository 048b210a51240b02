// The per-pixel glitch kernels (bit crush 20, glitch blocks 21, channel swap 22, bit plane
// 23, chroma crush 24, posterize glitch 25, HSV desync 26, byte stride 27, broken scan 28,
// RGB shift 4) over the per-pixel program's parameter block, one invocation per pixel.
// Each computes what its CPU kernel computes, in the same single-precision steps: bit
// plane, posterize glitch, byte stride, broken scan, RGB shift and the integer paths of bit
// crush and glitch blocks give the same bytes; the YCbCr and HSV paths agree within one
// step. Mode lanes compare as floats; counts and seeds are read as u32(value + 0.5).
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba) and the
// "per-pixel-block" fragment (PerPixelParams and the three bindings).

fn lane_u32(v: f32) -> u32 {
  return u32(max(v + 0.5, 0.0));
}

fn fetch(x: i32, y: i32) -> vec4<f32> {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  return unpack_rgba(in_pixels[u32(cy) * params.width + u32(cx)]);
}

fn gb_hash(a: u32, b: u32, seed: u32) -> u32 {
  var h = a * 0x27d4eb2du + b * 0x9e3779b9u + seed * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn coin(h: u32, p: f32) -> bool {
  return p > f32(h & 0xffffu) / 65535.0;
}

fn signed16(h: u32) -> f32 {
  return f32(h & 0xffffu) / 65535.0 * 2.0 - 1.0;
}

fn signed32(h: u32) -> f32 {
  return f32(h) * 2.3283064e-10 * 2.0 - 1.0;
}

fn rh(v: f32) -> f32 {
  return floor(v + 0.5);
}

fn to_ycbcr(c: vec3<f32>) -> vec3<f32> {
  let y = 0.299 * c.x + 0.587 * c.y + 0.114 * c.z;
  let cb = 128.0 - 0.168736 * c.x - 0.331264 * c.y + 0.5 * c.z;
  let cr = 128.0 + 0.5 * c.x - 0.418688 * c.y - 0.081312 * c.z;
  return clamp(floor(vec3<f32>(y, cb, cr) + 0.5), vec3<f32>(0.0), vec3<f32>(255.0));
}

fn from_ycbcr(v: vec3<f32>) -> vec3<f32> {
  let cb = v.y - 128.0;
  let cr = v.z - 128.0;
  let r = v.x + 1.402 * cr;
  let g = v.x - 0.344136 * cb - 0.714136 * cr;
  let b = v.x + 1.772 * cb;
  return clamp(floor(vec3<f32>(r, g, b) + 0.5), vec3<f32>(0.0), vec3<f32>(255.0));
}

fn ordered_threshold(x: u32, y: u32) -> f32 {
  let u = x ^ y;
  let index = (((x >> 2u) & 1u) << 5u) | (((u >> 2u) & 1u) << 4u) | (((x >> 1u) & 1u) << 3u) |
              (((u >> 1u) & 1u) << 2u) | ((x & 1u) << 1u) | (u & 1u);
  return f32(index) / 64.0;
}

fn crush(value: f32, bits: u32, d: f32, round_mode: bool) -> f32 {
  if (!round_mode) {
    let shifted = clamp(value + d * 256.0 / f32(1u << bits), 0.0, 255.0);
    return f32(u32(shifted) & ((0xffu << (8u - bits)) & 0xffu));
  }
  let levels = f32((1u << bits) - 1u);
  let step = 255.0 / levels;
  let q = clamp(floor((value / 255.0 + d * step / 255.0) * levels + 0.5), 0.0, levels);
  return clamp(rh(q * step), 0.0, 255.0);
}

fn bit_crush(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let bits = vec3<u32>(clamp(lane_u32(a.x), 1u, 8u), clamp(lane_u32(a.y), 1u, 8u),
                       clamp(lane_u32(a.z), 1u, 8u));
  let round_mode = a.w > 0.5;
  let d = b.x * (ordered_threshold(x, y) - 0.5);
  var c: vec3<f32>;
  if (b.y > 0.5) {
    let ycc = to_ycbcr(src.rgb);
    c = from_ycbcr(vec3<f32>(crush(ycc.x, bits.y, d, round_mode), crush(ycc.y, bits.z, d, round_mode),
                             crush(ycc.z, bits.x, d, round_mode)));
  } else {
    c = vec3<f32>(crush(src.r, bits.x, d, round_mode), crush(src.g, bits.y, d, round_mode),
                  crush(src.b, bits.z, d, round_mode));
  }
  if (b.z > 0.0) {
    let h = gb_hash(x, y, lane_u32(b.w));
    if (b.z > f32(h) * 2.3283064e-10) {
      var v = vec3<u32>(c);
      let channel = (h >> 8u) % 3u;
      v[channel] = v[channel] ^ (1u << ((h >> 16u) & 7u));
      c = vec3<f32>(v);
    }
  }
  return vec4<f32>(c, src.a);
}

fn glitch_blocks(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let block = a.x;
  let run = max(i32(floor(1.0 + 8.0 * a.w)), 1);
  let amplitude = a.z * block * 4.0;
  let seed = lane_u32(params.params_b.y);
  let bx = i32(floor(f32(x) / block));
  let by = i32(floor(f32(y) / block));
  let kx = bx / run;
  let h = gb_hash(u32(kx), u32(by), seed);
  if (!coin(h, a.y)) {
    return src;
  }
  var mode = lane_u32(params.params_b.x);
  if (mode == 0u) {
    mode = h % 5u + 1u;
  }
  let dx = i32(signed32(gb_hash(u32(kx), u32(by), seed ^ 0x1111u)) * amplitude);
  let ix = i32(x);
  let iy = i32(y);
  var out = src;
  switch (mode) {
    case 1u: {
      let dy = i32(signed32(gb_hash(u32(kx), u32(by), seed ^ 0x2222u)) * amplitude * 0.3);
      out = vec4<f32>(fetch(ix + dx, iy + dy).rgb, src.a);
    }
    case 2u: {
      out = vec4<f32>(fetch(i32((f32(bx) + 0.5) * block), i32((f32(by) + 0.5) * block)).rgb, src.a);
    }
    case 3u: {
      let channel = (h >> 5u) % 3u;
      out[channel] = fetch(ix + dx, iy)[channel];
    }
    case 4u: {
      let s = i32(block);
      if ((h & 1u) == 1u) {
        out = vec4<f32>(fetch(ix, iy - s).rgb, src.a);
      } else {
        out = vec4<f32>(fetch(ix - s, iy).rgb, src.a);
      }
    }
    default: {
      let n = gb_hash(x, y, seed ^ 0x9999u);
      out = vec4<f32>(f32(n & 0xffu), f32((n >> 8u) & 0xffu), f32((n >> 16u) & 0xffu), src.a);
    }
  }
  return out;
}

fn channel_swap(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let band = max(a.z, 1.0);
  let orientation = lane_u32(a.w);
  var ra = 0;
  var rb = 0;
  if (orientation == 1u) {
    ra = i32(floor(f32(x) / band));
  } else if (orientation == 2u) {
    ra = i32(floor(f32(x) / band));
    rb = i32(floor(f32(y) / band));
  } else {
    ra = i32(floor(f32(y) / band));
  }
  let seed = lane_u32(b.z);
  let h = gb_hash(u32(ra), u32(rb), seed);
  if (!coin(h, a.x)) {
    return src;
  }
  let off = i32(signed16(gb_hash(u32(ra), u32(rb), seed ^ 0x55aau)) * (b.x * band));
  var t: vec3<f32>;
  if (orientation == 1u) {
    t = fetch(i32(x), i32(y) + off).rgb;
  } else {
    t = fetch(i32(x) + off, i32(y)).rgb;
  }
  if (b.y > 0.5) {
    let ycc = to_ycbcr(t);
    return vec4<f32>(from_ycbcr(vec3<f32>(ycc.x, ycc.z, ycc.y)), src.a);
  }
  var mode = lane_u32(a.y);
  if (mode == 0u) {
    mode = h % 5u + 1u;
  }
  switch (mode) {
    case 1u: { return vec4<f32>(t.r, t.b, t.g, src.a); }
    case 2u: { return vec4<f32>(t.g, t.r, t.b, src.a); }
    case 3u: { return vec4<f32>(t.g, t.b, t.r, src.a); }
    case 4u: { return vec4<f32>(t.b, t.r, t.g, src.a); }
    default: { return vec4<f32>(t.b, t.g, t.r, src.a); }
  }
}

fn plane_value(v: u32, mode: f32, p: u32) -> u32 {
  if (mode < 0.5) {
    return select(0u, 255u, ((v >> p) & 1u) == 1u);
  } else if (mode < 1.5) {
    return (v ^ (1u << p)) & 0xffu;
  } else if (mode < 2.5) {
    return (v >> p) << p;
  } else if (mode < 3.5) {
    return v ^ (v >> 1u);
  }
  return reverseBits(v) >> 24u;
}

fn bit_plane(src: vec4<f32>) -> vec4<f32> {
  let mode = params.params_a.x;
  let p = min(lane_u32(params.params_a.y), 7u);
  let v = vec3<u32>(src.rgb);
  return vec4<f32>(f32(plane_value(v.x, mode, p)), f32(plane_value(v.y, mode, p)),
                   f32(plane_value(v.z, mode, p)), src.a);
}

fn chroma_crush(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let block = max(params.params_a.x, 1.0);
  let shift = i32(params.params_a.y);
  let own = clamp(rh(0.299 * src.r + 0.587 * src.g + 0.114 * src.b), 0.0, 255.0);
  let cx = floor(f32(x) / block);
  let cy = floor(f32(y) / block);
  // The block centre is never negative, so only a positive shift can carry the column past
  // the 32-bit range; such a column lies right of the frame and reads the last column.
  let base = i32(floor((cx + 0.5) * block));
  let w = i32(params.width);
  let sx = select(base + shift, w - 1, shift > w - 1 - base);
  let s = fetch(sx, i32(floor((cy + 0.5) * block)));
  let ycc = to_ycbcr(s.rgb);
  return vec4<f32>(from_ycbcr(vec3<f32>(own, ycc.y, ycc.z)), src.a);
}

fn posterize_glitch(src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let contour = params.params_b.x;
  let levels = vec3<f32>(vec3<u32>(max(lane_u32(a.x), 2u), max(lane_u32(a.y), 2u),
                                   max(lane_u32(a.z), 2u)));
  let maxl = levels - vec3<f32>(1.0);
  let step = vec3<f32>(255.0) / maxl;
  let phase = vec3<f32>(0.0, a.w * 0.5, a.w);
  var value: vec3<f32>;
  var dmin = 1e30;
  for (var i = 0u; i < 3u; i = i + 1u) {
    let c = src[i];
    let pre = clamp(c + phase[i] * step[i], 0.0, 255.0);
    let q = clamp(floor(pre / 255.0 * maxl[i] + 0.5), 0.0, maxl[i]);
    value[i] = clamp(rh(q * step[i]), 0.0, 255.0);
    let t = c / 255.0 * maxl[i];
    dmin = min(dmin, abs(t - floor(t) - 0.5) * step[i]);
  }
  if (contour > 0.0 && step.y * contour * 0.25 >= dmin) {
    value = value * (1.0 - contour);
  }
  return vec4<f32>(value, src.a);
}

fn hsv_desync(x: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let r = src.r / 255.0;
  let g = src.g / 255.0;
  let b = src.b / 255.0;
  var v = max(r, max(g, b));
  let delta = v - min(r, min(g, b));
  var s = 0.0;
  if (v > 0.0) {
    s = delta / v;
  }
  var h = 0.0;
  if (delta > 0.0) {
    if (v == r) {
      var q = (g - b) / delta;
      q = q - 6.0 * floor(q / 6.0);
      h = 60.0 * q;
    } else if (v == g) {
      h = 60.0 * ((b - r) / delta + 2.0);
    } else {
      h = 60.0 * ((r - g) / delta + 4.0);
    }
    if (h < 0.0) {
      h = h + 360.0;
    }
  }
  let inv_width = 1.0 / f32(params.width);
  var h2 = (h + a.x + f32(x) * inv_width * a.w * 360.0) % 360.0;
  if (h2 < 0.0) {
    h2 = h2 + 360.0;
  }
  let s2 = clamp(s * a.y, 0.0, 1.0);
  if (a.z > 1.0) {
    let n = a.z - 1.0;
    v = min(n, floor(v * n + 0.5)) / n;
  }
  let c = v * s2;
  let h6 = h2 / 60.0;
  let xx = c * (1.0 - abs(h6 - 2.0 * floor(h6 / 2.0) - 1.0));
  var rgb: vec3<f32>;
  if (h6 < 1.0) {
    rgb = vec3<f32>(c, xx, 0.0);
  } else if (h6 < 2.0) {
    rgb = vec3<f32>(xx, c, 0.0);
  } else if (h6 < 3.0) {
    rgb = vec3<f32>(0.0, c, xx);
  } else if (h6 < 4.0) {
    rgb = vec3<f32>(0.0, xx, c);
  } else if (h6 < 5.0) {
    rgb = vec3<f32>(xx, 0.0, c);
  } else {
    rgb = vec3<f32>(c, 0.0, xx);
  }
  let m = v - c;
  return vec4<f32>(floor((rgb + vec3<f32>(m)) * 255.0 + 0.5), src.a);
}

fn byte_stride(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  if (a.x > 0.5) {
    let bits = vec3<u32>(lane_u32(a.z), lane_u32(a.w), lane_u32(params.params_b.x));
    let v = vec3<u32>(src.rgb);
    let out = (v & ((vec3<u32>(0xffu) << (vec3<u32>(8u) - bits)) & vec3<u32>(0xffu))) | (v >> bits);
    return vec4<f32>(vec3<f32>(out), src.a);
  }
  let err = i32(a.y);
  let n = i32(y * params.width + x);
  // floor((4n + err) / 4) = n + floor(err / 4): the arithmetic shift floors, and neither step
  // leaves the 32-bit range however large the error is.
  let floor_div = n + (err >> 2u);
  let last = i32(params.width * params.height) - 1;
  let t = unpack_rgba(in_pixels[u32(clamp(floor_div, 0, last))]);
  let rot = (u32(err) & 3u) % 3u;
  return vec4<f32>(t[rot], t[(rot + 1u) % 3u], t[(rot + 2u) % 3u], src.a);
}

fn broken_scan(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let band = max(a.x, 1.0);
  let seed = lane_u32(params.params_b.y);
  let seams = params.params_b.x;
  let bi = i32(floor(f32(y) / band));
  let top = i32(floor(f32(bi) * band));
  let h = gb_hash(u32(bi), 0u, seed);
  if (!coin(h, a.y)) {
    return src;
  }
  var mode = lane_u32(a.w);
  if (mode == 0u) {
    mode = h % 3u + 1u;
  }
  let shift = i32(signed16(gb_hash(u32(bi), 0u, seed ^ 0x534845u)) * a.z);
  let theft = i32(signed16(gb_hash(u32(bi), 0u, seed ^ 0x524f57u)) * band * 3.0);
  let w = i32(params.width);
  var t: vec4<f32>;
  if (mode == 1u) {
    t = fetch(((i32(x) + shift) % w + w) % w, i32(y));
  } else if (mode == 2u) {
    t = fetch(i32(x), i32(y) + theft);
  } else {
    t = fetch(i32(x), top);
  }
  var rgb = t.rgb;
  if (seams > 0.0 && i32(y) - top <= 1) {
    rgb = clamp(floor(rgb * (1.0 - seams) + 0.5), vec3<f32>(0.0), vec3<f32>(255.0));
  }
  return vec4<f32>(rgb, src.a);
}

// An offset as a whole number of pixels, limited to the frame's extent along its axis: a
// longer one lands outside the frame all the same and reads the clamped edge, and the limit
// keeps the coordinate's difference from wrapping around the 32-bit range.
fn shift_offset(v: f32, extent: u32) -> i32 {
  let n = f32(extent);
  return i32(clamp(v, -n, n));
}

fn rgb_shift(x: u32, y: u32, src: vec4<f32>) -> vec4<f32> {
  let a = params.params_a;
  let b = params.params_b;
  let ix = i32(x);
  let iy = i32(y);
  let w = params.width;
  let h = params.height;
  let r = fetch(ix - shift_offset(a.x, w), iy - shift_offset(a.y, h)).r;
  let g = fetch(ix - shift_offset(a.z, w), iy - shift_offset(a.w, h)).g;
  let bl = fetch(ix - shift_offset(b.x, w), iy - shift_offset(b.y, h)).b;
  return vec4<f32>(r, g, bl, src.a);
}

@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) {
    return;
  }
  let index = id.y * params.width + id.x;
  let src = unpack_rgba(in_pixels[index]);
  var out = src;
  switch (params.kernel_id) {
    case 4u: { out = rgb_shift(id.x, id.y, src); }
    case 20u: { out = bit_crush(id.x, id.y, src); }
    case 21u: { out = glitch_blocks(id.x, id.y, src); }
    case 22u: { out = channel_swap(id.x, id.y, src); }
    case 23u: { out = bit_plane(src); }
    case 24u: { out = chroma_crush(id.x, id.y, src); }
    case 25u: { out = posterize_glitch(src); }
    case 26u: { out = hsv_desync(id.x, src); }
    case 27u: { out = byte_stride(id.x, id.y, src); }
    case 28u: { out = broken_scan(id.x, id.y, src); }
    default: {}
  }
  out_pixels[index] = pack_rgba(out);
}
