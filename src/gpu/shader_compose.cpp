/*
 * Assembles WGSL source text from named fragments and holds the tables saying which fragments each
 * effect takes. A lookup by name finds the program entry, fragments_of turns its list of names
 * into name and text pairs, and compose_shader_source joins them in list order ahead of the effect
 * body. The tables are constant data with static lifetime, so the views and references handed out
 * stay valid. Composition reports failure as a value, and compose_program turns that into an
 * exception.
 */
#include "gpu/shader_compose.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "gpu/shaders/fragments.h"

namespace quorvane::gpu {

std::expected<std::string, std::string> compose_shader_source(
    std::string_view name, std::span<const ShaderFragment> fragments, std::string_view body) {
  constexpr std::string_view kHeader = "// composed shader: ";
  constexpr std::string_view kFragment = "\n// fragment: ";
  constexpr std::string_view kBody = "\n// effect body\n";
  size_t reserve = kHeader.size() + name.size() + 1 + kBody.size() + body.size();
  // The 32 extra bytes cover each fragment's comment prefix (14), the line feed after its name and
  // a possible closing one, 16 in all, so the appends below need no reallocation.
  for (const auto& f : fragments) reserve += f.name.size() + f.text.size() + 32;

  std::string out;
  out.reserve(reserve);
  out += kHeader;
  out += name;
  out += '\n';
  std::set<std::string_view> seen;
  for (const auto& f : fragments) {
    // WGSL rejects two functions of the same name in one module, so a repeated fragment is refused
    // here by name, before any shader compiler sees it.
    if (!seen.insert(f.name).second) {
      return std::unexpected("shader `" + std::string(name) + "` includes duplicate fragment `" +
                             std::string(f.name) + "`");
    }
    out += kFragment;
    out += f.name;
    out += '\n';
    out += f.text;
    // Without a closing line feed, the last line of a fragment could run into what follows; an
    // empty text gets one too, and the test for empty must come first because back() needs a
    // character.
    if (f.text.empty() || f.text.back() != '\n') out += '\n';
  }
  out += kBody;
  out += body;
  return out;
}

namespace {

constexpr ShaderFragment kFragments[] = {
    {"noise", shaders::kNoise},
    {"paper-pigment", shaders::kPaperPigment},
    {"print-press", shaders::kPrintPress},
    {"color-alpha", shaders::kColorAlpha},
    {"optics-energy", shaders::kOpticsEnergy},
    {"spectral", shaders::kSpectral},
    {"edge-sampling", shaders::kEdgeSampling},
    {"height-material", shaders::kHeightMaterial},
};

// paper-pigment calls the noise functions, so noise must be listed wherever it is. Likewise
// optics-energy needs color-alpha for luminance, and spectral needs noise for its hash.
constexpr std::string_view kPress[] = {"noise", "paper-pigment", "print-press"};
constexpr std::string_view kWatercolor[] = {"noise", "paper-pigment"};
constexpr std::string_view kOptics[] = {"color-alpha", "optics-energy"};
constexpr std::string_view kChromatic[] = {"color-alpha", "noise", "spectral"};
constexpr std::string_view kHeight[] = {"color-alpha", "edge-sampling", "noise", "height-material"};
constexpr std::string_view kColor[] = {"color-alpha"};

constexpr ComposedProgram kPrograms[] = {
    {"halftone", kPress, "halftone shader should compose"},
    {"risograph", kPress, "risograph shader should compose"},
    {"watercolor", kWatercolor, "watercolor shader should compose"},
    {"optics-glow", kOptics, "optics glow shader should compose"},
    {"enhanced-chromatic-aberration", kChromatic, "enhanced chromatic shader should compose"},
    {"enhanced-height-material", kHeight, "enhanced height material shader should compose"},
    {"field-composite", kColor, "field composite shader should compose"},
    {"material-transmission-prefilter", kColor, "material transmission prefilter should compose"},
    {"enhanced-toon", kColor, "enhanced toon shader should compose"},
    {"depth-bokeh", kColor, "depth bokeh shader should compose"},
};

}  // namespace

std::span<const ShaderFragment> shader_fragments() {
  return kFragments;
}

ShaderFragment shader_fragment(std::string_view name) {
  for (const auto& f : kFragments) {
    if (f.name == name) return f;
  }
  // An unknown name comes back with empty text and no error, so in fragments_of it would compose
  // to a bare comment line.
  return {name, {}};
}

std::span<const ComposedProgram> composed_programs() {
  return kPrograms;
}

const ComposedProgram& composed_program(std::string_view name) {
  for (const ComposedProgram& p : kPrograms) {
    if (p.name == name) return p;
  }
  throw std::logic_error(std::string(name) + " is not a composed program");
}

std::vector<ShaderFragment> fragments_of(const ComposedProgram& program) {
  std::vector<ShaderFragment> out;
  for (auto name : program.fragments) out.push_back(shader_fragment(name));
  return out;
}

std::string compose_program(const ComposedProgram& program, std::string_view body) {
  auto text = compose_shader_source(program.name, fragments_of(program), body);
  // The only failure the composer reports is a duplicate, which depends on the constant lists and
  // not on the body.
  if (!text) throw std::logic_error(std::string(program.failure) + ": " + text.error());
  return std::move(*text);
}

std::string compose_program(std::string_view name, std::string_view body) {
  return compose_program(composed_program(name), body);
}

}  // namespace quorvane::gpu
