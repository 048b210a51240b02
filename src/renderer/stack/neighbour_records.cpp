/*
 * Ties four small records to the JSON layer: each record's description lists its member names, and
 * the parse and serialize functions pass the work to generic calls that use it. Writing a client
 * is the one step with a check of its own, because its root paths must be valid UTF-8 before any
 * output is produced.
 */
#include "renderer/stack/neighbour_records.h"

namespace quorvane::renderer {

const qj::RecordDesc<Client>& describe(qj::tag<Client>) {
  static const auto desc = qj::record<Client>("Client")
                               .field("id", &Client::id)
                               .field("name", &Client::name)
                               .field("edit", &Client::edit)
                               .field("readRoots", &Client::readRoots)
                               .field("writeRoots", &Client::writeRoots)
                               .field("token", &Client::token);
  return desc;
}

// The only required member is layerId, so a patch that names just a layer still parses, with both
// params and composite as none.
const qj::RecordDesc<EffectParamPatch>& describe(qj::tag<EffectParamPatch>) {
  static const auto desc = qj::record<EffectParamPatch>("EffectParamPatch")
                               .field("layerId", &EffectParamPatch::layerId)
                               .required()
                               .field("params", &EffectParamPatch::params)
                               .optional()
                               .field("composite", &EffectParamPatch::composite)
                               .optional();
  return desc;
}

const qj::RecordDesc<LiveAudioValue>& describe(qj::tag<LiveAudioValue>) {
  static const auto desc = qj::record<LiveAudioValue>("LiveAudioValue")
                               .field("instanceId", &LiveAudioValue::instanceId)
                               .field("targetId", &LiveAudioValue::targetId)
                               .field("parameterPath", &LiveAudioValue::parameterPath)
                               .field("value", &LiveAudioValue::value);
  return desc;
}

const qj::RecordDesc<LiveAudioBeat>& describe(qj::tag<LiveAudioBeat>) {
  static const auto desc = qj::record<LiveAudioBeat>("LiveAudioBeat")
                               .field("index", &LiveAudioBeat::index)
                               .field("ageSecs", &LiveAudioBeat::ageSecs)
                               .field("strength", &LiveAudioBeat::strength);
  return desc;
}

namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    // That is why two-byte sequences need no range check further down.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 2;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 3;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    // The lead byte and its n continuation bytes must all fit. With E2 as the second-last byte, 2
    // bytes remain and n is 2, so the text is rejected before the loop could read past its end.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and ends as
      // 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80 to
    // 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (too large).
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> serialize_client(const Client& client, qj::Output& out) {
  // Both lists are checked in full before the write below, so a bad path in writeRoots cannot
  // leave half a client in the output. Looping over pointers avoids copying the vectors.
  for (const auto* roots : {&client.readRoots, &client.writeRoots}) {
    for (const auto& path : *roots) {
      if (!valid_utf8(path)) return std::unexpected("path contains invalid UTF-8 characters");
    }
  }
  qj::write_to(client, out);
  return {};
}

std::expected<EffectParamPatch, std::string> parse_effect_param_patch(const qj::Value& v) {
  return qj::from_value<EffectParamPatch>(v);
}

void serialize_live_audio_value(const LiveAudioValue& value, qj::Output& out) {
  qj::write_to(value, out);
}
void serialize_live_audio_beat(const LiveAudioBeat& beat, qj::Output& out) {
  qj::write_to(beat, out);
}

}  // namespace quorvane::renderer
