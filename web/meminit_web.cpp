// The page's way into meminit: the same SPD loader, `spd decode`, `spd check`, `run` and boot
// report as the command, behind a C interface that takes each slot's dump as bytes and answers
// with one JSON document.
//
//   meminit_web_clear()                          empties the four slots
//   meminit_web_set_slot(slot, bytes, size, name) gives slot 0..3 a dump: a file `name` (its
//                                                base name) of those bytes, read as the command
//                                                reads a file of that name in its folder
//   meminit_web_answer()                         what the commands say of the slots given:
//     {
//       "slots": [null | {"name", "decode": ANSWER, "decode_text": ANSWER}] (four entries),
//       "check": ANSWER, "check_text": ANSWER    (null when every slot is empty),
//       "run": null | {"status", "summary", "json", "report", "trace"}
//     }
//   where ANSWER is {"status", "out", "err"}: the exit status, standard output and standard error
//   of `meminit spd decode [--json] FILE`, `meminit spd check [--json] SLOT0 ... SLOT3`
//   (`empty` for an empty slot up to the last one given). "run" is `meminit run --slot N=FILE
//   ...` with its summary, --json, --report and --trace outputs, for a set that `spd check`
//   accepts.
//
// The returned text stays valid until the next call.
#include <emscripten/emscripten.h>
#include <stdint.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/setup.h"
#include "sim/trace.h"
#include "tools/base/cli_common.h"
#include "tools/decode/boot_report.h"
#include "tools/formats/spd_file.h"
#include "tools/report/boot_html_report.h"
#include "tools/spd/cmd_spd.h"

namespace {

using Json = nlohmann::ordered_json;

// Each slot's dump is a file in a folder of its own in the in-memory file system, so that two
// slots may hold files of the same name; it is read from that folder by its name, through the
// command's own file loader (size bound, messages).
struct SlotInput {
  std::filesystem::path folder;
  std::string name;
};

// The page's state: what it put into the slots and the last answer it was handed. The page has
// one thread, and the C interface cannot hand over ownership, so both live here.
std::array<std::optional<SlotInput>, kSlots>& Slots() {
  static std::array<std::optional<SlotInput>, kSlots> slots;
  return slots;
}

// Runs `load` on the slot's file from its folder, and goes back to the root (a folder cannot be
// removed while it is the current one).
template <typename Load>
auto InFolder(const SlotInput& input, Load load) {
  struct BackToRoot {
    ~BackToRoot() { std::filesystem::current_path("/"); }
  } back;
  std::filesystem::current_path(input.folder);
  return load(input.name);
}

std::string& LastAnswer() {
  static std::string answer;
  return answer;
}

Json AnswerJson(const tools::SpdAnswer& answer) {
  return {{"status", answer.status}, {"out", answer.out}, {"err", answer.err}};
}

// A ToolError as the command's main reports it.
tools::SpdAnswer Failure(const tools::ToolError& e) {
  tools::SpdAnswer answer;
  answer.err = std::string("meminit: ") + e.what() + "\n";
  answer.status = e.exitCode;
  return answer;
}

Json Decode(const SlotInput& input, bool json) {
  return AnswerJson(tools::DecodeDumps(
      {input.name}, [&](size_t) { return InFolder(input, tools::LoadSpdDump); }, json));
}

// `spd check` loads the slots in order and stops at the first that is no SPD dump.
struct Loaded {
  tools::SlotSpd spd;
  std::vector<std::string> files;
};

Loaded LoadSlots() {
  Loaded loaded;
  for (int d = 0; d < kSlots; ++d) {
    const std::optional<SlotInput>& input = Slots()[d];
    if (!input) continue;
    loaded.files.resize(d + 1, "-");
    loaded.files[d] = input->name;
    loaded.spd[d] = InFolder(*input, tools::LoadSpdFile);
  }
  return loaded;
}

// One cold boot of the modules, as `meminit run --slot N=FILE ...` makes it, with its outputs.
Json Run(const Loaded& loaded) {
  sim::BoardSetup setup;
  setup.spd = loaded.spd;
  std::array<std::string, kSlots> files;
  for (size_t d = 0; d < loaded.files.size(); ++d) {
    if (loaded.spd[d]) files[d] = loaded.files[d];
  }
  sim::BootRecords records;
  auto board = std::make_unique<sim::Board>();
  sim::InstallDevices(*board, setup);
  board->ApplyPresets(setup.presets);
  const sim::RunResult run = sim::RunBoot(*board, records);
  std::ostringstream trace;
  sim::WriteTrace(trace, board->trace);
  return {{"status", tools::ExitCodeFor(run.outcome)},
          {"summary", tools::BootSummary(*board, records, run, files)},
          {"json", tools::BootJson(*board, records, run, files).dump(2) + "\n"},
          {"report", tools::BootHtmlReport(*board, records, run, files)},
          {"trace", trace.str()}};
}

std::string Answer() {
  Json answer;
  Json slots = Json::array();
  bool any = false;
  for (const std::optional<SlotInput>& input : Slots()) {
    if (!input) {
      slots.push_back(nullptr);
      continue;
    }
    any = true;
    slots.push_back({{"name", input->name},
                     {"decode", Decode(*input, true)},
                     {"decode_text", Decode(*input, false)}});
  }
  answer["slots"] = slots;
  answer["check"] = nullptr;
  answer["check_text"] = nullptr;
  answer["run"] = nullptr;
  if (!any) return answer.dump();
  try {
    const Loaded loaded = LoadSlots();
    const tools::SpdAnswer check = tools::CheckModules(loaded.files, loaded.spd, {}, true);
    answer["check"] = AnswerJson(check);
    answer["check_text"] = AnswerJson(tools::CheckModules(loaded.files, loaded.spd, {}, false));
    if (check.status == tools::kExitReturned) answer["run"] = Run(loaded);
  } catch (const tools::ToolError& e) {
    answer["check"] = AnswerJson(Failure(e));
    answer["check_text"] = answer["check"];
  }
  return answer.dump();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void meminit_web_clear() {
  for (std::optional<SlotInput>& slot : Slots()) {
    std::error_code ignored;  // a folder left behind is replaced by the next dump of the slot
    if (slot) std::filesystem::remove_all(slot->folder, ignored);
    slot.reset();
  }
}

// 0 when the slot holds the dump, -1 for a bad slot number or name (none, or one with a folder
// part), -2 when the file could not be written.
EMSCRIPTEN_KEEPALIVE int meminit_web_set_slot(int slot, const uint8_t* bytes, int size,
                                              const char* name) {
  if (slot < 0 || slot >= kSlots || size < 0 || (size > 0 && !bytes) || !name) return -1;
  const std::string base = name;
  if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos) {
    return -1;
  }
  std::optional<SlotInput>& input = Slots()[slot];
  try {
    if (input) std::filesystem::remove_all(input->folder);
    input.reset();
    const std::filesystem::path folder = "/slots/" + std::to_string(slot);
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / base, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), size);
    out.close();
    if (!out) return -2;
    input = SlotInput{folder, base};
    return 0;
  } catch (const std::exception&) {
    return -2;
  }
}

EMSCRIPTEN_KEEPALIVE const char* meminit_web_answer() {
  try {
    LastAnswer() = Answer();
  } catch (const std::exception& e) {
    // What the command's main says of an error no command turned into its own message.
    LastAnswer() = Json{{"error", std::string("meminit: ") + e.what()}}.dump();
  }
  return LastAnswer().c_str();
}

}  // extern "C"
