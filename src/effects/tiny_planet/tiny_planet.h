// The polar warps: the tiny planet (the frame wrapped around a centre into a disc or a tube,
// or a disc unrolled into the rectangle) and what it shares with the Droste spiral: the
// edge rules and the clamped bilinear sample at a source position.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/runtime/module_frame.h"
#include "effects/tiny_planet/tiny_planet_parameters.h"

namespace quorvane::effects {

enum class PolarEdge : uint8_t { clamp = 0, wrap = 1, mirror = 2, transparent = 3 };

// Moves (sx, sy) by the edge rule; false when a transparent edge leaves the pixel empty.
bool polar_edge(float& sx, float& sy, float w, float h, PolarEdge edge);

// The four channels at (sx, sy), bilinear between the four taps around it (each clamped to
// the frame), rounded half away from zero.
void sample_bilinear_clamped(std::span<const uint8_t> source, uint32_t w, uint32_t h, float sx,
                             float sy, uint8_t* out);

struct ResolvedTinyPlanet {
  float cx = 0, cy = 0;
  uint8_t mapping = 0;  // 0 planet, 1 tube, 2 polar to rectangle, 3 rectangle to polar
  float outer_radius = 1;
  float inner_fraction = 0;
  float rotation = 0;  // radians
  PolarEdge edge = PolarEdge::transparent;
};

ResolvedTinyPlanet resolve_tiny_planet(const TinyPlanetParameters& p, uint32_t width,
                                       uint32_t height);

void tiny_planet_kernel(uint32_t y, std::span<uint8_t> out_row, std::span<const uint8_t> source,
                        uint32_t width, uint32_t height, const ResolvedTinyPlanet& r);

// The block of the GPU warp program (kernel 17): a = (cx, cy, mapping with rectangle to
// polar as 0, edge), b = (outer radius, inner fraction, rotation, 0).
runtime::PerPixelParams tiny_planet_kernel_params(const ResolvedTinyPlanet& r, uint32_t width,
                                                  uint32_t height);

// "Tiny Planet: image size mismatch (N vs E)"; a copy of an empty frame. The GPU warp
// program first, the CPU kernel on any GPU error.
std::expected<std::vector<uint8_t>, std::string> apply_tiny_planet(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const TinyPlanetParameters& p);

}  // namespace quorvane::effects
