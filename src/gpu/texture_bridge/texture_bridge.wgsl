// GPU texture bridge for the 3D stack path.

struct BridgeParams {
  width: u32,
  height: u32,
  _pad0: u32,
  _pad1: u32,
};

@group(0) @binding(0) var<uniform> params: BridgeParams;
@group(0) @binding(1) var<storage, read> packed_input: array<u32>;
@group(0) @binding(2) var output_texture: texture_storage_2d<rgba8unorm, write>;

// Each packed pixel (red in the low byte) as one texel, channel / 255.
@compute @workgroup_size(16, 16, 1)
fn buffer_to_texture(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) { return; }
  let c = unpack_rgba(packed_input[id.y * params.width + id.x]) / 255.0;
  textureStore(output_texture, vec2<i32>(i32(id.x), i32(id.y)), c);
}
