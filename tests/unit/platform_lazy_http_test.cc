#include "platform/lazy_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_http.h"

namespace ks {
namespace {

// Nothing is made until the first request; then one client serves every
// request, however many threads ask at once.
TEST(LazyHttpClient, MakesTheClientOnceOnFirstUse) {
  FakeHttpClient* made = nullptr;
  std::atomic<int> makes{0};
  LazyHttpClient lazy([&]() -> std::unique_ptr<HttpClient> {
    ++makes;
    auto c = std::make_unique<FakeHttpClient>();
    c->setHandler([](const HttpRequest&) { return FakeHttpReply::ok("body"); });
    made = c.get();
    return c;
  });
  EXPECT_EQ(makes, 0);

  FakeClock clock;
  const Context ctx = Context::background(clock);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto resp = lazy.get(ctx, {"http://127.0.0.1/x", {}});
      ASSERT_TRUE(resp);
      EXPECT_EQ((*resp)->status(), 200);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(makes, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->calls(), 4);
}

}  // namespace
}  // namespace ks
