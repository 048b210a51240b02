// Modulated diffuse: one invocation per sheared scan line carries the quantisation error
// along the line only (two forward taps), with a per-line wave on the carry, tone
// smoothing, a contrast boost and edge-aware damping. The CPU twin is the dither effect's
// modulated diffuse march (without its cross-line bleed, which only the CPU has).
// Composed behind the "packed-rgba" fragment (unpack_rgba, pack_rgba).

struct ModulatedDiffuseParams {
  width: u32,
  height: u32,
  major_x: u32,
  forward: u32,
  serpentine: u32,
  n_lines: u32,
  ladder_count: u32,
  gamma_identity: u32,
  contrast: f32,
  attenuation: f32,
  wave_amplitude: f32,
  wave_cycles: f32,
  gamma: f32,
  slope: f32,
  line_off: f32,
  tap0: f32,
  tap1: f32,
  smoothing: f32,
  contrast_aware: u32,
  gate: f32,
  bg_r: f32,
  bg_g: f32,
  bg_b: f32,
  rgb_levels: u32,
};

@group(0) @binding(0) var<uniform> P: ModulatedDiffuseParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> ladder: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn tone(v: f32) -> f32 {
  if (P.gamma_identity == 1u) {
    return v;
  }
  return pow(min(v, 1.0), P.gamma);
}

fn nearest_level(v: f32) -> u32 {
  var best: u32 = 0u;
  var bd: f32 = abs(v - ladder[0].x);
  for (var i: u32 = 1u; i < P.ladder_count; i = i + 1u) {
    let d = abs(v - ladder[i].x);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
  // More lines than one dispatch row holds continue on further rows.
  let line = gid.y * groups.x * 64u + gid.x;
  if (line >= P.n_lines) {
    return;
  }
  var major_len: u32 = P.height;
  var minor_size: u32 = P.width;
  if (P.major_x == 1u) {
    major_len = P.width;
    minor_size = P.height;
  }
  var weight: f32 = 1.0;
  if (P.wave_amplitude > 0.0) {
    weight = 1.0 - (0.5 - 0.5 * cos(6.2831853 * P.wave_cycles * f32(line) / f32(max(P.n_lines, 1u)))) *
                       P.wave_amplitude;
  }
  var forward = P.forward == 1u;
  if (P.serpentine == 1u && (line & 1u) == 1u) {
    forward = !forward;
  }
  var e0 = vec3<f32>(0.0);
  var e1 = vec3<f32>(0.0);
  var avg = vec3<f32>(0.0);
  var primed = false;
  var prev: f32 = 0.0;
  for (var s: u32 = 0u; s < major_len; s = s + 1u) {
    var u: u32 = major_len - 1u - s;
    if (forward) {
      u = s;
    }
    // The line index is added after rounding, as on the CPU: in the float sum it would lose
    // the last bits of the product, and a pixel between two lines would be left unwritten.
    let b = (i32(line) - i32(P.line_off)) + i32(floor(f32(u) * P.slope + 0.5));
    if (b < 0 || b >= i32(minor_size)) {
      continue;
    }
    var x: u32 = u32(b);
    var y: u32 = u;
    if (P.major_x == 1u) {
      x = u;
      y = u32(b);
    }
    let idx = y * P.width + x;
    let src = unpack_rgba(in_pixels[idx]);
    let tone0 = (0.2126 * src.x + 0.7152 * src.y + 0.0722 * src.z) / 255.0;
    if (P.gate > 0.0 && tone0 < P.gate) {
      out_pixels[idx] = pack_rgba(vec4<f32>(P.bg_r, P.bg_g, P.bg_b, src.w));
      continue;
    }
    var lum = tone(tone0);
    var ch = vec3<f32>(0.0);
    if (P.rgb_levels == 1u) {
      ch = vec3<f32>(tone(clamp(src.x / 255.0, 0.0, 1.0)), tone(clamp(src.y / 255.0, 0.0, 1.0)),
                     tone(clamp(src.z / 255.0, 0.0, 1.0)));
    }
    if (P.smoothing > 0.0) {
      if (primed) {
        lum = lum * (1.0 - P.smoothing) + avg.x * P.smoothing;
        if (P.rgb_levels == 1u) {
          ch = ch * (1.0 - P.smoothing) + avg * P.smoothing;
        }
      }
      primed = true;
      if (P.rgb_levels == 1u) {
        avg = ch;
      } else {
        avg.x = lum;
      }
    }
    var edge: f32 = 1.0;
    if (P.contrast_aware == 1u) {
      edge = 1.0 - min(abs(lum - prev) * 4.0, 1.0);
    }
    if (P.rgb_levels == 1u) {
      var res = vec3<f32>(0.0);
      for (var k: u32 = 0u; k < 3u; k = k + 1u) {
        let v = e0[k] * weight + clamp((ch[k] - 0.5) * P.contrast + 0.5, 0.0, 1.0);
        let level = ladder[nearest_level(v)].x;
        res[k] = floor(level * 255.0 + 0.5);
        let r = (v - level) * P.attenuation * edge;
        e0[k] = e1[k] + P.tap0 * r;
        e1[k] = P.tap1 * r;
      }
      out_pixels[idx] = pack_rgba(vec4<f32>(res, src.w));
    } else {
      let v = e0.x * weight + clamp((lum - 0.5) * P.contrast + 0.5, 0.0, 1.0);
      let entry = ladder[nearest_level(v)];
      let r = (v - entry.x) * P.attenuation * edge;
      e0.x = e1.x + P.tap0 * r;
      e1.x = P.tap1 * r;
      out_pixels[idx] = pack_rgba(vec4<f32>(entry.yzw, src.w));
    }
    prev = lum;
  }
}
