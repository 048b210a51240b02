#include "smart_mask/smart_mask_models.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "smart_mask/smart_mask_runtime.h"

#ifndef QV_SMART_MASK_DEVELOPMENT_DIR
#error "QV_SMART_MASK_DEVELOPMENT_DIR names the source folder that holds models/"
#endif

namespace quorvane::smart_mask {

namespace {

// What differs between the two models' manifests.
struct ModelTexts {
  std::string_view code;       // "SMART_MASK_MODEL" / "SMART_MASK_SAM_MODEL"
  std::string_view title;      // "Smart Mask" / "EfficientSAM"
  std::string_view folder;
  std::string_view model_id;
};
constexpr ModelTexts kMatteTexts{"SMART_MASK_MODEL", "Smart Mask", kMatteModelFolder, kMatteModelId};
constexpr ModelTexts kSamTexts{"SMART_MASK_SAM_MODEL", "EfficientSAM", kSamModelFolder, kSamModelId};

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

std::optional<std::filesystem::path> first_existing(const SmartMaskApp& app,
                                                    std::string_view folder,
                                                    std::string_view file) {
  for (auto& candidate : smart_mask_model_candidates(app, folder, file)) {
    if (exists_quietly(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(error)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

template <typename Manifest>
std::expected<Manifest, std::string> load_manifest(const SmartMaskApp& app, const ModelTexts& t) {
  const std::string prefix = std::string(t.code) + ":";
  auto path = first_existing(app, t.folder, kManifestFileName);
  if (!path) {
    return std::unexpected(prefix + std::string(t.title) + " manifest missing from " +
                           std::string(t.folder));
  }
  auto text = read_text_file(*path);
  if (!text) {
    return std::unexpected(prefix + "could not read " + std::string(t.title) + " manifest at " +
                           path->string() + ": " + text.error());
  }
  auto manifest = qj::from_text<Manifest>(*text);
  if (!manifest) {
    return std::unexpected(prefix + "invalid " + std::string(t.title) +
                           " manifest: " + manifest.error());
  }
  if (manifest->id != t.model_id) {
    return std::unexpected(prefix + "manifest id " + manifest->id + " does not match expected " +
                           std::string(t.model_id));
  }
  return std::move(*manifest);
}

std::expected<std::filesystem::path, std::string> resolve_model_file(const SmartMaskApp& app,
                                                                     const ModelTexts& t,
                                                                     std::string_view file) {
  if (auto path = first_existing(app, t.folder, file)) return *path;
  return std::unexpected(std::string(t.code) + ":" + std::string(t.title) +
                         " ONNX model missing. Expected " + std::string(file) + " in " +
                         std::string(t.folder));
}

}  // namespace

SmartMaskLocations default_smart_mask_locations() {
  SmartMaskLocations locations;
  // The installed program keeps its resources beside the executable.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) locations.resource_dir = exe.parent_path();
  locations.development_dir = QV_SMART_MASK_DEVELOPMENT_DIR;
  return locations;
}

const SmartMaskApp& managed_smart_mask_app() {
  static const SmartMaskApp app{default_smart_mask_locations(), managed_smart_mask_runtime(),
                                managed_smart_mask_sam_runtime(),
                                managed_smart_mask_cancellations(), assets::managed_asset_store()};
  return app;
}

SmartMaskApp new_smart_mask_app(SmartMaskLocations locations, assets::AssetStore store) {
  return {std::move(locations), std::make_shared<SmartMaskRuntime>(),
          std::make_shared<SmartMaskSamRuntime>(), std::make_shared<SmartMaskCancellations>(),
          std::move(store)};
}

std::vector<std::filesystem::path> smart_mask_model_candidates(const SmartMaskApp& app,
                                                               std::string_view folder,
                                                               std::string_view file) {
  std::vector<std::filesystem::path> out;
  const std::string relative = std::string(folder) + "/" + std::string(file);
  if (app.locations.resource_dir) out.push_back(*app.locations.resource_dir / relative);
  out.push_back(app.locations.development_dir / std::filesystem::path(folder) /
                std::filesystem::path(file));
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
  return resolve_model_file(app, kMatteTexts, manifest.modelFile);
}

std::expected<std::filesystem::path, std::string> resolve_smart_mask_sam_model_file(
    const SmartMaskApp& app, std::string_view file) {
  return resolve_model_file(app, kSamTexts, file);
}

std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string>
resolve_smart_mask_sam_model_files(const SmartMaskApp& app,
                                   const SmartMaskSamModelManifest& manifest) {
  auto encoder = resolve_smart_mask_sam_model_file(app, manifest.encoderFile);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  auto decoder = resolve_smart_mask_sam_model_file(app, manifest.decoderFile);
  if (!decoder) return std::unexpected(std::move(decoder.error()));
  return std::pair{std::move(*encoder), std::move(*decoder)};
}

namespace {

// The status of one model: the manifest, then its files (`model_path`: the path text).
template <typename Load, typename ModelPath>
SmartMaskModelStatus model_status(std::string_view fixed_id, Load load, ModelPath model_path) {
  SmartMaskModelStatus status{.modelId = std::string(fixed_id),
                              .providers = smart_mask_execution_providers()};
  auto manifest = load();
  if (!manifest) {
    status.message = std::move(manifest.error());
    return status;
  }
  status.modelId = manifest->id;
  auto path = model_path(*manifest);
  if (!path) {
    status.message = std::move(path.error());
    return status;
  }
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
        return paths->first.string() + ";" + paths->second.string();
      });
}

}  // namespace quorvane::smart_mask
