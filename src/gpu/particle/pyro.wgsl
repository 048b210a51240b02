// Pyro: smoke plume, flame, spark shower, fireworks and dust blast drawn over the frame, one
// invocation per pixel, no particle state. Smoke, flame and dust are procedural fields,
// sparks and fireworks analytic streaks and shells; the loopable phase animates them all.
// Channels are 0..255 floats; packing adds 0.5, clamps and truncates.

struct PyroParams {
  width: u32,
  height: u32,
  pattern: u32,
  color_mode: u32,
  seed: u32,
  quality: u32,
  blend_style: u32,
  gradient_source: u32,
  phase: f32,
  density: f32,
  particle_size: f32,
  opacity: f32,
  source_influence: f32,
  center_x: f32,
  center_y: f32,
  angle: f32,
  gravity: f32,
  turbulence: f32,
  coherence: f32,
  glow: f32,
  speed: f32,
  spread: f32,
  trail_length: f32,
  emission: f32,
  life: f32,
  _pad1: f32,
  _pad2: f32,
  _pad3: f32,
};

@group(0) @binding(0) var<uniform> P: PyroParams;
@group(0) @binding(1) var<storage, read> in_pixels: array<u32>;
@group(0) @binding(2) var<storage, read> palette_lut: array<u32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

const PI: f32 = 3.14159265;
const TAU: f32 = 6.2831853;

struct PyroSample {
  rgb: vec3<f32>,
  alpha: f32,
  heat: f32,
  field: f32,
  id: f32,
};

fn unpack(c: u32) -> vec4<f32> {
  return vec4<f32>(f32(c & 255u), f32((c >> 8u) & 255u), f32((c >> 16u) & 255u), f32(c >> 24u));
}

fn pack(c: vec4<f32>) -> u32 {
  let v = vec4<u32>(clamp(c + vec4<f32>(0.5), vec4<f32>(0.0), vec4<f32>(255.0)));
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

fn hash3(x: u32, y: u32, s: u32) -> u32 {
  var h = x * 0x27d4eb2du + y * 0x9e3779b9u + s * 0x85ebca6bu;
  h = h ^ (h >> 15u);
  h = h * 0x85ebca6bu;
  h = h ^ (h >> 13u);
  h = h * 0xc2b2ae35u;
  h = h ^ (h >> 16u);
  return h;
}

fn hash01(x: u32, y: u32, salt: u32) -> f32 {
  return f32(hash3(x, y, P.seed + salt) & 0xFFFFFFu) / 16777215.0;
}

fn hash01i(x: i32, y: i32, salt: u32) -> f32 {
  return hash01(u32(x), u32(y), salt);
}

fn value_noise(p: vec2<f32>, salt: u32) -> f32 {
  let i = floor(p);
  let f = p - i;
  let ix = i32(i.x);
  let iy = i32(i.y);
  let u = f * f * (3.0 - 2.0 * f);
  let a = hash01i(ix, iy, salt);
  let b = hash01i(ix + 1, iy, salt);
  let c = hash01i(ix, iy + 1, salt);
  let d = hash01i(ix + 1, iy + 1, salt);
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

fn fbm(p: vec2<f32>, salt: u32) -> f32 {
  var v = 0.5 * value_noise(p, salt);
  v = v + 0.26 * value_noise(2.03 * p + vec2<f32>(13.7, 7.9), salt + 17u);
  v = v + 0.1248 * value_noise(4.2021 * p + vec2<f32>(5.1, 21.3), salt + 31u);
  if (P.quality >= 2u) {
    v = v + 0.05616 * value_noise(8.866431 * p + vec2<f32>(41.2, 11.6), salt + 47u);
  }
  return clamp(v, 0.0, 1.0);
}

fn phase01() -> f32 {
  return fract(P.phase);
}

fn cycle() -> f32 {
  return TAU * phase01();
}

fn loop_fbm(p: vec2<f32>, salt: u32, radius: f32, turns: f32, offset: f32) -> f32 {
  let a = cycle() * turns + offset;
  return fbm(p + radius * vec2<f32>(cos(a), sin(a)), salt);
}

fn cycle_peak(t: f32, s: f32) -> f32 {
  return pow(max(0.0, sin(PI * fract(t))), max(0.001, s));
}

fn safe_normalize(d: vec2<f32>, fallback: vec2<f32>) -> vec2<f32> {
  let l = length(d);
  if (l <= 1e-6) { return fallback; }
  return d / l;
}

fn streak(pos: vec2<f32>, c: vec2<f32>, d0: vec2<f32>, head: f32, tail: f32, w: f32) -> f32 {
  let d = safe_normalize(d0, vec2<f32>(1.0, 0.0));
  let side = vec2<f32>(-d.y, d.x);
  let rel = pos - c;
  let along = dot(rel, d);
  let tail_f = smoothstep(-tail, -0.74 * tail, along);
  let head_f = 1.0 - smoothstep(0.6 * head, max(head, 0.61 * head + 0.001), along);
  let t = clamp(-along / max(tail, 0.001), 0.0, 1.0);
  let lw = w * mix(1.0, 0.16, t);
  let cross_f = 1.0 - smoothstep(0.25 * lw, max(lw, 0.26 * lw + 0.001), abs(dot(rel, side)));
  return tail_f * head_f * cross_f;
}

fn soft_disc(d: f32, r: f32, softness: f32) -> f32 {
  let inner = r * clamp(1.0 - softness, 0.04, 0.96);
  return 1.0 - smoothstep(inner, max(inner + 0.001, r), d);
}

fn blackbody(heat: f32) -> vec3<f32> {
  let h = clamp(heat, 0.0, 1.0);
  var c = vec3<f32>(80.0, 10.0, 2.0);
  c = mix(c, vec3<f32>(190.0, 36.0, 8.0), smoothstep(0.02, 0.22, h));
  c = mix(c, vec3<f32>(255.0, 112.0, 18.0), smoothstep(0.2, 0.52, h));
  c = mix(c, vec3<f32>(255.0, 210.0, 92.0), smoothstep(0.48, 0.78, h));
  c = mix(c, vec3<f32>(255.0, 246.0, 218.0), smoothstep(0.78, 1.0, h));
  return c;
}

fn smoke_color(age: f32, density: f32, r: f32) -> vec3<f32> {
  let light = vec3<f32>(174.0 + 20.0 * r, 168.0 + 16.0 * r, 156.0 + 12.0 * r);
  let dark = vec3<f32>(46.0 + 18.0 * r, 45.0 + 16.0 * r, 42.0 + 14.0 * r);
  return mix(light, dark, smoothstep(0.28, 1.0, age) * mix(0.35, 0.92, density));
}

fn min_dim() -> f32 {
  return f32(max(min(P.width, P.height), 1u));
}

fn axis_dir() -> vec2<f32> {
  let a = P.angle * 0.017453292;
  return vec2<f32>(cos(a), sin(a));
}

fn smoke_plume(rel: vec2<f32>) -> PyroSample {
  let md = min_dim();
  let dir = axis_dir();
  let side = vec2<f32>(-dir.y, dir.x);
  let along = dot(rel, dir);
  let across = dot(rel, side);
  let height = mix(0.22, 0.78, P.life) * md;
  let a = along / max(height, 1.0);
  let age = clamp(a, 0.0, 1.0);
  let cyc = cycle();
  let wave = sin(2.0 * cyc + 8.0 * a + 0.017 * f32(P.seed)) * P.turbulence * md * 0.04 * age;
  let width = md * mix(0.025, 0.18, P.spread) * (0.65 + age * mix(1.2, 3.2, P.turbulence));
  let axis_mask = 1.0 - smoothstep(0.35 * width, max(width, 1.18 * width), abs(across - wave));
  let rise = smoothstep(-0.04, 0.05, a) * (1.0 - smoothstep(0.82, 1.08, a));
  let flow = vec2<f32>(across / max(width, 1.0) * 1.7 + 0.45 * sin(cyc + 5.0 * a),
                       a * mix(3.0, 8.5, P.turbulence));
  let billow = loop_fbm(flow * mix(1.0, 2.4, P.turbulence) + vec2<f32>(11.0, 5.0), 101u,
                        mix(0.2, 1.7, P.speed), 1.0, 0.3);
  let breakup = smoothstep(0.18, 0.78, billow) *
                (0.74 + 0.26 * loop_fbm(2.4 * flow + vec2<f32>(7.0, 7.0), 137u, 1.15, 2.0, 1.8));
  var max_puff = 0.0;
  var puff_id = 0.0;
  for (var i = 0u; i < 6u; i = i + 1u) {
    let s = hash01(i, 17u, 701u);
    let pa = fract(phase01() * mix(0.45, 1.25, P.speed) + f32(i) / 6.0 + 0.09 * s);
    let fade = cycle_peak(pa, mix(0.36, 0.82, P.coherence));
    let centre = mix(0.04, 0.96, pa) * height;
    let lateral = (hash01(i, 23u, 719u) - 0.5) * width * mix(0.55, 1.7, P.turbulence) +
                  sin(cyc + 1.93 * f32(i) + TAU * pa) * width * 0.62 * P.turbulence;
    let pw = width * mix(0.42, 2.25, pa) * mix(0.78, 1.28, s);
    let local = vec2<f32>((along - centre) / max(pw * mix(0.85, 1.35, P.coherence), 1.0),
                          (across - lateral) / max(pw, 1.0));
    let puff = exp(-dot(local, local) * mix(0.9, 1.75, P.coherence)) * fade;
    max_puff = max(max_puff, puff);
    puff_id = max(puff_id, s * puff);
  }
  var o: PyroSample;
  o.field = max(axis_mask * rise * mix(0.28, 0.82, breakup), max_puff * mix(0.7, 1.25, P.density));
  o.alpha = clamp(o.field * mix(0.18, 0.88, P.density) * mix(0.55, 1.3, P.emission), 0.0, 1.0);
  o.id = max(loop_fbm(flow + vec2<f32>(3.1, 9.2), 151u, 0.85, 1.0, 2.4), puff_id);
  o.rgb = smoke_color(age, o.field, o.id);
  o.heat = 0.08 * o.field;
  return o;
}

fn flame(rel: vec2<f32>) -> PyroSample {
  let md = min_dim();
  let dir = axis_dir();
  let side = vec2<f32>(-dir.y, dir.x);
  let along = dot(rel, dir);
  let across = dot(rel, side);
  let cyc = cycle();
  let height = mix(0.16, 0.58, P.life) * md;
  let h = clamp(along / max(height, 1.0), 0.0, 1.0);
  let tongue = sin(5.0 * cyc + 16.0 * h + 0.018 * across) * P.turbulence * md * 0.024 * (1.0 - h);
  let noise = loop_fbm(vec2<f32>(across / max(0.06 * md, 1.0) + sin(2.0 * cyc + 7.0 * h),
                                 h * mix(4.0, 12.0, P.turbulence)),
                       211u, mix(0.35, 1.6, P.speed), 1.0, 0.65);
  let base_width = md * mix(0.018, 0.11, P.spread);
  let profile = pow(max(0.0, sin(PI * h)), 0.56) * (1.0 - 0.42 * h);
  let width = base_width * mix(0.38, 1.45, profile) * mix(0.82, 1.26, noise);
  let edge = 1.0 - smoothstep(0.25 * width, max(width, 1.08 * width), abs(across - tongue));
  let vertical = smoothstep(-0.02, 0.05, along / max(height, 1.0)) * (1.0 - smoothstep(0.82, 1.04, h));
  let turbulent_edge = mix(edge, edge * smoothstep(0.22, 0.78, noise), mix(0.22, 0.72, P.turbulence));
  var tongue_heat = 0.0;
  var id = noise;
  for (var i = 0u; i < 3u; i = i + 1u) {
    let s = hash01(i, 41u, 811u);
    let la = fract(phase01() * mix(0.9, 2.15, P.speed) + f32(i) / 3.0 + 0.13 * s);
    let fade = cycle_peak(la, mix(0.62, 1.18, P.coherence));
    let centre = mix(0.02, 0.92, la) * height;
    let sd = (hash01(i, 43u, 827u) - 0.5) * base_width * mix(0.2, 1.15, P.turbulence) +
             sin(2.0 * cyc + TAU * la + 2.37 * f32(i)) * base_width * mix(0.25, 1.45, P.turbulence);
    let lw = base_width * mix(0.78, 0.14, la) * mix(0.78, 1.16, s);
    let lh = height * mix(0.22, 0.34, P.life);
    let local = vec2<f32>((along - centre) / max(lh, 1.0), (across - sd) / max(lw, 1.0));
    let core = exp(-(0.42 * local.x * local.x + local.y * local.y * mix(2.1, 3.6, P.coherence)));
    let neck = smoothstep(0.0, 0.22, la) * (1.0 - smoothstep(0.82, 1.0, la));
    let lick = core * fade * mix(0.65, 1.0, neck);
    tongue_heat = max(tongue_heat, lick * mix(0.58, 1.08, 1.0 - la));
    id = mix(id, s, clamp(lick, 0.0, 1.0));
  }
  let core = (1.0 - smoothstep(0.18 * base_width, max(0.68 * base_width, 1.0), abs(across))) *
             smoothstep(-0.02, 0.05, h) * (1.0 - smoothstep(0.32, 0.72, h));
  var o: PyroSample;
  o.heat = clamp(max(turbulent_edge * vertical * (1.18 - 0.64 * h), tongue_heat) *
                 mix(0.72, 1.25, P.emission) + 0.36 * core, 0.0, 1.0);
  o.alpha = clamp((0.92 * o.heat + 0.12 * edge * vertical + 0.28 * tongue_heat) *
                  mix(0.72, 1.18, P.glow), 0.0, 1.0);
  let cap = smoothstep(0.62, 0.98, h) * smoothstep(0.45, 0.9, noise) * (1.0 - o.heat);
  o.rgb = mix(blackbody(o.heat), smoke_color(h, cap, noise), 0.42 * cap);
  o.field = max(max(o.heat, cap), tongue_heat);
  o.id = id;
  return o;
}

fn spark_shower(pos: vec2<f32>) -> PyroSample {
  let md = min_dim();
  let centre = vec2<f32>(P.center_x, P.center_y);
  let pitch = max(5.0, P.particle_size * mix(11.0, 2.8, P.density));
  let axis = safe_normalize(axis_dir(), vec2<f32>(0.35, 0.94));
  let side = vec2<f32>(-axis.y, axis.x);
  let home = vec2<i32>(floor(pos / pitch));
  var sum = vec3<f32>(0.0);
  var alpha = 0.0;
  var heat = 0.0;
  var id = 0.0;
  for (var cy = -2; cy <= 2; cy = cy + 1) {
    for (var cx = -2; cx <= 2; cx = cx + 1) {
      let cell = home + vec2<i32>(cx, cy);
      let emit = hash01i(cell.x, cell.y, 301u);
      if (emit > P.density * mix(0.15, 0.92, P.emission)) { continue; }
      for (var lane = 0u; lane < 2u; lane = lane + 1u) {
        let r0 = hash01i(cell.x, cell.y, 311u + 19u * lane);
        let r1 = hash01i(cell.x, cell.y, 331u + 23u * lane);
        let age = fract(P.phase + r0 + 0.5 * f32(lane));
        let life = pow(max(0.0, sin(PI * age)), mix(5.0, 0.72, P.life));
        let launch = centre + side * (r1 - 0.5) * md * mix(0.04, 0.22, P.spread);
        let d = safe_normalize(axis + side * (r1 - 0.5) * mix(0.15, 1.05, P.turbulence), axis);
        let head = launch + d * age * md * mix(0.12, 0.72, P.speed) +
                   vec2<f32>(0.0, 1.0) * age * age * md * mix(0.02, 0.32, P.gravity);
        let coverage = streak(pos, head, d, 0.9 * P.particle_size,
                              P.particle_size * mix(3.5, 18.0, P.trail_length),
                              P.particle_size * mix(0.18, 0.45, P.glow)) * life;
        if (coverage <= 0.0001) { continue; }
        let hh = clamp(1.08 - 0.86 * age + 0.18 * P.glow, 0.0, 1.0);
        let colour = mix(vec3<f32>(210.0, 62.0, 18.0), vec3<f32>(255.0, 232.0, 170.0), hh);
        let w = clamp(coverage, 0.0, 1.0);
        sum = sum + colour * w;
        alpha = alpha + w * (1.0 - alpha);
        heat = max(heat, hh * w);
        id = emit;
      }
    }
  }
  var o: PyroSample;
  if (alpha <= 0.0001) {
    o.rgb = vec3<f32>(0.0);
    o.alpha = 0.0;
    o.heat = 0.0;
    o.field = 0.0;
    o.id = 0.0;
    return o;
  }
  o.rgb = sum / alpha;
  o.alpha = alpha;
  o.heat = heat;
  o.field = alpha;
  o.id = id;
  return o;
}

fn fireworks(pos: vec2<f32>, rel: vec2<f32>) -> PyroSample {
  let md = min_dim();
  let centre = vec2<f32>(P.center_x, P.center_y);
  let dist = length(rel);
  let theta = atan2(rel.y, rel.x);
  let age = fract(P.phase);
  let radius = md * mix(0.035, mix(0.22, 0.54, P.spread), smoothstep(0.0, 0.92, age));
  let sw = max(P.particle_size * mix(1.5, 5.0, P.trail_length), 0.008 * md);
  let shell = 1.0 - smoothstep(0.18 * sw, sw, abs(dist - radius));
  let rays = mix(18.0, 70.0, P.density);
  let ray = pow(0.5 + 0.5 * cos(theta * rays + 0.017 * f32(P.seed)), mix(16.0, 4.0, P.turbulence));
  let cell = floor((theta + PI) / TAU * rays);
  let ray_life = mix(0.35, 1.15, hash01i(i32(cell), 3, 409u));
  let breaks = loop_fbm(vec2<f32>(4.0 * theta, 9.0 * dist / md), 401u, 1.25, 1.0, 1.1);
  let twinkle = smoothstep(0.34, 0.95, breaks + 0.22 * sin(10.0 * PI * age + cell));
  let radial = safe_normalize(rel, vec2<f32>(1.0, 0.0));
  let head = centre + radial * radius + vec2<f32>(0.0, 1.0) * age * age * md * mix(0.0, 0.18, P.gravity);
  let trail = streak(pos, head, radial, 0.9 * P.particle_size,
                     P.particle_size * mix(5.0, 24.0, P.trail_length), 0.36 * P.particle_size);
  let life = pow(max(0.0, sin(PI * age)), mix(3.6, 0.72, P.life));
  let flash = soft_disc(dist, md * mix(0.014, 0.052, P.glow) * (1.0 - 0.7 * age), 0.86) *
              pow(max(0.0, 1.0 - age), 2.8);
  let broken = shell * mix(ray, sqrt(ray), 0.45) * ray_life * mix(0.48, 1.38, twinkle);
  var o: PyroSample;
  o.alpha = clamp(max(broken, 0.72 * trail) * life * mix(0.62, 1.42, P.emission) +
                  flash * mix(0.25, 1.1, P.glow), 0.0, 1.0);
  let c = fract(theta / TAU + value_noise(vec2<f32>(theta, 0.01 * f32(P.seed)), 433u));
  let native = vec3<f32>(162.0 + 93.0 * cos(TAU * c), 162.0 + 93.0 * cos(TAU * c + 2.0943951),
                         180.0 + 75.0 * cos(TAU * c + 4.1887902));
  let hot = smoothstep(0.55, 1.0, shell + 0.4 * twinkle + flash);
  o.rgb = mix(native, vec3<f32>(255.0, 244.0, 210.0), 0.55 * hot);
  o.heat = hot;
  o.field = o.alpha;
  o.id = c;
  return o;
}

fn dust_blast(rel: vec2<f32>) -> PyroSample {
  let md = min_dim();
  let r = length(rel) / md;
  let age = fract(P.phase);
  let theta = atan2(rel.y, rel.x);
  let cyc = cycle();
  let front_r = mix(0.025, mix(0.18, 0.5, P.spread), smoothstep(0.0, 0.94, age));
  let width = mix(0.026, 0.12, P.life);
  let front = (1.0 - smoothstep(0.26 * width, width, abs(r - front_r))) *
              mix(0.42, 1.24, smoothstep(0.18, 0.86, loop_fbm(vec2<f32>(3.8 * theta, 14.0 * r), 503u, 1.15, 1.0, 0.35)));
  let wake = smoothstep(0.0, front_r, r) * (1.0 - smoothstep(0.48 * front_r, front_r + 1.6 * width, r));
  let radial = safe_normalize(rel, vec2<f32>(1.0, 0.0));
  let tangent = vec2<f32>(-radial.y, radial.x);
  let advected = (rel + tangent * sin(2.0 * cyc + 25.0 * r) * md * 0.04 * P.turbulence) / md;
  let grit = loop_fbm(advected * mix(8.0, 22.0, P.turbulence), 501u, mix(0.45, 1.85, P.speed), 1.0, 2.2);
  let settle = smoothstep(0.2, 1.0, age) * P.gravity;
  let lobes = pow(max(0.0, 0.5 + 0.5 * cos(theta * mix(5.0, 15.0, P.turbulence) + 2.0 * cyc)), 2.2);
  var o: PyroSample;
  o.field = max(0.9 * front, wake * mix(0.32, 0.98, max(grit, lobes))) * (1.0 - 0.28 * settle);
  o.alpha = clamp(o.field * mix(0.32, 1.05, P.density) * mix(0.62, 1.1, P.emission), 0.0, 1.0);
  let g = grit;
  o.rgb = mix(vec3<f32>(208.0 + 24.0 * g, 168.0 + 22.0 * g, 108.0 + 20.0 * g),
              vec3<f32>(112.0 + 34.0 * g, 105.0 + 28.0 * g, 92.0 + 24.0 * g),
              0.45 * smoothstep(0.36, 1.0, age));
  o.heat = 0.03 * o.field;
  o.id = grit;
  return o;
}

fn luma(c: vec3<f32>) -> f32 {
  return 0.299 * c.x + 0.587 * c.y + 0.114 * c.z;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= P.width || gid.y >= P.height) { return; }
  let index = gid.y * P.width + gid.x;
  let pos = vec2<f32>(f32(gid.x), f32(gid.y));
  let rel = pos - vec2<f32>(P.center_x, P.center_y);
  var s: PyroSample;
  switch (P.pattern) {
    case 1u: { s = flame(rel); }
    case 2u: { s = spark_shower(pos); }
    case 3u: { s = fireworks(pos, rel); }
    case 4u: { s = dust_blast(rel); }
    default: { s = smoke_plume(rel); }
  }
  if (s.alpha <= 0.0001 || P.opacity <= 0.0001) {
    out_pixels[index] = in_pixels[index];
    return;
  }
  var gain = 0.25;
  if (P.pattern == 1u || P.pattern == 2u || P.pattern == 3u) { gain = 1.0; }
  let md = min_dim();
  let q = pos / md;
  let shimmer = vec2<f32>(loop_fbm(28.0 * q, 601u, 1.2, 1.0, 0.0) - 0.5,
                          loop_fbm(31.0 * q, 631u, 1.0, 2.0, 1.7) - 0.5) *
                s.heat * gain * s.field * mix(0.0, 6.0, P.glow);
  let sp = clamp(floor(pos + shimmer + vec2<f32>(0.5)), vec2<f32>(0.0),
                 vec2<f32>(f32(P.width - 1u), f32(P.height - 1u)));
  let src = unpack(in_pixels[u32(sp.y) * P.width + u32(sp.x)]);
  var t = luma(src.xyz) / 255.0;
  if (P.gradient_source == 1u) { t = s.id; }
  if (P.gradient_source == 2u) { t = clamp(s.field, 0.0, 1.0); }
  if (P.gradient_source == 3u) { t = clamp(s.heat, 0.0, 1.0); }
  var colour: vec3<f32>;
  switch (P.color_mode) {
    case 5u: { colour = unpack(palette_lut[u32(floor(clamp(t, 0.0, 1.0) * 255.0 + 0.5))]).xyz; }
    case 1u: { colour = blackbody(max(s.heat, 0.65 * s.id)); }
    case 2u: { colour = vec3<f32>(82.0, 174.0 + 45.0 * s.id, 255.0); }
    case 3u: { colour = vec3<f32>(luma(src.xyz)); }
    case 4u: {
      colour = vec3<f32>(145.0 + 110.0 * cos(TAU * s.id), 145.0 + 110.0 * cos(TAU * s.id + 2.0943951),
                         145.0 + 110.0 * cos(TAU * s.id + 4.1887902));
    }
    case 6u: { colour = vec3<f32>(255.0); }
    default: { colour = mix(s.rgb, src.xyz, P.source_influence); }
  }
  let a = clamp(s.alpha * P.opacity, 0.0, 1.0);
  var rgb: vec3<f32>;
  if (P.blend_style == 1u) {
    rgb = clamp(src.xyz + colour * a * mix(0.8, 1.45, s.heat), vec3<f32>(0.0), vec3<f32>(255.0));
  } else if (P.blend_style == 2u) {
    let sc = 255.0 - (255.0 - src.xyz) * (255.0 - colour * a) / 255.0;
    rgb = mix(src.xyz, sc, a);
  } else {
    rgb = mix(src.xyz, colour, a);
  }
  rgb = clamp(rgb + blackbody(s.heat) * s.heat * P.glow * a * 0.18, vec3<f32>(0.0), vec3<f32>(255.0));
  out_pixels[index] = pack(vec4<f32>(rgb, max(src.w, 255.0 * a)));
}
