// The gauge routine set, the same code in every module, built in one of two
// forms: with a mouse list (GAUGE_HAS_MOUSE_LIST=1) the install routine also
// hands the list to the host and the kill routine withdraws it first.
//
// Each routine forwards to the matching host service with the root element
// (entry 0 of the gauge's element list, read afresh at every call) and
// returns the last service's result unchanged. While the host has not yet
// written its services table into ImportTable a routine calls nothing and
// returns 0: there is no table to call through.
#include "gauge.h"

#ifndef GAUGE_HAS_MOUSE_LIST
#error "build the routine set with GAUGE_HAS_MOUSE_LIST set to 0 or 1"
#endif

namespace {

typedef uint32_t(GAUGE_CALL* Service1)(void*);
typedef uint32_t(GAUGE_CALL* Service2)(void*, void*);
typedef uint32_t(GAUGE_CALL* Service2Word)(void*, uint32_t);
typedef uint32_t(GAUGE_CALL* Service3)(void*, void*, uint32_t);

template <class Service>
Service service(HostServicesTable table, layout::ServiceSlot slot) {
  return reinterpret_cast<Service>(table[slot]);
}

void* root() { return gauge_elements[0]; }

#if GAUGE_HAS_MOUSE_LIST
// The root's image_word, stored by the host while it installs the elements.
uint32_t root_image_word() {
  return static_cast<StaticImageElement*>(root())->image_word;
}
#endif

}  // namespace

extern "C" {

// Host asks about the gauge; counterpart: none. Forwards QueryElements(root),
// reaching the root through the gauge header.
uint32_t GAUGE_CALL QueryRoutine(void) {
  HostServicesTable table = host_services();
  if (!table) return 0;
  return service<Service1>(table, layout::kQueryElements)(gauge_header.elements[0]);
}

// Host installs the gauge; counterpart: KillRoutine. Installs the elements,
// then (with a mouse list) installs and registers the mouse list, passing the
// image_word the host has just stored in the root, plus 4.
uint32_t GAUGE_CALL InstallRoutine(uint32_t host_arg) {
  HostServicesTable table = host_services();
  if (!table) return 0;
  uint32_t result = service<Service2Word>(table, layout::kInstallElements)(root(), host_arg);
#if GAUGE_HAS_MOUSE_LIST
  service<Service3>(table, layout::kInstallMouseRects)(gauge_mouse_rects, &gauge_header,
                                                        root_image_word() + 4);
  result = service<Service2>(table, layout::kRegisterMouseRects)(gauge_mouse_rects,
                                                                 &gauge_header);
#endif
  return result;
}

// Host initialises the installed gauge. Forwards InitializeElements(root).
uint32_t GAUGE_CALL InitializeRoutine(void) {
  HostServicesTable table = host_services();
  if (!table) return 0;
  return service<Service1>(table, layout::kInitializeElements)(root());
}

// Host refreshes the gauge's values; it then calls the element callbacks.
// Forwards UpdateElements(root).
uint32_t GAUGE_CALL UpdateRoutine(void) {
  HostServicesTable table = host_services();
  if (!table) return 0;
  return service<Service1>(table, layout::kUpdateElements)(root());
}

// Host prepares drawing. Forwards GenerateElements(root, host_arg).
uint32_t GAUGE_CALL GenerateRoutine(uint32_t host_arg) {
  HostServicesTable table = host_services();
  if (!table) return 0;
  return service<Service2Word>(table, layout::kGenerateElements)(root(), host_arg);
}

// Host draws the gauge. Forwards DrawElements(root).
uint32_t GAUGE_CALL DrawRoutine(void) {
  HostServicesTable table = host_services();
  if (!table) return 0;
  return service<Service1>(table, layout::kDrawElements)(root());
}

// Host removes the gauge; counterpart: InstallRoutine. Withdraws the mouse
// list first (where there is one), then releases the elements.
uint32_t GAUGE_CALL KillRoutine(void) {
  HostServicesTable table = host_services();
  if (!table) return 0;
#if GAUGE_HAS_MOUSE_LIST
  service<Service2>(table, layout::kUnregisterMouseRects)(gauge_mouse_rects, &gauge_header);
#endif
  return service<Service1>(table, layout::kKillElements)(root());
}

}  // extern "C"
