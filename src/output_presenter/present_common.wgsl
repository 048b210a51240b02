// The pieces both present programs share: the full-screen triangle and the transfer
// functions. Appended to each program (module-scope declarations may come in any order).

struct VsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> VsOut {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  var out: VsOut;
  out.position = vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.0, 1.0);
  out.uv = uv;
  return out;
}

fn transfer_decode(v: vec3<f32>) -> vec3<f32> {
  return select(pow((v + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4)), v / 12.92,
                v <= vec3<f32>(0.04045));
}

fn transfer_encode(v: vec3<f32>) -> vec3<f32> {
  let c = clamp(v, vec3<f32>(0.0), vec3<f32>(1.0));
  return select(1.055 * pow(c, vec3<f32>(1.0 / 2.4)) - vec3<f32>(0.055), 12.92 * c,
                c <= vec3<f32>(0.0031308));
}

// A window swap chain cannot be tagged Display P3, so the conversion happens here.
fn display_p3_to_linear_srgb(v: vec3<f32>) -> vec3<f32> {
  let p = transfer_decode(v);
  return vec3<f32>(1.224745 * p.r - 0.224904 * p.g,
                   -0.042058 * p.r + 1.042081 * p.g,
                   -0.019642 * p.r - 0.078655 * p.g + 1.098537 * p.b);
}
