/*
 * Passes command arguments to the JSON layer, which takes the members to read or write from the
 * record descriptions in the header, so a change to a record's members belongs there.
 */
#include "project/live_audio.h"

namespace quorvane::project {

std::expected<InputLevel, std::string> parse_input_level(const qj::Value& v) {
  return qj::from_value<InputLevel>(v);
}
std::expected<InputLevel, std::string> deserialize_input_level(const qj::Content& collected) {
  return qj::from_content<InputLevel>(collected);
}
std::expected<LiveBeatControls, std::string> parse_live_beat_controls(std::string_view command,
                                                                      std::string_view key,
                                                                      const qj::Value& args) {
  // The argument order changes here; `command` and `key` share a type, so swapping them would
  // still compile.
  return qj::read_arg<LiveBeatControls>(args, command, key);
}
std::expected<std::vector<LiveInput>, std::string> read_live_inputs(const qj::Value& v) {
  return qj::from_value<std::vector<LiveInput>>(v);
}
std::expected<std::vector<FileInput>, std::string> read_file_inputs(const qj::Value& v) {
  return qj::from_value<std::vector<FileInput>>(v);
}
void write_file_input(const FileInput& input, std::string& out) {
  qj::TextOutput w(out, qj::Layout::compact);
  qj::write_to(input, w);
}

}  // namespace quorvane::project
