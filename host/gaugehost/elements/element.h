// The element kinds as one closed set. Each kind is a type with one home
// (elements/<kind>.h): its record's fields, read by read_fields(); its host
// duty on refresh, refresh(); and its State, what the renderer reads after a
// refresh. Code that handles every kind visits an Element, so a kind left
// out does not compile.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "gaugehost/elements/icon.h"
#include "gaugehost/elements/slider.h"
#include "gaugehost/elements/sprite.h"
#include "gaugehost/elements/static_image.h"
#include "gaugehost/elements/text.h"
#include "pe/bitmap.h"

namespace gaugehost {

using Element = std::variant<StaticImage, Text, Slider, Icon, Sprite>;

// Overloaded lambdas, for std::visit.
template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

const ElementHeaderRecord& header_of(const Element& element);
ElementHeaderRecord& header_of(Element& element);

// Calls f(std::type_identity<T>{}) for the kind type T whose kind word is
// kind; false (and no call) for a kind word no type has.
template <class F, size_t I = 0>
bool with_kind(uint32_t kind, F&& f) {
  if constexpr (I == std::variant_size_v<Element>) {
    return false;
  } else {
    using T = std::variant_alternative_t<I, Element>;
    if (kind == T::kKind) {
      f(std::type_identity<T>{});
      return true;
    }
    return with_kind<F, I + 1>(kind, std::forward<F>(f));
  }
}

// The size of the record of an element of this kind (the common header's for
// a kind the host does not draw).
uint32_t element_record_size(uint32_t kind);

// Reads one element record at address (its kind decides its type and size);
// a kind the host does not know is an Error, and so is a list the record
// points to without its end.
common::Result<Element> read_element(const guest::Machine& machine, uint32_t address);

// Walks the element tree from the root through every child list, depth
// first, in list order. A cycle, a list without its null, more than 256
// elements or more than 8 levels is an Error.
common::Result<std::vector<Element>> read_tree(const guest::Machine& machine, uint32_t root);

// The bytes a parse of the element record at address depends on: the record
// (its kind's size; size_hint, the size last seen, is read in one go) and the entries of the lists it points to, each up to and
// with its all-zero end, walked as the reader walks them. False when any of
// them cannot be read or a list has no end within the limit: then only a
// parse can tell what is wrong.
bool record_snapshot(const guest::Machine& machine, uint32_t address, uint32_t size_hint,
                     std::vector<uint8_t>& out);

// One line for each text box of the tree that does not lie inside the
// background (the root's picture, which the gauge's pixels are); none when
// every box fits, or when the root names no picture among these.
std::vector<std::string> text_boxes_outside_background(const std::vector<Element>& tree,
                                                       const std::map<int32_t, pe::Bitmap>& pictures);

// The element's callbacks, by its kind (each kind's callbacks()).
std::vector<ElementCallback> callbacks_of(const Element& element);
// The pictures the element needs, by its kind (each kind's pictures()).
std::vector<ElementPicture> pictures_of(const Element& element);
// The picture numbered id among pictures, or null (also for an id no
// resource number can have).
const pe::Bitmap* find_picture(const std::map<int32_t, pe::Bitmap>& pictures, int64_t id);
// Whether the fields the host fills are zero, as a module ships them (each
// kind's host_fields_clear()).
bool host_fields_clear_of(const Element& element);

// The element's host duty on refresh, by its kind.
common::Status refresh_element(Element& element, RefreshContext& context);

}  // namespace gaugehost
