/*
 * Checks an id byte by byte under a length cap, with the cast argument keeping `std::isalnum`
 * defined for high bytes.
 */
#include "commands/stock_models/model_ids.h"

#include <algorithm>
#include <cctype>

namespace quorvane::commands::stock_models {

bool is_model_id(std::string_view text) {
  return !text.empty() && text.size() <= 128 &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace quorvane::commands::stock_models
