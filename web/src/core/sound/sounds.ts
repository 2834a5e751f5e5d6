// The outliner's side of the sound cues: the engine names a cue, this decides whether it sounds.
import { setSoundsEnabled, soundsEnabled } from '../../storage/preferences';

type Player = typeof import('./player');

let player: Promise<Player> | null = null;

function loadPlayer(): Promise<Player> {
  player ??= import('./player');
  return player;
}

/** Plays a cue the store asked for, if the preference allows it now and still does once loaded. */
export function playCue(name: string): void {
  if (!soundsEnabled()) return;
  void loadPlayer().then((loaded) => {
    if (soundsEnabled()) loaded.play(name);
  });
}

/** The account menu's switch. Turning sounds on also plays the chime. */
export function setSoundPreference(on: boolean): void {
  setSoundsEnabled(on);
  void loadPlayer().then((loaded) => {
    loaded.setEnabled(on);
    if (on && soundsEnabled()) loaded.play('chime');
  });
}
