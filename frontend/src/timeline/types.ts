// The project timeline as the page keeps it and the project document saves it.

export type KeyframeInterpolation = 'linear' | 'ease-in' | 'ease-out' | 'ease-in-out' | 'step' | 'custom';
export const INTERPOLATIONS: KeyframeInterpolation[] = ['linear', 'ease-in', 'ease-out', 'ease-in-out', 'step', 'custom'];
export const INTERPOLATION_LABELS: Record<KeyframeInterpolation, string> = {
  linear: 'Linear',
  'ease-in': 'Ease In',
  'ease-out': 'Ease Out',
  'ease-in-out': 'Ease In-Out',
  step: 'Step',
  custom: 'Custom',
};
export const NEW_CUSTOM_CURVE: [number, number, number, number] = [0.42, 0, 0.58, 1];

export type KeyframeValue = number | boolean | string | Record<string, unknown> | unknown[];

export interface Keyframe {
  id: string;
  timestamp: number;
  value: KeyframeValue;
  interpolation: KeyframeInterpolation;
  bezier?: [number, number, number, number];
  name?: string;
  presetInstanceId?: string;
  disabled?: boolean;
}

export interface AnimationTrack {
  id: string;
  effectId: string;
  parameterPath: string;
  keyframes: Keyframe[];
  step?: number;
}

export type Overflow = 'clamp' | 'wrap' | 'mirror';

export interface PresetInstance {
  id: string;
  name?: string;
  trackId: string;
  presetType: string;
  parameters: Record<string, unknown>;
  startTime: number;
  endTime: number;
  baselineValue: number;
  parameterRange?: { min: number; max: number };
  overflow: Overflow;
  loop: boolean;
  linkedPresetType?: string;
  linkedPresetParameters?: Record<string, unknown>;
  linkedPresetTimeWarpAmount?: number;
  linkedPresetDuration?: number;
  audioDriverMode?: string;
  motionBaseRate?: number;
  motionAudioRate?: number;
  motionHitDelta?: number;
  motionHitResponse?: string;
  motionHitAccelSec?: number;
  motionHitDecelSec?: number;
  motionDirection?: string;
  motionShape?: string;
  source?: 'effect-auto' | 'clip-visibility';
  userModified?: boolean;
  disabled?: boolean;
  bundleId?: string;
  bundleLabel?: string;
  timelineGroupId?: string;
  timelineGroupLabel?: string;
  timelineGroupCollapsed?: boolean;
  midiInput?: unknown;
  oscInput?: unknown;
  controlValueOptions?: unknown;
}

export interface AnimationProject {
  id: string;
  name: string;
  duration: number;
  frameRate: number;
  frameStep: number;
  dropLastFrame?: boolean;
  tracks: AnimationTrack[];
  presetInstances: PresetInstance[];
  timelineCollapsedGroups?: string[];
  createdAt: string;
  updatedAt: string;
}

export type PreviewMode = 'still' | 'animation' | 'realtime';

export interface KeyframeRef {
  trackId: string;
  keyframeId: string;
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function randomBase36(n: number): string {
  let s = '';
  for (let i = 0; i < n; i += 1) s += BASE36[Math.floor(Math.random() * 36)];
  return s;
}

/** "{prefix}-{milliseconds}-{9 random base-36 characters}". */
export function mintId(prefix: string): string {
  return `${prefix}-${Date.now()}-${randomBase36(9)}`;
}

export function isExternalInputType(presetType: string): boolean {
  return presetType === 'midi-input' || presetType === 'osc-input';
}

export function isAudioDriverType(presetType: string): boolean {
  return presetType.startsWith('audio-');
}
