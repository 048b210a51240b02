#include "effects/shatter/block_program_arm.h"

#include <bit>

#include "effects/dispatch/one_pass_arms.h"
#include "gpu/glass/glass_cells_pass.h"

namespace quorvane::effects {

ResidentResult run_block_program_resident(
    const ResidentArmCall& call, std::string_view program,
    const std::function<runtime::PerPixelParams(uint32_t, uint32_t)>& block,
    const std::function<bool(const runtime::PerPixelParams&)>& draws_nothing) {
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  const runtime::PerPixelParams b = block(in->width, in->height);
  if (draws_nothing(b)) {
    return ResidentOutcome::unchanged(ResidentFrame{in->width, in->height, nullptr, call.input_buffer});
  }
  static_assert(sizeof(gpu::PerPixelParams) == sizeof(runtime::PerPixelParams));
  auto out = gpu::encode_block_program(program, *in->context, std::bit_cast<gpu::PerPixelParams>(b),
                                       *in->buffer);
  if (!out) return ResidentOutcome::not_resident();
  return one_pass_frame(std::move(*out), *in);
}

}  // namespace quorvane::effects
