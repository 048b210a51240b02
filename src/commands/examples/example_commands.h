#pragma once
// get_example_projects and load_example_project over the built-in example catalogue.
//
// Listing peeks into every row's archive anew (nothing is cached) and leaves out, silently,
// each row whose archive or manifest cannot be read. Loading reads the row's archive into a
// staging store (assets restored, generated videos and embedded media extracted), parses its
// document, then replaces the asset store's content with the staged assets and drops every
// open video source; it counts as a load for the clean-up of extracted files (the files of
// earlier loads are deleted, but never those of the load whose document is the current
// project). The current project (`ProjectManager`), the recent-files list, the image state and
// the render caches are left alone. A failure before the asset store changes leaves the store
// and the video sources as they were and deletes what was extracted.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_store.h"
#include "effects/dispatch/video_sources.h"
#include "project/example_manifest.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::examples {

inline constexpr std::string_view kExamplesLogTarget = "quorvane::commands::examples";

struct ExampleStates {
  quorvane::assets::AssetStore assets;  // a handle; copies share the store
  effects::VideoSourceStore& videos;
};

// The JSON array of the summaries of `catalog`'s readable rows, in catalogue order.
std::string get_example_projects(std::span<const project::BuiltinExampleProject> catalog);

// The example's project document as compact JSON text. Errors: "Unknown example project: "
// and the id; the archive reader's text unchanged; "Failed to parse example manifest: " and
// the reader's text; the asset store's poisoned texts.
std::expected<std::string, std::string> load_example_project(
    ExampleStates& states, std::string_view id,
    std::span<const project::BuiltinExampleProject> catalog);

// Both commands over the compiled-in catalogue.
void register_example_commands(shell::Dispatcher& dispatcher, ExampleStates states);

}  // namespace quorvane::commands::examples
