// The machine's constant description and its ten parameter descriptors, in host order.
#ifndef TREVO_PLUGIN_MACHINE_DESCRIPTION_H
#define TREVO_PLUGIN_MACHINE_DESCRIPTION_H

#include "plugin/machine_interface.h"

namespace trevo::plugin {

extern const MachineDescription kMachineDescription;

// A block holding every parameter's default raw value.
ParameterBlock DefaultParameterBlock();

// A block holding every parameter's no-value marker.
ParameterBlock EmptyParameterBlock();

} // namespace trevo::plugin

#endif
