// deps: qv_commands
// The saved sign-in and the sign-in completion, side by side with the bare calls they are
// made of, in a Secret Service session of their own (the binary starts itself again under
// tests/support/secret_service_run.sh when no session is running):
// - BM_LoadAuthStore: `load_auth_store` with a token saved (the lock file taken and released,
//   the secret looked up); against BM_BareSecretLookup, `secret_password_lookup_sync` of the
//   same entry. Goal: within 1.3x.
// - BM_CompleteSignIn: `complete_auth_callback` of a pending flow against the loopback HTTPS
//   fake (the pending flow read, the POST, the flow forgotten, the token saved and checked,
//   the record written); against BM_BarePostAndSave, a plain libcurl POST of the same body to
//   the same fake (a new connection, as each completion makes, trusting the system's roots
//   and the fake's certificate as the client does) followed by one
//   `save_auth_refresh_token`. Goal: within 1.2x. A new flow is started outside the timing
//   before each completion.
// Smoke mode (scripts/bench --smoke) runs each about once.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/auth/account.h"
#include "commands/auth/account_rig.h"
#include "commands/auth/auth_store.h"
#include "commands/auth/session_records.h"
#include "json/nlohmann.h"
#include "platform/secret_store.h"
#include "platform/secret_store_schema.h"

namespace {

namespace auth = quorvane::commands::auth;
namespace fs = std::filesystem;

constexpr const char* kBundle =
    R"({"session":{"account":{"id":"acct-1","email":"a@x.test","displayName":"A"},"signedInAt":"2026-01-01T00:00:00Z"},"refreshToken":"rt-bench"})";

// The fake with its certificate, a data folder and the account services reaching both; the
// start echoes the state it was sent and the completion answers a session.
struct World : auth::AccountRig {
  World() {
    if (!ready()) std::abort();
    script_sign_in(kBundle);
  }
};

// Made at the first benchmark that needs it and ended after the run, so that its folders
// (the fake's certificate, the data folder) are removed.
std::unique_ptr<World> g_world;

World& world() {
  if (!g_world) g_world = std::make_unique<World>();
  return *g_world;
}

void BM_LoadAuthStore(benchmark::State& state) {
  auto& w = world();
  if (!auth::save_auth_refresh_token("rt-bench", w.services.store)) return state.SkipWithError("save failed");
  for (auto _ : state) {
    auto token = auth::load_auth_store(w.services.store);
    if (!token || !*token) return state.SkipWithError("load failed");
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_LoadAuthStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareSecretLookup(benchmark::State& state) {
  auto& w = world();
  if (!auth::save_auth_refresh_token("rt-bench", w.services.store)) return state.SkipWithError("save failed");
  for (auto _ : state) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(quorvane::platform::secret_entry_schema(), nullptr, &error,
                                                "service", "quorvane.auth", "username", "refresh_token", nullptr);
    if (error || !secret) return state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(secret);
    secret_password_free(secret);
  }
}
BENCHMARK(BM_BareSecretLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A pending flow's identifiers, started outside the timing.
std::optional<auth::AuthStartResponse> start_flow(World& w) {
  auto text = auth::start_auth_sign_in(w.services);
  if (!text) return std::nullopt;
  auto read = auth::parse_auth_start_response(*text);
  if (!read) return std::nullopt;
  return *read;
}

void BM_CompleteSignIn(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    auto flow = start_flow(w);
    if (!flow) return state.SkipWithError("start failed");
    const std::string callback = "quorvane://auth/callback?code=c0de&state=" + flow->state;
    state.ResumeTiming();
    auto done = auth::complete_auth_callback(w.services, flow->flowId, flow->state, callback);
    if (!done) return state.SkipWithError(done.error().c_str());
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_CompleteSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t keep_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BarePostAndSave(benchmark::State& state) {
  auto& w = world();
  const std::string url = w.fake->base_url() + "/desktop/auth/complete";
  // The certificates the client trusts: the system's roots and the fake's own, in one file.
  const std::string trusted = (w.dir.path() / "trusted.pem").string();
  {
    std::ofstream out(trusted, std::ios::binary);
    out << std::ifstream("/etc/ssl/certs/ca-certificates.crt", std::ios::binary).rdbuf();
    out << std::ifstream(w.ca_bundle(), std::ios::binary).rdbuf();
  }
  // The completion's body as it is sent: the five members, a verifier of the same length.
  const std::string body = nlohmann::ordered_json{{"instanceId", auth::auth_instance_id("com.quorvane.editor")},
                                                  {"flowId", "flow-1"},
                                                  {"state", "00000000-0000-4000-8000-000000000000"},
                                                  {"callback", "quorvane://auth/callback?code=c0de&state=00000000-0000-4000-8000-000000000000"},
                                                  {"codeVerifier", std::string(43, 'v')}}
                               .dump();
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, trusted.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return state.SkipWithError(curl_easy_strerror(code));
    auto bundle = auth::parse_auth_session_bundle(answer);
    if (!bundle) return state.SkipWithError("bad answer");
    if (!auth::save_auth_refresh_token(bundle->refreshToken, w.services.store)) return state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_BarePostAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The store needs a Secret Service: a private one for this run, with its own keyring.
  if (std::getenv("QV_SECRET_SERVICE") == nullptr) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string script = QV_SOURCE_DIR "/tests/support/secret_service_run.sh";
    std::string shell = "bash";
    std::vector<char*> args{shell.data(), script.data(), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("bash", args.data());
    std::perror("bash");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_world.reset();
  curl_global_cleanup();
  return 0;
}
