// The board's register facts are the catalogue's: every register a model describes in a
// catalogued space is a catalogued register (or bytes of one) with its reset value and kept bits,
// and a board holds every catalogued register's reset value after power-on and after a full
// reset, and the kept ones' values across it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

#include "platform/registers.h"
#include "sim/fixed_devices.h"
#include "sim/harness.h"
#include "sim/setup.h"

namespace {

// The copy of a catalogued register that holds `address`, if any.
struct Holder {
  const CatalogueRegister* reg = nullptr;
  uint32_t start = 0;  // the copy's address
};
Holder HolderOf(uint32_t address) {
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == RegSpace::kImage) continue;
    for (uint32_t ch = 0; ch < (r.perChannel ? 2u : 1u); ++ch) {
      const uint32_t start = AddressOf(r.space, r.offset + ch * kChannelStride);
      if (address >= start && address - start < r.width) return {&r, start};
    }
  }
  return {};
}

template <typename Device>
void CheckRegisters(const char* device, std::span<const sim::RegisterInfo<Device>> registers,
                    int& catalogued) {
  for (const sim::RegisterInfo<Device>& r : registers) {
    SCOPED_TRACE(fmt::format("{} register at 0x{:08x}", device, r.address()));
    if (r.space() != sim::Space::kMem) {
      EXPECT_EQ(r.catalogued, nullptr);  // ports are not catalogued
      continue;
    }
    const Holder h = HolderOf(r.address());
    ASSERT_NE(h.reg, nullptr) << "a model register the catalogue does not hold";
    EXPECT_EQ(r.catalogued, h.reg) << "not taken from the catalogue";
    const uint32_t first = r.address() - h.start;
    EXPECT_LE(first + r.width, h.reg->width) << "runs past " << h.reg->name;
    EXPECT_EQ(r.reset, (h.reg->reset >> (8 * first)) & sim::detail::WidthMask(r.width));
    EXPECT_EQ(r.kept, h.reg->kept != 0);
    ++catalogued;
  }
}

TEST(BoardCatalogue, ModelRegistersAreTheCataloguesRegisters) {
  sim::Board board;
  const sim::Devices d = sim::InstallDevices(board, sim::DefaultBoardSetup());
  int catalogued = 0;
  CheckRegisters("SMBus", d.smbus->registers(), catalogued);
  CheckRegisters("phase sampler", d.phaseSampler->registers(), catalogued);
  CheckRegisters("clock select", d.clockSelect->registers(), catalogued);
  CheckRegisters("compensation", d.compensation->registers(), catalogued);
  CheckRegisters("strobes", d.strobes->registers(), catalogued);
  CheckRegisters("progress ports", sim::FixedDevices::PostPorts().registers(), catalogued);
  CheckRegisters("reset control", sim::FixedDevices::ResetControl().registers(), catalogued);
  CheckRegisters("CMOS ports", sim::FixedDevices::CmosPorts().registers(), catalogued);
  CheckRegisters("host bridge", sim::FixedDevices::HostBridge().registers(), catalogued);
  CheckRegisters("device 31", sim::FixedDevices::D31F0Function().registers(), catalogued);
  CheckRegisters("status byte", sim::FixedDevices::StatusByte().registers(), catalogued);
  EXPECT_GT(catalogued, 40);
}

// Every copy of every catalogued register of a board, with what it holds.
std::vector<std::pair<std::string, uint32_t>> Holding(const sim::Board& board) {
  std::vector<std::pair<std::string, uint32_t>> held;
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == RegSpace::kImage) continue;
    for (uint32_t ch = 0; ch < (r.perChannel ? 2u : 1u); ++ch) {
      const uint32_t address = AddressOf(r.space, r.offset + ch * kChannelStride);
      held.emplace_back(sim::RegisterName(sim::Space::kMem, address),
                        board.Peek(sim::Space::kMem, address, r.width));
    }
  }
  return held;
}

// What a reset leaves in each catalogued register (the kept ones keep what `before` holds).
std::vector<std::pair<std::string, uint32_t>> ResetValues(const sim::Board* before) {
  std::vector<std::pair<std::string, uint32_t>> want;
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.space == RegSpace::kImage) continue;
    for (uint32_t ch = 0; ch < (r.perChannel ? 2u : 1u); ++ch) {
      const uint32_t address = AddressOf(r.space, r.offset + ch * kChannelStride);
      uint32_t value = r.reset;
      if (before != nullptr && r.kept != 0)
        value = (before->Peek(sim::Space::kMem, address, r.width) & r.kept) | (r.reset & ~r.kept);
      want.emplace_back(sim::RegisterName(sim::Space::kMem, address), value);
    }
  }
  return want;
}

TEST(BoardCatalogue, BoardHoldsTheResetValuesAndKeepsTheKeptRegisters) {
  sim::Board fresh;
  sim::InstallDevices(fresh, sim::DefaultBoardSetup());
  EXPECT_EQ(Holding(fresh), ResetValues(nullptr));

  // After a boot, a full reset: the next boot's board starts from what the catalogue says a
  // reset leaves, the kept registers as the boot left them (but for the warm-start report).
  sim::Board booted;
  sim::InstallDevices(booted, sim::DefaultBoardSetup());
  sim::BootRecords records;
  const sim::RunResult run = sim::RunBoot(booted, records);
  ASSERT_EQ(run.outcome, sim::Outcome::kReturned) << run.detail;
  sim::Board next;
  sim::InstallDevices(next, sim::DefaultBoardSetup());
  next.LoadKept(booted.SaveKeptAfter(0x0E));
  std::vector<std::pair<std::string, uint32_t>> want = ResetValues(&booted);
  const std::vector<std::pair<std::string, uint32_t>> reset = ResetValues(nullptr);
  int kept = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i].first == "MC+0xF14") want[i].second &= ~kWarmIndication;
    kept += want[i].second != reset[i].second;
  }
  EXPECT_GE(kept, 3) << "the boot left little kept: the check proves little";
  EXPECT_EQ(Holding(next), want);
}

}  // namespace
