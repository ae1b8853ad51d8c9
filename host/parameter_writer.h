// Writes raw values into a machine's ParameterBlock the way a host must: every value on the
// first update, and later the no-value marker for each parameter that did not change.
#ifndef TREVO_HOST_PARAMETER_WRITER_H
#define TREVO_HOST_PARAMETER_WRITER_H

#include <cstdint>
#include <vector>

#include "plugin/machine_interface.h"

namespace trevo::host {

class ParameterWriter {
public:
    // Starts from every parameter's default; block offsets follow the descriptors' kinds.
    explicit ParameterWriter(const MachineDescription& description);

    void Set(int index, std::int32_t value) { values_.at(static_cast<std::size_t>(index)) = value; }
    std::int32_t Get(int index) const { return values_.at(static_cast<std::size_t>(index)); }
    // Whether the next Write gives any value (always before the first one).
    bool Pending() const;
    // Sends every value again on the next Write.
    void ResendAll() { written_ = false; }

    // Writes `block`, then remembers what was written.
    void Write(ParameterBlock& block);

private:
    struct Slot {
        std::int32_t kind;
        std::int32_t noValue;
        std::size_t  offset;
    };
    std::vector<Slot>         slots_;
    std::vector<std::int32_t> values_;
    std::vector<std::int32_t> lastWritten_;
    bool                      written_ = false;
};

} // namespace trevo::host

#endif
