// The swap-partner field: one record of four words a pixel (next, prev, parity, enable).
@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x >= params.width || gid.y >= params.height) { return; }
  partner_pixel(gid, still_at(gid));
}
