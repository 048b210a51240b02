// Events read from the native control-input session.

export type ControlEvent =
  | { kind: 'midi'; channel: number; message: 'cc' | 'note'; number: number; value: number }
  | { kind: 'osc'; address: string; value: number };

export interface SequencedEvent {
  sequence: number;
  event: ControlEvent;
}

export interface ControlInputStatus {
  sessionId: string | null;
  running: boolean;
  midiPortId: string | null;
  oscPort: number | null;
  queuedEvents: number;
  droppedEvents: number;
  rejectedPackets: number;
  error: string | null;
}

export const MAX_BATCH = 2048;
export const BATCH_ERROR = 'Invalid or oversized control input batch.';

const byte = (v: unknown) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 127;

export function isValidEvent(e: unknown): e is ControlEvent {
  if (typeof e !== 'object' || e === null) return false;
  const r = e as Record<string, unknown>;
  if (r.kind === 'midi')
    return Number.isInteger(r.channel) && (r.channel as number) >= 1 && (r.channel as number) <= 16 && (r.message === 'cc' || r.message === 'note') && byte(r.number) && byte(r.value);
  return r.kind === 'osc' && typeof r.address === 'string' && typeof r.value === 'number' && Number.isFinite(r.value);
}

/** The monitor line of an event. */
export function eventLine(e: ControlEvent): string {
  if (e.kind === 'osc') return `OSC · ${e.address} · ${e.value}`;
  return `MIDI · Ch ${e.channel} · ${e.message === 'cc' ? 'CC' : 'Note'} ${e.number} · ${e.value}`;
}
