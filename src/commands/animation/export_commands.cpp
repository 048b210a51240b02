/*
 * Turns a page's export request into a finished video or GIF, or into one JSON error record. A
 * request is checked first, then its frames go either through a temporary folder or straight into
 * FFmpeg's input; an encode that fails or is cancelled on the folder route leaves its frames as a
 * session that a retry can encode again without rendering. Export, retry and discard first claim
 * the one run in the shared export state, so they exclude each other, while cancel and the session
 * query work beside a running export. Registration fills in the missing services once, and the
 * command handlers then share that one object.
 */
#include "commands/animation/export_commands.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "animation/frame_count.h"
#include "assets/asset_decode.h"
#include "commands/animation/export_frames.h"
#include "json/nlohmann.h"
#include "logging/log.h"
#include "platform/temp_root.h"
#include "renderer/render/stack_walk.h"
#include "shell/control_input_commands.h"
#include "shell/framework.h"
#include "shell/reveal_scope.h"
#include "video/sidecar.h"

namespace quorvane::commands::animation {

namespace fs = std::filesystem;
namespace anim = ::quorvane::animation;
using anim::EncodeCancelled;
using anim::EncodeCompleted;
using anim::EncodeFailure;
using anim::EncodeOutcome;
using project::AnimationExportConfig;
using project::export_request::AnimationProject;

// --- the error record ----------------------------------------------------------------------

std::string export_error_json(const AnimationExportError& e) {
  // The key set and its order stay the same for every kind of error: a field without a value is
  // written as null, not left out. A "config" error, for example, still carries "exit_code": null
  // and "frames_dir": null.
  nlohmann::ordered_json j;
  j["kind"] = e.kind;
  j["message"] = e.message;
  j["exit_code"] = e.exit_code ? nlohmann::ordered_json(*e.exit_code) : nullptr;
  j["command"] = e.command ? nlohmann::ordered_json(*e.command) : nullptr;
  j["last_stderr_lines"] =
      e.last_stderr_lines ? nlohmann::ordered_json(*e.last_stderr_lines) : nullptr;
  j["full_stderr"] = e.full_stderr ? nlohmann::ordered_json(*e.full_stderr) : nullptr;
  j["frames_dir"] = e.frames_dir ? nlohmann::ordered_json(*e.frames_dir) : nullptr;
  j["total_frames"] = e.total_frames ? nlohmann::ordered_json(*e.total_frames) : nullptr;
  // FFmpeg's output and file paths may hold bytes that are not UTF-8. With the replace handler
  // such bytes become the replacement character; the default handler would throw here and lose the
  // error record.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AnimationExportError export_error_config(std::string message) {
  return {"config", std::move(message)};
}

// The values are given by position, so their order must follow the fields of AnimationExportError.
// The folder route and the retry pass the frames folder, as it is still there to encode again; the
// raw pipe passes none, as its folder is already removed.
AnimationExportError export_outcome_encode(EncodeFailure failure,
                                           std::optional<std::string> frames_dir,
                                           uint32_t total_frames) {
  return {"encode",
          std::move(failure.message),
          failure.exit_code,
          std::move(failure.command),
          std::move(failure.last_stderr_lines),
          std::move(failure.full_stderr),
          std::move(frames_dir),
          total_frames};
}

// The frame total is filled in even when no folder is named, so a cancelled raw pipe answers with
// "frames_dir" null and "total_frames" set.
AnimationExportError export_outcome_cancelled(std::optional<std::string> frames_dir,
                                              uint32_t total_frames) {
  AnimationExportError e{"cancelled", "Export cancelled"};
  e.frames_dir = std::move(frames_dir);
  e.total_frames = total_frames;
  return e;
}

namespace {

AnimationExportError plain_error(std::string kind, std::string message) {
  return {std::move(kind), std::move(message)};
}

// The enum's numeric value picks the name, so the table must keep the enum's order. The mask holds
// the index within the four entries: a value of 5 would read entry 1 instead of running past the
// end. The name goes into the log lines.
const char* format_name(project::AnimationFormat f) {
  static const char* names[] = {"mp4", "mov", "webm", "gif"};
  return names[static_cast<int>(f) & 3];
}
const char* codec_name(project::AnimationCodec c) {
  static const char* names[] = {"h264", "h265", "prores", "vp9"};
  return names[static_cast<int>(c) & 3];
}

}  // namespace

// NaN and the infinities get their own words before the number formatter is asked, because the
// validation messages quote exactly such refused values.
std::string plain_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return anim::ffmpeg_number(v);
}

// --- services ----------------------------------------------------------------------------

void complete_export_services(AnimationExportServices& s) {
  // Each default fills an empty slot only, so a caller can put in its own functions. This has to
  // run before an export: the encode paths call `ffmpeg` and `caps` without checking them, and an
  // empty function would throw there.
  if (!s.send_event) {
    s.send_event = [](std::string_view event, std::string_view payload) {
      return shell::shell_lifecycle().framework->emit(event, payload, {});
    };
  }
  if (!s.ffmpeg) {
    s.ffmpeg = [] {
      return video::resolve_sidecar_path(video::default_sidecar_locations(), video::kFfmpegFileName);
    };
  }
  if (!s.caps) s.caps = [] { return anim::encoder_capabilities(); };
  if (s.videos == nullptr) s.videos = &quorvane::video::video_source::managed_video_source_store();
}

namespace {

// The sender is copied into the sink, so the sink does not depend on the services object staying
// alive. A failed send is ignored: a progress event that does not arrive must not end an export.
anim::ProgressSink progress_sink(const AnimationExportServices& s) {
  return [send = s.send_event](const anim::AnimationProgressEvent& e) {
    if (send) (void)send(anim::kAnimationProgressEvent, anim::progress_event_json(e));
  };
}

void send_direct(const AnimationExportServices& s, const anim::AnimationProgressEvent& e) {
  progress_sink(s)(e);
}

// Removes a folder tree; the error text, or none.
std::optional<std::string> remove_tree(const fs::path& dir) {
  // The error-code form does not throw on a file system error, and a folder that is already gone
  // counts as removed, not as a failure.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

// The project id as it names the frames folder: characters other than letters, digits, ".",
// "_" and "-" become "_", and an id too long for a file name is cut, so that any project can
// be exported (the folder's random ending keeps the names apart).
std::string folder_name_part(std::string_view id) {
  constexpr size_t kMaxIdPart = 200;  // with the prefix and the random ending, within 255
  // The cut comes first and the replacement keeps the length, so the result never exceeds 200
  // bytes. Both work on bytes: a two-byte UTF-8 letter becomes two underscores, so "my clip/é"
  // gives "my_clip___".
  id = id.substr(0, kMaxIdPart);
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
  }
  return out;
}

// Answers the first reason to refuse the export, or none. `total` is written only when everything
// passed, and no shared state is touched, so a refusal has no side effects.
std::optional<AnimationExportError> validate(const AnimationProject& project,
                                             const std::vector<renderer::StackItem>& items,
                                             const AnimationExportConfig& config,
                                             uint32_t& total) {
  for (const auto& item : items) {
    if (renderer::stack_uses_live_source(item)) {
      return plain_error("render",
                         "Live Video cannot be rendered as an offline animation. Disable the live "
                         "layer or replace it with recorded footage before exporting.");
    }
  }
  // The finite test is needed beside the sign test: infinity is greater than zero and would pass
  // the second one alone.
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (!positive(project.duration)) {
    return export_error_config("Animation duration must be a finite positive value; got " +
                               plain_number_text(project.duration));
  }
  if (!positive(project.frameRate)) {
    return export_error_config("Animation frame rate must be a finite positive value; got " +
                               plain_number_text(project.frameRate));
  }
  if (!positive(config.frameRate)) {
    return export_error_config("Export frame rate must be a finite positive value; got " +
                               plain_number_text(config.frameRate));
  }
  // Two finite numbers can still multiply to infinity, such as 1e200 by 1e200, so the product
  // needs its own test. The count uses the project's frame rate; the export frame rate is checked
  // above but does not change the number of frames: 10 seconds at a project rate of 30 gives a
  // product of 300.
  const double product = project.duration * project.frameRate;
  if (!std::isfinite(product)) {
    return export_error_config("Animation duration and frame rate produce a non-finite frame count");
  }
  const double n = anim::ceil_frame_count(product);
  if (n <= 0) return export_error_config("Animation duration and frame rate produce zero frames");
  // The limit is the largest 32-bit unsigned value. Converting a larger double to uint32_t is
  // undefined behaviour, so this test must stay ahead of the cast.
  if (n > 4294967295.0) {
    return export_error_config("Animation duration and frame rate produce too many frames: " +
                               plain_number_text(n));
  }
  total = static_cast<uint32_t>(n);
  return std::nullopt;
}

// The frame files of frames 0 to total - 1 in a frames folder, by the names the frame writer
// gives them (the names FFmpeg's frame pattern reads); the error text when it cannot be read.
std::expected<uint32_t, std::string> count_frame_files(const fs::path& folder, uint32_t total) {
  constexpr std::string_view head = "frame_";
  constexpr std::string_view tail = ".png";
  uint32_t found = 0;
  std::error_code ec;
  // Both the constructor and `increment` report through `ec` instead of throwing. An error ends
  // the loop, and the check after it then answers the error, so a partial count is never taken for
  // the real one.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The `<=` asks for at least one character between prefix and ending, so "frame_.png" is
    // passed over.
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail)) {
      continue;
    }
    const std::string_view digits(name.data() + head.size(),
                                  name.size() - head.size() - tail.size());
    uint32_t frame = 0;
    const auto [last, err] = std::from_chars(digits.data(), digits.data() + digits.size(), frame);
    // The number must fill the whole middle part and lie below `total`, and writing it back must
    // give the same name. That last test drops other spellings of a number, such as different zero
    // padding, so no frame counts twice. A count equal to `total` therefore means that each frame
    // from 0 to total - 1 is there.
    if (err != std::errc() || last != digits.data() + digits.size() || frame >= total ||
        frame_file_name(frame) != name) {
      continue;
    }
    // A separate error code is used so that one entry whose type cannot be read is just not
    // counted; writing to `ec` would end the loop as a failed directory read.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) ++found;
  }
  if (ec) return std::unexpected(ec.message());
  return found;
}

// The width and height in a PNG file's header; none when they cannot be read.
std::optional<std::pair<uint32_t, uint32_t>> png_frame_size(const fs::path& file) {
  // A PNG starts with 8 signature bytes, then the header chunk's 4-byte length and its name "IHDR"
  // at offset 12, followed by width at 16 and height at 20. The first 24 bytes are therefore
  // enough, and a shorter file answers none.
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || std::memcmp(h + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  // PNG stores numbers with the high byte first: 00 00 07 80 reads as 1920. The casts come before
  // the shifts because a plain byte is promoted to a signed int, where a shift by 24 could reach
  // the sign bit.
  const auto be32 = [&h](int at) {
    return static_cast<uint32_t>(h[at]) << 24 | static_cast<uint32_t>(h[at + 1]) << 16 |
           static_cast<uint32_t>(h[at + 2]) << 8 | static_cast<uint32_t>(h[at + 3]);
  };
  return std::pair{be32(16), be32(20)};
}

// The first frame of the folder whose size differs from the frames before it (a keyframed
// output size, or a source image replaced while the frames rendered), told as the answer's
// text; none when all frames have one size.
std::optional<std::string> frame_size_change(const fs::path& folder, uint32_t total,
                                             const AnimationExportConfig& config) {
  // Holds the size of the first readable frame, which the later ones are compared with. If frames
  // 0 to 9 are 1920x1080 and frame 10 is 1280x720, the text reads "changed from 1920x1080 to
  // 1280x720 at frame 10" and the search stops there.
  std::optional<std::pair<uint32_t, uint32_t>> first;
  for (uint32_t f = 0; f < total; ++f) {
    const auto size = png_frame_size(folder / frame_file_name(f));
    if (!size) continue;  // FFmpeg reports an unreadable frame itself
    if (!first) {
      first = size;
    } else if (*size != *first) {
      // Rendering the same animation again gives the same sizes: the text names what works.
      const char* remedy =
          config.format == project::AnimationFormat::gif
              ? "; a GIF takes frames of one size only: keep the output size the same over the "
                "animation, or encode MP4, MOV or WebM"
              : "; keep the output size the same over the animation";
      return "Export frame dimensions changed from " + std::to_string(first->first) + "x" +
             std::to_string(first->second) + " to " + std::to_string(size->first) + "x" +
             std::to_string(size->second) + " at frame " + std::to_string(f) + remedy;
    }
  }
  return std::nullopt;
}

// Encodes a finished frames folder (the export's frames-folder route and every retry). A
// folder that lacks a frame is not encoded: FFmpeg would stop at the gap and write a shorter
// video. The session and the folder are left as they are (a new export replaces them, the
// discard command removes them); like the other "io" answers, this one names no folder, as
// there is nothing left to retry.
std::expected<EncodeOutcome, AnimationExportError> encode_folder(
    const fs::path& folder, const AnimationExportConfig& config, const AnimationExportServices& s,
    uint32_t total, const state::AnimationExportHandles& handles) {
  // The count comes before any event or process, so an incomplete folder, such as one left by a
  // cancelled render, is refused without FFmpeg being started.
  auto found = count_frame_files(folder, total);
  if (!found) {
    return std::unexpected(plain_error("io", "Failed to read rendered frames directory " +
                                                 folder.string() + ": " + found.error()));
  }
  if (*found != total) {
    QV_WARN(kExportLogTarget, "frames incomplete; not encoding", {"found", *found},
            {"total_frames", total}, {"frames_dir", folder.string()});
    return std::unexpected(plain_error("io", "Export frames incomplete: " + std::to_string(*found) +
                                                 " of " + std::to_string(total) +
                                                 " frames rendered; export again"));
  }
  // A video encode given an output size scales every frame to it, whatever its own size (a
  // keyframed Resolution layer renders frames of several sizes). Without one, FFmpeg would
  // rescale the later frames to the first one's size; a GIF's palette graph ends at the first
  // change of size.
  const auto [out_w, out_h] = config.resolution;
  // Both sides must be set: a resolution with a zero in either place counts as no output size, and
  // the frames then have to agree in size.
  const bool scaled_video =
      config.format != project::AnimationFormat::gif && out_w != 0 && out_h != 0;
  // The size check opens the frame files one after another, so it is skipped where the encode
  // scales the frames anyway. Its "render" error is the only one of that kind from this function,
  // and the retry relies on that to recognise it.
  if (auto changed = scaled_video ? std::nullopt : frame_size_change(folder, total, config)) {
    QV_WARN(kExportLogTarget, "frames differ in size; not encoding", {"error", *changed},
            {"frames_dir", folder.string()});
    return std::unexpected(plain_error("render", std::move(*changed)));
  }
  send_direct(s, anim::encode_start_event(total));
  // The cancel flag and process slot come from the session's `begin`, the same state that
  // `cancel_animation_export` reaches for, so a cancel can stop this FFmpeg.
  auto process = anim::start_encoder_process(anim::FramesFolderInput{folder}, config, s.ffmpeg(),
                                             progress_sink(s), total, handles.cancel,
                                             handles.pid_slot, s.caps());
  // A process that could not be started is returned as an encode outcome, not as a refusal. The
  // callers therefore treat it like an encode that went wrong and keep the frames for a retry.
  if (!process) return std::move(process.error());
  return anim::run_ffmpeg_encode(std::move(*process));
}

// A raw frame write failed: FFmpeg closed its input or died, so its own ending decides.
bool ffmpeg_stopped_reading(std::string_view render_error) {
  // The test goes by the message text. The prefix must stay the same as the one the raw frame
  // writer puts on its errors, or an FFmpeg that stopped reading would be reported as a render
  // error.
  return render_error.starts_with("Failed to write raw frame to FFmpeg: ");
}

std::string exit_text(std::optional<int32_t> code) {
  return code ? std::to_string(*code) : std::string("none");
}

// Needs the run claimed by its caller, because it takes and replaces the shared session. An empty
// answer means success. Both routes share the checks, the temporary folder and the session, and
// part at `folder_route`.
std::optional<AnimationExportError> export_after_start(const AnimationProject& project,
                                                       const std::vector<renderer::StackItem>& items,
                                                       const AnimationExportConfig& config,
                                                       const AnimationExportServices& s) {
  uint32_t total = 0;
  // The checks stand before the old session is taken, so a request refused here leaves the frames
  // of an earlier export ready for a retry.
  if (auto refused = validate(project, items, config, total)) return refused;

  // A kept session that the new export replaces can no longer be retried or discarded.
  if (auto previous = s.state.take()) {
    (void)remove_tree(*previous);
    QV_WARN(kExportLogTarget, "previous export's frames removed; new export uses a fresh directory",
            {"prev_dir", *previous});
  }
  // The folder is made for the raw pipe too, which removes it again at its end. When it cannot be
  // made there is no session at all, as the previous one is already gone.
  auto folder = platform::make_private_temp_dir(std::string(kFramesDirPrefix) +
                                                folder_name_part(project.id));
  if (!folder) {
    return plain_error("io", "Failed to create temp directory " + std::string(kFramesDirPrefix) +
                                 project.id + ": " + folder.error());
  }
  const std::string frames_dir = folder->string();
  // From here on the session is visible to the other commands. The returned handles carry the
  // cancel flag and the process slot through both the render and the encode.
  const auto handles = s.state.begin(project.id, *folder, total);
  QV_INFO(kExportLogTarget, "export start", {"project_id", project.id}, {"total_frames", total},
          {"format", format_name(config.format)}, {"codec", codec_name(config.codec)},
          {"output", config.outputPath});

  anim::ProgressReporter reporter{progress_sink(s)};
  effects::AppHandle app(
      [send = s.send_event](std::string_view e, std::string_view payload) {
        if (send) (void)send(e, payload);
      },
      quorvane::assets::managed_decoded_image_lookup());
  app.set_canvas_color_space(s.images.color_space());
  const anim::AnimationRenderServices render_services{{&app, s.walk}, s.videos};
  const ExportFrameInputs inputs{project, items, render_services, s.images, *handles.cancel, reporter,
                                 1.0f};
  // A GIF takes the folder route whatever `keepFrames` says. The setting picks the route and not
  // what is left at the end: a successful export removes the folder in both cases, and the frames
  // stay only when the export ends otherwise.
  const bool folder_route = config.keepFrames || config.format == project::AnimationFormat::gif;

  if (folder_route) {
    auto rendered = export_frames_to_folder(inputs, *folder);
    if (!rendered) {
      // A cancel arrives as an error with a fixed marker text, so it must be told apart before the
      // general render error. Session and folder stay in both cases, but a retry on a partly
      // rendered folder is refused by the frame count.
      if (rendered.error() == anim::kRenderCancelledMarker) {
        QV_INFO(kExportLogTarget, "render cancelled");
        return export_outcome_cancelled(frames_dir, total);
      }
      QV_ERROR(kExportLogTarget, "frame render failed", {"error", rendered.error()});
      return plain_error("render", std::move(rendered.error()));
    }
    auto encoded = encode_folder(*folder, config, s, total, handles);
    if (!encoded) return std::move(encoded.error());
    EncodeOutcome& outcome = *encoded;
    // The session is not taken here, so `retry_encode_animation` finds the same frames again, for
    // instance with another codec.
    if (auto* f = std::get_if<EncodeFailure>(&outcome)) {
      QV_WARN(kExportLogTarget, "encode failed; preserving frames for retry",
              {"exit_code", exit_text(f->exit_code)});
      return export_outcome_encode(std::move(*f), frames_dir, total);
    }
    if (std::holds_alternative<EncodeCancelled>(outcome)) {
      QV_INFO(kExportLogTarget, "encode cancelled");
      return export_outcome_cancelled(frames_dir, total);
    }
    // The output path is opened for revealing only once FFmpeg has completed the file; the failed
    // and cancelled endings return above.
    shell::allow_export_reveal(config.outputPath);
    // Taking the session first means that no later retry can be offered a folder that is being
    // deleted. A folder that cannot be removed is only logged, because the video itself is
    // finished.
    if (auto dir = s.state.take()) {
      if (auto err = remove_tree(*dir)) {
        QV_WARN(kExportLogTarget, "failed to remove temp frames after successful export",
                {"error", *err}, {"path", *dir});
      }
    }
    send_direct(s, anim::export_completed_event(total));
    QV_INFO(kExportLogTarget, "export complete");
    return std::nullopt;
  }

  // Carries the settings in and the results out: the frame export below leaves the running
  // process, a failure to start it and the `failed` flag in this object, and the code after it
  // reads all three.
  anim::RawPipeEncoder encoder;
  encoder.config = config;
  encoder.ffmpeg = s.ffmpeg();
  encoder.caps = s.caps();
  encoder.cancel = handles.cancel;
  encoder.pid_slot = handles.pid_slot;
  encoder.total_frames = total;
  auto rendered = export_frames_raw_pipe(inputs, encoder);
  std::optional<EncodeFailure> spawn_failure = std::move(encoder.spawn_failure);
  std::optional<EncodeOutcome> outcome;
  if (encoder.encoder) {
    // The process is moved into this block so that its lifetime ends with it: either the encode
    // below takes it over, or it is dropped at the closing brace.
    auto process = std::move(*encoder.encoder);
    encoder.encoder.reset();
    if (rendered || (encoder.failed && ffmpeg_stopped_reading(rendered.error()))) {
      outcome = anim::run_ffmpeg_encode(std::move(process));
    }
    // Otherwise the render stopped while FFmpeg was healthy (a render error, a cancel, or a
    // frame whose size differs from the first, refused before it was written): closing its
    // input would let it finish a truncated video over the output path. Dropping the process
    // kills FFmpeg, waits for it and removes its temporary output; the answer needs no
    // outcome then.
  }
  // FFmpeg may stop reading before the last frame by its own command line (an output
  // duration, or the end of a shorter audio track): the write that follows fails, and FFmpeg
  // then completes the file it was asked for, as the frames-folder route would.
  const bool ffmpeg_ended_input = !rendered && encoder.failed &&
                                  ffmpeg_stopped_reading(rendered.error()) && outcome &&
                                  std::holds_alternative<EncodeCompleted>(*outcome);
  // Every ending of the raw pipe forgets the session and removes its folder.
  const bool success = (rendered || ffmpeg_ended_input) && outcome &&
                       std::holds_alternative<EncodeCompleted>(*outcome);
  // This must follow the wait for FFmpeg above, since only a completed outcome counts as success;
  // rendering the last frame alone does not.
  if (success) shell::allow_export_reveal(config.outputPath);
  if (auto dir = s.state.take()) {
    if (auto err = remove_tree(*dir); err && success) {
      QV_WARN(kExportLogTarget, "failed to remove temp directory after raw-pipe export",
              {"error", *err}, {"path", *dir});
    }
  }
  // Turns FFmpeg's ending into the command's answer, with none for a completed file. The frames
  // folder is left out because it has just been removed, so there is nothing a retry could use.
  auto from_outcome = [&](EncodeOutcome& o) -> std::optional<AnimationExportError> {
    if (auto* f = std::get_if<EncodeFailure>(&o)) {
      QV_WARN(kExportLogTarget, "raw-pipe encode failed", {"exit_code", exit_text(f->exit_code)});
      return export_outcome_encode(std::move(*f), std::nullopt, total);
    }
    if (std::holds_alternative<EncodeCancelled>(o)) {
      QV_INFO(kExportLogTarget, "raw-pipe encode cancelled");
      return export_outcome_cancelled(std::nullopt, total);
    }
    return std::nullopt;
  };
  if (rendered || ffmpeg_ended_input) {
    // The render reported success but no encoder was ever created, so there is no ending to read.
    // It is answered as an encode failure without an exit code instead of as a finished export.
    if (!outcome) {
      outcome = EncodeFailure{"<raw-pipe encoder not started>", {}, {},
                              "No frames were written to FFmpeg", std::nullopt};
    }
    if (auto e = from_outcome(*outcome)) return e;
    send_direct(s, anim::export_completed_event(total));
    QV_INFO(kExportLogTarget, "raw-pipe export complete");
    return std::nullopt;
  }
  // The cancel is tested before `failed`, so a render stopped by the user is not reported as an
  // encoder failure.
  if (rendered.error() == anim::kRenderCancelledMarker) {
    QV_INFO(kExportLogTarget, "raw-pipe render cancelled");
    return export_outcome_cancelled(std::nullopt, total);
  }
  // FFmpeg's own ending explains more than the write error it caused, so it goes first, and then a
  // failure to start. A completed outcome cannot reach this point, as it was answered above. With
  // neither at hand, the render's error text below is the answer.
  if (encoder.failed) {
    if (outcome) {
      if (auto e = from_outcome(*outcome)) return e;
    } else if (spawn_failure) {
      return export_outcome_encode(std::move(*spawn_failure), std::nullopt, total);
    }
  }
  QV_ERROR(kExportLogTarget, "raw-pipe frame render failed", {"error", rendered.error()});
  return plain_error("render", std::move(rendered.error()));
}

}  // namespace

// The claim comes before everything else, even the checks. A second call is turned away before the
// guard is made, so it cannot disturb the claim of the export that is running.
std::optional<AnimationExportError> run_animation_export(
    const AnimationProject& project, const std::vector<renderer::StackItem>& items,
    const AnimationExportConfig& config, const AnimationExportServices& services) {
  if (!services.state.try_start_run()) return plain_error("io", std::string(kExportRunningMessage));
  state::ExportRunGuard run(services.state);
  return export_after_start(project, items, config, services);
}

// Encodes the kept frames again with new settings and renders nothing. No project is passed in, so
// the project id, the folder and the frame total all come from the session.
std::optional<AnimationExportError> retry_encode_animation(const AnimationExportConfig& config,
                                                           const AnimationExportServices& s) {
  if (!s.state.try_start_run()) return plain_error("io", std::string(kExportRunningMessage));
  state::ExportRunGuard run(s.state);
  // A snapshot leaves the session in place, so a retry that fails can be followed by another one.
  auto kept = s.state.snapshot();
  if (!kept) return plain_error("io", "No rendered frames available for retry");
  struct stat st {};
  // When the folder cannot be found, for example after the temporary files were cleaned up, the
  // session is dropped as well. The next retry then answers that there are no rendered frames.
  if (::stat(kept->frames_dir.c_str(), &st) != 0) {
    (void)s.state.take();
    return plain_error("io", "Rendered frames directory no longer exists: " + kept->frames_dir.string());
  }
  // Beginning again with the kept values gives this run its handles, so a cancel reaches the
  // retry's FFmpeg and not the earlier one.
  const auto handles = s.state.begin(kept->project_id, kept->frames_dir, kept->total_frames);
  const uint32_t total = kept->total_frames;
  const std::string frames_dir = kept->frames_dir.string();
  QV_INFO(kExportLogTarget, "encode retry start", {"frames_dir", frames_dir}, {"total_frames", total},
          {"format", format_name(config.format)}, {"codec", codec_name(config.codec)});
  auto encoded = encode_folder(kept->frames_dir, config, s, total, handles);
  if (!encoded) {
    AnimationExportError refused = std::move(encoded.error());
    // Frames of several sizes refused as a GIF still encode as a video of the same output
    // size: they stay offered for another retry.
    const auto [out_w, out_h] = config.resolution;
    // The "render" kind can only mean frames of different sizes here. Naming the folder offers
    // another try: a GIF at 1280x720 is refused, while an MP4 at 1280x720 scales each frame and
    // passes. Without an output size a video would fail the same check, so then nothing is
    // offered.
    if (refused.kind == "render" && config.format == project::AnimationFormat::gif && out_w != 0 &&
        out_h != 0) {
      refused.frames_dir = frames_dir;
      refused.total_frames = total;
    }
    return refused;
  }
  EncodeOutcome& outcome = *encoded;
  if (auto* f = std::get_if<EncodeFailure>(&outcome)) {
    QV_WARN(kExportLogTarget, "encode retry failed", {"exit_code", exit_text(f->exit_code)});
    return export_outcome_encode(std::move(*f), frames_dir, total);
  }
  if (std::holds_alternative<EncodeCancelled>(outcome)) {
    QV_INFO(kExportLogTarget, "encode retry cancelled");
    return export_outcome_cancelled(frames_dir, total);
  }
  shell::allow_export_reveal(config.outputPath);
  // As after a first export, the session goes before the folder, and a failed removal does not
  // turn the finished retry into an error.
  if (auto dir = s.state.take()) {
    if (auto err = remove_tree(*dir)) {
      QV_WARN(kExportLogTarget, "failed to remove temp frames after retry", {"error", *err},
              {"path", *dir});
    }
  }
  send_direct(s, anim::export_completed_event(total));
  QV_INFO(kExportLogTarget, "encode retry complete");
  return std::nullopt;
}

// Does not claim the run, since the run it wants to stop is holding it. It only asks for the stop
// and returns; the export or retry gives its own "cancelled" answer when it ends.
void cancel_animation_export(state::AnimationExportState& state) {
  auto slot = state.raise_cancel();
  if (!slot) {
    QV_DEBUG(kExportLogTarget, "cancel called with no active export");
    return;
  }
  // The flag is already raised when the process is killed, so the request is on record before
  // FFmpeg dies. Without a child process there is nothing to kill, and the flag alone has to stop
  // the frame render, which was given it with its inputs.
  if (auto pid = (*slot)->kill_child()) {
    QV_INFO(kExportLogTarget, "sent kill signal to ffmpeg", {"pid", static_cast<int64_t>(*pid)});
  } else {
    QV_INFO(kExportLogTarget, "cancel during render phase (no ffmpeg child to kill)");
  }
}

std::expected<void, std::string> discard_animation_export_artifacts(
    state::AnimationExportState& state) {
  // A running export or retry still writes or encodes its frames: removing them would end
  // its video at the first missing frame (reported as a success) or fail its render.
  if (!state.try_start_run()) {
    return std::unexpected("Failed to discard frames: " + std::string(kExportRunningMessage));
  }
  state::ExportRunGuard run(state);
  // Having no session, or a session whose folder is already gone, is a success: the goal is that
  // no frames remain. Discarding twice in a row therefore does no harm.
  auto dir = state.take();
  if (!dir) return {};
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0) return {};
  if (auto err = remove_tree(*dir)) {
    QV_ERROR(kExportLogTarget, "failed to discard animation frames", {"error", *err}, {"path", *dir});
    return std::unexpected("Failed to discard frames: " + *err);
  }
  QV_INFO(kExportLogTarget, "discarded animation frames", {"path", *dir});
  return {};
}

// Reads a snapshot, so asking changes nothing and is possible during an export. The text "null" is
// valid JSON and tells the page that there is no session.
std::string animation_export_session_json(const state::AnimationExportState& state) {
  auto s = state.snapshot();
  if (!s) return "null";
  nlohmann::ordered_json j;
  j["frames_dir"] = s->frames_dir.string();
  j["total_frames"] = s->total_frames;
  j["project_id"] = s->project_id;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A group does not count itself, only its enabled children, and a disabled group hides everything
// inside it. A group with two enabled children and a disabled one, next to one enabled layer,
// gives 3; with the group switched off it gives 1.
uint64_t count_enabled_stack_items(const std::vector<renderer::StackItem>& items) {
  uint64_t count = 0;
  for (const auto& item : items) {
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if (!d.enabled) return;
          // The branch is chosen at compile time for each item type. A further type that holds
          // children would need its own branch here, or it would count as a single item.
          if constexpr (std::is_same_v<T, renderer::GroupDescriptor>) {
            count += count_enabled_stack_items(d.children);
          } else {
            count += 1;
          }
        },
        item.value);
  }
  return count;
}

// The estimate grows with items times frames: 3 enabled items over 300 frames give 3 * 300 * 0.1 +
// 5 = 95. An empty stack still gives 5.
double estimate_animation_render_time(const AnimationProject& project,
                                      const std::vector<renderer::StackItem>& items) {
  const double n = static_cast<double>(count_enabled_stack_items(items));
  const double product = anim::ceil_frame_count(project.duration * project.frameRate);
  double frames = 0;
  // The project is not validated on this path. A zero, negative or NaN count fails the comparison
  // and leaves 0 frames, and a huge or infinite one is held at the 32-bit limit that the export
  // itself accepts.
  if (product > 0) frames = product > 4294967295.0 ? 4294967295.0 : product;
  return n * frames * 0.1 + 5.0;
}

// --- registration ------------------------------------------------------------------------

namespace {

// Here an empty optional is the good case: it becomes a null answer, while an error becomes the
// command's failure with the JSON record as its text.
shell::CommandResult export_answer(std::optional<AnimationExportError> error) {
  if (error) return std::unexpected(export_error_json(*error));
  return shell::Answer::null();
}

// The settings go through the project's own reader instead of the general argument conversion.
// What that reader objects to is reported as an error of the "config" argument.
std::expected<AnimationExportConfig, std::string> config_arg(shell::CommandCall& call) {
  auto v = call.value("config");
  if (!v) return std::unexpected(std::move(v.error()));
  auto config = project::read_animation_export_config(*v);
  if (!config) return std::unexpected(call.args_error("config", config.error()));
  return config;
}

// The text is handed on as JSON, so callers must pass a complete JSON value; plain text has to be
// dumped as a JSON string first.
shell::CommandResult json_text(std::string text) {
  return shell::Answer::from_json_text(std::move(text));
}

}  // namespace

void register_animation_export_commands(shell::Dispatcher& dispatcher,
                                        AnimationExportServices services) {
  // The defaults must be filled in before the services move into the shared object. The handlers
  // each hold a share of it, so it lives as long as one of them is registered.
  complete_export_services(services);
  auto s = std::make_shared<AnimationExportServices>(std::move(services));
  (void)dispatcher.register_command("export_animation", [s](shell::CommandCall& call) {
    // The arguments are read before the run is claimed, and the first bad one ends the call, so a
    // malformed request cannot touch a kept session.
    auto project = call.arg<AnimationProject>("project");
    if (!project) return shell::CommandResult(std::unexpected(std::move(project.error())));
    auto items = call.arg<std::vector<renderer::StackItem>>("items");
    if (!items) return shell::CommandResult(std::unexpected(std::move(items.error())));
    auto config = config_arg(call);
    if (!config) return shell::CommandResult(std::unexpected(std::move(config.error())));
    return export_answer(run_animation_export(*project, *items, *config, *s));
  });
  (void)dispatcher.register_command("retry_encode_animation", [s](shell::CommandCall& call) {
    auto config = config_arg(call);
    if (!config) return shell::CommandResult(std::unexpected(std::move(config.error())));
    return export_answer(retry_encode_animation(*config, *s));
  });
  (void)dispatcher.register_command("cancel_animation_export", [s](shell::CommandCall&) {
    // The answer is null whether or not an export was running, so a cancel that comes too late is
    // not an error.
    cancel_animation_export(s->state);
    return shell::CommandResult(shell::Answer::null());
  });
  (void)dispatcher.register_command("discard_animation_export_artifacts", [s](shell::CommandCall&) {
    auto done = discard_animation_export_artifacts(s->state);
    if (!done) return shell::CommandResult(std::unexpected(std::move(done.error())));
    return shell::CommandResult(shell::Answer::null());
  });
  (void)dispatcher.register_command("get_animation_export_session", [s](shell::CommandCall&) {
    return json_text(animation_export_session_json(s->state));
  });
  (void)dispatcher.register_command("estimate_animation_render_time", [](shell::CommandCall& call) {
    auto project = call.arg<AnimationProject>("project");
    if (!project) return shell::CommandResult(std::unexpected(std::move(project.error())));
    auto items = call.arg<std::vector<renderer::StackItem>>("items");
    if (!items) return shell::CommandResult(std::unexpected(std::move(items.error())));
    const double estimate = estimate_animation_render_time(*project, *items);
    // JSON has no way to write NaN or infinity, so an estimate that is not finite is answered as
    // null.
    return json_text(std::isfinite(estimate) ? nlohmann::json(estimate).dump() : "null");
  });
  (void)dispatcher.register_spawning("get_supported_export_formats", [s] {
    return json_text(nlohmann::json(anim::supported_export_formats(s->caps())).dump());
  });
  (void)dispatcher.register_command("get_supported_codecs", [s](shell::CommandCall& call) {
    auto format = call.text("format");
    if (!format) return shell::CommandResult(std::unexpected(std::move(format.error())));
    auto codecs = anim::supported_codecs(s->caps(), *format);
    if (!codecs) return shell::CommandResult(std::unexpected(std::move(codecs.error())));
    return json_text(nlohmann::json(*codecs).dump());
  });
  (void)dispatcher.register_command("verify_ffmpeg_available", [s](shell::CommandCall&) {
    auto version = anim::verify_ffmpeg_available(s->ffmpeg());
    if (!version) return shell::CommandResult(std::unexpected(std::move(version.error())));
    // The version text comes from another program, so bytes that are not UTF-8 are replaced
    // instead of making the dump throw.
    return json_text(nlohmann::json(*version).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));
  });
}

}  // namespace quorvane::commands::animation
