#include "appconfig/app_config.h"

#include <gtest/gtest.h>

#include <fstream>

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
  std::filesystem::create_directories(root / "Videos-private");
  std::filesystem::create_directories(root / "install");
  std::ofstream(folders.video / "clips" / "a.mp4") << "x";
  std::ofstream(root / "Videos-private" / "b.mp4") << "x";
  std::ofstream(root / "install" / "secret.txt") << "x";
  std::ofstream(root / "home.txt") << "x";
  std::filesystem::create_symlink(root / "install" / "secret.txt", folders.video / "link.mp4");
  std::filesystem::create_symlink(folders.video / "clips" / "a.mp4",
                                  folders.document / "inside.mp4");

  const AppContext ctx = build_app_context(embedded_assets());
  struct Case {
    std::filesystem::path path;
    bool served;
  };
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
      EXPECT_EQ(r.error(), "asset protocol not configured to allow the path: " + c.path.string());
    }
  }
}

TEST(AppLogFolder, IsTheKnownLogFolder) {
  const auto folder = app_log_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), "logs");
}

}  // namespace
}  // namespace quorvane::appconfig
