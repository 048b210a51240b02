/*
 * Turns the JSON options of a dialog call into a DialogRequest and provides dialogs that answer
 * from a queue. dialog_request stops at the first member of the wrong type and returns no partial
 * request. In QueuedFileDialogs, push_answers fills the queue, and show takes one answer from its
 * front and reshapes it to fit the request's `multiple` flag. One mutex guards both the answers
 * and the recorded requests.
 */
#include "host/file_dialogs.h"

namespace quorvane::host {
namespace {

std::string wrong(std::string_view member, std::string_view expected) {
  return "invalid dialog options: " + std::string(member) + " must be " + std::string(expected);
}

// An empty list passes too; show turns it into null unless the request is a multiple one.
bool valid_answer(const json::Value& v) {
  if (v.is_null() || v.is_string()) return true;
  if (!v.is_array()) return false;
  for (const auto& p : v) {
    if (!p.is_string()) return false;
  }
  return true;
}

}  // namespace

std::expected<DialogRequest, std::string> dialog_request(DialogRequest::Kind kind,
                                                         const json::Value* options) {
  DialogRequest r;
  r.kind = kind;
  if (options == nullptr || options->is_null()) return r;
  if (!options->is_object()) return std::unexpected(wrong("options", "an object"));
  // A missing or null member leaves `out` untouched, so the default from DialogRequest stays.
  // `flag` below keeps the same rule.
  auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) return {};
    if (!it->is_string()) return std::unexpected(wrong(key, "a string"));
    out = it->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> std::expected<void, std::string> {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) return {};
    if (!it->is_boolean()) return std::unexpected(wrong(key, "a boolean"));
    out = it->get<bool>();
    return {};
  };
  if (auto ok = text("title", r.title); !ok) return std::unexpected(ok.error());
  if (auto ok = text("defaultPath", r.default_path); !ok) return std::unexpected(ok.error());
  if (auto ok = flag("multiple", r.multiple); !ok) return std::unexpected(ok.error());
  if (auto ok = flag("directory", r.directory); !ok) return std::unexpected(ok.error());
  auto filters = options->find("filters");
  if (filters != options->end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected(wrong("filters", "a list"));
    for (const auto& f : *filters) {
      // contains() comes before each lookup, so a member is read only when it exists. Other
      // members of the filter are ignored.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        return std::unexpected(wrong("filters", "a list of {name, extensions}"));
      }
      DialogFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return std::unexpected(wrong("filters", "a list of {name, extensions}"));
        filter.extensions.push_back(e.get<std::string>());
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

std::expected<json::Value, std::string> QueuedFileDialogs::show(std::string_view,
                                                                const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is looked at, so a request answered as cancelled is kept as well.
  requests_.push_back(request);
  if (answers_.empty()) return json::Value();
  json::Value answer = std::move(answers_.front());
  answers_.pop_front();
  // A single answer for a multiple-choice open arrives as a list of one.
  if (request.kind == DialogRequest::Kind::open && request.multiple && answer.is_string()) {
    return json::Value::array({answer});
  }
  // A list is cut to its first path for a single choice: ["/a", "/b"] gives "/a", and [] gives
  // null, as if cancelled.
  if (!request.multiple && answer.is_array()) {
    return answer.empty() ? json::Value() : answer.front();
  }
  return answer;
}

std::expected<void, std::string> QueuedFileDialogs::push_answers(std::string_view json_text) {
  // Parsing with exceptions off yields a discarded value for malformed text, which the next line
  // turns into an error.
  json::Value list = json::Value::parse(json_text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) {
    return std::unexpected(std::string("dialog answers must be a JSON list"));
  }
  // The whole list is checked before the first entry is queued, so one bad entry leaves the queue
  // unchanged.
  for (const auto& a : list) {
    if (!valid_answer(a)) {
      return std::unexpected(std::string("a dialog answer is a path, a list of paths or null"));
    }
  }
  std::lock_guard lock(mutex_);
  for (auto& a : list) answers_.push_back(std::move(a));
  return {};
}

std::vector<DialogRequest> QueuedFileDialogs::requests() const {
  // The caller gets a copy made under the lock, which later calls to show do not change.
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quorvane::host
