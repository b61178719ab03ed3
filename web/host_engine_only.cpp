// The page's board boots the host build of the module only: the firmware engine's emulated i386
// processor (sim/firmware_engine.cpp) is not part of the WebAssembly build. The command's code
// that names the engine links against this instead, and asking for the firmware engine is
// refused with the error a missing image gives.
#include <stdexcept>

#include "sim/firmware_engine.h"

namespace sim {

const char* EngineName(Engine engine) {
  return engine == Engine::kFirmware ? "firmware" : "host";
}

const FirmwareImage& BuiltFirmwareImage() {
  throw std::runtime_error("this build has no firmware engine");
}

RunResult RunBoot(Board& board, BootRecords& records, Engine engine) {
  if (engine != Engine::kHost) BuiltFirmwareImage();
  return RunBoot(board, records);
}

}  // namespace sim
