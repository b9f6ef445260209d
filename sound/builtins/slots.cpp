/*
 * Plays music, one voice and four effect slots for scripts, and holds the state that the numbered
 * channels share. A start looks the file up, scales the script's volume by the player's setting,
 * asks the stream table for a stream and keeps its id; id 0 means the slot owns none. Volumes and
 * pans requested ahead wait in the slot and are used up by the next start. Scripts wait by being
 * called again: a builtin returns 1 while the wait lasts and 0 once its result is pushed. The
 * names kept here also let music be remembered, recalled and restarted when settings change.
 */
#include "sound/builtins/slots.h"

#include <string>

#include "graphics/text/textwindow.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/userconfig.h"
#include "sound/builtins/slot_streams.h"
#include "sound/builtins/slots_internal.h"

using namespace slot_detail;

namespace {

// The single copy of all slot and channel state. The channels change it through SlotState, while
// GetSoundSlotState gives a read-only view.
SoundSlotState g;

// ---- helpers --------------------------------------------------------------------

const char* const kSlotMessages[kSoundSlotCount] = {
    SJ("sound : ファイル[%s]が存在しません"), SJ("sound2 : ファイル[%s]が存在しません"),
    SJ("sound3 : ファイル[%s]が存在しません"), SJ("sound4 : ファイル[%s]が存在しません")};

// Clearing the names matters as much as stopping: ApplySoundSwitches restarts music that has a
// name but no stream, so a leftover name would bring stopped music back.
void StopBgm() {
  Streams().stop(g.bgm.id);
  g.bgm.id = 0;
  g.bgm.next_volume = 1000;
  g.bgm.name.clear();
  g.bgm.loop_name.clear();
}

// Ignores case, so the spelling of a file name in a script does not make it a different track.
bool SameName(std::string_view a, std::string_view b) { return platform::SjisCompareNoCase(a, b) == 0; }

// Finds the file, and the loop file when one is named; the missing one is
// reported with the message.
bool FindPair(std::string_view file, std::string_view loop, std::string* found, std::string* found_loop,
              const char* message) {
  // Emptied first, so that "no loop file" reaches the stream layer as an empty name. Use the
  // results only when true is returned: with a missing loop file, found is already filled.
  found_loop->clear();
  if (!FindSoundFile(found, file)) {
    ReportMissingSound(message, file);
    return false;
  }
  if (!loop.empty() && !FindSoundFile(found_loop, loop)) {
    ReportMissingSound(message, loop);
    return false;
  }
  return true;
}

// Steps after the stop of an effect slot's start: lookup, stream, volumes.
void StartSlotFiles(int n, std::string_view file, std::string_view loop, int32_t loops) {
  // The old id is dropped without a stop, so the caller must have ended that stream already or it
  // would play on with no owner.
  SoundSlot& s = g.slots[n];
  s.id = 0;
  s.loops = loops;
  s.name.clear();
  s.loop_name.clear();
  std::string found, found_loop;
  // A missing file leaves the slot empty but returns before the resets below, so a pending volume
  // and pan stay for the next start.
  if (!FindPair(file, loop, &found, &found_loop, kSlotMessages[n])) return;
  s.name = found;
  s.loop_name = found_loop;
  // With effects switched off or a forced skip no stream is made, yet the names are recorded and
  // the pending values are used up as in a real start.
  if (GetPlaySound()) {
    if (!IsForcedSkip())
      s.id = Streams().start_intro_loop(found, found_loop, Scaled(GetSoundVolume(), s.next_volume), loops);
    if (s.pending_pan) Streams().set_pan(s.id, s.pending_pan);
  }
  // The script's own volume is kept, not the scaled one, so that ApplySoundVolume can scale it
  // again when the player's setting changes.
  s.volume = s.next_volume;
  s.next_volume = 1000;
  s.pending_pan = 0;
}

// Without a sound device the slot is left exactly as it was. Otherwise the old effect stops before
// the lookup, so it ends even if the new file is missing.
void StartSlot(int n, std::string_view file, std::string_view loop, int32_t loops) {
  if (!Available()) return;
  Streams().stop(g.slots[n].id);
  StartSlotFiles(n, file, loop, loops);
}

// A volume request on a slot that keeps a current volume: it changes what
// plays, or else waits for the next start.
void SetSlotVolume(SoundSlot& s, int32_t volume, int setting) {
  // A nonzero status counts as playing. Only one of the two volumes changes, so a request made
  // during playback does not carry over to the next start.
  if (Streams().status(s.id) != 0) {
    s.volume = volume;
    Streams().set_volume(s.id, Scaled(setting, volume));
  } else {
    s.next_volume = volume;
  }
}

// Limits a script's file name to kSoundNameMax bytes and returns a copy that no longer depends on
// the argument.
std::string Bounded(std::string_view s) { return std::string(s.substr(0, platform::SjisCutLength(s, kSoundNameMax))); }

}  // namespace

// ---- shared with the channels ----------------------------------------------------

namespace slot_detail {

// Both values are in thousandths: a setting of 650 and a volume of 500 give 325. The product is
// formed in 64 bits because large script values would overflow 32 bits; 1000 times 3,000,000
// already does. The division drops the fraction and nothing is clamped.
int32_t Scaled(int setting, int32_t volume) { return int32_t(int64_t(setting) * volume / 1000); }
// Asks the stream layer to initialise on each call rather than keeping the answer here; 0 means
// sound can be used.
bool Available() { return Streams().init_direct_sound() == 0; }
int Result(int32_t v) {
  PushInt(v);
  return 0;
}
int StringResult(std::string_view s) {
  PushString(s);
  return 0;
}
// A fade asked for during skipping takes no time, so that skipping is not held up by it.
int32_t SkipMs(int32_t ms) { return IsSkipping() ? 0 : ms; }

// Waits without blocking the interpreter. The frame carries the wait between calls: status 1 at
// time 5000 sets the deadline 5010, calls before it return 1 at once, and after it the status is
// asked again. Any status other than 1 ends the wait.
int SlotWait(int32_t* id) {
  CallFrame* f = CurrentFrame();
  auto end = [f] {
    // The frame must be left without a wait, or a later waiting builtin such as music_fadeout_wait
    // would take the leftover for its own.
    f->wait_kind = kWaitNone;
    f->wait_deadline = 0;
    return Result(0);
  };
  if (IsSkipping()) {
    // Skipping does not wait for the sound but cuts it off, also when it begins in the middle of a
    // wait.
    Streams().stop(*id);
    *id = 0;
    return end();
  }
  const uint32_t now = GetScriptTime();
  // Checked before the status, so the stream layer is asked about once in 10 ms and not on every
  // pass of the interpreter.
  if (f->wait_kind != kWaitNone && DeadlineAhead(f->wait_deadline, now)) return 1;
  if (Streams().status(*id) != 1) return end();
  f->wait_kind = kWaitUntil;
  f->wait_deadline = now + 10;
  return 1;
}

SoundSlotState& SlotState() { return g; }

}  // namespace slot_detail

// ---- the state ----------------------------------------------------------------------

const SoundSlotState& GetSoundSlotState() { return g; }

// Forgets the streams without stopping them, so they must be stopped beforehand. Pending volumes
// go to 1000 and pans to 0; the slots' current volumes and loop counts keep their values until the
// next start.
void ClearSoundSlotState() {
  for (SoundSlot* s : {&g.bgm, &g.voice, &g.slots[0], &g.slots[1], &g.slots[2], &g.slots[3]}) {
    s->id = 0;
    s->name.clear();
    s->loop_name.clear();
    s->next_volume = 1000;
    s->pending_pan = 0;
  }
  g.remembered_name.clear();
  g.remembered_loop_name.clear();
  g.remembered_loops = 0;
  g.last_voice_name.clear();
  for (SoundChannel* family : {g.voice_channels, g.sound_channels})
    for (int k = 0; k < kSoundChannelCount; ++k) family[k] = SoundChannel{};
  g.voice_channel_next_volume = g.sound_channel_next_volume = 1000;
  g.sound_channel_pan = 0;
}

void ResetSoundSlotsForTests() {
  g = SoundSlotState{};
  // Puts the real stream table back as well, so a recorder installed by one test does not reach
  // the next.
  Streams() = RealSlotStreamOps();
}

// ---- lookups ------------------------------------------------------------------------

bool FindSoundFile(std::string* found, std::string_view name) {
  name = name.substr(0, name.find('\0'));
  std::string_view base = platform::SjisStripExtension(platform::SjisBaseName(name));
  // Four bytes are held back for the extension, so the finished name still fits in kSoundNameMax.
  base = base.substr(0, platform::SjisCutLength(base, kSoundNameMax - 4));
  for (const char* ext : {".wav", ".ogg"}) {
    std::string candidate = std::string(base) + ext;
    if (!base.empty() && FileExists(candidate)) {
      *found = candidate;
      return true;
    }
  }
  found->clear();
  return false;
}

// The error box and the log have separate switches, so either, both or neither may happen. The
// format must contain exactly one %s, which receives the name up to its first zero byte.
void ReportMissingSound(const char* format, std::string_view name) {
  std::string n(name.substr(0, name.find('\0')));
  if (GetReportNoVoice()) ScriptError(format, n.c_str());
  if (GetLogNoVoice()) DebugLogWrite(Format(format, n.c_str()));
}

// ---- starts -------------------------------------------------------------------------

void StopMusic() { StopBgm(); }

// An empty name stops the music. Otherwise the lookup comes before any change, so a missing file
// leaves the current track playing.
void StartMusic(std::string_view name, std::string_view loop_name, int32_t loops) {
  if (name.empty()) {
    StopBgm();
    return;
  }
  std::string found, found_loop;
  if (!FindPair(name, loop_name, &found, &found_loop, SJ("music : ファイル[%s]が存在しません"))) return;
  // Compares the names as found, extension included, so "BGM01" and "bgm01.wav" match when they
  // lead to the same file. The loop file must match as well.
  if (Streams().status(g.bgm.id) != 0 && SameName(found, g.bgm.name) && SameName(found_loop, g.bgm.loop_name))
    return;  // it plays on; a pending volume waits for the next real start
  g.bgm.name = found;
  g.bgm.loop_name = found_loop;
  g.bgm.loops = loops;
  Streams().stop(g.bgm.id);
  g.bgm.id = 0;
  // A forced skip records the track without starting it; ApplySoundSwitches can start it later
  // from the name. Music that is switched off does start, at volume 0, so that switching it on
  // needs only a volume change.
  if (!IsForcedSkip())
    g.bgm.id = Streams().start_intro_loop(found, found_loop, Scaled(GetMusicVolume(), g.bgm.next_volume), loops);
  g.bgm.volume = g.bgm.next_volume;
  g.bgm.next_volume = 1000;
}

// The flags rank in this order: no_play silences the voice whatever else is set, forced passes
// over the talk switches, and otherwise male picks the switch that decides. The previous voice
// stops even if the new one may not play.
void StartVoice(std::string_view name, int32_t loops, int forced, int male, int no_play) {
  name = name.substr(0, name.find('\0'));
  bool allowed = !no_play;
  if (!forced && !no_play) allowed = (male ? GetTalkMale() : GetTalkFemale()) && GetVoiceVolume() != 0;
  // This name leaves everything alone: the current voice goes on and the pending volume and pan
  // are kept. The test therefore has to come before the stop.
  if (SameName(name, "##nw##")) return;
  SoundSlot& v = g.voice;
  Streams().stop(v.id);
  v.id = 0;
  std::string found;
  if (!FindSoundFile(&found, name)) {
    ReportMissingSound(SJ("voice : ファイル[%s]が存在しません"), name);
  } else if (allowed && (loops != 0 || !IsSkipping())) {
    // The fast and pan requests apply to the next stream created, so they must come directly
    // before the start.
    if (GetFastVoicePlay()) Streams().set_next_fast();
    if (v.pending_pan) Streams().set_next_pan(v.pending_pan);
    v.id = Streams().start(found, Scaled(GetVoiceVolume(), v.next_volume), loops);
    if (v.pending_pan) Streams().set_pan(v.id, v.pending_pan);
  }
  // Used up even when the file was missing or the voice was not allowed, unlike an effect slot,
  // which keeps them after a missing file.
  v.pending_pan = 0;
  v.volume = v.next_volume;
  v.next_volume = 1000;
}

// Starts the fourth slot without the stop and the device check that StartSlot makes; the caller
// answers for the old stream.
void StartSound4(std::string_view name, std::string_view loop_name, int32_t loops) {
  StartSlotFiles(3, name, loop_name, loops);
}

// ---- the user's settings --------------------------------------------------------------

void ApplyMusicVolume() { Streams().set_volume(g.bgm.id, Scaled(GetMusicVolume(), g.bgm.volume)); }

// Covers the four effect slots only; the numbered channels keep no current volume that could be
// scaled again.
void ApplySoundVolume() {
  for (SoundSlot& s : g.slots) Streams().set_volume(s.id, Scaled(GetSoundVolume(), s.volume));
}

void ApplyVoiceVolume() { Streams().set_volume(g.voice.id, Scaled(GetVoiceVolume(), g.voice.volume)); }

// Starts music that was recorded but has no stream, for instance after a forced skip, at volume 0
// if music is off. Switching effects off ends the four slots at once; switching them on again does
// not bring the old effects back.
void ApplySoundSwitches() {
  if (g.bgm.id == 0 && !g.bgm.name.empty()) {
    int32_t volume = Scaled(GetMusicVolume(), g.bgm.volume);
    g.bgm.id = g.bgm.loop_name.empty() ? Streams().start(g.bgm.name, volume, g.bgm.loops)
                                       : Streams().start_intro_loop(g.bgm.name, g.bgm.loop_name, volume, g.bgm.loops);
  }
  if (!GetPlaySound()) {
    for (SoundSlot& s : g.slots) {
      Streams().stop(s.id);
      s.id = 0;
    }
  }
}

// ---- builtins: music --------------------------------------------------------------------

namespace builtins {

int is_sound_file(int argc) {
  BuiltinArgs a("is_sound_file", argc);
  std::string name = a.Text(0);
  std::string found;
  // Uses the same lookup as the starts but reports nothing, so a script can test for a file
  // quietly.
  return Result(!a.bad && FindSoundFile(&found, name) ? 1 : 0);
}

int music(int argc) {
  BuiltinArgs a("music", argc);
  std::string file = a.Text(0);
  int32_t loops = a.IntOr(1, 1);
  if (!a.bad) StartMusic(Bounded(file), {}, loops);
  return Result(0);
}

int music_pair(int argc) {
  BuiltinArgs a("music_pair", argc);
  std::string file = a.Text(0), loop = a.Text(1);
  if (!a.bad) StartMusic(Bounded(file), Bounded(loop), 1);
  return Result(0);
}

namespace {
// Hands the new track to the running stream as its successor and does not stop it. The record
// names the new track at once, so a StartMusic for it counts as already playing while the stream
// is active. A missing file leaves record and stream unchanged.
void ReplaceMusic(std::string_view file, std::string_view loop, int32_t loops) {
  std::string found, found_loop;
  if (!FindPair(file, loop, &found, &found_loop, SJ("music_replace : ファイル[%s]が存在しません"))) return;
  g.bgm.name = found;
  g.bgm.loop_name = found_loop;
  g.bgm.loops = loops;
  if (!IsForcedSkip()) Streams().queue_next(g.bgm.id, found, found_loop, loops);
}
}  // namespace

int music_replace(int argc) {
  BuiltinArgs a("music_replace", argc);
  std::string file = a.Text(0);
  int32_t loops = a.IntOr(1, 1);
  if (!a.bad) ReplaceMusic(Bounded(file), {}, loops);
  return Result(0);
}

int music_replace_pair(int argc) {
  BuiltinArgs a("music_replace_pair", argc);
  std::string file = a.Text(0), loop = a.Text(1);
  if (!a.bad) ReplaceMusic(Bounded(file), Bounded(loop), 1);
  return Result(0);
}

int music_stop(int) {
  StopBgm();
  return Result(0);
}

int music_pause(int) {
  Streams().pause(g.bgm.id);
  return Result(0);
}

int music_resume(int) {
  Streams().resume(g.bgm.id);
  return Result(0);
}

int music_freq(int argc) {
  BuiltinArgs a("music_freq", argc);
  int32_t hz = a.Int(0);
  if (!a.bad) Streams().set_frequency(g.bgm.id, hz);
  return Result(0);
}

int music_vol(int argc) {
  BuiltinArgs a("music_vol", argc);
  int32_t v = a.Int(0);
  if (!a.bad) SetSlotVolume(g.bgm, v, GetMusicVolume());
  return Result(0);
}

int music_fade(int argc) {
  BuiltinArgs a("music_fade", argc);
  int32_t v = a.Int(0), ms = a.Int(1);
  if (a.bad) return Result(0);
  // The target is recorded at the start of the fade, so a later ApplyMusicVolume works from the
  // final volume.
  g.bgm.volume = v;
  Streams().fade(g.bgm.id, Scaled(GetMusicVolume(), v), ms);
  return Result(0);
}

namespace {
// The stream fades on without an owner, so new music can start over it. With the names cleared,
// asking for the same track again starts it anew.
void FadeOutMusic(int32_t ms) {
  Streams().fade_out(g.bgm.id, 0, ms);
  g.bgm.id = 0;
  g.bgm.volume = 0;
  g.bgm.next_volume = 1000;
  g.bgm.name.clear();
  g.bgm.loop_name.clear();
}
}  // namespace

int music_fadeout(int argc) {
  BuiltinArgs a("music_fadeout", argc);
  int32_t ms = a.Int(0);
  if (!a.bad) FadeOutMusic(SkipMs(ms));
  return Result(0);
}

int music_fadeout_wait(int argc) {
  CallFrame* f = CurrentFrame();
  const uint32_t now = GetScriptTime();
  // A set wait means this is a repeated call. It is handled before the arguments are read and
  // before any fade, so the fade is started once only. Only the deadline counts here; skipping
  // that begins later does not shorten the wait.
  if (f->wait_kind != kWaitNone) {
    if (DeadlineAhead(f->wait_deadline, now)) return 1;
    f->wait_kind = kWaitNone;
    f->wait_deadline = 0;
    return Result(0);
  }
  BuiltinArgs a("music_fadeout_wait", argc);
  int32_t ms = a.Int(0);
  if (a.bad) return Result(0);
  ms = SkipMs(ms);
  if (ms != 0) {
    FadeOutMusic(ms);
    f->wait_kind = kWaitUntil;
    // A fade of 2000 ms begun at script time 10000 holds the script until 12000.
    f->wait_deadline = now + uint32_t(ms);
    return 1;
  }
  // A time of 0, given or caused by skipping, needs no wait: the music stops and the call finishes
  // at once.
  StopBgm();
  g.bgm.volume = 0;
  return Result(0);
}

int music_stat(int) { return Result(Streams().status(g.bgm.id)); }

int music_reset_stat(int) {
  Streams().clear_ended(g.bgm.id);
  return Result(0);
}

int music_wait(int) { return SlotWait(&g.bgm.id); }

// Keeps the file names and the loop count but not the volume or the position, so a recalled track
// starts from its beginning at the pending volume.
int music_remember(int) {
  g.remembered_name = g.bgm.name;
  g.remembered_loop_name = g.bgm.loop_name;
  g.remembered_loops = g.bgm.loops;
  return Result(0);
}

int music_recall(int) {
  // Music that is already the remembered one is left as it is. An empty memory recalls silence and
  // stops what plays.
  if (SameName(g.remembered_name, g.bgm.name) && SameName(g.remembered_loop_name, g.bgm.loop_name) &&
      g.remembered_loops == g.bgm.loops)
    return Result(0);
  if (g.remembered_name.empty()) {
    StopBgm();
  } else {
    // StartMusic may change the remembered copy's source: work on copies.
    std::string name = g.remembered_name, loop = g.remembered_loop_name;
    StartMusic(name, loop, g.remembered_loops);
  }
  return Result(0);
}

// ---- builtins: the voice ------------------------------------------------------------------

int voice_direct(int argc) {
  BuiltinArgs a("voice_direct", argc);
  std::string file = Bounded(a.Text(0));
  int32_t loops = a.IntOr(1, 0);
  if (a.bad || !Available()) return Result(0);
  g.last_voice_name = file;
  StartVoice(file, loops, 1, 0, 0);
  return Result(0);
}

int voice(int argc) {
  BuiltinArgs a("voice", argc);
  std::string file = Bounded(a.Text(0));
  int32_t loops = a.IntOr(1, 0);
  if (a.bad || !Available()) return Result(0);
  g.last_voice_name = file;
  // The voice goes out as a text record instead of through a direct StartVoice call, unlike in
  // voice_direct.
  ExecTextRecord(MakeVoiceRecord(loops, file), 1);
  return Result(0);
}

// Drops a pending volume but keeps a pending pan for the next voice.
int voice_stop(int) {
  Streams().stop(g.voice.id);
  g.voice.id = 0;
  g.voice.next_volume = 1000;
  return Result(0);
}

int voice_vol(int argc) {
  BuiltinArgs a("voice_vol", argc);
  int32_t v = a.Int(0);
  if (!a.bad && Available()) SetSlotVolume(g.voice, v, GetVoiceVolume());
  return Result(0);
}

int voice_pan(int argc) {
  BuiltinArgs a("voice_pan", argc);
  int32_t pan = a.Int(0);
  if (a.bad || !Available()) return Result(0);
  // Either the present stream or the next start gets the pan, not both. A start treats a pending 0
  // as no request.
  if (g.voice.id != 0) Streams().set_pan(g.voice.id, pan);
  else g.voice.pending_pan = pan;
  return Result(0);
}

int voice_fade(int argc) {
  BuiltinArgs a("voice_fade", argc);
  int32_t v = a.Int(0), ms = a.Int(1);
  // Neither volume field is changed, unlike in music_fade, so a later ApplyVoiceVolume goes back
  // to the volume from before the fade.
  if (!a.bad) Streams().fade(g.voice.id, Scaled(GetVoiceVolume(), v), ms);
  return Result(0);
}

int voice_fadeout(int argc) {
  BuiltinArgs a("voice_fadeout", argc);
  int32_t ms = a.Int(0);
  if (a.bad) return Result(0);
  Streams().fade_out(g.voice.id, 0, SkipMs(ms));
  g.voice.id = 0;
  g.voice.volume = 0;
  g.voice.next_volume = 1000;
  return Result(0);
}

int voice_stat(int) { return Result(Available() ? Streams().status(g.voice.id) : 0); }

int voice_wait(int) { return SlotWait(&g.voice.id); }

int voice_get_fn(int) { return StringResult(g.last_voice_name); }

// ---- builtins: the effect slots --------------------------------------------------------------

namespace {
// "sound", "sound2", ...: the builtin's name for slot n.
std::string SlotBuiltinName(int n, const char* suffix) {
  std::string s = "sound";
  // Slot 1 gives '1' + 1 = '2' and so "sound2"; slot 0 has no digit. One character is enough only
  // for slots up to 8.
  if (n > 0) s += char('1' + n);
  return s + suffix;
}
}  // namespace

template <int N>
int sound_pair(int argc) {
  // Held in a local variable so that the text behind c_str() stays valid while the arguments are
  // read.
  const std::string name = SlotBuiltinName(N, "_pair");
  BuiltinArgs a(name.c_str(), argc);
  std::string file = a.Text(0), loop = a.Text(1);
  if (!a.bad) StartSlot(N, Bounded(file), Bounded(loop), 1);
  return Result(0);
}

template <int N>
int sound(int argc) {
  const std::string name = SlotBuiltinName(N, "");
  BuiltinArgs a(name.c_str(), argc);
  std::string file = a.Text(0);
  // Without a loop argument effects get 0, whereas music gets 1.
  int32_t loops = a.IntOr(1, 0);
  if (!a.bad) StartSlot(N, Bounded(file), {}, loops);
  return Result(0);
}

template <int N>
int sound_stop(int) {
  SoundSlot& s = g.slots[N];
  Streams().stop(s.id);
  s.id = 0;
  s.next_volume = 1000;
  return Result(0);
}

template <int N>
int sound_vol(int argc) {
  const std::string name = SlotBuiltinName(N, "_vol");
  BuiltinArgs a(name.c_str(), argc);
  int32_t v = a.Int(0);
  if (a.bad) return Result(0);
  SoundSlot& s = g.slots[N];
  if (N == 0) {
    // The first slot's volume serves its next start too.
    s.next_volume = v;
    Streams().set_volume(s.id, Scaled(GetSoundVolume(), v));
  } else {
    // The other slots keep the volume for the next start only when nothing plays now.
    SetSlotVolume(s, v, GetSoundVolume());
  }
  return Result(0);
}

template <int N>
int sound_pan(int argc) {
  const std::string name = SlotBuiltinName(N, "_pan");
  BuiltinArgs a(name.c_str(), argc);
  int32_t pan = a.Int(0);
  if (a.bad) return Result(0);
  // Acts on the present stream and is also kept for the next start, unlike voice_pan, which does
  // one or the other.
  g.slots[N].pending_pan = pan;
  Streams().set_pan(g.slots[N].id, pan);
  return Result(0);
}

template <int N>
int sound_fade(int argc) {
  const std::string name = SlotBuiltinName(N, "_fade");
  BuiltinArgs a(name.c_str(), argc);
  int32_t v = a.Int(0), ms = a.Int(1);
  if (a.bad) return Result(0);
  SoundSlot& s = g.slots[N];
  // As with sound_vol, the first slot's target becomes its next start volume; in the other slots
  // it is the current volume that later setting changes scale.
  if (N == 0) s.next_volume = v;
  else s.volume = v;
  Streams().fade(s.id, Scaled(GetSoundVolume(), v), ms);
  return Result(0);
}

template <int N>
int sound_fadeout(int argc) {
  const std::string name = SlotBuiltinName(N, "_fadeout");
  BuiltinArgs a(name.c_str(), argc);
  int32_t ms = a.Int(0);
  if (a.bad) return Result(0);
  SoundSlot& s = g.slots[N];
  Streams().fade_out(s.id, 0, SkipMs(ms));
  // The name stays in the slot, but with id 0 sound_get_fn no longer reports it, even while the
  // fade can still be heard.
  s.id = 0;
  s.next_volume = 1000;
  return Result(0);
}

template <int N>
int sound_stat(int) {
  return Result(Streams().status(g.slots[N].id));
}

template <int N>
int sound_wait(int) {
  return SlotWait(&g.slots[N].id);
}

template <int N>
int sound_get_fn(int) {
  const SoundSlot& s = g.slots[N];
  // The name is given only while the status is exactly 1, and it is the file as found, with its
  // extension, not the script's spelling.
  return StringResult(s.id != 0 && Streams().status(s.id) == 1 ? std::string_view(s.name) : std::string_view());
}

template <int N>
int sound_get_loops(int) {
  const SoundSlot& s = g.slots[N];
  return Result(s.id != 0 ? s.loops : 0);
}

// The templates are defined in this source file, so other sources can link to them only if each
// slot is instantiated here. A further slot needs its own line below and a message in
// kSlotMessages.
#define TAVORO_SLOT_BUILTINS(N)                  \
  template int sound_pair<N>(int);               \
  template int sound<N>(int);                    \
  template int sound_stop<N>(int);               \
  template int sound_vol<N>(int);                \
  template int sound_pan<N>(int);                \
  template int sound_fade<N>(int);               \
  template int sound_fadeout<N>(int);            \
  template int sound_stat<N>(int);               \
  template int sound_wait<N>(int);               \
  template int sound_get_fn<N>(int);             \
  template int sound_get_loops<N>(int);
TAVORO_SLOT_BUILTINS(0)
TAVORO_SLOT_BUILTINS(1)
TAVORO_SLOT_BUILTINS(2)
TAVORO_SLOT_BUILTINS(3)
#undef TAVORO_SLOT_BUILTINS

}  // namespace builtins

// ---- restarts after a load ----------------------------------------------------------------

void slot_detail::RestartSlotFromSave(int n, std::string_view name, std::string_view loop_name) {
  // Both branches end in StartSlotFiles with a loop count of 1. Nothing is stopped first, so the
  // slot must not own a stream any more.
  if (n == 3) StartSound4(name, loop_name, 1);
  else StartSlotFiles(n, name, loop_name, 1);
}
