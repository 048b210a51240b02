/*
 * Checks that GLB, GLTF and OBJ models are imported into an asset store, with GLB and GLTF
 * rewritten into one document with one merged buffer, and their images and packed textures stored
 * as related assets. Tests build small models in memory or in a temporary folder, import them by
 * path or bytes or call the bundling step directly, then reopen the stored result with read_back.
 * Sidecar tests place files and links inside and outside the model folder to fix which names may
 * be read. For one of them this program defines its own realpath, which can run a prepared swap
 * between the check of a path and its opening; the state for that is shared under a mutex.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <utility>

#include "assets/asset_decode.h"
#include "assets/asset_fixtures.h"
#include "assets/asset_import.h"
#include "commands/assets/asset_commands.h"
#include "commands/assets/model_import.h"
#include "image/image_export_codec.h"
#include "json/record.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace quorvane::commands::assets {
namespace {

namespace fs = std::filesystem;
namespace qj = quorvane::json;
using json::Value;
using quorvane::assets::testing::png_bytes;
using quorvane::assets::testing::text_bytes;

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the file is complete when this returns.
void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void write_file(const fs::path& path, std::string_view text) {
  write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Lowest byte first, the order GLB uses: 12 is written as 0c 00 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A GLB of the given chunks, (type, data) in order; the header's total is the real size.
std::vector<uint8_t> glb_of(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
                            uint32_t version = 2) {
  std::vector<uint8_t> body;
  for (const auto& [type, data] : chunks) {
    // The length is that of the data as given, with no padding to a multiple of four. A test that
    // wants an aligned next chunk pads its data first.
    put_u32(body, static_cast<uint32_t>(data.size()));
    std::string t = type;
    // A chunk type takes exactly four bytes, so "BIN" is filled up with a NUL.
    t.resize(4, '\0');
    body.insert(body.end(), t.begin(), t.end());
    body.insert(body.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> out{'g', 'l', 'T', 'F'};
  put_u32(out, version);
  // The total counts the 12 bytes of the header itself. One JSON chunk holding "{}" gives 12 + 8 +
  // 2 = 22.
  put_u32(out, static_cast<uint32_t>(12 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> jpeg_bytes() {
  std::vector<uint8_t> px(8 * 8 * 4, 200);
  return *image::encode_export_image(px, 8, 8, image::ExportFormat::jpeg, 90, 0);
}

// With an empty mime the result starts "data:;base64,", which declares no type, so an import must
// learn the type in another way.
std::string data_uri(std::string_view mime, std::span<const uint8_t> bytes) {
  return "data:" + std::string(mime) + ";base64," + base64_encode(bytes);
}

// The JSON document of a bundled model (GLB or text) and its one buffer.
struct Bundled {
  Value doc;
  std::vector<uint8_t> buffer;
};
// Gets the buffer from the BIN chunk of a GLB, or from the data URI of buffer 0 in a text model. A
// GLB's buffer can be a few bytes longer than the byteLength in its document, because the chunk is
// padded.
Bundled read_back(const std::vector<uint8_t>& bytes, bool glb) {
  Bundled out;
  if (glb) {
    auto c = read_glb_container(bytes);
    EXPECT_TRUE(c) << c.error();
    out.doc = c->document;
    out.buffer = c->bin;
  } else {
    auto v = qj::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(v);
    out.doc = *v;
    // No folder is given, so this succeeds just when the buffer is embedded; a bundled model that
    // still pointed to a sidecar would fail here.
    auto r = resolve_gltf_uri(out.doc["buffers"][0]["uri"].get<std::string>(), std::nullopt);
    EXPECT_TRUE(r);
    out.buffer = r->bytes;
  }
  return out;
}

TEST(GltfUri, DataUris) {
  struct Case {
    std::string uri;
    // The decoded bytes when `ok` is set, otherwise the start of the error; some messages go on
    // with details from the decoder.
    std::string bytes_or_error;
    std::optional<std::string> media;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"data:,a%20b", "a b", std::nullopt, true},
      {"data:,a+b%41%6a", "a+bAj", std::nullopt, true},
      {"data:,abc%2", "Malformed percent escape in GLTF data URI", {}, false},
      {"data:,%zz1", "Malformed GLTF data URI escape", {}, false},
      {"data:text/plain", "Malformed GLTF data URI", {}, false},
      {"data:text/plain;charset=x;base64,aGk=", "hi", "text/plain", true},
      {"data:text/plain;BASE64,aGk%3D", "aGk=", "text/plain", true},
      {"data:;base64,aGk", "Couldn't decode GLTF data URI: Invalid input length.", {}, false},
      {"data:;base64,aGl=", "Couldn't decode GLTF data URI: Invalid last symbol", {}, false},
      {"c:x", "GLTF sidecar must be a relative local path: c:x", {}, false},
      {"/etc/passwd", "GLTF sidecar must be a relative local path: /etc/passwd", {}, false},
      {"\\\\server\\share", "GLTF sidecar must be a relative local path: \\\\server\\share", {}, false},
      {"c://x", "Remote GLTF sidecars are not imported; download the model folder first", {}, false},
      {"https://example.com/a.bin",
       "Remote GLTF sidecars are not imported; download the model folder first", {}, false},
      {"a.bin", "GLTF references external sidecar 'a.bin'; import it from a file path", {}, false},
  };
  for (const auto& c : cases) {
    auto r = resolve_gltf_uri(c.uri, std::nullopt);
    // Stops at a wrong outcome, because the lines below read the value or the error on the
    // strength of `ok`.
    ASSERT_EQ(r.has_value(), c.ok) << c.uri;
    if (c.ok) {
      EXPECT_EQ(std::string(r->bytes.begin(), r->bytes.end()), c.bytes_or_error) << c.uri;
      EXPECT_EQ(r->media_type, c.media) << c.uri;
    } else {
      EXPECT_TRUE(r.error().starts_with(c.bytes_or_error)) << c.uri << ": " << r.error();
    }
  }
}

TEST(GltfUri, SidecarsStayInsideTheModelFolder) {
  quorvane::testing::TempDir dir;
  const fs::path model = dir / "model";
  write_file(model / "sub" / "a.bin", "A");
  write_file(model / "b%20c.bin", "B");
  // Lies next to the model folder and not in it. It is reached below once through ".." and once
  // through a link that is itself inside the folder.
  write_file(dir / "secret.bin", "S");
  fs::create_symlink(dir / "secret.bin", model / "link.bin");
  auto read = [&](std::string_view uri) { return resolve_gltf_uri(uri, model); };
  // A ".." is allowed as long as the path ends up inside the folder; the resolved place counts,
  // not the spelling.
  EXPECT_EQ(read("sub/../sub/a.bin")->bytes, quorvane::assets::testing::text_bytes("A"));
  EXPECT_EQ(read("b%20c.bin")->bytes, quorvane::assets::testing::text_bytes("B"));  // as written
  // A file's media type isn't guessed from its name; just a data URI brings one.
  EXPECT_FALSE(read("sub/a.bin")->media_type);
  EXPECT_EQ(read("../secret.bin").error(),
            "GLTF sidecar escapes the selected model folder: ../secret.bin");
  EXPECT_EQ(read("link.bin").error(), "GLTF sidecar escapes the selected model folder: link.bin");
  // A broken escape in a sidecar name is no error of its own, unlike in a data URI: the name is
  // tried as written and fails as a missing file.
  EXPECT_TRUE(read("missing%zz.bin").error().starts_with("Couldn't read GLTF sidecar 'missing%zz.bin': "));
  EXPECT_TRUE(read("sub").error().starts_with("Couldn't read GLTF sidecar 'sub': "));
  // The folder itself is resolved first, so a missing folder is reported as such and not as a
  // missing sidecar.
  EXPECT_TRUE(resolve_gltf_uri("a.bin", dir / "nowhere")
                  .error()
                  .starts_with("Couldn't resolve GLTF folder: "));
}

// Imports `folder`/m.gltf whose one buffer names `uri`: the buffer's bytes, or the error.
std::expected<std::string, std::string> import_sidecar_buffer(const fs::path& folder,
                                                              std::string_view uri) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // The URI goes into the JSON unescaped, so callers must pass one without quotes or backslashes.
  // Each call overwrites the previous m.gltf.
  write_file(folder / "m.gltf",
             R"({"asset":{"version":"2.0"},"buffers":[{"uri":")" + std::string(uri) + R"("}]})");
  auto meta = import_model_file(store, folder / "m.gltf");
  if (!meta) return std::unexpected(std::move(meta.error()));
  // With a single buffer the merged one starts at offset 0 and has no padding in a text model, so
  // it equals the sidecar's bytes.
  Bundled b = read_back(*quorvane::assets::asset_store_get(store, meta->assetId)->bytes, false);
  return std::string(b.buffer.begin(), b.buffer.end());
}

TEST(ModelImport, SidecarNamesArePercentDecoded) {
  quorvane::testing::TempDir dir;
  const fs::path model = dir / "model";
  write_file(model / "my texture.bin", "space");
  write_file(model / "JK.bin", "hex");
  write_file(model / "b%20c.bin", "literal");
  // %41 is "A", so the URI d%41.bin fits this file once decoded and the next file as written. The
  // differing contents tell which one was read.
  write_file(model / "dA.bin", "decoded");
  write_file(model / "d%41.bin", "literal d%41");
  write_file(model / "100%.bin", "percent");
  write_file(model / "%G1.bin", "malformed");
  write_file(model / "end%", "trailing");
  // Escapes are decoded one by one: in a%20b%zz.bin the %20 becomes a space while the malformed
  // %zz stays as it is, which gives this name.
  write_file(model / "a b%zz.bin", "mixed");
  write_file(model / "sub" / "s.bin", "sub");
  // The file exists under its literal name, yet the URI must be refused, because %00 decodes to a
  // NUL that would cut the name short.
  write_file(model / "a%00.bin", "nul");
  // The URI %2e%2e%2fsecret.bin decodes to ../secret.bin, outside the folder. This file has the
  // undecoded name and lies inside, so the test shows that an escape is refused outright and does
  // not fall back to the literal name.
  write_file(model / "%2e%2e%2fsecret.bin", "literal inside");
  write_file(dir / "secret.bin", "secret");
  // The target is relative, so it is looked up from the folder that holds the link and stays
  // inside the model.
  fs::create_symlink("sub/s.bin", model / "in link.bin");
  // The message repeats the URI as the model wrote it, not the decoded path.
  const std::string escapes = "GLTF sidecar escapes the selected model folder: ";
  struct Case {
    std::string uri;
    std::string bytes_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"my%20texture.bin", "space", true},
      {"%4a%4B.bin", "hex", true},     // either case of hexadecimal digits
      {"b%20c.bin", "literal", true},  // only the name as written exists
      {"d%41.bin", "decoded", true},   // both exist: the decoded name
      {"100%.bin", "percent", true},   // not an escape: taken as written
      {"%G1.bin", "malformed", true},
      {"end%", "trailing", true},
      {"a%20b%zz.bin", "mixed", true},
      {"sub%2Fs.bin", "sub", true},
      {"in%20link.bin", "sub", true},  // a link inside the folder to a file inside it
      {"%2e%2e%2fsecret.bin", escapes + "%2e%2e%2fsecret.bin", false},
      {"..%2fsecret.bin", escapes + "..%2fsecret.bin", false},
      {"%2E%2E/secret.bin", escapes + "%2E%2E/secret.bin", false},
      {"sub%2f..%2f..%2fsecret.bin", escapes + "sub%2f..%2f..%2fsecret.bin", false},
      {"..%2f", escapes + "..%2f", false},
      {"a%00.bin", "GLTF sidecar name contains a NUL byte: a%00.bin", false},
      {"no%20such.bin", "Couldn't read GLTF sidecar 'no%20such.bin': ", false},
  };
  for (const auto& c : cases) {
    auto r = import_sidecar_buffer(model, c.uri);
    EXPECT_EQ(r.has_value(), c.ok) << c.uri << ": " << (r ? *r : r.error());
    // A wrong outcome has been reported by now. Going on keeps the remaining cases running and
    // avoids reading a value or an error that isn't there.
    if (r.has_value() != c.ok) continue;
    if (c.ok) {
      EXPECT_EQ(*r, c.bytes_or_error) << c.uri;
    } else {
      EXPECT_TRUE(r.error().starts_with(c.bytes_or_error)) << c.uri << ": " << r.error();
    }
  }
}

// The next `realpath` of `sidecar_swap_path` runs `sidecar_swap` after it has answered: the
// moment between a sidecar's check and its opening, where another process could swap a link in.
std::mutex sidecar_swap_mutex;
// Compared as text with the argument of realpath, so it must be spelled just as the import spells
// the sidecar's path. Guarded by the mutex above.
std::string sidecar_swap_path;
// Empty when nothing is armed. The hook empties it before running it, and the test takes that as
// proof that the moment was reached. Guarded by the same mutex.
std::function<void()> sidecar_swap;

}  // namespace
}  // namespace quorvane::commands::assets

// A definition in the program is found before the C library's, so calls to realpath in this test
// program land here. Unless a swap is armed for that very path, it just passes on the library's
// answer. It must stay outside the namespaces and have C linkage, or it would be a different
// function.
extern "C" char* realpath(const char* path, char* resolved) noexcept {
  using Realpath = char* (*)(const char*, char*);
  // RTLD_NEXT finds the definition after this one, the library's own; looking the name up in the
  // usual way would find this function and recurse. The static keeps the result of the first
  // lookup.
  static const auto next = reinterpret_cast<Realpath>(::dlsym(RTLD_NEXT, "realpath"));
  char* out = next(path, resolved);
  // Locking and the file operations of a swap can change errno, and the caller must see the value
  // that realpath itself left.
  const int saved = errno;
  std::function<void()> swap;
  {
    namespace a = quorvane::commands::assets;
    std::lock_guard lock(a::sidecar_swap_mutex);
    // Taking the swap out also disarms it, so it runs once even if the path is resolved again.
    if (a::sidecar_swap && a::sidecar_swap_path == path) swap = std::exchange(a::sidecar_swap, {});
  }
  // Runs after the lock is released. A swap uses filesystem calls, and if one came back through
  // realpath while the mutex was held, it would lock a mutex its own thread already owns.
  if (swap) swap();
  errno = saved;
  return out;
}

namespace quorvane::commands::assets {
namespace {

TEST(ModelImport, SidecarCheckedWhereItIsRead) {
  quorvane::testing::TempDir dir;
  // Made canonical because the hook compares spellings: if the temporary folder were reached
  // through a link, the path armed below could differ from the one the import resolves.
  const fs::path model = fs::canonical(dir.path()) / "model";
  const fs::path outside = fs::canonical(dir.path()) / "outside";
  write_file(model / "sub" / "a.bin", "inside");
  write_file(model / "a.bin", "inside");
  write_file(outside / "a.bin", "secret");
  struct Case {
    std::string uri;
    std::function<void()> swap;
    std::string error;
  };
  // Both swaps wait until the sidecar has been found to lie inside the folder, then point the same
  // name at the file outside. In the first, a parent folder becomes a link, and the import must
  // notice that the file it opened is elsewhere. In the second, the file itself becomes a link,
  // and the error expected is a failed read. The second case uses a.bin directly in the model
  // folder, which the first leaves untouched.
  const std::vector<Case> cases = {
      {"sub/a.bin",
       [&] {
         // The real folder is moved aside first, since a link can't be created under a name that
         // is taken.
         fs::rename(model / "sub", model / "sub.old");
         fs::create_directory_symlink(outside, model / "sub");
       },
       "GLTF sidecar escapes the selected model folder: sub/a.bin"},
      {"a.bin",
       [&] {
         fs::rename(model / "a.bin", model / "a.old");
         fs::create_symlink(outside / "a.bin", model / "a.bin");
       },
       "Couldn't read GLTF sidecar 'a.bin': "},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(sidecar_swap_mutex);
      sidecar_swap_path = (model / c.uri).string();
      sidecar_swap = c.swap;
    }
    auto r = import_sidecar_buffer(model, c.uri);
    {
      std::lock_guard lock(sidecar_swap_mutex);
      // If the swap is still armed, realpath was not asked for this path, and a refusal would say
      // nothing about the moment being tested.
      EXPECT_FALSE(sidecar_swap) << c.uri << ": the check was not reached";
      // Disarms a swap that did not run, so that it can't fire in a later case or test. Its lambda
      // refers to local variables of this test.
      sidecar_swap = {};
    }
    // Success means that bytes were read after the swap; the message shows which ones, "inside" or
    // "secret".
    if (r) {
      ADD_FAILURE() << c.uri << " read " << *r;
      continue;
    }
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.uri << ": " << r.error();
  }
}

TEST(ModelImport, KindsByExtension) {
  quorvane::testing::TempDir dir;
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto glb = glb_of({{"JSON", quorvane::assets::testing::text_bytes(R"({"asset":{"version":"2.0"}})")}});
  // The extension is matched without regard to case, here and for "chair.Obj" below.
  auto a = import_model_bytes(store, glb, "Chair.GLB", std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->mime, "model/gltf-binary");
  EXPECT_NE(a->assetId, quorvane::assets::asset_id_for_digest(glb));  // the id of the bundled bytes
  EXPECT_EQ(a->assetId, quorvane::assets::asset_id_for_digest(*quorvane::assets::asset_store_get(store, a->assetId)->bytes));
  // An OBJ is stored as it came, without being parsed: even an empty one is accepted, and its id
  // is the digest of no bytes.
  auto obj = import_model_bytes(store, {}, "chair.Obj", std::nullopt);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->mime, "model/obj");
  EXPECT_EQ(obj->assetId, quorvane::assets::asset_id_for_digest({}));
  EXPECT_EQ(obj->byteLen, 0u);
  // The member is left out when a model has no materials, not written as an empty list.
  EXPECT_EQ(qj::to_text(*obj).find("modelMaterials"), std::string::npos);
  // The bytes are a valid GLB throughout, so the refusal rests on the name alone. In ".glb" the
  // leading dot starts a hidden file's name and is no extension.
  for (const char* name : {".glb", "model", "a.fbx"}) {
    EXPECT_EQ(import_model_bytes(store, glb, name, std::nullopt).error(),
              "Unsupported 3D model format; use GLB, GLTF, or OBJ");
  }
  EXPECT_TRUE(import_model_file(store, dir / "none.glb")
                  .error()
                  .starts_with("Failed to read model file: "));
  EXPECT_TRUE(import_model_file(store, dir.path()).error().starts_with("Failed to read model file: "));
  // A name with a NUL byte names no file: the kind is told by the whole name, and the file
  // before the NUL is not read as that kind.
  std::ofstream(dir / "notes.txt") << "v 0 0 0\n";
  // The length 5 keeps the NUL in the string. The whole name ends in .obj, while the part before
  // the NUL is a text file that exists.
  auto cut = import_model_file(store, (dir / "notes.txt").string() + std::string("\0.obj", 5));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Failed to read model file: Invalid argument");
}

TEST(ModelImport, SidecarsFromPathsOnly) {
  quorvane::testing::TempDir dir;
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  const std::string gltf =
      R"({"asset":{"version":"2.0"},"buffers":[{"uri":"mesh.bin","byteLength":4}],)"
      R"("images":[{"uri":"tex/wood.png"}]})";
  write_file(dir / "m.gltf", gltf);
  write_file(dir / "mesh.bin", "WXYZ");
  write_file(dir / "tex" / "wood.png", quorvane::assets::testing::png_bytes(4, 4));
  // The same document fails when only its bytes are given, since there is no folder to look in.
  // The buffer is named in the error, not the image, so buffers are handled first.
  EXPECT_EQ(import_model_bytes(store, quorvane::assets::testing::text_bytes(gltf), "m.gltf", std::nullopt).error(),
            "GLTF references external sidecar 'mesh.bin'; import it from a file path");
  auto meta = import_model_file(store, dir / "m.gltf");
  ASSERT_TRUE(meta) << meta.error();
  // The image becomes an asset of its own, while the buffer's bytes go into the model and get no
  // id.
  ASSERT_EQ(meta->relatedAssetIds.size(), 1u);
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, meta->relatedAssetIds[0])->filename, "wood.png");
  Bundled b = read_back(*quorvane::assets::asset_store_get(store, meta->assetId)->bytes, false);
  EXPECT_EQ(b.buffer, quorvane::assets::testing::text_bytes("WXYZ"));
  // The image keeps its URI as written, although the file is not part of the bundled model; the id
  // under extras is what leads to the stored picture.
  EXPECT_EQ(b.doc["images"][0]["uri"], "tex/wood.png");
  EXPECT_EQ(b.doc["images"][0]["extras"]["quorvaneAssetId"], meta->relatedAssetIds[0]);
}

TEST(GltfBundle, BuffersMergeAtMultiplesOfFour) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // ABCDE takes 5 bytes, so the next buffer starts at 8 and the merged one ends at 8 + 3 = 11. The
  // view at offset 2 of buffer 1 therefore moves to 8 + 2 = 10 in buffer 0. A view that names no
  // buffer or no offset is read as buffer 0 and offset 0.
  const std::string gltf = R"({"asset":{"version":"2"},"buffers":[)" R"({"uri":")" +
                           data_uri("", quorvane::assets::testing::text_bytes("ABCDE")) + R"("},{"uri":"data:,xyz"}],)" +
                           R"("bufferViews":[{"buffer":1,"byteOffset":2},{"byteLength":1},)"
                           R"({"buffer":0,"byteOffset":1.0}]})";
  auto out = bundle_gltf_asset(store, quorvane::assets::testing::text_bytes(gltf), "m.gltf", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  Bundled b = read_back(out->bytes, false);
  // The length is given because the padding bytes are NULs, at which a plain literal would end.
  EXPECT_EQ(b.buffer, text_bytes(std::string("ABCDE\0\0\0xyz", 11)));
  // byteLength is 11: there is padding between buffers but none after the last in a text model.
  EXPECT_EQ(b.doc["buffers"], qj::parse(R"([{"byteLength":11,"uri":")" +
                                         data_uri("application/octet-stream", b.buffer) + "\"}]")
                                  .value());
  EXPECT_EQ(b.doc["bufferViews"][0], qj::parse(R"({"buffer":0,"byteOffset":10})").value());
  EXPECT_EQ(b.doc["bufferViews"][1]["byteOffset"], 0);
  EXPECT_EQ(b.doc["bufferViews"][2]["byteOffset"], 0);  // 1.0 is not an integer
  // Compact, members in key order.
  const std::string text(out->bytes.begin(), out->bytes.end());
  EXPECT_TRUE(text.starts_with(R"({"asset":{"version":"2"},"bufferViews":[{"buffer":0,)")) << text;
  EXPECT_TRUE(out->related_asset_ids.empty());
  EXPECT_TRUE(out->materials.empty());

  // A model without buffers still gets one, of length 0, so a reader can rely on buffer 0 being
  // there.
  auto empty = bundle_gltf_asset(store, text_bytes(R"({"asset":{"version":"2.0"}})"), "e.gltf",
                                 std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::string(empty->bytes.begin(), empty->bytes.end()),
            R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":0,"uri":"data:application/octet-stream;base64,"}]})");
}

TEST(GltfBundle, GlbBinChunks) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  const auto bin = quorvane::assets::testing::text_bytes("12345");
  // No "buffers": views read the BIN chunk at offset 0; the image lies in it.
  auto png = quorvane::assets::testing::png_bytes(2, 2);
  std::vector<uint8_t> payload = bin;
  // Fills the 5 bytes up to 8, so the PNG starts at the byteOffset that the view names.
  payload.resize(8, 0);
  payload.insert(payload.end(), png.begin(), png.end());
  const std::string json = R"({"asset":{"version":"2.0"},"bufferViews":[{"byteOffset":8,"byteLength":)" +
                           std::to_string(png.size()) + R"(}],"images":[{"bufferView":0}]})";
  auto out = bundle_gltf_asset(store, glb_of({{"JSON", quorvane::assets::testing::text_bytes(json)}, {"BIN", payload}}),
                               "m.glb", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  Bundled b = read_back(out->bytes, true);
  // The document gives the payload's real length, while the chunk that carries it is padded to a
  // multiple of four. That is why the bytes are compared below as a prefix.
  EXPECT_EQ(b.doc["buffers"], qj::parse(R"([{"byteLength":)" + std::to_string(payload.size()) + "}]").value());
  EXPECT_EQ(b.buffer.size() % 4, 0u);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), b.buffer.begin()));
  ASSERT_EQ(out->related_asset_ids.size(), 1u);
  // An image in a buffer has no file name, so it gets one made from its index and its type.
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, out->related_asset_ids[0])->filename, "gltf-image-0.png");
  EXPECT_EQ(out->bytes.size() % 4, 0u);
  // Bytes 8 to 11 hold the total length, lowest byte first. Three of them are enough for a model
  // this small.
  EXPECT_EQ(out->bytes[8] | out->bytes[9] << 8 | out->bytes[10] << 16, static_cast<int>(out->bytes.size()));

  // Buffer 0 takes the BIN chunk; buffer 1 has nothing.
  auto two = glb_of({{"JSON", text_bytes(R"({"asset":{"version":"2.0"},"buffers":[{},{}]})")},
                     {"BIN", bin}});
  // The BIN chunk can serve buffer 0 alone. A text model has no such chunk, so there, as the next
  // check shows, even buffer 0 needs a URI.
  EXPECT_EQ(bundle_gltf_asset(store, two, "m.glb", std::nullopt).error(),
            "GLTF buffer 1 has no embedded or external payload");
  EXPECT_EQ(bundle_gltf_asset(store, text_bytes(R"({"asset":{"version":"2.0"},"buffers":[{}]})"),
                              "m.gltf", std::nullopt)
                .error(),
            "GLTF buffer 0 has no embedded or external payload");
}

// A bundled model is one asset: one that a project could never store is refused, also when
// a small document names one sidecar buffer many times.
TEST(GltfBundle, HeldToWhatAProjectStores) {
  quorvane::testing::TempDir dir;
  write_file(dir / "s.bin", std::string(40, 's'));
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // Builds a model that names s.bin `sidecars` times, followed by one data URI if given. At 40
  // bytes the file needs no padding, so n mentions merge to 40 * n bytes from a few characters of
  // JSON each.
  auto gltf = [](int sidecars, std::string_view data_buffer = "") {
    std::string buffers;
    for (int i = 0; i < sidecars; ++i) buffers += std::string(i ? "," : "") + R"({"uri":"s.bin"})";
    if (!data_buffer.empty())
      buffers += std::string(R"({"uri":")") + std::string(data_buffer) + "\"}";
    return text_bytes(R"({"asset":{"version":"2.0"},"buffers":[)" + buffers + "]}");
  };
  const std::string too_large =
      "Bundled GLTF would be larger than 300 bytes, the most a project can store";
  // Base64 writes 4 characters for 3 bytes: 90 / 3 * 4 = 120.
  const std::string ninety = data_uri("", std::vector<uint8_t>(90, 7));  // 120 bytes of base64
  struct Case {
    std::vector<uint8_t> bytes;
    std::string filename;
    bool fits;
  };
  // The limit holds for the finished model, not just for its merged buffer. 240 bytes of data stay
  // below 300, but become 320 in base64. A GLB stores its bytes as they are but adds 12 bytes of
  // header and 8 for each of its two chunks, so 280 bytes already make 308 before the JSON is
  // counted, while 200 leave room for it.
  const std::vector<Case> cases = {
      {gltf(1), "m.gltf", true},
      {gltf(3), "m.gltf", true},   // 120 bytes merged, 160 of base64
      {gltf(8), "m.gltf", false},  // 320 bytes merged
      {gltf(0, ninety), "m.gltf", true},
      {gltf(0, data_uri("", std::vector<uint8_t>(240, 7))), "m.gltf",
       false},  // 320 bytes of base64
      {glb_of({{"JSON", text_bytes(R"({"asset":{"version":"2.0"}})")},
               {"BIN", std::vector<uint8_t>(200, 1)}}),
       "m.glb", true},
      {glb_of({{"JSON", text_bytes(R"({"asset":{"version":"2.0"}})")},
               {"BIN", std::vector<uint8_t>(280, 1)}}),
       "m.glb", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Passes the small limit as the last argument; the other tests leave it at its default.
    auto out = bundle_gltf_asset(store, cases[i].bytes, cases[i].filename, dir.path(), 300);
    if (cases[i].fits) {
      ASSERT_TRUE(out) << i << ": " << out.error();
      // A model that fits is measured as a whole, so the check covers the JSON text and the GLB
      // headers as well.
      EXPECT_LE(out->bytes.size(), 300u) << i;
    } else {
      ASSERT_FALSE(out) << i << ": " << out->bytes.size() << " bytes";
      EXPECT_EQ(out.error(), too_large) << i;
    }
  }
}

TEST(GltfBundle, Failures) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // Puts the members given after a valid version, so that the case fails at the part it names and
  // not at the version check.
  auto json = [](std::string_view body) {
    return glb_of({{"JSON", quorvane::assets::testing::text_bytes(R"({"asset":{"version":"2.0"},)" + std::string(body) + "}")}});
  };
  // Overwrites the two low bytes of the total at offset 8. The data really has 22 bytes, so a
  // total of 500 claims more than there is.
  auto header_with_total = [](uint32_t total) {
    auto g = glb_of({{"JSON", quorvane::assets::testing::text_bytes("{}")}});
    g[8] = static_cast<uint8_t>(total);
    g[9] = static_cast<uint8_t>(total >> 8);
    return g;
  };
  auto chunk_past_end = glb_of({{"JSON", quorvane::assets::testing::text_bytes("{}")}});
  // Offset 12, right after the header, is the low byte of the first chunk's length. The header's
  // total stays correct, so this reaches the chunk check and not the payload check.
  chunk_past_end[12] = 200;
  // The cases also fix the order of the checks: a GLB of version 1 with no chunks is refused for
  // its version, not for its missing JSON. An array as the document has no version to read and
  // fails like version 1.0. The image outside its buffer asks for 3 bytes from a buffer of 2.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {quorvane::assets::testing::text_bytes("glTF\2\0\0"), "Invalid GLB header"},
      {text_bytes("GLTF\2\0\0\0\14\0\0\0"), "Invalid GLB header"},
      {glb_of({}, 1), "Unsupported GLB version 1; GLTF 2.0 is required"},
      {header_with_total(500), "Truncated GLB payload"},
      {chunk_past_end, "Truncated GLB chunk"},
      {glb_of({{"BIN", text_bytes("1234")}}), "GLB is missing its JSON chunk"},
      {glb_of({{"JSON", text_bytes("{")}}), "Couldn't read GLB JSON: "},
      {glb_of({{"JSON", text_bytes(R"({"asset":{"version":"1.0"}})")}}), "GLTF 2.0 is required"},
      {glb_of({{"JSON", text_bytes("[]")}}), "GLTF 2.0 is required"},
      {json(R"("bufferViews":[{"buffer":3}])"), "GLTF bufferView references missing buffer 3"},
      {json(R"("bufferViews":[7])"), "GLTF bufferView 0 is not an object"},
      {json(R"("images":[{}])"), "GLTF image 0 has no URI or bufferView"},
      {json(R"("images":[5])"), "GLTF image 0 has no URI or bufferView"},
      {json(R"("images":[{"bufferView":0}])"), "GLTF image 0 references a missing bufferView"},
      {json(R"("buffers":[{"uri":"data:,ab"}],"bufferViews":[{"byteLength":3}],"images":[{"bufferView":0}])"),
       "GLTF image 0 is outside its buffer"},
      {json(R"("materials":["x"])"), "GLTF material 0 is not an object"},
      {json(R"("materials":[{"extras":3}])"), "GLTF material 0 has extras that are not an object"},
  };
  for (const auto& [bytes, message] : cases) {
    // Uses a .glb name for every case, so the text reader isn't covered here; it has its own check
    // after the loop.
    auto r = bundle_gltf_asset(store, bytes, "m.glb", std::nullopt);
    ASSERT_FALSE(r) << message;
    EXPECT_TRUE(r.error().starts_with(message)) << r.error();
  }
  EXPECT_TRUE(bundle_gltf_asset(store, text_bytes("{"), "m.gltf", std::nullopt)
                  .error()
                  .starts_with("Couldn't read GLTF JSON: "));
}

TEST(GltfBundle, ImagesAndMaterialTextures) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // The shapes are chosen so that neither image holds the other: 512 x 512 and 1024 x 256. The
  // packed image must then be 1024 x 512, the larger of each side.
  auto occlusion = quorvane::assets::testing::png_bytes(512, 512, 1);
  auto mr = quorvane::assets::testing::png_bytes(1024, 256, 2);
  auto base = png_bytes(4, 4, 3);
  // Textures 0 to 3 lead to the image of the same number, and texture 4 to image 9, which doesn't
  // exist. The first material pairs two different images for occlusion and metallic-roughness, the
  // second uses one image for both and has a blank name, and the third is null. Image 3 is PNG
  // data whose URI says webp while its mimeType says png.
  const std::string json =
      R"({"asset":{"version":"2.0"},"images":[)"
      R"({"uri":")" + data_uri("image/jpeg", jpeg_bytes()) + R"("},)"
      R"({"uri":")" + data_uri("", occlusion) + R"("},)"
      R"({"uri":")" + data_uri("", mr) + R"(","mimeType":"image/png","extras":{"keep":1}},)"
      R"({"uri":")" + data_uri("image/webp", base) + R"(","mimeType":"image/png"}],)"
      R"("textures":[{"source":0},{"source":1},{"source":2},{"source":3},{"source":9}],)"
      R"("materials":[)"
      R"({"name":"Wood","occlusionTexture":{"index":1},"pbrMetallicRoughness":{)"
      R"("metallicRoughnessTexture":{"index":2},"baseColorTexture":{"index":3}},)"
      R"("normalTexture":{"index":4},"emissiveTexture":{"index":0},"extras":{"quorvane":1,"other":true}},)"
      R"({"name":"  ","occlusionTexture":{"index":1},"pbrMetallicRoughness":{"metallicRoughnessTexture":{"index":1}}},)"
      R"(null]})";
  auto out = bundle_gltf_asset(store, quorvane::assets::testing::text_bytes(json), "m.gltf", std::nullopt);
  ASSERT_TRUE(out) << out.error();
  Bundled b = read_back(out->bytes, false);
  std::vector<std::string> ids;
  for (const auto& image : b.doc["images"]) ids.push_back(image["extras"]["quorvaneAssetId"]);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, ids[0])->filename, "gltf-image-0.jpg");
  // Neither the URI nor the image entry declares a type here, so .png is found from the data.
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, ids[1])->filename, "gltf-image-1.png");
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, ids[3])->filename, "gltf-image-3.png");  // declared type wins
  EXPECT_TRUE(b.doc["images"][0]["uri"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  // Adding the asset id must leave the other members of an image's extras in place.
  EXPECT_EQ(b.doc["images"][2]["extras"]["keep"], 1);

  // The first material came with "quorvane":1 in its extras. That value is replaced by an object,
  // and its neighbour "other" is kept.
  const Value& wood = b.doc["materials"][0]["extras"];
  EXPECT_EQ(wood["other"], true);
  EXPECT_EQ(wood["quorvane"]["baseColorAssetId"], ids[3]);
  EXPECT_EQ(wood["quorvane"]["emissiveAssetId"], ids[0]);
  EXPECT_TRUE(wood["quorvane"]["normalAssetId"].is_null());  // texture 4 names no image
  const std::string orm = wood["quorvane"]["ormAssetId"];
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, orm)->filename, "gltf-orm.png");
  quorvane::assets::SharedImage packed = get_decoded_asset_image(store, orm);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->width, 1024u);
  EXPECT_EQ(packed->height, 512u);
  EXPECT_EQ(packed->pixels[3], 255);
  EXPECT_EQ(packed->pixels[2], 2);  // blue from the metallic-roughness image
  // Occlusion and metallic-roughness are the same image here, so that image serves as it is and
  // nothing is packed.
  EXPECT_EQ(b.doc["materials"][1]["extras"]["quorvane"]["ormAssetId"], ids[1]);
  // A null material is turned into an object that carries the four ids, all null, instead of being
  // refused.
  EXPECT_EQ(b.doc["materials"][2]["extras"]["quorvane"],
            qj::parse(R"({"baseColorAssetId":null,"emissiveAssetId":null,"normalAssetId":null,"ormAssetId":null})").value());

  // The list holds the four images and the packed one, sorted by id and without repeats, though
  // several are used more than once.
  std::vector<std::string> related = ids;
  related.push_back(orm);
  std::ranges::sort(related);
  EXPECT_EQ(out->related_asset_ids, related);
  ASSERT_EQ(out->materials.size(), 3u);
  EXPECT_EQ(out->materials[0].name, "Wood");
  // A blank name counts as no name. The substitute counts from one, so the material at index 1 is
  // "Material 2".
  EXPECT_EQ(out->materials[1].name, "Material 2");
  EXPECT_EQ(out->materials[2].name, "Material 3");
}

// One texture that a model names many times, by one URI or another spelling of its path, by
// one view, by two views over the same bytes or as the same data URI, is read, checked and
// stored once: each storing decodes the image through, and a few kilobytes of JSON listing one
// large texture thousands of times held the import for hours.
TEST(GltfBundle, ATextureNamedManyTimesIsStoredOnce) {
  quorvane::testing::TempDir dir;
  const fs::path folder = fs::canonical(dir.path());
  const std::vector<uint8_t> png = png_bytes(16, 16, 5);
  write_file(folder / "t.png", png);
  std::vector<uint8_t> bin = png;
  // Rounds up to a multiple of four, so that the second copy starts at an aligned offset; 70
  // bytes, for instance, would become 72.
  bin.resize((bin.size() + 3) / 4 * 4, 0);
  const size_t copy_at = bin.size();
  bin.insert(bin.end(), png.begin(), png.end());
  const std::string len = std::to_string(png.size());
  std::string images;
  // Appends the same image entry several times, with a comma before each entry but the very first.
  auto add = [&](const std::string& image, int times) {
    for (int i = 0; i < times; ++i) images += (images.empty() ? "" : ",") + image;
  };
  add(R"({"uri":"t.png"})", 50);
  add(R"({"uri":"./t.png"})", 1);
  // Views 0 and 1 cover the same range, and view 2 covers the second copy, so a texture repeated
  // under another view or at another offset is tested as well.
  add(R"({"bufferView":0,"mimeType":"image/png"})", 50);
  add(R"({"bufferView":1})", 1);
  add(R"({"bufferView":2})", 1);
  add(R"({"uri":")" + data_uri("image/png", png) + R"("})", 2);
  const std::string json =
      R"({"asset":{"version":"2.0"},"bufferViews":[{"byteLength":)" + len + R"(},{"byteLength":)" +
      len + R"(},{"byteOffset":)" + std::to_string(copy_at) + R"(,"byteLength":)" + len +
      R"(}],"images":[)" + images + "]}";
  std::vector<uint8_t> json_chunk(json.begin(), json.end());
  // Padded with spaces, which JSON ignores at its end, so that the BIN chunk starts at a multiple
  // of four.
  json_chunk.resize((json_chunk.size() + 3) / 4 * 4, ' ');

  // The log pipeline is shared by the whole program, so the one in place is kept and put back.
  const auto previous = logging::installed_pipeline();
  auto log = quorvane::assets::testing::LogCapture::install();
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto out = bundle_gltf_asset(store, glb_of({{"JSON", json_chunk}, {"BIN", bin}}), "m.glb", folder);
  // Counts the storings through the log. The store's contents would not show repeats, because
  // equal bytes get the same id.
  const size_t stored = log->events("asset registered").size();
  // Put back before the ASSERT below, which can leave the test early and would otherwise leave the
  // capture installed.
  logging::install_pipeline(previous);
  ASSERT_TRUE(out) << out.error();

  const std::string id = quorvane::assets::asset_id_for_digest(png);
  EXPECT_EQ(stored, 1u) << "the texture was stored once for each time it is named";
  EXPECT_EQ(out->related_asset_ids, std::vector<std::string>{id});
  Bundled b = read_back(out->bytes, true);
  // 50 + 1 + 50 + 1 + 1 + 2 mentions. They are stored once but not dropped from the document,
  // since textures refer to images by index.
  ASSERT_EQ(b.doc["images"].size(), 105u);
  for (const auto& image : b.doc["images"]) EXPECT_EQ(image["extras"]["quorvaneAssetId"], id);
  // The asset keeps the name from its first mention, the file, and not a gltf-image name from a
  // later one.
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, id)->filename, "t.png");
}

// Materials that pair the same occlusion and metallic-roughness images share one packed image,
// packed once: two small images packed into a large frame cost seconds for each material.
TEST(GltfBundle, MaterialsSharingTheirTexturesShareOnePackedImage) {
  const std::string material =
      R"({"occlusionTexture":{"index":0},"pbrMetallicRoughness":{"metallicRoughnessTexture":{"index":1}}})";
  std::string materials = material;
  // Starts at 1 because the string already holds one material; 30 in all.
  for (int i = 1; i < 30; ++i) materials += "," + material;
  const std::string json = R"({"asset":{"version":"2.0"},"images":[{"uri":")" +
                           data_uri("image/png", png_bytes(4, 4, 1)) + R"("},{"uri":")" +
                           data_uri("image/png", png_bytes(8, 2, 2)) +
                           R"("}],"textures":[{"source":0},{"source":1}],"materials":[)" +
                           materials + "]}";

  const auto previous = logging::installed_pipeline();
  // As in the test above, the log tells how often something was stored; a second packing of the
  // same pair would give the same id and leave no other trace.
  auto log = quorvane::assets::testing::LogCapture::install();
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  auto out = bundle_gltf_asset(store, text_bytes(json), "m.gltf", std::nullopt);
  const size_t stored = log->events("asset registered").size();
  logging::install_pipeline(previous);
  ASSERT_TRUE(out) << out.error();

  EXPECT_EQ(stored, 3u) << "the two images and one packed image";
  ASSERT_EQ(out->related_asset_ids.size(), 3u);
  Bundled b = read_back(out->bytes, false);
  const Value orm = b.doc["materials"][0]["extras"]["quorvane"]["ormAssetId"];
  EXPECT_EQ(quorvane::assets::lookup_asset_meta(store, orm.get<std::string>())->filename, "gltf-orm.png");
  // The one packed image is named by all 30 materials, not just by the first that needed it.
  for (const auto& m : b.doc["materials"]) EXPECT_EQ(m["extras"]["quorvane"]["ormAssetId"], orm);
}

TEST(GltfBundle, PackedTextureWithinFrameLimits) {
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // Each image has just 16384 pixels, but the packed one takes the larger of each side: 16384 *
  // 16384 = 268435456 pixels, four times the limit. The size must therefore be checked for the
  // result and not for the inputs alone.
  const std::string json =
      R"({"asset":{"version":"2.0"},"images":[{"uri":")" + data_uri("", quorvane::assets::testing::png_bytes(16384, 1, 1)) +
      R"("},{"uri":")" + data_uri("", quorvane::assets::testing::png_bytes(1, 16384, 2)) +
      R"("}],"textures":[{"source":0},{"source":1}],"materials":[{"occlusionTexture":{"index":0},)"
      R"("pbrMetallicRoughness":{"metallicRoughnessTexture":{"index":1}}}]})";
  EXPECT_EQ(bundle_gltf_asset(store, quorvane::assets::testing::text_bytes(json), "m.gltf", std::nullopt).error(),
            "Couldn't pack GLTF ORM texture: Packed ORM texture dimensions exceed maximum area of "
            "67108864 pixels");
}

TEST(GltfBundle, Animations) {
  // A duration is the largest first value of `max` among the inputs of the animation's samplers.
  // For "Walk" these are 1.5 and 2.25; the 9 is a second component and is ignored, as are an empty
  // list, a text and an accessor that doesn't exist.
  const auto doc = qj::parse(
      R"({"accessors":[{"max":[1.5]},{"max":[2.25,9]},{"max":[]},{"max":["x"]},{"max":[-3]}],)"
      R"("animations":[{},{"name":"Walk","samplers":[{"input":0},{"input":1},{"input":2},{"input":3},{"input":9}]},)"
      R"({"name":"","samplers":[{"input":4}]}]})");
  auto list = collect_model_animations(*doc);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Animation 1");
  // Without samplers the duration is 0. The same floor holds for the last animation, whose only
  // input ends at -3.
  EXPECT_EQ(list[0].duration, 0.0f);
  EXPECT_EQ(list[1].name, "Walk");
  EXPECT_EQ(list[1].duration, 2.25f);
  EXPECT_EQ(list[2].name, "Animation 3");
  EXPECT_EQ(list[2].duration, 0.0f);
  // The index is the position in the document, counted from zero, while the substitute names count
  // from one.
  EXPECT_EQ(list[2].index, 2u);
}

// Bundled models read back by an independent reader (assimp's command-line tool).
TEST(GltfBundle, OutputReadsInAnotherReader) {
  // The tool is optional, so without it the test is skipped and not failed.
  if (!fs::exists("/usr/bin/assimp")) GTEST_SKIP() << "assimp-utils is not installed";
  quorvane::testing::TempDir dir;
  quorvane::assets::AssetStore store = quorvane::assets::new_asset_store();
  // Six corners of three 4-byte floats make 72 bytes: two triangles that together form a square.
  std::vector<uint8_t> quad(72, 0);
  const float corners[18] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
  std::memcpy(quad.data(), corners, sizeof(corners));
  const std::string body =
      R"("asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":6,"type":"VEC3",)"
      R"("min":[0,0,0],"max":[1,1,0]}],"bufferViews":[{"buffer":0,"byteOffset":4,"byteLength":72}],)"
      R"("images":[{"uri":")" + data_uri("image/png", quorvane::assets::testing::png_bytes(4, 4)) + R"("}],)"
      R"("textures":[{"source":0}],"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])";
  // Four unused bytes come before the corners, to match byteOffset 4 in the view. A bundle that
  // lost the offset would give the other reader a shifted mesh. The buffer is then 4 + 72 = 76
  // bytes long.
  std::vector<uint8_t> padded(4, 0);
  padded.insert(padded.end(), quad.begin(), quad.end());
  const std::string gltf = "{" + body + R"(,"buffers":[{"uri":")" +
                           data_uri("application/octet-stream", padded) + R"("}]})";
  // The same model with its buffer in the BIN chunk: the buffer entry has a length but no URI.
  const auto glb = glb_of({{"JSON", quorvane::assets::testing::text_bytes("{" + body + R"(,"buffers":[{"byteLength":76}]})")},
                           {"BIN", padded}});
  for (const auto& [name, bytes] : {std::pair{std::string("m.gltf"), quorvane::assets::testing::text_bytes(gltf)},
                                    std::pair{std::string("m.glb"), glb}}) {
    auto out = bundle_gltf_asset(store, bytes, name, std::nullopt);
    ASSERT_TRUE(out) << out.error();
    write_file(dir / name, out->bytes);
    auto run = platform::run_process({"/usr/bin/assimp", "info", (dir / name).string()});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << name << ": " << run->stdout_text;
    EXPECT_TRUE(std::regex_search(run->stdout_text, std::regex("Meshes: +1\n"))) << run->stdout_text;
    // Either line is enough to show that the material side of the model was read.
    EXPECT_TRUE(std::regex_search(run->stdout_text, std::regex("Textures \\(embed.\\): +1\n|Materials: +1\n")));
  }
}

}  // namespace
}  // namespace quorvane::commands::assets
