#include "gaugehost/module.h"

#include "common/file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gaugehost/module_impl.h"
#include "layout.h"
#include "pe/pe_format.h"

namespace gaugehost {

using host::hex;

namespace {

constexpr uint32_t kLowestBase = 0x00400000;
constexpr uint32_t kFallbackBase = 0x10000000;
constexpr uint32_t kMaxImportRequests = 16;

std::array<uint32_t, 2> double_words(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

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
  return perms ? perms : guest::kRead;
}

// Maps the image page by page with the permissions of the sections that
// cover each page (headers and gaps read-only), tagging each run of pages.
host::Status map_image_pages(guest::Machine& machine, const pe::PeImage& image,
                             const std::string& name, uint32_t base,
                             const std::vector<uint8_t>& bytes) {
  const uint32_t pages = (image.size_of_image + kPage - 1) / kPage;
  std::vector<uint32_t> perms(pages, guest::kRead);
  std::vector<std::string> tags(pages, name + " headers");
  for (const pe::SectionHeader& s : image.sections) {
    uint64_t size = std::max(s.virtual_size, s.raw_size);
    uint64_t first = s.virtual_address / kPage;
    uint64_t last = (static_cast<uint64_t>(s.virtual_address) + size + kPage - 1) / kPage;
    for (uint64_t p = first; p < last && p < pages; ++p) {
      perms[p] = (tags[p] == name + " headers") ? section_perms(s.characteristics)
                                                : perms[p] | section_perms(s.characteristics);
      tags[p] = name + " " + s.name;
    }
  }
  for (uint32_t p = 0; p < pages;) {
    uint32_t q = p + 1;
    while (q < pages && perms[q] == perms[p] && tags[q] == tags[p]) ++q;
    HOST_TRY(machine.map(base + p * kPage, (q - p) * kPage, perms[p], tags[p]));
    p = q;
  }
  return machine.write(base, bytes);
}

}  // namespace

const char* routine_name(Routine routine) {
  return kRoutineNames[static_cast<int>(routine)];
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

Module::Module(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Module::~Module() { (void)unload(); }

host::Result<std::unique_ptr<Module>> Module::load(const std::string& path,
                                                   const LoadOptions& options) {
  HOST_TRY_ASSIGN(bytes, host::read_regular_file(path, kMaxModuleFile));
  std::string name = path.substr(path.find_last_of('/') + 1);
  return load_bytes(std::move(bytes), name, options);
}

host::Result<std::unique_ptr<Module>> Module::load_bytes(std::vector<uint8_t> file,
                                                         const std::string& name,
                                                         const LoadOptions& options) {
  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  m.name = name;
  m.file = std::move(file);
  m.options = options;
  HOST_TRY_ASSIGN(image, pe::parse(m.file));
  m.image = std::move(image);

  uint32_t base = options.load_base ? options.load_base : m.image.image_base;
  if (base < kLowestBase || base % 0x10000 != 0 ||
      static_cast<uint64_t>(base) + m.image.size_of_image > kRootImageBlock)
    base = kFallbackBase;
  m.base = base;

  HOST_TRY_ASSIGN(machine, guest::Machine::create());
  m.machine = std::move(machine);
  m.machine->set_fpu_control(options.fpu_control);
  HOST_TRY_ASSIGN(mapped, pe::map_image(m.image, m.file, base));
  HOST_TRY(map_image_pages(*m.machine, m.image, name, base, mapped));
  HOST_TRY(m.machine->count_instructions_in(base, m.image.size_of_image));
  HOST_TRY(m.install_services());

  // Imports: user32's wsprintfA is the one function this host provides.
  std::optional<uint32_t> wsprintf;
  for (const pe::ImportedFunction& f : m.image.imports) {
    std::string what = f.dll + "!" + (f.by_ordinal ? "#" + std::to_string(f.ordinal) : f.name);
    if (!iequals(f.dll, "user32.dll") || f.by_ordinal || f.name != "wsprintfA")
      return host::make_error("imports " + what + ", which this host does not provide");
    if (!wsprintf) {
      HOST_TRY_ASSIGN(stub, m.wsprintf_stub());
      wsprintf = stub;
    }
    HOST_TRY(m.machine->write_u32(base + f.iat_rva, *wsprintf));
  }

  // The two exported records.
  const pe::ExportedSymbol* linkage = m.image.find_export("Linkage");
  const pe::ExportedSymbol* import_table = m.image.find_export("ImportTable");
  if (!linkage) return host::make_error("exports no Linkage record");
  if (!import_table) return host::make_error("exports no ImportTable record");
  m.linkage = base + linkage->rva;
  m.import_table = base + import_table->rva;

  // Fill every services request in ImportTable before anything runs.
  for (uint32_t i = 0;; ++i) {
    if (i >= kMaxImportRequests)
      return host::make_error("ImportTable: no (0, 0) end within " +
                              std::to_string(kMaxImportRequests) + " requests");
    uint32_t entry = m.import_table + 8 * i;
    auto id = m.machine->read_u32(entry);
    if (!id) return id.error().within("ImportTable");
    if (id.value() == 0) break;
    if (id.value() != layout::kImportHostServices)
      return host::make_error("ImportTable request " + std::to_string(i) + " asks for " +
                              hex(id.value()) + ", which this host does not provide");
    auto filled = m.machine->write_u32(entry + layout::ImportTable::services, kServicesTable);
    if (!filled) return filled.error().within("ImportTable");
  }

  auto module_id = m.machine->read_u32(m.linkage + layout::Linkage::module_id);
  if (!module_id) return module_id.error().within("Linkage");
  if (module_id.value() != layout::kModuleId)
    return host::make_error("Linkage: module id " + hex(module_id.value()) + ", expected " +
                            hex(layout::kModuleId));
  auto header = m.machine->read_u32(m.linkage + layout::Linkage::gauge_headers);
  if (!header) return header.error().within("Linkage");
  if (header.value() == 0) return host::make_error("Linkage lists no gauge header");
  HOST_TRY_ASSIGN(gauge_header, read_gauge_header(*m.machine, header.value()));
  m.header = std::move(gauge_header);

  // Pictures and the version resource.
  for (const pe::ResourceEntry& r : m.image.resources) {
    if (r.type != pe::kResourceBitmap) continue;
    auto bytes = pe::resource_bytes(m.image, mapped, r);
    if (!bytes) return bytes.error().within("bitmap " + std::to_string(r.id));
    auto bitmap = pe::parse_bitmap(bytes.value());
    if (!bitmap) return bitmap.error().within("bitmap " + std::to_string(r.id));
    m.pictures.emplace(static_cast<int32_t>(r.id), std::move(bitmap).value());
  }
  if (const pe::ResourceEntry* r = m.image.find_resource(pe::kResourceVersion, 1)) {
    auto bytes = pe::resource_bytes(m.image, mapped, *r);
    if (!bytes) return bytes.error().within("version resource");
    auto version = pe::parse_version(bytes.value());
    if (!version) return version.error().within("version resource");
    m.version = std::move(version).value();
  }

  std::unique_ptr<Module> module(new Module(std::move(impl)));
  if (options.attach && module->image().entry_point_rva != 0) {
    HOST_TRY_ASSIGN(ok, module->entry_point(1));
    if (ok == 0) return host::make_error("the entry point refused process attach (returned 0)");
    module->impl_->attached = true;
  }
  return module;
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

host::Result<guest::CallResult> Module::Impl::call(uint32_t address, std::vector<uint32_t> args,
                                                   guest::Returns returns,
                                                   const std::string& activity) {
  return machine->call(address, args, returns, activity, options.budget);
}

host::Result<uint32_t> Module::entry_point(uint32_t reason) {
  Impl& m = *impl_;
  if (m.image.entry_point_rva == 0) return host::make_error("the module has no entry point");
  HOST_TRY_ASSIGN(r, m.call(m.base + m.image.entry_point_rva, {m.base, reason, 0},
                            guest::Returns::kWord,
                            "the entry point (reason " + std::to_string(reason) + ")"));
  return r.eax;
}

host::Status Module::unload() {
  if (!impl_ || !impl_->attached) return host::Ok{};
  impl_->attached = false;
  HOST_TRY(entry_point(0));
  return host::Ok{};
}

host::Status Module::module_init() {
  Impl& m = *impl_;
  HOST_TRY_ASSIGN(address, m.machine->read_u32(m.linkage + layout::Linkage::module_init));
  HOST_TRY(m.call(address, {}, guest::Returns::kWord, "ModuleInit"));
  return host::Ok{};
}

host::Status Module::module_deinit() {
  Impl& m = *impl_;
  HOST_TRY_ASSIGN(address, m.machine->read_u32(m.linkage + layout::Linkage::module_deinit));
  HOST_TRY(m.call(address, {}, guest::Returns::kWord, "ModuleDeinit"));
  return host::Ok{};
}

host::Result<uint32_t> Module::call_routine(Routine routine, uint32_t host_arg) {
  Impl& m = *impl_;
  // The header is read afresh: the routine addresses are the module's data.
  HOST_TRY_ASSIGN(header, read_gauge_header(*m.machine, m.header.address));
  m.header = header;
  uint32_t address = header.routines[static_cast<int>(routine)];
  std::vector<uint32_t> args;
  if (routine == Routine::kInstall || routine == Routine::kGenerate) args.push_back(host_arg);
  m.update_pending = false;
  HOST_TRY_ASSIGN(r, m.call(address, args, guest::Returns::kWord, routine_name(routine)));
  if (m.update_pending) {
    m.update_pending = false;
    HOST_TRY(m.update_elements());
  }
  return r.eax;
}

host::Status Module::refresh() {
  if (!impl_->installed) {
    HOST_TRY(call_routine(Routine::kInstall, 0));
    HOST_TRY(call_routine(Routine::kInitialize));
  }
  HOST_TRY(call_routine(Routine::kUpdate));
  HOST_TRY(call_routine(Routine::kGenerate, 0));
  HOST_TRY(call_routine(Routine::kDraw));
  return host::Ok{};
}

// ---------------------------------------------------------------------------
// Host duties
// ---------------------------------------------------------------------------

host::Result<uint32_t> Module::Impl::install_elements(uint32_t root) {
  // Installing rebuilds the host's element states, which the callback in
  // progress belongs to.
  if (callback_running)
    return host::make_error("InstallElements called from inside an element callback");
  HOST_TRY_ASSIGN(tree, read_tree(*machine, root));
  if (tree.front().kind != layout::kStaticImage)
    return host::make_error(std::string("the root element is a ") + kind_name(tree.front().kind) +
                            " element, not a static image");
  for (const ElementRecord& e : tree) {
    if (e.kind == layout::kString) continue;
    if (!pictures.count(e.resource_id))
      return host::make_error(std::string(kind_name(e.kind)) + " element at " + hex(e.address) +
                              " names picture " + std::to_string(e.resource_id) +
                              ", which the module does not carry");
  }
  // The root's image word: the address of a block the host keeps for the
  // root's picture.
  if (!root_image_mapped) {
    HOST_TRY(machine->map(kRootImageBlock, kPage, guest::kRead | guest::kWrite,
                          "root image block"));
    root_image_mapped = true;
  }
  image_word = kRootImageBlock;
  HOST_TRY(machine->write_u32(root + layout::StaticImageElement::image_word, image_word));
  for (const ElementRecord& e : tree) {
    if (e.kind != layout::kString) continue;
    HOST_TRY_ASSIGN(buffer, text_buffer_for(e));
    HOST_TRY(machine->write_u32(e.address + layout::StringElement::text_buffer, buffer.address));
  }
  HOST_TRY_ASSIGN(installed_tree, read_tree(*machine, root));
  elements.clear();
  for (ElementRecord& e : installed_tree) {
    ElementState state;
    state.record = std::move(e);
    elements.push_back(std::move(state));
  }
  record_bytes.assign(elements.size(), {});
  installed = true;
  return static_cast<uint32_t>(1);
}

host::Result<TextBuffer> Module::Impl::text_buffer_for(const ElementRecord& element) {
  auto it = text_buffers.find(element.address);
  if (it != text_buffers.end()) return it->second;
  if (text_buffers.size() >= kMaxTextBuffers)
    return host::make_error("more than " + std::to_string(kMaxTextBuffers) + " text elements");
  TextBuffer b;
  b.page = kTextBuffers + static_cast<uint32_t>(text_buffers.size()) * kTextBufferStride;
  b.capacity = static_cast<uint32_t>(element.max_chars) + 1;
  b.address = b.page + kPage - b.capacity - kTextGuardBytes;
  // A writable page holding the buffer and its guard bytes, then a read-only
  // page: a write past the guard bytes faults at once.
  HOST_TRY(machine->map(b.page, kPage, guest::kRead | guest::kWrite,
                        "text buffer of element " + hex(element.address)));
  HOST_TRY(machine->map(b.page + kPage, kPage, guest::kRead,
                        "guard page after the text buffer of element " + hex(element.address)));
  std::vector<uint8_t> fill(kPage, kTextGuardFill);
  fill[b.address - b.page] = 0;  // starts empty
  HOST_TRY(machine->write(b.page, fill));
  text_buffers.emplace(element.address, b);
  return b;
}

namespace {

// The bytes a parse of the element record at address depends on: the record
// (size bytes) and the entries of the lists it points to, each list up to and
// with its all-zero end (as many as the reader takes). False when any of them
// cannot be read or a list has no end within the limit: then only a parse
// can tell what is wrong.
bool record_snapshot(const guest::Machine& machine, uint32_t address, uint32_t size,
                     std::vector<uint8_t>& out) {
  out.resize(size);
  if (size > kLargestRecord || !machine.read(address, out)) return false;
  auto word = [&out](uint32_t offset) {
    uint32_t v = 0;
    if (offset + 4 <= out.size()) std::memcpy(&v, out.data() + offset, 4);
    return v;
  };
  auto add_list = [&](uint32_t list, uint32_t entry_size) {
    if (list == 0) return true;
    for (uint32_t i = 0; i <= kMaxListEntries; ++i) {
      const size_t at = out.size();
      out.resize(at + entry_size);
      if (!machine.read(list + i * entry_size, {out.data() + at, entry_size})) return false;
      if (std::all_of(out.begin() + static_cast<long>(at), out.end(),
                      [](uint8_t b) { return b == 0; }))
        return true;
    }
    return false;
  };
  const uint32_t kind = word(layout::ElementHeader::kind);
  if (!add_list(word(layout::ElementHeader::failures), layout::FailureEntry::size)) return false;
  if (kind == layout::kString &&
      !add_list(word(layout::StringElement::highlight_list), layout::HighlightRange::size))
    return false;
  return true;
}

// Reads element index's record again, unless the bytes it depends on are
// those the last read parsed: then the parsed record stands. The host reads
// every element on every update, and records seldom change.
host::Status reread_record(Module::Impl& m, size_t index) {
  ElementState& state = m.elements[index];
  const uint32_t address = state.record.address;
  if (m.record_bytes.size() != m.elements.size()) m.record_bytes.assign(m.elements.size(), {});
  std::vector<uint8_t>& last = m.record_bytes[index];
  std::vector<uint8_t>& now = m.snapshot;
  const uint32_t size = element_record_size(state.record.kind);
  const bool whole = record_snapshot(*m.machine, address, size, now);
  if (whole && !last.empty() && now == last) return host::Ok{};
  last.clear();
  HOST_TRY_ASSIGN(record, read_element(*m.machine, address));
  state.record = std::move(record);
  // Keep the bytes for the next time when they hold one record of the kind
  // just parsed.
  if (whole && element_record_size(state.record.kind) == size) last.swap(now);
  return host::Ok{};
}

// The host's duty for one element, leaving the outcome in the element's
// state. Strings for fault records and errors are built only when one is
// made: this runs once per element on every update.
host::Status run_element_in_place(Module::Impl& m, size_t index,
                                  std::optional<double> argument_override) {
  if (index >= m.elements.size()) return host::make_error("no element " + std::to_string(index));
  guest::Machine& machine = *m.machine;
  ElementState& state = m.elements[index];
  const uint32_t address = state.record.address;
  state.instructions = 0;
  const uint32_t kind = state.record.kind;  // as installed or last read
  auto where = [kind, index, address] {
    return std::string(kind_name(kind)) + " element " + std::to_string(index) + " at " +
           hex(address);
  };

  // Stores the host's value of the variable a record names, then calls a
  // VariableCallback on it (or takes the stored value when there is none).
  auto group_number = [&](uint32_t variable_address, uint32_t id, uint32_t callback,
                          const char* what) -> host::Result<double> {
    HOST_TRY(machine.write_f64(variable_address + layout::ModuleVariable::value, m.variable(id)));
    // An empty group (no variable, no callback) contributes nothing, whatever
    // the host holds for variable number 0 (an infinity there would otherwise
    // make the displacement not a number and drop the element).
    if (callback == 0 && id == 0) return 0.0;
    if (callback == 0) return machine.read_f64(variable_address + layout::ModuleVariable::value);
    const uint32_t variable_word[] = {variable_address};
    HOST_TRY_ASSIGN(r, machine.call(callback, variable_word, guest::Returns::kDouble,
                                    [&] {
                                      return "the callback " + hex(callback) + " of the " +
                                             what + " of " + where();
                                    },
                                    m.options.budget));
    state.instructions += r.instructions;
    return r.value;
  };

  HOST_TRY(reread_record(m, index));
  const ElementRecord& record = state.record;
  switch (record.kind) {
    case layout::kString: {
      HOST_TRY_ASSIGN(buffer, m.text_buffer_for(record));
      for (const VariableRecord& source : record.sources)
        if (source.id != 0)
          HOST_TRY(machine.write_f64(source.address + layout::ModuleVariable::value,
                                     m.variable(source.id)));
      HOST_TRY(machine.write_u32(address + layout::StringElement::text_buffer, buffer.address));
      if (record.callback == 0) break;
      const double argument = argument_override.value_or(m.variable(record.sources[0].id));
      const auto words = double_words(argument);
      auto activity = [&] { return "the text callback " + hex(record.callback) + " of " + where(); };
      auto called = machine.call(record.callback, words, guest::Returns::kDouble, activity,
                                 m.options.budget);
      // The buffer and its guard bytes end the page.
      const uint32_t tail_size = buffer.page + kPage - buffer.address;
      if (!called) {
        // A callback that faulted part way may have left bytes in the guard;
        // put the guard back so that the next call is judged on its own.
        std::vector<uint8_t> guard(tail_size - buffer.capacity, kTextGuardFill);
        (void)machine.write(buffer.address + buffer.capacity, guard);
        return called.error();
      }
      const guest::CallResult& r = called.value();
      state.instructions += r.instructions;
      // The guard bytes after max_chars + 1 must be as the host left them:
      // read just the buffer and its guard bytes.
      std::array<uint8_t, kPage> page_bytes;
      const std::span<uint8_t> tail(page_bytes.data(), tail_size);
      HOST_TRY(machine.read(buffer.address, tail));
      for (uint32_t a = buffer.address + buffer.capacity; a < buffer.page + kPage; ++a) {
        if (tail[a - buffer.address] != kTextGuardFill) {
          std::fill(tail.begin() + buffer.capacity, tail.end(), kTextGuardFill);
          HOST_TRY(machine.write(buffer.address, tail));
          host::GuestFault fault{host::FaultKind::kOverrun, record.callback, a, "write",
                                 machine.region_of(a), activity(), ""};
          fault.access = "text written past max_chars (" + std::to_string(record.max_chars) +
                         ") and its NUL, at";
          return host::Error::from_fault(fault);
        }
      }
      const uint8_t* text = tail.data();
      const uint8_t* end = std::find(text, text + buffer.capacity, 0);
      if (end == text + buffer.capacity) {
        host::GuestFault fault{host::FaultKind::kOverrun, record.callback, buffer.address,
                               "text without NUL at", machine.region_of(buffer.address),
                               activity(), ""};
        return host::Error::from_fault(fault);
      }
      state.text.assign(text, end);
      state.result = r.value;
      state.called = true;
      break;
    }
    case layout::kSlider:
    case layout::kSprite: {
      HOST_TRY_ASSIGN(x, group_number(record.x.variable.address, record.x.variable.id,
                                      record.x.callback, "x group"));
      HOST_TRY_ASSIGN(y, group_number(record.y.variable.address, record.y.variable.id,
                                      record.y.callback, "y group"));
      state.x_number = x;
      state.y_number = y;
      if (record.kind == layout::kSprite) {
        HOST_TRY_ASSIGN(turn, group_number(record.turn.variable.address, record.turn.variable.id,
                                           record.turn.callback, "turn group"));
        state.turn_number = turn;
      }
      state.called = true;
      break;
    }
    case layout::kIcon: {
      HOST_TRY_ASSIGN(value, group_number(record.variable.address, record.variable.id,
                                          record.callback, "state"));
      state.state_value = value;
      if (!(value >= 0.0 && value <= record.state_count - 1.0) || value != std::floor(value))
        return host::make_error(where() + ": state " + std::to_string(value) +
                                " is not a whole number from 0 to " +
                                std::to_string(record.state_count - 1));
      state.state = static_cast<int32_t>(value);
      state.called = true;
      break;
    }
    default:
      break;
  }
  return host::Ok{};
}

}  // namespace

host::Status Module::Impl::update_elements() {
  callback_running = true;
  host::Status done = host::Ok{};
  for (size_t i = 0; i < elements.size() && done.ok(); ++i)
    done = run_element_in_place(*this, i, std::nullopt);
  callback_running = false;
  return done;
}

host::Status Module::Impl::update_element(size_t index,
                                          std::optional<double> argument_override) {
  callback_running = true;
  host::Status done = run_element_in_place(*this, index, argument_override);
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
void Module::set_variable(uint32_t id, double value) { impl_->variables[id] = value; }
double Module::variable(uint32_t id) const { return impl_->variable(id); }
const std::vector<ServiceCall>& Module::trace() const { return impl_->service_trace(); }
void Module::clear_trace() {
  impl_->traced.clear();
  impl_->trace.clear();
  impl_->trace_built = 0;
}

const std::vector<ServiceCall>& Module::Impl::service_trace() const {
  for (; trace_built < traced.size(); ++trace_built) {
    const TracedService& t = traced[trace_built];
    trace.push_back({t.slot, t.name,
                     std::vector<uint32_t>(t.args.begin(), t.args.begin() + t.arg_count),
                     t.result});
  }
  return trace;
}
bool Module::installed() const { return impl_->installed; }
uint32_t Module::image_word() const { return impl_->image_word; }
const std::vector<ElementState>& Module::elements() const { return impl_->elements; }
const std::vector<MouseRectRecord>& Module::mouse_list() const { return impl_->mouse_list; }
bool Module::mouse_registered() const { return impl_->mouse_registered; }

MouseHit Module::mouse_at(int32_t x, int32_t y) const {
  return gaugehost::mouse_at(impl_->mouse_list, x, y);
}

host::Status Module::prefill_text(size_t index, const std::string& text) {
  Impl& m = *impl_;
  if (index >= m.elements.size() || m.elements[index].record.kind != layout::kString)
    return host::make_error("element " + std::to_string(index) + " is not a text element");
  HOST_TRY_ASSIGN(buffer, m.text_buffer_for(m.elements[index].record));
  std::vector<uint8_t> bytes(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(
                                                          text.size(), buffer.capacity - 1)));
  bytes.push_back(0);
  return m.machine->write(buffer.address, bytes);
}

host::Result<ElementState> Module::run_element(size_t index, std::optional<double> argument) {
  HOST_TRY(impl_->update_element(index, argument));
  return impl_->elements[index];
}

host::Status Module::update_element(size_t index, std::optional<double> argument) {
  return impl_->update_element(index, argument);
}

render::Scene Module::scene() const {
  const Impl& m = *impl_;
  render::Scene scene;
  scene.gauge_name = m.header.name;
  scene.pictures = m.pictures;
  for (const ElementState& s : m.elements) {
    const ElementRecord& r = s.record;
    render::SceneElement e;
    e.kind = r.kind;
    e.resource_id = r.resource_id;
    e.position_x = r.position_x;
    e.position_y = r.position_y;
    e.origin_x = r.origin_x;
    e.origin_y = r.origin_y;
    e.image_flags = r.image_flags;
    if (r.kind == layout::kString) {
      render::TextBox box;
      box.text = s.text;
      box.box_width = r.box_width;
      box.box_height = r.box_height;
      box.text_color = r.text_color;
      box.background_color = r.background_color;
      box.font_face = r.font_face;
      box.font_weight = r.font_weight;
      box.layout_flags = r.layout_flags;
      e.text = box;
    }
    e.x = {s.x_number, r.x.scale};
    e.y = {s.y_number, r.y.scale};
    e.turn = {s.turn_number, r.turn.scale};
    e.state = s.state;
    e.state_count = r.state_count;
    e.texture_scale_x = r.texture_scale_x;
    e.texture_scale_y = r.texture_scale_y;
    scene.elements.push_back(std::move(e));
  }
  for (const MouseRectRecord& r : m.mouse_list) {
    if (r.type != layout::kMouseChild) continue;
    scene.zones.push_back({r.gauge_x, r.gauge_y, r.width, r.height, r.cursor, r.event_id});
  }
  return scene;
}

}  // namespace gaugehost
