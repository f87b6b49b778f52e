// Runs against a real Secret Service provider in a private session bus (see CMakeLists.txt).
#include "storage/PocketKeychain.h"
#include "storage/SecretServiceKeyStore.h"

#include "core/ToolError.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <libsecret/secret.h>

namespace pocket {
namespace {

using test::failureOf;

const std::string kAccount = PocketKeychain::account;

// The shell looks the tool up without running it. FAIL returns from the function it stands in,
// which therefore has to return void.
void requireTool(const char* tool) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
        FAIL() << "required tool '" << tool << "' is missing (install libsecret-tools)";
}

// Stores a text item the way a user (or another program) would, outside this code.
void storeWithSecretTool(const std::string& service, const std::string& secret) {
    // The secret goes in through the pipe and not on the command line, and no line end is added to
    // it. pclose waits for the tool, so the item is stored by the time this returns.
    const std::string command =
        "secret-tool store --label=foreign service '" + service + "' account '" + kAccount + "'";
    FILE* pipe = ::popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(secret.data(), 1, secret.size(), pipe);
    ASSERT_EQ(::pclose(pipe), 0);
}

// Returns the tool's output untrimmed, so a changed or added byte makes a comparison fail. When
// the tool cannot be started, the text returned matches none of the secrets used here.
std::string lookupWithSecretTool(const std::string& service) {
    const std::string command =
        "secret-tool lookup service '" + service + "' account '" + kAccount + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "(popen failed)";
    std::string out;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The connection made ahead is still under way when the first lookup starts: the two meet.
TEST(SecretService, FirstKeyIsCreatedAndReadBack) {
    SecretServiceKeyStore::connectAhead();
    SecretServiceKeyStore store;
    // Needs a keyring that holds no key yet; an item left by another test would already fail here.
    EXPECT_EQ(store.find(PocketKeychain::service(), kAccount).status, KeyStatus::notFound);
    const SymmetricKey created = PocketKeychain::load(store, true);
    EXPECT_EQ(PocketKeychain::load(store, false), created);
    const KeyStoreLookup found = store.find(PocketKeychain::service(), kAccount);
    ASSERT_EQ(found.status, KeyStatus::success);
    EXPECT_EQ(found.value, std::string(created.view()));
}

TEST(SecretService, BinarySecretsKeepEveryByteAndAreNeverReplaced) {
    SecretServiceKeyStore store;
    std::string secret;
    // Gives 0, 254, 253, 0, 251, 250 and so on: a NUL at the very start and bytes above 127
    // between. Code that treats the secret as a C string would keep nothing of it.
    for (int i = 0; i < 32; ++i)
        secret.push_back(static_cast<char>(i % 3 == 0 ? 0 : 255 - i));
    ASSERT_EQ(store.add("test.binary", kAccount, "binary", secret).status, KeyStatus::success);
    EXPECT_EQ(store.find("test.binary", kAccount).value, secret);

    // Only success is ruled out here, not one particular status required. The lookup that follows
    // is what shows that the first secret is still there.
    EXPECT_NE(store.add("test.binary", kAccount, "binary", std::string(32, 'r')).status,
              KeyStatus::success);
    EXPECT_EQ(store.find("test.binary", kAccount).value, secret);
    // Service and account must both match; the same service under another account is a different
    // item.
    EXPECT_EQ(store.find("test.binary", "other-account").status, KeyStatus::notFound);
}

TEST(SecretService, RemoveTakesOnlyTheItemItIsGiven) {
    requireTool("secret-tool");
    SecretServiceKeyStore store;
    const KeyStoreAddition added =
        store.add("test.remove", kAccount, "added", std::string(32, 'a'));
    ASSERT_EQ(added.status, KeyStatus::success);
    // Shares the account with the item to be removed but not the service, so a removal that
    // matched too widely would take it as well.
    storeWithSecretTool("test.remove.other", "kept");
    EXPECT_EQ(store.remove(added.item), KeyStatus::success);
    EXPECT_EQ(store.find("test.remove", kAccount).status, KeyStatus::notFound);
    EXPECT_EQ(lookupWithSecretTool("test.remove.other"), "kept");
    // Removing the same item twice is not a success, so a caller can tell that nothing was
    // removed.
    EXPECT_NE(store.remove(added.item), KeyStatus::success);
}

TEST(SecretService, AShortItemFromAnotherToolIsRefusedAndKept) {
    requireTool("secret-tool");
    // These 16 bytes are half of what a key needs. The lookup finds them, which is why the message
    // shows status 0, and even a load that may create a key must not replace them.
    storeWithSecretTool(PocketKeychain::service(), "0123456789abcdef");
    SecretServiceKeyStore store;
    const std::string expected =
        "无法读取历史加密密钥（0）。请检查密钥环访问权限；原历史文件不会被覆盖。";
    EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, true); }), expected);
    EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, false); }), expected);
    EXPECT_EQ(lookupWithSecretTool(PocketKeychain::service()), "0123456789abcdef");
}

TEST(SecretService, MissingItemWithoutCreateIsNotFound) {
    SecretServiceKeyStore store;
    EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, false); }),
              "无法读取历史加密密钥（-25300）。请检查密钥环访问权限；原历史文件不会被覆盖。");
    // The failed load has not added an item on the way.
    EXPECT_EQ(store.find(PocketKeychain::service(), kAccount).status, KeyStatus::notFound);
}

// Locks the collection behind the default alias and expects exactly one object to be reported as
// locked. The assertions return early, which is possible because the function returns void.
void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    GList* locked = nullptr;
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, &locked, &error), 1);
    // The list of locked objects comes with references of its own, released together with it. The
    // list made above only borrows the collection, so there the nodes alone are freed and the
    // collection is released separately.
    g_list_free_full(locked, g_object_unref);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

// Counts the result lines that start with "[/", one for each item found. grep prints 0 when there
// are none; -1 stands for a command that could not be run or read, so such a failure cannot pass
// for an empty keyring.
int itemsWithOurAttributes() {
    const std::string command = "secret-tool search --all service '" + PocketKeychain::service() +
                                "' account " + kAccount + " 2>&1 | grep -c '^\\[/'";
    FILE* pipe = popen(command.c_str(), "r");
    int count = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%d", &count) != 1)
            count = -1;
        pclose(pipe);
    }
    return count;
}

TEST(SecretService, ALockedKeyringHandsOutNoKey) {
    lockDefaultCollection();
    // A locked collection answers "not found" and refuses (or drops) the new item: the key
    // must not be used, or a history sealed with it could never be opened again.
    SecretServiceKeyStore store;
    // The message is the one for saving and not for reading: the lookup found nothing behind the
    // lock, and the load failed when it tried to store the new key.
    EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, true); }),
              "无法将加密密钥保存在密钥环。");
}

TEST(SecretService, AKeyBehindALockIsRefusedNotMissingAndNeverDoubled) {
    SecretServiceKeyStore store;
    const SymmetricKey first = PocketKeychain::load(store, true);
    // The count after the lock means something only if there is exactly one item before it.
    ASSERT_EQ(itemsWithOurAttributes(), 1);
    lockDefaultCollection();

    // Here a matching item exists, so the answer is a refusal and not "not found" as in the test
    // before. The difference matters because "not found" allows load to create a second key.
    EXPECT_EQ(store.find(PocketKeychain::service(), kAccount).status, KeyStatus::accessDenied);
    EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, true); }),
              "无法读取历史加密密钥（-25293）。请检查密钥环访问权限；原历史文件不会被覆盖。");
    // Adding directly unlocks the collection (no prompter here: it may or may not) and must
    // still find the item that was behind the lock.
    EXPECT_NE(store.add(PocketKeychain::service(), kAccount, "x", std::string(32, 'k')).status,
              KeyStatus::success);
    // Still one item: neither the refused load nor the direct add has put a second key beside the
    // first.
    EXPECT_EQ(itemsWithOurAttributes(), 1);
}

} // namespace
} // namespace pocket
