// Fields shared by the preset region inspectors: a number box that commits on Enter or blur,
// a preset parameter's field, the parameters a preset shows, and the "Base Motion" section
// (the linked base animation of a modulator or audio-driver region).
import { useRef, useState } from 'react';
import { PRESETS, defaultParameters, linkedPresetDurationOf, presetDefinition, type PresetParameter } from './presets';
import type { PresetInstance } from './types';

export function NumberBox(props: { label: string; value: number; step?: number; min?: number; max?: number; suffix?: string; title?: string; tourId?: string; onCommit: (v: number) => void; onReset?: () => void }) {
  const [text, setText] = useState<string | null>(null);
  // The commit of the keyframe or region the typing began for: the selection may change
  // before the field loses the focus, and the typed value still belongs to the first one.
  const target = useRef(props.onCommit);
  const commit = () => {
    if (text === null) return;
    const v = Number(text);
    setText(null);
    if (text.trim() !== '' && Number.isFinite(v)) target.current(v);
  };
  const input = (
    <input
      type="number"
      aria-label={props.label}
      step={props.step ?? 'any'}
      min={props.min}
      max={props.max}
      value={text ?? String(+props.value.toFixed(6))}
      onChange={(e) => {
        if (text === null) target.current = props.onCommit;
        setText(e.target.value);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setText(null);
      }}
    />
  );
  return (
    <label onDoubleClick={props.onReset} title={props.title} data-tour-id={props.tourId}>
      <span>{props.label}</span>
      {props.suffix ? (
        // The unit the parameter's own control shows after its number.
        <span className="qv-kf-field">
          {input}
          <span className="qv-kf-suffix">{props.suffix}</span>
        </span>
      ) : (
        input
      )}
    </label>
  );
}

export function ParameterField(props: { def: PresetParameter; value: unknown; onChange: (v: unknown) => void }) {
  const { def } = props;
  if (def.kind === 'boolean') {
    return (
      <label title={def.tooltip} onDoubleClick={() => props.onChange(def.defaultValue)}>
        <span>{def.label}</span>
        <input type="checkbox" aria-label={def.label} checked={props.value === true} onChange={(e) => props.onChange(e.target.checked)} />
      </label>
    );
  }
  const lo = def.typedMin ?? def.min;
  const hi = def.typedMax ?? def.max;
  return (
    <NumberBox
      label={def.label}
      value={typeof props.value === 'number' ? props.value : Number(def.defaultValue)}
      step={def.step}
      min={lo}
      max={hi}
      onReset={() => props.onChange(def.defaultValue)}
      onCommit={(v) => props.onChange(Math.min(hi ?? Infinity, Math.max(lo ?? -Infinity, v)))}
    />
  );
}

/** The parameters a preset shows: hidden ones left out, the rate in cycles or in Hz. */
export function shownParameters(presetType: string, parameters: Record<string, unknown>): PresetParameter[] {
  const def = presetDefinition(presetType);
  const hz = parameters.rateMode === 'hz';
  return (def?.parameters ?? []).filter((p) => !p.hidden && (p.key === 'cycles' ? !hz : p.key === 'frequency' && (def?.category === 'modulator' || presetType === 'cycle') ? hz : true));
}

type RegionEdit = (fields: Partial<PresetInstance> | ((o: PresetInstance) => Partial<PresetInstance>), field: string) => void;

/** "Base Motion": links an animation preset that the region's signal accelerates. */
export function BaseMotionSection({ region: r, projectDuration, edit }: { region: PresetInstance; projectDuration: number; edit: RegionEdit }) {
  return (
    <>
      <h3>Base Motion</h3>
      <label title="Use this driver to accelerate an animation preset running underneath the audio or oscillator signal.">
        <span>Link base animation preset</span>
        <input type="checkbox" aria-label="Link base animation preset" checked={Boolean(r.linkedPresetType)} onChange={(e) => edit({ linkedPresetType: e.target.checked ? 'drift' : undefined }, 'linkedPresetType')} />
      </label>
      {r.linkedPresetType && (
        <>
          <label>
            <span>Animation preset</span>
            <select aria-label="Animation preset" value={r.linkedPresetType} onChange={(e) => edit({ linkedPresetType: e.target.value, linkedPresetParameters: defaultParameters(e.target.value) }, 'linkedPresetType')}>
              {PRESETS.filter((d) => d.category !== 'audio' && d.valueKind === 'number').map((d) => (
                <option key={d.id} value={d.id}>{d.label}</option>
              ))}
            </select>
          </label>
          <NumberBox label="Time Warp" title="How strongly the driver accelerates the linked animation preset. 100% means a full signal doubles the base motion speed." value={r.linkedPresetTimeWarpAmount ?? 100} min={0} max={400} onCommit={(v) => edit({ linkedPresetTimeWarpAmount: Math.min(400, Math.max(0, v)) }, 'linkedPresetTimeWarpAmount')} />
          <div role="group" aria-label="Linked preset" className="qv-kf-group">
            <NumberBox
              label="Duration"
              value={linkedPresetDurationOf(r, projectDuration)}
              step={0.01}
              min={0.05}
              onCommit={(v) => edit({ linkedPresetDuration: Math.max(0.05, v) }, 'linkedPresetDuration')}
              onReset={() => edit({ linkedPresetDuration: undefined }, 'linkedPresetDuration')}
            />
            {shownParameters(r.linkedPresetType, { ...defaultParameters(r.linkedPresetType), ...(r.linkedPresetParameters ?? {}) }).map((p) => (
              <ParameterField
                key={p.key}
                def={p}
                value={(r.linkedPresetParameters ?? {})[p.key] ?? p.defaultValue}
                onChange={(v) => edit((o) => ({ linkedPresetParameters: { ...(o.linkedPresetParameters ?? {}), [p.key]: v } }), `linkedPresetParameters.${p.key}`)}
              />
            ))}
          </div>
        </>
      )}
    </>
  );
}
