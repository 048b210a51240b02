// Delivery to a loopback HTTPS fake of the service, with the certificate rules.

#include <gtest/gtest.h>

#include "crash/client.h"
#include "crash/envelope.h"
#include "crash/transport.h"
#include "fake_service.h"

namespace quorvane::crash {
namespace {

class CrashTransport : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(testing::make_test_certificate(dir_.path()))
        << "openssl could not make a certificate";
    service_ = std::make_unique<testing::FakeCrashService>(dir_.path());
    dsn_ = *parse_dsn("https://abcdef@127.0.0.1:" + std::to_string(service_->port()) + "/42");
  }
  ClientOptions options(bool trust_test_ca) {
    ClientOptions o;
    o.dsn = dsn_;
    o.release = "quorvane@1.4.3";
    o.environment = "production";
    if (trust_test_ca) o.extra_ca_bundle = (dir_.path() / "cert.pem").string();
    return o;
  }
  testing::TempDir dir_;
  std::unique_ptr<testing::FakeCrashService> service_;
  Dsn dsn_;
};

TEST_F(CrashTransport, DeliversEnvelopeOnlyToVerifiedService) {
  Envelope env(dsn_, new_event_id());
  env.item("event", R"({"message":"hello"})");
  // The test certificate is trusted only as an extra CA bundle; without it (and whatever
  // SSL_VERIFY says, since the options have no way to turn checks off) delivery fails.
  EXPECT_FALSE(post_envelope(options(false), env.bytes(), std::chrono::seconds(5)));
  EXPECT_TRUE(service_->received().empty());
  ASSERT_TRUE(post_envelope(options(true), env.bytes(), std::chrono::seconds(5)));
  auto got = service_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/api/42/envelope/");
  EXPECT_EQ(got[0].content_type, "application/x-sentry-envelope");
  EXPECT_EQ(got[0].auth,
            "Sentry sentry_version=7, sentry_key=abcdef, sentry_client=quorvane/1.4.3");
  EXPECT_EQ(got[0].body, env.bytes());
}

TEST_F(CrashTransport, ClientSendsSessionAndEventsInBackground) {
  auto client = std::make_shared<Client>(options(true));
  client->start_session();
  client->set_tag("gpu.available", "false");
  client->capture_message("error", "something failed");
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));
  EXPECT_EQ(client->delivered(), 2);
  auto got = service_->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].body.find(R"({"type":"session")"), std::string::npos);
  EXPECT_NE(got[0].body.find(R"("status":"ok")"), std::string::npos);
  EXPECT_NE(got[1].body.find(R"("environment":"production")"), std::string::npos);
  EXPECT_NE(got[1].body.find(R"("gpu.available":"false")"), std::string::npos);
}

TEST(CrashClient, WithoutEndpointAcceptsAndDropsEverything) {
  Client client(ClientOptions{});
  client.start_session();
  client.capture_message("error", "dropped");
  EXPECT_TRUE(client.flush(std::chrono::milliseconds(10)));
  EXPECT_EQ(client.delivered(), 0);
}

}  // namespace
}  // namespace quorvane::crash
