/*
 * Checks the exact JSON text of the shell's response records, including member order, escaping and
 * the way absent values are written. The writers turn a record into text, and the serialize
 * functions wrap them so that an error is passed on in place of a result. Some records leave an
 * absent member out while others write null, and the tests fix which does which.
 */
#include "shell/response_records.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

// Ready JSON that a settlement must embed as it is, without quoting it again.
const std::string status = R"({"runId":"r1","phase":"running"})";

TEST(ResponseRecords, SettlementMembersInOrderAndOmittedWhenAbsent) {
  PresentationSettlement s{status, 42, SettlementDisposition::dropped, std::nullopt, std::nullopt};
  EXPECT_EQ(
      write_presentation_settlement(s),
      R"({"status":{"runId":"r1","phase":"running"},"settledSequence":42,"disposition":"dropped"})");
  s.disposition = SettlementDisposition::presented;
  s.realtime_output_resolved = true;
  s.next_frame = R"({"sequence":43})";
  // The largest unsigned 64-bit value, which must keep every digit; a detour through a double
  // would round it.
  s.settled_sequence = 18446744073709551615ull;
  EXPECT_EQ(
      write_presentation_settlement(s),
      R"({"status":{"runId":"r1","phase":"running"},"settledSequence":18446744073709551615,)"
      R"("disposition":"presented","realtimeOutputResolved":true,"nextFrame":{"sequence":43}})");
  // No settlement is a valid answer and becomes null, whereas an error stays an error and yields
  // no JSON.
  EXPECT_EQ(serialize_presentation_settlement(std::optional<PresentationSettlement>())->json,
            "null");
  EXPECT_EQ(serialize_presentation_settlement(std::unexpected("no run")),
            std::unexpected(std::string("no run")));
}

// Unlike the optional members of a settlement, port and URL are always present, as null when
// unset. The quotes in the path must come out escaped.
TEST(ResponseRecords, AutomationStatusWritesNullPortAndUrl) {
  AutomationControlStatus a{true, false, std::nullopt, std::nullopt, "/run/user/0/q/\"x\".json",
                            {}};
  EXPECT_EQ(write_automation_control_status(a),
            R"({"available":true,"enabled":false,"port":null,"url":null,)"
            R"("discoveryPath":"/run/user/0/q/\"x\".json","clients":[]})");
  a.enabled = true;
  // The highest port there is, so the number must not be cut or turn negative.
  a.port = 65535;
  a.url = "http://127.0.0.1:65535/rpc";
  // Each client is ready JSON and is placed in the array as an object, not as a string.
  a.clients = {R"({"id":"c1"})", R"({"id":"c2"})"};
  EXPECT_EQ(serialize_automation_control_status(a)->json,
            R"({"available":true,"enabled":true,"port":65535,"url":"http://127.0.0.1:65535/rpc",)"
            R"("discoveryPath":"/run/user/0/q/\"x\".json","clients":[{"id":"c1"},{"id":"c2"}]})");
}

TEST(ResponseRecords, SmartMaskStatusWritesNullPathAndMessage) {
  SmartMaskModelStatus m{false, false, "matting-v2", {"cpu"}, std::nullopt, std::nullopt};
  EXPECT_EQ(write_smart_mask_model_status(m),
            R"({"available":false,"modelInstalled":false,"modelId":"matting-v2","providers":["cpu"],)"
            R"("modelPath":null,"message":null})");
  // An empty list is written as [], not as null or left out.
  m.providers.clear();
  // Backslash and line break must both be escaped; providers and model id are plain strings that
  // the writer quotes itself.
  m.message = "download \\ first\n";
  EXPECT_EQ(write_smart_mask_model_status(m),
            R"({"available":false,"modelInstalled":false,"modelId":"matting-v2","providers":[],)"
            R"("modelPath":null,"message":"download \\ first\n"})");
  // Path and message are set independently, and the order written stays the same whichever was set
  // first.
  m.model_path = "/m/a.onnx";
  m.model_installed = true;
  EXPECT_EQ(write_smart_mask_model_status(m),
            R"({"available":false,"modelInstalled":true,"modelId":"matting-v2","providers":[],)"
            R"("modelPath":"/m/a.onnx","message":"download \\ first\n"})");
  EXPECT_EQ(serialize_smart_mask_model_status(std::unexpected("model store unreadable")),
            std::unexpected(std::string("model store unreadable")));
}

TEST(ResponseRecords, FrameNoticeGoesToTheChannelWithNullError) {
  std::string sent;
  ChannelSend channel = [&](std::string text) -> std::expected<void, std::string> {
    sent = std::move(text);
    return {};
  };
  DesktopVideoFrameNotice n{"s-1", 1920, 1080, 7, std::nullopt};
  ASSERT_TRUE(serialize_frame_notice(channel, n));
  EXPECT_EQ(sent, R"({"sessionId":"s-1","width":1920,"height":1080,"sequence":7,"error":null})");
  n.error = std::string("capture lost\x01", 13);
  ASSERT_TRUE(serialize_frame_notice(channel, n));
  EXPECT_EQ(
      sent,
      R"({"sessionId":"s-1","width":1920,"height":1080,"sequence":7,"error":"capture lost\u0001"})");
  // A failure to send must come back to the caller with the channel's own text.
  ChannelSend closed = [](std::string) -> std::expected<void, std::string> {
    return std::unexpected("channel closed");
  };
  EXPECT_EQ(serialize_frame_notice(closed, n), std::unexpected(std::string("channel closed")));
}

}  // namespace
}  // namespace quorvane::shell
