#include "platform/session_bus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/test_support.h"

namespace tovrin {
namespace {

TEST(SessionBus, WithoutAReachableBusThereIsNoConnection) {
  testing::TempDir dir;
  struct Row {
    const char* what;
    std::optional<std::string> address;
  };
  for (const Row& row : {Row{"none named", std::nullopt},
                         Row{"no socket there", "unix:path=" + (dir / "bus").string()},
                         Row{"not an address", "nonsense"}}) {
    int asked = 0;
    SessionBus bus([&] {
      ++asked;
      return row.address;
    });
    EXPECT_EQ(bus.connection(), nullptr) << row.what;
    EXPECT_EQ(bus.connection(), nullptr) << row.what;
    bus.flush();
    EXPECT_EQ(asked, 1) << row.what;  // the address is asked once, the connection made once
  }
}

}  // namespace
}  // namespace tovrin
