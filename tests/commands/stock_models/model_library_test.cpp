/*
 * Checks which URLs the model library client may contact, how the catalogue is fetched, cached and
 * searched, and which error text a failure gives. Apart from the table of built-in hosts, each
 * test runs its own fake HTTP library: it registers replies by path, passes the fake's settings to
 * the function under test, then looks at the result and often at the requests the fake recorded. A
 * reply registered again replaces the earlier one, and hit counts add up over a whole test. The
 * later steps of a test therefore depend on the cache and the counts its earlier steps left.
 */
#include <gtest/gtest.h>

#include "commands/stock_models/fake_model_library.h"
#include "commands/stock_models/model_download.h"
#include "commands/stock_models/model_library.h"
#include "commands/stock_models/model_packages.h"

namespace quorvane::commands::stock_models {
namespace {

using json::Value;
using testing::FakeModelLibrary;
using testing::FakeRoute;

// The path without its query, which is how the fake looks up replies and counts hits. targets()
// keeps the query, so the same request appears there as "/api/assets?t=models".
constexpr const char* kCatalogPath = "/api/assets";

// A raw library entry that the catalogue accepts, since its type is the integer 2. With no authors
// the key is left out altogether, not sent as null.
Value model(const char* name, Value authors = nullptr) {
  Value entry{{"type", 2}, {"name", name}, {"category", Value::array({"props"})},
              {"polycount", 1200}};
  if (!authors.is_null()) entry["authors"] = std::move(authors);
  return entry;
}

// A clock the test moves by hand.
struct ManualClock {
  // Starting 1000 hours in leaves room for the 48-hour step backwards below.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function reads `now` through `this` on each call, so moving the clock takes
  // effect at once. The clock must outlive the cache that holds the function and must stay where
  // it is in memory.
  ModelCatalogCache::Clock fn() {
    return [this] { return now; };
  }
};

// Keeps the order of the catalogue, so a comparison with the result checks order and repeats as
// well as membership.
std::vector<std::string> ids(const Value& catalog) {
  std::vector<std::string> out;
  for (const auto& entry : catalog) out.push_back(entry["id"].get<std::string>());
  return out;
}

TEST(ModelLibraryUrlRule, OnlyTheLibraryHostsOverHttpsWithoutPortOrUserAreAllowed) {
  const ModelLibrarySettings library = built_in_model_library();
  // The table spells out the real host names, so it means something only while the built-in
  // settings use them. Stop here if they differ.
  ASSERT_EQ(library.api_host, "api.polyhaven.com");
  // The file host is bound to the "/file/ph-assets/Models/" prefix, compared with case and after
  // dot segments are resolved: "Models/a/%2e%2e/x.bin" becomes "Models/x.bin" and passes, while
  // "Models/.%2e/x.bin" leaves the folder and fails. The API host has no such prefix.
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://dl.polyhaven.org/file/ph-assets/Models/gltf/1k/a/a.gltf", true},
      {"https://dl.polyhaven.org/file/ph-assets/Models/", true},
      {"https://DL.PolyHaven.org/file/ph-assets/Models/x.bin", true},  // the parser lower-cases
      {"https://dl.polyhaven.org:443/file/ph-assets/Models/x.bin", true},  // the default port
      {"https://api.polyhaven.com/anything?at=all", true},
      {"https://dl.polyhaven.org/file/ph-assets/HDRIs/x.hdr", false},
      {"https://dl.polyhaven.org/file/ph-assets/models/x.bin", false},
      {"https://dl.polyhaven.org/file/ph-assets/Models/../../x.bin", false},
      // Dot segments written percent-encoded are dot segments all the same.
      {"https://dl.polyhaven.org/file/ph-assets/Models/%2e%2e/%2E%2e/HDRIs/x.hdr", false},
      {"https://dl.polyhaven.org/file/ph-assets/Models/.%2e/x.bin", false},
      {"https://dl.polyhaven.org/file/ph-assets/Models/a/%2e%2e/x.bin", true},
      {"http://dl.polyhaven.org/file/ph-assets/Models/x.bin", false},
      {"https://dl.polyhaven.org:8443/file/ph-assets/Models/x.bin", false},
      {"https://user@dl.polyhaven.org/file/ph-assets/Models/x.bin", false},
      {"https://user:pw@api.polyhaven.com/", false},
      {"https://evil.example/file/ph-assets/Models/x.bin", false},
      {"https://dl.polyhaven.org.evil.example/file/ph-assets/Models/x.bin", false},
      {"ftp://api.polyhaven.com/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_absolute_url(c.url);
    // Refused rows must parse too. Otherwise a refusal could come from the parser and say nothing
    // about the rule.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_allowed_model_url(*url, library), c.allowed) << c.url;
  }
  // Without a scheme and a host there is no absolute URL, so these end in the parser and never get
  // to the rule.
  EXPECT_FALSE(parse_absolute_url("not a url"));
  EXPECT_FALSE(parse_absolute_url("/file/ph-assets/Models/x.bin"));
}

TEST(ModelLibraryUrlRule, ATestLibraryAllowsItsOwnPortOnly) {
  FakeModelLibrary fake;
  const ModelLibrarySettings s = fake.settings();
  const std::string port = std::to_string(fake.port());
  EXPECT_TRUE(is_allowed_model_url(*parse_absolute_url(fake.file_url("a")), s));
  EXPECT_TRUE(is_allowed_model_url(*parse_absolute_url(fake.origin() + "/api/x"), s));
  // No port means port 80 for http, which is not the fake's.
  EXPECT_FALSE(is_allowed_model_url(*parse_absolute_url("http://localhost/file/ph-assets/Models/a"), s));
  EXPECT_FALSE(is_allowed_model_url(
      *parse_absolute_url("http://localhost:" + std::to_string(fake.port() + 1) + "/file/ph-assets/Models/a"), s));
  // Host and port are right here; the scheme alone causes the refusal, as these settings expect
  // plain http.
  EXPECT_FALSE(is_allowed_model_url(*parse_absolute_url("https://localhost:" + port + "/file/ph-assets/Models/a"), s));
}

// One cache and one clock run through all the stages: filtering, expiry, a clock set back and a
// failed refresh. The expected hit counts 1, 2, 2 are totals, so moving a stage changes the
// numbers after it.
TEST(ModelCatalog, EntriesAreFilteredBuiltAndCachedForADay) {
  FakeModelLibrary fake;
  Value reply = Value::object();
  // The authors are the keys of an object. B is given first, yet the creator is expected as "A,
  // B", and the values do not show.
  reply["chair_01"] = model("Chair", Value{{"B", "All"}, {"A", "All"}});
  reply["lamp"] = Value{{"type", 2}};
  // These three have the right type and are dropped for their ids alone: a hyphen, a dot or a
  // space is not allowed.
  reply["has-hyphen"] = model("x");
  reply["has.dot"] = model("x");
  reply["has space"] = model("x");
  // The type must be the integer 2. The number 2.0, the string "2", a missing type and another
  // integer each drop the entry without failing the whole catalogue.
  reply["float_type"] = Value{{"type", 2.0}};
  reply["string_type"] = Value{{"type", "2"}};
  reply["no_type"] = Value{{"name", "x"}};
  reply["texture"] = Value{{"type", 1}};
  fake.json(kCatalogPath, reply);
  ManualClock clock;
  ModelCatalogCache cache(clock.fn());

  auto catalog = list_stock_models(cache, fake.settings());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(ids(*catalog), (std::vector<std::string>{"chair_01", "lamp"}));
  const Value& chair = (*catalog)[0];
  EXPECT_EQ(chair["title"], "Chair");
  EXPECT_EQ(chair["creator"], "A, B");
  EXPECT_EQ(chair["category"], Value::array({"props"}));
  EXPECT_EQ(chair["polycount"], 1200);
  EXPECT_EQ(chair["thumbnailUrl"],
            fake.origin() + "/asset_img/thumbs/chair_01.png?width=256&height=256");
  const Value& lamp = (*catalog)[1];
  EXPECT_TRUE(lamp["title"].is_null());
  EXPECT_TRUE(lamp["tags"].is_null());
  EXPECT_EQ(lamp["creator"], "");
  // Eight members even for an entry that came with only a type: absent data is filled in as null
  // or "" and its key is kept.
  EXPECT_EQ(lamp.size(), 8u);
  EXPECT_EQ(fake.targets().front(), "/api/assets?t=models");

  // Within a day the cache answers; at 86,400 seconds it fetches again.
  clock.now += std::chrono::seconds(86399);
  ASSERT_TRUE(list_stock_models(cache, fake.settings()));
  EXPECT_EQ(fake.hits(kCatalogPath), 1);
  clock.now += std::chrono::seconds(1);
  ASSERT_TRUE(list_stock_models(cache, fake.settings()));
  EXPECT_EQ(fake.hits(kCatalogPath), 2);
  // A clock that reads earlier than the stored time counts as fresh.
  clock.now -= std::chrono::hours(48);
  ASSERT_TRUE(list_stock_models(cache, fake.settings()));
  EXPECT_EQ(fake.hits(kCatalogPath), 2);

  // A failed refresh leaves the cached catalogue in place for the next call.
  fake.route(kCatalogPath, FakeRoute{.status = 503, .body = "down"});
  // `true` forces a request. After the step back the cached catalogue still counts as fresh, so
  // without it the 503 would not be seen.
  EXPECT_EQ(fetch_model_catalog(cache, fake.settings(), true).error(),
            "Poly Haven is unavailable. Try again later.");
  // The route still answers 503, so a success here can come only from the cache.
  auto cached = list_stock_models(cache, fake.settings());
  ASSERT_TRUE(cached);
  EXPECT_EQ(ids(*cached), (std::vector<std::string>{"chair_01", "lamp"}));
}

TEST(ModelLibraryJson, FailuresAndTheBodyCap) {
  FakeModelLibrary fake;
  // Two bytes below the cap, to be completed by "[]". The reply then has exactly
  // kMaxLibraryJsonBytes bytes, is read and parsed, and fails only for being an array; one more
  // space makes it too large.
  const std::string exactly(kMaxLibraryJsonBytes - 2, ' ');
  // A reply that parses but is not an object ends as "Invalid model catalog.".
  const struct {
    FakeRoute route;
    const char* error;
  } cases[] = {
      {{.status = 500, .body = "{}"}, "Poly Haven is unavailable. Try again later."},
      {{.status = 404, .body = "{}"}, "Poly Haven is unavailable. Try again later."},
      {{.body = "{not json"}, "Invalid Poly Haven response."},
      {{.body = "[]" + exactly}, "Invalid model catalog."},
      {{.body = "[]" + exactly + " "}, "Poly Haven response is too large."},
  };
  for (const auto& c : cases) {
    fake.route(kCatalogPath, c.route);
    // A new cache for each row, so that no row can be answered from what another one stored.
    ModelCatalogCache cache;
    auto r = fetch_model_catalog(cache, fake.settings(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << c.route.status << " " << c.route.body.size();
  }
  // Nobody listens on the port any more.
  ModelLibrarySettings gone = fake.settings();
  {
    // The inner fake is gone at the end of this block and its port closed with it, while the
    // copied settings still point there.
    FakeModelLibrary other;
    gone = other.settings();
  }
  ModelCatalogCache cache;
  EXPECT_EQ(fetch_model_catalog(cache, gone, false).error(), "Could not reach Poly Haven.");
}

TEST(ModelLibraryJson, RedirectsAreFollowedOnlyToLibraryHostsAndAtMostFourTimes) {
  FakeModelLibrary fake;
  Value reply = Value::object();
  reply["chair"] = model("Chair");
  fake.json("/api/final", reply);
  for (int i = 1; i <= 5; ++i) {
    // hopN needs N redirects to reach the object at /api/final: hop4 goes through hop3, hop2 and
    // hop1, which makes four. From hop5 the fourth redirect lands on hop1, whose own 302 is then
    // the answer. The hops carry an array as body, so is_object() tells the two outcomes apart.
    fake.route("/api/hop" + std::to_string(i),
               FakeRoute{.status = 302, .body = "[]", .location = i == 1 ? "/api/final" : "/api/hop" + std::to_string(i - 1)});
  }
  fake.route("/api/away", FakeRoute{.status = 302, .body = "[]", .location = "http://example.invalid/api/final"});
  const struct {
    const char* path;
    bool followed;
  } cases[] = {{"hop1", true}, {"hop4", true}, {"hop5", false}, {"away", false}};
  for (const auto& c : cases) {
    // A redirect that is not followed is no error at this level, hence the ASSERT_TRUE for hop5
    // and away as well.
    auto r = get_model_library_json(fake.settings(), {c.path});
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    // A redirect that is not followed is the answer itself: its body is read as the reply.
    EXPECT_EQ(r->is_object(), c.followed) << c.path;
  }
  EXPECT_EQ(fake.hits("/api/hop1"), 3) << "hop1 was reached from hop1, hop4 and hop5 (4 hops)";
}

TEST(ModelLibraryAddresses, ANameResolvedToThisMachineIsRefusedAtConnect) {
  FakeModelLibrary fake;
  const std::string port = std::to_string(fake.port());
  Value catalog = Value::object();
  catalog["chair"] = model("Chair");
  fake.json("/file/ph-assets/Models/catalog", catalog);
  fake.json(kCatalogPath, catalog);
  const auto pin = [&](ModelLibrarySettings& s, const char* name) {
    s.connection.resolve.push_back(std::string(name) + ":" + port + ":127.0.0.1");
  };

  // The first request: the API host's name leads to loopback, which it may not reach.
  ModelLibrarySettings named = fake.settings();
  // Host and base change together, so the name itself fits the settings and only the address
  // behind it can be the reason for the refusal.
  named.api_host = "api.test";
  named.api_base = "http://api.test:" + port + "/api/";
  pin(named, "api.test");
  ModelCatalogCache first;
  EXPECT_EQ(fetch_model_catalog(first, named, false).error(), "Could not reach Poly Haven.");
  // The fake has a good reply ready on this path. Zero hits show that the request was stopped
  // before it was sent, not that its reply was thrown away.
  EXPECT_EQ(fake.hits(kCatalogPath), 0);

  // A later hop: the API (allowed to reach the fake) redirects to the file host's name.
  ModelLibrarySettings hop = fake.settings();
  hop.file_host = "files.test";
  pin(hop, "files.test");
  // The body "{}" parses as an object. Had the redirect merely not been followed, the result would
  // not be "Could not reach Poly Haven.", so the error shows that the hop was tried and refused.
  fake.route(kCatalogPath, FakeRoute{.status = 302,
                                     .body = "{}",
                                     .location = "http://files.test:" + port + "/file/ph-assets/Models/catalog"});
  ModelCatalogCache later;
  EXPECT_EQ(fetch_model_catalog(later, hop, false).error(), "Could not reach Poly Haven.");
  EXPECT_EQ(fake.hits("/file/ph-assets/Models/catalog"), 0);
  // Allowed for that name too, the same chain arrives.
  hop.connection.loopback_hosts.push_back("files.test");
  auto arrived = fetch_model_catalog(later, hop, false);
  ASSERT_TRUE(arrived) << arrived.error();
  EXPECT_EQ(ids(*arrived), std::vector<std::string>{"chair"});
}

TEST(ModelLibraryAddresses, IdsAreCheckedAndQueriesEncodedBeforeAnyRequest) {
  FakeModelLibrary fake;
  const auto store = quorvane::assets::new_asset_store();
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  // Empty, a path separator, "?", "#", "%", a space, a non-ASCII letter, and one character over
  // the limit of 128. Both functions refuse the same ids, each with its own text.
  const std::vector<std::string> bad_ids = {"", "a/../b", "chair?x=1", "chair#x", "chair%2F", "a b", "ch\u00e4ir",
                                           std::string(129, 'a')};
  for (const std::string& id : bad_ids) {
    EXPECT_EQ(stock_model_variants(fake.settings(), id).error(), "Invalid model id.") << id;
    EXPECT_EQ(download_model_package(fake.settings(), id, std::nullopt, {}, store, flag).error(),
              "Invalid model request.")
        << id;
  }
  // No target recorded at all: the id is checked before a URL is requested.
  EXPECT_EQ(fake.targets(), std::vector<std::string>{});
  // 128 letters, digits and "_" are an id.
  EXPECT_EQ(stock_model_variants(fake.settings(), std::string(127, 'a') + "_").error(),
            "Poly Haven is unavailable. Try again later.");

  Value catalog = Value::object();
  catalog["a"] = model("a");
  fake.json(kCatalogPath, catalog);
  fake.json("/api/search", Value{{"results", Value::array({Value{{"slug", "a"}}})}});
  ModelCatalogCache cache;
  // Unencoded, "&t=hdris" would add a second parameter and "#x" would cut off the rest. Encoded,
  // the whole text stays inside `q`.
  auto found = search_stock_models(cache, fake.settings(), "a&t=hdris#x");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(fake.targets().back(), "/api/search?q=a%26t%3Dhdris%23x&t=models");
}

// Gives each search test a library that lists a, b and c, and an empty cache. The first search
// therefore also fetches the catalogue, because results are answered with catalogue entries.
class ModelSearch : public ::testing::Test {
protected:
  void SetUp() override {
    Value reply = Value::object();
    for (const char* id : {"a", "b", "c"}) reply[id] = model(id);
    fake.json(kCatalogPath, reply);
  }
  // Sets the search reply, replacing the one before. A bare string s becomes {"slug": s}; an
  // object is sent as it stands.
  void results(Value slugs) {
    Value list = Value::array();
    for (auto& s : slugs) list.push_back(s.is_object() ? s : Value{{"slug", s}});
    fake.json("/api/search", Value{{"results", list}});
  }
  FakeModelLibrary fake;
  ModelCatalogCache cache;
};

TEST_F(ModelSearch, QueriesAreTrimmedLoweredBoundedAndAnsweredInResultOrder) {
  // The repeated "a" must show up once, at its first position.
  results(Value::array({"a", "b", "a"}));
  auto found = search_stock_models(cache, fake.settings(), "  Wooden CHAIR ");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fake.targets().back(), "/api/search?q=wooden+chair&t=models");

  // Spaces only: the whole catalogue, with no search request.
  auto all = search_stock_models(cache, fake.settings(), " \t\u00a0");
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(fake.hits("/api/search"), 1);

  EXPECT_TRUE(search_stock_models(cache, fake.settings(), std::string(100, 'x')));
  EXPECT_EQ(search_stock_models(cache, fake.settings(), std::string(101, 'x')).error(),
            "Search must be 100 characters or fewer.");
  // 100 code points of two bytes each pass; the count is of characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xc3\x9c";  // U+00DC, lowered to U+00FC
  EXPECT_TRUE(search_stock_models(cache, fake.settings(), umlauts));
  // Each lowered letter is the two bytes C3 BC, so the expected query holds "%C3%BC" a hundred
  // times.
  EXPECT_EQ(fake.targets().back(), "/api/search?q=" + [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "%C3%BC";
    return s;
  }() + "&t=models");

  // No match is a success with an empty array, not an error.
  results(Value::array());
  auto none = search_stock_models(cache, fake.settings(), "zzz");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Value::array());
  EXPECT_EQ(fake.hits(kCatalogPath), 1) << "every search used the cached catalogue";
}

TEST_F(ModelSearch, AnUnknownSlugRefetchesTheCatalogueOnce) {
  // Fills the cache first (hit 1). The search below then meets a cached catalogue without
  // new_model, and hit 2 is its refetch. As the slug is still unknown after that, it gives up with
  // an error instead of asking again.
  ASSERT_TRUE(list_stock_models(cache, fake.settings()));
  results(Value::array({"a", "new_model"}));
  EXPECT_EQ(search_stock_models(cache, fake.settings(), "x").error(),
            "Model catalog changed. Please search again.");
  EXPECT_EQ(fake.hits(kCatalogPath), 2);

  // Once the library lists the new model, the refetch finds it.
  Value reply = Value::object();
  for (const char* id : {"a", "new_model"}) reply[id] = model(id);
  fake.json(kCatalogPath, reply);
  // The last refetch stored a catalogue that still lacks new_model, so this search misses once
  // more and causes hit 3, which has it.
  auto found = search_stock_models(cache, fake.settings(), "x");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(ids(*found), (std::vector<std::string>{"a", "new_model"}));
  EXPECT_EQ(fake.hits(kCatalogPath), 3);
}

TEST_F(ModelSearch, MalformedRepliesAreRefused) {
  // The first three rows fail on the shape of the reply: `results` is no array, is absent, or the
  // reply is no object. The last has a proper list with a slug that is no string, which gets a
  // text of its own.
  const struct {
    Value reply;
    const char* error;
  } cases[] = {
      {Value{{"results", "a"}}, "Invalid model search response."},
      {Value{{"hits", Value::array()}}, "Invalid model search response."},
      {Value::array({"a"}), "Invalid model search response."},
      {Value{{"results", Value::array({Value{{"slug", 7}}})}}, "Invalid model search result."},
  };
  for (const auto& c : cases) {
    fake.json("/api/search", c.reply);
    EXPECT_EQ(search_stock_models(cache, fake.settings(), "x").error(), c.error) << c.reply.dump();
  }
}

}  // namespace
}  // namespace quorvane::commands::stock_models
