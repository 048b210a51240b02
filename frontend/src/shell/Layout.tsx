import { EffectPanelHost } from '../components/effects/EffectPanelHost';
import { Segmented, Tooltip } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { CanvasPane } from '../canvas/CanvasPane';
import { ProjectMenu } from '../documents/ProjectMenu';
import { WelcomeScreen } from '../documents/welcome/WelcomeScreen';
import { EffectSearch } from '../effects/EffectSearch';
import { FamilyRail } from '../effects/FamilyRail';
import { HelpHost } from '../help/HelpHost';
import { LayersPanel } from '../layers/LayersPanel';
import { LibraryDock } from '../library/LibraryDock';
import { CanvasOutputInspector } from '../output/CanvasOutputInspector';
import { useCanvasOutputClosedWithoutProject } from '../output/previewRules';
import { ExternalInputsInspector } from '../control-input/ExternalInputsInspector';
import { AudioTrackInspector } from '../audio/AudioTrackInspector';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useProjectStore } from '../stores/projectStore';
import { useSettingsStore } from '../stores/settingsStore';
import { AnimationInspector } from '../timeline/AnimationInspector';
import { AnimationHost, TimelinePane } from '../timeline/TimelinePane';
import { useTimelineStore, type PreviewMode } from '../stores/timelineStore';
import { errorText } from './commandErrors';
import { runCommand } from './commands';
import { createLogger } from './logger';
import { MemoryGuard } from './listeners';
import { hostPlatform } from './platform';
import { RegionBoundary } from './RegionBoundary';
import {
  closeWindow,
  internalToggleMaximize,
  isWindowFullscreen,
  isWindowMaximized,
  minimizeWindow,
  toggleMaximizeWindow,
} from './windowControls';

const log = createLogger('quorvane::ui::title-bar');

function logFailure(what: string) {
  return (err: unknown) => log.warn(`${what} failed`, { error: errorText(err) });
}

function useWindowState() {
  const [maximized, setMaximized] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    let mounted = true;
    // Answers can arrive out of order during a burst of resizes: only the latest question's count.
    let asked = 0;
    const refresh = () => {
      const ask = ++asked;
      const current = () => mounted && ask === asked;
      isWindowMaximized().then((v) => current() && setMaximized(Boolean(v)), logFailure('is_maximized'));
      isWindowFullscreen().then((v) => current() && setFullscreen(Boolean(v)), logFailure('is_fullscreen'));
    };
    refresh();
    // The page's viewport follows the native window, so its resize is the window's.
    window.addEventListener('resize', refresh);
    return () => {
      mounted = false;
      window.removeEventListener('resize', refresh);
    };
  }, []);
  return { maximized, fullscreen };
}

const PREVIEW_OPTIONS: { label: string; value: PreviewMode }[] = [
  { label: 'Still', value: 'still' },
  { label: 'Video', value: 'animation' },
  { label: 'Live', value: 'realtime' },
];

export function TitleBar() {
  const { maximized, fullscreen } = useWindowState();
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const previewMode = useTimelineStore((s) => s.previewMode);
  const setPreviewMode = useTimelineStore((s) => s.setPreviewMode);
  const platform = hostPlatform();
  return (
    <header
      className="qv-title-bar"
      data-native-drag-region=""
      data-tour-id="title-bar"
      onDoubleClick={(e) => {
        if ((e.target as Element).closest('button, input, [role="button"]')) return;
        internalToggleMaximize().catch(logFailure('internal_toggle_maximize'));
      }}
    >
      <div className="qv-title-left">
        {/* The system's window buttons sit over the start of the bar on macOS, except in full screen. */}
        {platform === 'macos' && !fullscreen && <span className="qv-system-buttons-room" data-native-drag-region="" aria-hidden="true" />}
        <span className="qv-product" data-native-drag-region="">
          quorvane
        </span>
        <ProjectMenu />
        <EffectSearch />
        {hasImage && (
          <span data-tour-id="preview-mode">
            <Segmented size="small" options={PREVIEW_OPTIONS} value={previewMode} onChange={(v) => setPreviewMode(v as PreviewMode)} />
          </span>
        )}
      </div>
      <div className="qv-title-drag" data-native-drag-region="" />
      {platform !== 'macos' && (
        <div className="qv-window-buttons">
          <button type="button" aria-label="Minimize" title="Minimize" onClick={() => minimizeWindow().catch(logFailure('minimize'))}>
            –
          </button>
          <button
            type="button"
            aria-label={maximized ? 'Restore' : 'Maximize'}
            title={maximized ? 'Restore' : 'Maximize'}
            onClick={() => toggleMaximizeWindow().catch(logFailure('toggle_maximize'))}
          >
            {maximized ? '❐' : '□'}
          </button>
          <button type="button" className="qv-close" aria-label="Close" title="Close" onClick={() => closeWindow().catch(logFailure('close'))}>
            ×
          </button>
        </div>
      )}
    </header>
  );
}

function RailButton(props: {
  label: string;
  icon: ReactNode;
  onClick: () => void;
  active?: boolean;
  expanded?: boolean;
  disabled?: boolean;
  tourId?: string;
}) {
  return (
    <Tooltip title={props.label} placement="right">
      <button
        type="button"
        className={`qv-rail-button${props.active ? ' qv-active' : ''}`}
        aria-label={props.label}
        aria-pressed={props.active}
        aria-expanded={props.expanded}
        disabled={props.disabled}
        onClick={props.onClick}
        data-tour-id={props.tourId}
      >
        {props.icon}
      </button>
    </Tooltip>
  );
}


export function LeftRail() {
  const hasProject = useProjectStore((s) => s.currentProject !== null);
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const showLeft = useSettingsStore((s) => s.showLeftPanels);
  const setSettings = useSettingsStore((s) => s.set);
  // The left panels show only while a project or an image is open.
  const leftShown = showLeft && (hasProject || hasImage);
  return (
    <nav className="qv-rail qv-rail-left" aria-label="Effects and tools" data-tour-id="sidebar-palette">
      <FamilyRail />
      <RailButton
        label="Effects and layers"
        icon="☰"
        active={leftShown}
        expanded={leftShown}
        disabled={!hasProject && !hasImage}
        onClick={() => setSettings({ showLeftPanels: !showLeft })}
      />
      <div className="qv-rail-spacer" />
      <RailButton label="Settings" icon={<span data-tour-id="settings-icon">⚙</span>} onClick={() => void runCommand('app.settings')} tourId="settings" />
      <RailButton label="Help" icon={<span data-tour-id="help-icon">?</span>} onClick={() => void runCommand('app.help')} tourId="help" />
    </nav>
  );
}

export function RightRail() {
  const hasProject = useProjectStore((s) => s.currentProject !== null);
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const d = useDialogStore();
  const enabled = hasProject || hasImage;
  useEffect(() => {
    if (!enabled) useDialogStore.getState().closeAllPanels();
  }, [enabled]);
  return (
    <nav className="qv-rail qv-rail-right" aria-label="Libraries and inspectors">
      <RailButton label="Assets" icon="▤" disabled={!enabled} active={d.bundledAssetsPanelOpen} tourId="assets-tool" onClick={() => d.toggleLibrary('bundledAssetsPanelOpen')} />
      <RailButton label="Presets" icon="★" disabled={!enabled} active={d.presetsDialogOpen} tourId="presets-tool" onClick={() => d.toggleLibrary('presetsDialogOpen')} />
      <RailButton label="Stock media" icon="▦" disabled={!enabled} active={d.stockMediaPanelOpen} tourId="stock-media-tool" onClick={() => d.toggleLibrary('stockMediaPanelOpen')} />
      <div className="qv-rail-divider" />
      {hasProject && (
        <RailButton label="External Inputs" icon="⎍" active={d.projectControlsPanelOpen} onClick={() => d.toggleInspector('projectControlsPanelOpen')} />
      )}
      <RailButton label="Canvas output" icon="▭" disabled={!enabled} active={d.canvasOutputPanelOpen} tourId="output-tools" onClick={() => d.toggleInspector('canvasOutputPanelOpen')} />
      <RailButton label="Audio track" icon="♪" disabled={!enabled} active={d.audioPanelOpen} tourId="audio-tools" onClick={() => d.toggleInspector('audioPanelOpen')} />
    </nav>
  );
}

export function ContentArea() {
  const hasProject = useProjectStore((s) => s.currentProject !== null);
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const showLeft = useSettingsStore((s) => s.showLeftPanels);
  const showTimeline = useSettingsStore((s) => s.showTimeline);
  const open = hasProject || hasImage;
  useCanvasOutputClosedWithoutProject();
  return (
    <main className="qv-content">
      <MemoryGuard />
      <AnimationHost />
      <div className="qv-workspace">
        {open && showLeft && (
          <section className="qv-pane qv-left-pane" aria-label="Effects and layers">
            <RegionBoundary region="Layers panel">
              <LayersPanel />
            </RegionBoundary>
          </section>
        )}
        <div className="qv-center">
          <section className="qv-canvas" aria-label="Canvas" data-tour-id="canvas">
            <RegionBoundary region="Canvas">
              <CanvasPane open={open} />
            </RegionBoundary>
            {!open && (
              <RegionBoundary region="Welcome screen">
                <WelcomeScreen />
              </RegionBoundary>
            )}
          </section>
          {open && showTimeline && (
            <section className="qv-timeline" aria-label="Timeline" data-tour-id="timeline-panel">
              <RegionBoundary region="Timeline">
                <TimelinePane />
              </RegionBoundary>
            </section>
          )}
        </div>
        {open && (
          // The right dock: the inspector column (the effect inspector over the open inspector
          // panel) and the library column.
          <div className="qv-inspector-column">
            <aside className="qv-pane qv-inspector" aria-label="Inspector" data-tour-id="effect-panel">
              <RegionBoundary region="Inspector">
                <AnimationInspector />
                <EffectPanelHost />
              </RegionBoundary>
            </aside>
            <RegionBoundary region="Canvas output inspector">
              <CanvasOutputInspector />
            </RegionBoundary>
            <RegionBoundary region="External Inputs inspector">
              <ExternalInputsInspector />
            </RegionBoundary>
            <RegionBoundary region="Audio track inspector">
              <AudioTrackInspector />
            </RegionBoundary>
          </div>
        )}
        {open && (
          <RegionBoundary region="Library">
            <LibraryDock />
          </RegionBoundary>
        )}
      </div>
    </main>
  );
}

export function EditorLayout() {
  return (
    <div className="qv-editor">
      <RegionBoundary region="Title bar">
        <TitleBar />
      </RegionBoundary>
      <div className="qv-body">
        <RegionBoundary region="Left rail">
          <LeftRail />
        </RegionBoundary>
        <RegionBoundary region="Workspace">
          <ContentArea />
        </RegionBoundary>
        <RegionBoundary region="Right rail">
          <RightRail />
        </RegionBoundary>
      </div>
      <RegionBoundary region="Help">
        <HelpHost />
      </RegionBoundary>
    </div>
  );
}
