// The stock media panel: photos and videos of the outside stock library, and the 3D models
// of the outside model library, with filters, details and adding to the project.
import { Dropdown, Input, Modal, Progress } from 'antd';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notify } from '../../shell/notify';
import { afterMenuChoice } from '../../shell/popupKeys';
import { useDialogStore } from '../../stores/dialogStore';
import { useImageStore } from '../../stores/imageStore';
import { Drawer, PreviewImage, Spinner } from '../shared/Drawer';
import { ModelPreview } from '../shared/ModelPreview';
import { VideoPlayer } from '../shared/VideoPlayer';
import { ZoomViewport } from '../shared/ZoomViewport';
import { LazyFrame, PreviewRoot } from '../shared/LazyFrame';
import type { DropTarget } from '../shared/dropPosition';
import { useLibraryDrag } from '../shared/libraryDrag';
import { addStockMedia, addStockModel, cancelModelDownload } from './add';
import {
  DEFAULT_FILTERS,
  DEFAULT_LOADED,
  MAX_QUERY,
  MODEL_SITE,
  STOCK_CATEGORIES,
  STOCK_COLORS,
  STOCK_LICENSE,
  STOCK_SITE,
  capitalised,
  categoryTree,
  filterCount,
  inCategory,
  isStockSiteAddress,
  modelPageUrl,
  passesLoaded,
  pickResolution,
  variantLabel,
  type AspectRatio,
  type CategoryNode,
  type LoadedFilters,
  type ModelVariant,
  type StockFilters,
  type StockItem,
  type StockModel,
} from './model';
import { modelVariants, useStockMediaStore, useStockModelStore } from './stores';
import { dialogKeyScope } from '../../shell/dialogKeys';

const TARGET = 'quorvane::ui::stock';
const log = createLogger(TARGET);
const sizeLine = (i: StockItem) => `${i.width} × ${i.height}${i.kind === 'video' && i.duration !== null ? ` · ${i.duration}s` : ''}`;
const mb = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);

async function openPage(url: string, warning: string, check: (u: string) => boolean = () => true): Promise<void> {
  if (!check(url)) {
    notify('warn', warning, { target: TARGET });
    return;
  }
  try {
    await invoke('plugin:opener|open_url', { url });
  } catch {
    notify('warn', warning, { target: TARGET });
  }
}
const openStockPage = (url: string) => openPage(url, 'Could not open the Pixabay source page.', isStockSiteAddress);
const openModelPage = (url: string) => openPage(url, 'Could not open Poly Haven.');

/** Adds stock media with the store's importing flag; one add at a time. */
export async function runStockAdd(item: StockItem, drop: DropTarget | null = null): Promise<void> {
  const store = useStockMediaStore;
  if (store.getState().importing) return;
  if (store.getState().expired()) {
    await store.getState().search();
    return;
  }
  store.setState({ importing: true });
  try {
    await addStockMedia(item, undefined, drop);
  } catch (err) {
    notify('error', errorText(err), { target: TARGET });
  } finally {
    store.setState({ importing: false });
  }
}

/** The full-size preview of a stock photo or video. */
export function StockFullPreview(props: { item: StockItem | null; onClose: () => void }) {
  const { item } = props;
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading');
  const [attempt, setAttempt] = useState(0);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    setState('loading');
    setNatural(null);
  }, [item?.id, attempt]);
  return (
    <Modal
      modalRender={dialogKeyScope([], props.onClose)}
      open={item !== null}
      onCancel={props.onClose}
      width="calc(100vw - 64px)"
      destroyOnHidden
      title={<span className="qv-sr-only">{item?.kind === 'video' ? 'Video preview' : 'Photo preview'}</span>}
      footer={
        item && (
          <span className="qv-lib-muted">
            {`By ${item.creator} on Pixabay · ${item.width} × ${item.height}${item.kind === 'video' && item.duration !== null ? ` · ${item.duration}s` : ''}`}
          </span>
        )
      }
    >
      {item && (
        <div className="qv-lib-full" data-local-playback="">
          {item.kind === 'video' ? (
            <VideoPlayer src={item.downloadUrl} poster={item.thumbnailUrl} keyScope="dialog" />
          ) : state === 'failed' ? (
            <div className="qv-lib-unavailable">
              <span>Could not load this preview.</span>
              <button type="button" onClick={() => setAttempt(attempt + 1)}>
                Retry preview
              </button>
            </div>
          ) : (
            <>
              {state === 'loading' && <Spinner text="Loading full-size image…" />}
              <ZoomViewport mediaWidth={natural?.width ?? item.width} mediaHeight={natural?.height ?? item.height}>
                {/* First the reported size with the smaller preview already loaded, then the full image at its own size. */}
                {state !== 'ready' && item.previewUrl && <img src={item.previewUrl} alt="" aria-hidden className="qv-lib-full-stage" />}
                <img
                  key={attempt}
                  src={item.downloadUrl}
                  alt={item.title}
                  className="qv-lib-full-stage"
                  style={{ opacity: state === 'ready' ? 1 : 0 }}
                  onLoad={(e) => {
                    setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight });
                    setState('ready');
                  }}
                  onError={() => setState('failed')}
                />
              </ZoomViewport>
            </>
          )}
        </div>
      )}
    </Modal>
  );
}

function StockCard(props: { item: StockItem; selected: boolean; onSelect: () => void; onPreview: () => void }) {
  const { item } = props;
  const importing = useStockMediaStore((s) => s.importing);
  const dropped = (target: DropTarget | null) => {
    if (useStockMediaStore.getState().expired()) {
      notify('info', 'Refreshing expired stock results. Drag the media again.', { target: TARGET });
      void useStockMediaStore.getState().search();
      return;
    }
    void runStockAdd(item, target);
  };
  const drag = useLibraryDrag({
    enabled: !importing,
    payload: () => ({ type: 'stock-media', item, expiresAt: useStockMediaStore.getState().expiresAt }),
    onDropCanvas: () => dropped(null),
    onDropList: (_, target) => dropped(target),
    preview: (
      <>
        <div className="qv-lib-drag-thumb">
          <img src={item.thumbnailUrl} alt="" />
        </div>
        <div>
          <div>{item.title}</div>
          <div className="qv-lib-drag-sub">{`${item.kind === 'video' ? 'Video' : 'Photo'} · ${item.width} × ${item.height}`}</div>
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
  const menu = {
    items: [
      { key: 'add', label: 'Add to project', disabled: importing },
      { key: 'preview', label: 'Preview' },
      { key: 'source', label: 'View source ↗' },
    ],
    onClick: ({ key }: { key: string }) =>
      afterMenuChoice(() => {
        if (key === 'add') void runStockAdd(item);
        else if (key === 'preview') props.onPreview();
        else void openStockPage(item.sourceUrl);
      }),
  };
  return (
    <Dropdown menu={menu} trigger={['contextMenu']}>
      <div
        role="listitem"
        tabIndex={0}
        aria-label={item.title}
        aria-selected={props.selected}
        data-library-card=""
        className={`qv-lib-card${props.selected ? ' qv-selected' : ''}`}
        onClick={props.onSelect}
        onDoubleClick={props.onPreview}
        onKeyDown={onKey}
        {...drag.handlers}
      >
        <LazyFrame releaseDelay={0}>
          <PreviewImage src={item.thumbnailUrl} alt={item.title} />
        </LazyFrame>
        <div className="qv-lib-card-name">{item.title}</div>
        <div className="qv-lib-card-sub">{sizeLine(item)}</div>
        {drag.overlay}
      </div>
    </Dropdown>
  );
}

function StockDetails(props: { item: StockItem; onExpand: () => void }) {
  const { item } = props;
  const importing = useStockMediaStore((s) => s.importing);
  return (
    <div className="qv-preset-details">
      <div className="qv-lib-preview-frame qv-lib-expandable">
        <button
          type="button"
          className="qv-lib-expand"
          title="View full size"
          aria-label={item.kind === 'video' ? 'Open full-size video preview' : 'Open full-size image preview'}
          onClick={props.onExpand}
        >
          ⤢
        </button>
        {item.kind === 'video' ? (
          <VideoPlayer src={item.downloadUrl} poster={item.thumbnailUrl} />
        ) : (
          <PreviewImage src={item.previewUrl} alt={item.title} fit="contain" />
        )}
      </div>
      <p>
        By{' '}
        <a href={item.creatorUrl} onClick={(e) => (e.preventDefault(), void openStockPage(item.creatorUrl))}>
          {item.creator}
        </a>{' '}
        on{' '}
        <a href={STOCK_SITE} onClick={(e) => (e.preventDefault(), void openStockPage(STOCK_SITE))}>
          Pixabay
        </a>
      </p>
      <p className="qv-lib-muted">{sizeLine(item)}</p>
      <div className="qv-preset-actions">
        {/* Busy, not disabled, while importing: a button disabled under the keyboard focus drops
            the focus to the page. A second press meanwhile is ignored by runStockAdd. */}
        <button type="button" className="qv-primary" aria-busy={importing} onClick={() => void runStockAdd(item)}>
          Add to project
        </button>
        <button type="button" onClick={() => void openStockPage(item.sourceUrl)}>
          View source ↗
        </button>
      </div>
    </div>
  );
}

function FilterForm(props: { kind: 'photo' | 'video'; text: string; onDone: () => void }) {
  const s = useStockMediaStore();
  const [f, setF] = useState<StockFilters>(s.filters);
  const [l, setL] = useState<LoadedFilters>(s.loadedFilters);
  const bad = l.minDuration !== null && l.maxDuration !== null && l.minDuration > l.maxDuration;
  const whole = (v: string, max: number) => (v === '' ? null : Math.min(max, Math.max(0, Math.floor(Number(v)) || 0)));
  const apply = async (nf: StockFilters, nl: LoadedFilters) => {
    await s.applyFilters(nf, nl, props.text);
  };
  return (
    <form
      className="qv-lib-selects"
      aria-label="Stock media filters"
      onSubmit={(e) => {
        e.preventDefault();
        if (!bad) void apply(f, l).then(props.onDone);
      }}
    >
      <label>
        Sort{' '}
        <select aria-label="Sort" value={f.order} onChange={(e) => setF({ ...f, order: e.target.value as StockFilters['order'] })}>
          <option value="popular">Popular</option>
          <option value="latest">Latest</option>
        </select>
      </label>
      {props.kind === 'photo' ? (
        <>
          <label>
            Orientation{' '}
            <select aria-label="Orientation" value={f.orientation} onChange={(e) => setF({ ...f, orientation: e.target.value as StockFilters['orientation'] })}>
              <option value="all">Any orientation</option>
              <option value="horizontal">Horizontal</option>
              <option value="vertical">Vertical</option>
            </select>
          </label>
          <label>
            Color{' '}
            <select aria-label="Color" value={f.color} onChange={(e) => setF({ ...f, color: e.target.value })}>
              <option value="">Any color</option>
              {STOCK_COLORS.map((c) => (
                <option key={c} value={c}>
                  {capitalised(c)}
                </option>
              ))}
            </select>
          </label>
        </>
      ) : (
        <label>
          Video type{' '}
          <select aria-label="Video type" value={f.videoType} onChange={(e) => setF({ ...f, videoType: e.target.value as StockFilters['videoType'] })}>
            <option value="all">All videos</option>
            <option value="film">Film</option>
            <option value="animation">Animation</option>
          </select>
        </label>
      )}
      <label>
        Min. source width{' '}
        <input aria-label="Min. source width" inputMode="numeric" placeholder="Any" value={f.minWidth || ''} onChange={(e) => setF({ ...f, minWidth: whole(e.target.value, 20000) ?? 0 })} />
      </label>
      <label>
        Min. source height{' '}
        <input aria-label="Min. source height" inputMode="numeric" placeholder="Any" value={f.minHeight || ''} onChange={(e) => setF({ ...f, minHeight: whole(e.target.value, 20000) ?? 0 })} />
      </label>
      <label>
        <input type="checkbox" role="switch" checked={f.editorsChoice} onChange={(e) => setF({ ...f, editorsChoice: e.target.checked })} /> Editor’s Choice
      </label>
      {props.kind === 'photo' && <p className="qv-lib-muted">Photo imports are limited to 1280px on the longest edge.</p>}
      <p className="qv-lib-muted">Applies to fetched media only. Load more to find more matches.</p>
      <label>
        Aspect ratio{' '}
        <select aria-label="Aspect ratio" value={l.aspectRatio} onChange={(e) => setL({ ...l, aspectRatio: e.target.value as AspectRatio })}>
          <option value="all">Any ratio</option>
          <option value="horizontal">Landscape</option>
          <option value="vertical">Portrait</option>
          {['1:1', '16:9', '9:16', '4:3', '3:4', '3:2', '2:3'].map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </select>
      </label>
      {props.kind === 'video' && (
        <>
          <label>
            Min. length <input aria-label="Min. length" inputMode="numeric" value={l.minDuration ?? ''} onChange={(e) => setL({ ...l, minDuration: whole(e.target.value, 86400) })} />
          </label>
          <label>
            Max. length <input aria-label="Max. length" inputMode="numeric" value={l.maxDuration ?? ''} onChange={(e) => setL({ ...l, maxDuration: whole(e.target.value, 86400) })} />
          </label>
        </>
      )}
      {bad && <p role="alert">Maximum length must be at least the minimum.</p>}
      <button
        type="button"
        onClick={() => {
          setF({ ...DEFAULT_FILTERS });
          setL({ ...DEFAULT_LOADED });
          void apply({ ...DEFAULT_FILTERS }, { ...DEFAULT_LOADED });
        }}
      >
        Reset filters
      </button>
      <button type="submit" disabled={bad} aria-busy={s.loading}>
        Apply filters
      </button>
    </form>
  );
}

function MediaView(props: { panel: React.RefObject<HTMLElement | null>; text: string; setText: (text: string) => void }) {
  const s = useStockMediaStore();
  const { text, setText } = props;
  const [showFilters, setShowFilters] = useState(false);
  const [grid, setGrid] = useState<HTMLDivElement | null>(null);
  const passing = useMemo(() => s.items.filter((i) => passesLoaded(i, s.loadedFilters)), [s.items, s.loadedFilters]);
  const [drawerId, setDrawerId] = useState<number | null>(null);
  const [full, setFull] = useState<StockItem | null>(null);
  const preview = async (item: StockItem) => {
    if (s.expired()) {
      await s.search();
      return;
    }
    setFull(item);
  };
  const selected = passing.find((i) => i.id === drawerId) ?? null;
  const n = filterCount(s.filters, s.loadedFilters, s.kind);
  const loadedSet = s.loadedFilters.aspectRatio !== 'all' || s.loadedFilters.minDuration !== null || s.loadedFilters.maxDuration !== null;
  const choose = async (id: number) => {
    if (drawerId === id) return setDrawerId(null);
    if (await s.select(id)) setDrawerId(id);
  };
  let body;
  if (!s.initialized || (s.loading && s.items.length === 0)) body = <Spinner text="Searching Pixabay…" />;
  else if (s.items.length === 0) body = s.error ? null : <p className="qv-lib-empty">No results. Try another search.</p>;
  else if (passing.length === 0)
    body = (
      <p className="qv-lib-empty">
        No loaded matches. {s.hasMore ? 'Load more or adjust filters.' : 'Adjust filters or try another search.'}
      </p>
    );
  else
    body = (
      <PreviewRoot.Provider value={grid}>
        <div className="qv-lib-grid" role="list" aria-label="Stock media results" ref={setGrid}>
          {passing.map((item) => (
            <StockCard key={item.id} item={item} selected={item.id === drawerId} onSelect={() => void choose(item.id)} onPreview={() => void preview(item)} />
          ))}
        </div>
      </PreviewRoot.Provider>
    );
  return (
    <>
      <form
        className="qv-lib-selects"
        onSubmit={(e) => {
          e.preventDefault();
          void s.search(text);
        }}
      >
        <select aria-label="Pixabay category" value={s.category ?? ''} onChange={(e) => void s.search(text, undefined, e.target.value || null)}>
          <option value="">All categories</option>
          {STOCK_CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {capitalised(c)}
            </option>
          ))}
        </select>
        <Input
          aria-label="Search stock media"
          maxLength={MAX_QUERY}
          placeholder={s.kind === 'video' ? 'search videos…' : 'search photos…'}
          value={text}
          onChange={(e) => setText(e.target.value)}
          style={{ flex: 1, minWidth: 120 }}
        />
        <button type="submit">Search</button>
        <button type="button" aria-expanded={showFilters} onClick={() => setShowFilters(!showFilters)}>
          {n > 0 ? `Filters (${n})` : 'Filters'}
        </button>
      </form>
      {showFilters && <FilterForm kind={s.kind} text={text} onDone={() => setShowFilters(false)} />}
      {loadedSet && s.items.length > 0 && <p className="qv-lib-muted qv-lib-empty">{`${passing.length} of ${s.items.length} loaded results match`}</p>}
      {s.error && (
        <div className="qv-lib-error" role="alert">
          <span>{s.error}</span>
          <button type="button" onClick={() => void (s.items.length ? s.loadMore() : s.search())}>
            Retry
          </button>
        </div>
      )}
      <div className="qv-lib-body">{body}</div>
      {s.hasMore && (
        // Busy, not disabled, while loading (so it keeps the focus); loadMore ignores a second press.
        <button type="button" className="qv-lib-more" aria-busy={s.loading} onClick={() => void s.loadMore()}>
          Load more
        </button>
      )}
      <footer className="qv-lib-foot">
        <a href={STOCK_SITE} onClick={(e) => (e.preventDefault(), void openStockPage(STOCK_SITE))}>
          Photos &amp; videos provided by Pixabay ↗
        </a>
        <a href={STOCK_LICENSE} onClick={(e) => (e.preventDefault(), void openStockPage(STOCK_LICENSE))}>
          License ↗
        </a>
      </footer>
      <Drawer open={selected !== null} title={selected?.title} anchor={props.panel} onClose={() => setDrawerId(null)} label="Stock preview" closeLabel="Close stock preview">
        {selected && <StockDetails item={selected} onExpand={() => void preview(selected)} />}
      </Drawer>
      <StockFullPreview item={full} onClose={() => setFull(null)} />
    </>
  );
}

function flatOptions(nodes: CategoryNode[], depth = 0): { node: CategoryNode; depth: number }[] {
  return nodes.flatMap((node) => [{ node, depth }, ...flatOptions(node.children, depth + 1)]);
}

/** The resolution the user chose per model, kept for when the same model is shown again. */
const chosenResolutions = new Map<string, string>();
/** The model the details show with their resolution, once its variants are loaded. */
let detailsChoice: { modelId: string; resolution: string } | null = null;

function ModelDetails(props: { model: StockModel }) {
  const { model } = props;
  const hasSource = useImageStore((s) => s.originalImageData !== null);
  const download = useStockModelStore((s) => s.download);
  const [variants, setVariants] = useState<ModelVariant[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setVariants(null);
    setFailed(null);
    setChosen(null);
    modelVariants(model.id).then(
      (v) => live && (setVariants(v), setChosen(pickResolution(v, chosenResolutions.get(model.id)))),
      (err) => live && setFailed(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [model.id, attempt]);
  // An add from the card (its menu or a drop) takes the resolution shown here for this model.
  useEffect(() => {
    if (!chosen) return;
    const shown = { modelId: model.id, resolution: chosen };
    detailsChoice = shown;
    return () => {
      if (detailsChoice === shown) detailsChoice = null;
    };
  }, [model.id, chosen]);
  // A failed download offers to try again with the same placement.
  const [addFailed, setAddFailed] = useState<string | null>(null);
  useEffect(() => setAddFailed(null), [model.id]);
  const addButton = useRef<HTMLButtonElement>(null);
  const alert = useRef<HTMLDivElement>(null);
  const add = async () => {
    // "Retry" goes with its alert: the focus it had moves to "Add to project" instead of the page.
    if (alert.current?.contains(document.activeElement)) addButton.current?.focus();
    setAddFailed(null);
    try {
      await addStockModel(model, 'selection', chosen);
    } catch (err) {
      const error = errorText(err);
      log.error('stock model add failed', { error, modelId: model.id });
      setAddFailed(error);
    }
  };
  const [viewing, setViewing] = useState(false);
  return (
    <div className="qv-preset-details">
      <div className="qv-lib-preview-frame qv-lib-expandable">
        <PreviewImage src={model.thumbnailUrl} alt={model.title} fit="contain" />
        <button type="button" className="qv-lib-expand" title="View full size" aria-label="Open 3D model preview" onClick={() => setViewing(true)}>
          ⤢
        </button>
      </div>
      <ModelPreview open={viewing} onClose={() => setViewing(false)} item={{ id: model.id, title: model.title, creator: model.creator }} />
      <p>{model.description}</p>
      <p className="qv-lib-muted">{`By ${model.creator} · CC0${model.polycount !== null ? ` · ${model.polycount.toLocaleString('en-US')} polygons` : ''}`}</p>
      {failed ? (
        <div className="qv-lib-error" role="alert">
          <span>{failed}</span>
          <button type="button" onClick={() => setAttempt(attempt + 1)}>
            Retry
          </button>
        </div>
      ) : variants && variants.length === 0 ? (
        <p>No supported model package is available.</p>
      ) : (
        <select aria-label="Model texture resolution" value={chosen ?? ''} disabled={!variants} onChange={(e) => (chosenResolutions.set(model.id, e.target.value), setChosen(e.target.value))}>
          {(variants ?? []).map((v) => (
            <option key={v.resolution} value={v.resolution}>
              {variantLabel(v)}
            </option>
          ))}
        </select>
      )}
      {download?.modelId === model.id && (
        <div>
          <span>{download.total > 0 ? `${mb(download.downloaded)} / ${mb(download.total)} MB` : 'Preparing download…'}</span>
          <button type="button" onClick={() => void cancelModelDownload()}>
            Cancel
          </button>
          <Progress aria-label="Model download" percent={download.total > 0 ? Math.min(100, Math.floor((download.downloaded / download.total) * 100)) : 0} />
        </div>
      )}
      {addFailed && (
        <div className="qv-lib-error" role="alert" ref={alert}>
          <span>{addFailed}</span>
          <button type="button" disabled={download !== null} onClick={() => void add()}>
            Retry
          </button>
        </div>
      )}
      <div className="qv-preset-actions">
        {/* Busy, not disabled, while this model downloads, so that it keeps the keyboard focus;
            addStockModel ignores a second press meanwhile. */}
        <button
          type="button"
          ref={addButton}
          className="qv-primary"
          aria-busy={download?.modelId === model.id}
          disabled={!hasSource || !variants?.length || (download !== null && download.modelId !== model.id)}
          onClick={() => void add()}
        >
          Add to project
        </button>
        <button type="button" onClick={() => void openModelPage(modelPageUrl(model.id))}>
          View source ↗
        </button>
      </div>
      {!hasSource && <p className="qv-lib-muted">Open a project to add a model.</p>}
    </div>
  );
}

/** Adds a stock model with the store's importing flag, as a drop on the canvas does. */
async function runModelAdd(model: StockModel, placement: 'selection' | 'root'): Promise<void> {
  const media = useStockMediaStore;
  if (media.getState().importing) return;
  media.setState({ importing: true });
  try {
    await addStockModel(model, placement, detailsChoice?.modelId === model.id ? detailsChoice.resolution : undefined);
  } catch (err) {
    notify('error', errorText(err), { target: TARGET });
  } finally {
    media.setState({ importing: false });
  }
}

function ModelCard(props: { model: StockModel; selected: boolean; onSelect: (id: string | null) => void; onPreview: () => void }) {
  const { model } = props;
  const hasSource = useImageStore((s) => s.originalImageData !== null);
  const downloading = useStockModelStore((s) => s.download !== null);
  const importing = useStockMediaStore((s) => s.importing);
  const drag = useLibraryDrag({
    enabled: hasSource && !downloading && !importing,
    payload: () => ({ type: 'stock-model', item: model, importToCanvas: true }),
    onDropCanvas: () => void runModelAdd(model, 'root'),
    preview: (
      <>
        <div className="qv-lib-drag-thumb">
          <img src={model.thumbnailUrl} alt="" />
        </div>
        <div>
          <div>{model.title}</div>
          <div className="qv-lib-drag-sub">3D model</div>
        </div>
      </>
    ),
  });
  const menu = {
    items: [
      { key: 'add', label: 'Add to project', disabled: downloading || importing },
      { key: 'preview', label: 'Preview' },
      { key: 'source', label: 'View source ↗' },
    ],
    onClick: ({ key }: { key: string }) =>
      afterMenuChoice(() => {
        if (key === 'add') void runModelAdd(model, 'selection');
        else if (key === 'preview') props.onPreview();
        else void openModelPage(modelPageUrl(model.id));
      }),
  };
  return (
    <Dropdown menu={menu} trigger={['contextMenu']}>
      <div
        role="listitem"
        tabIndex={0}
        aria-label={model.title}
        aria-selected={props.selected}
        data-library-card=""
        className={`qv-lib-card${props.selected ? ' qv-selected' : ''}`}
        onClick={() => props.onSelect(props.selected ? null : model.id)}
        onDoubleClick={props.onPreview}
        onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), e.stopPropagation(), props.onSelect(model.id))}
        {...drag.handlers}
      >
        <LazyFrame releaseDelay={0}>
          <PreviewImage src={model.thumbnailUrl} alt={model.title} />
        </LazyFrame>
        <div className="qv-lib-card-name">{model.title}</div>
        {drag.overlay}
      </div>
    </Dropdown>
  );
}

function ModelView(props: { panel: React.RefObject<HTMLElement | null> }) {
  const m = useStockModelStore();
  const [text, setText] = useState(m.query);
  const [grid, setGrid] = useState<HTMLDivElement | null>(null);
  const inCat = useMemo(() => m.results.filter((r) => inCategory(r, m.category)), [m.results, m.category]);
  const tree = useMemo(() => categoryTree(m.catalog, m.results), [m.catalog, m.results]);
  const shown = inCat.slice(0, m.limit);
  const selected = shown.find((r) => r.id === m.selectedId) ?? null;
  const downloading = m.download !== null;
  const [previewed, setPreviewed] = useState<StockModel | null>(null);
  return (
    <section aria-label="Stock models library" className="qv-lib-panel">
      <form
        className="qv-lib-selects"
        aria-label="Search 3D models"
        onSubmit={(e) => {
          e.preventDefault();
          void m.search(text);
        }}
      >
        <select aria-label="Model category" value={m.category} disabled={m.loading || downloading} onChange={(e) => m.setCategory(e.target.value)}>
          <option value="">{`All categories (${m.results.length})`}</option>
          {flatOptions(tree).map(({ node, depth }) => (
            <option key={node.value} value={node.value} disabled={node.disabled}>
              {`${' '.repeat(depth * 2)}${node.label}`}
            </option>
          ))}
        </select>
        <Input
          aria-label="Search 3D models"
          maxLength={MAX_QUERY}
          placeholder="search all 3D models…"
          disabled={downloading}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            if (!e.target.value) void m.search('');
          }}
          style={{ flex: 1, minWidth: 120 }}
        />
        <button type="submit" disabled={downloading}>
          Search models
        </button>
      </form>
      {m.error && (
        <div className="qv-lib-error" role="alert">
          <span>{m.error}</span>
          <button type="button" onClick={() => void m.retry()}>
            Retry search
          </button>
        </div>
      )}
      {m.loading ? (
        <Spinner text={m.query ? 'Searching Poly Haven…' : 'Loading Poly Haven…'} />
      ) : (
        <p className="qv-lib-muted qv-lib-empty">{`${shown.length} of ${inCat.length} models${m.query ? ` · “${m.query}”` : ''}`}</p>
      )}
      <div className="qv-lib-body">
        {!m.loading && inCat.length === 0 && !m.error ? (
          <div className="qv-lib-empty">
            {m.category ? (
              <>
                No models match this category.{' '}
                <button type="button" onClick={() => m.setCategory('')}>
                  All categories
                </button>
              </>
            ) : (
              'No models match your search.'
            )}
          </div>
        ) : (
          <PreviewRoot.Provider value={grid}>
            <div className="qv-lib-grid" role="list" aria-label="Stock 3D model results" ref={setGrid}>
              {shown.map((r) => (
                <ModelCard
                  key={r.id}
                  model={r}
                  selected={r.id === m.selectedId}
                  onSelect={m.select}
                  onPreview={() => setPreviewed(r)}
                />
              ))}
            </div>
          </PreviewRoot.Provider>
        )}
      </div>
      {inCat.length > m.limit && (
        <button type="button" className="qv-lib-more" onClick={() => m.loadMore()}>
          Load more
        </button>
      )}
      <footer className="qv-lib-foot">
        <a href={MODEL_SITE} onClick={(e) => (e.preventDefault(), void openModelPage(MODEL_SITE))}>
          3D models provided by Poly Haven ↗
        </a>
      </footer>
      <Drawer open={selected !== null} title={selected?.title} anchor={props.panel} onClose={() => m.select(null)}>
        {selected && <ModelDetails model={selected} />}
      </Drawer>
      {previewed && (
        <ModelPreview open onClose={() => setPreviewed(null)} item={{ id: previewed.id, title: previewed.title, creator: previewed.creator }} />
      )}
    </section>
  );
}

export function StockMediaPanel() {
  const kind = useStockMediaStore((s) => s.kind);
  const [tab, setTab] = useState<'photo' | 'video' | 'model'>(kind);
  // The search box's text outlives a switch between photos and videos, whose search uses it.
  const [text, setText] = useState(() => useStockMediaStore.getState().query);
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    const s = useStockMediaStore.getState();
    if (!s.initialized || s.expired()) void s.search();
    void useStockModelStore.getState().initialize();
    return () => void cancelModelDownload();
  }, []);
  const choose = (next: 'photo' | 'video' | 'model') => {
    if (next !== 'model' && tab === 'model') void cancelModelDownload();
    setTab(next);
    if (next !== 'model' && next !== useStockMediaStore.getState().kind) void useStockMediaStore.getState().search(text, next);
  };
  return (
    <section className="qv-lib-panel" aria-label="Stock media library" ref={panel}>
      <header className="qv-lib-head">
        <h2>stock media</h2>
        <button type="button" aria-label="Close stock media" onClick={() => useDialogStore.getState().closeLibrary('stockMediaPanelOpen')}>
          ×
        </button>
      </header>
      <div className="qv-lib-tabs" role="tablist" aria-label="Stock media kind">
        {(
          [
            ['photo', 'Photos'],
            ['video', 'Videos'],
            ['model', '3D models'],
          ] as const
        ).map(([value, label]) => (
          <button key={value} type="button" role="tab" aria-selected={tab === value} onClick={() => choose(value)}>
            {label}
          </button>
        ))}
      </div>
      {tab === 'model' ? <ModelView panel={panel} /> : <MediaView panel={panel} text={text} setText={setText} />}
    </section>
  );
}
