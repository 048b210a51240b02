// The material maps of a mesh, sampled with explicit screen-space steps of the mapped texture
// coordinate (any stage; a fragment stage passes dpdx and dpdy of the coordinate), so the
// sampler picks the level and filters anisotropically along the longer step. The colour maps
// are sRGB textures and come back in linear light; the normal and ORM maps as stored.
//
// The program that includes this module declares `base_color_map`, `normal_map`, `orm_map`,
// `emissive_map` (texture_2d<f32>) and `material_map_sampler` (sampler).

// Map k (0 base colour, 1 normal, 2 ORM, 3 emissive) at uv with steps duv_x and duv_y.
fn material_map_sample(k: u32, uv: vec2<f32>, duv_x: vec2<f32>, duv_y: vec2<f32>) -> vec4<f32> {
  switch k {
    case 0u: { return textureSampleGrad(base_color_map, material_map_sampler, uv, duv_x, duv_y); }
    case 1u: { return textureSampleGrad(normal_map, material_map_sampler, uv, duv_x, duv_y); }
    case 2u: { return textureSampleGrad(orm_map, material_map_sampler, uv, duv_x, duv_y); }
    default: { return textureSampleGrad(emissive_map, material_map_sampler, uv, duv_x, duv_y); }
  }
}
