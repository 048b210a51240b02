// Live parameter batches on a running run: the revision rule, the batch size, duplicate and
// unknown targets, the rebuild refusals, a run that stops being current, and two batches that
// race; every failure leaves the run's parameters as they were, and a list a frame already
// took is never changed.
#include "live/live_parameters.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::live {
namespace {

using renderer::EffectDescriptor;
using renderer::Scene3DDescriptor;
using renderer::StackItem;

// The stack holds a target for the different rules below: a and b take plain edits, crop and echo
// are types whose edits are refused, and cube sits inside a scene, where some parameters may
// change and others may not.
std::vector<StackItem> run_stack() {
  auto items = renderer::stack_items_from_text(
      R"([{"kind":"effect","id":"a","type":"glow","enabled":true,"order":0,"parameters":{"amount":0.5}},
          {"kind":"effect","id":"b","type":"glow","enabled":true,"order":1,"parameters":{"amount":1}},
          {"kind":"effect","id":"crop","type":"crop","enabled":true,"order":2,"parameters":{"x":0}},
          {"kind":"effect","id":"echo","type":"temporal_frame_echo","enabled":true,"order":3,
           "parameters":{"frames":4}},
          {"kind":"scene3d","id":"scene","name":"S","enabled":true,"order":4,"cameraId":"cube",
           "children":[{"id":"cube","kind":"object","nodeType":"primitiveMesh","name":"Cube",
                        "enabled":true,"order":0,
                        "parameters":{"translateX":0,"rotationY":0,"opacity":1}}]}])");
  EXPECT_TRUE(items) << items.error();
  // EXPECT_TRUE lets the function go on, so a parse failure yields an empty list instead of
  // reading a value that is not there.
  return items ? *items : std::vector<StackItem>{};
}

ContinuousParameterChange change(std::string id, const char* parameters) {
  return {std::move(id), qj::Value::parse(parameters)};
}

// Ids are looked for among the effects and the direct children of scenes. The result refers into
// items, so the list must outlive it.
const qj::Value& parameters_of(const std::vector<StackItem>& items, const std::string& id) {
  for (const StackItem& item : items) {
    if (const auto* e = std::get_if<EffectDescriptor>(&item.value); e && e->id == id) {
      return e->parameters;
    }
    if (const auto* s = std::get_if<Scene3DDescriptor>(&item.value)) {
      for (const auto& node : s->children) {
        if (node.id == id) return node.parameters;
      }
    }
  }
  // A reference must be returned even when nothing is found; the static value outlives the call,
  // and the added failure marks the test.
  static const qj::Value kNone;
  ADD_FAILURE() << "no target " << id;
  return kNone;
}

// Answers whether the run is still the current one. Here it always agrees, so the batch rules
// alone decide the outcome.
const auto kCurrent = [] { return true; };

using Items = std::vector<StackItem>;

// Holds the parameters of a run without the run: a revision that starts at 0 and a shared,
// constant list.
struct Record {
  explicit Record(Items items) {
    value.lock_ignoring_poison()->items = std::make_shared<const Items>(std::move(items));
  }
  // The copy takes the revision and the list pointer under one lock, so the two belong together;
  // the list itself is shared, not copied.
  shell::LivePumpRun::LiveParameters read() { return *value.lock_ignoring_poison(); }
  LiveParameterRecord value;
};

TEST(LiveParameters, BatchRules) {
  struct Case {
    const char* what;
    uint64_t revision;
    std::vector<ContinuousParameterChange> changes;
    const char* error;  // nullptr: applied
  };
  // The rows also pin the order of the checks and the all-or-nothing rule. The 513 changes share
  // one target but are refused for their number, so the size is checked before duplicates. In the
  // row with an unknown second target the first change would apply by itself, yet the run keeps
  // none of it.
  const Case cases[] = {
      {"first batch at revision 1", 1, {change("a", R"({"amount":0.7})")}, nullptr},
      {"revision 0 is not above the stored 0",
       0,
       {change("a", R"({"amount":0.7})")},
       "Continuous parameter revision must increase"},
      {"empty batch", 1, {}, "Continuous parameter batch must contain 1 to 512 effects"},
      {"513 changes", 1,
       std::vector<ContinuousParameterChange>(513, change("a", R"({"amount":1})")),
       "Continuous parameter batch must contain 1 to 512 effects"},
      {"same target twice, both applicable",
       1,
       {change("a", R"({"amount":0.7})"), change("a", R"({"amount":0.8})")},
       "Duplicate continuous parameter target"},
      {"second change unknown",
       1,
       {change("a", R"({"amount":0.7})"), change("nowhere", R"({"amount":1})")},
       "Unknown continuous parameter target: nowhere"},
      {"crop", 1, {change("crop", R"({"x":1})")}, "Parameter edit requires a Live route rebuild"},
      {"temporal_ type",
       1,
       {change("echo", R"({"frames":5})")},
       "Parameter edit requires a Live route rebuild"},
      {"scene object moved",
       1,
       {change("cube", R"({"translateX":2,"rotationY":45,"opacity":1})")},
       nullptr},
      {"scene object opacity",
       1,
       {change("cube", R"({"translateX":0,"rotationY":0,"opacity":0.5})")},
       "Scene edit requires a Live route rebuild"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so that the stored revision is 0 again and no applied row
    // affects the next.
    Record parameters(run_stack());
    const auto before = parameters.read();
    auto r = update_live_parameters(parameters.value, c.revision, c.changes, kCurrent);
    const auto after = parameters.read();
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_TRUE(*r) << c.what;
      EXPECT_EQ(after.revision, c.revision) << c.what;
      // Pointers are compared here: an applied batch installs a new list, and a refused one must
      // leave the very same list, not an equal copy.
      EXPECT_NE(after.items, before.items) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      EXPECT_EQ(after.revision, 0u) << c.what;
      EXPECT_EQ(after.items, before.items) << c.what;
    }
    // This time the content is compared, which catches an edit made in place that the pointer
    // checks would miss.
    EXPECT_EQ(*before.items, run_stack()) << c.what << ": a frame's list was changed";
  }
}

// The largest batch allowed. Each change has a target of its own, since a repeated one would be
// refused as a duplicate.
TEST(LiveParameters, FullBatchOf512Applies) {
  std::vector<StackItem> items;
  std::vector<ContinuousParameterChange> changes;
  for (int i = 0; i < 512; ++i) {
    EffectDescriptor e;
    e.id = "fx-" + std::to_string(i);
    e.type = "glow";
    e.enabled = true;
    e.parameters = qj::Value::parse(R"({"amount":0})");
    items.push_back(StackItem{e});
    changes.push_back({e.id, qj::Value::parse(R"({"amount":1})")});
  }
  Record parameters(items);
  auto r = update_live_parameters(parameters.value, 1, changes, kCurrent);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  // The last target is read, so a batch cut short would show.
  EXPECT_EQ(parameters_of(*parameters.read().items, "fx-511"), qj::Value::parse(R"({"amount":1})"));
}

// Revisions may leave gaps: 5 follows the stored 0 directly. Afterwards 5 and 4 are refused and 6
// is taken, so a new revision must be strictly greater.
TEST(LiveParameters, AppliedBatchReplacesTheListAndRevisionsOnlyRise) {
  Record parameters(run_stack());
  const auto taken_by_a_frame = parameters.read();
  auto first = update_live_parameters(
      parameters.value, 5,
      std::vector{change("a", R"({"amount":0.7})"), change("b", R"({"amount":2})")}, kCurrent);
  ASSERT_TRUE(first && *first);
  const auto now = parameters.read();
  EXPECT_EQ(now.revision, 5u);
  EXPECT_EQ(parameters_of(*now.items, "a"), qj::Value::parse(R"({"amount":0.7})"));
  EXPECT_EQ(parameters_of(*now.items, "b"), qj::Value::parse(R"({"amount":2})"));
  EXPECT_EQ(parameters_of(*taken_by_a_frame.items, "a"), qj::Value::parse(R"({"amount":0.5})"));

  for (uint64_t stale : {uint64_t{5}, uint64_t{4}}) {
    auto r = update_live_parameters(parameters.value, stale,
                                    std::vector{change("a", R"({"amount":0.9})")}, kCurrent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Continuous parameter revision must increase");
  }
  auto next = update_live_parameters(parameters.value, 6,
                                     std::vector{change("a", R"({"amount":0.9})")}, kCurrent);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(parameters.read().revision, 6u);
}

// The race is played out without threads: both batches are built from the same list and then
// committed in turn.
TEST(LiveParameters, RacingBatchesTheFirstCommitWins) {
  Record parameters(run_stack());
  const auto read = parameters.read();
  auto mine =
      apply_continuous_parameter_batch(*read.items, std::vector{change("a", R"({"amount":0.1})")});
  auto theirs =
      apply_continuous_parameter_batch(*read.items, std::vector{change("b", R"({"amount":3})")});
  ASSERT_TRUE(mine && theirs);
  // The commit is given the revision its batch was built on. Both batches carry 0; the first finds
  // 0 stored and writes 7, so the second no longer matches and is refused, although 9 is above 7.
  auto won = commit_live_parameters(parameters.value, read.revision, 7,
                                    std::make_shared<const Items>(*theirs), kCurrent);
  ASSERT_TRUE(won && *won);
  // A greater revision does not help a batch built on the older list.
  auto lost = commit_live_parameters(parameters.value, read.revision, 9,
                                     std::make_shared<const Items>(*mine), kCurrent);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Concurrent continuous parameter update");
  const auto now = parameters.read();
  EXPECT_EQ(now.revision, 7u);
  EXPECT_EQ(parameters_of(*now.items, "b"), qj::Value::parse(R"({"amount":3})"));
  // The losing batch must leave no trace: a still has the 0.5 it started with.
  EXPECT_EQ(parameters_of(*now.items, "a"), qj::Value::parse(R"({"amount":0.5})"));
}

// A registered run, found by its id: an unknown id and a prepared run answer false, a running
// current run applies, and a run superseded by the next prepare answers false again.
TEST(LiveParameters, RegisteredRunIsCurrentOnlyWhileRunning) {
  shell::LiveRenderPumpRuntimeState state;
  auto registered = shell::register_live_pump_run(state, shell::NativePresentTransport{5, 0, 9},
                                                  std::make_shared<const Items>(run_stack()));
  ASSERT_TRUE(registered) << registered.error();
  shell::LivePumpRun& run = *registered->run;
  const std::vector batch{change("a", R"({"amount":0.7})")};

  // A run that is merely prepared is not an error: the call succeeds and answers false, which is
  // why the result is tested before its value.
  auto prepared = update_live_pump_run_parameters(run, 1, batch);
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(*prepared);
  auto unknown = update_live_render_pump_parameters(state, "main", registered->run_id + 1, 1, batch);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  {
    std::lock_guard lock(run.status().mutex);
    // The phase is set by hand, which makes the run count as running without a worker.
    run.status().status.phase = shell::LivePumpPhase::running;
  }
  // Revision 1 can be used again, since the refused calls above stored nothing.
  auto running = update_live_render_pump_parameters(state, "main", registered->run_id, 1, batch);
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(*running);
  EXPECT_EQ(parameters_of(*run.live_parameters.lock_ignoring_poison()->items, "a"),
            qj::Value::parse(R"({"amount":0.7})"));

  auto next = shell::register_live_pump_run(state, shell::NativePresentTransport{5, 0, 10});
  ASSERT_TRUE(next) << next.error();
  // Revision 2 would be high enough, so the answer false comes from the newer registration alone.
  auto superseded = update_live_pump_run_parameters(run, 2, batch);
  ASSERT_TRUE(superseded);
  EXPECT_FALSE(*superseded);
  EXPECT_EQ(run.live_parameters.lock_ignoring_poison()->revision, 1u);
}

TEST(LiveParameters, RunThatIsNotCurrentAnswersFalse) {
  // Not current from the start (prepared, stopped or superseded): nothing is read.
  Record parameters(run_stack());
  auto r = update_live_parameters(
      parameters.value, 1, std::vector{change("a", R"({"amount":0.7})")}, [] { return false; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  // Superseded while the batch was applied: the copy is dropped.
  int asked = 0;
  r = update_live_parameters(parameters.value, 1, std::vector{change("a", R"({"amount":0.7})")},
                             [&] { return ++asked == 1; });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // The predicate is asked before the work and again before the new list is stored; true and then
  // false plays a run superseded in between.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(parameters.read().revision, 0u);
  EXPECT_EQ(*parameters.read().items, run_stack());
}

TEST(LiveParameters, RequestArguments) {
  auto request = qj::from_text<LiveParameterUpdateRequest>(
      R"({"runId":3,"revision":12,"changes":[{"id":"a","parameters":{"amount":0.7}},
                                            {"id":"cube","parameters":{"translateX":1}}]})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->runId, 3u);
  EXPECT_EQ(request->revision, 12u);
  ASSERT_EQ(request->changes.size(), 2u);
  EXPECT_EQ(request->changes[1].id, "cube");
  EXPECT_EQ(request->changes[0].parameters, qj::Value::parse(R"({"amount":0.7})"));

  // In turn: a missing revision, a negative run id, and a change without parameters.
  for (const char* bad :
       {R"({"runId":3,"changes":[]})", R"({"runId":-1,"revision":1,"changes":[]})",
        R"({"runId":3,"revision":1,"changes":[{"id":"a"}]})"}) {
    EXPECT_FALSE(qj::from_text<LiveParameterUpdateRequest>(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::live
