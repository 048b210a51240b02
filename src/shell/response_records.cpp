/*
 * Turns four plain structs into compact JSON text. A small string builder collects each object in
 * one buffer: the write functions call key and then a value method for each member, and close with
 * finish. Three serialize functions pass an error through or hand the written text to Answer,
 * while the frame notice goes to a channel instead. The builder does not check what raw splices
 * in, so such a field must already be valid JSON.
 */
#include "shell/response_records.h"

#include "json/output.h"

#include <charconv>
#include <utility>

namespace quorvane::shell {
namespace {

// Builds one record: keys in order, commas between members.
class ObjectWriter {
public:
  ObjectWriter() {
    out_.reserve(128);
    out_ += '{';
  }
  // The comma goes in front of each key but the first, so no trailing one has to be removed.
  // Exactly one value must follow each call, or the object comes out malformed.
  ObjectWriter& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, k);
    out_ += ':';
    return *this;
  }
  ObjectWriter& raw(std::string_view json) {
    out_ += json;
    return *this;
  }
  ObjectWriter& boolean(bool b) { return raw(b ? "true" : "false"); }
  ObjectWriter& number(std::uint64_t v) {
    // The longest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always
    // fits. to_chars writes no terminator, hence the append up to r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
  }
  ObjectWriter& text(std::string_view s) {
    append_json_string(out_, s);
    return *this;
  }
  ObjectWriter& null() { return raw("null"); }
  std::string& buffer() { return out_; }
  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  json::append_quoted(out, text);
}

std::string write_presentation_settlement(const PresentationSettlement& s) {
  ObjectWriter w;
  w.key("status").raw(s.status);
  w.key("settledSequence").number(s.settled_sequence);
  w.key("disposition")
      .text(s.disposition == SettlementDisposition::dropped ? "dropped" : "presented");
  // Tests presence, not the value: a stored false is still written as false, and only an empty
  // optional drops the member.
  if (s.realtime_output_resolved)
    w.key("realtimeOutputResolved").boolean(*s.realtime_output_resolved);
  if (s.next_frame) w.key("nextFrame").raw(*s.next_frame);
  return w.finish();
}

std::string write_automation_control_status(const AutomationControlStatus& s) {
  ObjectWriter w;
  w.key("available").boolean(s.available);
  w.key("enabled").boolean(s.enabled);
  if (s.port) {
    w.key("port").number(*s.port);
  } else {
    w.key("port").null();
  }
  if (s.url) {
    w.key("url").text(*s.url);
  } else {
    w.key("url").null();
  }
  w.key("discoveryPath").text(s.discovery_path);
  // Client texts are spliced in unquoted, and the loop places the commas because key separates
  // object members only. Clients {"a":1} and {"a":2} give [{"a":1},{"a":2}]; no clients give [].
  w.key("clients").raw("[");
  for (std::size_t i = 0; i < s.clients.size(); ++i) {
    if (i) w.raw(",");
    w.raw(s.clients[i]);
  }
  w.raw("]");
  return w.finish();
}

std::string write_smart_mask_model_status(const SmartMaskModelStatus& s) {
  ObjectWriter w;
  w.key("available").boolean(s.available);
  w.key("modelInstalled").boolean(s.model_installed);
  w.key("modelId").text(s.model_id);
  w.key("providers").raw("[");
  for (std::size_t i = 0; i < s.providers.size(); ++i) {
    if (i) w.raw(",");
    // Provider names are plain text, so unlike the clients above they are quoted and escaped.
    w.text(s.providers[i]);
  }
  w.raw("]");
  if (s.model_path) {
    w.key("modelPath").text(*s.model_path);
  } else {
    w.key("modelPath").null();
  }
  if (s.message) {
    w.key("message").text(*s.message);
  } else {
    w.key("message").null();
  }
  return w.finish();
}

std::string write_frame_notice(const DesktopVideoFrameNotice& n) {
  ObjectWriter w;
  w.key("sessionId").text(n.session_id);
  w.key("width").number(n.width);
  w.key("height").number(n.height);
  w.key("sequence").number(n.sequence);
  if (n.error) {
    w.key("error").text(*n.error);
  } else {
    w.key("error").null();
  }
  return w.finish();
}

CommandResult serialize_presentation_settlement(
    std::expected<std::optional<PresentationSettlement>, std::string> outcome) {
  // The outer result is checked before the inner optional, since dereferencing a failed expected
  // is undefined.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return Answer::null();
  return Answer::from_json_text(write_presentation_settlement(**outcome));
}

CommandResult serialize_automation_control_status(
    std::expected<AutomationControlStatus, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Answer::from_json_text(write_automation_control_status(*outcome));
}

CommandResult serialize_smart_mask_model_status(
    std::expected<SmartMaskModelStatus, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return Answer::from_json_text(write_smart_mask_model_status(*outcome));
}

std::expected<void, std::string> serialize_frame_notice(const ChannelSend& channel,
                                                        const DesktopVideoFrameNotice& notice) {
  return channel(write_frame_notice(notice));
}

}  // namespace quorvane::shell
