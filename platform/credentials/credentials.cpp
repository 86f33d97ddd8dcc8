/*
 * Keeps, looks up and forgets a secret by target name, behind one interface with an in-memory form
 * and a platform form. The build picks one of the two platform classes: Credential Manager calls
 * on Windows, libsecret elsewhere. Neither holds state of its own, so each call goes straight to
 * the system store, while the in-memory form works on its map. In both forms a missing target is
 * an ordinary result, an empty optional or a successful removal, and an error means that the store
 * itself refused or did not answer.
 */
#include "platform/credentials/credentials.h"

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>
#else
#include <libsecret/secret.h>
#endif

#include <string>

namespace korvale::credentials {

Status MemoryStore::write(std::string_view target, std::string_view secret) {
    secrets_.insert_or_assign(std::string(target), std::string(secret));
    return {};
}

Result<std::optional<std::string>> MemoryStore::read(std::string_view target) {
    // The map's transparent comparator lets the view be looked up without building a string first.
    const auto found = secrets_.find(target);
    if (found == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

Status MemoryStore::remove(std::string_view target) {
    const auto found = secrets_.find(target);
    if (found != secrets_.end()) secrets_.erase(found);
    return {};
}

namespace {

#ifdef _WIN32

class SystemStore final : public CredentialStore {
public:
    Status write(std::string_view target, std::string_view secret) override {
        std::wstring name(target.begin(), target.end());
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = name.data();
        c.CredentialBlobSize = static_cast<DWORD>(secret.size());
        // The field is not const, hence the cast. The structure borrows the caller's bytes for the
        // length of the call, and the size alone marks their end.
        c.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&c, 0)) return Error{"the credential store refused it (" + std::to_string(GetLastError()) + ")"};
        return {};
    }
    Result<std::optional<std::string>> read(std::string_view target) override {
        std::wstring name(target.begin(), target.end());
        PCREDENTIALW c = nullptr;
        if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &c)) {
            // Not found is split off before it can count as a failure, so callers can tell
            // "nothing stored" from "the store refused".
            if (GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>{};
            return Error{"the credential store refused it (" + std::to_string(GetLastError()) + ")"};
        }
        // The blob lies inside the block that CredFree releases, so it is copied out first.
        std::string secret(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
        CredFree(c);
        return std::optional<std::string>{std::move(secret)};
    }
    Status remove(std::string_view target) override {
        std::wstring name(target.begin(), target.end());
        if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
            return Error{"the credential store refused it (" + std::to_string(GetLastError()) + ")"};
        }
        return {};
    }
};

#else

// One attribute, the target; the secret is the password of that item.
const SecretSchema* schema() {
    // The attribute name must match the "target" passed in the calls below, and the null entry
    // ends the list. Items already stored are found by these names.
    static const SecretSchema s = {
        "org.korvale.Credential",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes ownership of the error: the message is copied before the error is freed. The fallback text
// covers a null error or one without a message.
Error take_error(GError* error, const char* fallback) {
    Error e{error != nullptr && error->message != nullptr ? error->message : fallback};
    if (error != nullptr) g_error_free(error);
    return e;
}

class SystemStore final : public CredentialStore {
public:
    Status write(std::string_view target, std::string_view secret) override {
        const std::string t(target);
        const std::string s(secret);
        GError* error = nullptr;
        // The target goes in twice, as the item's visible label and as the attribute it is looked
        // up by. The final null ends the attribute pairs.
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), s.c_str(),
                                                           nullptr, &error, "target", t.c_str(), nullptr);
        if (!stored || error != nullptr) return take_error(error, "the secret service did not keep it");
        return {};
    }
    Result<std::optional<std::string>> read(std::string_view target) override {
        const std::string t(target);
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
        // A null result alone does not tell a failure from a missing item, so the error is looked
        // at first.
        if (error != nullptr) {
            if (found != nullptr) secret_password_free(found);
            return take_error(error, "the secret service did not answer");
        }
        if (found == nullptr) return std::optional<std::string>{};
        std::string secret(found);
        secret_password_free(found);
        return std::optional<std::string>{std::move(secret)};
    }
    Status remove(std::string_view target) override {
        const std::string t(target);
        GError* error = nullptr;
        // The return value only says whether something was removed, so it is ignored and the error
        // alone decides.
        secret_password_clear_sync(schema(), nullptr, &error, "target", t.c_str(), nullptr);
        if (error != nullptr) return take_error(error, "the secret service did not answer");
        return {};
    }
};

#endif

}  // namespace

std::unique_ptr<CredentialStore> system_store() { return std::make_unique<SystemStore>(); }

}  // namespace korvale::credentials
