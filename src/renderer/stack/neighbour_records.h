// Small records that neighbouring features exchange through the layer stack model: a paired
// automation client as its registry file stores it, one patch of the parameter-update
// command, and the live-audio values and beats reported with live frames.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "renderer/stack/composite.h"

namespace quorvane::renderer {

namespace qj = quorvane::json;

// One paired automation client. Roots are file-system paths as their text; `token` is the
// secret the client presents with every call (so the registry file must stay private).
struct Client {
  std::string id;
  std::string name;
  bool edit = false;
  std::vector<std::string> readRoots;
  std::vector<std::string> writeRoots;
  std::string token;
  bool operator==(const Client&) const = default;
};

// One change of `update_effect_params`: new parameters and/or a new composite state for the
// item `layerId`. The positional form holds exactly three elements (null for absent).
struct EffectParamPatch {
  std::string layerId;
  std::optional<qj::Value> params;  // any JSON value but null, kept as given
  std::optional<LayerCompositeState> composite;
  bool operator==(const EffectParamPatch&) const = default;
};

// One live-audio value of a live frame report.
struct LiveAudioValue {
  std::string instanceId;
  std::string targetId;
  std::string parameterPath;
  double value = 0;
};

// One recent beat of a live audio frame.
struct LiveAudioBeat {
  uint64_t index = 0;
  float ageSecs = 0.0f;
  float strength = 0.0f;
};

const qj::RecordDesc<Client>& describe(qj::tag<Client>);
const qj::RecordDesc<EffectParamPatch>& describe(qj::tag<EffectParamPatch>);
const qj::RecordDesc<LiveAudioValue>& describe(qj::tag<LiveAudioValue>);
const qj::RecordDesc<LiveAudioBeat>& describe(qj::tag<LiveAudioBeat>);

// Writes one client (members id, name, edit, readRoots, writeRoots, token) into `out`, an
// element of the registry's client array; written indented by an indented writer. Fails
// with "path contains invalid UTF-8 characters" (writing nothing) for a root that is not
// UTF-8 text.
std::expected<void, std::string> serialize_client(const Client& client, qj::Output& out);

std::expected<EffectParamPatch, std::string> parse_effect_param_patch(const qj::Value& v);

// Compact writers for the members of the live frame reports.
void serialize_live_audio_value(const LiveAudioValue& value, qj::Output& out);
void serialize_live_audio_beat(const LiveAudioBeat& beat, qj::Output& out);

}  // namespace quorvane::renderer
