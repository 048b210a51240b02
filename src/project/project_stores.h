// The small stores and results beside the project document: the recent-files list of
// recent-files.json, the stock search filters sent to the backend, preset files and the two
// built-in preset catalogues, the asset list of a library entry, and the audio analysis
// records written into the analysis answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "project/project_value.h"
#include "records/status_records.h"

namespace quorvane::project {

// --- Recent files ------------------------------------------------------------------------

struct RecentFile {
  std::string path;
  std::string name;
  std::string thumbnail;
  uint64_t last_opened = 0;  // seconds since 1970-01-01 00:00 UTC
  uint32_t width = 0;
  uint32_t height = 0;
  RecentFileKind kind = RecentFileKind::image;  // entries written before kinds are images
  bool operator==(const RecentFile&) const = default;
};
inline const auto& describe(qj::tag<RecentFile>) {
  using R = RecentFile;
  static const auto desc = qj::record<R>("RecentFile")
                               .field("path", &R::path)
                               .required()
                               .field("name", &R::name)
                               .required()
                               .field("thumbnail", &R::thumbnail)
                               .required()
                               .field("last_opened", &R::last_opened)
                               .required()
                               .field("width", &R::width)
                               .required()
                               .field("height", &R::height)
                               .required()
                               .field("kind", &R::kind);
  return desc;
}

// The value stored under `recent_files`: a JSON array, newest first. The first entry that
// fails fails the list.
std::expected<std::vector<RecentFile>, std::string> deserialize_recent_file(const qj::Value& v);
// One entry, so that a caller can keep the readable entries of a damaged list.
std::expected<RecentFile, std::string> deserialize_recent_file_entry(const qj::Value& v);
// The array that the store holds (entry members in byte order of the keys).
qj::Value recent_files_to_json(const std::vector<RecentFile>& files);

// --- Stock media search ------------------------------------------------------------------

struct StockSearchFilters {
  std::optional<std::string> order;
  std::optional<bool> editorsChoice;
  std::optional<uint32_t> minWidth;
  std::optional<uint32_t> minHeight;
  std::optional<std::string> orientation;
  std::optional<std::string> color;
  std::optional<std::string> videoType;
  bool operator==(const StockSearchFilters&) const = default;
};
inline const auto& describe(qj::tag<StockSearchFilters>) {
  using R = StockSearchFilters;
  static const auto desc = qj::record<R>("StockSearchFilters")
                               .field("order", &R::order)
                               .omit_none()
                               .field("editorsChoice", &R::editorsChoice)
                               .omit_none()
                               .field("minWidth", &R::minWidth)
                               .omit_none()
                               .field("minHeight", &R::minHeight)
                               .omit_none()
                               .field("orientation", &R::orientation)
                               .omit_none()
                               .field("color", &R::color)
                               .omit_none()
                               .field("videoType", &R::videoType)
                               .omit_none();
  return desc;
}
enum class StockMediaKind : uint8_t { photo, video };
inline const auto& describe(qj::tag<StockMediaKind>) {
  static const auto desc = qj::enumeration<StockMediaKind>({"photo", "video"});
  return desc;
}
qj::Value serialize_stock_search_filters(const StockSearchFilters& filters);
qj::Value serialize_stock_media_kind(StockMediaKind kind);

// --- Preset files ------------------------------------------------------------------------

// A preset file of the object shape {"presets": [...]}; the built-in catalogues use it.
template <class Preset>
struct BuiltinFileOf {
  std::vector<Preset> presets;
  bool operator==(const BuiltinFileOf&) const = default;
};
template <class Preset>
const auto& describe(qj::tag<BuiltinFileOf<Preset>>) {
  static const auto desc = qj::record<BuiltinFileOf<Preset>>("BuiltinFile")
                               .field("presets", &BuiltinFileOf<Preset>::presets)
                               .required();
  return desc;
}
// Until the preset record is described, a preset is any JSON value.
using BuiltinFile = BuiltinFileOf<qj::Value>;

template <class Preset = qj::Value>
std::expected<BuiltinFileOf<Preset>, std::string> deserialize_builtin_file(std::string_view text) {
  return qj::from_text<BuiltinFileOf<Preset>>(text);
}

// The text of a preset file to import: a regular file of at most 64 MiB in UTF-8; anything
// else fails with "Failed to read <path>: <reason>" (a FIFO or a device is never opened for
// reading, so it can neither hang nor fill memory). A leading byte order mark is left out.
inline constexpr size_t k_preset_file_limit = 64u << 20;
std::expected<std::string, std::string> read_preset_file_text(const std::string& path);

// The presets of an imported file's text: first the object shape, then a bare array.
template <class Preset = qj::Value>
std::expected<std::vector<Preset>, std::string> presets_from_file_text(std::string_view path,
                                                                       std::string_view text) {
  if (auto file = deserialize_builtin_file<Preset>(text)) return std::move(file->presets);
  auto bare = qj::from_text<std::vector<Preset>>(text);
  if (bare) return std::move(*bare);
  return std::unexpected("Failed to parse " + std::string(path) +
                         ": not a preset array or {\"presets\": [...]}: " + bare.error());
}
template <class Preset = qj::Value>
std::expected<std::vector<Preset>, std::string> import_presets_file(const std::string& path) {
  auto text = read_preset_file_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return presets_from_file_text<Preset>(path, *text);
}

// The two built-in catalogues, read in order and joined; if either fails, the warning
// "failed to parse bundled preset catalogs — gallery will be empty" is logged under
// `quorvane::presets` and there are no built-in presets at all.
void warn_builtin_catalogs_unreadable();
template <class Preset = qj::Value>
std::vector<Preset> read_builtin_catalogs(std::string_view first, std::string_view second) {
  auto a = deserialize_builtin_file<Preset>(first);
  auto b = a ? deserialize_builtin_file<Preset>(second) : decltype(a)();
  if (!a || !b) {
    warn_builtin_catalogs_unreadable();
    return {};
  }
  std::vector<Preset> all = std::move(a->presets);
  for (auto& p : b->presets) all.push_back(std::move(p));
  return all;
}

// --- Asset library -----------------------------------------------------------------------

// The `assets` list of a library entry's entry.json, from its JSON text.
std::expected<std::vector<records::AssetMeta>, std::string> deserialize_asset_meta_list(
    std::string_view text);

// --- Audio analysis records --------------------------------------------------------------

struct AudioOnset {
  double time = 0;
  float strength = 0;
};
struct AudioBeat {
  double time = 0;
  float strength = 0;
  uint32_t index = 0;
};
struct TempoCandidate {
  double bpm = 0;
  float confidence = 0;
  float support = 0;
  float coverage = 0;
  uint32_t windows = 0;
};
inline const auto& describe(qj::tag<AudioOnset>) {
  static const auto desc = qj::record<AudioOnset>("AudioOnset")
                               .field("time", &AudioOnset::time)
                               .field("strength", &AudioOnset::strength);
  return desc;
}
inline const auto& describe(qj::tag<AudioBeat>) {
  static const auto desc = qj::record<AudioBeat>("AudioBeat")
                               .field("time", &AudioBeat::time)
                               .field("strength", &AudioBeat::strength)
                               .field("index", &AudioBeat::index);
  return desc;
}
inline const auto& describe(qj::tag<TempoCandidate>) {
  using R = TempoCandidate;
  static const auto desc = qj::record<R>("TempoCandidate")
                               .field("bpm", &R::bpm)
                               .field("confidence", &R::confidence)
                               .field("support", &R::support)
                               .field("coverage", &R::coverage)
                               .field("windows", &R::windows);
  return desc;
}
// Into the analysis answer's JSON text; 32-bit floats in their own shortest form.
void write_audio_onset(const AudioOnset& onset, qj::Output& out);
void write_audio_beat(const AudioBeat& beat, qj::Output& out);
void write_tempo_candidate(const TempoCandidate& candidate, qj::Output& out);

}  // namespace quorvane::project
