/*
 * Registers three deferred commands that turn call arguments into preview answers. Handlers that
 * take arguments read them first and resolve with the first error, so a malformed call never
 * reaches the blocking pool. The remaining work runs in a pool job, which answers through the
 * resolver moved into it. One immutable context is shared by the handlers and their jobs.
 */
#include "commands/preview/preview_commands.h"

#include "shell/blocking_pool.h"

namespace quorvane::commands::preview {
namespace {

shell::CommandResult value_answer(std::expected<json::Value, std::string> v) {
  if (!v) return std::unexpected(std::move(v.error()));
  return shell::Answer::from_value(*v);
}

// An optional flag: absent or null is false.
std::expected<bool, std::string> flag(shell::CommandCall& call, std::string_view key) {
  auto v = call.optional_arg<bool>(key);
  if (!v) return std::unexpected(std::move(v.error()));
  // Two layers are unwrapped here: the outer one fails when the argument cannot be read as a flag,
  // the inner one is empty when there is no value.
  return v->value_or(false);
}

}  // namespace

void register_preview_commands(shell::Dispatcher& dispatcher, PreviewContext ctx) {
  // Each job copies this pointer, so the context stays alive for a render that is still running
  // after its handler has returned.
  auto shared = std::make_shared<const PreviewContext>(std::move(ctx));
  (void)dispatcher.register_deferred(
      "generate_preset_preview", [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto id = call.text("presetId");
        if (!id) return (void)resolver.resolve(std::unexpected(std::move(id.error())));
        auto force = flag(call, "force");
        if (!force) return (void)resolver.resolve(std::unexpected(std::move(force.error())));
        auto thumbnail = flag(call, "thumbnail");
        if (!thumbnail) return (void)resolver.resolve(std::unexpected(std::move(thumbnail.error())));
        // The job takes its own id and flags and does not capture `call`, which is only a
        // reference inside the handler.
        shell::answer_from_blocking_pool(
            std::move(resolver), "preset preview task panicked: ",
            [shared, id = std::move(*id), force = *force,
             thumbnail = *thumbnail]() -> shell::CommandResult {
              auto url = render_preset_preview(*shared, id, force, thumbnail);
              if (!url) return std::unexpected(std::move(url.error()));
              return shell::Answer::from_value(json::Value(std::move(*url)));
            });
      });
  (void)dispatcher.register_deferred(
      "get_preview_catalog", [shared](shell::CommandCall&, shell::Resolver resolver) {
        shell::answer_from_blocking_pool(std::move(resolver), "", [shared] {
          return value_answer(preview_catalog(*shared));
        });
      });
  (void)dispatcher.register_deferred(
      "generate_catalog_preview", [shared](shell::CommandCall& call, shell::Resolver resolver) {
        auto kind = call.text("kind");
        if (!kind) return (void)resolver.resolve(std::unexpected(std::move(kind.error())));
        auto id = call.text("id");
        if (!id) return (void)resolver.resolve(std::unexpected(std::move(id.error())));
        shell::answer_from_blocking_pool(
            std::move(resolver), "",
            [shared, kind = std::move(*kind), id = std::move(*id)] {
              return value_answer(catalog_preview(*shared, kind, id));
            });
      });
}

}  // namespace quorvane::commands::preview
