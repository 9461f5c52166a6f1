/*
 * Checks the HTTP client against a stub server whose handler picks the answer to each request. A
 * test starts the stub, points a BackendClient at its base address, then compares the result, the
 * requests the stub recorded, or both. An HTTP error status counts as an answer, while failures of
 * the exchange, refused redirects and oversized bodies come back as errors whose text names the
 * full URL and the reason. Bodies are either collected under a size cap or handed on piece by
 * piece through fetch_to.
 */
#include "kavrix_desktop/backend_client.hpp"

#include "http_stub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavrix::desktop {
namespace {

using testing::HttpStub;
using testing::StubRequest;

TEST(BackendClient, JoinsBaseAndPathWithoutADoubleSlash) {
  // No request is sent here. The trailing slash is removed from the base once, in the constructor,
  // so every later join can rely on the path's own leading slash.
  BackendClient c("https://api.example/", std::chrono::milliseconds(10));
  EXPECT_EQ(c.base_url(), "https://api.example");
  EXPECT_EQ(c.url("/api/plugins/manifest"), "https://api.example/api/plugins/manifest");
}

TEST(BackendClient, GetAndPostReachTheServer) {
  HttpStub server([](const StubRequest& r) -> std::optional<std::string> {
    if (r.method == "GET") return HttpStub::response(200, R"({"version":3})");
    return HttpStub::response(201, "stored");
  });
  // The extra slash is deliberate: a careless join would show up as a double slash in the targets
  // recorded by the stub.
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
  // The stub keeps requests in the order they arrived, so index 0 is the GET and index 1 the POST.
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
  // The handler answers /old with a redirect and /new with 404. The final status reaches the
  // caller as a successful result, which leaves it to the caller to judge the status.
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(server.requests().back().target, "/new");
}

TEST(BackendClient, TotalTimeoutEndsASilentExchange) {
  // An empty optional makes the stub send no answer, so only the client's own time limit can end
  // the exchange. It is set to 200 ms to keep the test short.
  HttpStub server([](const StubRequest&) -> std::optional<std::string> { return std::nullopt; });
  BackendClient c(server.base(), std::chrono::milliseconds(200));
  auto got = c.get("/slow");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), qz::core::CoreError::Kind::Connection);
  EXPECT_TRUE(got.error().detail().starts_with("request to " + server.base() + "/slow failed: ")) << got.error().detail();
}

// Each redirect target passes the rule the backend URL passed at start-up.
TEST(BackendClient, RedirectsOnlyWhereTheBackendUrlMayPoint) {
  std::string port;
  HttpStub server([&](const StubRequest& r) -> std::optional<std::string> {
    // The prefix "/to?" is four characters long, so the rest of the target becomes the Location:
    // /to?/landed redirects to /landed. The redirect carries a body of its own, which must not
    // show up in the final one.
    if (r.target.starts_with("/to?")) return HttpStub::response(302, "a body", "Location: " + r.target.substr(4) + "\r\n");
    if (r.target == "/loop") return HttpStub::response(301, "", "Location: /loop\r\n");
    if (r.target == "/keep") return HttpStub::response(307, "", "Location: /landed\r\n");
    return HttpStub::response(200, r.method + " " + r.target);
  });
  // The system chose the port, so it is cut from the base address after the last colon; the table
  // below needs it to build absolute locations.
  port = server.base().substr(server.base().rfind(':') + 1);
  struct Case {
    std::string location;
    std::string outcome;  // the body reached, or the failure after "failed: "
  };
  const std::vector<Case> cases = {
      {"/landed", "GET /landed"},
      {"http://localhost:" + port + "/landed", "GET /landed"},
      {"http://127.0.0.1:" + port + "/landed", "GET /landed"},
      {"http://127.0.0.2:" + port + "/landed", "redirect to http://127.0.0.2:" + port + "/landed refused"},
      {"http://evil.example/landed", "redirect to http://evil.example/landed refused"},
      {"ftp://127.0.0.1/landed", "redirect to ftp://127.0.0.1/landed refused"},
      {"http://localhost@evil.example/", "redirect to http://localhost@evil.example/ refused"},
  };
  BackendClient c(server.base());
  for (const auto& k : cases) {
    const std::string path = "/to?" + k.location;
    auto got = c.get(path);
    // Both branches compare with the same outcome text, so a redirect that should have been
    // refused but was followed fails too, because its body differs from the expected refusal.
    if (got) {
      EXPECT_EQ(got->body, k.outcome) << k.location;
    } else {
      EXPECT_EQ(got.error().detail(), "request to " + c.url(path) + " failed: " + k.outcome) << k.location;
    }
  }
  // The stub sends /loop back to itself, so the chain ends only when the client's limit of ten is
  // reached.
  auto loop = c.get("/loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().detail(), "request to " + c.url("/loop") + " failed: Maximum (10) redirects followed");
  // 302 turns a POST into a GET; 307 keeps it.
  auto moved = c.post_json("/to?/landed", "{}");
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(moved->body, "GET /landed");
  auto kept = c.post_json("/keep", "{}");
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->body, "POST /landed");
}

TEST(BackendClient, BodiesAreCappedUnlessGivenMoreRoom) {
  // One byte above the default cap is the smallest body that has to be refused.
  const std::string big(BackendClient::kSmallBodyLimit + 1, 'x');
  HttpStub server([&](const StubRequest&) -> std::optional<std::string> { return HttpStub::response(200, big); });
  auto capped = BackendClient(server.base()).get("/big");
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().detail(), "request to " + server.base() + "/big failed: response body larger than " +
                                         std::to_string(BackendClient::kSmallBodyLimit) + " bytes");
  // The third argument raises the cap to exactly the size of the body, which shows that the limit
  // itself is still allowed.
  auto roomy = BackendClient(server.base(), BackendClient::kTotalTimeout, big.size()).get("/big");
  ASSERT_TRUE(roomy) << roomy.error().to_string();
  EXPECT_EQ(roomy->body.size(), big.size());
}

TEST(BackendClient, FetchToHandsTheBodyOnInPieces) {
  // Large enough to arrive in more than one piece, which the second half of the test depends on.
  const std::string big(300'000, 'y');
  HttpStub server([&](const StubRequest&) -> std::optional<std::string> { return HttpStub::response(200, big); });
  BackendClient c(server.base());
  std::string seen;
  auto got = c.fetch_to("/f", [&](std::string_view piece) {
    seen += piece;
    return true;
  });
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 200);
  // The bytes went to the callback, so the returned response carries the status but no body.
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(seen, big);

  std::size_t pieces = 0;
  // Returning false stops the transfer. The first call gives 1 < 2 and goes on, the second gives 2
  // < 2 and stops; a count of 2 afterwards proves there was no third call.
  auto stopped = c.fetch_to("/f", [&](std::string_view) { return ++pieces < 2; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().stage, HttpFailure::Stage::Body);
  EXPECT_EQ(pieces, 2u);
}

TEST(BackendClient, RefusesOtherProtocols) {
  BackendClient c("file:///etc");
  // The constructor accepts the base, and the refusal comes with the request. A successful answer
  // would mean the client had read a local file.
  auto got = c.get("/passwd");
  ASSERT_FALSE(got);
}

}  // namespace
}  // namespace kavrix::desktop
