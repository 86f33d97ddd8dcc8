/*
 * Defaults for optional hooks: a task must supply only tick and skip, a behaviour drive, status
 * and skip.
 */
#include "code/content_code.h"

namespace korvale {

void BtTask::start(BtTaskContext&, const ClassFields&) {}
void BtTask::stop(BtTaskContext&) {}

std::optional<std::string> AiBehaviour::leader(const ClassFields&) const {
    return std::nullopt;
}
bool AiBehaviour::may_sleep() const {
    return true;
}

}  // namespace korvale
