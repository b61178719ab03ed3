// A device model's default behaviour: the board's storage. Kept out of board.cpp, the access
// path: seeing these bodies there, the compiler guesses that a model call lands on them and
// checks for that (and inlines them) at every call, which no installed model takes.
#include "sim/board.h"

namespace sim {

uint32_t Model::Read(Board& board, Space space, uint32_t address, int width) {
  return board.Peek(space, address, width);
}

void Model::Write(Board& board, Space space, uint32_t address, int width, uint32_t value) {
  board.Poke(space, address, width, value);
}

uint32_t Model::ReadAccess(Board& board, AccessOp op, uint32_t address) {
  return board.ClaimedAccess(*this, op, address, 0);
}

void Model::WriteAccess(Board& board, AccessOp op, uint32_t address, uint32_t value) {
  board.ClaimedAccess(*this, op, address, value);
}

}  // namespace sim
