// The audio driver editor: the region inspector of an audio-driver region and the body of the
// "Add an audio driver" dialog. Every change goes through the region's history step ("Edited
// preset region {label}", one coalesced step per field), which bakes the region anew.
import { useRef, useState } from 'react';
import { SectionDivider, SelectInput, SliderInput, SwitchInput, type SelectOption } from '../../components/inputs';
import { regionHooks, useAnimationStore } from '../../timeline/animationStore';
import { guarded } from '../../timeline/parameterActions';
import { PRESETS, defaultParameters, presetDefinition } from '../../timeline/presets';
import { BaseMotionSection } from '../../timeline/regionFields';
import type { PresetInstance } from '../../timeline/types';
import { toShown, toStored, useTrackForm } from '../../timeline/shownValue';
import { currentAudioSource, useAudioRuntime } from '../audioRuntime';
import { liveAudioSession } from '../live/install';
import { DriverPreview } from './DriverPreview';
import { HIT_SOURCES, NAMED_RANGES, RATES, modeOf, newDriverFields } from './driverPresets';
import { CUSTOM_RANGE, TOOLTIPS, detectedTempo, editorRows, gridSourceFields, hitSourceOf, otherTempos, rangeFields, rangeOf, rateFields, rateOf, tapLabel, tempoReadout, type DetectedTempo, type EditorRow } from './driverEditor';
import { TapTempo, tapParameters } from './tapTempo';
import { tapAudioTime } from './tapTime';
import './driverEditor.css';

type Params = Record<string, unknown>;

const store = () => useAnimationStore.getState();
const regionNow = (id: string) => store().project?.presetInstances.find((r) => r.id === id);

const options = (...pairs: [string, string][]): SelectOption<string>[] => pairs.map(([value, label]) => ({ value, label }));
const MODE_OPTIONS = options(['motion', 'Motion'], ['direct', 'Direct']);
const OVERFLOW_OPTIONS = options(['clamp', 'Clamp'], ['wrap', 'Wrap'], ['mirror', 'Mirror']);
const DIRECTION_OPTIONS = options(['forward', 'Forward'], ['reverse', 'Reverse']);
const RESPONSE_OPTIONS = options(['jump', 'Jump'], ['smooth', 'Smooth']);
const GRID_OPTIONS = options(['auto', 'Master'], ['manual', 'Manual']);
const HIT_OPTIONS: SelectOption<string>[] = HIT_SOURCES.map((h) => ({ value: h.value, label: h.label, tooltip: h.tooltip }));
const RANGE_OPTIONS: SelectOption<string>[] = [...NAMED_RANGES.map((r) => ({ value: r.label, label: r.label, tooltip: r.tooltip })), { value: CUSTOM_RANGE, label: CUSTOM_RANGE }];
const RATE_OPTIONS: SelectOption<string>[] = RATES.map((r) => ({ value: r.label, label: r.label }));
const DRIVER_OPTIONS: SelectOption<string>[] = PRESETS.filter((d) => d.category === 'audio').map((d) => ({ value: d.id, label: d.label, tooltip: d.tooltip }));

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

/** The tempo the driver could follow now: the live frame's in Live mode, else the analysis's. */
function currentDetectedTempo(): DetectedTempo | null {
  const live = store().previewMode === 'realtime' ? liveAudioSession()?.latest : null;
  if (live?.tempo && live.tempo.bpm > 0) return { bpm: live.tempo.bpm, confidence: live.tempo.confidence, phaseSecs: 0 };
  return detectedTempo(useAudioRuntime.getState().analysis);
}

/** A read-only row: its label and what it shows. */
function Readout(props: { label: string; tooltip: string; value: string }) {
  return (
    <div className="qv-param-row" title={props.tooltip}>
      <div className="qv-param-label-row qv-driver-readout">
        <span className="qv-param-label">{props.label}</span>
        <output aria-label={props.label}>{props.value}</output>
      </div>
    </div>
  );
}

export function AudioDriverEditor({ id }: { id: string }) {
  const region = useAnimationStore((s) => s.project?.presetInstances.find((r) => r.id === id));
  const project = useAnimationStore((s) => s.project);
  const audio = useAnimationStore((s) => s.audioSource) as ReturnType<typeof currentAudioSource>;
  const analysis = useAudioRuntime((s) => s.analysis);
  const [timeUnit, setTimeUnit] = useState<'s' | 'f'>('s');
  const taps = useRef(new TapTempo());
  const [tapped, setTapped] = useState<{ count: number; confidence: number | null }>({ count: 0, confidence: null });
  const trackForm = useTrackForm();
  if (!region || !project) {
    return (
      <section className="qv-kf-inspector" aria-label="Preset region inspector">
        <div>Preset region unavailable</div>
        <button type="button" onClick={() => store().clearSelection()}>Clear selection</button>
      </section>
    );
  }
  const r: PresetInstance = region;
  const p: Params = r.parameters ?? {};
  const def = presetDefinition(r.presetType);
  const mode = modeOf(r);
  const rows = new Set<EditorRow>(editorRows(r.presetType, mode, p));
  const track = project.tracks.find((t) => t.id === r.trackId);
  const range = r.parameterRange ?? (track ? regionHooks.rangeOf(track.effectId, track.parameterPath) : undefined);
  // The start value in the units of the parameter's own control.
  const valueForm = trackForm(track);

  const edit = (fields: Partial<PresetInstance> | ((now: PresetInstance) => Partial<PresetInstance>), field: string) =>
    guarded('Could not edit preset region', () => {
      const now = regionNow(id);
      if (now) store().updateRegion(id, typeof fields === 'function' ? fields(now) : fields, { coalesceKey: `preset-instance::${id}::${field}` });
    });
  const param = (patch: Params, field = Object.keys(patch).sort().join(',')) => edit((now) => ({ parameters: { ...now.parameters, ...patch } }), `parameters.${field}`);
  const paramDefault = (key: string) => defaultParameters(r.presetType)[key];
  const reset = (key: string) => () => param({ [key]: paramDefault(key) });

  const beat = audio?.beatSettings;
  const master = beat?.tempoMode === 'manual' ? { bpm: beat.bpm, phaseSecs: beat.phaseSecs } : null;
  const detected = currentDetectedTempo();
  const tempo = tempoReadout(p, master, detected);
  const confidence = p.beatGridMode === 'manual' ? tapped.confidence : tempo.confidence;
  const candidates = otherTempos(analysis, tempo.bpm);

  const changeDriver = (next: string) => {
    const kept = Object.fromEntries(Object.entries(p).filter(([k]) => k in defaultParameters(next)));
    edit({ presetType: next, parameters: { ...newDriverFields(next, defaultParameters(next)).parameters, ...kept } }, 'presetType');
  };
  const tap = () => {
    const result = taps.current.tap(tapAudioTime());
    setTapped({ count: taps.current.count, confidence: result ? result.confidence : tapped.confidence });
    if (result) param(tapParameters(result), 'tap');
  };

  // Timing in seconds (two decimals) or in whole frames, clamped to the project by the store.
  const fps = project.frameRate > 0 ? project.frameRate : 30;
  const frames = timeUnit === 'f';
  const shown = (t: number) => (frames ? Math.round(t * fps) : Math.round(t * 100) / 100);
  const typed = (v: number) => (frames ? Math.round(v) / fps : v);
  const timeMax = frames ? Math.round(project.duration * fps) : project.duration;
  const defaultEnd = r.startTime + (def?.defaultDuration ?? 4);
  const timing = (change: { startOffset?: number; endOffset?: number; duration?: number }, field: string) =>
    guarded('Could not edit preset region', () => store().updateRegions([id], { ...change, field }));
  const timeField = (name: 'Start' | 'End' | 'Duration', value: number, tooltip: string, onChange: (v: number) => void, onReset: () => void) => (
    <SliderInput
      label={name}
      tooltip={tooltip}
      value={shown(value)}
      min={0}
      max={Math.max(timeMax, frames ? 1 : 0.05)}
      step={frames ? 1 : 0.01}
      discrete={frames}
      precision={frames ? 0 : 2}
      suffix={frames ? ' f' : ' s'}
      onChange={onChange}
      onResetDoubleClick={onReset}
    />
  );

  const lowHigh = (lowKey: string, highKey: string, lowTip: string, highTip: string) => (
    <>
      <SliderInput label="Low Hz" tooltip={lowTip} value={num(p[lowKey], 60)} min={20} max={20000} inputMax={22050} step={1} precision={0} suffix=" Hz" onChange={(v) => param({ [lowKey]: v })} onResetDoubleClick={reset(lowKey)} />
      <SliderInput label="High Hz" tooltip={highTip} value={num(p[highKey], 160)} min={20} max={20000} inputMax={22050} step={1} precision={0} suffix=" Hz" onChange={(v) => param({ [highKey]: v })} onResetDoubleClick={reset(highKey)} />
    </>
  );
  const hitDriver = r.presetType === 'audio-onset';

  return (
    <section className="qv-kf-inspector qv-driver-editor" aria-label="Audio driver editor" data-tour-id="keyframe-editor">
      <SectionDivider title="Keyframe Mode" />
      <SelectInput label="Driver" value={r.presetType} options={DRIVER_OPTIONS} onChange={changeDriver} onResetDoubleClick={() => r.presetType !== DRIVER_OPTIONS[0]!.value && changeDriver(DRIVER_OPTIONS[0]!.value)} />
      <DriverPreview region={r} track={track} />

      <SectionDivider title="Response" />
      <SelectInput label="Mode" tourId="audio-driver-mode" tooltip={TOOLTIPS.mode} value={mode} options={MODE_OPTIONS} onChange={(v) => edit({ audioDriverMode: v }, 'audioDriverMode')} />
      <SliderInput
        label="Start Value"
        tooltip={TOOLTIPS.startValue}
        value={toShown(r.baselineValue, valueForm)}
        min={typeof range?.min === 'number' ? toShown(range.min, valueForm) : -1e9}
        max={typeof range?.max === 'number' ? toShown(range.max, valueForm) : 1e9}
        step={0.01}
        suffix={valueForm.suffix || undefined}
        onChange={(v) => edit({ baselineValue: toStored(v, valueForm) }, 'baselineValue')}
      />
      <SelectInput label="Overflow" tooltip={TOOLTIPS.overflow} value={r.overflow} options={OVERFLOW_OPTIONS} onChange={(v) => edit({ overflow: v as PresetInstance['overflow'] }, 'overflow')} />
      {rows.has('amplitude') && (
        <SliderInput label="Amplitude" tooltip={TOOLTIPS.amplitude} value={num(p.amplitude, 50)} min={-100} max={100} inputMin={-500} inputMax={500} step={1} precision={0} suffix="%" onChange={(v) => param({ amplitude: v })} onResetDoubleClick={reset('amplitude')} />
      )}

      {mode === 'motion' && (
        <>
          <SectionDivider title="Motion" />
          <SelectInput label="Direction" tooltip={TOOLTIPS.direction} value={r.motionDirection === 'reverse' ? 'reverse' : 'forward'} options={DIRECTION_OPTIONS} onChange={(v) => edit({ motionDirection: v }, 'motionDirection')} />
          <SliderInput label="Base Speed" tooltip={TOOLTIPS.baseSpeed} value={num(r.motionBaseRate, 10)} min={0} max={100} inputMax={1000} step={0.5} precision={1} suffix="%/s" onChange={(v) => edit({ motionBaseRate: v }, 'motionBaseRate')} onResetDoubleClick={() => edit({ motionBaseRate: 10 }, 'motionBaseRate')} />
          {rows.has('hitResponse') && (
            <>
              <SelectInput label="Hit Response" tooltip={TOOLTIPS.hitResponse} value={r.motionHitResponse === 'smooth' ? 'smooth' : 'jump'} options={RESPONSE_OPTIONS} onChange={(v) => edit({ motionHitResponse: v }, 'motionHitResponse')} />
              <SliderInput label="Hit Delta" tooltip={TOOLTIPS.hitDelta} value={num(r.motionHitDelta, 10)} min={0} max={100} inputMax={1000} step={0.5} precision={1} suffix="%" onChange={(v) => edit({ motionHitDelta: v }, 'motionHitDelta')} onResetDoubleClick={() => edit({ motionHitDelta: 10 }, 'motionHitDelta')} />
              <SliderInput label="Accel" tooltip={TOOLTIPS.accel} value={num(r.motionHitAccelSec, 0.08)} min={0.001} max={2} inputMax={10} step={0.01} precision={3} suffix=" s" onChange={(v) => edit({ motionHitAccelSec: Math.max(0.001, v) }, 'motionHitAccelSec')} onResetDoubleClick={() => edit({ motionHitAccelSec: 0.08 }, 'motionHitAccelSec')} />
              <SliderInput label="Decel" tooltip={TOOLTIPS.decel} value={num(r.motionHitDecelSec, 0.18)} min={0.001} max={2} inputMax={10} step={0.01} precision={3} suffix=" s" onChange={(v) => edit({ motionHitDecelSec: Math.max(0.001, v) }, 'motionHitDecelSec')} onResetDoubleClick={() => edit({ motionHitDecelSec: 0.18 }, 'motionHitDecelSec')} />
              <SwitchInput label="Equal hits" value={p.fixedHitStrength === true} onChange={(v) => param({ fixedHitStrength: v })} />
            </>
          )}
          {rows.has('audioSpeed') && (
            <SliderInput label="Audio Speed" tooltip={TOOLTIPS.audioSpeed} value={num(r.motionAudioRate, 40)} min={0} max={200} inputMax={1000} step={0.5} precision={1} suffix="%/s" onChange={(v) => edit({ motionAudioRate: v }, 'motionAudioRate')} onResetDoubleClick={() => edit({ motionAudioRate: 40 }, 'motionAudioRate')} />
          )}
        </>
      )}

      <SectionDivider title="Source" />
      {rows.has('range') && (
        <SelectInput label="Range" tooltip={TOOLTIPS.range} value={rangeOf(p) ?? ''} options={RANGE_OPTIONS} onChange={(v) => param(rangeFields(v), 'range')} />
      )}
      {rows.has('band') && <SliderInput label="Band" tooltip="Frequency band, low (0) to high (7)." value={num(p.band, 0)} min={0} max={7} step={1} discrete onChange={(v) => param({ band: v })} onResetDoubleClick={reset('band')} />}
      {rows.has('lowHz') && lowHigh('lowHz', 'highHz', TOOLTIPS.lowHz, TOOLTIPS.highHz)}
      {rows.has('hit') && <SelectInput label="Hit" tooltip={TOOLTIPS.hit} value={hitSourceOf(p)} options={HIT_OPTIONS} onChange={(v) => param({ hitSource: v, ...(v === 'beat' ? { useBeatGrid: true } : {}) }, 'hitSource')} />}
      {rows.has('drumLowHz') && lowHigh('drumLowHz', 'drumHighHz', TOOLTIPS.drumLowHz, TOOLTIPS.drumHighHz)}
      {rows.has('gridSource') && (
        <>
          <SelectInput label="Source" tooltip={TOOLTIPS.gridSource} value={p.beatGridMode === 'manual' ? 'manual' : 'auto'} options={GRID_OPTIONS} onChange={(v) => param(gridSourceFields(v === 'manual' ? 'manual' : 'auto', regionNow(id)?.parameters ?? {}, currentDetectedTempo()), 'beatGridMode')} />
          <Readout label="BPM" tooltip={TOOLTIPS.bpm} value={tempo.bpm === null ? '—' : `${Math.round(tempo.bpm * 10) / 10} BPM`} />
          {candidates.length > 0 && (
            <ul className="qv-driver-candidates" aria-label="Other tempos">
              {candidates.map((c) => (
                <li key={c.bpm} title={TOOLTIPS.candidate}>{`${Math.round(c.bpm * 10) / 10} BPM · ${Math.round(c.coverage * 100)}% · ${c.windows}`}</li>
              ))}
            </ul>
          )}
          {rows.has('adjust') && (
            <SliderInput label="Adjust" tooltip={TOOLTIPS.adjust} value={num(p.manualBpm, 120)} min={40} max={240} inputMin={1} inputMax={400} step={0.1} precision={1} suffix=" BPM" onChange={(v) => param({ manualBpm: v })} />
          )}
          <div className="qv-param-row">
            <button type="button" className="qv-driver-tap" title={TOOLTIPS.tap} onClick={tap}>{tapLabel(tapped.count)}</button>
          </div>
          <Readout label="Confidence" tooltip={TOOLTIPS.confidence} value={confidence === null ? '—' : `${Math.round(confidence * 100)}%`} />
          <Readout label="Detection" tooltip={TOOLTIPS.detection} value={tempo.detection} />
          <SelectInput label="Rate" tooltip={TOOLTIPS.rate} value={rateOf(p) ?? ''} options={RATE_OPTIONS} onChange={(v) => param(rateFields(v), 'rate')} />
        </>
      )}
      {rows.has('attack') && <SliderInput label="Attack" tooltip={TOOLTIPS.attack} value={num(p.attack, 0.02)} min={0} max={0.5} step={0.01} precision={2} suffix=" s" onChange={(v) => param({ attack: v })} onResetDoubleClick={reset('attack')} />}
      <SliderInput
        label="Decay"
        tooltip={hitDriver ? TOOLTIPS.hitDecay : TOOLTIPS.decay}
        value={num(p.decay, hitDriver ? 0.3 : 0.15)}
        min={hitDriver ? 0.05 : 0.01}
        max={2}
        step={0.01}
        precision={2}
        suffix=" s"
        onChange={(v) => param({ decay: v })}
        onResetDoubleClick={reset('decay')}
      />
      {rows.has('floor') && <SliderInput label="Floor" tooltip={TOOLTIPS.floor} value={num(p.floor, 0)} min={0} max={100} step={1} precision={0} suffix="%" onChange={(v) => param({ floor: v })} onResetDoubleClick={reset('floor')} />}
      <SliderInput label="Gain" tourId="audio-driver-gain" tooltip={TOOLTIPS.gain} value={num(p.gain, 100)} min={0} max={400} step={1} precision={0} suffix="%" onChange={(v) => param({ gain: v })} onResetDoubleClick={reset('gain')} />

      <SectionDivider title="Timing" actions={<button type="button" aria-label="Timing unit" onClick={() => setTimeUnit(frames ? 's' : 'f')}>{timeUnit}</button>} />
      {timeField('Start', r.startTime, TOOLTIPS.start, (v) => timing({ startOffset: typed(v) - (regionNow(id)?.startTime ?? 0) }, 'startTime'), () => edit({ startTime: 0, endTime: r.endTime - r.startTime }, 'startTime'))}
      {timeField('End', r.endTime, TOOLTIPS.end, (v) => timing({ endOffset: typed(v) - (regionNow(id)?.endTime ?? 0) }, 'endTime'), () => edit({ endTime: defaultEnd }, 'endTime'))}
      {timeField('Duration', r.endTime - r.startTime, TOOLTIPS.duration, (v) => timing({ duration: Math.max(0.05, typed(v)) }, 'duration'), () => edit({ endTime: defaultEnd }, 'duration'))}

      <BaseMotionSection region={r} projectDuration={project.duration} edit={edit} />

      <footer>
        <button type="button" onClick={() => store().deleteRegions([id])}>Delete preset region</button>
        <button type="button" onClick={() => guarded('Could not convert preset region', () => store().convertRegionsToManual([id]))}>Convert to manual</button>
        <button type="button" onClick={() => store().setRegionsDisabled([id], !r.disabled)}>{r.disabled ? 'Enable animation' : 'Disable animation'}</button>
      </footer>
    </section>
  );
}
