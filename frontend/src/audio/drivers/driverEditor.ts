// The rules of the audio driver editor: which controls a driver shows in each mode, the texts
// of its controls, the Range and Rate choices, the beat grid's Source switch and what the
// BPM, Confidence and Detection readouts show.
import { NAMED_RANGES, RATES, rangeName } from './driverPresets';
import type { AudioAnalysis, ManualGrid } from './signals';

type Params = Record<string, unknown>;

/** The editor's controls, in the order they are shown. */
export type EditorRow =
  | 'mode' | 'startValue' | 'overflow' | 'amplitude'
  | 'direction' | 'baseSpeed' | 'hitResponse' | 'hitDelta' | 'accel' | 'decel' | 'equalHits' | 'audioSpeed'
  | 'range' | 'lowHz' | 'highHz' | 'band'
  | 'hit' | 'drumLowHz' | 'drumHighHz' | 'gridSource' | 'bpm' | 'adjust' | 'tap' | 'confidence' | 'detection' | 'rate'
  | 'attack' | 'decay' | 'floor' | 'gain';

export const TOOLTIPS = {
  mode: 'Motion keeps moving during silence and lets audio advance or accelerate that motion. Direct maps the audio level straight to the parameter value.',
  startValue: 'Parameter value at the start of the driver region. Motion starts here; Direct uses it as the audio baseline.',
  overflow: 'Clamp pins values to the parameter range. Wrap cycles through the range. Mirror bounces overflow back from the boundary.',
  amplitude: 'How far full-scale audio pushes the parameter from Start Value. Negative values duck downward.',
  direction: 'Direction the independent motion travels from Start Value.',
  baseSpeed: 'How fast the parameter moves during silence, measured as percent of the parameter range per second.',
  hitResponse: 'Jump applies each hit delta immediately. Smooth accelerates into the hit delta, then decelerates while keeping the added motion.',
  hitDelta: 'How far each detected hit advances the motion, measured as percent of the parameter range. Smooth response spreads this distance over the accel/decel shape.',
  accel: 'Seconds spent accelerating into each hit delta.',
  decel: 'Seconds spent decelerating after each hit before the added motion settles.',
  audioSpeed: 'Extra motion speed added at full audio signal, measured as percent of the parameter range per second.',
  range: 'Named frequency range to listen to. Use Custom to type an exact Hz span.',
  lowHz: 'Lower edge of the custom frequency range.',
  highHz: 'Upper edge of the custom frequency range.',
  hit: 'Which discrete hit source drives Audio Beats.',
  drumLowHz: 'Lower edge of the custom transient range.',
  drumHighHz: 'Upper edge of the custom transient range.',
  gridSource: 'Follow the audio panel’s master tempo or use a separate BPM for this driver.',
  bpm: 'The tempo currently used by this driver, in beats per minute.',
  candidate: 'Another tempo found in the track. The percentage shows how often it was detected across analyzed sections; the count shows how many sections support it.',
  adjust: 'Manual BPM for this Audio Beats driver.',
  tap: 'Tap in rhythm to set a separate BPM for this driver. The audio panel’s master tempo stays unchanged.',
  confidence: 'How strongly the analysis supports the detected BPM. Higher percentages indicate stronger evidence.',
  detection: 'Shows whether this driver uses automatic detection, the master tempo, or its own manual BPM.',
  rate: 'Beat grid rate: 1/2 subdivides each beat, 1/1 fires every beat, 2/1 fires every other beat.',
  attack: 'How quickly the signal rises after the selected level or band gets louder.',
  decay: 'How long the selected level or band keeps influencing the driver after it falls.',
  hitDecay: 'How long a detected hit contributes to the response. In Motion mode, hits advance the value and do not pull it back down.',
  floor: 'Noise gate. Signal below this level is ignored and the remaining range is normalized.',
  gain: 'Scales the selected audio feature before the driver responds.',
  start: 'Timeline position where this audio driver starts affecting the parameter.',
  end: 'Timeline position where this audio driver stops affecting the parameter.',
  duration: 'Length of the driver region.',
} as const;

/** The hit source a Beats driver uses: its own, else the grid when useBeatGrid, else all transients. */
export function hitSourceOf(p: Params): string {
  return typeof p.hitSource === 'string' ? p.hitSource : p.useBeatGrid === true ? 'beat' : 'onset';
}

/** The controls a driver of `type` shows with these parameters in this mode. */
export function editorRows(type: string, mode: 'direct' | 'motion', p: Params): EditorRow[] {
  const beats = type === 'audio-onset';
  const rows: EditorRow[] = ['mode', 'startValue', 'overflow'];
  if (mode === 'direct') rows.push('amplitude');
  else {
    rows.push('direction', 'baseSpeed');
    if (beats) rows.push('hitResponse', 'hitDelta', 'accel', 'decel', 'equalHits');
    else rows.push('audioSpeed');
  }
  if (type === 'audio-band') {
    rows.push('range');
    rows.push(...(p.useCustomRange === true ? (['lowHz', 'highHz'] as const) : (['band'] as const)));
  }
  if (beats) {
    rows.push('hit');
    const hit = hitSourceOf(p);
    if (hit === 'custom') rows.push('drumLowHz', 'drumHighHz');
    if (hit === 'beat') {
      rows.push('gridSource', 'bpm');
      if (p.beatGridMode === 'manual') rows.push('adjust');
      rows.push('tap', 'confidence', 'detection', 'rate');
    }
    rows.push('decay', 'gain');
  } else rows.push('attack', 'decay', 'floor', 'gain');
  return rows;
}

function num(p: Params, key: string, fallback: number): number {
  const v = p[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

export const CUSTOM_RANGE = 'Custom';

/** The Range a Band driver shows: a named range, "Custom", or none while it reads a coarse band. */
export function rangeOf(p: Params): string | null {
  if (p.useCustomRange !== true) return null;
  return rangeName(num(p, 'lowHz', 60), num(p, 'highHz', 160));
}

/** The parameters a Range choice sets; "Custom" keeps the edges for the user to type. */
export function rangeFields(choice: string): Params {
  const named = NAMED_RANGES.find((r) => r.label === choice);
  return named ? { useCustomRange: true, lowHz: named.low, highHz: named.high } : { useCustomRange: true };
}

/** The Rate label of an interval and subdivision, or null when the pair is not offered. */
export function rateOf(p: Params): string | null {
  const interval = Math.round(num(p, 'beatInterval', 1));
  const subdivision = Math.round(num(p, 'subdivision', 1));
  return RATES.find((r) => r.interval === interval && r.subdivision === subdivision)?.label ?? null;
}

export function rateFields(label: string): Params {
  const r = RATES.find((o) => o.label === label);
  return r ? { beatInterval: r.interval, subdivision: r.subdivision } : {};
}

/** The detected tempo a driver can follow: the analysis's, or the live frame's in Live mode. */
export interface DetectedTempo {
  bpm: number;
  confidence: number;
  phaseSecs: number;
}

export function detectedTempo(analysis: AudioAnalysis | null): DetectedTempo | null {
  const t = analysis?.tempo;
  return t && t.bpm > 0 ? { bpm: t.bpm, confidence: t.confidence, phaseSecs: t.phaseSecs ?? 0 } : null;
}

/**
 * The parameters the beat grid's Source sets. Switching to Manual without a BPM of the
 * driver's own takes the detected BPM and phase, else 120 and 0.
 */
export function gridSourceFields(next: 'auto' | 'manual', p: Params, detected: DetectedTempo | null): Params {
  if (next === 'auto') return { beatGridMode: 'auto' };
  if (typeof p.manualBpm === 'number' && Number.isFinite(p.manualBpm)) return { beatGridMode: 'manual' };
  return {
    beatGridMode: 'manual',
    manualBpm: detected ? Math.round(detected.bpm * 100) / 100 : 120,
    manualPhaseSecs: detected ? Math.round(detected.phaseSecs * 10000) / 10000 : 0,
  };
}

export interface TempoReadout {
  detection: 'Manual' | 'Master' | 'Acquiring' | 'Auto';
  bpm: number | null;
  confidence: number | null;
}

/** What the BPM, Confidence and Detection rows show for a beat-grid driver. */
export function tempoReadout(p: Params, masterManual: ManualGrid | null, detected: DetectedTempo | null): TempoReadout {
  if (p.beatGridMode === 'manual') return { detection: 'Manual', bpm: num(p, 'manualBpm', 120), confidence: null };
  if (masterManual) return { detection: 'Master', bpm: masterManual.bpm, confidence: null };
  if (detected) return { detection: 'Auto', bpm: detected.bpm, confidence: detected.confidence };
  return { detection: 'Acquiring', bpm: null, confidence: null };
}

export interface TempoCandidate {
  bpm: number;
  coverage: number;
  windows: number;
}

/** The other tempos the analysis found, most often detected first. */
export function otherTempos(analysis: AudioAnalysis | null, used: number | null): TempoCandidate[] {
  const raw = (analysis as (AudioAnalysis & { beatGridDiagnostics?: { candidates?: unknown } }) | null)?.beatGridDiagnostics?.candidates;
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((c): c is TempoCandidate => typeof c?.bpm === 'number' && c.bpm > 0)
    .map((c) => ({ bpm: c.bpm, coverage: typeof c.coverage === 'number' ? c.coverage : 0, windows: typeof c.windows === 'number' ? c.windows : 0 }))
    .filter((c) => used === null || Math.abs(c.bpm - used) > 0.5)
    .sort((a, b) => b.coverage - a.coverage);
}

export function tapLabel(count: number): string {
  return count > 0 ? `Tap (${count})` : 'Tap';
}
