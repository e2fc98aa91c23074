/*
 * Turns element records in guest memory into the host's Element variant and gives one entry point
 * for what differs by kind. Reading starts at read_tree, which follows child lists from the root
 * and has read_element decode each record; the record's kind word picks the type through
 * with_kind. Once an Element exists, the kind is no longer looked up: std::visit picks the
 * overload for the type held. record_snapshot stands apart, copying raw record and list bytes
 * without building an Element.
 */
#include "gaugehost/elements/element.h"

#include <algorithm>
#include <set>

namespace gaugehost {

using common::hex;

// The spelled-out return type is needed: a plain lambda would return the header by value, and the
// reference handed on would dangle.
const ElementHeaderRecord& header_of(const Element& element) {
  return std::visit([](const auto& e) -> const ElementHeaderRecord& { return e.header; }, element);
}

ElementHeaderRecord& header_of(Element& element) {
  return std::visit([](auto& e) -> ElementHeaderRecord& { return e.header; }, element);
}

// A kind that with_kind does not know leaves the header's size in place, so callers still get a
// length they can read.
uint32_t element_record_size(uint32_t kind) {
  uint32_t size = layout::ElementHeader::size;
  with_kind(kind, [&size]<class T>(std::type_identity<T>) { size = T::kSize; });
  return size;
}

common::Result<Element> read_element(const guest::Machine& machine, uint32_t address) {
  RecordReader r{machine, address, "element"};
  HOST_TRY_ASSIGN(kind, r.u32(layout::ElementHeader::kind));
  // Stays empty only when no type matches the kind, which keeps an unknown kind apart from a known
  // one whose record fails to read.
  std::optional<common::Result<Element>> read;
  with_kind(kind, [&]<class T>(std::type_identity<T>) {
    static_assert(T::kSize <= kLargestRecord);
    r.what = kind_name(kind);
    r.what_suffix = " element";
    r.load(T::kSize);
    T e;
    // The fields are read only after the header succeeds, so the error kept is the first one met.
    if (auto header = read_element_header(r, e.header); !header)
      read = header.error();
    else if (auto fields = read_fields(r, e); !fields)
      read = fields.error();
    else
      read = Element{std::move(e)};
  });
  if (!read)
    return common::make_error("element at " + hex(address) + ": kind " + std::to_string(kind) +
                            " is not one this host draws");
  return std::move(*read);
}

// Returns the elements parent first, or an error with no partial tree. The root is depth 0, so
// depth 8 is accepted and 9 refused; the 257th element is refused before it is read.
common::Result<std::vector<Element>> read_tree(const guest::Machine& machine, uint32_t root) {
  constexpr size_t kMaxElements = 256;
  constexpr int kMaxDepth = 8;
  std::vector<Element> out;
  std::set<uint32_t> seen;
  // Depth-first, in list order, without recursion.
  struct Pending {
    uint32_t address;
    int depth;
  };
  std::vector<Pending> stack{{root, 0}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    // This also refuses an element listed under two parents, even where no loop exists.
    if (!seen.insert(p.address).second)
      return common::make_error("element tree: element at " + hex(p.address) +
                              " is reached twice (the tree loops)");
    if (out.size() >= kMaxElements)
      return common::make_error("element tree: more than " + std::to_string(kMaxElements) +
                              " elements");
    if (p.depth > kMaxDepth)
      return common::make_error("element tree: deeper than " + std::to_string(kMaxDepth) +
                              " levels at " + hex(p.address));
    HOST_TRY_ASSIGN(e, read_element(machine, p.address));
    // Taken before the move on the next line, after which e must not be read.
    const uint32_t children = header_of(e).children;
    out.push_back(std::move(e));
    if (children != 0) {
      auto list = read_address_list(machine, children, kMaxListEntries, "child list");
      if (!list) return list.error().within("element " + hex(p.address));
      // Pushed in reverse because the stack pops the last entry first: for children A, B, C the
      // pushes are C, B, A, so A and everything below it come out before B.
      for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back({*it, p.depth + 1});
    }
  }
  return out;
}

bool record_snapshot(const guest::Machine& machine, uint32_t address, uint32_t size_hint,
                     std::vector<uint8_t>& out) {
  // The lower bound makes sure the kind word is among the bytes read, even for a hint of 0. A hint
  // that matches the kind's size saves the second read.
  out.resize(std::clamp<uint32_t>(size_hint, layout::ElementHeader::size, kLargestRecord));
  if (!machine.read(address, out)) return false;
  const uint32_t kind = word_at(out, layout::ElementHeader::kind);
  if (const uint32_t size = element_record_size(kind); size != out.size()) {
    out.resize(size);
    if (!machine.read(address, out)) return false;
  }
  // Entries go after the record, so the offsets of later list fields still hold. A null list adds
  // nothing and counts as success.
  auto add_list = [&](const ListField& field) {
    const uint32_t list = word_at(out, field.offset);
    if (list == 0) return true;
    auto walked = walk_list(machine, list, field.entry_size, kMaxListEntries, "", "",
                            [&out](std::span<const uint8_t> entry, uint32_t) -> common::Result<bool> {
                              // The entry is copied before the test for all zeros, so a zero entry
                              // is part of the snapshot too.
                              out.insert(out.end(), entry.begin(), entry.end());
                              return std::any_of(entry.begin(), entry.end(),
                                                 [](uint8_t b) { return b != 0; });
                            });
    return walked.ok();
  };
  if (!add_list({layout::ElementHeader::failures, layout::FailureEntry::size})) return false;
  bool lists = true;
  with_kind(kind, [&]<class T>(std::type_identity<T>) {
    for (const ListField& field : T::kLists) lists = lists && add_list(field);
  });
  return lists;
}

// The first element's picture serves as the background; with no elements or no such picture there
// is nothing to measure against and the list is empty.
std::vector<std::string> text_boxes_outside_background(
    const std::vector<Element>& tree, const std::map<int32_t, pe::Bitmap>& pictures) {
  std::vector<std::string> out;
  if (tree.empty()) return out;
  const auto background = pictures.find(header_of(tree.front()).resource_id);
  if (background == pictures.end()) return out;
  const int32_t width = background->second.width, height = background->second.rows();
  for (size_t i = 0; i < tree.size(); ++i) {
    const Text* text = std::get_if<Text>(&tree[i]);
    if (!text || fits_inside(*text, width, height)) continue;
    const ElementHeaderRecord& h = text->header;
    out.push_back("text box of element " + std::to_string(i) + " at " + hex(h.address) +
                  ", " + std::to_string(text->box_width) + " x " +
                  std::to_string(text->box_height) + " at (" + std::to_string(h.position_x) +
                  ", " + std::to_string(h.position_y) + "), does not fit inside the " +
                  std::to_string(width) + " x " + std::to_string(height) + " background");
  }
  return out;
}

const char* role_name(CallbackRole role) {
  switch (role) {
    case CallbackRole::kText: return "text";
    case CallbackRole::kState: return "state";
    case CallbackRole::kX: return "x";
    case CallbackRole::kY: return "y";
    case CallbackRole::kTurn: return "turn";
  }
  return "?";
}

std::vector<ElementCallback> callbacks_of(const Element& element) {
  return std::visit([](const auto& e) { return callbacks(e); }, element);
}

const pe::Bitmap* find_picture(const std::map<int32_t, pe::Bitmap>& pictures, int64_t id) {
  // Without this check an id of 4294967301 would be cut to 5 and find picture 5.
  if (id != static_cast<int32_t>(id)) return nullptr;
  const auto it = pictures.find(static_cast<int32_t>(id));
  return it == pictures.end() ? nullptr : &it->second;
}

std::vector<ElementPicture> pictures_of(const Element& element) {
  return std::visit([](const auto& e) { return pictures(e); }, element);
}

bool host_fields_clear_of(const Element& element) {
  return std::visit([](const auto& e) { return host_fields_clear(e); }, element);
}

common::Status refresh_element(Element& element, RefreshContext& context) {
  return std::visit([&context](auto& e) { return refresh(e, context); }, element);
}

}  // namespace gaugehost
