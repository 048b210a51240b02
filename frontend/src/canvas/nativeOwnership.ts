// The native presentation ownership record shared by every module of the page: whether the
// native presenter owns the editor canvas (session, epoch, hand-off nonce), the producer of
// the current frames, and the frame cap. It lives under a well-known key so that it survives
// a reload of the page's modules.
import { createLogger } from '../shell/logger';

const log = createLogger('quorvane::ui::native-present');

export interface NativeOwner {
  session: number;
  epoch: number;
  handoffNonce: number;
}

type Listener = () => void;

interface OwnershipRecord {
  active: boolean;
  session: number;
  epoch: number;
  handoffNonce: number;
  frameCapMinIntervalMs: number;
  listeners: Set<Listener>;
  producerOwner: NativeOwner | null;
  producerListeners: Set<Listener>;
}

const RECORD_KEY = '__quorvaneNativePresentOwnership';
const NONCE_KEY = '__quorvaneNativePresentHandoffNonce';
const PARKED_KEY = '__quorvaneNativePresentParkedFrames';

type Global = Record<string, unknown>;
const g = globalThis as unknown as Global;

const positiveInt = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) > 0;
const nonNegativeInt = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

function record(): OwnershipRecord {
  let r = g[RECORD_KEY] as OwnershipRecord | undefined;
  if (!r || typeof r !== 'object' || !(r.listeners instanceof Set)) {
    r = {
      active: false,
      session: 0,
      epoch: 0,
      handoffNonce: 0,
      frameCapMinIntervalMs: 0,
      listeners: new Set(),
      producerOwner: null,
      producerListeners: new Set(),
    };
    g[RECORD_KEY] = r;
  }
  // Every read repairs invalid values.
  if (!positiveInt(r.session) || !nonNegativeInt(r.epoch) || !positiveInt(r.handoffNonce)) {
    if (r.active || r.session !== 0 || r.handoffNonce !== 0 || !nonNegativeInt(r.epoch)) {
      Object.assign(r, { active: false, session: 0, epoch: 0, handoffNonce: 0 });
    }
  }
  if (!Number.isFinite(r.frameCapMinIntervalMs) || r.frameCapMinIntervalMs < 0) r.frameCapMinIntervalMs = 0;
  return r;
}

function callAll(listeners: Set<Listener>, failure: string): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      log.warn(failure, { error: String(error) });
    }
  }
}

const sameHandoff = (a: { session: number; handoffNonce: number } | null, b: NativeOwner | null) =>
  !!a && !!b && a.session === b.session && a.handoffNonce === b.handoffNonce;

export function ownersEqual(a: NativeOwner | null, b: NativeOwner | null): boolean {
  if (a === null || b === null) return a === b;
  return sameHandoff(a, b) && a.epoch === b.epoch;
}

export function getNativeOwner(): NativeOwner | null {
  const r = record();
  if (!r.active || r.session <= 0 || r.handoffNonce <= 0) return null;
  return { session: r.session, epoch: r.epoch, handoffNonce: r.handoffNonce };
}

export function getProducerOwner(): NativeOwner | null {
  const p = record().producerOwner;
  return p ? { ...p } : null;
}

export function isProducerOwner(owner: NativeOwner | null): boolean {
  return ownersEqual(owner, record().producerOwner);
}

export function ownerMatches(session: number, handoffNonce: number, owner: NativeOwner | null): boolean {
  return sameHandoff({ session, handoffNonce }, owner);
}

export function onNativeOwnershipChange(listener: Listener): () => void {
  record().listeners.add(listener);
  return () => record().listeners.delete(listener);
}

export function onProducerChange(listener: Listener): () => void {
  record().producerListeners.add(listener);
  return () => record().producerListeners.delete(listener);
}

export function activateNativeOwner(session: number, epoch: number, handoffNonce: number): boolean {
  if (!positiveInt(session) || !positiveInt(handoffNonce) || !nonNegativeInt(epoch)) return false;
  const r = record();
  const before = getNativeOwner();
  const producerBefore = r.producerOwner;
  let e = epoch;
  if (sameHandoff({ session, handoffNonce }, producerBefore)) e = Math.max(e, producerBefore!.epoch);
  Object.assign(r, { active: true, session, epoch: e, handoffNonce });
  const owner = { session, epoch: e, handoffNonce };
  r.producerOwner = owner;
  if (!ownersEqual(producerBefore, owner)) callAll(r.producerListeners, 'native producer ownership listener failed');
  if (!ownersEqual(before, owner)) callAll(r.listeners, 'native present ownership listener failed');
  return true;
}

export function deactivateNativeOwner(owner: NativeOwner | null): boolean {
  const r = record();
  if (!r.active || !sameHandoff(r, owner)) return false;
  Object.assign(r, { active: false, session: 0, epoch: 0, handoffNonce: 0 });
  callAll(r.listeners, 'native present ownership listener failed');
  return true;
}

export function releaseProducer(owner: NativeOwner | null): boolean {
  const r = record();
  if (!sameHandoff(r.producerOwner, owner)) return false;
  r.producerOwner = null;
  callAll(r.producerListeners, 'native producer ownership listener failed');
  return true;
}

export function raiseNativeEpoch(owner: NativeOwner, epoch: unknown): void {
  if (!nonNegativeInt(epoch)) throw new Error('Native presentation clear returned an invalid epoch');
  const r = record();
  if (r.active && sameHandoff(r, owner)) r.epoch = Math.max(r.epoch, epoch);
  if (sameHandoff(r.producerOwner, owner)) {
    r.producerOwner = { ...r.producerOwner!, epoch: Math.max(r.producerOwner!.epoch, epoch) };
  }
}

export function setNativeFrameCap(fps: number): void {
  record().frameCapMinIntervalMs = Number.isFinite(fps) && fps > 0 ? 1000 / fps : 0;
}

export function nativeFrameCapIntervalMs(): number {
  return record().frameCapMinIntervalMs;
}

/** A strictly increasing positive nonce per process. */
export function nextHandoffNonce(now: number = Date.now()): number {
  const last = typeof g[NONCE_KEY] === 'number' ? (g[NONCE_KEY] as number) : 0;
  const next = Math.max(1, Math.floor(now) * 1024, last + 1);
  if (!Number.isSafeInteger(next)) throw new Error('native present handoff nonce exhausted');
  g[NONCE_KEY] = next;
  return next;
}

function parkedTable(): WeakMap<object, number> {
  let t = g[PARKED_KEY] as WeakMap<object, number> | undefined;
  if (!(t instanceof WeakMap)) {
    t = new WeakMap();
    g[PARKED_KEY] = t;
  }
  return t;
}

/** Remembers that the renderer parked this frame natively under `generation`. */
export function rememberParkedGeneration(frame: object, generation: number): void {
  if (generation > 0) parkedTable().set(frame, generation);
}

export function parkedGenerationOf(frame: object): number | null {
  return parkedTable().get(frame) ?? null;
}

/** Forgets everything (a page's tests start from a clean record). */
export function resetNativeOwnershipForTests(): void {
  delete g[RECORD_KEY];
  delete g[NONCE_KEY];
  delete g[PARKED_KEY];
}
