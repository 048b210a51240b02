#include "commands/project/load_project.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/automation/approvals.h"
#include "commands/project/save_project.h"
#include "logging/log.h"
#include "project/extracted_files.h"
#include "project/media_reference.h"
#include "project/project_archive.h"

namespace quorvane::commands::project {

namespace {

// Steps 5 to 7 of a load: changes only the loaded document.
std::expected<void, std::string> repair_media_references(qp::QuorvaneProject& doc,
                                                         std::string_view path) {
  qp::clamp_media_dimensions(doc.media.primary);
  if (doc.media.additional) {
    for (auto& asset : *doc.media.additional) qp::clamp_media_dimensions(asset);
  }
  if (doc.audio && doc.audio->inputs) {
    for (auto& input : *doc.audio->inputs) {
      if (input.kind == "live" || input.referenceType != qp::MediaReferenceType::relative ||
          !input.path) {
        continue;
      }
      auto resolved = qp::resolve_relative_media_path(*input.path, path);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      input.path = std::move(*resolved);
    }
  }
  if (doc.media.primary.referenceType != qp::MediaReferenceType::relative) return {};
  return visit_effect_media_paths(doc.items,
                                  [path](std::string& value) -> std::expected<void, std::string> {
                                    auto resolved = qp::resolve_relative_media_path(value, path);
                                    if (!resolved)
                                      return std::unexpected(std::move(resolved.error()));
                                    value = std::move(*resolved);
                                    return {};
                                  });
}

// A 32-bit member given a number past the 32-bit range reads as an infinity, which the
// project writers give as null; null is refused where the readers need a number (and drops
// an optional opacity), so the loaded project could not be saved, or would come back
// changed. Such a member holds the largest 32-bit float of its sign instead.
void bound_infinite_float(float& v) {
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
}
void bound_infinite_float(std::optional<float>& v) {
  if (v) bound_infinite_float(*v);
}
void bound_infinite_floats(std::optional<pixel::ChannelOpacity>& c) {
  if (!c) return;
  for (float* v : {&c->red, &c->green, &c->blue, &c->alpha}) bound_infinite_float(*v);
}
void bound_infinite_floats(std::vector<renderer::StackItem>& items);
void bound_infinite_floats(std::optional<renderer::MaskGroup>& mask) {
  if (mask) bound_infinite_floats(mask->children);
}
void bound_infinite_floats(std::vector<renderer::StackItem>& items) {
  for (auto& item : items) {
    std::visit(
        [](auto& d) {
          using D = std::decay_t<decltype(d)>;
          bound_infinite_float(d.opacity);
          bound_infinite_floats(d.mask);
          if constexpr (!std::is_same_v<D, renderer::PortalDescriptor>) {
            bound_infinite_floats(d.channelOpacity);
          }
          if constexpr (std::is_same_v<D, renderer::GroupDescriptor>) {
            bound_infinite_floats(d.children);
          }
          if constexpr (std::is_same_v<D, renderer::Scene3DDescriptor>) {
            auto& e = d.environment;
            for (float* v : {&d.render.exposure, &e.gradientAngle, &e.gradientOffset,
                             &e.ambientIntensity, &e.environmentIntensity, &e.environmentRotation,
                             &e.groundHeight, &e.groundShadowOpacity}) {
              bound_infinite_float(*v);
            }
          }
        },
        item.value);
  }
}
void bound_infinite_floats(qp::QuorvaneProject& doc) {
  bound_infinite_floats(doc.items);
  if (doc.audio && doc.audio->beatSettings) {
    auto& b = *doc.audio->beatSettings;
    for (float* v : {&b.bpm, &b.phaseSecs, &b.holdSecs, &b.changeConfirmSecs}) {
      bound_infinite_float(*v);
    }
  }
}

std::function<void()>& switched_hook() {
  static std::function<void()> hook;
  return hook;
}

std::string missing_list_text(const std::vector<std::string>& missing) {
  json::Value list = json::Value::array();
  for (const auto& m : missing) list.push_back(m);
  return json::to_text(list);
}

}  // namespace

std::expected<std::string, std::string> load_project(ProjectStates& states, std::string_view path) {
  QV_DEBUG(kProjectLogTarget, "load_project: reading", {"path", path});
  // A load an automation client asked for: the archive passed the bridge's check, and the
  // bytes read here must pass it again.
  const auto approval = automation::take_load_approval(automation::load_approvals(), path);
  auto bytes = qp::read_project_file(std::filesystem::path(path));
  if (!bytes) {
    QV_ERROR(kProjectLogTarget, "load_project: read failed", {"path", path},
             {"error", bytes.error()});
    return std::unexpected(std::move(bytes.error()));
  }
  if (approval) {
    if (auto checked = automation::check_approved_load(*approval, path, *bytes); !checked) {
      QV_ERROR(kProjectLogTarget, "load_project: automation check failed", {"path", path},
               {"error", checked.error()});
      return std::unexpected(std::move(checked.error()));
    }
  }
  const quorvane::assets::AssetStore staged = quorvane::assets::new_asset_store();
  auto read = qp::read_project_archive(*bytes, staged);
  std::vector<uint8_t>().swap(*bytes);  // the archive's bytes are no longer needed
  if (!read) {
    QV_ERROR(kProjectLogTarget, "load_project: zip read failed", {"path", path},
             {"error", read.error()});
    return std::unexpected(std::move(read.error()));
  }
  // Until the document is current nothing refers to what the read extracted.
  qp::TempFileGuard extracted;
  for (const auto& file : read->extracted_files) extracted.add(file);

  // The manifest as stored is what the project reader judges: the document text above was
  // written again from a parsed value, which keeps one of two members given with the same key
  // and places its errors in a text the user never saw.
  if (auto stored = qp::parse_project_document(read->manifest); !stored) {
    QV_ERROR(kProjectLogTarget, "load_project: parse failed", {"path", path},
             {"error", stored.error()});
    return std::unexpected("Failed to parse project manifest: " + stored.error());
  }
  std::string().swap(read->manifest);
  auto doc = qp::parse_project_document(read->document);
  if (!doc) {
    QV_ERROR(kProjectLogTarget, "load_project: parse failed", {"path", path},
             {"error", doc.error()});
    return std::unexpected("Failed to parse project manifest: " + doc.error());
  }
  bound_infinite_floats(*doc);
  if (auto repaired = repair_media_references(*doc, path); !repaired) {
    return std::unexpected(std::move(repaired.error()));
  }
  if (auto missing = qp::missing_media_paths(doc->media.primary, path); !missing.empty()) {
    const std::string list = missing_list_text(missing);
    QV_WARN(kProjectLogTarget, "load_project: media file(s) missing; loading project anyway",
            {"path", path}, {"missing", list});
  }
  auto answer = project_answer_text(*doc);
  if (!answer) return std::unexpected(std::move(answer.error()));

  if (states.end_control_input_session) states.end_control_input_session();
  std::expected<void, std::string> switched;
  {
    // One load at a time: the document, the assets and the video sources of the load that
    // switches over last are the ones the editor keeps.
    qp::LoadSwitchOver switching;
    if (auto set = state::set_current_project(states.projects, *doc, std::string(path)); !set) {
      return std::unexpected(std::move(set.error()));
    }
    switching.document_is_current(read->load_serial);
    extracted.keep();
    switched = quorvane::assets::commit_staged_assets(states.assets, staged);
    if (switched) effects::clear_video_source_store(states.videos);
  }
  if (switched_hook()) switched_hook()();
  // The document is current even when the assets could not follow: its files stay.
  qp::commit_load_extraction(read->load_serial);
  if (!switched) return std::unexpected(std::move(switched.error()));
  QV_INFO(kProjectLogTarget, "load_project: ok", {"path", path},
          {"effect_count", doc->items.size()}, {"assets", read->asset_count});
  return std::move(*answer);
}

void set_load_switched_hook_for_tests(std::function<void()> hook) {
  switched_hook() = std::move(hook);
}

}  // namespace quorvane::commands::project
