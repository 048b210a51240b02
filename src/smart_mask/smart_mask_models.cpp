/*
 * Locates the two models' folders, loads and checks their manifests, and resolves the model files
 * these name. A lookup builds candidate paths from the app's locations, takes the first that
 * exists, and for model files also requires that the resolved path stays inside its folder.
 * Loading a manifest comes first, because it supplies the file names for the resolve step; the
 * status functions run both steps and turn a failure into a message. Both models share the same
 * templates and helpers and differ in a small table of texts. The managed app is a single
 * process-wide instance, while separately created apps get their own runtimes.
 */
#include "smart_mask/smart_mask_models.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "smart_mask/smart_mask_runtime.h"

// QV_SMART_MASK_DEVELOPMENT_DIR names the source folder that holds models/ during
// development; release builds are compiled without it and have no development fallback.

namespace quorvane::smart_mask {

namespace {

// What differs between the two models' manifests.
struct ModelTexts {
  std::string_view code;       // "SMART_MASK_MODEL" / "SMART_MASK_SAM_MODEL"
  std::string_view title;      // "Smart Mask" / "EfficientSAM"
  // Used both to build the candidate paths and to name the expected place in error texts.
  std::string_view folder;
  // The id a manifest must carry to be accepted by load_manifest.
  std::string_view model_id;
};
constexpr ModelTexts kMatteTexts{"SMART_MASK_MODEL", "Smart Mask", kMatteModelFolder, kMatteModelId};
constexpr ModelTexts kSamTexts{"SMART_MASK_SAM_MODEL", "EfficientSAM", kSamModelFolder, kSamModelId};

// Links are followed, so a dangling link counts as missing. A lookup error, such as a folder that
// may not be searched, also counts as missing and lets the search go on to the next candidate.
bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// Candidates are tried in the order smart_mask_model_candidates lists them, so the resource folder
// wins over the development folder.
std::optional<std::filesystem::path> first_existing(const SmartMaskApp& app,
                                                    std::string_view folder,
                                                    std::string_view file) {
  for (auto& candidate : smart_mask_model_candidates(app, folder, file)) {
    if (exists_quietly(candidate)) return candidate;
  }
  return std::nullopt;
}

// Bytes is std::string for manifests and a byte vector for model files. A failure returns the
// system's error text alone, and the callers add the stage code and path.
template <typename Bytes>
std::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  Bytes text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal has failed without consuming data, so it is simply
      // repeated.
      if (errno == EINTR) continue;
      // Saved before closing, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(error)));
    }
    // Zero bytes means end of file. Short reads are normal and just continue the loop.
    if (n == 0) break;
    text.insert(text.end(), buffer, buffer + n);
  }
  ::close(fd);
  return text;
}

// A model file name from a manifest must stay inside the model folder: relative, not empty,
// no ".." part (and no NUL, which would cut the path short).
bool confined_file_name(std::string_view file) {
  if (file.empty() || file.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path{std::string(file)};
  // Joining a path that has a root to a folder would discard the folder.
  if (path.has_root_path()) return false;
  for (const auto& part : path) {
    // Compares whole path parts: "sub/model.onnx" and "a..b" pass, while "../model.onnx" and
    // "sub/../model.onnx" are refused. Links are not looked at here; confined_regular_file deals
    // with them.
    if (part == "..") return false;
  }
  return true;
}

// What is wrong with a parsed manifest beyond its reader's checks: the tail of the
// invalid-manifest text, or nothing.
std::optional<std::string> size_fault(std::string_view key, uint32_t value) {
  // The limit itself is allowed. It bounds the buffers that are sized from the manifest, such as
  // the canvas and planes in prepare_matte_input. Zero is not refused here, and that function
  // raises it to 1.
  if (value <= kMaxModelInputSide) return std::nullopt;
  return "`" + std::string(key) + "` " + std::to_string(value) + " is above the largest model " +
         "input side " + std::to_string(kMaxModelInputSide);
}

std::optional<std::string> file_fault(std::string_view key, std::string_view file,
                                      std::string_view folder) {
  if (confined_file_name(file)) return std::nullopt;
  return "`" + std::string(key) + "` must name a file inside " + std::string(folder) + ", got " +
         std::string(file);
}

// One overload for each manifest type, chosen by load_manifest's template argument. The first
// fault found is the one reported.
std::optional<std::string> manifest_fault(const SmartMaskModelManifest& m) {
  if (auto f = size_fault("inputWidth", m.inputWidth)) return f;
  if (auto f = size_fault("inputHeight", m.inputHeight)) return f;
  return file_fault("modelFile", m.modelFile, kMatteModelFolder);
}

std::optional<std::string> manifest_fault(const SmartMaskSamModelManifest& m) {
  if (auto f = size_fault("maxInputDimension", m.maxInputDimension)) return f;
  if (auto f = file_fault("encoderFile", m.encoderFile, kSamModelFolder)) return f;
  return file_fault("decoderFile", m.decoderFile, kSamModelFolder);
}

template <typename Manifest>
std::expected<Manifest, std::string> load_manifest(const SmartMaskApp& app, const ModelTexts& t) {
  // The steps go from finding the file to reading, parsing, id and limits, and each failure
  // returns at once. A manifest that is returned has therefore passed all of them.
  const std::string prefix = std::string(t.code) + ":";
  auto path = first_existing(app, t.folder, kManifestFileName);
  if (!path) {
    return std::unexpected(prefix + std::string(t.title) + " manifest missing from " +
                           std::string(t.folder));
  }
  auto text = read_whole_file<std::string>(*path);
  if (!text) {
    return std::unexpected(prefix + "could not read " + std::string(t.title) + " manifest at " +
                           path->string() + ": " + text.error());
  }
  auto manifest = qj::from_text<Manifest>(*text);
  if (!manifest) {
    return std::unexpected(prefix + "invalid " + std::string(t.title) +
                           " manifest: " + manifest.error());
  }
  // Checked before the limits, so a manifest for another model is reported as such and not by its
  // sizes or file names.
  if (manifest->id != t.model_id) {
    return std::unexpected(prefix + "manifest id " + manifest->id + " does not match expected " +
                           std::string(t.model_id));
  }
  if (auto fault = manifest_fault(*manifest)) {
    return std::unexpected(prefix + "invalid " + std::string(t.title) + " manifest: " + *fault);
  }
  return std::move(*manifest);
}

// The model folder that holds a candidate `<base>/<folder>/<file>`.
std::filesystem::path candidate_folder(const std::filesystem::path& candidate,
                                       std::string_view file) {
  // Every candidate is the folder's path followed by the file name as written.
  const std::string& text = candidate.native();
  // Cuts the file name off the end instead of taking the parent path, since the name may contain
  // folders: "/opt/m/sub/a.onnx" with "sub/a.onnx" gives "/opt/m/", where the parent would be
  // "/opt/m/sub".
  return text.substr(0, text.size() >= file.size() ? text.size() - file.size() : 0);
}

// A found model file must be a regular file that, links resolved, lies inside its model
// folder.
bool confined_regular_file(const std::filesystem::path& candidate, std::string_view file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec) || ec) return false;
  // Both sides are resolved before they are compared, so a model folder that is itself reached
  // through a link still matches its files.
  const auto real = std::filesystem::canonical(candidate, ec);
  if (ec) return false;
  const auto folder = std::filesystem::canonical(candidate_folder(candidate, file), ec);
  if (ec) return false;
  // For folder /opt/m, the file /opt/m/a.onnx gives "a.onnx", while a link that leads to
  // /opt/x/a.onnx gives "../x/a.onnx" and is refused. An empty result means no relative path could
  // be formed.
  const auto rel = real.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

std::expected<std::filesystem::path, std::string> resolve_model_file(const SmartMaskApp& app,
                                                                     const ModelTexts& t,
                                                                     std::string_view file,
                                                                     std::string_view key) {
  const std::string invalid =
      std::string(t.code) + ":invalid " + std::string(t.title) + " manifest: ";
  // Loaded manifests have passed this check already, but resolve_smart_mask_sam_model_file takes a
  // name directly from its caller. `key` serves only to name the field in the message.
  if (auto fault = file_fault(key, file, t.folder)) return std::unexpected(invalid + *fault);
  // The first existing candidate decides. If it is not a regular file inside the folder, the call
  // fails and does not fall back to a later candidate.
  if (auto path = first_existing(app, t.folder, file)) {
    if (!confined_regular_file(*path, file)) {
      return std::unexpected(invalid + "`" + std::string(key) + "` " + std::string(file) +
                             " is not a regular file inside " + std::string(t.folder));
    }
    return *path;
  }
  return std::unexpected(std::string(t.code) + ":" + std::string(t.title) +
                         " ONNX model missing. Expected " + std::string(file) + " in " +
                         std::string(t.folder));
}

}  // namespace

SmartMaskLocations default_smart_mask_locations() {
  SmartMaskLocations locations;
  // The installed program keeps its resources beside the executable.
  std::error_code ec;
  // The link names the running executable regardless of the working directory. If it cannot be
  // read, resource_dir stays unset and contributes no candidate.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) locations.resource_dir = exe.parent_path();
#ifdef QV_SMART_MASK_DEVELOPMENT_DIR
  locations.development_dir = std::filesystem::path(QV_SMART_MASK_DEVELOPMENT_DIR);
#endif
  return locations;
}

const SmartMaskApp& managed_smart_mask_app() {
  // Built on the first call and shared from then on; C++ makes this initialisation run once even
  // with concurrent callers. The locations are therefore determined once per process.
  static const SmartMaskApp app{default_smart_mask_locations(), managed_smart_mask_runtime(),
                                managed_smart_mask_sam_runtime(),
                                managed_smart_mask_cancellations(), assets::managed_asset_store()};
  return app;
}

// The new app shares no session or cancellation state with the managed one, because its runtimes
// and cancellations are created here. Only the locations and the asset store come from the caller.
SmartMaskApp new_smart_mask_app(SmartMaskLocations locations, assets::AssetStore store) {
  return {std::move(locations), std::make_shared<SmartMaskRuntime>(),
          std::make_shared<SmartMaskSamRuntime>(), std::make_shared<SmartMaskCancellations>(),
          std::move(store)};
}

// Lists paths without testing them. With neither location set the list is empty, and the callers
// then report the file as missing.
std::vector<std::filesystem::path> smart_mask_model_candidates(const SmartMaskApp& app,
                                                               std::string_view folder,
                                                               std::string_view file) {
  std::vector<std::filesystem::path> out;
  const std::string relative = std::string(folder) + "/" + std::string(file);
  if (app.locations.resource_dir) out.push_back(*app.locations.resource_dir / relative);
  if (app.locations.development_dir) {
    // The path operator drops everything to its left when the right side is absolute, so
    // resolve_model_file checks the name before it gets here.
    out.push_back(*app.locations.development_dir / std::filesystem::path(folder) /
                  std::filesystem::path(file));
  }
  return out;
}

std::expected<SmartMaskModelManifest, std::string> load_smart_mask_manifest(const SmartMaskApp& app) {
  return load_manifest<SmartMaskModelManifest>(app, kMatteTexts);
}

std::expected<SmartMaskSamModelManifest, std::string> load_smart_mask_sam_manifest(
    const SmartMaskApp& app) {
  return load_manifest<SmartMaskSamModelManifest>(app, kSamTexts);
}

std::expected<std::filesystem::path, std::string> resolve_smart_mask_model(
    const SmartMaskApp& app, const SmartMaskModelManifest& manifest) {
  return resolve_model_file(app, kMatteTexts, manifest.modelFile, "modelFile");
}

std::expected<std::filesystem::path, std::string> resolve_smart_mask_sam_model_file(
    const SmartMaskApp& app, std::string_view file) {
  // There is no manifest field to name here, so error texts refer to the name as `file`.
  return resolve_model_file(app, kSamTexts, file, "file");
}

std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string>
resolve_smart_mask_sam_model_files(const SmartMaskApp& app,
                                   const SmartMaskSamModelManifest& manifest) {
  // The encoder is resolved first, so when both files are missing the message names the encoder.
  // The pair keeps the same order: encoder, then decoder.
  auto encoder = resolve_model_file(app, kSamTexts, manifest.encoderFile, "encoderFile");
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  auto decoder = resolve_model_file(app, kSamTexts, manifest.decoderFile, "decoderFile");
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  return std::pair{std::move(*encoder), std::move(*decoder)};
}

std::expected<std::vector<uint8_t>, std::string> read_checked_sam_model_file(
    const std::filesystem::path& path, std::string_view file, std::string_view sha256_hex) {
  // The digest is computed over the very bytes that are returned. A caller that uses them, and
  // does not open the path again, works with exactly what was compared.
  auto bytes = read_whole_file<std::vector<uint8_t>>(path);
  if (!bytes) {
    return std::unexpected("SMART_MASK_SAM_MODEL:could not read EfficientSAM model at " +
                           path.string() + ": " + bytes.error());
  }
  // With an empty digest the bytes are returned without a comparison.
  if (sha256_hex.empty()) return std::move(*bytes);
  const std::string found = assets::digest_hex(assets::sha256_digest(*bytes));
  // Lengths are compared first because this form of std::equal reads as many characters from the
  // second range as the first one holds.
  const bool same = found.size() == sha256_hex.size() &&
                    std::equal(found.begin(), found.end(), sha256_hex.begin(), [](char a, char b) {
                      // Only the expected digest is lowered, so it may be written in either case:
                      // "AB" matches a computed "ab". The cast is needed because tolower is
                      // undefined for negative char values.
                      return a == std::tolower(static_cast<unsigned char>(b));
                    });
  if (!same) {
    return std::unexpected("SMART_MASK_SAM_MODEL:EfficientSAM model " + std::string(file) +
                           " in " + std::string(kSamModelFolder) +
                           " does not match its SHA-256 digest " + std::string(sha256_hex) +
                           " (the file's is " + found + ")");
  }
  return std::move(*bytes);
}

namespace {

// The status of one model: the manifest, then its files (`model_path`: the path text).
template <typename Load, typename ModelPath>
SmartMaskModelStatus model_status(std::string_view fixed_id, Load load, ModelPath model_path) {
  // The given id is filled in first, so a status still names its model when the manifest cannot be
  // loaded. The providers are likewise reported in every outcome.
  SmartMaskModelStatus status{.modelId = std::string(fixed_id),
                              .providers = smart_mask_execution_providers()};
  auto manifest = load();
  if (!manifest) {
    status.message = std::move(manifest.error());
    return status;
  }
  status.modelId = manifest->id;
  // Called only with a loaded manifest, as it needs the file names from there. Its error becomes
  // the status message.
  auto path = model_path(*manifest);
  if (!path) {
    status.message = std::move(path.error());
    return status;
  }
  // Both flags are set together, and only after the manifest and its files were found. No session
  // is built, so this does not show that the model can run.
  status.available = status.modelInstalled = true;
  status.modelPath = std::move(*path);
  return status;
}

}  // namespace

SmartMaskModelStatus smart_mask_status(const SmartMaskApp& app) {
  return model_status(
      kMatteModelId, [&] { return load_smart_mask_manifest(app); },
      [&](const SmartMaskModelManifest& m) -> std::expected<std::string, std::string> {
        auto path = resolve_smart_mask_model(app, m);
        if (!path) return std::unexpected(std::move(path.error()));
        return path->string();
      });
}

SmartMaskModelStatus smart_mask_sam_status(const SmartMaskApp& app) {
  return model_status(
      kSamModelId, [&] { return load_smart_mask_sam_manifest(app); },
      [&](const SmartMaskSamModelManifest& m) -> std::expected<std::string, std::string> {
        auto paths = resolve_smart_mask_sam_model_files(app, m);
        if (!paths) return std::unexpected(std::move(paths.error()));
        // Two paths share the one text field, encoder first: "/m/enc.onnx;/m/dec.onnx". If either
        // file fails to resolve, no path is reported at all.
        return paths->first.string() + ";" + paths->second.string();
      });
}

}  // namespace quorvane::smart_mask
