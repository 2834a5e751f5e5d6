// The sound cues, built at play time from oscillators and filtered noise. Times in seconds,
// frequencies in Hz.

export interface ToneLayer {
  kind: 'tone';
  waveform: OscillatorType;
  frequency: number;
  detune?: number;
  glideTo?: number;
  glideTime?: number;
  offset?: number;
  attack: number;
  decay: number;
  peak: number;
}

export interface NoiseLayer {
  kind: 'noise';
  filterType: 'lowpass' | 'bandpass';
  filterFrequency: number;
  filterQ?: number;
  offset?: number;
  attack: number;
  decay: number;
  peak: number;
}

export type Layer = ToneLayer | NoiseLayer;

export interface Shimmer {
  delay: number;
  feedback: number;
  wet: number;
  lowpass: number;
}

export interface CueDefinition {
  masterGain: number;
  layers: Layer[];
  shimmer?: Shimmer;
}

export type CueName = 'tick' | 'press' | 'release' | 'bloom' | 'success' | 'droplet' | 'chime';

const tone = (frequency: number, offset: number, attack: number, decay: number, peak: number): ToneLayer => ({
  kind: 'tone',
  waveform: 'sine',
  frequency,
  offset,
  attack,
  decay,
  peak,
});

const noise = (
  filterFrequency: number,
  filterQ: number,
  offset: number,
  attack: number,
  decay: number,
  peak: number,
): NoiseLayer => ({
  kind: 'noise',
  filterType: 'bandpass',
  filterFrequency,
  filterQ,
  offset,
  attack,
  decay,
  peak,
});

export const CUES: Record<CueName, CueDefinition> = {
  tick: {
    masterGain: 0.4,
    layers: [noise(5400, 1.8, 0, 0.001, 0.018, 0.14), tone(2600, 0, 0.001, 0.012, 0.018)],
  },
  press: { masterGain: 0.4, layers: [noise(1700, 1.4, 0, 0.001, 0.02, 0.13)] },
  release: {
    masterGain: 0.4,
    layers: [noise(4600, 1.8, 0, 0.001, 0.016, 0.12), tone(3200, 0.006, 0.001, 0.05, 0.02)],
  },
  bloom: {
    masterGain: 0.5,
    layers: [tone(528, 0, 0.06, 0.32, 0.06), { ...tone(528, 0, 0.06, 0.34, 0.05), detune: 12 }],
    shimmer: { delay: 0.15, feedback: 0.2, wet: 0.12, lowpass: 2500 },
  },
  success: {
    masterGain: 0.5,
    layers: [
      tone(880, 0, 0.004, 0.09, 0.06),
      tone(1108.73, 0.06, 0.004, 0.1, 0.06),
      tone(1318.51, 0.12, 0.004, 0.18, 0.07),
    ],
    shimmer: { delay: 0.1, feedback: 0.22, wet: 0.16, lowpass: 4500 },
  },
  droplet: {
    masterGain: 0.55,
    layers: [{ ...tone(1200, 0, 0.004, 0.2, 0.075), glideTo: 550, glideTime: 0.14 }],
    shimmer: { delay: 0.09, feedback: 0.2, wet: 0.15, lowpass: 3000 },
  },
  chime: {
    masterGain: 0.5,
    layers: [tone(1046.5, 0, 0.006, 0.22, 0.09), tone(1568, 0.09, 0.006, 0.26, 0.08)],
    shimmer: { delay: 0.12, feedback: 0.25, wet: 0.18, lowpass: 4000 },
  },
};

export function isCueName(name: unknown): name is CueName {
  return typeof name === 'string' && Object.hasOwn(CUES, name);
}

/** Every layer stops this long after its envelope ends. */
export const LAYER_TAIL = 0.05;

/** How long the echo needs to fall below 0.001 of its level. */
export function shimmerTail(shimmer: Shimmer | undefined): number {
  if (!shimmer || shimmer.feedback <= 0) return 0;
  if (shimmer.feedback >= 1) return shimmer.delay;
  return shimmer.delay * (1 + Math.ceil(Math.log(0.001) / Math.log(shimmer.feedback)));
}

/** Seconds after a cue starts when its nodes can be disconnected. */
export function cleanupSeconds(cue: CueDefinition): number {
  const layersEnd = Math.max(...cue.layers.map((l) => (l.offset ?? 0) + l.attack + l.decay + LAYER_TAIL));
  return layersEnd + shimmerTail(cue.shimmer) + 0.05;
}
