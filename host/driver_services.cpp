/*
 * Answers requests for an adapter and keeps the link handed over, recording each call first if a
 * recorder is set.
 */
#include "host/driver_services.h"

#include <new>

#include "host/driver_adapter.h"

namespace trevo::host {

HostAdapter* DriverServices::Operation16(std::int32_t first, std::int32_t second) {
    if (recorder_ != nullptr) {
        recorder_->Record("services.16", {first, second}, this);
    }
    // Withholding wins over reuse and forgets the last adapter, so later reuse starts with a new
    // one.
    if (withholdAdapters_) {
        lastAdapter_ = nullptr;
    } else if (!reuseAdapters_ || lastAdapter_ == nullptr) {
        lastAdapter_ = new (std::nothrow) DriverAdapter(recorder_);
    }
    return lastAdapter_;
}

void DriverServices::Operation29(AdapterLink* link) {
    if (recorder_ != nullptr) {
        recorder_->Record("services.29", {reinterpret_cast<std::intptr_t>(link)}, this);
    }
    link_ = link;
}

} // namespace trevo::host
