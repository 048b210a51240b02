// The material maps of a mesh. The colour maps are sRGB textures and come back in linear
// light; the normal and ORM maps as stored. The sampler picks the level from the screen-space
// steps of the mapped texture coordinate and filters anisotropically along the longer one.
//
// The program that includes this module declares `base_color_map`, `normal_map`, `orm_map`,
// `emissive_map` (texture_2d<f32>) and `material_map_sampler` (sampler).

// Map k (0 base colour, 1 normal, 2 ORM, 3 emissive) at uv with explicit steps duv_x and
// duv_y (any stage). Some drivers (Mesa's software one) filter only isotropically with
// explicit steps.
fn material_map_sample(k: u32, uv: vec2<f32>, duv_x: vec2<f32>, duv_y: vec2<f32>) -> vec4<f32> {
  switch k {
    case 0u: { return textureSampleGrad(base_color_map, material_map_sampler, uv, duv_x, duv_y); }
    case 1u: { return textureSampleGrad(normal_map, material_map_sampler, uv, duv_x, duv_y); }
    case 2u: { return textureSampleGrad(orm_map, material_map_sampler, uv, duv_x, duv_y); }
    default: { return textureSampleGrad(emissive_map, material_map_sampler, uv, duv_x, duv_y); }
  }
}

// The same in a fragment stage with the stage's own derivatives of uv; call it in uniform
// control flow with a constant k.
fn material_map_sample_fragment(k: u32, uv: vec2<f32>) -> vec4<f32> {
  switch k {
    case 0u: { return textureSample(base_color_map, material_map_sampler, uv); }
    case 1u: { return textureSample(normal_map, material_map_sampler, uv); }
    case 2u: { return textureSample(orm_map, material_map_sampler, uv); }
    default: { return textureSample(emissive_map, material_map_sampler, uv); }
  }
}
