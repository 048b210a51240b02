// What the parameter panels ask of the project timeline: whether a parameter is animated,
// its sampled value, and the conversion of a track's keyframe values. The timeline store
// installs the real answers; until then nothing is animated.
export interface AnimationSource {
  animationMode: () => boolean;
  sample: (itemId: string, path: string) => { animated: boolean; value?: unknown };
  convertTrackValues: (itemId: string, path: string, convert: (value: number) => number) => void;
  /** Opens the parameter animation menu of a functions button. */
  openFunctions?: (itemId: string, path: string, anchor: HTMLElement, valueOptions?: unknown[]) => void;
  /** Whether the parameter has a MIDI mapping, and whether a learn of it runs (the control input installs both). */
  hasMidiBinding?: (itemId: string, path: string) => boolean;
  isBeingLearnt?: (itemId: string, path: string) => boolean;
  /** Calls back when those two answers may have changed; answers the unsubscribe. */
  subscribeMidiBindings?: (onChange: () => void) => () => void;
  /** A number that changes whenever those two answers may have changed. */
  midiBindingsVersion?: () => number;
}

export const animationSource: AnimationSource = {
  animationMode: () => false,
  sample: () => ({ animated: false }),
  convertTrackValues: () => {},
};

export function setAnimationSource(next: Partial<AnimationSource>): void {
  Object.assign(animationSource, next);
}
