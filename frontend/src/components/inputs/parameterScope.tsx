import { createContext, useContext, useRef, useSyncExternalStore } from 'react';
import { useSettingsStore } from '../../stores/settingsStore';

// What a parameter row asks of the panel around it: which item it edits, how a reset is
// done, whether the parameter is animated, and whether the functions button is offered.
export interface AnimatedSample {
  animated: boolean;
  value?: unknown;
}

export interface ParameterScope {
  effectId: string | null;
  animationMode: boolean;
  sample: (path: string) => AnimatedSample;
  resetPaths: (paths: string[]) => void;
  /** Whether MIDI or OSC can drive the parameter; a picker passes its enabled choices. */
  isExternalInputTarget: (path: string, valueOptions?: unknown[]) => boolean;
  hasColorChannelTargets: (path: string) => boolean;
  hasMidiBinding: (path: string) => boolean;
  /** Whether a MIDI or OSC learn of the parameter runs. */
  isBeingLearnt?: (path: string) => boolean;
  openFunctions?: (path: string, anchor: HTMLElement, valueOptions?: unknown[]) => void;
  revealAnimation?: (path: string, anchor: HTMLElement) => void;
  /** Calls `onChange` whenever sampled values may have moved (the playhead did); answers the
   *  unsubscribe. Without it, samples change only with the scope. */
  subscribeSamples?: (onChange: () => void) => () => void;
}

const NOT_ANIMATED: AnimatedSample = { animated: false };

export const defaultParameterScope: ParameterScope = {
  effectId: null,
  animationMode: false,
  sample: () => NOT_ANIMATED,
  resetPaths: () => {},
  isExternalInputTarget: () => false,
  hasColorChannelTargets: () => false,
  hasMidiBinding: () => false,
};

export const ParameterScopeContext = createContext<ParameterScope>(defaultParameterScope);

export function useParameterScope(): ParameterScope {
  return useContext(ParameterScopeContext);
}

const noSamples = () => () => {};

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  return typeof a === 'object' && a !== null && typeof b === 'object' && b !== null && JSON.stringify(a) === JSON.stringify(b);
}

// The sampled value of one parameter, for a control that shows it: the control is drawn again
// when its own sample changes, not whenever the playhead moves.
export function useScopeSample(scope: ParameterScope, path: string | undefined): AnimatedSample {
  const last = useRef<AnimatedSample>(NOT_ANIMATED);
  const read = () => {
    const next = path ? scope.sample(path) : NOT_ANIMATED;
    const prev = last.current;
    if (prev.animated === next.animated && sameValue(prev.value, next.value)) return prev;
    last.current = next;
    return next;
  };
  return useSyncExternalStore(scope.subscribeSamples ?? noSamples, read);
}

const BLEND_SEGMENTS = new Set(['blendMode', 'fieldBlendMode', 'blendStyle', 'longShadowBlend']);

export function isBlendModePath(path: string, value?: unknown): boolean {
  const last = path.split('.').pop() ?? '';
  return BLEND_SEGMENTS.has(last) || (last === 'blend' && typeof value === 'string');
}

export function offersFunctionsButton(scope: ParameterScope, path: string | undefined, value?: unknown, valueOptions?: unknown[]): boolean {
  if (!scope.effectId || !path || isBlendModePath(path, value)) return false;
  return (
    scope.animationMode ||
    scope.isExternalInputTarget(path, valueOptions) ||
    scope.hasColorChannelTargets(path) ||
    scope.hasMidiBinding(path)
  );
}

// The sampled value of an animated parameter, when it is finite and of the stored type.
export function shownAnimatedValue(sample: AnimatedSample, stored: unknown): { animated: boolean; value: unknown } {
  if (!sample.animated) return { animated: false, value: stored };
  const v = sample.value;
  const usable =
    v !== undefined && v !== null && typeof v === typeof stored && (typeof v !== 'number' || Number.isFinite(v));
  return { animated: true, value: usable ? v : stored };
}

// The kit's two settings, persisted by the settings store under "quorvane-settings".
export function useShowParameterSliders(): boolean {
  return useSettingsStore((s) => s.showParameterSliders);
}

export function useCollapsedSections(): Record<string, boolean> {
  return useSettingsStore((s) => s.collapsedSections);
}

export function setSectionCollapsed(key: string, collapsed: boolean): void {
  useSettingsStore.getState().setSectionCollapsed(key, collapsed);
}
