// The cue player on Web Audio. Loaded the first time a cue is needed, so pages that never play one
// never create an audio context.
import { CUES, cleanupSeconds, isCueName, LAYER_TAIL, type CueDefinition, type Layer } from './cues';

const SILENCE = 0.0001;

let context: AudioContext | null = null;
let enabled = true;

interface PrefixedWindow {
  webkitAudioContext?: typeof AudioContext;
}

function audioContext(): AudioContext | null {
  if (context) return context;
  const Context = window.AudioContext ?? (window as unknown as PrefixedWindow).webkitAudioContext;
  if (!Context) return null;
  try {
    context = new Context();
  } catch {
    return null;
  }
  return context;
}

function envelope(ctx: AudioContext, layer: Layer, start: number, output: AudioNode): GainNode {
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(SILENCE, start);
  gain.gain.exponentialRampToValueAtTime(layer.peak, start + layer.attack);
  gain.gain.exponentialRampToValueAtTime(SILENCE, start + layer.attack + layer.decay);
  gain.connect(output);
  return gain;
}

function renderLayer(ctx: AudioContext, layer: Layer, t0: number, master: GainNode): void {
  const start = t0 + (layer.offset ?? 0);
  const end = start + layer.attack + layer.decay;
  const gain = envelope(ctx, layer, start, master);
  if (layer.kind === 'tone') {
    const osc = ctx.createOscillator();
    osc.type = layer.waveform;
    osc.frequency.setValueAtTime(layer.frequency, start);
    if (layer.detune !== undefined) osc.detune.setValueAtTime(layer.detune, start);
    if (layer.glideTo !== undefined) {
      osc.frequency.exponentialRampToValueAtTime(
        layer.glideTo,
        start + (layer.glideTime ?? layer.attack + layer.decay),
      );
    }
    osc.connect(gain);
    osc.start(start);
    osc.stop(end + LAYER_TAIL);
    return;
  }
  const length = Math.max(1, Math.floor((layer.attack + layer.decay + LAYER_TAIL) * ctx.sampleRate));
  const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
  const samples = buffer.getChannelData(0);
  for (let i = 0; i < length; i++) samples[i] = Math.random() * 2 - 1;
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const filter = ctx.createBiquadFilter();
  filter.type = layer.filterType;
  filter.frequency.setValueAtTime(layer.filterFrequency, start);
  if (layer.filterQ !== undefined) filter.Q.setValueAtTime(layer.filterQ, start);
  source.connect(filter);
  filter.connect(gain);
  source.start(start);
  source.stop(end + LAYER_TAIL);
}

function render(ctx: AudioContext, cue: CueDefinition): void {
  const t0 = ctx.currentTime;
  const master = ctx.createGain();
  master.gain.value = cue.masterGain;
  master.connect(ctx.destination);
  const nodes: AudioNode[] = [master];
  if (cue.shimmer) {
    const delay = ctx.createDelay(1);
    delay.delayTime.value = cue.shimmer.delay;
    const lowpass = ctx.createBiquadFilter();
    lowpass.type = 'lowpass';
    lowpass.frequency.value = cue.shimmer.lowpass;
    const feedback = ctx.createGain();
    feedback.gain.value = cue.shimmer.feedback;
    const wet = ctx.createGain();
    wet.gain.value = cue.shimmer.wet;
    master.connect(delay);
    delay.connect(lowpass);
    lowpass.connect(feedback);
    feedback.connect(delay);
    lowpass.connect(wet);
    wet.connect(ctx.destination);
    nodes.push(delay, lowpass, feedback, wet);
  }
  for (const layer of cue.layers) renderLayer(ctx, layer, t0, master);
  // Layer nodes end with their sources; disconnecting the master and the echo loop frees the rest.
  setTimeout(() => nodes.forEach((node) => node.disconnect()), cleanupSeconds(cue) * 1000);
}

export function play(name: string): void {
  if (!enabled || !isCueName(name)) return;
  const ctx = audioContext();
  if (!ctx) return;
  const cue = CUES[name];
  if (ctx.state === 'running') {
    render(ctx, cue);
    return;
  }
  ctx.resume().then(
    () => {
      if (enabled && ctx.state === 'running') render(ctx, cue);
    },
    () => undefined,
  );
}

export function setEnabled(on: unknown): void {
  if (typeof on === 'boolean') enabled = on;
}
