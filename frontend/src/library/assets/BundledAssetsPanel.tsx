// The assets panel: the user's asset library and the built-in shapes and logos, with
// filters, the details drawer and drags onto the canvas.
import { Input } from 'antd';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { openFileDialog } from '../../documents/fileDialogs';
import { errorText } from '../../shell/commandErrors';
import { notify } from '../../shell/notify';
import { useDialogStore } from '../../stores/dialogStore';
import { useImageStore } from '../../stores/imageStore';
import { Drawer, PreviewImage, Spinner } from '../shared/Drawer';
import { useLibraryPreview } from '../../components/effects/scene3d/libraryPreviews';
import { ExpandButton, ExpandedPreview } from '../shared/ExpandedPreview';
import { ModelPreview } from '../shared/ModelPreview';
import { LazyFrame, PreviewRoot } from '../shared/LazyFrame';
import { useLibraryDrag, type LibraryPayload } from '../shared/libraryDrag';
import { useRefocusAfterRemoval } from '../shared/refocusAfterRemoval';
import { addBundledAsset, addUserAsset, canReplaceWith, TEXTS, type ReplaceTarget } from './add';
import { BUNDLED_CATEGORIES } from './catalogue';
import { KIND_LABELS, listAssets, useAssetFilterStore, type Listed, type UserAssetKind } from './model';
import { installAssetsBenchHandle } from './benchHandle';
import { useUserAssetStore } from './store';
import { useStockMediaStore } from '../stock/stores';

installAssetsBenchHandle();

const ASSET_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'tif', 'tiff', 'svg', 'mp4', 'mov', 'webm', 'mkv', 'm4v', 'avi', 'glb', 'gltf', 'obj'];

const svgUrl = (svg: string) => `url("data:image/svg+xml;utf8,${encodeURIComponent(svg)}")`;

/**
 * The rendered 3D library preview of a built-in shape or 3D logo; `retry` offers "Retry preview"
 * after a failure (the details, not the cards).
 */
function BuiltInModelPreview(props: { kind: 'shape' | 'logo'; id: string; title: string; retry?: boolean }) {
  const preview = useLibraryPreview(props.kind, props.id);
  if (preview.loading) return <Spinner text="Loading preview…" />;
  if (preview.url) return <PreviewImage src={preview.url} alt={props.title} fit="contain" />;
  return (
    <div className="qv-lib-unavailable">
      <span>Preview unavailable</span>
      {props.retry && (
        <button type="button" onClick={preview.retry}>
          Retry preview
        </button>
      )}
    </div>
  );
}

function CardPreview(props: { entry: Listed; retry?: boolean }) {
  const { entry } = props;
  if (entry.source === 'user') {
    // The card drags, not the picture: the browser's own image drag would take the pointer.
    if (entry.asset.thumbnailUrl) return <img src={entry.asset.thumbnailUrl} alt={entry.asset.title} className="qv-lib-thumb" draggable={false} />;
    return <div className="qv-lib-glyph">{entry.asset.kind === 'video' ? 'VIDEO' : entry.asset.kind === 'model' ? '3D' : entry.asset.kind.toUpperCase()}</div>;
  }
  if (entry.asset.format === 'svg' && entry.asset.svg) {
    const mask = svgUrl(entry.asset.svg);
    return <div className="qv-lib-svg-mask" role="img" aria-label={entry.asset.title} style={{ maskImage: mask, WebkitMaskImage: mask }} />;
  }
  const model = entry.asset.format === 'shape' ? { kind: 'shape' as const, id: entry.asset.id } : { kind: 'logo' as const, id: entry.asset.logoId ?? entry.asset.id };
  return <BuiltInModelPreview {...model} title={entry.asset.title} retry={props.retry} />;
}

function dragLine(entry: Listed): string {
  if (entry.source === 'user') return KIND_LABELS[entry.asset.kind];
  return entry.asset.format === 'svg' ? 'SVG' : '3D model';
}

async function addEntry(entry: Listed, target: ReplaceTarget | null): Promise<void> {
  if (entry.source === 'user') await addUserAsset(entry.asset);
  else await addBundledAsset(entry.asset.id, target);
}

let adding = false;
/** Runs one add at a time; a failure shows its error. */
async function runAdd(entry: Listed, target: ReplaceTarget | null, setBusy?: (b: boolean) => void): Promise<void> {
  if (adding) return;
  adding = true;
  setBusy?.(true);
  try {
    await addEntry(entry, target);
    if (target) useDialogStore.getState().closeLibrary('bundledAssetsPanelOpen');
  } catch (err) {
    notify('error', errorText(err), { target: 'quorvane::ui::bundled' });
  } finally {
    adding = false;
    setBusy?.(false);
  }
}

/** A drop on the canvas: none while a stock import runs, and none runs while this one adds. */
async function runDrop(entry: Listed): Promise<void> {
  const media = useStockMediaStore;
  if (media.getState().importing) return;
  media.setState({ importing: true });
  try {
    await runAdd(entry, null);
  } finally {
    media.setState({ importing: false });
  }
}

function AssetCard(props: { entry: Listed; selected: boolean; canDrag: boolean; onSelect: () => void }) {
  const { entry } = props;
  const label = entry.source === 'user' ? KIND_LABELS[entry.asset.kind] : entry.asset.category;
  const drag = useLibraryDrag({
    enabled: props.canDrag,
    payload: (): LibraryPayload => ({ type: entry.source === 'user' ? 'user-asset' : 'bundled-asset', item: entry.asset }),
    onDropCanvas: () => void runDrop(entry),
    preview: (
      <>
        <div className="qv-lib-drag-thumb">
          <CardPreview entry={entry} />
        </div>
        <div>
          <div>{entry.asset.title}</div>
          <div className="qv-lib-drag-sub">{dragLine(entry)}</div>
        </div>
      </>
    ),
  });
  // Enter and Space are the card's own keys: the timeline's transport keys never see them.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      props.onSelect();
    }
  };
  return (
    <div
      role="listitem"
      tabIndex={0}
      aria-label={entry.asset.title}
      aria-selected={props.selected}
      data-library-card=""
      className={`qv-lib-card${props.selected ? ' qv-selected' : ''}`}
      onClick={props.onSelect}
      onKeyDown={onKey}
      {...drag.handlers}
    >
      <LazyFrame releaseDelay={0}>
        <CardPreview entry={entry} />
      </LazyFrame>
      <div className="qv-lib-card-name">{entry.asset.title}</div>
      <div className="qv-lib-card-sub">{label}</div>
      {drag.overlay}
    </div>
  );
}

function AssetDetails(props: { entry: Listed; target: ReplaceTarget | null; onRemove: () => void }) {
  const { entry, target } = props;
  const hasSource = useImageStore((s) => s.originalImageData !== null);
  const { busy, loading } = useUserAssetStore();
  const [addBusy, setAddBusy] = useState(false);
  const replaceDisabled = target !== null && !canReplaceWith(entry);
  const [viewing, setViewing] = useState(false);
  const model = entry.source === 'bundled' && entry.asset.format !== 'svg' ? entry.asset : null;
  return (
    <div className="qv-preset-details">
      <div className="qv-lib-preview-frame qv-lib-expandable">
        <CardPreview entry={entry} retry />
        <ExpandButton label={model ? 'Open 3D model preview' : 'Expand preview'} onClick={() => setViewing(true)} />
      </div>
      {!model && (
        <ExpandedPreview open={viewing} title={entry.asset.title} onClose={() => setViewing(false)}>
          <div className="qv-lib-expanded-media">
            <CardPreview entry={entry} />
          </div>
        </ExpandedPreview>
      )}
      {model && (
        <ModelPreview
          open={viewing}
          onClose={() => setViewing(false)}
          item={{ id: model.id, title: model.title, creator: 'quorvane' }}
          source={model.format === 'shape' ? { kind: 'shape', id: model.id } : { kind: 'logo', id: model.logoId ?? model.id }}
          credit="quorvane built-in asset"
        />
      )}
      <div className="qv-preset-title">
        <strong>{entry.asset.title}</strong>
      </div>
      <p className="qv-preset-description">{entry.source === 'user' ? entry.asset.filename : entry.asset.description}</p>
      <div className="qv-preset-actions">
        {/* Busy, not disabled, while adding: a button disabled under the keyboard focus drops the
            focus to the page. A second press meanwhile is ignored by runAdd. */}
        <button type="button" className="qv-primary" aria-busy={addBusy} disabled={!hasSource || replaceDisabled} onClick={() => void runAdd(entry, target, setAddBusy)}>
          {target ? 'Replace model' : 'Add to project'}
        </button>
        {entry.source === 'user' && (
          // Busy, not disabled, while removing, as "Add to project"; the store ignores a second press.
          <button type="button" className="qv-danger" aria-busy={busy} disabled={loading} onClick={props.onRemove}>
            Remove from library
          </button>
        )}
      </div>
      {!hasSource && <p className="qv-lib-muted">{TEXTS.noSource}</p>}
    </div>
  );
}

export function BundledAssetsPanel() {
  const store = useUserAssetStore();
  const f = useAssetFilterStore();
  const target = useDialogStore((s) => s.bundledAssetTarget) as ReplaceTarget | null;
  const hasSource = useImageStore((s) => s.originalImageData !== null);
  const [showFilters, setShowFilters] = useState(false);
  const [grid, setGrid] = useState<HTMLDivElement | null>(null);
  const panel = useRef<HTMLElement>(null);
  const importButton = useRef<HTMLButtonElement>(null);
  const refocusAfterRemoval = useRefocusAfterRemoval(panel, () => importButton.current);

  useEffect(() => {
    if (!useUserAssetStore.getState().initialized) void useUserAssetStore.getState().load();
    // However the panel closes (its button, the rail, another library panel), its drawer closes
    // with it and does not come back when the panel opens again.
    return () => useAssetFilterStore.getState().select(null);
  }, []);
  const listed = useMemo(() => listAssets(store.assets, f), [store.assets, f]);
  const selected = listed.find((l) => l.key === f.selectedId) ?? null;
  useEffect(() => {
    if (f.selectedId && !selected) f.select(null);
  }, [f, selected]);

  const filterCount = (f.kind ? 1 : 0) + (f.sort !== 'newest' ? 1 : 0);
  const importFiles = async () => {
    // A busy button takes no click: files chosen while an import runs would be dropped unread.
    const now = useUserAssetStore.getState();
    if (now.busy || now.loading) return;
    let paths: string[] = [];
    try {
      paths = await openFileDialog({ multiple: true, directory: false, filters: [{ name: 'Assets', extensions: ASSET_EXTENSIONS }] });
    } catch (err) {
      notify('error', errorText(err), { target: 'quorvane::ui::assets' });
      return;
    }
    if (!paths.length) return;
    f.setSource('mine');
    f.setQuery('');
    f.setKind('');
    await store.add(paths);
  };
  const removeAsset = async (entry: Listed) => {
    const at = listed.findIndex((l) => l.key === entry.key);
    await useUserAssetStore.getState().remove(entry.asset.id);
    if (!useUserAssetStore.getState().assets.some((a) => a.id === entry.asset.id)) refocusAfterRemoval(at);
  };
  const close = () => {
    f.select(null);
    useDialogStore.getState().closeLibrary('bundledAssetsPanelOpen');
  };
  const stockImporting = useStockMediaStore((s) => s.importing);
  const canDrag = hasSource && !store.busy && !stockImporting;

  return (
    <section className="qv-lib-panel" aria-label="Assets library" ref={panel}>
      <header className="qv-lib-head">
        <h2>assets</h2>
        <button type="button" aria-label="Close assets" onClick={close}>
          ×
        </button>
      </header>
      <div className="qv-lib-tabs" role="tablist" aria-label="Asset source">
        {(
          [
            ['', 'All sources'],
            ['mine', 'My assets'],
            ['bundled', 'Built-in'],
          ] as const
        ).map(([value, label]) => (
          <button key={value} type="button" role="tab" aria-selected={f.source === value} onClick={() => f.setSource(value)}>
            {label}
          </button>
        ))}
      </div>
      <div className="qv-lib-selects">
        <select aria-label="Asset category" value={f.category} disabled={f.source === 'mine'} onChange={(e) => f.setCategory(e.target.value)}>
          <option value="">All categories</option>
          {BUNDLED_CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <button type="button" ref={importButton} aria-busy={store.busy} disabled={store.loading} onClick={() => void importFiles()}>
          Import assets…
        </button>
        <button type="button" aria-expanded={showFilters} onClick={() => setShowFilters(!showFilters)}>
          {filterCount > 0 ? `Filters (${filterCount})` : 'Filters'}
        </button>
      </div>
      <div className="qv-lib-toolbar">
        <Input allowClear aria-label="Search assets" placeholder="search assets" value={f.query} onChange={(e) => f.setQuery(e.target.value)} />
      </div>
      {showFilters && (
        <div className="qv-lib-selects" role="group" aria-label="Asset filters">
          <label>
            Type{' '}
            <select aria-label="Type" value={f.kind} onChange={(e) => f.setKind(e.target.value as '' | UserAssetKind)}>
              <option value="">All types</option>
              {(Object.keys(KIND_LABELS) as UserAssetKind[]).map((k) => (
                <option key={k} value={k}>
                  {KIND_LABELS[k]}
                </option>
              ))}
            </select>
          </label>
          <label>
            Sort{' '}
            <select aria-label="Sort" value={f.sort} onChange={(e) => f.setSort(e.target.value as 'newest' | 'name')}>
              <option value="newest">Newest first</option>
              <option value="name">Name</option>
            </select>
          </label>
          <button
            type="button"
            onClick={() => {
              f.setKind('');
              f.setSort('newest');
            }}
          >
            Reset
          </button>
        </div>
      )}
      {store.error && (
        <div className="qv-lib-error" role="alert">
          <span>{store.error}</span>
          {/* Busy, not disabled, while it runs: the store runs one operation at a time. */}
          <button type="button" aria-busy={store.busy || store.loading} onClick={() => void store.retry()}>
            Retry
          </button>
        </div>
      )}
      {store.loading && listed.length > 0 && <p className="qv-lib-muted qv-lib-empty">Loading assets…</p>}
      <div className="qv-lib-body">
        {listed.length === 0 ? (
          store.loading ? (
            <p className="qv-lib-empty">Loading assets…</p>
          ) : store.error ? null : (
            <div className="qv-lib-empty">
              <p>No assets match your search.</p>
              <button type="button" onClick={() => f.reset()}>
                Clear filters
              </button>
            </div>
          )
        ) : (
          <PreviewRoot.Provider value={grid}>
            <div className="qv-lib-grid" role="list" aria-label="Asset results" ref={setGrid}>
              {listed.map((entry) => (
                <AssetCard
                  key={entry.key}
                  entry={entry}
                  selected={entry.key === f.selectedId}
                  canDrag={canDrag}
                  onSelect={() => f.select(entry.key === f.selectedId ? null : entry.key)}
                />
              ))}
            </div>
          </PreviewRoot.Provider>
        )}
      </div>
      <footer className="qv-lib-foot">
        <span>{`${listed.length} ${listed.length === 1 ? 'asset' : 'assets'}`}</span>
      </footer>
      <Drawer open={selected !== null} title={selected?.asset.title || 'Asset'} anchor={panel} onClose={() => f.select(null)}>
        {selected && <AssetDetails entry={selected} target={target} onRemove={() => void removeAsset(selected)} />}
      </Drawer>
    </section>
  );
}
