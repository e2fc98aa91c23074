// The loader on the built mivoru.gau and on copies of it with one thing
// changed: each broken copy is refused with an error that says what is
// wrong, and a good copy loaded at another base runs the same.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "gauge_fixture.h"
#include "coverage/record.h"
#include "framework/layout.h"

namespace {

// Binary mode keeps the bytes exactly as they are on disk. A file that cannot be opened gives an
// empty vector, not an error, so the caller has to check for that.
std::vector<uint8_t> read_module(const std::string& file) {
  std::ifstream in(e2e::module_path(file), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File offset of the first occurrence of text (with its NUL).
size_t find_text(const std::vector<uint8_t>& file, const std::string& text) {
  // The search range runs one byte past text.size() so that the terminating NUL has to match too;
  // "Linkage" therefore cannot match the start of a longer name.
  auto it = std::search(file.begin(), file.end(), text.c_str(), text.c_str() + text.size() + 1);
  EXPECT_NE(it, file.end()) << text;
  return static_cast<size_t>(it - file.begin());
}

// File offset of an export's record.
size_t export_offset(const std::vector<uint8_t>& file, const std::string& name) {
  // The export table gives an RVA, while the edits need a position in the file. The section that
  // holds the RVA links the two: with virtual_address 0x3000 and raw_offset 0x1200, RVA 0x3010
  // lies at file offset 0x1210. The name must be exported, since the lookup result is dereferenced
  // directly.
  auto image = pe::parse(file);
  EXPECT_TRUE(image.ok());
  uint32_t rva = image->find_export(name)->rva;
  // The bound is raw_size because an address past a section's raw data has no bytes in the file to
  // change.
  for (const auto& s : image->sections)
    if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size)
      return s.raw_offset + (rva - s.virtual_address);
  ADD_FAILURE() << name << " not in a section";
  return 0;
}

// Overwrites four bytes in place, in the byte order of the machine running the test. The offset
// must leave four bytes in the file, as the vector does not grow.
void put32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
  std::memcpy(file.data() + offset, &value, 4);
}

// One way to break the module: change edits a copy of the good file, and error is a fragment that
// must occur somewhere in the loader's message.
struct BrokenRow {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
  const char* error;
};

TEST(Loader, RefusesBrokenModulesWithAClearError) {
  const std::vector<uint8_t> good = read_module("mivoru.gau");
  ASSERT_FALSE(good.empty());
  // The renames keep the length of each string, so nothing else in the file moves: index 6 of
  // "Linkage" is its last letter, and index 8 of "wsprintfA" is the A. Writing the six bytes of
  // "GDI32" and its NUL over "USER32" ends the library name early, and the leftover ".dll" is not
  // read as part of it.
  const BrokenRow rows[] = {
      {"empty file", [](auto& f) { f.clear(); }, ""},
      {"truncated to its headers", [](auto& f) { f.resize(0x400); }, ""},
      {"not a PE file", [](auto& f) { f[0] = 'Z'; }, ""},
      {"export Linkage renamed",
       [](auto& f) { f[find_text(f, "Linkage") + 6] = 'f'; }, "exports no Linkage record"},
      {"export ImportTable renamed",
       [](auto& f) { f[find_text(f, "ImportTable") + 10] = 'f'; },
       "exports no ImportTable record"},
      {"unknown import",
       [](auto& f) { f[find_text(f, "wsprintfA") + 8] = 'W'; }, "wsprintfW"},
      {"unknown import library",
       [](auto& f) { std::memcpy(&f[find_text(f, "USER32.dll")], "GDI32\0", 6); }, "GDI32!wsprintfA"},
      {"ImportTable asks for something else",
       [](auto& f) { put32(f, export_offset(f, "ImportTable"), 0x10); },
       "ImportTable request 0 asks for 0x10"},
      {"Linkage module id",
       [](auto& f) { put32(f, export_offset(f, "Linkage"), 0x12); }, "Linkage: module id 0x12"},
      {"Linkage without a gauge header",
       [](auto& f) { put32(f, export_offset(f, "Linkage") + layout::Linkage::gauge_headers, 0); },
       "Linkage lists no gauge header"},
      {"gauge header outside memory",
       [](auto& f) {
         // The message is expected to print this address in lower-case hex without the leading
         // zero, hence "0xbad0000" below.
         put32(f, export_offset(f, "Linkage") + layout::Linkage::gauge_headers, 0x0BAD0000);
       },
       "0xbad0000"},
  };
  for (const BrokenRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh copy, so one row's damage never carries over to the next.
    std::vector<uint8_t> file = good;
    row.change(file);
    auto module = gaugehost::Module::load_bytes(file, "mivoru.gau");
    // A broken copy that loads ends the whole test here, because the lines below read an error
    // that would not exist.
    ASSERT_FALSE(module.ok());
    const std::string& message = module.error().message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    EXPECT_NE(message.find(row.error), std::string::npos) << message;
  }
}

TEST(Loader, RelocatedModuleRunsTheSame) {
  for (uint32_t base : {0u, 0x00400000u, 0x23450000u}) {
    SCOPED_TRACE(base);
    gaugehost::LoadOptions options;
    options.load_base = base;
    auto m = e2e::load_module("mivoru.gau", options);
    ASSERT_TRUE(m);
    // Base 0 pins no address, so for that row the test only requires, further down, that the root
    // lies at or above wherever the module landed.
    if (base) {
      EXPECT_EQ(m->load_base(), base);
    }
    EXPECT_EQ(m->header().name, "mivoru");
    m->set_variable(304, 10.5);
    m->set_variable(303, 20.25);
    m->set_variable(305, 0.9);
    e2e::refresh(*m);
    // 10.5 + 20.25 + 0.9 is 31.65, which the gauge cuts to 31 and pads to five digits.
    EXPECT_EQ(m->elements()[1].as<gaugehost::Text>().state.text, "00031");
    EXPECT_EQ(m->trace()[0].args[0], m->header().root);
    EXPECT_GE(m->header().root, m->load_base());
  }
}

// Coverage is an option of loading: the observer hears of each module once,
// when it goes, with the bytes of its image that ran (as RVAs within it);
// a module loaded without one records nothing.
TEST(Loader, CoverageObserverHearsWhatRan) {
  struct Observer : coverage::Observer {
    std::vector<coverage::ModuleRecord> records;
    void executed(coverage::ModuleRecord r) override { records.push_back(std::move(r)); }
  };
  // The options share ownership of the observer, and the test keeps its own pointer so that it can
  // read the records after the module is gone.
  auto observer = std::make_shared<Observer>();
  gaugehost::LoadOptions options;
  options.coverage = observer;
  {
    auto m = gaugehost::Module::load(e2e::module_path("zunep.gau"), options);
    ASSERT_TRUE(m.ok()) << m.error().message;
    ASSERT_TRUE((*m)->refresh().ok());
    EXPECT_TRUE(observer->records.empty()) << "told when the module goes, not before";
    // Proves that some guest code ran, so an empty record later would mean lost coverage and not
    // an idle module.
    uint64_t ran = 0;
    for (const guest::ByteRun& run : (*m)->machine().executed()) ran += run.size;
    ASSERT_GT(ran, 0u);
    // Loaded without options and destroyed in the same block as the observed module, so the count
    // of one record below also shows that this one reported nothing.
    auto unobserved = gaugehost::Module::load(e2e::module_path("zunep.gau"));
    ASSERT_TRUE(unobserved.ok());
    ASSERT_TRUE((*unobserved)->refresh().ok());
  }
  ASSERT_EQ(observer->records.size(), 1u);
  const coverage::ModuleRecord& r = observer->records[0];
  EXPECT_EQ(r.name, "zunep.gau");
  ASSERT_FALSE(r.runs.empty());
  // Image bases are multiples of 64 KiB, so an absolute address in a module at a nonzero base
  // would be at least 0x10000 and fail here.
  for (const guest::ByteRun& run : r.runs) EXPECT_LT(run.address, 0x10000u) << "an RVA";
}

TEST(Loader, CallbackThatReinstallsTheGaugeIsStopped) {
  auto m = e2e::load_module("mivoru.gau");
  ASSERT_TRUE(m);
  // The refresh comes first because the callback's address is read from the host's element state.
  e2e::refresh(*m);
  const uint32_t callback = m->elements()[1].as<gaugehost::Text>().callback;
  const uint32_t root = m->header().root;
  // Address of the word that holds the service table's address. The code below loads that word and
  // calls through it; the slot is multiplied by 4 because the table's entries are 32-bit
  // addresses.
  const uint32_t services_word = m->import_table_address() + layout::ImportTable::services;
  // The text callback replaced by: InstallElements(root, 0); return 0.0.
  std::vector<uint8_t> code = {0x68, 0, 0, 0, 0,                  // push 0
                               0x68, 0, 0, 0, 0,                  // push root
                               0xA1, 0, 0, 0, 0,                  // mov eax, [ImportTable + 4]
                               0xFF, 0x50, layout::kInstallElements * 4,  // call [eax + slot]
                               0xD9, 0xEE,                        // fldz
                               0xC2, 0x08, 0x00};                 // ret 8
  // Offset 6 is the operand of the second push (five bytes of the first push, then one opcode
  // byte), and 11 is the operand of the mov. Adding or removing an instruction above shifts both.
  std::memcpy(&code[6], &root, 4);
  std::memcpy(&code[11], &services_word, 4);
  ASSERT_TRUE(m->machine().write(callback, code).ok());
  auto r = m->run_element(1);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().fault.has_value());
  // A service fault shows that the host refused the call itself, as opposed to the patched code
  // failing in some other way.
  EXPECT_EQ(r.error().fault->kind, common::FaultKind::kService);
  EXPECT_NE(r.error().message.find("from inside an element callback"), std::string::npos)
      << r.error().message;
  EXPECT_EQ(m->elements().size(), 2u) << "the host's element states are untouched";
}

TEST(Loader, UpdateBeforeInstallIsAnError) {
  auto m = e2e::load_module("mivoru.gau");
  ASSERT_TRUE(m);
  // Loading alone does not install the gauge, so this update is the first routine the module runs.
  auto r = m->call_routine(gaugehost::Routine::kUpdate);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("UpdateElements before InstallElements"), std::string::npos)
      << r.error().message;
  // The module is still usable.
  e2e::refresh(*m);
}

// The host keeps the parsed copy of a record whose bytes did not change since
// the last update; a change to the record, or to a list it points to, must
// still show in the next update.
TEST(Loader, EveryUpdateSeesRecordsAsTheyNowAre) {
  auto m = e2e::load_module("zunep.gau");
  ASSERT_TRUE(m);
  e2e::refresh(*m);
  const size_t icon = e2e::element_of_kind(*m, layout::kIcon);
  guest::Machine& machine = m->machine();
  // The record's address in guest memory. The writes below go there and not to the host's parsed
  // copy, which should change only through an update.
  const uint32_t record = m->elements()[icon].header().address;
  // A failed ASSERT inside the lambda returns from the lambda alone; the test goes on and the
  // checks after the call still run.
  auto update = [&] {
    auto r = m->update_element(icon);
    ASSERT_TRUE(r.ok()) << r.error().message;
  };

  const int32_t x = m->elements()[icon].header().position_x;
  ASSERT_TRUE(machine.write_u32(record + layout::ElementHeader::position_x, x + 7).ok());
  update();
  EXPECT_EQ(m->elements()[icon].header().position_x, x + 7);

  auto list = machine.allocate(0x1000, guest::kRead | guest::kWrite, "failure list");
  ASSERT_TRUE(list.ok());
  // Each list is one (key, action) pair followed by a (0, 0) end, so the parsed list should hold a
  // single entry. The differing keys, 11 and 12, tell which version the host read.
  const uint32_t first[] = {11, 1, 0, 0}, second[] = {12, 2, 0, 0};
  ASSERT_TRUE(machine.write(*list, {reinterpret_cast<const uint8_t*>(first), sizeof first}).ok());
  // Storing the pointer changes the record's own bytes, so this update has to parse it again; the
  // later one, where just the list changes, is the harder case.
  ASSERT_TRUE(machine.write_u32(record + layout::ElementHeader::failures, *list).ok());
  update();
  ASSERT_EQ(m->elements()[icon].header().failure_list.size(), 1u);
  EXPECT_EQ(m->elements()[icon].header().failure_list[0].key, 11u);
  // The list changes, the record does not.
  ASSERT_TRUE(machine.write(*list, {reinterpret_cast<const uint8_t*>(second), sizeof second}).ok());
  update();
  ASSERT_EQ(m->elements()[icon].header().failure_list.size(), 1u);
  // Key 11 here would mean that the host compared the record's bytes alone and reused the old
  // list.
  EXPECT_EQ(m->elements()[icon].header().failure_list[0].key, 12u);
}

}  // namespace
