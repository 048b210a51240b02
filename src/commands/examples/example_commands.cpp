#include "commands/examples/example_commands.h"

#include <stdexcept>
#include <utility>

#include "commands/examples/example_catalog.h"
#include "logging/log.h"
#include "project/extracted_files.h"
#include "project/project_archive.h"
#include "project/project_document.h"

namespace quorvane::commands::examples {

namespace qp = quorvane::project;

std::string get_example_projects(std::span<const qp::BuiltinExampleProject> catalog) {
  std::string text;
  json::TextOutput out(text);
  out.begin_array();
  for (const auto& example : catalog) {
    if (auto summary = qp::read_example_manifest_info(example)) {
      quorvane::assets::serialize_example_project_entry(*summary, out);
    }
  }
  out.end_array();
  return text;
}

std::expected<std::string, std::string> load_example_project(
    ExampleStates& states, std::string_view id,
    std::span<const qp::BuiltinExampleProject> catalog) {
  const qp::BuiltinExampleProject* example = nullptr;
  for (const auto& row : catalog) {
    if (row.id == id) {
      example = &row;
      break;
    }
  }
  if (!example) return std::unexpected("Unknown example project: " + std::string(id));

  const quorvane::assets::AssetStore staged = quorvane::assets::new_asset_store();
  auto read = qp::read_project_archive(example->archive, staged);
  if (!read) {
    QV_ERROR(kExamplesLogTarget, "load_example_project: archive read failed", {"id", id},
             {"error", read.error()});
    return std::unexpected(std::move(read.error()));
  }
  // Until the assets are committed nothing refers to what the read extracted.
  qp::TempFileGuard extracted;
  for (const auto& file : read->extracted_files) extracted.add(file);

  auto doc = qp::parse_project_document(read->document);
  if (!doc) return std::unexpected("Failed to parse example manifest: " + doc.error());
  auto answer = qp::serialize_project_document(*doc, qp::JsonLayout::compact);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto committed = quorvane::assets::commit_staged_assets(states.assets, staged); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  extracted.keep();
  effects::clear_video_source_store(states.videos);
  qp::commit_load_extraction(read->load_serial);
  QV_INFO(kExamplesLogTarget, "load_example_project: ok", {"id", id},
          {"assets", read->asset_count});
  return std::move(*answer);
}

void register_example_commands(shell::Dispatcher& dispatcher, ExampleStates states) {
  auto must = [](std::expected<void, std::string> registered) {
    if (!registered) throw std::logic_error(registered.error());
  };
  must(dispatcher.register_spawning("get_example_projects", []() -> shell::CommandResult {
    return shell::Answer::from_json_text(get_example_projects(builtin_example_projects()));
  }));
  must(dispatcher.register_command(
      "load_example_project", [states](shell::CommandCall& call) mutable -> shell::CommandResult {
        auto id = call.arg<std::string>("id");
        if (!id) return std::unexpected(std::move(id.error()));
        auto doc = load_example_project(states, *id, builtin_example_projects());
        if (!doc) return std::unexpected(std::move(doc.error()));
        return shell::Answer::from_json_text(std::move(*doc));
      }));
}

}  // namespace quorvane::commands::examples
