/*
 * Turns the status and asset records into JSON text through their descriptions in the header, and
 * reads an animation duration in which null stands for infinity.
 */
#include "records/status_records.h"

#include <limits>

namespace quorvane::records {

std::expected<float, std::string> read_model_animation_duration(const qj::Value& v) {
  if (v.is_null()) return std::numeric_limits<float>::infinity();
  return qj::from_value<float>(v);
}

std::string write_live_render_pump_status(const std::optional<LiveRenderPumpStatus>& status) {
  return qj::to_text(status);
}

void write_live_render_pump_status_members(const LiveRenderPumpStatus& status, qj::Output& out) {
  // Writes no braces: the caller opens the object before this call and closes it afterwards.
  qj::write_record_members(describe(qj::tag<LiveRenderPumpStatus>{}).info(), &status, out);
}

std::string write_native_present_performance(const NativePresentPerformance& p) {
  return qj::to_text(p);
}
std::string write_window_probe_snapshot(const WindowProbeSnapshot& s) {
  return qj::to_text(s);
}
std::string write_user_asset(const UserAsset& a) {
  return qj::to_text(a);
}

}  // namespace quorvane::records
