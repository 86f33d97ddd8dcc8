#pragma once
// What the join-server form keeps of its last join for the rest of the run (never on disk).

#include <optional>
#include <string>

namespace korvale::content {

struct JoinForm {
    std::string name;
    std::string address;
};

// The name and address of the last join pressed on the form; none before the first.
std::optional<JoinForm> last_join();
// Empties the record, as at the start of the program (for tests).
void forget_last_join();

}  // namespace korvale::content
