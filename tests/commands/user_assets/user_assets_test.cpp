/*
 * Exercises the user asset library end to end: adding, listing, preparing and removing images,
 * models and videos, with the exact error texts for refusals. Each test works in its own temporary
 * data folder, reached through an injected environment lookup, and checks both the JSON answers
 * and the files on disk. Images and models are prepared into an asset store, while videos are
 * copied to a staging folder and answered by path. The failure tests break permissions, links,
 * file contents or the file size limit, then check that nothing partial is left. Those that alter
 * process-wide state restore it before going on.
 */
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "assets/asset_fixtures.h"
#include "assets/asset_import.h"
#include "commands/assets/asset_commands.h"
#include "commands/project/media_commands.h"
#include "commands/user_assets/user_assets.h"
#include "image/image_decode.h"
#include "image/image_export_codec.h"
#include "json/record.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace quorvane::commands::user_assets {
namespace {

namespace fs = std::filesystem;
namespace qj = quorvane::json;
using quorvane::assets::testing::png_bytes;

// Makes missing parent folders, so tests can write straight into a library that has not been
// created yet. The length is passed explicitly, so zero bytes in the data are kept.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// A file that cannot be opened reads as an empty string rather than raising an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A library in a temporary XDG data folder; ffprobe as the test chooses.
struct Library {
  quorvane::testing::TempDir dir;
  LibraryServices services;
  explicit Library(std::optional<fs::path> ffprobe = std::nullopt) {
    // The path is copied into the lookup, so the closure does not refer back to this object. Names
    // other than XDG_DATA_HOME look unset.
    const std::string data = (dir / "data").string();
    services.env = [data](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return data;
      return std::nullopt;
    };
    // With the default of no path, the lookup answers that there is no ffprobe, which is what the
    // missing-tool case in the video test relies on.
    services.ffprobe = [ffprobe] { return ffprobe; };
  }
  // Only computes the path. Nothing is created here, so checks that the root does not exist really
  // test the commands.
  fs::path root() const { return dir / "data" / "com.quorvane.editor" / "user-assets"; }
  qj::Value list() const {
    auto text = list_user_assets(services);
    EXPECT_TRUE(text) << text.error();
    return qj::parse(*text).value();
  }
  // A failed add is recorded as a test failure and gives a null value, so the error is not
  // dereferenced.
  qj::Value add(const fs::path& path) const {
    auto text = add_user_asset(services, path.string());
    EXPECT_TRUE(text) << text.error();
    return text ? qj::parse(*text).value() : qj::Value();
  }
};

// Builds an entry.json by splicing text without escaping, so arguments must already be valid
// inside JSON strings. The assets argument is raw JSON and goes in unquoted.
std::string entry_text(std::string_view id, uint64_t created, std::string_view kind = "image",
                       std::string_view filename = "a.png", std::string_view assets = "[]") {
  return R"({"id":")" + std::string(id) + R"(","title":"a","kind":")" + std::string(kind) +
         R"(","filename":")" + std::string(filename) + R"(","createdAt":)" +
         std::to_string(created) + R"(,"thumbnailUrl":null,"assets":)" + std::string(assets) + "}";
}

// Ids are accepted in four spellings: hyphenated, plain hex digits in either case, braced, and
// with the urn:uuid: prefix.
TEST(UserAssets, IdsAndKinds) {
  for (const char* id : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5BD9CB469FA16570867728950E",
                         "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                         "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_TRUE(is_valid_asset_id(id)) << id;
  }
  // Near misses are refused too: a path climbing out of the folder, an id one digit short, an
  // underscore in place of a hyphen, and a brace that is never closed.
  for (const char* id : {"abc", "", "../0f8fad5b-d9cb-469f-a165-70867728", "0f8fad5b-d9cb-469f-a165-70867728950",
                         "0f8fad5b-d9cb-469f-a165_70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_FALSE(is_valid_asset_id(id)) << id;
  }
  // The kind comes from the extension without regard to case. A name such as .png is all stem and
  // has no extension, so it has no kind.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> kinds = {
      {"Photo.JPEG", "image"}, {"clip.WebM", "video"}, {"scene.gltf", "model"},
      {"logo.Svg", "svg"},     {"notes.txt", {}},      {"README", {}},
      {".png", {}},            {"..", {}}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(user_asset_kind(name), kind) << name;

  Library lib;
  for (const char* name : {"notes.txt", "README", ".png"}) {
    write_file(lib.dir / name, "x");
    EXPECT_EQ(add_user_asset(lib.services, (lib.dir / name).string()).error(),
              "Unsupported asset format");
  }
  // A refused format must not create the library folder, and neither may listing: an absent
  // library simply lists as an empty array.
  EXPECT_FALSE(fs::exists(lib.root()));
  EXPECT_EQ(list_user_assets(lib.services).value(), "[]");
  EXPECT_FALSE(fs::exists(lib.root()));
}

TEST(UserAssets, ImagesAreAddedListedPreparedAndRemoved) {
  Library lib;
  // A 300 by 150 picture is chosen so the thumbnail has to shrink: the longer edge goes to 192, a
  // factor of 0.64, and 150 * 0.64 = 96 for the other edge.
  std::vector<uint8_t> px(300 * 150 * 4, 90);
  write_file(lib.dir / "Photo.JPEG",
             *image::encode_export_image(px, 300, 150, image::ExportFormat::jpeg, 90, 0));
  write_file(lib.dir / "my.holiday.png", png_bytes(8, 8));
  const qj::Value photo = lib.add(lib.dir / "Photo.JPEG");
  EXPECT_EQ(photo["title"], "Photo");
  EXPECT_EQ(photo["kind"], "image");
  EXPECT_EQ(photo["filename"], "Photo.JPEG");
  EXPECT_EQ(photo["assets"], qj::Value::array());
  const std::string url = photo["thumbnailUrl"];
  ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
  // The asserted prefix is 22 characters long, so the rest of the URL is pure base64.
  auto png = project::decode_base64_strict(url.substr(22));
  ASSERT_TRUE(png);
  auto thumb = image::decode_image_unmanaged(*png, image::ImageFormat::Png);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 192u);
  EXPECT_EQ(thumb->height, 96u);
  // The asset's folder is named by its id and holds an unchanged copy of the picked file beside
  // the same record that the add answered.
  const fs::path folder = lib.root() / photo["id"].get<std::string>();
  EXPECT_EQ(read_file(folder / "source"), read_file(lib.dir / "Photo.JPEG"));
  EXPECT_EQ(qj::parse(read_file(folder / "entry.json")).value(), photo);

  // A readable header over pixels cut off: refused with the decoder's reason, nothing added.
  auto cut = png_bytes(64, 64);
  cut.resize(cut.size() / 2);
  write_file(lib.dir / "cut.png", cut);
  auto refused = add_user_asset(lib.services, (lib.dir / "cut.png").string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Cannot decode image: ")) << refused.error();
  EXPECT_EQ(lib.list().size(), 1u);

  const qj::Value holiday = lib.add(lib.dir / "my.holiday.png");
  // Only the last extension is dropped from the title, so earlier dots in the name survive.
  EXPECT_EQ(holiday["title"], "my.holiday");
  const qj::Value list = lib.list();
  ASSERT_EQ(list.size(), 2u);
  // Newest first, but equal times are allowed because both adds may fall within one clock step.
  EXPECT_GE(list[0]["createdAt"].get<uint64_t>(), list[1]["createdAt"].get<uint64_t>());

  AssetStore store = quorvane::assets::new_asset_store();
  auto prepared = prepare_user_asset(lib.services, store, holiday["id"].get<std::string>());
  ASSERT_TRUE(prepared) << prepared.error();
  const qj::Value answer = qj::parse(*prepared).value();
  EXPECT_EQ(answer["kind"], "image");
  // An image is answered through its store meta and has no path. Videos are the other way round.
  EXPECT_TRUE(answer["path"].is_null());
  EXPECT_TRUE(quorvane::assets::lookup_asset_meta(store, answer["meta"]["assetId"].get<std::string>()));

  // Three outcomes in turn: a malformed id is refused as such, a well-formed id with no folder
  // gives the system's reason, and a real one answers null and leaves the other image listed.
  EXPECT_EQ(remove_user_asset(lib.services, "abc").error(), "Invalid library asset ID");
  EXPECT_EQ(remove_user_asset(lib.services, "0f8fad5b-d9cb-469f-a165-70867728950e").error(),
            "No such file or directory");
  EXPECT_EQ(remove_user_asset(lib.services, photo["id"].get<std::string>()).value(), "null");
  EXPECT_EQ(lib.list().size(), 1u);
}

// An image the library keeps but an image layer could never show (an edge above the layer's
// limit) is refused when it is prepared, with the decode's reason: nothing enters the store.
TEST(UserAssets, ImagesALayerCannotShowAreRefusedWhenPrepared) {
  Library lib;
  // One pixel over the 16384 limit on one edge, with a height of 1 to keep the picture small.
  write_file(lib.dir / "strip.png", png_bytes(16385, 1));
  const qj::Value strip = lib.add(lib.dir / "strip.png");
  ASSERT_EQ(strip["kind"], "image");
  AssetStore store = quorvane::assets::new_asset_store();
  auto prepared = prepare_user_asset(lib.services, store, strip["id"].get<std::string>());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Image dimensions exceed maximum edge of 16384 px");
  EXPECT_TRUE(store.lock_map("p").value()->empty());
  // The refusal concerns the store alone: the library still lists the picture.
  EXPECT_EQ(lib.list().size(), 1u);
}

// An add whose copy stops part way (here at the process's file size limit, as a full disk
// stops it) answers the system's reason, not a made-up input/output error, and leaves no
// asset folder behind.
TEST(UserAssets, AnAddCutOffPartWaySaysWhyAndKeepsNothing) {
  Library lib;
  // Pseudo-random pixels compress badly, which keeps the JPEG large. The generator wraps modulo
  // 2^32 and its top byte is used for each sample; the fixed seed makes the file the same on every
  // run.
  std::vector<uint8_t> px(1024 * 1024 * 4);
  uint32_t seed = 3;
  for (auto& v : px) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  write_file(lib.dir / "noise.jpg",
             *image::encode_export_image(px, 1024, 1024, image::ExportFormat::jpeg, 95, 0));
  // The source must be well above the 64 KiB limit set below, or the copy would finish and the
  // test would prove nothing.
  ASSERT_GT(fs::file_size(lib.dir / "noise.jpg"), 256u * 1024);
  // The limit lives only inside this lambda, so it is lifted before the checks that follow. EXPECT
  // is used because ASSERT cannot return from a function that yields a value.
  auto cut = [&] {
    quorvane::testing::ScopedFileSizeLimit limit(64 * 1024);
    EXPECT_TRUE(limit.ok());
    return add_user_asset(lib.services, (lib.dir / "noise.jpg").string());
  }();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "File too large");
  // Either state is acceptable: the root was never made, or it was made and holds no leftover
  // folder.
  EXPECT_TRUE(!fs::exists(lib.root()) || fs::is_empty(lib.root()));
  EXPECT_EQ(lib.list().size(), 0u);
}

// A glTF folder model: a .bin sidecar and two textures.
fs::path write_folder_model(const fs::path& folder) {
  // The length of 8 is given because the data starts with zero bytes; without it the string would
  // end at the first one. It also matches the byteLength in the glTF text.
  write_file(folder / "mesh.bin", std::string("\0\0\0\0\0\0\x80\x3f", 8));
  write_file(folder / "tex" / "base.png", png_bytes(4, 4, 1));
  write_file(folder / "tex" / "normal.png", png_bytes(4, 4, 2));
  write_file(
      folder / "scene.gltf",
      R"({"asset":{"version":"2.0"},"buffers":[{"uri":"mesh.bin","byteLength":8}],)"
      R"("images":[{"uri":"tex/base.png"},{"uri":"tex/normal.png"}],)"
      R"("textures":[{"source":0},{"source":1}],"materials":[{"name":"Skin",)"
      R"("pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"normalTexture":{"index":1}}]})");
  return folder / "scene.gltf";
}

// Every path under a folder with the bytes of each file ("/" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  // Keys are relative paths in a sorted map, so two snapshots compare equal whatever order the
  // folder is walked in. Permissions are not recorded, so a mode change alone does not show up.
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    tree[fs::relative(e.path(), folder).string()] = e.is_directory() ? "/" : read_file(e.path());
  }
  return tree;
}

// Runs `body` with the permission checks of an ordinary user even for the superuser, who
// passes them all: on a thread of its own whose file-system identity is an unprivileged user
// that owns `tree`. False when this process cannot take that identity.
bool as_ordinary_user(const fs::path& tree, const std::function<void()>& body) {
  // An ordinary user already gets the permission checks, so the body runs directly on the calling
  // thread.
  if (::geteuid() != 0) {
    body();
    return true;
  }
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  // lchown changes a symbolic link itself instead of following it, which matters for the case
  // where the library root is a link to itself. Owning the tree lets the unprivileged identity be
  // limited by the owner bits the cases set.
  if (::lchown(tree.c_str(), kUser, kGroup) != 0) return false;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (::lchown(e.path().c_str(), kUser, kGroup) != 0) return false;
  }
  bool taken = false;
  // On Linux the file-system identity belongs to a single thread, so the change ends with this
  // thread and the rest of the process stays the superuser. Joining before the return makes the
  // write to taken visible here.
  std::thread([&] {
    ::setfsgid(kGroup);
    ::setfsuid(kUser);
    // setfsuid reports no errors; it returns the previous identity. A second call with the invalid
    // id -1 changes nothing and so reveals whether the first one took effect.
    taken = ::setfsuid(static_cast<uid_t>(-1)) == kUser;
    if (taken) body();
  }).join();
  return taken;
}

// A removal that fails answers its own reason and leaves the library exactly as it was: the
// asset whole, listed and ready to be prepared.
TEST(UserAssets, FailedRemovalsChangeNothing) {
  // One way of breaking the library. break_library receives the library root and the asset's own
  // folder, and error is the exact text the removal must answer.
  struct Case {
    const char* what;
    bool model;              // an asset of several files
    bool needs_permissions;  // the superuser passes every permission check
    std::function<void(const fs::path& root, const fs::path& folder)> break_library;
    std::string_view error;
  };
  // Read and search without write: entries can still be listed and opened, but none can be
  // created, renamed or deleted in the folder.
  const auto read_only = [](const fs::path& dir) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  };
  const std::vector<Case> cases = {
      {"library root that is a symbolic link loop", false, false,
       [](const fs::path& root, const fs::path&) {
         // The real library is moved aside to "kept" and replaced by a link whose relative target
         // is its own name, so resolving the root never ends.
         fs::rename(root, root.parent_path() / "kept");
         fs::create_directory_symlink(root.filename(), root);
       },
       "Too many levels of symbolic links"},
      {"read-only library root", false, true,
       [&](const fs::path& root, const fs::path&) { read_only(root); }, "Permission denied"},
      {"read-only library root, model", true, true,
       [&](const fs::path& root, const fs::path&) { read_only(root); }, "Permission denied"},
      {"read-only asset folder", false, true,
       [&](const fs::path&, const fs::path& folder) { read_only(folder); }, "Permission denied"},
      {"read-only asset folder, model", true, true,
       [&](const fs::path&, const fs::path& folder) { read_only(folder); }, "Permission denied"},
      {"library root that cannot be searched", false, true,
       [](const fs::path& root, const fs::path&) { fs::permissions(root, fs::perms::none); },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh library for each case, so damage from one cannot affect the next.
    Library lib;
    write_file(lib.dir / "a.png", png_bytes(8, 8));
    const std::string id =
        lib.add(c.model ? write_folder_model(lib.dir / "model") : lib.dir / "a.png")["id"];
    const fs::path folder = lib.root() / id;
    // The snapshot is taken before the library is broken, so it describes the healthy state that
    // must still be there after the failed removal.
    const auto before = tree_of(lib.root());
    // Stays empty if the removal never ran, which is different from a removal that ran and failed.
    std::optional<JsonText> removed;
    c.break_library(lib.root(), folder);
    const auto remove = [&] { removed = remove_user_asset(lib.services, id); };
    // If the identity cannot be taken, the body has not run. The link loop fails for the superuser
    // too, so that case runs directly; the permission cases would succeed and are left out.
    if (!as_ordinary_user(lib.dir.path(), remove) && !c.needs_permissions) remove();
    std::error_code ec;
    // The root comes first, because the folder below it cannot be reached until the root can be
    // searched. Errors go into ec and are ignored, since with the link loop neither path resolves.
    fs::permissions(lib.root(), fs::perms::owner_all, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    if (fs::exists(lib.root().parent_path() / "kept")) {
      // Removing the path deletes the link itself, not what it points to, which frees the name for
      // the real library to move back.
      fs::remove(lib.root());
      fs::rename(lib.root().parent_path() / "kept", lib.root());
    }
    if (!removed) continue;  // as the superuser who cannot take an ordinary user's identity
    ASSERT_FALSE(*removed);
    EXPECT_EQ(removed->error(), c.error);
    EXPECT_EQ(tree_of(lib.root()), before);
    EXPECT_EQ(lib.list().size(), 1u);
    AssetStore store = quorvane::assets::new_asset_store();
    // Still preparable after the failure, so the asset's files are intact and not merely listed.
    EXPECT_TRUE(prepare_user_asset(lib.services, store, id));
    // Once the library can be written again, the same removal takes the whole folder.
    EXPECT_EQ(remove_user_asset(lib.services, id).value(), "null");
    EXPECT_TRUE(fs::is_empty(lib.root()));
  }
}

TEST(UserAssets, ListingOrderAndDamagedRecords) {
  Library lib;
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000000";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000000";
  const std::string c = "cccccccc-0000-4000-8000-000000000000";
  // Written out of order on purpose. The newest, c at 9, must come first; a and b tie at 5 and are
  // then ordered by id, so the expected list is c, a, b.
  write_file(lib.root() / b / "entry.json", entry_text(b, 5));
  write_file(lib.root() / a / "entry.json", entry_text(a, 5));
  write_file(lib.root() / c / "entry.json", entry_text(c, 9));
  // A folder without a record and a plain file are passed over without a warning, so they do not
  // count towards the two expected below.
  write_file(lib.root() / "no-record" / "source", "x");
  write_file(lib.root() / "plain-file", "x");
  write_file(lib.root() / "dddddddd-0000-4000-8000-000000000000" / "entry.json", R"({"id":)");
  // The opening brace becomes a bracket and the text is cut to ten characters, leaving ["id":"e",
  // which is not valid JSON.
  write_file(lib.root() / "eeeeeeee-0000-4000-8000-000000000000" / "entry.json",
             entry_text("e", static_cast<uint64_t>(1)).replace(0, 1, "[").substr(0, 10));
  // Capturing has to start before the listing, because the warnings are logged while it runs.
  auto log = quorvane::assets::testing::LogCapture::install();
  const qj::Value list = lib.list();
  const auto warnings = log->events("skipping a library asset whose entry.json cannot be read");
  ASSERT_EQ(warnings.size(), 2u);
  // The two warnings may come in either order, so the check is that exactly one of them mentions
  // the dddddddd folder.
  EXPECT_NE(warnings[0].fields.find("dddddddd-0000") == std::string::npos,
            warnings[1].fields.find("dddddddd-0000") == std::string::npos);
  EXPECT_NE(warnings[0].fields.find("error="), std::string::npos);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], c);
  EXPECT_EQ(list[1]["id"], a);
  EXPECT_EQ(list[2]["id"], b);
}

TEST(UserAssets, ModelsAreCheckedBeforeTheyEnterTheStore) {
  Library lib;
  const qj::Value model = lib.add(write_folder_model(lib.dir / "model"));
  EXPECT_EQ(model["kind"], "model");
  EXPECT_TRUE(model["thumbnailUrl"].is_null());
  ASSERT_EQ(model["assets"].size(), 3u);
  EXPECT_EQ(model["assets"][0]["mime"], "model/gltf+json");
  const std::string id = model["id"];
  const fs::path folder = lib.root() / id;
  // A model has no single source file; its files are stored under numbered names, with asset-2 the
  // last of three.
  EXPECT_FALSE(fs::exists(folder / "source"));
  EXPECT_TRUE(fs::exists(folder / "asset-2"));

  AssetStore store = quorvane::assets::new_asset_store();
  auto first = prepare_user_asset(lib.services, store, id);
  ASSERT_TRUE(first) << first.error();
  // Preparing again into the same store must give the very same text, so repeating the command is
  // harmless to the answer.
  EXPECT_EQ(*first, prepare_user_asset(lib.services, store, id).value());
  const qj::Value answer = qj::parse(*first).value();
  EXPECT_EQ(answer["meta"], model["assets"][0]);
  for (const auto& meta : model["assets"]) {
    EXPECT_TRUE(quorvane::assets::asset_store_get(store, meta["assetId"].get<std::string>()));
  }

  // Other bytes under a recorded id, or a file cut short, never reach a store.
  for (const std::string& tampered : {std::string(png_bytes(4, 4, 9).size(), 'x'), std::string("x")}) {
    // The first replacement is as long as a 4 by 4 PNG from the fixture but holds other bytes; the
    // second is a single byte.
    write_file(folder / "asset-1", tampered);
    AssetStore fresh = quorvane::assets::new_asset_store();
    EXPECT_EQ(prepare_user_asset(lib.services, fresh, id).error(), "Library asset is damaged: " + id);
    // The asset at index 2 is intact, yet it must be absent as well: one damaged file keeps its
    // companions out of the store.
    EXPECT_FALSE(quorvane::assets::lookup_asset_meta(fresh, model["assets"][2]["assetId"].get<std::string>()));
  }

  // A model record with an empty asset list has nothing to prepare and gets an error of its own,
  // not the damage message.
  const std::string empty = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(lib.root() / empty / "entry.json", entry_text(empty, 1, "model", "m.glb"));
  EXPECT_EQ(prepare_user_asset(lib.services, store, empty).error(), "Missing library model");
}

TEST(UserAssets, AModelWhoseClipOutlastsTheFloatRangeStaysInTheLibrary) {
  // The clip's last key time, 1e39 s, passes the 32-bit range: its duration is infinite and
  // the entry holds it as null. The listing and the preparation read that entry back.
  Library lib;
  const fs::path model = lib.dir / "clip.gltf";
  write_file(model,
             R"({"asset":{"version":"2.0"},"accessors":[{"componentType":5126,"type":"SCALAR",)"
             R"("count":1,"max":[1e39]}],"animations":[{"name":"Long",)"
             R"("samplers":[{"input":0,"output":0}],"channels":[]}]})");
  const qj::Value added = lib.add(model);
  // The largest 32-bit float is about 3.4e38, so 1e39 becomes infinity, and JSON has no number for
  // that.
  ASSERT_EQ(added["assets"][0]["modelAnimations"][0]["duration"], nullptr);
  const qj::Value list = lib.list();
  ASSERT_EQ(list.size(), 1u);
  // Had the null duration been rejected on reading, the entry would be skipped as damaged and the
  // list would be empty.
  EXPECT_EQ(list[0], added);
  AssetStore store = quorvane::assets::new_asset_store();
  auto prepared = prepare_user_asset(lib.services, store, added["id"].get<std::string>());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(qj::parse(*prepared).value()["meta"], added["assets"][0]);
}

TEST(UserAssets, Videos) {
  // Without ffprobe the add is refused before the library folder is made, so the one-byte clip
  // never matters.
  Library missing;
  write_file(missing.dir / "clip.mp4", "x");
  EXPECT_EQ(add_user_asset(missing.services, (missing.dir / "clip.mp4").string()).error(),
            "bundled ffprobe not found");
  EXPECT_FALSE(fs::exists(missing.root()));

  // From here the test needs a real ffprobe at this path, and ffmpeg to make a 0.2 second clip.
  // The upper-case extension checks that the kind ignores case and that the name is kept as
  // written.
  Library lib(fs::path("/usr/bin/ffprobe"));
  const fs::path clip = lib.dir / "clip.MP4";
  const std::string cmd = "ffmpeg -v error -f lavfi -i color=c=red:s=16x16:d=0.2 -c:v mpeg4 '" +
                          clip.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const qj::Value video = lib.add(clip);
  EXPECT_EQ(video["kind"], "video");
  const std::string id = video["id"];
  AssetStore store = quorvane::assets::new_asset_store();
  const qj::Value one = qj::parse(prepare_user_asset(lib.services, store, id).value()).value();
  const qj::Value two = qj::parse(prepare_user_asset(lib.services, store, id).value()).value();
  EXPECT_TRUE(one["meta"].is_null());
  const std::string path = one["path"];
  // Each preparation makes its own staged copy, so two calls for one video give different paths
  // that both end in the recorded filename.
  EXPECT_NE(path, two["path"].get<std::string>());
  EXPECT_TRUE(path.starts_with((lib.dir / "data" / "com.quorvane.editor" / "user-asset-imports").string()));
  EXPECT_TRUE(path.ends_with("/clip.MP4"));
  EXPECT_EQ(read_file(path), read_file(clip));

  // A source that is gone by the time it is copied leaves no asset folder.
  const fs::path vanishing = lib.dir / "vanishing.mp4";
  fs::copy_file(clip, vanishing);
  const fs::path probe = lib.dir / "probe-then-remove";
  // The script runs the real ffprobe, keeps its exit code, deletes the clip and then returns that
  // code. Probing therefore succeeds and the failure falls on the copy that comes after it.
  write_file(probe, "#!/bin/sh\n/usr/bin/ffprobe \"$@\"; rc=$?; rm -f '" + vanishing.string() +
                        "'; exit $rc\n");
  fs::permissions(probe, fs::perms::owner_all);
  Library gone(probe);
  // The root is made beforehand because fs::is_empty throws on a missing path.
  fs::create_directories(gone.root());
  EXPECT_FALSE(add_user_asset(gone.services, vanishing.string()));
  EXPECT_TRUE(fs::is_empty(gone.root()));

  // A copy that stops part way (here at half the file, the most this process may write to a
  // file, as on a full disk) fails and leaves no partial copy behind.
  {
    const fs::path imports = lib.dir / "data" / "com.quorvane.editor" / "user-asset-imports";
    // Clears the staged copies of the earlier calls, so any file found afterwards was left by the
    // interrupted one.
    fs::remove_all(imports);
    struct rlimit unlimited {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    struct rlimit half = unlimited;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    half.rlim_cur = fs::file_size(clip) / 2;
    ASSERT_GT(half.rlim_cur, 0u);
    // By default this signal ends the process when a write passes the limit; ignored, the write
    // returns an error that the command can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &half), 0);
    auto cut = prepare_user_asset(lib.services, store, id);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, previous);
    // The checks wait until the limit and the signal handler are restored, because a failing
    // ASSERT returns from the test at once and would leave both changed for later tests.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), std::make_error_code(std::errc::file_too_large).message());
    for (const auto& e : fs::recursive_directory_iterator(imports)) {
      EXPECT_TRUE(e.is_directory()) << e.path();
    }
  }

  // A recorded name that would name the staging folder or its parent stays inside it.
  for (const char* name : {"..", ""}) {
    // Only the record is rewritten; the stored video stays in place. Neither name can serve as a
    // filename, so the staged copy is called "video" instead.
    write_file(lib.root() / id / "entry.json", entry_text(id, 1, "video", name));
    const qj::Value staged = qj::parse(prepare_user_asset(lib.services, store, id).value()).value();
    EXPECT_TRUE(staged["path"].get<std::string>().ends_with("/video")) << staged;
  }
}

}  // namespace
}  // namespace quorvane::commands::user_assets
