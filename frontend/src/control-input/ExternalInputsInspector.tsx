// The "External Inputs" inspector: connects a MIDI device and the OSC listener, shows the
// incoming messages and edits the control mappings.
import { Button, Switch, Tooltip } from 'antd';
import { memo, useEffect, useMemo, useState } from 'react';
import { allTargets, controllableTarget } from '../config/controllableTargets';
import { errorText } from '../shell/commandErrors';
import { reportError, reportInfo } from '../shell/notify';
import { useDialogStore } from '../stores/dialogStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { isExternalInputType } from '../timeline/types';
import { DEFAULT_SENSITIVITY, TRANSPORT_ACTIONS, TRANSPORT_LABELS, targetKey, isToggleTarget, type ControlBinding, type ControlMidiSource, type ControlTarget } from './bindings';
import { connectInputs, controlSession, disconnectInputs, finishLearn, learning, mappingRuntime, startLearn, useSessionValue } from './controller';
import { STATUS_TEXT } from './engine';
import { eventLine } from './events';
import { learnTexts, type LearnKind } from './learn';
import { mappingAnimationView } from './runtime';
import { buttonBehaviors, targetLabel } from './mappingLabels';
import { asControlTarget, newMappingId, useControlMappingStore } from './mappingStore';
import { midiSourceLine } from './InputRegionEditor';
import { UNASSIGNED_OSC, createInputRegion, inputOf, regionKind, regionTarget, type MidiRegionInput, type OscRegionInput } from './regions';
import './externalInputs.css';

const MONITOR_LINES = 8;
const ENABLE_TIP = 'Apply assigned MIDI and OSC controls. Busy operations pause and resume automatically.';

function fail(title: string) {
  return (e: unknown) => void reportError(title, errorText(e));
}

function Connections({ hasProject }: { hasProject: boolean }) {
  useSessionValue(() => [controlSession.phase, controlSession.status?.midiPortId, controlSession.status?.oscPort, controlSession.error].join('|'));
  const settings = useControlMappingStore((s) => s.inputSettings);
  const [ports, setPorts] = useState<{ id: string; name: string }[]>([]);
  const [device, setDevice] = useState<string>(settings.midiDevice?.id ?? '');
  const [osc, setOsc] = useState(settings.oscPort !== undefined);
  const [port, setPort] = useState(String(settings.oscPort ?? 9000));
  // The panel stays open from one document to the next: the fields show the inputs saved with
  // the project open now.
  useEffect(() => {
    setDevice(settings.midiDevice?.id ?? '');
    setOsc(settings.oscPort !== undefined);
    setPort(String(settings.oscPort ?? 9000));
  }, [settings]);
  const running = controlSession.phase === 'running';
  const busy = controlSession.phase === 'starting';
  const refresh = () => controlSession.listMidiPorts().then(setPorts, fail('Could not list MIDI devices'));
  useEffect(() => {
    if (hasProject) void refresh();
  }, [hasProject]);
  if (!hasProject) return <p className="qv-inputs-note">Open a project to connect inputs</p>;
  const saved = settings.midiDevice;
  const options = [...ports];
  if (saved && !ports.some((p) => p.id === saved.id)) options.push({ id: saved.id, name: `${saved.name ?? saved.id} (unavailable)` });
  const connect = () => {
    const chosen = options.find((p) => p.id === device);
    const midi = chosen ? { id: chosen.id, name: ports.find((p) => p.id === chosen.id)?.name ?? saved?.name } : null;
    void connectInputs(midi && midi.name ? { id: midi.id, name: midi.name } : midi ? { id: midi.id } : null, osc ? Number(port) : null).catch(fail('Could not connect inputs'));
  };
  const status = controlSession.status;
  return (
    <section className="qv-inputs-section" aria-label="Connections">
      <h3>Connections</h3>
      <label className="qv-inputs-row">
        <span>MIDI device</span>
        <select aria-label="MIDI device" value={device} disabled={running || busy} onChange={(e) => setDevice(e.target.value)}>
          <option value="">None</option>
          {options.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
      <Button size="small" disabled={running || busy} onClick={() => void refresh()}>
        Refresh MIDI devices
      </Button>
      <label className="qv-inputs-row">
        <Tooltip title="Receive OSC from another app on this computer.">
          <span>OSC</span>
        </Tooltip>
        <Switch size="small" aria-label="OSC" checked={osc} disabled={running || busy} onChange={setOsc} />
      </label>
      {osc && (
        <label className="qv-inputs-row">
          <span>OSC port</span>
          <input aria-label="OSC port" type="number" min={1} max={65535} value={port} disabled={running || busy} onChange={(e) => setPort(e.target.value)} />
        </label>
      )}
      {running ? (
        <Button size="small" onClick={() => void disconnectInputs().catch(fail('Could not disconnect inputs'))}>
          Disconnect
        </Button>
      ) : (
        <Button size="small" type="primary" loading={busy} onClick={connect}>
          Connect
        </Button>
      )}
      {running && status && (
        <p className="qv-inputs-note" aria-label="Connected inputs">
          {[status.midiPortId ? (ports.find((p) => p.id === status.midiPortId)?.name ?? status.midiPortId) : null, status.oscPort ? `OSC 127.0.0.1:${status.oscPort}` : null]
            .filter(Boolean)
            .join(' · ')}
        </p>
      )}
      {controlSession.error && (
        <p className="qv-inputs-error" role="alert">
          {controlSession.error}
        </p>
      )}
    </section>
  );
}

function Monitor() {
  useSessionValue(() => `${controlSession.events.at(-1)?.sequence ?? -1}|${controlSession.events.length}|${controlSession.status?.rejectedPackets ?? 0}`);
  const events = controlSession.events.slice(-MONITOR_LINES);
  const rejected = controlSession.status?.rejectedPackets ?? 0;
  return (
    <section className="qv-inputs-section" aria-label="Input monitor">
      <h3>Input monitor</h3>
      {events.length === 0 ? (
        <p className="qv-inputs-note">No messages yet. Move a control to check the connection.</p>
      ) : (
        <>
          <p className="qv-inputs-note">Input received</p>
          <ul className="qv-inputs-monitor" aria-label="Recent messages">
            {events.map((e) => (
              <li key={e.sequence}>{eventLine(e.event)}</li>
            ))}
          </ul>
        </>
      )}
      {rejected > 0 && <p className="qv-inputs-note">{`${rejected} unsupported OSC packets ignored`}</p>}
      <Button size="small" onClick={() => controlSession.clearMonitor()}>
        Clear messages
      </Button>
    </section>
  );
}

interface TargetChoice {
  key: string;
  label: string;
  target: ControlTarget;
  range?: ControlBinding['range'];
}

function useTargetChoices(bindings: readonly ControlBinding[]): TargetChoice[] {
  const stack = useLayerStackStore((s) => s.items);
  const mode = useTimelineStore((s) => s.previewMode);
  const animation = useTimelineStore((s) => s.project);
  return useMemo(() => {
    const used = new Set(bindings.map((b) => targetKey(b.target)));
    // Live mode makes input regions, which take over a parameter's animation; a mapping leaves
    // an animated parameter alone.
    const params: TargetChoice[] = allTargets(stack, mode === 'realtime' ? null : mappingAnimationView(), mode).map((t) => ({
      key: targetKey(asControlTarget(t.target)),
      label: t.label,
      target: asControlTarget(t.target),
      range: { min: t.min, max: t.max, invert: false, discrete: t.discrete },
    }));
    const transport: TargetChoice[] = TRANSPORT_ACTIONS.map((action) => ({
      key: targetKey({ kind: 'transport', action }),
      label: `Playback · ${TRANSPORT_LABELS[action]}`,
      target: { kind: 'transport', action },
    }));
    return [...params, ...transport].filter((c) => !used.has(c.key));
  }, [stack, mode, animation, bindings]);
}

function NewMapping({ onDone }: { onDone: () => void }) {
  const bindings = useControlMappingStore((s) => s.bindings);
  const choices = useTargetChoices(bindings);
  const [key, setKey] = useState('');
  const [input, setInput] = useState<'midi' | 'osc'>('midi');
  const chosen = choices.find((c) => c.key === key);
  const create = () => {
    if (!chosen) return;
    const id = newMappingId();
    const t = chosen.target;
    const osc = input === 'osc' ? { address: t.kind === 'transport' ? `/quorvane/transport/${t.action}` : `/quorvane/controls/${id}` } : undefined;
    try {
      // In Live mode a parameter is driven through an input region of the timeline.
      if (t.kind === 'parameter' && useTimelineStore.getState().previewMode === 'realtime') {
        createInputRegion(input, t.effectId, t.parameterPath, { ownAddress: true });
        onDone();
        return;
      }
      useControlMappingStore.getState().addBinding({ id, enabled: true, target: t, ...(chosen.range ? { range: chosen.range } : {}), ...(osc ? { osc } : {}) });
      onDone();
    } catch (e) {
      fail('Could not add mapping')(e);
    }
  };
  return (
    <div className="qv-inputs-new" role="group" aria-label="New mapping">
      <label className="qv-inputs-row">
        <span>Target</span>
        <select aria-label="Target" value={key} onChange={(e) => setKey(e.target.value)}>
          <option value="">Choose a target</option>
          {choices.map((c) => (
            <option key={c.key} value={c.key}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <label className="qv-inputs-row">
        <span>Input</span>
        <select aria-label="Input" value={input} onChange={(e) => setInput(e.target.value as 'midi' | 'osc')}>
          <option value="midi">MIDI</option>
          <option value="osc">OSC</option>
        </select>
      </label>
      <Button size="small" type="primary" disabled={!chosen} onClick={create}>
        Create mapping
      </Button>
    </div>
  );
}

const ABSOLUTE_TIP = 'Absolute controls use pickup: move to the current value before taking control.';

// A row renders again only when its mapping, target, status or learn changes.
const MappingRow = memo(function MappingRow({ binding, label, status }: { binding: ControlBinding; label: string; status: string }) {
  useSessionValue(() => (learning()?.bindingId === binding.id ? learning()!.kind : ''));
  const [options, setOptions] = useState(false);
  const store = useControlMappingStore.getState();
  const learn = learning();
  const learningKind: LearnKind | null = learn?.bindingId === binding.id ? learn.kind : null;
  const toggle = isToggleTarget(binding.target);
  const beginLearn = (kind: LearnKind) => void startLearn(binding.id, kind, toggle).catch(fail(`Could not learn ${kind === 'midi' ? 'MIDI' : 'OSC'}`));
  const setMidi = (next: Partial<ControlMidiSource>) => !!midi && update({ ...binding, midi: { ...midi, ...next } });
  // False when the mapping refused the edit (it keeps what it had).
  const update = (next: ControlBinding): boolean => {
    try {
      store.updateBinding(binding.id, next);
      return true;
    } catch (e) {
      fail('Could not update mapping')(e);
      return false;
    }
  };
  const midi = binding.midi;
  const copy = () =>
    navigator.clipboard
      .writeText(binding.osc?.address ?? '')
      .then(() => reportInfo('OSC address copied'))
      .catch(fail('Could not copy the OSC address'));
  return (
    <li className="qv-inputs-mapping" aria-label={label}>
      <div className="qv-inputs-mapping-target">{label}</div>
      <div className="qv-inputs-note" aria-label="Mapping status">
        {status}
      </div>
      <div className="qv-inputs-row">
        <span>{midi ? `MIDI · Ch ${midi.channel} · ${midi.message === 'cc' ? 'CC' : 'Note'} ${midi.number}` : 'No MIDI assignment'}</span>
        {learningKind === 'midi' ? (
          <Button size="small" onClick={finishLearn}>
            {learnTexts('midi').cancel}
          </Button>
        ) : (
          <Button size="small" disabled={learningKind !== null} onClick={() => beginLearn('midi')}>
            Learn MIDI
          </Button>
        )}
      </div>
      {learningKind === 'midi' && <p className="qv-inputs-note">{toggle ? 'Press a MIDI button now…' : 'Move one fader or knob now…'}</p>}
      {binding.osc ? (
        <div className="qv-inputs-row">
          <code aria-label="OSC address">{binding.osc.address}</code>
          <Button size="small" onClick={() => void copy()}>
            Copy OSC address
          </Button>
        </div>
      ) : (
        <Button
          size="small"
          onClick={() => update({ ...binding, osc: { address: binding.target.kind === 'transport' ? `/quorvane/transport/${binding.target.action}` : `/quorvane/controls/${binding.id}` } })}
        >
          Add OSC input
        </Button>
      )}
      {learningKind === 'osc' ? (
        <>
          <p className="qv-inputs-note">Send an OSC value…</p>
          <Button size="small" onClick={finishLearn}>
            {learnTexts('osc').cancel}
          </Button>
        </>
      ) : (
        <Button size="small" disabled={learningKind !== null} onClick={() => beginLearn('osc')}>
          Learn OSC
        </Button>
      )}
      <div className="qv-inputs-row">
        <Button size="small" aria-expanded={options} onClick={() => setOptions(!options)}>
          Options
        </Button>
        <Button size="small" danger onClick={() => store.removeBinding(binding.id)}>
          Remove mapping
        </Button>
      </div>
      {options && (
        <div className="qv-inputs-options" role="group" aria-label="Options">
          <label className="qv-inputs-row">
            <span>Mapping enabled</span>
            <Switch size="small" aria-label="Mapping enabled" checked={binding.enabled} onChange={(on) => update({ ...binding, enabled: on })} />
          </label>
          {binding.range && binding.target.kind === 'parameter' && binding.target.parameterPath !== 'enabled' && (
            <>
              {(['min', 'max'] as const).map((k) => (
                <label key={k} className="qv-inputs-row">
                  <span>{k === 'min' ? 'Minimum' : 'Maximum'}</span>
                  <input
                    // A bound set elsewhere (an undo) shows at once: a field left showing the old
                    // one would put it back when it loses focus.
                    key={binding.range![k]}
                    aria-label={k === 'min' ? 'Minimum' : 'Maximum'}
                    type="number"
                    defaultValue={binding.range![k]}
                    onBlur={(e) => {
                      // A cleared field is no bound, and a refused one is not taken: the mapping
                      // keeps its own and the field shows it again.
                      const v = Number(e.target.value);
                      if (e.target.value.trim() === '' || !Number.isFinite(v) || !update({ ...binding, range: { ...binding.range!, [k]: v } }))
                        e.target.value = String(binding.range![k]);
                    }}
                  />
                </label>
              ))}
              <label className="qv-inputs-row">
                <Tooltip title={ABSOLUTE_TIP}>
                  <span>Control type</span>
                </Tooltip>
                <select
                  aria-label="Control type"
                  value={midi?.mode === 'relative' ? 'relative' : 'absolute'}
                  disabled={!midi}
                  // A relative encoder always carries its sensitivity: the project file requires it.
                  onChange={(e) => setMidi(e.target.value === 'relative' ? { mode: 'relative', sensitivity: midi?.sensitivity ?? DEFAULT_SENSITIVITY } : { mode: 'absolute' })}
                >
                  <option value="absolute">Absolute pickup</option>
                  <option value="relative">Relative encoder</option>
                </select>
              </label>
              {midi?.mode === 'relative' && (
                <label className="qv-inputs-row">
                  <span>Sensitivity</span>
                  <input
                    key={midi.sensitivity ?? DEFAULT_SENSITIVITY}
                    aria-label="Sensitivity"
                    type="number"
                    min={0.01}
                    max={1}
                    step={0.01}
                    defaultValue={midi.sensitivity ?? DEFAULT_SENSITIVITY}
                    onBlur={(e) => {
                      if (e.target.value.trim() === '' || !setMidi({ sensitivity: Number(e.target.value) })) e.target.value = String(midi.sensitivity ?? DEFAULT_SENSITIVITY);
                    }}
                  />
                </label>
              )}
            </>
          )}
          {toggle && (
            <label className="qv-inputs-row">
              <span>Button behavior</span>
              <select aria-label="Button behavior" value={midi?.mode === 'switch' ? 'switch' : 'button'} disabled={!midi} onChange={(e) => setMidi({ mode: e.target.value as 'button' | 'switch' })}>
                {buttonBehaviors(binding.target).map((o) => (
                  <option key={o.mode} value={o.mode}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
          )}
          {binding.range && (
            <label className="qv-inputs-row">
              <span>Invert</span>
              <Switch size="small" aria-label="Invert" checked={binding.range.invert} onChange={(on) => update({ ...binding, range: { ...binding.range!, invert: on } })} />
            </label>
          )}
        </div>
      )}
    </li>
  );
});

// The input regions of the timeline (Live mode): each with its target, status and source.
function InputRegionRows() {
  const project = useTimelineStore((s) => s.project);
  const stack = useLayerStackStore((s) => s.items);
  const regions = (project?.presetInstances ?? []).filter((r) => isExternalInputType(r.presetType));
  if (!project || !regions.length) return null;
  const statuses = mappingRuntime.regions.statuses();
  return (
    <ul className="qv-inputs-mappings" aria-label="Input regions">
      {regions.map((r) => {
        const track = project.tracks.find((t) => t.id === r.trackId);
        const target = track ? regionTarget(stack, track, r) : null;
        const input = inputOf(r);
        const status = statuses.get(r.id);
        const label = target ? `${target.label} · ${regionKind(r) === 'midi' ? 'MIDI' : 'OSC'} input region` : 'Unavailable parameter';
        const midi = regionKind(r) === 'midi' ? (input as MidiRegionInput | null) : null;
        const osc = regionKind(r) === 'osc' ? (input as OscRegionInput | null) : null;
        return (
          <li key={r.id} className="qv-inputs-mapping" aria-label={label}>
            <div className="qv-inputs-mapping-target">{label}</div>
            {status && (
              <div className="qv-inputs-note" aria-label="Mapping status">
                {STATUS_TEXT[status]}
              </div>
            )}
            {midi && <span>{midi.source ? midiSourceLine(midi.source) : 'No MIDI input assigned'}</span>}
            {osc && <code aria-label="OSC address">{osc.source?.address ?? UNASSIGNED_OSC}</code>}
          </li>
        );
      })}
    </ul>
  );
}

/** A learn started from a parameter's menu, shown here until its region or mapping exists. */
function ParameterLearn() {
  const key = useSessionValue(() => {
    const l = learning();
    return l && !l.bindingId && !l.region?.regionId && (l.parameter || l.region) ? `${l.kind}|${l.region ? 'region' : 'mapping'}|${l.toggle}` : '';
  });
  if (!key) return null;
  const [kind, owner, toggle] = key.split('|') as [LearnKind, string, string];
  const text = owner === 'region' ? (kind === 'midi' ? 'Move a MIDI control…' : 'Send an OSC value…') : toggle === 'true' ? 'Press a MIDI button now…' : 'Move one fader or knob now…';
  return (
    <div className="qv-inputs-row" role="status">
      <span className="qv-inputs-note">{text}</span>
      <Button size="small" onClick={finishLearn}>
        {learnTexts(kind).cancel}
      </Button>
    </div>
  );
}

function Mappings() {
  useSessionValue(() =>
    [
      controlSession.phase,
      mappingRuntime.phase,
      mappingRuntime.error,
      ...useControlMappingStore.getState().bindings.map((b) => mappingRuntime.statusOf(b)),
      ...mappingRuntime.regions.statuses().values(),
    ].join('|'),
  );
  const bindings = useControlMappingStore((s) => s.bindings);
  const stack = useLayerStackStore((s) => s.items);
  const live = useTimelineStore((s) => s.previewMode === 'realtime');
  const learnedRegions = useTimelineStore((s) => (s.project?.presetInstances ?? []).some((r) => isExternalInputType(r.presetType) && !!(inputOf(r) as { source?: unknown } | null)?.source));
  const [adding, setAdding] = useState(false);
  // Only the mapped targets are looked up: a controller moves the stack many times a second.
  const labels = useMemo(() => {
    const found = new Map<string, string>();
    for (const b of bindings) {
      if (b.target.kind !== 'parameter') continue;
      const t = controllableTarget(stack, b.target.effectId, b.target.parameterPath, null, b.target.valueOptions);
      if (t) found.set(targetKey(b.target), t.label);
    }
    return found;
  }, [stack, bindings]);
  const running = controlSession.phase === 'running';
  const on = mappingRuntime.phase === 'on' || mappingRuntime.phase === 'arming' || mappingRuntime.phase === 'suspended';
  const assigned = bindings.some((b) => b.midi || b.osc) || (live && learnedRegions);
  const note = (() => {
    if (bindings.length === 0 && !(live && learnedRegions)) return 'No mappings yet';
    if (mappingRuntime.phase === 'suspended') return 'Control paused temporarily';
    if (on) return 'Control enabled';
    if (!running) return 'Connect an input to enable control.';
    if (!bindings.some((b) => b.enabled) && !(live && learnedRegions)) return 'Enable a mapping in Options first.';
    if (!assigned) return 'Learn MIDI or connect OSC to enable control.';
    return null;
  })();
  const toggle = (next: boolean) => {
    if (!next) {
      mappingRuntime.turnOff();
      useControlMappingStore.getState().updateInputSettings({ enabled: false });
      return;
    }
    void mappingRuntime
      .enable()
      .then(() => useControlMappingStore.getState().updateInputSettings({ enabled: true }))
      .catch(fail('Could not enable control'));
  };
  return (
    <section className="qv-inputs-section" aria-label="Mappings">
      <h3>Mappings</h3>
      <label className="qv-inputs-row">
        <Tooltip title={ENABLE_TIP}>
          <span>Enable control</span>
        </Tooltip>
        <Switch size="small" aria-label="Enable control" checked={on} disabled={!running || !assigned} onChange={toggle} />
      </label>
      {note && <p className="qv-inputs-note">{note}</p>}
      {mappingRuntime.error && (
        <p className="qv-inputs-error" role="alert">
          {mappingRuntime.error}
        </p>
      )}
      <Button size="small" aria-expanded={adding} onClick={() => setAdding(!adding)}>
        Add mapping
      </Button>
      {adding && <NewMapping onDone={() => setAdding(false)} />}
      <ParameterLearn />
      <ul className="qv-inputs-mappings" aria-label="Control mappings">
        {bindings.map((b) => (
          <MappingRow key={b.id} binding={b} label={targetLabel(b, labels, stack)} status={STATUS_TEXT[mappingRuntime.statusOf(b)]} />
        ))}
      </ul>
      {live && <InputRegionRows />}
    </section>
  );
}

export function ExternalInputsInspector() {
  const open = useDialogStore((s) => s.projectControlsPanelOpen);
  const hasProject = useProjectStore((s) => s.currentProject !== null);
  useEffect(() => {
    mappingRuntime.claim(ExternalInputsInspector);
  }, []);
  if (!open) return null;
  return (
    <aside className="qv-pane qv-external-inputs" aria-label="External Inputs inspector">
      <header className="qv-inputs-head">
        <h2>External Inputs</h2>
        <button type="button" aria-label="Close External Inputs inspector" onClick={() => useDialogStore.getState().closeInspector('projectControlsPanelOpen')}>
          ×
        </button>
      </header>
      <Connections hasProject={hasProject} />
      {hasProject && <Monitor />}
      {hasProject && <Mappings />}
    </aside>
  );
}
