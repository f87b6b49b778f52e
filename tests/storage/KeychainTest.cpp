/*
 * Checks how PocketKeychain::load finds, checks or creates the history key, using a key store in
 * memory that can be told to refuse. A load looks the item up first; if it is missing and creation
 * is allowed, a new key is made, added, and read back before it is handed out. The refusal tests
 * compare the exact message and then the store itself, since a failed load must leave the stored
 * item as it was. The last tests cover the memory store and the key type that the others rely on.
 */
#include "storage/PocketKeychain.h"

#include "core/ToolError.h"
#include "storage/MemoryKeyStore.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

namespace pocket {
namespace {

using test::failureOf;

const std::string kService = "org.pocketwell.Pocketwell.history-key";
const std::string kAccount = "local-aes-gcm";

std::string readFailure(int status) {
    return "无法读取历史加密密钥（" + std::to_string(status) +
           "）。请检查密钥环访问权限；原历史文件不会被覆盖。";
}

// Gives bytes known in advance: 1, 8, 15 and so on up to 218 for index 31, so a 32-byte key has no
// repeated byte and a shifted or partial copy would show.
bool countingRandom(unsigned char* buffer, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = static_cast<unsigned char>(i * 7 + 1);
    return true;
}

TEST(Keychain, IdentityOfTheItem) {
    EXPECT_EQ(PocketKeychain::service(), kService);
    EXPECT_EQ(std::string(PocketKeychain::account), kAccount);
}

TEST(Keychain, CreatesAKeyOnceAndReadsItBack) {
    MemoryKeyStore store;
    const SymmetricKey created = PocketKeychain::load(store, true, countingRandom);
    const auto stored = store.stored(kService, kAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::string(created.view()));
    // Index 1 gives 1 * 7 + 1 = 8, which shows that the key came from the source passed in.
    EXPECT_EQ(created.data()[1], 8);

    // The item exists now, so both loads return it whether or not creation is allowed, and the add
    // count stays at 1.
    EXPECT_EQ(PocketKeychain::load(store, false), created);
    EXPECT_EQ(PocketKeychain::load(store, true), created);
    EXPECT_EQ(store.addCount(), 1);

    MemoryKeyStore other;
    EXPECT_NE(PocketKeychain::load(other, true),
              PocketKeychain::load(store, true)); // real random source
}

TEST(Keychain, RefusalsCarryTheStatusAndChangeNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> item;
        // Without a value the lookup works as usual and answers from the items in the store.
        std::optional<KeyStatus> findStatus;
        bool create;
        int status; // the number the message shows
    };
    // The rows with an item of the wrong length show 0: the lookup itself succeeded and it is the
    // content that is refused. The remaining rows show the number that belongs to the failed
    // lookup.
    const Case cases[] = {
        {"missing, no create", std::nullopt, std::nullopt, false, -25300},
        {"16-byte item, create", std::string(16, 'k'), std::nullopt, true, 0},
        {"16-byte item, no create", std::string(16, 'k'), std::nullopt, false, 0},
        {"33-byte item", std::string(33, 'k'), std::nullopt, true, 0},
        {"empty item", std::string(), std::nullopt, true, 0},
        {"access refused", std::nullopt, KeyStatus::accessDenied, true, -25293},
        {"no service", std::nullopt, KeyStatus::noService, true, -25291},
        {"other failure", std::nullopt, KeyStatus::otherFailure, false, -26276},
    };
    for (const auto& c : cases) {
        MemoryKeyStore store;
        if (c.item)
            store.put(kService, kAccount, *c.item);
        store.failFindWith(c.findStatus);
        EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, c.create, countingRandom); }),
                  readFailure(c.status))
            << c.name;
        // Holds for the rows that allow creation too. A new key may be made only when the item is
        // known to be missing; after any other answer, it could take the place of the key that
        // opens the existing history.
        EXPECT_EQ(store.addCount(), 0) << c.name;
        EXPECT_EQ(store.stored(kService, kAccount), c.item) << c.name;
    }
}

TEST(Keychain, CreationFailures) {
    MemoryKeyStore noRandom;
    EXPECT_EQ(failureOf([&] {
                  PocketKeychain::load(noRandom, true,
                                       [](unsigned char*, std::size_t) { return false; });
              }),
              "无法生成本机加密密钥。");
    // The random source is asked before the store is, so its failure leaves no half-made item.
    EXPECT_EQ(noRandom.addCount(), 0);

    MemoryKeyStore refusing;
    refusing.failAddWith(KeyStatus::accessDenied);
    EXPECT_EQ(failureOf([&] { PocketKeychain::load(refusing, true, countingRandom); }),
              "无法将加密密钥保存在密钥环。");
    EXPECT_FALSE(refusing.stored(kService, kAccount));
}

// A locked keyring may answer success to a store it does not keep, or keep other bytes.
class UnreliableStore : public MemoryKeyStore {
public:
    // Without a value the store drops what it is given; with one it keeps that value in place of
    // the key.
    explicit UnreliableStore(std::optional<std::string> keeps) : m_keeps(std::move(keeps)) {}
    KeyStoreAddition add(const std::string& service, const std::string& account,
                         const std::string& label, const std::string&) override {
        if (m_keeps)
            return MemoryKeyStore::add(service, account, label, *m_keeps);
        // Names an item that was never stored, so the later removal finds nothing to take away but
        // is still counted.
        return {KeyStatus::success, "dropped"};
    }

private:
    std::optional<std::string> m_keeps;
};

// ...and the item it did add is removed again, so the failure leaves the store as it was.
TEST(Keychain, AKeyThatDoesNotReadBackIsNeverUsedNorKept) {
    // The 32 bytes of the second case have a valid length, so a length check would accept them;
    // only comparing them with the new key tells them apart.
    for (const auto& keeps :
         {std::optional<std::string>(), std::optional<std::string>(std::string(32, 'x'))}) {
        UnreliableStore store(keeps);
        EXPECT_EQ(failureOf([&] { PocketKeychain::load(store, true, countingRandom); }),
                  "无法将加密密钥保存在密钥环。");
        EXPECT_EQ(store.stored(kService, kAccount), std::nullopt);
        EXPECT_EQ(store.removeCount(), 1);
    }
}

TEST(MemoryKeyStore, AddNeverReplacesAndRemoveTakesOnlyTheItemItNamed) {
    MemoryKeyStore store;
    const KeyStoreAddition first = store.add("s", "a", "label", "first");
    EXPECT_EQ(first.status, KeyStatus::success);
    EXPECT_EQ(store.add("s", "a", "label", "second").status, KeyStatus::duplicateItem);
    EXPECT_EQ(store.find("s", "a").value, "first");
    EXPECT_EQ(store.find("s", "other").status, KeyStatus::notFound);

    store.put("s", "a", "replaced by another program");
    // The item returned by add stands for what that call stored, not for whatever has the same
    // service and account now. This lets load undo its own addition without taking away a key that
    // another program has put there since.
    EXPECT_NE(store.remove(first.item), KeyStatus::success);
    EXPECT_EQ(store.find("s", "a").value, "replaced by another program");
    const KeyStoreAddition other = store.add("s", "b", "label", "b");
    EXPECT_EQ(store.remove(other.item), KeyStatus::success);
    EXPECT_EQ(store.find("s", "b").status, KeyStatus::notFound);
    EXPECT_EQ(store.find("s", "a").status, KeyStatus::success);
}

TEST(SymmetricKey, ChecksLengthAndCopiesByValue) {
    // One byte less and one byte more than the 32 that a key needs.
    for (std::size_t length : {31u, 33u})
        EXPECT_EQ(failureOf([&] { SymmetricKey(std::string(length, 'a')); }), "加密密钥长度无效。");
    const SymmetricKey a(std::string(32, 'a'));
    SymmetricKey b = SymmetricKey::random();
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(b, a);
    EXPECT_EQ(SymmetricKey().view(), std::string(32, '\0'));
}

} // namespace
} // namespace pocket
