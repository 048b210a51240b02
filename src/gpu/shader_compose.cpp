#include "gpu/shader_compose.h"

#include <set>
#include <vector>

#include "gpu/shaders/fragments.h"

namespace quorvane::gpu {

std::expected<std::string, std::string> compose_shader_source(
    std::string_view name, std::span<const ShaderFragment> fragments, std::string_view body) {
  constexpr std::string_view kHeader = "// composed shader: ";
  constexpr std::string_view kFragment = "\n// fragment: ";
  constexpr std::string_view kBody = "\n// effect body\n";
  size_t reserve = kHeader.size() + name.size() + 1 + kBody.size() + body.size();
  for (const auto& f : fragments) reserve += f.name.size() + f.text.size() + 32;

  std::string out;
  out.reserve(reserve);
  out += kHeader;
  out += name;
  out += '\n';
  std::set<std::string_view> seen;
  for (const auto& f : fragments) {
    if (!seen.insert(f.name).second) {
      return std::unexpected("shader `" + std::string(name) + "` includes duplicate fragment `" +
                             std::string(f.name) + "`");
    }
    out += kFragment;
    out += f.name;
    out += '\n';
    out += f.text;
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

constexpr std::string_view kPress[] = {"noise", "paper-pigment", "print-press"};
constexpr std::string_view kWatercolor[] = {"noise", "paper-pigment"};
constexpr std::string_view kOptics[] = {"color-alpha", "optics-energy"};
constexpr std::string_view kChromatic[] = {"color-alpha", "noise", "spectral"};
constexpr std::string_view kHeight[] = {"color-alpha", "edge-sampling", "noise", "height-material"};
constexpr std::string_view kColor[] = {"color-alpha"};

constexpr ComposedProgram kPrograms[] = {
    {"halftone", kPress},
    {"risograph", kPress},
    {"watercolor", kWatercolor},
    {"optics-glow", kOptics},
    {"enhanced-chromatic-aberration", kChromatic},
    {"enhanced-height-material", kHeight},
    {"field-composite", kColor},
    {"material-transmission-prefilter", kColor},
    {"enhanced-toon", kColor},
    {"depth-bokeh", kColor},
};

}  // namespace

std::span<const ShaderFragment> shader_fragments() {
  return kFragments;
}

ShaderFragment shader_fragment(std::string_view name) {
  for (const auto& f : kFragments) {
    if (f.name == name) return f;
  }
  return {name, {}};
}

std::span<const ComposedProgram> composed_programs() {
  return kPrograms;
}

std::vector<ShaderFragment> fragments_of(const ComposedProgram& program) {
  std::vector<ShaderFragment> out;
  for (auto name : program.fragments) out.push_back(shader_fragment(name));
  return out;
}

}  // namespace quorvane::gpu
