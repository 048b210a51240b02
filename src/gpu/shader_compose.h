// Composition of WGSL programs from shared fragments: a header line, each fragment behind
// its comment line, then the effect's own body. The shared helpers all begin with `eq_`,
// so they cannot collide with names in an effect body.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::gpu {

struct ShaderFragment {
  std::string_view name;
  std::string_view text;
};

// The composed program text, or "shader `NAME` includes duplicate fragment `FRAGMENT`".
std::expected<std::string, std::string> compose_shader_source(
    std::string_view name, std::span<const ShaderFragment> fragments, std::string_view body);

// The shared fragments, by name ("noise", "paper-pigment", "print-press", "color-alpha",
// "optics-energy", "spectral", "edge-sampling", "height-material").
std::span<const ShaderFragment> shader_fragments();
// One fragment by name; an empty text for an unknown name.
ShaderFragment shader_fragment(std::string_view name);

// The composed programs: name, fragments in order, and the message of the broken invariant
// when the composition fails ("halftone shader should compose").
struct ComposedProgram {
  std::string_view name;
  std::span<const std::string_view> fragments;
  std::string_view failure;
};
std::span<const ComposedProgram> composed_programs();
// The composed program `name`; std::logic_error for a name that is not one.
const ComposedProgram& composed_program(std::string_view name);

// The fragment list of one composed program, ready for compose_shader_source.
std::vector<ShaderFragment> fragments_of(const ComposedProgram& program);

// The text of `program` with `body`. With the editor's fragment lists composition cannot
// fail, so a failure is a broken invariant: std::logic_error with the program's failure
// message, ": " and the composer's text.
std::string compose_program(const ComposedProgram& program, std::string_view body);
std::string compose_program(std::string_view name, std::string_view body);

}  // namespace quorvane::gpu
