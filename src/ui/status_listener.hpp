#pragma once

#include "transfer/task_model.hpp"

#include <optional>
#include <string>

namespace tessaport {

// Observes the transfer controller; called on the UI thread for every status
// change, progress reports included (itemId is given only with runOnProgress).
class StatusListener {
public:
    virtual ~StatusListener() = default;
    virtual void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) = 0;
};

} // namespace tessaport
