#pragma once
// The system credential store: one secret kept under a target name.
//
// On Linux the secret goes to the Secret Service (the desktop keyring) through libsecret; on Windows
// to the generic credentials of the user. Where no store answers, every call fails with the store's
// reason, and the caller keeps nothing: a secret never goes to a plain file. Secrets are never
// logged. `MemoryStore` keeps them in memory for tests.

#include "base/result.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::credentials {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Keeps the secret under the target, replacing what was there.
    virtual Status write(std::string_view target, std::string_view secret) = 0;
    // The secret under the target; none when there is none.
    virtual Result<std::optional<std::string>> read(std::string_view target) = 0;
    // Forgets the target's secret; forgetting a target without one succeeds.
    virtual Status remove(std::string_view target) = 0;
};

// The process's system store.
std::unique_ptr<CredentialStore> system_store();

class MemoryStore final : public CredentialStore {
public:
    Status write(std::string_view target, std::string_view secret) override;
    Result<std::optional<std::string>> read(std::string_view target) override;
    Status remove(std::string_view target) override;

private:
    std::map<std::string, std::string, std::less<>> secrets_ = {};
};

}  // namespace korvale::credentials
