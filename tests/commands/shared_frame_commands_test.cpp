// The shared-frame set-up commands as the pages call them, and the animation preview's
// posting into the editor ring.
#include "commands/shared_frame_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "logging/filter.h"
#include "logging/writer.h"
#include "shared_frames/in_process_buffers.h"

namespace quorvane::commands {
namespace {

// Each test gets its own dispatcher with the commands registered, and a log sink that keeps what
// they write, so that a fallback can be checked by its warning.
class SharedFrameTransportCommands : public ::testing::Test {
protected:
  void SetUp() override {
    logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
    register_shared_frame_commands(dispatcher, host_shared_frame_services());
  }
  // Turns the callback-style dispatch into a plain call: the resolver fills the promise and get()
  // blocks until it has. The resolver holds `done` by reference, which works because this function
  // does not return before the answer is there.
  shell::CommandResult invoke(std::string name, std::string window, std::string args) {
    std::promise<shell::CommandResult> done;
    auto answered = done.get_future();
    shell::Invoke call{std::move(name), std::move(window), std::move(args),
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(call));
    return answered.get();
  }

  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  shell::Dispatcher dispatcher;
};

TEST_F(SharedFrameTransportCommands, HostsWithoutSharedBuffersAnswerFalse) {
  auto editor = invoke("init_windows_shared_frame_transport", "main",
                       R"({"documentGeneration":"doc-1"})");
  // An unavailable transport is not a command error: the call succeeds and its JSON is `false`.
  // The reason shows only in the log.
  ASSERT_TRUE(editor) << editor.error();
  EXPECT_EQ(editor->json, "false");
  const auto warnings =
      log->with_message("Windows shared-frame transport init failed; falling back to inline IPC");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("transport"), "editor");
  // The failed set-up must not leave a ring behind that answers to this document.
  EXPECT_FALSE(shared_frames::shared_frame_document_matches(
      shared_frames::editor_shared_frame_ring(), "doc-1"));

  // A Canvas Output page that is not the current one gets false without a set-up.
  auto output = invoke("init_windows_realtime_output_transport", "realtime-output",
                       R"({"activationGeneration":1,"documentGeneration":"d","transportNonce":2})");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->json, "false");
}

TEST_F(SharedFrameTransportCommands, CallFaultsAreErrors) {
  struct Case {
    const char* name;
    const char* window;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"init_windows_shared_frame_transport", "main", R"({"documentGeneration":""})",
       "invalid Windows shared-frame document generation"},
      {"init_windows_realtime_output_transport", "main",
       R"({"activationGeneration":1,"documentGeneration":"d","transportNonce":2})",
       "window main is not allowed to initialize Canvas Output transport"},
  };
  // An empty generation and a wrong window are refused with an error, unlike the `false` of the
  // test above.
  for (const auto& c : cases) {
    auto answer = invoke(c.name, c.window, c.args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error);
  }
  auto missing = invoke("init_windows_shared_frame_transport", "main", "{}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("documentGeneration"), std::string::npos) << missing.error();
}

// Walks the process-wide ring through its states in order: no ring, installed, claimed. Only the
// installed, unclaimed ring takes a frame; in the other two states post() succeeds with an empty
// slot.
TEST(EditorRingPreviewTransport, PostsIntoTheEditorRingUnlessClaimed) {
  auto& ring = shared_frames::editor_shared_frame_ring();
  auto& transport = editor_ring_preview_transport();
  // Sixteen bytes are one 2 x 2 frame of four bytes a pixel.
  const std::vector<uint8_t> pixels(16, 7);
  auto none = transport.post(1, 2, 2, 0, pixels);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());  // no ring: the frame goes inline

  shared_frames::InProcessSharedBufferHost host({.buffer_bytes = 256});
  shared_frames::SharedFrameRingRequest request;
  request.editor_revision =
      shared_frames::take_ring_init_revision(shared_frames::shared_frame_rings().editor_init_revision);
  request.document_generation = "doc";
  shared_frames::install_shared_frame_ring(std::move(request), host);

  // A large generation and colour space 1 are posted so that both can be recognised in the slot
  // header read back below.
  auto first = transport.post(1 << 20, 2, 2, 1, pixels);
  // Two levels are checked: the outer result says that posting did not fail, the inner optional
  // that a slot was used. The slot index is 0, the first one.
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(**first, 0);
  const auto bytes = host.created()[0].buffer->bytes();
  const auto header = shared_frames::read_shared_frame_slot_header(bytes);
  EXPECT_EQ(header.generation, 1u << 20);
  EXPECT_EQ(header.color_space, 1);

  ASSERT_TRUE(shared_frames::claim_shared_frame_ring(ring, "doc", 4));
  auto claimed = transport.post(2, 2, 2, 0, pixels);
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(claimed->has_value());

  ring.lock_ignoring_poison()->reset();  // the process's ring, for the tests after this one
}

}  // namespace
}  // namespace quorvane::commands
