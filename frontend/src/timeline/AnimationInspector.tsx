// The inspectors of the timeline selection: the keyframe inspector (value, method, time and
// curve) and the preset region inspector (mode, parameters, timing, value and behaviour).
import { useState } from 'react';
import { regionHooks, useAnimationStore } from './animationStore';
import { guarded } from './parameterActions';
import { PRESETS, defaultParameters, fadeEnds, presetDefinition } from './presets';
import { BaseMotionSection, NumberBox, ParameterField, shownParameters } from './regionFields';
import { limitOffset } from './geometry';
import { keyframeFinder, trackFinder } from './keyframeLookup';
import { frameAt, sampleTrack } from './sampling';
import { INTERPOLATIONS, INTERPOLATION_LABELS, NEW_CUSTOM_CURVE, type AnimationTrack, type Keyframe, type KeyframeInterpolation, type KeyframeRef, type PresetInstance } from './types';
import { isExternalInputType } from './types';
import { InputRegionInspector } from '../control-input/InputRegionEditor';
import { toShown, toStored, useTrackForm } from './shownValue';
import { isAudioDriver } from '../audio/drivers/driverPresets';
import { AudioDriverEditor } from '../audio/drivers/AudioDriverEditor';

const store = () => useAnimationStore.getState();

/** A linked base animation stays with a new type that runs one: a modulator or an audio driver. */
const keepsLinkedBase = (type: string) => ['modulator', 'audio'].includes(presetDefinition(type)?.category ?? '');

function CurveEditor(props: { bezier: number[]; onChange: (b: [number, number, number, number]) => void }) {
  const names = ['x1', 'y1', 'x2', 'y2'];
  const b = props.bezier;
  const size = 96;
  const pt = (x: number, y: number) => `${x * size},${size - y * size}`;
  return (
    <div className="qv-kf-curve">
      <svg width={size} height={size} role="img" aria-label="Easing curve">
        <rect width={size} height={size} fill="none" stroke="#444" />
        <path d={`M${pt(0, 0)} C${pt(b[0], b[1])} ${pt(b[2], b[3])} ${pt(1, 1)}`} fill="none" stroke="var(--qv-accent, #5b8cff)" strokeWidth={2} />
      </svg>
      {names.map((n, i) => (
        <NumberBox
          key={n}
          label={`Curve ${n}`}
          value={b[i]}
          step={0.01}
          onCommit={(v) => {
            const next = [...b] as [number, number, number, number];
            next[i] = i % 2 === 0 ? Math.min(1, Math.max(0, v)) : v;
            props.onChange(next);
          }}
        />
      ))}
    </div>
  );
}

function KeyframeInspector({ refs }: { refs: KeyframeRef[] }) {
  const project = useAnimationStore((s) => s.project)!;
  const [unit, setUnit] = useState<'s' | 'f'>('s');
  const trackForm = useTrackForm();
  const trackOf = trackFinder(project);
  const formOf = (ref: KeyframeRef) => trackForm(trackOf(ref.trackId));
  const find = keyframeFinder(project);
  const found = refs
    .map((r) => ({ ref: r, key: find(r.trackId, r.keyframeId)?.key }))
    .filter((f): f is { ref: KeyframeRef; key: Keyframe } => f.key !== undefined);
  if (!found.length) {
    return (
      <section className="qv-kf-inspector" aria-label="Keyframe inspector">
        <div>Keyframe unavailable</div>
        <button type="button" onClick={() => store().clearSelection()}>Clear selection</button>
      </section>
    );
  }
  const n = found.length;
  const first = found[0].key;
  const sameType = found.every((f) => typeof f.key.value === typeof first.value);
  const edit = (fields: (k: Keyframe, ref: KeyframeRef) => Partial<Keyframe>, many: string, key: string) => {
    if (n === 1) store().updateKeyframe(found[0].ref.trackId, found[0].ref.keyframeId, fields(first, found[0].ref));
    else store().updateKeyframes(found.map((f) => ({ ...f.ref, fields: fields(f.key, f.ref) })), { historyLabel: many.replace('{n}', String(n)), coalesceKey: `keyframes::${found.map((f) => f.ref.keyframeId).sort().join(',')}::${key}` });
  };
  // The value in the units of the parameter's own control; each keyframe stores what it
  // means in its own parameter's units.
  const valueForm = formOf(found[0].ref);
  const method = found.every((f) => f.key.interpolation === first.interpolation) ? first.interpolation : '';
  return (
    <section className="qv-kf-inspector" aria-label="Keyframe inspector" data-tour-id="keyframe-editor">
      <h3>{n === 1 ? 'Keyframe' : `${n} keyframes`}</h3>
      {!sameType ? (
        <div>Mixed keyframe value types. Select keyframes with the same value type to edit their parameters together.</div>
      ) : typeof first.value === 'number' ? (
        <NumberBox
          label="Value"
          tourId="keyframe-value"
          value={toShown(first.value, valueForm)}
          suffix={valueForm.suffix}
          onCommit={(v) => edit((_k, ref) => ({ value: toStored(v, formOf(ref)) }), 'Edited {n} keyframe values', 'value')}
        />
      ) : typeof first.value === 'boolean' ? (
        <label>
          <span>Value</span>
          <input type="checkbox" aria-label="Value" checked={first.value} onChange={(e) => edit(() => ({ value: e.target.checked }), 'Edited {n} keyframe values', 'value')} />
        </label>
      ) : null}
      <h3>Keyframe Method</h3>
      <label data-tour-id="keyframe-method">
        <span>Method</span>
        <select
          aria-label="Method"
          value={method}
          onChange={(e) => {
            const m = e.target.value as KeyframeInterpolation;
            edit((k) => ({ interpolation: m, ...(m === 'custom' && !k.bezier ? { bezier: [...NEW_CUSTOM_CURVE] as Keyframe['bezier'] } : {}) }), 'Edited {n} keyframe methods', 'interpolation');
          }}
        >
          {method === '' && <option value="">Mixed</option>}
          {INTERPOLATIONS.map((i) => (
            <option key={i} value={i}>{INTERPOLATION_LABELS[i]}</option>
          ))}
        </select>
      </label>
      <h3>Timing</h3>
      <div data-tour-id="keyframe-time">
        <NumberBox
          label="Time"
          value={unit === 's' ? first.timestamp : frameAt(first.timestamp + 1e-9, project.frameRate)}
          step={unit === 's' ? 0.01 : 1}
          onCommit={(v) => {
            const t = unit === 's' ? v : Math.round(v) / project.frameRate;
            if (n === 1) store().moveKeyframe(found[0].ref.trackId, found[0].ref.keyframeId, t);
            else {
              // The selection moves by one offset, held so that no keyframe leaves the project.
              const offset = limitOffset(t - first.timestamp, found.map((f) => f.key.timestamp), project.duration);
              edit((k) => ({ timestamp: k.timestamp + offset }), 'Moved {n} keyframes', 'timestamp');
            }
          }}
        />
        <button type="button" aria-label="Time unit" onClick={() => setUnit(unit === 's' ? 'f' : 's')}>{unit}</button>
      </div>
      {method === 'custom' && (
        <>
          <h3 data-tour-id="keyframe-curve">Curve</h3>
          <CurveEditor bezier={first.bezier ?? NEW_CUSTOM_CURVE} onChange={(b) => edit(() => ({ bezier: b }), 'Edited {n} keyframe curves', 'bezier')} />
        </>
      )}
      <footer>
        <button type="button" data-tour-id="automation-delete" onClick={() => store().removeKeyframes(found.map((f) => f.ref), n === 1 ? `Removed keyframe` : `Delete ${n} keyframes`)}>Delete keyframe</button>
        <button type="button" data-tour-id="automation-visibility" onClick={() => store().setKeyframesDisabled(found.map((f) => f.ref), !first.disabled)}>{first.disabled ? 'Show keyframe' : 'Hide keyframe'}</button>
      </footer>
    </section>
  );
}

const PREVIEW_W = 240;
const PREVIEW_H = 56;
const PREVIEW_SAMPLES = 120;

/** The region's keyframes drawn as the curve they play, over the region's span. */
function RegionPreview({ region, track, label }: { region: PresetInstance; track: AnimationTrack; label: string }) {
  const keys = track.keyframes.filter((k) => k.presetInstanceId === region.id);
  const span = Math.max(1e-9, region.endTime - region.startTime);
  const asNumber = (v: unknown) => (typeof v === 'boolean' ? (v ? 1 : 0) : typeof v === 'number' ? v : NaN);
  const samples: [number, number][] = [];
  for (let i = 0; i <= PREVIEW_SAMPLES && keys.length; i++) {
    const t = region.startTime + (i / PREVIEW_SAMPLES) * span;
    samples.push([t, asNumber(sampleTrack({ keyframes: keys }, t))]);
  }
  const finite = samples.filter(([, v]) => Number.isFinite(v));
  const lo = Math.min(...finite.map(([, v]) => v));
  const hi = Math.max(...finite.map(([, v]) => v));
  const x = (t: number) => ((t - region.startTime) / span) * PREVIEW_W;
  const y = (v: number) => (hi - lo < 1e-12 ? PREVIEW_H / 2 : PREVIEW_H - 3 - ((v - lo) / (hi - lo)) * (PREVIEW_H - 6));
  const d = finite.map(([t, v], i) => `${i ? 'L' : 'M'}${x(t).toFixed(1)},${y(v).toFixed(1)}`).join(' ');
  return (
    <svg className="qv-kf-preview" width={PREVIEW_W} height={PREVIEW_H} role="img" aria-label={`${label} keyframe preview`} data-keyframes={keys.length}>
      <rect width={PREVIEW_W} height={PREVIEW_H} fill="none" stroke="#444" />
      {d && <path d={d} fill="none" stroke="var(--qv-accent, #5b8cff)" strokeWidth={1.5} />}
      {keys.length <= 64 &&
        keys.map((k) => Number.isFinite(asNumber(k.value)) && <circle key={k.id} cx={x(k.timestamp)} cy={y(asNumber(k.value))} r={2} fill="var(--qv-accent, #5b8cff)" />)}
    </svg>
  );
}

function RegionInspector({ ids }: { ids: string[] }) {
  const project = useAnimationStore((s) => s.project)!;
  const [timeUnit, setTimeUnit] = useState<'s' | 'f'>('s');
  const trackForm = useTrackForm();
  const regions = project.presetInstances.filter((r) => ids.includes(r.id));
  if (!regions.length) {
    return (
      <section className="qv-kf-inspector" aria-label="Preset region inspector">
        <div>Preset region unavailable</div>
        <button type="button" onClick={() => store().clearSelection()}>Clear selection</button>
      </section>
    );
  }
  const r = regions[0];
  if (regions.some((o) => o.presetType !== r.presetType)) {
    return <section className="qv-kf-inspector" aria-label="Preset region inspector">Select preset regions of the same type to edit their parameters together.</section>;
  }
  if (isExternalInputType(r.presetType)) return <InputRegionInspector regions={regions} />;
  const def = presetDefinition(r.presetType);
  const n = regions.length;
  const edit = (fields: Partial<PresetInstance> | ((o: PresetInstance) => Partial<PresetInstance>), field: string) =>
    guarded('Could not edit preset region', () => {
      if (n === 1) store().updateRegion(r.id, typeof fields === 'function' ? fields(r) : fields, { coalesceKey: `preset-instance::${r.id}::${field}` });
      // Each region takes the edit over its own values.
      else store().updateRegions(ids, { fields, field });
    });
  const siblings = PRESETS.filter((d) => d.category === def?.category && d.valueKind === def?.valueKind);
  const hz = r.parameters.rateMode === 'hz';
  const shown = shownParameters(r.presetType, r.parameters);
  const track = project.tracks.find((t) => t.id === r.trackId);
  const fade = r.presetType === 'fade-in' || r.presetType === 'fade-out';
  // The values the fade's keyframes run between, shown as such when none was typed.
  const fadeValues = fadeEnds(r, track ? regionHooks.rangeOf(track.effectId, track.parameterPath) : undefined);
  // Start and end values in the units of the parameter's own control.
  const valueForm = trackForm(track);
  const changeMode = (next: string) => {
    const kept = (o: PresetInstance) => Object.fromEntries(Object.entries(o.parameters).filter(([k]) => k in defaultParameters(next)));
    edit((o) => ({ presetType: next, parameters: { ...defaultParameters(next), ...kept(o) }, ...(keepsLinkedBase(next) ? {} : { linkedPresetType: undefined }) }), 'presetType');
  };
  // Timing in seconds (two decimals) or in whole frames.
  const fps = project.frameRate > 0 ? project.frameRate : 30;
  const shownTime = (t: number) => (timeUnit === 'f' ? Math.round(t * fps) : +t.toFixed(2));
  const typedTime = (v: number) => (timeUnit === 'f' ? Math.round(v) / fps : v);
  const timeStep = timeUnit === 'f' ? 1 : 0.01;
  const defaultEnd = (o: PresetInstance) => o.startTime + (def?.defaultDuration ?? 1);
  const modeLabel = def?.category === 'audio' ? 'Driver' : 'Mode';
  return (
    <section className="qv-kf-inspector" aria-label="Preset region inspector" data-tour-id="keyframe-editor">
      <h3>Keyframe Mode</h3>
      <label data-tour-id="audio-driver-mode">
        <span>{modeLabel}</span>
        <select
          aria-label={modeLabel}
          value={r.presetType}
          onChange={(e) => changeMode(e.target.value)}
          onDoubleClick={() => siblings[0] && siblings[0].id !== r.presetType && changeMode(siblings[0].id)}
        >
          {siblings.map((d) => (
            <option key={d.id} value={d.id} title={d.tooltip}>{d.label}</option>
          ))}
        </select>
      </label>
      {track && n === 1 && <RegionPreview region={r} track={track} label={def?.label ?? r.presetType} />}
      {r.endTime > project.duration + 1e-9 && <div>{`Region extends past ${project.duration}s.`}</div>}
      {(def?.parameters ?? []).some((p) => p.key === 'rateMode') && (
        <label>
          <span>Rate unit</span>
          <select aria-label="Rate unit" value={hz ? 'hz' : 'cycles'} onChange={(e) => edit((o) => ({ parameters: { ...o.parameters, rateMode: e.target.value } }), 'parameters')}>
            <option value="cycles">x</option>
            <option value="hz">Hz</option>
          </select>
        </label>
      )}
      {shown.map((p) => (
        <ParameterField key={p.key} def={p} value={r.parameters[p.key]} onChange={(v) => edit((o) => ({ parameters: { ...o.parameters, [p.key]: v } }), `parameters.${p.key}`)} />
      ))}
      <h3>Timing</h3>
      <button type="button" aria-label="Timing unit" onClick={() => setTimeUnit(timeUnit === 's' ? 'f' : 's')}>{timeUnit}</button>
      <NumberBox label="Start" value={shownTime(r.startTime)} step={timeStep} onCommit={(v) => guarded('Could not edit preset region', () => store().updateRegions(ids, { startOffset: typedTime(v) - r.startTime, field: 'startTime' }))} onReset={() => edit((o) => ({ startTime: 0, endTime: o.endTime - o.startTime }), 'startTime')} />
      <NumberBox label="End" value={shownTime(r.endTime)} step={timeStep} onCommit={(v) => guarded('Could not edit preset region', () => store().updateRegions(ids, { endOffset: typedTime(v) - r.endTime, field: 'endTime' }))} onReset={() => edit((o) => ({ endTime: defaultEnd(o) }), 'endTime')} />
      <NumberBox label="Duration" value={shownTime(r.endTime - r.startTime)} step={timeStep} min={0} onCommit={(v) => guarded('Could not edit preset region', () => store().updateRegions(ids, { duration: Math.max(0.05, typedTime(v)), field: 'duration' }))} onReset={() => edit((o) => ({ endTime: defaultEnd(o) }), 'duration')} />
      {def?.valueKind === 'number' && (
        <>
          <h3>Value</h3>
          <NumberBox
            label="Start Value"
            value={toShown(fade ? fadeValues.start : r.baselineValue, valueForm)}
            suffix={valueForm.suffix}
            onCommit={(shown) => {
              const v = toStored(shown, valueForm);
              edit((o) => (fade ? { parameters: { ...o.parameters, startValue: v } } : { baselineValue: v }), fade ? 'parameters.startValue' : 'baselineValue');
            }}
          />
          {fade && (
            <NumberBox
              label="End Value"
              value={toShown(fadeValues.end, valueForm)}
              suffix={valueForm.suffix}
              onCommit={(shown) => edit((o) => ({ parameters: { ...o.parameters, endValue: toStored(shown, valueForm) } }), 'parameters.endValue')}
            />
          )}
        </>
      )}
      <h3>Behavior</h3>
      <label>
        <span>Overflow</span>
        <select aria-label="Overflow" value={r.overflow} onChange={(e) => edit({ overflow: e.target.value as PresetInstance['overflow'] }, 'overflow')}>
          <option value="clamp">Clamp</option>
          <option value="wrap">Wrap</option>
          <option value="mirror">Mirror</option>
        </select>
      </label>
      {def?.loops && (
        <label>
          <span>Loop seamlessly</span>
          <input type="checkbox" aria-label="Loop seamlessly" checked={r.loop} onChange={(e) => edit({ loop: e.target.checked }, 'loop')} />
        </label>
      )}
      {(def?.category === 'modulator' || def?.category === 'audio') && <BaseMotionSection region={r} projectDuration={project.duration} edit={edit} />}
      <footer>
        <button type="button" onClick={() => store().deleteRegions(ids)}>{n === 1 ? 'Delete preset region' : `Delete ${n} preset regions`}</button>
        <button type="button" onClick={() => guarded('Could not convert preset region', () => store().convertRegionsToManual(ids))}>{n === 1 ? 'Convert to manual' : `Convert ${n} preset regions to manual`}</button>
        <button type="button" onClick={() => store().setRegionsDisabled(ids, !r.disabled)}>
          {n === 1 ? (r.disabled ? 'Enable animation' : 'Disable animation') : r.disabled ? `Enable ${n} animations` : `Disable ${n} animations`}
        </button>
      </footer>
    </section>
  );
}

/** The inspector of the timeline selection, above the effect panel. */
export function AnimationInspector() {
  const mode = useAnimationStore((s) => s.isAnimationMode);
  const project = useAnimationStore((s) => s.project);
  const keys = useAnimationStore((s) => s.selectedTimelineKeyframes);
  const regions = useAnimationStore((s) => s.selectedTimelinePresetInstances);
  if (!mode || !project) return null;
  if (keys.length) return <KeyframeInspector refs={keys} />;
  // One audio driver at a time has its driver editor; several share the common inspector.
  const single = regions.length === 1 ? project.presetInstances.find((r) => r.id === regions[0]) : undefined;
  if (single && isAudioDriver(single.presetType)) return <AudioDriverEditor id={single.id} />;
  if (regions.length) return <RegionInspector ids={regions} />;
  return null;
}
