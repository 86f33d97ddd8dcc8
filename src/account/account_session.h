#pragma once
// The client's link to the account service: whether one is configured and where, the bearer token of
// the logged-in player with its saved copy, the character list and the flags the interface shows.
//
// The saved login is one secret in the system credential store under `account::credential_target`
// of the base address; the token goes nowhere else, and it is never printed. Where the store refuses
// to keep it, "the login can't be kept: {}" with the store's reason goes to standard error and the
// login holds for this run only.
//
// Work on the service runs on a login worker whose one reply the shell takes each frame; until that
// worker exists no request is in progress, and `stop_worker` and `cancel` only end the waiting.

#include "assets/project_settings.h"
#include "platform/credentials/credentials.h"
#include "ui/runtime/interface_state.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

namespace account {
// "Korvale: {}" with the base address as configured (after trimming).
std::string credential_target(std::string_view base);
// Prints "account service: {}" with the cause on standard error; the sentence shown to the player.
std::string unreachable(std::string_view cause);
// The base address of an `accounts` setting: white space trimmed from both ends, then every trailing
// "/" removed; none when nothing is left.
std::optional<std::string> base_address(std::string_view accounts);
}  // namespace account

struct AccountSession {
    std::string note = {};                               // what the login and character screens show
    std::optional<std::vector<Character>> characters = {};  // none until listed
    std::uint64_t most = 0;                              // how many characters the account may have
    bool has_service = false;
    bool by_address = false;  // joins by address are refused, so never offered
    bool logged_in = false;
    bool busy = false;
    bool by_browser = false;
    std::optional<std::string> base = {};
    std::optional<std::filesystem::path> cert = {};
    std::optional<std::string> token = {};
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<credentials::CredentialStore> store = {};  // none: nothing is saved or read

    // The session of the project's settings: the base address, the certificate joined onto the
    // project folder, and the saved login when a base address exists (a credential whose data is
    // empty or not UTF-8, or any failure to read, gives no login).
    static AccountSession open(const ProjectSettings& settings, const std::filesystem::path& project_dir,
                               std::shared_ptr<credentials::CredentialStore> store);

    // The login a report brought: saved in the store, then held. Without a base address it is
    // dropped.
    void keep_login(std::string new_token);
    // Deletes the saved login (a store that fails or has none is not an error) and forgets the token,
    // the logged-in flag and the character list; the base address and certificate stay.
    void forget_login();
    // Ends the waiting for the worker's reply and clears the two in-progress flags.
    void stop_worker();
    // Stops the work in progress: the worker's stop flag is set, its reply is no longer waited for.
    void cancel();

    // The interface's account view.
    AccountStatus status() const;
};

}  // namespace korvale
