#pragma once
// The id of a stock model as the model library names it.

#include <string_view>

namespace quorvane::commands::stock_models {

// True for 1 to 128 bytes of ASCII letters, digits and "_".
bool is_model_id(std::string_view text);

}  // namespace quorvane::commands::stock_models
