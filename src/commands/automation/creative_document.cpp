/*
 * Validates a creative document in two passes and exposes the result as a dispatcher command. The
 * first pass bounds the raw JSON's depth and size and refuses certain keys; the second converts it
 * to the typed form and tests entry counts and the name. The order matters, since the conversion
 * then meets only input of bounded shape.
 */
#include "commands/automation/creative_document.h"

#include <utility>

#include "base/unicode_text.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::automation {
namespace {

constexpr const char* kStructuralBounds = "Creative document exceeds structural bounds";

bool is_refused_key(const std::string& key) {
  return key == "constructor" || key == "__proto__" || key == "prototype";
}

// Uses an explicit stack, so nesting in the input does not deepen the call stack. The document
// itself has depth 0 and counts as the first visited value. The stacked pointers stay valid
// because the document is not changed during the walk.
std::expected<void, std::string> walk_structure(const json::Value& document) {
  std::vector<std::pair<const json::Value*, size_t>> stack{{&document, 0}};
  size_t visited = 0;
  while (!stack.empty()) {
    // Copied out before the pop, which destroys the stacked pair.
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (depth > kCreativeDocumentMaxDepth) return std::unexpected(kStructuralBounds);
    if (++visited > kCreativeDocumentMaxValues) return std::unexpected(kStructuralBounds);
    if (value->is_array()) {
      for (const auto& element : *value) stack.emplace_back(&element, depth + 1);
    } else if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        if (is_refused_key(it.key())) return std::unexpected("Invalid creative document property");
      }
      for (const auto& member : *value) stack.emplace_back(&member, depth + 1);
    }
  }
  return {};
}

// Counts UTF-8 bytes that are not continuation bytes (10xxxxxx): "né" is 6E C3 A9, and A9 is
// skipped, giving 2.
size_t scalar_values(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::expected<void, std::string> validate_creative_document(json::Value document) {
  if (auto walked = walk_structure(document); !walked) return walked;
  auto read = json::from_value<CreativeDocument>(std::move(document));
  if (!read) return std::unexpected("Invalid creative document: " + read.error());
  const CreativeDocument& doc = *read;
  // A name of nothing but whitespace is refused with the same text as an oversized list.
  if (doc.items.size() > kCreativeDocumentMaxEntries ||
      doc.controlBindings.size() > kCreativeDocumentMaxEntries ||
      base::trim_unicode_whitespace(doc.name).empty() ||
      scalar_values(doc.name) > kCreativeDocumentMaxNameChars) {
    return std::unexpected("Creative document exceeds supported bounds");
  }
  if (doc.animation && (doc.animation->tracks.size() > kCreativeDocumentMaxEntries ||
                        doc.animation->presetInstances.size() > kCreativeDocumentMaxEntries)) {
    return std::unexpected("Creative animation exceeds supported bounds");
  }
  return {};
}

void register_creative_document_commands(shell::Dispatcher& dispatcher) {
  (void)dispatcher.register_json(
      "validate_mcp_creative_document",
      [](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto document = call.value("document");
        if (!document) return std::unexpected(std::move(document.error()));
        if (auto valid = validate_creative_document(std::move(*document)); !valid) {
          return std::unexpected(std::move(valid.error()));
        }
        // Success carries no data, so the command answers null.
        return json::Value(nullptr);
      });
}

}  // namespace quorvane::commands::automation
