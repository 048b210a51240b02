// Creative library and AI methods: the cloud AI models and the Smart Select models, cloud
// generations spending at most the client's credit cap, browsing and applying bundled, personal,
// stock and model assets, and editing personal assets, presets and palettes.
import { invoke } from '../../bridge';
import { AI_OPERATIONS, type AiOperation } from '../../account/aiCredits';
import { signedInAccountId } from '../../account/authStore';
import { useAiCreditsStore } from '../../account/creditsStore';
import { SIGN_IN_MESSAGE } from '../../ai/aiModels';
import { beginRun, cancelRun, endRun, runGeneration } from '../../ai/aiRun';
import { usePalettePresetsStore } from '../../components/effects/gradient/palettePresetsStore';
import { readStatus } from '../../components/effects/select/selectModel';
import { addBundledAsset, addUserAsset } from '../../library/assets/add';
import { BUNDLED_ASSETS } from '../../library/assets/catalogue';
import type { UserAsset } from '../../library/assets/model';
import { useUserAssetStore } from '../../library/assets/store';
import { TEXTS as PRESET_TEXTS, usePresetStore } from '../../library/presets/presetStore';
import { addStockMedia, addStockModel } from '../../library/stock/add';
import { cutQuery, stockModelsFromAnswer, type StockModel } from '../../library/stock/model';
import { useStockMediaStore, useStockModelStore } from '../../library/stock/stores';
import { errorText } from '../../shell/commandErrors';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { currentProjectIdentity, isSameProject } from '../../stores/projectStore';
import { stopActions, trackClientWork, type ClientWork } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { checkedStoreCall, isPlainObject, keepAlive, requiredNumber, requiredObject, requiredText, type MethodGroup } from './shared';
import { inSameDocument } from './documents';

export const OPERATION_CANCELLED = 'Creative asset operation cancelled';

// A client's stop cancels its generations as well as the kinds the default stop knows.
const cancelOtherWork = stopActions.cancelWork;
stopActions.cancelWork = async (entry: ClientWork) => {
  if (entry.kind === 'generation') cancelRun(Number(entry.id));
  else await cancelOtherWork(entry);
};

// ---- models -----------------------------------------------------------------------------

async function maskStatus(command: string) {
  try {
    return readStatus(await invoke(command, {}));
  } catch (error) {
    return readStatus(null, errorText(error));
  }
}

async function creativeModels() {
  const accountId = signedInAccountId();
  let ai: unknown = null;
  if (accountId) {
    const credits = useAiCreditsStore.getState();
    ai = (await credits.refreshCatalog(accountId)) ?? { error: useAiCreditsStore.getState().catalogError };
  }
  return {
    ai: ai ?? { error: SIGN_IN_MESSAGE },
    masks: { all: await maskStatus('smart_mask_status'), sam: await maskStatus('smart_mask_sam_status') },
  };
}

// ---- generation ---------------------------------------------------------------------------

async function generateCreativeAsset(p: Params, ctx: RequestContext) {
  const input = requiredObject(p, 'input');
  const maxCredits = requiredNumber(p, 'maxCredits');
  const { operation, modelId, ...inputs } = input;
  if (typeof operation !== 'string' || !(AI_OPERATIONS as readonly string[]).includes(operation))
    throw new Error(`Unknown creative generation command: ${String(operation)}`);
  if (typeof modelId !== 'string' || !modelId) throw new Error('input.modelId must be a non-empty string');
  const accountId = signedInAccountId();
  if (!accountId) throw new Error(SIGN_IN_MESSAGE);
  const project = currentProjectIdentity();
  const runId = beginRun({ accountId, projectId: `automation:${ctx.clientId}`, effectId: ctx.requestId });
  if (runId === null) throw new Error('A generation for this request is already running');
  const entry: ClientWork = { clientId: ctx.clientId, kind: 'generation', id: String(runId), cancelled: false };
  const untrack = trackClientWork(entry);
  try {
    const result = await runGeneration({
      runId,
      accountId,
      operation: operation as AiOperation,
      modelId,
      inputs,
      maxCredits,
      // The generation stops when the client's work is stopped or another project opens (a save
      // or a rename of the open one keeps it).
      contextCurrent: () => !entry.cancelled && isSameProject(project, currentProjectIdentity()),
      ...(typeof p.imageB64 === 'string' && p.imageB64 ? { sourceImageB64: p.imageB64 } : {}),
    });
    return { asset: result };
  } finally {
    untrack();
    endRun(runId);
  }
}

// ---- browsing -----------------------------------------------------------------------------

async function userAssets(): Promise<UserAsset[]> {
  const store = useUserAssetStore;
  await checkedStoreCall(() => store.getState().load(), () => store.getState().error);
  return store.getState().assets;
}

async function stockModels(query: string): Promise<StockModel[]> {
  return stockModelsFromAnswer(await invoke<unknown>('search_stock_models', { query }));
}

async function browseCreativeLibrary(p: Params) {
  const query = typeof p.query === 'string' ? p.query : '';
  switch (p.source) {
    case 'bundled':
      return { items: structuredClone(BUNDLED_ASSETS), hasMore: false, page: 1 };
    case 'personal':
      return { items: structuredClone(await userAssets()), hasMore: false, page: 1 };
    case 'palettes': {
      const palettes = usePalettePresetsStore.getState();
      return { items: structuredClone(palettes.palettes), extracted: structuredClone(palettes.extractedPalettes), hasMore: false, page: 1 };
    }
    case 'models': {
      const store = useStockModelStore;
      await store.getState().search(query);
      const s = store.getState();
      if (s.error) throw new Error(s.error);
      return { items: structuredClone(s.results), hasMore: false, page: 1 };
    }
    default: {
      const store = useStockMediaStore;
      const category = typeof p.category === 'string' && p.category ? p.category : null;
      await store.getState().search(cutQuery(query), p.source === 'videos' ? 'video' : 'photo', category);
      const s = store.getState();
      if (s.error) throw new Error(s.error);
      return { items: structuredClone(s.items), hasMore: s.hasMore, page: s.page };
    }
  }
}

// ---- applying -----------------------------------------------------------------------------

const BROWSE_STOCK_FIRST = 'Browse stock media before choosing its id';

const selectedIds = () => ({ selectedIds: [...useLayerStackStore.getState().selectedEffectIds] });

async function applyCreativeAsset(p: Params, ctx: RequestContext) {
  const id = typeof p.id === 'number' ? String(p.id) : requiredText(p, 'id');
  const target = isPlainObject(p.target) && typeof p.target.sceneId === 'string' && typeof p.target.nodeId === 'string'
    ? { sceneId: p.target.sceneId, nodeId: p.target.nodeId }
    : null;
  switch (p.source) {
    case 'bundled':
      await addBundledAsset(id, target);
      return selectedIds();
    case 'personal': {
      // The asset goes into the document open when the call came: one opened meanwhile gets nothing.
      const asset = await inSameDocument(async () => {
        const found = (await userAssets()).find((a) => a.id === id);
        if (!found) throw new Error('Personal asset is unavailable');
        await keepAlive(ctx);
        return found;
      });
      await addUserAsset(asset);
      return selectedIds();
    }
    case 'models': {
      const known = useStockModelStore.getState().catalog.find((m) => m.id === id);
      const model = known ?? (await stockModels(id)).find((m) => m.id === id);
      if (!model) throw new Error('Stock model is unavailable');
      await keepAlive(ctx);
      const entry: ClientWork = { clientId: ctx.clientId, kind: 'stockModel', id: '', cancelled: false };
      // The download's id is known once it starts; the client's stop cancels it by that id.
      const follow = useStockModelStore.subscribe((s) => {
        if (s.download && !entry.id) entry.id = s.download.requestId;
      });
      const untrack = trackClientWork(entry);
      try {
        const added = await addStockModel(model, 'selection', typeof p.resolution === 'string' && p.resolution ? p.resolution : '2k');
        if (!added || entry.cancelled) throw new Error(OPERATION_CANCELLED);
      } catch (error) {
        if (entry.cancelled) throw new Error(OPERATION_CANCELLED);
        throw error;
      } finally {
        follow();
        untrack();
      }
      return selectedIds();
    }
    default: {
      const stock = useStockMediaStore;
      const item = stock.getState().items.find((i) => String(i.id) === id);
      if (!item) throw new Error(BROWSE_STOCK_FIRST);
      if (!useImageStore.getState().originalImageData) throw new Error('Create a canvas before adding stock media');
      // Choosing an item of expired results searches again instead: its address is no longer valid.
      if (!(await stock.getState().select(item.id))) throw new Error(BROWSE_STOCK_FIRST);
      await addStockMedia(item);
      await keepAlive(ctx);
      return selectedIds();
    }
  }
}

// ---- editing ------------------------------------------------------------------------------

async function editPersonal(p: Params) {
  const store = useUserAssetStore;
  if (p.action === 'add') {
    const path = requiredText(p, 'path');
    await userAssets();
    await checkedStoreCall(() => store.getState().add([path]), () => store.getState().error);
  } else if (p.action === 'remove') {
    const id = requiredText(p, 'id');
    await userAssets();
    await checkedStoreCall(() => store.getState().remove(id), () => store.getState().error);
  } else {
    throw new Error('Personal assets support add and remove');
  }
  return { items: structuredClone(store.getState().assets) };
}

async function editPresets(p: Params) {
  const store = usePresetStore;
  if (p.action !== 'update' && p.action !== 'duplicate' && p.action !== 'remove') throw new Error('Use create_preset to save a new effect preset');
  const id = requiredText(p, 'id');
  if (!store.getState().initialized) await checkedStoreCall(() => store.getState().loadPresets(), () => store.getState().error);
  store.setState({ error: null });
  const error = () => store.getState().error;
  let preset: unknown;
  if (p.action === 'update') {
    const updates = isPlainObject(p.updates) ? p.updates : {};
    const pick = <T>(v: unknown, ok: (x: unknown) => x is T): T | undefined => (ok(v) ? v : undefined);
    const isText = (x: unknown): x is string => typeof x === 'string';
    const isTags = (x: unknown): x is string[] => Array.isArray(x) && x.every(isText);
    await checkedStoreCall(
      () => store.getState().updatePreset(id, { name: pick(updates.name, isText), description: pick(updates.description, isText), category: pick(updates.category, isText), tags: pick(updates.tags, isTags) }),
      error,
    );
  } else if (p.action === 'duplicate') {
    preset = await checkedStoreCall(() => store.getState().duplicatePreset(id), error);
  } else {
    // The store declines a preset it does not hold, and a built-in one, without an error of its own.
    const held = store.getState().presets.find((x) => x.id === id);
    const refusal = !held ? PRESET_TEXTS.notFound(id) : held.builtin ? PRESET_TEXTS.builtinEdit : 'Unable to remove preset';
    await checkedStoreCall(() => store.getState().deletePreset(id), error, refusal, (removed) => !removed);
  }
  return { ...(preset !== undefined ? { preset: structuredClone(preset) } : {}), presets: structuredClone(store.getState().presets) };
}

const PALETTE_UNAVAILABLE = 'Palette is unavailable';

function editPalettes(p: Params) {
  const store = usePalettePresetsStore;
  let id: string | undefined;
  type Stops = Parameters<ReturnType<typeof store.getState>['savePalette']>[1];
  if (p.action === 'add') {
    const name = requiredText(p, 'name');
    if (!Array.isArray(p.stops) || p.stops.length < 2) throw new Error('stops must hold at least two colour stops');
    id = store.getState().savePalette(name, p.stops as Stops).id;
  } else if (p.action === 'update') {
    const paletteId = requiredText(p, 'id');
    // Only saved palettes can be edited; an extracted one is saved as a palette first.
    if (!store.getState().palettes.some((x) => x.id === paletteId)) throw new Error(PALETTE_UNAVAILABLE);
    const updates = isPlainObject(p.updates) ? p.updates : {};
    store.getState().updatePalette(paletteId, {
      ...(typeof updates.name === 'string' ? { name: updates.name } : {}),
      ...(Array.isArray(updates.stops) ? { stops: updates.stops as Stops } : {}),
    });
  } else if (p.action === 'remove') {
    const paletteId = requiredText(p, 'id');
    const s = store.getState();
    if (s.palettes.some((x) => x.id === paletteId)) s.deletePalette(paletteId);
    else if (s.extractedPalettes.some((x) => x.id === paletteId)) s.deleteExtractedPalette(paletteId);
    else throw new Error(PALETTE_UNAVAILABLE);
  } else {
    throw new Error('Unknown palette action');
  }
  return { ...(id ? { id } : {}), palettes: structuredClone(store.getState().palettes) };
}

async function editCreativeLibrary(p: Params) {
  if (p.source === 'personal') return editPersonal(p);
  if (p.source === 'presets') return editPresets(p);
  return editPalettes(p);
}

export const creativeMethods: MethodGroup = {
  get_creative_models: creativeModels,
  generate_creative_asset: generateCreativeAsset,
  browse_creative_library: browseCreativeLibrary,
  apply_creative_asset: applyCreativeAsset,
  edit_creative_library: editCreativeLibrary,
};
