#pragma once

// The Canvas Output state record: whether the output window is open, which document and
// transport it is bound to, the staged frames, the native presenter and the telemetry.

namespace quorvane::realtime_output {

}  // namespace quorvane::realtime_output
