// Which thread a new proxy connection runs on: the first, where listeners
// accept, until it has more than two more than the other.
#include "core.h"

#include <gtest/gtest.h>
#include <vector>

namespace vortan {
namespace {

const asio::execution_context* context_of(const asio::any_io_executor& executor) {
    return &asio::query(executor, asio::execution::context);
}

TEST(ConnectionPlacement, TheFirstThreadUntilItHasMoreThanTwoMoreThanTheOther) {
    Core core(2);
    auto first = core.connection_executor();
    EXPECT_EQ(context_of(first), context_of(core.executor()));

    // A client's connections, each while the one before still closes, or a
    // few at once: on the first thread.
    std::vector<std::shared_ptr<void>> on_first;
    for (int i = 0; i < 2; ++i) {
        on_first.push_back(core.count_connection(first));
        EXPECT_EQ(context_of(core.connection_executor()), context_of(first)) << i;
    }
    on_first.push_back(core.count_connection(first));
    auto second = core.connection_executor();
    EXPECT_NE(context_of(second), context_of(first));
    auto on_second = core.count_connection(second);
    EXPECT_EQ(context_of(core.connection_executor()), context_of(first));
    on_first.push_back(core.count_connection(first));
    EXPECT_EQ(context_of(core.connection_executor()), context_of(second));
    auto again_on_second = core.count_connection(second);
    EXPECT_EQ(context_of(core.connection_executor()), context_of(first));

    // Connections that end make room on their thread.
    on_second.reset();
    again_on_second.reset();
    EXPECT_EQ(context_of(core.connection_executor()), context_of(second));
    on_first.resize(2);
    EXPECT_EQ(context_of(core.connection_executor()), context_of(first));
}

} // namespace
} // namespace vortan
