// The public header on its own, as a host author includes it (built with -pedantic).
#include "plugin/machine_interface.h"

static_assert(sizeof(ParameterBlock) == 12);
static_assert(ByteValue == 2 && WordValue == 3);
static_assert(sizeof(void*) != 8 || sizeof(MachineDescription) == 80,
              "fifteen fields with natural alignment on a 64-bit host");
static_assert(sizeof(void*) != 8 || sizeof(ParameterDescriptor) == 48);

// A host implements its two objects by deriving from the header's classes.
class MinimalAdapter  final : public HostAdapter {};
class MinimalServices final : public HostServices {
public:
    HostAdapter* Operation16(std::int32_t, std::int32_t) override { return new MinimalAdapter; }
};

int InterfaceHeaderCompilesAlone() {
    MinimalServices services;
    HostAdapter*    adapter = services.Operation16(-1, -1);
    delete adapter;
    return 0;
}
