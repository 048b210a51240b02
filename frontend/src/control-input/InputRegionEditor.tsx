// The region inspector's editor of an external input region (Live mode only, one region at a
// time): its learned source, learning, the MIDI assignment or OSC address, the input range of
// OSC and the output range with its inversion.
import { Button, Switch } from 'antd';
import { useState } from 'react';
import { errorText } from '../shell/commandErrors';
import { reportError } from '../shell/notify';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from '../timeline/animationStore';
import type { PresetInstance } from '../timeline/types';
import { DEFAULT_SENSITIVITY, type ControlMidiSource, type ControlNumericRange } from './bindings';
import { controlSession, finishLearn, learning, mappingRuntime, startRegionLearn, useSessionValue } from './controller';
import { STATUS_TEXT } from './engine';
import { learnTexts } from './learn';
import { KIND_NAME, REGION_TEXTS, UNASSIGNED_OSC, editInputRegion, inputOf, midiModeOf, regionKind, regionTarget, type MidiRegionInput, type OscRegionInput, type RegionKind } from './regions';
import './externalInputs.css';

/** "Channel {c} · CC {n}" or "Channel {c} · Note {n}". */
export function midiSourceLine(s: Pick<ControlMidiSource, 'channel' | 'message' | 'number'>): string {
  return `Channel ${s.channel} · ${s.message === 'cc' ? 'CC' : 'Note'} ${s.number}`;
}

// `onCommit` gives false when the edit was refused: the field then shows its value again.
function NumberField({ label, value, min, max, step, onCommit }: { label: string; value: number; min?: number; max?: number; step?: number; onCommit: (v: number) => boolean | void }) {
  return (
    <label className="qv-inputs-row">
      <span>{label}</span>
      <input
        key={value}
        aria-label={label}
        type="number"
        min={min}
        max={max}
        step={step ?? 'any'}
        defaultValue={value}
        onBlur={(e) => {
          const v = Number(e.target.value);
          if (e.target.value.trim() === '' || !Number.isFinite(v) || (v !== value && onCommit(v) === false)) e.target.value = String(value);
        }}
        onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
      />
    </label>
  );
}

function MidiAssign({ input, toggle, onAssign }: { input: MidiRegionInput; toggle: boolean; onAssign: (s: ControlMidiSource) => void }) {
  const [channel, setChannel] = useState(input.source?.channel ?? 1);
  const [message, setMessage] = useState<'cc' | 'note'>(input.source?.message ?? 'cc');
  const [number, setNumber] = useState(input.source?.number ?? 0);
  const mode = midiModeOf(input, toggle);
  const sensitivity = input.source?.sensitivity ?? input.sensitivity;
  return (
    <div className="qv-inputs-options" role="group" aria-label="Assign MIDI input">
      <NumberField label="Channel" value={channel} min={1} max={16} step={1} onCommit={setChannel} />
      <label className="qv-inputs-row">
        <span>Message</span>
        <select aria-label="Message" value={message} disabled={!toggle} onChange={(e) => setMessage(e.target.value as 'cc' | 'note')}>
          <option value="cc">CC</option>
          <option value="note">Note</option>
        </select>
      </label>
      <NumberField label={message === 'cc' ? 'CC number' : 'Note number'} value={number} min={0} max={127} step={1} onCommit={setNumber} />
      <Button size="small" onClick={() => onAssign({ channel, message: toggle ? message : 'cc', number, mode, ...(mode === 'relative' && sensitivity !== undefined ? { sensitivity } : {}) })}>
        Assign MIDI input
      </Button>
    </div>
  );
}

function MidiMode({ input, toggle, onChange }: { input: MidiRegionInput; toggle: boolean; onChange: (next: MidiRegionInput) => boolean | void }) {
  const mode = midiModeOf(input, toggle);
  const setMode = (m: ControlMidiSource['mode'], sensitivity?: number) => {
    const s = sensitivity ?? input.source?.sensitivity ?? input.sensitivity ?? DEFAULT_SENSITIVITY;
    const extra = m === 'relative' ? { sensitivity: s } : {};
    if (input.source) {
      const { sensitivity: _old, ...source } = input.source;
      return onChange({ ...input, source: { ...source, mode: m, ...extra } });
    }
    const { sensitivity: _old, ...rest } = input;
    return onChange({ ...rest, mode: m, ...extra });
  };
  if (toggle)
    return (
      <label className="qv-inputs-row">
        <span>Button behavior</span>
        <select aria-label="Button behavior" value={mode === 'switch' ? 'switch' : 'button'} onChange={(e) => setMode(e.target.value as 'button' | 'switch')}>
          <option value="button">Momentary button</option>
          <option value="switch">Switch · 127 Visible / 0 Hidden</option>
        </select>
      </label>
    );
  return (
    <>
      <label className="qv-inputs-row">
        <span>Mode</span>
        <select aria-label="Mode" value={mode === 'relative' ? 'relative' : 'absolute'} onChange={(e) => setMode(e.target.value as 'absolute' | 'relative')}>
          <option value="absolute">Absolute CC</option>
          <option value="relative">Relative CC (64)</option>
        </select>
      </label>
      {mode === 'relative' && (
        <NumberField label="Sensitivity" value={input.source?.sensitivity ?? input.sensitivity ?? DEFAULT_SENSITIVITY} min={0.01} max={1} step={0.01} onCommit={(v) => setMode('relative', v)} />
      )}
    </>
  );
}

function OutputRange({ range, options, boolean, onChange }: { range: ControlNumericRange; options?: unknown[]; boolean: boolean; onChange: (r: ControlNumericRange) => boolean | void }) {
  const ends = (['min', 'max'] as const).map((k) => {
    const label = k === 'min' ? 'Minimum' : 'Maximum';
    if (options)
      return (
        <label key={k} className="qv-inputs-row">
          <span>{label}</span>
          <select aria-label={label} value={range[k]} onChange={(e) => onChange({ ...range, [k]: Number(e.target.value) })}>
            {options.map((o, i) => (
              <option key={i} value={i}>{`${i}: ${String(o)}`}</option>
            ))}
          </select>
        </label>
      );
    return <NumberField key={k} label={label} value={range[k]} step={range.discrete ? 1 : undefined} onCommit={(v) => onChange({ ...range, [k]: v })} />;
  });
  return (
    <div className="qv-inputs-options" role="group" aria-label="Output range">
      <span className="qv-inputs-note">Output range</span>
      {boolean ? <p className="qv-inputs-note">0: Off · 1: On</p> : ends}
      <label className="qv-inputs-row">
        <span>Invert</span>
        <Switch size="small" aria-label="Invert" checked={range.invert} onChange={(on) => onChange({ ...range, invert: on })} />
      </label>
    </div>
  );
}

function Editor({ region, kind }: { region: PresetInstance; kind: RegionKind }) {
  const name = KIND_NAME[kind];
  const status = useSessionValue(() => mappingRuntime.regions.statusOf(region.id) ?? '');
  const learningHere = useSessionValue(() => (learning()?.region?.regionId === region.id ? 1 : 0)) === 1;
  const connected = useSessionValue(() => (controlSession.healthy && (kind === 'midi' ? controlSession.status?.midiPortId : controlSession.status?.oscPort) ? 1 : 0)) === 1;
  const stack = useLayerStackStore((s) => s.items);
  const project = useAnimationStore((s) => s.project);
  const track = project?.tracks.find((t) => t.id === region.trackId);
  const target = track ? regionTarget(stack, track, region) : null;
  const input = inputOf(region);
  if (!track || !target || !input) return <p className="qv-inputs-error">{REGION_TEXTS.unavailable(kind)}</p>;
  const toggle = track.parameterPath === 'enabled';
  // False when the region refused the edit (it keeps its input).
  const edit = (next: MidiRegionInput | OscRegionInput): boolean => {
    try {
      editInputRegion(region.id, kind, next);
      return true;
    } catch (e) {
      reportError(`Could not edit the ${name} input`, errorText(e));
      return false;
    }
  };
  const learn = () => void startRegionLearn({ regionId: region.id }, kind, toggle).catch((e) => reportError(`Could not learn ${name}`, errorText(e)));
  const midi = kind === 'midi' ? (input as MidiRegionInput) : null;
  const osc = kind === 'osc' ? (input as OscRegionInput) : null;
  const learned = midi ? !!midi.source : !!osc?.source;
  return (
    <>
      <h4>{`${name} input`}</h4>
      <div className="qv-inputs-row" aria-label={`${name} source`}>
        {midi && <span>{midi.source ? midiSourceLine(midi.source) : 'No MIDI input assigned'}</span>}
        {osc && (osc.source ? <code aria-label="OSC address">{osc.source.address}</code> : <span>No OSC input assigned</span>)}
      </div>
      {osc && !osc.source && <code className="qv-inputs-note">{UNASSIGNED_OSC}</code>}
      {status && (
        <p className="qv-inputs-note" aria-label="Input status">
          {STATUS_TEXT[status]}
        </p>
      )}
      {learningHere ? (
        <>
          <p className="qv-inputs-note">{kind === 'midi' ? 'Move a MIDI control…' : 'Send an OSC value…'}</p>
          <Button size="small" onClick={finishLearn}>
            {learnTexts(kind).cancel}
          </Button>
        </>
      ) : (
        <Button size="small" disabled={!connected} onClick={learn}>
          {`${learned ? 'Relearn' : 'Learn'} ${name} input`}
        </Button>
      )}
      {!connected && <p className="qv-inputs-note">{`Connect ${name} in External Inputs to learn a source.`}</p>}
      {/* The fields start again from the source whenever it changes (a learn, an undo). */}
      {midi && <MidiAssign key={JSON.stringify(midi.source ?? null)} input={midi} toggle={toggle} onAssign={(source) => edit({ ...midi, source })} />}
      {midi && <MidiMode input={midi} toggle={toggle} onChange={edit} />}
      {osc && (
        <>
          <label className="qv-inputs-row">
            <span>Address</span>
            <input
              key={osc.source?.address ?? ''}
              aria-label="Address"
              placeholder="/quorvane/controls/value"
              defaultValue={osc.source?.address ?? ''}
              onBlur={(e) => {
                if (e.target.value !== (osc.source?.address ?? '') && !edit({ ...osc, source: { address: e.target.value } })) e.target.value = osc.source?.address ?? '';
              }}
              onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
            />
          </label>
          <div className="qv-inputs-options" role="group" aria-label="Input range">
            <span className="qv-inputs-note">Input range</span>
            <NumberField label="Minimum" value={osc.inputRange.min} onCommit={(v) => edit({ ...osc, inputRange: { ...osc.inputRange, min: v } })} />
            <NumberField label="Maximum" value={osc.inputRange.max} onCommit={(v) => edit({ ...osc, inputRange: { ...osc.inputRange, max: v } })} />
          </div>
        </>
      )}
      <OutputRange range={input.range} options={target.valueKind === 'option' ? target.options : undefined} boolean={target.valueKind === 'boolean'} onChange={(range) => edit({ ...input, range } as MidiRegionInput | OscRegionInput)} />
    </>
  );
}

/** The region inspector for selected external input regions. */
export function InputRegionInspector({ regions }: { regions: PresetInstance[] }) {
  const mode = useAnimationStore((s) => s.previewMode);
  const only = regions.length === 1 ? regions[0]! : null;
  const kind = only ? regionKind(only) : null;
  return (
    <section className="qv-kf-inspector qv-input-region" aria-label="Preset region inspector">
      {mode !== 'realtime' ? REGION_TEXTS.liveOnly : !only || !kind ? REGION_TEXTS.oneAtATime : <Editor key={only.id} region={only} kind={kind} />}
    </section>
  );
}
