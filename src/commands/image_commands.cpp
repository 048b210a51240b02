/*
 * Connects four image commands to the image code: each handler turns the call's arguments into a
 * typed struct and hands that struct to an image function. The arguments are read one after
 * another, and the first that fails ends the command with its error before the image code runs.
 * The two load commands also get the shared image state, while export and size estimate are given
 * their arguments alone.
 */
#include "commands/image_commands.h"

#include "image/image_commands.h"
#include "shell/reveal_scope.h"

namespace quorvane::commands {
namespace {

using shell::CommandCall;

// Takes the raw member and leaves its meaning to the image code's parser, which also gets the
// command's name. Export and estimate both go through here, so they accept the same formats.
std::expected<image::ExportFormat, std::string> format_arg(CommandCall& call) {
  auto member = call.member("format");
  if (!member) return std::unexpected(std::move(member.error()));
  return image::parse_export_format(call.name(), *member);
}

std::expected<image::LoadImageArgs, std::string> load_args(CommandCall& call) {
  auto path = call.text("path");
  if (!path) return std::unexpected(std::move(path.error()));
  return image::LoadImageArgs{std::move(*path)};
}

// The order of the reads decides which error is reported: when both `width` and `path` are bad,
// the caller hears of `width`.
std::expected<image::ExportImageArgs, std::string> export_args(CommandCall& call) {
  image::ExportImageArgs a;
  auto data = call.arg<std::vector<uint8_t>>("imageData");
  if (!data) return std::unexpected(std::move(data.error()));
  a.imageData = std::move(*data);
  auto width = call.arg<uint32_t>("width");
  if (!width) return std::unexpected(std::move(width.error()));
  auto height = call.arg<uint32_t>("height");
  if (!height) return std::unexpected(std::move(height.error()));
  auto format = format_arg(call);
  if (!format) return std::unexpected(std::move(format.error()));
  auto quality = call.optional_arg<uint8_t>("quality");
  // Only a failed read ends here. Whatever a good read holds is passed on as `*quality`, with no
  // default filled in.
  if (!quality) return std::unexpected(std::move(quality.error()));
  auto color_space = call.arg<image::ColorSpace>("colorSpace");
  if (!color_space) return std::unexpected(std::move(color_space.error()));
  auto path = call.text("path");
  if (!path) return std::unexpected(std::move(path.error()));
  a.width = *width;
  a.height = *height;
  a.format = *format;
  a.quality = *quality;
  a.colorSpace = *color_space;
  a.path = std::move(*path);
  return a;
}

std::expected<image::EstimateExportSizeArgs, std::string> estimate_args(CommandCall& call) {
  auto width = call.arg<uint32_t>("width");
  if (!width) return std::unexpected(std::move(width.error()));
  auto height = call.arg<uint32_t>("height");
  if (!height) return std::unexpected(std::move(height.error()));
  auto format = format_arg(call);
  if (!format) return std::unexpected(std::move(format.error()));
  auto quality = call.optional_arg<uint8_t>("quality");
  if (!quality) return std::unexpected(std::move(quality.error()));
  // The values are matched to the struct's members by position. Width and height have the same
  // type, so swapping them would still compile.
  return image::EstimateExportSizeArgs{*width, *height, *format, *quality};
}

}  // namespace

// The load handlers capture `images` by reference, so it must live as long as the dispatcher can
// call them.
void register_image_commands(shell::Dispatcher& dispatcher, image::ImageStateManager& images) {
  (void)dispatcher.register_bytes(
      "load_image", [&images](CommandCall& call) -> std::expected<shell::Bytes, std::string> {
        auto args = load_args(call);
        if (!args) return std::unexpected(std::move(args.error()));
        return image::load_image(images, *args);
      });
  (void)dispatcher.register_json(
      "load_and_store_image",
      [&images](CommandCall& call) -> std::expected<json::Value, std::string> {
        auto args = load_args(call);
        if (!args) return std::unexpected(std::move(args.error()));
        return image::load_and_store_image(images, *args);
      });
  (void)dispatcher.register_json(
      "export_image", [](CommandCall& call) -> std::expected<json::Value, std::string> {
        auto args = export_args(call);
        if (!args) return std::unexpected(std::move(args.error()));
        // The result is kept so that the path is allowed for revealing only after a successful
        // export; a failed one returns its error and allows nothing.
        auto written = image::export_image(*args);
        // The front end may then show the new file in its folder.
        if (written) shell::allow_export_reveal(args->path);
        return written;
      });
  (void)dispatcher.register_json(
      "estimate_export_size", [](CommandCall& call) -> std::expected<json::Value, std::string> {
        auto args = estimate_args(call);
        if (!args) return std::unexpected(std::move(args.error()));
        return image::estimate_export_size(*args);
      });
}

}  // namespace quorvane::commands
