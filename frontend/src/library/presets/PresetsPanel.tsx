// The presets panel of the library column: source and category tabs, search, the grid of
// preset cards, the details drawer and the save and edit dialog.
import { Input, Modal, Tooltip } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { invoke } from '../../bridge';
import { openFileDialog, saveFileDialog } from '../../documents/fileDialogs';
import { openImageAsDocument } from '../../documents/openMedia';
import { useHistoryStore } from '../../history/historyStore';
import { errorText } from '../../shell/commandErrors';
import { notify } from '../../shell/notify';
import { confirmDialog } from '../../stores/confirmStore';
import { useDialogStore } from '../../stores/dialogStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { Drawer, PreviewImage, Spinner } from '../shared/Drawer';
import { useRefocusAfterRemoval } from '../shared/refocusAfterRemoval';
import { ExpandButton, ExpandedPreview, StillCanvas } from '../shared/ExpandedPreview';
import { LazyFrame, PreviewRoot } from '../shared/LazyFrame';
import {
  ALL_LOOKS,
  categoriesOf,
  countText,
  createdDate,
  filterPresets,
  hasAnimationTracks,
  isSmartPreset,
  layerCount,
  loopLength,
  type EffectPreset,
  type PresetSource,
} from './model';
import { renderPresetOnCanvas } from './onCanvas';
import { knownPhoto } from './photos';
import { TEXTS, log, startsWithBaseImage, usePresetStore } from './presetStore';
import { builtinPreview, builtinThumbnail } from './builtinImages';
import { detailsPreview, thumbnailPreview } from './previews';
import { dialogKeyScope } from '../../shell/dialogKeys';

const TARGET = 'quorvane::ui::presets';
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

type Form = { mode: 'idle' } | { mode: 'save-stack' } | { mode: 'save-item'; ids: string[] } | { mode: 'edit'; preset: EffectPreset };

function useAsyncImage(load: (() => Promise<string>) | null, key: string): { src: string | null; state: 'loading' | 'ready' | 'failed' } {
  const [result, setResult] = useState<{ key: string; src: string | null; failed: boolean } | null>(null);
  useEffect(() => {
    if (!load) return;
    let live = true;
    load().then(
      (src) => live && setResult({ key, src, failed: false }),
      () => live && setResult({ key, src: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [load, key]);
  if (!load) return { src: null, state: 'failed' };
  if (!result || result.key !== key) return { src: null, state: 'loading' };
  return { src: result.src, state: result.failed ? 'failed' : 'ready' };
}

function UserThumbnail(props: { preset: EffectPreset }) {
  const id = props.preset.id;
  const abort = useRef<AbortController | null>(null);
  const load = useCallback(() => {
    abort.current?.abort();
    abort.current = new AbortController();
    return thumbnailPreview(id, abort.current.signal);
  }, [id]);
  useEffect(() => () => abort.current?.abort(), []);
  const { src, state } = useAsyncImage(load, id);
  if (state === 'loading') return <Spinner text="Loading preview…" />;
  return <PreviewImage src={src} alt={props.preset.name} />;
}

function CardThumbnail(props: { preset: EffectPreset }) {
  if (props.preset.builtin) {
    return (
      <LazyFrame>
        <PreviewImage src={builtinThumbnail(props.preset.id)} alt={props.preset.name} />
      </LazyFrame>
    );
  }
  return (
    <LazyFrame releaseDelay={0}>
      <UserThumbnail preset={props.preset} />
    </LazyFrame>
  );
}

function DetailsPreview(props: { preset: EffectPreset }) {
  const { preset } = props;
  const [source, setSource] = useState<'preview' | 'canvas'>('preview');
  const [original, setOriginal] = useState(false);
  const photo = knownPhoto(preset.demoImage);
  const canCanvas = useImageStore((s) => s.originalImageData !== null);
  // A still belongs to the project and the source image it was made for.
  const project = useProjectStore((s) => s.currentProject);
  const sourceImage = useImageStore((s) => s.originalImageData);
  const load = useCallback(() => detailsPreview(preset.id), [preset.id]);
  const rendered = useAsyncImage(preset.builtin ? null : load, preset.id);
  const preview = preset.builtin ? { src: builtinPreview(preset.id), state: 'ready' as const } : rendered;
  const [still, setStill] = useState<{ key: string; project: unknown; source: unknown; image?: ImageData; error?: string } | null>(null);
  const [expanded, setExpanded] = useState(false);
  const mode = canCanvas ? source : 'preview';
  // Each still waits for the one before it of this preview.
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const renderStill = useCallback(() => {
    setStill(null);
    const made = { key: preset.id, project: useProjectStore.getState().currentProject, source: useImageStore.getState().originalImageData };
    const run = chain.current.then(() => renderPresetOnCanvas(preset));
    chain.current = run.catch(() => undefined);
    run.then(
      (image) => setStill({ ...made, image }),
      (err) => setStill({ ...made, error: errorText(err) }),
    );
  }, [preset]);
  useEffect(() => {
    if (mode === 'canvas') renderStill();
  }, [mode, renderStill, project, sourceImage]);
  const ownStill = still?.key === preset.id && still.project === project && still.source === sourceImage ? still : null;
  return (
    <div className="qv-lib-preview">
      <div className="qv-lib-segments" role="radiogroup" aria-label="Preview source">
        <button type="button" role="radio" aria-checked={mode === 'preview'} onClick={() => setSource('preview')}>
          Preview
        </button>
        <button type="button" role="radio" aria-checked={mode === 'canvas'} disabled={!canCanvas} onClick={() => setSource('canvas')}>
          On canvas
        </button>
      </div>
      <div className="qv-lib-expandable">
      <ExpandButton label="Expand preview" onClick={() => setExpanded(true)} />
      <ExpandedPreview open={expanded} title={preset.name} onClose={() => setExpanded(false)} still={mode === 'canvas' ? (ownStill?.image ?? null) : null}>
        {original && photo ? (
          <PreviewImage src={`/sample-photos/${photo.filename}`} alt={`Original photo: ${photo.title}`} fit="contain" />
        ) : (
          <PreviewImage src={preview.state === 'loading' ? null : preview.src} alt={preset.name} fit="contain" />
        )}
      </ExpandedPreview>
      <LazyFrame releaseDelay={0} className="qv-lib-preview-frame">
        {mode === 'canvas' ? (
          ownStill?.image ? (
            <>
              <StillCanvas image={ownStill.image} className="qv-lib-still" label={`${preset.name} on canvas`} />
              <button type="button" onClick={renderStill}>
                Refresh
              </button>
            </>
          ) : ownStill?.error ? (
            <div className="qv-lib-unavailable">
              <span>{ownStill.error}</span>
              <button type="button" onClick={renderStill}>
                Retry preview
              </button>
            </div>
          ) : (
            <Spinner text="Rendering canvas still…" />
          )
        ) : original && photo ? (
          <PreviewImage src={`/sample-photos/${photo.filename}`} alt={`Original photo: ${photo.title}`} fit="contain" />
        ) : preview.state === 'loading' ? (
          <Spinner text="Rendering preview…" />
        ) : (
          <PreviewImage src={preview.src} alt={preset.name} fit="contain" />
        )}
      </LazyFrame>
      </div>
      {photo && mode !== 'canvas' && (
        <div className="qv-lib-segments">
          <button type="button" onClick={() => setOriginal(!original)}>
            {original ? 'Show result' : 'Show original'}
          </button>
          <button
            type="button"
            onClick={() => invoke('plugin:opener|open_url', { url: photo.url }).catch(() => notify('error', 'Could not open photo credit.', { target: TARGET }))}
          >
            {`Photo: ${photo.photographer} / Unsplash ↗`}
          </button>
        </div>
      )}
    </div>
  );
}

function PresetDetails(props: { preset: EffectPreset; canApply: boolean; onApply: () => void; onEdit: () => void; onDuplicate: () => void; onDelete: () => void }) {
  const { preset } = props;
  const [opening, setOpening] = useState(false);
  const openingNow = useRef(false);
  const animated = hasAnimationTracks(preset);
  const meta = [
    preset.category || 'Uncategorized',
    `${layerCount(preset.items ?? [])} layers`,
    ...(animated ? [`${Math.round(loopLength(preset.animation!) * 1000) / 1000}s loop`] : []),
    ...(!preset.builtin ? [createdDate(preset.createdAt)] : []),
  ];
  // One demo at a time: a second press while one opens is ignored.
  const openDemo = async () => {
    if (openingNow.current) return;
    openingNow.current = true;
    setOpening(true);
    try {
      await openPresetDemo(preset);
    } catch (err) {
      notify('error', `Could not open demo: ${errorText(err)}`, { target: TARGET });
    } finally {
      openingNow.current = false;
      setOpening(false);
    }
  };
  return (
    <div className="qv-preset-details">
      <DetailsPreview preset={preset} />
      <div className="qv-preset-title">
        <strong>{preset.name}</strong>
        {!preset.builtin && <span className="qv-badge">Yours</span>}
        {isSmartPreset(preset) && <span className="qv-badge">Smart</span>}
        {animated && <span className="qv-badge">Animated</span>}
      </div>
      <div className="qv-preset-meta">{meta.join(' · ')}</div>
      {preset.description && <p className="qv-preset-description">{preset.description}</p>}
      <div className="qv-preset-actions">
        <button type="button" className="qv-primary" disabled={!props.canApply || opening} onClick={props.onApply}>
          Apply
        </button>
        {/* Busy, not disabled, while the demo opens, so that it keeps the keyboard focus. */}
        <button type="button" aria-busy={opening} onClick={() => void openDemo()}>
          Open demo
        </button>
        <button type="button" onClick={props.onDuplicate}>
          Duplicate
        </button>
        {!preset.builtin && (
          <>
            <button type="button" onClick={props.onEdit}>
              Edit
            </button>
            <button type="button" className="qv-danger" onClick={props.onDelete}>
              Delete
            </button>
          </>
        )}
      </div>
    </div>
  );
}

/** Opens the preset's demo photograph as a new document with the preset applied. */
export async function openPresetDemo(preset: EffectPreset): Promise<void> {
  const path = await invoke<string>('get_preset_demo_path', { presetId: preset.id });
  // The demo photograph is no import of the user's; the demo is a project of origin "example".
  if (!(await openImageAsDocument(path, { analytics: { origin: 'example', recordProject: false } }))) return;
  useAnimationStore.getState().resetProjectState();
  await useProjectStore.getState().createProject(preset.name, { origin: 'example' });
  const store = usePresetStore.getState();
  if (!(await store.applyPreset(preset.id))) throw new Error(usePresetStore.getState().error ?? 'Could not apply the preset.');
  if (hasAnimationTracks(preset)) useAnimationStore.getState().setPreviewMode('animation');
  useHistoryStore.getState().resetHistory(`Opened demo ${preset.name}`);
  useProjectStore.getState().markClean();
}

function PresetForm(props: { form: Form; onDone: (saved: EffectPreset | null) => void; onCancel: () => void }) {
  const { form } = props;
  const editing = form.mode === 'edit' ? form.preset : null;
  const [name, setName] = useState(editing?.name ?? '');
  const [category, setCategory] = useState(editing?.category ?? '');
  const [notes, setNotes] = useState(editing?.description ?? '');
  const [saving, setSaving] = useState(false);
  const formRef = useRef(form);
  formRef.current = form;
  // A submission that finishes after the panel closed has no visible effect either.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const current = (started: Form) => mounted.current && formRef.current === started;
  const submit = async () => {
    if (saving || !name.trim()) return;
    setSaving(true);
    const started = form;
    const store = usePresetStore.getState();
    const fields = { name, description: notes, category };
    try {
      let saved: EffectPreset | null = null;
      if (form.mode === 'edit') {
        saved = await store.updatePreset(form.preset.id, { name, description: notes, category });
        if (!current(started)) return;
        if (saved && !usePresetStore.getState().error) notify('success', 'Preset updated', { target: TARGET });
      } else {
        saved = form.mode === 'save-item' ? await store.saveItem(form.ids, fields) : await store.saveCurrentStack(fields);
        if (!current(started)) return;
        if (saved) notify('success', `Saved preset "${saved.name}"`, { target: TARGET });
      }
      props.onDone(saved);
    } catch (err) {
      notify('error', 'Could not save preset.', { target: TARGET, fields: { error: errorText(err) } });
    } finally {
      setSaving(false);
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      // A held Enter saves once: after a refusal or a failure each of its repeats saved again.
      if (!e.repeat) void submit();
    }
  };
  return (
    <Modal
      modalRender={dialogKeyScope([], () => !saving && props.onCancel())}
      open
      title={editing ? 'Edit Preset' : 'Save Preset'}
      width={460}
      okText={editing ? 'Update' : 'Save'}
      okButtonProps={{ disabled: !name.trim(), loading: saving }}
      cancelButtonProps={{ disabled: saving }}
      closable={!saving}
      maskClosable={!saving}
      keyboard={!saving}
      onOk={() => void submit()}
      onCancel={() => !saving && props.onCancel()}
      destroyOnHidden
    >
      <label className="qv-form-field">
        <span>Name</span>
        <Input autoFocus placeholder="Preset name" aria-label="Name" value={name} onChange={(e) => setName(e.target.value)} onKeyDown={onKey} />
      </label>
      <label className="qv-form-field">
        <span>Category</span>
        <Input placeholder="optional" aria-label="Category" value={category} onChange={(e) => setCategory(e.target.value)} onKeyDown={onKey} />
      </label>
      <label className="qv-form-field">
        <span>Notes</span>
        <Input placeholder="optional" aria-label="Notes" value={notes} onChange={(e) => setNotes(e.target.value)} onKeyDown={onKey} />
      </label>
    </Modal>
  );
}

const SOURCES: { value: PresetSource; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'library', label: 'Library' },
  { value: 'mine', label: 'Mine' },
];

export function PresetsPanel() {
  const { presets, loading, initialized, error, loadPresets } = usePresetStore();
  const selectedId = useDialogStore((s) => s.presetsSelectedId);
  const pendingIds = useDialogStore((s) => s.presetsPendingSaveItemIds);
  const hasProject = useProjectStore((s) => s.currentProject !== null);
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const items = useLayerStackStore((s) => s.items);
  const [source, setSourceState] = useState<PresetSource>(() => {
    const chosen = usePresetStore.getState().presets.find((p) => p.id === useDialogStore.getState().presetsSelectedId);
    return chosen && !chosen.builtin ? 'mine' : 'library';
  });
  const [category, setCategory] = useState(ALL_LOOKS);
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<Form>({ mode: 'idle' });
  const panel = useRef<HTMLElement>(null);
  const [grid, setGrid] = useState<HTMLDivElement | null>(null);
  const refocusAfterRemoval = useRefocusAfterRemoval(panel, () => panel.current?.querySelector<HTMLElement>('input[aria-label="search presets"]'));

  const select = (id: string | null) => useDialogStore.setState({ presetsSelectedId: id });
  const setSource = (s: PresetSource) => {
    setSourceState(s);
    setCategory(ALL_LOOKS);
  };
  const showMine = () => {
    setSource('mine');
    setSearch('');
  };

  useEffect(() => {
    if (!initialized) void loadPresets();
  }, [initialized, loadPresets]);
  // Every time the store's error becomes non-empty (also the same text again), it is reported.
  useEffect(
    () =>
      usePresetStore.subscribe((s, prev) => {
        if (s.error && s.error !== prev.error) notify('error', s.error, { target: TARGET, fields: { source: 'presets-store-error' }, key: `presets-store-error:${s.error}` });
      }),
    [],
  );
  useEffect(() => {
    if (pendingIds?.length) setForm({ mode: 'save-item', ids: pendingIds });
  }, [pendingIds]);

  const categories = useMemo(() => categoriesOf(presets, source), [presets, source]);
  // A category whose last preset was recategorised or deleted is no tab any more: the grid
  // shows all looks again rather than nothing under no tab.
  const activeCategory = category === ALL_LOOKS || categories.includes(category) ? category : ALL_LOOKS;
  useEffect(() => {
    if (activeCategory !== category) setCategory(activeCategory);
  }, [activeCategory, category]);
  const shown = useMemo(() => filterPresets(presets, source, activeCategory, search), [presets, source, activeCategory, search]);
  const selected = presets.find((p) => p.id === selectedId) ?? null;
  useEffect(() => {
    if (selectedId && !shown.some((p) => p.id === selectedId)) select(null);
  }, [shown, selectedId]);

  const onlyBase = items.length === 0 || (items.length === 1 && startsWithBaseImage(items));
  const canApply = hasProject || hasImage;

  const apply = async (preset: EffectPreset) => {
    if (!canApply) {
      notify('warn', TEXTS.noProject, { target: TARGET });
      return;
    }
    await usePresetStore.getState().applyPreset(preset.id);
    if (!usePresetStore.getState().error) {
      select(null);
      notify('success', `Applied "${preset.name}"`, { target: TARGET });
    }
  };
  const remove = async (preset: EffectPreset) => {
    const answer = await confirmDialog({
      title: 'Delete preset',
      content: `Delete "${preset.name}"? This can't be undone.`,
      okText: 'Delete',
      okDanger: true,
      cancelText: 'Cancel',
    });
    if (answer !== 'ok') return;
    const at = shown.findIndex((p) => p.id === preset.id);
    const done = await usePresetStore.getState().deletePreset(preset.id);
    if (done && !usePresetStore.getState().error) {
      select(null);
      refocusAfterRemoval(at);
      notify('success', 'Preset deleted', { target: TARGET });
    }
  };
  // One duplicate at a time: the second click of a double click, landing while the copy was
  // stored, stored a second copy.
  const duplicating = useRef(false);
  const duplicate = async (preset: EffectPreset) => {
    if (duplicating.current) return;
    duplicating.current = true;
    try {
      const copy = await usePresetStore.getState().duplicatePreset(preset.id);
      if (!copy) return;
      notify('success', `Duplicated as "${copy.name}"`, { target: TARGET });
      showMine();
      select(copy.id);
    } finally {
      duplicating.current = false;
    }
  };
  const importPresets = async () => {
    let paths: string[] = [];
    try {
      paths = await openFileDialog({
        multiple: false,
        filters: [
          { name: 'quorvane preset', extensions: ['qpres'] },
          { name: 'quorvane preset (legacy)', extensions: ['json'] },
        ],
      });
    } catch (err) {
      log.warn('open dialog failed', { error: errorText(err) });
    }
    if (!paths[0]) return;
    const imported = await usePresetStore.getState().importFromFile(paths[0]);
    if (imported.length > 0) {
      notify('success', `Imported ${plural(imported.length, 'preset')}`, { target: TARGET });
      showMine();
    }
  };
  const exportPresets = async () => {
    const ids = usePresetStore.getState().presets.filter((p) => !p.builtin).map((p) => p.id);
    if (!ids.length) {
      notify('info', 'No user presets to export.', { target: TARGET });
      return;
    }
    let path: string | null = null;
    try {
      path = await saveFileDialog({ defaultPath: 'quorvane-presets.qpres', filters: [{ name: 'quorvane preset', extensions: ['qpres'] }] });
    } catch (err) {
      log.warn('save dialog failed', { error: errorText(err) });
    }
    if (!path) return;
    const n = await usePresetStore.getState().exportToFile(path, ids);
    if (n > 0) notify('success', `Exported ${plural(n, 'preset')}`, { target: TARGET });
  };

  const close = () => useDialogStore.getState().closeLibrary('presetsDialogOpen');
  const closeForm = () => {
    setForm({ mode: 'idle' });
    useDialogStore.setState({ presetsPendingSaveItemIds: null });
  };
  // Enter and Space are the card's own keys: the timeline's transport keys never see them.
  const cardKey = (e: KeyboardEvent, preset: EffectPreset) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      select(preset.id);
    }
  };

  let body;
  if (!initialized) body = <Spinner text="Loading presets…" />;
  else if (error && presets.length === 0 && !loading)
    body = (
      <div className="qv-lib-empty">
        <p>Could not load presets.</p>
        <p className="qv-lib-muted">{error}</p>
        <button type="button" onClick={() => void loadPresets()}>
          Retry
        </button>
      </div>
    );
  else if (presets.length === 0)
    body = <p className="qv-lib-empty">No presets yet. Save the current stack or pick a layer's “Save as Preset…” menu item.</p>;
  else if (shown.length === 0) body = <p className="qv-lib-empty">No presets match the current filter.</p>;
  else
    body = (
      <PreviewRoot.Provider value={grid}>
        <div className="qv-lib-grid" role="list" aria-label="Preset library" ref={setGrid}>
          {shown.map((p) => (
            <div
              key={p.id}
              role="listitem"
              tabIndex={0}
              aria-label={p.name}
              aria-selected={p.id === selectedId}
              data-library-card=""
              className={`qv-lib-card${p.id === selectedId ? ' qv-selected' : ''}`}
              onClick={() => select(p.id === selectedId ? null : p.id)}
              onDoubleClick={() => void apply(p)}
              onKeyDown={(e) => cardKey(e, p)}
            >
              <div className="qv-lib-badges">
                {!p.builtin && <span className="qv-badge">Yours</span>}
                {isSmartPreset(p) && <span className="qv-badge">Smart</span>}
              </div>
              <CardThumbnail preset={p} />
              <div className="qv-lib-card-name">{p.name}</div>
              <div className="qv-lib-card-sub">{p.category}</div>
            </div>
          ))}
        </div>
      </PreviewRoot.Provider>
    );

  return (
    <section className="qv-lib-panel" aria-label="presets" ref={panel}>
      <header className="qv-lib-head">
        <h2>presets</h2>
        <button type="button" aria-label="Close presets panel" onClick={close}>
          ×
        </button>
      </header>
      <div className="qv-lib-tabs" role="tablist" aria-label="Preset source filter">
        {SOURCES.map((s) => (
          <button key={s.value} type="button" role="tab" aria-selected={source === s.value} onClick={() => setSource(s.value)}>
            {s.label}
          </button>
        ))}
      </div>
      <div className="qv-lib-tabs qv-lib-categories" role="tablist" aria-label="Preset category">
        {[ALL_LOOKS, ...categories].map((c) => (
          <button key={c} type="button" role="tab" aria-selected={activeCategory === c} onClick={() => setCategory(c)}>
            {c}
          </button>
        ))}
      </div>
      <div className="qv-lib-toolbar">
        <Input
          allowClear
          placeholder="search presets"
          aria-label="search presets"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Tooltip title={onlyBase ? 'Add some effects first' : 'Save current stack as a preset'}>
          <button
            type="button"
            aria-label="Save current stack as a preset"
            title={onlyBase ? 'Add some effects first' : 'Save current stack as a preset'}
            disabled={!canApply || onlyBase || form.mode !== 'idle'}
            onClick={() => setForm({ mode: 'save-stack' })}
          >
            +
          </button>
        </Tooltip>
        <Tooltip title="Import preset…">
          <button type="button" aria-label="Import preset…" onClick={() => void importPresets()}>
            ⤓
          </button>
        </Tooltip>
        <Tooltip title="Export all user presets…">
          <button type="button" aria-label="Export all user presets…" onClick={() => void exportPresets()}>
            ⤒
          </button>
        </Tooltip>
      </div>
      <div className="qv-lib-body">{body}</div>
      <footer className="qv-lib-foot">
        <span>{countText(shown.length, 'preset', 'presets')}</span>
        <span>{source === 'mine' ? 'Your collection' : 'quorvane collection / 02'}</span>
      </footer>
      <Drawer open={selected !== null} title={selected?.name} anchor={panel} onClose={() => select(null)}>
        {selected && (
          <PresetDetails
            preset={selected}
            canApply={canApply}
            onApply={() => void apply(selected)}
            onEdit={() => setForm({ mode: 'edit', preset: selected })}
            onDuplicate={() => void duplicate(selected)}
            onDelete={() => void remove(selected)}
          />
        )}
      </Drawer>
      {form.mode !== 'idle' && (
        <PresetForm
          key={form.mode === 'edit' ? form.preset.id : form.mode === 'save-item' ? `save-item:${form.ids.join('\n')}` : form.mode}
          form={form}
          onCancel={closeForm}
          onDone={(saved) => {
            if (!saved) return;
            closeForm();
            if (form.mode !== 'edit') {
              showMine();
            }
          }}
        />
      )}
    </section>
  );
}
