// An ordered log of the calls that the machine makes into the host's objects.
#ifndef TREVO_HOST_CALL_RECORDER_H
#define TREVO_HOST_CALL_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace trevo::host {

struct RecordedCall {
    std::string                what; // e.g. "services.16", "adapter.8", "adapter.~"
    std::vector<std::intptr_t> arguments;
    const void*                object = nullptr; // the host object that received the call
};

class CallRecorder {
public:
    void Record(std::string what, std::vector<std::intptr_t> arguments, const void* object) {
        calls_.push_back({std::move(what), std::move(arguments), object});
    }
    const std::vector<RecordedCall>& Calls() const { return calls_; }
    void                             Clear() { calls_.clear(); }

    // How many recorded calls are named `what`.
    int Count(const std::string& what) const {
        int count = 0;
        for (const RecordedCall& call : calls_) {
            count += call.what == what ? 1 : 0;
        }
        return count;
    }

private:
    std::vector<RecordedCall> calls_;
};

} // namespace trevo::host

#endif
