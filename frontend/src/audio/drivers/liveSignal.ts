// A driver's signal read from a live audio frame (Live mode), by the same rules as the offline
// analysis: levels and bands directly, hits with their decay, the beat grid over recent points.
import { bandEdges } from './driverPresets';
import { bandRangeEnergy, gridRatio, type AudioSource, type ManualGrid } from './signals';

export interface LiveAudioFrame {
  tMs: number;
  rms: number;
  bands: number[];
  detailedBands?: number[];
  detailedBandEdgesHz?: number[];
  recentOnsets: { ageSecs: number; strength: number; kick?: number; snare?: number; hihat?: number }[];
  recentBeats: { index: number; ageSecs: number; strength: number }[];
  tempo?: { bpm: number; confidence: number; locked?: boolean } | null;
  analysisTimeSecs: number;
}

const COARSE_EDGES = bandEdges(8);
const MAX_MANUAL_POINTS = 64;

function rangeEnergy(frame: LiveAudioFrame, low: number, high: number): number {
  const detailed = frame.detailedBands && frame.detailedBandEdgesHz && frame.detailedBandEdgesHz.length > frame.detailedBands.length;
  return detailed ? bandRangeEnergy(frame.detailedBands!, frame.detailedBandEdgesHz!, low, high) : bandRangeEnergy(frame.bands, COARSE_EDGES, low, high);
}

const decayed = (strength: number, age: number, decay: number) => (age < 0 ? 0 : strength * Math.exp(-age / Math.max(1e-9, decay)));

/** The raw signal of `source` in a live frame; `manualGrid` is the driver's own or the manual master tempo. */
export function liveSignal(source: AudioSource, frame: LiveAudioFrame, decay: number, manualGrid: ManualGrid | null): number {
  switch (source.feature) {
    case 'rms':
      return frame.rms;
    case 'band':
      return frame.bands.length ? (frame.bands[Math.min(frame.bands.length - 1, Math.max(0, Math.round(source.band ?? 0)))] ?? 0) : 0;
    case 'bandRange':
      return rangeEnergy(frame, source.bandLowHz ?? 60, source.bandHighHz ?? 160);
    case 'onset':
      return Math.max(0, ...frame.recentOnsets.map((o) => decayed(o.strength, o.ageSecs, decay)));
    case 'drum': {
      const kind = source.drumHitSource ?? 'kick';
      const energy = kind === 'custom' ? rangeEnergy(frame, source.bandLowHz ?? 60, source.bandHighHz ?? 160) : 0;
      return Math.max(
        0,
        ...frame.recentOnsets.map((o) => {
          const s = kind === 'custom' ? o.strength * energy : (o[kind] ?? 0);
          return kind === 'custom' && s < 0.08 ? 0 : decayed(s, o.ageSecs, decay);
        }),
      );
    }
    case 'beat': {
      const ratio = gridRatio(source);
      const horizon = Math.max(1, 7 * decay);
      const now = frame.analysisTimeSecs;
      let best = 0;
      if (manualGrid && manualGrid.bpm > 0) {
        const step = (ratio * 60) / manualGrid.bpm;
        const last = Math.floor((now - manualGrid.phaseSecs) / step + 1e-9);
        for (let k = last, n = 0; n < MAX_MANUAL_POINTS; k -= 1, n += 1) {
          const age = now - (manualGrid.phaseSecs + k * step);
          if (age > horizon) break;
          const beats = k * ratio;
          best = Math.max(best, decayed(Math.abs(beats - Math.round(beats)) < 1e-9 ? 1 : 0.65, age, decay));
        }
        return best;
      }
      const interval = frame.tempo && frame.tempo.bpm > 0 ? 60 / frame.tempo.bpm : 0;
      for (const b of frame.recentBeats) {
        if (b.ageSecs > horizon) continue;
        if (ratio >= 1) {
          if (b.index % Math.round(ratio) === 0) best = Math.max(best, decayed(b.strength, b.ageSecs, decay));
          continue;
        }
        const parts = Math.round(1 / ratio);
        for (let j = 0; j < parts; j += 1) {
          const age = b.ageSecs - (j * interval) / parts;
          if (age >= 0) best = Math.max(best, decayed(j === 0 ? b.strength : b.strength * 0.65, age, decay));
        }
      }
      return best;
    }
  }
}
