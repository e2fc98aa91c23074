/*
 * Writes what the simulator needs to send a feed: a protocol file listing the properties and the
 * option that starts it sending. The numbers carry no names on the line, so file and parser agree
 * only while both follow the order of feed.fields.
 */
#include "flightgear.h"

namespace feed {

namespace {

// The feed's names and paths hold no markup (the feed file checks them);
// escaped all the same.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each character is handled once, so the "&" of an added "&lt;" is not escaped again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string flightgear_protocol(const Feed& feed) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!-- Written by gaugehost feed from a feed file; write it again rather than edit it. -->\n"
      "<PropertyList>\n"
      " <generic>\n"
      "  <output>\n"
      "   <line_separator>newline</line_separator>\n"
      "   <var_separator>,</var_separator>\n";
  for (const Field& f : feed.fields) {
    // Six decimals: 0.5 is sent as 0.500000.
    xml += "   <chunk>\n"
           "    <name>" + escaped(f.name) + "</name>\n"
           "    <type>float</type>\n"
           "    <format>%.6f</format>\n"
           "    <node>" + escaped(f.property) + "</node>\n"
           "   </chunk>\n";
  }
  xml += "  </output>\n"
         " </generic>\n"
         "</PropertyList>\n";
  return xml;
}

// The name is not checked here; a comma in it would split the option, so check_protocol_name comes
// first.
std::string flightgear_option(const std::string& name, const Feed& feed, const LiveAddress& to) {
  return "--generic=socket,out," + std::to_string(feed.rate) + "," + to.host + "," +
         std::to_string(to.port) + ",udp," + name;
}

common::Status check_protocol_name(const std::string& name) {
  // An empty name would pass the loop, so it is caught here.
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name)
    ok &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  if (!ok)
    return common::make_error("'" + name.substr(0, 64) +
                            "' is not a protocol name (1 to 64 letters, digits, '-' or '_'; the "
                            "simulator reads Protocol/NAME.xml)");
  return common::Ok{};
}

}  // namespace feed
