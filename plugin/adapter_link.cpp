// The link handed to the host: defaults, and five operations forwarded to the adapter.
#include "plugin/machine_interface.h"

// Operations 0 to 2 answer a constant or do nothing and never look at `adapter`, so they behave
// the same before and after the handshake.
std::int32_t AdapterLink::Operation0(void*) {
    return 0;
}
bool AdapterLink::Operation1(void*) {
    return false;
}
void AdapterLink::Operation2(void*, void*) {}

// The forwarders read `adapter` anew on every call; an unlinked machine answers 0.
std::intptr_t AdapterLink::Operation3(void* first, void* second) {
    // The numbers of the two interfaces differ: operation 3 here is operation 1 of the adapter.
    // `adapter` is set by AdapterMachine::Initialise, which also puts it back to null when the
    // host gives no adapter.
    return adapter != nullptr ? adapter->Operation1(first, second) : 0;
}
std::intptr_t AdapterLink::Operation4(void* argument) {
    return adapter != nullptr ? adapter->Operation2(argument) : 0;
}
std::intptr_t AdapterLink::Operation5(void* first, void* second) {
    return adapter != nullptr ? adapter->Operation3(first, second) : 0;
}
std::intptr_t AdapterLink::Operation6(void* first, void* second, void* third) {
    // The shift between the numbers is not constant: operations 3 to 5 go to the adapter's 1 to 3,
    // but 6 goes to 5 and 8 goes to 4. Keep each pair as written instead of deriving it from an
    // offset.
    return adapter != nullptr ? adapter->Operation5(first, second, third) : 0;
}
void          AdapterLink::Operation7(void*, void*, void*) {}
std::intptr_t AdapterLink::Operation8(void* first, void* second) {
    return adapter != nullptr ? adapter->Operation4(first, second) : 0;
}
bool AdapterLink::Operation9(void*, void*, void*) {
    return false;
}
// From here to operation 41 a call is accepted and has no effect, with or without an adapter.
void AdapterLink::Operation10() {}
void AdapterLink::Operation11() {}
void AdapterLink::Operation12() {}
void AdapterLink::Operation13() {}
void AdapterLink::Operation14() {}
void AdapterLink::Operation15() {}
void AdapterLink::Operation16() {}
void AdapterLink::Operation17() {}
void AdapterLink::Operation18() {}
void AdapterLink::Operation19() {}
void AdapterLink::Operation20() {}
void AdapterLink::Operation21() {}
void AdapterLink::Operation22() {}
void AdapterLink::Operation23() {}
void AdapterLink::Operation24() {}
void AdapterLink::Operation25() {}
void AdapterLink::Operation26() {}
void AdapterLink::Operation27() {}
void AdapterLink::Operation28() {}
void AdapterLink::Operation29() {}
void AdapterLink::Operation30() {}
void AdapterLink::Operation31() {}
void AdapterLink::Operation32() {}
void AdapterLink::Operation33() {}
void AdapterLink::Operation34() {}
void AdapterLink::Operation35() {}
void AdapterLink::Operation36() {}
void AdapterLink::Operation37() {}
void AdapterLink::Operation38() {}
void AdapterLink::Operation39() {}
void AdapterLink::Operation40() {}
void AdapterLink::Operation41() {}
