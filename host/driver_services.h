// The driver's HostServices: hands out adapters (op 16) and keeps the machine's link (op 29).
#ifndef TREVO_HOST_DRIVER_SERVICES_H
#define TREVO_HOST_DRIVER_SERVICES_H

#include "host/call_recorder.h"
#include "plugin/machine_interface.h"

namespace trevo::host {

class DriverServices final : public HostServices {
public:
    explicit DriverServices(CallRecorder* recorder = nullptr) : recorder_(recorder) {}

    // op 16: a new DriverAdapter, owned by the machine from then on; null while adapters are
    // withheld (to show how a machine copes without one); the last one handed out again while
    // adapters are reused (a host that keeps one adapter per machine across handshakes).
    HostAdapter* Operation16(std::int32_t first, std::int32_t second) override;
    // op 29: the machine's link.
    void Operation29(AdapterLink* link) override;

    void         WithholdAdapters(bool withhold) { withholdAdapters_ = withhold; }
    void         ReuseAdapters(bool reuse) { reuseAdapters_ = reuse; }
    AdapterLink* Link() const { return link_; }
    HostAdapter* LastAdapter() const { return lastAdapter_; }

private:
    CallRecorder* recorder_;
    bool          withholdAdapters_ = false;
    bool          reuseAdapters_    = false;
    AdapterLink*  link_             = nullptr;
    HostAdapter*  lastAdapter_      = nullptr;
};

} // namespace trevo::host

#endif
