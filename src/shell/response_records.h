// The four records with fixed JSON forms that the front end reads member by member. Each is
// written as compact JSON, members in the order below, straight into one text buffer.
// Members written by other owners' writers (a pump status, a frame report, a paired
// client) are taken as ready JSON text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.h"

namespace quorvane::shell {

enum class SettlementDisposition : std::uint8_t { dropped, presented };

struct PresentationSettlement {
  std::string status;  // LiveRenderPumpStatus, as the live render pump writes it
  std::uint64_t settled_sequence = 0;
  SettlementDisposition disposition = SettlementDisposition::presented;
  std::optional<bool> realtime_output_resolved;  // omitted when absent
  std::optional<std::string> next_frame;         // LiveRenderPumpFrameReport JSON; omitted
};

struct AutomationControlStatus {
  bool available = false;
  bool enabled = false;
  std::optional<std::uint16_t> port;  // null when absent
  std::optional<std::string> url;     // null when absent
  std::string discovery_path;
  std::vector<std::string> clients;  // each a JSON value as the automation bridge built it
};

struct SmartMaskModelStatus {
  bool available = false;
  bool model_installed = false;
  std::string model_id;
  std::vector<std::string> providers;
  std::optional<std::string> model_path;  // null when absent
  std::optional<std::string> message;     // null when absent
};

struct DesktopVideoFrameNotice {
  std::string session_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t sequence = 0;
  std::optional<std::string> error;  // null when absent
};

// Appends `text` as a JSON string: quotes, backslash and control characters escaped.
void append_json_string(std::string& out, std::string_view text);

std::string write_presentation_settlement(const PresentationSettlement& s);
std::string write_automation_control_status(const AutomationControlStatus& s);
std::string write_smart_mask_model_status(const SmartMaskModelStatus& s);
std::string write_frame_notice(const DesktopVideoFrameNotice& n);

// Command outcomes turned into the invoke's answer: an error text stays the error value;
// a record becomes its JSON text; a settlement outcome without a record answers null.
CommandResult serialize_presentation_settlement(
    std::expected<std::optional<PresentationSettlement>, std::string> outcome);
CommandResult serialize_automation_control_status(
    std::expected<AutomationControlStatus, std::string> outcome);
CommandResult serialize_smart_mask_model_status(
    std::expected<SmartMaskModelStatus, std::string> outcome);

// The send operation of a front-end channel: takes the message text, returns its result.
using ChannelSend = std::function<std::expected<void, std::string>(std::string)>;

// Writes the notice and hands the text to the channel; returns the channel's result.
std::expected<void, std::string> serialize_frame_notice(const ChannelSend& channel,
                                                        const DesktopVideoFrameNotice& notice);

}  // namespace quorvane::shell
