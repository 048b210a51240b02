/*
 * Lays out a text layer through the text renderer and answers the size of its content as JSON. The
 * command handler reads its three arguments first, then moves them into a blocking pool task, so
 * the layout itself runs off the handler. The answer has three outcomes that callers must tell
 * apart: a size, a successful null, and an error text.
 */
#include "commands/text_bounds/text_bounds.h"

#include "effects/text/text_layout.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::text_bounds {
namespace {

json::Value bounds(float width, float height) {
  json::Value v = json::Value::object();
  v["width"] = width;
  v["height"] = height;
  return v;
}

}  // namespace

std::expected<json::Value, std::string> measure_text_alignment_bounds(
    uint32_t width, uint32_t height, const effects::TextParameters& parameters) {
  // The sides are unsigned, so the lower test only catches 0. The upper edge is inclusive: 16384
  // passes, 16385 is refused.
  if (width < 1 || width > kMaxTextCanvasEdge || height < 1 || height > kMaxTextCanvasEdge) {
    return std::unexpected(std::string("Invalid canvas dimensions for text alignment"));
  }
  const effects::TextRenderResult r = effects::render_text_effect(width, height, parameters, 1.0f);
  using Kind = effects::TextRenderResult::Kind;
  if (r.kind == Kind::placed && r.layout) {
    // The result's own measurement wins; the one inside the layout is used only when the result
    // carries none.
    const auto& m = r.measurement ? *r.measurement : r.layout->measurement;
    return bounds(m.content_width, m.content_height);
  }
  if (r.kind == Kind::measurement_only && r.measurement) {
    return bounds(r.measurement->content_width, r.measurement->content_height);
  }
  // Null is a success here, so the caller sees an answer and not an error.
  return json::Value();  // null
}

void register_text_bounds_command(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_deferred(
      "measure_text_alignment_bounds", [](shell::CommandCall& call, shell::Resolver resolver) {
        auto width = call.arg<uint32_t>("width");
        // Each early return answers through the resolver first, since a deferred command gets its
        // reply from nowhere else.
        if (!width) return (void)resolver.resolve(std::unexpected(std::move(width.error())));
        auto height = call.arg<uint32_t>("height");
        if (!height) return (void)resolver.resolve(std::unexpected(std::move(height.error())));
        auto parameters = call.arg<effects::TextParameters>("parameters");
        if (!parameters) {
          return (void)resolver.resolve(std::unexpected(std::move(parameters.error())));
        }
        shell::answer_from_blocking_pool(
            std::move(resolver), "Text alignment measurement failed: ",
            [w = *width, h = *height, p = std::move(*parameters)]() -> shell::CommandResult {
              auto measured = measure_text_alignment_bounds(w, h, p);
              if (!measured) return std::unexpected(std::move(measured.error()));
              return shell::Answer::from_value(*measured);
            });
      });
}

}  // namespace quorvane::commands::text_bounds
