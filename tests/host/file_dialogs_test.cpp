// The file dialogs as the framework commands reach them: the options read, the test queue's
// answers (an empty queue answers like a cancelled dialog), and the window's file drops.
#include "host/file_dialogs.h"

#include <gtest/gtest.h>

#include "host/framework_plugins.h"
#include "host/gtk_file_drop.h"

namespace quorvane::host {
namespace {

// Runs the dialog commands through a FrameworkPlugins whose dialogs are a queue that the tests
// fill with JSON answers. A call goes from the plugins object to the queue, which records the
// request and hands back its next answer; the helper flattens success and error into one string to
// compare. The fixture and the plugins object share the queue, so a test can read the recorded
// requests afterwards. The file drop tests need no fixture and check how a URI list becomes paths,
// and paths an event payload.
std::string call(FrameworkPlugins& plugins, std::string_view key, std::string_view args) {
  auto r = plugins.call(key, "main", args);
  return r ? r->json : "error: " + r.error();
}

struct Dialogs : ::testing::Test {
  static FrameworkPlugins make(std::shared_ptr<FileDialogs> dialogs) {
    // The options take a bare pointer, so the authority is static and outlives the plugins made
    // here.
    static const appconfig::CommandAuthority authority = appconfig::build_command_authority();
    FrameworkPluginsOptions options;
    options.authority = &authority;
    options.dialogs = std::move(dialogs);
    return FrameworkPlugins(std::move(options));
  }
  // Must stay declared before plugins, whose initializer passes this pointer on.
  std::shared_ptr<QueuedFileDialogs> dialogs = std::make_shared<QueuedFileDialogs>();
  FrameworkPlugins plugins = make(dialogs);
};

TEST_F(Dialogs, QueueAnswersInOrderAndEmptyIsCancelled) {
  ASSERT_TRUE(dialogs->push_answers(R"(["/tmp/a.png", null, ["/tmp/b.png", "/tmp/c.png"]])"));
  const std::string open = R"({"options":{"title":"New from media","filters":[{"name":"Images","extensions":["png"]}]}})";
  EXPECT_EQ(call(plugins, "plugin:dialog|open", open), R"("/tmp/a.png")");
  EXPECT_EQ(call(plugins, "plugin:dialog|save", R"({"options":{"defaultPath":"shot.qvane"}})"), "null");
  EXPECT_EQ(call(plugins, "plugin:dialog|open", R"({"options":{"multiple":true}})"),
            R"(["/tmp/b.png","/tmp/c.png"])");
  // The three answers are used up by now, so the fourth call finds the queue empty.
  EXPECT_EQ(call(plugins, "plugin:dialog|open", open), "null");

  // Cancelled calls are recorded too: four calls leave four requests, though only three answers
  // were pushed.
  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].title, "New from media");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(requests[1].kind, DialogRequest::Kind::save);
  EXPECT_EQ(requests[1].default_path, "shot.qvane");
}

TEST_F(Dialogs, BadOptionsAndBadAnswersAreRefused) {  EXPECT_EQ(call(plugins, "plugin:dialog|open", R"({"options":{"title":3}})"),
            "error: invalid dialog options: title must be a string");
  EXPECT_FALSE(dialogs->push_answers("{}"));
  EXPECT_FALSE(dialogs->push_answers("[3]"));
  EXPECT_FALSE(dialogs->push_answers("not json"));
  // The title of the wrong type was refused before the queue was asked, so no request was
  // recorded.
  EXPECT_TRUE(dialogs->requests().empty());
}

TEST_F(Dialogs, WithoutDialogsTheCommandIsNotAvailable) {
  FrameworkPlugins none = make(nullptr);
  EXPECT_EQ(call(none, "plugin:dialog|open", "{}"),
            "error: Command plugin:dialog|open is not available in this build");
}

TEST(FileDrop, LocalPathsOfAUriList) {
  // The comment, the https address and the file on another host are dropped, %20 is decoded, and
  // localhost counts as this machine. CRLF, a bare LF, an empty line and a last line without an
  // ending are all accepted.
  EXPECT_EQ(local_paths_of_uri_list("# comment\r\nfile:///tmp/a%20b.png\r\nhttps://x.org/c.png\r\n"
                                    "file://localhost/tmp/d.png\n\nfile://other-host/e.png"),
            (std::vector<std::string>{"/tmp/a b.png", "/tmp/d.png"}));
  EXPECT_EQ(file_drop_payload("drop", {"/tmp/a.png"}), R"({"paths":["/tmp/a.png"],"type":"drop"})");
}

// Linux file names are bytes: a dropped file whose name is not UTF-8 still reaches the page
// (its bytes read as U+FFFD), so the drop reports that file instead of ending the program.
TEST(FileDrop, PayloadOfNamesThatAreNotUtf8) {
  // A lone \xe9 gives one U+FFFD and \xff\xfe gives two, one for each bad byte. The valid name
  // passes unchanged, with its # and ? unescaped, because the payload carries paths and not
  // addresses.
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/tmp/caf\xe9.png", "/tmp/caf\xef\xbf\xbd.png"},
      {"/tmp/\xff\xfe/a.cube", "/tmp/\xef\xbf\xbd\xef\xbf\xbd/a.cube"},
      {"/tmp/\xc3\xa9t\xc3\xa9 #1?.png", "/tmp/\xc3\xa9t\xc3\xa9 #1?.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string payload;
    ASSERT_NO_THROW(payload = file_drop_payload("drop", {c.path, "/tmp/b.png"}));
    EXPECT_EQ(payload, R"({"paths":[")" + c.shown + R"(","/tmp/b.png"],"type":"drop"})");
  }
}

}  // namespace
}  // namespace quorvane::host
