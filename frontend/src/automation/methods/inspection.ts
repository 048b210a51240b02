// Inspection methods: what the editor holds now, read without changing it.
import { invoke } from '../../bridge';
import { errorText } from '../../shell/commandErrors';
import { rendersInFlight } from '../../canvas/renderClient';
import { useRenderStateStore } from '../../canvas/renderStateStore';
import { documentParts } from '../../documents/documentParts';
import { useRelinkStore } from '../../documents/relinkStore';
import { FLAT_LEAVES, resolveEndpoint } from '../../effects/catalogue';
import { newEffectParameters } from '../../effects/addEndpoint';
import { usePresetStore } from '../../library/presets/presetStore';
import { useImageStore } from '../../stores/imageStore';
import { findItem, useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { isPlaybackActive } from '../../canvas/autoRender';
import { maskOf } from '../../layers/model';
import { effectiveNativePresent, useNativePresentDiagnostics } from '../../canvas/nativePresent';
import { paintRate } from '../../canvas/frameRateMeter';
import { getNativeOwner } from '../../canvas/nativeOwnership';
import { canvasOutput } from '../../output/canvasOutput';
import { playbackController } from '../../timeline/playback/installPlayback';
import { CACHE_ACTIVITY, chooseRoute } from '../../timeline/playback/playbackController';
import { isLiveRenderPumpAvailable } from '../../timeline/playback/liveRenderPump';
import { currentAudioSource } from '../../audio/audioRuntime';
import { liveAudioSession } from '../../audio/live/install';
import { frameCacheLimitBytes, playbackFps } from '../../timeline/playback/playbackSettings';
import { useActivityStore } from '../../stores/activityStore';
import { controlFacts, sceneControlFacts } from '../../config/controlCatalogue';
import { timelineSpan, type AudioMixerInput } from '../../audio/audioSource';
import { useErrorBannerStore } from '../../stores/errorBannerStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import { PRESETS } from '../../timeline/presets';
import { sha256Hex } from './rendering';
import { currentRevision } from '../revision';
import { TOOL_CATALOGUE } from '../toolCatalogue';
import { checkedStoreCall, isPlainObject, MAX_LIST_VALUES, parameterSchema, playbackPerf, requiredText, windowState, type MethodGroup } from './shared';

export function renderMetrics() {
  const r = useRenderStateStore.getState();
  return {
    renderScale: r.renderScale,
    isRendering: r.isRendering,
    currentRenderingScale: r.currentRenderingScale,
    lastRenderTimeMs: r.lastRenderTime,
    queueLength: r.renderQueue.length + rendersInFlight(),
  };
}

function canvasDimensions(): { width: number; height: number } | null {
  const image = useImageStore.getState();
  return image.previewOutputDimensions ?? image.originalDimensions;
}

/** Every node that layer lookup finds: group children, mask children and the layers of masks included. */
function countItems(items: readonly StackItem[]): number {
  let n = 0;
  for (const item of items) n += 1 + countItems(item.children ?? []) + countItems(item.maskChildren ?? []) + countItems(maskOf(item)?.children ?? []);
  return n;
}

function selectedNodes(): StackItem[] {
  const s = useLayerStackStore.getState();
  const out: StackItem[] = [];
  const walk = (items: readonly StackItem[]) => {
    for (const item of items) {
      if (s.selectedEffectIds.includes(item.id)) out.push(item);
      walk(item.children ?? []);
      walk(item.maskChildren ?? []);
      // A mask's layers can be selected too.
      walk(maskOf(item)?.children ?? []);
    }
  };
  walk(s.items);
  return structuredClone(out);
}

/** The project snapshot. */
export function projectSnapshot() {
  const t = useTimelineStore.getState();
  const p = useProjectStore.getState();
  const image = useImageStore.getState();
  const layers = useLayerStackStore.getState();
  const media = (p.currentProject as { media?: unknown } | null)?.media ?? null;
  return {
    revision: currentRevision(),
    animation: structuredClone(t.project),
    audioSource: structuredClone(t.audioSource ?? null),
    videoSource: structuredClone(documentParts().getVideoSource()),
    media: structuredClone(media),
    missingMedia: structuredClone(p.missingMediaFallback),
    missingMediaSources: useRelinkStore.getState().sources.map((m) => ({
      id: m.id,
      path: m.path,
      filename: m.filename,
      kind: m.kind,
      owners: [...m.owners],
      archiveOwned: m.archiveOwned,
    })),
    projectPath: p.projectPath,
    dirty: p.isDirty,
    canvas: {
      imagePath: image.imagePath,
      dimensions: canvasDimensions(),
      originalDimensions: image.originalDimensions,
      background: image.canvasBackground,
    },
    rendering: renderMetrics(),
    selectedEffectIds: [...layers.selectedEffectIds],
    items: structuredClone(layers.items),
    stackItemCount: countItems(layers.items),
    renderQueueLength: useRenderStateStore.getState().renderQueue.length,
  };
}

export function selectedLayers() {
  return { selectedEffectIds: [...useLayerStackStore.getState().selectedEffectIds], items: selectedNodes() };
}

/** The document as clients read and write it. */
export function creativeDocument() {
  return {
    items: structuredClone(useLayerStackStore.getState().items),
    animation: structuredClone(useTimelineStore.getState().project),
    controlBindings: structuredClone(documentParts().getControlBindings() ?? []),
    name: useProjectStore.getState().currentProject?.name ?? 'Untitled',
  };
}

/** The live capture of a live audio source (one with a live input), else null. */
function liveAudioStatus() {
  const source = currentAudioSource();
  const live = source?.inputs.filter((i) => i.kind === 'live') ?? [];
  if (!source || live.length === 0) return null;
  const session = liveAudioSession();
  const frame = session?.latest ?? null;
  return {
    sampledAtMs: Date.now(),
    sourceStatus: source.status,
    inputIds: live.map((i) => i.id),
    tempoMode: source.beatSettings?.tempoMode ?? 'auto',
    captureActive: session?.status === 'monitoring',
    frameTimeMs: frame?.tMs ?? null,
    analysisTimeSecs: frame?.analysisTimeSecs ?? null,
    tempo: structuredClone(frame?.tempo ?? null),
  };
}

/**
 * The playhead's two times: the timeline time of the frame last presented by Live playback (the
 * time a pause keeps), and the time shown at this instant, which runs ahead of that frame for a
 * short while so that the playhead moves smoothly. Outside Live playback both are the timeline's
 * current time. The playhead's instants are on the performance clock of the page.
 */
function playheadTimes(): { canonical: number; display: number } {
  const t = useTimelineStore.getState();
  const playhead = playbackController()?.playhead;
  const presented = playhead?.presentedTime() ?? null;
  if (presented === null) return { canonical: t.timeline.currentTime, display: t.timeline.currentTime };
  return { canonical: presented, display: playhead!.displayed(performance.now(), t.project?.duration ?? 0) ?? presented };
}

/** Whether Live playback would run on the live render pump: the playback controller's route rule. */
function movingLiveLaneEligible(live: boolean): boolean {
  return chooseRoute({ live, pumpAvailable: isLiveRenderPumpAvailable(), pumpDeclined: false, cacheEnabled: false, cacheComplete: false }) === 'pump';
}

/** The status record without what needs the native side (see `statusAnswer`). */
export function statusRecord() {
  const t = useTimelineStore.getState();
  const s = useSettingsStore.getState();
  const r = useRenderStateStore.getState();
  const p = useProjectStore.getState();
  const image = useImageStore.getState();
  const project = t.project;
  const playhead = playheadTimes();
  return {
    ok: true,
    hasProject: p.currentProject !== null,
    revision: currentRevision(),
    animation: structuredClone(project),
    audioSource: structuredClone(t.audioSource ?? null),
    liveAudio: liveAudioStatus(),
    videoSource: structuredClone(documentParts().getVideoSource()),
    projectPath: p.projectPath,
    dirty: p.isDirty,
    hasImage: image.originalImageData !== null,
    canvas: canvasDimensions(),
    stackItemCount: countItems(useLayerStackStore.getState().items),
    renderScale: r.renderScale,
    isRendering: r.isRendering,
    lastRenderTimeMs: r.lastRenderTime,
    previewMode: t.previewMode,
    timelineIsPlaying: t.timeline.isPlaying,
    isPlaybackActive: isPlaybackActive(),
    canonicalTimelineTime: playhead.canonical,
    liveDisplayTime: playhead.display,
    projectFrameRate: project?.frameRate ?? null,
    projectFrameStep: project?.frameStep ?? null,
    projectDropLastFrame: project?.dropLastFrame ?? null,
    timelineLoop: t.timeline.loop,
    canvasFpsCap: s.canvasFpsCap,
    realtimePlaybackBehavior: s.realtimePlaybackBehavior,
    movingLiveLaneEligible: project !== null && movingLiveLaneEligible(t.previewMode === 'realtime'),
    liveOutputTargetFps: project ? playbackFps(project) : null,
    measuredCanvasFps: Math.round(paintRate(performance.now()) * 10) / 10,
    previewFrameCacheEnabled: s.previewFrameCacheEnabled,
    frameCacheMaxGb: s.frameCacheMaxGb,
    playbackPerf: { ...playbackPerf },
    window: windowState(),
    nativePresent: (() => {
      const d = useNativePresentDiagnostics.getState();
      return {
        preferenceEnabled: s.nativePresent,
        overrideEnabled: d.override,
        requestedEnabled: d.override ?? s.nativePresent,
        active: effectiveNativePresent(),
        healthEvents: structuredClone(d.healthEvents),
      };
    })(),
    realtimeOutput: (() => {
      const status = canvasOutput.getStatus();
      return { status, active: status === 'open' };
    })(),
  };
}

/** A native reading (the presenter's diagnostics, the window's focus), or why it could not be read. */
async function nativeReading(command: string): Promise<unknown> {
  try {
    return await invoke(command);
  } catch (error) {
    return { available: false, error: errorText(error) };
  }
}

/** The status's two native readings, the window focus and the presenter's diagnostics; never fails. */
export type StatusReadings = Promise<[unknown, unknown]>;

export function statusReadings(): StatusReadings {
  return Promise.all([nativeReading('get_automation_main_window_focus_state'), nativeReading('get_native_present_diagnostics')]);
}

/**
 * The status as clients read it: the record with the native window focus and the presenter's
 * diagnostics. The two native readings are asked first (for a `status` request, beside its
 * liveness check) and the record is made while they travel: their round trips are most of the
 * time a status takes.
 */
export async function statusAnswer(readings: StatusReadings = statusReadings()) {
  const record = statusRecord();
  const [nativeFocus, nativePresentDiagnostics] = await readings;
  return { ...record, window: { ...record.window, nativeFocus }, nativePresentDiagnostics };
}

function effectCatalog() {
  return {
    endpoints: FLAT_LEAVES.filter((l) => l.entry.kind === 'effect' && l.entry.visibility !== 'hidden').map((l) => {
      const r = resolveEndpoint(l.entry.id)!;
      return { id: r.endpointId, label: l.entry.label, path: l.pathLabels, type: r.type, subEffectKey: r.subEffectKey ?? null, defaultParameters: newEffectParameters(r) };
    }),
  };
}

function effectDetails(p: Record<string, unknown>) {
  const id = typeof p.endpointId === 'string' ? p.endpointId : '';
  const r = resolveEndpoint(id);
  const leaf = FLAT_LEAVES.find((l) => l.entry.id === id);
  if (!r || !leaf) throw new Error('Unknown effect endpoint');
  const defaults = newEffectParameters(r);
  return {
    id,
    label: leaf.entry.label,
    type: r.type,
    defaultParameters: defaults,
    parameterSchema: parameterSchema(r.type, defaults),
    constraintsSource: 'Registered editor metadata; unlisted constraints are not inferred',
  };
}

/**
 * The leaves under `value` with their dotted paths. A list is a field of its own (a colour or a
 * set of gradient stops has one control) and its entries follow under their indices, at most as
 * many as a list may hold.
 */
function leaves(value: unknown, path: string, out: { path: string; value: unknown }[]): void {
  const at = (key: string | number) => (path ? `${path}.${key}` : String(key));
  if (Array.isArray(value)) {
    if (path) out.push({ path, value });
    value.slice(0, MAX_LIST_VALUES).forEach((entry, index) => {
      if (entry !== null && typeof entry === 'object') leaves(entry, at(index), out);
      else out.push({ path: at(index), value: entry });
    });
  } else if (isPlainObject(value)) {
    for (const [k, v] of Object.entries(value)) leaves(v, at(k), out);
  } else if (path) out.push({ path, value });
}

/** A control's facts: by effect type for effects, by node kind for 3D scenes and their cameras and lights. */
function nodeControlFacts(node: StackItem, path: string): Record<string, unknown> | null {
  try {
    if (node.kind === 'effect') return (controlFacts(node, path) as Record<string, unknown> | null) ?? null;
    // The children of a 3D scene are its nodes, told by their own kinds.
    const kind: string = node.kind === 'scene3d' ? 'scene' : String(node.kind);
    if (kind !== 'scene' && kind !== 'camera' && kind !== 'light') return null;
    return (sceneControlFacts(kind, path) as Record<string, unknown> | undefined) ?? null;
  } catch {
    return null;
  }
}

const SCENE_SETTINGS = ['render', 'environment'] as const;
const LAYER_SETTINGS = ['enabled', 'opacity', 'blendMode', 'channelOpacity'] as const;
const LAYER_KINDS = new Set(['effect', 'group', 'portal', 'scene3d']);

/**
 * A layer's own settings as its record holds them, where the timeline finds them: its switch,
 * opacity, blend mode and channel opacities, and its mask's settings (the mask's layers are
 * nodes of their own, inside `node`).
 */
function layerSettings(node: StackItem): { path: string; value: unknown }[] {
  const out: { path: string; value: unknown }[] = [];
  if (!LAYER_KINDS.has(node.kind)) return out;
  for (const key of LAYER_SETTINGS) if (Object.prototype.hasOwnProperty.call(node, key)) leaves(node[key], key, out);
  const mask = maskOf(node);
  if (mask) for (const [key, value] of Object.entries(mask)) if (key !== 'id' && key !== 'children') leaves(value, `mask.${key}`, out);
  return out;
}

function parameterDetails(p: Record<string, unknown>) {
  const id = typeof p.id === 'string' ? p.id : '';
  const node = findItem(useLayerStackStore.getState().items, id);
  if (!node) throw new Error('Creative node is unavailable');
  // The layer's own settings have no control of the effect's panel, whose parameters may share their names.
  const own = layerSettings(node).map((leaf) => ({ path: leaf.path, value: structuredClone(leaf.value), control: null }));
  const found: { path: string; value: unknown }[] = [];
  leaves(node.parameters, '', found);
  // A 3D scene keeps its settings at the top of its record, where its paths start.
  if (node.kind === 'scene3d') for (const key of SCENE_SETTINGS) if (isPlainObject(node[key])) leaves(node[key], key, found);
  const parameters = found.map((leaf) => ({ path: leaf.path, value: structuredClone(leaf.value), control: nodeControlFacts(node, leaf.path) }));
  return { node: structuredClone(node), parameters: [...own, ...parameters] };
}

/** Where an audio input plays on the timeline: its start and end in seconds (end null while open-ended), or null when empty. */
function timelinePlacement(input: AudioMixerInput): { start: number; end: number | null } | null {
  const span = timelineSpan(input, input.durationSecs);
  return span ? { start: span.start, end: Number.isFinite(span.end) ? span.end : null } : null;
}

/**
 * The frame cache as it stands: whether it is on and being built, the share of key frames held,
 * the frames and bytes it holds against its byte budget, the render scale and source generation
 * it was built for, and why caching paused (the budget reached or memory exhausted), if it did.
 */
function frameCacheStatus(enabled: boolean) {
  const cache = playbackController()?.cache ?? null;
  const t = useTimelineStore.getState();
  return {
    enabled,
    building: useActivityStore.getState().currentActivity === CACHE_ACTIVITY || t.renderProgress.status === 'caching',
    coverage: cache?.coverage() ?? 0,
    frameCount: cache?.frames.length ?? 0,
    bytesUsed: cache?.bytesUsed ?? 0,
    limitBytes: frameCacheLimitBytes(),
    renderScale: cache?.identity?.scale ?? null,
    generation: cache?.identity?.sourceGeneration ?? null,
    paused: cache?.paused ?? null,
  };
}

async function editorState() {
  const p = useProjectStore.getState();
  const image = useImageStore.getState();
  const t = useTimelineStore.getState();
  const r = useRenderStateStore.getState();
  const s = useSettingsStore.getState();
  const preview = image.previewImageData;
  const nativeActive = getNativeOwner() !== null;
  const project = p.currentProject as { animationId?: unknown } | null;
  const playhead = playheadTimes();
  // While the native presenter shows the canvas the page's preview is not what is seen: there
  // is no pixel identity to give then.
  const pixelSha256 = preview && !nativeActive ? await sha256Hex(preview.data) : null;
  return {
    project: { path: p.projectPath, name: p.currentProject?.name ?? null, animationId: project?.animationId ?? t.project?.id ?? null, dirty: p.isDirty },
    preview: {
      pixelIdentityAvailable: pixelSha256 !== null,
      pixelSha256,
      width: preview?.width ?? null,
      height: preview?.height ?? null,
      scale: image.previewScale,
      paintSeq: image.previewPaintSeq,
      nativePresentActive: nativeActive,
    },
    rendering: { isRendering: r.isRendering, queuedRenders: r.renderQueue.length, renderScale: r.renderScale },
    transport: { previewMode: t.previewMode, time: playhead.canonical, displayTime: playhead.display, playing: t.timeline.isPlaying, loop: t.timeline.loop },
    cache: frameCacheStatus(s.previewFrameCacheEnabled),
    selection: { layerIds: [...useLayerStackStore.getState().selectedEffectIds], audioInputId: t.selectedTimelineAudioInputId },
    viewMode: useViewModeStore.getState().mode,
    audioInputs: (structuredClone(documentParts().getAudioInputs()) as unknown as AudioMixerInput[]).map((input) => ({ ...input, timeline: timelinePlacement(input) })),
    errors: useErrorBannerStore.getState().entries.map((e) => ({ id: e.id, severity: e.severity, title: e.title, detail: e.detail, timestamp: e.timestamp })),
  };
}

function driverCatalog() {
  return {
    drivers: PRESETS.map((d) => ({
      id: d.id,
      label: d.label,
      category: d.category,
      description: d.tooltip ?? '',
      parameters: structuredClone(d.parameters),
    })),
  };
}

const DOCUMENT_PARTS = {
  items: 'Complete editable stack: every effect parameter, brushes, paths, masks, groups/macros, portals, scenes and all scene nodes',
  animation: 'Complete tracks, keyframes (including custom Bezier), preset instances and timeline metadata',
  controlBindings: 'Global MIDI/OSC parameter and transport mappings',
  name: 'Composition name',
};

export const inspectionMethods: MethodGroup = {
  status: (_p, ctx) => statusAnswer((ctx.readings as StatusReadings | undefined) ?? statusReadings()),
  get_render_metrics: renderMetrics,
  get_project_snapshot: projectSnapshot,
  get_selected_layers: selectedLayers,
  get_effect_catalog: effectCatalog,
  get_effect_details: effectDetails,
  get_presets: async () => {
    const store = usePresetStore;
    if (!store.getState().initialized) await checkedStoreCall(() => store.getState().loadPresets(), () => store.getState().error);
    return { presets: structuredClone(store.getState().presets) };
  },
  get_preview_catalog: () => invoke('get_preview_catalog'),
  render_catalog_preview: async (p) => {
    const result = await invoke<Record<string, unknown>>('generate_catalog_preview', { kind: requiredText(p, 'kind'), id: requiredText(p, 'id') });
    return { ...result, _mcpImage: { type: 'image', ...result } };
  },
  get_creative_document: creativeDocument,
  get_parameter_details: parameterDetails,
  get_editor_state: editorState,
  get_driver_catalog: driverCatalog,
  get_creative_capabilities: () => ({
    methods: TOOL_CATALOGUE.map((t) => ({ method: t.method, description: t.description, scope: t.scope })),
    document: DOCUMENT_PARTS,
    discovery: {
      effects: 'get_effect_catalog / get_effect_details',
      parameters: 'get_parameter_details',
      animation: 'get_driver_catalog',
      devices: 'list_creative_devices',
      document: 'get_creative_document',
    },
    excluded: ['accounts', 'subscriptions', 'credentials', 'privacy settings', 'MCP grants'],
  }),
  get_camera_output_status: () => invoke('get_virtual_camera_status'),
};
