// Control mappings (MIDI controls and OSC addresses tied to parameters or transport actions)
// and the project's control-input settings, with their validation as a whole list.

export const TRANSPORT_ACTIONS = ['playPause', 'play', 'pause', 'stop', 'previousFrame', 'nextFrame', 'start', 'end', 'loop'] as const;
export type TransportAction = (typeof TRANSPORT_ACTIONS)[number];

export const TRANSPORT_LABELS: Record<TransportAction, string> = {
  playPause: 'Play / Pause',
  play: 'Play',
  pause: 'Pause',
  stop: 'Stop',
  previousFrame: 'Previous frame',
  nextFrame: 'Next frame',
  start: 'Jump to start',
  end: 'Jump to end',
  loop: 'Loop',
};

export type ControlTarget =
  | { kind: 'parameter'; effectId: string; parameterPath: string; valueOptions?: (number | string)[] }
  | { kind: 'transport'; action: TransportAction };

export interface ControlNumericRange {
  min: number;
  max: number;
  invert: boolean;
  discrete: boolean;
}

export interface ControlMidiSource {
  channel: number;
  message: 'cc' | 'note';
  number: number;
  mode: 'absolute' | 'relative' | 'button' | 'switch';
  sensitivity?: number;
}

export interface ControlOscSource {
  address: string;
}

export interface ControlBinding {
  id: string;
  enabled: boolean;
  target: ControlTarget;
  range?: ControlNumericRange;
  midi?: ControlMidiSource;
  osc?: ControlOscSource;
}

export interface ProjectControlInput {
  connected: boolean;
  enabled: boolean;
  midiDevice?: { id: string; name?: string };
  oscPort?: number;
}

export const MAX_BINDINGS = 256;
export const DEFAULT_SENSITIVITY = 0.1;
export const INVALID_SETTINGS = 'Invalid saved MIDI/OSC input settings.';
export const OSC_PATTERN_REASON = 'OSC requires an exact address without patterns.';

const CONTROL = /[\u0000-\u001f\u007f]/;
const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function isValidId(v: unknown): v is string {
  return typeof v === 'string' && v.length > 0 && v.length <= 128 && !CONTROL.test(v) && v.trim() === v;
}

export function isValidParameterPath(v: unknown): v is string {
  if (typeof v !== 'string' || v.length === 0 || v.length > 512) return false;
  const segs = v.split('.');
  if (segs.length > 16) return false;
  return segs.every((s, i) => !FORBIDDEN.has(s) && (/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(s) || (i > 0 && /^\d+$/.test(s))));
}

export function isExactOscAddress(v: unknown): v is string {
  return typeof v === 'string' && v.startsWith('/') && v.length >= 2 && v.length <= 256 && !/[\s#*,?[\]{}]/.test(v) && !CONTROL.test(v);
}

function validOptions(v: unknown): boolean {
  if (v === undefined) return true;
  if (!Array.isArray(v) || v.length < 2 || v.length > 4096) return false;
  const ok = v.every((o) => (typeof o === 'number' && Number.isFinite(o)) || (typeof o === 'string' && o.length <= 512));
  return ok && new Set(v).size === v.length;
}

export function targetKey(t: ControlTarget): string {
  return t.kind === 'transport' ? `transport:${t.action}` : `parameter:${JSON.stringify([t.effectId, t.parameterPath])}`;
}

/** True for targets driven by buttons and switches (visibility and transport). */
export function isToggleTarget(t: ControlTarget): boolean {
  return t.kind === 'transport' || t.parameterPath === 'enabled';
}

function targetReason(t: unknown): string | null {
  if (!isRecord(t)) return 'invalid fixed target or parameter path.';
  if (t.kind === 'transport') return (TRANSPORT_ACTIONS as readonly unknown[]).includes(t.action) ? null : 'invalid fixed target or parameter path.';
  if (t.kind !== 'parameter' || !isValidId(t.effectId) || !isValidParameterPath(t.parameterPath)) return 'invalid fixed target or parameter path.';
  return validOptions(t.valueOptions) ? null : 'invalid keyframeable picker choices.';
}

function rangeReason(b: Record<string, unknown>, target: ControlTarget): string | null {
  const r = b.range;
  if (target.kind === 'transport') return r === undefined ? null : 'transport actions do not accept numeric ranges.';
  if (!isRecord(r)) return 'invalid finite range or discrete bounds.';
  const { min, max, invert, discrete } = r;
  if (
    typeof min !== 'number' || typeof max !== 'number' || !Number.isFinite(min) || !Number.isFinite(max) || !Number.isFinite(max - min) || !(min < max) ||
    typeof invert !== 'boolean' || typeof discrete !== 'boolean' || (discrete && (!Number.isInteger(min) || !Number.isInteger(max)))
  )
    return 'invalid finite range or discrete bounds.';
  if (target.parameterPath === 'enabled' && !(min === 0 && max === 1 && discrete)) return 'visibility requires a binary 0–1 range.';
  return null;
}

function midiReason(m: unknown, target: ControlTarget): string | null {
  if (m === undefined) return null;
  const bad = 'invalid MIDI source, mode or sensitivity.';
  if (!isRecord(m)) return bad;
  const { channel, number, message, mode, sensitivity } = m;
  if (!Number.isInteger(channel) || (channel as number) < 1 || (channel as number) > 16) return bad;
  if (!Number.isInteger(number) || (number as number) < 0 || (number as number) > 127) return bad;
  // A relative encoder steps by its sensitivity, which the project file requires of it.
  if ((sensitivity !== undefined || mode === 'relative') && (typeof sensitivity !== 'number' || !(sensitivity > 0 && sensitivity <= 1))) return bad;
  if (isToggleTarget(target)) return (mode === 'button' || mode === 'switch') && (message === 'cc' || message === 'note') ? null : bad;
  return message === 'cc' && (mode === 'absolute' || mode === 'relative') ? null : bad;
}

function bindingReason(b: unknown, ids: Set<string>, targets: Set<string>): string | null {
  if (!isRecord(b) || !isValidId(b.id) || typeof b.enabled !== 'boolean') return 'invalid identity or enabled state.';
  if (ids.has(b.id)) return 'duplicate binding ID.';
  ids.add(b.id);
  const tr = targetReason(b.target);
  if (tr) return tr;
  const target = b.target as ControlTarget;
  const key = targetKey(target);
  if (targets.has(key)) return 'target is already assigned.';
  targets.add(key);
  const rr = rangeReason(b, target);
  if (rr) return rr;
  const mr = midiReason(b.midi, target);
  if (mr) return mr;
  if (b.osc !== undefined && (!isRecord(b.osc) || !isExactOscAddress(b.osc.address))) return OSC_PATTERN_REASON;
  return null;
}

/** The failures of a list of bindings, each "Binding {n}: {reason}" (empty when the list is valid). */
export function bindingErrors(list: unknown): string[] {
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) return ['Control mappings: mappings must be a list'];
  if (list.length > MAX_BINDINGS) return ['Expected at most 256 bindings.'];
  const ids = new Set<string>();
  const targets = new Set<string>();
  const out: string[] = [];
  list.forEach((b, i) => {
    const reason = bindingReason(b, ids, targets);
    if (reason) out.push(`Binding ${i + 1}: ${reason}`);
  });
  return out;
}

/** The list as frozen bindings, or throws the joined failures. */
export function validatedBindings(list: unknown): readonly ControlBinding[] {
  const errors = bindingErrors(list);
  if (errors.length) throw new Error(errors.join(' '));
  return Object.freeze(((list as ControlBinding[] | undefined) ?? []).map((b) => Object.freeze(structuredClone(b))));
}

function validDeviceText(v: unknown): boolean {
  return typeof v === 'string' && v.length >= 1 && v.length <= 512 && !CONTROL.test(v);
}

export function isValidInputSettings(v: unknown): v is ProjectControlInput {
  if (!isRecord(v) || typeof v.connected !== 'boolean' || typeof v.enabled !== 'boolean') return false;
  const d = v.midiDevice;
  if (d !== undefined && (!isRecord(d) || !validDeviceText(d.id) || (d.name !== undefined && !validDeviceText(d.name)))) return false;
  const port = v.oscPort;
  if (port !== undefined && (!Number.isInteger(port) || (port as number) < 1 || (port as number) > 65535)) return false;
  return !v.connected || d !== undefined || port !== undefined;
}

export function inputSettingsErrors(v: unknown): string[] {
  return v === undefined || v === null || isValidInputSettings(v) ? [] : [INVALID_SETTINGS];
}
