#pragma once
// The check of a project archive before an automation client may have it loaded.
//
// Loading a project makes the editor read the files its document names and, later, write
// the files its export settings and `outputPath` members name. The check makes sure that a
// client cannot use an archive to reach files outside the folders the user allowed for it:
// every reference must point into the archive itself (and that entry must be there) or name
// a file inside the client's artifacts folder or one of its approved folders. Files read
// must lie in `readRoots`, files written (`exportSettings.path` and every `outputPath`) in
// `writeRoots`; the artifacts folder serves for both.
//
// The check only reads: the archive's central directory and `manifest.json` (at most
// 16 MiB), through the open file, or over bytes already in memory (what `load_project` has
// just read). It stops at the first failure and answers its text. Members of an object are
// taken in ascending bytewise order of their keys, so of two bad references in one object
// the one whose key sorts first is reported.
//
// The paired client record, the artifacts folder and the bridge's reading-mode file check
// belong to the automation bridge; they come in through `BridgeAccess`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.h"

namespace quorvane::commands::automation {

// The paired client, as far as the check needs it. Roots are folders in canonical form.
struct Client {
  std::string id;
  std::vector<std::string> readRoots;
  std::vector<std::string> writeRoots;
};

// The bridge's own operations.
struct BridgeAccess {
  // The client's artifacts folder below the automation data folder, created, canonical.
  std::function<std::expected<std::filesystem::path, std::string>(
      const std::filesystem::path& data_dir, std::string_view client_id)>
      mcp_artifacts_dir;
  // The bridge's file check; the archive check uses its reading mode (`new_file` false):
  // the file exists and its canonical path lies in the artifacts folder or `readRoots`.
  std::function<std::expected<std::filesystem::path, std::string>(
      const Client& client, std::string_view path, bool new_file,
      const std::filesystem::path& artifacts)>
      check_mcp_output_path;
};

// Where the reference walk stands in the document.
enum class ReferenceWalkContext : uint8_t {
  Root,
  Media,
  PrimaryMedia,
  Audio,
  AudioInputs,
  AudioInput,
  Items,
  StackItem,
  EffectParameters,
  Mask,
  Other,
};

inline constexpr uint64_t kMcpManifestLimit = 16777216;

// What every step of one walk shares.
struct ReferenceWalkInputs {
  std::string_view project_path;
  const Client& client;
  const std::filesystem::path& artifacts;
  bool project_relative = false;
  const std::unordered_set<std::string>& entry_names;
  const BridgeAccess& access;
};

// The walk over the document (or one value of it, standing in `context`).
//
// A path member is a member whose key is "path" or is four or more characters long and ends
// in "Path", except "parameterPath". Its value, when a non-empty string, is checked; any
// other member's value is walked. Outputs: the `path` of an `exportSettings` object and
// every `outputPath` must be writable for the client; every other path member below
// `exportSettings` must be readable. Sources (the primary media's and non-live audio
// inputs' `path`) and effect media (`videoPath`, `customPath` of effect parameters) may
// point into the archive (embedded, generated video) or, by their nearest existing folder,
// into a readable folder; relative ones resolve against the project file's folder. Any other
// path member names an existing file the bridge's reading check accepts. The keyframe values
// of an animation track whose `parameterPath` ends in a path member are sources as well.
std::expected<void, std::string> check_project_references(const json::Value& value,
                                                          ReferenceWalkContext context,
                                                          const ReferenceWalkInputs& inputs);

// Whether `path` may be read: by its nearest existing ancestor, canonicalised, it lies in the
// artifacts folder or one of the client's `readRoots`. A file that does not exist yet passes
// when its nearest existing folder is allowed.
std::expected<void, std::string> check_project_source_access(
    std::string_view path, const Client& client, const std::filesystem::path& artifacts);
// The same walk for a file the project would write: the artifacts folder or `writeRoots`.
std::expected<void, std::string> check_project_output_access(
    std::string_view path, const Client& client, const std::filesystem::path& artifacts);

// The whole check of the archive file at `project_path`, as the bridge runs it.
std::expected<void, std::string> check_automation_project_archive(
    const std::filesystem::path& data_dir, const Client& client, std::string_view project_path,
    const BridgeAccess& access);

// The same walk over an archive held in memory; `project_path` is where it was read from
// (relative references resolve against its folder).
std::expected<void, std::string> check_automation_project_bytes(
    std::span<const uint8_t> archive, std::string_view project_path, const Client& client,
    const std::filesystem::path& artifacts, const BridgeAccess& access);

}  // namespace quorvane::commands::automation
