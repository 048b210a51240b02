// The particle raster program (after particle_common.wgsl): one instanced quad per
// candidate particle of the drifting fields (modes 1 to 5), weather (7) and trails (9),
// and the composite of the particle layer over the source.
@group(1) @binding(0) var<uniform> CP: Params;
@group(1) @binding(1) var<storage, read> composite_source: array<u32>;
@group(1) @binding(2) var particle_layer: texture_2d<f32>;
@group(1) @binding(3) var<storage, read_write> composite_output: array<u32>;

fn mix_hash(v: u32) -> u32 {
  var h = v + P.seed * 0x9e3779b9u;
  h ^= h >> 16u;
  h *= 0x7feb352du;
  h ^= h >> 15u;
  h *= 0x846ca68bu;
  h ^= h >> 16u;
  return h;
}

fn hash01(id: u32, salt: u32) -> f32 {
  return f32(mix_hash(id * 0x27d4eb2du + salt) & 0xFFFFFFu) / 16777215.0;
}

fn quality_q(a: f32, b: f32, c: f32, d: f32) -> f32 {
  var q = array(a, b, c, d);
  return q[min(P.quality, 3u)];
}

fn cell_pitch() -> f32 {
  if (P.mode == 7u) {
    return max(2.0, P.particle_size * mix(6.6, 1.85, P.density) * quality_q(1.22, 1.0, 0.88, 0.74));
  }
  if (P.mode == 9u) {
    return max(2.0, P.particle_size * mix(8.4, 2.55, P.density) * quality_q(1.22, 1.0, 0.88, 0.74));
  }
  return max(1.5, P.particle_size * mix(8.0, 3.0, P.density) * quality_q(1.22, 1.0, 0.84, 0.68));
}

fn envelope(age: f32) -> f32 {
  return pow(max(0.0, sin(age * PI)), mix(4.2, 0.62, P.life));
}

// Wraps a position around the frame once the whole footprint has left it.
fn wrap_frame(p: vec2f, footprint: f32) -> vec2f {
  let m = footprint + 2.0;
  let span = vec2f(f32(P.width), f32(P.height)) + 2.0 * m;
  return ((p + m) - floor((p + m) / span) * span) - m;
}

fn smooth_curl(p: vec2f) -> f32 {
  let s = 3.0 / min_dim();
  return sin(p.x * s + P.phase * TAU) * cos(p.y * s * 1.3 - P.phase * TAU) * PI;
}

struct Particle {
  pos: vec2f,
  dir: vec2f,
  half: vec2f,
  radius: f32,
  opacity: f32,
  age: f32,
  tint_source: vec2f,
  speed01: f32,
};

// The structured trail patterns: 3 or 5 ribbons, 3 rings, each one large quad.
fn structured_trail(vi: u32, instance: u32) -> VOut {
  let c = centre();
  let md = min_dim();
  let src = source_at(c).rgb;
  var tint = mode_tint(hash01(instance, 173u), src, hash01(instance, 173u),
                       select(vec3f(0.25, 0.95, 1.0), vec3f(1.0, 0.78, 0.35), P.trail_pattern == 3u));
  tint = with_source(tint, src);
  if (P.trail_pattern == 1u) {
    let span = max_dim() * mix(1.12, 1.58, P.trail_length);
    let amp = md * mix(0.035, 0.14, P.spread);
    let step = md * mix(0.018, 0.055, P.spread);
    let count = select(3.0, 5.0, P.quality >= 2u);
    let offset = (f32(instance) - (count - 1.0) * 0.5) * step;
    let half = vec2f(span * 0.5, amp + abs(offset) + P.particle_size * 4.0 + 2.0);
    var o = place_quad(vi, c, angle_dir(), half);
    o.shape = vec4f(max(0.72, P.particle_size * mix(0.28, 0.72, P.glow)), 0.0,
                    hash01(instance, 197u), wrap_phase());
    o.color = vec4f(tint, clamp(P.emission * P.density * 0.95, 0.0, 1.0));
    o.extra = vec4f(half, 90.0, 1.0);
    o.field = vec4f(span, amp, offset, mix(0.85, 2.45, P.turbulence));
    return o;
  }
  // orbit_trails
  let ring = f32(instance);
  let rr = md * (mix(0.11, 0.3, P.spread) + ring * mix(0.035, 0.085, P.trail_length));
  let reach = rr * (1.0 + P.turbulence * 0.075) + P.particle_size * 6.0 + 2.0;
  var o = place_quad(vi, c, vec2f(1.0, 0.0), vec2f(reach));
  o.shape = vec4f(max(0.72, P.particle_size * 0.6), 0.0, hash01(instance, 197u), wrap_phase());
  o.color = vec4f(tint, clamp(P.emission * P.density * 0.9, 0.0, 1.0));
  o.extra = vec4f(reach, reach, 90.0, 3.0);
  o.field = vec4f(rr, ring, select(1.0, -1.0, instance == 1u), 0.0);
  return o;
}

@vertex
fn raster_vs(@builtin(vertex_index) vi: u32, @builtin(instance_index) instance: u32) -> VOut {
  if (P.mode == 9u && (P.trail_pattern == 1u || P.trail_pattern == 3u)) {
    return structured_trail(vi, instance);
  }
  let lanes = select(1u, 2u, P.mode == 7u || P.mode == 9u);
  let lane = instance % lanes;
  let cell = instance / lanes;
  let gw = max(P.raster_grid_width, 1u);
  let cell_xy = vec2f(f32(cell % gw), f32(cell / gw)) - f32(P.raster_grid_padding);
  let id = cell * 2u + lane;
  var gate = clamp(P.density * 0.38 + 0.02, 0.0, 1.0);
  if (P.mode == 7u) { gate = clamp(P.density * P.emission, 0.0, 1.0) * mix(0.28, 0.62, P.density); }
  if (P.mode == 9u) { gate = clamp(P.density * P.emission, 0.0, 1.0) * 0.16; }
  if (hash01(id, 71u) > gate) { return rejected(); }

  let pitch = cell_pitch();
  let md = min_dim();
  let jitter = vec2f(hash01(id, 83u), hash01(id, 101u));
  let base = (cell_xy + 0.5) * pitch + (jitter - 0.5) * pitch * mix(0.28, 1.05, P.spread);
  let age = fract(P.phase + hash01(id, 149u) + f32(lane) * 0.5);
  let r = hash01(id, 173u);
  let d = hash01(id, 127u);
  let depth_scale = mix(1.0, mix(0.38, 1.9, pow(d, 2.5)), P.depth);
  var radius = max(0.45, P.particle_size * (0.68 + r * mix(0.24, 1.05, P.spread))) * depth_scale;
  let defocus = P.depth * pow(max(0.0, d - 0.52) / 0.48, 2.0) * radius * 1.4;
  let fvar = hash01(id, 197u);

  var pos = base;
  var dir = angle_dir();
  var opacity = 1.0;
  var half = vec2f(radius + defocus + 0.75);
  var tint_at = base;
  var fallback = vec3f(1.0);
  var kind = P.particle_shape;
  var speed01 = P.speed;

  if (P.mode >= 1u && P.mode <= 5u) {
    if (P.mode == 2u) {
      let c = centre();
      let rel = base - c;
      let shell = mix(length(rel), length(rel) * 0.55, step(0.5, r));
      let theta = atan2(rel.y, rel.x) + (age - 0.5) * TAU * mix(0.1, 0.9, P.speed) *
                  select(1.0, -1.0, r > 0.5);
      let breathe = 1.0 + 0.12 * sin(TAU * (age + r)) * (0.5 + P.turbulence);
      pos = c + vec2f(cos(theta), sin(theta)) * shell * breathe;
      dir = vec2f(-sin(theta), cos(theta));
    } else {
      if (P.mode == 3u) {
        let bend = smooth_curl(base) * (0.35 + P.turbulence);
        let a = radians(P.angle) + bend;
        dir = vec2f(cos(a), sin(a));
      }
      var len = mix(0.08, 0.85, P.speed) * md * mix(0.45, 1.2, depth_scale / 1.6);
      if (P.mode == 5u) { len = mix(0.035, 0.28, P.speed) * md * mix(0.45, 1.2, depth_scale / 1.6); }
      let side = vec2f(-dir.y, dir.x);
      let flutter = sin(TAU * age + r * TAU) * md * P.turbulence * mix(0.012, 0.085, P.speed);
      pos = base + dir * (age - 0.5) * len + side * flutter;
      if (P.mode == 1u) { pos.y += age * age * md * P.gravity * 0.35; }
      if (P.mode == 4u) { pos.y -= age * age * md * P.gravity * 0.28; }
    }
    var vis = smoothstep(0.0, 0.12, age) * (1.0 - smoothstep(0.78, 1.0, age));
    if (P.mode == 4u) { vis *= 1.0 - age * age; }
    if (P.mode == 5u) { vis = smoothstep(0.0, 0.12, age) * (1.0 - smoothstep(0.62, 1.0, age)); }
    opacity = vis * mix(0.55, 1.0, clamp(depth_scale / 1.4, 0.0, 1.0));
    if (kind == 6u) { half = vec2f(radius * 3.0 + defocus + 0.75, radius + defocus + 0.75); }
    if (P.mode == 4u) { fallback = mix(vec3f(0.55, 0.05, 0.02), vec3f(1.0, 0.93, 0.6), pow(1.0 - age, 0.65)); }
    if (P.mode == 5u) { fallback = vec3f(0.86, 0.74, 0.55); }
    pos = mix(pos, base, clamp(P.reassembly, 0.0, 1.0));
    pos = wrap_frame(pos, max(half.x, half.y));
  } else if (P.mode == 7u) {
    opacity = envelope(age) * mix(0.62, 1.15, P.emission) *
              mix(0.42, 1.0, clamp(depth_scale / 1.4, 0.0, 1.0));
    let travel = max_dim() * mix(0.48, 1.3, P.speed) * mix(0.4, 1.2, depth_scale / 1.6);
    var gain = 1.0;
    if (P.weather_pattern == 0u) { gain = 0.08; }
    if (P.weather_pattern == 1u || P.weather_pattern == 2u) { gain = 1.5; }
    let side = vec2f(-dir.y, dir.x);
    pos = base + dir * (age - 0.5) * travel +
          side * sin(TAU * age + r * TAU) * md * P.turbulence * 0.045 * gain;
    pos.y += age * age * md * P.gravity * 0.35 * mix(0.4, 1.2, depth_scale / 1.6);
    kind = 10u + P.weather_pattern;
    switch (P.weather_pattern) {
      case 0u: {
        radius *= mix(0.48, 0.9, r);
        half = vec2f(max(1.4 * radius, P.speed * mix(0.004, 0.046, P.trail_length) * md),
                     max(0.55, 0.26 * radius) + defocus) + 0.75;
        fallback = vec3f(0.78, 0.86, 0.95);
      }
      case 1u: { half = vec2f(1.6 * radius + defocus + 0.75); fallback = vec3f(0.97, 0.98, 1.0);
                 dir = vec2f(cos(TAU * age + r * TAU), sin(TAU * age + r * TAU)); }
      case 2u: { half = vec2f(1.4 * radius + defocus + 0.75); fallback = vec3f(0.42, 0.4, 0.38);
                 dir = vec2f(cos(TAU * age * 1.7 + r), sin(TAU * age * 1.7 + r)); }
      case 3u: { half = vec2f(1.5 * radius + defocus + 0.75); fallback = vec3f(1.0, 0.86, 0.32); }
      case 4u: {
        let t = TAU * age * 2.0;
        let turn = (r - 0.5) * PI + 0.72 * sin(t + r * 9.0);
        dir = vec2f(cos(turn), sin(turn));
        let tumble = cos(2.0 * t + fvar * TAU);
        half = vec2f(radius * mix(1.05, 2.4, P.trail_length), max(0.12, 0.78 * radius * abs(tumble))) + 0.75;
        let k = vec3f(0.0, 1.0, 2.0) * (TAU / 3.0);
        fallback = 0.55 + 0.45 * cos(TAU * fvar + k);
        opacity *= 0.24 + 0.76 * abs(tumble);
      }
      default: { half = vec2f(1.55 * radius + defocus + 0.75); fallback = vec3f(0.85, 0.93, 1.0); }
    }
    pos = mix(pos, base, clamp(P.reassembly, 0.0, 1.0));
    pos = wrap_frame(pos, max(half.x, half.y));
  } else {
    // Mode 9: comets and spark streaks from the emitter centre.
    let sparks = P.trail_pattern == 2u;
    opacity = envelope(age) * mix(0.68, 1.22, P.emission) * (1.0 - smoothstep(0.82, 1.0, age));
    let c = centre();
    let fan = radians(P.angle) + (r - 0.5) * mix(0.08, 1.05, P.spread);
    dir = vec2f(cos(fan), sin(fan));
    let side = vec2f(-dir.y, dir.x);
    let drag = select(0.12, 0.38, sparks);
    let travel = (age - drag * age * age) * max_dim() * mix(0.25, 1.2, P.speed);
    let w = mix(fvar * TAU, 0.0, P.coherence);
    let curl = (sin(PI * age + w) - sin(w)) * md * P.turbulence * 0.085;
    pos = c + side * (r - 0.5) * md * mix(0.025, 0.22, P.spread) + dir * travel + side * curl;
    if (sparks) { pos.y += age * age * md * P.gravity * 0.32; }
    let tail = max(2.0 * radius, P.speed * mix(0.006, 0.1, P.trail_length) * md);
    // The streak points back along the path (towards the earlier position).
    let back = dir * (1.0 - 2.0 * drag * age) + side * PI * cos(PI * age + w) * P.turbulence * 0.085 * md /
               max(1.0, max_dim() * mix(0.25, 1.2, P.speed));
    dir = normalize(back);
    pos -= dir * tail * 0.5;
    half = vec2f(tail * 0.5 + radius * 1.5 + 0.75, radius * 2.2 + 0.75);
    tint_at = c;
    kind = select(20u, 22u, sparks);
    fallback = select(vec3f(0.55, 0.85, 1.0), vec3f(1.0, 0.75, 0.35), sparks);
    speed01 = 1.0 - age;
  }

  let src = source_at(tint_at).rgb;
  var t = luma(src);
  if (P.gradient_source == 1u) { t = r; }
  if (P.gradient_source == 2u) { t = opacity; }
  if (P.gradient_source == 4u) { t = clamp(speed01, 0.0, 1.0); }
  var tint = mode_tint(r, src, t, select(fallback, src, P.mode <= 3u && P.color_mode == 0u));
  if (P.mode == 7u && P.color_mode == 0u) { tint = fallback; }
  tint = with_source(tint, src);

  var o = place_quad(vi, pos, dir, half);
  o.shape = vec4f(radius, defocus, fvar, age);
  o.color = vec4f(tint, clamp(opacity, 0.0, 1.0));
  o.extra = vec4f(half, f32(P.mode), f32(kind));
  o.field = vec4f(src, 0.0);
  return o;
}

fn disc(d: f32, radius: f32, soft: f32) -> f32 {
  return 1.0 - smoothstep(radius - soft, radius + soft, d);
}

// Coverage and energy of one fragment for the particle's shape.
fn shape_coverage(v: VOut) -> vec2f {
  let radius = v.shape.x;
  let defocus = v.shape.y;
  let fvar = v.shape.z;
  let age = v.shape.w;
  let kind = u32(v.extra.w);
  let half = v.extra.xy;
  let d = length(v.local);
  let soft = 0.75 + defocus;
  switch (kind) {
    case 2u: { return vec2f(disc(d, radius, soft) * (1.0 - 0.35 * d / max(radius, 0.5)), 1.0); }
    case 3u: {
      let core = disc(d, radius * 0.6, soft);
      let shell = exp(-pow((d - radius) / max(0.6, radius * 0.25), 2.0));
      return vec2f(clamp(core + shell * 0.7 + exp(-d / max(radius, 0.5)) * 0.3, 0.0, 1.0),
                   1.0 + P.glow);
    }
    case 4u: {
      let core = disc(d, radius * 0.45, 0.6);
      let halo = exp(-d * d / max(radius * radius * 2.2, 0.5));
      let hot = select(1.0, 1.6, P.mode == 4u);
      return vec2f(clamp(core + halo * 0.65, 0.0, 1.0), hot + P.glow);
    }
    case 5u: { return vec2f(disc(d, radius, soft + radius * 0.6) * 0.7, 1.0); }
    case 6u: {
      let q = vec2f(max(abs(v.local.x) - (half.x - radius - 0.75), 0.0), v.local.y);
      return vec2f(disc(length(q), radius, soft) + exp(-length(q) / max(radius, 0.5)) * 0.25, 1.0);
    }
    case 10u: {
      // rain: a thin streak
      let q = vec2f(max(abs(v.local.x) - half.x * 0.7, 0.0) / max(half.x * 0.3, 0.5),
                    v.local.y / max(half.y - 0.75, 0.3));
      return vec2f(clamp(1.0 - length(q), 0.0, 1.0), 1.0);
    }
    case 11u: {
      // snow: three soft lobes, six-fold arms on large sharp flakes
      var c = 0.0;
      for (var k = 0; k < 3; k++) {
        let a = f32(k) * TAU / 3.0 + fvar * TAU;
        c = max(c, disc(length(v.local - vec2f(cos(a), sin(a)) * radius * 0.45), radius * 0.75, soft));
      }
      if (radius > 2.5 && defocus < 0.5) {
        let th = atan2(v.local.y, v.local.x);
        let arm = pow(abs(cos(3.0 * th)), 24.0) * disc(d, radius * 1.5, 0.8);
        c = max(c, arm);
      }
      return vec2f(c, 1.0);
    }
    case 12u: {
      let th = atan2(v.local.y, v.local.x);
      let facet = radius * (0.7 + 0.3 * cos(5.0 * th + fvar * 9.0));
      return vec2f(disc(d, facet, soft), 0.6 + 0.4 * cos(th * 2.0 + age * TAU));
    }
    case 14u: {
      let q = abs(v.local) - (half - 0.75);
      return vec2f(1.0 - smoothstep(-0.6, 0.6, max(q.x, q.y)), 1.0);
    }
    case 15u: {
      let shell = exp(-pow((d - radius * 1.3) / 0.7, 2.0));
      let n_z = sqrt(max(0.0, 1.0 - min(d / max(radius * 1.55, 0.5), 1.0)));
      let fresnel = 0.02 + 0.98 * pow(1.0 - n_z, 5.0);
      let glint = disc(length(v.local + radius * vec2f(0.5, 0.5)), radius * 0.22, 0.5);
      return vec2f(clamp(shell * 0.8 + fresnel * disc(d, radius * 1.4, 0.8) * 0.5 + glint, 0.0, 1.0), 1.0);
    }
    case 20u, 22u: {
      // comet / spark streak: core, halo and a head at the front (x > 0)
      let len = half.x - radius * 1.5 - 0.75;
      let q = vec2f(max(abs(v.local.x) - len, 0.0), v.local.y);
      let along = clamp(0.5 + 0.5 * v.local.x / max(len, 0.5), 0.0, 1.0);
      let core = disc(length(q), radius * 0.5, 0.6) * along;
      let halo = exp(-length(q) / max(radius, 0.5)) * mix(0.18, 0.48, P.glow) * along;
      let head = disc(length(v.local - vec2f(len, 0.0)), radius, 0.75);
      return vec2f(clamp(core + halo + head, 0.0, 1.0), 1.0 + P.glow);
    }
    default: {
      // faceted grain with a directional highlight, blurred as defocus grows
      let th = atan2(v.local.y, v.local.x);
      let facet = radius * (0.82 + 0.18 * cos(6.0 * th + fvar * TAU));
      let grain = disc(d, facet, soft);
      let light = 0.75 + 0.35 * dot(normalize(v.local + vec2f(1e-4)), vec2f(-0.6, -0.8)) *
                  (1.0 - smoothstep(0.0, radius, defocus));
      return vec2f(grain, light);
    }
  }
}

fn structured_coverage(v: VOut) -> vec2f {
  let width = v.shape.x;
  if (u32(v.extra.w) == 1u) {
    // a ribbon: sine filament with a halo, faded at both ends of its span
    let span = v.field.x;
    let u = v.local.x / span + 0.5;
    let curve = v.field.y * sin(TAU * v.field.w * u + TAU * v.shape.w + v.shape.z * TAU) + v.field.z;
    let dist = abs(v.local.y - curve);
    let fade = smoothstep(0.0, 0.045, u) * (1.0 - smoothstep(0.955, 1.0, u));
    let core = disc(dist, width, 0.7);
    let halo = exp(-dist / max(width * 3.0, 0.75)) * 0.45;
    return vec2f(clamp(core + halo, 0.0, 1.0) * fade, 1.0 + P.glow);
  }
  // a ring round the emitter with a moving head
  let th = atan2(v.local.y, v.local.x);
  let rr = v.field.x * (1.0 + sin(4.0 * PI * P.phase + 3.0 * th + v.field.y) * P.turbulence * 0.075);
  let dist = abs(length(v.local) - rr);
  let core = disc(dist, width, 0.7);
  let halo = exp(-dist / max(width * 3.0, 0.75)) * 0.35;
  let head_angle = v.field.z * TAU * P.phase + v.field.y * 2.1;
  let head = exp(-pow(length(v.local - rr * vec2f(cos(head_angle), sin(head_angle))) / (width * 3.0 + 1.0), 2.0));
  return vec2f(clamp(core + halo + head, 0.0, 1.0), 1.0 + P.glow * head);
}

@fragment
fn raster_fs(v: VOut) -> @location(0) vec4f {
  var cov: vec2f;
  if (u32(v.extra.z) == 90u) {
    cov = structured_coverage(v);
  } else {
    cov = shape_coverage(v);
  }
  var material = v.color.rgb;
  let kind = u32(v.extra.w);
  if (kind == 10u) {
    // rain refracts the source across the drop, with a little tint and a glint
    material = v.field.rgb * 0.86 + v.color.rgb * 0.14 + vec3f(0.1) * step(0.7, cov.x);
  }
  if (kind == 22u) {
    material = mix(vec3f(0.6, 0.05, 0.02), vec3f(1.0), pow(1.0 - v.shape.w, 0.7)) * 0.6 + v.color.rgb * 0.4;
  }
  // Coverage fades out over the quad's last 0.75 px, so no shape shows the quad's edge.
  let rim = v.extra.xy - abs(v.local);
  let edge = clamp(min(rim.x, rim.y) / 0.75, 0.0, 1.0);
  let alpha = clamp(cov.x * v.color.a * edge, 0.0, 1.0);
  if (alpha <= 0.0001) { discard; }
  return vec4f(material * cov.y, alpha);
}

fn composite_pixel(src: vec4f, particle: vec3f, a: f32, style: u32) -> vec4f {
  let sa = src.a;
  let s = src.rgb;
  let p = clamp(particle, vec3f(0.0), vec3f(1.0));
  let out_a = a + sa * (1.0 - a);
  var pre: vec3f;
  if (style == 1u) {
    pre = min(s * sa + p * a, vec3f(out_a));
  } else if (style == 2u) {
    pre = s * sa * (1.0 - a) + p * a * (1.0 - sa) + (s + p - s * p) * a * sa;
  } else {
    pre = p * a + s * sa * (1.0 - a);
  }
  return vec4f(pre / max(out_a, 0.000001), out_a);
}

fn pack_rounded(c: vec4f) -> u32 {
  let v = vec4u(clamp(c * 255.0 + 0.5, vec4f(0.0), vec4f(255.0)));
  return v.x | (v.y << 8u) | (v.z << 16u) | (v.w << 24u);
}

@compute @workgroup_size(16, 16)
fn composite_main(@builtin(global_invocation_id) gid: vec3u) {
  if (gid.x >= CP.width || gid.y >= CP.height) { return; }
  let i = gid.y * CP.width + gid.x;
  let layer = textureLoad(particle_layer, vec2i(gid.xy), 0);
  let alpha = clamp(layer.a * CP.opacity, 0.0, 1.0);
  if (alpha <= 0.0001) {
    composite_output[i] = composite_source[i];
    return;
  }
  let particle = layer.rgb / max(layer.a, 0.0001);
  let src = unpack_pixel(composite_source[i]);
  composite_output[i] = pack_rounded(composite_pixel(src, particle, alpha, CP.blend_style));
}
