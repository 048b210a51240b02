// The audio driver preview: a source strip with the project audio's waveform, the driver's
// selected signal, the band spectrum at the playhead and the hit or beat markers, and an output
// strip with the driver's baked curve, the playhead, the value there and the baseline. Both are
// drawn over the region's span from the current store state, so every edit (which bakes the
// region anew) redraws them; a waveform load that a source change overtook is dropped. In Live
// mode with live input the source strip shows the live signal; while a Live run drives the
// region (a native run's observed value, else the page's own Live lane value), the output strip
// shows that value at the playhead.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { regionHooks, useAnimationStore } from '../../timeline/animationStore';
import { sampleTrack } from '../../timeline/sampling';
import type { AnimationTrack, PresetInstance } from '../../timeline/types';
import { currentAudioSource, useAudioRuntime, waveforms } from '../audioRuntime';
import { mixName, type AudioSourceRecord } from '../audioSource';
import { liveAudioSession } from '../live/install';
import { laneValue, subscribeLaneValues } from '../live/liveLaneValues';
import { waveformPoints, type AudioWaveform } from '../waveforms';
import { bandEdges, modeOf, sourceOf } from './driverPresets';
import { useObservedValue } from './liveObservations';
import { liveSignal, type LiveAudioFrame } from './liveSignal';
import { hitsBetween, isHitFeature, rawSignal, type AudioSource, type ManualGrid, type SignalContext } from './signals';

export const PREVIEW_WIDTH = 280;
const STRIP_HEIGHT = 52;
const SPECTRUM_WIDTH = 40;
const CURVE_SAMPLES = 120;
const LIVE_HISTORY = 120;

const COARSE_EDGES = bandEdges(8);

function path(points: [number, number][]): string {
  return points.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(1)},${y.toFixed(1)}`).join(' ');
}

/** The coarse bands a driver listens to (for the spectrum's highlight). */
export function selectedBands(source: AudioSource): number[] {
  if (source.feature === 'band') return [Math.min(7, Math.max(0, Math.round(source.band ?? 0)))];
  if (source.feature === 'bandRange' || (source.feature === 'drum' && source.drumHitSource === 'custom')) {
    const lo = source.bandLowHz ?? 60;
    const hi = source.bandHighHz ?? 160;
    return COARSE_EDGES.slice(0, 8).flatMap((edge, i) => (COARSE_EDGES[i + 1]! > lo && edge < hi ? [i] : []));
  }
  return [];
}

/** The live signal of the driver over the latest frames (Live mode with live input). */
function useLiveSignal(source: AudioSource, grid: ManualGrid | null, active: boolean): { values: number[]; frame: LiveAudioFrame | null } {
  const [state, setState] = useState<{ values: number[]; frame: LiveAudioFrame | null }>({ values: [], frame: null });
  const key = JSON.stringify([source, grid]);
  useEffect(() => {
    setState({ values: [], frame: null });
    const session = active ? liveAudioSession() : null;
    if (!session) return;
    return session.subscribe((frame) =>
      setState((s) => ({ frame, values: [...s.values, liveSignal(source, frame, source.envelope.decaySec, grid)].slice(-LIVE_HISTORY) })),
    );
    // The source and grid are read through their key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, active]);
  return state;
}

/** The waveform of the source's prepared file; a load for an older path is dropped. */
function useWaveform(source: AudioSourceRecord | null): AudioWaveform | null {
  const filePath = source?.path ?? null;
  const [loaded, setLoaded] = useState<{ path: string; wave: AudioWaveform } | null>(null);
  useEffect(() => {
    if (!filePath) return;
    const ready = waveforms.peek(filePath);
    if (ready) {
      setLoaded({ path: filePath, wave: ready });
      return;
    }
    let current = true;
    waveforms.getWanted(filePath, () => current).then(
      (wave) => current && setLoaded({ path: filePath, wave }),
      // The timeline's audio rows report a failed load; an aborted one belongs to an older source.
      () => {},
    );
    return () => {
      current = false;
    };
  }, [filePath]);
  return loaded && loaded.path === filePath ? loaded.wave : null;
}

export function DriverPreview({ region, track }: { region: PresetInstance; track: AnimationTrack | undefined }) {
  const project = useAnimationStore((s) => s.project);
  const playhead = useAnimationStore((s) => s.timeline.currentTime);
  const previewMode = useAnimationStore((s) => s.previewMode);
  const record = useAnimationStore((s) => s.audioSource) as AudioSourceRecord | null;
  const analysis = useAudioRuntime((s) => s.analysis);
  const source = sourceOf(region.presetType, region.parameters ?? {});
  const mode = modeOf(region);
  const audio = record ?? currentAudioSource();
  const beat = audio?.beatSettings;
  const masterGrid = beat?.tempoMode === 'manual' ? { bpm: beat.bpm, phaseSecs: beat.phaseSecs } : null;
  const ownGrid = source.feature === 'beat' && source.beatGridMode === 'manual' ? { bpm: source.manualBpm ?? 120, phaseSecs: source.manualPhaseSecs ?? 0 } : null;
  const grid = source.feature === 'beat' ? (ownGrid ?? masterGrid) : null;
  const liveActive = previewMode === 'realtime' && (audio?.inputs ?? []).some((i) => i.kind === 'live');
  const live = useLiveSignal(source, grid, liveActive);
  const wave = useWaveform(audio);
  const nativeValue = useObservedValue(region.id)?.value;
  const laneLive = useSyncExternalStore(subscribeLaneValues, () => laneValue(region.id));
  const observed = nativeValue !== undefined ? { value: nativeValue } : laneLive !== null ? { value: laneLive } : null;

  const start = region.startTime;
  const span = Math.max(1e-9, region.endTime - region.startTime);
  const plotWidth = PREVIEW_WIDTH - SPECTRUM_WIDTH;
  const x = (t: number) => ((t - start) / span) * plotWidth;
  const strip = (v: number) => STRIP_HEIGHT - 3 - Math.min(1, Math.max(0, v)) * (STRIP_HEIGHT - 6);
  const offset = audio?.offsetSec ?? 0;
  const ctx: SignalContext = {
    analysis: audio?.status === 'ready' ? analysis : null,
    placement: { offsetSec: offset, clipStartSec: audio?.clipStartSec, clipEndSec: audio?.clipEndSec },
    manualGrid: grid,
    hitDecay: source.envelope.decaySec,
  };
  const hit = isHitFeature(source.feature);
  const times = Array.from({ length: CURVE_SAMPLES + 1 }, (_, i) => start + (i / CURVE_SAMPLES) * span);

  // Source strip.
  const wavePoints = wave ? waveformPoints(wave, start + offset, region.endTime + offset) : [];
  const waveTop = wavePoints.map(([, hi], i): [number, number] => [(i / Math.max(1, wavePoints.length - 1)) * plotWidth, STRIP_HEIGHT / 2 - (Math.min(1, Math.abs(hi)) * (STRIP_HEIGHT - 6)) / 2]);
  const waveBottom = wavePoints.map(([lo], i): [number, number] => [(i / Math.max(1, wavePoints.length - 1)) * plotWidth, STRIP_HEIGHT / 2 + (Math.min(1, Math.abs(lo)) * (STRIP_HEIGHT - 6)) / 2]);
  const waveD = waveTop.length ? `${path(waveTop)} ${path([...waveBottom].reverse()).replace(/^M/, 'L')} Z` : '';
  const signal: [number, number][] = liveActive
    ? live.values.map((v, i) => [(i / Math.max(1, LIVE_HISTORY - 1)) * plotWidth, strip(v)])
    : hit || !ctx.analysis
      ? []
      : times.map((t) => [x(t), strip(rawSignal(source, ctx, t))]);
  const markers = !liveActive && hit && ctx.analysis ? hitsBetween(source, ctx, start, region.endTime + 1e-9) : [];
  const analysedBands = ctx.analysis ? ctx.analysis.bands.map((series) => series[Math.max(0, Math.min(series.length - 1, Math.round((playhead + offset) * ctx.analysis!.rateHz)))] ?? 0) : [];
  const bands = liveActive ? (live.frame?.bands ?? []) : analysedBands;
  const chosen = new Set(selectedBands(source));

  // Output strip: the baked keyframes over the span, in the parameter's range when known.
  const keys = track?.keyframes.filter((k) => k.presetInstanceId === region.id && !k.disabled) ?? [];
  const asNumber = (v: unknown) => (typeof v === 'number' ? v : typeof v === 'boolean' ? (v ? 1 : 0) : NaN);
  const values = keys.length ? times.map((t) => asNumber(sampleTrack({ keyframes: keys }, t))) : [];
  const range = region.parameterRange ?? (track ? regionHooks.rangeOf(track.effectId, track.parameterPath) : undefined);
  const finite = [...values.filter(Number.isFinite), region.baselineValue, ...(observed ? [observed.value] : [])];
  const lo = range && typeof range.min === 'number' ? range.min : Math.min(...finite);
  const hi = range && typeof range.max === 'number' ? range.max : Math.max(...finite);
  const out = (v: number) => (hi - lo < 1e-12 ? STRIP_HEIGHT / 2 : STRIP_HEIGHT - 3 - ((v - lo) / (hi - lo)) * (STRIP_HEIGHT - 6));
  const curve = path(times.flatMap((t, i): [number, number][] => (Number.isFinite(values[i]) ? [[x(t), out(values[i]!)]] : [])));
  const inside = playhead >= start && playhead <= region.endTime;
  const now = inside && keys.length ? asNumber(sampleTrack({ keyframes: keys }, playhead)) : NaN;
  const name = audio ? (audio.filename ?? mixName(audio)) : 'No audio';
  const sourceLabel = `Source · ${name}`;
  const outputLabel = `Output · ${mode === 'motion' ? 'Motion' : 'Direct'}`;

  return (
    <figure className="qv-driver-preview" role="group" aria-label="Audio driver preview" data-live={liveActive || undefined}>
      <svg width={PREVIEW_WIDTH} height={STRIP_HEIGHT} role="img" aria-label={sourceLabel} data-points={wavePoints.length} data-markers={markers.length} data-signal={signal.length}>
        <rect width={PREVIEW_WIDTH} height={STRIP_HEIGHT} fill="none" stroke="#444" />
        {waveD && <path className="qv-driver-wave" d={waveD} fill="#3a4250" />}
        {signal.length > 0 && <path className="qv-driver-signal" d={path(signal)} fill="none" stroke="var(--qv-accent, #5b8cff)" strokeWidth={1.2} />}
        {markers.map((m, i) => (
          <line key={i} className="qv-driver-marker" x1={x(m.time)} x2={x(m.time)} y1={STRIP_HEIGHT * (1 - Math.min(1, m.strength))} y2={STRIP_HEIGHT} stroke={source.feature === 'beat' ? '#f0b450' : '#e06c75'} />
        ))}
        {bands.slice(0, 8).map((v, i) => (
          <rect key={i} className="qv-driver-band" x={plotWidth + 2 + i * 4.5} y={strip(v)} width={3.5} height={STRIP_HEIGHT - 3 - strip(v)} fill={chosen.has(i) ? 'var(--qv-accent, #5b8cff)' : '#666'} data-selected={chosen.has(i) || undefined} />
        ))}
        <text x={4} y={11} fontSize={10} fill="currentColor">{sourceLabel}</text>
      </svg>
      <svg width={PREVIEW_WIDTH} height={STRIP_HEIGHT} role="img" aria-label={outputLabel} data-keyframes={keys.length} data-observed={observed?.value}>
        <rect width={PREVIEW_WIDTH} height={STRIP_HEIGHT} fill="none" stroke="#444" />
        <line className="qv-driver-baseline" x1={0} x2={plotWidth} y1={out(region.baselineValue)} y2={out(region.baselineValue)} stroke="#777" strokeDasharray="3 3" />
        {curve && <path className="qv-driver-curve" d={curve} fill="none" stroke="var(--qv-accent, #5b8cff)" strokeWidth={1.5} />}
        {inside && <line className="qv-driver-playhead" x1={x(playhead)} x2={x(playhead)} y1={0} y2={STRIP_HEIGHT} stroke="#ddd" />}
        {Number.isFinite(now) && <circle className="qv-driver-value" cx={x(playhead)} cy={out(now)} r={3} fill="#fff" />}
        {observed && inside && (
          <circle className="qv-driver-observed" cx={x(playhead)} cy={out(observed.value)} r={3.5} fill="none" stroke="var(--qv-accent, #5b8cff)" strokeWidth={1.5} />
        )}
        <text x={4} y={11} fontSize={10} fill="currentColor">{outputLabel}</text>
      </svg>
      {project && region.endTime > project.duration + 1e-9 && <div>{`Region extends past ${project.duration}s.`}</div>}
    </figure>
  );
}
