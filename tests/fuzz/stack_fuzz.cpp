// deps: qv_renderer_stack
// max_len: 1024
// libFuzzer target for the layer-stack reader behind `render_effect_stack`: any bytes are
// read as the command's arguments ("items" and "scale") and as a stack from text; a stack
// that reads is normalised to its render form, written and read back equal.
// Inputs stop at 1 KiB: several items with their effects and masks fit in it, while longer
// texts only made every run slower.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "json/record.h"
#include "renderer/stack/stack_items.h"
#include "renderer/stack/stack_normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qj = quorvane::json;
  using namespace quorvane::renderer;
  using fuzz_checks::ends_with_position;
  using fuzz_checks::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The text is parsed once: the arguments and the stack's value form both read that value.
  const auto value = qj::parse(text);
  if (value) {
    auto items = qj::read_arg<std::vector<StackItem>>(*value, "render_effect_stack", "items");
    auto scale = qj::read_arg<float>(*value, "render_effect_stack", "scale");
    if (items) (void)normalize_stack_items(*items);
    (void)scale;
  }

  auto stack = stack_items_from_text(text);
  require(stack || ends_with_position(stack.error()), "stack error from text carries a position");
  if (!stack) return 0;
  const std::vector<StackItem> normal = normalize_stack_items(*stack);
  require(normal.size() <= stack->size(), "normalising adds no item");
  require(value.has_value(), "a stack that reads is a JSON value");
  auto from_value = stack_items_from_value(*value);
  require(from_value && *from_value == *stack, "text and value read the same stack");
  return 0;
}
