// The anisotropic Kuwahara filter on the GPU, in four entry points over a frame of N pixels:
// `tensor` writes the Sobel products of the luminance (clamp-to-edge) as three planes of N
// floats (gxx, gxy, gyy), `blur_h` and `blur_v` smooth the three planes with the Gaussian
// weights given (clamp-to-edge), and `sectors` runs the eight-sector elliptic window and
// the oil-paint shading per pixel. Entry points never share a pipeline, so their bindings
// differ.

struct KuwaharaParams {
  width: u32,
  height: u32,
  radius_i: i32,
  sector_count: u32,
  kernel_radius: f32,
  sharpness: f32,
  eccentricity: f32,
  oil_strength: f32,
  stroke_scale: f32,
  bristle_contrast: f32,
  impasto_depth: f32,
  specular_intensity: f32,
  ambient_light: f32,
  blur_radius: u32,
  _p0: u32,
  _p1: u32,
};

@group(0) @binding(0) var<uniform> params: KuwaharaParams;

// tensor: 1 frame, 2 planes out.
@group(0) @binding(1) var<storage, read> frame_in: array<u32>;
@group(0) @binding(2) var<storage, read_write> planes_out: array<f32>;

fn lum_at(x: i32, y: i32) -> f32 {
  let cx = clamp(x, 0, i32(params.width) - 1);
  let cy = clamp(y, 0, i32(params.height) - 1);
  let p = frame_in[u32(cy) * params.width + u32(cx)];
  return 0.2126 * f32(p & 255u) + 0.7152 * f32((p >> 8u) & 255u) + 0.0722 * f32((p >> 16u) & 255u);
}

@compute @workgroup_size(16, 16, 1)
fn tensor(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let x = i32(id.x);
  let y = i32(id.y);
  let gx = (lum_at(x + 1, y - 1) + 2.0 * lum_at(x + 1, y) + lum_at(x + 1, y + 1)) -
           (lum_at(x - 1, y - 1) + 2.0 * lum_at(x - 1, y) + lum_at(x - 1, y + 1));
  let gy = (lum_at(x - 1, y + 1) + 2.0 * lum_at(x, y + 1) + lum_at(x + 1, y + 1)) -
           (lum_at(x - 1, y - 1) + 2.0 * lum_at(x, y - 1) + lum_at(x + 1, y - 1));
  let n = params.width * params.height;
  let i = id.y * params.width + id.x;
  planes_out[i] = gx * gx;
  planes_out[n + i] = gx * gy;
  planes_out[2u * n + i] = gy * gy;
}

// blur_h / blur_v: 1 planes in, 2 weights, 3 planes out.
@group(0) @binding(1) var<storage, read> planes_in: array<f32>;
@group(0) @binding(2) var<storage, read> weights: array<f32>;
@group(0) @binding(3) var<storage, read_write> planes_blurred: array<f32>;

fn blur(id: vec3<u32>, dx: i32, dy: i32) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let n = params.width * params.height;
  let r = i32(params.blur_radius);
  for (var plane = 0u; plane < 3u; plane = plane + 1u) {
    var acc = 0.0;
    for (var l = 0; l <= 2 * r; l = l + 1) {
      let sx = clamp(i32(id.x) + dx * (l - r), 0, i32(params.width) - 1);
      let sy = clamp(i32(id.y) + dy * (l - r), 0, i32(params.height) - 1);
      acc = acc + weights[u32(l)] * planes_in[plane * n + u32(sy) * params.width + u32(sx)];
    }
    planes_blurred[plane * n + id.y * params.width + id.x] = acc;
  }
}

@compute @workgroup_size(16, 16, 1)
fn blur_h(@builtin(global_invocation_id) id: vec3<u32>) {
  blur(id, 1, 0);
}

@compute @workgroup_size(16, 16, 1)
fn blur_v(@builtin(global_invocation_id) id: vec3<u32>) {
  blur(id, 0, 1);
}

// sectors: 1 frame, 2 smoothed planes, 3 frame out.
@group(0) @binding(1) var<storage, read> src: array<u32>;
@group(0) @binding(2) var<storage, read> tensor_planes: array<f32>;
@group(0) @binding(3) var<storage, read_write> out_pixels: array<u32>;

fn luma(c: vec3<f32>) -> f32 {
  return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z;
}

fn rgb_of(p: u32) -> vec3<f32> {
  return vec3<f32>(f32(p & 255u), f32((p >> 8u) & 255u), f32((p >> 16u) & 255u));
}

fn oil(rgb_in: vec3<f32>, source: vec3<f32>, x: f32, y: f32, theta: f32, aniso: f32) -> vec3<f32> {
  let o = clamp(params.oil_strength, 0.0, 1.0);
  let t = vec2<f32>(cos(theta), sin(theta));
  let nrm = vec2<f32>(-t.y, t.x);
  let along = x * t.x + y * t.y;
  let across = x * nrm.x + y * nrm.y;
  let k = max(params.stroke_scale, 1.0);
  let strand = max(0.38 * k, 0.75);
  let long_wave = sin(along / (2.8 * k) + 0.65 * sin(across / (3.7 * k)));
  let phase = 6.2831853 * across / strand + 1.35 * long_wave + 0.45 * sin(along / (8.0 * k));
  let fine = sin(phase);
  let micro = sin(2.31 * phase + along / (0.82 * k));
  let breakup = sin(along / (1.55 * k) + 0.9 * fine + 0.4 * sin(across / (2.2 * k)));
  let h = clamp(clamp(0.58 * fine + 0.25 * micro + 0.17 * breakup, -1.0, 1.0) *
                (0.66 + 0.34 * abs(breakup)), -1.0, 1.0);
  let ridge = clamp(0.5 * h + 0.5, 0.0, 1.0);
  let strength = o * (0.35 + 0.65 * aniso);
  let preserve = clamp((0.12 + 0.22 * o + 0.18 * ridge) * strength, 0.0, 0.5);
  var c = rgb_in + ((source - vec3<f32>(luma(source))) - (rgb_in - vec3<f32>(luma(rgb_in)))) * preserve;
  let amount = clamp(params.bristle_contrast, 0.0, 2.0) * strength;
  let gain = 1.0 + 0.32 * h * amount;
  let bristle_light = clamp(1.0 + 0.16 * h * amount, 0.72, 1.28);
  let l = luma(c);
  c = (vec3<f32>(l) + (c - vec3<f32>(l)) * gain) * bristle_light;
  let light = vec2<f32>(-0.55, -0.83);
  let lit = clamp(0.35 * cos(along / (1.55 * k) + 0.9 * fine) * dot(t, light) + cos(phase) * dot(nrm, light), -1.0, 1.0);
  let relief = clamp(params.impasto_depth, 0.0, 1.0) * strength;
  let valley = (1.0 - clamp(params.ambient_light, 0.0, 1.0)) * relief * (1.0 - ridge) * 0.32;
  let diffuse = 0.3 * lit * relief;
  let specular = pow(clamp(0.58 * ridge + 0.42 * max(lit, 0.0), 0.0, 1.0), 5.0) *
             clamp(params.specular_intensity, 0.0, 1.0) * strength * (0.16 + 1.2 * relief);
  return c * clamp(1.0 + diffuse - valley + specular, 0.62, 1.42);
}

@compute @workgroup_size(16, 16, 1)
fn sectors(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let n = params.width * params.height;
  let i = id.y * params.width + id.x;
  let a = tensor_planes[i];
  let b = tensor_planes[n + i];
  let c = tensor_planes[2u * n + i];
  let disc = sqrt(max((a - c) * (a - c) + 4.0 * b * b, 0.0));
  let l1 = (a + c + disc) / 2.0;
  let l2 = (a + c - disc) / 2.0;
  var aniso = 0.0;
  if (l1 + l2 > 0.000001) { aniso = clamp((l1 - l2) / (l1 + l2), 0.0, 1.0); }
  var theta = 0.0;
  if (disc >= 0.000001) { theta = 0.5 * atan2(c - a, 2.0 * b); }
  let s = clamp(params.eccentricity * aniso, 0.0, 0.95);
  let major = params.kernel_radius * (1.0 + s);
  let minor = max(params.kernel_radius * (1.0 - s), 0.05);
  let ct = cos(theta);
  let st = sin(theta);
  var sums: array<vec3<f32>, 8>;
  var squares: array<vec3<f32>, 8>;
  var wsum: array<f32, 8>;
  for (var k = 0; k < 8; k = k + 1) {
    sums[k] = vec3<f32>(0.0);
    squares[k] = vec3<f32>(0.0);
    wsum[k] = 0.0;
  }
  let ri = params.radius_i;
  for (var dy = -ri; dy <= ri; dy = dy + 1) {
    let sy = i32(id.y) + dy;
    if (sy < 0 || sy >= i32(params.height)) { continue; }
    for (var dx = -ri; dx <= ri; dx = dx + 1) {
      let sx = i32(id.x) + dx;
      if (sx < 0 || sx >= i32(params.width)) { continue; }
      let fdx = f32(dx);
      let fdy = f32(dy);
      let lx = (fdx * ct + fdy * st) / major;
      let ly = (fdy * ct - fdx * st) / minor;
      let r2 = lx * lx + ly * ly;
      if (r2 > 1.0) { continue; }
      let ax = abs(lx);
      let ay = abs(ly);
      var sector = 0;
      if (lx >= 0.0 && ly >= 0.0) {
        sector = select(5, 4, ay < ax);
      } else if (lx < 0.0 && ly >= 0.0) {
        sector = select(7, 6, ay > ax);
      } else if (lx < 0.0) {
        sector = select(1, 0, ay < ax);
      } else {
        sector = select(3, 2, ay > ax);
      }
      let w = 0.5 * (1.0 + max(1.0 - sqrt(r2), 0.0));
      let v = rgb_of(src[u32(sy) * params.width + u32(sx)]);
      sums[sector] = sums[sector] + w * v;
      squares[sector] = squares[sector] + w * v * v;
      wsum[sector] = wsum[sector] + w;
    }
  }
  var means: array<vec3<f32>, 8>;
  var bases: array<f32, 8>;
  var min_base = 3.4e38;
  for (var k = 0; k < 8; k = k + 1) {
    if (wsum[k] > 0.0) {
      let m = sums[k] / wsum[k];
      let var3 = max(squares[k] / wsum[k] - m * m, vec3<f32>(0.0));
      means[k] = m;
      bases[k] = 1.0 + var3.x + var3.y + var3.z;
      min_base = min(min_base, bases[k]);
    }
  }
  let packed = src[i];
  let source = rgb_of(packed);
  var rgb = source;
  var total = 0.0;
  var acc = vec3<f32>(0.0);
  for (var k = 0; k < 8; k = k + 1) {
    if (wsum[k] > 0.0) {
      let aw = pow(min_base / bases[k], params.sharpness);
      total = total + aw;
      acc = acc + aw * means[k];
    }
  }
  if (total > 0.0) { rgb = acc / total; }
  if (clamp(params.oil_strength, 0.0, 1.0) > 0.0001) {
    rgb = oil(rgb, source, f32(id.x), f32(id.y), theta, aniso);
  }
  let o = vec3<u32>(clamp(min(rgb, vec3<f32>(255.0)) + vec3<f32>(0.5), vec3<f32>(0.0), vec3<f32>(255.0)));
  out_pixels[i] = o.x | (o.y << 8u) | (o.z << 16u) | (packed & 0xFF000000u);
}
