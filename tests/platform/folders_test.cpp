/*
 * Checks how folders are resolved from environment variables and how private ones are created.
 * Lookups are plain path results compared against a table or a user-dirs.dirs file, while the
 * creating calls are checked on disk for mode, file type and refusal. Every call gets a fake
 * environment, mostly rooted in a temporary folder, so the user's real folders do not affect the
 * results.
 */
#include "platform/folders.h"
#include "platform/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_env.h"
#include "support/temp_dir.h"

using namespace quorvane::platform;
using quorvane::testing::TempDir;
using quorvane::testing::fake_env;

TEST(KnownFolders, MapsOntoXdgFoldersUnderTheAppIdentifier) {
  const std::string id(kAppIdentifier);
  // Each row is one environment, the folder asked for and the full path expected. Logs sit in a
  // logs folder below the data folder, and the user's own folders such as Pictures carry no app
  // identifier.
  struct Case {
    std::map<std::string, std::string> env;
    KnownFolder folder;
    std::string expected;
  } cases[] = {
      {{{"HOME", "/home/u"}}, KnownFolder::AppData, "/home/u/.local/share/" + id},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, KnownFolder::AppData, "/data/" + id},
      // Relative and empty XDG values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}}, KnownFolder::AppData, "/home/u/.local/share/" + id},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}}, KnownFolder::AppConfig, "/home/u/.config/" + id},
      {{{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}}, KnownFolder::AppCache, "/c/" + id},
      {{{"HOME", "/home/u"}}, KnownFolder::AppLog, "/home/u/.local/share/" + id + "/logs"},
      {{{"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, KnownFolder::Runtime, "/run/user/1/" + id},
      {{{"HOME", "/home/u"}}, KnownFolder::Pictures, "/home/u/Pictures"},
      {{{"HOME", "/home/u"}}, KnownFolder::Music, "/home/u/Music"},
      {{{"HOME", "/home/u"}}, KnownFolder::Home, "/home/u"},
  };
  for (const auto& c : cases) {
    auto got = known_folder(c.folder, fake_env(c.env));
    ASSERT_TRUE(got.has_value()) << c.expected;
    EXPECT_EQ(got->string(), c.expected);
  }
}

TEST(KnownFolders, UserDirsFileNamesTheUserFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
      << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
      << "XDG_VIDEOS_DIR=\"/media/videos\"\n"
      << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  // The file is looked up in XDG_CONFIG_HOME, while $HOME inside its values expands from the same
  // fake environment.
  auto env = fake_env({{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
  EXPECT_EQ(*known_folder(KnownFolder::Pictures, env), dir.path() / "Bilder");
  EXPECT_EQ(*known_folder(KnownFolder::Videos, env), std::filesystem::path("/media/videos"));
  // Documents has no entry in the file, so it falls back to the default name under HOME.
  EXPECT_EQ(*known_folder(KnownFolder::Documents, env), dir.path() / "Documents");
  EXPECT_EQ(*known_folder(KnownFolder::Music, env), dir.path() / "Musik");
}

TEST(KnownFolders, EnsureCreatesAPrivateFolder) {
  TempDir dir;
  auto env = fake_env({{"HOME", dir.path().string()}});
  auto made = ensure_known_folder(KnownFolder::AppData, env);
  ASSERT_TRUE(made.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner has full access, group
  // and others none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file where the folder should be is an error, not a success.
  std::ofstream(dir / "blocked");
  // The cache base is a regular file here, so no app folder can be created below it.
  auto env2 = fake_env({{"HOME", dir.path().string()}, {"XDG_CACHE_HOME", (dir / "blocked").string()}});
  EXPECT_FALSE(ensure_known_folder(KnownFolder::AppCache, env2).has_value());
}

TEST(TempRoot, IsPrivateAndRefusesLinksAndOpenModes) {
  TempDir dir;
  auto env = fake_env({{"TMPDIR", dir.path().string()}});
  auto root = temp_root(env);
  ASSERT_TRUE(root.has_value()) << root.error();
  // The effective user id is part of the name, so users sharing one TMPDIR get separate roots: id
  // 1000 gives quorvane-1000.
  EXPECT_EQ(*root, dir.path() / ("quorvane-" + std::to_string(::geteuid())));
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and report its target.
  ASSERT_EQ(::lstat(root->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(temp_root(env).has_value());  // the second use finds it as it is

  auto sub = make_private_temp_dir("export-", env);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->parent_path(), *root);

  ::chmod(root->c_str(), 0755);
  // An existing root with mode 0755 is refused with an error, not quietly tightened and reused.
  auto open_mode = temp_root(env);
  ASSERT_FALSE(open_mode.has_value());
  EXPECT_NE(open_mode.error().find("accessible to other users"), std::string::npos);

  TempDir other;
  // The real root has to go first, since the link takes over its name. The link leads to an
  // existing directory, so the refusal is due to the link and not to a missing target.
  std::filesystem::remove_all(*root);
  std::filesystem::create_directory_symlink(other.path(), *root);
  auto linked = temp_root(env);
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos);
}
