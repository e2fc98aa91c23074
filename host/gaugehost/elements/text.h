// Text elements (the string kind): a callback writes the gauge's text into
// a buffer the host hands it, and the host draws it in a box with a font and
// colours from the record.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "gaugehost/elements/callbacks.h"
#include "gaugehost/elements/refresh.h"
#include "gaugehost/record_reader.h"

namespace gaugehost {

struct Text {
  static constexpr uint32_t kKind = layout::kString;
  static constexpr uint32_t kSize = layout::StringElement::size;
  static constexpr std::array<ListField, 1> kLists{
      {{layout::StringElement::highlight_list, layout::HighlightRange::size}}};
  // The most characters before the NUL a record may ask for.
  static constexpr int32_t kMaxChars = 256;

  ElementHeaderRecord header;
  std::array<VariableRecord, layout::StringElement::source_count> sources{};
  uint32_t callback = 0;
  uint32_t text_buffer = 0;
  int32_t box_width = 0, box_height = 0;
  uint32_t text_color = 0, background_color = 0, highlight_color = 0;
  std::string font_face;
  int32_t font_weight = 0;
  uint32_t font_charset = 0;
  uint32_t layout_flags = 0;
  int32_t max_chars = 0;
  uint32_t highlight_list = 0;
  std::vector<HighlightRecord> highlights;
  struct State {
    std::string text;      // the buffer's text after the last callback
    double result = 0.0;   // the callback's result
    bool called = false;   // the callback has run at least once
  } state;
};

// A font face without its NUL, max_chars outside 0 .. kMaxChars or a
// highlight list without its all-zero end is an Error.
common::Status read_fields(const RecordReader& r, Text& e);
// Stores the sources' values and the buffer's address, runs the callback and
// takes its text. Text past max_chars and its NUL, or no NUL, is an overrun
// fault.
common::Status refresh(Text& e, RefreshContext& c);
// The text callback on the three sources.
std::vector<ElementCallback> callbacks(const Text& e);
// None: a text draws into its box.
std::vector<ElementPicture> pictures(const Text& e);
// The text buffer's address and each source's value.
bool host_fields_clear(const Text& e);

// Whether the box lies inside a background of width x height gauge pixels.
bool fits_inside(const Text& e, int32_t width, int32_t height);

// The element's text buffer, mapped on first use.
common::Result<TextBuffer> text_buffer_for(guest::Machine& machine,
                                         std::map<uint32_t, TextBuffer>& buffers, const Text& e);

}  // namespace gaugehost
