// Timeline methods: keyframes and the preview mode, through the animation store.
import { isBlendModePath } from '../../components/inputs/parameterScope';
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { useActivityStore } from '../../stores/activityStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import * as layerActions from '../../layers/actions';
import { useTimelineStore } from '../../stores/timelineStore';
import { BLEND_REFUSED } from '../../timeline/animationStore';
import { CACHE_ACTIVITY } from '../../timeline/playback/playbackController';
import type { Keyframe, KeyframeInterpolation } from '../../timeline/types';
import type { Params } from '../requests';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { colourChannel, layerValue } from '../../control-input/regions';
import { findLayer, isPlainObject, requiredNumber, requiredText, timelinePath, valueAtPath, type MethodGroup } from './shared';

const SCALAR = new Set(['number', 'boolean', 'string']);

const UNKNOWN_PATH = 'Unknown parameter path';
const LAYER_KINDS = new Set(['effect', 'group', 'portal', 'scene3d']);
const CHANNEL_OPACITY = /^channelOpacity\.(red|green|blue|alpha)$/;
const COLOUR_CHANNEL = /^(.+)\.\$(red|green|blue|alpha)$/;

/**
 * The value a timeline path addresses on a node, as the timeline applies it: a layer's own
 * settings ("enabled", "opacity", "mask.invert", "channelOpacity.*", "blendMode") on the layer
 * with their defaults, the other paths of a group, portal or 3D scene (its render and
 * environment settings) on its own record, and everything else in the parameters of an effect
 * or a 3D scene node; a final ".$red" (and the like) is one channel of a colour. A missing
 * member or a forbidden name fails with "Unknown parameter path".
 */
export function trackedValue(node: StackItem, path: string): unknown {
  const layer = LAYER_KINDS.has(node.kind);
  if (layer) {
    if (path === 'enabled' || path === 'opacity') return layerValue(node, path);
    if (path === 'mask.invert') {
      if (!isPlainObject(node.mask)) throw new Error(UNKNOWN_PATH);
      return node.mask.invert === true;
    }
    if (CHANNEL_OPACITY.test(path)) {
      // A portal has no channel opacity of its own.
      if (node.kind === 'portal') throw new Error(UNKNOWN_PATH);
      return layerValue(node, path);
    }
    if (path === 'blendMode' && Object.prototype.hasOwnProperty.call(node, 'blendMode')) return node.blendMode;
  }
  const record = node.kind === 'effect' || !layer ? node.parameters : node;
  const colour = COLOUR_CHANNEL.exec(path);
  if (!colour) return valueAtPath(record, path);
  const channel = colourChannel(valueAtPath(record, colour[1]!), colour[2]!);
  if (typeof channel !== 'number') throw new Error(UNKNOWN_PATH);
  return channel;
}

const CUSTOM_EASING = 'Custom easing requires four Bezier coordinates with X in [0,1]';

function customBezier(p: Params): [number, number, number, number] | undefined {
  if (p.interpolation !== 'custom' && p.bezier === undefined) return undefined;
  const b = p.bezier;
  const ok =
    Array.isArray(b) && b.length === 4 && b.every((v) => typeof v === 'number' && Number.isFinite(v)) &&
    (b[0] as number) >= 0 && (b[0] as number) <= 1 && (b[2] as number) >= 0 && (b[2] as number) <= 1;
  if (!ok) {
    if (p.interpolation === 'custom') throw new Error(CUSTOM_EASING);
    return undefined;
  }
  return b as [number, number, number, number];
}

function setKeyframe(p: Params) {
  const bezier = customBezier(p);
  const store = useTimelineStore;
  const project = store.getState().project;
  if (!project) throw new Error('No active timeline');
  const effectId = requiredText(p, 'effectId');
  const path = timelinePath(requiredText(p, 'parameterPath'));
  const node = findLayer(effectId);
  if (!node) throw new Error(`LAYER_NOT_FOUND: ${effectId}`);
  const current = trackedValue(node, path);
  if (isBlendModePath(path, current)) throw new Error(BLEND_REFUSED);
  if (typeof p.value !== typeof current || !SCALAR.has(typeof current)) throw new Error('Keyframe value must match a scalar parameter');
  const time = requiredNumber(p, 'time');
  if (time > project.duration) throw new Error('Keyframe time exceeds timeline duration');
  const existingTrack = store.getState().getTrack(effectId, path);
  const keyframeId = typeof p.keyframeId === 'string' ? p.keyframeId : undefined;
  const existing = keyframeId !== undefined ? existingTrack?.keyframes.find((k) => k.id === keyframeId) : undefined;
  if (keyframeId !== undefined && !existing) throw new Error('Unknown keyframe');
  // A new keyframe is linear unless asked otherwise; an update keeps the interpolation it has.
  const asked = typeof p.interpolation === 'string' ? (p.interpolation as KeyframeInterpolation) : undefined;
  // A curve given for a keyframe that stays custom is checked as one asked with "custom".
  if (!asked && existing?.interpolation === 'custom' && p.bezier !== undefined && !bezier) throw new Error(CUSTOM_EASING);
  let added: Keyframe | null = null;
  const trackId = withoutHistory(() => {
    const s = store.getState();
    const track = existingTrack ?? s.addTrack(effectId, path, undefined, p.value);
    const fields: Partial<Keyframe> = {
      ...(bezier ? { bezier } : {}),
      ...(typeof p.disabled === 'boolean' ? { disabled: p.disabled } : {}),
      ...(typeof p.name === 'string' ? { name: p.name } : {}),
    };
    if (keyframeId !== undefined) {
      s.updateKeyframe(track.id, keyframeId, { timestamp: time, value: p.value as Keyframe['value'], ...(asked ? { interpolation: asked } : {}), ...fields });
    } else {
      added = s.addKeyframe(track.id, time, p.value, asked ?? 'linear');
      if (!added) throw new Error('Keyframe value must match a scalar parameter');
      if (Object.keys(fields).length) store.getState().updateKeyframe(track.id, added.id, fields);
    }
    return track.id;
  });
  recordHistoryStep('AI set keyframe');
  const kf = added as Keyframe | null;
  const stored = kf ? store.getState().project?.tracks.find((t) => t.id === trackId)?.keyframes.find((k) => k.id === kf.id) ?? kf : null;
  return { trackId, keyframe: stored ? structuredClone(stored) : null };
}

function removeKeyframe(p: Params) {
  const trackId = requiredText(p, 'trackId');
  const keyframeId = requiredText(p, 'keyframeId');
  const track = useTimelineStore.getState().project?.tracks.find((t) => t.id === trackId);
  if (!track || !track.keyframes.some((k) => k.id === keyframeId)) throw new Error('Unknown keyframe');
  useTimelineStore.getState().removeKeyframe(trackId, keyframeId);
  return { removed: true };
}

const PREVIEW_MODES = new Set(['still', 'animation', 'realtime']);

function finiteOr(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function setTimeline(p: Params) {
  const store = useTimelineStore;
  withoutHistory(() => {
    if (!store.getState().project) store.getState().createProject('Animation', finiteOr(p.duration, 5), finiteOr(p.frameRate, 60));
    if (store.getState().previewMode === 'still') store.getState().setPreviewMode('animation');
    const s = store.getState();
    if (typeof p.duration === 'number' && Number.isFinite(p.duration)) s.setProjectDuration(p.duration);
    if (typeof p.frameRate === 'number' && Number.isFinite(p.frameRate)) s.setProjectFrameRate(p.frameRate);
    if (typeof p.frameStep === 'number' && Number.isFinite(p.frameStep)) s.setProjectFrameStep(p.frameStep);
    if (typeof p.dropLastFrame === 'boolean') s.setProjectDropLastFrame(p.dropLastFrame);
    if (typeof p.loop === 'boolean') s.setLoop(p.loop);
  });
  recordHistoryStep('AI changed timeline');
  return { animation: structuredClone(store.getState().project) };
}

const VIEW_MODES = new Set(['off', 'solo', 'upTo']);

function setViewMode(p: Params) {
  const mode = p.mode;
  if (typeof mode !== 'string' || !VIEW_MODES.has(mode)) throw new Error('Unknown view mode');
  if (typeof p.anchorId === 'string' && p.anchorId) {
    if (!findLayer(p.anchorId)) throw new Error(`LAYER_NOT_FOUND: ${p.anchorId}`);
    layerActions.setSelection([p.anchorId], p.anchorId);
  }
  const views = useViewModeStore;
  if (mode === 'off') views.getState().clear();
  else {
    if (!useLayerStackStore.getState().selectedEffectId) throw new Error('Select a layer before enabling a view mode');
    views.setState({ mode: mode as 'solo' | 'upTo' });
  }
  return { viewMode: views.getState().mode };
}

function setPlayback(p: Params) {
  const store = useTimelineStore;
  const s = store.getState();
  if (!s.project) throw new Error('No active timeline');
  if (s.previewMode !== 'animation' && s.previewMode !== 'realtime') throw new Error('Playback requires Video or Live mode');
  const time = p.time;
  if (time !== undefined && (typeof time !== 'number' || !Number.isFinite(time) || time < 0 || time > s.project.duration))
    throw new Error('Time is outside the timeline');
  const caching = useActivityStore.getState().currentActivity === CACHE_ACTIVITY || s.renderProgress.status === 'caching';
  if (p.playing === true && caching) throw new Error('BUSY: Wait for frame caching to finish');
  if (typeof time === 'number' || p.playing === false) {
    if (s.timeline.isPlaying) s.pause();
    if (typeof time === 'number') store.getState().setCurrentTime(time);
  }
  if (p.playing === true && !store.getState().timeline.isPlaying) store.getState().play();
  const t = store.getState().timeline;
  return { playing: t.isPlaying, time: t.currentTime };
}

function togglePlayback() {
  const s = useTimelineStore.getState();
  if (!s.project || (s.previewMode !== 'animation' && s.previewMode !== 'realtime'))
    throw new Error('toggle_playback needs an active Video or Live project');
  if (s.timeline.isPlaying) s.pause();
  else s.play();
  return { ok: true, previewMode: s.previewMode, requestedAction: 'toggle' };
}

export const timelineMethods: MethodGroup = {
  set_playback: setPlayback,
  toggle_playback: togglePlayback,
  set_timeline: setTimeline,
  set_view_mode: setViewMode,
  set_keyframe: setKeyframe,
  remove_keyframe: removeKeyframe,
  set_preview_mode: (p) => {
    if (typeof p.mode !== 'string' || !PREVIEW_MODES.has(p.mode)) throw new Error('Unknown preview mode');
    useTimelineStore.getState().setPreviewMode(p.mode as 'still' | 'animation' | 'realtime');
    return { previewMode: useTimelineStore.getState().previewMode };
  },
  set_preview_cache: (p) => {
    if (typeof p.enabled !== 'boolean') throw new Error('Expected cache enabled boolean');
    useSettingsStore.getState().setPreviewFrameCacheEnabled(p.enabled);
    return { enabled: p.enabled };
  },
};
