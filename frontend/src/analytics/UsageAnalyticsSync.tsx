// Headless view mounted once by the root view: follows consent, sign-in and guided tours, marks
// edits, and samples workflow activity every 5 seconds while collection is on.
import { useEffect } from 'react';
import { useAuthStore } from '../account/authStore';
import { useSectionTourStore } from '../components/inputs/Sections';
import { historyHooks } from '../history/historyStore';
import { canvasOutput } from '../output/canvasOutput';
import { useImageStore } from '../stores/imageStore';
import { useProjectStore } from '../stores/projectStore';
import { analyticsConsentValid, useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { ActivitySampler, type ActivityMode } from './activitySampler';
import {
  analyticsNow,
  beginProjectSession,
  configureAnalytics,
  isAnalyticsEnabled,
  lastEditTime,
  markProjectEdited,
  sessionAutomatic,
  setAnalyticsTourActive,
  stopAnalytics,
  type AnalyticsConfiguration,
} from './analyticsClient';

const SAMPLE_INTERVAL_MS = 5000;

function hydrated(store: { persist?: { hasHydrated: () => boolean } }): boolean {
  return store.persist?.hasHydrated() ?? true;
}

export function currentConfiguration(): AnalyticsConfiguration {
  const settings = useSettingsStore.getState();
  const valid = analyticsConsentValid(settings);
  const session = useAuthStore.getState().session;
  return {
    enabled: valid,
    consentRevision: valid ? settings.usageAnalyticsConsentRevision : null,
    accountId: session.status === 'signed_in' ? session.account.id : null,
  };
}

function previewActivityMode(): ActivityMode {
  const mode = useTimelineStore.getState().previewMode;
  return mode === 'realtime' ? 'live' : mode === 'animation' ? 'video' : 'still';
}

export function UsageAnalyticsSync() {
  useEffect(() => {
    const sampler = new ActivitySampler();
    let lastSent: string | null = null;
    const sync = () => {
      if (!hydrated(useSettingsStore as never) || !hydrated(useAuthStore as never)) return;
      const config = currentConfiguration();
      const text = JSON.stringify(config);
      if (text === lastSent) return;
      lastSent = text;
      sampler.reset();
      void configureAnalytics(config);
    };
    const tour = () => setAnalyticsTourActive(useSectionTourStore.getState().activeTourId !== null);
    const offSettings = useSettingsStore.subscribe(sync);
    const offAuth = useAuthStore.subscribe(sync);
    const offTour = useSectionTourStore.subscribe(tour);
    // Following the Canvas Output's status also follows the native side's reports of it (a
    // window closed from its own frame), which the samples read.
    const offOutput = canvasOutput.subscribe(() => {});
    // Every history reset or clear (a new document, an opened project, a closed one) begins a
    // new project session.
    historyHooks.onReset = () => beginProjectSession();
    const offHistory = () => {
      historyHooks.onReset = () => {};
    };
    let changes = useProjectStore.getState().changeCount;
    const offProject = useProjectStore.subscribe((s) => {
      if (s.changeCount !== changes) {
        changes = s.changeCount;
        markProjectEdited();
      }
    });
    tour();
    sync();
    const timer = setInterval(() => {
      if (!isAnalyticsEnabled()) return;
      const image = useImageStore.getState();
      const timeline = useTimelineStore.getState();
      sampler.sample({
        now: analyticsNow(),
        visible: document.visibilityState === 'visible' && document.hasFocus(),
        sourceOpen: image.imageData !== null || useProjectStore.getState().currentProject !== null,
        mode: previewActivityMode(),
        playing: timeline.timeline.isPlaying || timeline.isCachedPlaybackActive,
        canvasOutputActive: canvasOutput.getStatus() === 'open',
        lastEditAt: lastEditTime(),
        automatic: sessionAutomatic(),
      });
    }, SAMPLE_INTERVAL_MS);
    return () => {
      offSettings();
      offAuth();
      offTour();
      offOutput();
      offProject();
      offHistory();
      clearInterval(timer);
      stopAnalytics();
    };
  }, []);
  return null;
}
