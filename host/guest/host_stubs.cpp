/*
 * Hands out stub addresses within guest pages, finds a stub by its address and logs the calls made
 * through the stubs. add() places its stub at the address next_address() reports, so a page with
 * room must have been started first. The log keeps the argument words of all calls in one shared
 * vector, which logged() views and calls() copies.
 */
#include "guest/host_stubs.h"

#include <algorithm>

#include "guest/memory.h"

namespace guest {

// The int3 (CC) gives control to the host; the ret after it pops the arguments, as stdcall asks of
// the callee. For 8 argument bytes the code is CC C2 08 00.
std::vector<uint8_t> HostStubs::code(uint16_t arg_bytes) {
  if (arg_bytes == 0) return {0xCC, 0xC3};
  return {0xCC, 0xC2, static_cast<uint8_t>(arg_bytes), static_cast<uint8_t>(arg_bytes >> 8)};
}

std::optional<uint32_t> HostStubs::next_address() const {
  if (page_ == 0 || page_used_ + kStubSize > kPageSize) return std::nullopt;
  return page_ + page_used_;
}

void HostStubs::start_page(uint32_t page) {
  page_ = page;
  page_used_ = 0;
}

void HostStubs::add(std::string name, uint16_t arg_bytes, HostFunction fn) {
  stubs_.push_back({page_ + page_used_, std::move(name), arg_bytes, std::move(fn)});
  page_used_ += kStubSize;
}

// The binary search needs stubs_ in ascending address order, which holds only if pages are started
// in ascending order.
std::optional<uint32_t> HostStubs::find(uint32_t address) const {
  auto it = std::lower_bound(stubs_.begin(), stubs_.end(), address,
                             [](const Stub& stub, uint32_t a) { return stub.address < a; });
  if (it == stubs_.end() || it->address != address) return std::nullopt;
  return static_cast<uint32_t>(it - stubs_.begin());
}

void HostStubs::log(uint32_t stub, std::span<const uint32_t> args, uint32_t result,
                    bool failed) {
  // Takes the offset before the words are appended; an offset stays valid when the vector
  // reallocates.
  logged_.push_back({stub, static_cast<uint32_t>(logged_args_.size()),
                     static_cast<uint32_t>(args.size()), result, failed});
  logged_args_.insert(logged_args_.end(), args.begin(), args.end());
  calls_current_ = false;
}

// The span points into logged_args_, so a later log() can invalidate it.
LoggedHostCall HostStubs::logged(size_t index) const {
  const LoggedCall& c = logged_[index];
  return {stubs_[c.stub].address,
          std::span<const uint32_t>(logged_args_.data() + c.first_arg, c.arg_count), c.result,
          c.failed};
}

std::string HostStubs::last_called() const {
  return logged_.empty() ? std::string() : stubs_[logged_.back().stub].name;
}

const std::vector<HostFunctionCall>& HostStubs::calls() const {
  if (!calls_current_) {
    calls_.clear();
    for (const LoggedCall& c : logged_) {
      const auto first = logged_args_.begin() + c.first_arg;
      calls_.push_back({stubs_[c.stub].name, std::vector<uint32_t>(first, first + c.arg_count),
                        c.result, c.failed});
    }
    calls_current_ = true;
  }
  return calls_;
}

}  // namespace guest
