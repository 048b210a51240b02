// The enhanced height material (composed behind "color-alpha", "edge-sampling", "noise" and
// "height-material"). `build_normals` writes one (normal x, normal y, height, gradient) a
// pixel from the height field and the kind's procedural relief; `render_material` refracts,
// blurs (spiral taps, or the transmission pyramid for wide frosted blurs), disperses and
// absorbs the frame through that surface, lights it with specular, rim and caustic focus,
// and mixes it over the source in linear light, keeping the source alpha.

struct HeightMaterialParams {
  width: u32,
  height: u32,
  kind: u32,
  sample_taps: u32,
  normal_strength: f32,
  thickness_px: f32,
  ior: f32,
  roughness: f32,
  dispersion_px: f32,
  fresnel: f32,
  specular: f32,
  mix_amount: f32,
  perturbation: f32,
  feature_scale_px: f32,
  seed: f32,
  flow: f32,
  anisotropy: f32,
  light_x: f32,
  light_y: f32,
  caustic: f32,
  caustic_sharpness: f32,
  center_x: f32,
  center_y: f32,
  radius_px: f32,
  feather: f32,
  absorption_r: f32,
  absorption_g: f32,
  absorption_b: f32,
  strength: f32,
  rim: f32,
  ambient: f32,
  shadow: f32,
  blur_width: u32,
  blur_height: u32,
  blur_scale: f32,
  blur_lod: f32,
  derivative_scale: f32,
  pad0: f32,
  pad1: f32,
  pad2: f32,
};

@group(0) @binding(0) var<uniform> params: HeightMaterialParams;
@group(0) @binding(1) var<storage, read> height_values: array<f32>;
@group(0) @binding(2) var<storage, read_write> normal_values: array<vec4<f32>>;
@group(1) @binding(0) var<storage, read> material_pixels: array<u32>;
@group(1) @binding(1) var<storage, read_write> output_pixels: array<u32>;
@group(1) @binding(2) var<storage, read> transmission_fine: array<vec4<f32>>;
@group(1) @binding(3) var<storage, read> transmission_coarse: array<vec4<f32>>;

const HM_TAU: f32 = 6.2831855;

fn hm_dims() -> vec2<u32> {
  return vec2<u32>(params.width, params.height);
}

fn hm_index(c: vec2<u32>) -> u32 {
  return c.y * params.width + c.x;
}

fn hm_unpack(word: u32) -> vec4<f32> {
  return vec4<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu),
                   f32(word >> 24u)) / 255.0;
}

fn hm_pack(c: vec4<f32>) -> u32 {
  let b = vec4<u32>(floor(clamp(c, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0 + vec4<f32>(0.5)));
  return b.x | (b.y << 8u) | (b.z << 16u) | (b.w << 24u);
}

fn base_height(c: vec2<i32>) -> f32 {
  return clamp(height_values[hm_index(eq_clamp_coord(c, hm_dims()))], 0.0, 1.0);
}

fn material_procedural_height(c: vec2<i32>) -> f32 {
  let base = base_height(c);
  if (base <= 0.000001) { return 0.0; }
  if (params.perturbation <= 0.000001) { return base; }
  let point = vec2<f32>(eq_clamp_coord(c, hm_dims()));
  let p = point / max(params.feature_scale_px, 1.0);
  let coverage = smoothstep(0.0, max(0.2 * params.feather, 0.002), base);
  let seed = params.seed;
  let flow = params.flow;
  var generated = 0.0;
  switch (params.kind) {
    case 0u: {
      generated = (eq_fbm4(p + vec2<f32>(flow, -flow) * 2.0 + vec2<f32>(0.013 * seed)) - 0.47) * 0.9;
    }
    case 1u, 2u, 3u: {
      let r = length(point - vec2<f32>(params.center_x, params.center_y)) / max(params.radius_px, 1.0);
      generated = sqrt(max(1.0 - r * r, 0.0)) - 0.5;
    }
    case 4u: {
      let a = atan2(params.light_y, params.light_x);
      generated = abs(fract(dot(p, vec2<f32>(cos(a), sin(a))) + flow) * 2.0 - 1.0) - 0.25;
    }
    case 5u: {
      generated = eq_fbm4(vec2<f32>(p.x * (1.0 + 2.0 * params.anisotropy), p.y) +
                          vec2<f32>(0.021 * seed)) - 0.5;
    }
    case 6u: {
      let ca = cos(params.center_x);
      let sa = sin(params.center_x);
      let q = vec2<f32>(ca * p.x - sa * p.y, sa * p.x + ca * p.y) + vec2<f32>(0.137, 0.193) * seed;
      let phase = HM_TAU * flow;
      generated = (sin(1.54304893 * HM_TAU * q.x + phase) + sin(1.63615403 * HM_TAU * q.y - 2.0 * phase)) *
                  0.25;
    }
    case 7u: {
      generated = (eq_fbm4(0.72 * p + vec2<f32>(0.009 * seed)) - 0.5) * 0.45;
    }
    default: {
      let cell = floor(p);
      if (eq_hash21(cell + vec2<f32>(seed)) >= 1.0 - clamp(params.perturbation, 0.0, 1.0)) {
        let d = fract(p) - vec2<f32>(0.5);
        generated = sqrt(max(1.0 - min(5.2 * dot(d, d), 1.0), 0.0)) - 0.45;
      }
    }
  }
  return clamp(0.5 + generated * params.perturbation, 0.0, 1.0) * base * coverage;
}

fn crystal_pair(cell: vec2<f32>, a: vec2<f32>, b: vec2<f32>) -> vec2<f32> {
  return vec2<f32>(eq_hash21(cell + a), eq_hash21(cell + b));
}

fn material_crystal_normal(c: vec2<i32>) -> vec4<f32> {
  let seed = params.seed;
  let scale = max(params.feature_scale_px, 2.0);
  let p = (vec2<f32>(c) + vec2<f32>(0.5)) / scale;
  let jitter = clamp(params.center_y, 0.0, 1.0);
  let base_cell = floor(p);
  var nearest = vec2<f32>(0.0);
  var nearest_cell = base_cell;
  var second = vec2<f32>(0.0);
  var d1 = 3.4e38;
  var d2 = 3.4e38;
  for (var j = -1; j <= 1; j = j + 1) {
    for (var i = -1; i <= 1; i = i + 1) {
      let cell = base_cell + vec2<f32>(f32(i), f32(j));
      let f = cell + vec2<f32>(0.5) +
              (crystal_pair(cell, vec2<f32>(0.017 * seed, 13.7), vec2<f32>(37.1, 0.021 * seed)) -
               vec2<f32>(0.5)) * jitter;
      let d = dot(f - p, f - p);
      if (d < d1) {
        d2 = d1;
        second = nearest;
        d1 = d;
        nearest = f;
        nearest_cell = cell;
      } else if (d < d2) {
        d2 = d;
        second = f;
      }
    }
  }
  let span = max(length(second - nearest), 1e-6);
  let edge = max((d2 - d1) / (2.0 * span), 0.0) * scale;
  let w = max(params.center_x, 0.0);
  var bevel = 0.0;
  if (w > 0.0001) { bevel = 1.0 - smoothstep(max(w - 0.5, 0.0), w + 0.5, edge); }
  let tilt = crystal_pair(nearest_cell, vec2<f32>(0.019 * seed, 71.3), vec2<f32>(19.1, 0.023 * seed)) -
             vec2<f32>(0.5);
  let base = base_height(c);
  let gradient = vec2<f32>(base_height(c + vec2<i32>(1, 0)) - base_height(c - vec2<i32>(1, 0)),
                           base_height(c + vec2<i32>(0, 1)) - base_height(c - vec2<i32>(0, 1)));
  let slope = (0.8 * tilt * params.normal_strength + (second - nearest) / span * bevel * 0.65) *
              params.perturbation * base - gradient * params.normal_strength;
  return vec4<f32>(slope, base * (0.5 + 0.12 * tilt.x), length(slope));
}

@compute @workgroup_size(16, 16, 1)
fn build_normals(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let c = vec2<i32>(id.xy);
  if (params.kind == 8u && params.perturbation > 0.000001) {
    normal_values[hm_index(id.xy)] = material_crystal_normal(c);
    return;
  }
  let centre = material_procedural_height(c);
  let left = material_procedural_height(c - vec2<i32>(1, 0));
  let right = material_procedural_height(c + vec2<i32>(1, 0));
  let up = material_procedural_height(c - vec2<i32>(0, 1));
  let down = material_procedural_height(c + vec2<i32>(0, 1));
  let n = eq_height_normal(centre, left, right, up, down, params.normal_strength);
  normal_values[hm_index(id.xy)] = vec4<f32>(n.x, n.y, centre, length(vec2<f32>(right - left, down - up)));
}

fn frame_linear(c: vec2<i32>) -> vec4<f32> {
  let s = hm_unpack(material_pixels[hm_index(eq_clamp_coord(c, hm_dims()))]);
  return eq_premultiply(vec4<f32>(eq_srgb_to_linear(s.rgb), s.a));
}

// The frame bilinearly at a point in pixel indices, premultiplied linear, edge clamped.
fn direct_sample(pt: vec2<f32>) -> vec4<f32> {
  let f = floor(pt);
  let t = pt - f;
  let c = vec2<i32>(f);
  let top = mix(frame_linear(c), frame_linear(c + vec2<i32>(1, 0)), t.x);
  let bottom = mix(frame_linear(c + vec2<i32>(0, 1)), frame_linear(c + vec2<i32>(1, 1)), t.x);
  return mix(top, bottom, t.y);
}

fn level_fine(c: vec2<i32>) -> vec4<f32> {
  let k = eq_clamp_coord(c, vec2<u32>(params.blur_width, params.blur_height));
  return transmission_fine[k.y * params.blur_width + k.x];
}

fn level_coarse(c: vec2<i32>, dims: vec2<u32>) -> vec4<f32> {
  let k = eq_clamp_coord(c, dims);
  return transmission_coarse[k.y * dims.x + k.x];
}

fn fine_sample(pt: vec2<f32>) -> vec4<f32> {
  let q = (pt + vec2<f32>(0.5)) / params.blur_scale - vec2<f32>(0.5);
  let f = floor(q);
  let t = q - f;
  let c = vec2<i32>(f);
  return mix(mix(level_fine(c), level_fine(c + vec2<i32>(1, 0)), t.x),
             mix(level_fine(c + vec2<i32>(0, 1)), level_fine(c + vec2<i32>(1, 1)), t.x), t.y);
}

fn coarse_sample(pt: vec2<f32>) -> vec4<f32> {
  let dims = (vec2<u32>(params.blur_width, params.blur_height) + vec2<u32>(1u)) / 2u;
  let q = (pt + vec2<f32>(0.5)) / (2.0 * params.blur_scale) - vec2<f32>(0.5);
  let f = floor(q);
  let t = q - f;
  let c = vec2<i32>(f);
  return mix(mix(level_coarse(c, dims), level_coarse(c + vec2<i32>(1, 0), dims), t.x),
             mix(level_coarse(c + vec2<i32>(0, 1), dims), level_coarse(c + vec2<i32>(1, 1), dims), t.x),
             t.y);
}

fn transmission_sample(pt: vec2<f32>, radius: f32) -> vec4<f32> {
  if (params.kind != 5u || params.radius_px <= 4.0) { return direct_sample(pt); }
  var s = fine_sample(pt);
  if (params.blur_lod > 0.000001) { s = mix(s, coarse_sample(pt), params.blur_lod); }
  if (radius < 8.0) { s = mix(direct_sample(pt), s, smoothstep(4.0, 8.0, radius)); }
  return s;
}

fn stored_normal_x(c: vec2<i32>) -> f32 {
  return normal_values[hm_index(eq_clamp_coord(c, hm_dims()))].x;
}

fn stored_normal_y(c: vec2<i32>) -> f32 {
  return normal_values[hm_index(eq_clamp_coord(c, hm_dims()))].y;
}

@compute @workgroup_size(16, 16, 1)
fn render_material(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = hm_index(id.xy);
  let word = material_pixels[index];
  if (params.strength <= 0.000001 || params.mix_amount <= 0.000001 || params.ior <= 1.0001) {
    output_pixels[index] = word;
    return;
  }
  let stored = normal_values[index];
  let normal = normalize(vec3<f32>(stored.xy, 1.0));
  let height = stored.z;
  let coverage = smoothstep(0.0, max(0.2 * params.feather, 0.002), height);
  if (coverage <= 0.000001 || stored.w <= 0.000001) {
    output_pixels[index] = word;
    return;
  }
  let c = vec2<i32>(id.xy);
  let pixel = vec2<f32>(id.xy);
  let thickness = params.thickness_px * mix(0.35, 1.0, height);
  let offset = eq_refract_offset(normal, thickness, params.ior);
  var radius = 24.0 * params.roughness;
  if (params.kind == 5u) { radius = params.radius_px; }
  var transmitted: vec3<f32>;
  if (radius <= 0.000001) {
    transmitted = eq_unpremultiply(direct_sample(pixel + offset)).rgb;
  } else {
    let taps = max(min(params.sample_taps, 12u), 1u);
    let stretch = vec2<f32>(1.0 + 2.0 * params.anisotropy, 1.0 - 0.65 * params.anisotropy);
    var sum = vec4<f32>(0.0);
    for (var k = 0u; k < taps; k = k + 1u) {
      let angle = (f32(k) + 0.5) * 2.39996323 + 0.113 * params.seed;
      let distance = sqrt((f32(k) + 0.5) / f32(taps)) * radius;
      sum = sum + transmission_sample(pixel + offset + vec2<f32>(cos(angle), sin(angle)) * distance * stretch,
                                      radius);
    }
    transmitted = eq_unpremultiply(sum / f32(taps)).rgb;
  }
  if (params.dispersion_px > 0.000001) {
    var d = vec2<f32>(0.0);
    if (length(normal.xy) > 0.0) { d = normalize(normal.xy); }
    transmitted.r = eq_unpremultiply(direct_sample(pixel + offset + d * params.dispersion_px)).r;
    transmitted.b = eq_unpremultiply(direct_sample(pixel + offset - d * params.dispersion_px)).b;
  }
  transmitted = eq_beer_absorption(transmitted,
                                   vec3<f32>(params.absorption_r, params.absorption_g, params.absorption_b),
                                   2.5 * height);
  let light = normalize(vec3<f32>(params.light_x, params.light_y, 1.4));
  let half_vector = normalize(light + vec3<f32>(0.0, 0.0, 1.0));
  let gloss = mix(96.0, 7.0, params.roughness);
  let fresnel = eq_fresnel_schlick(normal.z, params.ior) * params.fresnel;
  let highlight = pow(max(dot(normal, half_vector), 0.0), gloss) * params.specular *
                  (0.16 + 2.4 * fresnel) * smoothstep(0.0, 0.008, stored.w);
  let rim = pow(1.0 - clamp(normal.z, 0.0, 1.0), 2.2) * params.rim;
  var focus = 0.0;
  if (params.caustic > 0.000001) {
    let curvature = abs((stored_normal_x(c + vec2<i32>(1, 0)) - stored_normal_x(c - vec2<i32>(1, 0))) +
                        (stored_normal_y(c + vec2<i32>(0, 1)) - stored_normal_y(c - vec2<i32>(0, 1)))) / 2.0;
    let signal = clamp((2.0 * curvature + 0.8 * stored.w) * params.derivative_scale, 0.0, 1.0);
    focus = pow(smoothstep(0.01, 0.18, signal), mix(1.25, 5.0, params.caustic_sharpness)) *
            params.caustic * 0.9;
  }
  let shade = mix(params.ambient, 1.0, max(dot(normal, light), 0.0));
  let shadow = (1.0 - shade) * params.shadow;
  var material = transmitted * (1.0 - 0.55 * fresnel) * shade * (1.0 - shadow);
  if (params.kind == 5u) {
    material = mix(material, vec3<f32>(0.94, 0.955, 0.97), clamp(2.2 * params.absorption_r, 0.0, 0.72));
  }
  let energy = vec3<f32>(highlight + 0.55 * rim) + vec3<f32>(0.72, 0.86, 1.0) * focus * 0.28;
  material = vec3<f32>(1.0) - (vec3<f32>(1.0) - clamp(material, vec3<f32>(0.0), vec3<f32>(1.0))) * exp(-energy);
  let amount = clamp(params.mix_amount * params.strength * coverage, 0.0, 1.0);
  let src = hm_unpack(word);
  let result = mix(eq_srgb_to_linear(src.rgb), material, amount);
  output_pixels[index] = hm_pack(vec4<f32>(eq_linear_to_srgb(result), src.a));
}
