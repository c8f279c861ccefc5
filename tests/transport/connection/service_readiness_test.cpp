#include "transport/connection/service_readiness.h"

#include <gtest/gtest.h>

#include "base/runtime/join_set.h"
#include "error_set/traced_text.h"
#include "revision/util/run_task.h"
#include "transport/connection/fake_services.h"

namespace vesk::transport {
namespace {

using revision::testing::run;
using testing::internal_error;

TEST(ServiceReadiness, EveryWaiterGetsTheFirstOutcome) {
  auto readiness = std::make_shared<ServiceReadiness>();
  auto texts = run([](std::shared_ptr<ServiceReadiness> readiness) -> asio::awaitable<std::vector<std::string>> {
    base::JoinSet<TransportResult<void>> waiters;
    for (int i = 0; i < 5; ++i) waiters.spawn(readiness->wait());
    auto sleeping = testing::sleep_for(std::chrono::milliseconds(5));
    co_await std::move(sleeping);
    EXPECT_TRUE(readiness->settle(std::unexpected(internal_error("first"))));
    EXPECT_FALSE(readiness->settle(std::unexpected(internal_error("second"))));
    EXPECT_FALSE(readiness->settle({}));
    std::vector<std::string> out;
    for (;;) {
      auto joining = waiters.join_next();
      auto joined = co_await std::move(joining);
      if (!joined) break;
      out.push_back(error_set::traced_to_string(joined->value().error()));
    }
    co_return out;
  }(readiness));
  EXPECT_EQ(texts, std::vector<std::string>(5, "first"));
  auto late = run(readiness->wait());
  EXPECT_EQ(error_set::traced_to_string(late.error()), "first");
}

TEST(ServiceReadiness, AWaiterAfterTheDecisionReturnsAtOnce) {
  ServiceReadiness readiness;
  EXPECT_EQ(readiness.outcome(), std::nullopt);
  readiness.settle({});
  EXPECT_TRUE(run(readiness.wait()));
  EXPECT_TRUE(run(readiness.wait()));
}

}  // namespace
}  // namespace vesk::transport
