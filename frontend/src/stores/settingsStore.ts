import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { lastSeparatorOf } from '../documents/fileKinds';
import { createLogger } from '../shell/logger';
import { readableJSONStorage } from './persistStorage';

// The user's preferences of the editor page, kept in local storage under "quorvane-settings".

const log = createLogger('quorvane::ui::settings');

export type ThemeMode = 'system' | 'dark' | 'light';
export type CanvasMode = 'theme' | 'light' | 'dark' | 'custom';
export type AccentMode = 'amber' | 'sage' | 'slate' | 'lavender' | 'rose';
export type LayerStackOrder = 'bottom-to-top' | 'top-to-bottom';
export type PreviewPlaybackMode = 'frame_by_frame';
export type RealtimePlaybackBehavior = 'every_frame' | 'drop_frames';
export type LandingModule = 'tip-of-the-day' | 'whats-new';

export const ACCENTS: { value: AccentMode; label: string }[] = [
  { value: 'amber', label: 'Amber' },
  { value: 'sage', label: 'Pistachio' },
  { value: 'slate', label: 'Denim' },
  { value: 'lavender', label: 'Orchid' },
  { value: 'rose', label: 'Rose' },
];
export const DEFAULT_RENDER_QUALITIES = [0.1, 0.25, 0.5, 0.75, 1] as const;
export const RECENT_EFFECTS_LIMIT = 12;
export const ANALYTICS_DISCLOSURE_VERSION = '2026-10-20';
export const LEGAL_CONSENT_VERSION = '2026-10-27';
export const ANALYTICS_DISCLOSURE_TEXT =
  "Share app activity, workflow modes, saves, exports, and operation outcomes. Project contents, media, filenames, prompts, and keys are excluded. Turn this off anytime to stop collection and clear unsent activity. Stored activity follows the Privacy Policy's retention and deletion rules.";
export const FRAME_CACHE_MIN_GB = 1;
export const FRAME_CACHE_MAX_GB = 128;

export interface ExportPreferences {
  stillFormat: string;
  stillQuality?: number;
  stillFolder?: string;
  animationFormat: string;
  animationQuality?: number;
  animationFolder?: string;
}

export interface SettingsFields {
  themeMode: ThemeMode;
  canvasMode: CanvasMode;
  canvasBackgroundCustom: string;
  canvasGridCustom: string;
  accentMode: AccentMode;
  autoCheckUpdates: boolean;
  showPositionHandles: boolean;
  showAudioTracks: boolean;
  showParameterSliders: boolean;
  welcomeBannerDismissed: boolean;
  landingModuleVisibility: Record<LandingModule, boolean>;
  shareUsageAnalytics: boolean;
  usageAnalyticsDisclosureVersion: string | null;
  usageAnalyticsConsentRevision: string | null;
  legalConsentAcceptedVersion: string | null;
  legalConsentAcceptedAt: string | null;
  defaultRenderQuality: number;
  layerStackOrder: LayerStackOrder;
  autoAnimateEffects: boolean;
  favoriteEffectEndpointIds: string[];
  recentEffectEndpointIds: string[];
  exportPreferences: ExportPreferences;
  nativePresent: boolean;
  canvasFpsCap: number;
  aiToolControlEnabled: boolean;
  previewPlaybackMode: PreviewPlaybackMode;
  previewFrameCacheEnabled: boolean;
  frameCacheMaxGb: number;
  realtimePlaybackBehavior: RealtimePlaybackBehavior;
  showLeftPanels: boolean;
  showTimeline: boolean;
  panelSizes: Record<string, number[]>;
  advancedSections: Record<string, boolean>;
  advancedByDefault: boolean;
  collapsedSections: Record<string, boolean>;
  // Not persisted: true while an example project is open.
  transientAdvancedByDefault: boolean | null;
}

type Setter<K extends keyof SettingsFields> = `set${Capitalize<K & string>}`;
type FieldSetters = { [K in keyof SettingsFields as Setter<K>]: (value: SettingsFields[K]) => void };

export interface SettingsState extends SettingsFields, FieldSetters {
  /** Lays several fields over the current ones (each logged change as its setter logs it). */
  set: (patch: Partial<SettingsFields>) => void;
  getEffectiveTheme: () => 'dark' | 'light';
  toggleFavoriteEffectEndpoint: (id: string) => void;
  recordRecentEffectEndpoint: (id: string) => void;
  recordSuccessfulStillExport: (format: string, quality: number | undefined, path: string) => void;
  recordSuccessfulAnimationExport: (format: string, quality: number | undefined, path: string) => void;
  setLandingModuleVisible: (module: LandingModule, visible: boolean) => void;
  setSectionAdvanced: (sectionId: string, advanced: boolean) => void;
  setSectionCollapsed: (sectionId: string, collapsed: boolean) => void;
  acceptLegalConsent: (version?: string) => void;
}

export function settingsDefaults(): SettingsFields {
  return {
    themeMode: 'dark',
    canvasMode: 'theme',
    canvasBackgroundCustom: '#111111',
    canvasGridCustom: '#808080',
    accentMode: 'amber',
    autoCheckUpdates: true,
    showPositionHandles: true,
    showAudioTracks: true,
    showParameterSliders: false,
    welcomeBannerDismissed: false,
    landingModuleVisibility: { 'tip-of-the-day': true, 'whats-new': true },
    shareUsageAnalytics: false,
    usageAnalyticsDisclosureVersion: null,
    usageAnalyticsConsentRevision: null,
    legalConsentAcceptedVersion: null,
    legalConsentAcceptedAt: null,
    defaultRenderQuality: 1,
    layerStackOrder: 'bottom-to-top',
    autoAnimateEffects: true,
    favoriteEffectEndpointIds: [],
    recentEffectEndpointIds: [],
    exportPreferences: { stillFormat: 'png', animationFormat: 'mp4' },
    // Every host the page runs on is one of the three native ones, or cannot be told.
    nativePresent: true,
    canvasFpsCap: 60,
    aiToolControlEnabled: false,
    previewPlaybackMode: 'frame_by_frame',
    previewFrameCacheEnabled: false,
    frameCacheMaxGb: 8,
    realtimePlaybackBehavior: 'every_frame',
    showLeftPanels: true,
    showTimeline: true,
    panelSizes: {},
    advancedSections: {},
    advancedByDefault: false,
    collapsedSections: {},
    transientAdvancedByDefault: null,
  };
}

const LOGGED_FIELDS = new Set<keyof SettingsFields>([
  'accentMode',
  'autoCheckUpdates',
  'welcomeBannerDismissed',
  'defaultRenderQuality',
  'autoAnimateEffects',
  'nativePresent',
  'canvasFpsCap',
  'aiToolControlEnabled',
  'previewPlaybackMode',
  'previewFrameCacheEnabled',
  'frameCacheMaxGb',
  'realtimePlaybackBehavior',
  'advancedByDefault',
  'transientAdvancedByDefault',
]);

const OBSOLETE_FIELDS = ['audioSectionCollapsed', 'gpuResidency'];

// The members of the stored entry that this version does not know (a newer version's settings).
// Each write keeps them as they were read, so that someone who goes back a version and forward
// again still has them; the fields this version knows are written as it has them.
let unknownStored: Record<string, unknown> = {};

/** The members of a stored entry that are neither fields of this version nor obsolete ones. */
function unknownSettings(stored: unknown): Record<string, unknown> {
  if (!isRecord(stored)) return {};
  const known = new Set<string>([...Object.keys(settingsDefaults()), ...OBSOLETE_FIELDS]);
  return Object.fromEntries(Object.entries(stored).filter(([key]) => !known.has(key)));
}

// Which effect endpoint ids are still offered; the effect catalogue installs its check.
let endpointIsValid: (id: string) => boolean = () => true;

export function setEffectEndpointValidator(check: (id: string) => boolean): void {
  endpointIsValid = check;
  const s = useSettingsStore.getState();
  const favourites = cleanEndpointList(s.favoriteEffectEndpointIds);
  const recents = cleanEndpointList(s.recentEffectEndpointIds).slice(0, RECENT_EFFECTS_LIMIT);
  if (!sameList(favourites, s.favoriteEffectEndpointIds) || !sameList(recents, s.recentEffectEndpointIds)) {
    useSettingsStore.setState({ favoriteEffectEndpointIds: favourites, recentEffectEndpointIds: recents });
  }
}

function sameList(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

function cleanEndpointList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  for (const id of value) {
    if (typeof id === 'string' && id.trim() !== '' && !seen.has(id) && endpointIsValid(id)) seen.add(id);
  }
  return [...seen];
}

export function clampFrameCacheGb(value: number): number {
  if (!Number.isFinite(value)) return settingsDefaults().frameCacheMaxGb;
  return Math.min(FRAME_CACHE_MAX_GB, Math.max(FRAME_CACHE_MIN_GB, Math.round(value)));
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function analyticsConsentValid(s: Pick<
  SettingsFields,
  'shareUsageAnalytics' | 'usageAnalyticsDisclosureVersion' | 'usageAnalyticsConsentRevision'
>): boolean {
  return (
    s.shareUsageAnalytics === true &&
    s.usageAnalyticsDisclosureVersion === ANALYTICS_DISCLOSURE_VERSION &&
    typeof s.usageAnalyticsConsentRevision === 'string' &&
    UUID_V4.test(s.usageAnalyticsConsentRevision)
  );
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function normaliseExportPreferences(value: unknown): ExportPreferences {
  const out: ExportPreferences = { stillFormat: 'png', animationFormat: 'mp4' };
  if (!isRecord(value)) return out;
  for (const side of ['still', 'animation'] as const) {
    const format = value[`${side}Format`];
    const quality = value[`${side}Quality`];
    const folder = value[`${side}Folder`];
    if (typeof format === 'string' && format.trim() !== '') out[`${side}Format`] = format;
    if (typeof quality === 'number' && Number.isFinite(quality)) out[`${side}Quality`] = quality;
    if (typeof folder === 'string' && folder !== '') out[`${side}Folder`] = folder;
  }
  return out;
}

/** The stored fields laid over the defaults, with the loading rules applied. */
export function loadSettings(stored: unknown): SettingsFields {
  const defaults = settingsDefaults();
  const source: Record<string, unknown> = isRecord(stored) ? { ...stored } : {};
  for (const field of OBSOLETE_FIELDS) delete source[field];
  const merged: Record<string, unknown> = { ...defaults };
  for (const key of Object.keys(defaults) as (keyof SettingsFields)[]) {
    if (key === 'transientAdvancedByDefault') continue;
    const value = source[key];
    if (value === undefined) continue;
    const fallback = defaults[key];
    // A stored value of another type than the field's is not taken.
    if (fallback === null ? value === null || typeof value === 'string' : typeof value === typeof fallback) {
      merged[key] = value;
    }
  }
  const out = merged as unknown as SettingsFields;
  out.favoriteEffectEndpointIds = cleanEndpointList(out.favoriteEffectEndpointIds);
  out.recentEffectEndpointIds = cleanEndpointList(out.recentEffectEndpointIds).slice(0, RECENT_EFFECTS_LIMIT);
  out.exportPreferences = normaliseExportPreferences(out.exportPreferences);
  if (!analyticsConsentValid(out)) {
    out.shareUsageAnalytics = false;
    out.usageAnalyticsDisclosureVersion = null;
    out.usageAnalyticsConsentRevision = null;
  }
  if (!ACCENTS.some((a) => a.value === out.accentMode)) out.accentMode = 'amber';
  if ((out.previewPlaybackMode as string) !== 'frame_by_frame') out.previewPlaybackMode = 'frame_by_frame';
  if (out.realtimePlaybackBehavior !== 'drop_frames') out.realtimePlaybackBehavior = 'every_frame';
  if (out.layerStackOrder !== 'top-to-bottom') out.layerStackOrder = 'bottom-to-top';
  if (!['light', 'dark', 'system'].includes(out.themeMode)) out.themeMode = 'dark';
  if (!['theme', 'light', 'dark', 'custom'].includes(out.canvasMode)) out.canvasMode = 'theme';
  if (!(DEFAULT_RENDER_QUALITIES as readonly number[]).includes(out.defaultRenderQuality)) {
    out.defaultRenderQuality = defaults.defaultRenderQuality;
  }
  out.frameCacheMaxGb = clampFrameCacheGb(out.frameCacheMaxGb);
  out.landingModuleVisibility = { ...defaults.landingModuleVisibility, ...booleanMap(out.landingModuleVisibility) };
  out.advancedSections = booleanMap(out.advancedSections);
  out.collapsedSections = booleanMap(out.collapsedSections);
  out.panelSizes = isRecord(out.panelSizes)
    ? (Object.fromEntries(
        Object.entries(out.panelSizes).filter(
          ([, v]) => Array.isArray(v) && v.every((n) => typeof n === 'number' && Number.isFinite(n)),
        ),
      ) as Record<string, number[]>)
    : {};
  return out;
}

function booleanMap<T extends string>(value: unknown): Record<T, boolean> {
  if (!isRecord(value)) return {} as Record<T, boolean>;
  return Object.fromEntries(Object.entries(value).filter(([, v]) => typeof v === 'boolean')) as Record<T, boolean>;
}

function memoryStorage(): Storage {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, v),
  };
}

function capitalise(name: string): string {
  return name.charAt(0).toUpperCase() + name.slice(1);
}

function prefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && window.matchMedia?.('(prefers-color-scheme: dark)').matches === true;
  } catch {
    return false;
  }
}

// The folder of a file path; a root folder keeps its separator ("/", "C:\\"). A bare file
// name has none.
function folderOf(path: string): string | undefined {
  const cut = lastSeparatorOf(path);
  if (cut < 0) return undefined;
  const root = cut === 0 || (cut === 2 && path[1] === ':');
  return path.slice(0, root ? cut + 1 : cut);
}

function folderField(key: 'stillFolder' | 'animationFolder', path: string): Partial<ExportPreferences> {
  const folder = folderOf(path);
  return folder === undefined ? {} : { [key]: folder };
}

// Panel visibility that something shows only for a while (a guided tour) keeps the user's own
// choice in storage, so that a reload or an exit meanwhile does not keep the panels shown.
let storedPanels: Partial<Pick<SettingsFields, 'showLeftPanels' | 'showTimeline'>> | null = null;
export function holdStoredPanels(panels: Pick<SettingsFields, 'showLeftPanels' | 'showTimeline'> | null): void {
  storedPanels = panels;
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set, get) => {
      const apply = (patch: Partial<SettingsFields>) => {
        const before = get();
        const next = { ...patch };
        if (next.frameCacheMaxGb !== undefined) next.frameCacheMaxGb = clampFrameCacheGb(next.frameCacheMaxGb);
        set(next);
        for (const key of Object.keys(next) as (keyof SettingsFields)[]) {
          if (LOGGED_FIELDS.has(key) && before[key] !== next[key]) {
            log.info(`${key} changed`, { [key]: next[key] });
          }
        }
      };
      const setters = Object.fromEntries(
        (Object.keys(settingsDefaults()) as (keyof SettingsFields)[]).map((key) => [
          `set${capitalise(key)}`,
          (value: unknown) => apply({ [key]: value } as Partial<SettingsFields>),
        ]),
      ) as unknown as FieldSetters;
      return {
        ...settingsDefaults(),
        ...setters,
        set: apply,
        setShareUsageAnalytics: (share: boolean) => {
          if (share !== true) {
            set({ shareUsageAnalytics: false, usageAnalyticsDisclosureVersion: null, usageAnalyticsConsentRevision: null });
            return;
          }
          if (analyticsConsentValid(get())) return;
          let revision: string | null = null;
          try {
            revision = crypto.randomUUID();
          } catch {
            revision = null;
          }
          set(
            revision !== null && UUID_V4.test(revision)
              ? {
                  shareUsageAnalytics: true,
                  usageAnalyticsDisclosureVersion: ANALYTICS_DISCLOSURE_VERSION,
                  usageAnalyticsConsentRevision: revision,
                }
              : { shareUsageAnalytics: false, usageAnalyticsDisclosureVersion: null, usageAnalyticsConsentRevision: null },
          );
        },
        getEffectiveTheme: () => {
          const mode = get().themeMode;
          if (mode === 'system') return prefersDark() ? 'dark' : 'light';
          return mode;
        },
        toggleFavoriteEffectEndpoint: (id) => {
          const list = get().favoriteEffectEndpointIds;
          set({ favoriteEffectEndpointIds: list.includes(id) ? list.filter((v) => v !== id) : [...list, id] });
        },
        recordRecentEffectEndpoint: (id) =>
          set({
            recentEffectEndpointIds: [id, ...get().recentEffectEndpointIds.filter((v) => v !== id)].slice(
              0,
              RECENT_EFFECTS_LIMIT,
            ),
          }),
        recordSuccessfulStillExport: (format, quality, path) =>
          set({
            exportPreferences: {
              ...get().exportPreferences,
              stillFormat: format,
              ...(quality === undefined ? {} : { stillQuality: quality }),
              ...folderField('stillFolder', path),
            },
          }),
        recordSuccessfulAnimationExport: (format, quality, path) =>
          set({
            exportPreferences: {
              ...get().exportPreferences,
              animationFormat: format,
              ...(quality === undefined ? {} : { animationQuality: quality }),
              ...folderField('animationFolder', path),
            },
          }),
        setLandingModuleVisible: (module, visible) =>
          set({ landingModuleVisibility: { ...get().landingModuleVisibility, [module]: visible } }),
        setSectionAdvanced: (sectionId, advanced) =>
          set({ advancedSections: { ...get().advancedSections, [sectionId]: advanced } }),
        setSectionCollapsed: (sectionId, collapsed) =>
          set({ collapsedSections: { ...get().collapsedSections, [sectionId]: collapsed } }),
        acceptLegalConsent: (version = LEGAL_CONSENT_VERSION) =>
          set({ legalConsentAcceptedVersion: version, legalConsentAcceptedAt: new Date().toISOString() }),
      };
    },
    {
      name: 'quorvane-settings',
      // A stored entry that is not JSON reads as nothing: the defaults apply and the store
      // counts as read.
      storage: readableJSONStorage(
        () => (typeof localStorage !== 'undefined' ? localStorage : memoryStorage()),
        log,
        'stored settings unreadable — defaults used',
      ),
      partialize: (s) => {
        const out: Record<string, unknown> = { ...unknownStored };
        for (const key of Object.keys(settingsDefaults()) as (keyof SettingsFields)[]) {
          if (key === 'transientAdvancedByDefault') continue;
          out[key] = storedPanels && key in storedPanels ? storedPanels[key as keyof typeof storedPanels] : s[key];
        }
        return out as Partial<SettingsState>;
      },
      // An entry written under another version number (a newer editor's, say) is read field by
      // field like any other: the loading rules take what this version knows and the members it
      // does not know are written back untouched, instead of the whole entry being dropped for
      // the defaults.
      version: 0,
      migrate: (stored) => stored as SettingsState,
      merge: (stored, current) => {
        unknownStored = unknownSettings(stored);
        return { ...current, ...loadSettings(stored) };
      },
    },
  ),
);
