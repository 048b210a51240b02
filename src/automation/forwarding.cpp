/*
 * Hands a client's call to the front end as an event and waits for the answer that comes back
 * through a separate command. forward_automation_request files the request in the pending map,
 * emits it and blocks on the reply channel; automation_control_reply takes the entry out and sends
 * through it. In between, the front end can confirm that a request still stands or keep a copy of
 * it as a job. These steps share one check of deadline, switch-on, editor and client rights,
 * repeated because any of them may change while a request is under way.
 */
#include "automation/forwarding.h"

#include <cmath>
#include <limits>

#include "automation/artifacts.h"
#include "automation/base64_text.h"
#include "automation/client_registry.h"
#include "image/image_decode.h"
#include "image/image_export_codec.h"

namespace quorvane::automation {

std::chrono::milliseconds automation_request_timeout(std::string_view method,
                                                     const json::Value& params) {
  using std::chrono::milliseconds;
  if (method == "configure_render_benchmark") return milliseconds(120000);
  if (method == "set_window_probe_mode") return milliseconds(15000);
  if (method == "run_ui_perf_probe") {
    // Used when durationMs is missing, not a number or not finite, which gives 5000 + 4000 = 9000
    // ms.
    double duration = 5000;
    if (params.is_object()) {
      auto it = params.find("durationMs");
      if (it != params.end() && it->is_number()) {
        double d = it->get<double>();
        if (std::isfinite(d)) duration = d;
      }
    }
    // Clamping comes before the cast, so a huge number cannot overflow the integer. A durationMs
    // of 500 gives 1000 + 4000 = 5000 ms, and 60000 gives 15000 + 4000 = 19000 ms.
    duration = std::clamp(duration, 1000.0, 15000.0);
    return milliseconds(static_cast<std::int64_t>(duration)) + milliseconds(4000);
  }
  return milliseconds(45000);
}

std::expected<std::uint64_t, std::string> unix_time_ms_after(std::chrono::milliseconds limit) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return std::unexpected(std::string("read automation request time: clock before 1970"));
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  auto add = static_cast<std::uint64_t>(limit.count());
  // The sum is compared by subtraction, which cannot wrap; a limit too large to add gives the
  // largest value instead of a small one.
  if (ms > std::numeric_limits<std::uint64_t>::max() - add) return std::numeric_limits<std::uint64_t>::max();
  return ms + add;
}

std::expected<void, std::string> authorize_client_for_method(
    AutomationControlState& state, const PendingAutomationRequest& record) {
  return with_client_store(state, [&](McpClientRegistry& registry)
                                      -> std::expected<void, std::string> {
    // The client is looked up again by id and token, because the copy in the request dates from
    // when the call came in.
    auto current = find_client_record(registry.clients, record.client.id, record.client.token);
    if (!current) return std::unexpected(std::move(current.error()));
    // Without a catalogue check the scope of the method is unknown, so the client lookup alone
    // decides.
    if (!state.methods.validate) return {};
    auto tool = state.methods.validate(record.method, record.params);
    if (!tool) return std::unexpected(std::move(tool.error()));
    // The edit right comes from the present record, not from the request's copy, so a right
    // withdrawn meanwhile counts at once.
    if (tool->is_edit() && !current->edit) return std::unexpected(std::string("PERMISSION_DENIED"));
    return {};
  });
}

// Tests the deadline, the switch-on, the editor and the client in that order, and the first
// failure gives the text. The control guard is released before the client store is used, as the
// two must not be held together.
std::expected<void, std::string> check_automation_request_current(
    AutomationControlState& state, const PendingAutomationRequest& record) {
  if (std::chrono::steady_clock::now() >= record.deadline) {
    return std::unexpected(std::string("REQUEST_EXPIRED: No action was started"));
  }
  {
    auto control = state.control.lock(kStatePoisoned);
    if (!control) return std::unexpected(std::move(control.error()));
    // Being enabled is not enough: after a switch-off and a new switch-on the bridge has another
    // instance id, and requests of the earlier one must stay refused.
    if (!(*control)->enabled || !(*control)->instance_id ||
        *(*control)->instance_id != record.instance_id) {
      return std::unexpected(std::string("CONTROL_STOPPED"));
    }
  }
  if (!state.editor_ready.load()) return std::unexpected(std::string(kEditorNotReady));
  return authorize_client_for_method(state, record);
}

std::expected<AutomationReply, std::string> forward_automation_request(
    AutomationControlState& state, const Client& client, const std::string& instance_id,
    const std::string& method, const json::Value& params) {
  // One limit serves three places: the record's deadline, the expiry told to the front end and the
  // wait on the channel.
  const auto limit = state.services.request_timeout ? state.services.request_timeout(method, params)
                                                    : automation_request_timeout(method, params);
  auto request_id = new_uuid_v4();
  if (!request_id) return std::unexpected(std::move(request_id.error()));
  auto [sender, receiver] = ReplyChannel::make();
  // The sender moves into the record, so this function keeps none. If the entry and its copies
  // vanish without a reply, the wait below ends early instead of running to the limit.
  PendingAutomationRequest record{std::move(sender), client, method, instance_id,
                                  std::chrono::steady_clock::now() + limit, params};
  if (auto ok = check_automation_request_current(state, record); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Artifact calls are answered here, after the same check as the others, with no pending entry
  // and no event.
  if (method == "list_artifacts" || method == "read_artifact") {
    auto local = list_mcp_artifacts(state, client, method, params);
    if (!local) return std::unexpected(std::move(local.error()));
    return AutomationReply{std::nullopt, std::move(*local)};
  }
  {
    // The entry must be in the map before the event goes out, since the front end may reply before
    // emit returns.
    auto pending = state.pending.lock(kPendingPoisoned);
    if (!pending) return std::unexpected(std::move(pending.error()));
    (**pending).insert_or_assign(*request_id, std::move(record));
  }
  // Harmless when the entry has already gone: a reply or a cancellation takes it out first, and
  // erasing a missing key does nothing.
  auto remove_entry = [&] {
    if (auto pending = state.pending.lock(kPendingPoisoned)) (*pending)->erase(*request_id);
  };
  // The front end gets wall-clock time, because the steady clock of the deadline means nothing
  // outside this process.
  auto expires = unix_time_ms_after(limit);
  if (!expires) {
    remove_entry();
    return std::unexpected(std::move(expires.error()));
  }
  // The members in this order, the params written once as they are: their text is not read
  // back and written again (a request may carry megabytes of image data).
  std::string payload = "{\"requestId\":" + json::Value(*request_id).dump() +
                        ",\"clientId\":" + json::Value(client.id).dump() +
                        ",\"method\":" + json::Value(method).dump() + ",\"params\":";
  payload += params.dump();
  payload += ",\"expiresAtUnixMs\":" + std::to_string(*expires) + "}";
  if (auto emitted = state.services.emit(kAutomationRequestEvent, payload); !emitted) {
    remove_entry();
    return std::unexpected(std::move(emitted.error()));
  }
  // No guard is held while waiting, so the reply command and a cancellation can reach the maps.
  auto reply = receiver->wait_for(limit);
  remove_entry();
  // No reply means that the limit passed or that every sender went. Both become a reply carrying
  // the timeout text, not a failure of this function.
  if (!reply) return AutomationReply{std::string(kRequestTimeout), std::nullopt};
  return std::move(*reply);
}

// Tells the front end whether it may still start the work. The id may name a pending request or a
// retained job; the entry stays where it is, and a copy is checked after the maps are unlocked.
std::expected<void, std::string> begin_automation_request(AutomationControlState& state,
                                                          std::string_view request_id) {
  std::optional<PendingAutomationRequest> found;
  {
    auto pending = state.pending.lock(kPendingMapPoisoned);
    if (!pending) return std::unexpected(std::move(pending.error()));
    const std::string id(request_id);
    if (auto it = (*pending)->find(id); it != (*pending)->end()) {
      found = it->second;
    } else if (auto jobs = state.jobs.lock(kJobsPoisoned)) {
      if (auto j = (*jobs)->find(id); j != (*jobs)->end()) found = j->second;
    }
  }
  if (!found) return std::unexpected(std::string("CONTROL_STOPPED: Request is no longer pending"));
  return check_automation_request_current(state, *found);
}

std::expected<void, std::string> automation_control_reply(AutomationControlState& state,
                                                          std::string_view request_id,
                                                          std::optional<json::Value> result,
                                                          std::optional<std::string> error) {
  std::optional<PendingAutomationRequest> entry;
  {
    auto pending = state.pending.lock(kPendingMapPoisoned);
    if (!pending) return std::unexpected(std::move(pending.error()));
    auto it = (*pending)->find(std::string(request_id));
    if (it == (*pending)->end()) {
      return std::unexpected("MCP request " + std::string(request_id) + " is no longer pending");
    }
    // Taking the entry out under the guard lets only one reply through: a second one for the same
    // id finds nothing and is refused.
    entry = std::move(it->second);
    (*pending)->erase(it);
  }
  AutomationReply reply;
  // An error from the front end is passed on without the check, while a result is withheld and
  // replaced by the refusal when the request no longer stands.
  if (error) {
    reply.error = std::move(error);
  } else if (auto current = check_automation_request_current(state, *entry); !current) {
    reply.error = std::move(current.error());
  } else {
    if (result && (entry->method == "capture_preview_image" || entry->method == "capture_animation_frame")) {
      if (auto attached = attach_capture_image(*result); !attached) return std::unexpected(std::move(attached.error()));
    }
    reply.result = std::move(result);
  }
  // False means that the forwarding call has already returned and destroyed its receiver.
  if (!entry->reply_sender.send(std::move(reply))) {
    return std::unexpected(std::string("MCP request receiver closed"));
  }
  return {};
}

std::expected<void, std::string> attach_capture_image(json::Value& result) {
  // A result that is no object, or has no text under path, is left as it is and counts as success.
  if (!result.is_object()) return {};
  auto path_member = result.find("path");
  if (path_member == result.end() || !path_member->is_string()) return {};
  const std::filesystem::path path(path_member->get<std::string>());
  std::string extension = path.extension().string();
  // The extension comes with its dot, so ".png" becomes "png"; a name ending in a bare dot becomes
  // empty and is refused below.
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !image::image_format_from_extension(extension)) {
    return std::unexpected(std::string("Unknown image format"));
  }
  auto frame = image::decode_image_file(path, image::ColorSpace::Srgb);
  if (!frame) return std::unexpected(std::move(frame.error()));
  // Must come before the divisions below, which need sides above zero.
  if (frame->width == 0 || frame->height == 0) return std::unexpected(std::string("Unknown image format"));
  // The smaller ratio makes the longer side 1024 and keeps the proportions: 4096 by 2048 gives
  // 0.25 and so 1024 by 512. Small images grow too: 512 by 256 gives 2 and the same 1024 by 512.
  const double factor = std::min(1024.0 / frame->width, 1024.0 / frame->height);
  auto side = [&](std::uint32_t v) {
    // At least one pixel remains: 4096 by 1 would round 0.25 down to a height of 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * factor)));
  };
  const std::uint32_t width = side(frame->width), height = side(frame->height);
  std::vector<std::uint8_t> pixels =
      (width == frame->width && height == frame->height)
          ? std::move(frame->pixels)
          : image::resize_rgba(frame->pixels, frame->width, frame->height, width, height, false);
  auto png = image::encode_export_image(pixels, width, height, image::ExportFormat::png, std::nullopt, 0);
  if (!png) return std::unexpected(std::move(png.error()));
  json::Value preview = json::Value::object();
  preview["data"] = base64_text(*png);
  preview["mimeType"] = "image/png";
  preview["type"] = "image";
  result["_mcpImage"] = std::move(preview);
  return {};
}

std::expected<void, std::string> retain_mcp_job(AutomationControlState& state,
                                                std::string_view request_id, std::string_view job_id) {
  std::optional<PendingAutomationRequest> copy;
  {
    auto pending = state.pending.lock(kPendingPoisoned);
    if (!pending) return std::unexpected(std::move(pending.error()));
    auto it = (*pending)->find(std::string(request_id));
    if (it == (*pending)->end()) return std::unexpected(std::string("Request no longer pending"));
    // Copied, not moved: the pending entry must stay so that the request itself can still be
    // answered.
    copy = it->second;
  }
  // Runs on the copy with the map unlocked, since the check takes the control guard and the client
  // store.
  if (auto current = check_automation_request_current(state, *copy); !current) {
    return std::unexpected(std::move(current.error()));
  }
  if (!state.methods.is_background || !state.methods.is_background(copy->method)) {
    return std::unexpected(std::string("This command is not a background job"));
  }
  // The request's own deadline would soon make begin_automation_request refuse the job, so the
  // copy gets a fresh one. It keeps its instance id, so a switch-off still ends it.
  copy->deadline = std::chrono::steady_clock::now() + kBackgroundJobLifetime;
  auto jobs = state.jobs.lock(kJobsPoisoned);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  (**jobs).insert_or_assign(std::string(job_id), std::move(*copy));
  return {};
}

// Finishing a job that is unknown or already dropped succeeds, so a finish that arrives after a
// cancellation does no harm.
std::expected<void, std::string> finish_mcp_job(AutomationControlState& state, std::string_view job_id) {
  auto jobs = state.jobs.lock(kJobsPoisoned);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  (*jobs)->erase(std::string(job_id));
  return {};
}

}  // namespace quorvane::automation
