/*
 * Copies records out of guest memory into host structs, field by field at the layout offsets.
 * RecordReader answers from its one loaded copy where it can and otherwise reads the guest, so a
 * caller gets the same value or a named error either way. The element and gauge header readers
 * build on it and follow the pointers they find through walk_list, while the linkage reader
 * fetches its words directly. A failed read ends the reader at once and is passed up with the
 * record's name added.
 */
#include "records.h"

#include <cstring>

#include "gaugehost/record_reader.h"

namespace gaugehost {

using common::hex;

const char* kind_name(uint32_t kind) { return layout::element_kind_name(kind); }

// Gives 0 when the four bytes do not all lie inside the span, which a caller cannot tell from a
// stored zero: in a 4-byte entry offset 0 reads the word and offset 1 gives 0. The 64-bit sum
// keeps an offset near the 32-bit limit from wrapping past the check.
uint32_t word_at(std::span<const uint8_t> bytes, uint32_t offset) {
  uint32_t v = 0;
  if (uint64_t{offset} + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// ---------------------------------------------------------------------------
// RecordReader
// ---------------------------------------------------------------------------

void RecordReader::load(uint32_t size) {
  // Cleared first, so a failed or oversized load cannot leave an earlier record's length vouching
  // for the buffer.
  loaded = 0;
  if (size <= buffer.size() && machine.read(base, {buffer.data(), size})) loaded = size;
}

std::string RecordReader::name() const { return std::string(what) + what_suffix + " at " + hex(base); }

common::Error RecordReader::error(const std::string& message) const {
  return common::make_error(name() + ": " + message);
}

common::Result<uint32_t> RecordReader::u32(uint32_t offset) const {
  // This v is scoped to the if and is set only when all four bytes lie within the loaded part; a
  // word straddling its end goes to the guest instead.
  if (uint32_t v; cached(offset, v)) return v;
  auto v = machine.read_u32(base + offset);
  if (!v) return v.error().within(name());
  return v;
}

common::Result<int32_t> RecordReader::i32(uint32_t offset) const {
  HOST_TRY_ASSIGN(v, u32(offset));
  // Keeps the bit pattern, so 0xFFFFFFFF comes out as -1.
  return static_cast<int32_t>(v);
}

common::Result<double> RecordReader::f64(uint32_t offset) const {
  if (double v; cached(offset, v)) return v;
  auto v = machine.read_f64(base + offset);
  if (!v) return v.error().within(name());
  return v;
}

common::Result<float> RecordReader::f32(uint32_t offset) const {
  if (float v; cached(offset, v)) return v;
  auto v = machine.read_f32(base + offset);
  if (!v) return v.error().within(name());
  return v;
}

common::Status RecordReader::bytes(uint32_t offset, std::span<uint8_t> out) const {
  // All or nothing: a range that runs past the loaded bytes is read whole from the guest, not
  // pieced together from both.
  if (uint64_t{offset} + out.size() <= loaded) {
    std::memcpy(out.data(), buffer.data() + offset, out.size());
    return common::Ok{};
  }
  if (auto read = machine.read(base + offset, out); !read) return read.error().within(name());
  return common::Ok{};
}

common::Status RecordReader::reserved(std::span<const layout::Range> ranges,
                                    std::vector<uint32_t>& nonzero) const {
  for (const layout::Range& range : ranges) {
    // Offsets count from the start of the record. They are appended, so a vector that already
    // holds some keeps them.
    for (uint32_t off = range.begin; off < range.end; off += 4) {
      HOST_TRY_ASSIGN(w, u32(off));
      if (w != 0) nonzero.push_back(off);
    }
  }
  return common::Ok{};
}

common::Result<VariableRecord> RecordReader::variable(uint32_t offset) const {
  VariableRecord v;
  // The variable's own guest address, not the record's, even when it sits inside a motion group:
  // both offsets have been added up by then.
  v.address = base + offset;
  HOST_TRY_ASSIGN(id, u32(offset + layout::ModuleVariable::id));
  HOST_TRY_ASSIGN(value, f64(offset + layout::ModuleVariable::value));
  v.id = id;
  v.value = value;
  return v;
}

common::Result<MotionGroupRecord> RecordReader::group(uint32_t offset) const {
  MotionGroupRecord g;
  HOST_TRY_ASSIGN(variable_record, variable(offset + layout::MotionGroup::variable));
  HOST_TRY_ASSIGN(callback, u32(offset + layout::MotionGroup::callback));
  HOST_TRY_ASSIGN(scale, f64(offset + layout::MotionGroup::scale));
  g.variable = variable_record;
  g.callback = callback;
  g.scale = scale;
  return g;
}

// ---------------------------------------------------------------------------
// Lists and headers
// ---------------------------------------------------------------------------

common::Result<std::vector<uint32_t>> read_address_list(const guest::Machine& machine,
                                                      uint32_t address, uint32_t max_entries,
                                                      const char* what) {
  std::vector<uint32_t> list;
  HOST_TRY(walk_list(machine, address, 4, max_entries, what, "null entry",
                     [&list](std::span<const uint8_t> entry, uint32_t) -> common::Result<bool> {
                       // The null ends the walk without being stored, so a list that starts with
                       // its null comes back empty, not as an error.
                       const uint32_t a = word_at(entry, 0);
                       if (a != 0) list.push_back(a);
                       return a != 0;
                     }));
  return list;
}

common::Status read_element_header(const RecordReader& r, ElementHeaderRecord& h) {
  namespace H = layout::ElementHeader;
  h.address = r.base;
  HOST_TRY_ASSIGN(kind, r.u32(H::kind));
  HOST_TRY_ASSIGN(resource_id, r.i32(H::resource_id));
  HOST_TRY_ASSIGN(px, r.i32(H::position_x));
  HOST_TRY_ASSIGN(py, r.i32(H::position_y));
  HOST_TRY_ASSIGN(ox, r.i32(H::origin_x));
  HOST_TRY_ASSIGN(oy, r.i32(H::origin_y));
  HOST_TRY_ASSIGN(gauge, r.u32(H::gauge));
  HOST_TRY_ASSIGN(children, r.u32(H::children));
  HOST_TRY_ASSIGN(failures, r.u32(H::failures));
  HOST_TRY_ASSIGN(flags, r.u32(H::image_flags));
  // Assigned only once all the reads above have succeeded; a failure among them leaves h with
  // nothing but its address changed.
  h.kind = kind;
  h.resource_id = resource_id;
  h.position_x = px;
  h.position_y = py;
  h.origin_x = ox;
  h.origin_y = oy;
  h.gauge = gauge;
  h.children = children;
  h.failures = failures;
  h.image_flags = flags;
  HOST_TRY(r.reserved(H::reserved, h.reserved_nonzero));
  // Zero means the element has no failure list, so address 0 must not be walked.
  if (failures == 0) return common::Ok{};
  namespace F = layout::FailureEntry;
  return walk_list(r.machine, failures, F::size, kMaxListEntries, "failure list", "(0, 0) entry",
                   [&h](std::span<const uint8_t> entry, uint32_t) -> common::Result<bool> {
                     const FailureRecord f{word_at(entry, F::key), word_at(entry, F::action)};
                     // Both words must be zero to end the list; an entry with just one zero word
                     // is kept as a failure.
                     if (f.key == 0 && f.action == 0) return false;
                     h.failure_list.push_back(f);
                     return true;
                   });
}

common::Result<GaugeHeaderRecord> read_gauge_header(const guest::Machine& machine, uint32_t address) {
  RecordReader r{machine, address, "gauge header"};
  // Reports nothing itself: if the load fails, the first field read below goes to the guest and
  // returns the error.
  r.load(layout::GaugeHeader::size);
  GaugeHeaderRecord h;
  namespace G = layout::GaugeHeader;
  h.address = address;
  HOST_TRY_ASSIGN(version, r.u32(G::version));
  HOST_TRY_ASSIGN(name, r.u32(G::name));
  HOST_TRY_ASSIGN(elements, r.u32(G::elements));
  HOST_TRY_ASSIGN(host_value, r.u32(G::host_value));
  h.version = version;
  h.name_address = name;
  h.elements = elements;
  h.host_value = host_value;
  // The routine addresses are consecutive words, in the order of kRoutineNames: index 3,
  // UpdateRoutine, is 12 bytes past query_routine.
  for (uint32_t i = 0; i < kRoutineCount; ++i) {
    HOST_TRY_ASSIGN(routine, r.u32(G::query_routine + 4 * i));
    h.routines[i] = routine;
  }
  HOST_TRY(r.reserved(G::reserved, h.reserved_nonzero));
  // The text lies behind a pointer, outside the reader's copy, so it is read from the machine and
  // its error is labelled by hand.
  auto text = machine.read_cstring(name, 255);
  if (!text) return text.error().within("gauge header at " + hex(address) + ": name");
  h.name = text.value();
  HOST_TRY_ASSIGN(list, read_address_list(machine, elements, kMaxGaugeElements, "element list"));
  // Must come before list[0], which an empty list does not have.
  if (list.empty())
    return common::make_error("element list at " + hex(elements) + ": no root element");
  // Taken before the move below empties list.
  h.root = list[0];
  h.element_list = std::move(list);
  return h;
}

common::Result<LinkageRecord> read_linkage(const guest::Machine& machine, uint32_t address) {
  namespace L = layout::Linkage;
  LinkageRecord r;
  r.address = address;
  // Labels a failed read with "Linkage" alone; the address prefix that RecordReader adds is not
  // used here.
  auto word = [&](uint32_t offset) -> common::Result<uint32_t> {
    auto w = machine.read_u32(address + offset);
    if (!w) return w.error().within("Linkage");
    return w.value();
  };
  HOST_TRY_ASSIGN(id, word(L::module_id));
  HOST_TRY_ASSIGN(init, word(L::module_init));
  HOST_TRY_ASSIGN(deinit, word(L::module_deinit));
  r.module_id = id;
  r.module_init = init;
  r.module_deinit = deinit;
  // Entries are stored as they stand, zeros included, so an index here matches the slot in the
  // guest's table.
  for (uint32_t i = 0; i < L::gauge_header_count; ++i) {
    HOST_TRY_ASSIGN(header, word(L::gauge_headers + 4 * i));
    r.gauge_headers[i] = header;
  }
  for (const layout::Range& range : L::reserved)
    for (uint32_t offset = range.begin; offset < range.end; offset += 4) {
      HOST_TRY_ASSIGN(w, word(offset));
      if (w != 0) r.reserved_nonzero.push_back(offset);
    }
  return r;
}

}  // namespace gaugehost
