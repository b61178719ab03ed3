#include "sim/spd_builder.h"

namespace sim {

std::vector<uint8_t> BuildSpd(const SpdFields& f) {
  std::vector<uint8_t> spd(128, 0);
  spd[0] = 0x80;  // bytes written by the module maker
  spd[1] = 0x08;  // 256-byte EEPROM
  spd[2] = f.memoryType;
  spd[3] = f.rows;
  spd[4] = f.cols;
  spd[5] = static_cast<uint8_t>(0x60 | ((f.ranks - 1) & 0x07));
  spd[6] = 64;    // module data width
  spd[8] = 0x05;  // SSTL 1.8 V
  spd[9] = f.tck[0];
  spd[10] = f.tac[0];
  spd[11] = f.configType;
  spd[12] = f.refresh;
  spd[13] = f.deviceWidth;
  spd[16] = f.burstLengths;
  spd[17] = f.banks;
  spd[18] = f.casLatencies;
  spd[20] = f.moduleType;
  spd[22] = f.attributes;
  spd[23] = f.tck[1];
  spd[24] = f.tac[1];
  spd[25] = f.tck[2];
  spd[26] = f.tac[2];
  spd[27] = f.trp;
  spd[28] = f.trrd;
  spd[29] = f.trcd;
  spd[30] = f.tras;
  spd[31] = 0x01;  // module rank density: 1 GiB
  spd[36] = f.twr;
  spd[37] = f.twtr;
  spd[38] = f.trtp;
  spd[40] = f.trfcExtension;
  spd[41] = 60;  // tRC, ns
  spd[42] = f.trfc;
  spd[43] = f.tckMax;
  spd[62] = 0x12;  // SPD revision 1.2
  unsigned sum = 0;
  for (int i = 0; i < 63; ++i) sum += spd[i];
  spd[63] = static_cast<uint8_t>(sum);
  return spd;
}

}  // namespace sim
