// The Wine driver: plays the host's part for each .gau module under a real
// Windows loader (Wine) and writes what it saw, one finding per line
// (tests/wine/findings.h), for the comparison with the stand-in host.
//
//   wine_driver.exe CASES OUT MODULE.gau...
//
// For each module: LoadLibraryA at the preferred base, then again with that
// base reserved so that the loader must relocate; the relocated image must
// equal the first plus the offset at every fixup and nowhere else. At each
// load: the two exports, the boundary records, the sections and resources,
// every bitmap through LoadImage and LoadBitmap, the entry point, the seven
// routines in the host's order (with a services table of logging stubs in
// ImportTable, and the host's duties after the update), every element
// record, the mouse list, and every value callback on the inputs in CASES.
// The version resource is read once per file with GetFileVersionInfoA.
//
// Every call into the module goes through probe_call: a callee that leaves a
// register, the stack, the x87 stack or the control word other than the
// calling convention says is a "problem" finding. A fault ends the run with
// a line on stderr naming what was running.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "findings.h"
#include "layout.h"
#include "probe.h"

namespace {

using findings::hex32;
using findings::number;

// Null until main opens it, which happens after the fault handler is installed; on_fault therefore
// tests it before writing.
FILE* out = nullptr;
// The bare file name, set by drive(). It starts each finding and is also the key into cases, so it
// must match the name written in CASES.
std::string current_module;
std::string current_load;
// The wording matters: on_fault acts while this starts with "calling ", which call() sets just
// before entering the module and replaces with "after " on return. Other activities must not start
// that way.
std::string activity = "starting";  // for the fault handler
unsigned problem_count = 0;
unsigned probed_calls = 0;

// Writes module, load, key and answer as one line separated by tabs. Nothing is escaped here, so a
// key or answer must hold no tab or line break.
void finding(const std::string& key, const std::string& answer) {
  fprintf(out, "%s\t%s\t%s\t%s\n", current_module.c_str(), current_load.c_str(), key.c_str(),
          answer.c_str());
}

// Counts the breach and writes it as a finding. It returns nothing, so a void function can report
// and leave with "return problem(...)".
void problem(const std::string& what) {
  ++problem_count;
  finding("problem", what);
}

// Runs ahead of handlers set up in stack frames, because it is a vectored handler. For a fault in
// module code it names the call on stderr and in the findings, then ends the process with code 3;
// the modules that follow are not run, and main's closing "end" line is not written.
LONG CALLBACK on_fault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  // Only module code is watched here: Wine's own code may raise and handle
  // exceptions of its own, and an unhandled one ends the driver anyway.
  if (activity.rfind("calling ", 0) != 0) return EXCEPTION_CONTINUE_SEARCH;
  fprintf(stderr, "wine_driver: %s (%s load): exception 0x%08lx at 0x%08lx while %s\n",
          current_module.c_str(), current_load.c_str(), r->ExceptionCode,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->ExceptionAddress)),
          activity.c_str());
  if (out) {
    finding("problem", "exception " + hex32(r->ExceptionCode) + " while " + activity);
    // The findings made so far are still in the stream's buffer and are pushed out before the
    // process ends.
    fflush(out);
  }
  ExitProcess(3);
}

// ---------------------------------------------------------------------------
// The module in memory
// ---------------------------------------------------------------------------

uint32_t base = 0;        // where the module lies now
// Read from the file's headers before the first load. Range checks and snapshots at both bases use
// it.
uint32_t image_size = 0;  // SizeOfImage
// Zero until the InstallElements stub runs; word() passes it on so that this host address can be
// told from other words.
uint32_t image_word = 0;  // what InstallElements stored in the root

// Addresses are held as 32-bit integers throughout, so the driver has to be a 32-bit program.
// memcpy lets the word lie at an unaligned address.
uint32_t u32(uint32_t address) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const void*>(address), 4);
  return v;
}
double f64(uint32_t address) {
  double v;
  memcpy(&v, reinterpret_cast<const void*>(address), 8);
  return v;
}
// Takes the bits rather than a double, so the value reaches the record without passing through the
// x87; see the note at variables.
void set_f64(uint32_t address, uint64_t bits) {
  memcpy(reinterpret_cast<void*>(address), &bits, 8);
}

// Gives the text for a word against the current load, so base and image_size must already be set
// for the module in hand.
std::string word(uint32_t v) { return findings::word(v, base, image_size, image_word); }

// Works on a loaded image and on the raw bytes of the file alike, as the headers lie at the same
// offsets in both. drive() uses it both ways.
const IMAGE_NT_HEADERS32* nt_headers(uint32_t image) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  return reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew);
}

// The pointers lead into the image's own headers and end with it: they must not be kept past
// FreeLibrary.
std::vector<const IMAGE_SECTION_HEADER*> sections(uint32_t image) {
  const IMAGE_NT_HEADERS32* nt = nt_headers(image);
  const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  std::vector<const IMAGE_SECTION_HEADER*> all;
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i) all.push_back(s + i);
  return all;
}

// A header may leave VirtualSize at 0; the raw size then counts. With VirtualSize 0 and
// SizeOfRawData 0x200 the extent is 0x200.
uint32_t section_extent(const IMAGE_SECTION_HEADER* s) {
  return s->Misc.VirtualSize ? s->Misc.VirtualSize : s->SizeOfRawData;
}

// A name of eight characters fills the field and has no terminator, hence the bounded length.
std::string section_name(const IMAGE_SECTION_HEADER* s) {
  return std::string(reinterpret_cast<const char*>(s->Name),
                     strnlen(reinterpret_cast<const char*>(s->Name), 8));
}

// The image's import address slots (RVAs), which the loader fills.
std::set<uint32_t> import_slots(uint32_t image) {
  std::set<uint32_t> slots;
  const IMAGE_DATA_DIRECTORY& dir =
      nt_headers(image)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return slots;
  // The descriptor list has no count; an entry whose Name is 0 ends it.
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + dir.VirtualAddress);
       d->Name; ++d) {
    // The loader overwrites the FirstThunk array with addresses, so the length is counted on the
    // untouched name array where there is one. Three imports with FirstThunk 0x3000 give the slots
    // 0x3000, 0x3004 and 0x3008.
    const uint32_t names = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
    for (uint32_t i = 0; i < 4096 && u32(image + names + 4 * i); ++i)
      slots.insert(d->FirstThunk + 4 * i);
  }
  return slots;
}

// The base relocations as (RVA of the word, type); padding entries dropped.
std::vector<std::pair<uint32_t, unsigned>> relocations(uint32_t image) {
  std::vector<std::pair<uint32_t, unsigned>> all;
  const IMAGE_DATA_DIRECTORY& dir =
      nt_headers(image)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  uint32_t at = 0;
  // Each block is a page RVA, a byte count that includes these 8 header bytes, and 16-bit entries.
  // A block of 12 bytes thus holds two entries.
  while (at + 8 <= dir.Size) {
    const uint32_t page = u32(image + dir.VirtualAddress + at);
    const uint32_t block = u32(image + dir.VirtualAddress + at + 4);
    // A smaller count cannot cover the header, and a count of 0 would leave the loop on the same
    // block forever.
    if (block < 8) break;
    for (uint32_t i = 8; i + 2 <= block; i += 2) {
      uint16_t entry;
      memcpy(&entry, reinterpret_cast<const void*>(image + dir.VirtualAddress + at + i), 2);
      // The top four bits are the type, the low twelve the offset in the page: entry 0x3010 in
      // page 0x1000 gives RVA 0x1010, type 3. Type 0 is padding.
      if (entry >> 12) all.push_back({page + (entry & 0xFFF), entry >> 12u});
    }
    at += block;
  }
  return all;
}

// The sections' bytes as the loader left them.
std::vector<uint8_t> snapshot(uint32_t image) {
  // Bytes outside the sections stay 0, so the headers and gaps look equal in both snapshots and
  // take no part in the comparison of the two loads. A section that would run past the image is
  // left at 0 too.
  std::vector<uint8_t> bytes(image_size, 0);
  for (const IMAGE_SECTION_HEADER* s : sections(image)) {
    const uint32_t size = section_extent(s);
    if (s->VirtualAddress + size <= image_size)
      memcpy(bytes.data() + s->VirtualAddress,
             reinterpret_cast<const void*>(image + s->VirtualAddress), size);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Calls into the module
// ---------------------------------------------------------------------------

enum class Returns { kWord, kDouble, kNothing };

// Calls function with args under control_word; checks what the calling
// convention promises and reports any breach as a problem. The double result
// (or EAX) comes back in the probe.
Probe call(uint32_t function, std::initializer_list<uint32_t> args, Returns returns,
           const std::string& what, uint16_t control_word = findings::kHostControlWord) {
  // Zeroed first, so fields the probe does not set read as 0. The callers here pass at most three
  // arguments; with more, Probe::args must have the room.
  Probe p{};
  p.function = function;
  p.arg_count = static_cast<uint32_t>(args.size());
  uint32_t i = 0;
  for (uint32_t a : args) p.args[i++] = a;
  p.control_in = control_word;
  activity = "calling " + what;
  probe_call(&p);
  activity = "after " + what;
  ++probed_calls;
  // Under stdcall the callee removes its arguments, so with two arguments ESP must come back 8
  // above its value at the call.
  if (p.esp_after != p.esp_before + 4 * p.arg_count)
    problem(what + ": ESP moved by " + std::to_string(int(p.esp_after - p.esp_before)) +
            " bytes, the convention says " + std::to_string(4 * p.arg_count));
  // The probe's marks must still be in the four registers that the convention makes a callee
  // preserve.
  if (p.ebx != kProbeEbx || p.esi != kProbeEsi || p.edi != kProbeEdi || p.ebp != kProbeEbp)
    problem(what + ": callee-saved register changed (EBX " + hex32(p.ebx) + " ESI " + hex32(p.esi) +
            " EDI " + hex32(p.edi) + " EBP " + hex32(p.ebp) + ")");
  // Bits 11 to 13 of the status word hold the x87 top of stack, which goes down by one for a push
  // and wraps at 8. From top 0 to top 7 gives (0 - 7) & 7 = 1 value pushed.
  const unsigned top_before = (p.status_before >> 11) & 7, top_after = (p.status_after >> 11) & 7;
  const unsigned pushed = (top_before - top_after) & 7;
  if (returns == Returns::kDouble && (pushed != 1 || !p.popped))
    problem(what + ": left " + std::to_string(pushed) + " values on the x87 stack, not one");
  if (returns != Returns::kDouble && pushed != 0)
    problem(what + ": left " + std::to_string(pushed) + " values on the x87 stack, not none");
  // The module may change the control word while it runs, but must put back the one it was entered
  // with.
  if (p.control_after != control_word)
    problem(what + ": x87 control word " + hex32(control_word) + " came back as " +
            hex32(p.control_after));
  return p;
}

// ---------------------------------------------------------------------------
// The host's part: services and duties
// ---------------------------------------------------------------------------

// The host's variables for the current case, as the bits of their doubles.
// They travel as integers: a double copied through the x87 under a 24-bit
// control word comes out rounded under QEMU (not on a real processor), and
// a service such as LookupVariable runs under the host's word.
std::map<uint32_t, uint64_t> variables;
// A variable the current case does not name reads as 0, and all bits zero is the double 0.0.
uint64_t variable(uint32_t id) {
  auto it = variables.find(id);
  return it == variables.end() ? 0 : it->second;
}

// One call of a host stub: the arguments as raw words and the number the stub returned, which
// routine() compares with the routine's own result.
struct ServiceCall {
  const char* name;
  std::vector<uint32_t> args;
  uint32_t result;
};
// Filled by logged(). routine() empties it before its call, and the search for the variables an
// element reads empties it before each trial run.
std::vector<ServiceCall> service_calls;
// Set by the UpdateElements stub and acted on by routine() once the module's routine has returned,
// so the callbacks do not run inside the stub.
bool update_requested = false;
uint32_t mouse_list_address = 0;

// Each stub returns its own number, so that a routine's result can be traced
// to the service it came from.
uint32_t logged(uint32_t slot, const char* name, std::vector<uint32_t> args) {
  // The low part is the slot number: InstallElements, slot 25, returns 0x5E000019.
  const uint32_t result = 0x5E000000u + slot;
  service_calls.push_back({name, std::move(args), result});
  return result;
}

// The text buffers the host hands to text elements: max_chars + 1 bytes,
// then guard bytes that a callback must leave alone.
constexpr uint32_t kGuardBytes = 16;
constexpr uint8_t kGuardFill = 0xFD;
// The array has room for the largest capacity and the guard together: max_chars 511 gives capacity
// 512, with the guard in bytes 512 to 527.
struct TextBuffer {
  uint32_t element = 0;
  uint32_t capacity = 0;
  uint8_t bytes[512 + kGuardBytes];
};
// A fixed array, since the module's records hold the addresses of these bytes and the buffers must
// not move. Setting the count to 0 frees them all for the next load.
TextBuffer text_buffers[64];
unsigned text_buffer_count = 0;
// Its address is what InstallElements stores in the root as the image word.
uint8_t root_image_block[4096];

// Finds the element's buffer or sets up a new one, so repeated runs of an element share the same
// bytes. Null, after a problem finding, when the 64 buffers are used up or max_chars is outside 0
// to 511; read as signed, 0xFFFFFFFF is -1 and is refused.
TextBuffer* text_buffer_for(uint32_t element) {
  for (unsigned i = 0; i < text_buffer_count; ++i)
    if (text_buffers[i].element == element) return &text_buffers[i];
  const int32_t max_chars = static_cast<int32_t>(u32(element + layout::StringElement::max_chars));
  if (text_buffer_count == 64 || max_chars < 0 || max_chars > 511) {
    problem("text element at " + word(element) + ": no buffer for max_chars " +
            std::to_string(max_chars));
    return nullptr;
  }
  TextBuffer* b = &text_buffers[text_buffer_count++];
  b->element = element;
  b->capacity = static_cast<uint32_t>(max_chars) + 1;
  // The fill covers the whole array, so the guard is right wherever the capacity ends; the zero
  // then makes the text empty.
  memset(b->bytes, kGuardFill, sizeof b->bytes);
  b->bytes[0] = 0;
  return b;
}

// The element tree from the root, depth first in list order.
std::vector<uint32_t> tree(uint32_t root) {
  std::vector<uint32_t> order, pending{root};
  // The limit of 256 elements also ends the walk when a child list leads back to an element above
  // it.
  while (!pending.empty() && order.size() < 256) {
    const uint32_t e = pending.back();
    pending.pop_back();
    order.push_back(e);
    const uint32_t children = u32(e + layout::ElementHeader::children);
    if (!children) continue;
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < 64 && u32(children + 4 * i); ++i)
      list.push_back(u32(children + 4 * i));
    // Children are pushed last to first, so that the first is popped next. A root with children A
    // and B, where A has a child C, gives root, A, C, B.
    for (auto it = list.rbegin(); it != list.rend(); ++it) pending.push_back(*it);
  }
  return order;
}

// An element's position here is its number in the findings. The list stays empty if the module
// does not call InstallElements, and then no callback is run.
std::vector<uint32_t> elements;  // the installed tree

// The module calls the stubs through the services table and expects them to remove their own
// arguments.
#define STUB __attribute__((stdcall))

uint32_t STUB QueryElements(uint32_t root) { return logged(24, "QueryElements", {root}); }
// Does the host's work besides logging: stores the image word in the root, lists the tree, and
// gives each text element its buffer. The routines that follow and the element records written
// later depend on these fields.
uint32_t STUB InstallElements(uint32_t root, uint32_t host_arg) {
  image_word = reinterpret_cast<uint32_t>(root_image_block);
  memcpy(reinterpret_cast<void*>(root + layout::StaticImageElement::image_word), &image_word, 4);
  elements = tree(root);
  for (uint32_t e : elements) {
    if (u32(e + layout::ElementHeader::kind) != layout::kString) continue;
    // Without a buffer the element's field keeps what it held; text_buffer_for has reported the
    // problem.
    if (TextBuffer* b = text_buffer_for(e)) {
      const uint32_t address = reinterpret_cast<uint32_t>(b->bytes);
      memcpy(reinterpret_cast<void*>(e + layout::StringElement::text_buffer), &address, 4);
    }
  }
  return logged(25, "InstallElements", {root, host_arg});
}
uint32_t STUB InitializeElements(uint32_t root) { return logged(26, "InitializeElements", {root}); }
uint32_t STUB UpdateElements(uint32_t root) {
  update_requested = true;
  return logged(27, "UpdateElements", {root});
}
uint32_t STUB GenerateElements(uint32_t root, uint32_t host_arg) {
  return logged(28, "GenerateElements", {root, host_arg});
}
uint32_t STUB DrawElements(uint32_t root) { return logged(29, "DrawElements", {root}); }
uint32_t STUB KillElements(uint32_t root) { return logged(31, "KillElements", {root}); }
// Keeps the list's address so that the records can be written out after the routines have run.
uint32_t STUB InstallMouseRects(uint32_t list, uint32_t header, uint32_t word) {
  mouse_list_address = list;
  return logged(32, "InstallMouseRects", {list, header, word});
}
uint32_t STUB RegisterMouseRects(uint32_t list, uint32_t header) {
  return logged(33, "RegisterMouseRects", {list, header});
}
uint32_t STUB UnregisterMouseRects(uint32_t list, uint32_t header) {
  return logged(34, "UnregisterMouseRects", {list, header});
}
// Reads the id from the caller's record and stores that variable's bits back into it. The module
// finds the value in the record; the returned number is the logged one, as with the other stubs.
uint32_t STUB LookupVariable(uint32_t record) {
  set_f64(record + layout::ModuleVariable::value,
          variable(u32(record + layout::ModuleVariable::id)));
  return logged(40, "LookupVariable", {record});
}

uint32_t services_table[layout::kServiceSlotCount];

void fill_services_table() {
  // Slots not filled below stay null, so a module that calls one faults, and on_fault names the
  // call that was running.
  memset(services_table, 0, sizeof services_table);
  auto put = [](layout::ServiceSlot slot, auto* f) {
    services_table[slot] = reinterpret_cast<uint32_t>(f);
  };
  put(layout::kQueryElements, QueryElements);
  put(layout::kInstallElements, InstallElements);
  put(layout::kInitializeElements, InitializeElements);
  put(layout::kUpdateElements, UpdateElements);
  put(layout::kGenerateElements, GenerateElements);
  put(layout::kDrawElements, DrawElements);
  put(layout::kKillElements, KillElements);
  put(layout::kInstallMouseRects, InstallMouseRects);
  put(layout::kRegisterMouseRects, RegisterMouseRects);
  put(layout::kUnregisterMouseRects, UnregisterMouseRects);
  put(layout::kLookupVariable, LookupVariable);
}

// A variable callback of a motion group or icon, as the host runs it: the
// variable's value stored in the record, then the callback on the record;
// no callback: the stored value; an empty group gives 0.
double group_number(uint32_t record, uint32_t callback, const std::string& what,
                    uint16_t control_word = findings::kHostControlWord) {
  // The value has to be in the record before the call, because the callback is handed nothing but
  // the record's address.
  const uint32_t id = u32(record + layout::ModuleVariable::id);
  set_f64(record + layout::ModuleVariable::value, variable(id));
  if (!callback && !id) return 0.0;
  if (!callback) return f64(record + layout::ModuleVariable::value);
  return call(callback, {record}, Returns::kDouble, what, control_word).st0;
}

// Tells which elements are worth running on the inputs. For sliders and sprites one motion group
// with a callback is enough.
bool has_callback(uint32_t e) {
  switch (u32(e + layout::ElementHeader::kind)) {
    case layout::kString:
      return u32(e + layout::StringElement::callback) != 0;
    case layout::kIcon:
      return u32(e + layout::IconElement::callback) != 0;
    case layout::kSlider:
      return u32(e + layout::SliderElement::x + layout::MotionGroup::callback) ||
             u32(e + layout::SliderElement::y + layout::MotionGroup::callback);
    case layout::kSprite:
      return u32(e + layout::SpriteElement::x + layout::MotionGroup::callback) ||
             u32(e + layout::SpriteElement::y + layout::MotionGroup::callback) ||
             u32(e + layout::SpriteElement::turn + layout::MotionGroup::callback);
    default:
      return false;
  }
}

// Runs element index's callbacks as the host's update does and gives its
// state in the answer's form ("" for an element without one). A text
// callback whose buffer was prefilled finds the prefill there.
std::string run_element(size_t index, uint16_t control_word = findings::kHostControlWord) {
  const uint32_t e = elements[index];
  const uint32_t kind = u32(e + layout::ElementHeader::kind);
  const std::string where = "element " + std::to_string(index);
  // The offset is that of a motion group within the element; the callback gets the address of the
  // group's variable record, not of the element.
  auto group = [&](uint32_t offset, const char* name) {
    return group_number(e + offset + layout::MotionGroup::variable,
                        u32(e + offset + layout::MotionGroup::callback),
                        std::string("the ") + name + " callback of " + where, control_word);
  };
  // Under every control word the whole state is compared, result bits
  // included: a callback loads its result back under its own word, so the
  // host's precision control cannot round it (QEMU's x87 rounds loads to the
  // precision control, which a real processor does not).
  switch (kind) {
    case layout::kString: {
      TextBuffer* b = text_buffer_for(e);
      if (!b) return "no buffer";
      for (uint32_t i = 0; i < layout::StringElement::source_count; ++i) {
        const uint32_t source =
            e + layout::StringElement::sources + i * layout::ModuleVariable::size;
        const uint32_t id = u32(source + layout::ModuleVariable::id);
        // Sources with id 0 are unused and keep their contents.
        if (id) set_f64(source + layout::ModuleVariable::value, variable(id));
      }
      const uint32_t address = reinterpret_cast<uint32_t>(b->bytes);
      // Stored again on each run, so that the callback finds this buffer whatever the field holds
      // by now.
      memcpy(reinterpret_cast<void*>(e + layout::StringElement::text_buffer), &address, 4);
      const uint32_t callback = u32(e + layout::StringElement::callback);
      if (!callback) return "";
      // The first source's value is passed by value as two stack words, low word first: 1.0, bits
      // 0x3FF0000000000000, goes as 0x00000000 and then 0x3FF00000.
      const uint64_t argument = variable(u32(e + layout::StringElement::sources));
      uint32_t words[2];
      memcpy(words, &argument, 8);
      const Probe p = call(callback, {words[0], words[1]}, Returns::kDouble,
                           "the text callback of " + where, control_word);
      for (uint32_t i = b->capacity; i < b->capacity + kGuardBytes; ++i) {
        if (b->bytes[i] != kGuardFill) {
          // The guard is repaired so that the next run of this element is not blamed for this
          // overrun.
          memset(b->bytes + b->capacity, kGuardFill, kGuardBytes);
          return "fault: overrun";
        }
      }
      const size_t length = strnlen(reinterpret_cast<const char*>(b->bytes), b->capacity);
      // No terminator within the capacity counts as an overrun even if the guard is whole. With
      // capacity 3, "ab" fits and "abc" does not.
      if (length == b->capacity) return "fault: overrun";
      const std::string text(reinterpret_cast<const char*>(b->bytes), length);
      return findings::text_state(text, p.st0);
    }
    case layout::kSlider: {
      // Separate statements fix the order of the calls, and with it the order of logged lookups;
      // C++ leaves the order open for function arguments.
      const double x = group(layout::SliderElement::x, "x");
      const double y = group(layout::SliderElement::y, "y");
      return findings::motion_state(x, y);
    }
    case layout::kSprite: {
      const double x = group(layout::SpriteElement::x, "x");
      const double y = group(layout::SpriteElement::y, "y");
      const double turn = group(layout::SpriteElement::turn, "turn");
      return findings::sprite_state(x, y, turn);
    }
    case layout::kIcon: {
      const double state =
          group_number(e + layout::IconElement::variable, u32(e + layout::IconElement::callback),
                       "the state callback of " + where, control_word);
      return findings::icon_state(state);
    }
    default:
      return "";
  }
}

// The update's duty: every element's callbacks, in tree order.
std::string run_all_elements() {
  // Each state is preceded by the element's number in brackets, so elements without a state can be
  // left out and the rest still be told apart.
  std::string states;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string s = run_element(i);
    if (!s.empty()) states += " [" + std::to_string(i) + "] " + s;
  }
  return states;
}

// ---------------------------------------------------------------------------
// The findings of one load
// ---------------------------------------------------------------------------

struct Case {
  // Kept exactly as read, since it becomes part of the finding's key.
  std::string key;  // "id=bits,..."
  std::vector<std::pair<uint32_t, uint64_t>> values;  // variable, bits of its double
};
std::map<std::string, std::vector<Case>> cases;  // by module file

// Gives the log as "Name(arg,arg) Name(arg)", with the arguments put through word().
std::string describe_calls() {
  std::string s;
  for (const ServiceCall& c : service_calls) {
    if (!s.empty()) s += ' ';
    s += c.name;
    s += '(';
    for (size_t i = 0; i < c.args.size(); ++i) s += (i ? "," : "") + word(c.args[i]);
    s += ')';
  }
  return s;
}

// Runs one routine and writes one finding: the services called, the result where there is one, and
// the element states if the routine asked for an update. The log and the flag are cleared first so
// that they tell of this routine alone.
void routine(const char* name, uint32_t address, bool has_arg, uint32_t arg, Returns returns) {
  service_calls.clear();
  update_requested = false;
  const Probe p = has_arg ? call(address, {arg}, returns, name) : call(address, {}, returns, name);
  // The routine's result is that of its last service call; the variable
  // lookups come from the update's callbacks, which run after the routine.
  bool any = false;
  // If the last service was slot 25, EAX must be 0x5E000019 for the answer to say "ret=last";
  // other results are written as they are.
  uint32_t last = 0;
  for (const ServiceCall& c : service_calls)
    if (strcmp(c.name, "LookupVariable") != 0) any = true, last = c.result;
  std::string states;
  // Runs before describe_calls, so the callbacks' lookups stand in "calls=" after the routine's
  // own services.
  if (update_requested) states = run_all_elements();
  std::string answer = "calls=[" + describe_calls() + "]";
  if (returns == Returns::kWord)
    answer += any && p.eax == last ? " ret=last" : " ret=" + hex32(p.eax);
  if (update_requested) answer += " states=" + states;
  finding(std::string("routine ") + name + (has_arg ? " arg=" + hex32(arg) : ""), answer);
}

// Goes through one load in an order that matters: records as loaded, entry point, services table,
// routines up to drawing, element records, callbacks on the inputs, then kill and deinit. The
// callbacks need the tree and buffers that the install step set up. base must already be that of
// this load.
void records_and_routines(uint32_t module) {
  // Nothing of the last load's host state carries over.
  text_buffer_count = 0;
  image_word = 0;
  elements.clear();
  mouse_list_address = 0;
  variables.clear();
  const uint32_t linkage =
      reinterpret_cast<uint32_t>(GetProcAddress(reinterpret_cast<HMODULE>(module), "Linkage"));
  const uint32_t import_table =
      reinterpret_cast<uint32_t>(GetProcAddress(reinterpret_cast<HMODULE>(module), "ImportTable"));
  finding("export Linkage", linkage ? word(linkage) : "missing");
  finding("export ImportTable", import_table ? word(import_table) : "missing");
  // Without both exports neither the header nor the place for the services table is known, so the
  // load ends here.
  if (!linkage || !import_table) return;
  auto words = [](uint32_t address, uint32_t size) {
    return findings::record_words(reinterpret_cast<const unsigned char*>(address), size, ~0u, base,
                                  image_size, image_word);
  };
  finding("record Linkage", words(linkage, layout::Linkage::size));
  finding("record ImportTable", words(import_table, layout::ImportTable::size));
  const uint32_t header = u32(linkage + layout::Linkage::gauge_headers);
  // One unsigned comparison covers both ends: an address below base wraps to a large number. Base
  // 0x10000000 and header 0x0FFFFFFF give 0xFFFFFFFF, which is outside.
  if (header - base >= image_size) return problem("Linkage names no gauge header in the image");
  finding("record GaugeHeader", words(header, layout::GaugeHeader::size));
  const uint32_t name = u32(header + layout::GaugeHeader::name);
  finding("gauge name", name - base < image_size
                            ? findings::quoted(reinterpret_cast<const char*>(name))
                            : std::string("outside the image"));

  // The DllMain reasons: process attach, thread attach, thread detach and process detach. The
  // entry point is called directly here because the loader does not show what it returned.
  for (uint32_t reason : {1u, 2u, 3u, 0u})
    finding("entry " + std::to_string(reason),
            "ret=" + hex32(call(base + nt_headers(base)->OptionalHeader.AddressOfEntryPoint,
                                {base, reason, 0}, Returns::kWord,
                                "the entry point, reason " + std::to_string(reason))
                               .eax));

  // The host's services table, then the routines in the host's order.
  fill_services_table();
  const uint32_t table = reinterpret_cast<uint32_t>(services_table);
  // Has to be stored before the routines run, since they reach the host through this table.
  memcpy(reinterpret_cast<void*>(import_table + layout::ImportTable::services), &table, 4);
  auto routine_at = [&](uint32_t offset) { return u32(header + offset); };
  // ModuleInit and ModuleDeinit give no result, so no "ret=" is written for them.
  routine("ModuleInit", u32(linkage + layout::Linkage::module_init), false, 0, Returns::kNothing);
  routine("QueryRoutine", routine_at(layout::GaugeHeader::query_routine), false, 0, Returns::kWord);
  routine("InstallRoutine", routine_at(layout::GaugeHeader::install_routine), true,
          findings::kInstallArg, Returns::kWord);
  routine("InitializeRoutine", routine_at(layout::GaugeHeader::initialize_routine), false, 0,
          Returns::kWord);
  routine("UpdateRoutine", routine_at(layout::GaugeHeader::update_routine), false, 0,
          Returns::kWord);
  routine("GenerateRoutine", routine_at(layout::GaugeHeader::generate_routine), true,
          findings::kGenerateArg, Returns::kWord);
  routine("DrawRoutine", routine_at(layout::GaugeHeader::draw_routine), false, 0, Returns::kWord);

  // Written after the routines, so the records include what the host and the module stored in them
  // on the way.
  for (size_t i = 0; i < elements.size(); ++i) {
    const uint32_t kind = u32(elements[i] + layout::ElementHeader::kind);
    finding(
        "element " + std::to_string(i),
        findings::record_words(reinterpret_cast<const unsigned char*>(elements[i]),
                               findings::record_size(kind), kind, base, image_size, image_word));
  }
  // The list has no count; it is written up to and including its end marker, and 64 records at
  // most if none is found.
  if (mouse_list_address) {
    std::string list;
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t rect = mouse_list_address + i * layout::MouseRect::size;
      list += (i ? " | " : "") + words(rect, layout::MouseRect::size);
      if (u32(rect + layout::MouseRect::type) == layout::kMouseEndOfList) break;
    }
    finding("mouse list", list);
  }

  // Every value callback on every input of this module. An input goes to
  // each element that reads one of its variables (declared in the record or
  // fetched through the variable lookup).
  std::vector<std::set<uint32_t>> reads(elements.size());
  // Collects in reads[i] the ids that element i depends on. An element without callbacks keeps an
  // empty set and gets no input.
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!has_callback(elements[i])) continue;
    const uint32_t e = elements[i];
    const uint32_t kind = u32(e + layout::ElementHeader::kind);
    auto add = [&](uint32_t record) {
      if (uint32_t id = u32(record + layout::ModuleVariable::id)) reads[i].insert(id);
    };
    if (kind == layout::kString)
      for (uint32_t s = 0; s < layout::StringElement::source_count; ++s)
        add(e + layout::StringElement::sources + s * layout::ModuleVariable::size);
    if (kind == layout::kIcon) add(e + layout::IconElement::variable);
    for (uint32_t g : kind == layout::kSlider   ? std::vector<uint32_t>{layout::SliderElement::x,
                                                                        layout::SliderElement::y}
                      : kind == layout::kSprite ? std::vector<uint32_t>{layout::SpriteElement::x,
                                                                        layout::SpriteElement::y,
                                                                        layout::SpriteElement::turn}
                                                : std::vector<uint32_t>{})
      add(e + g + layout::MotionGroup::variable);
    // A trial run with no variables set, so all read as 0. The lookups it makes show the ids that
    // the element's own record does not declare.
    variables.clear();
    service_calls.clear();
    run_element(i);
    for (const ServiceCall& c : service_calls)
      if (c.args.size() == 1 && std::string(c.name) == "LookupVariable")
        reads[i].insert(u32(c.args[0] + layout::ModuleVariable::id));
  }
  // A module that CASES does not name gets an empty list here, so its callbacks are run on no
  // input.
  for (const Case& c : cases[current_module]) {
    bool used = false;
    for (size_t i = 0; i < elements.size(); ++i) {
      bool reads_one = false;
      // An input may set several variables; an element that reads one of them takes part.
      for (const auto& [id, value] : c.values) reads_one |= reads[i].count(id) > 0;
      if (!reads_one) continue;
      used = true;
      // Replaces the previous input as a whole, so a variable this input does not name is back to
      // 0.
      variables.clear();
      for (const auto& [id, bits] : c.values) variables[id] = bits;
      const bool text = u32(elements[i] + layout::ElementHeader::kind) == layout::kString;
      // The host's control word comes first and its findings have the plain key; the others carry
      // an "fpcw=" prefix, so the keys of one input stay distinct.
      std::vector<uint16_t> control_words{findings::kHostControlWord};
      for (uint16_t cw : findings::kOtherControlWords) control_words.push_back(cw);
      for (uint16_t cw : control_words) {
        if (text) {
          TextBuffer* b = text_buffer_for(elements[i]);
          if (!b) break;
          // A callback that writes nothing leaves these marks in its answer, which sets it apart
          // from one that writes an empty text. Capacity 3 gives "##".
          memset(b->bytes, '#', b->capacity - 1);
          b->bytes[b->capacity - 1] = 0;
        }
        const std::string key = "callback " + std::to_string(i) + " " + c.key;
        finding(cw == findings::kHostControlWord ? key : "fpcw=" + hex32(cw) + " " + key,
                run_element(i, cw));
      }
    }
    // An input that reaches no element tests nothing, so it is reported rather than passed over.
    if (!used) problem("no element reads the variables of input " + c.key);
  }

  // Kept until the callbacks are done, since they use the installed elements. drive() unloads the
  // module right after this function.
  routine("KillRoutine", routine_at(layout::GaugeHeader::kill_routine), false, 0, Returns::kWord);
  routine("ModuleDeinit", u32(linkage + layout::Linkage::module_deinit), false, 0,
          Returns::kNothing);
}

// Every resource through FindResource and LoadResource; every bitmap
// through LoadImage (as a DIB section) and LoadBitmap.
struct ResourceName {
  // Both parts are numbers: the enumeration callbacks pass over types and names given as strings.
  uint32_t type, id;
};
BOOL CALLBACK add_name(HMODULE, LPCSTR type, LPSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<ResourceName>*>(list)->push_back(
        {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type)),
         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name))});
  return TRUE;
}
// Called once per type, it lists that type's names into the same vector. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK add_type(HMODULE module, LPSTR type, LONG_PTR list) {
  if (IS_INTRESOURCE(type)) EnumResourceNamesA(module, type, add_name, list);
  return TRUE;
}

void resources(HMODULE module) {
  // Does not start with "calling ", so on_fault leaves exceptions raised during these system calls
  // alone.
  activity = "reading resources";
  std::vector<ResourceName> names;
  EnumResourceTypesA(module, add_type, reinterpret_cast<LONG_PTR>(&names));
  for (const ResourceName& r : names) {
    const std::string key = std::to_string(r.type) + "/" + std::to_string(r.id);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(r.id), MAKEINTRESOURCEA(r.type));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
      finding("resource " + key, "not loaded, error " + std::to_string(GetLastError()));
      continue;
    }
    const DWORD size = SizeofResource(module, found);
    finding("resource " + key, "size=" + std::to_string(size) +
                                   " hash=" + findings::hex64(findings::fnv1a(bytes, size)));
    if (r.type != reinterpret_cast<uintptr_t>(RT_BITMAP)) continue;

    HBITMAP dib = static_cast<HBITMAP>(
        LoadImageA(module, MAKEINTRESOURCEA(r.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    DIBSECTION ds{};
    // GetObject fills a whole DIBSECTION for a DIB section and less for other bitmaps, so the
    // returned size tells them apart.
    if (!dib || GetObjectA(dib, sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits) {
      finding("bitmap " + std::to_string(r.id), "LoadImage gave no DIB section");
      if (dib) DeleteObject(dib);
      continue;
    }
    const BITMAPINFOHEADER& h = ds.dsBmih;
    // A negative height marks a bitmap stored top row first.
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // The bytes that hold pixels: 5 for a row 5 wide at 8 bits, where the stored row takes 8
    // because rows are padded to four bytes.
    const uint32_t row_bytes = static_cast<uint32_t>(h.biWidth) * h.biBitCount / 8;
    // Hashing no bytes gives the starting value, which each row's hash then carries on from.
    uint64_t pixels = findings::fnv1a(nullptr, 0);
    for (int y = 0; y < rows; ++y) {
      // Rows top first, without their padding.
      const int stored = h.biHeight < 0 ? y : rows - 1 - y;
      // In a bottom-up bitmap of three rows, y 0 is stored row 2. Bitmaps of either orientation
      // thus hash alike if they show the same picture.
      pixels = findings::fnv1a(
          static_cast<const uint8_t*>(ds.dsBm.bmBits) + stored * ds.dsBm.bmWidthBytes, row_bytes,
          pixels);
    }
    RGBQUAD table[256];
    HDC dc = CreateCompatibleDC(nullptr);
    // The colour table can be read only while the bitmap is selected into a device context, and
    // the bitmap must be deselected before it is deleted.
    HGDIOBJ old = SelectObject(dc, dib);
    const UINT colours = GetDIBColorTable(dc, 0, 256, table);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
    uint64_t palette = findings::fnv1a(nullptr, 0);
    for (UINT i = 0; i < colours; ++i) {
      // RGBQUAD lies in memory as blue, green, red and a reserved byte; the hash takes red, green
      // and blue and leaves the fourth out.
      const uint8_t rgb[3] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};
      palette = findings::fnv1a(rgb, 3, palette);
    }
    std::string ddb = "none";
    // Only the size is recorded for this bitmap; "none" stands if LoadBitmap fails.
    if (HBITMAP b = LoadBitmapA(module, MAKEINTRESOURCEA(r.id))) {
      BITMAP bm{};
      GetObjectA(b, sizeof bm, &bm);
      ddb = std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight);
      DeleteObject(b);
    }
    finding("bitmap " + std::to_string(r.id),
            std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight) +
                " bpp=" + std::to_string(h.biBitCount) + " colours=" + std::to_string(colours) +
                " palette=" + findings::hex64(palette) + " pixels=" + findings::hex64(pixels) +
                " LoadBitmap=" + ddb);
  }
}

// Works from the file on disk, so drive() can call it after the module has been unloaded.
void version(const std::string& path) {
  activity = "reading the version resource";
  current_load = "file";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  // At least one byte, so that data() has storage behind it; with size 0 the read is skipped by
  // the test that follows.
  std::vector<uint8_t> data(size ? size : 1);
  if (!size || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
    finding("version fixed", "none");
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    auto v = [](DWORD ms, DWORD ls) {
      return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
             std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
    };
    finding("version fixed",
            "file=" + v(fixed->dwFileVersionMS, fixed->dwFileVersionLS) +
                " product=" + v(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
                " mask=" + hex32(fixed->dwFileFlagsMask) + " flags=" + hex32(fixed->dwFileFlags) +
                " os=" + hex32(fixed->dwFileOS) + " type=" + hex32(fixed->dwFileType) +
                " subtype=" + hex32(fixed->dwFileSubtype) + " date=" + hex32(fixed->dwFileDateMS) +
                "." + hex32(fixed->dwFileDateLS));
  } else {
    finding("version fixed", "none");
  }
  // Points into data, as do the strings found below, so nothing is freed separately.
  WORD* pairs = nullptr;
  std::string translations;
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs),
                     &length) &&
      pairs) {
    // length is in bytes and a translation is two 16-bit words, language and code page: 4 bytes
    // give 2 words and one pass. An incomplete pair at the end is left out.
    for (UINT i = 0; i + 1 < length / 2; i += 2) {
      char t[16];
      snprintf(t, sizeof t, "%04x/%04x", pairs[i], pairs[i + 1]);
      translations += (translations.empty() ? "" : " ") + std::string(t);
    }
  }
  finding("version translations", translations);
  // Each translation's strings, by the names a version resource may hold.
  static const char* const kNames[] = {"Comments",        "CompanyName",      "FileDescription",
                                       "FileVersion",     "InternalName",     "LegalCopyright",
                                       "LegalTrademarks", "OriginalFilename", "PrivateBuild",
                                       "ProductName",     "ProductVersion",   "SpecialBuild"};
  // Still needs the length of the translation table, which is why the string queries put theirs
  // into n.
  for (UINT i = 0; pairs && i + 1 < length / 2; i += 2) {
    char block[16];
    snprintf(block, sizeof block, "%04x%04x", pairs[i], pairs[i + 1]);
    std::string strings;
    for (const char* name : kNames) {
      char* text = nullptr;
      UINT n = 0;
      // The block name joins language and code page without a separator, as in
      // "\StringFileInfo\040904b0\FileVersion".
      const std::string query = std::string("\\StringFileInfo\\") + block + "\\" + name;
      if (VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &n) && text)
        strings += (strings.empty() ? "" : " ") + std::string(name) + "=" + findings::quoted(text);
    }
    finding(std::string("version strings ") + block, strings);
  }
}

// Gives an empty vector if the file cannot be opened; drive() catches that with its size check.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

// Takes one module through both loads and then its version resource. A failed first load ends the
// work on this module; a failed second load does not, so the reserved range is still released and
// the version still read.
void drive(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  current_module = slash == std::string::npos ? path : path.substr(slash + 1);
  current_load = "file";
  const std::vector<uint8_t> file = read_file(path);
  if (file.size() < 0x200) return problem("cannot read " + path);
  const auto* nt = nt_headers(reinterpret_cast<uint32_t>(file.data()));
  // Taken from the file before loading, so that the address the loader chose can be judged against
  // it.
  const uint32_t preferred = nt->OptionalHeader.ImageBase;
  image_size = nt->OptionalHeader.SizeOfImage;

  // At the preferred base.
  current_load = "preferred";
  activity = "loading";
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return problem("LoadLibraryA failed, error " + std::to_string(GetLastError()));
  base = reinterpret_cast<uint32_t>(module);
  finding("load", base == preferred ? "at the preferred base" : "at " + hex32(base));
  // Must be taken before records_and_routines, which changes the module's data; the later
  // comparison needs the bytes as loaded.
  const std::vector<uint8_t> first = snapshot(base);
  {
    // The sections as loaded, the import slots (which hold the loader's own
    // addresses) zeroed.
    std::vector<uint8_t> bytes = first;
    for (uint32_t slot : import_slots(base))
      if (slot + 4 <= bytes.size()) memset(bytes.data() + slot, 0, 4);
    for (const IMAGE_SECTION_HEADER* s : sections(base)) {
      const uint32_t size = section_extent(s);
      finding("section " + section_name(s),
              "rva=" + hex32(s->VirtualAddress) + " size=" + hex32(size) + " hash=" +
                  findings::hex64(findings::fnv1a(bytes.data() + s->VirtualAddress, size)));
    }
  }
  resources(module);
  records_and_routines(base);
  activity = "unloading";
  // The module has to be gone before the second load; otherwise LoadLibraryA would return the
  // image already mapped.
  FreeLibrary(module);

  // With the preferred base taken: the loader must move the module.
  current_load = "relocated";
  activity = "loading with the preferred base reserved";
  // Reserving claims the address range without using memory, which is enough to keep the loader
  // from placing the module there.
  void* taken =
      VirtualAlloc(reinterpret_cast<void*>(preferred), image_size, MEM_RESERVE, PAGE_NOACCESS);
  if (!taken)
    problem("could not reserve the preferred base, error " + std::to_string(GetLastError()));
  module = LoadLibraryA(path.c_str());
  if (!module) {
    problem("LoadLibraryA failed at another base, error " + std::to_string(GetLastError()));
  } else {
    base = reinterpret_cast<uint32_t>(module);
    // Unsigned, so a move downwards wraps and still adds up: from 0x10000000 to 0x00400000 the
    // offset is 0xF0400000.
    const uint32_t delta = base - preferred;
    const std::vector<uint8_t> moved = snapshot(base);
    std::vector<uint8_t> fixup(image_size, 0);  // 1 on every byte of a fixed-up word
    unsigned fixups = 0, wrong = 0;
    for (const auto& [rva, type] : relocations(base)) {
      // HIGHLOW fixups add the offset to a full 32-bit word, the one kind checked here. The range
      // test keeps the copies below inside the snapshots.
      if (type != IMAGE_REL_BASED_HIGHLOW || rva + 4 > image_size) {
        problem("relocation of type " + std::to_string(type) + " at " + hex32(rva));
        continue;
      }
      ++fixups;
      memset(fixup.data() + rva, 1, 4);
      uint32_t was, now;
      memcpy(&was, first.data() + rva, 4);
      memcpy(&now, moved.data() + rva, 4);
      // wrong is shared with the byte loop below, so at most eight such problems are written per
      // module, however many differences there are.
      if (now != was + delta && wrong++ < 8)
        problem("fixup at " + hex32(rva) + ": " + hex32(was) + " became " + hex32(now) +
                ", not plus " + hex32(delta));
    }
    // Import slots are compared like other bytes, so this relies on the imported modules lying at
    // the same addresses in both loads.
    for (uint32_t i = 0; i < image_size; ++i)
      if (!fixup[i] && first[i] != moved[i] && wrong++ < 8)
        problem("byte at " + hex32(i) + " changed by the move and is no fixup");
    // A line starting with "#" rather than a finding, because it holds the actual addresses.
    fprintf(out, "# %s: moved from %s to %s\n", current_module.c_str(), hex32(preferred).c_str(),
            hex32(base).c_str());
    finding("load", base == preferred ? "at the preferred base, though it was taken"
                                      : "relocated, " + std::to_string(fixups) + " fixups");
    resources(module);
    records_and_routines(base);
    activity = "unloading";
    FreeLibrary(module);
  }
  // Released so that the next module, which may prefer the same base, can be loaded there.
  if (taken) VirtualFree(taken, 0, MEM_RELEASE);
  version(path);
}

// CASES: "<module file> TAB id=bits[,id=bits...]" per line.
bool read_cases(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  // A line of CASES, with its line end, must fit in 1023 characters to be read as one.
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t tab = s.find('\t');
    // Lines without a tab, blank ones among them, are skipped.
    if (tab == std::string::npos) continue;
    Case c;
    c.key = s.substr(tab + 1);
    // Splits at the commas: "65=3ff0000000000000,14=0" gives variable 65 with the bits of 1.0 and
    // variable 14 with 0. Ids are decimal, the bits hexadecimal, and each item needs its "=".
    for (size_t at = 0; at < c.key.size();) {
      size_t end = c.key.find(',', at);
      if (end == std::string::npos) end = c.key.size();
      const std::string item = c.key.substr(at, end - at);
      const size_t eq = item.find('=');
      c.values.push_back({static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 10)),
                          static_cast<uint64_t>(strtoull(item.c_str() + eq + 1, nullptr, 16))});
      at = end + 1;
    }
    cases[s.substr(0, tab)].push_back(c);
  }
  fclose(f);
  return true;
}

}  // namespace

// Returns 2 for bad usage or a file that cannot be opened, and 0 once all modules have been
// driven, even if there were problems: those are told in the output file. A fault in module code
// ends the process with 3 from on_fault.
int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: wine_driver CASES OUT MODULE.gau...\n");
    return 2;
  }
  // The 1 puts the handler first in the vectored chain; it is in place before any module is
  // loaded.
  AddVectoredExceptionHandler(1, on_fault);
  // Turns off the system's error dialogs, which would leave an unattended run waiting for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (!read_cases(argv[1])) {
    fprintf(stderr, "wine_driver: cannot read %s\n", argv[1]);
    return 2;
  }
  // Binary mode keeps the line ends as a single newline on Windows.
  out = fopen(argv[2], "wb");
  if (!out) {
    fprintf(stderr, "wine_driver: cannot write %s\n", argv[2]);
    return 2;
  }
  const DWORD start = GetTickCount();
  for (int i = 3; i < argc; ++i) drive(argv[i]);
  // The "end" line is written last, so a findings file without it comes from a run that did not
  // finish.
  fprintf(out, "# %u calls into module code, %u problems, %lu ms\nend\n", probed_calls,
          problem_count, static_cast<unsigned long>(GetTickCount() - start));
  fclose(out);
  return 0;
}
