#pragma once
// The check of a creative document that an automation client proposes: a whole look (layer
// stack, optional animation timeline, control bindings and a name) that the front end checks
// before it applies it. The check only reads.
//
// Order of the checks, which decides the message of a document with several faults:
//  1. a walk without recursion over every value, depth first from the last member or element
//     pushed: a value deeper than 64 levels (the document is level 0) or more than 1,000,000
//     values in all gives "Creative document exceeds structural bounds"; an object key
//     "constructor", "__proto__" or "prototype" gives "Invalid creative document property";
//  2. the strict read into `CreativeDocument` (object by key or the array of four values):
//     "Invalid creative document: " and the reader's message;
//  3. more than 4096 items or control bindings, a name of more than 256 characters or blank
//     once trimmed of Unicode white space: "Creative document exceeds supported bounds";
//  4. an animation with more than 4096 tracks or preset instances: "Creative animation
//     exceeds supported bounds".

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "project/control.h"
#include "project/timeline.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::shell {
class Dispatcher;
}

namespace quorvane::commands::automation {

struct CreativeDocument {
  std::vector<renderer::StackItem> items;
  std::optional<project::AnimationProject> animation;  // the array form must give it (null allowed)
  std::vector<project::ControlBinding> controlBindings;
  std::string name;
};
inline const auto& describe(json::tag<CreativeDocument>) {
  using R = CreativeDocument;
  static const auto desc = json::record<R>("CreativeDocument")
                               .field("items", &R::items)
                               .required()
                               .field("animation", &R::animation)
                               .optional()
                               .field("controlBindings", &R::controlBindings)
                               .required()
                               .field("name", &R::name)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

inline constexpr size_t kCreativeDocumentMaxDepth = 64;
inline constexpr size_t kCreativeDocumentMaxValues = 1'000'000;
inline constexpr size_t kCreativeDocumentMaxEntries = 4096;
inline constexpr size_t kCreativeDocumentMaxNameChars = 256;

// The whole check; the document is consumed by the read.
std::expected<void, std::string> validate_creative_document(json::Value document);

// Registers `validate_mcp_creative_document` (argument `document`; answers null).
void register_creative_document_commands(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands::automation
