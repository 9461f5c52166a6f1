#include "kavrix_desktop/backend_client.hpp"

#include "http_stub.hpp"
#include "qz_core/testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavrix::desktop {
namespace {

using testing::HttpStub;
using testing::StubRequest;

TEST(BackendClient, JoinsBaseAndPathWithoutADoubleSlash) {
  BackendClient c("https://api.example/", std::chrono::milliseconds(10));
  EXPECT_EQ(c.base_url(), "https://api.example");
  EXPECT_EQ(c.url("/api/plugins/manifest"), "https://api.example/api/plugins/manifest");
}

TEST(BackendClient, GetAndPostReachTheServer) {
  HttpStub server([](const StubRequest& r) -> std::optional<std::string> {
    if (r.method == "GET") return HttpStub::response(200, R"({"version":3})");
    return HttpStub::response(201, "stored");
  });
  BackendClient c(server.base() + "/");
  auto got = c.get("/api/v1/strategy-bundle/version");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, R"({"version":3})");

  auto posted = c.post_json("/api/telemetry/report", R"({"a":1})");
  ASSERT_TRUE(posted) << posted.error().to_string();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, "stored");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/strategy-bundle/version");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/api/telemetry/report");
  EXPECT_EQ(reqs[1].body, R"({"a":1})");
  EXPECT_NE(reqs[1].headers.find("Content-Type: application/json"), std::string::npos);
}

TEST(BackendClient, ErrorStatusIsAnAnswerAndRedirectsAreFollowed) {
  HttpStub server([](const StubRequest& r) -> std::optional<std::string> {
    if (r.target == "/old") return HttpStub::response(302, "", "Location: /new\r\n");
    return HttpStub::response(404, "missing");
  });
  BackendClient c(server.base());
  auto got = c.get("/old");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(server.requests().back().target, "/new");
}

TEST(BackendClient, TotalTimeoutEndsASilentExchange) {
  HttpStub server([](const StubRequest&) -> std::optional<std::string> { return std::nullopt; });
  BackendClient c(server.base(), std::chrono::milliseconds(200));
  auto got = c.get("/slow");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), qz::core::CoreError::Kind::Connection);
  EXPECT_TRUE(got.error().detail().starts_with("request to " + server.base() + "/slow failed: ")) << got.error().detail();
}

TEST(BackendClient, UsesTheProxyFromTheEnvironment) {
  HttpStub proxy([](const StubRequest&) -> std::optional<std::string> { return HttpStub::response(200, "via proxy"); });
  // libcurl reads its proxy from the environment.
  qz::core::testing::ScopedEnv http_proxy("http_proxy", proxy.base());
  qz::core::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  qz::core::testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  BackendClient c("http://backend.invalid");
  auto got = c.get("/api/plugins/manifest");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->body, "via proxy");
  EXPECT_EQ(proxy.requests().at(0).target, "http://backend.invalid/api/plugins/manifest");
}

TEST(BackendClient, RefusesOtherProtocols) {
  BackendClient c("file:///etc");
  auto got = c.get("/passwd");
  ASSERT_FALSE(got);
}

}  // namespace
}  // namespace kavrix::desktop
