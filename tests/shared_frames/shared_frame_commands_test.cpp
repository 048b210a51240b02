// The two set-up commands, with the job run on the caller's thread against buffers in process
// memory or against the host without shared buffers.
#include "shared_frames/shared_frame_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "logging/filter.h"
#include "logging/writer.h"
#include "shared_frames/in_process_buffers.h"

namespace quorvane::shared_frames {
namespace {

using Answer = std::optional<std::expected<bool, std::string>>;

// The callbacks set up here read host, refuse, drop and identity_current when they are called. A
// test can therefore change these members at any time, even in the middle of a command.
class SharedFrameCommands : public ::testing::Test {
protected:
  void SetUp() override {
    logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
    services.rings = &rings;
    services.with_webview = [this](std::string_view label,
                                   std::function<void(SharedBufferHost&)> job)
        -> std::expected<void, std::string> {
      // The label is recorded before the job can be refused or dropped, so labels shows which
      // commands got as far as asking for the webview.
      labels.emplace_back(label);
      if (refuse) return std::unexpected(std::string("window is gone"));
      if (drop) return {};  // the job is never run
      // The job runs right here on the caller's thread, so a command has finished by the time it
      // returns.
      job(*host);
      return {};
    };
    services.output_transport_matches =
        [this](const RealtimeOutputIdentity& asked) -> std::expected<bool, std::string> {
      ++identity_checks;
      // A page that is not current is reported as false and not as an error; the two lead to
      // different answers.
      if (!identity_current) return false;
      return asked == current_identity;
    };
  }

  // The callback writes into a local variable by reference, which works because the command
  // answers before it returns. An empty Answer would mean that the callback was not called.
  Answer init_editor(std::string document, std::string_view label = "main") {
    Answer answer;
    init_windows_shared_frame_transport(services, label, std::move(document),
                                        [&answer](auto result) { answer = std::move(result); });
    return answer;
  }
  Answer init_output(std::string_view label = "realtime-output") {
    Answer answer;
    init_windows_realtime_output_transport(services, label, current_identity,
                                           [&answer](auto result) { answer = std::move(result); });
    return answer;
  }
  std::size_t warnings() { return log->with_message(kInitFailedWarning).size(); }

  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  SharedFrameRings rings;
  InProcessSharedBufferHost memory{{.buffer_bytes = 128}};
  SharedBufferHost* host = &memory;
  SharedFrameCommandServices services;
  std::vector<std::string> labels;
  bool refuse = false;
  bool drop = false;
  bool identity_current = true;
  int identity_checks = 0;
  RealtimeOutputIdentity current_identity{
      .document_generation = "out", .activation_generation = 2, .transport_nonce = 3};
};

// A document generation has to be 1 to 128 bytes long. Both ends are tried together with the first
// length beyond them, 0 and 129.
TEST_F(SharedFrameCommands, EditorDocumentGenerationLength) {
  struct Case {
    std::size_t bytes;
    bool accepted;
  };
  for (const Case c : {Case{1, true}, Case{128, true}, Case{129, false}, Case{0, false}}) {
    const auto answer = init_editor(std::string(c.bytes, 'g'));
    ASSERT_TRUE(answer.has_value()) << c.bytes;
    if (c.accepted) {
      EXPECT_EQ(*answer, true) << c.bytes;
    } else {
      ASSERT_FALSE(*answer) << c.bytes;
      EXPECT_EQ(answer->error(), "invalid Windows shared-frame document generation");
    }
  }
  // Two of the four calls are accepted, hence revision 2 and two labels. The refused calls stop
  // before either step, and the ring still belongs to the 128-byte document.
  EXPECT_EQ(rings.editor_init_revision.load(), 2u);  // refused calls take no revision
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "main"}));
  EXPECT_TRUE(shared_frame_document_matches(rings.editor, std::string(128, 'g')));
}

// A host that cannot share buffers is an expected situation: the command answers false instead of
// an error, and the reason goes into one warning that names the transport.
TEST_F(SharedFrameCommands, HostWithoutSharedBuffersAnswersFalseWithTheWarning) {
  host = &unavailable_shared_buffer_host();
  EXPECT_EQ(init_editor("doc"), Answer(false));
  ASSERT_EQ(warnings(), 1u);
  const auto warning = log->with_message(kInitFailedWarning)[0];
  EXPECT_EQ(warning.level, logging::Level::warn);
  EXPECT_TRUE(warning.field("error").find("ICoreWebView2Environment12 unavailable: ") !=
              std::string::npos)
      << warning.field("error");
  EXPECT_EQ(warning.field("transport"), "editor");

  EXPECT_EQ(init_output(), Answer(false));
  ASSERT_EQ(warnings(), 2u);
  EXPECT_EQ(log->with_message(kInitFailedWarning)[1].field("transport"), "realtime output");

  // The services of our hosts give the same answer.
  auto ours = no_shared_buffer_services(services.output_transport_matches);
  // The helper's services are pointed at this fixture's rings, so the last check can see that no
  // ring was installed.
  ours.rings = &rings;
  Answer answer;
  init_windows_shared_frame_transport(ours, "main", "doc",
                                      [&answer](auto result) { answer = std::move(result); });
  EXPECT_EQ(answer, Answer(false));
  EXPECT_FALSE(shared_frame_document_matches(rings.editor, "doc"));
}

// A refusal by the window is an error with its source put in front. A job that is dropped without
// running answers false, and neither case logs the set-up warning.
TEST_F(SharedFrameCommands, RefusedAndDroppedJobs) {
  refuse = true;
  const auto refused = init_editor("doc");
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error(), "with_webview: window is gone");

  refuse = false;
  drop = true;
  EXPECT_EQ(init_editor("doc"), Answer(false));
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(SharedFrameCommands, SupersededSetUpAnswersFalse) {
  // A second set-up takes its revision while the first one's buffers are being created.
  Answer second;
  // Before buffer 2 of doc-1 is made, a whole set-up for doc-2 runs inside the first one. It takes
  // the newer revision, so the first job finds itself superseded when it is done. The check on
  // second keeps this from happening twice.
  InProcessSharedBufferHost racing({.buffer_bytes = 128, .before_create = [&](std::size_t index)
                                                             -> std::expected<void, std::string> {
    if (index == 2 && !second) {
      // The second set-up gets its buffers from the ordinary host. The first job already holds its
      // own host, so the change does not affect it.
      host = &memory;
      second = init_editor("doc-2");
    }
    return {};
  }});
  host = &racing;
  EXPECT_EQ(init_editor("doc-1"), Answer(false));
  EXPECT_EQ(second, Answer(true));
  ASSERT_EQ(warnings(), 1u);
  EXPECT_EQ(log->with_message(kInitFailedWarning)[0].field("error"),
            "editor SharedBuffer init was superseded");
  EXPECT_TRUE(shared_frame_document_matches(rings.editor, "doc-2"));
}

// A window with the wrong label gets an error, while the right window with an outdated identity
// gets a plain false.
TEST_F(SharedFrameCommands, CanvasOutputCallerAndIdentity) {
  const auto from_main = init_output("main");
  ASSERT_TRUE(from_main && !*from_main);
  EXPECT_EQ(from_main->error(), "window main is not allowed to initialize Canvas Output transport");

  identity_current = false;
  EXPECT_EQ(init_output(), Answer(false));
  EXPECT_TRUE(memory.created().empty());  // nothing created for a page that is not current
  // The identity is checked before a revision is taken, so an outdated page cannot supersede a
  // set-up that is under way.
  EXPECT_EQ(rings.realtime_output_init_revision.load(), 0u);

  identity_current = true;
  EXPECT_EQ(init_output(), Answer(true));
  // The Canvas Output ring has two slots.
  EXPECT_EQ(memory.created().size(), 2u);
  auto locked = rings.realtime_output.lock_ignoring_poison();
  ASSERT_TRUE(locked->has_value());
  EXPECT_EQ((*locked)->output_identity, current_identity);
}

TEST_F(SharedFrameCommands, CanvasOutputReplacedRightAfterItsSetUp) {
  // The page is replaced between the job's last check and the command's: the ring just
  // installed is taken out again and closed.
  InProcessSharedBufferHost switching({.buffer_bytes = 128});
  host = &switching;
  // The counter goes 3, 2, 1, 0 over the first three checks, which all agree. The fourth makes it
  // -1 and reports a changed page, and by then the ring is installed.
  int checks_before_switch = 3;  // the command's, then the job's two
  services.output_transport_matches =
      [&](const RealtimeOutputIdentity& asked) -> std::expected<bool, std::string> {
    return --checks_before_switch >= 0 && asked == current_identity;
  };
  EXPECT_EQ(init_output(), Answer(false));
  EXPECT_FALSE(rings.realtime_output.lock_ignoring_poison()->has_value());
  for (const auto& c : switching.created()) EXPECT_TRUE(c.buffer->closed());
  // The window is asked for twice, once for the set-up and once more to take the ring out again.
  EXPECT_EQ(labels, (std::vector<std::string>{"realtime-output", "realtime-output"}));
}

TEST(SharedFrameReset, OnlyTheExactIdentityIsTakenOut) {
  SharedFrameRings rings;
  RealtimeOutputIdentity identity{.document_generation = "d", .activation_generation = 1,
                                  .transport_nonce = 1};
  InProcessSharedBufferHost memory({.buffer_bytes = 64});
  SharedFrameRingRequest request;
  request.rings = &rings;
  request.target = SharedFrameRingKind::realtime_output;
  request.realtime_output_revision = take_ring_init_revision(rings.realtime_output_init_revision);
  // The identity is copied into the request, so it is still available for the reset after the
  // request has been moved away.
  request.output_identity = identity;
  request.output_identity_current = [](const RealtimeOutputIdentity&) { return true; };
  install_shared_frame_ring(std::move(request), memory);

  auto other = identity;
  // One differing member is enough to leave the ring alone. A late reset for an earlier page thus
  // cannot remove the ring of the page that followed it.
  other.transport_nonce = 2;
  reset_exact_realtime_output_ring(rings, other);
  EXPECT_TRUE(rings.realtime_output.lock_ignoring_poison()->has_value());
  reset_exact_realtime_output_ring(rings, identity);
  EXPECT_FALSE(rings.realtime_output.lock_ignoring_poison()->has_value());
  for (const auto& c : memory.created()) EXPECT_TRUE(c.buffer->closed());
}

}  // namespace
}  // namespace quorvane::shared_frames
