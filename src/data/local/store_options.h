#pragma once

#include <functional>
#include <memory>

namespace morvex {

class Scheduler;
class SecretStore;

struct ChatDatabaseOptions {
    Scheduler *scheduler = nullptr; // Scheduler::system() when null
    SecretStore *secrets = nullptr; // seals the recovery code; required for saveMyKey with a code
    // Shares ownership of what secrets points to, when its owner may go before the store does
    // (a window closed while its first key is still being sealed).
    std::shared_ptr<SecretStore> secretsOwner;
    // Test hooks: run on the worker just before COMMIT; and before the side file's rename
    // (returning false abandons the write, as a crash there would).
    std::function<void()> beforeCommitForTest;
    std::function<bool()> sideFileBeforeCommitForTest;
    // Runs on the side file's thread once the committed rows are on disk, before its save.
    std::function<void()> rowsSyncedForTest;
    // Runs on the worker before messageCount() reads.
    std::function<void()> beforeMessageCountForTest;
};

} // namespace morvex
