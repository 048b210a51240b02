// Temporal pixel sort: along every row (or column) the runs of pixels whose colour changed
// since the previous frame are cut into chunks of at most `interval` positions, each chunk
// is merge-sorted stably by the previous frame's luminance at each position, and the
// current colours are moved into that order and blended with the unsorted frame.
//   segment  one invocation a line: chunk bounds of every pixel, identity permutation;
//   merge    one invocation a pixel: merges runs of `span` within each chunk;
//   blend    one invocation a pixel: the sorted colour mixed in by `amount`.

struct Params {
  width: u32,
  height: u32,
  interval: u32,
  vertical: u32,
  threshold: f32,
  amount: f32,
  reverse: u32,
  span: u32,
};

@group(0) @binding(0) var<uniform> p: Params;
@group(0) @binding(1) var<storage, read> current: array<u32>;
@group(0) @binding(2) var<storage, read> previous: array<u32>;
@group(0) @binding(3) var<storage, read_write> bounds: array<vec2<u32>>;
@group(0) @binding(4) var<storage, read> input_indices: array<u32>;
@group(0) @binding(5) var<storage, read_write> output_indices: array<u32>;
@group(0) @binding(6) var<storage, read_write> output_pixels: array<u32>;

const LUMA = vec3<f32>(0.2126, 0.7152, 0.0722);

fn line_length() -> u32 {
  return select(p.width, p.height, p.vertical == 1u);
}

fn pixel_at(line: u32, pos: u32) -> u32 {
  if (p.vertical == 1u) { return pos * p.width + line; }
  return line * p.width + pos;
}

fn changed(i: u32) -> bool {
  let d = abs(unpack_rgba(current[i]).rgb - unpack_rgba(previous[i]).rgb) / 255.0;
  return dot(d, LUMA) > p.threshold;
}

fn key(i: u32) -> f32 {
  return dot(unpack_rgba(previous[i]).rgb, LUMA);
}

// The total order of the sort: by key (descending with `reverse`), equal keys by index.
fn less(a: u32, b: u32) -> bool {
  let ka = key(a);
  let kb = key(b);
  if (ka == kb) { return a < b; }
  if (p.reverse == 1u) { return ka > kb; }
  return ka < kb;
}

@compute @workgroup_size(64, 1, 1)
fn segment(@builtin(global_invocation_id) id: vec3<u32>) {
  let lines = select(p.height, p.width, p.vertical == 1u);
  let line = id.x;
  if (line >= lines) { return; }
  let n = line_length();
  var cursor = 0u;
  loop {
    if (cursor >= n) { break; }
    var end = cursor + 1u;
    if (changed(pixel_at(line, cursor))) {
      loop {
        if (end >= n || !changed(pixel_at(line, end))) { break; }
        end = end + 1u;
      }
    }
    var chunk = cursor;
    loop {
      if (chunk >= end) { break; }
      let chunk_end = min(chunk + p.interval, end);
      for (var pos = chunk; pos < chunk_end; pos = pos + 1u) {
        let i = pixel_at(line, pos);
        bounds[i] = vec2<u32>(chunk, chunk_end);
        output_indices[i] = i;
      }
      chunk = chunk_end;
    }
    cursor = end;
  }
}

fn position_of(x: u32, y: u32) -> vec2<u32> {
  // (line, position along the line)
  if (p.vertical == 1u) { return vec2<u32>(x, y); }
  return vec2<u32>(y, x);
}

@compute @workgroup_size(16, 16, 1)
fn merge(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  let lp = position_of(id.x, id.y);
  let line = lp.x;
  let pos = lp.y;
  let chunk = bounds[i];
  let start = chunk.x;
  let end = chunk.y;
  let s = p.span;
  let pair = start + ((pos - start) / (2u * s)) * (2u * s);
  let mid = min(pair + s, end);
  let stop = min(pair + 2u * s, end);
  let value = input_indices[i];
  var own_start = pair;
  var lo = mid;
  var hi = stop;
  if (pos >= mid) {
    own_start = mid;
    lo = pair;
    hi = mid;
  }
  let other_start = lo;
  // The number of elements of the other run that order before `value`.
  loop {
    if (lo >= hi) { break; }
    let probe = (lo + hi) / 2u;
    if (less(input_indices[pixel_at(line, probe)], value)) {
      lo = probe + 1u;
    } else {
      hi = probe;
    }
  }
  let destination = pair + (pos - own_start) + (lo - other_start);
  output_indices[pixel_at(line, destination)] = value;
}

@compute @workgroup_size(16, 16, 1)
fn blend(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= p.width || id.y >= p.height) { return; }
  let i = id.y * p.width + id.x;
  let word = current[i];
  let cur = unpack_rgba(word).rgb;
  let sorted = unpack_rgba(current[input_indices[i]]).rgb;
  let v = vec3<u32>(clamp(floor(cur + (sorted - cur) * p.amount + vec3<f32>(0.5)), vec3<f32>(0.0),
                          vec3<f32>(255.0)));
  output_pixels[i] = v.x | (v.y << 8u) | (v.z << 16u) | (word & 0xff000000u);
}
