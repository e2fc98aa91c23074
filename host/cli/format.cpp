/*
 * Turns option text into values and module state into the text the subcommands print. The parsers
 * return a Result whose error message is ready for the user, and both the option validators and
 * the code that later uses the values call them. The print functions write to the stream they are
 * given and change nothing in the module. print_info shows the records as declared, print_run
 * shows the state computed for each element, and print_trace shows the service calls and the
 * fault, if there was one. The last two are of use only once the module has run.
 */
#include "format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>

#include "common/text.h"
#include "common/variable_id.h"
#include "json/module_json.h"
#include "framework/layout.h"

namespace cli {

using common::hex;

std::string number(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string quoted(const std::string& text) {
  return common::quote(text, '"', SIZE_MAX, common::Encoding::kBytes);
}

common::Result<double> parse_number(const std::string& text) {
  if (text.empty()) return common::make_error("empty number");
  // The words --json writes for the doubles JSON has no number for.
  if (auto special = json::special_number(text)) return *special;
  double v = 0.0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
  // from_chars reads no sign but '-', no space and no hexadecimal; the words
  // it would also take (infinity, nan(...)) are refused here too.
  const bool word = text.find_first_of("iInN") != std::string::npos;
  // An out of range result is let through here because from_chars still sets its end pointer
  // behind the whole number. So "1e400x" is reported as not a number, while "1e400" goes on to the
  // range message.
  if (r.ptr != end || word || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
    return common::make_error("'" + text + "' is not a number (a decimal number, nan, -nan, inf or -inf)");
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars does not tell overflow from underflow, but strtod does: it gives infinity for
    // "1e400" and zero or a tiny value for "1e-400". Only the second is finite, so it is called
    // too small.
    const bool tiny = std::isfinite(std::strtod(text.c_str(), nullptr));
    return common::make_error("'" + text + "' is " +
                            (tiny ? "too small for a double (it is not 0)"
                                  : "outside the range of a double"));
  }
  return v;
}

// Turns the shared parser's empty result into an error message that names the text and the
// accepted range.
common::Result<uint32_t> parse_variable_id(const std::string& text) {
  const std::optional<uint32_t> id = common::parse_variable_id(text);
  if (!id)
    return common::make_error("variable id '" + text + "' is not a whole number from " +
                              common::kVariableIdRange);
  return *id;
}

common::Result<uint16_t> parse_control_word(const std::string& text) {
  uint32_t word = 0;
  // The size test asks for at least one digit after the prefix, so "0x" alone counts as unprefixed
  // and is refused below.
  const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.data() + (prefixed ? 2 : 0);
  auto r = std::from_chars(digits, text.data() + text.size(), word, 16);
  // Six characters are the prefix and four digits, so the word is at most 0xFFFF and the cast
  // below loses nothing. "0x7F" gives 127; "7F", "0x12345" and "0x7G" are refused. A minus sign
  // fails too, since from_chars takes none for an unsigned type.
  if (!prefixed || text.size() > 6 || r.ec != std::errc() || r.ptr != text.data() + text.size())
    return common::make_error("x87 control word '" + text + "' is not 0x0000 to 0xFFFF");
  return static_cast<uint16_t>(word);
}

// Writes four digits with leading zeros, so 0x7F becomes "0x007F". parse_control_word must accept
// this form, because it is the default text of --fpcw and is parsed like a typed value. Six
// characters and the final zero fit the buffer.
std::string control_word_text(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
  return text;
}

common::Result<std::pair<uint32_t, double>> parse_assignment(const std::string& text) {
  // Splits at the first equals sign, so a second one ends up in the value: "12=3=4" fails because
  // "3=4" is not a number.
  auto eq = text.find('=');
  if (eq == std::string::npos)
    return common::make_error("'" + text + "' is not ID=VALUE");
  std::string id_text = text.substr(0, eq);
  auto id = parse_variable_id(id_text);
  if (!id) return id.error();
  auto value = parse_number(text.substr(eq + 1));
  // The number's own message does not say which assignment it belongs to, so the id is added:
  // "12=" reports an empty number within variable 12.
  if (!value) return value.error().within("variable " + id_text);
  return std::make_pair(id.value(), value.value());
}

// Variable 12 at 0.5 gives 12=0.5, followed by the quoted text of each text element in element
// order. A gauge without text elements gets the assignment alone.
std::string sweep_caption(uint32_t variable, double value, const gaugehost::Module& module) {
  std::string caption = std::to_string(variable) + "=" + number(value);
  for (const gaugehost::ElementState& s : module.elements())
    if (s.is<gaugehost::Text>()) caption += " " + quoted(s.as<gaugehost::Text>().state.text);
  return caption;
}

namespace {

// Prints nothing when the list is empty, so the line appears only for records that have something
// unusual in them.
void print_reserved(std::ostream& out, const std::vector<uint32_t>& nonzero) {
  if (nonzero.empty()) return;
  out << "    reserved words not zero at offsets:";
  for (uint32_t off : nonzero) out << ' ' << off;
  out << '\n';
}

void print_variable(std::ostream& out, const char* label, const gaugehost::VariableRecord& v) {
  out << "    " << label << ": variable " << v.id << ", value " << number(v.value) << '\n';
}

void print_group(std::ostream& out, const char* label, const gaugehost::MotionGroupRecord& g) {
  out << "    " << label << " group: variable " << g.variable.id << ", value "
      << number(g.variable.value) << ", callback " << hex(g.callback) << ", scale "
      << number(g.scale) << '\n';
}

// Always eight digits, so each byte of the colour keeps its place: 0xFF00 is written as
// 0x0000FF00.
std::string colour(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", c);
  return text;
}

}  // namespace

// Prints from the outside in: the image, the linkage and header records, the element tree, the
// pictures and the version block. A tree that cannot be read is reported in its place and the
// later sections still follow.
void print_info(std::ostream& out, const gaugehost::Module& module) {
  const pe::PeImage& image = module.image();
  const gaugehost::GaugeHeaderRecord& h = module.header();
  out << "module " << common::printable(module.name()) << " (export name " << quoted(image.export_name) << ")\n";
  out << "  image base " << hex(image.image_base) << ", loaded at " << hex(module.load_base())
      << ", size " << hex(image.size_of_image) << ", entry point "
      << hex(image.entry_point_rva) << '\n';
  out << "  exports:";
  for (const auto& e : image.exports) out << ' ' << e.name;
  out << "\n  imports:";
  if (image.imports.empty()) out << " none";
  for (const auto& i : image.imports) out << ' ' << i.dll << '!' << i.name;
  out << '\n';
  out << "Linkage at " << hex(module.linkage_address()) << ": gauge header " << hex(h.address)
      << '\n';
  out << "ImportTable at " << hex(module.import_table_address()) << ": services request 0x0F -> "
      << hex(module.services_table_address()) << " (host services table)\n";
  out << "GaugeHeader at " << hex(h.address) << ": version " << h.version << ", name "
      << quoted(h.name) << ", host value " << h.host_value << ", element list "
      << hex(h.elements) << " (root " << hex(h.root) << ")\n";
  // The names and the header's routine addresses are parallel arrays of kRoutineCount entries, so
  // their order has to agree.
  for (uint32_t i = 0; i < gaugehost::kRoutineCount; ++i)
    out << "  " << gaugehost::kRoutineNames[i] << ' ' << hex(h.routines[i]) << '\n';
  print_reserved(out, h.reserved_nonzero);

  // Walks the tree from the header's root through the guest machine, so this works on a module
  // that has been opened but not refreshed.
  auto tree = gaugehost::read_tree(module.machine(), h.root);
  if (!tree) {
    out << "element tree: " << tree.error().message << '\n';
  } else {
    out << "elements (" << tree->size() << "):\n";
    size_t index = 0;
    for (const gaugehost::Element& element : tree.value()) {
      // The header fields are common to all kinds of element, so they are printed once here and
      // the visit below adds only what is particular to a kind.
      const gaugehost::ElementHeaderRecord& e = gaugehost::header_of(element);
      out << "  [" << index++ << "] " << gaugehost::kind_name(e.kind) << " element at "
          << hex(e.address) << ": kind " << e.kind << ", picture " << e.resource_id
          << ", position (" << e.position_x << ", " << e.position_y << "), origin ("
          << e.origin_x << ", " << e.origin_y << "), image flags " << e.image_flags
          << ", gauge " << hex(e.gauge) << ", children " << hex(e.children) << ", failures "
          << hex(e.failures) << '\n';
      for (const auto& f : e.failure_list)
        out << "    failure entry: key " << f.key << ", action " << f.action << '\n';
      // std::visit needs a handler for each alternative of the variant, so an element kind added
      // to it does not compile until it gets a lambda here and in print_run.
      std::visit(gaugehost::overloaded{
                     [&](const gaugehost::StaticImage& r) {
                       out << "    image word " << hex(r.image_word) << '\n';
                     },
                     [&](const gaugehost::Text& r) {
                       print_variable(out, "source 0", r.sources[0]);
                       print_variable(out, "source 1", r.sources[1]);
                       print_variable(out, "source 2", r.sources[2]);
                       out << "    callback " << hex(r.callback) << ", text buffer "
                           << hex(r.text_buffer) << ", box " << r.box_width << " x "
                           << r.box_height << ", max chars " << r.max_chars << '\n';
                       out << "    colours: text " << colour(r.text_color) << ", background "
                           << colour(r.background_color) << ", highlight "
                           << colour(r.highlight_color) << '\n';
                       out << "    font " << quoted(r.font_face) << ", weight " << r.font_weight
                           << ", charset " << r.font_charset << ", layout flags "
                           << hex(r.layout_flags) << '\n';
                       out << "    highlight list " << hex(r.highlight_list) << '\n';
                       for (const auto& h : r.highlights)
                         out << "      range: selector " << h.selector << ", " << h.range_start
                             << " to " << h.range_end << '\n';
                     },
                     [&](const gaugehost::Slider& r) {
                       print_group(out, "x", r.x);
                       print_group(out, "y", r.y);
                     },
                     [&](const gaugehost::Icon& r) {
                       print_variable(out, "variable", r.variable);
                       out << "    callback " << hex(r.callback) << ", state count "
                           << r.state_count << '\n';
                     },
                     [&](const gaugehost::Sprite& r) {
                       print_group(out, "x", r.x);
                       print_group(out, "y", r.y);
                       print_group(out, "turn", r.turn);
                       out << "    texture scales " << number(r.texture_scale_x) << ", "
                           << number(r.texture_scale_y) << '\n';
                     },
                 },
                 element);
      print_reserved(out, e.reserved_nonzero);
    }
    // These checks compare the text boxes with the pictures and need the tree, so they are skipped
    // when it could not be read. info_warnings returns the same lines as a list.
    for (const std::string& line :
         gaugehost::text_boxes_outside_background(tree.value(), module.pictures()))
      out << "warning: " << line << '\n';
  }

  out << "pictures:\n";
  for (const auto& [id, b] : module.pictures()) {
    size_t used = 0;
    // Pixels are bytes, so 256 flags cover every possible palette index. Each index is counted the
    // first time it is seen: pixels 3, 3, 7 give 2 colours in use.
    std::vector<bool> seen(256, false);
    for (uint8_t p : b.pixels)
      if (!seen[p]) seen[p] = true, ++used;
    out << "  " << id << ": " << b.width << " x " << b.rows() << ", " << b.bit_count
        << " bits, " << used << " palette colours in use\n";
  }
  if (module.version()) {
    const pe::VersionInfo& v = *module.version();
    // Each 32-bit half holds two 16-bit parts, the high one first: 0x00010002 and 0x00030004 print
    // as 1.2.3.4.
    out << "version: file " << (v.file_version_ms >> 16) << '.' << (v.file_version_ms & 0xFFFF)
        << '.' << (v.file_version_ls >> 16) << '.' << (v.file_version_ls & 0xFFFF)
        << ", OS " << hex(v.file_os) << ", type " << v.file_type << ", block "
        << v.string_block << '\n';
    for (const auto& [key, value] : v.strings) out << "  " << key << ": " << quoted(value) << '\n';
  }
}

void print_mouse_list(std::ostream& out, const gaugehost::Module& module) {
  const auto& list = module.mouse_list();
  if (list.empty()) {
    out << "mouse list: none\n";
    return;
  }
  // Indexed by the record's type, so the order is fixed by the values 0 to 3; a larger type is
  // printed as "?" below instead of reading past the table.
  static const char* const kTypes[] = {"end of list", "parent", "child", "end of parent"};
  out << "mouse list (" << list.size() << " records):\n";
  for (size_t i = 0; i < list.size(); ++i) {
    const gaugehost::MouseRectRecord& r = list[i];
    // Records are numbered from 1, unlike the elements in print_info and print_run, which start at
    // 0. Two spaces for each level of depth show children under their parent.
    out << "  " << i + 1 << ": " << std::string(2 * static_cast<size_t>(r.depth), ' ')
        << (r.type < 4 ? kTypes[r.type] : "?") << ", box " << r.x << ", " << r.y << ", "
        << r.width << ", " << r.height << ", cursor " << r.cursor << ", help " << hex(r.help_id)
        << ", flags " << hex(r.trigger_flags) << ", event " << hex(r.event_id) << '\n';
  }
}

// Prints the state stored with each element, without running the guest, so the module has to be
// refreshed first for the numbers to mean anything. The indexes count in the order of elements().
void print_run(std::ostream& out, const gaugehost::Module& module) {
  out << "gauge " << quoted(module.header().name) << '\n';
  size_t index = 0;
  for (const gaugehost::ElementState& s : module.elements()) {
    const gaugehost::ElementHeaderRecord& h = s.header();
    out << "  [" << index++ << "] " << gaugehost::kind_name(h.kind);
    auto at = [&] { out << " at (" << h.position_x << ", " << h.position_y << ")"; };
    auto group = [&](const char* label, double n, double scale) {
      // The displacement is worked out here from the two numbers before it: number 2.5 with scale
      // 4 gives 10. It is the plain product, without rounding and without the element's position.
      out << "      " << label << ": number " << number(n) << ", scale " << number(scale)
          << ", displacement " << number(n * scale) << '\n';
    };
    std::visit(gaugehost::overloaded{
                   [&](const gaugehost::StaticImage&) {
                     out << ", picture " << h.resource_id << '\n';
                   },
                   [&](const gaugehost::Text& r) {
                     at();
                     out << ": text " << quoted(r.state.text) << ", result "
                         << number(r.state.result) << '\n';
                   },
                   [&](const gaugehost::Slider& r) {
                     at();
                     out << ", picture " << h.resource_id << '\n';
                     group("x", r.state.x_number, r.x.scale);
                     group("y", r.state.y_number, r.y.scale);
                   },
                   [&](const gaugehost::Icon& r) {
                     at();
                     out << ", picture " << h.resource_id << ": state " << r.state.state
                         << " of " << r.state_count << '\n';
                   },
                   [&](const gaugehost::Sprite& r) {
                     at();
                     out << ", picture " << h.resource_id << '\n';
                     group("x", r.state.x_number, r.x.scale);
                     group("y", r.state.y_number, r.y.scale);
                     group("turn", r.state.turn_number, r.turn.scale);
                     out << "      texture scales " << number(r.texture_scale_x) << ", "
                         << number(r.texture_scale_y) << ", origin (" << h.origin_x << ", "
                         << h.origin_y << ")\n";
                   },
               },
               s.element);
  }
}

// failure may be null, for a trace of a run that succeeded; then only the service calls are
// printed. open_refreshed passes the refresh error.
void print_trace(std::ostream& out, const gaugehost::Module& module, const common::Error* failure) {
  out << "service calls:\n";
  for (const gaugehost::ServiceCall& c : module.trace()) {
    out << "  slot " << c.slot << ' ' << c.name << '(';
    for (size_t i = 0; i < c.args.size(); ++i) out << (i ? ", " : "") << hex(c.args[i]);
    out << ") -> " << (c.failed ? std::string("failed") : hex(c.result)) << '\n';
  }
  // Not every error comes from a guest fault, so an error without one ends here too; its message
  // is left for the caller to print.
  if (!failure || !failure->fault) return;
  const common::GuestFault& f = *failure->fault;
  out << "fault (" << common::name(f.kind) << ") at " << hex(f.eip);
  if (!f.instruction.empty()) out << ": " << f.instruction;
  out << '\n';
  if (!f.source.empty()) out << "  in " << f.source << '\n';
  // Address 0 is a real value when the access is described, as for a read through a null pointer,
  // so the line is left out only when there is neither an access text nor a nonzero address.
  // Without the text the word "address" stands in for it.
  if (!f.access.empty() || f.address != 0)
    out << "  " << (f.access.empty() ? std::string("address") : f.access) << ' ' << hex(f.address)
        << (f.region.empty() ? std::string() : " (" + f.region + ")") << '\n';
  if (!f.activity.empty()) out << "  while running " << f.activity << '\n';
  if (!f.last_service.empty()) out << "  last service call: " << f.last_service << '\n';
}

std::vector<std::string> info_warnings(const gaugehost::Module& module) {
  auto tree = gaugehost::read_tree(module.machine(), module.header().root);
  // An empty list can therefore also mean that the tree could not be read; print_info is what
  // reports that error.
  if (!tree) return {};
  return gaugehost::text_boxes_outside_background(tree.value(), module.pictures());
}

void print_click(std::ostream& out, const gaugehost::Module& module, int32_t x, int32_t y) {
  const auto size = json::gauge_size(module);
  // The size may be absent, and then no point counts as outside and the mouse list is asked
  // directly. Otherwise the range is half open: a gauge 100 pixels wide has columns 0 to 99, and
  // 100 is outside.
  if (size && (x < 0 || y < 0 || x >= size->first || y >= size->second)) {
    out << "at (" << x << ", " << y << "): outside the gauge, which is " << size->first << " x "
        << size->second << " pixels\n";
    return;
  }
  gaugehost::MouseHit hit = module.mouse_at(x, y);
  out << "at (" << x << ", " << y << "): ";
  // The event is given in hexadecimal and decimal, so it can be matched with either notation; an
  // event of 26 also shows its hexadecimal form.
  if (hit.child) {
    out << "click zone (" << hit.child->gauge_x << ", " << hit.child->gauge_y << ", "
        << hit.child->width << " x " << hit.child->height << "), cursor " << hit.child->cursor
        << ", event " << hex(hit.child->event_id) << " (" << hit.child->event_id << ")";
  } else {
    out << "no click zone";
  }
  // The help number belongs to the hit and not to the click zone, so it is printed in both cases.
  out << "; help " << hex(hit.help_id) << " (" << hit.help_id << ")\n";
}

}  // namespace cli
