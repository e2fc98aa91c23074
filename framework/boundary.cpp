// The module boundary: the two exported records, the library entry point and
// the two module routines. The gauge supplies gauge_header; everything here is
// the same in every module.
#include "gauge.h"

extern "C" {

// Called by the host (through Linkage) right after loading and right before
// unloading the library. The gauge keeps no state, so there is nothing to do.
static void GAUGE_CALL ModuleInit(void) {}
static void GAUGE_CALL ModuleDeinit(void) {}

// Exported: the host finds the gauge header here.
constinit struct Linkage Linkage = {
    .module_id = layout::kModuleId,
    .module_init = ModuleInit,
    .module_deinit = ModuleDeinit,
    .reserved = {},
    .gauge_headers = {&gauge_header, nullptr},  // one header; null ends the list
};

// Exported: the host writes the address of its services table into the one
// request before it calls any routine.
constinit struct ImportTable ImportTable = {
    .entries = {
        {.id = layout::kImportHostServices, .address = nullptr},  // host field
        {.id = 0, .address = nullptr},                            // ends the list
    },
};

// Library entry point, for every reason (process and thread attach and
// detach): nothing to set up, so loading and unloading never fail here.
int GAUGE_CALL DllMain(void* /*instance*/, uint32_t /*reason*/, void* /*reserved*/) {
  return 1;
}

}  // extern "C"
