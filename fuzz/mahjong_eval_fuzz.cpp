// Hand evaluation over whatever a script's variables may hold: any tile
// ids, meld flags, winds, flags and dora indicators. Input: 14 tiles as
// int16, 14 meld flags as int8, 8 situation bytes, then dora indicators as
// int16 up to 24.
#include <cstddef>
#include <cstdint>

#include "mahjong/hand_eval.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  int16_t I16() {
    if (n < 2) return 0;
    int16_t v = int16_t(p[0] | (p[1] << 8));
    p += 2;
    n -= 2;
    return v;
  }
  int8_t I8() {
    if (n < 1) return 0;
    int8_t v = int8_t(*p);
    ++p;
    --n;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  int32_t tiles[14], melds[14], claimed[14] = {};
  for (int32_t& t : tiles) t = r.I16();
  for (int32_t& m : melds) m = r.I8();
  HandEvalContext ctx;
  SetEvalHand(ctx, tiles, melds, claimed);
  ctx.self_draw = r.I8();
  ctx.riichi = r.I8();
  ctx.seat_wind = r.I8();
  ctx.round_wind = r.I8();
  ctx.after_kan = r.I8();
  ctx.first_turn = r.I8();
  ctx.rules.players = r.I8();
  int8_t rules = r.I8();
  ctx.rules.rules_on = rules & 1;
  ctx.rules.kuitan = rules & 2;
  ctx.rules.tumopin = rules & 4;
  ctx.rules.akau = rules & 8;
  size_t k = 0;
  while (k + 1 < ctx.dora.size() && r.n >= 2) ctx.dora[k++] = r.I16();
  ctx.dora[k] = kEndOfList;
  ListWaits(ctx);
  EvaluateHand(ctx);
  return 0;
}
