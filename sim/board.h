// The simulated board: the address spaces the module reaches, per-register behaviour models, the
// ordered access trace, resets and the state that survives them.
//
// Registers are plain byte storage (little-endian, so unaligned and overlapping accesses land as
// on the hardware) unless a model claims them. A model sees the whole access and may compute the
// value read or react to a value written; most models are tables of registers
// (register_model.h). Where an address lands is decoded by the region table (regions.h).
//
// What survives which reset (the board's own choice):
//  - CMOS survives everything.
//  - The kept registers survive every reset and every new run: those the register catalogue
//    gives kept bits (kKeptRegisters): the controller's bring-up state, kept receive-enable
//    delays and warm-start reset request, and device 31 function 0's kept block (the
//    in-progress mark and the reset status among it).
//  - A warm reset (0x06 to port 0xCF9) keeps the whole controller window as it was and makes the
//    controller report a warm start (bit 8 of MC+0xF14).
//  - A full reset (0x0E to port 0xCF9) and a new run bring the rest of the controller, the host
//    bridge and the SMBus controller back to their reset values, with bit 8 of MC+0xF14 clear.
//
// The class is defined in three files by what its parts do: board.cpp the address spaces
// (storage, claims, power-on, kept state, the access path), run_monitor.cpp how a run ends
// (halt classification, resets, the poll watchdog, events and warnings), replay.cpp the replay of
// a recorded boot; fixed_devices.* the devices every board has.
#ifndef MEMINIT_SIM_BOARD_H_
#define MEMINIT_SIM_BOARD_H_

#include <stdint.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registers.h"
#include "sim/regions.h"
#include "sim/trace.h"

namespace sim {

class Board;

// An access's space, direction and width, as the board hands a claimed access on: packed in one
// word, which travels in a register (a struct of three bytes the compiler builds on the stack).
class AccessOp {
 public:
  constexpr AccessOp(Space space, bool write, int width)
      : bits_(static_cast<uint32_t>(space) | uint32_t{write} << 8 |
              static_cast<uint32_t>(width) << 16) {}
  constexpr Space space() const { return static_cast<Space>(bits_ & 0xFFu); }
  constexpr bool write() const { return (bits_ & 0x100u) != 0; }
  constexpr int width() const { return static_cast<int>(bits_ >> 16); }
  constexpr uint32_t bits() const { return bits_; }

 private:
  uint32_t bits_;
};

// A device model: claims addresses of the board and gives them behaviour.
class Model {
 public:
  virtual ~Model() = default;
  // A read or a write the module makes to an address the model claimed, without a trace (the
  // common case of a sweep's boots): the board's bookkeeping around the model's Read or Write, as
  // Board::ClaimedAccess. A model that overrides them does the same bookkeeping itself (the
  // register ports and DRAM do, saving a call per access); the traced path calls Read and Write.
  // Reads and writes come in apart, so that neither carries the other's state across the
  // model's hooks.
  virtual uint32_t ReadAccess(Board& board, AccessOp op, uint32_t address);
  virtual void WriteAccess(Board& board, AccessOp op, uint32_t address, uint32_t value);
  // The value a read of `width` bytes at `address` returns. The default is the board's storage.
  virtual uint32_t Read(Board& board, Space space, uint32_t address, int width);
  // A write; the default stores the value.
  virtual void Write(Board& board, Space space, uint32_t address, int width, uint32_t value);
  // Called when the board resets (warm = a warm reset) and at the start of every run.
  virtual void OnReset(Board& board, bool warm) {
    (void)board;
    (void)warm;
  }
};

// How a run ended. kFault: the firmware engine's processor stopped on something the module must
// never do (see sim/firmware_engine.h).
enum class Outcome { kReturned, kFatal, kNoMemory, kStopped, kReset, kHang, kFault };
const char* OutcomeName(Outcome outcome);

// How the board ends a run: thrown, and caught by the harness (or kept for a run exit, see
// Board::SetRunExit).
struct RunEnd {
  Outcome outcome;
  std::string detail;
};

struct PresetRegister {
  Space space;
  uint32_t address;
  int width;
  uint32_t value;
};

// A register the board keeps across every reset and every new run: one copy of a register the
// catalogue gives kept bits (the board keeps such a register whole).
struct KeptRegister {
  const CatalogueRegister* reg;
  uint32_t offset;  // the copy's, in the register's space
  constexpr uint32_t address() const { return AddressOf(reg->space, offset); }
};
namespace kept_detail {
constexpr size_t Count() {
  size_t n = 0;
  for (const CatalogueRegister& r : kRegisterCatalogue)
    n += r.kept == 0 ? 0 : (r.perChannel ? 2 : 1);
  return n;
}
}  // namespace kept_detail
inline constexpr size_t kKeptRegisterCount = kept_detail::Count();
// In catalogue order, channel 0's copy before channel 1's.
inline constexpr std::array<KeptRegister, kKeptRegisterCount> kKeptRegisters = [] {
  std::array<KeptRegister, kKeptRegisterCount> kept{};
  size_t n = 0;
  for (const CatalogueRegister& r : kRegisterCatalogue) {
    if (r.kept == 0) continue;
    kept[n++] = KeptRegister{&r, r.offset};
    if (r.perChannel) kept[n++] = KeptRegister{&r, r.offset + kChannelStride};
  }
  return kept;
}();
// The place of the copy at `offset` of `space` in kKeptRegisters; kKeptRegisterCount if the
// board does not keep it.
constexpr size_t KeptIndexOf(RegSpace space, uint32_t offset) {
  for (size_t i = 0; i < kKeptRegisterCount; ++i) {
    if (kKeptRegisters[i].reg->space == space && kKeptRegisters[i].offset == offset) return i;
  }
  return kKeptRegisterCount;
}

// The state that survives resets and runs: what a --state file holds.
struct KeptState {
  std::array<uint8_t, 256> cmos{};
  // What each kept register holds, in the order of kKeptRegisters.
  std::array<uint32_t, kKeptRegisterCount> registers{};
  // After a warm reset the whole controller window survives too.
  bool warm = false;
  std::array<uint8_t, ::kMcSize> mcWindow{};

  // The value of the kept register at `offset` of `space` (one the board does not keep is a
  // programming error: it aborts).
  uint32_t& Value(RegSpace space, uint32_t offset) { return registers[Index(space, offset)]; }
  uint32_t Value(RegSpace space, uint32_t offset) const { return registers[Index(space, offset)]; }

 private:
  static size_t Index(RegSpace space, uint32_t offset) {
    const size_t i = KeptIndexOf(space, offset);
    if (i == kKeptRegisterCount) std::abort();
    return i;
  }
};

// HB+0x48 as the module leaves it: the controller window at kMcBase, enabled.
inline constexpr const CatalogueRegister& kMcWindowRegister = RegisterOf(RegSpace::kHb, 0x48);
inline constexpr uint32_t kMcWindowEnabled =
    FieldOf(RegSpace::kHb, 0x48, "window base").Put(kMcBase >> 12) |
    FieldOf(RegSpace::kHb, 0x48, "window enable").Put(1);
static_assert(kMcWindowRegister.width == sizeof(uint32_t));

class Board {
 public:
  static constexpr uint32_t kMcSize = ::kMcSize;
  static constexpr uint32_t kPciFunctionSize = ::kPciFunctionSize;
  // Consecutive reads of one register returning one value, with nothing else in between, after
  // which a poll is taken to never end.
  static constexpr uint32_t kPollLimit = 4096;

  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- Access from the module (through the platform backend) ----
  // Inline for the most common case (a low port or a register of the enabled controller window,
  // outside a replay, without a trace and not where a reset is injected; a model's register is
  // handed on out of line); everything else goes through AccessInFull, which decodes the address
  // by the region table.
  uint32_t Access(Space space, bool write, uint32_t address, int width, uint32_t value);
  uint32_t AccessInFull(Space space, bool write, uint32_t address, int width, uint32_t value);

  // ---- Storage, for models and tests (no trace, no model) ----
  // Inline for ports and the controller window, where models keep most of their registers;
  // PeekAny and PokeAny take every other address.
  uint32_t Peek(Space space, uint32_t address, int width) const;
  void Poke(Space space, uint32_t address, int width, uint32_t value);
  uint32_t PeekAny(Space space, uint32_t address, int width) const;
  void PokeAny(Space space, uint32_t address, int width, uint32_t value);
  // The bytes that hold [address, address + width) of a space, when they lie in one region the
  // board keeps (null otherwise). They stay where they are for the board's life, so a device may
  // look them up once when it is installed.
  uint8_t* Storage(Space space, uint32_t address, int width);
  uint32_t PeekMc(uint32_t offset, int width) const {
    return Peek(Space::kMem, kMcBase + offset, width);
  }
  void PokeMc(uint32_t offset, int width, uint32_t value) {
    Poke(Space::kMem, kMcBase + offset, width, value);
  }

  // Claims [address, address + length) of a space for a model the board owns.
  void Claim(Space space, uint32_t address, uint32_t length, Model* model);
  // Adds a model; the board owns it. Returns it for claiming and configuration.
  template <typename T, typename... Args>
  T* AddModel(Args&&... args) {
    auto model = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = model.get();
    models_.push_back(std::move(model));
    return raw;
  }
  // The DRAM behind physical addresses below the PCI configuration window.
  void SetDramModel(Model* model) { dram_ = model; }
  Model* DramModel() const { return dram_; }

  // ---- Run control ----
  bool ignoreResets = false;
  // Whether the board records the trace (it does on a new board).
  void SetRecordTrace(bool on) {
    recordTrace_ = on;
    UpdateQuickPath();
  }
  // Access number (0-based) before which the board resets, as a full reset; -1 for none.
  void SetResetAt(int64_t at) {
    resetAt_ = at;
    UpdateQuickPath();
  }

  // Brings the board to the state of a new boot: everything not kept returns to reset values.
  void PowerOn();
  // Brings the board, in place, to the state of a new board with the same models installed:
  // nothing kept from earlier boots (CMOS, the kept registers, a warm start), the run controls
  // as a new board has them, every model reset. A sweep boots set after set on one board so,
  // without building and installing it anew each time.
  void Renew();
  void ApplyPresets(const std::vector<PresetRegister>& presets);
  // What survives into the next boot after the way this run ended (a warm reset keeps more).
  KeptState SaveKept() const;
  // What survives a reset of the given kind (0x06 warm, anything else full) from the present state.
  KeptState SaveKeptAfter(uint8_t reset) const;
  void LoadKept(const KeptState& kept);

  // ---- Replay: the lightest board that still finishes the boot ----
  // From now on every read returns the next value of `reads` (what the reads of a boot on the
  // full board returned, in order: ReadValues of its trace) and every write is plain storage; no
  // model, trace, poll check or warning runs, and a halt ends the run as `outcome`. The module
  // then takes the path it took on the full board, so a replayed boot costs the module's own
  // work plus the least a board can cost. A read past the end ends the run as stopped.
  // A recorded run that ended in a reset or a hang ends at its last access (`accesses`, the
  // full board's accessCount), as on the full board.
  void StartReplay(const std::vector<uint32_t>* reads, Outcome outcome, uint64_t accesses);
  size_t ReplayPosition() const { return replayPos_; }

  // Where a run the board ends goes. Without an exit (the default) the board throws a RunEnd.
  // With one, it keeps the RunEnd for TakeRunEnd and jumps straight back to `exit` (set by
  // setjmp), passing over every frame between: a boot of the host build ends this way, as
  // unwinding the module's frames costs more than a sweep's short boots. The frames passed
  // over must hold nothing that needs destroying: the module's code (freestanding, without
  // destructors), the platform backend, the access path and the models' hooks, whose
  // strings are gone before the board ends the run. Null: throw again.
  void SetRunExit(std::jmp_buf* exit) { runExit_ = exit; }
  std::jmp_buf* RunExit() const { return runExit_; }
  // The end of the run that jumped to the exit.
  RunEnd TakeRunEnd() { return std::move(runEnd_); }

  // Ends the run with the outcome that the module's last writes show (fatal, no memory or a
  // plain stop). Called by the platform backend's halt.
  [[noreturn]] void Halt();
  // Ends the run: the module returned.
  void Returned();

  // ---- What the run left ----
  Trace trace;
  uint64_t accessCount = 0;
  std::vector<uint8_t> postCodes;  // every 8-bit write to port 0x80
  std::vector<std::string> warnings;
  uint8_t fatalCode = 0;
  uint8_t resetValue = 0;
  // The run's reset was injected (SetResetAt) before access number accessCount, not written by the
  // module; resetValue then holds the kind of reset the board made (a full one).
  bool resetInjected = false;
  std::string hangAt;

  // Notes an event in the trace (a line starting with '#').
  void Event(const std::string& text);
  void Warn(const std::string& text);

  // ---- A claimed access without a trace (Model::ReadAccess, Model::WriteAccess) ----
  // What the board makes of every access around a model's work: counted before it, the model
  // called, the result watched after it (a poll that can never end stops the run there).
  uint32_t ClaimedAccess(Model& model, AccessOp op, uint32_t address, uint32_t value);
  [[gnu::always_inline]] void CountAccess() { ++accessCount; }
  [[gnu::always_inline]] void WatchAccess(AccessOp op, uint32_t address, uint32_t result) {
    Watch(op, address, result);
  }

 private:
  friend class Model;
  friend struct FixedDevices;
  // A region's storage and, where models may claim it, its table of model slots.
  uint8_t* Bytes(const Location& at) const {
    uint8_t* bytes = bytes_[static_cast<int>(at.region->id)];
    return bytes == nullptr ? nullptr : bytes + at.offset;
  }
  Model* ModelAt(const Location& at, int width) const;
  bool McEnabled() const;
  void ResetHappened(uint8_t value);
  // Ends the run: throws, or jumps to the run exit (SetRunExit). Nothing in its callers' frames
  // may need destroying.
  [[noreturn]] void EndRun(Outcome outcome, std::string_view detail);
  // A poll re-read kPollLimit times without change: ends the run as a hang.
  [[noreturn]] void PollNeverEnds(Space space, uint32_t address);
  // What every access does after it: the trace, then Watch.
  void AfterAccess(Space space, bool write, uint32_t address, int width, uint32_t result);
  // The fatal-stop port's width and the watch for a poll that can never end.
  void Watch(AccessOp op, uint32_t address, uint32_t result);
  // A read's address with its space and width (as a read's AccessOp holds them).
  static constexpr uint64_t PollKey(AccessOp read, uint32_t address) {
    return address | uint64_t{read.bits()} << 32;
  }
  static constexpr uint64_t kNoPoll = ~uint64_t{0};  // no read to repeat (after a write)
  [[noreturn]] void InjectReset();
  uint32_t GeneralAccess(Space space, bool write, uint32_t address, int width, uint32_t value);
  // Appends an access to the trace.
  void Record(Space space, bool write, uint32_t address, int width, uint32_t value) {
    // A boot makes thousands of accesses: start big rather than regrow from one entry.
    if (trace.entries.size() == trace.entries.capacity()) [[unlikely]]
      trace.entries.reserve(std::max<size_t>(size_t{1} << 15, 2 * trace.entries.capacity()));
    trace.entries.push_back(
        TraceEntry{space, write, static_cast<uint8_t>(width), address, value, 0});
  }
  uint32_t ModelAccess(Model* model, Space space, bool write, uint32_t address, int width,
                       uint32_t value);
  void InstallFixedModels();
  // Storage to its reset values, then `kept` (null: nothing, CMOS left as it is), the run's
  // records cleared and every model reset.
  void PowerOnKeeping(const KeptState* kept);
  uint32_t ReplayAccess(Space space, bool write, uint32_t address, int width, uint32_t value);
  // An access Access hands on to the model that takes it. The platform's writes drop the value
  // returned: for them, as for reads, this is a tail call.
  uint32_t HandOn(Model& model, AccessOp op, uint32_t address, uint32_t value);
  // The run controls in one number for Access: the accesses before which it may take its inline
  // path (none with a trace or a replay; those before an injected reset).
  void UpdateQuickPath() {
    quickUntil_ = replay_ != nullptr || recordTrace_ ? 0
                  : resetAt_ >= 0                    ? static_cast<uint64_t>(resetAt_)
                                                     : ~uint64_t{0};
  }
  bool recordTrace_ = true;
  int64_t resetAt_ = -1;
  uint64_t quickUntil_ = 0;

  // io_ is filled by PowerOn, which every constructor runs. The ports from kLowPorts up, which a
  // boot hardly ever writes, are cleared only when one was (highPortsWritten_) or a model holds
  // one, rather than 60 KiB at every power-on.
  std::array<uint8_t, 0x10000> io_;
  bool highPortsWritten_ = true;
  bool highPortsHandedOut_ = false;  // a model holds a high port's bytes (Storage)
  std::array<uint8_t, ::kMcSize> mc_{};
  std::array<uint8_t, ::kPciFunctionSize> hb_{}, d31f0_{}, d31f3_{};
  // Power-on clears the low ports and the three PCI functions by the 64-byte line, only the
  // lines that may hold something other than zero: a boot writes a few of their 256 lines, and
  // zeroing the 16 KiB whole at every boot of a sweep cost more than the boot's own use of them
  // and pushed its data out of the cache. A line is cleared when it was stored to since the last
  // power-on (`written`: every line at first, as io_ starts unfilled) or its bytes were handed
  // out (Storage: `handedOut`, for the board's life). The controller window, whose lines a boot
  // mostly writes, is cleared whole, and its stores are not noted.
  struct PageLines {
    uint64_t written = ~uint64_t{0};
    uint64_t handedOut = 0;
  };
  static constexpr uint32_t kLine = 64;
  enum LinePage { kLowPortsLines, kHbLines, kD31F0Lines, kD31F3Lines, kLinePages };
  std::array<PageLines, kLinePages> lines_{};
  // Marks the lines of [offset, offset + width) of a page, which holds them all: an access of
  // at most four bytes, so two lines at most (NoteStored takes any width).
  [[gnu::always_inline]] static void MarkLines(uint64_t& lines, uint32_t offset, int width) {
    lines |= uint64_t{1} << (offset / kLine) |
             uint64_t{1} << ((offset + static_cast<uint32_t>(width) - 1) / kLine);
  }
  // Notes bytes of a region stored to (or handed out, for Storage) for power-on to clear.
  void NoteStored(const Location& at, int width, bool handedOut);
  // Zeroes a page's noted lines and forgets those stored to.
  void ClearLines(uint8_t* page, PageLines& lines);
  uint8_t statusByte_ = 0;
  std::array<uint8_t, 256> cmos_{};
  // Per byte, 0 or 1 + the index in claimed_ of the model that claimed it. Byte indexes keep
  // the tables small, so a new board (one per boot in a sweep) is cheap to build.
  // Ports 0x1000 and up, which hardly any model claims, are kept apart from the low ports'
  // table.
  std::array<Model*, 256> claimed_{};  // claimed_[0] stays null: "no model"
  size_t claimedCount_ = 0;
  static constexpr uint32_t kLowPorts = 0x1000;
  std::array<uint8_t, kLowPorts> ioModels_{};
  std::map<uint32_t, uint8_t> highIoModels_;
  std::array<uint8_t, ::kMcSize> mcModels_{};
  std::array<uint8_t, ::kPciFunctionSize> hbModels_{}, d31f0Models_{}, d31f3Models_{};
  // The PCI functions the board holds, a page each, where Access finds them without the region
  // table (a boot reads device 31's revision with every SPD byte).
  struct FunctionPage {
    uint32_t page;
    uint8_t* bytes;
    uint8_t* slots;
    uint64_t* written;
  };
  static constexpr RegionId kFunctionRegions[] = {RegionId::kHb, RegionId::kD31F0,
                                                  RegionId::kD31F3};
  std::array<FunctionPage, std::size(kFunctionRegions)> functionPages_{};
  const FunctionPage* FunctionAt(uint32_t page) const {
    for (const FunctionPage& function : functionPages_) {
      if (function.page == page) return &function;
    }
    return nullptr;
  }
  // Per region (RegionId): its storage and its model slots (null: none; for the ports, the low
  // ports' table).
  std::array<uint8_t*, kRegionCount> bytes_{};
  std::array<uint8_t*, kRegionCount> slots_{};
  Model* dram_ = nullptr;
  // The bytes of each register of kKeptRegisters, found once.
  std::array<uint8_t*, kKeptRegisterCount> keptBytes_{};
  std::vector<std::unique_ptr<Model>> models_;
  bool lastPort80Was16_ = false;
  // The reset write put its own trace line ahead of its event line; the access does not add it
  // again.
  bool recordedAhead_ = false;
  // Poll detection: the last read (PollKey) and its value, and how often it repeated unchanged.
  uint64_t pollKey_ = kNoPoll;
  uint32_t pollValue_ = 0;
  uint32_t pollCount_ = 0;
  const std::vector<uint32_t>* replay_ = nullptr;
  size_t replayPos_ = 0;
  Outcome replayOutcome_ = Outcome::kReturned;
  uint64_t replayEnd_ = 0;
  std::jmp_buf* runExit_ = nullptr;
  RunEnd runEnd_{};
};

// What the board holds (storage, no model) in channel `channel`'s copy of a catalogued register.
inline uint32_t PeekCatalogued(const Board& board, const CatalogueRegister& reg,
                               uint32_t channel = 0) {
  return board.Peek(Space::kMem, AddressOf(reg.space, reg.offset + channel * kChannelStride),
                    reg.width);
}

namespace detail {
// Little-endian loads and stores of an access's bytes: the board's storage holds registers as the
// hardware does, so unaligned and overlapping accesses land where they would there.
inline uint32_t LoadBytes(const uint8_t* bytes, int width) {
  if (width == 1) return bytes[0];
  if constexpr (std::endian::native == std::endian::little) {
    if (width == 4) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      return word;
    }
    if (width == 2) {
      uint16_t half;
      std::memcpy(&half, bytes, 2);
      return half;
    }
  }
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}
inline void StoreBytes(uint8_t* bytes, int width, uint32_t value) {
  if (width == 1) {
    bytes[0] = static_cast<uint8_t>(value);
    return;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (width == 4) {
      std::memcpy(bytes, &value, 4);
      return;
    }
    if (width == 2) {
      const uint16_t half = static_cast<uint16_t>(value);
      std::memcpy(bytes, &half, 2);
      return;
    }
  }
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}
constexpr uint32_t WidthMask(int width) {
  return width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
}
// Widths the inline paths take: 1, 2 and 4 on a little-endian host.
inline bool QuickWidth(int width) {
  return std::endian::native == std::endian::little && (width == 1 || width == 2 || width == 4);
}
}  // namespace detail

inline uint32_t Board::Peek(Space space, uint32_t address, int width) const {
  constexpr uint32_t kMcPage = kMcBase >> 12;
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  if (detail::QuickWidth(width)) {
    if (space == Space::kIo && last <= 0xFFFF) return detail::LoadBytes(&io_[address], width);
    if (space == Space::kMem && (address >> 12) == kMcPage && (last >> 12) == kMcPage)
      return detail::LoadBytes(&mc_[address - (kMcPage << 12)], width);
  }
  return PeekAny(space, address, width);
}

inline void Board::Poke(Space space, uint32_t address, int width, uint32_t value) {
  constexpr uint32_t kMcPage = kMcBase >> 12;
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  if (detail::QuickWidth(width)) {
    if (space == Space::kIo && last < kLowPorts) {
      MarkLines(lines_[kLowPortsLines].written, address, width);
      return detail::StoreBytes(&io_[address], width, value);
    }
    if (space == Space::kMem && (address >> 12) == kMcPage && (last >> 12) == kMcPage)
      return detail::StoreBytes(&mc_[address - (kMcPage << 12)], width, value);
  }
  PokeAny(space, address, width, value);
}

[[gnu::always_inline]] inline void Board::Watch(AccessOp op, uint32_t address, uint32_t result) {
  if (op.write()) {
    if (op.space() == Space::kIo && address == kPortPost) lastPort80Was16_ = op.width() == 2;
    pollKey_ = kNoPoll;
    return;
  }
  const uint64_t key = PollKey(op, address);
  if (key == pollKey_ && result == pollValue_) {
    if (++pollCount_ >= kPollLimit) [[unlikely]]
      PollNeverEnds(op.space(), address);
  } else {
    pollKey_ = key;
    pollValue_ = result;
    pollCount_ = 1;
  }
}

[[gnu::always_inline]] inline void Board::AfterAccess(Space space, bool write, uint32_t address,
                                                      int width, uint32_t result) {
  if (recordTrace_) {
    if (!recordedAhead_) [[likely]]
      Record(space, write, address, width, result);
    recordedAhead_ = false;
  }
  Watch(AccessOp{space, write, width}, address, result);
}

[[gnu::always_inline]] inline uint32_t Board::HandOn(Model& model, AccessOp op, uint32_t address,
                                                     uint32_t value) {
  if (!op.write()) return model.ReadAccess(*this, op, address);
  model.WriteAccess(*this, op, address, value);
  return value & detail::WidthMask(op.width());
}

[[gnu::always_inline]] inline uint32_t Board::Access(Space space, bool write, uint32_t address,
                                                     int width, uint32_t value) {
  constexpr uint32_t kMcPage = kMcBase >> 12;
  // A replay (straight to its own path, the lightest board's), a kept trace and the access where
  // a reset is injected take the full path.
  if (accessCount >= quickUntil_ || !detail::QuickWidth(width)) {
    if (replay_ != nullptr) return ReplayAccess(space, write, address, width, value);
    return AccessInFull(space, write, address, width, value);
  }
  const uint32_t last = address + static_cast<uint32_t>(width) - 1;
  const uint32_t page = address >> 12;
  uint8_t* bytes;
  const uint8_t* slots;
  if (space == Space::kIo && last < kLowPorts) {
    bytes = &io_[address];
    slots = &ioModels_[address];
    if (write) MarkLines(lines_[kLowPortsLines].written, address, width);
  } else if (space != Space::kMem || page != last >> 12) {
    return AccessInFull(space, write, address, width, value);
  } else if (page == kMcPage) {
    uint32_t window;
    std::memcpy(&window, &hb_[kMcWindowRegister.offset], sizeof window);
    if (window != kMcWindowEnabled) return AccessInFull(space, write, address, width, value);
    bytes = &mc_[address - (kMcPage << 12)];
    slots = &mcModels_[address - (kMcPage << 12)];
  } else if (address < kRegions[0].size && dram_ != nullptr) {
    // DRAM (the first region, see AccessInFull): its model takes the access whole.
    return HandOn(*dram_, AccessOp{space, write, width}, address, value);
  } else if (const FunctionPage* function = FunctionAt(page)) {
    bytes = function->bytes + (address & (kPciFunctionSize - 1));
    slots = function->slots + (address & (kPciFunctionSize - 1));
    if (write) MarkLines(*function->written, address & (kPciFunctionSize - 1), width);
  } else {
    return AccessInFull(space, write, address, width, value);
  }
  // The model that claimed a byte of the access, if any (claimed_[0] is null).
  uint8_t slot = slots[0];
  for (int i = 1; i < width && slot == 0; ++i) slot = slots[i];
  // A model's register: handed on as a tail call, so that plain storage needs no frame.
  if (slot != 0) return HandOn(*claimed_[slot], AccessOp{space, write, width}, address, value);
  ++accessCount;
  uint32_t result;
  if (write) {
    detail::StoreBytes(bytes, width, value);
    result = value & detail::WidthMask(width);
  } else {
    result = detail::LoadBytes(bytes, width);
  }
  Watch(AccessOp{space, write, width}, address, result);
  return result;
}

}  // namespace sim

#endif  // MEMINIT_SIM_BOARD_H_
