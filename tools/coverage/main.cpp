// coverage: which instructions of each shipped module the recorded runs
// executed, by function and source line.
//
//   coverage --records DIR --modules build/gau --source . [--out DIR] [--gate]
//
// For each module in --modules it reads the records of that exact build
// (same file name and hash of its bytes) from --records and the unstripped
// copy in <modules>/debug. Code is what the copy's line table covers; each
// range is decoded with Capstone and an instruction counts as executed when
// its first byte ran. With --out it writes an lcov tracefile per module and
// a summary table; with --gate it lists every instruction never executed
// that no allow-list entry (framework/coverage-allow.txt,
// gauges/<module>/coverage-allow.txt) excuses, and fails if there is one.
#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "common/file.h"
#include "common/text.h"
#include "coverage/record.h"
#include "lines.h"
#include "pe/pe_image.h"

namespace fs = std::filesystem;

namespace {

struct Instruction {
  uint32_t address = 0;  // in the image as linked (image base + RVA)
  uint32_t size = 0;
  std::string file;      // from the source tree's top: "gauges/zunep/zunep.cpp"
  int line = 0;
  std::string function;  // the outermost function (inlined code counts for its caller)
  std::string function_file;
  int function_line = 0;
  bool executed = false;
};

struct ModuleReport {
  std::string name;
  std::vector<Instruction> instructions;
  bool recorded = false;  // some record of this build was found
};

common::Result<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return common::make_error("cannot run " + command);
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return common::make_error(command + " failed");
  return out;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// The source file a line-table or addr2line name stands for, from the tree's
// top: the module's own folder first, then the framework.
std::string source_of(const std::string& name, const fs::path& source, const std::string& module) {
  const std::string base = fs::path(name).filename().string();
  for (const fs::path& folder : {fs::path("gauges") / module, fs::path("framework")}) {
    if (fs::exists(source / folder / base)) return (folder / base).string();
  }
  return name;
}

common::Result<ModuleReport> map_module(const fs::path& shipped, const fs::path& source,
                                      const std::vector<coverage::ModuleRecord>& records) {
  ModuleReport report;
  report.name = shipped.filename().string();
  const std::string module = shipped.stem().string();
  const fs::path debug = shipped.parent_path() / "debug" / report.name;

  HOST_TRY_ASSIGN(shipped_bytes, common::read_regular_file(shipped.string(), 64 << 20));
  const uint64_t hash = coverage::hash_bytes(shipped_bytes);
  std::vector<guest::ByteRun> runs;
  for (const auto& r : records) {
    if (r.name == report.name && r.hash == hash) {
      runs = r.runs;
      report.recorded = true;
    }
  }

  HOST_TRY_ASSIGN(bytes, common::read_regular_file(debug.string(), 64 << 20));
  HOST_TRY_ASSIGN(image, pe::parse(bytes));
  const pe::SectionHeader* text = nullptr;
  for (const auto& s : image.sections)
    if (s.name == ".text") text = &s;
  if (!text) return common::make_error(debug.string() + ": no .text section");

  HOST_TRY_ASSIGN(table, run("i686-w64-mingw32-objdump --dwarf=decodedline '" + debug.string() + "'"));
  const std::vector<coverage::LineRange> ranges = coverage::parse_line_table(table);
  if (ranges.empty()) return common::make_error(debug.string() + ": no line table");

  csh capstone;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &capstone) != CS_ERR_OK)
    return common::make_error("cannot start Capstone");
  cs_insn* insn = cs_malloc(capstone);
  const uint32_t text_begin = image.image_base + text->virtual_address;
  const uint32_t text_end = text_begin + std::min(text->virtual_size, text->raw_size);
  for (const coverage::LineRange& range : ranges) {
    if (range.begin < text_begin || range.end > text_end) {
      cs_free(insn, 1);
      cs_close(&capstone);
      return common::make_error(debug.string() + ": line " + std::to_string(range.line) + " of " +
                              range.file + " lies outside .text");
    }
    const uint8_t* code = bytes.data() + text->raw_offset + (range.begin - text_begin);
    size_t size = range.end - range.begin;
    uint64_t at = range.begin;
    while (size > 0) {
      Instruction i;
      i.address = static_cast<uint32_t>(at);
      if (!cs_disasm_iter(capstone, &code, &size, &at, insn)) {  // not an instruction: count a byte
        ++code, --size, ++at;
        i.size = 1;
      } else {
        i.size = insn->size;
      }
      i.file = source_of(range.file, source, module);
      i.line = range.line;
      report.instructions.push_back(i);
    }
  }
  cs_free(insn, 1);
  cs_close(&capstone);

  // Executed: the first byte of the instruction ran.
  const uint32_t base = image.image_base;
  for (Instruction& i : report.instructions) {
    const uint32_t rva = i.address - base;
    auto after = std::upper_bound(runs.begin(), runs.end(), rva,
                                  [](uint32_t v, const guest::ByteRun& r) { return v < r.address; });
    if (after != runs.begin()) {
      const guest::ByteRun& r = *std::prev(after);
      i.executed = rva < uint64_t{r.address} + r.size;
    }
  }

  // Functions, in one addr2line run for every instruction.
  const fs::path list = fs::temp_directory_path() / ("coverage-addresses-" + std::to_string(getpid()));
  {
    std::ofstream out(list);
    for (const Instruction& i : report.instructions) out << hex(i.address) << '\n';
  }
  auto names = run("i686-w64-mingw32-addr2line -a -f -i -C -e '" + debug.string() + "' < '" +
                   list.string() + "'");
  fs::remove(list);
  if (!names) return names.error();
  HOST_TRY_ASSIGN(frames, coverage::parse_addr2line(*names, report.instructions.size()));
  // Where the debug information names no function (code the compiler
  // merged or aliased), the symbol table's nearest code symbol at or below
  // the address does.
  HOST_TRY_ASSIGN(symbols_text, run("i686-w64-mingw32-nm '" + debug.string() + "'"));
  std::map<uint32_t, std::string> symbols;
  {
    std::istringstream in(symbols_text);
    std::string address, type, name;
    while (in >> address >> type >> name) {
      if ((type != "t" && type != "T") || name[0] == '.') continue;
      // Without the underscore 32-bit Windows symbols carry, as addr2line names them.
      symbols[static_cast<uint32_t>(std::stoul(address, nullptr, 16))] =
          name[0] == '_' ? name.substr(1) : name;
    }
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    Instruction& i = report.instructions[k];
    i.function = frames[k].function;
    if (i.function == "??") {
      auto after = symbols.upper_bound(i.address);
      if (after != symbols.begin()) i.function = std::prev(after)->second;
    }
    i.function_file = source_of(frames[k].file, source, module);
    i.function_line = frames[k].line;
  }
  return report;
}

struct Counts {
  size_t hit = 0, all = 0;
  void add(bool executed) { hit += executed, ++all; }
  std::string text() const {
    char out[64];
    std::snprintf(out, sizeof out, "%zu/%zu %5.1f%%", hit, all, all ? 100.0 * hit / all : 100.0);
    return out;
  }
};

struct Summary {
  Counts functions, lines, bytes;
};

// Functions and lines: executed when every instruction of them ran.
Summary summarise(const ModuleReport& m) {
  std::map<std::string, bool> functions;
  std::map<std::pair<std::string, int>, bool> lines;
  Summary s;
  for (const Instruction& i : m.instructions) {
    auto f = functions.try_emplace(i.function, true).first;
    f->second = f->second && i.executed;
    auto l = lines.try_emplace({i.file, i.line}, true).first;
    l->second = l->second && i.executed;
    s.bytes.hit += i.executed ? i.size : 0;
    s.bytes.all += i.size;
  }
  for (const auto& [name, hit] : functions) s.functions.add(hit);
  for (const auto& [line, hit] : lines) s.lines.add(hit);
  return s;
}

// One lcov record per source file the module's code comes from. A line or
// function counts 1 when every instruction of it ran, else 0.
void write_tracefile(const ModuleReport& m, const fs::path& source, const fs::path& path) {
  struct File {
    std::map<int, bool> lines;
    std::map<std::string, std::pair<int, bool>> functions;  // first line, executed
  };
  std::map<std::string, File> files;
  std::map<std::string, std::string> home;  // each function's file: that of its first instruction
  for (const Instruction& i : m.instructions) {
    auto l = files[i.file].lines.try_emplace(i.line, true).first;
    l->second = l->second && i.executed;
    const std::string& file = home.try_emplace(i.function, i.function_file).first->second;
    auto f = files[file].functions.try_emplace(i.function, i.function_line, true).first;
    if (i.function_file == file) f->second.first = std::min(f->second.first, i.function_line);
    f->second.second = f->second.second && i.executed;
  }
  std::ofstream out(path);
  for (const auto& [name, file] : files) {
    out << "TN:" << m.name.substr(0, m.name.find('.')) << "\nSF:" << (source / name).string() << '\n';
    size_t hit = 0;
    for (const auto& [function, where] : file.functions) out << "FN:" << where.first << ',' << function << '\n';
    for (const auto& [function, where] : file.functions) {
      out << "FNDA:" << where.second << ',' << function << '\n';
      hit += where.second;
    }
    out << "FNF:" << file.functions.size() << "\nFNH:" << hit << '\n';
    hit = 0;
    for (const auto& [line, executed] : file.lines) {
      out << "DA:" << line << ',' << executed << '\n';
      hit += executed;
    }
    out << "LF:" << file.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

common::Result<std::vector<coverage::Allowance>> read_allowances(const fs::path& source,
                                                                const std::string& module) {
  std::vector<coverage::Allowance> all;
  for (const fs::path& file : {source / "framework" / "coverage-allow.txt",
                               source / "gauges" / module / "coverage-allow.txt"}) {
    if (!fs::exists(file)) continue;
    auto text = common::read_text_file(file.string(), 1 << 20);
    if (!text) return text.error().within(file.string());
    HOST_TRY_ASSIGN(entries, coverage::parse_allow_list(text.value(), fs::relative(file, source).string()));
    all.insert(all.end(), entries.begin(), entries.end());
  }
  return all;
}

const coverage::Allowance* allowed(const Instruction& i,
                                   const std::vector<coverage::Allowance>& allowances) {
  const std::string line = i.file + ":" + std::to_string(i.line);
  for (const auto& a : allowances)
    if (a.where == line || a.where == i.function) return &a;
  return nullptr;
}

// Prints each run of never-executed instructions of one function and line;
// returns how many instructions no allowance excuses.
size_t report_gaps(const ModuleReport& m, const std::vector<coverage::Allowance>& allowances,
                   std::set<const coverage::Allowance*>& used) {
  size_t failing = 0;
  const auto& all = m.instructions;
  for (size_t k = 0; k < all.size();) {
    if (all[k].executed) {
      ++k;
      continue;
    }
    size_t e = k + 1;
    while (e < all.size() && !all[e].executed && all[e].line == all[k].line &&
           all[e].file == all[k].file && all[e].function == all[k].function &&
           all[e].address == all[e - 1].address + all[e - 1].size)
      ++e;
    const Instruction& i = all[k];
    const uint32_t end = all[e - 1].address + all[e - 1].size;
    const auto* allowance = allowed(i, allowances);
    std::cout << (allowance ? "allowed  " : "NOT RUN  ") << m.name << ": " << i.function << " ("
              << i.file << ":" << i.line << ") at " << hex(i.address) << ".." << hex(end) << ", "
              << e - k << (e - k == 1 ? " instruction" : " instructions");
    if (allowance) {
      std::cout << " [" << allowance->origin << ": " << allowance->reason << "]";
      used.insert(allowance);
    } else {
      failing += e - k;
    }
    std::cout << '\n';
    k = e;
  }
  return failing;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"coverage: the shipped modules' instructions executed by the recorded runs"};
  std::string records_dir, modules_dir, source_dir, out_dir;
  bool gate = false;
  app.add_option("--records", records_dir, "folder of coverage records (GAUGEHOST_COVERAGE_DIR)")->required();
  app.add_option("--modules", modules_dir, "folder of the shipped modules, with their debug/ copies")->required();
  app.add_option("--source", source_dir, "the source tree's top")->required();
  app.add_option("--out", out_dir, "where the tracefiles and summary go");
  app.add_flag("--gate", gate, "fail when an instruction never ran and no allow-list entry excuses it");
  CLI11_PARSE(app, argc, argv);
  const fs::path source = fs::weakly_canonical(fs::absolute(source_dir));

  auto records = coverage::read_folder(records_dir);
  if (!records) {
    std::cerr << "coverage: " << records.error().message << '\n';
    return 2;
  }
  std::vector<fs::path> modules;
  for (const auto& entry : fs::directory_iterator(modules_dir))
    if (entry.path().extension() == ".gau") modules.push_back(entry.path());
  std::sort(modules.begin(), modules.end());
  if (modules.empty()) {
    std::cerr << "coverage: no .gau module in " << modules_dir << '\n';
    return 2;
  }

  std::ostringstream table;
  table << "module         functions          lines              instruction bytes\n";
  size_t failing = 0;
  for (const fs::path& path : modules) {
    auto report = map_module(path, source, *records);
    if (!report) {
      std::cerr << "coverage: " << report.error().message << '\n';
      return 2;
    }
    const Summary s = summarise(*report);
    char row[160];
    std::snprintf(row, sizeof row, "%-14s %-18s %-18s %s%s\n", report->name.c_str(),
                  s.functions.text().c_str(), s.lines.text().c_str(), s.bytes.text().c_str(),
                  report->recorded ? "" : "  (no record of this build)");
    table << row;
    if (!out_dir.empty()) {
      fs::create_directories(out_dir);
      write_tracefile(*report, source, fs::path(out_dir) / (path.stem().string() + ".info"));
    }
    if (gate) {
      auto allowances = read_allowances(source, path.stem().string());
      if (!allowances) {
        std::cerr << "coverage: " << allowances.error().message << '\n';
        return 2;
      }
      std::set<const coverage::Allowance*> used;
      failing += report_gaps(*report, *allowances, used);
      for (const auto& a : *allowances) {
        if (!used.count(&a) && a.origin.rfind("gauges/", 0) == 0)
          std::cout << "unused allow-list entry " << a.origin << ": " << a.where << '\n';
      }
    }
  }
  std::cout << table.str();
  if (!out_dir.empty()) std::ofstream(fs::path(out_dir) / "summary.txt") << table.str();
  if (gate && failing) {
    std::cout << "coverage gate: " << failing
              << " instructions of the shipped modules never ran (NOT RUN above); reach them "
                 "from a test or list them with a reason in the allow-list beside their code\n";
    return 1;
  }
  return 0;
}
