/*
 * Loads a gauge module into a guest machine and then plays the host's part for it. load_bytes
 * parses the file, maps it, binds its imports and ImportTable, reads its records and pictures, and
 * calls the entry point. After that, call_routine runs guest routines and, when one asks for an
 * update, walks the installed elements. Each element's record is read again if its bytes changed,
 * given the host's variables and refreshed through its callbacks. State lives in one
 * heap-allocated Impl shared by Module, the machine's hooks and the element code. Elements exist
 * only after install_elements has succeeded, so installing comes before updates.
 */
#include "gaugehost/module.h"
#include "gaugehost/symbols.h"

#include "common/file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "coverage/record.h"
#include "gaugehost/module_impl.h"
#include "framework/layout.h"
#include "pe/pe_format.h"

namespace gaugehost {

using common::hex;

namespace {

// The bounds load_bytes applies: a load base under kLowestBase is replaced by kFallbackBase, and
// the ImportTable walk gives up after kMaxImportRequests entries.
constexpr uint32_t kLowestBase = 0x00400000;
constexpr uint32_t kFallbackBase = 0x10000000;
constexpr uint32_t kMaxImportRequests = 16;

// The sizes are compared first because this form of std::equal reads as many characters of b as a
// has. The casts matter too: tolower on a negative char is undefined.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

uint32_t section_perms(uint32_t characteristics) {
  uint32_t perms = 0;
  if (characteristics & pe::format::kSectionRead) perms |= guest::kRead;
  if (characteristics & pe::format::kSectionWrite) perms |= guest::kWrite;
  if (characteristics & pe::format::kSectionExecute) perms |= guest::kExec;
  // A section that sets none of the three bits still gets read access, so its pages are never
  // mapped without permissions.
  return perms ? perms : guest::kRead;
}

// Maps the image page by page with the permissions of the sections that
// cover each page (headers and gaps read-only), tagging each run of pages.
common::Status map_image_pages(guest::Machine& machine, const pe::PeImage& image,
                             const std::string& name, uint32_t base,
                             const std::vector<uint8_t>& bytes) {
  // Rounded up to whole pages: with a page of 0x1000, an image of 0x2001 bytes takes 3.
  const uint32_t pages = (image.size_of_image + kPage - 1) / kPage;
  std::vector<uint32_t> perms(pages, guest::kRead);
  std::vector<std::string> tags(pages, name + " headers");
  for (const pe::SectionHeader& s : image.sections) {
    // The larger size is used, since either the file data or the memory extent may reach further.
    // The sums are 64-bit so that a section near the top of the address range does not wrap.
    uint64_t size = std::max(s.virtual_size, s.raw_size);
    uint64_t first = s.virtual_address / kPage;
    // One past the last page touched. With 0x1000 pages, a section at 0x1800 of 0x900 bytes ends
    // at 0x2100, so first is 1, last is 3 and pages 1 and 2 are covered.
    uint64_t last = (static_cast<uint64_t>(s.virtual_address) + size + kPage - 1) / kPage;
    for (uint64_t p = first; p < last && p < pages; ++p) {
      // The headers tag marks a page no section has claimed yet. The first section replaces the
      // default read-only permission; a later one sharing the page adds its own, so neither loses
      // access. The tag goes to the last section.
      perms[p] = (tags[p] == name + " headers") ? section_perms(s.characteristics)
                                                : perms[p] | section_perms(s.characteristics);
      tags[p] = name + " " + s.name;
    }
  }
  // Neighbouring pages with equal permissions and tag are joined into one mapping; q stops at the
  // first page that differs.
  for (uint32_t p = 0; p < pages;) {
    uint32_t q = p + 1;
    while (q < pages && perms[q] == perms[p] && tags[q] == tags[p]) ++q;
    HOST_TRY(machine.map(base + p * kPage, (q - p) * kPage, perms[p], tags[p]));
    p = q;
  }
  // The bytes go in last, because the pages have to be mapped before there is memory to hold them.
  return machine.write(base, bytes);
}

}  // namespace

// The enum's value is the index, so kRoutineNames has to keep the order of Routine.
const char* routine_name(Routine routine) {
  return kRoutineNames[static_cast<int>(routine)];
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

Module::Module(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Detach runs first because it executes guest code, which must be included in the instruction
// total and the executed bytes gathered below. A destructor has no way to return its error, so
// that is dropped.
Module::~Module() {
  (void)unload();
  if (impl_ && impl_->machine && impl_->options.instruction_count)
    *impl_->options.instruction_count += impl_->machine->total_instructions();
  if (!impl_ || !impl_->options.coverage || !impl_->machine) return;
  // The image's executed bytes, as RVAs, for the coverage report.
  coverage::ModuleRecord record{impl_->name, coverage::hash_bytes(impl_->file), {}};
  // Computed in 64 bits, so an image ending at the top of the 32-bit range does not wrap to a
  // small number.
  const uint64_t end = uint64_t{impl_->base} + impl_->image.size_of_image;
  // Runs that start outside the image are left out. The rest are made relative to the base: with a
  // base of 0x10000000, a run at 0x10001000 is recorded at 0x1000, which stays comparable between
  // different load bases.
  for (const guest::ByteRun& run : impl_->machine->executed()) {
    if (run.address >= impl_->base && run.address < end)
      record.runs.push_back({run.address - impl_->base, run.size});
  }
  impl_->options.coverage->executed(std::move(record));
}

common::Result<std::unique_ptr<Module>> Module::load(const std::string& path,
                                                   const LoadOptions& options) {
  HOST_TRY_ASSIGN(bytes, common::read_regular_file(path, kMaxModuleFile));
  // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole path becomes the
  // name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  // A debug_copy the caller has set is used as given, even an empty one, which means none. The
  // search beside the file happens only when it is unset.
  if (options.debug_copy) return load_bytes(std::move(bytes), name, options);
  LoadOptions with_copy = options;
  with_copy.debug_copy = debug_copy_beside(path).value_or("");
  return load_bytes(std::move(bytes), name, with_copy);
}

common::Result<std::unique_ptr<Module>> Module::load_bytes(std::vector<uint8_t> file,
                                                         const std::string& name,
                                                         const LoadOptions& options) {
  // The hooks set below capture a reference to this Impl. Moving the unique_ptr into Module later
  // does not move the object itself, so those references stay valid.
  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  m.name = name;
  m.file = std::move(file);
  m.options = options;
  HOST_TRY_ASSIGN(image, pe::parse(m.file));
  m.image = std::move(image);

  // An explicit load_base wins over the file's preferred one, but both must pass the same test:
  // not below kLowestBase, on a 64 KiB boundary, and ending at or before kRootImageBlock, which
  // the host maps for itself. For example 0x00350000 is too low and 0x00410800 is misaligned, so
  // either becomes 0x10000000.
  uint32_t base = options.load_base ? options.load_base : m.image.image_base;
  if (base < kLowestBase || base % 0x10000 != 0 ||
      static_cast<uint64_t>(base) + m.image.size_of_image > kRootImageBlock)
    base = kFallbackBase;
  m.base = base;

  HOST_TRY_ASSIGN(machine, guest::Machine::create());
  m.machine = std::move(machine);
  // Set before any guest code runs, so the entry point already sees this control word.
  m.machine->set_fpu_control(options.fpu_control);
  // This host-side copy is also what the resource reads further down use, rather than guest
  // memory.
  HOST_TRY_ASSIGN(mapped, pe::map_image(m.image, m.file, base));
  HOST_TRY(map_image_pages(*m.machine, m.image, name, base, mapped));
  // The budget counts instructions in the image's range only; code elsewhere has to be stopped by
  // a time limit.
  HOST_TRY(m.machine->count_instructions_in(base, m.image.size_of_image));
  HOST_TRY(m.install_services());
  // Every guest call's service calls go into the trace, the element
  // callbacks' too, and those that failed.
  m.machine->set_after_call([&m] { m.trace_services(); });
  if (options.source_places && options.debug_copy && !options.debug_copy->empty()) {
    // The debug copy is the same link: its addresses are at the preferred
    // base, wherever this copy was loaded.
    m.machine->set_fault_source([&m](uint32_t eip) -> std::string {
      // The range test comes first, so the unsigned subtraction cannot wrap. An address outside
      // the image gets an empty place.
      if (eip < m.base || eip - m.base >= m.image.size_of_image) return "";
      // Turns the run-time address into the debug copy's: loaded at 0x10000000 with a preferred
      // base of 0x00400000, 0x10001234 is looked up as 0x00401234.
      auto place = m.options.source_places->place(*m.options.debug_copy, eip - m.base + m.image.image_base);
      return place ? *place : "";
    });
  }

  // Imports: user32's wsprintfA is the one function this host provides.
  std::optional<uint32_t> wsprintf;
  // Any other import fails the load here, before guest code could call through an unfilled slot.
  // The DLL name is matched without regard to case, the function name exactly, and an import by
  // ordinal is refused.
  for (const pe::ImportedFunction& f : m.image.imports) {
    std::string what = f.dll + "!" + (f.by_ordinal ? "#" + std::to_string(f.ordinal) : f.name);
    if (!iequals(f.dll, "user32.dll") || f.by_ordinal || f.name != "wsprintfA")
      return common::make_error("imports " + what + ", which this host does not provide");
    // The stub is made at the first matching import and shared by further ones, so a module that
    // imports nothing gets none.
    if (!wsprintf) {
      HOST_TRY_ASSIGN(stub, m.wsprintf_stub());
      wsprintf = stub;
    }
    // The guest calls through this import address table slot, so it must hold the stub's address.
    HOST_TRY(m.machine->write_u32(base + f.iat_rva, *wsprintf));
  }

  // The two exported records.
  const pe::ExportedSymbol* linkage = m.image.find_export("Linkage");
  const pe::ExportedSymbol* import_table = m.image.find_export("ImportTable");
  if (!linkage) return common::make_error("exports no Linkage record");
  if (!import_table) return common::make_error("exports no ImportTable record");
  // The export table gives offsets into the image; the guest addresses kept here depend on the
  // chosen base.
  m.linkage = base + linkage->rva;
  m.import_table = base + import_table->rva;

  // Fill every services request in ImportTable before anything runs.
  for (uint32_t i = 0;; ++i) {
    // The end entry counts towards the limit: with 16 allowed, at most 15 requests and their end
    // fit. The bound keeps a table without an end from being walked on through memory.
    if (i >= kMaxImportRequests)
      return common::make_error("ImportTable: no (0, 0) end within " +
                              std::to_string(kMaxImportRequests) + " requests");
    // Each request is two 32-bit words, the id and the slot for the services address, so request 2
    // lies 16 bytes in. An id of 0 ends the walk.
    uint32_t entry = m.import_table + 8 * i;
    auto id = m.machine->read_u32(entry);
    if (!id) return id.error().within("ImportTable");
    if (id.value() == 0) break;
    if (id.value() != layout::kImportHostServices)
      return common::make_error("ImportTable request " + std::to_string(i) + " asks for " +
                              hex(id.value()) + ", which this host does not provide");
    auto filled = m.machine->write_u32(entry + layout::ImportTable::services, kServicesTable);
    if (!filled) return filled.error().within("ImportTable");
  }

  // The module id is checked before the gauge list is used. Only the first listed header is read,
  // and a zero there means there is no gauge to host.
  HOST_TRY_ASSIGN(linkage_record, read_linkage(*m.machine, m.linkage));
  if (linkage_record.module_id != layout::kModuleId)
    return common::make_error("Linkage: module id " + hex(linkage_record.module_id) + ", expected " +
                            hex(layout::kModuleId));
  if (linkage_record.gauge_headers[0] == 0) return common::make_error("Linkage lists no gauge header");
  HOST_TRY_ASSIGN(gauge_header, read_gauge_header(*m.machine, linkage_record.gauge_headers[0]));
  m.header = std::move(gauge_header);

  // Pictures and the version resource.
  for (const pe::ResourceEntry& r : m.image.resources) {
    // Other resource types are passed over, but a bitmap that cannot be read or parsed fails the
    // whole load.
    if (r.type != pe::kResourceBitmap) continue;
    auto bytes = pe::resource_bytes(m.image, mapped, r);
    if (!bytes) return bytes.error().within("bitmap " + std::to_string(r.id));
    auto bitmap = pe::parse_bitmap(bytes.value());
    if (!bitmap) return bitmap.error().within("bitmap " + std::to_string(r.id));
    // emplace keeps the first picture if the same id turns up again.
    m.pictures.emplace(static_cast<int32_t>(r.id), std::move(bitmap).value());
  }
  // The version resource is optional: without one m.version stays empty. One that is present but
  // malformed is an error.
  if (const pe::ResourceEntry* r = m.image.find_resource(pe::kResourceVersion, 1)) {
    auto bytes = pe::resource_bytes(m.image, mapped, *r);
    if (!bytes) return bytes.error().within("version resource");
    auto version = pe::parse_version(bytes.value());
    if (!version) return version.error().within("version resource");
    m.version = std::move(version).value();
  }

  // From here on an early return destroys a Module, so its destructor still reports instructions
  // and coverage. Failures above destroy only the Impl and report nothing.
  std::unique_ptr<Module> module(new Module(std::move(impl)));
  // A module without an entry point loads normally and is never marked attached, so no detach call
  // follows either.
  if (options.attach && module->image().entry_point_rva != 0) {
    HOST_TRY_ASSIGN(ok, module->entry_point(1));
    if (ok == 0) return common::make_error("the entry point refused process attach (returned 0)");
    // Set only after the entry point accepted, so a module that faulted or returned 0 during
    // attach is not called again for detach.
    module->impl_->attached = true;
  }
  return module;
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

common::Result<guest::CallResult> Module::Impl::call(uint32_t address, std::vector<uint32_t> args,
                                                   guest::Returns returns,
                                                   const std::string& activity) {
  // The full budget is passed each time, so calls do not draw on what an earlier one used.
  return machine->call(address, args, returns, activity, options.budget);
}

// Runs after each guest call through the hook set in load_bytes, and copies that call's log into
// traced. The readable form is put off until service_trace is asked for it.
void Module::Impl::trace_services() {
  const size_t count = machine->host_call_count();
  for (size_t i = 0; i < count; ++i) {
    const guest::LoggedHostCall c = machine->logged_host_call(i);
    const auto stub = service_stubs.find(c.stub);
    if (stub == service_stubs.end()) continue;  // not the services table (wsprintfA)
    TracedService t{stub->second.slot, stub->second.name.c_str(), {}, 0, c.result, c.failed};
    // Arguments beyond kMaxServiceArgs are dropped; arg_count tells how many entries of the fixed
    // array are real.
    t.arg_count = static_cast<uint32_t>(std::min<size_t>(c.args.size(), kMaxServiceArgs));
    std::copy_n(c.args.begin(), t.arg_count, t.args.begin());
    traced.push_back(t);
  }
}

common::Result<uint32_t> Module::entry_point(uint32_t reason) {
  Impl& m = *impl_;
  if (m.image.entry_point_rva == 0) return common::make_error("the module has no entry point");
  // The three words are DllMain's parameters: the module handle, which is its base address, the
  // reason and the reserved word. This call does not touch the attached flag; load_bytes and
  // unload keep it.
  HOST_TRY_ASSIGN(r, m.call(m.base + m.image.entry_point_rva, {m.base, reason, 0},
                            guest::Returns::kWord,
                            "the entry point (reason " + std::to_string(reason) + ")"));
  return r.eax;
}

common::Status Module::unload() {
  if (!impl_ || !impl_->attached) return common::Ok{};
  // Cleared before the call, so a detach that faults is not tried again by the destructor.
  impl_->attached = false;
  HOST_TRY(entry_point(0));
  return common::Ok{};
}

common::Status Module::module_init() {
  Impl& m = *impl_;
  // The record is read again from guest memory, so the address called is the one the module holds
  // now, not the one seen at load.
  HOST_TRY_ASSIGN(linkage, read_linkage(*m.machine, m.linkage));
  HOST_TRY(m.call(linkage.module_init, {}, guest::Returns::kWord, "ModuleInit"));
  return common::Ok{};
}

common::Status Module::module_deinit() {
  Impl& m = *impl_;
  HOST_TRY_ASSIGN(linkage, read_linkage(*m.machine, m.linkage));
  HOST_TRY(m.call(linkage.module_deinit, {}, guest::Returns::kWord, "ModuleDeinit"));
  return common::Ok{};
}

common::Result<uint32_t> Module::call_routine(Routine routine, uint32_t host_arg) {
  Impl& m = *impl_;
  // The header is read afresh: the routine addresses are the module's data.
  HOST_TRY_ASSIGN(header, read_gauge_header(*m.machine, m.header.address));
  m.header = header;
  uint32_t address = header.routines[static_cast<int>(routine)];
  std::vector<uint32_t> args;
  // Only these two routines take an argument. For the others host_arg is ignored and nothing is
  // pushed.
  if (routine == Routine::kInstall || routine == Routine::kGenerate) args.push_back(host_arg);
  // Drops a request left behind by an earlier call that failed, so that only this call can trigger
  // the update below.
  m.update_pending = false;
  HOST_TRY_ASSIGN(r, m.call(address, args, guest::Returns::kWord, routine_name(routine)));
  // The element callbacks run after the routine has returned, not nested inside it. The flag is
  // cleared first, so a failing update does not leave it set. The routine's own eax is still the
  // result when the update succeeds.
  if (m.update_pending) {
    m.update_pending = false;
    HOST_TRY(m.update_elements());
  }
  return r.eax;
}

common::Status Module::refresh() {
  // installed is set by install_elements, not by this call having been made, so a module whose
  // install routine installed no elements is asked again at the next refresh.
  if (!impl_->installed) {
    HOST_TRY(call_routine(Routine::kInstall, 0));
    HOST_TRY(call_routine(Routine::kInitialize));
  }
  HOST_TRY(call_routine(Routine::kUpdate));
  HOST_TRY(call_routine(Routine::kGenerate, 0));
  HOST_TRY(call_routine(Routine::kDraw));
  return common::Ok{};
}

// ---------------------------------------------------------------------------
// Host duties
// ---------------------------------------------------------------------------

common::Result<uint32_t> Module::Impl::install_elements(uint32_t root) {
  // Installing rebuilds the host's element states, which the callback in
  // progress belongs to.
  if (callback_running)
    return common::make_error("InstallElements called from inside an element callback");
  // The tree is read and checked in full before anything is written, so a rejected tree leaves the
  // previous elements as they were.
  HOST_TRY_ASSIGN(tree, read_tree(*machine, root));
  if (!std::holds_alternative<StaticImage>(tree.front()))
    return common::make_error(std::string("the root element is a ") +
                            kind_name(header_of(tree.front()).kind) +
                            " element, not a static image");
  // Every element whose kind names a picture of its own (all but a text
  // box) names one the module carries; each text box gets its buffer.
  for (const Element& e : tree) {
    const std::vector<ElementPicture> needed = pictures_of(e);
    if (needed.empty() || find_picture(pictures, needed.front().id)) continue;
    const ElementHeaderRecord& h = header_of(e);
    return common::make_error(std::string(kind_name(h.kind)) + " element at " + hex(h.address) +
                            " names picture " + std::to_string(needed.front().id) +
                            ", which the module does not carry");
  }
  // The root's image word: the address of a block the host keeps for the
  // root's picture.
  if (!root_image_mapped) {
    // Mapped once per module; the flag keeps a second install from mapping the same address again.
    HOST_TRY(machine->map(kRootImageBlock, kPage, guest::kRead | guest::kWrite,
                          "root image block"));
    root_image_mapped = true;
  }
  image_word = kRootImageBlock;
  HOST_TRY(machine->write_u32(root + layout::StaticImageElement::image_word, image_word));
  for (const Element& e : tree) {
    const Text* text = std::get_if<Text>(&e);
    if (!text) continue;
    HOST_TRY_ASSIGN(buffer, text_buffer_for(*machine, text_buffers, *text));
    HOST_TRY(machine->write_u32(text->header.address + layout::StringElement::text_buffer,
                                buffer.address));
  }
  // Read a second time because the writes above changed the records: the kept elements must show
  // the image word and text buffers the host just stored.
  HOST_TRY_ASSIGN(installed_tree, read_tree(*machine, root));
  elements.clear();
  for (Element& e : installed_tree) elements.push_back({std::move(e), 0});
  // Empty bytes mean nothing to compare with, so the first update of each element parses its
  // record. There must be one entry per element.
  record_bytes.assign(elements.size(), {});
  // Set only after every step has worked, so a first install that fails part-way does not count as
  // installed.
  installed = true;
  return static_cast<uint32_t>(1);
}

double RefreshContext::variable(uint32_t id) const {
  auto it = variables.find(id);
  // A variable that was never set reads as 0.0, not as an error.
  return it == variables.end() ? 0.0 : it->second;
}

std::string RefreshContext::where(const ElementHeaderRecord& element) const {
  return std::string(kind_name(element.kind)) + " element " + std::to_string(index) + " at " +
         hex(element.address);
}

// Puts the host's value in three places that must agree: the guest's record, the saved copy of its
// bytes and the parsed record. Without the second, the host's own write would look like a change
// by the module and force a new parse at the next update.
common::Status RefreshContext::store(VariableRecord& v) {
  const double value = variable(v.id);
  HOST_TRY(machine.write_f64(v.address + layout::ModuleVariable::value, value));
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  uint8_t stored[8];
  // Lowest byte first, as the x86 guest stores a double: 1.5 is 0x3FF8000000000000, so stored[6]
  // is 0xF8, stored[7] is 0x3F and the rest are 0.
  for (int i = 0; i < 8; ++i) stored[i] = static_cast<uint8_t>(bits >> (8 * i));
  wrote(v.address + layout::ModuleVariable::value, stored);
  v.value = value;
  return common::Ok{};
}

void RefreshContext::wrote(uint32_t address, std::span<const uint8_t> bytes) {
  // With no saved copy there is nothing to keep in step. Testing the address here also keeps the
  // subtraction below from wrapping.
  if (!record_bytes || record_bytes->empty() || address < record_address) return;
  const uint64_t offset = address - record_address;
  const uint64_t size = std::min<uint64_t>(record_size, record_bytes->size());
  // A write that does not fit wholly inside the record is ignored, not cut. In a 0x40-byte record,
  // 8 bytes at offset 0x38 fit exactly, while at 0x3C they are skipped.
  if (offset + bytes.size() > size) return;
  std::copy(bytes.begin(), bytes.end(), record_bytes->begin() + static_cast<long>(offset));
}

common::Result<double> RefreshContext::number(const ElementHeaderRecord& element,
                                            VariableRecord& v, uint32_t callback,
                                            const char* what) {
  // The value is stored before the choice below, since the callback finds its input in the record,
  // and even an empty group's record is kept current.
  HOST_TRY(store(v));
  // An empty group (no variable, no callback) contributes nothing, whatever
  // the host holds for variable number 0 (an infinity there would otherwise
  // make the displacement not a number and drop the element).
  if (callback == 0 && v.id == 0) return 0.0;
  if (callback == 0) return machine.read_f64(v.address + layout::ModuleVariable::value);
  // The callback's one argument is the address of the variable record, and its answer is a
  // floating-point result. It is called even when the id is 0, as long as there is a callback.
  const uint32_t variable_word[] = {v.address};
  HOST_TRY_ASSIGN(r, machine.call(callback, variable_word, guest::Returns::kDouble,
                                  [&] {
                                    return "the callback " + hex(callback) + " of the " + what +
                                           " of " + where(element);
                                  },
                                  budget));
  // Adds up over all the callbacks of one element; run_element_in_place copies the sum into the
  // element's state.
  instructions += r.instructions;
  return r.value;
}

namespace {

// Reads element index's record again, unless the bytes it depends on are
// those the last read parsed: then the parsed record stands, with its state.
// The host reads every element on every update, and records seldom change.
common::Status reread_record(Module::Impl& m, size_t index) {
  ElementState& state = m.elements[index];
  const uint32_t address = state.header().address;
  if (m.record_bytes.size() != m.elements.size()) m.record_bytes.assign(m.elements.size(), {});
  std::vector<uint8_t>& last = m.record_bytes[index];
  std::vector<uint8_t>& now = m.snapshot;
  // The bytes go into a buffer shared by all elements, which saves an allocation per element. If
  // the snapshot is not whole, the shortcut is not taken and no copy is kept, so the next update
  // parses again.
  const bool whole =
      record_snapshot(*m.machine, address, element_record_size(state.kind()), now);
  if (whole && !last.empty() && now == last) return common::Ok{};
  // Cleared before the read, so that if it fails, the old bytes cannot match next time and pass a
  // stale record as current.
  last.clear();
  HOST_TRY_ASSIGN(fresh, read_element(*m.machine, address));
  // A record read anew keeps its kind's state from the last refresh.
  std::visit(
      [&state](auto& e) {
        using T = std::decay_t<decltype(e)>;
        // State carries over only when the kind is unchanged; a record that became another kind
        // starts with fresh state.
        if (const T* old = std::get_if<T>(&state.element)) e.state = old->state;
      },
      fresh);
  state.element = std::move(fresh);
  // Swapping hands over the new bytes without copying and leaves the old storage to serve as the
  // next snapshot buffer.
  if (whole) last.swap(now);
  return common::Ok{};
}

// The host's duty for one element, leaving the outcome in the element's
// state. Strings for errors are built only when one is made: this runs once
// per element on every update.
common::Status run_element_in_place(Module::Impl& m, size_t index,
                                  std::optional<double> argument_override) {
  if (index >= m.elements.size()) return common::make_error("no element " + std::to_string(index));
  ElementState& state = m.elements[index];
  // Reset first, so an element whose record cannot be read shows 0 and not the count of an earlier
  // update.
  state.instructions = 0;
  HOST_TRY(reread_record(m, index));
  RefreshContext context{*m.machine, m.variables, m.text_buffers, m.options.budget, index,
                         argument_override};
  // Filled in after the reread, which may have replaced the record or its saved bytes. These three
  // fields are what wrote() uses to patch the copy.
  context.record_bytes = &m.record_bytes[index];
  context.record_address = state.header().address;
  context.record_size = element_record_size(state.kind());
  const common::Status done = refresh_element(state.element, context);
  // Copied before the status is returned, so work done by callbacks that succeeded before a
  // failure is still counted.
  state.instructions = context.instructions;
  return done;
}

}  // namespace

common::Status Module::Impl::update_elements() {
  // While this is set install_elements refuses to run; it would clear the vector that the element
  // being refreshed lives in.
  callback_running = true;
  common::Status done = common::Ok{};
  // Stops at the first failure, so later elements keep their state from before. The status is held
  // in done and not returned at once, because the flag has to be cleared on failure too.
  for (size_t i = 0; i < elements.size() && done.ok(); ++i)
    done = run_element_in_place(*this, i, std::nullopt);
  callback_running = false;
  return done;
}

common::Status Module::Impl::update_element(size_t index,
                                          std::optional<double> argument_override) {
  callback_running = true;
  common::Status done = run_element_in_place(*this, index, argument_override);
  callback_running = false;
  return done;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

const std::string& Module::name() const { return impl_->name; }
const pe::PeImage& Module::image() const { return impl_->image; }
uint32_t Module::load_base() const { return impl_->base; }
uint32_t Module::linkage_address() const { return impl_->linkage; }
uint32_t Module::import_table_address() const { return impl_->import_table; }
uint32_t Module::services_table_address() const { return kServicesTable; }
const GaugeHeaderRecord& Module::header() const { return impl_->header; }
const std::map<int32_t, pe::Bitmap>& Module::pictures() const { return impl_->pictures; }
const std::optional<pe::VersionInfo>& Module::version() const { return impl_->version; }
guest::Machine& Module::machine() { return *impl_->machine; }
const guest::Machine& Module::machine() const { return *impl_->machine; }
// Changes the host's table only. The guest's record receives the value when an element that uses
// the variable is next refreshed.
void Module::set_variable(uint32_t id, double value) { impl_->variables[id] = value; }
double Module::variable(uint32_t id) const { return impl_->variable(id); }
const std::vector<ServiceCall>& Module::trace() const { return impl_->service_trace(); }
void Module::clear_trace() {
  // The three go together: trace_built is a position in traced, and left at its old value it would
  // make service_trace skip the next calls.
  impl_->traced.clear();
  impl_->trace.clear();
  impl_->trace_built = 0;
}

const std::vector<ServiceCall>& Module::Impl::service_trace() const {
  // Converts only what was added since the last request: with 8 calls traced and 5 built, 3 are
  // appended.
  for (; trace_built < traced.size(); ++trace_built) {
    const TracedService& t = traced[trace_built];
    trace.push_back({t.slot, t.name,
                     std::vector<uint32_t>(t.args.begin(), t.args.begin() + t.arg_count),
                     t.result, t.failed});
  }
  return trace;
}
bool Module::installed() const { return impl_->installed; }
uint32_t Module::image_word() const { return impl_->image_word; }
const std::vector<ElementState>& Module::elements() const { return impl_->elements; }

std::vector<VariableUse> Module::variable_uses() const {
  std::vector<VariableUse> uses;
  // Uses are listed by place, not merged, so a variable named by two elements appears twice. Id 0
  // means no variable and is skipped, and a source number is added only when the callback has
  // several.
  for (size_t i = 0; i < impl_->elements.size(); ++i) {
    const std::string element = "element " + std::to_string(i) + " ";
    for (const ElementCallback& c : callbacks_of(impl_->elements[i].element))
      for (size_t s = 0; s < c.variables.size(); ++s)
        if (c.variables[s].id != 0)
          uses.push_back({c.variables[s].id,
                          element + c.what +
                              (c.variables.size() > 1 ? " source " + std::to_string(s) : "")});
  }
  for (uint32_t id : impl_->looked_up) uses.push_back({id, "variable lookup"});
  return uses;
}
const std::vector<MouseRectRecord>& Module::mouse_list() const { return impl_->mouse_list; }
bool Module::mouse_registered() const { return impl_->mouse_registered; }

MouseHit Module::mouse_at(int32_t x, int32_t y) const {
  // The namespace is needed: a plain mouse_at would find this member and not the free function
  // that takes the list.
  return gaugehost::mouse_at(impl_->mouse_list, x, y);
}

common::Status Module::prefill_text(size_t index, const std::string& text) {
  Impl& m = *impl_;
  if (index >= m.elements.size() || !m.elements[index].is<Text>())
    return common::make_error("element " + std::to_string(index) + " is not a text element");
  HOST_TRY_ASSIGN(buffer, text_buffer_for(*m.machine, m.text_buffers, m.elements[index].as<Text>()));
  std::vector<uint8_t>& bytes = m.prefill;  // reused: the check prefills before every call
  // One byte of the buffer is kept for the terminating zero: with a capacity of 16, a text of 20
  // characters is cut to 15.
  bytes.assign(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(
                                                text.size(), buffer.capacity - 1)));
  bytes.push_back(0);
  return m.machine->write(buffer.address, bytes);
}

common::Result<ElementState> Module::run_element(size_t index, std::optional<double> argument) {
  // The element is updated in place and then copied out, so elements() changes as well. The index
  // is checked inside this call, before it is used below.
  HOST_TRY(impl_->update_element(index, argument));
  return impl_->elements[index];
}

common::Status Module::update_element(size_t index, std::optional<double> argument) {
  return impl_->update_element(index, argument);
}

}  // namespace gaugehost
