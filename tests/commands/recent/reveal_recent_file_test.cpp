/*
 * Checks which paths may be handed to the file browser, and what the caller hears when one may
 * not. Each test builds throwaway folders, and most of them run the path check through a context
 * whose show callback only records its argument. A refusal is therefore proven twice, by its error
 * text and by a record that did not grow. The other tests cover where the allowed roots come from,
 * the allowance for exports, which is set outside the context, and the same check reached as a
 * dispatcher command.
 */
#include "commands/recent/reveal_recent_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "json/nlohmann.h"
#include "shell/dispatcher.h"
#include "shell/reveal_scope.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::commands::recent;
using quorvane::testing::TempDir;
using quorvane::testing::fake_env;


// Creates the parent folders first, since ofstream does not make them and would fail silently.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A user with a home of its own, a temporary-files folder of its own and a folder outside
// both; the file browser only records what it is asked to show.
struct Fixture {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // declaration order.
  TempDir dir;
  fs::path home = dir / "home";
  fs::path tmp = dir / "tmp";
  fs::path elsewhere = dir / "elsewhere";
  std::vector<fs::path> shown;
  // Non-empty makes show fail with this text before anything is recorded.
  std::string show_error;
  // Both callbacks capture this, so they belong to this one object; a copied Fixture would still
  // read and record in the original.
  RevealContext context{
      .roots = [this] {
        // Evaluated when called, not at construction, so a test can still write user-dirs.dirs
        // after the fixture exists. The fake XDG_CONFIG_HOME keeps the real user's folder settings
        // out of the result.
        return allowed_reveal_roots(fake_env({{"HOME", home.string()},
                                              {"XDG_CONFIG_HOME", (dir / "config").string()},
                                              {"TMPDIR", tmp.string()}}));
      },
      .show = [this](const fs::path& item) -> std::expected<void, std::string> {
        if (!show_error.empty()) return std::unexpected(show_error);
        shown.push_back(item);
        return {};
      }};

  Fixture() {
    // The folders have to exist for paths such as Downloads/.. to resolve on disk.
    for (auto folder : {"Music", "Videos", "Documents", "Downloads", "Desktop"}) {
      fs::create_directories(home / folder);
    }
    fs::create_directories(tmp);
    touch(elsewhere / "photo.png");
    touch(home / "Downloads" / "photo.png");
  }
};

TEST(RevealRecentFile, AllowedLocationsAreJudgedByTheCanonicalPath) {
  struct Case {
    std::string name;
    std::function<fs::path(Fixture&)> make;  // prepares the file system, answers the path
    std::string error;                       // empty: revealed
  };
  const std::vector<Case> cases = {
      {"a file in Downloads", [](Fixture& f) { return f.home / "Downloads" / "photo.png"; }, ""},
      {"each allowed folder",
       [](Fixture& f) {
         touch(f.home / "Music" / "a" / "song.wav");
         return f.home / "Music" / "a" / "song.wav";
       },
       ""},
      {"the allowed folder itself", [](Fixture& f) { return f.home / "Desktop"; }, ""},
      {"the temporary-files folder",
       [](Fixture& f) {
         touch(f.tmp / "clip.mp4");
         return f.tmp / "clip.mp4";
       },
       ""},
      {"out through .. and back in",
       [](Fixture& f) { return f.home / "Downloads" / ".." / ".." / "home" / "Downloads" / "." / "photo.png"; },
       ""},
      {"a folder elsewhere", [](Fixture& f) { return f.elsewhere / "photo.png"; },
       std::string(kRevealOutsideError)},
      {"the home folder above the allowed ones",
       [](Fixture& f) {
         // The home folder is not itself a root, only its named subfolders are, so a file directly
         // in it is refused.
         touch(f.home / "notes.txt");
         return f.home / "notes.txt";
       },
       std::string(kRevealOutsideError)},
      {"a sibling whose name starts like an allowed folder",
       [](Fixture& f) {
         // As plain text this path begins with the path of Downloads, so a string prefix test
         // would let it through; whole path components have to match.
         touch(f.home / "DownloadsOld" / "photo.png");
         return f.home / "DownloadsOld" / "photo.png";
       },
       std::string(kRevealOutsideError)},
      {"a link in Downloads to a file elsewhere",
       [](Fixture& f) {
         // The link's own path lies in Downloads but it resolves into elsewhere, and the resolved
         // place decides.
         fs::create_symlink(f.elsewhere / "photo.png", f.home / "Downloads" / "link.png");
         return f.home / "Downloads" / "link.png";
       },
       std::string(kRevealOutsideError)},
      {"out of an allowed folder through ..",
       [](Fixture& f) { return f.home / "Downloads" / ".." / ".." / "elsewhere" / "photo.png"; },
       std::string(kRevealOutsideError)},
      {"a file that no longer exists", [](Fixture& f) { return f.home / "Downloads" / "gone.png"; },
       "recent file is not accessible: No such file or directory"},
      {"an empty path", [](Fixture&) { return fs::path(); },
       "recent file is not accessible: Invalid argument"},
      {"a path cut short by a NUL byte",
       [](Fixture& f) { return fs::path((f.home / "Downloads" / "photo.png").string() + std::string(1, '\0') + "x"); },
       "recent file is not accessible: Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so neither files nor recorded paths carry over to the next.
    Fixture f;
    const fs::path path = c.make(f);
    auto got = reveal_recent_file(f.context, path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(f.shown.size(), 1u);
      // The browser gets the resolved path, not the text passed in:
      // Downloads/../../home/Downloads/./photo.png arrives as home/Downloads/photo.png.
      EXPECT_EQ(f.shown[0], fs::canonical(path));
      EXPECT_TRUE(f.shown[0].is_absolute());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      EXPECT_TRUE(f.shown.empty());
    }
  }
}

TEST(RevealRecentFile, AnExportOfThisProcessIsRevealedWhereverItLies) {
  Fixture f;
  touch(f.elsewhere / "export.png");
  // Refused before the allowance is made, so the later success can only come from
  // allow_export_reveal.
  EXPECT_EQ(reveal_recent_file(f.context, (f.elsewhere / "export.png").string()).error(),
            kRevealOutsideError);
  quorvane::shell::allow_export_reveal(f.elsewhere / "export.png");
  // Asked for with an extra "." in the path, so the allowance has to match the resolved file and
  // not the spelling.
  ASSERT_TRUE(reveal_recent_file(f.context, (f.elsewhere / "." / "export.png").string()));
  EXPECT_EQ(f.shown, std::vector<fs::path>{fs::canonical(f.elsewhere / "export.png")});
  // Only that file: its neighbour stays outside.
  EXPECT_EQ(reveal_recent_file(f.context, (f.elsewhere / "photo.png").string()).error(),
            kRevealOutsideError);
}

TEST(RevealRecentFile, AFailingFileBrowserIsReported) {
  Fixture f;
  // The path itself is allowed, so the error comes from show and gains the "failed to reveal
  // recent file: " prefix.
  f.show_error = "cannot start xdg-open: No such file or directory";
  EXPECT_EQ(reveal_recent_file(f.context, (f.home / "Downloads" / "photo.png").string()).error(),
            "failed to reveal recent file: cannot start xdg-open: No such file or directory");
}

TEST(RevealRecentFile, RootsFollowTheUserDirsFile) {
  TempDir dir;
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
      << "XDG_MUSIC_DIR=\"/srv/music\"\n";
  const auto home = dir / "home";
  // Music and Downloads come from the file, with $HOME expanded, while folders it does not name
  // keep their English names under home. The temporary folder comes last. The home folder is not
  // created here, so roots are listed without having to exist.
  EXPECT_EQ(allowed_reveal_roots(fake_env({{"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (dir / "config").string()},
                                           {"TMPDIR", "/var/tmp"}})),
            (std::vector<fs::path>{"/srv/music", home / "Videos", home / "Documents",
                                   home / "Herunterladen", home / "Desktop", "/var/tmp"}));
}

TEST(RevealRecentFile, AUserFolderSwitchedOffToTheHomeFolderAdmitsNothing) {
  // user-dirs.dirs switches a folder off by pointing it at the home folder.
  Fixture f;
  fs::create_directories(f.dir / "config");
  // Three spellings of the home folder: with a trailing slash, plain, and as an absolute path
  // ending in "/.". All must be recognised as the same folder.
  std::ofstream(f.dir / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/\"\n"
                                                     << "XDG_DOCUMENTS_DIR=\"$HOME\"\n"
                                                     << "XDG_MUSIC_DIR=\"" << f.home.string()
                                                     << "/.\"\n";
  // The switched-off folders are dropped and do not fall back to home/Desktop, home/Documents or
  // home/Music.
  EXPECT_EQ(f.context.roots(), (std::vector<fs::path>{f.home / "Videos", f.home / "Downloads",
                                                      f.tmp}));
  // Would be revealed if any of the three entries had made the whole home folder a root.
  touch(f.home / ".ssh" / "id_ed25519");
  EXPECT_EQ(reveal_recent_file(f.context, (f.home / ".ssh" / "id_ed25519").string()).error(),
            kRevealOutsideError);
  EXPECT_TRUE(reveal_recent_file(f.context, (f.home / "Downloads" / "photo.png").string()));
  EXPECT_EQ(f.shown.size(), 1u);
}

quorvane::shell::CommandResult invoke(quorvane::shell::Dispatcher& d, std::string args) {
  // Turns the resolver's callback into a return value: get() blocks until the command has
  // answered, and a second answer would throw in set_value.
  std::promise<quorvane::shell::CommandResult> done;
  auto fut = done.get_future();
  quorvane::shell::Invoke call{
      "reveal_recent_file", "main", std::move(args),
      quorvane::shell::Resolver([&](quorvane::shell::CommandResult r) { done.set_value(std::move(r)); })};
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(d.dispatch_command(call));
  return fut.get();
}

TEST(RevealRecentFile, TheCommandAnswersNullOrTheErrorText) {
  Fixture f;
  quorvane::shell::Dispatcher dispatcher;
  // The context's callbacks point into f, which is declared before the dispatcher and so outlives
  // it.
  register_reveal_recent_file_command(dispatcher, f.context);
  const auto file = (f.home / "Downloads" / "photo.png").string();
  auto ok = invoke(dispatcher, nlohmann::json{{"path", file}}.dump());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->json, "null");
  EXPECT_EQ(f.shown, std::vector<fs::path>{fs::canonical(file)});

  auto outside = invoke(dispatcher, nlohmann::json{{"path", (f.elsewhere / "photo.png").string()}}.dump());
  EXPECT_EQ(outside.error(), kRevealOutsideError);
  EXPECT_EQ(invoke(dispatcher, "{}").error(),
            "invalid args `path` for command `reveal_recent_file`: command reveal_recent_file "
            "missing required key path");
  // Still the one path from the first call: neither the refused path nor the missing argument
  // reached the browser.
  EXPECT_EQ(f.shown.size(), 1u);
}

}  // namespace
