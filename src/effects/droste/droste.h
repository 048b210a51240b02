// The "droste" effect: the ring between an inner and an outer radius around a centre repeated
// inwards and outwards as a log-polar spiral, each repetition turned by a set angle.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/tiny_planet/tiny_planet.h"

namespace quorvane::effects {

struct ResolvedDroste {
  float cx = 0, cy = 0;
  PolarEdge edge = PolarEdge::clamp;  // clamp, wrap or mirror
  float inner_radius = 1;             // pixels
  float period = 1;                   // natural log of outer over inner radius, above 0
  float twist = 0;                    // radians per period
  float zoom = 1;
};

ResolvedDroste droste_resident_params(const DrosteParameters& p, uint32_t width, uint32_t height);

// The block of the GPU warp program (kernel 18): a = (cx, cy, edge, 0), b = (inner radius,
// period, twist, zoom).
runtime::PerPixelParams droste_block(const ResolvedDroste& r, uint32_t width, uint32_t height);

void droste_kernel(uint32_t y, std::span<uint8_t> out_row, std::span<const uint8_t> source,
                   uint32_t width, uint32_t height, const ResolvedDroste& r);

// "Droste: image size mismatch (N vs E)"; a copy of an empty frame.
std::expected<std::vector<uint8_t>, std::string> apply_droste(std::span<const uint8_t> pixels,
                                                              uint32_t width, uint32_t height,
                                                              const DrosteParameters& p);

}  // namespace quorvane::effects
