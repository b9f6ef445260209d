/*
 * Connects the sound builtins to the stream layer through one replaceable table, filled with the
 * real functions at first use.
 */
#include "sound/builtins/slot_streams.h"

#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"

// The entries are matched to the fields by position, so their order must follow SlotStreamOps.
SlotStreamOps RealSlotStreamOps() {
  return SlotStreamOps{
      InitDirectSound, StreamStart,     StreamStartIntroLoop, StreamQueueNext, StreamFade,
      StreamFadeOut,   StreamSetVolume, StreamStop,           StreamStatus,    StreamClearEnded,
      StreamPause,     StreamResume,    StreamSetPan,         StreamSetFrequency,
      SetNextStreamFast, SetNextStreamPan,
  };
}

SlotStreamOps& Streams() {
  static SlotStreamOps ops = RealSlotStreamOps();
  return ops;
}
