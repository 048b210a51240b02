/*
 * Carries video requests from the dispatcher to the shared video source store, the ffprobe sidecar
 * and the image state. Handlers read their arguments first and answer with the first one that
 * fails, before they touch the store. An import opens a source and answers its id and metadata,
 * and later calls name the source by that id. Prefetching is the one path that goes on after its
 * handler has returned: the ticket and the resolver move into a wait object, which re-arms a timer
 * until the stream can be promoted or an error ends the wait.
 */
#include "commands/video/video_commands.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

#include "base/unicode_text.h"
#include "video/probe.h"
#include "video/video_source/fetch.h"
#include "video/video_source/open_video_source.h"
#include "video/video_source/prefetch.h"

namespace quorvane::commands::video {
namespace {

namespace vs = quorvane::video::video_source;
using shell::Answer;
using shell::CommandCall;
using shell::CommandResult;
using Clock = std::chrono::steady_clock;

// This is also roughly the longest a stream that has just become warm waits before it is promoted.
constexpr auto kWarmupPoll = std::chrono::milliseconds(4);

// The id follows the store's prefix directly, so an unknown source reads the same from each
// command that reports it here.
std::string not_loaded(std::string_view id) { return std::string(vs::kVideoSourceNotLoaded) + std::string(id); }

// `scale`, 1.0 when absent or null.
std::expected<float, std::string> scale_arg(CommandCall& call) {
  // The outer layer of the result is a read error and the inner one an absent value, so a
  // malformed scale is refused and not replaced by 1.0.
  auto scale = call.optional_arg<float>("scale");
  if (!scale) return std::unexpected(std::move(scale.error()));
  return scale->value_or(1.0f);
}

// Shared by both import commands, so that they answer the same JSON shape.
CommandResult import_reply(const vs::OpenedVideoSource& opened) {
  auto text = quorvane::video::serialize_video_import_result({opened.id, opened.meta});
  if (!text) return std::unexpected(std::move(text.error()));
  return Answer::from_json_text(std::move(*text));
}

// The warm-up wait of one pending schedule: checks now, then every 4 ms on the runtime's
// timer, and promotes the stream once it is warm.
struct WarmupWait : std::enable_shared_from_this<WarmupWait> {
  // The deadline is fixed when the wait is built, so all polls share one budget. The seconds are
  // kept beside it because the warm-up check takes both.
  WarmupWait(asio::thread_pool& runtime, vs::VideoPrefetchTicket t, shell::Resolver r,
             std::chrono::seconds deadline_secs)
      : timer(runtime), ticket(std::move(t)), resolver(std::move(r)),
        deadline(Clock::now() + deadline_secs), secs(deadline_secs) {}

  // Each pass either resolves and returns or arms the timer once, so the resolver is used a single
  // time and two waits never overlap.
  void check() {
    auto warm = vs::check_prefetch_warmup(ticket, Clock::now(), deadline, secs);
    if (!warm) return (void)resolver.resolve(std::unexpected(std::move(warm.error())));
    if (*warm) {
      // The ticket's own activation is passed, not the video and consumer ids, which ties the
      // promotion to the schedule this wait began with.
      auto promoted = vs::promote_pending_prefetch(*ticket.activation);
      if (!promoted) return (void)resolver.resolve(std::unexpected(std::move(promoted.error())));
      return (void)resolver.resolve(Answer::null());
    }
    timer.expires_after(kWarmupPoll);
    // The shared pointer in the handler keeps this object, and the timer inside it, alive between
    // polls. With a plain `this` the object would be gone once the command handler had returned.
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      // An error means the wait was cut short; the caller gets its message and polling ends.
      if (ec) return (void)self->resolver.resolve(std::unexpected(ec.message()));
      self->check();
    });
  }

  asio::steady_timer timer;
  vs::VideoPrefetchTicket ticket;
  shell::Resolver resolver;
  Clock::time_point deadline;
  std::chrono::seconds secs;
};

}  // namespace

// Writes both sizes lowest byte first by shifting, so the order does not depend on the host. For
// 1920 x 1080 the header is 80 07 00 00, 38 04 00 00, 01 in hexadecimal, and with 8,294,400 pixel
// bytes the reply is 8,294,409 bytes long.
std::vector<uint8_t> decoded_video_frame_reply(uint32_t width, uint32_t height,
                                               const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> reply;
  reply.reserve(9 + pixels.size());
  for (uint32_t v : {width, height}) {
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  reply.push_back(1);
  reply.insert(reply.end(), pixels.begin(), pixels.end());
  return reply;
}

void register_video_commands(shell::Dispatcher& dispatcher, const VideoCommandServices& s) {
  // The handlers copy this pointer, not the services, and run after this function has returned, so
  // the struct has to stay at its address.
  const VideoCommandServices* services = &s;
  (void)dispatcher.register_command("probe_video_metadata", [services](CommandCall& call) -> CommandResult {
    auto path = call.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    // Resolved on each call, so a missing ffprobe fails this command and not the registration.
    auto ffprobe = quorvane::video::resolve_sidecar_path(services->sidecars,
                                                         quorvane::video::kFfprobeFileName);
    if (!ffprobe) return std::unexpected(std::string("bundled ffprobe not found"));
    auto meta = quorvane::video::parse_ffprobe_output(*ffprobe, *path);
    if (!meta) return std::unexpected(std::move(meta.error()));
    std::string text;
    quorvane::video::serialize_video_probe_info(*meta, text);
    return Answer::from_json_text(std::move(text));
  });
  (void)dispatcher.register_command("import_video_layer", [services](CommandCall& call) -> CommandResult {
    auto path = call.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    // Unlike `import_video_source`, this leaves the canvas as it is.
    auto opened = vs::open_video_source(services->store, services->sidecars, *path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return import_reply(*opened);
  });
  (void)dispatcher.register_command("import_video_source", [services](CommandCall& call) -> CommandResult {
    auto path = call.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto opened = vs::open_video_source(services->store, services->sidecars, *path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The canvas takes its size from the opened source, so opening comes first; a file that cannot
    // be opened leaves the current canvas in place.
    auto canvas = services->images.set_blank_canvas(opened->meta.display_width,
                                                    opened->meta.display_height,
                                                    image::ColorSpace::DisplayP3, std::nullopt);
    if (!canvas) return std::unexpected(std::move(canvas.error()));
    return import_reply(*opened);
  });
  (void)dispatcher.register_bytes(
      "decode_video_frame", [services](CommandCall& call) -> std::expected<shell::Bytes, std::string> {
        auto id = call.text("videoId");
        if (!id) return std::unexpected(std::move(id.error()));
        auto frame = call.u64("frame");
        if (!frame) return std::unexpected(std::move(frame.error()));
        auto scale = scale_arg(call);
        if (!scale) return std::unexpected(std::move(scale.error()));
        // Looked up before the fetch, so an unknown id gets the not-loaded text and not whatever
        // error the fetch would give.
        if (!vs::lookup_video_source(services->store, *id)) return std::unexpected(not_loaded(*id));
        auto fetched = vs::fetch_video_frame_up_to_end(services->store, *id, *frame, *scale);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        return decoded_video_frame_reply(fetched->width, fetched->height, *fetched->frame);
      });
  (void)dispatcher.register_deferred(
      "start_video_prefetch", [services, &dispatcher](CommandCall& call, shell::Resolver resolver) {
        // Holds the local resolver by reference, which works because it is called only before the
        // resolver moves into the wait below.
        auto fail = [&resolver](std::string e) { resolver.resolve(std::unexpected(std::move(e))); };
        auto id = call.text("videoId");
        if (!id) return fail(std::move(id.error()));
        auto consumer = call.text("consumerId");
        if (!consumer) return fail(std::move(consumer.error()));
        auto frames = call.arg<std::vector<uint64_t>>("sourceFrames");
        if (!frames) return fail(std::move(frames.error()));
        auto loop = call.boolean("loopPlayback");
        if (!loop) return fail(std::move(loop.error()));
        auto adaptive = call.boolean("adaptive");
        if (!adaptive) return fail(std::move(adaptive.error()));
        auto scale = scale_arg(call);
        if (!scale) return fail(std::move(scale.error()));
        auto ticket = vs::schedule_video_prefetch(services->store, *id, *consumer,
                                                  std::move(*frames), *loop, *scale, *adaptive,
                                                  true);
        if (!ticket) return fail(std::move(ticket.error()));
        // Success without a ticket means there is no warm-up to wait for, so the call is answered
        // at once.
        if (!*ticket) return (void)resolver.resolve(Answer::null());
        // The first check runs right here, so a stream that is already warm is answered without a
        // timer. Otherwise the timer's handler holds the object once this temporary pointer is
        // gone.
        std::make_shared<WarmupWait>(dispatcher.runtime(), std::move(**ticket), std::move(resolver),
                                     services->warmup_deadline)
            ->check();
      });
  (void)dispatcher.register_command("stop_video_prefetch", [services](CommandCall& call) -> CommandResult {
    auto id = call.text("videoId");
    if (!id) return std::unexpected(std::move(id.error()));
    auto consumer = call.text("consumerId");
    if (!consumer) return std::unexpected(std::move(consumer.error()));
    vs::stop_video_prefetch(services->store, *id, *consumer);
    return Answer::null();
  });
  (void)dispatcher.register_command("get_video_working_path", [services](CommandCall& call) -> CommandResult {
    auto id = call.text("videoId");
    if (!id) return std::unexpected(std::move(id.error()));
    auto path = vs::video_working_path(services->store, *id);
    // A path that is not valid UTF-8 cannot go into a JSON string, so it is answered like an
    // unknown source.
    if (!path || !base::is_valid_utf8(*path)) return std::unexpected(not_loaded(*id));
    return Answer::from_value(json::Value(*path));
  });
  (void)dispatcher.register_command("clear_video_sources", [services](CommandCall&) -> CommandResult {
    vs::clear_video_source_store(services->store);
    return Answer::null();
  });
}

}  // namespace quorvane::commands::video
