// Texture displacement (kernel 10 of the per-pixel block): the map function of the
// generated and frame-channel sources (a frame channel, gradient noise, an advected form
// field, fracture cells or drops); the displacement, sampling and glass finish follow in
// texture_displacement_shade.wgsl. The same function as the CPU kernel.
// Composed behind the "packed-rgba" and "per-pixel-block" fragments and warp_common.wgsl.

// a = (strength, angle, map source, mode), b = (boundary, channel, proc scale, seed bits),
// c = (smooth radius, form type or crack width, liquidity or spread or drop density, flow),
// d = (flow offset x, y, form rotation, form shift), e = (dispersion, roughness, specular,
// fresnel), f = (ambient, light cos, light sin, glass on).

fn td_hash01(x: i32, y: i32, seed: u32) -> f32 {
  return f32(td_hash3(x, y, seed)) / 4294967296.0;
}

fn td_form_fbm01(px: f32, py: f32, seed: u32) -> f32 {
  var sum = 0.0;
  var amp = 1.0;
  var freq = 1.0;
  var r = vec2<f32>(px, py);
  let c = cos(0.75);
  let s = sin(0.75);
  for (var i = 0u; i < 5u; i = i + 1u) {
    sum = sum + td_perlin2(r.x * freq, r.y * freq, seed + 131071u * i) * amp;
    amp = amp * 0.5;
    freq = freq * 2.0;
    r = vec2<f32>(r.x * c - r.y * s + 17.31, r.x * s + r.y * c - 9.17);
  }
  return clamp(sum / 1.9375 * 0.5 + 0.5, 0.0, 1.0);
}

fn td_seed() -> u32 { return bitcast<u32>(params.params_b.w); }

fn td_form_coords(x: i32, y: i32) -> vec2<f32> {
  let q = vec2<f32>(f32(x), f32(y)) / params.params_b.z;
  let a = params.params_d.z;
  return vec2<f32>(q.x * cos(a) - q.y * sin(a), q.x * sin(a) + q.y * cos(a)) + params.params_d.xy +
         vec2<f32>(params.params_d.w, 0.0);
}

fn td_form(x: i32, y: i32) -> f32 {
  let seed = td_seed();
  let flow = params.params_c.w;
  var p = td_form_coords(x, y);
  let steps = i32(round(params.params_c.z));
  var probe = array<vec2<f32>, 4>(vec2<f32>(0.015, 0.0), vec2<f32>(-0.015, 0.0),
                                  vec2<f32>(0.0, 0.015), vec2<f32>(0.0, -0.015));
  for (var i = 0; i < steps; i = i + 1) {
    let s = seed + 911u * u32(i + 1);
    var f: array<f32, 4>;
    for (var k = 0; k < 4; k = k + 1) {
      let q = p + probe[k];
      f[k] = td_form_fbm01(q.x, q.y, s);
    }
    p = p + vec2<f32>(f[2] - f[3], -(f[0] - f[1])) * (0.55 / (1.0 + 0.35 * f32(i)));
  }
  // Each form type reads at most two noise values: the first at (a, seed + da), the second
  // at (b, seed + db).
  let kind = u32(params.params_c.y);
  var a = p;
  var b = p;
  var db = 0u;
  if (kind == 1u) {
    b = vec2<f32>(1.71 * p.x + 4.2, 1.71 * p.y - 2.7);
    db = 1777u;
  } else if (kind == 3u) {
    a = vec2<f32>(0.7 * p.x, 1.65 * p.y);
  } else if (kind == 4u) {
    b = vec2<f32>(p.x + 8.1, p.y - 3.2);
    db = 41u;
  }
  var n: array<f32, 2>;
  var points = array<vec2<f32>, 2>(a, b);
  var seeds = array<u32, 2>(seed, seed + db);
  let count = select(1, 2, kind == 1u || kind == 4u);
  for (var k = 0; k < count; k = k + 1) { n[k] = td_form_fbm01(points[k].x, points[k].y, seeds[k]); }
  var v = n[0];
  if (kind == 1u) {
    v = (0.65 * n[0] + 0.35 * n[1]) * 1.1;
  } else if (kind == 2u) {
    v = sin(TWO_PI * (9.0 * n[0] + flow)) * 0.5 + 0.5;
  } else if (kind == 3u) {
    let wave = clamp(sin(2.5 * p.x + 7.0 * n[0] + TWO_PI * flow) * 0.5 + 0.5, 0.0, 1.0);
    v = 0.75 * wave + 0.25 * n[0];
  } else if (kind >= 4u) {
    v = (sin(3.2 * p.x + 4.0 * n[0]) + sin(3.7 * p.y + 4.0 * n[1])) * 0.25 + 0.5;
  }
  return clamp(v, 0.0, 1.0);
}

fn td_fracture(x: i32, y: i32) -> f32 {
  let seed = td_seed();
  let p = td_form_coords(x, y);
  let cx = i32(floor(p.x));
  let cy = i32(floor(p.y));
  var best = 3.402823e38;
  var second = 3.402823e38;
  var bcell = vec2<i32>(cx, cy);
  var bsite = vec2<f32>(0.0);
  for (var gy = cy - 1; gy <= cy + 1; gy = gy + 1) {
    for (var gx = cx - 1; gx <= cx + 1; gx = gx + 1) {
      let site = vec2<f32>(f32(gx) + 0.5 + (td_hash01(gx, gy, seed) - 0.5) * 0.78,
                           f32(gy) + 0.5 + (td_hash01(gx, gy, seed + 19491u) - 0.5) * 0.78);
      let d2 = dot(p - site, p - site);
      if (d2 < best) {
        second = best;
        best = d2;
        bcell = vec2<i32>(gx, gy);
        bsite = site;
      } else if (d2 < second) {
        second = d2;
      }
    }
  }
  let crack_width = params.params_c.y;
  let spread = params.params_c.z;
  let edge = sqrt(second) - sqrt(best);
  let crack = 1.0 - smooth_step(0.0, crack_width, edge);
  let dir = td_hash01(bcell.x, bcell.y, seed + 73337u) * TWO_PI;
  let plane = dot(p - bsite, vec2<f32>(cos(dir), sin(dir))) * 0.18 * spread;
  let bias = (td_hash01(bcell.x, bcell.y, seed + 211031u) - 0.5) * 0.14;
  return clamp(0.5 + plane + bias + crack * (0.28 + 0.72 * spread) * 0.48, 0.0, 1.0);
}

fn td_drops(x: i32, y: i32) -> f32 {
  let density = params.params_c.z;
  if (density <= 0.001) { return 0.5; }
  let seed = td_seed();
  let spacing = max(params.params_b.z, 2.0) * clamp(2.45 - 1.25 * density, 1.15, 2.45);
  let uv = vec2<f32>(f32(x), f32(y)) / spacing + params.params_d.xy * 0.33;
  let cu = i32(floor(uv.x));
  let cv = i32(floor(uv.y));
  var height = 0.0;
  for (var gy = cv - 1; gy <= cv + 1; gy = gy + 1) {
    for (var gx = cu - 1; gx <= cu + 1; gx = gx + 1) {
      if (td_hash01(gx, gy, seed) > density) { continue; }
      let centre = vec2<f32>(f32(gx) + 0.18 + 0.64 * td_hash01(gx, gy, seed + 12347u),
                             f32(gy) + 0.18 + 0.64 * td_hash01(gx, gy, seed + 98321u));
      let rx = 0.26 + 0.16 * td_hash01(gx, gy, seed + 44771u);
      let ry = rx * (0.76 + 0.42 * td_hash01(gx, gy, seed + 63019u));
      let dd = vec2<f32>((uv.x - centre.x) / max(rx, 0.05), (uv.y - centre.y) / max(ry, 0.05));
      let q2 = dot(dd, dd);
      if (q2 >= 1.0) { continue; }
      let q = sqrt(q2);
      let dome = sqrt(1.0 - q2);
      let rim = smooth_step(0.68, 0.96, q) * (1.0 - smooth_step(0.96, 1.0, q));
      height = max(height, dome * (0.82 + 0.18 * density) + rim * params.params_e.w * 0.7);
    }
  }
  return clamp(0.5 + clamp(height, 0.0, 1.25) * 0.5, 0.0, 1.0);
}

fn td_raw(x: i32, y: i32) -> f32 {
  switch (u32(params.params_a.z)) {
    case 1u: { return td_fbm01(f32(x) / params.params_b.z, f32(y) / params.params_b.z, td_seed()); }
    case 2u: { return td_form(x, y); }
    case 4u: { return td_fracture(x, y); }
    case 5u: { return td_drops(x, y); }
    default: { return td_channel(fetch(x, y), u32(params.params_b.y)); }
  }
}
