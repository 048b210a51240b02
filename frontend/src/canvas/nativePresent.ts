// The page's half of native canvas presentation: whether the native presenter draws the
// editor's frames behind a transparent canvas, its readiness probing, confirmation and
// monitoring, the viewport message and the diagnostics store. Hosts without a presenter
// (the capability flag is false) leave the effective setting off and the page paints.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { create } from 'zustand';
import { capabilities, invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notifyWithActions } from '../shell/notify';
import { useImageStore } from '../stores/imageStore';
import { useSettingsStore } from '../stores/settingsStore';
import { canvasColors, isDarkTheme, type CanvasColors } from './canvasColors';
import {
  activateNativeOwner,
  deactivateNativeOwner,
  getNativeOwner,
  getProducerOwner,
  nextHandoffNonce,
  ownerMatches,
  ownersEqual,
  raiseNativeEpoch,
  releaseProducer,
  setNativeFrameCap,
  type NativeOwner,
} from './nativeOwnership';
import {
  clearNativeCoalescer,
  expectNativeViewport,
  getNativePresentHealth,
  noteNativeViewportSent,
  onHealthSettled,
  setNativePresentEnabled,
  type NativePresentHealth,
} from './nativePresentCommands';

export { pushNativeFrame } from './nativePresentCommands';

const log = createLogger('quorvane::ui::native-present');

export const PROBE_DELAYS_MS = [50, 100, 200, 400, 800, 1000, 1000, 1000];
export const HEALTH_READ_LIMIT_MS = 750;
export const MONITOR_INTERVAL_MS = 2000;
const BUSY_RETRIES = 3;
const BUSY_RETRY_MS = 100;

// ---- Diagnostics ------------------------------------------------------------------------------

export interface HealthEvent {
  time: number;
  phase: 'readiness' | 'active';
  session: number;
  handoffNonce: number;
  health?: NativePresentHealth;
  error?: string;
}

interface DiagnosticsState {
  override: boolean | null;
  healthEvents: HealthEvent[];
  setOverride: (value: boolean | null) => void;
  record: (event: HealthEvent) => void;
}

export const useNativePresentDiagnostics = create<DiagnosticsState>((set, get) => ({
  override: null,
  healthEvents: [],
  setOverride: (value) => set({ override: value }),
  record: (event) => set({ healthEvents: [...get().healthEvents, event].slice(-32) }),
}));

// ---- Viewport message -----------------------------------------------------------------------------

export type Rgba = { r: number; g: number; b: number; a: number };
// A colour as the viewport message carries it: red, green, blue, alpha.
export type RgbaList = [number, number, number, number];
const listOf = (c: Rgba): RgbaList => [c.r, c.g, c.b, c.a];

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** Parses "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", rgb() and rgba(); null when unreadable. */
export function parseCssColor(text: string): Rgba | null {
  const s = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,8})$/.exec(s);
  if (hex) {
    let digits = hex[1];
    if (digits.length === 3 || digits.length === 4) digits = [...digits].map((d) => d + d).join('');
    if (digits.length !== 6 && digits.length !== 8) return null;
    const n = (i: number) => parseInt(digits.slice(i, i + 2), 16) / 255;
    return { r: n(0), g: n(2), b: n(4), a: digits.length === 8 ? n(6) : 1 };
  }
  const fn = /^rgba?\((.*)\)$/.exec(s);
  if (!fn) return null;
  const parts = fn[1].split(/[\s,/]+/).filter(Boolean);
  if (parts.length < 3 || parts.length > 4) return null;
  const channel = (p: string, alpha: boolean) => {
    const v = parseFloat(p);
    if (!Number.isFinite(v)) return NaN;
    if (p.endsWith('%')) return clamp01(v / 100);
    return clamp01(alpha ? v : v / 255);
  };
  const [r, g, b] = parts.slice(0, 3).map((p) => channel(p, false));
  const a = parts.length === 4 ? channel(parts[3], true) : 1;
  if ([r, g, b, a].some((v) => Number.isNaN(v))) return null;
  return { r, g, b, a };
}

const grey = (v: number): Rgba => ({ r: v, g: v, b: v, a: 1 });

export interface NativeViewportPayload {
  surfaceX: number;
  surfaceY: number;
  surfaceWidth: number;
  surfaceHeight: number;
  x: number;
  y: number;
  width: number;
  height: number;
  devicePixelRatio: number;
  checkerA: RgbaList;
  checkerB: RgbaList;
  checkerCell: number;
  background: RgbaList;
  gridColor: RgbaList;
  gridSpacing: number;
  gridLineWidth: number;
}

export function buildViewportPayload(
  viewport: { x: number; y: number; width: number; height: number },
  canvasRect: { x: number; y: number; width: number; height: number } | null,
  canvasLayoutWidth: number,
  dpr: number,
  colors: CanvasColors,
): NativeViewportPayload {
  const ratio = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  let sx = Math.floor(viewport.x * ratio);
  let sy = Math.floor(viewport.y * ratio);
  let right = Math.ceil((viewport.x + viewport.width) * ratio);
  let bottom = Math.ceil((viewport.y + viewport.height) * ratio);
  if (![sx, sy, right, bottom].every(Number.isFinite) || right <= sx || bottom <= sy) {
    [sx, sy, right, bottom] = [0, 0, 1, 1];
  }
  const rect = canvasRect && canvasRect.width > 0 && canvasRect.height > 0 ? canvasRect : null;
  const scaleOnScreen = rect && canvasLayoutWidth > 0 ? rect.width / canvasLayoutWidth : NaN;
  return {
    surfaceX: sx,
    surfaceY: sy,
    surfaceWidth: Math.max(1, right - sx),
    surfaceHeight: Math.max(1, bottom - sy),
    x: rect ? rect.x * ratio - sx : 0,
    y: rect ? rect.y * ratio - sy : 0,
    width: rect ? rect.width * ratio : 0,
    height: rect ? rect.height * ratio : 0,
    devicePixelRatio: ratio,
    checkerA: listOf(parseCssColor(colors.checkerA) ?? grey(0.13)),
    checkerB: listOf(parseCssColor(colors.checkerB) ?? grey(0.16)),
    background: listOf(parseCssColor(colors.background) ?? grey(0)),
    gridColor: listOf(parseCssColor(colors.grid) ?? grey(0.5)),
    checkerCell: Number.isFinite(scaleOnScreen) ? 16 * scaleOnScreen * ratio : 16 * ratio,
    gridSpacing: 20 * ratio,
    gridLineWidth: 1.5 * ratio,
  };
}

// ---- Transparent ancestors ----------------------------------------------------------------------------

type HeldProperty = 'background' | 'visibility';

const styleUsers = new Map<HTMLElement, { count: number; restore: () => void }>();

// Only the one property is taken over and given back: the element's other inline styles belong
// to the view (the canvas content's zoom and pan transform, the area's hidden state) and may
// change while the native surface shows; writing back the whole earlier style would undo them.
function holdStyle(el: HTMLElement, property: HeldProperty, value: string): () => void {
  let entry = styleUsers.get(el);
  if (!entry) {
    const previous = el.style.getPropertyValue(property);
    const priority = el.style.getPropertyPriority(property);
    el.style.setProperty(property, value);
    const applied = el.style.getPropertyValue(property);
    entry = {
      count: 0,
      restore: () => {
        // A value the view wrote meanwhile stays.
        if (el.style.getPropertyValue(property) !== applied) return;
        if (previous === '') el.style.removeProperty(property);
        else el.style.setProperty(property, previous, priority);
        if (el.getAttribute('style') === '') el.removeAttribute('style');
      },
    };
    styleUsers.set(el, entry);
  }
  entry.count += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const e = styleUsers.get(el);
    if (!e) return;
    e.count -= 1;
    if (e.count === 0) {
      styleUsers.delete(el);
      e.restore();
    }
  };
}

/** Makes the canvas's ancestors transparent and hides the canvas so the native surface shows. */
export function revealNativeSurface(canvas: HTMLCanvasElement): () => void {
  const releases = [holdStyle(canvas, 'visibility', 'hidden')];
  // Up to and with the root element, whose page background would cover the surface too.
  for (let el = canvas.parentElement; el; el = el.parentElement) {
    releases.push(holdStyle(el, 'background', 'transparent'));
  }
  return () => releases.forEach((r) => r());
}

// ---- The controller ----------------------------------------------------------------------------------

export interface NativeConditions {
  enabled: boolean;
  canvas: object | null;
  hasImage: boolean;
  visible: boolean;
}

export interface NativeHookResult {
  prepared: boolean;
  frameSubmissionEnabled: boolean;
  active: boolean;
  session: number;
  handoffNonce: number;
}

interface Confirmed {
  session: number;
  nonce: number;
  canvas: object;
  epoch: number;
}

let unavailableWarned = false;

/** The presenter lifecycle as one page canvas sees it. */
export class NativeCanvasController {
  private conditions: NativeConditions = { enabled: false, canvas: null, hasImage: false, visible: true };
  private enabledAsked: boolean | null = null;
  session = 0;
  nonce = 0;
  // The session the nonce was taken under: the session may change before the nonce does.
  private nonceSession = 0;
  private visibilityGeneration = 0;
  private nonceKey = '';
  private confirmed: Confirmed | null = null;
  private exhaustedKey: string | null = null;
  private baseline: number | null = null;
  private probeRun = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private ownedBefore = false;
  private reEnabled = false;
  private stopHealthListener: (() => void) | null = null;
  private disposed = false;
  onChange: (() => void) | null = null;

  update(next: Partial<NativeConditions>): void {
    const before = this.conditions;
    this.conditions = { ...before, ...next };
    if (before.visible && !this.conditions.visible) this.onHidden();
    if (this.enabledAsked !== this.conditions.enabled) void this.applyEnabled(this.conditions.enabled);
    this.refreshNonce();
  }

  private async applyEnabled(enabled: boolean): Promise<void> {
    this.enabledAsked = enabled;
    try {
      const state = await setNativePresentEnabled(enabled);
      if (this.disposed || this.enabledAsked !== enabled) return;
      const session = enabled && state.initialized && Number.isSafeInteger(state.session) && state.session > 0 ? state.session : 0;
      if (enabled && session === 0) this.warnUnavailable();
      this.setSession(session);
    } catch {
      if (enabled) this.warnUnavailable();
      this.setSession(0);
    }
  }

  private warnUnavailable(): void {
    if (unavailableWarned) return;
    unavailableWarned = true;
    notifyWithActions({
      title: 'Native canvas unavailable',
      description: 'Falling back to the standard canvas display.',
      severity: 'warning',
      key: 'native-canvas-unavailable',
      target: 'quorvane::ui::native-present',
    });
  }

  private setSession(session: number): void {
    if (this.session === session) return;
    this.session = session;
    this.refreshNonce();
  }

  private onHidden(): void {
    const owner = this.currentOwner();
    if (owner) deactivateNativeOwner(owner);
    const producer = getProducerOwner();
    if (producer && ownerMatches(this.session, this.nonce, producer)) releaseProducer(producer);
    clearNativeCoalescer();
    this.confirmed = null;
    this.visibilityGeneration += 1;
  }

  private currentOwner(): NativeOwner | null {
    const owner = getNativeOwner();
    return owner && ownerMatches(this.session, this.nonce, owner) ? owner : null;
  }

  private refreshNonce(): void {
    const c = this.conditions;
    const ready = this.session > 0 && c.hasImage && c.visible && c.canvas !== null;
    const key = ready ? JSON.stringify([this.session, this.canvasId(c.canvas), c.hasImage, c.visible, this.visibilityGeneration]) : '';
    if (key !== this.nonceKey) {
      const old = { session: this.nonceSession, handoffNonce: this.nonce };
      this.nonceKey = key;
      clearNativeCoalescer();
      const owner = getNativeOwner();
      if (owner && ownerMatches(old.session, old.handoffNonce, owner)) deactivateNativeOwner(owner);
      const producer = getProducerOwner();
      if (producer && ownerMatches(old.session, old.handoffNonce, producer)) releaseProducer(producer);
      this.nonce = ready ? nextHandoffNonce() : 0;
      this.nonceSession = this.nonce ? this.session : 0;
      // The hand-off's frames go once its first viewport is answered.
      if (this.nonce) expectNativeViewport(this.session, this.nonce);
      this.confirmed = null;
      this.exhaustedKey = null;
      this.restartProbe();
    }
    this.syncOwnership();
    this.onChange?.();
  }

  private canvasIds = new WeakMap<object, number>();
  private canvasCounter = 0;
  private canvasId(canvas: object | null): number {
    if (!canvas) return 0;
    let id = this.canvasIds.get(canvas);
    if (!id) this.canvasIds.set(canvas, (id = ++this.canvasCounter));
    return id;
  }

  private probeKey(): string {
    return `${this.session}:${this.canvasId(this.conditions.canvas)}:${this.nonce}`;
  }

  private canProbe(): boolean {
    const c = this.conditions;
    return this.session > 0 && this.nonce > 0 && c.hasImage && c.visible && c.canvas !== null;
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private restartProbe(): void {
    this.stopTimer();
    this.stopHealthListener?.();
    this.stopHealthListener = null;
    this.probeRun += 1;
    this.baseline = null;
    if (this.canProbe()) void this.probe(this.probeRun, 0);
  }

  private async readHealth(phase: 'readiness' | 'active'): Promise<NativePresentHealth> {
    const record = useNativePresentDiagnostics.getState().record;
    const base = { time: Date.now(), phase, session: this.session, handoffNonce: this.nonce };
    try {
      const health = await new Promise<NativePresentHealth>((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('native present health read timed out')), HEALTH_READ_LIMIT_MS);
        getNativePresentHealth().then(
          (h) => (clearTimeout(t), resolve(h)),
          (e) => (clearTimeout(t), reject(e)),
        );
      });
      record({ ...base, health });
      return health;
    } catch (error) {
      record({ ...base, error: errorText(error) });
      throw error;
    }
  }

  private async probe(run: number, attempt: number): Promise<void> {
    const stale = () => this.disposed || run !== this.probeRun || !this.canProbe();
    if (stale()) return;
    const done = await this.probeOnce();
    if (stale() || done) return;
    if (attempt >= PROBE_DELAYS_MS.length) {
      // The delays are used up: stop, and try again after the next shared health answer.
      clearNativeCoalescer();
      this.exhaustedKey = this.probeKey();
      this.onChange?.();
      this.stopHealthListener = onHealthSettled(() => {
        this.stopHealthListener?.();
        this.stopHealthListener = null;
        if (run === this.probeRun && this.exhaustedKey === this.probeKey()) {
          this.exhaustedKey = null;
          this.restartProbe();
        }
      });
      return;
    }
    this.timer = setTimeout(() => void this.probe(run, attempt + 1), PROBE_DELAYS_MS[attempt]);
  }

  /** One readiness read; answers true once confirmed. */
  private async probeOnce(): Promise<boolean> {
    const producerBefore = getProducerOwner();
    let health: NativePresentHealth;
    try {
      health = await this.readHealth('readiness');
    } catch {
      return false;
    }
    if (!ownersEqual(producerBefore, getProducerOwner())) return false;
    if (health.admission?.state === 'busy') return false;
    const admissionOwner = health.admission?.owner ?? null;
    if (!admissionOwner || !ownerMatches(this.session, this.nonce, admissionOwner)) {
      const producer = getProducerOwner();
      if (producer) releaseProducer(producer);
      const owner = this.currentOwner();
      if (owner) deactivateNativeOwner(owner);
      if (!admissionOwner && this.ownedBefore && !this.reEnabled) {
        this.reEnabled = true;
        await setNativePresentEnabled(false).catch(() => undefined);
        this.enabledAsked = null;
        this.update({});
      }
      return false;
    }
    const producer = getProducerOwner();
    if (producer) raiseNativeEpoch(producer, admissionOwner.epoch);
    if (health.layerBusy) return false;
    if (!health.initialized || health.session !== this.session) return false;
    if (this.baseline === null) {
      this.baseline = health.presentSequence;
      sendViewportNow();
      return false;
    }
    if (!health.healthy || !health.revealed || health.handoffNonce !== this.nonce || !(health.presentSequence > this.baseline)) {
      return false;
    }
    this.confirmed = {
      session: this.session,
      nonce: this.nonce,
      canvas: this.conditions.canvas!,
      epoch: Math.max(health.epoch, admissionOwner.epoch),
    };
    this.ownedBefore = true;
    this.syncOwnership();
    this.onChange?.();
    this.scheduleMonitor(this.probeRun);
    return true;
  }

  private scheduleMonitor(run: number): void {
    this.stopTimer();
    this.timer = setTimeout(() => void this.monitor(run, 0), MONITOR_INTERVAL_MS);
  }

  private lost(reason: string): void {
    log.warn('native display ownership lost', { reason, session: this.session });
    const owner = this.currentOwner();
    if (owner) deactivateNativeOwner(owner);
    clearNativeCoalescer();
    this.confirmed = null;
    this.onChange?.();
    this.restartProbe();
  }

  private async monitor(run: number, busyTries: number): Promise<void> {
    if (this.disposed || run !== this.probeRun || !this.confirmed) return;
    const producerBefore = getProducerOwner();
    let health: NativePresentHealth;
    try {
      health = await this.readHealth('active');
    } catch {
      return this.lost('health-read-failed');
    }
    if (this.disposed || run !== this.probeRun) return;
    if (!ownersEqual(producerBefore, getProducerOwner())) return this.scheduleMonitor(run);
    const admissionOwner = health.admission?.owner ?? null;
    if (health.admission?.state === 'known' && admissionOwner && !ownerMatches(this.session, this.nonce, admissionOwner)) {
      return this.lost('lifecycle-mismatch');
    }
    if (health.admission?.state === 'busy' || health.layerBusy) {
      if (busyTries >= BUSY_RETRIES) return this.lost('layer-busy-retries-exhausted');
      this.timer = setTimeout(() => void this.monitor(run, busyTries + 1), BUSY_RETRY_MS);
      return;
    }
    if (!health.healthy || !health.initialized || health.session !== this.session || !health.revealed || health.handoffNonce !== this.nonce) {
      return this.lost('concrete-layer-unhealthy');
    }
    this.scheduleMonitor(run);
  }

  isActive(): boolean {
    const c = this.conditions;
    const f = this.confirmed;
    return (
      c.enabled &&
      c.visible &&
      this.session > 0 &&
      f !== null &&
      f.session === this.session &&
      f.nonce === this.nonce &&
      f.canvas === c.canvas
    );
  }

  private syncOwnership(): void {
    if (this.isActive() && this.conditions.hasImage && this.confirmed) {
      const owner = getNativeOwner();
      if (!owner || !ownerMatches(this.session, this.nonce, owner)) {
        activateNativeOwner(this.session, this.confirmed.epoch, this.nonce);
      }
    } else {
      const owner = this.currentOwner();
      if (owner) deactivateNativeOwner(owner);
    }
  }

  result(): NativeHookResult {
    const c = this.conditions;
    const exhausted = this.exhaustedKey !== null && this.exhaustedKey === this.probeKey();
    const active = this.isActive();
    return {
      prepared: this.session > 0,
      frameSubmissionEnabled: this.canProbe() && (active || !exhausted),
      active: active && c.hasImage,
      session: this.session,
      handoffNonce: this.nonce,
    };
  }

  dispose(): void {
    this.disposed = true;
    this.onChange = null;
    this.stopTimer();
    this.stopHealthListener?.();
    const owner = this.currentOwner();
    if (owner) deactivateNativeOwner(owner);
    clearNativeCoalescer();
  }
}

// ---- Viewport sending ----------------------------------------------------------------------------------

let viewportSender: (() => void) | null = null;

function sendViewportNow(): void {
  viewportSender?.();
}

export function effectiveNativePresent(): boolean {
  if (!capabilities.nativePresenter) return false;
  const override = useNativePresentDiagnostics.getState().override;
  return override ?? useSettingsStore.getState().nativePresent;
}

/** The editor canvas's native presentation. */
export function useNativeCanvasPresentation(
  canvasRef: RefObject<HTMLCanvasElement | null>,
  hasImage: boolean,
  previewHidden: boolean,
): NativeHookResult {
  const override = useNativePresentDiagnostics((s) => s.override);
  const setting = useSettingsStore((s) => s.nativePresent);
  const fpsCap = useSettingsStore((s) => s.canvasFpsCap);
  const enabled = capabilities.nativePresenter && (override ?? setting);
  const controller = useRef<NativeCanvasController | null>(null);
  const [result, setResult] = useState<NativeHookResult>({
    prepared: false,
    frameSubmissionEnabled: false,
    active: false,
    session: 0,
    handoffNonce: 0,
  });
  const [docVisible, setDocVisible] = useState(() => typeof document === 'undefined' || document.visibilityState !== 'hidden');

  useEffect(() => {
    setNativeFrameCap(Number.isFinite(fpsCap) && fpsCap > 0 ? fpsCap : 0);
  }, [fpsCap]);

  useEffect(() => {
    if (!enabled && !controller.current) return;
    if (!controller.current) {
      const c = new NativeCanvasController();
      c.onChange = () => {
        const next = c.result();
        setResult((prev) => (JSON.stringify(prev) === JSON.stringify(next) ? prev : next));
      };
      controller.current = c;
    }
  }, [enabled]);

  useEffect(() => {
    const onVisibility = () => setDocVisible(document.visibilityState !== 'hidden');
    const onPageHide = () => setDocVisible(false);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', onPageHide);
    };
  }, []);

  useEffect(() => {
    controller.current?.update({
      enabled,
      canvas: canvasRef.current,
      hasImage,
      visible: docVisible && !previewHidden,
    });
  });

  // A controller ends with its view; the view library may mount the same view again (its strict
  // mode does, at once), and the effects above then make a fresh controller.
  useEffect(
    () => () => {
      controller.current?.dispose();
      controller.current = null;
    },
    [],
  );

  // While active the native surface shows through.
  const canvas = canvasRef.current;
  useEffect(() => {
    if (!result.active || !canvas) return;
    return revealNativeSurface(canvas);
  }, [result.active, canvas]);

  // The viewport message, at most once per animation frame.
  useEffect(() => {
    if (!result.prepared || !result.handoffNonce) {
      viewportSender = null;
      return;
    }
    let pending = 0;
    const send = () => {
      const el = canvasRef.current;
      if (!el) return;
      const settings = useSettingsStore.getState();
      const payload = buildViewportPayload(
        { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight },
        el.getBoundingClientRect(),
        el.offsetWidth,
        window.devicePixelRatio,
        canvasColors(settings, isDarkTheme(settings.themeMode)),
      );
      const answer = invoke('set_native_present_viewport', {
        payload,
        expectedSession: result.session,
        handoffNonce: result.handoffNonce,
      });
      noteNativeViewportSent(result.session, result.handoffNonce, answer);
      answer.catch(() => undefined);
    };
    const schedule = () => {
      if (pending) return;
      pending = requestAnimationFrame(() => {
        pending = 0;
        send();
      });
    };
    viewportSender = schedule;
    schedule();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    const el = canvasRef.current;
    if (el) {
      observer?.observe(el);
      if (el.parentElement) observer?.observe(el.parentElement);
      if (el.parentElement?.parentElement) observer?.observe(el.parentElement.parentElement);
    }
    // A resolution query matches one ratio only: after a change it is asked again for the new
    // ratio, or the next change would go unseen.
    let media: MediaQueryList | null = null;
    const onRatioChange = () => {
      watchRatio();
      schedule();
    };
    const watchRatio = () => {
      media?.removeEventListener?.('change', onRatioChange);
      media = typeof matchMedia === 'function' ? matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`) : null;
      media?.addEventListener?.('change', onRatioChange);
    };
    watchRatio();
    window.addEventListener('resize', schedule);
    document.addEventListener('visibilitychange', schedule);
    // An animated zoom moves the canvas by a transition of its content's transform, which
    // resizes nothing and ends after the zoom's own message went: it goes again at the end.
    const onTransitionEnd = (event: Event) => {
      const el = canvasRef.current;
      if (el && event.target instanceof Node && event.target.contains(el)) schedule();
    };
    document.addEventListener('transitionend', onTransitionEnd);
    document.addEventListener('transitioncancel', onTransitionEnd);
    const offImage = useImageStore.subscribe((s, p) => {
      if (s.zoom !== p.zoom || s.panX !== p.panX || s.panY !== p.panY) schedule();
    });
    const offSettings = useSettingsStore.subscribe((s, p) => {
      if (s.canvasMode !== p.canvasMode || s.canvasBackgroundCustom !== p.canvasBackgroundCustom || s.canvasGridCustom !== p.canvasGridCustom || s.themeMode !== p.themeMode) schedule();
    });
    // The "system" theme follows the operating system's colour scheme, and the canvas colours
    // with it.
    const scheme = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    const onSchemeChange = () => {
      if (useSettingsStore.getState().themeMode === 'system') schedule();
    };
    scheme?.addEventListener?.('change', onSchemeChange);
    return () => {
      cancelAnimationFrame(pending);
      observer?.disconnect();
      media?.removeEventListener?.('change', onRatioChange);
      window.removeEventListener('resize', schedule);
      document.removeEventListener('visibilitychange', schedule);
      document.removeEventListener('transitionend', onTransitionEnd);
      document.removeEventListener('transitioncancel', onTransitionEnd);
      offImage();
      offSettings();
      scheme?.removeEventListener?.('change', onSchemeChange);
      if (viewportSender === schedule) viewportSender = null;
    };
  }, [result.prepared, result.handoffNonce, result.session, canvasRef]);

  return enabled ? result : { prepared: false, frameSubmissionEnabled: false, active: false, session: 0, handoffNonce: 0 };
}

export function resetNativePresentForTests(): void {
  unavailableWarned = false;
  useNativePresentDiagnostics.setState({ override: null, healthEvents: [] });
}
