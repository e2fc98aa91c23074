// Text the gaugehost command prints: numbers in their shortest exact form,
// and the module's records as readable lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "gaugehost/module.h"

namespace cli {

// Shortest text that reads back as the same double ("3.9999999999999996", "nan").
std::string number(double value);
// A module's text as a quoted C-like literal: printable ASCII as it is,
// every other byte \xNN (a module's strings are in no known code page).
// A file name is quoted as UTF-8 instead, by common::quoted.
std::string quoted(const std::string& text);
// Parses a variable id: a whole number from 0 to 2^32-1.
common::Result<uint32_t> parse_variable_id(const std::string& text);
// Parses "ID=VALUE": ID a whole number from 0 to 2^32-1, VALUE a double.
common::Result<std::pair<uint32_t, double>> parse_assignment(const std::string& text);
// Parses an x87 control word written in hexadecimal: "0x027F".
common::Result<uint16_t> parse_control_word(const std::string& text);
// An x87 control word as parse_control_word reads it: "0x027F".
std::string control_word_text(uint16_t word);
// Parses a double the way --set does.
common::Result<double> parse_number(const std::string& text);

// A sweep frame's caption: the variable and its value, then each text
// element's text in list order: `328=2047.875 "02"`.
std::string sweep_caption(uint32_t variable, double value, const gaugehost::Module& module);

void print_info(std::ostream& out, const gaugehost::Module& module);
// The mouse list the gauge handed over at install, record by record.
void print_mouse_list(std::ostream& out, const gaugehost::Module& module);
void print_run(std::ostream& out, const gaugehost::Module& module);
// The service calls of the last refresh, then, when failure is a guest
// fault, the faulting instruction: its address and text, its function and
// source line (from the debug copy), the access and what was running.
void print_trace(std::ostream& out, const gaugehost::Module& module,
                 const common::Error* failure = nullptr);
void print_click(std::ostream& out, const gaugehost::Module& module, int32_t x, int32_t y);

// The warnings info prints: text boxes that do not lie inside the background.
std::vector<std::string> info_warnings(const gaugehost::Module& module);

}  // namespace cli
