/*
 * Turns arbitrary bytes into a file image, a board to boot or a set of registers, runs the code
 * under test on it and returns a description of the first broken expectation. The boot functions
 * take their bytes front to back from one Input, so the order of the reads is the input format.
 * ColdBoot and ResumeBoot run the host engine and judge how the boot ended. FirmwareBoot runs the
 * same setup on both engines and compares what they leave behind. Inspect changes a copy of a
 * booted board's registers and only renders them.
 */
#include "fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "boot/config_image.h"
#include "platform/platform.h"
#include "sim/harness.h"
#include "sim/setup.h"
#include "tools/base/cli_common.h"
#include "tools/decode/inspect_view.h"
#include "tools/formats/spd_file.h"
#include "tools/report/inspect_html_report.h"

namespace fuzz {

namespace {

// Reads the input front to back; past its end every byte reads 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
  // Cannot wrap below zero: Byte stops advancing next_ at size_.
  size_t Left() const { return size_ - next_; }
  void Bytes(void* out, size_t n) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) bytes[i] = Byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

// Registers whose values the input chooses: the straps and revisions the module reads, and the
// state a controller keeps across resets.
struct FuzzedRegister {
  uint32_t address;
  int width;
};
// The order decides which input byte feeds which register, so moving, adding or removing a row
// changes what stored inputs mean.
constexpr FuzzedRegister kFuzzedRegisters[] = {
    {MC(0xC00), 1},    // MC+0xC00: bus-rate index (and whatever else the byte holds)
    {HB(0x08), 1},     // HB+0x08: host-bridge revision
    {HB(0xE3), 1},     // HB+0xE3: top data rate
    {HB(0xE9), 1},     // HB+0xE9: slot masks
    {D31F0(0x08), 1},  // D31F0+0x08: device 31 revision
    {D31F0(0xA2), 1},  // D31F0+0xA2: in-progress mark and reset status
    {MC(0xF14), 2},    // MC+0xF14: warm-start indication and channel marks
    {MC(0xA0C), 2},    // MC+0xA0C/0xA0D: kept receive-enable values
    {MC(0xC20), 1},    // MC+0xC20: warm-start reset requested
};

// The presets and device settings shared by both boot targets.
void TakeBoardFromInput(Input& in, sim::BoardSetup& setup) {
  for (const FuzzedRegister& r : kFuzzedRegisters) {
    uint32_t value = in.Byte();
    // Two-byte values come low byte first: 0x34 then 0x12 gives 0x1234.
    if (r.width == 2) value |= static_cast<uint32_t>(in.Byte()) << 8;
    setup.presets.push_back({sim::Space::kMem, r.address, r.width, value});
  }
  // HB+0xE8 bit 11: the status byte need not be polled.
  const uint8_t e8 = in.Byte();
  // The byte lands in bits 8 to 15, so its bit 3 is the bit 11 named above (0x08 becomes 0x0800)
  // and the register's low byte is 0.
  setup.presets.push_back({sim::Space::kMem, HB(0xE8), 2, static_cast<uint32_t>(e8) << 8});
  const uint8_t devices = in.Byte();
  // One byte carries several settings: bit 0 turns the rate override on, bits 1 to 3 hold the
  // rate, bits 4 and 5 the stale reads. 0x2B gives rate 5 and 2 stale reads.
  if (devices & 0x01) setup.clockSelect.reportedRate = static_cast<uint8_t>((devices >> 1) & 7);
  setup.smbus.staleDataReads = (devices >> 4) & 3;
  for (int ch = 0; ch < 2; ++ch) {
    setup.compensation.pullUp[ch] = in.Byte() & 0x3F;
    setup.compensation.pullDown[ch] = in.Byte() & 0x3F;
  }
  const uint8_t failSlot = in.Byte();
  // Bit 7 arms the failure, bits 0 and 1 pick the slot, bits 2 to 6 the byte. 0x96 fails slot 2 at
  // byte 5.
  if (failSlot & 0x80) setup.smbus.failAtByte[failSlot & 3] = (failSlot >> 2) & 0x1F;
  // Scaling lets one byte span a wide range in coarse steps: the edge runs to 2040 in eights, the
  // band width to 1020 in fours.
  setup.phaseSampler.edge = in.Byte() * 8u;
  setup.phaseSampler.bandWidth = in.Byte() * 4u;
  setup.recordTrace = false;
}

// Judges an ending, not whether the boot succeeded: a stop or a hang is acceptable if it says why,
// a fault is not. The switch has no default, so a value outside the enumeration reaches the last
// return.
std::string CheckOutcome(const sim::Board& board, const sim::RunResult& run) {
  switch (run.outcome) {
    case sim::Outcome::kReturned:
    case sim::Outcome::kNoMemory:
    case sim::Outcome::kStopped:
    case sim::Outcome::kReset:
      return {};
    case sim::Outcome::kFatal:
      return board.fatalCode != 0 ? "" : "fatal stop with reason 0";
    case sim::Outcome::kHang:
      return board.hangAt.empty() ? "hang naming no register" : "";
    case sim::Outcome::kFault:
      return "the firmware faulted: " + run.detail;
  }
  return "an outcome the board does not define";
}

// Presets go in after the devices are installed, so the boot starts from the input's values.
std::string Boot(const sim::BoardSetup& setup, sim::BootRecords& records) {
  sim::Board board;
  sim::InstallDevices(board, setup);
  board.ApplyPresets(setup.presets);
  const sim::RunResult run = sim::RunBoot(board, records);
  return CheckOutcome(board, run);
}

}  // namespace

// Only a ToolError counts as a refusal; another exception leaves this function and ends the run as
// a crash.
std::string SpdFile(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> contents(data, data + size);
  try {
    const std::vector<uint8_t> spd = tools::ParseSpdDump(contents, "fuzz-input");
    if (spd.size() < tools::kSpdDumpMinBytes || spd.size() > tools::kSpdDumpMaxBytes) {
      return "an image of " + std::to_string(spd.size()) + " bytes";
    }
  } catch (const tools::ToolError& e) {
    const std::string message = e.what();
    if (e.exitCode != tools::kExitDataError)
      return "refused with exit " + std::to_string(e.exitCode);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (message.rfind("fuzz-input", 0) != 0) return "refusal not naming the file: " + message;
    if (message.find('\n') != std::string::npos) return "refusal of more than one line";
  }
  return {};
}

namespace {

// The board and records of a cold boot, from the input.
void ColdBootFromInput(Input& in, sim::BoardSetup& setup, sim::BootRecords& records) {
  const uint8_t slots = in.Byte();
  in.Bytes(&records.params, sizeof(records.params));
  // Set after the record is filled, so the input cannot turn this into a resume boot.
  records.params.bootMode = 0;
  TakeBoardFromInput(in, setup);
  for (int slot = 0; slot < 4; ++slot) {
    // An empty slot takes no input: with slots 0x05, slot 0 gets the first 64 bytes and slot 2 the
    // next 64.
    if ((slots & (1u << slot)) == 0) continue;
    std::vector<uint8_t> spd(64);
    in.Bytes(spd.data(), spd.size());
    setup.spd[slot] = spd;
  }
}

// The board and records of a resume boot, from the input.
void ResumeBootFromInput(Input& in, sim::BoardSetup& setup, sim::BootRecords& records) {
  // Replaces the whole setup, so it must come before the presets are added. ApplyPresets writes in
  // list order, so the input's values win over default ones for the same register.
  setup = sim::DefaultBoardSetup();
  in.Bytes(&records.params, sizeof(records.params));
  records.params.bootMode = 1;
  for (uint8_t index : CmosImageIndexTable) {
    setup.presets.push_back({sim::Space::kCmos, index, 1, in.Byte()});
  }
  TakeBoardFromInput(in, setup);
}

struct EngineBoot {
  sim::Board board;
  sim::BootRecords records;
  sim::RunResult run;
};

void BootOn(sim::Engine engine, const sim::BoardSetup& setup, const sim::BootRecords& records,
            EngineBoot& boot) {
  sim::InstallDevices(boot.board, setup);
  // TakeBoardFromInput turned the trace off in the setup; without this the comparison would have
  // no accesses to look at.
  boot.board.SetRecordTrace(true);
  boot.board.ApplyPresets(setup.presets);
  // Each engine works on its own copy, so one boot's results cannot become the other's starting
  // point.
  boot.records = records;
  boot.run = sim::RunBoot(boot.board, boot.records, engine);
}

// Compares raw memory, so padding counts as content and a pointer member would be compared by
// address.
template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A host boot of the board and records `fill` takes from the input.
std::string BootFromInput(const uint8_t* data, size_t size,
                          void (*fill)(Input&, sim::BoardSetup&, sim::BootRecords&)) {
  Input in(data, size);
  sim::BoardSetup setup;
  sim::BootRecords records;
  fill(in, setup, records);
  return Boot(setup, records);
}

}  // namespace

std::string ColdBoot(const uint8_t* data, size_t size) {
  return BootFromInput(data, size, ColdBootFromInput);
}

std::string ResumeBoot(const uint8_t* data, size_t size) {
  return BootFromInput(data, size, ResumeBootFromInput);
}

std::string FirmwareBoot(const uint8_t* data, size_t size) {
  Input in(data, size);
  sim::BoardSetup setup;
  sim::BootRecords records;
  // This byte is consumed first; what follows has the same layout as a ResumeBoot or ColdBoot
  // input.
  if (in.Byte() & 1)
    ResumeBootFromInput(in, setup, records);
  else
    ColdBootFromInput(in, setup, records);
  auto host = std::make_unique<EngineBoot>();
  auto firmware = std::make_unique<EngineBoot>();
  BootOn(sim::Engine::kHost, setup, records, *host);
  BootOn(sim::Engine::kFirmware, setup, records, *firmware);
  if (firmware->run.outcome != host->run.outcome || firmware->run.detail != host->run.detail) {
    return std::string("outcome ") + sim::OutcomeName(host->run.outcome) + " on the host, " +
           sim::OutcomeName(firmware->run.outcome) + " (" + firmware->run.detail +
           ") on the firmware";
  }
  const std::vector<sim::TraceEntry>&a = host->board.trace.entries,
        &b = firmware->board.trace.entries;
  // The shared part is compared before the lengths, so a boot that strays is reported at its first
  // differing access, not merely as a longer or shorter trace.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (sim::FormatAccess(a[i]) != sim::FormatAccess(b[i]) || a[i].event != b[i].event)
      return "traces differ at line " + std::to_string(i + 1) + ": " + sim::FormatAccess(a[i]) +
             " on the host, " + sim::FormatAccess(b[i]) + " on the firmware";
  }
  if (a.size() != b.size() || host->board.trace.events != firmware->board.trace.events)
    return "traces differ in length or events";
  const sim::BootRecords &r = host->records, &f = firmware->records;
  if (!SameBytes(r.params, f.params) || !SameBytes(r.result, f.result) ||
      !SameBytes(r.spdBlock, f.spdBlock) || !SameBytes(r.config, f.config))
    return "records differ";
  if (host->board.SaveKept().cmos != firmware->board.SaveKept().cmos) return "CMOS differs";
  // Two boots that agree can still end in a way CheckOutcome rejects.
  return CheckOutcome(host->board, host->run);
}

std::string Inspect(const uint8_t* data, size_t size) {
  // One default boot's registers, the base every input changes.
  static const tools::RegisterImage booted = [] {
    sim::Board board;
    const sim::BoardSetup setup = sim::DefaultBoardSetup();
    sim::InstallDevices(board, setup);
    board.SetRecordTrace(false);
    sim::BootRecords records;
    sim::RunBoot(board, records);
    return tools::RegisterImageOf(board);
  }();
  // A fresh copy for each input: the static base is built once per process and must stay
  // unchanged, or a finding would depend on the inputs run before it.
  tools::RegisterImage regs = booted;
  Input in(data, size);
  const uint8_t given = in.Byte();
  if (given & 1) regs.hbBytes = 0;
  // Tested after bit 0, so when both are set the header size wins over 0.
  if (given & 2) regs.hbBytes = tools::kConfigHeaderSize;
  if (given & 4) regs.hasMc = false;
  if (given & 8) regs.d31f0Bytes = 0;
  if (given & 16) regs.hasCmos = false;
  // Each pass takes exactly three bytes, and a remainder of one or two is ignored instead of being
  // padded with zeros.
  while (in.Left() >= 3) {
    const uint8_t where = in.Byte();
    // The low four bits of the first byte are offset bits 8 to 11, and its bits 4 and 5 pick the
    // space. 0x2A, 0x08, 0x7F writes 0x7F to d31f0 at 0xA08. A space marked absent above is still
    // written.
    const uint32_t offset = (static_cast<uint32_t>(where & 0x0F) << 8) | in.Byte();
    const uint8_t value = in.Byte();
    switch (where >> 4 & 3) {
      case 0:
        regs.mc[offset] = value;
        break;
      case 1:
        regs.hb[offset] = value;
        break;
      case 2:
        regs.d31f0[offset] = value;
        break;
      default:
        regs.cmos[offset & 0xFF] = value;
        break;
    }
  }
  // Unlike SpdFile, no refusal is acceptable here: odd register values must still render, so an
  // exception is itself the finding.
  try {
    const tools::InspectView view = tools::BuildInspectView(regs, {"hb", "mc", "d31f0", "cmos"});
    const nlohmann::ordered_json j = tools::InspectJson(view);
    if (j.dump().empty() || tools::InspectSummary(view).empty()) return "empty output";
    const std::string page = tools::InspectHtmlReport(view, {}, std::nullopt);
    if (page.find("</html>") == std::string::npos) return "a page without its end";
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  }
  return {};
}

}  // namespace fuzz
