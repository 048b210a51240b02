#include "appconfig/opener_scope.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"
#include "test_paths.h"

namespace quorvane::appconfig {
namespace {

AdmittedCall call_with(const ScopeLists& scope) {
  AdmittedCall call;
  call.command_scope = &scope;
  return call;
}

TEST(OpenUrlScope, AdmitsOnlyTheListedSites) {
  const ScopeLists scope = open_url_scope();
  ASSERT_EQ(scope.allow.size(), 23u);
  EXPECT_TRUE(scope.deny.empty());
  const AdmittedCall call = call_with(scope);
  struct Case {
    const char* url;
    bool opened;
  };
  for (const Case& c : {
           Case{"https://quorvane.app", true},
           Case{"https://quorvane.app/", true},
           Case{"https://quorvane.app/pricing?x=1#a", true},
           Case{"https://docs.quorvane.app/reference/layers", true},
           Case{"https://DOCS.Quorvane.App/reference", true},
           Case{"http://quorvane.app/pricing", false},
           Case{"https://quorvane.app.evil.example/", false},
           Case{"https://evilquorvane.app/", false},
           Case{"https://quorvane.app:8443/", false},
           Case{"https://user@quorvane.app/", false},
           Case{"https://instagram.com/quorvane", true},
           Case{"https://www.instagram.com/quorvane", false},
           Case{"https://pixabay.com", true},
           Case{"https://pixabay.com/photos/x-1/", true},
           Case{"https://cdn.pixabay.com/photo/x.jpg", false},
           Case{"https://github.com/org/repo", true},
           Case{"mailto:someone@example.com", false},
           Case{"tel:+123", false},
           Case{"https://example.com/", false},
           Case{"javascript:alert(1)", false},
           // Hosts that readers decode differently: percent escapes, non-ASCII, wildcards.
           Case{"https://evil.example%2f.quorvane.app/", false},
           Case{"https://evil.example%23.docs.quorvane.app/x", false},
           Case{"https://evil.example\u2100.quorvane.app/", false},
           Case{"https://*.quorvane.app/", false},
           Case{"https://docs_1.quorvane.app/", true},
       }) {
    const auto r = check_open_url(call, c.url);
    EXPECT_EQ(r.has_value(), c.opened) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(OpenPathScope, AdmitsTheLogFolderAndItsContentsOnly) {
  quorvane::testing::TempDir dir;
  const auto logs = dir.path() / "logs";
  std::filesystem::create_directories(logs / "old");
  std::filesystem::create_directories(dir.path() / "logs-other");
  std::ofstream(logs / "old" / "a.log") << "x";
  std::filesystem::create_symlink(dir.path() / "logs-other", logs / "escape");
  const ScopeLists scope = open_path_scope();
  const AdmittedCall call = call_with(scope);
  struct Case {
    std::filesystem::path path;
    bool opened;
  };
  for (const Case& c : {
           Case{logs, true},
           Case{logs / "", true},
           Case{logs / "old", true},
           Case{logs / "old" / "a.log", true},
           Case{logs / "not-yet" / "deeper", true},
           Case{dir.path() / "logs-other", false},
           Case{logs / ".." / "logs-other", false},
           Case{logs / "escape", false},
           // Read as text, "not-yet/.." drops out and the link leads outside.
           Case{logs / "not-yet" / ".." / "escape", false},
           Case{logs / "old" / ".." / "old" / "a.log", false},
           Case{dir.path(), false},
           Case{"relative/logs", false},
           // Past the system's length limit the path cannot be resolved; a file manager that
           // drops the "." parts would follow the link out of the folder.
           Case{(logs / "escape").string() + std::string(4200, '/') + ".", false},
           Case{[&] {
                  std::string p = (logs / "escape").string();
                  for (int i = 0; i < 2100; ++i) p += "/.";
                  return p;
                }(),
                false},
           // The system reads a path only up to a NUL, which must not hide a step back, nor
           // stand for another place than the one asked for.
           Case{(dir.path() / "logs-other" / "ghost").string() + std::string(1, '\0') +
                    "/../../logs/old/a.log",
                false},
           Case{(logs / "old" / "a.log").string() + std::string(1, '\0') + "/b.log", false},
           Case{(logs / "new").string() + std::string(1, '\0') + "er", false},
       }) {
    const auto r = check_open_path(call, c.path.string(), logs);
    EXPECT_EQ(r.has_value(), c.opened) << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), "Not allowed to open path " + c.path.string());
    }
  }
}

// The About tab opens each attribution's page through the opener: every page the build's list
// gives must be one the scope admits (an entry without a page is listed without a link).
TEST(OpenUrlScope, AdmitsEveryAttributionPage) {
  std::ifstream in(QV_SOURCE_DIR "/frontend/src/help/about/attributions.json");
  ASSERT_TRUE(in) << "the attribution list is missing";
  std::stringstream text;
  text << in.rdbuf();
  const std::string list = text.str();
  const ScopeLists scope = open_url_scope();
  const AdmittedCall call = call_with(scope);
  const std::regex url_member(R"re("url": "([^"]*)")re");
  int pages = 0;
  int entries = 0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), url_member);
       it != std::sregex_iterator(); ++it) {
    ++entries;
    const std::string url = (*it)[1].str();
    if (url.empty()) continue;
    ++pages;
    EXPECT_TRUE(check_open_url(call, url).has_value()) << url;
  }
  EXPECT_GT(entries, 200);
  EXPECT_GT(pages, 80);
}

}  // namespace
}  // namespace quorvane::appconfig
