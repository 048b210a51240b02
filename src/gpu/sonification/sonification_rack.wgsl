// The sonification filter rack: every output sample of one audio filter computed on its own
// from the input samples it reads (delayed, modulated or averaged reads instead of running
// state), so a whole stream filters in one dispatch. Samples are bytes of u32 words: b is
// b / 127.5 - 1; v becomes clamp((v + 1) * 127.5 + 0.5, 0, 255) truncated.

struct SonificationParams {
  sample_count: u32,
  mode: u32,
  sample_rate: f32,
  x_stride: u32,
  params_a: vec4<f32>,
  params_b: vec4<f32>,
  params_c: vec4<f32>,
};

@group(0) @binding(0) var<uniform> P: SonificationParams;
@group(0) @binding(1) var<storage, read> in_words: array<u32>;
@group(0) @binding(2) var<storage, read_write> out_words: array<u32>;

const TAU: f32 = 6.2831853;

fn stream_layout() -> u32 {
  return u32(round(P.params_c.y));
}

fn byte_of(word: u32, k: u32) -> u32 {
  return (word >> (8u * k)) & 255u;
}

// The dry sample at integer i (0 outside the stream); `ch` is the channel of layout 2.
fn dry(i: i32, ch: u32) -> f32 {
  if (i < 0 || u32(i) >= P.sample_count) { return 0.0; }
  let u = u32(i);
  var b = 0u;
  switch (stream_layout()) {
    case 1u: { b = byte_of(in_words[u / 3u], u % 3u); }
    case 2u: { b = byte_of(in_words[u], ch); }
    default: { b = byte_of(in_words[u / 4u], u % 4u); }
  }
  return f32(b) / 127.5 - 1.0;
}

fn at(p: f32, ch: u32) -> f32 {
  if (p < 0.0 || p >= f32(P.sample_count)) { return 0.0; }
  let f = floor(p);
  let i = i32(f);
  let t = p - f;
  return mix(dry(i, ch), dry(i + 1, ch), t);
}

fn phase_offset() -> f32 {
  return max(P.params_c.x, 0.0);
}

fn effect(p: f32, ch: u32) -> f32 {
  return at(p + phase_offset(), ch);
}

fn delay_samples(ms: f32) -> f32 {
  return max(0.0, ms) * P.sample_rate / 1000.0;
}

fn sine_lfo(f: f32, t: f32) -> f32 {
  return sin(TAU * max(f, 0.0) * t / P.sample_rate);
}

fn lfo(f: f32, t: f32, shape: f32) -> f32 {
  if (shape < 0.5) { return sine_lfo(f, t); }
  let ph = fract(max(f, 0.0) * t / P.sample_rate);
  if (ph < 0.25) { return 4.0 * ph; }
  if (ph < 0.75) { return 2.0 - 4.0 * ph; }
  return 4.0 * ph - 4.0;
}

fn average(i: f32, f: f32, ch: u32) -> f32 {
  let stride_s = max(1.0, round(P.sample_rate / clamp(f, 20.0, 20000.0) * 0.25));
  var sum = 0.0;
  var weights = 0.0;
  for (var k = -3; k <= 3; k = k + 1) {
    let w = 1.0 / (1.0 + f32(abs(k)));
    sum = sum + effect(i + f32(k) * stride_s, ch) * w;
    weights = weights + w;
  }
  return sum / weights;
}

fn db_to_amp(db: f32) -> f32 {
  return pow(10.0, db / 20.0);
}

fn amp_to_db(a: f32) -> f32 {
  return 20.0 * log2(max(a, 0.000001)) / log2(10.0);
}

fn filter_sample(index: u32, ch: u32) -> f32 {
  let ii = i32(index);
  let i = f32(index);
  let x = dry(ii, ch);
  let a = P.params_a;
  let b = P.params_b;
  let t = i + phase_offset();
  switch (P.mode) {
    case 0u: {
      let wet = effect(i - round(delay_samples(a.z)), ch) * a.w;
      return (x * a.x + wet) * a.y;
    }
    case 1u: { return x + average(i, a.y, ch) * (db_to_amp(a.x) - 1.0); }
    case 2u: { return x + (x - average(i, a.y, ch)) * (db_to_amp(a.x) - 1.0); }
    case 3u: {
      let base = max(delay_samples(a.z), 1.0);
      let decay = clamp(a.w, 0.0, 0.99);
      let sweep = 0.5 + 0.5 * sine_lfo(0.5, t);
      let delayed = effect(i - base * (0.5 + sweep), ch);
      return x * a.x + (delayed - x * decay) * a.y * decay;
    }
    case 4u: {
      let regen = (clamp(a.z, 0.0, 1.0) - 0.5) * 1.9;
      let width = clamp(a.w / 100.0, 0.0, 1.0);
      let l = 0.5 + 0.5 * lfo(b.x, t, b.y);
      let d = delay_samples(a.x + a.y * l);
      return mix(x, effect(i - d, ch) + regen * effect(i - 2.0 * d, ch), width);
    }
    case 5u: {
      let l = 0.5 + 0.5 * sine_lfo(b.x, t);
      let wet = effect(i - delay_samples(a.z + b.y * l), ch);
      return (x * a.x + wet * a.w) * a.y;
    }
    case 6u: {
      return effect(i - clamp(a.y, 0.0, 1.0) * P.sample_rate * 0.02 * (0.5 + 0.5 * sine_lfo(a.x, t)), ch);
    }
    case 7u: {
      return x * (1.0 - clamp(a.y, 0.0, 1.0) * (0.5 + 0.5 * sine_lfo(clamp(a.x, 0.1, 20000.0), t)));
    }
    case 8u: {
      let drive = 1.0 + 8.0 * clamp(a.z, 0.0, 64.0);
      return tanh(x * a.x * drive) / max(tanh(drive), 0.000001) * a.y;
    }
    case 9u: {
      let lin = clamp(a.x, 0.015625, 64.0);
      let lout = clamp(a.y, 0.015625, 64.0);
      let bits = clamp(a.z, 1.0, 16.0);
      let levels = max(exp2(bits) - 1.0, 1.0);
      let q = round((clamp(x * lin, -1.0, 1.0) * 0.5 + 0.5) * levels) / levels;
      return mix(x, (2.0 * q - 1.0) * lout, clamp(a.w, 0.0, 1.0));
    }
    case 10u: { return effect(i * clamp(a.x, 0.5, 2.0), ch); }
    case 11u: {
      let att = round(max(a.x, 0.0) * P.sample_rate);
      let rel = round(max(a.y, 0.0) * P.sample_rate);
      var env = abs(effect(i, ch));
      env = max(env, abs(effect(i - floor(att / 2.0), ch)));
      env = max(env, abs(effect(i - att, ch)));
      env = max(env, abs(effect(i + floor(rel / 2.0), ch)));
      env = max(env, abs(effect(i + rel, ch)));
      let env_db = amp_to_db(env);
      let over = env_db - a.z;
      let ratio = max(a.w, 1.0);
      let knee = max(b.x, 0.0);
      var compressed = over;
      if (knee > 0.0001) {
        if (over > knee / 2.0) {
          compressed = over / ratio;
        } else if (over >= -knee / 2.0) {
          let k = (over + knee / 2.0) / knee;
          compressed = mix(over, over / ratio, k * k * (3.0 - 2.0 * k));
        }
      } else if (over > 0.0) {
        compressed = over / ratio;
      }
      let gain = a.z + compressed - env_db + b.y;
      return x * db_to_amp(gain);
    }
    case 12u: { return x - average(i, a.x, ch); }
    case 13u: { return average(i, a.x, ch); }
    default: { return x; }
  }
}

fn to_byte(v: f32) -> u32 {
  return u32(clamp((v + 1.0) * 127.5 + 0.5, 0.0, 255.0));
}

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let w = gid.y * P.x_stride + gid.x;
  let n = P.sample_count;
  switch (stream_layout()) {
    case 1u: {
      if (w >= (n + 2u) / 3u) { return; }
      var word = in_words[w] & 0xFF000000u;
      for (var c = 0u; c < 3u; c = c + 1u) {
        let i = 3u * w + c;
        if (i < n) { word = word | (to_byte(filter_sample(i, 0u)) << (8u * c)); }
      }
      out_words[w] = word;
    }
    case 2u: {
      if (w >= n) { return; }
      var word = in_words[w] & 0xFF000000u;
      for (var c = 0u; c < 3u; c = c + 1u) {
        word = word | (to_byte(filter_sample(w, c)) << (8u * c));
      }
      out_words[w] = word;
    }
    default: {
      if (w >= (n + 3u) / 4u) { return; }
      var word = 0u;
      for (var k = 0u; k < 4u; k = k + 1u) {
        let i = 4u * w + k;
        if (i < n) { word = word | (to_byte(filter_sample(i, 0u)) << (8u * k)); }
      }
      out_words[w] = word;
    }
  }
}
