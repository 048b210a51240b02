/*
 * Checks the assembled application context, version parsing, and the rules on which local files
 * may be served and which folder may be opened. The asset-scope tests take the scope from
 * build_app_context and hand it to check_asset_protocol_path with concrete folders, written by
 * hand or derived from a faked environment. Files and links are put on disk before the check runs,
 * since its answer depends on where a path really leads. The log-folder tests tie app_log_folder
 * to the logging module's own answer and to check_open_path.
 */
#include "appconfig/app_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "appconfig/opener_scope.h"
#include "logging/init.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace quorvane::appconfig {
namespace {

TEST(AppContext, MainWindowAndPackage) {
  const AppContext ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.package.product_name, "quorvane");
  EXPECT_EQ(ctx.package.version_text, "1.4.3");
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 4u);
  EXPECT_EQ(ctx.package.version.patch, 3u);
  const WindowConfig& w = ctx.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 1000);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 800);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.devtools);
  EXPECT_EQ(ctx.devtools_enabled, kBuildKind == BuildKind::Development);
  EXPECT_EQ(ctx.asset_scope.allow.size(), 7u);
  // Compares addresses: the context points at the table it was given and holds no copy, so that
  // table has to outlive the context.
  EXPECT_EQ(ctx.assets, &embedded_assets());
  EXPECT_FALSE(ctx.default_window_icon);

  // Plug-in settings in order: deep-link, then updater.
  ASSERT_EQ(ctx.plugins.size(), 2u);
  EXPECT_EQ(ctx.plugins.begin().key(), "deep-link");
  EXPECT_EQ(ctx.plugins["deep-link"]["desktop"]["schemes"],
            nlohmann::ordered_json::array({"quorvane"}));
  EXPECT_EQ(ctx.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  EXPECT_TRUE(ctx.plugins["updater"]["endpoints"][0].get<std::string>().ends_with(
      "/v1/update/quorvane/latest"));
  EXPECT_EQ(ctx.plugins["updater"]["windows"]["installMode"], "passive");
  EXPECT_EQ(ctx.policies.release.size(), 12u);
  EXPECT_EQ(ctx.policies.development.size(), 12u);
}

TEST(SemanticVersion, Parsing) {
  // The 10 shows that whole numbers are read, not single digits. The '-' starts the pre-release
  // part, which ends at the '+' where the build metadata starts.
  const auto v = parse_semantic_version("2.10.0-beta.1+exp.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->pre_release, "beta.1");
  EXPECT_EQ(v->build_metadata, "exp.7");
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(AssetProtocolScope, ServesRegularFilesInsideTheFoldersAfterResolvingLinks) {
  quorvane::testing::TempDir dir;
  const auto root = dir.path();
  AssetScopeFolders folders;
  folders.video = root / "Videos";
  folders.document = root / "Documents";
  std::filesystem::create_directories(folders.video / "clips");
  std::filesystem::create_directories(folders.document);
  // Shares its leading text with Videos, so a check that compared plain string prefixes would
  // serve b.mp4.
  std::filesystem::create_directories(root / "Videos-private");
  std::filesystem::create_directories(root / "install");
  std::ofstream(folders.video / "clips" / "a.mp4") << "x";
  std::ofstream(root / "Videos-private" / "b.mp4") << "x";
  std::ofstream(root / "install" / "secret.txt") << "x";
  std::ofstream(root / "home.txt") << "x";
  // The two links differ in where they end: link.mp4 sits in an allowed folder but leads to
  // install, so it is refused; inside.mp4 leads from one allowed folder into another and is
  // served.
  std::filesystem::create_symlink(root / "install" / "secret.txt", folders.video / "link.mp4");
  std::filesystem::create_symlink(folders.video / "clips" / "a.mp4",
                                  folders.document / "inside.mp4");

  const AppContext ctx = build_app_context(embedded_assets());
  struct Case {
    std::filesystem::path path;
    bool served;
  };
  // The refused cases also cover a directory, a missing file, a relative path, and
  // clips/../../home.txt, which starts under Videos yet ends in root. Folders left unassigned
  // above must not admit anything either.
  for (const Case& c : {
           Case{folders.video / "clips" / "a.mp4", true},
           Case{folders.document / "inside.mp4", true},
           Case{folders.video / "link.mp4", false},
           Case{folders.video / "clips", false},
           Case{folders.video / "clips" / ".." / ".." / "home.txt", false},
           Case{root / "Videos-private" / "b.mp4", false},
           Case{root / "install" / "secret.txt", false},
           Case{root / "home.txt", false},
           Case{folders.video / "missing.mp4", false},
           Case{"Videos/clips/a.mp4", false},
       }) {
    const auto r = check_asset_protocol_path(ctx.asset_scope, folders, c.path.string());
    EXPECT_EQ(r.has_value(), c.served) << c.path;
    if (!r) {
      // The message repeats the path as requested, so a refused link is reported under its own
      // name, not its target's.
      EXPECT_EQ(r.error(), "asset protocol not configured to allow the path: " + c.path.string());
    }
  }
}

TEST(AppLogFolder, IsTheKnownLogFolder) {
  const auto folder = app_log_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), "logs");
}

TEST(AppLogFolder, IsTheFolderTheLogDirectoryCommandReportsAndOpenLogMayOpenIt) {
  const ScopeLists scope = open_path_scope();
  AdmittedCall call;
  call.command_scope = &scope;
  // The second environment adds XDG_DATA_HOME, so the two functions must agree whether or not it
  // is set.
  for (const auto& env : {
           quorvane::testing::fake_env({{"HOME", "/home/u"}}),
           quorvane::testing::fake_env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/srv/data"}}),
       }) {
    const auto folder = app_log_folder(env);
    ASSERT_TRUE(folder) << folder.error();
    const std::filesystem::path reported = logging::resolve_log_directory(env);
    EXPECT_EQ(*folder, reported);
    // The test itself creates neither folder, so the check has to admit a log folder that does not
    // exist yet.
    EXPECT_TRUE(check_open_path(call, reported.string(), *folder)) << reported;
  }
}

TEST(AssetProtocolScope, SwitchedOffUserFoldersDoNotServeTheHomeFolder) {
  quorvane::testing::TempDir dir;
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(home / "Musik");
  std::filesystem::create_directories(home / "Videos");
  std::ofstream(home / "Musik" / "a.wav") << "x";
  std::ofstream(home / "Videos" / "b.mp4") << "x";
  std::ofstream(home / "secret.txt") << "x";
  // Switched-off user folders are written as the home folder itself; "/" is above it.
  std::ofstream(home / ".config" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"/\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  // TMPDIR is the home folder too, so the temp folder has to be dropped for the same reason as
  // desktop and download.
  const auto env =
      quorvane::testing::fake_env({{"HOME", home.string()}, {"TMPDIR", home.string()}});
  const AssetScopeFolders folders = default_asset_scope_folders(env);
  // An empty path stands for a folder that is switched off, and it must then match nothing, as
  // secret.txt shows below.
  EXPECT_TRUE(folders.desktop.empty());
  EXPECT_TRUE(folders.download.empty());
  EXPECT_TRUE(folders.temp.empty());
  EXPECT_EQ(folders.audio, home / "Musik");
  // The file has no line for videos, so that folder falls back to Videos under home, while music
  // follows its configured name.
  EXPECT_EQ(folders.video, home / "Videos");

  const AppContext ctx = build_app_context(embedded_assets());
  struct Case {
    std::filesystem::path path;
    bool served;
  };
  for (const Case& c : {
           Case{home / "Musik" / "a.wav", true},
           Case{home / "Videos" / "b.mp4", true},
           Case{home / "secret.txt", false},
       }) {
    EXPECT_EQ(check_asset_protocol_path(ctx.asset_scope, folders, c.path.string()).has_value(),
              c.served)
        << c.path;
  }
}

}  // namespace
}  // namespace quorvane::appconfig
