// The chain above one process, from a table and from /proc.
#include "platform/capture/proc_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ondara::platform {
namespace {

TEST(ProcessAncestors, FollowsTheChainUntilItLeavesTheTableOrLoops) {
  ProcessSnapshot deep;
  // Builds 99 -> 98 -> ... -> 2 -> 1, far deeper than the walk may go.
  for (uint32_t pid = 2; pid < 100; ++pid) deep[pid] = pid - 1;
  // The result holds the starting pid's own entry as well as those above it. A parent missing from
  // the table ends the walk, and so does a pid already visited, which is why the three-pid loop
  // yields three entries.
  const struct {
    const char* what;
    ProcessSnapshot table;
    uint32_t pid;
    ProcessSnapshot want;
  } cases[] = {
      {"chain", {{10, 5}, {5, 1}, {1, 0}, {7, 1}}, 10, {{10, 5}, {5, 1}, {1, 0}}},
      {"unknown pid", {{10, 5}}, 11, {}},
      {"parent missing", {{10, 5}}, 10, {{10, 5}}},
      {"loop", {{10, 11}, {11, 12}, {12, 10}}, 10, {{10, 11}, {11, 12}, {12, 10}}},
      {"self parent", {{10, 10}}, 10, {{10, 10}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ancestors_in(c.table, c.pid), c.want) << c.what;
  }
  // At most 33 entries, however deep the chain.
  const ProcessSnapshot chain = ancestors_in(deep, 99);
  EXPECT_EQ(chain.size(), 33u);
  // 99 down to 67 makes 33 entries; 66 would be the 34th.
  EXPECT_TRUE(chain.count(99) && chain.count(67) && !chain.count(66));
}

TEST(ProcessAncestors, ReadsThisProcessesChainFromProc) {
  const ProcessSnapshot chain = read_process_ancestors(static_cast<uint32_t>(getpid()));
  // An assertion, because at() below would throw if the pid were absent.
  ASSERT_TRUE(chain.count(static_cast<uint32_t>(getpid())));
  EXPECT_EQ(chain.at(static_cast<uint32_t>(getpid())), static_cast<uint32_t>(getppid()));
  // The direct walk and the walk over a full table are separate reads of /proc and must agree on
  // the same chain.
  EXPECT_EQ(chain, ancestors_in(read_process_table(), static_cast<uint32_t>(getpid())));
}

}  // namespace
}  // namespace ondara::platform
