/*
 * Gives the JSON code one `describe` overload per type, picked by the `json::tag` argument. Each
 * builds its description on the first call, in a local static, and hands out a reference to that
 * same object afterwards.
 */
#pragma once

// How the Canvas Output page's telemetry reports and the output diagnostics mode read from
// JSON: the three enumerations by their names, a presented sample as an object or a
// four-element array, and the batch with its defaults.

#include "json/record.h"
#include "realtime_output/realtime_output_state.h"
#include "realtime_output/telemetry.h"

namespace quorvane::realtime_output {

// No values are listed, so the order must follow the enumerators. The spelling must match the name
// table in telemetry.cpp, which prints and parses these names.
inline const auto& describe(json::tag<RealtimeOutputTransport>) {
  static const auto desc = json::enumeration<RealtimeOutputTransport>(
      {"inline", "windowsShared", "windowsNative", "linuxNative"});
  return desc;
}

inline const auto& describe(json::tag<RealtimeOutputPresenterKind>) {
  static const auto desc =
      json::enumeration<RealtimeOutputPresenterKind>({"webgl", "canvas2d", "wgpu"});
  return desc;
}

// The value read here indexes `error_counts`, so a name out of place would count failures under
// another stage.
inline const auto& describe(json::tag<RealtimeOutputStage>) {
  static const auto desc = json::enumeration<RealtimeOutputStage>(
      {"framePull", "frameParse", "sharedConsume", "presenterSetup", "webglPaint", "canvas2dPaint",
       "nativePresent"});
  return desc;
}

inline const auto& describe(json::tag<OutputDiagnosticsMode>) {
  static const auto desc = json::enumeration<OutputDiagnosticsMode>({"off", "fps", "detailed"});
  return desc;
}

inline const auto& describe(json::tag<RealtimeOutputAppPresentedSample>) {
  using S = RealtimeOutputAppPresentedSample;
  // All four are required, so a missing transport or presenter is not quietly counted under the
  // struct's defaults, `inline_response` and `webgl`. The range of the time is not checked here;
  // `ingest_presentation_batch` does that.
  static const auto desc = json::record<S>("RealtimeOutputAppPresentedSample")
                               .field("sequence", &S::sequence)
                               .required()
                               .field("presentedAtMs", &S::presented_at_ms)
                               .required()
                               .field("transport", &S::transport)
                               .required()
                               .field("presenter", &S::presenter)
                               .required();
  return desc;
}

inline const auto& describe(json::tag<RealtimeOutputPresentationErrorSample>) {
  using S = RealtimeOutputPresentationErrorSample;
  static const auto desc = json::record<S>("RealtimeOutputPresentationErrorSample")
                               .field("identity", &S::identity)
                               .required();
  return desc;
}

inline const auto& describe(json::tag<RealtimeOutputPresentationBatch>) {
  using B = RealtimeOutputPresentationBatch;
  // Only `session` must be present; the lists default to empty and the dropped count to 0. A
  // report with nothing but the session is therefore valid and leaves the counters as they are.
  static const auto desc = json::record<B>("RealtimeOutputPresentationBatch")
                               .field("session", &B::session)
                               .required()
                               .field("appPresented", &B::app_presented)
                               .field("errors", &B::errors)
                               .field("droppedSamples", &B::dropped_samples);
  return desc;
}

}  // namespace quorvane::realtime_output
