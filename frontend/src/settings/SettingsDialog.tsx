// The "Settings" dialog: General and Effects, and the tabs that other areas fill.
import { Button, ColorPicker, InputNumber, Modal, Segmented, Select, Slider, Switch, Tabs, Tooltip } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { capabilities } from '../bridge';
import { RENDER_QUALITIES } from '../canvas/renderStateStore';
import { notify } from '../shell/notify';
import { hostPlatform } from '../shell/platform';
import { useDialogStore } from '../stores/dialogStore';
import {
  ACCENTS,
  ANALYTICS_DISCLOSURE_TEXT,
  useSettingsStore,
  type CanvasMode,
  type LayerStackOrder,
  type RealtimePlaybackBehavior,
  type ThemeMode,
} from '../stores/settingsStore';
import { dialogKeyScope, NO_SLIDER_TIP } from '../shell/dialogKeys';

export const SETTINGS_TABS = [
  { key: 'general', label: 'General' },
  { key: 'effects', label: 'Effects' },
  { key: 'integrations', label: 'Integrations' },
  { key: 'account', label: 'Account' },
  { key: 'generative-ai', label: 'Generative AI' },
  { key: 'about', label: 'About' },
] as const;

export type SettingsTabKey = (typeof SETTINGS_TABS)[number]['key'];

export const FRAME_CACHE_STOPS = [1, 8, 16, 32, 64, 128];

export function nearestStop(value: number): number {
  return FRAME_CACHE_STOPS.reduce((best, stop) => (Math.abs(stop - value) < Math.abs(best - value) ? stop : best));
}

// The hosted tabs' content, installed by the areas that own them.
const hosted = new Map<string, () => ReactNode>();
const hostedListeners = new Set<() => void>();

export function installSettingsTab(key: SettingsTabKey, render: () => ReactNode): () => void {
  hosted.set(key, render);
  for (const l of hostedListeners) l();
  return () => {
    if (hosted.get(key) === render) hosted.delete(key);
    for (const l of hostedListeners) l();
  };
}

// The updates rows and the support dialog belong to other areas; they install them here.
export const settingsHooks = {
  updateRows: (): ReactNode => null,
  openSupportDialog: (): void => notify('info', 'Contact Support is not available yet'),
};

function Row(props: { label: string; tooltip?: string; children: ReactNode }) {
  const label = <span className="qv-settings-label">{props.label}</span>;
  return (
    <div className="qv-settings-row">
      {props.tooltip ? <Tooltip title={props.tooltip}>{label}</Tooltip> : label}
      <div className="qv-settings-control">{props.children}</div>
    </div>
  );
}

const LAYER_ORDER_TOOLTIP = 'Choose the processing direction shown in Layers and the timeline. Changing it preserves your composition.';
const QUALITY_TOOLTIP = 'Sets the default render quality for new sessions. Lower values render faster but with less detail.';
const LIVE_TOOLTIP =
  "When live frame-by-frame playback can't keep up, Drop frames skips frames to hold true real-time speed; Every frame shows every frame, playing below real-time on heavy stacks. Only affects frame-by-frame playback.";
const CACHE_TOOLTIP =
  'Maximum RAM the preview frame cache may hold. When the limit is reached during playback, new frames stop being cached and playback continues live; already-cached frames keep replaying. Raise it to cache longer or higher-quality timelines (a full-quality 4K frame is ~33 MB).';
const FRAMEWORK_TOOLTIP =
  'Chooses the preview canvas display path. Native GPU presents through the platform compositor; the in-page canvas uses the embedded browser.';
const AUTO_ANIMATE_TOOLTIP =
  'When Video mode is active, adding eligible effects seeds their built-in looping animation preset. Turn this off if you prefer every new effect to start with no animation tracks.';

function nativeLabel(): string {
  const platform = hostPlatform();
  if (platform === 'windows') return 'Native GPU';
  if (platform === 'macos') return 'Native Metal';
  return 'Native Vulkan';
}

function GeneralTab() {
  const s = useSettingsStore();
  const [disclosure, setDisclosure] = useState(false);
  return (
    <div className="qv-settings-tab">
      <Row label="Theme">
        <Segmented
          value={s.themeMode}
          onChange={(v) => s.setThemeMode(v as ThemeMode)}
          options={[
            { label: 'Light', value: 'light' },
            { label: 'Dark', value: 'dark' },
            { label: 'System', value: 'system' },
          ]}
        />
      </Row>
      <Row label="Canvas">
        <Segmented
          value={s.canvasMode}
          onChange={(v) => s.setCanvasMode(v as CanvasMode)}
          options={[
            { label: 'Follow theme', value: 'theme' },
            { label: 'Light', value: 'light' },
            { label: 'Dark', value: 'dark' },
            { label: 'Custom', value: 'custom' },
          ]}
        />
      </Row>
      {s.canvasMode === 'custom' && (
        <>
          <Row label="Background color">
            <ColorPicker value={s.canvasBackgroundCustom} onChangeComplete={(c) => s.setCanvasBackgroundCustom(c.toHexString())} />
          </Row>
          <Row label="Grid color">
            <ColorPicker value={s.canvasGridCustom} onChangeComplete={(c) => s.setCanvasGridCustom(c.toHexString())} />
          </Row>
        </>
      )}
      <Row label="Accent color">
        <Segmented value={s.accentMode} onChange={(v) => s.setAccentMode(v as typeof s.accentMode)} options={ACCENTS} />
      </Row>
      <Row label="Check for updates on launch">
        <Switch aria-label="Check for updates on launch" checked={s.autoCheckUpdates} onChange={s.setAutoCheckUpdates} />
      </Row>
      <Row label="Share usage analytics">
        <Switch aria-label="Share usage analytics" checked={s.shareUsageAnalytics} onChange={s.setShareUsageAnalytics} />
        <Button size="small" shape="circle" aria-label="About usage analytics" onClick={() => setDisclosure(!disclosure)}>
          i
        </Button>
      </Row>
      {disclosure && <p className="qv-settings-note">{ANALYTICS_DISCLOSURE_TEXT}</p>}
      <Row label="Updates">{settingsHooks.updateRows()}</Row>
      <Row label="Support">
        <Button
          onClick={() => {
            useDialogStore.getState().closeSettingsDialog();
            settingsHooks.openSupportDialog();
          }}
        >
          Contact Support
        </Button>
      </Row>
    </div>
  );
}

// The lists of the Effects tab open as wide as their longest choice: a list as narrow as its box
// cut the choices longer than the chosen one ("Bottom to to…", "Standard…").
function EffectsTab() {
  const s = useSettingsStore();
  const nativeOffered = capabilities.nativePresenter;
  const frameworkOptions = nativeOffered
    ? [
        { label: nativeLabel(), value: 'native' },
        { label: 'In-page canvas', value: 'page' },
      ]
    : [{ label: 'In-page canvas', value: 'page' }];
  return (
    <div className="qv-settings-tab">
      <Row label="Show parameter sliders">
        <Switch aria-label="Show parameter sliders" checked={s.showParameterSliders} onChange={s.setShowParameterSliders} />
      </Row>
      <Row label="Layer stack order" tooltip={LAYER_ORDER_TOOLTIP}>
        <Select
          aria-label="Layer stack order"
          popupMatchSelectWidth={false}
          value={s.layerStackOrder}
          onChange={(v: LayerStackOrder) => s.setLayerStackOrder(v)}
          options={[
            { label: 'Bottom to top (default)', value: 'bottom-to-top' },
            { label: 'Top to bottom', value: 'top-to-bottom' },
          ]}
        />
      </Row>
      <Row label="Default render quality" tooltip={QUALITY_TOOLTIP}>
        <Select
          aria-label="Default render quality"
          popupMatchSelectWidth={false}
          value={s.defaultRenderQuality}
          onChange={(v: number) => s.setDefaultRenderQuality(v)}
          options={RENDER_QUALITIES.map((q) => ({ label: `${q.name} ${q.percentage}`, value: q.scale }))}
        />
      </Row>
      <Row label="Live behavior" tooltip={LIVE_TOOLTIP}>
        <Segmented
          value={s.realtimePlaybackBehavior}
          onChange={(v) => s.setRealtimePlaybackBehavior(v as RealtimePlaybackBehavior)}
          options={[
            { label: 'Drop frames', value: 'drop_frames' },
            { label: 'Every frame', value: 'every_frame' },
          ]}
        />
      </Row>
      <Row label="Frame cache memory" tooltip={CACHE_TOOLTIP}>
        <InputNumber
          aria-label="Frame cache memory"
          min={1}
          max={128}
          suffix="GB"
          value={s.frameCacheMaxGb}
          onChange={(v) => {
            if (typeof v === 'number') s.setFrameCacheMaxGb(v);
          }}
        />
        <Slider
          className="qv-cache-slider"
          min={1}
          max={128}
          step={null}
          marks={Object.fromEntries(FRAME_CACHE_STOPS.map((v) => [v, String(v)]))}
          value={nearestStop(s.frameCacheMaxGb)}
          onChange={(v) => s.setFrameCacheMaxGb(v)}
          tooltip={NO_SLIDER_TIP}
        />
      </Row>
      <Row label="Canvas framework" tooltip={FRAMEWORK_TOOLTIP}>
        <Select
          aria-label="Canvas framework"
          popupMatchSelectWidth={false}
          value={nativeOffered && s.nativePresent ? 'native' : 'page'}
          onChange={(v: string) => s.setNativePresent(v === 'native')}
          options={frameworkOptions}
        />
      </Row>
      <Row label="Auto-animate new effects" tooltip={AUTO_ANIMATE_TOOLTIP}>
        <Switch aria-label="Auto-animate new effects" checked={s.autoAnimateEffects} onChange={s.setAutoAnimateEffects} />
      </Row>
    </div>
  );
}

function HostedTab({ tab }: { tab: SettingsTabKey }) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((t) => t + 1);
    hostedListeners.add(l);
    return () => void hostedListeners.delete(l);
  }, []);
  const render = hosted.get(tab);
  return <div className="qv-settings-tab">{render ? render() : null}</div>;
}

function tabFor(section: string | null): SettingsTabKey {
  const found = SETTINGS_TABS.find((t) => t.key === section);
  return found ? found.key : 'general';
}

export function SettingsDialog() {
  const open = useDialogStore((s) => s.settingsDialogOpen);
  const section = useDialogStore((s) => s.settingsInitialSection);
  const request = useDialogStore((s) => s.settingsOpenRequest);
  const close = useDialogStore((s) => s.closeSettingsDialog);
  const [active, setActive] = useState<SettingsTabKey>('general');
  // Every request to open selects its tab; between requests the chosen tab is kept.
  useEffect(() => {
    if (open) setActive(tabFor(section));
  }, [open, section, request]);
  return (
    <Modal
      modalRender={dialogKeyScope([], close)}
      open={open}
      width={600}
      footer={null}
      onCancel={close}
      title={
        <div className="qv-settings-title" data-native-drag-region="">
          Settings
        </div>
      }
      className="qv-settings-dialog"
    >
      <Tabs
        activeKey={active}
        onChange={(k) => setActive(k as SettingsTabKey)}
        items={SETTINGS_TABS.map((t) => ({
          key: t.key,
          label: t.label,
          children: t.key === 'general' ? <GeneralTab /> : t.key === 'effects' ? <EffectsTab /> : <HostedTab tab={t.key} />,
        }))}
      />
    </Modal>
  );
}
