/*
 * Keeps the current values beside those last written and fills a block from the difference. The
 * constructor fixes the packed layout; Set changes values, and Write sends them and makes them the
 * new reference.
 */
#include "host/parameter_writer.h"

#include <cstring>

namespace trevo::host {

ParameterWriter::ParameterWriter(const MachineDescription& description) {
    std::size_t offset = 0;
    for (std::int32_t i = 0; i < description.parameterCount; ++i) {
        const ParameterDescriptor& descriptor = *description.parameterList[i];
        slots_.push_back({descriptor.kind, descriptor.noValue, offset});
        values_.push_back(descriptor.defaultValue);
        // Offsets are packed without padding: a word, a byte and a word land at 0, 2 and 3.
        offset += descriptor.kind == WordValue ? 2 : 1;
    }
    lastWritten_ = values_;
}

bool ParameterWriter::Pending() const {
    return !written_ || values_ != lastWritten_;
}

void ParameterWriter::Write(ParameterBlock& block) {
    auto* bytes = reinterpret_cast<unsigned char*>(&block);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const bool         given = !written_ || values_[i] != lastWritten_[i];
        const std::int32_t raw   = given ? values_[i] : slots_[i].noValue;
        if (slots_[i].kind == WordValue) {
            const auto word = static_cast<std::uint16_t>(raw);
            // A word may start at an odd offset, so it is copied bytewise.
            std::memcpy(bytes + slots_[i].offset, &word, sizeof(word));
        } else {
            bytes[slots_[i].offset] = static_cast<unsigned char>(raw);
        }
    }
    lastWritten_ = values_;
    written_     = true;
}

} // namespace trevo::host
