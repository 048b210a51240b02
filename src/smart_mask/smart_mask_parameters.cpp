/*
 * Turns an already parsed JSON value into the smart mask records by handing it to the JSON record
 * engine, which takes member names, types and enumeration texts from the header's `describe`
 * overloads; a new member goes into the struct and its descriptor, not here.
 */
#include "smart_mask/smart_mask_parameters.h"

namespace quorvane::smart_mask {

std::expected<SmartMaskParameters, std::string> parse_smart_mask_parameters(const qj::Value& v) {
  return qj::from_value<SmartMaskParameters>(v);
}
std::expected<SmartMaskRegion, std::string> parse_smart_mask_region(const qj::Value& v) {
  return qj::from_value<SmartMaskRegion>(v);
}
std::expected<SmartMaskSamPrompt, std::string> parse_smart_mask_sam_prompt(const qj::Value& v) {
  return qj::from_value<SmartMaskSamPrompt>(v);
}
std::expected<std::vector<SmartMaskRegion>, std::string> parse_smart_mask_region_list(
    const qj::Value& v) {
  return qj::from_value<std::vector<SmartMaskRegion>>(v);
}
std::expected<std::vector<SmartMaskSamPrompt>, std::string> parse_smart_mask_sam_prompt_list(
    const qj::Value& v) {
  return qj::from_value<std::vector<SmartMaskSamPrompt>>(v);
}

}  // namespace quorvane::smart_mask
