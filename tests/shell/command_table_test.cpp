/*
 * Checks the command table from the outside: its counts per mode, the lengths of its names, the
 * exact-match rule of `find_command` and the mode of seven chosen commands. The lookup yields an
 * optional index into `command_table`, and the tests compare that index with the entry's position
 * or use it to read the entry. The totals are fixed numbers, so adding, removing or renaming a
 * command, or moving it to another mode, can require a change here too.
 */
#include "shell/command_table.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

TEST(CommandTable, HoldsEveryCommandWithItsMode) {
  std::map<CommandMode, int> modes;
  std::map<std::size_t, int> lengths;
  for (const auto& e : command_table) {
    ++modes[e.mode];
    ++lengths[e.name.size()];
    // An entry must be found at its own index. Two entries with one name would give one index for
    // both, so at least one of them would fail.
    ASSERT_EQ(find_command(e.name), &e - command_table.data()) << e.name;
  }
  // The three mode counts add up to the size: 158 + 76 + 4 = 238.
  EXPECT_EQ(command_table.size(), 238u);
  EXPECT_EQ(modes[CommandMode::async], 158);
  EXPECT_EQ(modes[CommandMode::sync], 76);
  EXPECT_EQ(modes[CommandMode::inline_], 4);
  const std::map<std::size_t, int> expected{
      {10, 1},  {11, 3},  {12, 3},  {13, 4},  {14, 4},  {15, 5},  {16, 6}, {17, 15}, {18, 20},
      {19, 13}, {20, 22}, {21, 13}, {22, 13}, {23, 10}, {24, 13}, {25, 8}, {26, 7},  {27, 15},
      {28, 10}, {29, 7},  {30, 8},  {31, 5},  {32, 4},  {33, 4},  {34, 4}, {35, 2},  {36, 3},
      {37, 1},  {38, 5},  {39, 1},  {40, 4},  {41, 1},  {42, 2},  {44, 1}, {46, 1}};
  // Maps compare by keys as well as counts, so a name of 43 or 45 bytes, lengths absent above,
  // fails too.
  EXPECT_EQ(lengths, expected);
}

TEST(CommandTable, MatchesNamesExactly) {
  struct Case {
    // A std::string keeps the 11-byte case with its trailing NUL; a C string would end before it.
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"load_image", true},                                        // shortest, 10 bytes
      {"acknowledge_realtime_output_presentation_flush", true},    // longest, 46 bytes
      {"load_imag", false},                                        // 9 bytes
      {"acknowledge_realtime_output_presentation_flushx", false},  // 47 bytes
      {"load_image ", false},                                      // trailing space
      {"Load_Image", false},                                       // letter case
      {"LOG_FROM_FRONTEND", false},
      {"get_realtime_output_presentation_metrics", true},
      {std::string("load_image\0", 11), false},
      {"", false},
      {"cancel_render", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_command(c.name).has_value(), c.found) << '"' << c.name << '"';
  }
}

TEST(CommandTable, KeepsEachCommandsMode) {
  // The optional is dereferenced unchecked, so names passed here must be in the table.
  const auto mode_of = [](std::string_view n) { return command_table[*find_command(n)].mode; };
  EXPECT_EQ(mode_of("render_effect_stack"), CommandMode::async);
  EXPECT_EQ(mode_of("cancel_render"), CommandMode::sync);
  EXPECT_EQ(mode_of("start_control_input"), CommandMode::sync);
  EXPECT_EQ(mode_of("set_realtime_output_fullscreen"), CommandMode::sync);
  EXPECT_EQ(mode_of("reserve_timeline_audio_playback_source_lease"), CommandMode::inline_);
  EXPECT_EQ(mode_of("product_analytics_set_activity_eligibility"), CommandMode::inline_);
  EXPECT_EQ(mode_of("init_windows_realtime_output_transport"), CommandMode::async);
}

}  // namespace
}  // namespace quorvane::shell
