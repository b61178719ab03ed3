// The saved configuration image: four little-endian words in upper CMOS that let a resume boot
// program the controller exactly as the cold boot that wrote them, and the result record.
#include "boot/config_image.h"

#include <stddef.h>

#include "core/platform_routines.h"
#include "core/progress_codes.h"
#include "core/table_guards.h"
#include "platform/platform.h"
#include "spd/spd.h"

namespace {

constexpr uint8_t kGeometryCodeMask = 0x7F;  // rank-attribute bits 6:0

// Where each DramConfig field lives in the first two image words: word 0 holds the
// configuration, word 1 the timings (with the biases DramConfig holds them in). Words 2 and 3
// are the two rank-attribute words as they are. The bits are the catalogue's fields of the
// image words.
struct ImageField {
  uint8_t field;  // byte offset of the field in DramConfig
  uint8_t word;   // image word 0 or 1
  uint8_t hi;     // bit range in the word
  uint8_t lo;
};
consteval ImageField Image(size_t field, uint8_t word, const char* name) {
  const BitField bits = (word == 0 ? reg::kImageConfiguration : reg::kImageTimings).Field(name);
  return ImageField{static_cast<uint8_t>(field), word, bits.hi, bits.lo};
}
inline constexpr ImageField ConfigImageLayoutTable[19] = {
    Image(offsetof(DramConfig, memFreq), 0, "data rate"),
    Image(offsetof(DramConfig, slowClockOk), 0, "slow clock ok"),
    Image(offsetof(DramConfig, fsbFreq), 0, "bus rate"),
    Image(offsetof(DramConfig, eccMode), 0, "ECC"),
    Image(offsetof(DramConfig, noInterleave), 0, "no interleave"),
    Image(offsetof(DramConfig, fastRefresh), 0, "fast refresh"),
    Image(offsetof(DramConfig, casLatency), 0, "CAS latency"),
    Image(offsetof(DramConfig, rankMask[0]), 0, "channel 0 ranks"),
    Image(offsetof(DramConfig, rankMask[1]), 0, "channel 1 ranks"),
    Image(offsetof(DramConfig, population[0]), 0, "channel 0 population"),
    Image(offsetof(DramConfig, population[1]), 0, "channel 1 population"),
    Image(offsetof(DramConfig, trcd), 1, "tRCD"),
    Image(offsetof(DramConfig, trp), 1, "tRP"),
    Image(offsetof(DramConfig, tras), 1, "tRAS"),
    Image(offsetof(DramConfig, twr), 1, "tWR"),
    Image(offsetof(DramConfig, trfc), 1, "tRFC"),
    Image(offsetof(DramConfig, trrd), 1, "tRRD"),
    Image(offsetof(DramConfig, trtp), 1, "tRTP"),
    Image(offsetof(DramConfig, twtr), 1, "tWTR"),
};

// The mask of a field's width, at bit 0 (every field is narrower than the word).
uint32_t WidthMask(const ImageField& f) {
  return (2u << (f.hi - f.lo)) - 1u;
}

void StoreWord(uint8_t* bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Inlined at each of its four uses: in the firmware that is smaller than the calls.
[[gnu::always_inline]] inline uint32_t LoadWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

void SaveConfigImage(const DramConfig* config, MemoryInitResult* result) {
  uint8_t* image = result->savedImage;
  const uint8_t* fields = reinterpret_cast<const uint8_t*>(config);
  uint32_t words[2] = {0, 0};
  for (const ImageField& f : ConfigImageLayoutTable) {
    words[f.word] |= (fields[f.field] & WidthMask(f)) << f.lo;
  }
  StoreWord(image + 0, words[0]);
  StoreWord(image + 4, words[1]);
  StoreWord(image + 8, config->rankAttr[0]);
  StoreWord(image + 12, config->rankAttr[1]);

  for (int i = 0; i < kSavedImageBytes; ++i) {
    PortOut8(kPortCmosIndex, CmosImageIndexTable[i]);
    PortOut8(kPortCmosData, image[i]);
  }

  result->noInterleave = config->noInterleave;
  result->memFreq = config->memFreq;
  for (int d = 0; d < kSlots; ++d) result->dimmMb[d] = config->dimmMb[d];
  result->zero = 0;
}

void RestoreConfigImage(DramConfig* config, MemoryInitParams* params) {
  uint8_t* image = params->savedImage;
  for (int i = 0; i < kSavedImageBytes; ++i) {
    PortOut8(kPortCmosIndex, CmosImageIndexTable[i]);
    image[i] = PortIn8(kPortCmosData);
  }

  uint8_t* fields = reinterpret_cast<uint8_t*>(config);
  const uint32_t words[2] = {LoadWord(image + 0), LoadWord(image + 4)};
  for (const ImageField& f : ConfigImageLayoutTable) {
    fields[f.field] = static_cast<uint8_t>((words[f.word] >> f.lo) & WidthMask(f));
  }

  config->rankAttr[0] = LoadWord(image + 8);
  config->rankAttr[1] = LoadWord(image + 12);

  for (int r = 0; r < kRanks; ++r) {
    const int channel = r / 4;
    const int q = r % 4;
    if ((config->rankMask[channel] & (1u << q)) == 0) {
      config->rankPresent[r] = 0;
      config->rankRows[r] = 0;
      config->rankCols[r] = 0;
      continue;
    }
    const uint8_t code =
        static_cast<uint8_t>((config->rankAttr[channel] >> (8 * q)) & kGeometryCodeMask);
    // No cold boot saves a code beyond the table, so such an image is not this board's. It
    // stops the boot: a guessed geometry would program ranks that may not be there.
    RequireRow(code, RankGeometryTable, kFatalImageGeometry);
    config->rankPresent[r] = 1;
    config->rankCols[r] = static_cast<uint8_t>(RankGeometryTable[code].colsMinus9 + 9);
    config->rankRows[r] = static_cast<uint8_t>(RankGeometryTable[code].rowsMinus12 + 12);
    // The timing registers take the eight-bank setting (the precharge-all period among them)
    // from dimm8Bank, which the image does not carry; the first rank's geometry code names the
    // DIMM's bank count, so a resume programs the same period as the cold boot did.
    if (q % 2 == 0) config->dimm8Bank[r / 2] = RankGeometryTable[code].eightBank;
  }
}
