// Runs where no Secret Service can be reached: no session bus, a dead bus address, or a bus
// on which nothing provides the service (see CMakeLists.txt).
#include "storage/PocketKeychain.h"
#include "storage/SecretServiceKeyStore.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

namespace pocket {
namespace {

TEST(SecretServiceUnreachable, EveryCallAnswersNoService) {
    SecretServiceKeyStore store;
    EXPECT_EQ(store.find(PocketKeychain::service(), PocketKeychain::account).status,
              KeyStatus::noService);
    EXPECT_EQ(store.add("test.unreachable", PocketKeychain::account, "label", std::string(32, 'k'))
                  .status,
              KeyStatus::noService);
    EXPECT_EQ(store.remove("/org/freedesktop/secrets/collection/login/1"), KeyStatus::noService);
    try {
        PocketKeychain::load(store, true);
        ADD_FAILURE() << "a key was handed out without a key store";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.message(),
                  "无法读取历史加密密钥（-25291）。请检查密钥环访问权限；原历史文件不会被覆盖。");
    }
}

} // namespace
} // namespace pocket
