// The project document `QuorvaneProject`: the whole of manifest.json inside a .qvane archive
// and the `project` that the page hands to save_project and the support commands, with its
// member records. Each record is described once for the JSON engine; the text and value
// readers, the writers and the JSON-value form come from that description.
//
// Members are read as they stand: `version`, `id`, `createdAt` and `updatedAt` are carried
// and never interpreted (no document is converted by its version), and every older form
// (array forms, the single-source audio settings, integer view states, documents without
// the defaulted members) reads as written.
//
// Hash maps (`masks`, export `settings`, preset `parameters`) are held ordered, so they are
// written in ascending byte order of their keys and write, read, write is byte-identical.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/shared/enumerations.h"
#include "image/image_commands.h"
#include "json/record.h"
#include "project/control.h"
#include "project/enumerations.h"
#include "project/timeline.h"
#include "renderer/stack/audio_bindings.h"
#include "renderer/stack/scene3d.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::project {

using JsonLayout = qj::Layout;
using BlankColorSpace = image::ColorSpace;
using effects::MusicCategory;
using renderer::BeatSettings;
using renderer::StackItem;

enum class MediaKind : uint8_t { image, video, sequence };
inline const auto& describe(qj::tag<MediaKind>) {
  static const auto desc = qj::enumeration<MediaKind>({"image", "video", "sequence"});
  return desc;
}

struct Dimensions {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};
inline const auto& describe(qj::tag<Dimensions>) {
  static const auto desc = qj::record<Dimensions>("Dimensions")
                               .field("width", &Dimensions::width)
                               .required()
                               .field("height", &Dimensions::height)
                               .required();
  return desc;
}

// One media source; positions 0-9 of the array form must be given (null for none), the
// trims may be left off.
struct MediaAsset {
  MediaKind type = MediaKind::image;
  MediaReferenceType referenceType = MediaReferenceType::embedded;
  std::optional<std::string> path;
  std::optional<std::string> data;  // Base64 of an embedded medium
  std::string filename;
  std::string mimeType;
  Dimensions dimensions;
  std::optional<double> duration;
  std::optional<double> frameRate;
  std::optional<std::string> checksum;
  std::optional<uint64_t> trimIn;
  std::optional<uint64_t> trimOut;
  bool operator==(const MediaAsset&) const = default;
};
inline const auto& describe(qj::tag<MediaAsset>) {
  using R = MediaAsset;
  static const auto desc = qj::record<R>("MediaAsset")
                               .field("type", &R::type)
                               .required()
                               .field("referenceType", &R::referenceType)
                               .required()
                               .field("path", &R::path)
                               .optional()
                               .omit_none()
                               .field("data", &R::data)
                               .optional()
                               .omit_none()
                               .field("filename", &R::filename)
                               .required()
                               .field("mimeType", &R::mimeType)
                               .required()
                               .field("dimensions", &R::dimensions)
                               .required()
                               .field("duration", &R::duration)
                               .optional()
                               .omit_none()
                               .field("frameRate", &R::frameRate)
                               .optional()
                               .omit_none()
                               .field("checksum", &R::checksum)
                               .optional()
                               .omit_none()
                               .field("trimIn", &R::trimIn)
                               .omit_none()
                               .field("trimOut", &R::trimOut)
                               .omit_none();
  return desc;
}

struct MediaAssets {
  MediaAsset primary;
  std::optional<std::vector<MediaAsset>> additional;  // an empty list is not none
  bool operator==(const MediaAssets&) const = default;
};
inline const auto& describe(qj::tag<MediaAssets>) {
  static const auto desc = qj::record<MediaAssets>("MediaAssets")
                               .field("primary", &MediaAssets::primary)
                               .required()
                               .field("additional", &MediaAssets::additional)
                               .optional()
                               .omit_none();
  return desc;
}

struct ViewState {
  double zoom = 0;
  double panX = 0;
  double panY = 0;
  bool operator==(const ViewState&) const = default;
};
inline const auto& describe(qj::tag<ViewState>) {
  static const auto desc = qj::record<ViewState>("ViewState")
                               .field("zoom", &ViewState::zoom)
                               .required()
                               .field("panX", &ViewState::panX)
                               .required()
                               .field("panY", &ViewState::panY)
                               .required();
  return desc;
}

// One canvas resize of the project's source, as `resize_canvas_extend` took it: the new size,
// the anchor the source keeps its place by and the fill of new areas (its colour text for a
// solid fill).
struct CanvasResize {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string anchor;
  std::string fillMode;
  std::optional<std::string> fillColor;
  bool operator==(const CanvasResize&) const = default;
};
inline const auto& describe(qj::tag<CanvasResize>) {
  using R = CanvasResize;
  static const auto desc = qj::record<R>("CanvasResize")
                               .field("width", &R::width)
                               .required()
                               .field("height", &R::height)
                               .required()
                               .field("anchor", &R::anchor)
                               .required()
                               .field("fillMode", &R::fillMode)
                               .required()
                               .field("fillColor", &R::fillColor)
                               .omit_none();
  return desc;
}

// The array form must give the first three members (null allowed); the fourth may be left off,
// and it holds no `sourceResizes`. `sourceResizes` lists the canvas resizes made since the source
// was read from its file, oldest first: opening the file and repeating them gives the canvas back.
// None (left out) for a blank canvas and for documents that never resized one.
struct CanvasSettings {
  std::optional<BlankColorSpace> blankColorSpace;
  std::optional<ViewState> viewState;
  std::optional<double> previewQuality;
  std::optional<std::string> backgroundColor;
  std::vector<CanvasResize> sourceResizes;
  bool operator==(const CanvasSettings&) const = default;
};

// The description of `CanvasSettings`: an object may hold every member; the array form is
// the four members before `sourceResizes`, as it always was.
class CanvasSettingsDesc {
public:
  using R = CanvasSettings;
  const qj::RecordInfo& info() const { return members_.info(); }
  bool read(void* p, qj::Input& in) const {
    qj::Kind kind;
    if (!in.peek(kind)) return false;
    return (kind == qj::Kind::array ? positional_ : members_).read(p, in);
  }
  void write(const void* p, qj::Output& out) const { members_.write(p, out); }
  void sample(void* p, qj::Sampler& s) const { members_.sample(p, s); }

private:
  static qj::RecordDesc<R> settings() {
    return qj::record<R>("CanvasSettings")
        .field("blankColorSpace", &R::blankColorSpace)
        .optional()
        .omit_none()
        .field("viewState", &R::viewState)
        .optional()
        .omit_none()
        .field("previewQuality", &R::previewQuality)
        .optional()
        .omit_none()
        .field("backgroundColor", &R::backgroundColor)
        .omit_none();
  }
  qj::RecordDesc<R> positional_ = settings();
  qj::RecordDesc<R> members_ = settings().field("sourceResizes", &R::sourceResizes).omit_empty();
};
inline const auto& describe(qj::tag<CanvasSettings>) {
  static const CanvasSettingsDesc desc;
  return desc;
}

// The array form must give all three members (null allowed for the last two).
struct AnimationSettings {
  bool enabled = false;
  std::optional<PreviewMode> previewMode;
  std::optional<AnimationProject> project;
  bool operator==(const AnimationSettings&) const = default;
};
inline const auto& describe(qj::tag<AnimationSettings>) {
  using R = AnimationSettings;
  static const auto desc = qj::record<R>("AnimationSettings")
                               .field("enabled", &R::enabled)
                               .required()
                               .field("previewMode", &R::previewMode)
                               .optional()
                               .omit_none()
                               .field("project", &R::project)
                               .optional()
                               .omit_none();
  return desc;
}

struct ExportConfig {
  std::string format;
  uint32_t quality = 0;
  std::optional<std::string> path;
  std::optional<std::map<std::string, qj::Value>> settings;  // stored uninterpreted
  bool operator==(const ExportConfig&) const = default;
};
inline const auto& describe(qj::tag<ExportConfig>) {
  using R = ExportConfig;
  static const auto desc = qj::record<R>("ExportConfig")
                               .field("format", &R::format)
                               .required()
                               .field("quality", &R::quality)
                               .required()
                               .field("path", &R::path)
                               .optional()
                               .omit_none()
                               .field("settings", &R::settings)
                               .optional()
                               .omit_none();
  return desc;
}

// One input of the audio mix; only the complete 15-element array form reads.
struct AudioMixerInput {
  std::string id;
  std::string kind;  // "file", "videoSource", "live" or any other text
  std::optional<MediaReferenceType> referenceType;
  std::optional<std::string> path;
  std::optional<std::string> filename;
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  std::optional<double> durationSecs;
  double offsetSec = 0;
  std::optional<double> clipStartSec;
  std::optional<double> clipEndSec;
  std::optional<double> fadeInSec;
  std::optional<double> fadeOutSec;
  double gain = 0;
  bool muted = false;
  bool operator==(const AudioMixerInput&) const = default;
};
inline const auto& describe(qj::tag<AudioMixerInput>) {
  using R = AudioMixerInput;
  static const auto desc = qj::record<R>("AudioMixerInput")
                               .field("id", &R::id)
                               .required()
                               .field("kind", &R::kind)
                               .required()
                               .field("referenceType", &R::referenceType)
                               .omit_none()
                               .field("path", &R::path)
                               .omit_none()
                               .field("filename", &R::filename)
                               .omit_none()
                               .field("deviceId", &R::deviceId)
                               .omit_none()
                               .field("deviceName", &R::deviceName)
                               .omit_none()
                               .field("durationSecs", &R::durationSecs)
                               .omit_none()
                               .field("offsetSec", &R::offsetSec)
                               .required()
                               .field("clipStartSec", &R::clipStartSec)
                               .omit_none()
                               .field("clipEndSec", &R::clipEndSec)
                               .omit_none()
                               .field("fadeInSec", &R::fadeInSec)
                               .omit_none()
                               .field("fadeOutSec", &R::fadeOutSec)
                               .omit_none()
                               .field("gain", &R::gain)
                               .required()
                               .field("muted", &R::muted)
                               .required();
  return desc;
}

// The project's audio: the mix form (`inputs`) or the older single-source form (`path`,
// `filename`, `deviceName` without `inputs`); both read as they stand.
struct AudioSettings {
  std::optional<std::vector<AudioMixerInput>> inputs;  // [] and none stay apart
  std::optional<BeatSettings> beatSettings;
  std::optional<MusicCategory> musicCategory;
  std::string source;
  std::optional<std::string> path;
  std::optional<std::string> filename;
  std::optional<std::string> deviceName;
  double offsetSecs = 0;
  std::optional<double> clipStartSecs;
  std::optional<double> clipEndSecs;
  std::optional<double> volume;
  bool operator==(const AudioSettings&) const = default;
};
inline const auto& describe(qj::tag<AudioSettings>) {
  using R = AudioSettings;
  static const auto desc = qj::record<R>("AudioSettings")
                               .field("inputs", &R::inputs)
                               .omit_none()
                               .field("beatSettings", &R::beatSettings)
                               .omit_none()
                               .field("musicCategory", &R::musicCategory)
                               .omit_none()
                               .field("source", &R::source)
                               .required()
                               .field("path", &R::path)
                               .omit_none()
                               .field("filename", &R::filename)
                               .omit_none()
                               .field("deviceName", &R::deviceName)
                               .omit_none()
                               .field("offsetSecs", &R::offsetSecs)
                               .field("clipStartSecs", &R::clipStartSecs)
                               .omit_none()
                               .field("clipEndSecs", &R::clipEndSecs)
                               .omit_none()
                               .field("volume", &R::volume)
                               .omit_none();
  return desc;
}

struct ProjectMidiDevice {
  std::string id;
  std::optional<std::string> name;
  bool operator==(const ProjectMidiDevice&) const = default;
};
inline const auto& describe(qj::tag<ProjectMidiDevice>) {
  static const auto desc = qj::record<ProjectMidiDevice>("ProjectMidiDevice")
                               .field("id", &ProjectMidiDevice::id)
                               .required()
                               .field("name", &ProjectMidiDevice::name)
                               .omit_none();
  return desc;
}

struct ProjectControlInput {
  std::optional<ProjectMidiDevice> midiDevice;
  std::optional<uint16_t> oscPort;
  bool connected = false;
  bool enabled = false;
  bool operator==(const ProjectControlInput&) const = default;
};
inline const auto& describe(qj::tag<ProjectControlInput>) {
  using R = ProjectControlInput;
  static const auto desc = qj::record<R>("ProjectControlInput")
                               .field("midiDevice", &R::midiDevice)
                               .omit_none()
                               .field("oscPort", &R::oscPort)
                               .omit_none()
                               .field("connected", &R::connected)
                               .required()
                               .field("enabled", &R::enabled)
                               .required();
  return desc;
}

// The whole document, 15 members in declaration order.
struct QuorvaneProject {
  std::string version;
  std::string id;
  std::string name;
  std::string createdAt;
  std::string updatedAt;
  MediaAssets media;
  CanvasSettings canvas;
  std::vector<StackItem> items;
  AnimationSettings animation;
  std::optional<ExportConfig> exportSettings;  // the array form must give it (null allowed)
  std::optional<std::string> thumbnail;
  std::map<std::string, std::string> masks;
  std::optional<AudioSettings> audio;
  std::vector<ControlBinding> controlBindings;
  std::optional<ProjectControlInput> controlInput;
  bool operator==(const QuorvaneProject&) const = default;
};
const qj::RecordDesc<QuorvaneProject>& describe(qj::tag<QuorvaneProject>);

// ---------------------------------------------------------------------------------------
// Readers. From text the whole input is one document followed only by space, tab, line
// feed or carriage return; errors end with " at line L column C".

std::expected<QuorvaneProject, std::string> parse_project_document(std::string_view text);
std::expected<QuorvaneProject, std::string> parse_project_document(const qj::Value& v);
std::expected<QuorvaneProject, std::string> parse_project_document(qj::Value&& v);
inline std::expected<QuorvaneProject, std::string> parse_project_document(const std::string& text) {
  return parse_project_document(std::string_view(text));
}

// Member readers named by their callers; where the member is optional, null gives none.
std::expected<MediaKind, std::string> deserialize_media_kind(std::string_view text);
std::expected<MediaKind, std::string> deserialize_media_kind(const qj::Value& v);
std::expected<MediaAsset, std::string> deserialize_media_asset(std::string_view text);
std::expected<MediaAsset, std::string> deserialize_media_asset(const qj::Value& v);
std::expected<std::optional<std::vector<MediaAsset>>, std::string> deserialize_media_asset_list(
    std::string_view text);
std::expected<std::optional<std::vector<MediaAsset>>, std::string> deserialize_media_asset_list(
    const qj::Value& v);
std::expected<std::optional<ViewState>, std::string> parse_view_state(std::string_view text);
std::expected<std::optional<ViewState>, std::string> parse_view_state(const qj::Value& v);
std::expected<std::optional<BlankColorSpace>, std::string> parse_canvas_color_space(
    std::string_view text);
// The one reader of a present colour space from a JSON value.
std::expected<BlankColorSpace, std::string> parse_color_space(const qj::Value& v);
std::expected<std::optional<PreviewMode>, std::string> parse_preview_mode(std::string_view text);
std::expected<std::optional<PreviewMode>, std::string> parse_preview_mode(const qj::Value& v);
std::expected<std::optional<AudioSettings>, std::string> parse_audio_settings(
    std::string_view text);
std::expected<std::optional<AudioSettings>, std::string> parse_audio_settings(const qj::Value& v);
std::expected<std::optional<std::vector<AudioMixerInput>>, std::string> parse_audio_mixer_inputs(
    std::string_view text);
std::expected<std::optional<std::vector<AudioMixerInput>>, std::string> parse_audio_mixer_inputs(
    const qj::Value& v);
std::expected<std::optional<ProjectControlInput>, std::string> parse_project_control_input(
    std::string_view text);
std::expected<std::optional<ProjectControlInput>, std::string> parse_project_control_input(
    const qj::Value& v);
std::expected<std::optional<ProjectMidiDevice>, std::string> parse_project_midi_device(
    const qj::Value& v);

// ---------------------------------------------------------------------------------------
// Writers. JSON text in declaration order; members that hold no value are left out.

// Appends the document to `buffer` (reserved to at least 128 bytes), compact for the page or
// indented for manifest.json. The indented write refuses a document holding a number that is
// not finite where its reader requires a number, since the saved manifest would not open:
// "Project holds a number that is not finite at <member path>". The compact text writes such
// numbers as null.
std::expected<void, std::string> write_project_document(const QuorvaneProject& project,
                                                        std::string& buffer, JsonLayout layout);
// True when some number of the document is NaN or infinite (the text writers give null).
bool holds_non_finite_number(const QuorvaneProject& project);
std::expected<std::string, std::string> serialize_project_document(const QuorvaneProject& project,
                                                                   JsonLayout layout);

// Into a writer that is building an enclosing document (its layout and indentation).
void serialize_media_asset(const MediaAsset& asset, qj::Output& out);
// The compact answer of embed_media and create_filepath_media_asset.
std::string serialize_media_asset(const MediaAsset& asset);
qj::Value media_asset_to_value(const MediaAsset& asset);
void write_audio_mixer_input(const AudioMixerInput& input, qj::Output& out);
void write_control_binding(const ControlBinding& binding, qj::Output& out);
void write_preset_instance(const PresetInstance& instance, qj::Output& out);
void write_animation_track(const AnimationTrack& track, qj::Output& out);
void write_keyframe(const Keyframe& keyframe, qj::Output& out);
void write_scene3d_node(const renderer::Scene3DNode& node, qj::Output& out);

}  // namespace quorvane::project
