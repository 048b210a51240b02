import { App as AntApp, ConfigProvider } from 'antd';
import { useEffect, useState } from 'react';
import { AutomationControlListener } from '../automation/AutomationControl';
import { AccountListeners } from '../account/AccountListeners';
import { AiConsentDialog } from '../account/AiConsentDialog';
import { LegalConsentGate } from '../account/LegalConsentGate';
import { useSettingsStore } from '../stores/settingsStore';
import { UsageAnalyticsSync } from '../analytics/UsageAnalyticsSync';
import { SupportHost } from '../support/SupportHost';
import { EditorView } from './EditorView';
import { ErrorBanner } from './ErrorBanner';
import { RegionBoundary } from './RegionBoundary';
import { accentColor, editorTheme } from './theme';

function usePrefersDark(): boolean {
  const query = typeof matchMedia !== 'undefined' ? matchMedia('(prefers-color-scheme: dark)') : null;
  const [dark, setDark] = useState(query?.matches ?? true);
  useEffect(() => {
    if (!query) return;
    const onChange = (e: MediaQueryListEvent) => setDark(e.matches);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [query]);
  return dark;
}

export function RootView() {
  const themeMode = useSettingsStore((s) => s.themeMode);
  const accentMode = useSettingsStore((s) => s.accentMode);
  const prefersDark = usePrefersDark();
  const dark = themeMode === 'system' ? prefersDark : themeMode === 'dark';
  useEffect(() => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  }, [dark]);
  useEffect(() => {
    document.documentElement.style.setProperty('--accent', accentColor(accentMode));
  }, [accentMode]);
  return (
    <ConfigProvider
      theme={editorTheme(dark, accentMode)}
    >
      <AntApp>
        <ErrorBanner />
        <AiConsentDialog />
        <AutomationControlListener />
        <UsageAnalyticsSync />
        <SupportHost />
        <LegalConsentGate>
          <RegionBoundary region="Editor">
            <AccountListeners />
            <EditorView />
          </RegionBoundary>
        </LegalConsentGate>
      </AntApp>
    </ConfigProvider>
  );
}
