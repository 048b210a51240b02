// The segment records: for each pixel the cells its walks forward and backward enter.
@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  trace_pixel(gid, still_at(gid));
}
