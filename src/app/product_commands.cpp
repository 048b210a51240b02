#include "app/product_commands.h"
#include "automation/access.h"
#include "automation/automation_commands.h"

#include "commands/ai_credits/ai_commands.h"
#include "commands/animation/animation_preview.h"
#include "commands/animation/export_commands.h"
#include "commands/assets/asset_commands.h"
#include "commands/audio/analysis_store_commands.h"
#include "commands/audio/analyze_commands.h"
#include "commands/audio/live_audio_commands.h"
#include "state/live_audio/live_audio_state.h"
#include "commands/audio/live_take_commands.h"
#include "commands/audio/mix_commands.h"
#include "commands/audio/probe_commands.h"
#include "commands/audio/waveform_commands.h"
#include "commands/audio/temp_data_commands.h"
#include "commands/audio/device_commands.h"
#include "commands/assets/model_import.h"
#include "commands/automation/approvals.h"
#include "commands/automation/creative_document.h"
#include "commands/deep_links/deep_links.h"
#include "commands/examples/example_commands.h"
#include "commands/frontend_logging.h"
#include "commands/image_commands.h"
#include "commands/image_state_commands.h"
#include "commands/legal_consent_command.h"
#include "commands/auth/account.h"
#include "commands/log_directory.h"
#include "commands/live_render_pump_arm_command.h"
#include "commands/live_render_pump_commands.h"
#include "commands/live_render_pump_settle_command.h"
#include "commands/live_render_pump_update_commands.h"
#include "commands/live_video/desktop_capture.h"
#include "commands/live_video/frame_commands.h"
#include "commands/playback_pump_commands.h"
#include "commands/presets/preset_commands.h"
#include "commands/preview/preview_commands.h"
#include "commands/product_analytics/product_analytics_commands.h"
#include "commands/project/project_commands.h"
#include "commands/puppet_warp_mesh_command.h"
#include "commands/recent/recent_files.h"
#include "commands/recent/reveal_recent_file.h"
#include "commands/relink/relink_commands.h"
#include "commands/render_commands.h"
#include "commands/scene3d_library/library_preview.h"
#include "commands/shared_frame_commands.h"
#include "commands/smart_mask_commands.h"
#include "commands/stock_media/stock_media.h"
#include "commands/stock_model_preview/model_preview_commands.h"
#include "commands/stock_models/model_download.h"
#include "commands/stock_models/model_library.h"
#include "commands/support/support_bundle.h"
#include "commands/support/support_ticket.h"
#include "commands/text_bounds/text_bounds.h"
#include "commands/timeline_audio/lease_service.h"
#include "commands/timeline_audio/playback_commands.h"
#include "commands/user_assets/user_assets.h"
#include "commands/video/video_commands.h"
#include "commands/video/video_render_services.h"
#include "native_present/diagnostics_commands.h"
#include "native_present/frame_commands.h"
#include "native_present/session_commands.h"
#include "realtime_output/lifecycle_acks.h"
#include "shell/control_input_commands.h"
#include "shell/dispatcher_registry.h"
#include "state/project_manager.h"
#include "virtual_camera/camera_commands.h"

namespace quorvane::app {

void register_product_commands(shell::Dispatcher& dispatcher, const OutsideLibraries& outside) {
  shell::register_all_commands(dispatcher);  // the shell's own commands
  commands::register_frontend_logging_commands(dispatcher);
  // validate_mcp_creative_document: the check of a look an automation client proposes
  commands::automation::register_creative_document_commands(dispatcher);
  commands::register_log_directory_command(dispatcher);  // where the daily log files go
  commands::deep_links::register_deep_link_commands(dispatcher);  // the pending sign-in links and documents
  commands::audio::register_audio_probe_commands(dispatcher);  // probe_audio_source
  commands::audio::register_audio_waveform_commands(dispatcher);  // get_audio_waveform
  commands::audio::register_audio_mix_commands(dispatcher);  // prepare_audio_mix
  commands::audio::register_audio_analysis_store_commands(dispatcher);  // cancel and clear of analyses
  commands::audio::register_temp_data_commands(dispatcher);  // clear_quorvane_temp_data
  commands::audio::register_audio_device_commands(dispatcher);  // list_audio_input_devices
  commands::audio::register_analyze_audio_command(  // analyze_audio and its progress events
      dispatcher, {.events = shell::shell_lifecycle().framework});
  // Live audio: the session, its steering and read side; its frames reach every web view.
  commands::audio::register_live_audio_commands(
      dispatcher, {.events = shell::shell_lifecycle().framework});
  commands::audio::register_live_take_commands(dispatcher);  // takes into live-takes
  // The current source image, shared by every command that reads or replaces it.
  static image::ImageStateManager images;
  commands::register_image_commands(dispatcher, images);
  commands::register_image_state_commands(dispatcher, images);  // clear_image_state
  // Live playback: prepare, status and stop of the live render pump.
  commands::register_live_render_pump_commands(dispatcher,
                                               commands::product_live_render_pump_services(images));
  commands::register_product_live_render_pump_arm_command(dispatcher, images);  // its worker
  commands::register_product_live_render_pump_settle_command(dispatcher);  // frame acknowledgements
  commands::register_product_live_render_pump_update_commands(dispatcher);  // overrides, parameters, finalisation
  commands::register_canvas_area_commands(dispatcher, images);  // render, canvas, LUT, palettes
  // The pages' shared-frame rings; this build's web views have none, so frames go inline.
  commands::register_shared_frame_commands(dispatcher, commands::host_shared_frame_services());
  // The playback pump into the editor ring; never started here, the ring being unbound.
  commands::register_product_playback_pump_commands(dispatcher, images);
  native_present::register_native_present_frame_commands(  // frames for the native canvas
      dispatcher, native_present::native_presentation());
  // Switching the native canvas on and off, clearing its frames, its health.
  native_present::register_native_present_session_commands(
      dispatcher, native_present::native_present_sessions());
  // Diagnostics capture and its report, and the Canvas Output window's fullscreen.
  native_present::register_native_present_diagnostics_commands(
      dispatcher, native_present::native_presentation(), native_present::native_editor_presenter_slot(),
      native_present::canvas_output_fullscreen());
  // Timeline previews: single frames and batches through the render states' preview warm-up.
  commands::animation::register_animation_preview_commands(
      dispatcher, {.images = images,
                   .warm = commands::render_states().preview_warm,
                   .transport = &commands::editor_ring_preview_transport()});
  // Animation export: render, encode, retry, cancel and the kept frames, the encoder queries.
  commands::animation::register_animation_export_commands(
      dispatcher, {.images = images, .state = state::managed_animation_export_state()});
  commands::assets::register_asset_commands(dispatcher);  // the managed asset store
  commands::assets::register_system_font_commands(dispatcher);  // installed font families
  commands::assets::register_model_import_commands(dispatcher);  // glTF, GLB and OBJ models
  commands::user_assets::register_user_asset_commands(dispatcher);  // the user asset library
  commands::scene3d_library::register_scene3d_library_preview_command(dispatcher);
  // The outside model library: catalogue, search, variants, verified download and import.
  commands::stock_models::register_model_library_commands(dispatcher, outside.models);
  commands::stock_models::register_model_download_commands(
      dispatcher, quorvane::assets::managed_asset_store(), outside.models);
  // The 3D model preview of stock and built-in models, in its process-wide slot.
  commands::stock_model_preview::register_model_preview_commands(
      dispatcher, {.download = commands::stock_model_preview::preview_download_from(outside.models)});
  commands::register_legal_consent_commands(dispatcher);  // account: the legal-consent record
  // Product analytics: consent, tracking and batched uploads of usage events.
  commands::auth::AccountHooks& analytics_account =
      commands::product_analytics::register_product_product_analytics_commands(dispatcher);
  // Account: browser sign-in, refresh and sign-out of the saved sign-in, which product
  // analytics hears of.
  commands::auth::register_product_account_commands(dispatcher, analytics_account);
  // Support: the diagnostics bundle saved locally as one ZIP, and the ticket sent to the maker.
  commands::support::register_support_commands(dispatcher);
  commands::support::register_support_ticket_command(dispatcher);
  // The metered AI service: the request proxy, the source upload and the result imports.
  commands::ai_credits::register_product_ai_credit_commands(dispatcher);
  // AI control: the automation bridge's status and switch, pairing and the request life cycle.
  // A project an agent asks to load is looked into first; a passed look is bound to the load.
  {
    auto automation_state = automation::managed_automation_state();
    automation_state->methods.check_project_archive =
        automation::bind_project_archive_check<commands::automation::Client, commands::automation::BridgeAccess>(
            [](const std::filesystem::path& dir, const commands::automation::Client& client,
               std::string_view path, const commands::automation::BridgeAccess& access) {
              return commands::automation::approve_automation_project_load(commands::automation::load_approvals(),
                                                                           dir, client, path, access);
            });
    automation_state->methods.end_project_load = [](const automation::Client& client, std::string_view path) {
      commands::automation::end_automation_project_load(commands::automation::load_approvals(), client.id, path);
    };
    automation::register_automation_commands(dispatcher, automation_state);
  }
  commands::register_puppet_warp_mesh_command(dispatcher);  // the puppet warp mesh overlay
  // Smart masks: the local matte and prompt-segmentation models, their status and cancels.
  commands::register_smart_mask_commands(dispatcher, quorvane::smart_mask::managed_smart_mask_app());
  // Desktop capture into the managed live video sessions.
  commands::live_video::register_live_video_commands(dispatcher, images,
                                                     video::live_video::managed_live_video_state());
  // Frames of the page's own captures (a camera) into the same sessions.
  commands::live_video::register_live_video_frame_commands(
      dispatcher, images, video::live_video::managed_live_video_state());
  // Project files: the current project, save and load, media references.
  commands::project::register_project_commands(
      dispatcher, {.projects = *state::managed_project_manager(),
                   .assets = quorvane::assets::managed_asset_store(),
                   .images = images,
                   .videos = effects::managed_video_source_store(),
                   .end_control_input_session = [] {
                     control_input::stop_control_input_state(
                         *shell::shell_lifecycle().control_input);
                   }});
  // The built-in example projects: the list and their loading into the asset store.
  commands::presets::register_preset_commands(dispatcher);  // effect presets and demo photos
  commands::preview::register_preview_commands(dispatcher);  // preset and catalogue previews
  commands::text_bounds::register_text_bounds_command(dispatcher);  // text alignment bounds
  // Timeline audio: the playback-source leases of the process's preparation state.
  commands::timeline_audio::install_timeline_audio_lease_service(dispatcher.inline_services());
  commands::timeline_audio::register_timeline_audio_playback_commands(dispatcher);  // prepare, release
  commands::stock_media::register_stock_media_commands(  // stock photos and videos
      dispatcher, {.settings = outside.media});
  commands::examples::register_example_commands(
      dispatcher, {.assets = quorvane::assets::managed_asset_store(),
                   .videos = effects::managed_video_source_store()});
  // Relinking moved media: file checks, probes and the canvas image replacement.
  commands::relink::register_relink_commands(dispatcher, {},
                                             {*state::managed_project_manager(), images});
  commands::recent::register_recent_files_commands(dispatcher);  // the recent-files list
  // Showing a recent file or a finished export in the desktop's file browser.
  commands::recent::register_reveal_recent_file_command(dispatcher);
  // Video files as sources: the eight video commands over the managed store, which
  // clear_image_state empties too.
  static const commands::video::VideoCommandServices videos{
      .store = video::video_source::managed_video_source_store(), .images = images};
  commands::video::register_video_commands(dispatcher, videos);
  commands::video::register_video_render_services(videos.store);  // the video layer shortcut
  commands::add_video_source_clearer(
      [] { video::video_source::clear_video_source_store(videos.store); });
  // The virtual camera fed by the Canvas Output: its switch, registration and status.
  virtual_camera::register_virtual_camera_commands(
      dispatcher, realtime_output::managed_realtime_output_state());
}

void stop_product_workers() {
  // An animation export left running would hold the process for the rest of its render and
  // encode (minutes for a long one), with its FFmpeg child, after the windows are gone: it is
  // cancelled as the page's cancel does, which kills FFmpeg and removes the partial file.
  commands::animation::cancel_animation_export(state::managed_animation_export_state());
  // A stock download would hold the process as long as the library takes to send the file
  // (up to its three-minute limit when the connection stalls), for a file no page takes now.
  commands::stock_media::stop_stock_media_downloads();
  // No audio analysis may still read FFmpeg's output or send progress during the tear-down.
  (void)commands::audio::stop_audio_analyses_for_exit();
  // Nor may a live audio capture thread still send its frames: they are written through
  // record descriptions that the static tear-down destroys.
  state::live_audio::stop_live_audio_session(*state::live_audio::managed_live_audio_state(), std::nullopt);
  commands::live_video::stop_desktop_captures(video::live_video::managed_live_video_state());
  video::video_source::stop_video_stream_readers(video::video_source::managed_video_source_store());
}

}  // namespace quorvane::app
