// The rotated scan of sonification: `gather_scan` resamples the frame along the rotated grid
// into one compact stream (only the positions inside the frame, row after row, at the
// offsets of the plan's forward spans); `restore_scan` maps a filtered stream back onto the
// frame's grid by the inverse rotation (pixels no rotated row covers become 0).

struct ScanParams {
  dimensions: vec4<u32>,
  rotation: vec4<f32>,
};

@group(0) @binding(0) var<uniform> P: ScanParams;
@group(0) @binding(1) var<storage, read> input: array<u32>;
@group(0) @binding(2) var<storage, read_write> output: array<u32>;
@group(0) @binding(3) var<storage, read> rows: array<vec4<u32>>;

fn unpack4(c: u32) -> vec4<f32> {
  return vec4<f32>(f32(c & 255u), f32((c >> 8u) & 255u), f32((c >> 16u) & 255u), f32(c >> 24u));
}

fn pack4(v: vec4<f32>) -> u32 {
  let c = vec4<u32>(clamp(floor(v + vec4<f32>(0.5)), vec4<f32>(0.0), vec4<f32>(255.0)));
  return c.x | (c.y << 8u) | (c.z << 16u) | (c.w << 24u);
}

fn centre(n: u32) -> f32 {
  return f32(max(n, 1u) - 1u) / 2.0;
}

fn source_at(x: u32, y: u32) -> vec4<f32> {
  return unpack4(input[y * P.dimensions.x + x]);
}

// A rotated-grid position read from the stream, 0 outside its row's span.
fn scan_at(x: u32, y: u32) -> vec4<f32> {
  let span = rows[y];
  if (x < span.x || x >= span.y) { return vec4<f32>(0.0); }
  return unpack4(input[span.z + x - span.x]);
}

@compute @workgroup_size(16, 16, 1)
fn gather_scan(@builtin(global_invocation_id) gid: vec3<u32>) {
  let sw = P.dimensions.x;
  let sh = P.dimensions.y;
  if (gid.x >= P.dimensions.z || gid.y >= P.dimensions.w) { return; }
  let span = rows[gid.y];
  if (gid.x < span.x || gid.x >= span.y) { return; }
  let oc = vec2<f32>(centre(sw), centre(sh));
  let cc = vec2<f32>(centre(P.dimensions.z), centre(P.dimensions.w));
  let c = P.rotation.x;
  let s = P.rotation.y;
  let r = vec2<f32>(f32(gid.x), f32(gid.y)) - cc;
  let pos = clamp(vec2<f32>(c * r.x + s * r.y + oc.x, -s * r.x + c * r.y + oc.y), vec2<f32>(0.0),
                  2.0 * oc);
  let x0 = u32(floor(pos.x));
  let y0 = u32(floor(pos.y));
  let x1 = min(x0 + 1u, sw - 1u);
  let y1 = min(y0 + 1u, sh - 1u);
  let f = pos - vec2<f32>(f32(x0), f32(y0));
  let top = mix(source_at(x0, y0), source_at(x1, y0), f.x);
  let bottom = mix(source_at(x0, y1), source_at(x1, y1), f.x);
  output[span.z + gid.x - span.x] = pack4(mix(top, bottom, f.y));
}

@compute @workgroup_size(16, 16, 1)
fn restore_scan(@builtin(global_invocation_id) gid: vec3<u32>) {
  let sw = P.dimensions.x;
  let sh = P.dimensions.y;
  let rw = P.dimensions.z;
  let rh = P.dimensions.w;
  if (gid.x >= sw || gid.y >= sh) { return; }
  let index = gid.y * sw + gid.x;
  let span = rows[rh + gid.y];
  if (gid.x < span.x || gid.x >= span.y || rw == 0u || rh == 0u) {
    output[index] = 0u;
    return;
  }
  let oc = vec2<f32>(centre(sw), centre(sh));
  let cc = vec2<f32>(centre(rw), centre(rh));
  let c = P.rotation.x;
  let s = -P.rotation.y;
  let r = vec2<f32>(f32(gid.x), f32(gid.y)) - oc;
  let pos = clamp(vec2<f32>(c * r.x + s * r.y + cc.x, -s * r.x + c * r.y + cc.y), vec2<f32>(0.0),
                  2.0 * cc);
  let x0 = u32(floor(pos.x));
  let y0 = u32(floor(pos.y));
  let x1 = min(x0 + 1u, rw - 1u);
  let y1 = min(y0 + 1u, rh - 1u);
  let f = pos - vec2<f32>(f32(x0), f32(y0));
  let top = mix(scan_at(x0, y0), scan_at(x1, y0), f.x);
  let bottom = mix(scan_at(x0, y1), scan_at(x1, y1), f.x);
  output[index] = pack4(mix(top, bottom, f.y));
}
