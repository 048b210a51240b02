#pragma once

// A real output presenter thread in Canvas Output mode for activation `kGeneration`, on a
// stand-in surface with a scripted surface presenter in place of the GPU; its completions go
// into the record's channel.

#include <memory>

#include "output_presenter/presenter_test_support.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output::testing {

struct ScriptedCanvasOutputPresenter {
  output_presenter::testing::StandInSurface surface;
  std::shared_ptr<output_presenter::testing::Script> script =
      std::make_shared<output_presenter::testing::Script>();

  // A 4 x 2 presenter.
  auto start(RealtimeOutputState& state) {
    output_presenter::WindowsPresenterStartRequest request;
    request.timeout_seconds = 10;
    request.host = &surface;
    request.activation = kGeneration;
    request.session = kGeneration;
    request.initial_width = 4;
    request.initial_height = 2;
    return output_presenter::start_native_surface_presenter(
        request, native_completion_callback(state.completion_sender()),
        output_presenter::testing::scripted_factory(script));
  }
};

}  // namespace quorvane::realtime_output::testing
