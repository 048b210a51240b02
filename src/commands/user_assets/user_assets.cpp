/*
 * Keeps a library of the user's own images, videos and models, one folder per asset under the
 * user-assets root. Adding a file checks it according to its kind, copies its bytes into a new
 * folder and writes entry.json last, which is what makes the folder count as an asset. Preparing
 * reads that record back and either imports the bytes into the given asset store or stages a copy
 * of a video. Removing renames the folder out of the way and deletes the record before the rest,
 * so listing never depends on a half-deleted folder. The public functions return JSON text or an
 * error text, and the command handlers pass either on.
 */
#include "commands/user_assets/user_assets.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "base/atomic_file.h"
#include "base/file_copy.h"
#include "base/unicode_text.h"
#include "commands/assets/asset_commands.h"
#include "commands/assets/model_import.h"
#include "json/output.h"
#include "json/record.h"
#include "logging/log.h"
#include "video/probe.h"
#include "video/sidecar.h"

namespace quorvane::commands::user_assets {

namespace fs = std::filesystem;
namespace qj = quorvane::json;
using records::AssetMeta;

namespace {

constexpr std::string_view kInvalidId = "Invalid library asset ID";
constexpr std::string_view kEntryFile = "entry.json";
constexpr std::string_view kLogTarget = "quorvane::assets";

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts the 8-4-4-4-12 layout: 32 hex digits and four hyphens make 36 characters, with the
// hyphens at indexes 8, 13, 18 and 23.
bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// Changes only A to Z, whatever the locale; bytes of multi-byte characters pass through untouched.
// The unsigned parameter keeps bytes above 127 from turning negative.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// Writes a whole file (created or truncated).
std::expected<void, std::string> write_whole_file(const fs::path& path,
                                                  std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return failure(std::error_code(errno, std::generic_category()).message());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a disk that fills up late shows in the check below
  // and not in the write above.
  out.close();
  // The stream does not promise to set errno. EIO stands in when it is 0, as the message would
  // otherwise describe success.
  if (!out) return failure(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

// An empty string means that the store has no decoded image for the asset, which is no error; a
// failed encode is one.
std::expected<std::string, std::string> make_thumbnail_data_url(const AssetStore& store,
                                                                std::string_view asset_id) {
  quorvane::assets::SharedImage image = quorvane::assets::get_decoded_asset_image(store, asset_id);
  if (!image) return std::string();
  auto png = assets::encode_thumbnail_png(*image, 192);
  if (!png) return std::unexpected(std::move(png.error()));
  return "data:image/png;base64," + assets::base64_encode(*png);
}

// Builds the asset's folder, and on any failure inside it deletes the folder again, so the caller
// either has a complete asset or none. The store must still hold the bytes of each asset the
// record names.
std::expected<void, std::string> write_user_asset_entry(const fs::path& root,
                                                        const fs::path& source,
                                                        const UserAsset& record,
                                                        const AssetStore& store) {
  // The id becomes a folder name, so it is checked before it is joined to the root.
  if (!is_valid_asset_id(record.id)) return failure(kInvalidId);
  const fs::path folder = root / record.id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure(ec.message());
  auto fill = [&]() -> std::expected<void, std::string> {
    // A model has no "source" file; it lives in its numbered asset files alone. An image has both,
    // its source and asset-0, and a video has only the source, since its record lists no assets.
    if (record.kind != "model") {
      if (auto copied = base::copy_whole_file(source, folder / "source"); !copied) return copied;
    }
    for (size_t i = 0; i < record.assets.size(); ++i) {
      auto entry = quorvane::assets::asset_store_get(store, record.assets[i].assetId);
      if (!entry) return failure("Missing asset bytes");
      // The number is the position in record.assets, which is how prepare_user_asset finds the
      // file again. Reordering the list in a stored record would break that match.
      auto written = write_whole_file(folder / ("asset-" + std::to_string(i)), *entry->bytes);
      if (!written) return written;
    }
    // Last and whole: a folder without its record is never listed.
    return base::atomic_write_file(folder / kEntryFile, records::write_user_asset(record));
  };
  auto done = fill();
  // The cleanup's own error is dropped; the caller gets the reason the fill failed.
  if (!done) fs::remove_all(folder, ec);
  return done;
}

// Keeps only the last path component, so a recorded name cannot lead out of the staging folder:
// "clips/a.mp4" gives "a.mp4". Names with nothing usable left, such as "clips/" or "..", become
// "video".
fs::path safe_file_name(std::string_view filename) {
  const fs::path name = fs::path(std::string(filename)).filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return "video";
  return name;
}

std::expected<std::string, std::string> stage_user_asset_video(const fs::path& folder,
                                                               std::string_view filename,
                                                               const fs::path& local_data) {
  // Each call stages into a folder with a fresh random name, so two videos of the same filename,
  // or one prepared twice, do not overwrite each other.
  const fs::path staging = local_data / "user-asset-imports" / base::random_uuid_v4();
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return failure(ec.message());
  const fs::path target = staging / safe_file_name(filename);
  // A copy that stops part way (a full disk) is no video: only the folder stays.
  if (auto copied = base::copy_whole_file(folder / "source", target); !copied) {
    return std::unexpected(std::move(copied.error()));
  }
  return base::encode_utf8(base::decode_utf8_lossy(target.string()));
}

// Builds the answer of prepare_user_asset. All three keys are present; the one of meta and path
// that does not apply to the kind is null.
std::string prepared_text(std::string_view kind, const std::optional<AssetMeta>& meta,
                          const std::optional<std::string>& path) {
  std::string out = "{\"kind\":";
  qj::append_quoted(out, kind);
  out += ",\"meta\":";
  out += meta ? qj::to_text(*meta) : "null";
  out += ",\"path\":";
  if (path) {
    qj::append_quoted(out, *path);
  } else {
    out += "null";
  }
  out += "}";
  return out;
}

// A supplied lookup replaces the default one completely: when it finds nothing, the sidecar folder
// is not tried.
std::optional<fs::path> bundled_ffprobe(const LibraryServices& services) {
  if (services.ffprobe) return services.ffprobe();
  return video::resolve_sidecar_path(video::default_sidecar_locations(), video::kFfprobeFileName);
}

}  // namespace

// Takes a UUID in four spellings: 32 bare hex digits, 36 characters with hyphens, 38 with braces
// around those, or 45 with the nine-character "urn:uuid:" in front. None of them has room for a
// slash or a dot, which is what lets an id be joined to a path.
bool is_valid_asset_id(std::string_view id) {
  if (id.size() == 32) return std::ranges::all_of(id, is_hex);
  if (id.size() == 38 && id.front() == '{' && id.back() == '}') {
    return is_hyphenated(id.substr(1, 36));
  }
  if (id.size() == 45 && id.starts_with("urn:uuid:")) return is_hyphenated(id.substr(9));
  return is_hyphenated(id);
}

std::expected<fs::path, std::string> user_assets_dir(const platform::EnvLookup& env) {
  auto data = platform::known_folder(platform::KnownFolder::AppData, env);
  if (!data) return std::unexpected(std::move(data.error()));
  return *data / "user-assets";
}

// The id is joined as written, not normalized. The braced and the plain spelling of one UUID
// therefore lead to different folders.
std::expected<fs::path, std::string> user_asset_folder(const fs::path& root, std::string_view id) {
  if (!is_valid_asset_id(id)) return failure(kInvalidId);
  return root / std::string(id);
}

// Fails both when the record cannot be read and when its text does not parse; the listing skips
// either case, while preparing reports it.
std::expected<UserAsset, std::string> read_user_asset_entry(const fs::path& folder) {
  auto bytes = assets::read_bounded_file(folder / kEntryFile, "");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return qj::from_text<UserAsset>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Judges by the extension alone, ignoring case: "Clip.MOV" is a video. The contents are checked
// later, by the import or the probe of that kind.
std::optional<std::string_view> user_asset_kind(std::string_view filename) {
  auto ext = quorvane::assets::file_name_extension(filename);
  if (!ext) return std::nullopt;
  const std::string e = lower_ascii(*ext);
  for (std::string_view x : {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"}) {
    if (e == x) return "image";
  }
  if (e == "svg") return "svg";
  for (std::string_view x : {"mp4", "mov", "mkv", "m4v", "avi", "webm"}) {
    if (e == x) return "video";
  }
  if (e == "glb" || e == "gltf" || e == "obj") return "model";
  return std::nullopt;
}

JsonText list_user_assets(const LibraryServices& services) {
  auto root = user_assets_dir(services.env);
  if (!root) return std::unexpected(std::move(root.error()));
  std::error_code ec;
  (void)fs::status(*root, ec);
  // A library that was never written to has no root folder yet, so this answers an empty list. A
  // root whose status cannot be read is treated the same way.
  if (ec || !fs::exists(*root)) return std::string("[]");
  fs::directory_iterator it(*root, ec);
  if (ec) return failure(ec.message());
  std::vector<UserAsset> list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failure(ec.message());
    const fs::path folder = it->path();
    // The record marks a finished asset. Folders without one are passed over silently, among them
    // the remains of a removal that stopped after its record was deleted.
    if (!fs::exists(folder / kEntryFile, ec)) continue;
    auto record = read_user_asset_entry(folder);
    if (!record) {
      // One damaged record must not hide the rest of the library.
      QV_WARN(kLogTarget, "skipping a library asset whose entry.json cannot be read",
              {"folder", folder}, {"error", record.error()});
      continue;
    }
    list.push_back(std::move(*record));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check. Without this test a listing cut short would pass for a complete one.
  if (ec) return failure(ec.message());
  // Newest first. Assets created in the same millisecond are ordered by id, so the list does not
  // depend on the order in which the directory is read.
  std::ranges::sort(list, [](const UserAsset& a, const UserAsset& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id < b.id;
  });
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ",";
    out += records::write_user_asset(list[i]);
  }
  out += "]";
  return out;
}

// Everything that can refuse the file, from its kind to the clock, is checked before the library
// is touched; the folder is written as the last step.
JsonText add_user_asset(const LibraryServices& services, const std::string& path) {
  const fs::path source(path);
  const std::string name = source.filename().string();
  auto kind = user_asset_kind(name);
  if (!kind) return failure("Unsupported asset format");
  if (name.empty() || !base::is_valid_utf8(name)) return failure("Invalid filename");
  // This store belongs to the call. It holds the imported bytes until they are written to the
  // folder, and nothing added here reaches the store that prepare_user_asset fills.
  AssetStore store = quorvane::assets::new_asset_store();
  UserAsset record;
  if (*kind == "video") {
    auto ffprobe = bundled_ffprobe(services);
    if (!ffprobe) return failure("bundled ffprobe not found");
    // Only success matters here: the probe's result is not kept, but a file it cannot read is not
    // added.
    auto probed = video::parse_ffprobe_output(*ffprobe, path);
    if (!probed) return std::unexpected(std::move(probed.error()));
  } else if (*kind == "model") {
    auto model = assets::import_model_file(store, source);
    if (!model) return std::unexpected(std::move(model.error()));
    // The model itself goes first and its dependencies follow. prepare_user_asset relies on this
    // when it answers with the first asset as the model.
    record.assets.push_back(*model);
    for (const std::string& id : model->relatedAssetIds) {
      auto meta = quorvane::assets::lookup_asset_meta(store, id);
      if (!meta) return failure("Missing model dependency");
      record.assets.push_back(std::move(*meta));
    }
  } else {
    auto bytes = assets::read_bounded_file(source, "");
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto meta = quorvane::assets::store_asset_bytes(store, std::move(*bytes), name);
    if (!meta) return std::unexpected(std::move(meta.error()));
    auto thumbnail = make_thumbnail_data_url(store, meta->assetId);
    if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
    // An image without a decoded form is still added; its record then simply has no thumbnail.
    if (!thumbnail->empty()) record.thumbnailUrl = std::move(*thumbnail);
  }
  record.id = base::random_uuid_v4();
  // Cuts at the last dot only, so "logo.v2.png" gets the title "logo.v2".
  record.title = name.substr(0, name.rfind('.'));
  record.kind = std::string(*kind);
  record.filename = name;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast below would turn into
  // a huge date.
  if (since_epoch.count() < 0) return failure("second time provided was later than self");
  record.createdAt = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  auto root = user_assets_dir(services.env);
  if (!root) return std::unexpected(std::move(root.error()));
  if (auto written = write_user_asset_entry(*root, source, record, store); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The answer is the record as entry.json holds it, so the caller can add it to its list without
  // listing again.
  return records::write_user_asset(record);
}

// Models and images end in the given store and are answered with their meta; a video is answered
// with the path of a staged copy. The library folder itself is only read.
JsonText prepare_user_asset(const LibraryServices& services, const AssetStore& store,
                            std::string_view id) {
  auto root = user_assets_dir(services.env);
  if (!root) return std::unexpected(std::move(root.error()));
  auto folder = user_asset_folder(*root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto record = read_user_asset_entry(*folder);
  if (!record) return std::unexpected(std::move(record.error()));
  if (record->kind == "model") {
    if (record->assets.empty()) return failure("Missing library model");
    // Every file must still be the bytes its record names before any enters the store:
    // an entry of the same id is then the same bytes, so replacing it is harmless.
    std::vector<std::vector<uint8_t>> files;
    for (size_t i = 0; i < record->assets.size(); ++i) {
      auto bytes = assets::read_bounded_file(*folder / ("asset-" + std::to_string(i)), "");
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      const AssetMeta& meta = record->assets[i];
      // The size is compared first, which spares the digest for a file that was cut short. The
      // digest then catches changed bytes of the same length.
      if (bytes->size() != meta.byteLen || quorvane::assets::asset_id_for_digest(*bytes) != meta.assetId) {
        return std::unexpected("Library asset is damaged: " + std::string(id));
      }
      files.push_back(std::move(*bytes));
    }
    // Runs backwards so that the model enters the store after the files it depends on: with three
    // files the order is 2, 1, 0. The decrement sits in the condition because an unsigned index
    // cannot go below 0 to end the loop.
    for (size_t i = files.size(); i-- > 0;) {
      const AssetMeta& meta = record->assets[i];
      auto imported = quorvane::assets::import_typed_asset_bytes(store, meta.assetId, std::move(files[i]),
                                                       meta.filename);
      if (!imported) return std::unexpected(std::move(imported.error()));
    }
    return prepared_text(record->kind, record->assets.front(), std::nullopt);
  }
  if (record->kind == "video") {
    auto local = platform::known_folder(platform::KnownFolder::AppData, services.env);
    if (!local) return std::unexpected(std::move(local.error()));
    // The layer gets its own copy, so removing the asset from the library later does not take the
    // file away from it.
    auto path = stage_user_asset_video(*folder, record->filename, *local);
    if (!path) return std::unexpected(std::move(path.error()));
    return prepared_text(record->kind, std::nullopt, *path);
  }
  auto bytes = assets::read_bounded_file(*folder / "source", "");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The prepared image becomes an image layer: one its decode refuses (an edge above its
  // limit, colour information it cannot convert) is refused here with the decode's message,
  // so that no layer is added whose every render fails.
  auto meta =
      quorvane::assets::import_image_asset_bytes(store, std::move(*bytes), record->filename);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return prepared_text(record->kind, *meta, std::nullopt);
}

// Works in three steps: rename the folder, delete its record, delete the rest. Up to the second
// step a failure tries to put the asset back; after it the asset is gone from the library, even if
// some files could not be deleted.
JsonText remove_user_asset(const LibraryServices& services, std::string_view id) {
  auto root = user_assets_dir(services.env);
  if (!root) return std::unexpected(std::move(root.error()));
  auto folder = user_asset_folder(*root, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  // A failure to look at the folder (a library that cannot be searched, a link loop) is
  // answered with its own text; only a folder that is not there is "No such file".
  if (!fs::is_directory(*folder, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return failure(ec.message());
    return failure(std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  // The folder first leaves its name for a hidden one beside it, in one step that needs the
  // same permission as deleting it from the library: a removal refused there (a read-only
  // library) changes nothing.
  const fs::path doomed = *root / (".removing-" + base::random_uuid_v4());
  fs::rename(*folder, doomed, ec);
  if (ec) return failure(ec.message());
  // Then its record, so that what is left is never listed; refused (a read-only asset folder),
  // the asset takes its name back whole. A link to a folder is removed as the link only.
  if (fs::symlink_status(doomed, ec).type() == fs::file_type::directory) {
    fs::remove(doomed / kEntryFile, ec);
  }
  // Catches a failed look at the renamed folder as well as a refused delete of the record. For a
  // link neither has failed, so it goes straight on to the removal below.
  if (ec) {
    std::error_code restored;
    fs::rename(doomed, *folder, restored);
    // If the name cannot be taken back, only the log tells where the folder is now; the caller
    // still gets the first error.
    if (restored) {
      QV_WARN(kLogTarget, "a library asset whose removal failed could not take its name back",
              {"folder", doomed}, {"error", restored.message()});
    }
    return failure(ec.message());
  }
  // The record is already gone, so an error here reports leftover files that the listing ignores.
  fs::remove_all(doomed, ec);
  if (ec) return failure(ec.message());
  // This is JSON text for the answer, not an empty result.
  return std::string("null");
}

namespace {

shell::CommandResult answer(JsonText text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return shell::Answer::from_json_text(std::move(*text));
}

}  // namespace

// Each handler keeps its own copy of the services, so the caller's object need not outlive the
// registration. Only the prepare handler needs the store, as the others work on the library folder
// alone.
void register_user_asset_commands(shell::Dispatcher& dispatcher, const AssetStore& store,
                                  LibraryServices services) {
  (void)dispatcher.register_command("list_user_assets", [services](shell::CommandCall&) {
    return answer(list_user_assets(services));
  });
  (void)dispatcher.register_command("add_user_asset", [services](shell::CommandCall& call) {
    auto path = call.text("path");
    if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
    return answer(add_user_asset(services, *path));
  });
  (void)dispatcher.register_command("prepare_user_asset",
                                    [services, store](shell::CommandCall& call) {
                                      auto id = call.text("id");
                                      if (!id) {
                                        return shell::CommandResult(
                                            std::unexpected(std::move(id.error())));
                                      }
                                      return answer(prepare_user_asset(services, store, *id));
                                    });
  (void)dispatcher.register_command("remove_user_asset", [services](shell::CommandCall& call) {
    auto id = call.text("id");
    if (!id) return shell::CommandResult(std::unexpected(std::move(id.error())));
    return answer(remove_user_asset(services, *id));
  });
}

// The form for the running application: the process's managed store and default services, while
// the other overload lets a caller supply both.
void register_user_asset_commands(shell::Dispatcher& dispatcher) {
  register_user_asset_commands(dispatcher, quorvane::assets::managed_asset_store(), LibraryServices{});
}

}  // namespace quorvane::commands::user_assets
