// The panels of the AI layers (AI Image, AI Video, AI Edit and Upscale, AI Outpaint): the model,
// the prompt and the options the model supports, the price estimate, generation with cancel, the
// result facts, the stale mark and the history of earlier results.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { signedInAccountId, useAuthStore } from '../account/authStore';
import { useAiCreditsStore } from '../account/creditsStore';
import { NAMED_ASPECT_RATIOS } from '../canvas/dialogs/sizeMath';
import { computeOutputSize } from '../canvas/renderClient';
import { paramsOf } from '../canvas/overlays/gizmoDefinitions';
import { catalogueHooks } from '../config/controlCatalogue';
import { RowsPanel, withValues } from '../components/effects/CataloguePanel';
import type { EffectPanelProps } from '../components/effects/definitionTypes';
import { getPanelDefinition } from '../components/effects/panelDefinitions';
import { locate, memberEditKey, updateEffect } from '../components/effects/layerEdits';
import { Section, SelectInput, SliderInput, TransformInputs, type ItemTransform } from '../components/inputs';
import { notify, reportError } from '../shell/notify';
import { useActivityStore } from '../stores/activityStore';
import { useDialogStore } from '../stores/dialogStore';
import { withoutHistory } from '../history/historyStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import {
  ANCHORS,
  NO_PADDING_TEXT,
  historyOf,
  isStaleResult,
  layerKindOf,
  modelDefaults,
  modelName,
  modelPatch,
  operationOf,
  outpaintGeometry,
  outputModeOf,
  pushHistory,
  restoreEntry,
  runInputs,
  runPaddings,
  sizeModeOf,
  staleKey,
  storedModel,
  targetSize,
  withoutHistoryEntry,
  type AiLayerKind,
  type HistoryEntry,
} from './aiLayers';
import { SIGN_IN_MESSAGE, availabilityMessage, capabilitiesOf, estimateCredits, modelChoices, modelOf, presetFor, type RangeCapability } from './aiModels';
import { MAX_DRAWN_SEED, RESULT_READY_NOTICE, beginRun, cancelRun, endRun, onRunsChange, resultWaitsInActivity, runErrorView, runGeneration, runOf, type RunResult } from './aiRun';
import { NO_VISIBLE_UPSTREAM, renderBelowPng, sizeWalk, upstreamHash, upstreamOf, useSourceMomentText, type RenderedSource } from './renderBelow';
import { imageAttached, videoAttached, VideoMetadata, VideoSection } from '../components/effects/media/MediaPanel';
import { mediaHooks } from '../components/effects/media/mediaHooks';
import { errorText } from '../shell/commandErrors';
import { keepKeysInDialog, keepTabInDialog } from '../shell/dialogKeys';
import './ai.css';

type Params = Record<string, unknown>;

const TITLES: Record<AiLayerKind, string> = {
  image: 'AI Image generation failed',
  video: 'AI Video generation failed',
  edit: 'AI Edit generation failed',
  upscale: 'AI Upscale generation failed',
  outpaint: 'AI Outpaint generation failed',
};
const ACTIVITY: Record<AiLayerKind, string> = {
  image: 'Generating image…',
  video: 'Generating video…',
  edit: 'Generating edit…',
  upscale: 'Upscaling image…',
  outpaint: 'Generating outpaint…',
};
const PLACEHOLDERS: Record<AiLayerKind, string> = {
  image: 'Describe the image (e.g. neon city street at dusk, photographic, 35mm)',
  video: 'Describe the video (e.g. neon city street at dusk, slow dolly, 35mm)',
  edit: 'Describe the edit',
  upscale: 'Creative direction (optional)',
  outpaint: 'Describe what should fill the new region (e.g. continue the sky, extend the meadow)',
};
const needsSource = (kind: AiLayerKind) => kind === 'edit' || kind === 'upscale' || kind === 'outpaint';

/** The open project as runs compare it: its record's id, which saving keeps (a record
 * without one by its path or name). */
export function projectKeyOf(s: { currentProject: { name: string; [member: string]: unknown } | null; projectPath: string | null }): string | null {
  if (!s.currentProject) return null;
  const id = s.currentProject.id;
  if (typeof id === 'string' && id) return `id:${id}`;
  return s.projectPath ?? `unsaved:${s.currentProject.name}`;
}

export const projectKey = (): string | null => projectKeyOf(useProjectStore.getState());

/** The panel's source image; tests replace it. */
export const aiSourceIo = { render: (layerId: string, options: { cropToVisible?: boolean }): Promise<RenderedSource> => renderBelowPng(layerId, options) };


const obj = (v: unknown): Params => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Params) : {});

/** The layer's parameters with a run's result: an image with the image media defaults, a video
 * as the media layer attaches one (trim over all its frames, loop off, visibility linked),
 * marked to travel inside the saved project, since its file lies in the temporary folder. The
 * result's seed is stored unless `seedAtStart` is no longer the layer's: a seed the user set
 * while the run was out stays. */
function resultPatch(kind: AiLayerKind, p: Params, r: RunResult, extra: Params, seedAtStart: unknown): Params {
  const seed = p.seed === seedAtStart ? (r.seed ?? p.seed) : p.seed;
  if (kind === 'video') {
    const v = r.video ?? {};
    const attached = videoAttached(p, { videoId: String(v.videoId ?? r.assetId), meta: obj(v.metadata) }, String(v.videoPath ?? ''));
    const fps = typeof v.fps === 'number' && v.fps > 0 ? v.fps : attached.mediaFps;
    const frames = typeof v.frameCount === 'number' && v.frameCount > 0 ? v.frameCount : attached.frameCount;
    return { ...attached, assetFilename: r.filename || attached.assetFilename, assetWidth: r.width, assetHeight: r.height, assetMime: r.mime, mediaFps: fps, frameCount: frames, trimOutFrame: frames, seed, generatedVideoEmbedded: true };
  }
  const asset = { assetId: r.assetId, assetWidth: r.width, assetHeight: r.height, assetFilename: r.filename, assetMime: r.mime, seed };
  if (kind === 'image') return { ...imageAttached(p, { assetId: r.assetId, filename: r.filename, width: r.width, height: r.height, mime: r.mime }, r.filename), seed, ...extra };
  return { ...p, ...asset, costEstimate: 0, ...extra };
}

/** True once the layer holds a result (a video layer its video). */
export const hasAiResult = (kind: AiLayerKind, p: Params) => (kind === 'video' && p.sourceKind === 'video' ? typeof p.videoId === 'string' && p.videoId.length > 0 : typeof p.assetId === 'string' && p.assetId.length > 0);

function resultNotice(kind: AiLayerKind, r: RunResult): string {
  const size = `${r.width}×${r.height}`;
  return kind === 'upscale' ? `Upscaled image to ${size}.` : `Generated ${size} ${kind}.`;
}

/** Starts a generation on the layer with the checks in order; answers when it ends. */
export async function startGeneration(layerId: string): Promise<void> {
  const at = locate(useLayerStackStore.getState().items, layerId);
  if (!at || !at.item.type) return;
  const type = at.item.type;
  const p = paramsOf(at.item);
  const kind = layerKindOf(type, p);
  const operation = operationOf(kind);
  const credits = useAiCreditsStore.getState();
  const accountId = signedInAccountId();
  const catalog = credits.accountId === accountId ? credits.catalog : null;
  const model = modelOf(catalog, operation, storedModel(kind, p));
  const caps = capabilitiesOf(model);
  const fail = (text: string) => notify('error', text);
  if (!model) return fail('Pick a model first.');
  if (caps.prompt.required && String(p.prompt ?? '').trim().length < Math.max(1, caps.prompt.minLength))
    return fail(kind === 'outpaint' ? 'Outpaint prompt is required for this model.' : 'Enter a prompt first.');
  const unavailable = availabilityMessage({ accountId, catalog, loading: credits.busy, wallet: credits.wallet }, operation, model.modelId);
  if (unavailable && accountId) return fail(kind === 'outpaint' ? 'This model is currently unavailable.' : unavailable);
  if (!accountId) return fail(SIGN_IN_MESSAGE);
  if (needsSource(kind) && !useImageStore.getState().originalImageData)
    return fail(kind === 'outpaint' ? 'No upstream image — load a source image first.' : 'No upstream image available — load a source image first.');
  const project = projectKey();
  if (!project) return fail('Open a project first.');
  const runId = beginRun({ accountId, projectId: project, effectId: layerId });
  if (runId === null) return;
  const activity = useActivityStore.getState();
  activity.setActivity(ACTIVITY[kind]);
  const contextCurrent = () => {
    const now = locate(useLayerStackStore.getState().items, layerId);
    return projectKey() === project && signedInAccountId() === accountId && !!now && now.item.type === type && (type !== 'ai_edit' || layerKindOf(type, paramsOf(now.item)) === kind);
  };
  try {
    // The identity of the image below, taken when the run's source is rendered from it: a layer
    // below that changes while the render or the run is out leaves the result marked stale.
    const hashAtStart = needsSource(kind) ? upstreamHash(layerId) : null;
    // A run that fails before the key is needed leaves no unhandled rejection behind.
    hashAtStart?.catch(() => {});
    let source: RenderedSource | undefined;
    let extra: Params = {};
    let inputs: Params;
    if (needsSource(kind)) {
      try {
        source = await aiSourceIo.render(layerId, { cropToVisible: kind === 'outpaint' });
      } catch (err) {
        if (errorText(err) !== NO_VISIBLE_UPSTREAM) throw err;
        fail(NO_VISIBLE_UPSTREAM);
        return;
      }
    }
    if (kind === 'outpaint' && source) {
      const pad = runPaddings(p, source);
      if (pad.top + pad.right + pad.bottom + pad.left <= 0) {
        fail(NO_PADDING_TEXT(sizeModeOf(p)));
        return;
      }
      inputs = runInputs(kind, caps, p, pad);
      const g = outpaintGeometry(source, pad);
      extra = {
        outpaintSourceWidth: source.width,
        outpaintSourceHeight: source.height,
        outpaintOffsetX: g.offsetX,
        outpaintOffsetY: g.offsetY,
        outpaintCanvasOffsetX: source.cropOffset?.x,
        outpaintCanvasOffsetY: source.cropOffset?.y,
      };
    } else inputs = runInputs(kind, caps, p);
    const estimate = estimateFor(kind, model, p, source ?? null);
    const result = await runGeneration({
      runId,
      accountId,
      operation,
      modelId: model.modelId,
      inputs,
      maxCredits: estimate ?? 0,
      contextCurrent,
      ...(source ? { sourceImageB64: source.imageB64 } : {}),
    });
    const keyHash = hashAtStart === null ? null : await hashAtStart;
    const now = locate(useLayerStackStore.getState().items, layerId);
    if (!contextCurrent() || !now) {
      notify('info', RESULT_READY_NOTICE);
      return;
    }
    const current = paramsOf(now.item);
    const entry: HistoryEntry = {
      assetId: result.assetId,
      assetWidth: result.width,
      assetHeight: result.height,
      assetFilename: result.filename,
      assetMime: result.mime,
      seed: result.seed,
      prompt: String(inputs.prompt ?? ''),
      model: model.modelId,
      timestamp: Date.now(),
      costEstimate: estimate ?? 0,
      creditsCharged: result.creditsCharged,
      ...extra,
    };
    // The key of the inputs at the start, with the seed the result stores (one the run drew
    // when none was set), so that a fresh result does not read as stale.
    if (keyHash !== null)
      extra = { ...extra, lastCacheKey: staleKey(kind, keyHash, { ...p, seed: result.seed ?? p.seed }), ...(current.prompt === p.prompt ? { prompt: p.prompt } : {}) };
    const next = { ...resultPatch(kind, current, result, extra, p.seed), ...(kind === 'video' ? {} : { generationHistory: pushHistory(current, entry) }) };
    // The clip's visibility region first, so that the step of the result holds it.
    if (kind === 'image' || kind === 'video') mediaHooks.setClipVisibility(layerId, kind === 'video', next);
    updateEffect(layerId, { parameters: next }, `Generated ${kind}`);
    notify('success', resultNotice(kind, result));
  } catch (err) {
    if (resultWaitsInActivity(err)) {
      notify('info', RESULT_READY_NOTICE);
      return;
    }
    const view = runErrorView(err, TITLES[kind]);
    if (view) reportError(view.title, view.advice ? `${view.message}\n${view.advice}` : view.message, err);
  } finally {
    endRun(runId);
    useActivityStore.getState().clearActivity();
  }
}

function estimateFor(kind: AiLayerKind, model: ReturnType<typeof modelOf>, p: Params, source: { width: number; height: number } | null): number | null {
  const caps = capabilitiesOf(model);
  if (kind === 'video') return estimateCredits(model, { duration: (p.videoDuration as string) || null, resolution: (p.videoResolution as string) || null, generateAudio: p.generateAudio !== false });
  if (kind === 'image') {
    const preset = presetFor(caps, (p.aspectRatio as string) || null);
    return estimateCredits(model, preset ? { width: preset.width, height: preset.height } : {});
  }
  if (!source) return estimateCredits(model, {});
  if (kind === 'upscale') {
    const f = typeof p.upscaleScale === 'number' ? p.upscaleScale : Number(caps.scale?.default ?? 1);
    return estimateCredits(model, { width: source.width * f, height: source.height * f });
  }
  if (kind === 'outpaint') {
    const g = outpaintGeometry(source, runPaddings(p, source));
    return estimateCredits(model, { width: g.width, height: g.height });
  }
  return estimateCredits(model, source);
}

// The guidance range of an AI layer comes from its model (for keyframes and automation).
catalogueHooks.guidance = (item) => {
  const p = paramsOf(item);
  const kind = layerKindOf(item.type ?? '', p);
  const credits = useAiCreditsStore.getState();
  const catalog = credits.accountId === signedInAccountId() ? credits.catalog : null;
  const g = capabilitiesOf(modelOf(catalog, operationOf(kind), storedModel(kind, p))).guidanceScale;
  if (!g) return null;
  return { min: g.min ?? 0, max: g.max ?? 20, ...(g.step !== undefined ? { step: g.step } : {}), ...(g.default !== undefined ? { defaultValue: g.default } : {}) };
};

// ---- the panel ----

function useRunActive(key: { accountId: string; projectId: string; effectId: string } | null): number | null {
  return useSyncExternalStore(onRunsChange, () => (key ? runOf(key) : null));
}

/** Refreshes the credits while shown: when stale, on window focus and every 60 s. */
function useCreditsRefresh(accountId: string | null) {
  useEffect(() => {
    if (!accountId) return;
    const store = useAiCreditsStore.getState();
    void store.ensureFresh(accountId);
    const refresh = () => void useAiCreditsStore.getState().refresh(accountId);
    window.addEventListener('focus', refresh);
    const timer = window.setInterval(refresh, 60_000);
    return () => {
      window.removeEventListener('focus', refresh);
      window.clearInterval(timer);
    };
  }, [accountId]);
}

function PromptField(props: { value: string; placeholder: string; label: string; tooltip?: string; rows?: number; disabled: boolean; onCommit: (v: string) => void; onSubmit?: (v: string) => void }) {
  const [text, setText] = useState(props.value);
  const timer = useRef<number | null>(null);
  // The delayed commit writes through the newest props, so that it adds the prompt to the
  // layer as it is then (a result or another edit that arrived meanwhile stays).
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => setText(props.value), [props.value]);
  const commit = (v: string) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    if (v !== latest.current.value) latest.current.onCommit(v);
  };
  return (
    <label className="qv-ai-prompt" title={props.tooltip}>
      <span>{props.label}</span>
      <textarea
        aria-label={props.label}
        rows={props.rows ?? 3}
        value={text}
        placeholder={props.placeholder}
        disabled={props.disabled}
        onChange={(e) => {
          const v = e.target.value;
          setText(v);
          if (timer.current !== null) window.clearTimeout(timer.current);
          timer.current = window.setTimeout(() => commit(v), 300);
        }}
        onBlur={() => commit(text)}
        onKeyDown={(e) => {
          // The Enter that ends an input method's composition picks the text; it submits nothing.
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing && props.onSubmit) {
            e.preventDefault();
            // A held Enter generates once: its repeats would start a run again each time one
            // ends (or report again each time one is refused).
            if (e.repeat) return;
            commit(text);
            props.onSubmit(text);
          }
        }}
      />
    </label>
  );
}

function RangeRow(props: { label: string; path: string; c: RangeCapability; fallback: { min: number; max: number; step: number }; p: Params; disabled: boolean; write: (v: Params) => void }) {
  const min = props.c.min ?? props.fallback.min;
  const max = props.c.max ?? props.fallback.max;
  const value = typeof props.p[props.path] === 'number' ? (props.p[props.path] as number) : (props.c.default ?? min);
  return <SliderInput label={props.label} parameterPath={props.path} min={min} max={max} step={props.c.step ?? props.fallback.step} value={value} disabled={props.disabled} onChange={(v) => props.write({ [props.path]: v })} />;
}

export function AiLayerPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const kind = layerKindOf(props.type, p);
  const operation = operationOf(kind);
  const accountId = useAuthStore((s) => signedInAccountId(s));
  const credits = useAiCreditsStore();
  const projectId = useProjectStore(projectKeyOf);
  const hasSource = useImageStore((s) => s.originalImageData !== null);
  const items = useLayerStackStore((s) => s.items);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [currentKey, setCurrentKey] = useState<string | null>(null);
  const moment = useSourceMomentText();
  useCreditsRefresh(accountId);
  const runKey = accountId && projectId ? { accountId, projectId, effectId: props.itemId } : null;
  const runId = useRunActive(runKey);
  const catalog = credits.accountId === accountId ? credits.catalog : null;
  const stored = storedModel(kind, p);
  const model = modelOf(catalog, operation, stored);
  const caps = capabilitiesOf(model);
  const ro = props.readOnly;
  const write = (values: Params, label?: string) => props.onUpdate(withValues(p, values), label);

  // With no model chosen, the default model of the operation is taken with its defaults. The
  // user made no edit: it is no undo step of its own (the first undo after adding the layer
  // undid it, and the layer stayed as it was shown).
  useEffect(() => {
    if (!stored && model && !ro) withoutHistory(() => props.onUpdate({ ...p, ...modelPatch(kind, model.modelId), ...modelDefaults(kind, capabilitiesOf(model)) }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stored, model?.modelId]);

  const staleInputs = JSON.stringify([p.model, p.prompt, p.negativePrompt, p.seed, p.numInferenceSteps, p.guidanceScale, p.safetyTolerance, p.upscaleScale, p.paddingTop, p.paddingRight, p.paddingBottom, p.paddingLeft, p.sizeMode, p.targetWidth, p.targetHeight, p.targetAspectPreset, p.targetAspectOrientation, p.targetAnchor]);
  useEffect(() => {
    if (!needsSource(kind)) return;
    let live = true;
    void upstreamHash(props.itemId).then((h) => live && setCurrentKey(staleKey(kind, h, p)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.itemId, items, staleInputs, kind, moment]);

  const sourceImage = useImageStore((s) => s.originalImageData);
  // The image the layer reads is the stack below rendered at full scale: a layer below that
  // changes the canvas size (a resolution change, an upscale, an outpaint of the canvas) makes
  // it other than the source image, and the price shown is the cap the run sends with it.
  const source = sourceImage ? computeOutputSize(sizeWalk(upstreamOf(props.itemId, items).items), sourceImage, 1).capped : null;
  const estimate = estimateFor(kind, model, p, source);
  const availability = availabilityMessage({ accountId, catalog, loading: credits.busy, wallet: credits.wallet }, operation, model?.modelId ?? stored);
  const shortPrompt = (text: string) => caps.prompt.required && text.trim().length < Math.max(1, caps.prompt.minLength);
  const promptShort = shortPrompt(String(p.prompt ?? ''));
  const hasResult = hasAiResult(kind, p);
  let tooltip: string | undefined;
  if (!accountId) tooltip = SIGN_IN_MESSAGE;
  // With none stored and no default in a loaded catalogue, the user has a model to pick (the
  // availability text would name a model that was never chosen); a suspended wallet still
  // says so first.
  else if (!model) tooltip = !stored && catalog && !credits.wallet?.suspendedReason ? 'Pick a model' : (availability ?? 'Pick a model');
  else if (availability) tooltip = availability;
  // Without a source the size-priced estimate of an edit or outpaint cannot exist either;
  // the missing image is what to fix.
  else if (needsSource(kind) && !hasSource) tooltip = 'Load an image first.';
  else if (estimate === null) tooltip = 'Credit cost is unavailable. Refresh AI credits in Settings.';
  // Enter judges the prompt by the text it delivers, which the layer holds only from then on.
  const blockedBesidesPrompt = ro || runId !== null || tooltip !== undefined;
  if (tooltip === undefined && promptShort) tooltip = kind === 'outpaint' ? 'Type a prompt — this model requires one.' : 'Enter a prompt first.';
  const disabled = ro || runId !== null || tooltip !== undefined;
  const history = historyOf(p);
  const stale = needsSource(kind) && isStaleResult(p, currentKey);
  const choices = modelChoices(catalog, operation, stored);
  const promptShown = caps.prompt.maxLength > 0 || !model;

  const optionRows: ReactNode[] = [];
  if (caps.seed)
    // The slider covers 0..99999; a typed seed may be any the run draws (up to 2147483647), so
    // a drawn seed kept on the layer can be read and typed back.
    optionRows.push(<SliderInput key="seed" label="Seed" parameterPath="seed" min={0} max={99999} inputMax={MAX_DRAWN_SEED} step={1} discrete value={typeof p.seed === 'number' ? p.seed : 0} disabled={ro} onChange={(v) => write({ seed: v })} />);
  if (caps.numInferenceSteps) optionRows.push(<RangeRow key="steps" label="Steps" path="numInferenceSteps" c={caps.numInferenceSteps} fallback={{ min: 1, max: 32, step: 1 }} p={p} disabled={ro} write={write} />);
  if (caps.guidanceScale) optionRows.push(<RangeRow key="guidance" label="Guidance" path="guidanceScale" c={caps.guidanceScale} fallback={{ min: 0, max: 20, step: 0.1 }} p={p} disabled={ro} write={write} />);
  if (caps.safetyTolerance) optionRows.push(<RangeRow key="safety" label="Safety" path="safetyTolerance" c={caps.safetyTolerance} fallback={{ min: 0, max: 1, step: 0.01 }} p={p} disabled={ro} write={write} />);
  const valuesSelect = (label: string, path: string, c: { values: (string | number)[]; default: unknown } | null, labelOf: (v: string | number) => string = String) =>
    c && (
      <SelectInput
        key={path}
        label={label}
        parameterPath={path}
        value={String(p[path] || c.default || '')}
        options={c.values.map((v) => ({ value: String(v), label: labelOf(v) }))}
        disabled={ro}
        onChange={(v) => write({ [path]: typeof c.values[0] === 'number' ? Number(v) : v })}
      />
    );

  return (
    <div className="qv-ai-panel">
      {props.type === 'ai_edit' && (
        <SelectInput
          label="Mode"
          parameterPath="effectType"
          value={kind === 'upscale' ? 'upscale' : 'edit'}
          options={[
            { value: 'edit', label: 'AI Edit' },
            { value: 'upscale', label: 'AI Upscale' },
          ]}
          disabled={ro}
          onChange={(v) => v !== p.effectType && props.onUpdate({ ...p, effectType: v, model: '' })}
        />
      )}
      <SelectInput
        label="Model"
        parameterPath={kind === 'video' ? 'videoModel' : 'model'}
        value={model?.modelId ?? stored ?? ''}
        // A disabled option shows its title, an enabled one its tooltip.
        options={choices.map((c) => ({ value: c.value, label: c.label, disabled: c.disabled, title: c.tooltip, tooltip: c.tooltip ?? c.description }))}
        disabled={ro || choices.length === 0}
        onChange={(v) => {
          const chosen = catalog?.models.find((m) => m.modelId === v && m.operation === operation) ?? null;
          props.onUpdate({ ...p, ...modelPatch(kind, String(v)), ...(chosen ? modelDefaults(kind, capabilitiesOf(chosen)) : {}) });
        }}
      />
      {model?.description && <div className="qv-panel-note">{model.description}</div>}
      {promptShown && (
        <PromptField
          label={kind === 'upscale' ? 'Creative direction (optional)' : 'Prompt'}
          value={String(p.prompt ?? '')}
          placeholder={PLACEHOLDERS[kind]}
          tooltip={kind === 'edit' ? 'Describes the changes the AI should make to the source image.' : kind === 'upscale' ? 'Optional visual direction for the upscale.' : kind === 'outpaint' ? 'Describes the content the AI should generate in the expanded area.' : undefined}
          disabled={ro}
          onCommit={(v) => write({ prompt: v })}
          onSubmit={(text) => !blockedBesidesPrompt && !shortPrompt(text) && void startGeneration(props.itemId)}
        />
      )}
      {caps.negativePrompt && kind !== 'upscale' && kind !== 'outpaint' && (
        <PromptField
          label="Negative prompt (optional)"
          rows={2}
          value={String(p.negativePrompt ?? '')}
          placeholder=""
          tooltip={kind === 'edit' ? 'Lists details the AI should avoid when generating the edit.' : undefined}
          disabled={ro}
          onCommit={(v) => write({ negativePrompt: v })}
        />
      )}
      {kind === 'image' && valuesSelect('Aspect', 'aspectRatio', caps.aspectRatio, (v) => caps.presets.find((x) => x.value === String(v))?.label ?? String(v))}
      {kind === 'video' && (
        <>
          {valuesSelect('Duration', 'videoDuration', caps.duration)}
          {valuesSelect('Resolution', 'videoResolution', caps.resolution)}
          {valuesSelect('Aspect', 'videoAspectRatio', caps.aspectRatio)}
          {caps.generateAudio && (
            <SelectInput
              label="Audio"
              value={p.generateAudio === false ? 'off' : 'on'}
              options={[
                { value: 'on', label: 'On' },
                { value: 'off', label: 'Off' },
              ]}
              disabled={ro}
              onChange={(v) => write({ generateAudio: v === 'on' })}
            />
          )}
        </>
      )}
      {kind === 'upscale' && valuesSelect('Factor', 'upscaleScale', caps.scale, (v) => `${v}×`)}
      {kind === 'outpaint' && <OutpaintRows {...props} source={source} />}
      {optionRows}
      <div className="qv-button-row qv-ai-buttons">
        {runId !== null ? (
          <button type="button" onClick={() => cancelRun(runId)}>
            Cancel
          </button>
        ) : (
          <span title={tooltip}>
            <button type="button" disabled={disabled} title={tooltip} onClick={() => void startGeneration(props.itemId)}>
              {hasResult ? 'Regenerate' : 'Generate'}
            </button>
          </span>
        )}
        <button type="button" title={history.length ? `Previous generations (${history.length})` : 'No previous generations yet'} onClick={() => setHistoryOpen(true)}>
          Previous generations
        </button>
        {hasResult && <span className="qv-badge">{`${String(p.assetWidth ?? 0)}×${String(p.assetHeight ?? 0)}`}</span>}
        {stale && kind === 'outpaint' && <span className="qv-badge qv-badge-warn">STALE</span>}
      </div>
      {stale && (
        <div className="qv-panel-note">
          {kind === 'outpaint' ? 'Inputs changed since the last generation. Click Regenerate to refresh.' : 'Upstream or prompt changed since the last generation. Click Regenerate to refresh.'}
        </div>
      )}
      <div className="qv-ai-cost">
        {estimate !== null ? <span aria-label={`Estimated cost: ${estimate} credits`}>{`~${estimate} credits`}</span> : <span aria-label="Credit cost unavailable">— credits</span>}
        <button type="button" className="qv-link-button" onClick={() => useDialogStore.getState().openSettingsDialog(accountId ? 'generative-ai' : 'account')}>
          {accountId ? 'AI credits' : 'Sign in'}
        </button>
      </div>
      {(kind === 'image' || kind === 'video') && p.sourceKind === 'video' && <VideoSection {...props} />}
      {(kind === 'image' || kind === 'video' || (kind === 'outpaint' && outputModeOf(p) === 'image')) && (
        <TransformInputs transform={p.transform as ItemTransform | undefined} lockAspect={p.lockAspect === true} disabled={ro} onChange={(v) => props.onUpdate(withValues(p, v), undefined, memberEditKey(props.itemId, Object.keys(v)))} />
      )}
      {(kind === 'image' || kind === 'video') && p.sourceKind === 'video' && <VideoMetadata parameters={p} />}
      {historyOpen && (
        <HistoryDialog
          params={p}
          onClose={() => setHistoryOpen(false)}
          onRestore={(e) => {
            props.onUpdate(restoreEntry(p, e), 'Restored generation');
            setHistoryOpen(false);
          }}
          onRemove={(i) => props.onUpdate(withoutHistoryEntry(p, i), 'Removed generation from history')}
        />
      )}
    </div>
  );
}

function OutpaintRows(props: EffectPanelProps & { source: { width: number; height: number } | null }) {
  const p = props.parameters;
  const mode = sizeModeOf(p);
  const ro = props.readOnly;
  const source = props.source ?? { width: 1, height: 1 };
  const target = targetSize(p, source);
  const env = { type: 'ai_outpaint', params: p, defaults: getPanelDefinition('ai_outpaint')?.defaultParameters() ?? {}, names: {} };
  const setMode = (m: string) => {
    const next: Params = { ...p, sizeMode: m };
    if (m === 'resolution' && typeof p.targetWidth !== 'number') Object.assign(next, { targetWidth: source.width, targetHeight: source.height });
    if (m === 'aspect' && typeof p.targetAspectPreset !== 'string') Object.assign(next, { targetAspectPreset: '16:9', targetAspectOrientation: 'landscape' });
    props.onUpdate(next);
  };
  const anchor = typeof p.targetAnchor === 'string' ? p.targetAnchor : 'cc';
  return (
    <>
      <SelectInput
        label="Size"
        parameterPath="sizeMode"
        value={mode}
        options={[
          { value: 'padding', label: 'Padding' },
          { value: 'resolution', label: 'Resolution' },
          { value: 'aspect', label: 'Aspect ratio' },
        ]}
        disabled={ro}
        onChange={(v) => setMode(String(v))}
      />
      {mode === 'padding' && (
        <RowsPanel
          itemId={props.itemId}
          panels={['AiOutpaintPanel']}
          env={env}
          params={p}
          readOnly={ro}
          write={(values, label, key) => props.onUpdate(withValues(p, values), label, key ?? undefined)}
          onUnitChange={props.onUnitChange}
          skip={(r) => !r.path.startsWith('padding')}
        />
      )}
      {mode === 'resolution' && (
        <Section title="Target" tooltip="Grow the canvas to this pixel size. Outpaint only grows — a target smaller than the source on an axis adds no padding there.">
          {(['W', 'H'] as const).map((axis) => {
            const path = axis === 'W' ? 'targetWidth' : 'targetHeight';
            return (
              <SliderInput key={axis} label={axis} parameterPath={path} min={1} max={16384} step={1} discrete suffix="px" value={typeof p[path] === 'number' ? (p[path] as number) : axis === 'W' ? source.width : source.height} disabled={ro} onChange={(v) => props.onUpdate({ ...p, [path]: v })} />
            );
          })}
        </Section>
      )}
      {mode === 'aspect' && (
        <>
          <SelectInput
            label="Aspect"
            value={String(p.targetAspectPreset ?? '16:9')}
            options={[{ value: 'square', label: 'Square' }, ...NAMED_ASPECT_RATIOS.map(({ value }) => ({ value, label: value }))]}
            disabled={ro}
            onChange={(v) => props.onUpdate({ ...p, targetAspectPreset: v })}
          />
          <SelectInput
            label="Orientation"
            value={p.targetAspectOrientation === 'portrait' ? 'portrait' : 'landscape'}
            options={[
              { value: 'landscape', label: 'Landscape' },
              { value: 'portrait', label: 'Portrait' },
            ]}
            disabled={ro}
            onChange={(v) => props.onUpdate({ ...p, targetAspectOrientation: v })}
          />
        </>
      )}
      {mode !== 'padding' && (
        <div className="qv-ai-anchor">
          <div role="radiogroup" aria-label="Anchor position" className="qv-ai-anchor-grid">
            {ANCHORS.map(([value, name]) => (
              <button key={value} type="button" role="radio" aria-checked={anchor === value} aria-label={name} disabled={ro} className={anchor === value ? 'qv-on' : undefined} onClick={() => props.onUpdate({ ...p, targetAnchor: value })} />
            ))}
          </div>
          <span>{ANCHORS.find(([v]) => v === anchor)?.[1] ?? 'Center'}</span>
          <div className="qv-panel-note">{`Target: ${target.width} × ${target.height}px`}</div>
        </div>
      )}
      <SelectInput
        label="Output"
        parameterPath="outputMode"
        value={outputModeOf(p)}
        options={[
          { value: 'image', label: 'Image' },
          { value: 'canvas', label: 'Canvas' },
        ]}
        disabled={ro}
        onChange={(v) => props.onUpdate({ ...p, outputMode: v })}
      />
    </>
  );
}

function Thumbnail(props: { assetId: string }) {
  const [state, setState] = useState<string | null | 'gone'>(null);
  useEffect(() => {
    let live = true;
    invoke<unknown>('get_asset_thumbnail', { assetId: props.assetId, maxDim: 512 })
      .then((a) => {
        const text = typeof a === 'string' ? a : a && typeof a === 'object' ? String((a as Params).dataUrl ?? '') : '';
        if (live) setState(text ? (text.startsWith('data:') ? text : `data:image/png;base64,${text}`) : 'gone');
      })
      .catch(() => live && setState('gone'));
    return () => {
      live = false;
    };
  }, [props.assetId]);
  if (state === null) return <div className="qv-ai-thumb">…</div>;
  if (state === 'gone') return <div className="qv-ai-thumb">(gone)</div>;
  return <img className="qv-ai-thumb" src={state} alt="" />;
}

function HistoryDialog(props: { params: Params; onClose: () => void; onRestore: (e: HistoryEntry) => void; onRemove: (index: number) => void }) {
  const list = historyOf(props.params);
  const dialogRef = useRef<HTMLDivElement>(null);
  // The dialog takes the focus when it opens: with the focus left on "Previous generations"
  // behind the backdrop, Escape did not close it and Delete removed the layer behind it.
  useEffect(() => dialogRef.current?.focus(), []);
  return (
    <div
      className="qv-modal-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}
      onKeyDown={(e) => {
        if (e.key === 'Escape') props.onClose();
        keepTabInDialog(e, dialogRef.current);
        keepKeysInDialog(e);
      }}
    >
      <div ref={dialogRef} className="qv-modal" role="dialog" aria-label="Generation history" tabIndex={-1} style={{ width: 640 }}>
        <header>
          <h3>Generation history</h3>
          <button type="button" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </header>
        {list.length === 0 ? (
          <div className="qv-panel-note">No previous generations yet — click Generate to start.</div>
        ) : (
          <div className="qv-ai-history-grid">
            {list.map((e, i) => (
              <div
                key={`${e.assetId}-${i}`}
                role="button"
                tabIndex={0}
                className={`qv-ai-card${e.assetId === props.params.assetId ? ' qv-current' : ''}`}
                title={`Seed: ${e.seed ?? '—'}\n${e.prompt}\n${e.assetWidth}×${e.assetHeight}`}
                aria-label={`${modelName(e.model)} ${e.assetWidth}×${e.assetHeight}`}
                onClick={() => props.onRestore(e)}
                onKeyDown={(k) => {
                  if (k.key === 'Enter' || k.key === ' ') {
                    k.preventDefault();
                    props.onRestore(e);
                  }
                }}
              >
                <Thumbnail assetId={e.assetId} />
                <div className="qv-ai-card-model">{modelName(e.model)}</div>
                <div>{`Seed ${e.seed ?? '—'}`}</div>
                <div className="qv-ai-card-prompt">{e.prompt}</div>
                <div>{`${e.assetWidth}×${e.assetHeight}`}</div>
                <button
                  type="button"
                  aria-label="Remove from history"
                  onClick={(ev) => {
                    ev.stopPropagation();
                    props.onRemove(i);
                  }}
                >
                  🗑
                </button>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
