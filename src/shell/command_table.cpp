/*
 * Holds the fixed table of commands and finds a command's row by its name. While compiling, the
 * row indices are grouped by name length, and an assertion checks both the names and the grouping,
 * so a bad row stops the build. At run time a lookup picks the group for the length of the given
 * name and compares bytes only within it. The index it returns is also valid in the exported
 * table, which is a copy of the same rows. Nothing here changes after compilation, so lookups need
 * no lock and no set-up call.
 */
#include "shell/command_table.h"

#include <cstring>

namespace quorvane::shell {
namespace {

// Lookups go through the length index, so they work with the rows in any order. The index that
// find_command returns is a position in this list, though, so inserting or moving a row shifts the
// indices of others. The array holds exactly command_count entries: one row too many doesn't
// compile, and one too few leaves an entry with an empty name, which names_are_sound rejects.
// Adding a command therefore means raising command_count as well, and widening the length limits
// if the new name falls outside them.
constexpr std::array<CommandEntry, command_count> rows{{
    {"list_control_midi_ports", CommandMode::sync, 1},
    {"poll_control_input", CommandMode::sync, 1},
    {"start_control_input", CommandMode::sync, 1},
    {"capture_sparkle_position_snapshot", CommandMode::async, 16},
    {"clear_effect_cache", CommandMode::async, 16},
    {"compute_canvas_histogram", CommandMode::async, 16},
    {"create_blank_canvas", CommandMode::async, 16},
    {"create_blank_project", CommandMode::async, 16},
    {"estimate_export_size", CommandMode::async, 16},
    {"export_image", CommandMode::async, 16},
    {"extract_palette_from_rgba", CommandMode::async, 16},
    {"extract_palette_from_source", CommandMode::async, 16},
    {"get_blank_canvas_asset_meta", CommandMode::async, 16},
    {"get_layer_mask_bytes", CommandMode::async, 16},
    {"get_puppet_warp_mesh", CommandMode::async, 16},
    {"invalidate_effect_cache", CommandMode::async, 16},
    {"load_and_store_image", CommandMode::async, 16},
    {"load_image", CommandMode::async, 16},
    {"probe_cube_file", CommandMode::async, 16},
    {"render_effect_stack", CommandMode::async, 16},
    {"resize_canvas_extend", CommandMode::async, 16},
    {"set_cache_enabled", CommandMode::async, 16},
    {"set_canvas_background", CommandMode::async, 16},
    {"set_gpu_residency", CommandMode::async, 16},
    {"update_effect_params", CommandMode::async, 16},
    {"ack_webview_alive", CommandMode::sync, 27},
    {"approve_app_exit", CommandMode::sync, 27},
    {"automation_control_reply", CommandMode::sync, 27},
    {"begin_automation_request", CommandMode::sync, 27},
    {"cancel_render", CommandMode::sync, 27},
    {"cancel_smart_mask_request", CommandMode::sync, 27},
    {"cancel_stock_model", CommandMode::sync, 27},
    {"clear_quorvane_temp_data", CommandMode::sync, 27},
    {"close_stock_model_preview", CommandMode::sync, 27},
    {"create_live_video_session", CommandMode::sync, 27},
    {"disable_windows_realtime_output_transport", CommandMode::sync, 27},
    {"discard_control_input_events", CommandMode::sync, 27},
    {"drain_pending_auth_callbacks", CommandMode::sync, 27},
    {"drain_pending_document_opens", CommandMode::sync, 27},
    {"finalize_live_render_pump_presentation", CommandMode::sync, 27},
    {"finish_mcp_job", CommandMode::sync, 27},
    {"get_automation_control_status", CommandMode::sync, 27},
    {"get_control_input_status", CommandMode::sync, 27},
    {"get_example_projects", CommandMode::sync, 27},
    {"get_live_render_pump_status", CommandMode::sync, 27},
    {"get_log_directory", CommandMode::sync, 27},
    {"get_mcp_client_config", CommandMode::sync, 27},
    {"get_output_diagnostics", CommandMode::sync, 27},
    {"get_output_diagnostics_mode", CommandMode::sync, 27},
    {"get_realtime_output_enabled", CommandMode::sync, 27},
    {"get_realtime_output_presentation_metrics", CommandMode::sync, 27},
    {"get_realtime_output_presentation_session", CommandMode::sync, 27},
    {"get_render_benchmark_build_info", CommandMode::sync, 27},
    {"get_supported_export_formats", CommandMode::sync, 27},
    {"install_effects_menu", CommandMode::sync, 27},
    {"invalidate_realtime_output_frames", CommandMode::sync, 27},
    {"list_audio_input_devices", CommandMode::sync, 27},
    {"list_stock_models", CommandMode::sync, 27},
    {"list_system_fonts", CommandMode::sync, 27},
    {"load_bundled_model_preview", CommandMode::sync, 27},
    {"log_from_frontend", CommandMode::sync, 27},
    {"pair_mcp_client", CommandMode::sync, 27},
    {"product_analytics_begin_control", CommandMode::sync, 27},
    {"product_analytics_status", CommandMode::sync, 27},
    {"push_live_video_frame", CommandMode::sync, 27},
    {"report_realtime_output_app_presentations", CommandMode::sync, 27},
    {"resolve_automation_export_path", CommandMode::sync, 27},
    {"resolve_realtime_output_frame", CommandMode::sync, 27},
    {"retain_mcp_job", CommandMode::sync, 27},
    {"reveal_recent_file", CommandMode::sync, 27},
    {"revoke_mcp_client", CommandMode::sync, 27},
    {"set_app_exit_guard_ready", CommandMode::sync, 27},
    {"set_automation_control_enabled", CommandMode::sync, 27},
    {"set_mcp_editor_ready", CommandMode::sync, 27},
    {"set_output_diagnostics_mode", CommandMode::sync, 27},
    {"settle_live_render_pump_presentation", CommandMode::sync, 27},
    {"simulate_sentry_panic", CommandMode::sync, 27},
    {"smart_mask_sam_status", CommandMode::sync, 27},
    {"smart_mask_status", CommandMode::sync, 27},
    {"start_live_performance_clock", CommandMode::sync, 27},
    {"stop_control_input", CommandMode::sync, 27},
    {"stop_live_performance_clock", CommandMode::sync, 27},
    {"stop_live_video", CommandMode::sync, 27},
    {"sync_menu_availability", CommandMode::sync, 27},
    {"take_realtime_output_frame", CommandMode::sync, 27},
    {"take_render_path_diagnostics", CommandMode::sync, 27},
    {"update_live_performance_clock", CommandMode::sync, 27},
    {"update_live_render_pump_audio_overrides", CommandMode::sync, 27},
    {"update_live_render_pump_parameters", CommandMode::sync, 27},
    {"validate_mcp_creative_document", CommandMode::sync, 27},
    {"wait_for_automation_gpu_precompile", CommandMode::sync, 27},
    {"add_recent_file", CommandMode::async, 33},
    {"add_recent_project", CommandMode::async, 33},
    {"clear_recent_files", CommandMode::async, 33},
    {"close_current_project", CommandMode::async, 33},
    {"commit_project_relink_image", CommandMode::async, 33},
    {"create_filepath_media_asset", CommandMode::async, 33},
    {"create_media_path_reference", CommandMode::async, 33},
    {"create_new_project", CommandMode::async, 33},
    {"embed_media", CommandMode::async, 33},
    {"extract_embedded_media", CommandMode::async, 33},
    {"get_current_project", CommandMode::async, 33},
    {"get_recent_files", CommandMode::async, 33},
    {"inspect_project_media_paths", CommandMode::async, 33},
    {"is_project_dirty", CommandMode::async, 33},
    {"load_project", CommandMode::async, 33},
    {"mark_project_dirty", CommandMode::async, 33},
    {"read_project_relink_image", CommandMode::async, 33},
    {"remove_recent_file", CommandMode::async, 33},
    {"resolve_media_path", CommandMode::async, 33},
    {"save_project", CommandMode::async, 33},
    {"validate_project_relink", CommandMode::async, 33},
    {"validate_project_relink_video_frames", CommandMode::async, 33},
    {"cancel_animation_export", CommandMode::async, 34},
    {"discard_animation_export_artifacts", CommandMode::async, 34},
    {"estimate_animation_render_time", CommandMode::async, 34},
    {"export_animation", CommandMode::async, 34},
    {"get_animation_export_session", CommandMode::async, 34},
    {"get_supported_codecs", CommandMode::async, 34},
    {"render_animation_preview_frame", CommandMode::async, 34},
    {"render_animation_preview_frames", CommandMode::async, 34},
    {"retry_encode_animation", CommandMode::async, 34},
    {"verify_ffmpeg_available", CommandMode::async, 34},
    {"clear_video_sources", CommandMode::async, 36},
    {"decode_video_frame", CommandMode::async, 36},
    {"get_video_working_path", CommandMode::async, 36},
    {"import_video_layer", CommandMode::async, 36},
    {"import_video_source", CommandMode::async, 36},
    {"list_desktop_video_sources", CommandMode::async, 36},
    {"probe_video_metadata", CommandMode::async, 36},
    {"start_desktop_video", CommandMode::async, 36},
    {"start_video_prefetch", CommandMode::async, 36},
    {"stop_video_prefetch", CommandMode::async, 36},
    {"add_user_asset", CommandMode::async, 37},
    {"generate_scene3d_library_preview", CommandMode::async, 37},
    {"get_asset_meta", CommandMode::async, 37},
    {"get_asset_thumbnail", CommandMode::async, 37},
    {"get_svg_asset_preview", CommandMode::async, 37},
    {"import_asset_bytes", CommandMode::async, 37},
    {"import_asset_path", CommandMode::async, 37},
    {"import_environment_asset_bytes", CommandMode::async, 37},
    {"import_environment_asset_path", CommandMode::async, 37},
    {"import_model_asset_bytes", CommandMode::async, 37},
    {"import_model_asset_path", CommandMode::async, 37},
    {"import_svg_asset_bytes", CommandMode::async, 37},
    {"import_svg_asset_path", CommandMode::async, 37},
    {"list_user_assets", CommandMode::async, 37},
    {"prepare_user_asset", CommandMode::async, 37},
    {"remove_user_asset", CommandMode::async, 37},
    {"delete_preset", CommandMode::async, 38},
    {"export_presets_to_file", CommandMode::async, 38},
    {"generate_catalog_preview", CommandMode::async, 38},
    {"generate_preset_preview", CommandMode::async, 38},
    {"get_preset_demo_path", CommandMode::async, 38},
    {"get_presets", CommandMode::async, 38},
    {"get_preview_catalog", CommandMode::async, 38},
    {"import_presets_from_file", CommandMode::async, 38},
    {"load_example_project", CommandMode::async, 38},
    {"measure_text_alignment_bounds", CommandMode::async, 38},
    {"save_preset", CommandMode::async, 38},
    {"update_preset", CommandMode::async, 38},
    {"download_stock_media", CommandMode::async, 39},
    {"import_stock_model", CommandMode::async, 39},
    {"load_stock_model_preview", CommandMode::async, 39},
    {"render_stock_model_preview", CommandMode::async, 39},
    {"search_stock_media", CommandMode::async, 39},
    {"search_stock_models", CommandMode::async, 39},
    {"stock_model_variants", CommandMode::async, 39},
    {"analyze_audio", CommandMode::async, 40},
    {"cancel_audio_analysis", CommandMode::async, 40},
    {"cancel_live_audio_take_recording", CommandMode::async, 40},
    {"clear_audio_analyses", CommandMode::async, 40},
    {"configure_live_audio_performance", CommandMode::async, 40},
    {"finish_live_audio_take_recording", CommandMode::async, 40},
    {"get_audio_waveform", CommandMode::async, 40},
    {"get_live_audio_frame", CommandMode::async, 40},
    {"get_live_audio_performance_snapshot", CommandMode::async, 40},
    {"prepare_audio_mix", CommandMode::async, 40},
    {"prepare_timeline_audio_playback_source", CommandMode::async, 40},
    {"probe_audio_source", CommandMode::async, 40},
    {"release_timeline_audio_playback_source", CommandMode::async, 40},
    {"set_live_audio_beat_controls", CommandMode::async, 40},
    {"set_live_audio_file_transport", CommandMode::async, 40},
    {"set_live_audio_input_levels", CommandMode::async, 40},
    {"set_live_audio_monitor_playback", CommandMode::async, 40},
    {"set_live_audio_tempo_grid_enabled", CommandMode::async, 40},
    {"start_live_audio", CommandMode::async, 40},
    {"start_live_audio_take_recording", CommandMode::async, 40},
    {"stop_live_audio", CommandMode::async, 40},
    {"reserve_timeline_audio_playback_source_lease", CommandMode::inline_, 41},
    {"arm_live_render_pump", CommandMode::async, 42},
    {"init_windows_realtime_output_transport", CommandMode::async, 42},
    {"init_windows_shared_frame_transport", CommandMode::async, 42},
    {"prepare_live_render_pump", CommandMode::async, 42},
    {"configure_native_present_diagnostics", CommandMode::sync, 43},
    {"get_native_present_lifecycle", CommandMode::sync, 43},
    {"native_present_frame", CommandMode::sync, 43},
    {"native_present_render_payload", CommandMode::sync, 43},
    {"present_pending_frame", CommandMode::sync, 43},
    {"set_native_present_viewport", CommandMode::sync, 43},
    {"set_realtime_output_fullscreen", CommandMode::sync, 43},
    {"clear_image_state", CommandMode::async, 44},
    {"clear_pending_native_frame", CommandMode::async, 44},
    {"flush_realtime_output_presentation_metrics", CommandMode::async, 44},
    {"get_native_present_diagnostics", CommandMode::async, 44},
    {"get_native_present_health", CommandMode::async, 44},
    {"get_realtime_output_readiness_generation", CommandMode::async, 44},
    {"get_virtual_camera_status", CommandMode::async, 44},
    {"install_virtual_camera", CommandMode::async, 44},
    {"set_native_present_enabled", CommandMode::async, 44},
    {"set_realtime_output_enabled", CommandMode::async, 44},
    {"set_virtual_camera_enabled", CommandMode::async, 44},
    {"start_windows_shared_playback_pump", CommandMode::async, 44},
    {"stop_live_render_pump", CommandMode::async, 44},
    {"stop_windows_shared_playback_pump", CommandMode::async, 44},
    {"acknowledge_realtime_output_presentation_flush", CommandMode::inline_, 44},
    {"acknowledge_realtime_output_readiness", CommandMode::inline_, 44},
    {"ai_credit_import_asset", CommandMode::async, 46},
    {"ai_credit_import_video", CommandMode::async, 46},
    {"ai_credit_request", CommandMode::async, 46},
    {"ai_credit_upload_source", CommandMode::async, 46},
    {"smart_mask_generate", CommandMode::async, 46},
    {"smart_mask_sam_predict", CommandMode::async, 46},
    {"smart_mask_sam_prepare", CommandMode::async, 46},
    {"focus_automation_main_window", CommandMode::async, 47},
    {"get_automation_main_window_focus_state", CommandMode::async, 47},
    {"set_dev_window_probe_mode", CommandMode::async, 47},
    {"complete_auth_callback", CommandMode::async, 49},
    {"refresh_auth_session", CommandMode::async, 49},
    {"set_legal_consent", CommandMode::async, 49},
    {"sign_out_auth_session", CommandMode::async, 49},
    {"start_auth_sign_in", CommandMode::async, 49},
    {"product_analytics_configure", CommandMode::async, 50},
    {"product_analytics_flush", CommandMode::async, 50},
    {"product_analytics_track", CommandMode::async, 50},
    {"save_support_bundle", CommandMode::async, 50},
    {"submit_support_ticket", CommandMode::async, 50},
    {"product_analytics_set_activity_eligibility", CommandMode::inline_, 50},
}};

// Table indices grouped by name length: `first[n]` .. `first[n + 1]` are the names of n bytes.
struct LengthIndex {
  // Two slots more than the longest length: one because lengths count from 0, one for the end of
  // the last group. With names of up to 46 bytes that makes slots 0 to 47, so `first[n + 1]`
  // exists even for n = 46.
  std::array<std::uint16_t, longest_command_name + 2> first{};
  // Within a group the indices keep the order of the rows. Sixteen bits are enough while
  // command_count is at most 65535, as `first` has to store the total too. Beyond that the stored
  // total would wrap and no longer equal command_count, which names_are_sound checks.
  std::array<std::uint16_t, command_count> order{};
};

// Goes through all rows once for each length and appends the indices of the names that match. The
// repeated passes cost only compile time. A name above the longest length matches in no pass and
// is left out, which leaves the total short of the row count.
constexpr LengthIndex make_length_index() {
  LengthIndex index;
  // Both the next free slot in `order` and the number of rows placed so far, which is why it can
  // serve as the start of a group.
  std::size_t at = 0;
  for (std::size_t n = 0; n <= longest_command_name; ++n) {
    // Stored before the rows of this length are added, so a length that no name has gets the same
    // start as the next length, and its range is empty. For example, load_image is the only name
    // of 10 bytes and three names have 11, so `first[10]` is 0, `first[11]` is 1 and `first[12]`
    // is 4.
    index.first[n] = static_cast<std::uint16_t>(at);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The row of load_image is 17, counted from 0, and it is the first one placed, so `order[0]`
      // becomes 17.
      if (rows[i].name.size() == n) index.order[at++] = static_cast<std::uint16_t>(i);
    }
  }
  // Closes the group of the longest names. Without it the slot would stay 0, the range of that
  // group would end before it starts, and those names would never be found.
  index.first[longest_command_name + 1] = static_cast<std::uint16_t>(at);
  return index;
}

// As a constexpr variable it is built by the compiler, where a write outside either array would be
// a compile error rather than damaged memory.
constexpr LengthIndex length_index = make_length_index();

// Compares each pair of names, which is affordable because only the static_assert below calls it.
// It reads the finished length index as well, so it has to come after that.
constexpr bool names_are_sound() {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto n = rows[i].name.size();
    // find_command turns away lengths outside these limits before it looks at any row, so a
    // command with such a name could never be found. An entry left without a name has length 0 and
    // fails here too.
    if (n < shortest_command_name || n > longest_command_name) return false;
    // Starting after i compares each pair once and never a row with itself.
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      // Two rows with one name would share a group, and a lookup would stop at the earlier one,
      // leaving the later one out of reach.
      if (rows[i].name == rows[j].name) return false;
    }
  }
  // The end of the last group is the number of rows placed, so equality means that no row is
  // missing from the index.
  return length_index.first[longest_command_name + 1] == command_count;
}
static_assert(names_are_sound(), "every command name is unique and 10 to 46 bytes long");

}  // namespace

// The initializer is a constant, so the table is filled before any dynamic initialization runs and
// static objects elsewhere may read it while they are constructed.
const std::array<CommandEntry, command_count> command_table = rows;

// Matches the whole name byte for byte, so case matters and a prefix or surrounding space doesn't
// match. An unknown name is an ordinary result, the empty optional. The view needs no terminating
// zero, as only its own n bytes are read.
std::optional<std::size_t> find_command(std::string_view name) noexcept {
  const std::size_t n = name.size();
  // Has to come before the index is read: a name of 47 bytes would need `first[48]`, which is past
  // the end of the array. An empty name leaves here as well.
  if (n < shortest_command_name || n > longest_command_name) return std::nullopt;
  const auto begin = length_index.first[n];
  // For a length within the limits that no command has, this equals `begin` and the loop doesn't
  // run.
  const auto end = length_index.first[n + 1];
  for (auto k = begin; k < end; ++k) {
    const auto i = length_index.order[k];
    // Both names are n bytes long, because the group holds only rows of that length, so comparing
    // the bytes settles it. For "load_image" the range is 0 to 1, `order[0]` gives 17, the bytes
    // match and 17 is returned.
    if (std::memcmp(rows[i].name.data(), name.data(), n) == 0) return i;
  }
  return std::nullopt;
}

// The views point at string literals, so callers may keep them for as long as they like.
std::string_view mode_name(CommandMode mode) noexcept {
  // With no default case, a compiler that warns about unhandled enumerators can point here when a
  // mode is added.
  switch (mode) {
    case CommandMode::sync:
      return "synchronous";
    case CommandMode::async:
      return "asynchronous";
    // The enumerator ends in an underscore because `inline` is a C++ keyword; the text leaves it
    // off.
    case CommandMode::inline_:
      return "inline";
  }
  // Reached only by a value that matches none of the cases, such as an integer cast to the enum;
  // without it the function would end without returning a value.
  return "unknown";
}

}  // namespace quorvane::shell
