// Learning a mapping's source: the first fitting controller event after the input boundary
// becomes the mapping's MIDI control or OSC address.
import { isExactOscAddress, type ControlBinding } from './bindings';
import { isValidEvent, type ControlEvent, type SequencedEvent } from './events';
import { isRegionAddress } from './regions';
import type { KeyframeRef } from '../timeline/types';

export type LearnKind = 'midi' | 'osc';

/** Learning for an input region: an existing one, or a new one for a parameter. */
export interface RegionLearn {
  regionId?: string;
  effectId?: string;
  path?: string;
  replaceKeyframe?: KeyframeRef;
  /** A picker's choices, for a new region. */
  valueOptions?: unknown[];
}

export interface LearnRequest {
  /** The mapping that learns (empty when a region or a parameter learns). */
  bindingId: string;
  region?: RegionLearn;
  /** A parameter that learns its mapping: the mapping is made when none maps the parameter yet. */
  parameter?: { effectId: string; path: string; valueOptions?: unknown[] };
  kind: LearnKind;
  /** Buttons and switches (visibility and transport) also learn from a pressed note. */
  toggle: boolean;
}

const NAMES: Record<LearnKind, string> = { midi: 'MIDI', osc: 'OSC' };

export const learnTexts = (kind: LearnKind) => ({
  noEditor: `Open the editor before learning ${NAMES[kind]}.`,
  unhealthy: `Connect a healthy ${NAMES[kind]} input in External Inputs before learning a control.`,
  assigned: `${NAMES[kind]} assigned.`,
  cancel: `Cancel ${NAMES[kind]} Learn`,
});

/** The first event the request takes, or null when the batch holds none. */
export function learnedEvent(events: readonly SequencedEvent[], req: LearnRequest): ControlEvent | null {
  for (const { event: e } of events) {
    if (!isValidEvent(e)) continue;
    if (req.kind === 'osc') {
      if (e.kind === 'osc' && (req.region ? isRegionAddress(e.address) : isExactOscAddress(e.address))) return e;
    } else if (e.kind === 'midi' && (e.message === 'cc' || (req.toggle && e.value > 0))) return e;
  }
  return null;
}

/** The binding with the learned source; a learned MIDI control keeps the mapping's mode. */
export function withLearned(b: ControlBinding, e: ControlEvent, toggle: boolean): ControlBinding {
  if (e.kind === 'osc') return { ...b, osc: { address: e.address } };
  const mode = b.midi?.mode ?? (toggle ? 'button' : 'absolute');
  return {
    ...b,
    midi: { channel: e.channel, message: e.message, number: e.number, mode, ...(b.midi?.sensitivity !== undefined ? { sensitivity: b.midi.sensitivity } : {}) },
  };
}
