/*
 * Reads project documents and their parts from JSON text or JSON values and writes them back,
 * leaving the member rules to record descriptions such as the one built here for the whole
 * project. The readers are direct calls into the JSON engine and return failures as strings.
 * Indented writing passes through a wrapper that notes numbers that are not finite; if there are
 * some, the new text is read back at once, and text that does not read is cut from the buffer
 * again. Compact writing skips that check. Calls share only the last written size per layout,
 * which serves as a hint for reserving memory.
 */
#include "project/project_document.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

namespace quorvane::project {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order of the fields is the order of the written text and also the positions of the
// array form, so a member inserted in the middle would shift the ones after it for array
// documents.
const qj::RecordDesc<QuorvaneProject>& describe(qj::tag<QuorvaneProject>) {
  using R = QuorvaneProject;
  static const auto desc = qj::record<R>("QuorvaneProject")
                               .field("version", &R::version)
                               .required()
                               .field("id", &R::id)
                               .required()
                               .field("name", &R::name)
                               .required()
                               .field("createdAt", &R::createdAt)
                               .required()
                               .field("updatedAt", &R::updatedAt)
                               .required()
                               .field("media", &R::media)
                               .required()
                               .field("canvas", &R::canvas)
                               .required()
                               .field("items", &R::items)
                               .required()
                               .field("animation", &R::animation)
                               .required()
                               .field("exportSettings", &R::exportSettings)
                               .optional()
                               .omit_none()
                               .field("thumbnail", &R::thumbnail)
                               .omit_none()
                               .field("masks", &R::masks)
                               .omit_empty()
                               .field("audio", &R::audio)
                               .omit_none()
                               .field("controlBindings", &R::controlBindings)
                               .omit_empty()
                               .field("controlInput", &R::controlInput)
                               .omit_none();
  return desc;
}

// --- Readers -----------------------------------------------------------------------------

std::expected<QuorvaneProject, std::string> parse_project_document(std::string_view text) {
  return qj::from_text<QuorvaneProject>(text);
}
std::expected<QuorvaneProject, std::string> parse_project_document(const qj::Value& v) {
  return qj::from_value<QuorvaneProject>(v);
}
// Hands the tree over to the reader, so the caller must not count on the contents of `v`
// afterwards.
std::expected<QuorvaneProject, std::string> parse_project_document(qj::Value&& v) {
  return qj::from_value<QuorvaneProject>(std::move(v));
}

std::expected<MediaKind, std::string> deserialize_media_kind(std::string_view text) {
  return qj::from_text<MediaKind>(text);
}
std::expected<MediaKind, std::string> deserialize_media_kind(const qj::Value& v) {
  return qj::from_value<MediaKind>(v);
}
std::expected<MediaAsset, std::string> deserialize_media_asset(std::string_view text) {
  return qj::from_text<MediaAsset>(text);
}
std::expected<MediaAsset, std::string> deserialize_media_asset(const qj::Value& v) {
  return qj::from_value<MediaAsset>(v);
}
// There are three outcomes to tell apart: an error, none for null, and a list, which may be empty.
std::expected<std::optional<std::vector<MediaAsset>>, std::string> deserialize_media_asset_list(
    std::string_view text) {
  return qj::from_text<std::optional<std::vector<MediaAsset>>>(text);
}
std::expected<std::optional<std::vector<MediaAsset>>, std::string> deserialize_media_asset_list(
    const qj::Value& v) {
  return qj::from_value<std::optional<std::vector<MediaAsset>>>(v);
}
std::expected<std::optional<ViewState>, std::string> parse_view_state(std::string_view text) {
  return qj::from_text<std::optional<ViewState>>(text);
}
std::expected<std::optional<ViewState>, std::string> parse_view_state(const qj::Value& v) {
  return qj::from_value<std::optional<ViewState>>(v);
}
std::expected<std::optional<BlankColorSpace>, std::string> parse_canvas_color_space(
    std::string_view text) {
  return qj::from_text<std::optional<BlankColorSpace>>(text);
}
// The result has no none state, unlike the text reader above, so a caller with an optional member
// has to deal with its absence first.
std::expected<BlankColorSpace, std::string> parse_color_space(const qj::Value& v) {
  return qj::from_value<BlankColorSpace>(v);
}
std::expected<std::optional<PreviewMode>, std::string> parse_preview_mode(std::string_view text) {
  return qj::from_text<std::optional<PreviewMode>>(text);
}
std::expected<std::optional<PreviewMode>, std::string> parse_preview_mode(const qj::Value& v) {
  return qj::from_value<std::optional<PreviewMode>>(v);
}
std::expected<std::optional<AudioSettings>, std::string> parse_audio_settings(
    std::string_view text) {
  return qj::from_text<std::optional<AudioSettings>>(text);
}
std::expected<std::optional<AudioSettings>, std::string> parse_audio_settings(const qj::Value& v) {
  return qj::from_value<std::optional<AudioSettings>>(v);
}
std::expected<std::optional<std::vector<AudioMixerInput>>, std::string> parse_audio_mixer_inputs(
    std::string_view text) {
  return qj::from_text<std::optional<std::vector<AudioMixerInput>>>(text);
}
std::expected<std::optional<std::vector<AudioMixerInput>>, std::string> parse_audio_mixer_inputs(
    const qj::Value& v) {
  return qj::from_value<std::optional<std::vector<AudioMixerInput>>>(v);
}
std::expected<std::optional<ProjectControlInput>, std::string> parse_project_control_input(
    std::string_view text) {
  return qj::from_text<std::optional<ProjectControlInput>>(text);
}
std::expected<std::optional<ProjectControlInput>, std::string> parse_project_control_input(
    const qj::Value& v) {
  return qj::from_value<std::optional<ProjectControlInput>>(v);
}
std::expected<std::optional<ProjectMidiDevice>, std::string> parse_project_midi_device(
    const qj::Value& v) {
  return qj::from_value<std::optional<ProjectMidiDevice>>(v);
}

// --- Writer ------------------------------------------------------------------------------

namespace {

// Writes indented text and notes, with its member path, every number that is not finite
// (written as null), so that a document whose reader would refuse such a null is not saved.
class FiniteCheckedOutput final : public qj::Output {
public:
  // Both members work on the caller's string, which must outlive this object. Because `text_`
  // appends to it directly, `buffer_.size()` gives the current write position.
  FiniteCheckedOutput(std::string& buffer, qj::Layout layout)
      : buffer_(buffer), text_(buffer, layout) {}

  // Offsets count from the start of the whole buffer, including text that was there before the
  // document.
  struct NonFinite {
    size_t offset;  // where its null starts in the buffer
    std::string path;
  };
  const std::vector<NonFinite>& non_finite() const { return non_finite_; }

  // Each callback that starts a value calls element() before forwarding, so the array index is
  // already right when a path is built.
  void null() override {
    element();
    text_.null();
  }
  void boolean(bool b) override {
    element();
    text_.boolean(b);
  }
  void u64(uint64_t v) override {
    element();
    text_.u64(v);
  }
  void i64(int64_t v) override {
    element();
    text_.i64(v);
  }
  void f64(double v) override {
    element();
    // Must come before the number is written, as note() takes the buffer size as the position.
    note(std::isfinite(v));
    text_.f64(v);
  }
  void f32(float v) override {
    element();
    note(std::isfinite(v));
    text_.f32(v);
  }
  void string(std::string_view s) override {
    element();
    text_.string(s);
  }
  // A stored value counts as one element of its array, however deep it is.
  void value(const qj::Value& v) override {
    element();
    text_.value(v);
  }
  void begin_array() override {
    element();
    text_.begin_array();
    // Pushed after element(), so that the new array is counted in its parent and not in itself.
    frames_.push_back({true, 0, {}});
  }
  void end_array() override {
    // No element() here, since the container was counted when it began.
    frames_.pop_back();
    text_.end_array();
  }
  void begin_object() override {
    element();
    text_.begin_object();
    frames_.push_back({false, 0, {}});
  }
  void key(std::string_view k) override {
    // Keeps a view, not a copy: the text behind `k` must live until the member's value has been
    // written.
    frames_.back().key = k;
    text_.key(k);
  }
  void end_object() override {
    frames_.pop_back();
    text_.end_object();
  }

private:
  struct Frame {
    bool array;
    size_t next;           // index of the next element of an array
    std::string_view key;  // the member being written in an object
    size_t index = 0;
  };
  // Steps the innermost array: for its third element `next` is 2, so `index` becomes 2 and `next`
  // 3. `index` then holds while anything nested in that element is written. Inside an object or at
  // the top level nothing changes.
  void element() {
    if (!frames_.empty() && frames_.back().array) frames_.back().index = frames_.back().next++;
  }
  void note(bool finite) {
    if (finite) return;
    // The null about to be written starts after the separator and indentation.
    std::string path;
    // Runs from the outermost container inward. Frames with key `audio`, key `inputs`, index 2 and
    // key `gain` give "audio.inputs[2].gain"; the dot is left out at the start, and an index never
    // takes one.
    for (const Frame& f : frames_) {
      if (f.array) {
        path += '[' + std::to_string(f.index) + ']';
      } else {
        if (!path.empty()) path += '.';
        path += f.key;
      }
    }
    non_finite_.push_back({buffer_.size(), std::move(path)});
  }

  std::string& buffer_;
  qj::TextOutput text_;
  // One frame for each open container, outermost first; empty at the top level.
  std::vector<Frame> frames_;
  std::vector<NonFinite> non_finite_;
};

// Byte offset of " at line L column C" at the end of a reader error, within `text`.
std::optional<size_t> error_offset(std::string_view error, std::string_view text) {
  // Searches from the end, because the position closes the message and the same words could occur
  // earlier in it. The 9 below is the length of this marker.
  const size_t at = error.rfind(" at line ");
  if (at == std::string_view::npos) return std::nullopt;
  size_t line = 0, column = 0;
  const char* p = error.data() + at + 9;
  const char* end = error.data() + error.size();
  auto r = std::from_chars(p, end, line);
  if (r.ec != std::errc{} || std::string_view(r.ptr, end).substr(0, 8) != " column ") return {};
  if (std::from_chars(r.ptr + 8, end, column).ec != std::errc{}) return std::nullopt;
  size_t offset = 0;
  for (size_t l = 1; l < line && offset < text.size(); ++offset)
    if (text[offset] == '\n') ++l;
  return offset + (column ? column - 1 : 0);
}

}  // namespace

namespace {
// The size of the last document written in each layout: the next one is likely close, and a
// buffer reserved to it grows without copying what it holds.
std::atomic<size_t> last_written[2];
}  // namespace

std::expected<void, std::string> write_project_document(const QuorvaneProject& project,
                                                        std::string& buffer, JsonLayout layout) {
  // Relaxed order is enough for this value: it is only a size hint, so a stale one costs at most
  // some memory or a regrowth.
  auto& last = last_written[layout == JsonLayout::compact ? 0 : 1];
  const size_t start_size = buffer.size();
  buffer.reserve(start_size + std::max<size_t>(128, last.load(std::memory_order_relaxed)));
  struct NoteSize {
    std::atomic<size_t>& last;
    const std::string& buffer;
    size_t start;
    // Runs on every return. After a refusal the buffer is back at its starting size, so the
    // earlier hint stays.
    ~NoteSize() {
      if (buffer.size() > start) last.store(buffer.size() - start, std::memory_order_relaxed);
    }
  } note_size{last, buffer, start_size};
  if (layout == JsonLayout::compact) {
    qj::TextOutput out(buffer, layout);
    qj::write_to(project, out);
    return {};
  }
  const size_t start = buffer.size();
  FiniteCheckedOutput out(buffer, layout);
  qj::write_to(project, out);
  if (out.non_finite().empty()) return {};
  // Some number became null: keep the text only if it still reads.
  const std::string_view written = std::string_view(buffer).substr(start);
  // A null in an optional member, such as a media `duration`, reads back as none and the document
  // is kept; a null for `zoom` in a view state is an error. This second parse is paid only when
  // something was noted.
  auto back = parse_project_document(written);
  if (back) return {};
  const auto& list = out.non_finite();
  const auto failed_at = error_offset(back.error(), written);
  // Stands when the error carries no usable position.
  const FiniteCheckedOutput::NonFinite* culprit = &list.front();
  if (failed_at) {
    // Notes are in ascending order of offset, so the last one at or before the failure wins. With
    // `start` 100, notes at 140 and 300 and a failure at 205, the relative offsets 40 and 200 both
    // pass and the second is named.
    for (const auto& n : list)
      if (n.offset - start <= *failed_at) culprit = &n;
  }
  std::string message = "Project holds a number that is not finite at " + culprit->path;
  // Cuts only what this call appended; the caller's earlier text stays.
  buffer.resize(start);
  return std::unexpected(std::move(message));
}

// Costs a full write into a scratch string that is then dropped. It also reports numbers in
// optional members, which the indented write would let through as null.
bool holds_non_finite_number(const QuorvaneProject& project) {
  std::string scratch;
  FiniteCheckedOutput out(scratch, JsonLayout::compact);
  qj::write_to(project, out);
  return !out.non_finite().empty();
}

// Only the indented layout can return the error; the partial text is then dropped with `out`.
std::expected<std::string, std::string> serialize_project_document(const QuorvaneProject& project,
                                                                   JsonLayout layout) {
  std::string out;
  auto r = write_project_document(project, out, layout);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Appends one value at the writer's current place, so inside an object the caller must have
// written the key first. The same holds for the write functions below.
void serialize_media_asset(const MediaAsset& asset, qj::Output& out) {
  qj::write_to(asset, out);
}
std::string serialize_media_asset(const MediaAsset& asset) {
  return qj::to_text(asset);
}
qj::Value media_asset_to_value(const MediaAsset& asset) {
  return qj::to_value(asset);
}
void write_audio_mixer_input(const AudioMixerInput& input, qj::Output& out) {
  qj::write_to(input, out);
}
void write_control_binding(const ControlBinding& binding, qj::Output& out) {
  qj::write_to(binding, out);
}
void write_preset_instance(const PresetInstance& instance, qj::Output& out) {
  qj::write_to(instance, out);
}
void write_animation_track(const AnimationTrack& track, qj::Output& out) {
  qj::write_to(track, out);
}
void write_keyframe(const Keyframe& keyframe, qj::Output& out) {
  qj::write_to(keyframe, out);
}
// Goes through the renderer's own serializer instead of qj::write_to.
void write_scene3d_node(const renderer::Scene3DNode& node, qj::Output& out) {
  renderer::serialize_scene3d_node(node, out);
}

}  // namespace quorvane::project
