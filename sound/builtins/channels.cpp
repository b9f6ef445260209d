// The numbered voice and sound channels.
#include <string>

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "shell/userconfig.h"
#include "sound/builtins/slot_streams.h"
#include "sound/builtins/slots.h"
#include "sound/builtins/slots_internal.h"

using namespace slot_detail;

namespace {

// Selects the channel array, the pending volume and the player's volume setting, so one set of
// functions serves both groups of builtins.
enum Family { kVoice, kSound };

SoundChannel* Channels(Family f) {
  return f == kVoice ? SlotState().voice_channels : SlotState().sound_channels;
}
// One pending volume per family, not per channel: a value set through channel 3 is used up by
// whichever channel of that family starts next. Returned by reference so that callers can set and
// reset it.
int32_t& NextVolume(Family f) {
  return f == kVoice ? SlotState().voice_channel_next_volume : SlotState().sound_channel_next_volume;
}
int Setting(Family f) { return f == kVoice ? GetVoiceVolume() : GetSoundVolume(); }

// The builtin's arguments with the channel first: null after a fault or a
// channel outside 0..19, which is reported with the builtin's range message.
struct ChannelCall {
  // Kept with the channel so that the caller can go on to read arguments 1 and 2 from the same
  // object.
  BuiltinArgs args;
  SoundChannel* ch = nullptr;
  // Callers test ch before anything else. A null ch means the fault is already dealt with, and
  // they only push their result.
  ChannelCall(const char* name, int argc, Family f) : args(name, argc) {
    int32_t n = args.Int(0);
    if (args.bad) return;
    if (n < 0 || n >= kSoundChannelCount) {
      ScriptError("%s : %s", name, Format(SJ("chは0～%dです"), kSoundChannelCount).c_str());
      return;
    }
    ch = &Channels(f)[n];
  }
};

// Replaces what the channel plays. The old stream ends even when the new file is missing or may
// not play, and the pending volume and pan are used up in those cases too, so they cannot leak
// into a later start.
void StartChannel(Family f, SoundChannel& ch, std::string_view file, int32_t loops) {
  SoundSlotState& g = SlotState();
  Streams().stop(ch.id);
  ch.id = 0;
  // The name as the script gave it, stored before the lookup; voice_ch_get_fn and sound_ch_get_fn
  // therefore report it even when no file was found.
  ch.name = std::string(file.substr(0, platform::SjisCutLength(file, kSoundNameMax)));
  std::string found;
  int32_t& next = NextVolume(f);
  if (!FindSoundFile(&found, file)) {
    ReportMissingSound(f == kVoice ? SJ("voice_ch : ファイル[%s]が存在しません")
                                   : SJ("sound_ch : ファイル[%s]が存在しません"),
                       file);
  } else if (f == kVoice) {
    // A voice channel's pan belongs to it and goes with the stream from its creation.
    if (GetTalkFemale() && (!IsSkipping() || loops != 0)) {
      // Skipping suppresses a voice that plays once (loops 0), but a looping one still starts. The
      // pan is handed over before the start, so that the stream is created with it, and set again
      // on the new id.
      if (ch.pan) Streams().set_next_pan(ch.pan);
      ch.id = Streams().start(found, Scaled(GetVoiceVolume(), next), loops);
      if (ch.pan) Streams().set_pan(ch.id, ch.pan);
    }
  } else if (GetPlaySound()) {
    // Sound channels are held back only by a forced skip, not by ordinary skipping as voices are.
    // The id then stays 0.
    if (!IsForcedSkip()) ch.id = Streams().start(found, Scaled(GetSoundVolume(), next), loops);
    if (g.sound_channel_pan) Streams().set_pan(ch.id, g.sound_channel_pan);
  }
  if (f == kVoice) ch.pan = 0;
  else g.sound_channel_pan = 0;
  next = 1000;
}

// The loop count is optional and defaults to 0. Without a sound device the channel keeps its old
// name and its pending values.
int Start(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  std::string file = c.args.Text(1);
  int32_t loops = c.args.IntOr(2, 0);
  if (!c.args.bad && Available()) StartChannel(f, *c.ch, file, loops);
  return Result(0);
}

// Also drops the family's pending volume, even one set with another channel in mind.
int Stop(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  Streams().stop(c.ch->id);
  c.ch->id = 0;
  NextVolume(f) = 1000;
  return Result(0);
}

// The volume acts twice: at once on this channel's stream, and as the pending volume of the
// family's next start. With a player setting of 650, a request of 500 reaches the stream as 325.
int Volume(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  int32_t v = c.args.Int(1);
  if (c.args.bad || !Available()) return Result(0);
  NextVolume(f) = v;
  Streams().set_volume(c.ch->id, Scaled(Setting(f), v));
  return Result(0);
}

// Changes only the running stream. Unlike Volume it leaves the pending volume alone, so the next
// start is unaffected.
int Fade(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  int32_t v = c.args.Int(1), ms = c.args.Int(2);
  if (!c.args.bad) Streams().fade(c.ch->id, Scaled(Setting(f), v), ms);
  return Result(0);
}

int FadeOut(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  int32_t ms = c.args.Int(1);
  if (c.args.bad) return Result(0);
  // The id is passed on before it is cleared. The stream then fades without an owner, and the
  // channel can start another sound meanwhile. During skipping the fade time becomes 0.
  Streams().fade_out(c.ch->id, 0, SkipMs(ms));
  c.ch->id = 0;
  NextVolume(f) = 1000;
  return Result(0);
}

int Status(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  return Result(Available() ? Streams().status(c.ch->id) : 0);
}

// Passes the address of the id because SlotWait clears it when skipping cuts the sound short. A
// repeated call resolves the channel argument again first.
int Wait(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  if (!c.ch) return Result(0);
  return SlotWait(&c.ch->id);
}

// Pushes a string on every path; a bad channel gives the empty string, not the number 0 that the
// other builtins push.
int FileName(const char* name, int argc, Family f) {
  ChannelCall c(name, argc, f);
  return StringResult(c.ch ? std::string_view(c.ch->name) : std::string_view());
}

}  // namespace

namespace builtins {

int voice_ch(int argc) { return Start("voice_ch", argc, kVoice); }
int voice_ch_stop(int argc) { return Stop("voice_ch_stop", argc, kVoice); }
int voice_ch_vol(int argc) { return Volume("voice_ch_vol", argc, kVoice); }
int voice_ch_fade(int argc) { return Fade("voice_ch_fade", argc, kVoice); }
int voice_ch_fadeout(int argc) { return FadeOut("voice_ch_fadeout", argc, kVoice); }
int voice_ch_stat(int argc) { return Status("voice_ch_stat", argc, kVoice); }
int voice_ch_wait(int argc) { return Wait("voice_ch_wait", argc, kVoice); }
int voice_ch_get_fn(int argc) { return FileName("voice_ch_get_fn", argc, kVoice); }

int voice_ch_pan(int argc) {
  ChannelCall c("voice_ch_pan", argc, kVoice);
  if (!c.ch) return Result(0);
  int32_t pan = c.args.Int(1);
  if (c.args.bad) return Result(0);
  // A channel that holds a stream is panned now and nothing is kept; otherwise the pan waits in
  // the channel for its next start.
  if (c.ch->id != 0) Streams().set_pan(c.ch->id, pan);
  else c.ch->pan = pan;
  return Result(0);
}

int sound_ch(int argc) { return Start("sound_ch", argc, kSound); }
int sound_ch_stop(int argc) { return Stop("sound_ch_stop", argc, kSound); }
int sound_ch_vol(int argc) { return Volume("sound_ch_vol", argc, kSound); }
int sound_ch_fade(int argc) { return Fade("sound_ch_fade", argc, kSound); }
int sound_ch_fadeout(int argc) { return FadeOut("sound_ch_fadeout", argc, kSound); }
int sound_ch_stat(int argc) { return Status("sound_ch_stat", argc, kSound); }
int sound_ch_wait(int argc) { return Wait("sound_ch_wait", argc, kSound); }
int sound_ch_get_fn(int argc) { return FileName("sound_ch_get_fn", argc, kSound); }

int sound_ch_pan(int argc) {
  ChannelCall c("sound_ch_pan", argc, kSound);
  if (!c.ch) return Result(0);
  int32_t pan = c.args.Int(1);
  if (c.args.bad) return Result(0);
  // Unlike the voice channels, the pan is applied now and also kept for the next start of any
  // sound channel, which then resets it to 0.
  SlotState().sound_channel_pan = pan;
  Streams().set_pan(c.ch->id, pan);
  return Result(0);
}

}  // namespace builtins
