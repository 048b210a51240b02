// Row-pitch-independent GPU copy for packed little-endian RGBA8 buffers.

@group(0) @binding(0) var<storage, read> packed_rgba: array<u32>;
@group(0) @binding(1) var output_texture: texture_storage_2d<rgba8unorm, write>;

@compute @workgroup_size(16, 16, 1)
fn copy_packed_to_texture(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = textureDimensions(output_texture);
  if (id.x >= size.x || id.y >= size.y) {
    return;
  }
  let pixel = packed_rgba[id.y * size.x + id.x];
  let rgba = vec4<f32>(f32(pixel & 0xffu), f32((pixel >> 8u) & 0xffu), f32((pixel >> 16u) & 0xffu),
                       f32((pixel >> 24u) & 0xffu)) / 255.0;
  textureStore(output_texture, vec2<i32>(i32(id.x), i32(id.y)), rgba);
}
