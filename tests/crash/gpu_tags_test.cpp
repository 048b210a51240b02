// The start-up GPU tags on the crash-report scope: their keys, values and order, one step per
// configure call (a concurrent reader sees all of them or none), and nothing at all while
// crash reporting is off.
#include "crash/gpu_tags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crash/client.h"

namespace quorvane::crash {
namespace {

using Tags = Scope::Tags;

// The dereference relies on the literal being a valid endpoint. Having an endpoint is what lets
// configure_scope run its change: the client built from default ClientOptions in the last test
// never gets that far.
std::shared_ptr<Client> client_with_endpoint() {
  ClientOptions options;
  options.dsn = *parse_dsn("https://abcdef@127.0.0.1:9/42");  // nothing is sent by these tests
  return std::make_shared<Client>(options);
}

TEST(CrashGpuTags, OperationsSetTheirTagsInOrder) {
  struct Case {
    const char* name;
    std::function<void(Scope&)> change;
    Tags expected;
  };
  // Expected tags are listed in the order they are set, not alphabetically: gpu.available comes
  // before gpu.adapter. An empty adapter name still yields a tag with an empty value, and quotes,
  // tabs and newlines in an error text are kept as they are.
  const Case cases[] = {
      {"discrete adapter through Direct3D 12",
       [](Scope& s) {
         report_gpu_adapter_tags(s, "AMD Radeon RX 7600", "Dx12", "DiscreteGpu", false);
       },
       {{"gpu.available", "true"},
        {"gpu.adapter", "AMD Radeon RX 7600"},
        {"gpu.backend", "Dx12"},
        {"gpu.device_type", "DiscreteGpu"},
        {"gpu.constrained_adapter", "false"}}},
      {"software adapter with an empty name",
       [](Scope& s) { report_gpu_adapter_tags(s, "", "Vulkan", "Cpu", true); },
       {{"gpu.available", "true"},
        {"gpu.adapter", ""},
        {"gpu.backend", "Vulkan"},
        {"gpu.device_type", "Cpu"},
        {"gpu.constrained_adapter", "true"}}},
      {"no GPU",
       [](Scope& s) { report_gpu_unavailable_tags(s, "No supported adapters \"vk\"\n\tline 2"); },
       {{"gpu.available", "false"}, {"gpu.error", "No supported adapters \"vk\"\n\tline 2"}}},
      {"a key set again keeps its place",
       [](Scope& s) {
         // Traced: gpu.available=false, then other=x, then gpu.available=true must leave two tags,
         // with gpu.available still first. Appending would give three tags, and removing before
         // adding would put other first.
         set_gpu_available_tag(s, "false");
         s.set_tag("other", "x");
         set_gpu_available_tag(s, "true");
       },
       {{"gpu.available", "true"}, {"other", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scope scope;
    c.change(scope);
    EXPECT_EQ(scope.tags(), c.expected);
  }
}

TEST(CrashGpuTags, ConfigureScopeSetsEveryTagAsOneStep) {
  auto client = client_with_endpoint();
  // Set before on_tag registers its callback, so this tag shows up in client->tags() below but not
  // in observed.
  client->set_tag("test.mode", "unit");
  std::vector<std::pair<std::string, std::string>> observed;
  client->on_tag([&](std::string_view k, std::string_view v) { observed.emplace_back(k, v); });
  // Makes the client the one configure_scope works on until the test ends. The next test asserts
  // that no current client is left over.
  CrashGuard guard(client);

  std::atomic<bool> stop{false};
  std::atomic<int> partial{0}, whole{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const auto tags = client->tags();
      // Counts only keys starting with "gpu.", so test.mode does not disturb the result. The
      // adapter report sets five such tags, which makes 0 and 5 the only legal counts; a snapshot
      // with 1 to 4 means the change became visible halfway.
      const auto gpu = std::count_if(tags.begin(), tags.end(),
                                     [](const auto& t) { return t.first.starts_with("gpu."); });
      if (gpu == 5) ++whole;
      if (gpu != 0 && gpu != 5) ++partial;
    }
  });
  configure_scope([](Scope& s) { report_gpu_adapter_tags(s, "llvmpipe", "Vulkan", "Cpu", true); });
  while (whole.load() == 0) std::this_thread::yield();
  // Reached only after the reader has seen all five tags at least once. Stopping earlier could end
  // the reader before it took a useful snapshot, and a partial count of 0 would then prove
  // nothing.
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  // The client's tags compare as a map sorted by key, so this checks content only; the callback
  // record below checks the order.
  EXPECT_EQ(client->tags(), (std::map<std::string, std::string>{{"gpu.adapter", "llvmpipe"},
                                                                {"gpu.available", "true"},
                                                                {"gpu.backend", "Vulkan"},
                                                                {"gpu.constrained_adapter", "true"},
                                                                {"gpu.device_type", "Cpu"},
                                                                {"test.mode", "unit"}}));
  EXPECT_EQ(observed, (Tags{{"gpu.available", "true"},
                            {"gpu.adapter", "llvmpipe"},
                            {"gpu.backend", "Vulkan"},
                            {"gpu.device_type", "Cpu"},
                            {"gpu.constrained_adapter", "true"}}));
}

TEST(CrashGpuTags, NothingRunsWhileCrashReportingIsOff) {
  int runs = 0;
  auto change = [&](Scope& s) {
    ++runs;
    report_gpu_unavailable_tags(s, "GPU disabled by QUORVANE_DISABLE_GPU");
  };
  // A client left current by an earlier test would make the first configure_scope call run the
  // change and spoil the count.
  ASSERT_EQ(current_client(), nullptr);
  configure_scope(change);
  auto without_endpoint = std::make_shared<Client>(ClientOptions{});
  {
    // Even with a current client, the change must be skipped, because this client has no endpoint.
    CrashGuard guard(without_endpoint);
    configure_scope(change);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(without_endpoint->tags().empty());
}

}  // namespace
}  // namespace quorvane::crash
