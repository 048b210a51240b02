// The colour lookup table: red, green and blue of each pixel go through a 3-D table
// (`lut_kind` 0, trilinear, red index fastest) or three per-channel 1-D curves (`lut_kind`
// 1), and the result is blended with the pixel by `strength`. Alpha is kept.

struct LutParams {
  width: u32,
  height: u32,
  lut_size: u32,
  lut_kind: u32,
  strength: f32,
  _pad0: f32,
  _pad1: f32,
  _pad2: f32,
};

@group(0) @binding(0) var<uniform> params: LutParams;
@group(0) @binding(1) var<storage, read> src: array<u32>;
@group(0) @binding(2) var<storage, read> lut: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> dst: array<u32>;

fn entry(i: u32, j: u32, k: u32) -> vec3<f32> {
  let n = params.lut_size;
  return lut[i + n * (j + n * k)].rgb;
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let index = id.y * params.width + id.x;
  let word = src[index];
  let px = unpack_rgba(word);
  let v = px.rgb / 255.0;
  let n = params.lut_size;
  let f = v * f32(n - 1u);
  let i0 = vec3<u32>(floor(f));
  let i1 = min(i0 + vec3<u32>(1u), vec3<u32>(n - 1u));
  let d = f - floor(f);
  var mapped: vec3<f32>;
  if (params.lut_kind == 1u) {
    let r = lut[i0.x].r + (lut[i1.x].r - lut[i0.x].r) * d.x;
    let g = lut[i0.y].g + (lut[i1.y].g - lut[i0.y].g) * d.y;
    let b = lut[i0.z].b + (lut[i1.z].b - lut[i0.z].b) * d.z;
    mapped = vec3<f32>(r, g, b);
  } else {
    let c000 = entry(i0.x, i0.y, i0.z);
    let c100 = entry(i1.x, i0.y, i0.z);
    let c010 = entry(i0.x, i1.y, i0.z);
    let c110 = entry(i1.x, i1.y, i0.z);
    let c001 = entry(i0.x, i0.y, i1.z);
    let c101 = entry(i1.x, i0.y, i1.z);
    let c011 = entry(i0.x, i1.y, i1.z);
    let c111 = entry(i1.x, i1.y, i1.z);
    let c00 = c000 + (c100 - c000) * d.x;
    let c10 = c010 + (c110 - c010) * d.x;
    let c01 = c001 + (c101 - c001) * d.x;
    let c11 = c011 + (c111 - c011) * d.x;
    let c0 = c00 + (c10 - c00) * d.y;
    let c1 = c01 + (c11 - c01) * d.y;
    mapped = c0 + (c1 - c0) * d.z;
  }
  let out = v + (mapped - v) * params.strength;
  let bytes = vec3<u32>(clamp(out * 255.0 + vec3<f32>(0.5), vec3<f32>(0.0), vec3<f32>(255.0)));
  dst[index] = bytes.x | (bytes.y << 8u) | (bytes.z << 16u) | (word & 0xff000000u);
}
