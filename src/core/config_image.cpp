// The saved configuration image: four little-endian words in upper CMOS that let a resume boot
// program the controller exactly as the cold boot that wrote them, and the result record.
#include "core/config_image.h"

#include "core/progress_codes.h"
#include "platform/platform.h"
#include "platform/platform_routines.h"
#include "spd/spd.h"

namespace {

constexpr uint16_t kPortCmosIndex = 0x72;  // upper bank
constexpr uint16_t kPortCmosData = 0x73;
constexpr uint8_t kGeometryCodeMask = 0x7F;  // rank-attribute bits 6:0

// Word 0: the configuration.
uint32_t PackConfigWord(const DramConfig* c) {
  return Place(c->memFreq, 2, 0) | Place(c->slowClockOk, 3, 3) | Place(c->fsbFreq, 6, 4) |
         Place(c->eccMode, 7, 7) | Place(c->noInterleave, 8, 8) | Place(c->fastRefresh, 9, 9) |
         Place(c->casLatency, 14, 12) | Place(c->rankMask[0], 19, 16) |
         Place(c->rankMask[1], 23, 20) | Place(c->population[0], 27, 24) |
         Place(c->population[1], 31, 28);
}

// Word 1: the timings, with the biases DramConfig holds them in.
uint32_t PackTimingWord(const DramConfig* c) {
  return Place(c->trcd, 2, 0) | Place(c->trp, 5, 3) | Place(c->tras, 9, 6) | Place(c->twr, 13, 10) |
         Place(c->trfc, 19, 14) | Place(c->trrd, 23, 20) | Place(c->trtp, 27, 24) |
         Place(c->twtr, 31, 28);
}

void StoreWord(uint8_t* bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t LoadWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint8_t FieldByte(uint32_t word, uint32_t hi, uint32_t lo) {
  return static_cast<uint8_t>(Field(word, hi, lo));
}

}  // namespace

void SaveConfigImage(const DramConfig* config, MemoryInitResult* result) {
  uint8_t* image = result->savedImage;
  StoreWord(image + 0, PackConfigWord(config));
  StoreWord(image + 4, PackTimingWord(config));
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

  const uint32_t word0 = LoadWord(image + 0);
  config->memFreq = FieldByte(word0, 2, 0);
  config->slowClockOk = FieldByte(word0, 3, 3);
  config->fsbFreq = FieldByte(word0, 6, 4);
  config->eccMode = FieldByte(word0, 7, 7);
  config->noInterleave = FieldByte(word0, 8, 8);
  config->fastRefresh = FieldByte(word0, 9, 9);
  config->casLatency = FieldByte(word0, 14, 12);
  config->rankMask[0] = FieldByte(word0, 19, 16);
  config->rankMask[1] = FieldByte(word0, 23, 20);
  config->population[0] = FieldByte(word0, 27, 24);
  config->population[1] = FieldByte(word0, 31, 28);

  const uint32_t word1 = LoadWord(image + 4);
  config->trcd = FieldByte(word1, 2, 0);
  config->trp = FieldByte(word1, 5, 3);
  config->tras = FieldByte(word1, 9, 6);
  config->twr = FieldByte(word1, 13, 10);
  config->trfc = FieldByte(word1, 19, 14);
  config->trrd = FieldByte(word1, 23, 20);
  config->trtp = FieldByte(word1, 27, 24);
  config->twtr = FieldByte(word1, 31, 28);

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
    // No cold boot saves a code beyond the table, so such an image is not this board's: it is
    // refused rather than trusted, since guessing a geometry would program ranks that may not
    // be there, and the table is never read past its last row.
    if (code >= kGeometryCodes) FatalStop(kFatalImageGeometry);
    config->rankPresent[r] = 1;
    config->rankCols[r] = static_cast<uint8_t>(RankGeometryTable[code].colsMinus9 + 9);
    config->rankRows[r] = static_cast<uint8_t>(RankGeometryTable[code].rowsMinus12 + 12);
    // The timing registers take the eight-bank setting (the precharge-all period among them)
    // from dimm8Bank, which the image does not carry; the first rank's geometry code names the
    // DIMM's bank count, so a resume programs the same period as the cold boot did.
    if (q % 2 == 0) config->dimm8Bank[r / 2] = RankGeometryTable[code].eightBank;
  }
}
