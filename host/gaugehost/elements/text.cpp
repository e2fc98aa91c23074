/*
 * Parses a text element's record with its highlight list, and on refresh has the guest callback
 * write the text, which is then copied out. Each element gets a buffer, keyed by its record's
 * address, that lies with its guard bytes against the end of a page. Refresh puts the source
 * values and the buffer's address into the record before the call, then checks the guard, then
 * looks for the NUL. The state changes only after both checks, so a failed refresh keeps the
 * previous text. The buffer is sized from max_chars, so read_fields must have accepted the element
 * first.
 */
#include "gaugehost/elements/text.h"

#include <algorithm>
#include <cstring>

#include "gaugehost/address_map.h"

namespace gaugehost {

using common::hex;

namespace {

// Splits a double into the two 32-bit argument words of a guest call, low word first: 1.0 becomes
// 0 and 0x3FF00000.
std::array<uint32_t, 2> double_words(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

}  // namespace

common::Status read_fields(const RecordReader& r, Text& e) {
  namespace S = layout::StringElement;
  for (uint32_t i = 0; i < S::source_count; ++i) {
    HOST_TRY_ASSIGN(v, r.variable(S::sources + i * layout::ModuleVariable::size));
    e.sources[i] = v;
  }
  HOST_TRY_ASSIGN(callback, r.u32(S::callback));
  HOST_TRY_ASSIGN(buffer, r.u32(S::text_buffer));
  HOST_TRY_ASSIGN(bw, r.i32(S::box_width));
  HOST_TRY_ASSIGN(bh, r.i32(S::box_height));
  HOST_TRY_ASSIGN(tc, r.u32(S::text_color));
  HOST_TRY_ASSIGN(bc, r.u32(S::background_color));
  HOST_TRY_ASSIGN(hc, r.u32(S::highlight_color));
  HOST_TRY_ASSIGN(weight, r.i32(S::font_weight));
  HOST_TRY_ASSIGN(charset, r.u32(S::font_charset));
  HOST_TRY_ASSIGN(lf, r.u32(S::layout_flags));
  HOST_TRY_ASSIGN(max_chars, r.i32(S::max_chars));
  HOST_TRY_ASSIGN(hl, r.u32(S::highlight_list));
  std::array<uint8_t, S::font_face_size> face{};
  HOST_TRY(r.bytes(S::font_face, face));
  const auto nul = std::find(face.begin(), face.end(), 0);
  // Without this check the assignment below would take the whole field as the name.
  if (nul == face.end())
    return r.error("font face has no NUL within its " + std::to_string(face.size()) + " bytes");
  e.font_face.assign(face.begin(), nul);
  e.callback = callback;
  e.text_buffer = buffer;
  e.box_width = bw;
  e.box_height = bh;
  e.text_color = tc;
  e.background_color = bc;
  e.highlight_color = hc;
  e.font_weight = weight;
  e.font_charset = charset;
  e.layout_flags = lf;
  e.max_chars = max_chars;
  e.highlight_list = hl;
  // text_buffer_for turns max_chars into an unsigned size and subtracts it from the page's end, so
  // a negative or huge count could place the buffer outside its page.
  if (max_chars < 0 || max_chars > Text::kMaxChars)
    return r.error("max_chars " + std::to_string(max_chars) + " is outside 0 .. " +
                   std::to_string(Text::kMaxChars));
  HOST_TRY(r.reserved(S::reserved, e.header.reserved_nonzero));
  if (hl == 0) return common::Ok{};
  namespace H = layout::HighlightRange;
  return walk_list(r.machine, hl, H::size, kMaxListEntries, "highlight list", "all-zero record",
                   [&e](std::span<const uint8_t> entry, uint32_t) -> common::Result<bool> {
                     const HighlightRecord h{word_at(entry, H::selector),
                                             static_cast<int32_t>(word_at(entry, H::range_start)),
                                             static_cast<int32_t>(word_at(entry, H::range_end))};
                     // All three fields must be zero to end the list: selector 0 with range 0 to 5
                     // is still an entry.
                     if (h.selector == 0 && h.range_start == 0 && h.range_end == 0) return false;
                     // Entries are appended, so e must arrive without highlights or old ones stay
                     // in front.
                     e.highlights.push_back(h);
                     return true;
                   });
}

bool fits_inside(const Text& e, int32_t width, int32_t height) {
  // Summed in 64 bits, since position plus size can exceed an int32_t. Touching the edge counts as
  // inside: x 90 with width 10 fits a background 100 wide, x 91 does not.
  const int64_t x = e.header.position_x, y = e.header.position_y;
  return x >= 0 && y >= 0 && e.box_width >= 0 && e.box_height >= 0 &&
         x + e.box_width <= width && y + e.box_height <= height;
}

common::Result<TextBuffer> text_buffer_for(guest::Machine& machine,
                                         std::map<uint32_t, TextBuffer>& buffers, const Text& e) {
  const uint32_t address = e.header.address;
  auto it = buffers.find(address);
  // Pages are mapped once per element; later refreshes reuse them.
  if (it != buffers.end()) return it->second;
  if (buffers.size() >= kMaxTextBuffers)
    return common::make_error("more than " + std::to_string(kMaxTextBuffers) + " text elements");
  TextBuffer b;
  // The number of buffers so far picks the page, so entries must never be removed from the map:
  // the next new element would get a page still in use.
  b.page = kTextBuffers + static_cast<uint32_t>(buffers.size()) * kTextBufferStride;
  b.capacity = static_cast<uint32_t>(e.max_chars) + 1;
  // Places the guard bytes last in the page. For max_chars 10 the capacity is 11, so the buffer
  // starts 27 bytes before the page's end and the guard fills the final 16.
  b.address = b.page + kPage - b.capacity - kTextGuardBytes;
  // A writable page holding the buffer and its guard bytes, then a read-only
  // page: a write past the guard bytes faults at once.
  HOST_TRY(machine.map(b.page, kPage, guest::kRead | guest::kWrite,
                       "text buffer of element " + hex(address)));
  HOST_TRY(machine.map(b.page + kPage, kPage, guest::kRead,
                       "guard page after the text buffer of element " + hex(address)));
  std::vector<uint8_t> fill(kPage, kTextGuardFill);
  fill[b.address - b.page] = 0;  // starts empty
  HOST_TRY(machine.write(b.page, fill));
  // A write into the guard is found after the call; the watch names the
  // instruction that made it.
  HOST_TRY(machine.watch_writes(b.address + b.capacity, kTextGuardBytes));
  // Recorded only after mapping, filling and watching have succeeded, so an entry found in the map
  // is ready for use.
  buffers.emplace(address, b);
  return b;
}

// Strings for fault records and errors are built only when one is made:
// this runs on every update.
common::Status refresh(Text& e, RefreshContext& c) {
  guest::Machine& machine = c.machine;
  HOST_TRY_ASSIGN(buffer, text_buffer_for(machine, c.text_buffers, e));
  for (VariableRecord& source : e.sources)
    if (source.id != 0) HOST_TRY(c.store(source));
  HOST_TRY(machine.write_u32(e.header.address + layout::StringElement::text_buffer,
                             buffer.address));
  // The address as little-endian bytes, the order it has in guest memory, so that the noted record
  // bytes match what was just written.
  const uint8_t word[4] = {static_cast<uint8_t>(buffer.address), static_cast<uint8_t>(buffer.address >> 8),
                           static_cast<uint8_t>(buffer.address >> 16),
                           static_cast<uint8_t>(buffer.address >> 24)};
  c.wrote(e.header.address + layout::StringElement::text_buffer, word);
  // An element without a callback still gets its sources and buffer address stored, but its state
  // is left alone.
  if (e.callback == 0) return common::Ok{};
  // The callback receives one double: the context's override if there is one, otherwise the value
  // of source 0.
  const double argument = c.argument.value_or(c.variable(e.sources[0].id));
  const auto words = double_words(argument);
  auto activity = [&] { return "the text callback " + hex(e.callback) + " of " + c.where(e.header); };
  auto called = machine.call(e.callback, words, guest::Returns::kDouble, activity, c.budget);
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
  // Only a call that succeeded is counted; the repeat made below to find an overrun's writer is
  // not.
  c.instructions += r.instructions;
  // The guard bytes after max_chars + 1 must be as the host left them:
  // read just the buffer and its guard bytes.
  std::array<uint8_t, kPage> page_bytes;
  const std::span<uint8_t> tail(page_bytes.data(), tail_size);
  HOST_TRY(machine.read(buffer.address, tail));
  // Scans upward, so a is the lowest spoiled guard address.
  for (uint32_t a = buffer.address + buffer.capacity; a < buffer.page + kPage; ++a) {
    if (tail[a - buffer.address] != kTextGuardFill) {
      // Restores the guard but keeps the buffer's own bytes, so the next call starts from an
      // intact guard.
      std::fill(tail.begin() + buffer.capacity, tail.end(), kTextGuardFill);
      HOST_TRY(machine.write(buffer.address, tail));
      common::GuestFault fault{common::FaultKind::kOverrun, e.callback, a, "write", machine.region_of(a), activity(), "", "", ""};
      fault.access = "text written past max_chars (" + std::to_string(e.max_chars) +
                     ") and its NUL, at";
      // The instruction that wrote the first byte there, or for a text a
      // host function wrote (wsprintfA), the module's call to it. The
      // guest's own writes are watched only in a repeat of the call.
      std::optional<guest::Machine::WatchedWrite> wrote = machine.watched_write();
      if (!wrote) {
        if (machine.arm_write_watch(true)) {
          (void)machine.call(e.callback, words, guest::Returns::kDouble, activity, c.budget);
          wrote = machine.watched_write();
          // The repeated call may have spoiled the guard again, so the restored bytes are written
          // a second time.
          HOST_TRY(machine.write(buffer.address, tail));
        }
        HOST_TRY(machine.arm_write_watch(false));
      }
      // If no write was caught, the fault keeps the callback's address and the first spoiled byte
      // found by the scan.
      if (wrote) {
        fault.eip = wrote->eip;
        fault.address = wrote->address;
        fault.region = machine.region_of(wrote->address);
        machine.describe_place(fault);
      }
      return common::Error::from_fault(fault);
    }
  }
  const uint8_t* text = tail.data();
  // The search covers the capacity only. With max_chars 10, ten characters and a NUL at index 10
  // pass; eleven characters without a NUL leave the guard intact and are caught here.
  const uint8_t* end = std::find(text, text + buffer.capacity, 0);
  if (end == text + buffer.capacity) {
    common::GuestFault fault{common::FaultKind::kOverrun, e.callback, buffer.address, "text without NUL at",
                           machine.region_of(buffer.address), activity(), "", "", ""};
    return common::Error::from_fault(fault);
  }
  e.state.text.assign(text, end);
  e.state.result = r.value;
  e.state.called = true;
  return common::Ok{};
}

std::vector<ElementCallback> callbacks(const Text& e) {
  return {{CallbackRole::kText, "text", e.callback,
           std::vector<VariableRecord>(e.sources.begin(), e.sources.end()), e.state.result}};
}

std::vector<ElementPicture> pictures(const Text&) { return {}; }

bool host_fields_clear(const Text& e) {
  return e.text_buffer == 0 &&
         std::all_of(e.sources.begin(), e.sources.end(), [](const VariableRecord& v) { return value_clear(v); });
}

}  // namespace gaugehost
