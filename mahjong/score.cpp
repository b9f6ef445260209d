// Points from fu and han, and the choice of the reading that scores best.
#include <algorithm>

#include "mahjong/hand_eval.h"

namespace {

// Basic points per fu for 0 to 5 han.
constexpr int kHanMultiplier[6] = {0, 8, 16, 32, 64, 128};

// Limit hands: the base that a non-dealer receives twice and a dealer three times.
int LimitBase(int han) {
  if (han <= 7) return 60;
  if (han <= 10) return 80;
  if (han <= 12) return 120;
  if (han <= 199) return 160;
  if (han <= 299) return 320;
  return 480;
}

constexpr int UpToHundred(int v) { return (v + 99) / 100; }

void ScoreReading(HandDecomposition& d, bool dealer) {
  int h = std::max(d.han, 0);
  if (h >= 6) {
    int base = LimitBase(h);
    d.total = dealer ? 3 * base : 2 * base;
    d.first_payment = base;
    d.second_payment = dealer ? base : base / 2;
    return;
  }
  int b = std::min(d.fu * kHanMultiplier[h], 2000);
  if (dealer) {
    d.total = UpToHundred(6 * b);
    d.first_payment = d.second_payment = UpToHundred(2 * b);
  } else {
    d.total = UpToHundred(4 * b);
    d.first_payment = UpToHundred(2 * b);
    d.second_payment = UpToHundred(b);
  }
}

}  // namespace

int ScoreHand(HandEvalContext& ctx) {
  ctx.fu = ctx.han = ctx.total = ctx.first_payment = ctx.second_payment = 0;
  ShapeWork& w = ctx.work;
  bool taken = false;
  for (int i = 0; i < w.decomp_count; ++i) {
    HandDecomposition& d = w.decomps[size_t(i)];
    d.total = 0;
    if (d.fu != 25) d.fu = (d.fu + 9) / 10 * 10;
    if (d.fu <= 0) continue;  // no yaku
    ScoreReading(d, ctx.seat_wind == 0);
    // Taken when neither its total nor its han falls short; a later reading wins a tie.
    if (d.total >= ctx.total && d.han >= ctx.han) {
      ctx.total = d.total;
      ctx.first_payment = d.first_payment;
      ctx.second_payment = d.second_payment;
      ctx.fu = d.fu;
      ctx.han = d.han;
      ctx.yaku = w.saved[size_t(i)];
      taken = true;
    }
  }
  return taken ? ctx.total : 0;
}
