// The "Save Smart Preset" dialog: name, category and notes, and the knobs that will drive
// parameters of the saved layers.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { errorText } from '../../../shell/commandErrors';
import { keepKeysInDialog, keepTabInDialog } from '../../../shell/dialogKeys';
import { notify } from '../../../shell/notify';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { locate } from '../layerEdits';
import { candidateKey, findCandidates, knobRecords, LAYER_GONE, modeAllowed, newKnobId, takenKeys, validateKnobs, type Candidate, type DraftKnob } from './smartPresetBuilder';

export interface SmartPresetRequest {
  itemIds: string[];
  name: string;
  notes?: string;
  category?: string;
  knobs?: ReturnType<typeof knobRecords>;
}

// The presets store's save: the saved preset's name, or null with the store's error text.
export type SmartPresetSave = (request: SmartPresetRequest) => Promise<{ name: string } | { error?: string } | null>;

let generation = 0;

export function SmartPresetBuilder(props: { itemIds: string[]; onClose: () => void; save: SmartPresetSave }) {
  const items = useLayerStackStore((s) => s.items);
  const chosen = useMemo(() => props.itemIds.map((id) => locate(items, id)?.item).filter((i): i is StackItem => !!i), [items, props.itemIds]);
  const gone = chosen.length !== props.itemIds.length;
  const candidates = useMemo(() => findCandidates(chosen), [chosen]);
  const [name, setName] = useState(() => (chosen.length === 1 && typeof chosen[0]!.name === 'string' ? chosen[0]!.name : ''));
  const [category, setCategory] = useState('');
  const [notes, setNotes] = useState('');
  const [knobs, setKnobs] = useState<DraftKnob[]>([]);
  const [saving, setSaving] = useState(false);
  const mine = useRef(++generation);
  const dialogRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    mine.current = ++generation;
    // A save answered after this dialog closed (or reopened for other items) is dropped.
    return () => {
      mine.current = ++generation;
    };
  }, [props.itemIds.join('|')]);

  const message = gone ? LAYER_GONE : validateKnobs(knobs, candidates);
  const canSave = !saving && !gone && name.trim() !== '' && message === null && props.itemIds.length > 0;
  const free = (except?: { knob: number; target: number }) => {
    const taken = takenKeys(knobs, except);
    return candidates.filter((c) => !taken.has(candidateKey(c)));
  };
  const layers = [...new Map(candidates.map((c) => [c.layerId, c.layerName])).entries()];
  const setKnob = (i: number, k: DraftKnob) => setKnobs(knobs.map((x, j) => (j === i ? k : x)));

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    const run = mine.current;
    const request: SmartPresetRequest = {
      itemIds: props.itemIds,
      name: name.trim(),
      ...(notes.trim() ? { notes: notes.trim() } : {}),
      ...(category.trim() ? { category: category.trim() } : {}),
      ...(knobs.length ? { knobs: knobRecords(knobs, candidates) } : {}),
    };
    try {
      const result = await props.save(request);
      if (run !== mine.current) return;
      if (result && 'name' in result) {
        notify('success', `Saved smart preset "${result.name}"`, { target: 'quorvane::ui::presets' });
        props.onClose();
      } else notify('error', (result && 'error' in result && result.error) || 'Could not save the smart preset. Try again.', { target: 'quorvane::ui::presets' });
    } catch (err) {
      if (run === mine.current) notify('error', errorText(err), { target: 'quorvane::ui::presets' });
    } finally {
      if (run === mine.current) setSaving(false);
    }
  };
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      // A held Enter saves once: after a refusal each of its repeats saved again.
      if (!e.repeat) void save();
    }
  };
  const close = () => !saving && props.onClose();

  const candidateOf = (t: { layerId: string; path: string }): Candidate | undefined => candidates.find((c) => candidateKey(c) === candidateKey(t));
  const addKnob = () => {
    const c = free()[0];
    if (c) setKnobs([...knobs, { id: newKnobId(), label: c.label, mode: 'direct', targets: [{ layerId: c.layerId, path: c.path }] }]);
  };
  const addTarget = (i: number) => {
    const f = free();
    const c = f.find((x) => x.value !== 0) ?? f[0];
    if (c) setKnob(i, { ...knobs[i]!, mode: 'multiplier', targets: [...knobs[i]!.targets, { layerId: c.layerId, path: c.path }] });
  };

  return (
    <div
      className="qv-modal-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
      // The keys stay in the dialog: Ctrl+Z on one of its buttons or lists, or after a click on
      // its text, undid the last edit of the project behind it.
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !e.nativeEvent.isComposing) close();
        keepTabInDialog(e, dialogRef.current);
        keepKeysInDialog(e);
      }}
    >
      {/* Focusable, so that a click on its text keeps the focus, and the keys, in the dialog. */}
      <div ref={dialogRef} className="qv-modal" role="dialog" aria-label="Save Smart Preset" tabIndex={-1} style={{ width: 460 }}>
        <header>
          <h3>Save Smart Preset</h3>
          <button type="button" aria-label="Close" onClick={close}>
            ×
          </button>
        </header>
        <label>
          Name
          <input autoFocus aria-label="Preset name" placeholder="Preset name" disabled={gone} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
        </label>
        <label>
          Category
          <input aria-label="Preset category" disabled={gone} value={category} onChange={(e) => setCategory(e.target.value)} onKeyDown={onEnter} />
        </label>
        <label>
          Notes
          <input aria-label="Preset notes" placeholder="optional" disabled={gone} value={notes} onChange={(e) => setNotes(e.target.value)} onKeyDown={onEnter} />
        </label>
        <section aria-label="Knobs">
          <h4>Knobs</h4>
          {candidates.length === 0 && knobs.length === 0 && <div className="qv-panel-note">No additional static parameters are available to add as knobs.</div>}
          {candidates.length > 0 && knobs.length === 0 && <div className="qv-panel-note">Add knobs to control parameters from the saved group.</div>}
          {knobs.map((k, i) => (
            <div key={k.id} role="group" aria-label={`Knob ${i + 1}`} className="qv-knob-row">
              <input aria-label="Knob name" placeholder="Knob name" disabled={gone} value={k.label} onChange={(e) => setKnob(i, { ...k, label: e.target.value })} />
              <button type="button" aria-label="Remove knob" disabled={gone} onClick={() => setKnobs(knobs.filter((_, j) => j !== i))}>
                ×
              </button>
              <select
                aria-label="Mode"
                title="Direct controls one parameter. Multiplier scales parameters from their saved values."
                disabled={gone}
                value={k.mode}
                onChange={(e) => setKnob(i, { ...k, mode: e.target.value as DraftKnob['mode'] })}
              >
                <option value="direct" disabled={!modeAllowed(k, 'direct', candidates)}>
                  Direct
                </option>
                <option value="multiplier" disabled={!modeAllowed(k, 'multiplier', candidates)}>
                  Multiplier
                </option>
              </select>
              {k.targets.map((t, ti) => {
                const avail = new Set(free({ knob: i, target: ti }).map(candidateKey));
                const ofLayer = candidates.filter((c) => c.layerId === t.layerId);
                return (
                  <div key={ti} role="group" aria-label={`Target ${ti + 1}`}>
                    <select
                      aria-label="Layer"
                      disabled={gone}
                      value={t.layerId}
                      onChange={(e) => {
                        const c = candidates.find((x) => x.layerId === e.target.value && avail.has(candidateKey(x)));
                        if (c) setKnob(i, { ...k, targets: k.targets.map((x, j) => (j === ti ? { layerId: c.layerId, path: c.path } : x)) });
                      }}
                    >
                      {layers.map(([id, label]) => (
                        <option key={id} value={id} disabled={id !== t.layerId && !candidates.some((c) => c.layerId === id && avail.has(candidateKey(c)))}>
                          {label}
                        </option>
                      ))}
                    </select>
                    <select
                      aria-label="Parameter"
                      disabled={gone}
                      value={t.path}
                      onChange={(e) => setKnob(i, { ...k, targets: k.targets.map((x, j) => (j === ti ? { layerId: t.layerId, path: e.target.value } : x)) })}
                    >
                      {!candidateOf(t) && <option value={t.path}>{t.path}</option>}
                      {ofLayer.map((c) => (
                        <option key={c.path} value={c.path} disabled={c.path !== t.path && !avail.has(candidateKey(c))}>
                          {c.label}
                        </option>
                      ))}
                    </select>
                    {k.targets.length > 1 && (
                      <button type="button" disabled={gone} onClick={() => setKnob(i, { ...k, targets: k.targets.filter((_, j) => j !== ti) })}>
                        Remove target
                      </button>
                    )}
                  </div>
                );
              })}
              <button
                type="button"
                disabled={gone || free().length === 0 || !(k.targets.some((t) => (candidateOf(t)?.value ?? 0) !== 0) || free().some((c) => c.value !== 0))}
                onClick={() => addTarget(i)}
              >
                Add target
              </button>
            </div>
          ))}
          <button type="button" disabled={gone || free().length === 0} onClick={addKnob}>
            Add knob
          </button>
          {message && (
            <div className="qv-panel-warning" role="alert">
              {message}
            </div>
          )}
        </section>
        <div className="qv-modal-buttons">
          <button type="button" disabled={saving} onClick={close}>
            Cancel
          </button>
          <button type="button" disabled={!canSave} onClick={() => void save()}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
