#pragma once
// Hardware video decoding on this machine. The decode mode "sidecar-d3d11va" runs FFmpeg with
// a hardware decoder; here that decoder is VA-API, which needs a GPU render device and a
// VA-API driver that many machines (headless servers, containers, virtual machines) lack.
// Where it is missing every hardware decode fails before its software retry, so a choice of
// hardware is only worth making when FFmpeg can open the device.

#include <filesystem>
#include <string_view>

namespace quorvane::platform {

// Whether the FFmpeg executable `ffmpeg` can open a device of the hardware decoder `accel`
// ("vaapi") on this machine. Asked of FFmpeg once per process for each executable and
// decoder (later calls answer from memory; concurrent first calls wait for the one probe);
// a probe that cannot start, fails or runs past ten seconds answers false.
bool hardware_video_decoding_usable(const std::filesystem::path& ffmpeg, std::string_view accel);

}  // namespace quorvane::platform
