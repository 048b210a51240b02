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
    case 'drum':
    case 'beat':
      return Math.max(0, ...liveHits(source, frame, decay, manualGrid).map((h) => decayed(h.strength, h.ageSecs, decay)));
  }
}

/** One discrete hit of a live frame: a key that stays the same while the hit is reported, its strength and age. */
export interface LiveHit {
  key: string;
  strength: number;
  ageSecs: number;
}

/**
 * The hits of a hit source in a live frame, as its signal reads them: onsets with their
 * broadband strength, drum hits with the strength of their kind (custom hits weighted by the
 * range energy, none below 0.08), and the points of the beat grid (the manual grid's points no
 * older than max(1, 7 x decay) s, at most 64, or the recent beats on the grid's rate no older
 * than that).
 */
export function liveHits(source: AudioSource, frame: LiveAudioFrame, decay: number, manualGrid: ManualGrid | null): LiveHit[] {
  const out: LiveHit[] = [];
  if (source.feature === 'onset' || source.feature === 'drum') {
    const kind = source.feature === 'drum' ? (source.drumHitSource ?? 'kick') : null;
    const energy = kind === 'custom' ? rangeEnergy(frame, source.bandLowHz ?? 60, source.bandHighHz ?? 160) : 0;
    for (const o of frame.recentOnsets) {
      const strength = kind === null ? o.strength : kind === 'custom' ? o.strength * energy : (o[kind] ?? 0);
      if (kind !== null && (kind === 'custom' ? strength < 0.08 : !(strength > 0))) continue;
      out.push({ key: `o${Math.round((frame.analysisTimeSecs - o.ageSecs) * 1000)}`, strength, ageSecs: o.ageSecs });
    }
    return out;
  }
  if (source.feature !== 'beat') return out;
  const ratio = gridRatio(source);
  const now = frame.analysisTimeSecs;
  const horizon = Math.max(1, 7 * decay);
  if (manualGrid && manualGrid.bpm > 0) {
    const step = (ratio * 60) / manualGrid.bpm;
    const last = Math.floor((now - manualGrid.phaseSecs) / step + 1e-9);
    for (let k = last, n = 0; n < MAX_MANUAL_POINTS; k -= 1, n += 1) {
      const age = now - (manualGrid.phaseSecs + k * step);
      if (age > horizon) break;
      const beats = k * ratio;
      out.push({ key: `m${k}`, strength: Math.abs(beats - Math.round(beats)) < 1e-9 ? 1 : 0.65, ageSecs: age });
    }
    return out;
  }
  const interval = frame.tempo && frame.tempo.bpm > 0 ? 60 / frame.tempo.bpm : 0;
  for (const b of frame.recentBeats) {
    if (b.ageSecs > horizon) continue;
    if (ratio >= 1) {
      if (b.index % Math.round(ratio) === 0) out.push({ key: `b${b.index}`, strength: b.strength, ageSecs: b.ageSecs });
      continue;
    }
    out.push({ key: `b${b.index}`, strength: b.strength, ageSecs: b.ageSecs });
    const parts = Math.round(1 / ratio);
    if (!(interval > 0)) continue;
    for (let j = 1; j < parts; j += 1) {
      const age = b.ageSecs - (j * interval) / parts;
      if (age >= 0) out.push({ key: `b${b.index}:${j}`, strength: b.strength * 0.65, ageSecs: age });
    }
  }
  return out;
}
